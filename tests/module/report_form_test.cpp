// The report library on the real host and printer: how each type code prints, where markers
// stand, what a row, a screen image and the header put on the page, and what the report start
// hands to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/forwarding_host.h"
#include "reports/form.h"
#include "support/report_fixture.h"

namespace itpost {
namespace {

using testing::ReportCompany;
using testing::ReportCompanyOptions;

std::vector<std::string> ReportLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : bytes) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\f') {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string At(int column, std::string_view text) {
    return std::string(static_cast<std::size_t>(column - 1), ' ') + std::string(text);
}

// A record of test values, one place per kind of value.
struct TestRecord {
    lei32 int32;             // 0
    lei16 int16;             // 4
    Decimal amount;          // 6
    std::uint8_t flag;       // 16
    std::uint8_t bytes6[6];  // 17
    Text<10> text;           // 23
    std::uint8_t choice;     // 34
    Text<80> word;           // 35
};

template <typename M>
ValueBinding Bind(const M TestRecord::*member) {
    static TestRecord probe{};
    const auto offset = reinterpret_cast<const std::uint8_t*>(&(probe.*member)) -
                        reinterpret_cast<const std::uint8_t*>(&probe);
    return ValueBinding{0, static_cast<std::uint16_t>(offset),
                        static_cast<std::uint16_t>(sizeof(M))};
}

TestRecord Values() {
    TestRecord r{};
    r.int32 = -1234;
    r.int16 = -5;
    r.amount = Decimal::Make(123450, 2);
    r.flag = 2;
    r.bytes6[0] = 0x01;
    r.bytes6[1] = 0x01;  // 257
    r.text.assign("ABCDEFG");
    r.choice = 1;
    r.word.assign("Blue");
    return r;
}

FormRecords RecordsOf(const TestRecord& r) {
    FormRecords records{};
    records[0] = std::span(reinterpret_cast<const std::uint8_t*>(&r), sizeof r);
    return records;
}

// Begins a report whose screen height is height (one field on that row) with the page length of
// the host context.
void Begin(FormReport& form, int height, const char* name = "FORM") {
    ScreenDefinition tall;
    tall.fields.push_back(FormField{1, static_cast<std::uint8_t>(height), true, 1, 1, {}, {}});
    Status status = 99;
    form.BeginFormReport(tall, 0, 3, Text<9>::From(name), false, status);
    ASSERT_EQ(status, st::kOk);
}

ScreenDefinition OneField(FormField field) {
    ScreenDefinition s;
    s.fields.push_back(field);
    return s;
}

auto MarkAll(std::string_view text) {
    return [text](std::uint8_t, MarkerText& marker) { marker.assign(text); };
}

TEST(FormPrinting, EachTypeCodePrintsItsValueWhereItBelongs) {
    struct Case {
        std::uint8_t type;
        ValueBinding binding;
        std::uint8_t column, width;
        std::string line;  // the printed row
    } cases[] = {
        // 32-bit integers, right end = column + width - 1.
        {0, Bind(&TestRecord::int32), 10, 8, At(13, "-1234")},
        {12, Bind(&TestRecord::int32), 10, 8, At(13, "-1234")},
        {17, Bind(&TestRecord::int32), 10, 8, At(13, "-1234")},
        // 16-bit integers keep their sign when widened.
        {11, Bind(&TestRecord::int16), 10, 3, At(11, "-5")},
        {13, Bind(&TestRecord::int16), 10, 3, At(11, "-5")},
        {16, Bind(&TestRecord::int16), 10, 3, At(11, "-5")},
        // Amounts, right-aligned.
        {2, Bind(&TestRecord::amount), 5, 12, At(10, "1234.50")},
        {5, Bind(&TestRecord::amount), 5, 12, At(10, "1234.50")},
        // A 32-bit value at the column.
        {3, Bind(&TestRecord::int32), 10, 8, At(10, "-1234")},
        // Yes/no from the flag byte.
        {6, Bind(&TestRecord::flag), 7, 1, At(7, "Y")},
        {18, Bind(&TestRecord::flag), 7, 1, At(7, "Y")},
        // Six bytes, little-endian.
        {8, Bind(&TestRecord::bytes6), 7, 6, At(7, "257")},
        // Texts: at most width characters, no blanks added.
        {1, Bind(&TestRecord::text), 4, 3, At(4, "ABC")},
        {4, Bind(&TestRecord::text), 4, 3, At(4, "ABC")},
        {14, Bind(&TestRecord::text), 4, 10, At(4, "ABCDEFG")},
        {15, Bind(&TestRecord::text), 4, 10, At(4, "ABCDEFG")},
        // Choices: by position, and by text.
        {9, Bind(&TestRecord::choice), 20, 5, At(20, "Green")},
        {10, Bind(&TestRecord::word), 20, 5, At(20, "Blue")},
        // Bound to nothing: underscores of the width, at most 80.
        {0, ValueBinding{}, 3, 6, At(3, "______")},
        {1, ValueBinding{}, 1, 120, std::string(80, '_')},
        // A binding beyond its record prints as a blank rather than reading past it.
        {0, ValueBinding{0, sizeof(TestRecord) - 2, 4}, 3, 4, At(3, "____")},
    };
    ReportCompany company;
    FormReport form(company.host(), company.gl());
    Begin(form, 1);
    const TestRecord values = Values();
    for (const Case& c : cases) {
        const ScreenDefinition s =
            OneField(FormField{c.column, 1, true, c.width, c.type, "Red,Green,Blue", c.binding});
        form.PrintRow(1, s, RecordsOf(values), kNoMarkers);
    }
    company.host().endReport();
    const std::vector<std::string> lines = ReportLines(company.reportBytes("FORM"));
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].line) << "case " << i << ", type " << int(cases[i].type);
    EXPECT_TRUE(company.host().shownMessages().empty());
}

// Record texts are in the company's code page; the report prints them in UTF-8, each character
// one column, so the fields after them and the markers under them stay where they belong.
TEST(FormPrinting, RecordTextsPrintInUtf8AtTheirColumns) {
    struct CodePageHost : ForwardingHost {
        using ForwardingHost::ForwardingHost;
        Charset set = Charset::kLatin1;
        Charset codePage() override { return set; }
    };
    struct Case {
        Charset codePage;
        const char* stored;
        std::uint8_t width;
        std::string shown;
    } cases[] = {
        {Charset::kLatin1, "Caf\xe9 \xff", 10, "Caf\u00e9 \u00ff"},
        {Charset::kWindows1252, "\x80 5 \x93x\x94", 10, "\u20ac 5 \u201cx\u201d"},
        {Charset::kCp850, "Caf\x82", 10, "Caf\u00e9"},
        {Charset::kCp437, "\xdb\xdb\xdb\xdb", 3, "\u2588\u2588\u2588"},  // width in characters
        {Charset::kLatin1, "plain", 10, "plain"},
    };
    ReportCompany company;
    CodePageHost host(company.host());
    GLFiles gl(host);
    FormReport form(host, gl);
    Begin(form, 1);
    for (const Case& c : cases) {
        host.set = c.codePage;
        TestRecord values = Values();
        values.text.assign(c.stored);
        values.word.assign(c.stored);
        ScreenDefinition s;
        s.fields.push_back(FormField{4, 1, true, c.width, 1, {}, Bind(&TestRecord::text)});
        s.fields.push_back(FormField{15, 1, true, 6, 0, {}, Bind(&TestRecord::int32)});
        s.fields.push_back(FormField{22, 1, true, c.width, 10, "Red", Bind(&TestRecord::word)});
        form.PrintRow(1, s, RecordsOf(values), MarkAll("^1"));
    }
    host.endReport();
    const std::vector<std::string> lines = ReportLines(company.reportBytes("FORM"));
    ASSERT_EQ(lines.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.shown);
        const std::size_t n = CharacterCount(Charset::kUtf8, c.shown);
        const std::string row =
            At(4, c.shown) + std::string(16 - (4 + n), ' ') + "-1234 " + c.shown;
        EXPECT_EQ(lines[2 * i], row);
        EXPECT_EQ(lines[2 * i + 1], "   ^1             ^1 ^1");
    }
}

// The company name of the header is a record text too, centred by its characters.
TEST(FormReportHeader, TheCompanyNameIsShownInUtf8) {
    ReportCompanyOptions options;
    options.companyName = "Corner Caf\u00e9";  // set up in Latin-1, the default code page
    ReportCompany company(options);
    FormReport form(company.host(), company.gl());
    Begin(form, 1);
    form.PrintReportHeader("Some Report");
    company.host().endReport();
    EXPECT_EQ(form.companyName(), "Corner Caf\xe9");
    const std::vector<std::string> lines = ReportLines(company.reportBytes("FORM"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], At(35, "Corner Caf\u00e9"));  // 11 characters: the 6th at column 40
}

TEST(FormPrinting, UnknownTypeCodeIsReportedAndItsMarkerStillPlaced) {
    ReportCompany company;
    FormReport form(company.host(), company.gl());
    Begin(form, 1);
    const TestRecord values = Values();
    for (std::uint8_t type : {7, 19, 200}) {
        const ScreenDefinition s =
            OneField(FormField{10, 1, true, 4, type, {}, Bind(&TestRecord::int32)});
        form.PrintRow(1, s, RecordsOf(values), MarkAll("^5"));
    }
    company.host().endReport();
    const std::vector<std::string> lines = ReportLines(company.reportBytes("FORM"));
    ASSERT_EQ(lines.size(), 6u);
    for (std::size_t i = 0; i < 6; i += 2) {
        EXPECT_EQ(lines[i], "");
        EXPECT_EQ(lines[i + 1], At(10, "^5"));
    }
    const auto& shown = company.host().shownMessages();
    ASSERT_EQ(shown.size(), 3u);
    for (const ShownMessage& m : shown) {
        EXPECT_EQ(m.number, 0);
        EXPECT_EQ(m.group, 0);
        EXPECT_EQ(m.label, "PrintField");
        EXPECT_TRUE(m.params.empty());
    }
}

TEST(FormPrinting, MarkersStandUnderTheirFields) {
    struct Case {
        std::uint8_t type, column, width;
        const char* marker;
        std::string line;  // the marker line
    } cases[] = {
        // Right-aligned: under the last characters of the field.
        {0, 19, 6, "^8", At(23, "^8")},
        {2, 69, 12, "^28", At(78, "^28")},
        {11, 30, 3, "^18", At(30, "^18")},
        // ... but never before position 1.
        {12, 1, 1, "^123", "^123"},
        // Others: from the column.
        {1, 15, 21, "^2", At(15, "^2")},
        {9, 61, 19, "^4", At(61, "^4")},
        {6, 26, 1, "^14", At(26, "^14")},
        // The marker line holds 255 positions: what would stand beyond is cut.
        {1, 250, 10, "^123456789", At(250, "^12345")},
        {0, 255, 1, "^99", At(255, "^")},
    };
    ReportCompany company;
    FormReport form(company.host(), company.gl());
    Begin(form, 1);
    for (const Case& c : cases) {
        const ScreenDefinition s =
            OneField(FormField{c.column, 1, true, c.width, c.type, "A,B", {}});
        form.PrintRow(1, s, FormRecords{}, MarkAll(c.marker));
    }
    company.host().endReport();
    const std::vector<std::string> lines = ReportLines(company.reportBytes("FORM"));
    ASSERT_EQ(lines.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[2 * i + 1], cases[i].line) << "case " << i;
}

TEST(FormPrinting, RowsAndScreenImages) {
    ReportCompany company;
    FormReport form(company.host(), company.gl());
    Begin(form, 24);
    ScreenDefinition s;
    s.labels.push_back(FormLabel{1, 2, true, "Name"});
    s.labels.push_back(FormLabel{3, 22, true, "Last"});
    s.labels.push_back(FormLabel{10, 2, false, "Hidden"});
    s.fields.push_back(FormField{8, 2, true, 3, 1, {}, {}});
    // Fields print before labels: a label over a field's place wins.
    s.fields.push_back(FormField{3, 22, true, 6, 1, {}, {}});
    auto markFirst = [](std::uint8_t position, MarkerText& marker) {
        if (position == 0) marker.assign("^1");
    };
    form.PrintForm(s, FormRecords{}, markFirst);
    form.PrintRow(25, s, FormRecords{}, markFirst);  // above the screen height: nothing
    company.host().endReport();
    const std::vector<std::string> lines = ReportLines(company.reportBytes("FORM"));
    // 24 rows and one marker line; rows 23 and 24 are the last two, empty.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Name   ___");
    EXPECT_EQ(lines[2], At(8, "^1"));
    EXPECT_EQ(lines[22], "  Last__");
    EXPECT_EQ(lines[23], "");
    EXPECT_EQ(lines[24], "");
}

TEST(FormPrinting, HiddenItemsAndTheScreenHeight) {
    ScreenDefinition s;
    for (int i = 0; i < 3; ++i)
        s.labels.push_back(FormLabel{1, static_cast<std::uint8_t>(10 + i), true, "L"});
    for (int i = 0; i < 3; ++i)
        s.fields.push_back(FormField{5, static_cast<std::uint8_t>(20 + i), true, 1, 1, {}, {}});
    EXPECT_EQ(HighestPrintableRow(s), 22);
    SetHiddenItems(s, PositionSet().set(2).set(1), PositionSet().set(0));
    EXPECT_EQ(HighestPrintableRow(s), 20);
    EXPECT_FALSE(s.labels[0].printable);
    EXPECT_TRUE(s.labels[1].printable && s.labels[2].printable && s.fields[0].printable);
    EXPECT_FALSE(s.fields[1].printable || s.fields[2].printable);
    // Every flag is set from the sets, not left from before.
    SetHiddenItems(s, PositionSet(), PositionSet().set(1));
    EXPECT_TRUE(s.labels[0].printable && s.fields[2].printable);
    EXPECT_FALSE(s.labels[1].printable);
    SetHiddenItems(s, PositionSet().set().reset(0), PositionSet().set());
    EXPECT_EQ(HighestPrintableRow(s), 20);
}

// Records what the report start and the header ask of the host.
class RecordingHost : public ForwardingHost {
  public:
    using ForwardingHost::ForwardingHost;
    void startReport(Status& status, const Text<9>& name, int a, int b, int c, int d,
                     int pageLength, std::string_view text) override {
        start = {a, b, c, d, pageLength};
        startName = name.str();
        startText = std::string(text);
        ForwardingHost::startReport(status, name, a, b, c, d, pageLength, text);
    }
    std::string leftHeaderText() override {
        calls.push_back("left");
        return "LEFT-TEXT-TOO-LONG";
    }
    std::string rightHeaderText() override {
        calls.push_back("right");
        return "RIGHT";
    }
    void newPage() override {
        calls.push_back("page");
        ForwardingHost::newPage();
    }
    std::vector<int> start;
    std::string startName, startText;
    std::vector<std::string> calls;
};

TEST(FormReportStart, PassesItsValuesInTheHostsOrderAndTakesThePageLength) {
    ContextSettings settings;
    settings.pageLength = 55;
    ReportCompanyOptions options;
    options.context = settings;
    ReportCompany company(options);
    RecordingHost host(company.host());
    GLFiles gl(host);
    ScreenDefinition s;
    s.labels.push_back(FormLabel{1, 17, true, "x"});
    s.fields.push_back(FormField{1, 12, true, 1, 1, {}, {}});

    FormReport byContext(host, gl);
    Status status = 99;
    byContext.BeginFormReport(s, 7, 3, Text<9>::From("EXC"), false, status);
    EXPECT_EQ(status, st::kOk);
    EXPECT_EQ(host.start, (std::vector<int>{0, 3, 7, 0, 55}));
    EXPECT_EQ(host.startName, "EXC");
    EXPECT_EQ(host.startText, "Inventory");  // the G/L status record's text at byte 200
    EXPECT_EQ(byContext.screenHeight(), 17);
    EXPECT_EQ(company.host().printer().pageLength(), 55);

    FormReport byScreen(host, gl);
    byScreen.BeginFormReport(s, 0, 3, Text<9>::From("EXD"), true, status);
    EXPECT_EQ(host.start.back(), 17);
    EXPECT_EQ(company.host().printer().pageLength(), 17);

    // The host's answer comes back untouched.
    byScreen.BeginFormReport(s, 0, 3, Text<9>::From("A/B"), true, status);
    EXPECT_EQ(status, st::kInvalidParameter);
}

TEST(FormReportStart, WithoutAGLStatusRecordTheTextIsEmpty) {
    ReportCompanyOptions options;
    options.companyFiles = false;
    ReportCompany company(options);
    RecordingHost host(company.host());
    GLFiles gl(host);
    FormReport form(host, gl);
    Status status = 99;
    form.BeginFormReport(OneField(FormField{}), 0, 3, Text<9>::From("EXC"), false, status);
    EXPECT_EQ(status, st::kOk);
    EXPECT_EQ(host.startText, "");
}

TEST(FormReportHeader, FirstHeaderThenANewPageForEachLaterOne) {
    ReportCompany company;
    RecordingHost host(company.host());
    GLFiles gl(host);
    FormReport form(host, gl);
    Begin(form, 1);
    form.PrintReportHeader("Some Report");
    host.endLine();  // a line of the report's own
    form.PrintReportHeader("Some Report");
    host.endReport();
    EXPECT_EQ(form.pageCount(), 2);
    EXPECT_EQ(form.companyName(), testing::kReportCompanyName);
    // The host texts are asked once, right-hand first; later headers begin a page.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"right", "left", "page"}));

    const std::string header = "\n" + At(28, "Harbour Lane Hardware Ltd") + "\n" + "LEFT-TEXT" +
                               At(26, "Some Report") + At(29, "RIGHT") + "\n" +
                               std::string(78, '-') + "\n";
    EXPECT_EQ(company.reportBytes("FORM"), header + "\n\f" + header + "\f");
}

}  // namespace
}  // namespace itpost
