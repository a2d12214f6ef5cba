#include "host/host.h"

#include <fmt/format.h>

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
void Host::decFromLong(std::int32_t v, Decimal& result) {
    result = DecimalFromLong(v);
}
std::int32_t Host::decToLong(const Decimal& a) {
    return DecimalToLong(a);
}
void Host::decRescale(int places, Decimal& a, int mode) {
    DecimalRescale(places, a, mode);
}

// A host without a store of its own has no trial to offer.
Status Host::beginTrial() {
    return st::kInvalidParameter;
}
Status Host::endTrial() {
    return st::kOk;
}
bool Host::beginEntryGroups() {
    return false;
}
bool Host::entryPointDue() {
    return false;
}
Status Host::keepEntryPoint(const RunPoint&) {
    return st::kOk;
}
Status Host::endEntryGroups(const RunPoint&) {
    return st::kOk;
}
void Host::abandonEntryGroups() {}

void Host::setRunContext(const HostContext& ctx) {
    writeContext(ctx);
}
void Host::showProgress(std::int64_t, std::int64_t, std::int64_t) {}

Status Host::removeFile(std::string_view) {
    return st::kOk;
}
bool Host::interrupted() {
    return false;
}

namespace {
// Parameter k's text follows a byte of value k.
constexpr int kParamCount = 3;

bool IsMark(char c) {
    return c >= 1 && c <= kParamCount;
}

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
    if (v > std::numeric_limits<T>::max() || v < std::numeric_limits<T>::min())
        return st::kNotFound;
    value = static_cast<T>(v);
    return st::kOk;
}
}  // namespace

Status Host::textToInt16(std::string_view text, std::int16_t& value) {
    return TextToInt(text, value);
}
Charset Host::codePage() {
    return Charset::kLatin1;
}
Status Host::textToInt32(std::string_view text, std::int32_t& value) {
    return TextToInt(text, value);
}

std::string Host::numberText(std::int32_t value) {
    return std::to_string(value);
}

std::string Host::dayDigits(std::int32_t day) {
    int y, m, d;
    CivilFromHostDate(day, y, m, d);
    return fmt::format("{:02}{:02}{:04}", m, d, ((y % 10000) + 10000) % 10000);
}

std::int32_t Host::makeDate(int month, int day, int year) {
    return HostDateFromCivil(year, month, day);
}

}  // namespace itpost
