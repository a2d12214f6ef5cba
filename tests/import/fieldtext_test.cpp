// The field text step over whole records: DEL quoting and commas, SDF widths and short records.
#include "import_fixture.h"

namespace itpost::testing {
namespace {

// One import line and the texts the reader must make of it, used by both suites below. The unnamed
// namespace keeps it apart from the struct of the same name in fieldtable_test.cpp.
struct RecordCase {
    // Becomes the last part of the test's name, so it must be unique within its suite and hold no
    // blanks or punctuation.
    const char* name;
    std::string line;
    // NextFields reads once per entry of the field table, so three texts are expected however many
    // the line holds; missing fields come as "".
    std::vector<std::string> fields;  // as ReadString gives them, 255 characters
};

class DelRecords : public ImportTest, public ::testing::WithParamInterface<RecordCase> {};

// The second record shows that whatever the first left unread is gone: after "A,B,C,D,E" the next
// text must be "next", not "D".
TEST_P(DelRecords, Fields) {
    const RecordCase& c = GetParam();
    // All three widths are 1, yet "A001" is expected whole: a DEL value is not cut to the width
    // its entry gives.
    ASSERT_EQ(Open("A,1\nB,1\nC,1\n", c.line + "\r\nnext,line,ok\r\n", kLayoutDEL), 0);
    EXPECT_EQ(NextFields(), c.fields);
    EXPECT_EQ(NextFields(), (std::vector<std::string>{"next", "line", "ok"}));
}

// Six characters over the 79 a value keeps, and exactly at that limit.
const std::string k85(85, 'v');
const std::string k79(79, 'v');

// A quote counts only as the very first character of a field: "abc"junk gives abc, while a blank
// before "Q" leaves the quotes in the text. In the long quoted value the comma comes after 80
// characters, past the limit but still inside the quotes, so it must not end the field.
INSTANTIATE_TEST_SUITE_P(
    FieldText, DelRecords,
    ::testing::Values(
        RecordCase{"QuotedComma", "A001,\"Blue, large\",12.50", {"A001", "Blue, large", "12.50"}},
        RecordCase{"ApostropheQuoteAndJunkAfterIt", "'A001' ,x", {"A001", "x", ""}},
        RecordCase{"TextAfterTheClosingQuoteIsDropped", "\"abc\"junk,B,C", {"abc", "B", "C"}},
        RecordCase{"BlankBeforeAQuoteIsNoQuote", " \"Q\",B", {"\"Q\"", "B", ""}},
        RecordCase{"InnerQuoteIsOrdinary", "12\" pipe,it's,x", {"12\" pipe", "it's", "x"}},
        RecordCase{"FewerFieldsThanTheTable", "A001", {"A001", "", ""}},
        RecordCase{"EmptyMiddleField", "A,,C", {"A", "", "C"}},
        RecordCase{"CommaAtTheEnd", "A,B,", {"A", "B", ""}},
        RecordCase{"EmptyLine", "", {"", "", ""}},
        RecordCase{"BlanksAreTrimmed", "  A  , B ,C  ", {"A", "B", "C"}},
        RecordCase{"FieldsBeyondTheTableAreNeverRead", "A,B,C,D,E", {"A", "B", "C"}},
        RecordCase{"UnterminatedQuoteRunsToTheEnd", "'abc,def", {"abc,def", "", ""}},
        // A value keeps 79 characters; the rest of it is passed over, so the next fields stay.
        RecordCase{"LongUnquotedValue", k85 + ",B,C", {k79, "B", "C"}},
        RecordCase{"LongQuotedValueWithACommaPastTheLimit",
                   "\"" + std::string(80, 'q') + ",still inside\",B,C",
                   {std::string(79, 'q'), "B", "C"}},
        RecordCase{"SeventyNineIsKeptWhole", k79 + ",B", {k79, "B", ""}}),
    [](const ::testing::TestParamInfo<RecordCase>& i) { return i.param.name; });

// SDF fields are found by position alone.
class SdfRecords : public ImportTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(SdfRecords, Fields) {
    const RecordCase& c = GetParam();
    // The widths put the fields at columns 1-3, 4-13 and 14-17. "ABC12" therefore gives the second
    // field two of its ten characters and the third none.
    ASSERT_EQ(Open("A,3\nB,10\nC,4\n", c.line + "\r\n", kLayoutSDF), 0);
    EXPECT_EQ(NextFields(), c.fields);
}

INSTANTIATE_TEST_SUITE_P(
    FieldText, SdfRecords,
    ::testing::Values(
        RecordCase{"Whole", "ABC  X Y     WXYZ", {"ABC", "X Y", "WXYZ"}},
        RecordCase{"BlanksAroundAreDropped", "ABC  ABC     1234", {"ABC", "ABC", "1234"}},
        RecordCase{"ShortRecord", "ABC12", {"ABC", "12", ""}},
        RecordCase{"EndsOnAFieldBoundary", "ABC", {"ABC", "", ""}},
        RecordCase{"EmptyLine", "", {"", "", ""}},
        RecordCase{
            "CommasAndQuotesMeanNothing", "\"A,0123456789,,,", {"\"A,", "0123456789", ",,,"}}),
    [](const ::testing::TestParamInfo<RecordCase>& i) { return i.param.name; });

// An SDF field wider than the destination holds is cut to its capacity; the next field is still
// read from its own place.
TEST_F(ImportTest, SdfFieldWiderThanTheDestination) {
    // Of the 300 characters, 255 are returned (150 a, 105 b); the other 45 must be passed over, or
    // the next field would begin with b.
    std::string wide = std::string(150, 'a') + std::string(150, 'b');
    ASSERT_EQ(Open("Wide,300\nNext,4\n", wide + "NEXT\r\n", kLayoutSDF), 0);
    Status status = 0;
    reader->NextImportRecord(status);
    std::string_view v = reader->ReadString(255, 255, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(v, wide.substr(0, 255));
    EXPECT_EQ(reader->ReadString(255, 255, status), "NEXT");
}

// The skipped "y,z" holds a comma inside its quotes. Skipping has to honour them, or the third
// read would start at z.
TEST_F(ImportTest, SkipFieldConsumesTheFieldLikeAReader) {
    ASSERT_EQ(Open("A,1\nB,1\nC,1\n", "x,\"y,z\",w\r\n", kLayoutDEL), 0);
    Status status = 0;
    reader->NextImportRecord(status);
    reader->SkipField();
    reader->SkipField();
    EXPECT_EQ(reader->ReadString(80, 80, status), "w");
    // Reading the third and last entry brings the index round to the first.
    EXPECT_EQ(reader->CurrentFieldIndex(), 0);
}

}  // namespace
}  // namespace itpost::testing
