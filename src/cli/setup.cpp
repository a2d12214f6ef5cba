// itpost setup: creates a data directory from a company description (ic/company.h gives the
// format; examples/company.json is a sample). With --store the company's records go into a
// PostgreSQL database, and a data directory set up with --store alone is one more station of the
// company already there.
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "host/records/store_settings.h"
#include "ic/company.h"

namespace itpost::cli {

namespace {
struct SetupOptions {
    std::string data;
    std::string description;
    std::string store;
};

int RunSetup(const SetupOptions& o) {
    StoreSettings store;
    std::string error;
    if (!ParseStoreSetting(o.store, store, error)) {
        Say(std::cerr, "itpost setup: --store: " + error + "\n");
        return kExitFailed;
    }
    if (o.description.empty()) {
        if (!store.postgres()) {
            Say(std::cerr,
                "itpost setup: give the company description COMPANY.json (only a station of a "
                "company kept in PostgreSQL is set up without one)\n");
            return kExitFailed;
        }
        if (SetupStation(o.data, store, error) != 0) {
            Say(std::cerr, "itpost setup: " + error + "\n");
            return kExitFailed;
        }
        Say(std::cout, "The data directory " + o.data + " is a station of the company in the " +
                           DescribeStore(store) + "\n");
        return kExitOk;
    }
    std::ifstream in(o.description, std::ios::binary);
    if (!in) {
        Say(std::cerr, "itpost setup: cannot read the company description " + o.description + "\n");
        return kExitFailed;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> removed;
    const Status status = SetupCompany(text.str(), o.data, error, store, &removed);
    for (const std::string& dir : removed)
        Say(std::cerr, "itpost setup: removed " + dir +
                           ", the half-made data directory of a set-up that was killed\n");
    if (status != 0) {
        Say(std::cerr, "itpost setup: " + o.description + ": " + error +
                           "\nitpost setup: nothing was written\n");
        return kExitFailed;
    }
    Say(std::cout, "The company of " + o.description + " is set up in " + o.data +
                       (store.postgres() ? ", its records in the " + DescribeStore(store) : "") +
                       "\n");
    ExplainSetupCompany(o.data, store);
    return kExitOk;
}
}  // namespace

void AddSetupCommand(CLI::App& app, Action& run) {
    auto options = std::make_shared<SetupOptions>();
    auto* cmd = app.add_subcommand(
        "setup", "Create a data directory holding a company described in a JSON file");
    cmd->add_option("--data", options->data, "the data directory to create (it must not exist)")
        ->required()
        ->type_name("DIR");
    cmd->add_option("COMPANY", options->description,
                    "the company description (JSON), for example examples/company.json; left\n"
                    "out with --store, the directory is one more station of the company that\n"
                    "the database holds already")
        ->type_name("");
    cmd->add_option("--store", options->store,
                    "where the company's records are kept: sqlite (records.db in the data\n"
                    "directory, the default) or a PostgreSQL connection string, for example\n"
                    "\"host=/run/postgresql dbname=company\" or postgresql://host/company.\n"
                    "Kept in DIR/store.conf. Never a password: libpq reads it from ~/.pgpass\n"
                    "or PGPASSWORD")
        ->type_name("STORE");
    cmd->footer(
        "Exit status:\n"
        "  0  the data directory was made and holds the company\n"
        "  2  it was not made (the reason is shown)");
    cmd->callback([&run, options] { run = [options] { return RunSetup(*options); }; });
}

}  // namespace itpost::cli
