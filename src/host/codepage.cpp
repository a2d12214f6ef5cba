/*
 * Converts texts between UTF-8 and the 8-bit code pages, and makes texts of doubtful encoding fit
 * to show. UTF-8 is the middle form: ConvertText first reads the source into it and then writes
 * the target from it, which lets it tell bad input from a character the target lacks.
 * ConvertTextNearest tries ConvertText first and goes character by character only when that finds
 * such a character. ToUtf8 and Utf8WithBytesOf take the other course and fall back to Latin-1
 * instead of failing. The iconv descriptors are shared by all callers, kept after first use, and
 * used only under a lock.
 */
#include "host/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

namespace itpost {

namespace {

struct CharsetInfo {
    Charset charset;
    std::string_view iconvName;
    std::array<std::string_view, 3> names;  // the first is this system's own
};

// The rows stand in the order of the Charset enumerators, because InfoOf uses the enumerator's
// value as the index: kCp850 is 3 and finds the fourth row. A new set must take the same place in
// both.
constexpr std::array<CharsetInfo, 5> kCharsets{{
    {Charset::kUtf8, "UTF-8", {"utf-8", "utf8", ""}},
    {Charset::kLatin1, "ISO-8859-1", {"latin1", "iso-8859-1", "latin-1"}},
    {Charset::kWindows1252, "WINDOWS-1252", {"windows-1252", "cp1252", ""}},
    {Charset::kCp850, "IBM850", {"cp850", "ibm850", ""}},
    {Charset::kCp437, "IBM437", {"cp437", "ibm437", ""}},
}};

const CharsetInfo& InfoOf(Charset charset) {
    return kCharsets[static_cast<std::size_t>(charset)];
}

// Folds only A to Z, so the result does not depend on the locale; 'U' (85) becomes 'u' (117).
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// One conversion descriptor per pair of sets, opened on first use and kept: opening one costs
// far more than a field's conversion.
class Converters {
  public:
    ~Converters() {
        for (auto& row : cd_)
            for (iconv_t& cd : row)
                if (cd != kNone) iconv_close(cd);
    }
    // Runs f with the descriptor from -> to (reset to its initial state), under a lock: a
    // descriptor holds state between calls.
    template <typename F>
    bool With(Charset from, Charset to, F&& f) {
        // The lock is held until f returns, so f must not start another conversion through this
        // object: the mutex is not recursive and the thread would wait for itself.
        std::lock_guard<std::mutex> guard(mutex_);
        iconv_t& cd = cd_[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)];
        if (cd == kNone) {
            cd = iconv_open(std::string(InfoOf(to).iconvName).c_str(),
                            std::string(InfoOf(from).iconvName).c_str());
            // A failed open leaves kNone in the cell, the same value as "not opened yet", so the
            // next call for this pair tries again.
            if (cd == kNone) return false;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        f(cd);
        return true;
    }

  private:
    // The value iconv_open returns on failure, and so never a usable descriptor.
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    std::mutex mutex_;
    // Each cell must be spelled out as kNone. A cell left out of the initialiser would be a null
    // value, which With would take for an open descriptor; when kCharsets grows, a row and a
    // column must be added here.
    std::array<std::array<iconv_t, kCharsets.size()>, kCharsets.size()> cd_{{
        {kNone, kNone, kNone, kNone, kNone},
        {kNone, kNone, kNone, kNone, kNone},
        {kNone, kNone, kNone, kNone, kNone},
        {kNone, kNone, kNone, kNone, kNone},
        {kNone, kNone, kNone, kNone, kNone},
    }};
};

// Created on the first call, which the language makes safe between threads, and destroyed at exit,
// when the descriptors are closed.
Converters& TheConverters() {
    static Converters converters;
    return converters;
}

// iconv of the whole text; false at the first byte it cannot take, whose offset is set.
bool Iconv(Charset from, Charset to, std::string_view text, std::string& out,
           std::size_t& badOffset) {
    out.clear();
    bool ok = true;
    const bool opened = TheConverters().With(from, to, [&](iconv_t cd) {
        char* in = const_cast<char*>(text.data());
        std::size_t inLeft = text.size();
        std::array<char, 1024> chunk;
        while (inLeft > 0) {
            char* o = chunk.data();
            std::size_t oLeft = chunk.size();
            const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
            out.append(chunk.data(), chunk.size() - oLeft);
            // E2BIG only says that the chunk is full: what it holds has been appended, in and
            // inLeft have moved on, and the loop continues with an empty chunk. Any other error
            // ends the conversion, with out holding what came before the fault.
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
                ok = false;  // EILSEQ, or EINVAL: a character cut off at the end
                badOffset = text.size() - inLeft;
                return;
            }
        }
    });
    // Without a descriptor nothing was read, so the failure is put at offset 0 and out stays
    // empty.
    if (!opened) {
        badOffset = 0;
        return false;
    }
    return ok;
}

// The length of the UTF-8 sequence at s[i], 0 when there is none.
std::size_t Utf8Sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    // The range allowed for the second byte, narrowed below for four lead bytes. E0h and F0h raise
    // the lower bound to shut out overlong forms: E0 80 80 would be a three-byte spelling of zero.
    // F4h lowers the upper bound to stop at U+10FFFF. Lead bytes C0h and C1h could only begin
    // overlong forms and are refused outright.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise pass the end of a text cut inside a
    // character.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

// Codes from 80h take two bytes, the top two bits in the first and the low six in the second: E9h
// gives C3h (C0h | 3) and A9h (80h | 29h).
void AppendLatin1AsUtf8(unsigned char c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

bool CharsetFromName(std::string_view name, Charset& charset) {
    for (const CharsetInfo& info : kCharsets) {
        for (std::string_view n : info.names) {
            // The test for an empty n keeps an empty name from matching an unused place in the
            // list. When nothing matches, charset is left as the caller had it.
            if (!n.empty() && SameIgnoringCase(n, name)) {
                charset = info.charset;
                return true;
            }
        }
    }
    return false;
}

std::string_view CharsetName(Charset charset) {
    return InfoOf(charset).names[0];
}

std::string_view CharsetNames() {
    return "utf-8, latin1, windows-1252, cp850, cp437";
}

// Cuts the first name off the full list, so CharsetNames must go on beginning with "utf-8, ".
std::string_view CodePageNames() {
    return CharsetNames().substr(std::string_view("utf-8, ").size());
}

// Steps back over at most three continuation bytes to the byte before them and asks whether that
// lead byte promised more than is there. For 61 E2 82, k stops at 2, the lead E2h needs 3 bytes
// and only 2 are present, so the length is 1. Only the end is looked at; the text is not
// validated.
std::size_t WholeUtf8Length(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t k = n;
    while (k > 0 && n - k < 3 && (static_cast<unsigned char>(text[k - 1]) & 0xC0) == 0x80) --k;
    // Empty text, or nothing but continuation bytes: no lead byte to judge by, so the length stays
    // whole.
    if (k == 0) return n;
    const unsigned char lead = static_cast<unsigned char>(text[k - 1]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return lead >= 0xC0 && n - (k - 1) < need ? k - 1 : n;
}

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t Utf8CharacterLength(std::string_view text, std::size_t i) {
    return Utf8Sequence(text, i);
}

// For UTF-8 this counts the bytes that are not continuation bytes, which equals the number of
// characters only when the text is valid.
std::size_t CharacterCount(Charset charset, std::string_view text) {
    if (charset != Charset::kUtf8) return text.size();
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

Conversion ConvertText(Charset from, Charset to, std::string_view text, std::string& out) {
    Conversion result;
    if (from == to && from != Charset::kUtf8) {
        out.assign(text);  // every byte is a character of a one-byte set
        return result;
    }
    if (IsAscii(text)) {
        out.assign(text);
        return result;
    }
    // Through UTF-8, so that a byte the source does not know is told apart from a character
    // the target cannot hold. The first fault of the text is the one reported: up to a byte
    // that is no character, the characters before it are converted on.
    std::string utf8;
    std::size_t bad = 0;
    std::size_t invalidAt = std::string_view::npos;
    if (from == Charset::kUtf8) {
        std::size_t i = 0;
        // Stops at the first byte that begins no valid character; i is then the length of the
        // valid part, which alone is converted on.
        for (std::size_t n = 0; i < text.size() && (n = Utf8Sequence(text, i)) != 0;) i += n;
        if (i < text.size()) invalidAt = i;
        utf8.assign(text.substr(0, i));
    } else if (!Iconv(from, Charset::kUtf8, text, utf8, bad)) {
        invalidAt = bad;  // utf8 holds the characters before it
    }
    if (to == Charset::kUtf8) {
        out = std::move(utf8);
    } else if (!Iconv(Charset::kUtf8, to, utf8, out, bad)) {
        result.outcome = Conversion::kUnrepresentable;
        const std::size_t n =
            bad < utf8.size() ? std::max<std::size_t>(Utf8Sequence(utf8, bad), 1) : 0;
        // bad is an offset in utf8, not in the input. For the windows-1252 bytes E9 80 into
        // Latin-1, utf8 is C3 A9 E2 82 AC and bad is 2; one character stands before it, so the
        // offset reported is 1, the byte 80h. In a one-byte set characters and bytes count alike;
        // a UTF-8 source is walked again to turn the count into bytes.
        result.character = utf8.substr(bad, n);
        // Where the character stood in the input: count the characters before it.
        const std::size_t before = CharacterCount(Charset::kUtf8, utf8.substr(0, bad));
        if (from == Charset::kUtf8) {
            std::size_t i = 0;
            for (std::size_t k = 0; k < before && i < text.size(); ++k) i += Utf8Sequence(text, i);
            result.offset = i;
        } else {
            result.offset = before;
        }
        return result;
    }
    // Reached only when all that came before the invalid byte could be written, so a character the
    // target lacks is reported ahead of a later invalid byte.
    if (invalidAt != std::string_view::npos) {
        result.outcome = Conversion::kInvalidInput;
        result.offset = invalidAt;
    }
    return result;
}

std::string ToUtf8(Charset from, std::string_view bytes) {
    if (IsAscii(bytes)) return std::string(bytes);
    std::string out;
    if (from == Charset::kUtf8) {
        if (IsValidUtf8(bytes)) return std::string(bytes);
        // One invalid byte makes the whole text Latin-1, its valid multi-byte characters included;
        // Utf8WithBytesOf is the one that keeps those.
        from = Charset::kLatin1;
    }
    if (from == Charset::kLatin1) {
        out.reserve(bytes.size() * 2);
        for (char c : bytes) AppendLatin1AsUtf8(static_cast<unsigned char>(c), out);
        return out;
    }
    // Byte by byte where the whole does not convert: a byte the code page leaves undefined is
    // the Latin-1 character of its code.
    std::string piece;
    std::size_t bad = 0;
    // The quick way, the whole text at once. On failure out holds a partial result, which is
    // cleared before the bytes are taken singly.
    if (Iconv(from, Charset::kUtf8, bytes, out, bad)) return out;
    out.clear();
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 || !Iconv(from, Charset::kUtf8, std::string_view(&c, 1), piece, bad)) {
            AppendLatin1AsUtf8(u, out);
        } else {
            out += piece;
        }
    }
    return out;
}

// Collects neighbouring bytes that begin no character into a run and converts the run when the
// next valid character, or the end, is reached. For 61 82 62 with cp850, 'a' is copied, 82h
// becomes a run of one byte and is written as é, then 'b' follows.
std::string Utf8WithBytesOf(Charset from, std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    std::string out;
    std::size_t run = 0;  // where the bytes that begin no UTF-8 character started
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Sequence(text, i);
        if (n == 0) {
            ++i;
            continue;
        }
        if (run < i) out += ToUtf8(from, text.substr(run, i - run));
        out.append(text.substr(i, n));
        i += n;
        run = i;
    }
    out += ToUtf8(from, text.substr(run));
    return out;
}

namespace {

// UTF-8 into a code page with iconv's transliteration: one descriptor per code page, kept.
bool IconvNearest(Charset to, std::string_view character, std::string& out) {
    static std::mutex mutex;
    static std::array<iconv_t, kCharsets.size()> cds = [] {
        std::array<iconv_t, kCharsets.size()> a;
        a.fill(reinterpret_cast<iconv_t>(-1));
        return a;
    }();
    std::lock_guard<std::mutex> guard(mutex);
    iconv_t& cd = cds[static_cast<std::size_t>(to)];
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        cd = iconv_open((std::string(InfoOf(to).iconvName) + "//TRANSLIT").c_str(), "UTF-8");
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(character.data());
    std::size_t inLeft = character.size();
    std::array<char, 32> chunk;
    char* o = chunk.data();
    std::size_t oLeft = chunk.size();
    const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.assign(chunk.data(), chunk.size() - oLeft);
    // iconv writes '?' for a character it knows no plain form of: that is a stand-in, not it.
    return r != static_cast<std::size_t>(-1) && inLeft == 0 && !out.empty() &&
           out.find('?') == std::string::npos;
}

}  // namespace

Conversion ConvertTextNearest(Charset from, Charset to, std::string_view text, std::string& out,
                              bool& changed) {
    changed = false;
    Conversion result = ConvertText(from, to, text, out);
    if (result.outcome != Conversion::kUnrepresentable || to == Charset::kUtf8) return result;
    std::string utf8;
    // Reads the whole input before any character is replaced: ConvertText stopped at the first
    // character the target lacks, so an invalid byte may still follow it, and that fault is then
    // the one returned.
    const Conversion read = ConvertText(from, Charset::kUtf8, text, utf8);
    if (read.outcome != Conversion::kOk) return read;
    out.clear();
    std::string piece;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = std::max<std::size_t>(Utf8Sequence(utf8, i), 1);
        const std::string_view character = std::string_view(utf8).substr(i, n);
        std::size_t bad = 0;
        if (n == 1) {
            out.append(character);
        } else if (Iconv(Charset::kUtf8, to, character, piece, bad)) {
            out.append(piece);
        } else if (IconvNearest(to, character, piece)) {
            out.append(piece);
            changed = true;
        } else {
            result.character = std::string(character);
            return result;
        }
        i += n;
    }
    result = Conversion{};
    return result;
}

// Expects UTF-8: a byte from 80h to 9Fh is escaped only after C2h, as it may otherwise be part of
// an ordinary character. Bytes of a code page should go through ToUtf8 first. keep applies to the
// codes below 20h alone; DEL and the C1 characters are escaped even when it names them.
std::string PrintableText(std::string_view utf8, std::string_view keep) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(utf8.size());
    auto escaped = [&](unsigned char code) {
        shown += "\\x";
        shown.push_back(kHex[code >> 4]);
        shown.push_back(kHex[code & 0xF]);
    };
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c < 0x20 && c != '\t' && keep.find(static_cast<char>(c)) == std::string_view::npos) ||
            c == 0x7F) {
            escaped(c);
        } else if (c == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // Moves past the C2h and writes only the second byte, which equals the character's
            // code: C2 85 is U+0085 and is shown as \x85.
            escaped(static_cast<unsigned char>(utf8[++i]));
        } else {
            shown.push_back(static_cast<char>(c));
        }
    }
    return shown;
}

}  // namespace itpost
