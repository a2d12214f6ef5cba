#include "gl/glfiles.h"

#include <algorithm>

namespace itpost {

namespace {
constexpr const char* kGLStatusName = "GLSTATUS";
constexpr const char* kGLCalendarName = "GLFINCAL";

// Start and end on 1 January, every other field 0: the answer for a place outside the calendar.
PeriodEntry NullPeriod() {
    PeriodEntry e{};
    e.StartDay = 1;
    e.EndDay = 1;
    return e;
}
}  // namespace

std::string GLFiles::pathOf(const char* name) {
    // The path strings of the host context record place the G/L files as they place I/C's.
    HostContext ctx{};
    host_.readContext(ctx);
    return host_.buildPath(name, ctx.DataPath1.view(), ctx.DataPath2.view());
}

void GLFiles::openStatusFile(Status& status) {
    path_ = pathOf(kGLStatusName);
    Handle h = kNoHandle;
    host_.openRecordFile(status, h, path_);
    if (status == st::kOk) handle_ = h;
}

void GLFiles::OpenGLStatus(Status& status) {
    if (handle_ != kNoHandle) return;
    openStatusFile(status);
}

void GLFiles::ReadGLStatus(GLStatusRecord& record, Status& status) {
    if (handle_ == kNoHandle)
        openStatusFile(status);
    else
        status = st::kOk;
    if (status == st::kOk) host_.readRecordNumber(status, handle_, &record, 0);
    if (status == st::kOk && !calendarLoaded()) loadCalendar(status);
}

void GLFiles::loadCalendar(Status& status) {
    Handle h = kNoHandle;
    host_.openRecordFile(status, h, pathOf(kGLCalendarName));
    if (status != st::kOk) return;
    // Read into a scratch record so that a failed read leaves the calendar empty, not half read.
    FiscalCalendar read{};
    host_.readRecordNumber(status, h, &read, 0);
    if (status == st::kOk) calendar_ = read;
    Status ignored = st::kOk;
    host_.closeRecordFile(ignored, h);
}

int GLFiles::periodsIn(int year) const {
    if (year < 0 || year >= kFiscalYears) return 0;
    return calendar_.Years[year].NumberOfPeriods;
}

PeriodPosition GLFiles::Advance(PeriodPosition pos) const {
    if (pos.atEnd()) return PeriodPosition{kFiscalYears, 1};
    ++pos.period;
    // A year without periods is passed over rather than read as if it had a first period.
    while (!pos.atEnd() && pos.period > periodsIn(pos.year)) {
        ++pos.year;
        pos.period = 1;
    }
    return pos;
}

PeriodPosition GLFiles::CurrentPosition() const {
    return Advance(PeriodPosition{1, calendar_.LastPeriod});
}

PeriodEntry GLFiles::EntryAt(PeriodPosition pos) const {
    // A period number past the year's count (or past the 13 slots) is outside the calendar too.
    if (pos.year < 0 || pos.atEnd() || pos.period < 1 || pos.period > periodsIn(pos.year) ||
        pos.period > kMaxPeriodsPerYear)
        return NullPeriod();
    return calendar_.Years[pos.year].Periods[pos.period - 1];
}

PeriodPosition GLFiles::seek(std::int16_t period, PeriodPosition pos) const {
    while (!pos.atEnd() && EntryAt(pos).GLPeriodNumber.get() != period) pos = Advance(pos);
    return pos;
}

std::int16_t GLFiles::CurrentGLPeriod() const {
    return EntryAt(CurrentPosition()).GLPeriodNumber;
}

std::uint8_t GLFiles::GLPeriodState(std::int16_t period) const {
    return EntryAt(seek(period, CurrentPosition())).State;
}

void GLFiles::GLPeriodDates(std::int16_t period, std::int32_t& start, std::int32_t& end) {
    // Sought from the current period on, as its state is: a calendar that numbers its periods
    // anew every year holds each number three times, and the period a posting means by it is
    // this year's or the next, never the year before's. Only a number that no period from the
    // current one on has is sought from the start.
    PeriodPosition at = seek(period, CurrentPosition());
    if (at.atEnd()) at = seek(period, PeriodPosition{0, 1});
    PeriodDates(at, start, end);
}

void GLFiles::PeriodDates(PeriodPosition pos, std::int32_t& start, std::int32_t& end) {
    const PeriodEntry e = EntryAt(pos);
    const int endYear = e.EndYear.get() + 1900;
    // A period that runs over the turn of the year starts in the year before its end.
    const bool overTurn =
        e.EndMonth < e.StartMonth || (e.EndMonth == e.StartMonth && e.EndDay < e.StartDay);
    end = host_.makeDate(e.EndMonth + 1, e.EndDay, endYear);
    start = host_.makeDate(e.StartMonth + 1, e.StartDay, overTurn ? endYear - 1 : endYear);
}

std::int16_t GLFiles::LastGLPeriodNumber() const {
    std::int16_t last = 0;
    for (PeriodPosition pos = CurrentPosition(); !pos.atEnd(); pos = Advance(pos))
        last = std::max<std::int16_t>(last, EntryAt(pos).GLPeriodNumber);
    return last;
}

}  // namespace itpost
