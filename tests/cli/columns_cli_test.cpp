// What a header row's names mean, as a user posting a sheet meets it: names understood after
// folding and from the common names, near misses refused before anything is posted, skipped
// columns named wherever the run's results go, and the options that say what a column is.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/records/run_journal.h"
#include "host/records/store.h"
#include "import/item_fields.h"
#include "import/layouts/column_map.h"
#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/item_dump.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::DumpByItem;
using testing::Itpost;
using testing::Outcome;
using testing::ReadWholeFile;
using testing::StoredItemId;
using testing::TempDir;
using testing::WriteWholeFile;

// Runs the itpost program against sample companies in temporary directories and checks how a CSV
// header row decides which columns are read, skipped or refused. The tests first write a sheet and
// post it, then compare the exit status and messages with what a dump of ICMASTER shows was
// stored. Files left beside the company and the journal are read back as well, so that a run's
// claims are held against its results. The last test posts nothing: it compares the program's list
// of common column names with the README's.
const std::string kCompany = ITPOST_SOURCE_DIR "/examples/company.json";

TEST(ColumnsCli, HeaderNamesAreUnderstoodOrRefusedBeforeAnythingIsPosted) {
    struct Case {
        // The header is cut at plain commas below, so a column name here must hold no comma or
        // quotes.
        std::string sheet;              // the header row, then rows of HT 2001 and HT 2002
        // These are joined into one command string. The single quotes around a name such as Unit
        // Csot keep it one argument despite its blank.
        std::vector<std::string> args;  // more options of itpost post
        int status;
        // An empty text is found at position 0 of whatever was printed, so such a case claims
        // nothing about the messages.
        std::string said;  // on standard output or error
        // This also chooses the checks: when it is empty the item must be absent and no summary is
        // parsed. The value 0 is not the same as empty: the item was posted, but its cost column
        // was skipped, so the 1.50 in the sheet never reached it.
        std::string cost;  // HT 2001's UnitCost, empty when nothing was posted
        // Compared with the JSON summary in header order, and only for cases that post.
        std::vector<std::string> skipped;
    } cases[] = {
        {"ItemID,Description,DepartmentID,UnitCost", {}, 0, "", "1.50", {}},
        {"item_id,DESCRIPTION,Department ID,Unit Cost (\xC2\xA3)", {}, 0, "", "1.50", {}},
        {"SKU,Product Name,Dept,Cost", {}, 0, "", "1.50", {}},
        {"Item No.,Desc,department,Cost ($),Colour,Date Added",
         {},
         0,
         "skipped column: Colour",
         "1.50",
         {"Colour", "Date Added"}},
        {"Item ID,Description,Dept,Unit Csot",
         {},
         2,
         "Unit Csot is no column name itpost knows (did you mean Unit Cost?); --map 'Unit "
         "Csot=UnitCost' reads it as that field, --skip-column 'Unit Csot' skips it",
         "",
         {}},
        {"Item ID,Sugested Retail,Description,Dept",
         {},
         2,
         "Sugested Retail is no column name itpost knows (did you mean Suggested Retail?)",
         "",
         {}},
        {"Item ID,Description,Dept,Unit Csot",
         {"--map", "'Unit Csot=UnitCost'"},
         0,
         "",
         "1.50",
         {}},
        {"Item ID,Description,Dept,Unit Csot",
         {"--skip-column", "'Unit Csot'"},
         0,
         "skipped column: Unit Csot",
         "0",
         {"Unit Csot"}},
        {"Item ID,Description,Dept,Price", {"--map", "Price=UnitCost"}, 0, "", "1.50", {}},
        {"Item ID,Description,Dept,Price,Cost",
         {"--map", "Price=UnitCost"},
         2,
         "The columns Price and Cost both name the field UnitCost",
         "",
         {}},
        {"Item ID,Description,Dept,Price",
         {"--map", "Price=Retail"},
         2,
         "--map Price=Retail: Retail is no field name",
         "",
         {}},
        {"Item ID,Description,Dept",
         {"--skip-column", "Colour"},
         2,
         "has no column Colour",
         "",
         {}},
    };
    // A new directory and company for every case keep an item posted by one case from being found
    // by the next, which would break the checks that nothing was posted.
    for (const Case& c : cases) {
        TempDir dir;
        const std::string data = dir.file("company");
        ASSERT_EQ(Itpost(dir, "setup --data " + data + " " + kCompany).status, 0);
        // The rows give the values in the order of the header's columns: item, description,
        // department, cost, then anything.
        std::string sheet = c.sheet + "\n";
        std::vector<std::string> columns;
        std::istringstream names(c.sheet);
        for (std::string name; std::getline(names, name, ',');) columns.push_back(name);
        for (const char* id : {"HT 2001", "HT 2002"}) {
            std::vector<std::string> values;
            for (const std::string& column : columns) {
                // A cell is filled by the field its column name matches, not by its position, so
                // SKU and Item ID both receive the item's ID. The program's own matching only
                // supplies plausible values here; what must come of them stands in the table of
                // cases.
                const ColumnMatch m = MatchColumnName(column);
                // These two names match no field by themselves but stand for a cost in some cases.
                // They need an amount, since the x given to unknown columns would be no valid
                // UnitCost once --map applies.
                const bool mapped = column == "Unit Csot" || column == "Price";
                const int field = m.kind == ColumnMatch::kNone && !mapped ? 0 : m.field;
                values.push_back(field == 1             ? id
                                 : field == 2           ? "Thing"
                                 : field == 11          ? "10"
                                 : field == 5           ? "9"
                                 : mapped || field == 4 ? "1.50"
                                                        : "x");
            }
            // The values hold no commas, quotes or line breaks, so they can be joined without
            // quoting.
            for (std::size_t i = 0; i < values.size(); ++i) sheet += (i ? "," : "") + values[i];
            sheet += "\n";
        }
        WriteWholeFile(dir.file("items.csv"), sheet);
        std::string command = "post --data " + data + " --import " + dir.file("items.csv") +
                              " --layout CSV --exceptions EXC --json";
        for (const std::string& a : c.args) command += " " + a;
        const Outcome r = Itpost(dir, command);
        EXPECT_EQ(r.status, c.status) << c.sheet << "\n" << r.out << r.err;
        // Both streams are searched because the place of a message depends on the run: with
        // --json, standard output must stay parseable, and a skipped column is named on standard
        // error.
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << c.sheet << "\n" << r.err;
        const auto items = DumpByItem(dir, data, "ICMASTER");
        // Items are keyed by the ID as stored, where the prefix is padded, so the ID as typed in
        // the sheet would not be found.
        const auto item = items.find(StoredItemId("HT 2001"));
        if (c.cost.empty()) {
            EXPECT_EQ(item, items.end()) << "posted, though refused: " << c.sheet;
            continue;
        }
        // This must stop the test, because the next check dereferences the iterator.
        ASSERT_NE(item, items.end()) << c.sheet;
        EXPECT_EQ(item->second["UnitCost"], c.cost) << c.sheet;
        const nlohmann::json summary = nlohmann::json::parse(r.out);
        EXPECT_EQ(summary["skippedColumns"], nlohmann::json(c.skipped)) << c.sheet;
    }
}

// Every place a run's results go names the columns it skipped: the screen (once, also with -q),
// the report's header, the rejects file's header and the summary for scripts.
TEST(ColumnsCli, SkippedColumnsAreNamedWhereverTheRunsResultsGo) {
    TempDir dir;
    const std::string data = dir.file("company");
    ASSERT_EQ(Itpost(dir, "setup --data " + data + " " + kCompany).status, 0);
    // The second row has no description. It is rejected, which gives the exit status of 1 and an
    // EXC.ERR.jsonl to read further down.
    WriteWholeFile(dir.file("items.csv"),
                   "SKU,Description,Dept,Colour,Date Added\nHT 2001,Thing,10,red,2026-01-02\n"
                   "HT 2002,,10,blue,2026-01-03\n");
    const Outcome r = Itpost(dir, "post --data " + data + " --import " + dir.file("items.csv") +
                                      " --layout CSV --exceptions EXC -q --json");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["skippedColumns"],
              nlohmann::json({"Colour", "Date Added"}));
    for (const char* column : {"Colour", "Date Added"}) {
        const std::string line = std::string("skipped column: ") + column;
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        // The first and the last place of the text are the same only if it occurs once. Both would
        // also be npos if it were missing, so the check before this one is needed too.
        EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << "said once: " << r.err;
        EXPECT_NE(ReadWholeFile(data + "/EXC.RPT").find(line), std::string::npos);
    }
    // The rejects file's header names every column, and the field of each one read.
    std::istringstream rejects(ReadWholeFile(data + "/EXC.ERR.jsonl"));
    std::string first;
    // The file holds one JSON value on each line, and the first is the header, so that line is
    // parsed alone.
    std::getline(rejects, first);
    const nlohmann::json header = nlohmann::json::parse(first);
    std::vector<std::string> notRead;
    // A column that was read carries the key "field". SKU, Description and Dept have it, which
    // leaves the two skipped ones in sheet order.
    for (const nlohmann::json& column : header["columns"])
        if (!column.contains("field")) notRead.push_back(column["name"]);
    EXPECT_EQ(notRead, (std::vector<std::string>{"Colour", "Date Added"})) << first;
    // So does the run's record in the journal.
    RecordStore store;
    std::optional<RunReading> reading;
    std::string error;
    ASSERT_EQ(ReadRunReading(store, data, 1, reading, error), st::kOk) << error;
    // Reading can succeed and still yield no record, so the status and the optional are checked
    // separately before the pointer is used.
    ASSERT_TRUE(reading.has_value());
    ASSERT_NE(reading->find("skippedColumns"), nullptr);
    // The journal keeps the names as one string, with a line feed after each name, the last
    // included.
    EXPECT_EQ(*reading->find("skippedColumns"), "Colour\nDate Added\n");
}

TEST(ColumnsCli, AMapFileAndAHeaderBelowATitle) {
    TempDir dir;
    const std::string data = dir.file("company");
    ASSERT_EQ(Itpost(dir, "setup --data " + data + " " + kCompany).status, 0);
    // Two title lines stand above the header, which makes it row 3 counted from 1. The commas fill
    // the titles up to the four columns of the table.
    const std::string sheet =
        "Spring price list,,,\n\"as of 2027-01-03\",,,\nItem,Text,Dept,Our Cost\n"
        "HT 2001,Thing,10,1.50\n";
    WriteWholeFile(dir.file("items.csv"), sheet);
    // The first line has no equals sign and passes only because # starts a comment. Blanks around
    // the equals sign do not count, while the one inside Our Cost does.
    WriteWholeFile(dir.file("items.map"),
                   "# our sheet's own names\nText=Description\n"
                   "Our Cost = UnitCost\n");
    const std::string post = "post --data " + data + " --import " + dir.file("items.csv") +
                             " --layout CSV --exceptions EXC --map-file " + dir.file("items.map");
    const Outcome hinted = Itpost(dir, post);
    EXPECT_EQ(hinted.status, 2);
    EXPECT_NE(hinted.out.find("row 3 looks like the header row: --header-row 3"), std::string::npos)
        << hinted.out;
    // Checked before the second run, so that the item found later can only have come from the run
    // with --header-row.
    EXPECT_EQ(DumpByItem(dir, data, "ICMASTER").count(StoredItemId("HT 2001")), 0u);

    const Outcome posted = Itpost(dir, post + " --header-row 3");
    EXPECT_EQ(posted.status, 0) << posted.out << posted.err;
    auto items = DumpByItem(dir, data, "ICMASTER");
    // The lookups below use the map's operator[], which would add an empty entry for a missing
    // item, so its presence is settled first.
    ASSERT_EQ(items.count(StoredItemId("HT 2001")), 1u);
    EXPECT_EQ(items[StoredItemId("HT 2001")]["Description"], "Thing");
    EXPECT_EQ(items[StoredItemId("HT 2001")]["UnitCost"], "1.50");

    WriteWholeFile(dir.file("bad.map"), "Text=Description\nOur Cost UnitCost\n");
    const Outcome bad = Itpost(dir, "post --data " + data + " --import " + dir.file("items.csv") +
                                        " --layout CSV --exceptions EXC2 --header-row 3 "
                                        "--map-file " +
                                        dir.file("bad.map"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("line 2 is not HEADER=Field: Our Cost UnitCost"), std::string::npos)
        << bad.err;
}

// The common names are listed alike by itpost fields and the README, each under its field.
TEST(ColumnsCli, FieldsAndTheReadmeListTheCommonNames) {
    TempDir dir;
    const Outcome r = Itpost(dir, "fields");
    ASSERT_EQ(r.status, 0) << r.err;
    // Field ids start at 1 and index kItemFields directly, so the last id is included. The line
    // feed before a name and the blank after it make the whole name match at the start of a line,
    // not a part of a longer one.
    for (int id = 1; id <= kItemFieldCount; ++id)
        EXPECT_NE(
            r.out.find("\n" + std::string(kItemFields[static_cast<std::size_t>(id)].name) + " "),
            std::string::npos);
    std::string flat = r.out;  // the names of a field may go on over lines
    // Each pass replaces a comma, its line feed and the indent after it by a comma and one blank.
    // With "SKU,", a line feed and six blanks, at is 3, the next name starts at 11, and 8
    // characters give way to 2. Every pass removes one such break, so the loop ends.
    for (std::size_t at = flat.find(",\n"); at != std::string::npos; at = flat.find(",\n"))
        flat.replace(at, flat.find_first_not_of(' ', at + 2) - at, ", ");
    const std::string readme = ReadWholeFile(ITPOST_SOURCE_DIR "/README.md");
    std::map<int, std::string> names;
    // Gathers the names by field in the order CommonColumnNames gives them. The order matters,
    // because the joined list is searched for as one text.
    for (const CommonColumnName& common : CommonColumnNames())
        names[common.field] += (names[common.field].empty() ? "" : ", ") + std::string(common.name);
    for (const auto& [field, list] : names) {
        const std::string name(kItemFields[static_cast<std::size_t>(field)].name);
        EXPECT_NE(readme.find("| " + name + " | " + list + " |"), std::string::npos) << name;
        // The name is padded to a column of 20, so UnitCost is followed by 12 blanks. A name
        // longer than 20 would make the unsigned difference wrap round. The closing line feed
        // ensures that the program lists no further names.
        EXPECT_NE(flat.find(name + std::string(20 - name.size(), ' ') + list + "\n"),
                  std::string::npos)
            << name << "\n"
            << flat;
    }
}

}  // namespace
}  // namespace itpost
