// Character sets: the encodings an import file may be written in, and the 8-bit code pages the
// record texts of a company may be kept in. Conversions go through iconv; texts in plain ASCII
// (every set here holds ASCII as it is) are copied without it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace itpost {

enum class Charset : std::uint8_t {
    kUtf8,
    kLatin1,       // ISO 8859-1: every byte the character of its code
    kWindows1252,  // Latin-1 with printable characters (the euro sign, quotes) in 80h-9Fh
    kCp850,        // the multilingual code page of DOS
    kCp437,        // the original code page of the PC
};

// The name as users write it: "utf-8", "latin1", "windows-1252", "cp850", "cp437" (also "utf8",
// "iso-8859-1", "latin-1", "cp1252", "ibm850", "ibm437"), in any case. False for any other.
bool CharsetFromName(std::string_view name, Charset& charset);
// The name as this system writes it (the first of each list above).
std::string_view CharsetName(Charset charset);
// The names users may give, for messages: "utf-8, latin1, windows-1252, cp850, cp437".
std::string_view CharsetNames();
// The names of the code pages alone, for messages: "latin1, windows-1252, cp850, cp437".
std::string_view CodePageNames();
// True for the one-byte sets that may hold record texts (every set but UTF-8).
inline bool IsCodePage(Charset charset) {
    return charset != Charset::kUtf8;
}

struct Conversion {
    enum Outcome : std::uint8_t {
        kOk,
        kInvalidInput,     // bytes that are no character of the source set (offset: the first)
        kUnrepresentable,  // a character the target set has not (character: it, in UTF-8)
    };
    Outcome outcome = kOk;
    std::size_t offset = 0;  // byte offset in the input of the character at fault
    std::string character;   // that character in UTF-8 (kUnrepresentable)
};

// Converts text from one set into another. On failure out holds what was converted before the
// fault. Nothing is ever replaced by a stand-in character.
Conversion ConvertText(Charset from, Charset to, std::string_view text, std::string& out);

// ConvertText, except that a character the target set lacks is written as its nearest plain
// form where iconv knows one (curly quotes as straight ones, a dash as '-', an ellipsis as ...);
// changed is set when any was. A character without one is still kUnrepresentable.
Conversion ConvertTextNearest(Charset from, Charset to, std::string_view text, std::string& out,
                              bool& changed);

// Record bytes of a code page as UTF-8, for people and scripts: never fails. A byte that the
// code page leaves undefined (81h, 8Dh, 8Fh, 90h, 9Dh of windows-1252) is shown as the Latin-1
// character of its code, so that every byte can be had back. UTF-8 given as the set: valid
// UTF-8 stands as it is, anything else is read as Latin-1.
std::string ToUtf8(Charset from, std::string_view bytes);

// Text that is UTF-8 with bytes of a code page set in (a message quoting a record text, a
// report of an earlier version): every UTF-8 character stands as it is, and the bytes that begin
// none are read in from (as ToUtf8 reads them). Never fails.
std::string Utf8WithBytesOf(Charset from, std::string_view text);

// The length of text without a UTF-8 character left incomplete at its end (a text cut short
// at a byte count), so that a cut UTF-8 text stays UTF-8.
std::size_t WholeUtf8Length(std::string_view text);

// Text for a terminal or a log: every control character (C0 but tab and those in keep, DEL,
// and the C1 characters U+0080 to U+009F of UTF-8) written as \xNN, so that a text of an import
// can neither move the cursor nor set a window's title nor clear the screen of whoever reads it.
std::string PrintableText(std::string_view utf8, std::string_view keep = {});

// True when every byte is below 80h.
bool IsAscii(std::string_view text);
// True when text is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);
// The length in bytes of the UTF-8 character that starts at text[i]; 0 when none does there
// (i must be below text.size()).
std::size_t Utf8CharacterLength(std::string_view text, std::size_t i);
// Characters of a text in the set (UTF-8: its lead bytes; a one-byte set: its bytes).
std::size_t CharacterCount(Charset charset, std::string_view text);

}  // namespace itpost
