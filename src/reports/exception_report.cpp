#include "reports/exception_report.h"

namespace itpost {

// Placeholder until the report is built: nothing is printed.
ExceptionReport::ExceptionReport(Host& host, GLFiles& gl) : host_(host), gl_(gl) {}
ExceptionReport::~ExceptionReport() = default;
void ExceptionReport::StartExceptionReport(const Text<9>&) {}
void ExceptionReport::EndExceptionReport() {}
void ExceptionReport::PrintEntryBlock(const ItemWorkRecord&, const ErrorList&, std::int32_t) {}

}  // namespace itpost
