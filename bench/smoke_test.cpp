// A small run of the benchmark tools: a generated import of 200 entries in each layout, posted by
// itpost and replayed by the baseline into a second copy of the same company. The counts must be
// those the generator announced, and both must leave the same item records behind (the baseline
// does the store work of the posting run and nothing else, so the keys it stores are the same).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gen_core.h"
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

// The table layouts the generator writes post what the DEL file posts: the same counts, the same
// item records.
TEST(BenchSmoke, TheTableLayoutsPostWhatTheDelFilePosts) {
    TempDir dir;
    const std::string gen = dir.file("gen");
    const Outcome g = RunProgram(
        dir, ITPOST_GEN_IMPORT, "--out '" + gen + "' --entries 200 --seed 9 --layouts DEL,CSV,DIF");
    ASSERT_EQ(g.status, 0) << g.err;
    std::map<std::string, long> expected = Values(ReadWholeFile(gen + "/counts.txt"));
    std::map<std::string, std::multiset<std::string>> del;
    for (const std::string layout : {"DEL", "CSV", "DIF"}) {
        SCOPED_TRACE(layout);
        std::string extension = layout;
        for (char& c : extension) c = static_cast<char>(std::tolower(c));
        const std::string data = dir.file("posted-" + layout);
        const Outcome s = RunProgram(dir, ITPOST_BINARY,
                                     "setup --data '" + data + "' '" + gen + "/company.json'");
        ASSERT_EQ(s.status, 0) << s.err;
        const Outcome p = RunProgram(dir, ITPOST_BINARY,
                                     "post --data '" + data + "' --import '" + gen + "/items." +
                                         extension + "' --layout " + layout + " --fields '" + gen +
                                         "/items.fld' --exceptions EXC --date 2026-03-16");
        EXPECT_EQ(p.status, 1) << p.err;
        EXPECT_NE(p.out.find("Posted: " + std::to_string(expected["posted"]) +
                             "   Rejected: " + std::to_string(expected["rejected"])),
                  std::string::npos)
            << p.out;
        for (const char* file : {"ICMASTER", "ICAUX", "ICQTY"}) {
            if (layout == "DEL")
                del[file] = Keys(data, file);
            else
                EXPECT_EQ(Keys(data, file), del[file]) << file;
        }
    }
}

// Rows of one query on a database file, each row its columns joined by '|' (BLOBs as bytes).
std::vector<std::string> Rows(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            if (i) row += '|';
            row.append(static_cast<const char*>(sqlite3_column_blob(s, i)),
                       static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        }
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

// The keys of a table of the floor's database, in key order.
std::vector<std::string> FloorKeys(const std::string& file, const std::string& table) {
    return Rows(file, "SELECT k FROM " + table + " ORDER BY k");
}

// With the IDs in order every stored ID is above the one before; the floor, given that plan,
// stores exactly the items and quantities posting stores, and in groups other than its default.
TEST(BenchSmoke, TheFloorStoresWhatPostingStoresWithTheIdsInOrder) {
    TempDir dir;
    const std::string gen = dir.file("gen");
    const Outcome g = RunProgram(dir, ITPOST_GEN_IMPORT,
                                 "--out '" + gen + "' --entries 300 --seed 3 --ids ordered");
    ASSERT_EQ(g.status, 0) << g.err;
    std::map<std::string, long> expected = Values(ReadWholeFile(gen + "/counts.txt"));

    const std::string plan = ReadWholeFile(gen + "/plan.bin");
    ASSERT_EQ(plan.size(), 300 * sizeof(bench::PlanRecord));
    std::set<std::string> posted;
    std::string last;
    std::set<std::string> prefixes;
    for (std::size_t i = 0; i < 300; ++i) {
        bench::PlanRecord p;
        std::memcpy(&p, plan.data() + i * sizeof p, sizeof p);
        const std::string id(reinterpret_cast<const char*>(&p.storedId), sizeof p.storedId - 1);
        if (p.reason != static_cast<std::uint8_t>(bench::Reason::kAsteriskInId)) {
            EXPECT_LT(last, id) << "entry " << i + 1;
            last = id;
        }
        prefixes.insert(id.substr(0, 2));
        if (p.kind != static_cast<std::uint8_t>(bench::EntryKind::kRejected)) posted.insert(id);
    }
    EXPECT_EQ(prefixes.size(), 3u);  // still three departments, one after the other

    for (const char* every : {"", "--commit-every 7"}) {
        const std::string floorDir = dir.file(std::string("floor") + (*every ? "7" : ""));
        const Outcome f =
            RunProgram(dir, ITPOST_BASELINE,
                       "--floor '" + floorDir + "' --plan '" + gen + "/plan.bin' " + every);
        ASSERT_EQ(f.status, 0) << f.err;
        std::map<std::string, long> counts = Values(f.out);
        EXPECT_EQ(counts["entries"], 300);
        EXPECT_EQ(counts["posted"], expected["posted"]);

        const std::vector<std::string> masters = FloorKeys(floorDir + "/floor.db", "master");
        std::set<std::string> stored;
        for (const std::string& k : masters) stored.insert(k.substr(0, sizeof(Text<21>) - 1));
        EXPECT_EQ(stored, posted) << every;
        EXPECT_EQ(FloorKeys(floorDir + "/floor.db", "aux").size(), posted.size());
        EXPECT_EQ(static_cast<long>(FloorKeys(floorDir + "/floor.db", "qty").size()),
                  3 * expected["created"]);
    }
}

// What a table is made of: its columns (name, type, not null, primary key) and its indexes
// (unique or not, the columns indexed), as SQLite reports them.
std::vector<std::string> TableShape(const std::string& file, const std::string& table) {
    std::vector<std::string> shape =
        Rows(file, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('" + table + "')");
    for (const std::string& index :
         Rows(file, "SELECT \"unique\", name FROM pragma_index_list('" + table + "') ORDER BY 1"))
        shape.push_back(index.substr(0, 1) + ":" +
                        Rows(file, "SELECT group_concat(name) FROM pragma_index_info('" +
                                       index.substr(2) + "')")
                            .at(0));
    return shape;
}

// The floor of the store's key shape makes the record store's tables, with the same columns and
// indexes, and stores the very keys the store stores for the same plan.
TEST(BenchSmoke, TheFloorOfTheStoresKeysMakesItsTablesAndStoresItsKeys) {
    TempDir dir;
    const std::string gen = dir.file("gen");
    const Outcome g = RunProgram(dir, ITPOST_GEN_IMPORT,
                                 "--out '" + gen + "' --entries 300 --seed 5 --layouts DEL");
    ASSERT_EQ(g.status, 0) << g.err;
    std::map<std::string, long> expected = Values(ReadWholeFile(gen + "/counts.txt"));

    const std::string data = dir.file("store");
    const Outcome s =
        RunProgram(dir, ITPOST_BINARY, "setup --data '" + data + "' '" + gen + "/company.json'");
    ASSERT_EQ(s.status, 0) << s.err;
    const Outcome b =
        RunProgram(dir, ITPOST_BASELINE,
                   "--data '" + data + "' --plan '" + gen + "/plan.bin' --commit-every 9");
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string floorDir = dir.file("floor");
    const Outcome f = RunProgram(dir, ITPOST_BASELINE,
                                 "--floor '" + floorDir + "' --plan '" + gen +
                                     "/plan.bin' --floor-keys store --commit-every 9");
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(Values(f.out)["posted"], expected["posted"]);

    const std::string store = data + "/records.db", floor = floorDir + "/floor.db";
    for (const char* table :
         {"ICMASTER", "ICAUX", "ICQTY", "ICSTATUS", "ICDEPT", "ICBUYER", "ICLOC"}) {
        SCOPED_TRACE(table);
        const std::vector<std::string> shape = TableShape(floor, table);
        EXPECT_EQ(shape, TableShape(store, table));
        EXPECT_GE(shape.size(), 2u);
    }
    EXPECT_THAT(TableShape(floor, "ICLOC"), ::testing::Contains("0:k2"));  // not unique
    for (const char* table : {"ICMASTER", "ICAUX", "ICQTY", "ICDEPT", "ICBUYER", "ICLOC"}) {
        SCOPED_TRACE(table);
        const std::string keys = std::string("SELECT k1 FROM ") + table + " ORDER BY k1";
        const std::vector<std::string> stored = Rows(store, keys);
        EXPECT_EQ(Rows(floor, keys), stored);
        EXPECT_FALSE(stored.empty());
    }
    EXPECT_EQ(Rows(floor, "SELECT k2 FROM ICLOC ORDER BY k2"),
              Rows(store, "SELECT k2 FROM ICLOC ORDER BY k2"));
    EXPECT_EQ(static_cast<long>(Rows(floor, "SELECT k1 FROM ICQTY").size()),
              3 * (expected["created"] + expected["updated"]));
}

}  // namespace
}  // namespace itpost
