// Every JSON output of the command line stays JSON whatever bytes the names and texts it carries
// hold: a data directory, an import or a record text whose bytes are not UTF-8, hold control
// characters or are plain UTF-8. Each output is parsed and must give the name back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using Json = nlohmann::ordered_json;
using testing::Itpost;
using testing::Outcome;
using testing::TempDir;

struct NameCase {
    const char* what;
    std::string bytes;
    // The name as a JSON text of a path or a file name: UTF-8 as it stands, any other bytes read
    // as Latin-1, the whole name in the one set.
    std::string asPath;
    // The name as a record text shows it: bytes of the company's code page (Latin-1 here).
    std::string asRecord;
};

const std::vector<NameCase>& Names() {
    static const std::vector<NameCase> names = {
        {"a byte that is not UTF-8", "co\xFF", "co\xC3\xBF", "co\xC3\xBF"},
        {"a Latin-1 word", "Caf\xE9", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"a UTF-8 character cut short", "x\xE2\x98", "x\xC3\xA2\xC2\x98", "x\xC3\xA2\xC2\x98"},
        {"UTF-8 with a stray byte after it", "Caf\xC3\xA9\xFF", "Caf\xC3\x83\xC2\xA9\xC3\xBF",
         "Caf\xC3\x83\xC2\xA9\xC3\xBF"},
        {"valid UTF-8", "Caf\xC3\xA9 \xE2\x98\x83", "Caf\xC3\xA9 \xE2\x98\x83",
         "Caf\xC3\x83\xC2\xA9 \xC3\xA2\xC2\x98\xC2\x83"},
        {"control characters",
         "a\tb\x01"
         "c\x1F\x7F",
         "a\tb\x01"
         "c\x1F\x7F",
         "a\tb\x01"
         "c\x1F\x7F"},
        {"a backslash and an apostrophe", "o'k\\", "o'k\\", "o'k\\"},
    };
    return names;
}

std::vector<Json> JsonLines(const std::string& text, const std::string& what) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        try {
            lines.push_back(Json::parse(line));
        } catch (const Json::exception& e) {
            ADD_FAILURE() << what << ": not JSON: " << e.what() << "\n" << line;
        }
    }
    return lines;
}

// An entry of the sample DEL layout with the given item ID, description and department.
std::string Entry(const std::string& id, const std::string& description, int department) {
    return "\"" + id + "\",\"" + description + "\",\"\"," + std::to_string(department) +
           ",\"J\",\"each\",1,\"each\",6,\"box\",\"16.20\",\"28.95\",\"28.95\",\"28.95\",\"Y\","
           "4410,\"Stanwick\",\"\"\r\n";
}

// The field description of the sample DEL layout (examples/items-del.fld).
constexpr const char* kFields =
    "ItemID,20\nDescription,20\nItemType,20\nDepartmentID,20\nBuyerID,20\nStockingUnit,20\n"
    "SellingMultiple,20\nSellingUnit,20\nPurchaseMultiple,20\nPurchaseUnit,20\nUnitCost,20\n"
    "SuggestedRetail,20\nStockUnitPrice,20\nSellingUnitPrice,20\nTaxable,20\nVendorID,20\n"
    "Manufacturer,20\nBarCode,20\n";

// A company in a data directory of the case's name, one item posted whose description is the
// name, one entry rejected (an unknown department) with the name in its line: the import and its
// description file carry the name too.
struct NamedRun {
    std::string data, import, fields;
    Outcome posted;
};

NamedRun PostUnder(const TempDir& dir, const NameCase& c) {
    NamedRun run;
    run.data = dir.file(c.bytes);
    run.import =
        dir.write(c.bytes + ".del", Entry("HT 3001", c.bytes, 10) + Entry("HT 3002", c.bytes, 99));
    run.fields = dir.write(c.bytes + ".fld", kFields);
    const Outcome setup =
        Itpost(dir, {"setup", "--data", run.data, ITPOST_SOURCE_DIR "/examples/company.json"});
    EXPECT_EQ(setup.status, 0) << setup.err;
    run.posted =
        Itpost(dir, {"post", "--data", run.data, "--import", run.import, "--layout", "DEL",
                     "--fields", run.fields, "--exceptions", "EXC", "--date", "2026-03-16"});
    return run;
}

TEST(JsonOutput, CarriesEveryNameAsJson) {
    for (const NameCase& c : Names()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const NamedRun run = PostUnder(dir, c);
        ASSERT_EQ(run.posted.status, 1) << run.posted.out << run.posted.err;
        // The paths as a JSON text shows them: the temporary directory is plain ASCII, so the
        // name alone decides how the whole path reads.
        const std::string dataAsJson = dir.path() + "/" + c.asPath;
        const std::string importAsJson = dataAsJson + ".del";
        const std::string fieldsAsJson = dataAsJson + ".fld";

        // The rejects file the run wrote.
        const std::string rejectsBytes = dir.read(c.bytes + "/EXC.ERR.jsonl");
        const std::vector<Json> lines = JsonLines(rejectsBytes, "the rejects file");
        ASSERT_EQ(lines.size(), 3u) << rejectsBytes;  // the header, the error, the run's counts
        EXPECT_EQ(lines[2].value("type", ""), "end");
        EXPECT_EQ(lines[0].value("import", ""), importAsJson);
        EXPECT_EQ(lines[0].value("fields", ""), fieldsAsJson);
        EXPECT_NE(lines[1].value("raw", "").find(c.asPath), std::string::npos) << lines[1].dump();

        // itpost exceptions --json: the summary names the rejects file by its path.
        const Outcome summary = Itpost(dir, {"exceptions", "--data", run.data, "EXC", "--json"});
        ASSERT_EQ(summary.status, 0) << summary.err;
        Json object;
        try {
            object = Json::parse(summary.out);
        } catch (const Json::exception& e) {
            FAIL() << "itpost exceptions --json: not JSON: " << e.what() << "\n" << summary.out;
        }
        EXPECT_EQ(object.value("file", ""), dataAsJson + "/EXC.ERR.jsonl");
        EXPECT_EQ(object["header"].value("import", ""), importAsJson);
        EXPECT_EQ(object.value("rejectedEntries", 0), 1);

        // itpost dump: the posted item's description is the name, read in the code page.
        const Outcome dump = Itpost(dir, {"dump", "--data", run.data, "ICMASTER"});
        ASSERT_EQ(dump.status, 0) << dump.err;
        bool found = false;
        for (const Json& record : JsonLines(dump.out, "itpost dump")) {
            if (record.value("ItemID", "") != "HT  3001") continue;
            found = true;
            EXPECT_EQ(record.value("Description", ""), c.asRecord);
        }
        EXPECT_TRUE(found) << dump.out;
    }
}

// A rejects file's counts and codes are whole numbers; one that is not (a fraction, a number
// out of range, a text) makes the line no rejects line rather than a count made up of it.
TEST(JsonOutput, SummarisesOnlyRejectsLinesOfWholeNumbers) {
    const struct {
        const char* what;
        const char* numbers;  // "entry", "group" and "number" of the error line
        bool summarised;
    } kCases[] = {
        {"the largest numbers each holds", R"("entry":9223372036854775807,"group":3,"number":31)",
         true},
        {"the smallest", R"("entry":-9223372036854775808,"group":-2147483648,"number":0)", true},
        {"an entry far out of range", R"("entry":1e300,"group":3,"number":31)", false},
        {"an entry beyond a signed count", R"("entry":9223372036854775808,"group":3,"number":31)",
         false},
        {"a fraction", R"("entry":1.5,"group":3,"number":31)", false},
        {"a group out of range", R"("entry":1,"group":4294967299,"number":31)", false},
        {"a number far below range", R"("entry":1,"group":3,"number":-1e40)", false},
        {"a text", R"("entry":"1","group":3,"number":31)", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string data = dir.makeDirectory("data");
        dir.write("data/EXC.ERR.jsonl", std::string(R"({"type":"header","import":"x.del"})") +
                                            "\n{\"type\":\"error\"," + c.numbers +
                                            R"(,"message":"m"})" + "\n");
        const Outcome r = Itpost(dir, {"exceptions", "--data", data, "EXC", "--json"});
        if (c.summarised) {
            ASSERT_EQ(r.status, 0) << r.err;
            const Json summary = Json::parse(r.out);
            EXPECT_EQ(summary.value("rejectedEntries", 0), 1);
            EXPECT_EQ(summary.value("errors", 0), 1);
        } else {
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_TRUE(r.out.empty()) << r.out;
            EXPECT_NE(r.err.find("EXC.ERR.jsonl line 2 is not a rejects line"), std::string::npos)
                << r.err;
        }
    }
}

}  // namespace
}  // namespace itpost
