// Calendar dates of the host: its day numbers, and dates written YYYY-MM-DD. The calendar is the
// proleptic Gregorian one.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace itpost {

// Host dates: day numbers, 1 March 1900 is day 120, so that a worksheet serial day (1 is
// 1 January 1900, counting the worksheet's 29 February 1900) plus 59 is the host day. Every
// 32-bit number is a day.
std::int32_t HostDate(const std::chrono::year_month_day& date);  // date.ok()
// A month or day beyond its range counts on from the year or month: month 13 is January of the
// next year, month 0 December of the year before, day 0 the last day of the month before.
std::int32_t HostDateFromCivil(int year, int month, int day);
void CivilFromHostDate(std::int32_t date, int& year, int& month, int& day);

// "YYYY-MM-DD": exactly ten characters, digits where digits belong, and a real date (a year from
// 0000 to 9999). Nothing else: no sign, no blank, no shorter month or day.
std::optional<std::chrono::year_month_day> ParseIsoDate(std::string_view text);

// The host date written YYYY-MM-DD (a year beyond 9999 with all its digits, one before 0 with
// its sign).
std::string IsoDateText(std::int32_t date);

}  // namespace itpost
