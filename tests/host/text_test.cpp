// Length-prefixed texts and little-endian fields: the editing rules and the stored bytes.
#include "host/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/endian.h"

namespace itpost {
namespace {

// A text whose bytes past the length hold stale characters, as a reused record buffer does.
template <std::size_t N>
Text<N> Stale(std::string_view value, char junk = 'X') {
    // The fill has to come before assign; in the other order the junk would overwrite the value.
    Text<N> t;
    std::memset(t.chars, junk, N);
    t.assign(value);
    return t;
}

// The copy takes sizeof t bytes into a buffer of six, so the type must be one length byte plus
// five characters, without padding.
TEST(Text, StoredAsLengthByteThenCharacters) {
    Text<5> t = Text<5>::From("ab");
    std::uint8_t bytes[6];
    std::memcpy(bytes, &t, sizeof t);
    EXPECT_EQ(2, bytes[0]);
    EXPECT_EQ('a', bytes[1]);
    EXPECT_EQ('b', bytes[2]);
    EXPECT_EQ("abcde", Text<5>::From("abcdefgh").view());  // cut at the capacity
}

// Only "de" of "defg" still fits behind "abc"; on a full text the one-character form changes
// nothing.
TEST(Text, AppendCutsAtCapacity) {
    Text<5> t = Text<5>::From("abc");
    t.append("defg");
    EXPECT_EQ("abcde", t.view());
    t.append('z');
    EXPECT_EQ("abcde", t.view());
    Text<5> e{};
    e.append('q');
    EXPECT_EQ("q", e.view());
}

// Positions count from 1. A count past the end removes what is there ({4, 99} keeps "abc"), while
// position 0 or one past the text changes nothing.
TEST(Text, Remove) {
    struct {
        std::size_t pos, count;
        const char* want;
    } cases[] = {
        {1, 1, "bcdef"},  {3, 2, "abef"},   {6, 1, "abcde"},  {4, 99, "abc"},
        {7, 1, "abcdef"}, {0, 2, "abcdef"}, {2, 0, "abcdef"}, {1, 6, ""},
    };
    for (const auto& c : cases) {
        Text<10> t = Stale<10>("abcdef");
        t.remove(c.pos, c.count);
        EXPECT_EQ(c.want, t.view()) << c.pos << "," << c.count;
    }
}

// Position 0 acts as 1. For {2, "123456"} the whole would be "a123456bcd", of which six characters
// fit.
TEST(Text, InsertBeforeAPosition) {
    struct {
        std::size_t pos;
        const char* s;
        const char* want;
    } cases[] = {
        {1, "XY", "XYabcd"},     {3, "XY", "abXYcd"},
        {5, "XY", "abcdXY"},     {9, "XY", "abcdXY"},  // past the end appends
        {2, "123456", "a12345"},                       // cut at the capacity, the tail lost first
        {0, "-", "-abcd"},
    };
    for (const auto& c : cases) {
        Text<6> t = Stale<6>("abcd");
        t.insert(c.pos, c.s);
        EXPECT_EQ(c.want, t.view()) << c.pos << " " << c.s;
    }
}

// The result is a position from 1, or 0 for not found. Junk 'Z' lies right behind "abcabc", so a
// search running past the length would find "bcZ" at 5.
TEST(Text, FindSeesOnlyTheCharactersInTheLength) {
    Text<10> t = Stale<10>("abcabc", 'Z');
    EXPECT_EQ(3u, t.find("ca"));
    EXPECT_EQ(1u, t.find('a'));
    EXPECT_EQ(0u, t.find("cd"));
    EXPECT_EQ(0u, t.find(""));
    EXPECT_EQ(0u, t.find('Z'));  // stale bytes past the length
    EXPECT_EQ(0u, t.find("bcZ"));
}

// '{' directly follows 'z' in ASCII, so it catches a range test that is one too wide.
TEST(Text, UpperIsAsciiOnly) {
    Text<8> t = Text<8>::From("aZ1\xe9q{");
    t.upper();
    EXPECT_EQ("AZ1\xe9Q{", t.view());
}

// A tab does not count as a blank, so trimming stops at it from either end.
TEST(Text, TrimRemovesBlanksOnly) {
    Text<12> t = Stale<12>("  a b \t ");
    t.trim();
    EXPECT_EQ("a b \t", t.view());
    Text<4> blanks = Text<4>::From("    ");
    blanks.trim();
    EXPECT_TRUE(blanks.empty());
    std::string s = "\t x  ";
    TrimBlanks(s);
    EXPECT_EQ("\t x", s);
    std::string all = "   ";
    TrimBlanks(all);
    EXPECT_EQ("", all);
}

// Unlike insert, position 0 is not taken as 1: it yields an empty text.
TEST(Text, Substr) {
    Text<10> t = Stale<10>("abcdef");
    EXPECT_EQ("bcd", t.substr(2, 3));
    EXPECT_EQ("ef", t.substr(5, 10));  // cut at the text's end, not the capacity
    EXPECT_EQ("", t.substr(0, 2));
    EXPECT_EQ("", t.substr(7, 1));
    EXPECT_EQ("f", t.substr(6, 1));
}

// The capacity of 3 wins over the stored 200, so append finds no room.
TEST(Text, LengthByteBeyondCapacityIsHeldToIt) {
    Text<3> t = Text<3>::From("abc");
    t.len = 200;  // as a damaged record would hold
    EXPECT_EQ(3u, t.length());
    EXPECT_EQ("abc", t.view());
    t.append("d");
    EXPECT_EQ("abc", t.view());
}

// MoveText takes the source first and cuts to the destination. Equality goes by the characters,
// across capacities.
TEST(Text, MoveTextAndCompare) {
    Text<8> a = Text<8>::From("ABCDEFGH");
    Text<3> b{};
    MoveText(a, b);
    EXPECT_EQ("ABC", b.view());
    EXPECT_TRUE(b == Text<5>::From("ABC"));
    EXPECT_FALSE(b == Text<5>::From("ABCD"));
    EXPECT_EQ(3u, CountToZero("abc\0def", 7));
    EXPECT_EQ(4u, CountToZero("abcd", 4));
}

// Negative values are stored in two's complement: -32768 is 0x8000, so its bytes are 00 80.
TEST(Endian, FieldsStoreLittleEndianBytes) {
    le16 u16;
    u16 = 0x1234;
    EXPECT_EQ(0x34, u16.b[0]);
    EXPECT_EQ(0x12, u16.b[1]);
    lei32 i32;
    i32 = -2;
    const std::uint8_t minus2[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(i32.b, minus2, 4));
    EXPECT_EQ(-2, i32.get());
    lei16 i16;
    i16 = -32768;
    EXPECT_EQ(0x00, i16.b[0]);
    EXPECT_EQ(0x80, i16.b[1]);
    EXPECT_EQ(-32768, i16.get());
    le64 u64;
    u64 = 0x0102030405060708ull;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(8 - i, u64.b[i]);
    le32 u32;
    u32 = 0xFFFFFFFFu;
    EXPECT_EQ(0xFFFFFFFFu, u32.get());
}

// The 32-bit value fills bytes 1 to 4 and the 16-bit one bytes 5 and 6, so byte 0 must stay
// untouched.
TEST(Endian, LoadAndStoreAtAnyOffset) {
    std::uint8_t buf[7] = {0, 0, 0, 0, 0, 0, 0};
    StoreI32(buf + 1, 0x11223344);
    StoreI16(buf + 5, -3);
    const std::uint8_t want[7] = {0, 0x44, 0x33, 0x22, 0x11, 0xFD, 0xFF};
    EXPECT_EQ(0, std::memcmp(buf, want, 7));
    EXPECT_EQ(0x11223344, LoadI32(buf + 1));
    EXPECT_EQ(-3, LoadI16(buf + 5));
}

}  // namespace
}  // namespace itpost
