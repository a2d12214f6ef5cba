// The value readers, each over a table of field texts: every case is one record of an SDF
// import whose single field is the whole line.
#include "import_fixture.h"

namespace itpost::testing {
namespace {

constexpr Status kBad = st::kNotFound;

class ValueTest : public ImportTest {
  protected:
    // One SDF record per text, one field of width 80 (or as given).
    void OpenTexts(const std::vector<std::string>& texts, int layout = kLayoutSDF, int width = 80) {
        std::string import;
        for (const std::string& t : texts) import += t + "\r\n";
        ASSERT_EQ(Open("Value," + std::to_string(width) + "\r\n", import, layout), 0);
    }
    void Next() {
        Status status = 0;
        reader->NextImportRecord(status);
        ASSERT_EQ(status, 0);
    }
};

struct AmountCase {
    std::string text;
    Status status;
    std::int64_t cents;  // the value in hundredths
};

TEST_F(ValueTest, Amounts) {
    const AmountCase cases[] = {
        {"1234", 0, 1234},  // two implied decimals
        {"5", 0, 5},
        {"12.5", 0, 1250},
        {"$1,234.50", 0, 123450},
        {"-12.50", 0, -1250},
        {"12.50-", 0, -1250},
        {"12%", 0, 12},
        {"12 %", kBad, 0},  // an inner blank
        {"", 0, 0},
        {"0.005", 0, 1},  // rounded half away from zero
        {"-0.005", 0, -1},
        // Exponents place the point themselves: no implied decimals after them.
        {"1.50000000E+002", 0, 15000},
        {"1.25E2", 0, 12500},
        {"1.25e1", 0, 1250},
        {"5E2", 0, 50000},
        {"5E0", 0, 500},
        {"2.00000000E+008", 0, 20000000000},
        {"2.5E-1", 0, 25},
        {"1.5E-2", 0, 2},
        {"-1.5E-2", 0, -2},  // the point never passes the sign
        {"1.5E-2-", kBad, 0},
        {"5E-1", 0, 50},
        {"1E-50", 0, 0},
        {"-1.50000000E+002", 0, -15000},
        // Texts the character check lets through but that are no numbers.
        {"1-2-3", kBad, 0},
        {"1-2", kBad, 0},
        {"12E", kBad, 0},
        {"E5", kBad, 0},
        {"1.2.3", kBad, 0},
        {"$", kBad, 0},
        {"1E2E3", kBad, 0},
        {"1E99999", kBad, 0},
        {"abc", kBad, 0},
        // Beyond the range of an amount.
        {"99999999999999999999", kBad, 0},
        {"9.3E17", kBad, 0},
        {"1E40", kBad, 0},
        {"92233720368547758.07", 0, 9223372036854775807},
        {"92233720368547758.08", kBad, 0},
    };
    std::vector<std::string> texts;
    for (const AmountCase& c : cases) texts.push_back(c.text);
    OpenTexts(texts);
    for (const AmountCase& c : cases) {
        Next();
        Decimal v = Decimal::Make(777, 3);
        Status status = 99;
        reader->ReadAmount(v, 2, status);
        EXPECT_EQ(status, c.status) << c.text;
        // A refused or empty text leaves ten zero bytes; a value has its two places.
        Decimal expect = c.status != 0 || c.text.empty() ? Decimal{} : Decimal::Make(c.cents, 2);
        EXPECT_EQ(v, expect) << c.text;
    }
}

struct IntegerCase {
    std::string text;
    Status status;
    std::int32_t value;
};

TEST_F(ValueTest, SixteenBitIntegers) {
    const IntegerCase cases[] = {
        {"12.99", 0, 12},  // the fraction is dropped, not rounded
        {"1,000", 0, 1000},    {"1 000", kBad, 0}, {"-5", 0, -5},      {"5-", 0, -5},
        {"12.99-", 0, -12},  // the minus stays with the number
        {"1.5E3", 0, 1500},    {"5E2", 0, 500},    {".5", 0, 0},       {"32767", 0, 32767},
        {"-32768", 0, -32768}, {"32768", kBad, 0}, {"70000", kBad, 0}, {"1.2.3", kBad, 0},
        {"1-2-3", kBad, 0},    {"12E", kBad, 0},   {"", 0, 0},         {"x", kBad, 0},
    };
    std::vector<std::string> texts;
    for (const IntegerCase& c : cases) texts.push_back(c.text);
    OpenTexts(texts);
    for (const IntegerCase& c : cases) {
        Next();
        std::int16_t v = 99;
        Status status = 99;
        reader->ReadInteger(v, status);
        EXPECT_EQ(status, c.status) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST_F(ValueTest, ThirtyTwoBitIntegers) {
    const IntegerCase cases[] = {
        {"70000", 0, 70000},      {"2147483647", 0, 2147483647},
        {"2147483648", kBad, 0},  {"-2147483648", 0, -2147483647 - 1},
        {"3000000000", kBad, 0},  {"$1,234", 0, 1234},
        {"1.5E9", 0, 1500000000}, {"1 2", kBad, 0},
    };
    std::vector<std::string> texts;
    for (const IntegerCase& c : cases) texts.push_back(c.text);
    OpenTexts(texts);
    for (const IntegerCase& c : cases) {
        Next();
        std::int32_t v = 99;
        Status status = 99;
        reader->ReadLongInteger(v, status);
        EXPECT_EQ(status, c.status) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

struct FlagCase {
    std::string text;
    Status sdfStatus;
    int sdf;
    Status delStatus;
    int del;
};

TEST_F(ValueTest, YesNoInSdfAndDel) {
    const FlagCase cases[] = {
        {"Y", 0, 1, 0, 1},       {"y", 0, 1, 0, 1},    {"T", 0, 1, 0, 1}, {"1", 0, 1, 0, 1},
        {"Yes", 0, 1, 0, 1},     {"true", 0, 1, 0, 1}, {"N", 0, 0, 0, 0}, {"F", 0, 0, 0, 0},
        {"0", 0, 0, 0, 0},       {"No", 0, 0, 0, 0},   {"n", 0, 0, 0, 0}, {"False", 0, 0, 0, 0},
        {"X", kBad, 0, kBad, 0}, {"?", kBad, 0, 0, 1}, {"", 0, 0, 0, 0},
    };
    for (int layout : {kLayoutSDF, kLayoutDEL}) {
        std::vector<std::string> texts;
        for (const FlagCase& c : cases) texts.push_back(c.text);
        OpenTexts(texts, layout);
        for (const FlagCase& c : cases) {
            Next();
            std::uint8_t flag = 7;
            Status status = 99;
            reader->ReadYesNo(flag, status);
            EXPECT_EQ(status, layout == kLayoutSDF ? c.sdfStatus : c.delStatus)
                << c.text << " layout " << layout;
            EXPECT_EQ(flag, layout == kLayoutSDF ? c.sdf : c.del) << c.text << " layout " << layout;
        }
    }
}

TEST_F(ValueTest, StringsAreCutToTheKeptLengthWithoutError) {
    OpenTexts({"ABCDEFG", "", "  AB  "});
    Status status = 99;
    Next();
    EXPECT_EQ(reader->ReadString(4, 4, status), "ABCD");
    EXPECT_EQ(status, 0);
    Next();
    EXPECT_EQ(reader->ReadString(21, 21, status), "");
    Next();
    EXPECT_EQ(reader->ReadString(80, 1, status), "A");
}

// A number field wider than the value text holds: its blanks are dropped before the cut, and a
// number that is longer than the text can hold is refused rather than read as a part of itself.
TEST_F(ValueTest, WideSdfNumberFields) {
    OpenTexts(
        {std::string(90, ' ') + "123", std::string(85, '0') + "1234", "Y" + std::string(99, 'e')},
        kLayoutSDF, 100);
    Decimal v;
    Status status = 99;
    Next();
    reader->ReadAmount(v, 2, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(v, Decimal::Make(123, 2));
    Next();
    reader->ReadAmount(v, 2, status);
    EXPECT_EQ(status, kBad);
    Next();
    std::uint8_t flag = 0;
    reader->ReadYesNo(flag, status);  // a flag reads its first character only
    EXPECT_EQ(status, 0);
    EXPECT_EQ(flag, 1);
}

}  // namespace
}  // namespace itpost::testing
