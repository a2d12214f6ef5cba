// The G/L status file and the fiscal calendar, read (never written) through the host's
// record-number file services, and the questions about periods by G/L period number.
#pragma once
#include <cstdint>
#include <string>

#include "gl/gl_records.h"
#include "host/host.h"

namespace itpost {

// A place in the calendar: fiscal year index 0 to 2 (3 is the end) and period number 1 to 13.
struct PeriodPosition {
    int year = 0;
    int period = 1;
    bool atEnd() const { return year >= kFiscalYears; }
    bool operator==(const PeriodPosition&) const = default;
};

class GLFiles {
  public:
    explicit GLFiles(Host& host) : host_(host) {}

    // Opens GLSTATUS unless it is open; when it is, status keeps the value the caller gave it.
    void OpenGLStatus(Status& status);
    // Reads record 0 of GLSTATUS into record (opening the file first when needed) and loads the
    // fiscal calendar while it is not loaded. A calendar that cannot be opened or read makes the
    // whole read fail (its status is returned) even though record may already be filled.
    void ReadGLStatus(GLStatusRecord& record, Status& status);

    // The G/L period number of the current period (the period after the calendar's last period
    // in the current fiscal year).
    std::int16_t CurrentGLPeriod() const;
    // The state of the first period with this number from the current period on; 0 when none.
    std::uint8_t GLPeriodState(std::int16_t period) const;
    // The dates of the first period with this number from the current period on, as its state;
    // of the first from the start of the calendar when none follows; 1 January 1900 for both
    // when there is none.
    void GLPeriodDates(std::int16_t period, std::int32_t& start, std::int32_t& end);
    // The dates of the period at pos (the null period's at the end of the calendar).
    void PeriodDates(PeriodPosition pos, std::int32_t& start, std::int32_t& end);

    // The greatest G/L period number from the current period to the end of the calendar (0 when
    // the current position is already at the end): the bound of a forward search by number.
    std::int16_t LastGLPeriodNumber() const;

    PeriodPosition CurrentPosition() const;
    PeriodPosition Advance(PeriodPosition pos) const;
    // The entry at pos; the null period entry at or beyond the end of the calendar.
    PeriodEntry EntryAt(PeriodPosition pos) const;

    const FiscalCalendar& calendar() const { return calendar_; }
    bool calendarLoaded() const { return calendar_.Years[0].NumberOfPeriods != 0; }
    Handle statusHandle() const { return handle_; }

  private:
    std::string pathOf(const char* name);
    void openStatusFile(Status& status);
    void loadCalendar(Status& status);
    int periodsIn(int year) const;
    PeriodPosition seek(std::int16_t period, PeriodPosition from) const;

    Host& host_;
    Handle handle_ = kNoHandle;
    std::string path_;
    FiscalCalendar calendar_{};
};

}  // namespace itpost
