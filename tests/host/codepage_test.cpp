// Character sets through iconv: texts each way between UTF-8 and every code page, what is
// refused (bytes that are no UTF-8, characters a code page has not), how record bytes are shown,
// and the names users give.
#include "host/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace itpost {
namespace {

std::string Hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        out.push_back(' ');
    }
    return out;
}

struct Pair {
    Charset set;
    std::string utf8;
    std::string bytes;  // the same text in the code page
};

// Texts every code page holds, and what they are in it.
const std::vector<Pair>& Pairs() {
    static const std::vector<Pair> pairs = {
        {Charset::kLatin1, "Corner Caf\u00e9", "Corner Caf\xe9"},
        {Charset::kLatin1, "\u00a0\u00bd \u00ff\u00c0", "\xa0\xbd \xff\xc0"},
        {Charset::kLatin1, "\u0080\u009f", "\x80\x9f"},  // C1 controls are characters of it
        {Charset::kWindows1252, "Corner Caf\u00e9", "Corner Caf\xe9"},
        {Charset::kWindows1252, "\u20ac 5 \u2013 \u201cbest\u201d",
         "\x80 5 \x96 \x93"
         "best\x94"},
        {Charset::kWindows1252, "\u0160\u0178\u2122", "\x8a\x9f\x99"},
        {Charset::kCp850, "Corner Caf\u00e9", "Corner Caf\x82"},
        {Charset::kCp850, "\u00d8\u0131\u00c1", "\x9d\xd5\xb5"},
        {Charset::kCp437, "Corner Caf\u00e9", "Corner Caf\x82"},
        {Charset::kCp437, "\u00bd\u2588\u03c0", "\xab\xdb\xe3"},
        {Charset::kUtf8, "Caf\u00e9 \u2603", "Caf\u00e9 \u2603"},
    };
    return pairs;
}

TEST(CodePage, TextsConvertBothWays) {
    for (const Pair& p : Pairs()) {
        SCOPED_TRACE(std::string(CharsetName(p.set)) + " " + p.utf8);
        std::string out = "left over";
        Conversion c = ConvertText(Charset::kUtf8, p.set, p.utf8, out);
        EXPECT_EQ(c.outcome, Conversion::kOk);
        EXPECT_EQ(Hex(out), Hex(p.bytes));
        out = "left over";
        c = ConvertText(p.set, Charset::kUtf8, p.bytes, out);
        EXPECT_EQ(c.outcome, Conversion::kOk);
        EXPECT_EQ(out, p.utf8);
        EXPECT_EQ(ToUtf8(p.set, p.bytes), p.utf8);
        EXPECT_EQ(CharacterCount(p.set, p.set == Charset::kUtf8 ? p.utf8 : p.bytes),
                  CharacterCount(Charset::kUtf8, p.utf8));
    }
}

TEST(CodePage, AsciiStandsAsItIsInEverySet) {
    std::string ascii;
    for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
    for (Charset from : {Charset::kUtf8, Charset::kLatin1, Charset::kWindows1252, Charset::kCp850,
                         Charset::kCp437}) {
        SCOPED_TRACE(CharsetName(from));
        EXPECT_EQ(ToUtf8(from, ascii), ascii);
        for (Charset to : {Charset::kUtf8, Charset::kLatin1, Charset::kCp437}) {
            std::string out;
            EXPECT_EQ(ConvertText(from, to, ascii, out).outcome, Conversion::kOk);
            EXPECT_EQ(out, ascii);
        }
    }
}

// Every byte of a code page shown as UTF-8 converts back to that byte: what dump and the
// report show can be had back. Only the bytes windows-1252 leaves undefined have no way back.
TEST(CodePage, EveryDefinedByteComesBackFromItsUtf8) {
    for (Charset set :
         {Charset::kLatin1, Charset::kWindows1252, Charset::kCp850, Charset::kCp437}) {
        SCOPED_TRACE(CharsetName(set));
        int undefined = 0;
        for (int b = 0; b < 256; ++b) {
            const std::string byte(1, static_cast<char>(b));
            const std::string shown = ToUtf8(set, byte);
            EXPECT_TRUE(IsValidUtf8(shown)) << b;
            EXPECT_EQ(CharacterCount(Charset::kUtf8, shown), 1u) << b;
            std::string back;
            const Conversion c = ConvertText(Charset::kUtf8, set, shown, back);
            if (c.outcome == Conversion::kOk) {
                EXPECT_EQ(Hex(back), Hex(byte));
            } else {
                ++undefined;
                EXPECT_EQ(set, Charset::kWindows1252) << b;
                EXPECT_EQ(c.outcome, Conversion::kUnrepresentable) << b;
            }
        }
        EXPECT_EQ(undefined, set == Charset::kWindows1252 ? 5 : 0);
    }
}

TEST(CodePage, UndefinedWindows1252BytesAreShownAsLatin1) {
    // 81h, 8Dh, 8Fh, 90h, 9Dh: the characters of their codes, the rest of the text as usual.
    EXPECT_EQ(ToUtf8(Charset::kWindows1252, "\x80\x81\x8d\x8f\x90\x9d\x9f"),
              "\u20ac\u0081\u008d\u008f\u0090\u009d\u0178");
    EXPECT_EQ(ToUtf8(Charset::kWindows1252,
                     "A\x81"
                     "B"),
              "A\u0081B");
    std::string out;
    const Conversion c = ConvertText(Charset::kWindows1252, Charset::kUtf8, "ab\x8d", out);
    EXPECT_EQ(c.outcome, Conversion::kInvalidInput);
    EXPECT_EQ(c.offset, 2u);
}

TEST(CodePage, Utf8ThatIsNotValidIsInvalidInput) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t offset;
    } cases[] = {
        {"a lone continuation byte", "ab\x80", 2},
        {"a lead byte without its continuation", "ab\xc3(", 2},
        {"cut off at the end", "Caf\xe2\x82", 3},
        {"an overlong slash", "\xc0\xaf", 0},
        {"an overlong three-byte form", "x\xe0\x80\xaf", 1},
        {"a surrogate", "\xed\xa0\x80", 0},
        {"past U+10FFFF", "ok \xf4\x90\x80\x80", 3},
        {"a Latin-1 byte", "Caf\xe9", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(IsValidUtf8(c.text));
        for (Charset to : {Charset::kLatin1, Charset::kWindows1252, Charset::kUtf8}) {
            std::string out;
            const Conversion r = ConvertText(Charset::kUtf8, to, c.text, out);
            EXPECT_EQ(r.outcome, Conversion::kInvalidInput);
            EXPECT_EQ(r.offset, c.offset);
        }
        // Shown anyway: the whole text read as Latin-1, so every byte can be had back.
        std::string latin1;
        for (unsigned char b : c.text) {
            if (b < 0x80) {
                latin1.push_back(static_cast<char>(b));
            } else {
                latin1.push_back(static_cast<char>(0xc0 | (b >> 6)));
                latin1.push_back(static_cast<char>(0x80 | (b & 0x3f)));
            }
        }
        EXPECT_EQ(ToUtf8(Charset::kUtf8, c.text), latin1);
    }
    // What comes before the fault is converted; a character the target has not that stands
    // before it is the fault reported.
    struct Before {
        Charset from, to;
        std::string text;
        Conversion::Outcome outcome;
        std::size_t offset;
        std::string out;
    } before[] = {
        {Charset::kUtf8, Charset::kLatin1, "\u00e9\x80", Conversion::kInvalidInput, 2, "\xe9"},
        {Charset::kUtf8, Charset::kCp437, "\u00e9\u00e9\xff", Conversion::kInvalidInput, 4,
         "\x82\x82"},
        {Charset::kWindows1252, Charset::kUtf8, "\xe9\x81", Conversion::kInvalidInput, 1, "\u00e9"},
        {Charset::kWindows1252, Charset::kCp850, "\xe9\x81", Conversion::kInvalidInput, 1, "\x82"},
        {Charset::kUtf8, Charset::kLatin1, "\u2603\x80", Conversion::kUnrepresentable, 0, ""},
    };
    for (const Before& b : before) {
        SCOPED_TRACE(Hex(b.text));
        std::string out;
        const Conversion r = ConvertText(b.from, b.to, b.text, out);
        EXPECT_EQ(r.outcome, b.outcome);
        EXPECT_EQ(r.offset, b.offset);
        EXPECT_EQ(Hex(out), Hex(b.out));
    }
    EXPECT_TRUE(IsValidUtf8("Caf\u00e9 \u2603 \U0010ffff"));
    EXPECT_TRUE(IsValidUtf8(""));
}

TEST(CodePage, ACharacterTheCodePageHasNotIsNamedWhereItStands) {
    struct Case {
        Charset to;
        std::string text;
        std::string character;
        std::size_t offset;
        std::string before;  // what out holds: the text converted up to the character
    } cases[] = {
        {Charset::kLatin1, "Snow \u2603", "\u2603", 5, "Snow "},
        {Charset::kLatin1, "Caf\u00e9 \u20ac5", "\u20ac", 6, "Caf\xe9 "},
        {Charset::kCp850, "\u20ac", "\u20ac", 0, ""},
        {Charset::kCp437, "\u00c0 la carte", "\u00c0", 0, ""},
        {Charset::kWindows1252, "x\u0081", "\u0081", 1, "x"},
        {Charset::kWindows1252, "\u00e9\U0001f600", "\U0001f600", 2, "\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(CharsetName(c.to)) + " " + c.text);
        std::string out;
        const Conversion r = ConvertText(Charset::kUtf8, c.to, c.text, out);
        EXPECT_EQ(r.outcome, Conversion::kUnrepresentable);
        EXPECT_EQ(r.character, c.character);
        EXPECT_EQ(r.offset, c.offset);
        EXPECT_EQ(Hex(out), Hex(c.before));
    }
    // From one code page into another: the offset counts the source's bytes.
    std::string out;
    const Conversion r = ConvertText(Charset::kWindows1252, Charset::kLatin1, "ab\x80", out);
    EXPECT_EQ(r.outcome, Conversion::kUnrepresentable);
    EXPECT_EQ(r.character, "\u20ac");
    EXPECT_EQ(r.offset, 2u);
    // And a text every set has converts between two code pages.
    EXPECT_EQ(ConvertText(Charset::kCp850, Charset::kWindows1252, "Caf\x82", out).outcome,
              Conversion::kOk);
    EXPECT_EQ(out, "Caf\xe9");
}

// UTF-8 with bytes of a code page set in: the characters stand, the bytes are read in the set.
TEST(CodePage, Utf8WithBytesOfACodePageSetIn) {
    struct Case {
        Charset from;
        std::string text, shown;
    } cases[] = {
        {Charset::kWindows1252, "\u20ac for caf\xe9 \x80", "\u20ac for caf\u00e9 \u20ac"},
        {Charset::kCp437, "\xdb\xdb \u2588 \x82", "\u2588\u2588 \u2588 \u00e9"},
        {Charset::kLatin1, "cut \xe2\x82", "cut \u00e2\u0082"},
        {Charset::kCp850, "valid \u00e9", "valid \u00e9"},
        {Charset::kWindows1252, "\x81", "\u0081"},
        {Charset::kLatin1, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8WithBytesOf(c.from, c.text), c.shown) << Hex(c.text);
        EXPECT_TRUE(IsValidUtf8(Utf8WithBytesOf(c.from, c.text)));
    }
}

TEST(CodePage, NamesAndAliases) {
    struct Case {
        const char* name;
        Charset set;
    } known[] = {
        {"utf-8", Charset::kUtf8},         {"UTF8", Charset::kUtf8},
        {"latin1", Charset::kLatin1},      {"ISO-8859-1", Charset::kLatin1},
        {"Latin-1", Charset::kLatin1},     {"windows-1252", Charset::kWindows1252},
        {"CP1252", Charset::kWindows1252}, {"cp850", Charset::kCp850},
        {"IBM850", Charset::kCp850},       {"cp437", Charset::kCp437},
        {"ibm437", Charset::kCp437},
    };
    for (const Case& c : known) {
        Charset set = Charset::kUtf8 == c.set ? Charset::kCp437 : Charset::kUtf8;
        EXPECT_TRUE(CharsetFromName(c.name, set)) << c.name;
        EXPECT_EQ(set, c.set) << c.name;
    }
    for (const char* name :
         {"", "latin", "utf-16", "cp1250", "windows1252", "iso-8859-15", "latin1 ", "ascii"}) {
        Charset set = Charset::kCp850;
        EXPECT_FALSE(CharsetFromName(name, set)) << name;
        EXPECT_EQ(set, Charset::kCp850) << name;
    }
    // This system's own names come back as what they name, and the list names each of them.
    for (Charset c : {Charset::kUtf8, Charset::kLatin1, Charset::kWindows1252, Charset::kCp850,
                      Charset::kCp437}) {
        Charset back = c == Charset::kUtf8 ? Charset::kLatin1 : Charset::kUtf8;
        ASSERT_TRUE(CharsetFromName(CharsetName(c), back)) << CharsetName(c);
        EXPECT_EQ(back, c);
        EXPECT_NE(CharsetNames().find(CharsetName(c)), std::string_view::npos) << CharsetName(c);
        EXPECT_EQ(IsCodePage(c), c != Charset::kUtf8);
    }
}

TEST(CodePage, Counting) {
    EXPECT_TRUE(IsAscii("plain text ~\x7f"));
    EXPECT_FALSE(IsAscii("Caf\xe9"));
    EXPECT_EQ(CharacterCount(Charset::kUtf8, "Caf\u00e9 \u20ac\U0001f600"), 7u);
    EXPECT_EQ(CharacterCount(Charset::kWindows1252, "Caf\xe9 \x80"), 6u);
    const std::string text = "a\u00e9\u20ac\U0001f600\xe9";
    const std::size_t lengths[] = {1, 2, 0, 3, 0, 0, 4, 0, 0, 0, 0};
    ASSERT_EQ(text.size(), std::size(lengths));
    for (std::size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(Utf8CharacterLength(text, i), lengths[i]) << i;
}

}  // namespace
}  // namespace itpost
