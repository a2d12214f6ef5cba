// The "I/C Inventory Item Exception Report": every rejected entry of a run as the user would see
// it on the item entry screens, with a marker under each field in error and its errors in words.
// Always printed to disk under the exceptions file name; the user's print settings are put back.
#pragma once
#include <cstdint>

#include "gl/glfiles.h"
#include "host/host.h"
#include "posting/work_record.h"
#include "reports/errors.h"

namespace itpost {

class ExceptionReport {
public:
    ExceptionReport(Host& host, GLFiles& gl);
    ~ExceptionReport();

    // Saves and sets the print settings and starts the report; started() tells whether it did.
    void StartExceptionReport(const Text<9>& exceptionsFileName);
    // Ends a started report and puts the saved print settings back; does nothing otherwise.
    void EndExceptionReport();
    bool started() const { return started_; }

    // The block of one rejected entry: the short form for an entry that could not be read,
    // otherwise the heading and the screen images; then the errors section and the closing rule.
    void PrintEntryBlock(const ItemWorkRecord& entry, const ErrorList& errors,
                         std::int32_t entryNumber);

private:
    Host& host_;
    GLFiles& gl_;
    bool started_ = false;
};

}  // namespace itpost
