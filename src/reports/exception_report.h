// The "I/C Inventory Item Exception Report": every rejected entry of a run as the user would see
// it on the item entry screens, with a marker under each field in error and its errors in words.
// Always printed to disk under the exceptions file name, under print settings of its own that
// are set for the run only (the user's record of them is never changed) and put back at its end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gl/glfiles.h"
#include "host/host.h"
#include "ic/work_record.h"
#include "reports/errors.h"
#include "reports/form.h"
#include "reports/screens.h"

namespace itpost {

// The four print settings of the host context record that the report changes while it runs.
struct PrintSettings {
    std::int16_t setting358 = 0;
    std::uint8_t setting398 = 0;
    std::int16_t pageLength = 0;
    Text<6> destination{};  // all 7 bytes, kept and put back as they were

    static PrintSettings Of(const HostContext& context);
    void applyTo(HostContext& context) const;
};

// The line of an error in a block's errors section: its marker, a blank and its message, cut to
// the line's 255 characters. messageStart receives where the message begins.
Text<255> ErrorLine(Host& host, const EntryError& error, std::size_t& messageStart);

class ExceptionReport {
  public:
    static constexpr std::string_view kTitle = "I/C Inventory Item Exception Report";
    static constexpr std::int16_t kReportPageLength = 66;
    static constexpr std::string_view kTrialNote = "TRIAL RUN - nothing was posted";

    ExceptionReport(Host& host, GLFiles& gl);
    // Prints nothing and touches no setting: a started report is ended by EndExceptionReport,
    // which every way out of a run calls.
    ~ExceptionReport();
    ExceptionReport(const ExceptionReport&) = delete;
    ExceptionReport& operator=(const ExceptionReport&) = delete;

    // Saves and sets the print settings and starts the report; started() tells whether it did.
    // A start that fails puts the saved settings back at once.
    void StartExceptionReport(const Text<9>& exceptionsFileName);
    // Goes on with the report an earlier run of the import left after pages page headers (the
    // host goes on with its file where that run's last point left it): started as above, but
    // with nothing printed.
    void GoOnWithExceptionReport(const Text<9>& exceptionsFileName, int pages);
    // Ends a started report and puts the saved print settings back; does nothing otherwise, so
    // it may be called more than once.
    void EndExceptionReport();
    bool started() const { return started_; }
    int pageCount() const { return form_.pageCount(); }
    // A trial run's report says on its header that nothing was posted.
    void SetTrialRun(bool trial);
    // Lines printed below the header, before the first entry (the columns of an import that
    // were not read).
    void SetHeaderLines(std::vector<std::string> lines) { headerLines_ = std::move(lines); }

    // The block of one rejected entry: the short form for an entry that could not be read,
    // otherwise the heading and the screen images; then the errors section and the closing rule.
    void PrintEntryBlock(const ItemWorkRecord& entry, const ErrorList& errors,
                         std::int32_t entryNumber);

    // The notes of an entry that was posted: its number and item ID, then the notes.
    void PrintNotesBlock(const ErrorList& notes, std::int32_t entryNumber, std::string_view itemId);

    // The closing line of a run the user stopped: how many entries it had read. Nothing when the
    // report was not started (the run rejected nothing).
    void PrintInterruptedNote(std::int32_t entriesRead);
    // The run stopped once the most rejected entries it was allowed were reached.
    void PrintStoppedNote(std::int32_t entriesRead, std::int32_t rejected);

    const FormReport& form() const { return form_; }

  private:
    void putSettingsBack();
    void BeginReport(const Text<9>& exceptionsFileName, int pagesBefore);
    void printErrorLines(const ErrorList& errors);

    Host& host_;
    bool started_ = false;
    bool settingsSaved_ = false;  // the user's settings are held in saved_ and not yet put back
    PrintSettings saved_{};
    FormReport form_;
    ScreenDefinition screenOne_;
    ScreenDefinition screenTwo_;
    EntryReportValues values_{};
    std::vector<std::string> headerLines_;
};

}  // namespace itpost
