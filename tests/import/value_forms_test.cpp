// The forms of values in the table layouts, read through the real reader from CSV files: numbers
// grouped in threes, currency signs and codes, accounting negatives, percentages, the decimal
// mark the user meant; numbers that lost digits on their way into a text field; item types by
// name.
#include "import/layouts/value_forms.h"

#include "import_fixture.h"

namespace itpost::testing {
namespace {

class TableValueTest : public ImportTest {
  protected:
    Status OpenCsv(std::string_view bytes, const CsvOptions& options = {}) {
        descPath.clear();
        importPath = dir.write("import.csv", bytes);
        reader->SetCsvOptions(options);
        Status status = 0;
        reader->OpenImport(importPath, "", Text<9>::From("EXC"), kLayoutCSV, fieldCount, status);
        if (status == 0) reader->MatchFieldNames(kItemFieldNames);
        return status;
    }
    // The amount read from the first field of the next record: its value, or the message.
    struct Read {
        std::string value;  // empty when refused
        int message = 0;
    };
    Read NextAmount() {
        Status status = 0;
        reader->NextImportRecord(status);
        EXPECT_EQ(status, 0);
        Decimal d{};
        reader->ReadAmount(d, 2, status);
        const ImportReader::FieldReport& report = reader->LastFieldReport();
        if (status != 0) return {"", report.message};
        return {DecimalToText(d), report.message};
    }
};

TEST_F(TableValueTest, NumberFormsOfAmounts) {
    struct Case {
        std::string text;
        bool decimalComma;
        std::string posted;  // empty when refused
        int message;
    } cases[] = {
        // Grouping counts only in threes.
        {"1,234.50", false, "1234.50", 0},
        {"1,234,567", false, "1234567.00", 0},
        {"2,75", false, "", importmsg::kNotANumberComma},
        {"12,50", false, "", importmsg::kNotANumberComma},
        {"1.234,50", false, "", importmsg::kNotANumberComma},
        {"1,2,3", false, "", importmsg::kCsvNotANumber},
        {"1,2345,678", false, "", importmsg::kCsvNotANumber},
        {"1.234,50", true, "1234.50", 0},
        {"2,75", true, "2.75", 0},
        {"2.75", true, "", importmsg::kNotANumberPoint},
        {"1.2.3", true, "", importmsg::kCsvNotANumber},
        // Currency signs and codes, before or after, with or without a blank; read and dropped.
        {"\xC2\xA3"
         "16.20",
         false, "16.20", 0},
        {"16,20 \xE2\x82\xAC", true, "16.20", 0},
        {"16,20\xC2\xA0\xE2\x82\xAC", true, "16.20", 0},
        {"-\xC2\xA3"
         "4.00",
         false, "-4.00", 0},
        {"\xC2\xA3-4.00", false, "-4.00", 0},
        {"12.50 \xC2\xA3", false, "12.50", 0},
        {"USD 12.50", false, "12.50", 0},
        {"12.50 EUR", false, "12.50", 0},
        {"$1,234.50", false, "1234.50", 0},
        {"\xC2\xA5"
         "1500",
         false, "1500.00", 0},
        {"ABC 12.50", false, "", importmsg::kCsvNotANumber},  // no currency's code
        {"USD12.50EUR", false, "", importmsg::kCsvNotANumber},
        // Accounting negatives.
        {"(12.50)", false, "-12.50", 0},
        {"(\xC2\xA3"
         "12.50)",
         false, "-12.50", 0},
        {"(-12.50)", false, "", importmsg::kCsvNotANumber},
        {"12.50-", false, "-12.50", 0},
        // No field of an entry is a percentage.
        {"12.5%", false, "", importmsg::kPercentValue},
        {"15 %", false, "", importmsg::kPercentValue},
        // Exponents as before.
        {"1.5E3", false, "1500.00", 0},
        // Plain digits with or without a point, and what is nearly that.
        {"12.5", false, "12.50", 0},
        {"007", false, "7.00", 0},
        {".5", false, "0.50", 0},
        {"5.", false, "5.00", 0},
        {".", false, "", importmsg::kCsvNotANumber},
        {"1.2.3", false, "", importmsg::kCsvNotANumber},
        {"12.5", true, "", importmsg::kNotANumberPoint},
        {"125", true, "125.00", 0},
    };
    for (const Case& c : cases) {
        NewHost();
        CsvOptions options;
        options.delimiter = ';';
        options.decimalComma = c.decimalComma;
        ASSERT_EQ(OpenCsv("Unit Cost\n\"" + c.text + "\"\n", options), 0) << c.text;
        const Read read = NextAmount();
        EXPECT_EQ(read.value, c.posted) << c.text;
        EXPECT_EQ(read.message, c.message) << c.text;
        if (c.message != 0) {
            EXPECT_EQ(reader->LastFieldReport().p2, c.text) << c.text;
            EXPECT_EQ(reader->LastFieldReport().column, "Unit Cost") << c.text;
        }
    }
}

// Whole numbers group in threes too, but take no currency and no parentheses.
TEST_F(TableValueTest, WholeNumbersGroupButTakeNoCurrency) {
    struct Case {
        std::string text;
        std::string read;  // empty when refused
    } cases[] = {{"1,000", "1000"}, {"1,00", ""}, {"$12", ""}, {"(12)", ""}, {"-12", "-12"}};
    for (const Case& c : cases) {
        NewHost();
        ASSERT_EQ(OpenCsv("VendorID\n\"" + c.text + "\"\n"), 0);
        Status status = 0;
        reader->NextImportRecord(status);
        std::int32_t v = 0;
        reader->ReadLongInteger(v, status);
        if (c.read.empty()) {
            EXPECT_EQ(status, st::kNotFound) << c.text;
        } else {
            EXPECT_EQ(status, 0) << c.text;
            EXPECT_EQ(std::to_string(v), c.read) << c.text;
        }
    }
}

// The second currency of a file is an error of the entry that holds it; the first stays read.
TEST_F(TableValueTest, TwoCurrenciesInOneFile) {
    ASSERT_EQ(OpenCsv("Unit Cost\n\xC2\xA3"
                      "1.00\n\xC2\xA3"
                      "2.00\n\xE2\x82\xAC"
                      "3.00\n4.00\n"),
              0);
    EXPECT_EQ(NextAmount().value, "1.00");
    EXPECT_EQ(NextAmount().value, "2.00");
    const Read third = NextAmount();
    EXPECT_EQ(third.value, "");
    EXPECT_EQ(third.message, importmsg::kOtherCurrency);
    EXPECT_EQ(reader->LastFieldReport().p3, "\xE2\x82\xAC, not \xC2\xA3");
    EXPECT_EQ(NextAmount().value, "4.00");
}

// A long number that a spreadsheet wrote in scientific notation lost its digits: a text field
// refuses it rather than store digits made up; a text that merely holds an E is a text.
TEST_F(TableValueTest, ATextFieldRefusesANumberThatLostDigits) {
    struct Case {
        std::string text;
        bool refused;
    } cases[] = {{"5.01235E+12", true},    {"-1.2e-05", true}, {"+4.5E+03", true},
                 {"5012345678900", false}, {"1E5", false},     {"E+12", false},
                 {"AB-1.5E+3", false}};
    for (const Case& c : cases) {
        NewHost();
        ASSERT_EQ(OpenCsv("BarCode\n" + c.text + "\n"), 0);
        Status status = 0;
        reader->NextImportRecord(status);
        const std::string value(reader->ReadString(15, 15, status));
        if (c.refused) {
            EXPECT_EQ(status, st::kNotFound) << c.text;
            EXPECT_EQ(reader->LastFieldReport().message, importmsg::kLostDigits) << c.text;
        } else {
            EXPECT_EQ(status, 0) << c.text;
            EXPECT_EQ(value, c.text);
        }
    }
    // A number cell's own text, as the file writes it.
    for (auto [text, lost] :
         std::initializer_list<std::pair<const char*, bool>>{{"5.01235e+12", true},
                                                             {"1234567890123456789", true},
                                                             {"5012345678900", false},
                                                             {"19.9899999999999999998", false},
                                                             {"0.1", false}})
        EXPECT_EQ(valueforms::NumberLostDigits(text), lost) << text;
}

TEST_F(TableValueTest, ItemTypesByNameNumberOrLetter) {
    struct Case {
        std::string text;
        int type;  // -1: refused
    } cases[] = {{"Tangible", 0},
                 {"fixed dummy cost", 1},
                 {"VARIABLE DUMMY COST", 2},
                 {"Other Intangible", 3},
                 {"0", 0},
                 {"3", 3},
                 {"v", 2},
                 {"I", 3},
                 {"", 0},
                 {"Inventory", -1},
                 {"Service", -1},
                 {"Non-stock", -1},
                 {"4", -1},
                 {"Fixed", -1}};
    for (const Case& c : cases) {
        NewHost();
        ASSERT_EQ(OpenCsv("ItemType,ItemID\n" + c.text + ",A\n"), 0);
        Status status = 0;
        reader->NextImportRecord(status);
        std::uint8_t type = 9;
        reader->ReadTableItemType(type, status);
        if (c.type < 0) {
            EXPECT_EQ(status, st::kNotFound) << c.text;
            EXPECT_EQ(reader->LastFieldReport().message, importmsg::kNotAnItemType) << c.text;
            EXPECT_EQ(reader->LastFieldReport().p2, c.text);
        } else {
            EXPECT_EQ(status, 0) << c.text;
            EXPECT_EQ(type, c.type) << c.text;
        }
    }
}

}  // namespace
}  // namespace itpost::testing
