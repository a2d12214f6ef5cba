// itpost check: whether a posting run could start on a company, each condition of its start
// explained (ic/start_checks.h); and the same explanation after 'itpost setup' and after a
// posting refused at its start.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "host/real_host.h"
#include "ic/start_checks.h"

namespace itpost::cli {

namespace {

// Each of the three reports here has ExplainStartChecks examine a host and prints what
// StartCheckLines makes of the result. RunCheck settles the store first, opens its own RealHost,
// writes to standard output and turns the outcome into an exit status. ExplainSetupCompany also
// opens a host, while ExplainRefusedStart borrows its caller's; both write to standard error and
// return nothing. AddCheckCommand ties the parsed options to RunCheck.
struct CheckOptions {
    std::string data;
    // Empty when --store is not given; CompanyOfCommand then falls back on the setting kept in the
    // data directory.
    std::optional<std::string> store;
};

int Fail(const std::string& text) {
    Say(std::cerr, "itpost check: " + text + "\n");
    return kExitFailed;
}

// The lines of an explanation, each after indent, as one text.
std::string Lines(const std::vector<std::string>& lines, const char* indent) {
    std::string text;
    for (const std::string& line : lines) text += indent + line + "\n";
    return text;
}

int RunCheck(const CheckOptions& o) {
    StoreSettings store;
    std::string error;
    if (!CompanyOfCommand(o.data, o.store, store, error)) return Fail(error);
    // A data directory that cannot be written (a read-only mount) refuses every posting at its
    // lock and its files: that is what is said, not the refusals it leads to (a lock held, a
    // company to set up again).
    if (::access(o.data.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES))
        return Fail("the data directory " + o.data + " is read-only (" + std::strerror(errno) +
                    "): a posting there could not take the posting lock or write its report "
                    "and rejected entries files; make it writable, or post into a copy of it");
    // So too a file of the records that no posting can open, and a disk without room for
    // SQLite's shared memory and log: every condition below would be refused alike, for that.
    if (!store.postgres()) {
        if (const std::string refusal = RecordsFilesRefusal(o.data); !refusal.empty())
            return Fail(refusal);
        if (std::string full; DiskFullUnder(o.data, store, full))
            return Fail(full +
                        ": a posting there could not open the company's records; make room "
                        "on it");
    }

    RealHostOptions options;
    options.dataDirectory = o.data;
    options.store = store;
    options.presenter = PresenterMode::kOff;
    std::unique_ptr<RealHost> host;
    try {
        host = std::make_unique<RealHost>(options);
    } catch (const HostError& e) {
        return Fail(e.what());
    }
    const StartCheckReport report = ExplainStartChecks(*host, true);
    std::string text = Lines(StartCheckLines(report, false), "") + "A posting in " + o.data;
    if (!report.canStart())
        text += " would be refused at its start: change what REFUSED says above.\n";
    else if (report.anyUnmet())
        text +=
            " can start, but read the WARNING above: entries would be rejected or the run "
            "stopped.\n";
    else
        text += " can start.\n";
    Say(std::cout, text);
    return report.canStart() ? kExitOk : kExitFailed;
}

}  // namespace

void ExplainSetupCompany(const std::string& data, const StoreSettings& store) {
    RealHostOptions options;
    options.dataDirectory = data;
    options.store = store;
    options.presenter = PresenterMode::kOff;
    try {
        RealHost host(options);
        const StartCheckReport report = ExplainStartChecks(host);
        if (!report.anyUnmet()) return;
        Say(std::cerr, std::string("itpost setup: warning: ") +
                           (report.canStart() ? "a posting can start, but:"
                                              : "a posting would be refused at its start:") +
                           "\n" + Lines(StartCheckLines(report, true), "  ") +
                           "itpost setup: the company is set up all the same; change its "
                           "description and set it up again in a new directory, then 'itpost "
                           "check --data DIR' says whether a posting can start\n");
    } catch (const HostError& e) {
        Say(std::cerr, std::string("itpost setup: warning: the start of a posting could not be "
                                   "checked: ") +
                           e.what() + "\n");
    }
}

void ExplainRefusedStart(Host& host) {
    const StartCheckReport report = ExplainStartChecks(host);
    if (!report.anyUnmet()) return;
    Say(std::cerr, "itpost post: why:\n" + Lines(StartCheckLines(report, true), "  "));
}

void AddCheckCommand(CLI::App& app, Action& run) {
    // Shared because the parser writes into these fields after this function has returned; the
    // callback's copy of the pointer keeps them alive.
    auto o = std::make_shared<CheckOptions>();
    auto* cmd = app.add_subcommand(
        "check", "Say whether a posting could start on the company, and what to change if not");
    cmd->add_option("--data", o->data, "the company's data directory, made by 'itpost setup'")
        ->required()
        ->type_name("DIR");
    cmd->add_option("--store", o->store,
                    "the company's records: sqlite or a PostgreSQL connection string (default:\n"
                    "the setting 'itpost setup' kept in the data directory)")
        ->type_name("STORE");
    cmd->footer(
        "Every condition that the start of 'itpost post' checks is read from the company's\n"
        "files and explained: G/L ready for use, the I/C set-up stage, the I/C period\n"
        "against the G/L fiscal calendar (the period its end date falls in, the periods a\n"
        "posting may use and why), the files of the run and the posting lock (free now, or\n"
        "held by another posting); and, as warnings, the number of locations and the\n"
        "default department, which do not stop the start but reject entries or stop the\n"
        "run. Each condition not met names the key of the company description to change.\n"
        "Nothing is written.\n"
        "\n"
        "Exit status:\n"
        "  0  a posting could start (warnings may be shown)\n"
        "  2  a posting would be refused at its start, or the company could not be read");
    // Parsing only stores the action; the check runs when the caller invokes run, which is held by
    // reference and so must outlive the parse.
    cmd->callback([&run, o] { run = [o] { return RunCheck(*o); }; });
}

}  // namespace itpost::cli
