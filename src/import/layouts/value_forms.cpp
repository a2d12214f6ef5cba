/*
 * Takes the texts and format codes of cells apart to find numbers, currencies, percentages and
 * item types. ReadNumberForm peels blanks, parentheses, signs, currencies and percent signs off
 * both ends of a shrinking view, then hands the rest to ReadBody, which checks it and rewrites it
 * with '.' as the decimal mark. Trimming and currency detection share DecodeAt, since their
 * characters may take several UTF-8 bytes. The remaining functions are separate tests on one text
 * each. Nothing is kept between calls; the tables are constant.
 */
#include "import/layouts/value_forms.h"

#include <array>
#include <charconv>
#include <cmath>

namespace itpost::valueforms {

namespace {

// The three-letter codes of the currencies in use, as banks and spreadsheets write them.
constexpr std::string_view kCurrencyCodes =
    "AED AFN ALL AMD ANG AOA ARS AUD AWG AZN BAM BBD BDT BGN BHD BIF BMD BND BOB BRL BSD BTN BWP "
    "BYN BZD CAD CDF CHF CLP CNY COP CRC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB EUR FJD FKP GBP "
    "GEL GHS GIP GMD GNF GTQ GYD HKD HNL HTG HUF IDR ILS INR IQD IRR ISK JMD JOD JPY KES KGS KHR "
    "KMF KPW KRW KWD KYD KZT LAK LBP LKR LRD LSL LYD MAD MDL MGA MKD MMK MNT MOP MRU MUR MVR MWK "
    "MXN MYR MZN NAD NGN NIO NOK NPR NZD OMR PAB PEN PGK PHP PKR PLN PYG QAR RON RSD RUB RWF SAR "
    "SBD SCR SDG SEK SGD SHP SLE SLL SOS SRD SSP STN SVC SYP SZL THB TJS TMT TND TOP TRY TTD TWD "
    "TZS UAH UGX USD UYU UZS VES VND VUV WST XAF XCD XOF XPF YER ZAR ZMW ZWL";

// The Unicode currency symbols (general category Sc).
bool IsCurrencySymbol(char32_t c) {
    switch (c) {
        case 0x24:
        case 0xA2:
        case 0xA3:
        case 0xA4:
        case 0xA5:
        case 0x58F:
        case 0x60B:
        case 0x7FE:
        case 0x7FF:
        case 0x9F2:
        case 0x9F3:
        case 0x9FB:
        case 0xAF1:
        case 0xBF9:
        case 0xE3F:
        case 0x17DB:
        case 0xA838:
        case 0xFDFC:
        case 0xFE69:
        case 0xFF04:
        case 0xFFE0:
        case 0xFFE1:
        case 0xFFE5:
        case 0xFFE6:
            return true;
        default:
            return c >= 0x20A0 && c <= 0x20C0;
    }
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}

bool IsCurrencyCode(std::string_view code) {
    if (code.size() != 3) return false;
    for (char c : code)
        if (c < 'A' || c > 'Z') return false;
    // Each code and the space after it take four bytes, so codes start at multiples of four. A
    // string piece of the table must therefore end in a space unless it is the last one; without
    // it all later codes would be missed.
    for (std::size_t at = 0; at + 3 <= kCurrencyCodes.size(); at += 4)
        if (kCurrencyCodes.substr(at, 3) == code) return true;
    return false;
}

// The code point of the UTF-8 sequence at the start of text and its length; 0 when it is none.
std::size_t DecodeAt(std::string_view text, char32_t& c) {
    if (text.empty()) return 0;
    const auto b = static_cast<unsigned char>(text[0]);
    std::size_t n = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || text.size() < n) return 0;
    // The lead byte gives its low bits and each following byte adds six: E2 82 AC starts as 2,
    // becomes 0x82, then 0x20AC, the euro sign.
    c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < n; ++i) {
        const auto k = static_cast<unsigned char>(text[i]);
        if ((k & 0xC0) != 0x80) return 0;
        c = (c << 6) | (k & 0x3F);
    }
    return n;
}

// Blanks around a value: the space, and the no-break spaces spreadsheets put between a number
// and its currency.
std::size_t BlankAt(std::string_view t) {
    if (!t.empty() && (t[0] == ' ' || t[0] == '\t')) return 1;
    char32_t c = 0;
    const std::size_t n = DecodeAt(t, c);
    // A failed decode may leave a half-built value in c, so c counts only when n says that a
    // sequence was read.
    return n > 1 && (c == 0xA0 || c == 0x202F || c == 0x2009 || c == 0x2007) ? n : 0;
}
std::size_t BlankAtEnd(std::string_view t) {
    // The longest blank known to BlankAt takes three bytes. The length must match exactly: for the
    // ending " 5" BlankAt finds one byte, not two, so the 5 is not cut off.
    for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n)
        if (BlankAt(t.substr(t.size() - n)) == n) return n;
    return 0;
}

std::string_view Trim(std::string_view t) {
    while (std::size_t n = BlankAt(t)) t.remove_prefix(n);
    while (std::size_t n = BlankAtEnd(t)) t.remove_suffix(n);
    return t;
}

// The digits, point and exponent of a number, grouping removed; false when body is none.
bool ReadBody(std::string_view body, char point, char group, std::string& out) {
    // Clearing here lets a caller use the same string for a second attempt. After a false return
    // out may hold part of a number: "1,23" appends the 1 before its second group fails.
    out.clear();
    std::string_view exponent;
    const std::size_t e = body.find_first_of("Ee");
    if (e != std::string_view::npos) {
        exponent = body.substr(e + 1);
        body = body.substr(0, e);
        std::string_view digits = exponent;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
        if (digits.empty()) return false;
        for (char c : digits)
            if (!IsDigitChar(c)) return false;
    }
    // The first decimal mark splits the number. A second one, or a grouping mark after it, lands
    // in the fraction and fails the digit check there, as in "1.2.3".
    const std::size_t p = body.find(point);
    std::string_view whole = body.substr(0, p);
    const std::string_view fraction =
        p == std::string_view::npos ? std::string_view() : body.substr(p + 1);
    for (char c : fraction)
        if (!IsDigitChar(c)) return false;
    if (whole.find(group) != std::string_view::npos) {
        // Groups of three, the first of one to three digits: 1,234,567.
        if (!exponent.empty() || e != std::string_view::npos) return false;
        std::size_t at = 0, index = 0;
        while (true) {
            const std::size_t next = whole.find(group, at);
            // At the last group next is npos, and the huge count then makes substr take all that
            // is left.
            const std::string_view part = whole.substr(at, next - at);
            // "1234,567" fails on its four-digit first group, ",123" on an empty one and "12,50"
            // on a two-digit second one.
            if (part.empty() || part.size() > 3 || (index > 0 && part.size() != 3)) return false;
            for (char c : part)
                if (!IsDigitChar(c)) return false;
            out.append(part);
            if (next == std::string_view::npos) break;
            at = next + 1;
            ++index;
        }
    } else {
        for (char c : whole)
            if (!IsDigitChar(c)) return false;
        out.append(whole);
    }
    // Digits are needed on one side of the mark: ".5" gives ".5" and "5." gives "5", but an empty
    // text, "." and "E5" are refused.
    if (out.empty() && fraction.empty()) return false;
    if (!fraction.empty()) {
        out.push_back('.');
        out.append(fraction);
    }
    if (e != std::string_view::npos) {
        out.push_back('E');
        out.append(exponent);
    }
    return true;
}

}  // namespace

std::size_t CurrencyAtStart(std::string_view text) {
    // A letter right after the code means a longer word: "USD5" starts with a currency, "USDT"
    // does not.
    if (text.size() >= 3 && IsCurrencyCode(text.substr(0, 3)) &&
        (text.size() == 3 || !IsLetter(text[3])))
        return 3;
    char32_t c = 0;
    const std::size_t n = DecodeAt(text, c);
    return n > 0 && IsCurrencySymbol(c) ? n : 0;
}

std::size_t CurrencyAtEnd(std::string_view text) {
    const std::size_t size = text.size();
    if (size >= 3 && IsCurrencyCode(text.substr(size - 3)) &&
        (size == 3 || !IsLetter(text[size - 4])))
        return 3;
    std::size_t start = size;
    // Steps back over continuation bytes to the lead byte of the last character, at most four
    // bytes, the longest UTF-8 sequence.
    while (start > 0 && size - start < 4) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    char32_t c = 0;
    const std::size_t n = DecodeAt(text.substr(start), c);
    // The sequence must end exactly where the text does; otherwise a stray byte after a "$" would
    // be counted as part of the sign.
    return n > 0 && start + n == size && IsCurrencySymbol(c) ? n : 0;
}

NumberForm ReadNumberForm(std::string_view text, bool decimalComma, bool amount) {
    NumberForm form;
    std::string_view t = Trim(text);
    bool parentheses = false, percent = false;
    char sign = 0;
    if (amount && t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        parentheses = true;
        t = Trim(t.substr(1, t.size() - 2));
    }
    auto takeCurrency = [&](std::size_t n, bool atStart) {
        // The currency is copied before t shrinks. It stays in the form even if the rest turns out
        // to be no number, so callers must look at outcome first.
        form.currency = std::string(atStart ? t.substr(0, n) : t.substr(t.size() - n));
        if (atStart)
            t.remove_prefix(n);
        else
            t.remove_suffix(n);
        t = Trim(t);
    };
    // A sign and a currency before the number, in either order: -£4.00, £-4.00.
    for (int i = 0; i < 2 && !t.empty(); ++i) {
        // One item is taken per pass, so two passes cover both orders: "£-4.00" loses the £, then
        // the minus. A second sign is left in place and makes ReadBody fail.
        if (!sign && (t.front() == '-' || t.front() == '+')) {
            sign = t.front();
            t = Trim(t.substr(1));
        } else if (amount && form.currency.empty()) {
            if (const std::size_t n = CurrencyAtStart(t)) takeCurrency(n, true);
        }
    }
    // After it: a percent sign, a currency, a minus (12.50-), as spreadsheets write them.
    for (int i = 0; i < 3 && !t.empty(); ++i) {
        // Three passes allow the three endings in whatever order they come: "12.50 EUR-" loses the
        // minus, then EUR. A minus is left alone when a sign was already read, so "-5-" is no
        // number.
        if (!percent && t.back() == '%') {
            percent = true;
            t = Trim(t.substr(0, t.size() - 1));
        } else if (!sign && t.back() == '-') {
            sign = '-';
            t = Trim(t.substr(0, t.size() - 1));
        } else if (amount && form.currency.empty()) {
            if (const std::size_t n = CurrencyAtEnd(t)) takeCurrency(n, false);
        }
    }
    if (parentheses && sign) return form;  // (-12.50) says minus twice
    const char point = decimalComma ? ',' : '.';
    const char group = decimalComma ? '.' : ',';
    std::string body;
    if (!ReadBody(t, point, group, body)) {
        // Read with the other decimal mark it would be a number: say so.
        if (ReadBody(t, group, point, body))
            form.hint = decimalComma ? "with a decimal point: without --decimal-comma"
                                     : "with a decimal comma: --decimal-comma";
        return form;
    }
    const bool negative = parentheses || sign == '-';
    form.text = negative ? "-" + body : body;
    // The percent value is not divided: "5%" gives the text "5" with kPercent, and the caller has
    // to deal with the scale.
    form.outcome = percent ? NumberForm::kPercent : NumberForm::kNumber;
    return form;
}

bool NumberLostDigits(std::string_view numberText) {
    if (numberText.find_first_of("Ee") != std::string_view::npos) return true;
    double value = 0;
    const char* end = numberText.data() + numberText.size();
    const auto r = std::from_chars(numberText.data(), end, value);
    // A text that does not read completely as a finite number gives false: no loss can be shown
    // for it.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(value)) return false;
    // Fifteen significant digits give the number back: nothing was lost (19.9899999999999999998
    // is 19.99 written out in full). A number that needs more held more than a cell keeps.
    std::array<char, 64> buffer;
    // 1234567890123456789 comes back from fifteen digits as 1234567890123460000, a different
    // value, so digits were lost.
    const auto w = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::general, 15);
    double back = 0;
    std::from_chars(buffer.data(), w.ptr, back);
    return back != value;
}

bool TextLooksScientific(std::string_view t) {
    // 5.01235E+12, -1.2E-05: a signed exponent, as spreadsheets show one.
    const std::size_t e = t.find_first_of("Ee");
    // Neither side of the E may be empty, which also makes the front() calls below valid.
    if (e == std::string_view::npos || e == 0 || e + 1 >= t.size()) return false;
    std::string_view mantissa = t.substr(0, e), exponent = t.substr(e + 1);
    if (mantissa.front() == '-' || mantissa.front() == '+') mantissa.remove_prefix(1);
    // The sign is required, so a text such as "12E5" is not taken for scientific notation.
    if (exponent.front() != '+' && exponent.front() != '-') return false;
    exponent.remove_prefix(1);
    if (mantissa.empty() || exponent.empty() || !IsDigitChar(mantissa.front())) return false;
    bool point = false;
    for (char c : mantissa) {
        if (c == '.' && !point) {
            point = true;
        } else if (!IsDigitChar(c)) {
            return false;
        }
    }
    for (char c : exponent)
        if (!IsDigitChar(c)) return false;
    return true;
}

bool FormatShowsPercent(std::string_view code) {
    // A % outside quoted text ("%"), brackets ([Red]) and after no backslash (\%).
    bool quoted = false, bracket = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        // Quotes are tested first, so a bracket, semicolon or percent sign inside quoted text has
        // no effect.
        if (quoted) {
            quoted = c != '"';
        } else if (bracket) {
            bracket = c != ']';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[') {
            bracket = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character stands for itself (or for its width)
        } else if (c == ';') {
            // "0.00%;-0.00%" has already returned true by this point, while "0;0%" ends here with
            // false.
            return false;  // the sections after the first are for other signs of the number
        } else if (c == '%') {
            return true;
        }
    }
    return false;
}

std::optional<std::uint8_t> ItemTypeOf(std::string_view text) {
    // The order is the records': 0 Tangible, 1 Fixed Dummy Cost, 2 Variable Dummy Cost, 3 Other
    // Intangible.
    static constexpr std::array<std::string_view, 4> kNames = {
        "TANGIBLE", "FIXED DUMMY COST", "VARIABLE DUMMY COST", "OTHER INTANGIBLE"};
    // A letter's position is the type's number, so this order must match kNames: V is at 2, as is
    // VARIABLE DUMMY COST.
    static constexpr std::string_view kLetters = "TFVI";
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() == 1) {
        if (text[0] >= '0' && text[0] <= '3') return static_cast<std::uint8_t>(text[0] - '0');
        const char upper =
            (text[0] >= 'a' && text[0] <= 'z') ? static_cast<char>(text[0] - 32) : text[0];
        const std::size_t at = kLetters.find(upper);
        if (at != std::string_view::npos) return static_cast<std::uint8_t>(at);
        return std::nullopt;
    }
    std::string upper;
    for (char c : text) upper.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
    // The whole name must match, inner spaces included. An empty text matches no name and gives
    // none.
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (upper == kNames[i]) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

}  // namespace itpost::valueforms
