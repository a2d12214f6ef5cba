// The exception report as it lands on disk: whole entry blocks compared with golden files under
// tests/golden/ (read through by hand against the screen tables), page breaks, and the user's
// print settings before, during and after a report, also when the report cannot be started.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/forwarding_host.h"
#include "report_entries.h"
#include "reports/exception_report.h"
#include "reports/form.h"
#include "support/report_fixture.h"

namespace itpost {
namespace {

using testing::ExpectMatchesGolden;
using testing::ReportCompany;
using testing::ReportCompanyOptions;
using testing::ShowPages;

std::string Golden(const std::string& name) {
    return std::string(ITPOST_SOURCE_DIR) + "/tests/golden/" + name;
}

Text<9> Name(std::string_view n) {
    return Text<9>::From(n);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The lines of a report file, page breaks left out.
std::vector<std::string> ReportLines(const std::string& bytes) {
    std::string text;
    for (char c : bytes)
        if (c != '\f') text.push_back(c);
    return SplitLines(text);
}

// The pages of a report file: its lines between form feeds.
std::vector<std::vector<std::string>> Pages(const std::string& bytes) {
    std::vector<std::vector<std::string>> pages;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t ff = bytes.find('\f', start);
        if (ff == std::string::npos) ff = bytes.size();
        pages.push_back(SplitLines(bytes.substr(start, ff - start)));
        start = ff + 1;
    }
    return pages;
}

// One report run: start, the given blocks, end.
struct Block {
    ItemWorkRecord entry;
    ErrorList errors;
    std::int32_t number;
};

std::string WriteReport(ReportCompany& company, const std::vector<Block>& blocks,
                        std::string_view name = "EXC") {
    ExceptionReport report(company.host(), company.gl());
    report.StartExceptionReport(Name(name));
    EXPECT_TRUE(report.started());
    for (const Block& b : blocks) report.PrintEntryBlock(b.entry, b.errors, b.number);
    report.EndExceptionReport();
    EXPECT_EQ(company.host().reportFailure(), st::kOk);
    return company.reportBytes(name);
}

ErrorList UnreadableErrors(Host& host, std::int32_t entry, std::string_view field) {
    MessageParams params{};
    host.setNumberParameter(entry, 1, params);
    host.setTextParameter(field, 2, params);
    ErrorList e;
    e.AddError(3, kMsgUnreadableField, kGroupImport, params);
    return e;
}

// ---- Whole blocks against golden files ----------------------------------------------------------

TEST(ExceptionReportGolden, TangibleEntryWithErrorsOnBothScreens) {
    ReportCompany company;
    const std::string bytes =
        WriteReport(company, {{testing::TangibleEntry(), testing::TangibleErrors(), 7}});
    ExpectMatchesGolden(ShowPages(bytes), Golden("report_tangible.txt"));
}

TEST(ExceptionReportGolden, OneScreenEntryOfItemTypeOne) {
    ReportCompany company;
    const std::string bytes =
        WriteReport(company, {{testing::FixedCostEntry(), testing::FixedCostErrors(), 2}});
    ExpectMatchesGolden(ShowPages(bytes), Golden("report_one_screen.txt"));
}

TEST(ExceptionReportGolden, ShortFormOfAnUnreadableEntry) {
    ReportCompany company;
    ItemWorkRecord entry{};
    entry.master.ItemID.assign("HT  3001");
    const std::string bytes =
        WriteReport(company, {{entry, UnreadableErrors(company.host(), 12, "ItemType"), 12}});
    ExpectMatchesGolden(ShowPages(bytes), Golden("report_unreadable.txt"));
}

TEST(ExceptionReportGolden, TwoRejectedEntriesInOneRun) {
    ReportCompany company;
    ItemWorkRecord unreadable{};
    const std::string bytes =
        WriteReport(company, {{testing::FixedCostEntry(), testing::FixedCostErrors(), 3},
                              {unreadable, UnreadableErrors(company.host(), 5, "UnitCost"), 5}});
    ExpectMatchesGolden(ShowPages(bytes), Golden("report_two_entries.txt"));
}

TEST(ExceptionReportGolden, EntryWithOneHundredAndTwentyErrors) {
    ReportCompany company;
    ErrorList errors;
    // Fields of both screens and one that stands on neither (40): every error keeps its line.
    const std::uint16_t messages[] = {12, 31, 51, 58, 118};
    for (int i = 0; i < 120; ++i)
        errors.AddError(static_cast<std::uint8_t>(i % 41), messages[i % 5], kGroupIC);
    ASSERT_EQ(errors.count(), 99);
    const std::string bytes = WriteReport(company, {{testing::FixedCostEntry(), errors, 120}});
    ExpectMatchesGolden(ShowPages(bytes), Golden("report_many_errors.txt"));

    // 99 error lines between the errors heading and the closing rule, in the order added.
    const std::vector<std::string> lines = ReportLines(bytes);
    std::size_t heading = 0;
    while (heading < lines.size() && lines[heading] != "Errors for this entry") ++heading;
    ASSERT_LT(heading + 2, lines.size());
    std::size_t rule = heading + 2;
    while (rule < lines.size() && lines[rule].rfind("=====", 0) != 0) ++rule;
    EXPECT_EQ(rule - (heading + 2), 99u);
    EXPECT_EQ(lines[heading + 2].rfind("^1 ", 0), 0u);
    EXPECT_EQ(lines[heading + 2 + 40].rfind("^41 ", 0), 0u);  // field 40: on no screen
    EXPECT_EQ(lines[heading + 2 + 98].rfind("^17 ", 0), 0u);  // the 99th error: field 98 % 41
}

// ---- Layout details the goldens rely on ---------------------------------------------------------

// The line of a report that follows the first line starting with prefix.
std::string LineAfter(const std::vector<std::string>& lines, std::string_view prefix, int k = 1) {
    for (std::size_t i = 0; i + static_cast<std::size_t>(k) < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return lines[i + static_cast<std::size_t>(k)];
    return "<none>";
}

TEST(ExceptionReportLayout, MarkersStandUnderTheirFields) {
    ReportCompany company;
    const std::vector<std::string> lines = ReportLines(
        (WriteReport(company, {{testing::TangibleEntry(), testing::TangibleErrors(), 7}})));
    auto at = [](int column, std::string_view marker) {
        return std::string(static_cast<std::size_t>(column - 1), ' ') + std::string(marker);
    };
    struct Case {
        const char* row;    // the start of the screen row
        std::string under;  // the marker line expected under it
    } cases[] = {
        // ItemID, text at column 15: the marker starts there.
        {"* Item ID", at(15, "^2")},
        // DepartmentID, 16-bit at columns 19-20, right-aligned: ^6 in 19-20.
        {"* Department ID", at(19, "^6")},
        // UnitCost, decimal at columns 69-80: ^28 ends in column 80.
        {"  Keep Selected Item History?", at(78, "^28")},
        // Screen 2: PurchaseMultiple at columns 31-36, right-aligned: ^1 in 35-36; FloorGroup on
        // the same row, text at column 74.
        {"  Purchasing Multiple", at(35, "^1") + std::string(37, ' ') + "^9"},
        // BuyerID, text at column 37.
        {"* Buyer ID", at(37, "^7")},
    };
    for (const Case& c : cases) EXPECT_EQ(LineAfter(lines, c.row), c.under) << c.row;
    // A row without a marked field has no marker line under it.
    EXPECT_EQ(LineAfter(lines, "* Vendor ID").rfind("  Vendor Part No", 0), 0u);
}

TEST(ExceptionReportLayout, BlankFieldsPrintUnderscoresOfTheirWidth) {
    ReportCompany company;
    const std::vector<std::string> lines = ReportLines(
        (WriteReport(company, {{testing::TangibleEntry(), testing::TangibleErrors(), 7}})));
    auto rowOf = [&](std::string_view prefix) {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return l;
        return std::string("<none>");
    };
    // Vendor name: 40 underscores from column 26; department name: 29 from column 26.
    EXPECT_EQ(rowOf("* Vendor ID").substr(25), std::string(40, '_'));
    EXPECT_EQ(rowOf("* Department ID").substr(25), std::string(29, '_'));
    // Static reorder point quantity on screen 2: 6 underscores from column 69, ending the row.
    const std::string leadTimeRow = rowOf("  Lead Time in Days");
    EXPECT_EQ(leadTimeRow.substr(35, 29), "Static Reorder Point Quantity");
    EXPECT_EQ(leadTimeRow.substr(68), std::string(6, '_'));
}

TEST(ExceptionReportLayout, PagesAreSixtySixLinesWithTheHeaderOnlyOnTheFirst) {
    ReportCompany single;
    const std::size_t blockLines =
        ReportLines(WriteReport(single, {{testing::TangibleEntry(), testing::TangibleErrors(), 1}}))
            .size() -
        4;  // the header

    ReportCompany company;
    std::vector<Block> blocks;
    for (int i = 0; i < 5; ++i)
        blocks.push_back({testing::TangibleEntry(), testing::TangibleErrors(), i + 1});
    const std::string bytes = WriteReport(company, blocks);
    ASSERT_EQ(bytes.back(), '\f');
    const auto pages = Pages(bytes);
    const std::size_t total = 4 + 5 * blockLines;
    ASSERT_EQ(pages.size(), (total + 65) / 66);
    for (std::size_t p = 0; p + 1 < pages.size(); ++p) EXPECT_EQ(pages[p].size(), 66u) << p;
    EXPECT_EQ(pages.back().size(), total - 66 * (pages.size() - 1));
    int headers = 0;
    for (const auto& page : pages)
        for (const std::string& l : page)
            headers += l.find("I/C Inventory Item Exception Report") != std::string::npos;
    EXPECT_EQ(headers, 1);
}

TEST(ExceptionReportLayout, HeaderWithoutReadableGLStatusHasAnEmptyCompanyLine) {
    ReportCompanyOptions options;
    options.companyFiles = false;
    ReportCompany company(options);
    const std::vector<std::string> lines = ReportLines(WriteReport(company, {}));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2].rfind("03/15/26", 0), 0u);
    EXPECT_NE(lines[2].find("I/C Inventory Item Exception Report"), std::string::npos);
    EXPECT_EQ(lines[3], std::string(78, '-'));
}

// ---- Print settings -----------------------------------------------------------------------------

ContextSettings UserSettings() {
    ContextSettings s;
    s.printSetting358 = 7;
    s.printSetting398 = 2;
    s.pageLength = 60;
    s.printDestination = "LPT2";
    return s;
}

ReportCompanyOptions WithUserSettings() {
    ReportCompanyOptions o;
    o.context = UserSettings();
    return o;
}

TEST(ExceptionReportSettings, ReportRunsUnderItsOwnSettingsAndPutsTheUsersBack) {
    ReportCompany company(WithUserSettings());
    ExceptionReport report(company.host(), company.gl());
    report.StartExceptionReport(Name("EXC"));
    ASSERT_TRUE(report.started());

    HostContext during{};
    company.host().readContext(during);
    EXPECT_EQ(static_cast<std::int16_t>(during.PrintSetting358), -1);
    EXPECT_EQ(during.PrintSetting398, 0);
    EXPECT_EQ(static_cast<std::int16_t>(during.PageLength), 66);
    EXPECT_EQ(during.PrintDestination.view(), "Disk");
    // The report's settings are the run's alone: the user's record keeps its own all along, so
    // a run killed in the middle of its report leaves nothing of them behind.
    EXPECT_EQ(company.contextSettings(), UserSettings());
    EXPECT_EQ(company.host().printer().pageLength(), 66);  // not the user's 60

    report.PrintEntryBlock(testing::FixedCostEntry(), testing::FixedCostErrors(), 1);
    report.EndExceptionReport();
    EXPECT_FALSE(report.started());
    EXPECT_EQ(company.contextSettings(), UserSettings());
    HostContext after{};
    company.host().readContext(after);
    EXPECT_EQ(after.PrintDestination.view(), "LPT2");
}

TEST(ExceptionReportSettings, DestinationBytesBeyondDiskAreKeptAndPutBack) {
    ReportCompany company;
    HostContext ctx{};
    company.host().readContext(ctx);
    ctx.PrintDestination.assign("Printr");
    company.host().writeContext(ctx);
    const Text<6> before = ctx.PrintDestination;

    ExceptionReport report(company.host(), company.gl());
    report.StartExceptionReport(Name("EXC"));
    HostContext during{};
    company.host().readContext(during);
    EXPECT_EQ(during.PrintDestination.len, 4);
    EXPECT_EQ(std::string(during.PrintDestination.chars, 6), std::string("Disktr"));
    report.EndExceptionReport();
    HostContext after{};
    company.host().readContext(after);
    EXPECT_EQ(std::memcmp(&after.PrintDestination, &before, sizeof before), 0);
}

TEST(ExceptionReportSettings, RunWithoutRejectedEntriesMakesNoReportAndTouchesNothing) {
    ReportCompany company(WithUserSettings());
    {
        ExceptionReport report(company.host(), company.gl());
        report.EndExceptionReport();  // the reader ends the report at the end of every import
        EXPECT_FALSE(report.started());
    }
    EXPECT_EQ(company.contextSettings(), UserSettings());
    EXPECT_EQ(company.reportBytes("EXC"), "");
    EXPECT_FALSE(company.host().printer().isOpen());
}

TEST(ExceptionReportSettings, EndingTwiceEndsOnceAndTheDestructorPrintsNothing) {
    ReportCompany company(WithUserSettings());
    {
        ExceptionReport report(company.host(), company.gl());
        report.StartExceptionReport(Name("EXC"));
        report.PrintEntryBlock(testing::FixedCostEntry(), testing::FixedCostErrors(), 1);
        report.EndExceptionReport();
        const std::string ended = company.reportBytes("EXC");
        ASSERT_FALSE(ended.empty());
        // A run that stops after the end of the import calls it again on its way out.
        report.EndExceptionReport();
        EXPECT_EQ(company.reportBytes("EXC"), ended);
        EXPECT_EQ(company.contextSettings(), UserSettings());

        // A later report of the same object, left for the destructor.
        report.StartExceptionReport(Name("EXD"));
        ASSERT_TRUE(report.started());
    }
    // Nothing was ended or printed by the destructor: the host still has the report open.
    EXPECT_TRUE(company.host().printer().isOpen());
    EXPECT_EQ(company.host().printer().linesWritten(), 4);  // the header only
}

// Fails the report start the given number of times, then serves it.
class FailingStartHost : public ForwardingHost {
  public:
    FailingStartHost(Host& target, int failures) : ForwardingHost(target), failures_(failures) {}
    void startReport(Status& status, const Text<9>& name, int a, int b, int c, int d,
                     int pageLength, std::string_view text) override {
        ++starts;
        if (failures_ > 0) {
            --failures_;
            status = st::kAccessDenied;
            return;
        }
        ForwardingHost::startReport(status, name, a, b, c, d, pageLength, text);
    }
    int starts = 0;

  private:
    int failures_;
};

TEST(ExceptionReportSettings, FailedStartPutsTheUsersSettingsBackAtOnce) {
    ReportCompany company(WithUserSettings());
    FailingStartHost host(company.host(), 1);
    GLFiles gl(host);
    ExceptionReport report(host, gl);

    report.StartExceptionReport(Name("EXC"));
    EXPECT_FALSE(report.started());
    EXPECT_EQ(company.contextSettings(), UserSettings());
    // The entry is still printed through the host, which drops lines of no report.
    report.PrintEntryBlock(testing::TangibleEntry(), testing::TangibleErrors(), 1);
    report.EndExceptionReport();  // nothing to end
    EXPECT_EQ(company.contextSettings(), UserSettings());
    EXPECT_EQ(company.reportBytes("EXC"), "");

    // The next rejected entry starts again, saving the user's settings (not the report's).
    report.StartExceptionReport(Name("EXC"));
    EXPECT_EQ(host.starts, 2);
    ASSERT_TRUE(report.started());
    report.PrintEntryBlock(testing::FixedCostEntry(), testing::FixedCostErrors(), 2);
    report.EndExceptionReport();
    EXPECT_EQ(company.contextSettings(), UserSettings());
}

TEST(ExceptionReportSettings, RetryAfterAFailedStartStillPrintsRowTwentyFour) {
    // The Tangible entry printed while no report was open hid the items of row 24; the report
    // started afterwards must still print 24 rows for a one-screen entry.
    ReportCompany company;
    FailingStartHost host(company.host(), 1);
    GLFiles gl(host);
    ExceptionReport report(host, gl);
    report.StartExceptionReport(Name("EXC"));
    report.PrintEntryBlock(testing::TangibleEntry(), testing::TangibleErrors(), 1);
    report.StartExceptionReport(Name("EXC"));
    ASSERT_TRUE(report.started());
    EXPECT_EQ(report.form().screenHeight(), 24);
    report.PrintEntryBlock(testing::FixedCostEntry(), testing::FixedCostErrors(), 2);
    report.EndExceptionReport();
    EXPECT_NE(company.reportBytes("EXC").find("OK? (Y/N) _"), std::string::npos);
}

TEST(ExceptionReportSettings, StartingAStartedReportAgainKeepsTheUsersSettings) {
    ReportCompany company(WithUserSettings());
    ExceptionReport report(company.host(), company.gl());
    report.StartExceptionReport(Name("EXC"));
    report.StartExceptionReport(Name("EXC"));
    report.EndExceptionReport();
    EXPECT_EQ(company.contextSettings(), UserSettings());
}

}  // namespace
}  // namespace itpost
