#include "host/dates.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

namespace itpost {

namespace {

namespace chr = std::chrono;

constexpr chr::sys_days kHostDayZero = chr::sys_days{chr::year{1899} / chr::November / 1};

// year_month_day holds the years -32767 to 32767. The calendar repeats itself every 400 years,
// which are 4800 months and 146097 days, so a date beyond those years is taken as the same day
// of a year within them and moved back by whole cycles.
constexpr long long kCycleMonths = 4800;
constexpr chr::days kCycleDays{146097};

// The whole text is a number of digits only (from_chars takes no sign for an unsigned type).
bool Digits(std::string_view text, unsigned& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

}  // namespace

std::int32_t HostDate(const chr::year_month_day& date) {
    return static_cast<std::int32_t>((chr::sys_days{date} - kHostDayZero).count());
}

std::int32_t HostDateFromCivil(int year, int month, int day) {
    const long long monthIndex = static_cast<long long>(year) * 12 + month - 1;  // from 0000-01
    const long long cycles = monthIndex / kCycleMonths;
    const chr::year_month ym =
        chr::year{0} / chr::January + chr::months{monthIndex - cycles * kCycleMonths};
    const chr::days n = chr::sys_days{ym / 1} - kHostDayZero + kCycleDays * cycles +
                        chr::days{static_cast<long long>(day) - 1};
    return static_cast<std::int32_t>(n.count());
}

void CivilFromHostDate(std::int32_t date, int& year, int& month, int& day) {
    const chr::days n = kHostDayZero.time_since_epoch() + chr::days{date};
    const long long cycles = n / kCycleDays;
    const chr::year_month_day ymd{chr::sys_days{n - kCycleDays * cycles}};
    year = static_cast<int>(ymd.year()) + static_cast<int>(400 * cycles);
    month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    day = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

std::optional<chr::year_month_day> ParseIsoDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    unsigned y = 0, m = 0, d = 0;
    if (!Digits(text.substr(0, 4), y) || !Digits(text.substr(5, 2), m) ||
        !Digits(text.substr(8, 2), d))
        return std::nullopt;
    const chr::year_month_day date{chr::year{static_cast<int>(y)}, chr::month{m}, chr::day{d}};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::string IsoDateText(std::int32_t date) {
    int y, m, d;
    CivilFromHostDate(date, y, m, d);
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

}  // namespace itpost
