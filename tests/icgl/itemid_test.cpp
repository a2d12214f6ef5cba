// The item ID format: the two-part form under a prefix width, the cuts, and GetItemID's read.
#include "ic/itemid.h"

#include <gtest/gtest.h>

#include <string>

#include "icgl_env.h"

namespace itpost {
namespace {

struct IdCase {
    int width;
    std::string id;
    Status status;       // of the format check
    std::string stored;  // the ID afterwards (unchanged when refused)
};

std::ostream& operator<<(std::ostream& os, const IdCase& c) {
    return os << "W=" << c.width << " \"" << c.id << "\"";
}

class ItemIdFormatCases : public ::testing::TestWithParam<IdCase> {};

TEST_P(ItemIdFormatCases, NormalisesOrRefuses) {
    const IdCase& c = GetParam();
    Text<21> id = Text<21>::From(c.id);
    EXPECT_EQ(NormaliseItemID(id, c.width), c.status);
    EXPECT_EQ(id.str(), c.stored);
}

const std::string k19 = "1234567890123456789";

INSTANTIATE_TEST_SUITE_P(
    Examples, ItemIdFormatCases,
    ::testing::Values(
        // The prefix filled with blanks to W + 1 characters, then the suffix.
        IdCase{3, "AB 12", 0, "AB  12"}, IdCase{3, "ABC  7", 0, "ABC 7"},
        IdCase{3, "A 1", 0, "A   1"}, IdCase{3, "  AB 12  ", 0, "AB  12"},
        // The first blank at position 2 to 4 is reformatted; at 5 or later it is refused.
        IdCase{3, "ABCD 7", 1, "ABCD 7"}, IdCase{3, "ABCDE 7", 1, "ABCDE 7"},
        // A two-part ID needs its blank; an empty ID or one of blanks is refused.
        IdCase{3, "AB12", 1, "AB12"}, IdCase{3, "", 1, ""}, IdCase{3, "     ", 1, "     "},
        // Blanks inside the suffix stay; those between the parts are replaced.
        IdCase{3, "AB    X  Y", 0, "AB  X  Y"},
        // Formatted longer than 21: cut to 21 (and a blank the cut leaves at the end goes).
        IdCase{3, "A " + k19, 0, "A   " + k19.substr(0, 17)},
        IdCase{3, "A " + std::string(16, 'B') + " CC", 0, "A   " + std::string(16, 'B')},
        IdCase{3, "ABC " + std::string(17, 'Z'), 0, "ABC " + std::string(17, 'Z')},
        // W of 20 or more: one part, blanks allowed, cut to 20.
        IdCase{20, "AB CD", 0, "AB CD"},
        IdCase{20, "ABCDEFGHIJKLMNOPQRSTU", 0, "ABCDEFGHIJKLMNOPQRST"}, IdCase{25, " X ", 0, "X"},
        IdCase{20, "", 1, ""},
        // W = 19: a prefix of up to 19 characters filled to 20.
        IdCase{19, "P 1", 0, "P" + std::string(19, ' ') + "1"}));

TEST(FormatItemID, ShortOnePartAndOverlongPrefixIds) {
    struct Case {
        int width;
        const char* id;
        const char* stored;
    };
    const Case cases[] = {
        {3, "A1", "A1"},          // fewer than 3 characters
        {3, " A1 ", " A1 "},      // trimmed, still fewer than 3: unchanged, blanks and all
        {3, "ABCDEF", "ABCDEF"},  // no blank
        {20, "AB 1", "AB 1"},     // one-part format
        // A prefix longer than W gets no blanks (GetItemID refuses such an ID before this).
        {3, "ABCDE 1", "ABCDE1"},
    };
    for (const Case& c : cases) {
        Text<21> id = Text<21>::From(c.id);
        FormatItemIDWithWidth(id, c.width);
        EXPECT_EQ(id.str(), c.stored) << c.id;
    }
}

// The words people read are checked against the format they describe: for every prefix width the
// example fits, a prefix as long as the words allow with a suffix as long as they allow is kept
// whole, one character more of either is not.
TEST(ItemIdFormatInWords, SaysWhatTheFormatAcceptsAndKeeps) {
    const struct {
        int width;
        const char* words;
    } kTexts[] = {
        {1,
         "An item ID is a prefix of 1 character, a blank and a suffix of up to 19 characters, "
         "with no \"*\" (for example A 1001)."},
        {3,
         "An item ID is a prefix of 1 to 3 characters, a blank and a suffix of up to 17 "
         "characters, with no \"*\" (for example ABC 1001)."},
        {19,
         "An item ID is a prefix of 1 to 19 characters, a blank and a suffix of up to 1 "
         "character, with no \"*\" (for example ABCDEFGHIJKLMNOPQRS 1)."},
        {20,
         "An item ID is one part of up to 20 characters, with no \"*\" (for example "
         "ITEM1001)."},
    };
    for (const auto& t : kTexts) EXPECT_EQ(ItemIdFormatInWords(t.width), t.words);

    for (int width = 1; width <= 20; ++width) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::string example = ItemIdExample(width);
        EXPECT_NE(ItemIdFormatInWords(width).find("(for example " + example + ")."),
                  std::string::npos);
        Text<21> id = Text<21>::From(example);
        ASSERT_EQ(NormaliseItemID(id, width), st::kOk);
        if (width == 20) {
            Text<21> longest = Text<21>::From(std::string(21, 'A'));
            ASSERT_EQ(NormaliseItemID(longest, width), st::kOk);
            EXPECT_EQ(longest.str(), std::string(20, 'A'));
            continue;
        }
        const std::size_t suffix = 20 - static_cast<std::size_t>(width);
        EXPECT_NE(ItemIdFormatInWords(width).find("up to " + std::to_string(suffix) + " char"),
                  std::string::npos);
        const std::string prefix(static_cast<std::size_t>(width), 'P');
        Text<21> whole = Text<21>::From(prefix + " " + std::string(suffix, 'S'));
        ASSERT_EQ(NormaliseItemID(whole, width), st::kOk);
        EXPECT_EQ(whole.str(), prefix + " " + std::string(suffix, 'S'));
        Text<21> tooLongPrefix = Text<21>::From(prefix + "P 1");
        EXPECT_EQ(NormaliseItemID(tooLongPrefix, width), kItemIdBadFormat);
        if (width > 1) {
            // With a shorter prefix the suffix still keeps only what the words say.
            Text<21> cut = Text<21>::From("P " + std::string(suffix + 2, 'S'));
            ASSERT_EQ(NormaliseItemID(cut, width), st::kOk);
            EXPECT_EQ(cut.str(), "P" + std::string(static_cast<std::size_t>(width), ' ') +
                                     std::string(suffix, 'S'));
        }
    }
}

TEST(GetItemID, ReadsTheMasterRecordUnderTheStoredForm) {
    testing::IcglEnv env(testing::ExampleCompany());
    ASSERT_TRUE(env.ready()) << env.company.error();
    ICGL& icgl = *env.icgl;
    icgl.init.InitIC(kRunModePosting);  // reads the prefix width (3) of the sample company
    Status status = 0;
    icgl.files.OpenICFile(kICMasterFile, 1, status);
    ASSERT_EQ(status, 0);
    struct Case {
        const char* id;
        Status status;
        const char* stored;
    };
    const Case cases[] = {
        {"HT 1001", 0, "HT  1001"},  // exists under its stored form
        {" HT    1001 ", 0, "HT  1001"},
        {"HT 1002", st::kNotFound, "HT  1002"},
        {"HTXX 1001", kItemIdBadFormat, "HTXX 1001"},
    };
    for (const Case& c : cases) {
        ItemMasterRecord record{};
        record.ItemID.assign(c.id);
        icgl.itemId.GetItemID(record, status);
        EXPECT_EQ(status, c.status) << c.id;
        EXPECT_EQ(record.ItemID.str(), c.stored) << c.id;
        if (status == 0) {
            EXPECT_EQ(record.Description.str(), "Claw hammer, 16 oz, fibreglass handle");
        }
    }
}

}  // namespace
}  // namespace itpost
