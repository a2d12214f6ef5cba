// The pieces of the rejected entries page: a report printed by the real report printer read back
// into its entries' blocks (screen images, page breaks passed over, unreadable entries, notes),
// and the escapes that keep every text of the page a text.
#include "reports/rejects_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ic/item_records.h"
#include "reports/exception_report.h"
#include "support/report_fixture.h"

namespace itpost {
namespace {

using testing::ReportCompany;

bool Holds(const std::vector<std::string>& lines, std::string_view text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(RejectsPageReport, ReadsBackTheBlocksOfTheRejectedEntries) {
    ReportCompany company;
    {
        ExceptionReport report(company.host(), company.gl());
        report.SetHeaderLines({"Columns not read: Colour"});
        report.StartExceptionReport(Text<9>::From("EXC"));
        ItemWorkRecord tangible{};
        tangible.master.ItemID.assign("HT  9");
        tangible.master.ItemType = kItemTangible;
        ErrorList two;
        two.AddError(5, 31, kGroupIC);  // the department, on the first screen
        two.AddError(6, 34, kGroupIC);  // the buyer, on the second
        ErrorList unreadable;
        unreadable.AddError(27, kMsgUnreadableField, kGroupImport);
        ItemWorkRecord fixed{};
        fixed.master.ItemID.assign("FX  10");
        fixed.master.ItemType = kItemFixedDummyCost;
        ErrorList one;
        one.AddError(2, 51, kGroupIC);
        report.PrintEntryBlock(tangible, two, 3);
        report.PrintNotesBlock(one, 4, "HT  11");
        report.PrintEntryBlock(fixed, unreadable, 5);
        // Enough entries after them that blocks cross page breaks.
        for (int n = 6; n < 12; ++n) report.PrintEntryBlock(tangible, two, n);
        report.PrintEntryBlock(fixed, one, 12);
        report.PrintInterruptedNote(12);
        report.EndExceptionReport();
    }
    const std::string bytes = company.reportBytes("EXC");
    ASSERT_NE(bytes.find('\f'), std::string::npos) << "the report has no page break to pass";

    const ParsedReport parsed = ParseExceptionReport(bytes);
    EXPECT_EQ(parsed.company, testing::kReportCompanyName);
    EXPECT_EQ(parsed.printedOn, "03/15/26");
    EXPECT_EQ(parsed.headerNote, "");
    EXPECT_EQ(parsed.headerLines, std::vector<std::string>{"Columns not read: Colour"});
    EXPECT_EQ(parsed.notedEntries, 1);
    EXPECT_EQ(parsed.closingNote,
              "The run was interrupted after 12 entries; the entries after them were not read.");
    ASSERT_EQ(parsed.rejected.size(), 9u);
    const ReportEntryBlock& first = parsed.rejected[0];
    EXPECT_EQ(first.entry, 3);
    EXPECT_FALSE(first.unreadable);
    EXPECT_EQ(first.screen.front(), std::string(29, ' ') + "Edit Inventory Items");
    EXPECT_TRUE(Holds(first.screen, "Screen 1 of 3"));
    EXPECT_TRUE(Holds(first.screen, "Screen 2 of 3"));
    EXPECT_TRUE(Holds(first.screen, "^6"));
    EXPECT_TRUE(Holds(first.screen, "^7"));
    // The errors section is not part of the screens, and a screen ends on its last line.
    EXPECT_FALSE(Holds(first.screen, "Errors for this entry"));
    EXPECT_FALSE(first.screen.back().empty());

    EXPECT_TRUE(parsed.rejected[1].unreadable);
    EXPECT_FALSE(parsed.rejected[1].entry.has_value());
    EXPECT_TRUE(parsed.rejected[1].screen.empty());

    // An entry number that is no number (too long for one, or with more after it) is none: the
    // report may have been edited.
    const std::size_t at = bytes.find("Entry:");
    ASSERT_NE(at, std::string::npos);
    const std::size_t digits = bytes.find('3', at);
    for (const char* bad : {"99999999999999999999999", "3x", "-3"}) {
        std::string edited = bytes;
        edited.replace(digits, 1, bad);
        const ParsedReport e = ParseExceptionReport(edited);
        ASSERT_FALSE(e.rejected.empty()) << bad;
        EXPECT_FALSE(e.rejected[0].entry.has_value()) << bad;
    }
    for (std::size_t k = 2; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(parsed.rejected[k].entry, static_cast<std::int64_t>(k + 4));
        // The same entry as the first but for its number, wherever its page breaks.
        const std::vector<std::string>& screen = parsed.rejected[k].screen;
        ASSERT_EQ(screen.size(), first.screen.size());
        for (std::size_t i = 0; i < screen.size(); ++i) {
            if (first.screen[i].find("Entry:") == std::string::npos) {
                EXPECT_EQ(screen[i], first.screen[i]);
            }
            EXPECT_EQ(screen[i].find('\f'), std::string::npos);
        }
    }
    const ReportEntryBlock& last = parsed.rejected[8];
    EXPECT_EQ(last.entry, 12);
    EXPECT_TRUE(Holds(last.screen, "Screen 1 of 1"));
    EXPECT_FALSE(Holds(last.screen, "Screen 2 of"));
}

TEST(RejectsPageReport, ATrialRunsNoteAndAReportOfNothingKnown) {
    ReportCompany company;
    {
        ExceptionReport report(company.host(), company.gl());
        report.SetTrialRun(true);
        report.StartExceptionReport(Text<9>::From("EXC"));
        ErrorList unreadable;
        unreadable.AddError(27, kMsgUnreadableField, kGroupImport);
        report.PrintEntryBlock(ItemWorkRecord{}, unreadable, 1);
        report.EndExceptionReport();
    }
    const ParsedReport parsed = ParseExceptionReport(company.reportBytes("EXC"));
    EXPECT_EQ(parsed.headerNote, ExceptionReport::kTrialNote);
    ASSERT_EQ(parsed.rejected.size(), 1u);
    EXPECT_TRUE(parsed.rejected[0].unreadable);

    // Whatever is not a report gives no blocks rather than made-up ones.
    for (const std::string& text : {std::string(), std::string("not a report\n\f\n"),
                                    std::string(80, '=') + "\n" + std::string(80, '=')}) {
        const ParsedReport nothing = ParseExceptionReport(text);
        EXPECT_TRUE(nothing.rejected.empty()) << text;
        EXPECT_EQ(nothing.notedEntries, 0);
    }
}

TEST(RejectsPageText, EveryTextStaysText) {
    EXPECT_EQ(HtmlEscaped("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
    EXPECT_EQ(HtmlEscaped("\"><img src=x onerror='a'>&"),
              "&quot;&gt;&lt;img src=x onerror=&#39;a&#39;&gt;&amp;");
    EXPECT_EQ(HtmlEscaped("Caf\xC3\xA9 \xE2\x82\xAC"), "Caf\xC3\xA9 \xE2\x82\xAC");

    // Inside a script element nothing may end it or open a comment, and a JavaScript line end
    // is escaped like the rest; JSON reads the escapes as the same characters.
    const struct {
        const char* json;
        const char* safe;
    } kJson[] = {
        {R"(["</script><script>alert(1)</script>"])",
         R"(["\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e"])"},
        {R"(["<!-- x -->"])", R"(["\u003c!-- x --\u003e"])"},
        {R"(["a&b"])", R"(["a\u0026b"])"},
        {"[\"\xE2\x80\xA8\xE2\x80\xA9\"]", R"(["\u2028\u2029"])"},
        {"[\"\xE2\x80\xA6\"]", "[\"\xE2\x80\xA6\"]"},  // another character of that row stays
    };
    for (const auto& c : kJson) EXPECT_EQ(ScriptSafeJson(c.json), c.safe) << c.json;

    // The SHA-256 of a text as a CSP source: the empty text's is well known.
    EXPECT_EQ(CspHashSource(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(CspHashSource("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

}  // namespace
}  // namespace itpost
