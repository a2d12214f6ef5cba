// A small run of the benchmark tools: a generated import of 200 entries in each layout, posted by
// itpost and replayed by the baseline into a second copy of the same company. The counts must be
// those the generator announced, and both must leave the same item records behind (the baseline
// does the store work of the posting run and nothing else, so the keys it stores are the same).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "host/records/store.h"
#include "ic/item_records.h"
#include "ic/schemas.h"
#include "support/host_devices.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome RunProgram(const TempDir& dir, const std::string& program, const std::string& args) {
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    const std::string command =
        "'" + program + "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
    const int rc = std::system(command.c_str());
    return Outcome{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadWholeFile(out), ReadWholeFile(err)};
}

// key=value lines.
std::map<std::string, long> Values(const std::string& text) {
    std::map<std::string, long> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        values[line.substr(0, eq)] = std::stol(line.substr(eq + 1));
    }
    return values;
}

// The key path 1 keys of a file's records: the item ID, for quantities with the location.
std::multiset<std::string> Keys(const std::string& data, const std::string& file) {
    RecordStore store;
    for (const FileSchema& s : CompanyFileSchemas()) store.declare(s);
    std::multiset<std::string> keys;
    const Status s = store.forEach(
        data + "/" + file, [&](const std::uint8_t* record, std::size_t, std::int32_t) {
            const auto* id = reinterpret_cast<const Text<21>*>(record);
            std::string key = id->str();
            if (file == "ICQTY")
                key += "/" + reinterpret_cast<const ItemQuantityRecord*>(record)->Location.str();
            keys.insert(key);
        });
    EXPECT_EQ(s, st::kOk) << file;
    return keys;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class BenchSmoke : public ::testing::TestWithParam<const char*> {};

TEST_P(BenchSmoke, PostingAndBaselineAgreeWithTheGenerator) {
    const std::string layout = GetParam();
    std::string extension = layout;
    for (char& c : extension) c = static_cast<char>(std::tolower(c));
    TempDir dir;
    const std::string gen = dir.file("gen");

    const Outcome g = RunProgram(dir, ITPOST_GEN_IMPORT,
                                 "--out '" + gen + "' --entries 200 --seed 7 --layouts " + layout);
    ASSERT_EQ(g.status, 0) << g.err;
    std::map<std::string, long> expected = Values(ReadWholeFile(gen + "/counts.txt"));
    ASSERT_EQ(expected["entries"], 200);
    // The shares and the reasons of a 200-entry import: every kind is there, and every reason.
    EXPECT_GT(expected["created"], 0);
    EXPECT_GT(expected["updated"], 0);
    EXPECT_GT(expected["rejected"], 7);
    for (const char* reason :
         {"bad_department", "bad_buyer", "unit_mismatch", "negative_cost", "unreadable_number",
          "asterisk_in_id", "no_description", "bad_group_code"})
        EXPECT_GE(expected[std::string("rejected.") + reason], 1) << reason;
    EXPECT_EQ(expected["posted"] + expected["rejected"], 200);

    const std::string posted = dir.file("posted"), replayed = dir.file("replayed");
    for (const std::string& data : {posted, replayed}) {
        const Outcome s = RunProgram(dir, ITPOST_BINARY,
                                     "setup --data '" + data + "' '" + gen + "/company.json'");
        ASSERT_EQ(s.status, 0) << s.err;
    }

    const Outcome b =
        RunProgram(dir, ITPOST_BASELINE, "--data '" + replayed + "' --plan '" + gen + "/plan.bin'");
    ASSERT_EQ(b.status, 0) << b.err;
    std::map<std::string, long> baseline = Values(b.out);
    EXPECT_EQ(baseline["entries"], 200);
    EXPECT_EQ(baseline["posted"], expected["posted"]);
    EXPECT_EQ(baseline["rejected"], expected["rejected"]);

    const Outcome p = RunProgram(dir, ITPOST_BINARY,
                                 "post --data '" + posted + "' --import '" + gen + "/items." +
                                     extension + "' --layout " + layout + " --fields '" + gen +
                                     "/items.fld' --exceptions EXC --date 2026-03-16");
    EXPECT_EQ(p.status, 1) << p.err;
    EXPECT_NE(p.out.find(std::to_string(expected["rejected"]) + " of 200 entries were not posted"),
              std::string::npos)
        << p.out;
    EXPECT_NE(p.out.find("Posted: " + std::to_string(expected["posted"]) +
                         "   Rejected: " + std::to_string(expected["rejected"])),
              std::string::npos)
        << p.out;
    const std::string report = ReadWholeFile(posted + "/EXC.RPT");
    EXPECT_EQ(Count(report, "Errors for this entry"), expected["rejected"]);
    if (layout != "TBX") {
        // Every rejected line, then the closing Ctrl-Z.
        const std::string rejected = ReadWholeFile(posted + "/EXC." + layout);
        EXPECT_EQ(Count(rejected, "\r\n"), expected["rejected"]);
        ASSERT_FALSE(rejected.empty());
        EXPECT_EQ(rejected.back(), '\x1A');
    }

    for (const char* file : {"ICMASTER", "ICAUX", "ICQTY"}) {
        const std::multiset<std::string> mine = Keys(posted, file);
        EXPECT_EQ(mine, Keys(replayed, file)) << file;
        const long items = expected["created"] + expected["updated"];
        EXPECT_EQ(static_cast<long>(mine.size()), std::string(file) == "ICQTY" ? 3 * items : items)
            << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BenchSmoke, ::testing::Values("DEL", "SDF", "TBX"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
}  // namespace itpost
