// Host day numbers and the YYYY-MM-DD form: known days, the calendar's edges and the parser's
// refusals.
#include "host/dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace itpost {
namespace {

struct Civil {
    int year, month, day;
};

// Known days: a worksheet serial day from 1 March 1900 on plus 59 is the host day (1900-03-01
// is serial 61, 1970-01-01 serial 25569, 9999-12-31 serial 2958465).
TEST(Dates, KnownHostDays) {
    const struct {
        Civil date;
        std::int32_t host;
    } cases[] = {
        {{1899, 11, 1}, 0},
        {{1900, 1, 1}, 61},
        {{1900, 2, 28}, 119},
        {{1900, 3, 1}, 120},
        {{1970, 1, 1}, 25628},
        {{2000, 2, 29}, 36644},
        {{2000, 3, 1}, 36645},
        {{2024, 2, 29}, 45410},
        {{9999, 12, 31}, 2958524},
        {{1, 1, 1}, -693534},
        // Beyond the years a year_month_day holds: the calendar goes on.
        {{32768, 1, 1}, 11274366},
        {{5881510, 5, 12}, std::numeric_limits<std::int32_t>::max()},
        {{-5877711, 4, 22}, std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        const Civil& d = c.date;
        SCOPED_TRACE(std::to_string(d.year) + "-" + std::to_string(d.month) + "-" +
                     std::to_string(d.day));
        EXPECT_EQ(c.host, HostDateFromCivil(d.year, d.month, d.day));
        Civil back{};
        CivilFromHostDate(c.host, back.year, back.month, back.day);
        EXPECT_EQ(d.year, back.year);
        EXPECT_EQ(d.month, back.month);
        EXPECT_EQ(d.day, back.day);
    }
    EXPECT_EQ(36644, HostDate(std::chrono::year{2000} / 2 / 29));
    EXPECT_EQ("1900-03-01", IsoDateText(120));
    EXPECT_EQ("9999-12-31", IsoDateText(2958524));
    EXPECT_EQ("5881510-05-12", IsoDateText(std::numeric_limits<std::int32_t>::max()));
}

// Every day from 0000-01-01 to 9999-12-31 follows the one before it.
TEST(Dates, DaysRunOnWithoutGaps) {
    const std::int32_t first = HostDateFromCivil(0, 1, 1), last = HostDateFromCivil(9999, 12, 31);
    Civil prev{-1, 12, 31};
    for (std::int32_t n = first; n <= last; ++n) {
        Civil d{};
        CivilFromHostDate(n, d.year, d.month, d.day);
        const bool nextDay = d.year == prev.year && d.month == prev.month && d.day == prev.day + 1;
        const bool nextMonth = d.year == prev.year && d.month == prev.month + 1 && d.day == 1;
        const bool nextYear = d.year == prev.year + 1 && d.month == 1 && d.day == 1;
        ASSERT_TRUE(nextDay || nextMonth || nextYear) << "day " << n;
        ASSERT_EQ(n, HostDateFromCivil(d.year, d.month, d.day));
        prev = d;
    }
}

// A month or day out of its range counts on, as the calendar records' bytes may ask.
TEST(Dates, MonthAndDayCountOn) {
    EXPECT_EQ(HostDateFromCivil(2025, 1, 1), HostDateFromCivil(2024, 13, 1));
    EXPECT_EQ(HostDateFromCivil(2025, 2, 28), HostDateFromCivil(2024, 14, 28));
    EXPECT_EQ(HostDateFromCivil(2023, 12, 1), HostDateFromCivil(2024, 0, 1));
    EXPECT_EQ(HostDateFromCivil(2024, 2, 29), HostDateFromCivil(2024, 3, 0));
    EXPECT_EQ(HostDateFromCivil(2024, 3, 1), HostDateFromCivil(2024, 2, 30));
    EXPECT_EQ(HostDateFromCivil(1900, 9, 12), HostDateFromCivil(1900, 1, 255));
}

TEST(Dates, ParseIsoDate) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"2026-03-16", true},  {"2024-02-29", true},   {"2023-02-29", false}, {"1900-02-29", false},
        {"2000-02-29", true},  {"1900-01-01", true},   {"0000-01-01", true},  {"9999-12-31", true},
        {"2026-04-31", false}, {"2026-13-01", false},  {"2026-00-10", false}, {"2026-01-00", false},
        {"2026-1-01", false},  {"2026-01-011", false}, {"26-01-2026", false}, {"", false},
        {"2026/01/01", false}, {"2O26-01-01", false},  {"2026-0a-01", false}, {"+026-01-01", false},
        {"-026-01-01", false}, {"2026-01- 1", false},  {"2026-01-+1", false}, {" 2026-01-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = ParseIsoDate(c.text);
        ASSERT_EQ(c.ok, date.has_value());
        if (date) {
            EXPECT_EQ(c.text, IsoDateText(HostDate(*date)));
        }
    }
    const auto date = ParseIsoDate("2000-02-29");
    ASSERT_TRUE(date);
    EXPECT_EQ(std::chrono::year{2000} / std::chrono::February / 29, *date);
}

}  // namespace
}  // namespace itpost
