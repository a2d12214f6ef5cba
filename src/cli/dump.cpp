// itpost dump: prints the records of one company file as JSON Lines (ic/dump.h).
#include "ic/dump.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"

namespace itpost::cli {

namespace {
// Filled by CLI11 while it parses the command line, and read by RunDump only afterwards.
struct DumpOptions {
    std::string data;
    std::string file;
    bool raw = false;
    // Empty when --store is not given; StoreOfCommand then takes the setting kept in the data
    // directory, or SQLite without one.
    std::optional<std::string> store;
};

int RunDump(const DumpOptions& o) {
    std::string error;
    StoreSettings store;
    if (!StoreOfCommand(o.data, o.store, store, error)) {
        Say(std::cerr, "itpost dump: " + error + "\n");
        return kExitFailed;
    }
    // Records go to standard output and the reason of a failure to standard error, so piped JSON
    // Lines stay free of messages; any nonzero result becomes exit status 2.
    if (DumpFile(o.data, o.file, o.raw, std::cout, error, store) != 0) {
        Say(std::cerr, "itpost dump: " + error + "\n");
        return kExitFailed;
    }
    return kExitOk;
}
}  // namespace

void AddDumpCommand(CLI::App& app, Action& run) {
    // Shared because the options added below are bound to its members and written after this
    // function has returned.
    auto options = std::make_shared<DumpOptions>();
    auto* cmd = app.add_subcommand("dump", "Print the records of one company file as JSON Lines");
    cmd->add_option("--data", options->data, "the company's data directory, made by 'itpost setup'")
        ->required()
        ->type_name("DIR");
    cmd->add_option("FILE", options->file,
                    "the company file: ICMASTER, ICAUX, ICQTY, ICDEPT, ICBUYER, ICLOC, ICSTATUS,\n"
                    "GLSTATUS or GLFINCAL")
        ->required()
        ->type_name("");
    cmd->add_flag("--raw", options->raw, "add each record's bytes in hex");
    cmd->add_option("--store", options->store,
                    "the company's records: sqlite or a PostgreSQL connection string (default:\n"
                    "the setting 'itpost setup' kept in the data directory)")
        ->type_name("STORE");
    cmd->footer(
        "Exit status:\n"
        "  0  the records were printed\n"
        "  2  they could not be (the reason is shown)");
    // Parsing only stores the action; its own copy of the pointer keeps the values alive until the
    // caller runs it.
    cmd->callback([&run, options] { run = [options] { return RunDump(*options); }; });
}

}  // namespace itpost::cli
