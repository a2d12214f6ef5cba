// The value readers: the text of the current field into a string, an amount, an integer or a
// yes/no flag. A text that is not a value of the reader's kind is refused with 101; a converter's
// refusal counts the same, so a bad number is never stored as some other value.
#include <cstring>

#include "import/number_text.h"
#include "import/reader.h"

namespace itpost {

using namespace importtext;

bool ImportReader::CheckValueText(std::string_view text, int kind) const {
    std::size_t b = text.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return true;  // empty
    std::size_t e = text.find_last_not_of(kBlank);
    text = text.substr(b, e - b + 1);
    switch (kind) {
        case kKindLong:
        case kKindAmount:
        case kKindInteger:
            for (char c : text) {
                if (!IsDigit(c) && (c == '\0' || std::strchr("$%+,-.Ee", c) == nullptr))
                    return false;
            }
            return true;
        case kKindYesNo: {
            char c = text.front();
            if (c != '\0' && std::strchr(" 01FNTYfnty", c) != nullptr) return true;
            return c == '?' && layout_ == kLayoutDEL;
        }
        default:
            return false;
    }
}

// Upper case; blanks, "$", "%" and "," dropped; the exponent after the last "E" applied.
Status ImportReader::NormaliseNumber(Scratch& text, bool& exponent) {
    exponent = false;
    std::size_t e = Scratch::npos;
    for (std::size_t i = 0; i < text.n;) {
        char c = AsciiUpper(text.c[i]);
        if (c == kBlank || c == '$' || c == '%' || c == ',') {
            text.erase(i);
            continue;
        }
        text.c[i] = c;
        if (c == 'E') e = i;
        ++i;
    }
    if (e == Scratch::npos) return st::kOk;
    exponent = true;
    return ApplyExponent(text, e);
}

// Moves the point by the exponent: 1.25E2 is 125, 2.5E-1 is .25, 1.5E-2 is .015. A number with
// no point has it at its end (5E2 is 500, 5E-1 is .5). A sign in front or a minus at the end is
// set aside while the point moves, so the point never passes it.
Status ImportReader::ApplyExponent(Scratch& text, std::size_t e) {
    std::string_view exponentText(text.c + e, text.n - e);  // with its leading E
    std::int16_t x = 0;
    if (host_.textToInt16(exponentText, x) != st::kOk) return st::kNotFound;  // 12E, 1E+X
    text.n = e;

    char lead = 0;
    bool trailingMinus = false;
    if (text.n > 0 && (text.c[0] == '-' || text.c[0] == '+')) {
        lead = text.c[0];
        text.erase(0);
    } else if (text.n > 0 && text.c[text.n - 1] == '-') {
        trailingMinus = true;
        text.n -= 1;
    }
    if (!text.hasDigit()) return st::kNotFound;  // E5, -E5

    int shift = x;
    if (shift != 0) {
        std::size_t d = text.find('.');
        if (d == Scratch::npos) {
            text.append('.');
            d = text.n - 1;
        }
        if (shift > 0) {
            while (shift > 0 && d + 1 < text.n) {
                std::swap(text.c[d], text.c[d + 1]);
                ++d;
                --shift;
            }
            if (text.n > 0 && text.c[text.n - 1] == '.') text.n -= 1;
            if (shift > 0)
                text.append('0', static_cast<std::size_t>(std::min(shift, kMaxExponentZeros)));
        } else {
            while (shift < 0 && d > 0) {
                std::swap(text.c[d], text.c[d - 1]);
                --d;
                ++shift;
            }
            if (shift < 0)
                text.insert(1, '0', static_cast<std::size_t>(std::min(-shift, kMaxExponentZeros)));
        }
    }
    if (lead) text.insert(0, lead);
    if (trailingMinus) text.append('-');
    return st::kOk;
}

bool ImportReader::TakeValueText(Status& status, std::string_view& text, bool& cut) {
    bool bad;
    ReadFieldText(kScratchCapacity, bad, cut);
    text = std::string_view(fieldText_.data(), fieldLength_);
    status = bad ? st::kNotFound : st::kOk;
    return !bad;
}

std::string_view ImportReader::ReadString(std::size_t capacity, std::size_t n, Status& status) {
    bool bad, cut;
    ReadFieldText(kStringCapacity, bad, cut);
    if (bad) {
        status = st::kNotFound;
        return {};
    }
    status = st::kOk;
    if (IsTableLayout(layout_)) {
        // A new layout cuts nothing silently: a text longer than its field is an error unless
        // the user asked for the fixed layouts' cutting.
        if (csvLineBreak_) {
            Report(importmsg::kCsvLineBreak);
        } else if (LostDigitsInText()) {
            Report(importmsg::kLostDigits, CsvValueText());
        } else if (csvChars_ > capacity && !csvOptions_.cutLongTexts) {
            Report(importmsg::kCsvTooLong, std::to_string(csvChars_), std::to_string(capacity));
        }
        if (report_.message != 0 && report_.message != importmsg::kTransliterated) {
            status = st::kNotFound;
            return {};
        }
    }
    n = std::min({n, capacity, fieldLength_});
    return std::string_view(fieldText_.data(), n);
}

void ImportReader::ReadAmount(Decimal& value, int decimals, Status& status) {
    if (IsTableLayout(layout_)) return ReadCsvAmount(value, decimals, status);
    value = Decimal{};
    std::string_view text;
    bool cut = false;
    if (!TakeValueText(status, text, cut) || text.empty()) return;
    // A number longer than the scratch would be read as a part of itself.
    if (cut || !CheckValueText(text, kKindAmount)) {
        status = st::kNotFound;
        return;
    }
    Scratch s(text);
    bool exponent = false;
    if (NormaliseNumber(s, exponent) != st::kOk || !s.hasDigit()) {
        status = st::kNotFound;
        return;
    }
    // The minus sign: in front or at the end, nowhere else (1-2 is not a number).
    bool negative = false;
    std::size_t minus = s.find('-');
    if (minus != Scratch::npos) {
        if (minus != 0 && minus != s.n - 1) {
            status = st::kNotFound;
            return;
        }
        s.erase(minus);
        negative = true;
    }
    const std::size_t places = static_cast<std::size_t>(std::clamp(decimals, 0, kMaxDecimalPlaces));
    std::size_t point = s.find('.');
    // Implied decimals: 1234 is 12.34 and 5 is 0.05. Not once an exponent was applied: the
    // exponent already placed the point (1.25E2 is 125.00, 2.00000000E+008 is 200000000.00).
    if (places > 0 && point == Scratch::npos && !exponent) {
        while (s.n < places) s.insert(s.n == 0 ? 0 : s.n - 1, '0');
        s.insert(s.n - places, '.');
        point = s.n - places - 1;
    }
    // The text carries at least the places wanted, so the converter itself meets a value out of
    // range (a rescale after it would saturate without a word), and no more than it can hold.
    if (point != Scratch::npos) {
        std::size_t have = s.n - point - 1;
        if (have < places) s.append('0', places - have);
        if (have > static_cast<std::size_t>(kMaxDecimalPlaces))
            s.n = point + 1 + static_cast<std::size_t>(kMaxDecimalPlaces);
    } else if (places > 0) {
        s.append('.');
        s.append('0', places);
    }
    if (negative) s.append('-');
    Decimal v{};
    if (host_.decFromText(s.view(), v) != st::kOk) {  // 1.2.3, or beyond the range
        status = st::kNotFound;
        return;
    }
    if (static_cast<int>(v.places.get()) != static_cast<int>(places))
        host_.decRescale(static_cast<int>(places), v, 1);
    value = v;
}

void ImportReader::ReadInteger(std::int16_t& value, Status& status) {
    value = 0;
    std::int32_t wide = 0;
    ReadWhole(wide, kKindInteger, false, status);
    if (status == st::kOk) value = static_cast<std::int16_t>(wide);
}

void ImportReader::ReadLongInteger(std::int32_t& value, Status& status) {
    value = 0;
    std::int32_t wide = 0;
    ReadWhole(wide, kKindLong, true, status);
    if (status == st::kOk) value = wide;
}

void ImportReader::ReadWhole(std::int32_t& value, int kind, bool wide, Status& status) {
    if (IsTableLayout(layout_)) return ReadCsvWhole(value, kind, wide, status);
    value = 0;
    std::string_view text;
    bool cut = false;
    if (!TakeValueText(status, text, cut) || text.empty()) return;
    if (cut || !CheckValueText(text, kind)) {
        status = st::kNotFound;
        return;
    }
    Scratch s(text);
    bool exponent = false;
    if (NormaliseNumber(s, exponent) != st::kOk || !IsIntegerForm(s.view())) {
        status = st::kNotFound;  // 1-2-3, 1.2.3, 12E
        return;
    }
    std::size_t point = s.find('.');
    if (point != Scratch::npos) {
        bool trailingMinus = s.c[s.n - 1] == '-';
        s.n = point;  // the fraction is dropped, not rounded
        bool digits = s.hasDigit();
        if (!digits) s.append('0');  // .5 is 0
        if (trailingMinus) s.append('-');
    }
    if (WholeFromText(s.view(), wide, value) != st::kOk) {
        value = 0;  // beyond the field's range: 70000 for a 16-bit field
        status = st::kNotFound;
    }
}

Status ImportReader::WholeFromText(std::string_view text, bool wide, std::int32_t& value) {
    if (wide) return host_.textToInt32(text, value);
    std::int16_t narrow = 0;
    const Status converted = host_.textToInt16(text, narrow);
    value = narrow;
    return converted;
}

void ImportReader::ReadYesNo(std::uint8_t& flag, Status& status) {
    if (IsTableLayout(layout_)) return ReadCsvYesNo(flag, status);
    flag = 0;
    std::string_view text;
    bool cut = false;  // a flag reads its first character only: a long text is still a flag
    if (!TakeValueText(status, text, cut) || text.empty()) return;
    if (!CheckValueText(text, kKindYesNo)) {
        status = st::kNotFound;
        return;
    }
    flag = std::strchr(" 0FNfn", text.front()) != nullptr ? 0 : 1;
}

}  // namespace itpost
