// The two G/L records this system reads (never writes): the G/L status record (GLSTATUS record 0,
// 1358 bytes) and the fiscal calendar (GLFINCAL record 0, 482 bytes) with its three fiscal years
// of up to 13 periods each.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/endian.h"
#include "host/text.h"

namespace itpost {

struct GLStatusRecord {
    std::uint8_t reserved0[16];      // 0
    Text<40> CompanyName;            // 16: the report header's company name
    std::uint8_t reserved57[143];    // 57
    Text<66> ReportText;             // 200: the text given to the report start
    std::uint8_t Ready;              // 267: 0 means G/L is not ready for I/C
    std::uint8_t reserved268[1090];  // 268
};
static_assert(sizeof(GLStatusRecord) == 1358 && alignof(GLStatusRecord) == 1);
static_assert(offsetof(GLStatusRecord, CompanyName) == 16);
static_assert(offsetof(GLStatusRecord, reserved57) == 57);
static_assert(offsetof(GLStatusRecord, ReportText) == 200);
static_assert(offsetof(GLStatusRecord, Ready) == 267);
static_assert(offsetof(GLStatusRecord, reserved268) == 268);

// Period state that closes the periods usable by I/C.
inline constexpr std::uint8_t kPeriodStateClosed = 3;
inline constexpr int kMaxPeriodsPerYear = 13;
inline constexpr int kFiscalYears = 3;

struct PeriodEntry {
    std::uint8_t StartMonth;     // 0: 0 is January
    std::uint8_t StartDay;       // 1
    std::uint8_t EndMonth;       // 2: 0 is January
    std::uint8_t EndDay;         // 3
    lei16 EndYear;               // 4: year of the end date minus 1900
    lei16 GLPeriodNumber;        // 6
    std::uint8_t reserved8[2];   // 8
    std::uint8_t State;          // 10
    std::uint8_t reserved11[1];  // 11
};
static_assert(sizeof(PeriodEntry) == 12 && alignof(PeriodEntry) == 1);
static_assert(offsetof(PeriodEntry, StartMonth) == 0 && offsetof(PeriodEntry, StartDay) == 1);
static_assert(offsetof(PeriodEntry, EndMonth) == 2 && offsetof(PeriodEntry, EndDay) == 3);
static_assert(offsetof(PeriodEntry, EndYear) == 4 && offsetof(PeriodEntry, GLPeriodNumber) == 6);
static_assert(offsetof(PeriodEntry, reserved8) == 8 && offsetof(PeriodEntry, State) == 10);
static_assert(offsetof(PeriodEntry, reserved11) == 11);

struct FiscalYear {
    std::uint8_t reserved0[1];                // 0
    std::uint8_t NumberOfPeriods;             // 1: 0 to 13; 0 in year 0: calendar not loaded
    std::uint8_t reserved2[2];                // 2
    PeriodEntry Periods[kMaxPeriodsPerYear];  // 4: periods 1 to 13
};
static_assert(sizeof(FiscalYear) == 160 && alignof(FiscalYear) == 1);
static_assert(offsetof(FiscalYear, NumberOfPeriods) == 1 && offsetof(FiscalYear, Periods) == 4);

struct FiscalCalendar {
    std::uint8_t LastPeriod;         // 0: the period of the current year before the current one
    std::uint8_t reserved1[1];       // 1
    FiscalYear Years[kFiscalYears];  // 2: the year before, the current year, the year after
};
static_assert(sizeof(FiscalCalendar) == 482 && alignof(FiscalCalendar) == 1);
static_assert(offsetof(FiscalCalendar, LastPeriod) == 0 && offsetof(FiscalCalendar, Years) == 2);

}  // namespace itpost
