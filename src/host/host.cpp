#include "host/host.h"

#include <cstdio>
#include <limits>

namespace itpost {

void Host::decArith(DecOp op, const Decimal& a, const Decimal& b, Decimal& result) {
    Decimal r;
    DecimalArith(op, a, b, r);
    result = r;
}
void Host::decSqrt(const Decimal& a, Decimal& result) {
    Decimal r;
    DecimalSqrt(a, r);
    result = r;
}
bool Host::decCompare(DecCmp code, const Decimal& a, const Decimal& b) {
    return DecimalCompare(code, a, b);
}
Status Host::decFromText(std::string_view text, Decimal& result) {
    return DecimalFromText(text, result);
}
void Host::decFromLong(std::int32_t v, Decimal& result) { result = DecimalFromLong(v); }
std::int32_t Host::decToLong(const Decimal& a) { return DecimalToLong(a); }
void Host::decRescale(int places, Decimal& a, int mode) { DecimalRescale(places, a, mode); }

// A host without a store of its own has no trial to offer.
Status Host::beginTrial() { return st::kInvalidParameter; }
Status Host::endTrial() { return st::kOk; }

void Host::setRunContext(const HostContext& ctx) {
    writeContext(ctx);
}
Status Host::removeFile(std::string_view) {
    return st::kOk;
}
bool Host::interrupted() {
    return false;
}

namespace {
// Parameter k's text follows a byte of value k.
constexpr int kParamCount = 3;

bool IsMark(char c) { return c >= 1 && c <= kParamCount; }

// Splits a parameter block into its texts.
void SplitParams(const MessageParams& params, std::string (&p)[kParamCount]) {
    for (std::string& text : p) text.clear();
    std::string* cur = nullptr;
    for (char c : params.view()) {
        if (IsMark(c)) {
            cur = &p[c - 1];
        } else if (cur) {
            cur->push_back(c);
        }
    }
}
}  // namespace

std::string MessageParameter(const MessageParams& params, int n) {
    if (n < 1 || n > kParamCount) return {};
    std::string p[kParamCount];
    SplitParams(params, p);
    return p[n - 1];
}

void Host::setTextParameter(std::string_view text, int n, MessageParams& params) {
    if (n < 1 || n > kParamCount) return;
    std::string p[kParamCount];
    SplitParams(params, p);
    std::string clean;
    for (char c : text) clean.push_back(IsMark(c) ? ' ' : c);
    p[n - 1] = clean;
    std::string block;
    for (int k = 1; k <= kParamCount; ++k) {
        if (!p[k - 1].empty() || n == k) {
            block += static_cast<char>(k);
            block += p[k - 1];
        }
    }
    params.assign(block);
}

void Host::setNumberParameter(std::int32_t value, int n, MessageParams& params) {
    setTextParameter(numberText(value), n, params);
}

std::string Host::choiceText(int position, std::string_view text, std::string_view list,
                             int width) {
    std::string word;
    if (position < 0) {
        word = std::string(text);
    } else {
        int k = 0;
        std::size_t start = 0;
        while (true) {
            std::size_t comma = list.find(',', start);
            if (k == position) {
                word = std::string(list.substr(start, comma == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : comma - start));
                break;
            }
            if (comma == std::string_view::npos) break;
            start = comma + 1;
            ++k;
        }
    }
    if (width > 0 && word.size() > static_cast<std::size_t>(width)) word.resize(width);
    return word;
}

namespace {
// Optional "E" (an exponent text), then a leading sign or a trailing minus, then digits.
template <typename T>
Status TextToInt(std::string_view text, T& value) {
    if (!text.empty() && (text.front() == 'E' || text.front() == 'e')) text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    } else if (!text.empty() && text.back() == '-') {
        negative = true;
        text.remove_suffix(1);
    }
    if (text.empty()) return st::kNotFound;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return st::kNotFound;
        v = v * 10 + (c - '0');
        if (v > static_cast<long long>(std::numeric_limits<T>::max()) + 1) return st::kNotFound;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<T>::max() || v < std::numeric_limits<T>::min()) return st::kNotFound;
    value = static_cast<T>(v);
    return st::kOk;
}
}  // namespace

Status Host::textToInt16(std::string_view text, std::int16_t& value) { return TextToInt(text, value); }
Charset Host::codePage() { return Charset::kLatin1; }
Status Host::textToInt32(std::string_view text, std::int32_t& value) { return TextToInt(text, value); }

std::string Host::numberText(std::int32_t value) { return std::to_string(value); }

// Days from civil date, proleptic Gregorian (after H. Hinnant's public-domain algorithm).
namespace {
long DaysFromCivil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}
void CivilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long yy = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}
const long kHostEpoch = DaysFromCivil(1899, 11, 1);  // host day 0
}  // namespace

std::int32_t HostDateFromCivil(int year, int month, int day) {
    return static_cast<std::int32_t>(DaysFromCivil(year, static_cast<unsigned>(month),
                                                   static_cast<unsigned>(day)) -
                                     kHostEpoch);
}
void CivilFromHostDate(std::int32_t date, int& year, int& month, int& day) {
    CivilFromDays(static_cast<long>(date) + kHostEpoch, year, month, day);
}

std::string Host::dayDigits(std::int32_t day) {
    int y, m, d;
    CivilFromHostDate(day, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%04d", m % 100, d % 100, ((y % 10000) + 10000) % 10000);
    return buf;
}

std::int32_t Host::makeDate(int month, int day, int year) { return HostDateFromCivil(year, month, day); }

}  // namespace itpost
