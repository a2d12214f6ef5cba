// The sample company and its sample imports, run through itpost as a new user would: set up,
// post every layout, and read the exit status, the rejected entries and the stored items.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/sheet_writer.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::Lines;
using testing::Outcome;

using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// Each test runs itpost against its own company, which SetUp builds in a temporary directory, so
// no test sees the items of another. Post runs one import into it, and the test then checks the
// exit status, the printed count, the files left in the data directory and the records that Dump
// reads back. The expected status is 0 when nothing was rejected, 1 when some entries were
// rejected and the rest posted, and 2 when the run could not start.
const std::string kExamples = ITPOST_SOURCE_DIR "/examples/";

class Examples : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = dir_.file("company");
        const Outcome r = Itpost(dir_, "setup --data " + data_ + " " + kExamples + "company.json");
        // A fatal failure here makes googletest skip the test body, so a broken setup shows up
        // once and not as a string of failed lookups.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The exceptions argument is a base name: DELEXC gives DELEXC.RPT for the report and
    // DELEXC.DEL for the rejected entries, both in the data directory. The posting date is fixed
    // so that a run does not depend on the day it is made.
    Outcome Post(const std::string& import, const std::string& layout, const std::string& fields,
                 const std::string& exceptions) {
        return Itpost(dir_, "post --data " + data_ + " --import " + import + " --layout " + layout +
                                " --fields " + fields + " --exceptions " + exceptions +
                                " --date 2026-03-16");
    }
    std::string Dump(const std::string& file) {
        const Outcome r = Itpost(dir_, "dump --data " + data_ + " " + file);
        // EXPECT and not ASSERT, because googletest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    TempDir dir_;
    std::string data_;
};

TEST_F(Examples, TheDelimitedSampleIsPostedAndItsRejectedEntriesFiled) {
    const Outcome r = Post(kExamples + "items.del", "DEL", kExamples + "items-del.fld", "DELEXC");
    EXPECT_EQ(r.status, 1) << r.err;
    // 11 entries less 6 rejected leaves 5 posted: the four new items looked up below and the
    // update of the existing hammer.
    EXPECT_NE(r.out.find("6 of 11 entries were not posted"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::string rejected = ReadWholeFile(data_ + "/DELEXC.DEL");
    EXPECT_EQ(Lines(rejected), 6) << rejected;
    // The rejected entries file ends with the byte 0x1A after its last line, the old end-of-file
    // mark of text files.
    EXPECT_EQ(rejected.back(), '\x1A');
    // Rejected entries keep the spelling of the import, one space and the quotes included, while
    // the store holds the same kind of ID with two spaces.
    for (const char* id : {"PL 2002", "GD 3002", "HT 1003", "PL 2003", "GD 3003", "HT 1004"})
        EXPECT_NE(rejected.find(std::string("\"") + id + "\""), std::string::npos) << id;
    const std::string report = ReadWholeFile(data_ + "/DELEXC.RPT");
    EXPECT_NE(report.find("I/C Inventory Item Exception Report"), std::string::npos);

    const std::string masters = Dump("ICMASTER");
    // The key and both quotes are part of the search, so a longer ID that merely starts the same
    // way cannot match.
    for (const char* id : {"HT  1002", "PL  2001", "GD  3001", "SV  110"})
        EXPECT_NE(masters.find(std::string("\"ItemID\":\"") + id + "\""), std::string::npos)
            << id << "\n"
            << masters;
    // Searched with two spaces, the stored form; the import form with one space would be absent
    // even if the item had been posted.
    EXPECT_EQ(masters.find("PL  2002"), std::string::npos);
    // The existing hammer was updated, not added again.
    EXPECT_NE(masters.find("\"UnitCost\":\"14.50\""), std::string::npos) << masters;
    EXPECT_NE(masters.find("\"UpdateCount\":2"), std::string::npos) << masters;
}

TEST_F(Examples, TheFixedWidthSampleIsPostedAndItsRejectedEntriesFiled) {
    const Outcome r = Post(kExamples + "items.sdf", "SDF", kExamples + "items-sdf.fld", "SDFEXC");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("3 of 8 entries were not posted"), std::string::npos) << r.out;
    const std::string rejected = ReadWholeFile(data_ + "/SDFEXC.SDF");
    EXPECT_EQ(Lines(rejected), 3) << rejected;
    // Fixed-width entries carry no quotes, so the bare text is searched; GD3011 stands there
    // without a space.
    for (const char* id : {"GD3011", "HT 1011", "PL 2011"})
        EXPECT_NE(rejected.find(id), std::string::npos) << id;
    const std::string masters = Dump("ICMASTER");
    for (const char* id : {"HT  1010", "PL  2010", "GD  3010", "SV  120"})
        EXPECT_NE(masters.find(std::string("\"ItemID\":\"") + id + "\""), std::string::npos) << id;
    EXPECT_NE(masters.find("\"UnitCost\":\"14.80\""), std::string::npos) << masters;
}

TEST_F(Examples, TheWorksheetSampleIsPostedAndItsRejectedEntriesReported) {
    const Outcome r = Post(kExamples + "items.tbx", "TBX", kExamples + "items-tbx.fld", "TBXEXC");
    EXPECT_EQ(r.status, 1) << r.err;
    // Of the eight rows in the table of example_sheet_test.cpp, rows 0 to 3 are new items, row 4
    // raises the cost of HT 1001 to 14.95, and rows 5 to 7 are rejected for an asterisk, an
    // unknown department and an unreadable cost.
    EXPECT_NE(r.out.find("3 of 8 entries were not posted"), std::string::npos) << r.out;
    // Worksheet entries are reported, not copied to a rejected entries file.
    const std::string report = ReadWholeFile(data_ + "/TBXEXC.RPT");
    // The report shows the ID with two spaces, though the worksheet cell holds PL 2005 with one.
    EXPECT_NE(report.find("PL  2005"), std::string::npos) << report;
    EXPECT_FALSE(std::filesystem::exists(data_ + "/TBXEXC.TBX"));
    const std::string masters = Dump("ICMASTER");
    for (const char* id : {"HT  1005", "GD  3004", "PL  2004", "SV  120"})
        EXPECT_NE(masters.find(std::string("\"ItemID\":\"") + id + "\""), std::string::npos) << id;
    EXPECT_NE(masters.find("\"UnitCost\":\"14.95\""), std::string::npos) << masters;
}

TEST_F(Examples, AWorksheetImportWithNothingRejectedExitsZero) {
    testing::SheetWriter sheet;
    // Cells are matched to the description file by position: with no ItemType line there, the
    // third cell is the department. The second row skips its buyer and must still be accepted.
    sheet
        .row(0, {"HT 1020", "Spirit level, 600 mm", "10", "J", testing::Number(7.25),
                 testing::Number(13.99)})
        .row(1, {"SV 130", "Blade sharpening, per blade", "40", testing::Skip(), testing::Number(0),
                 testing::Number(4)});
    sheet.writeTo(dir_.file("items.tbx"));
    WriteWholeFile(dir_.file("items-tbx.fld"),
                   "ItemID,21\nDescription,40\nDepartmentID,4\nBuyerID,1\nUnitCost,10\n"
                   "SuggestedRetail,10\n");
    const Outcome r = Post(dir_.file("items.tbx"), "TBX", dir_.file("items-tbx.fld"), "TBXEXC");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::string masters = Dump("ICMASTER");
    EXPECT_NE(masters.find("\"ItemID\":\"HT  1020\""), std::string::npos) << masters;
    EXPECT_NE(masters.find("\"ItemID\":\"SV  130\""), std::string::npos) << masters;
    // A run that rejects nothing leaves no report behind, so the file's existence alone tells that
    // there were exceptions.
    EXPECT_FALSE(std::filesystem::exists(data_ + "/TBXEXC.RPT"));
}

TEST_F(Examples, ARunThatCannotOpenItsFilesExitsTwoNamingTheFile) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ + "/records.db").c_str(), &db), SQLITE_OK);
    // The table is dropped after a good setup, so the company itself exists and only the opening
    // of this one file can fail.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE ICBUYER", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const Outcome r = Post(kExamples + "items.del", "DEL", kExamples + "items-del.fld", "DELEXC");
    EXPECT_EQ(r.status, 2);
    // Both streams are searched, as the test does not fix which of them names the file; the
    // closing message must be on standard error.
    EXPECT_NE((r.out + r.err).find("Buyer"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("did not start"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(data_ + "/DELEXC.DEL"));
}

TEST_F(Examples, AnImportWhoseDescriptionIsRefusedExitsTwo) {
    WriteWholeFile(dir_.file("bad.fld"), "ItemID\n");  // no width
    const Outcome r = Post(kExamples + "items.del", "DEL", dir_.file("bad.fld"), "DELEXC");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the import could not be started"), std::string::npos) << r.err;
    // HT 1002 is posted from this same import when the description is good, so its absence shows
    // that the run stopped before posting anything.
    EXPECT_EQ(Dump("ICMASTER").find("HT  1002"), std::string::npos);
}

}  // namespace
}  // namespace itpost
