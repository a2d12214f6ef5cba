// itpost exceptions without its command line: what the command does, callable from anywhere that
// has the options (the fuzz targets run it in-process).
#pragma once
#include <ostream>
#include <string>

namespace itpost::cli {

struct ExceptionsOptions {
    std::string data;   // the data directory
    std::string name;   // the exceptions name of the run
    bool json = false;  // the summary of the rejects file instead of the report
    bool html = false;  // the page of the rejected entries instead
    bool csv = false;   // the table of errors as CSV instead
    std::string out;    // where the page or the CSV goes; empty: the standard output
};

// Shows the exception report of o.name in o.data on out (with --json, the summary of its rejects
// file), refusals on err, and returns the exit status. terminal says whether out is a terminal,
// where a form feed shows as nothing useful and pages are set apart by an empty line.
int RunExceptions(const ExceptionsOptions& o, std::ostream& out, std::ostream& err, bool terminal);

}  // namespace itpost::cli
