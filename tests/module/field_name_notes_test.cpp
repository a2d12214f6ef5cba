// The names of a field description file that a posting run skips (a name that is no field name,
// a field named twice): each said once on the screen and in the exception report's header, and a
// report of a description without them exactly as it was.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/posting_fixture.h"

namespace itpost {
namespace {

using testing::ExampleCompany;
using testing::PostingFixture;

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> ShownTexts(const RealHost& host, int from, int to) {
    std::vector<std::string> texts;
    for (const ShownMessage& m : host.shownMessages())
        if (m.group == 8 && m.number >= from && m.number <= to) texts.push_back(m.text);
    return texts;
}

// Two SDF entries of a department that does not exist (so both are rejected), the fields
// ItemID (8), Description (20) and DepartmentID (4).
std::string Sdf(std::string id, std::string description, std::string department) {
    id.resize(8, ' ');
    description.resize(20, ' ');
    department.resize(4, ' ');
    return id + description + department + "\r\n";
}
const std::string kImport =
    Sdf("HT  2001", "Widget, small", "99") + Sdf("HT  2002", "Widget, large", "99");
const std::string kFields = "ItemID,8\r\nDescription,20\r\nDepartmentID,4\r\n";

TEST(FieldNameNotes, EachSkippedNameIsSaidOnceOnTheScreenAndInTheReportHeader) {
    PostingFixture run(ExampleCompany());
    ASSERT_TRUE(run.ok()) << run.error();
    // A slip of the keys in the description: every entry then lacks its description.
    const ModuleResult r = run.post(
        kImport,
        "ItemID,8\r\nDescripton,20\r\nDepartmentID,4\r\nNotes,0\r\nItemID,0\r\nnotes,0\r\n", "SDF");
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.entriesRead, 2);
    EXPECT_EQ(r.entriesPosted, 0);
    const std::vector<std::string> notes = {
        "Descripton is not a field name (did you mean Description?); its column is skipped.",
        "Notes is not a field name; its column is skipped.",
        "ItemID is named more than once in the field description file (lines 1 and 5); only its "
        "first column is read.",
    };
    EXPECT_EQ(ShownTexts(run.host(), 121, 123), notes);
    for (const ShownMessage& m : run.host().shownMessages())
        if (m.number >= 121 && m.number <= 123) {
            EXPECT_EQ(m.label, "OpenImport");
        }

    // In the report: below the header's rule, before the first entry, once.
    const std::vector<std::string> report = LinesOf(run.dataFile("EXC.RPT"));
    std::size_t rule = 0;
    while (rule < report.size() && report[rule].rfind("-----", 0) != 0) ++rule;
    ASSERT_LT(rule + notes.size() + 1, report.size()) << run.dataFile("EXC.RPT");
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(report[rule + 1 + i], notes[i]);
    EXPECT_EQ(report[rule + 1 + notes.size()], "");
    for (const std::string& note : notes) {
        int times = 0;
        for (const std::string& line : report) times += line == note;
        EXPECT_EQ(times, 1) << note;
    }
    // Every entry was rejected for the description the slip left out.
    EXPECT_NE(run.dataFile("EXC.RPT").find("A description is required."), std::string::npos);
}

// The printed lines of a report without its page breaks: the form feeds and the empty lines
// that fill a page (two more lines move every page break that follows).
std::vector<std::string> PrintedLines(const std::string& report) {
    std::vector<std::string> lines;
    for (std::string line : LinesOf(report)) {
        std::erase(line, '\f');
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

TEST(FieldNameNotes, AReportOfADescriptionWithoutSkippedNamesIsAsItWas) {
    // The same run with and without a skipped name at the end (of width 0, so that the entries
    // read the same): the report differs by the note and its blank line only.
    PostingFixture plain(ExampleCompany());
    ASSERT_TRUE(plain.ok()) << plain.error();
    plain.post(kImport, kFields, "SDF");
    EXPECT_TRUE(ShownTexts(plain.host(), 121, 123).empty());
    const std::string before = plain.dataFile("EXC.RPT");
    const std::vector<std::string> lines = LinesOf(before);
    // Below the header's rule, the first entry's block, as it always was.
    ASSERT_GE(lines.size(), 5u) << before;
    EXPECT_EQ(lines[3], std::string(78, '-'));
    EXPECT_EQ(lines[4], "                             Edit Inventory Items");

    PostingFixture noted(ExampleCompany());
    ASSERT_TRUE(noted.ok()) << noted.error();
    noted.post(kImport, kFields + "Fillr,0\r\n", "SDF");
    const std::vector<std::string> after = LinesOf(noted.dataFile("EXC.RPT"));
    ASSERT_GE(after.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 4),
              std::vector<std::string>(lines.begin(), lines.begin() + 4));
    EXPECT_EQ(after[4], "Fillr is not a field name; its column is skipped.");
    EXPECT_EQ(after[5], "");
    EXPECT_EQ(after[6], lines[4]);
    std::vector<std::string> printed = PrintedLines(noted.dataFile("EXC.RPT"));
    ASSERT_GE(printed.size(), 4u);
    EXPECT_EQ(printed[3], after[4]);
    printed.erase(printed.begin() + 3);
    EXPECT_EQ(printed, PrintedLines(before));
}

}  // namespace
}  // namespace itpost
