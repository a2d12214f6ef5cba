// itpost setup: creates a data directory from a company description (ic/company.h gives the
// format; examples/company.json is a sample).
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "ic/company.h"

namespace itpost::cli {

namespace {
struct SetupOptions {
    std::string data;
    std::string description;
};

int RunSetup(const SetupOptions& o) {
    std::ifstream in(o.description, std::ios::binary);
    if (!in) {
        std::cerr << "itpost setup: cannot read the company description " << o.description << "\n";
        return kExitFailed;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    if (SetupCompany(text.str(), o.data, error) != 0) {
        std::cerr << "itpost setup: " << o.description << ": " << error << "\n"
                  << "itpost setup: nothing was written\n";
        return kExitFailed;
    }
    std::cout << "The company of " << o.description << " is set up in " << o.data << "\n";
    return kExitOk;
}
}  // namespace

void AddSetupCommand(CLI::App& app, Action& run) {
    auto options = std::make_shared<SetupOptions>();
    auto* cmd = app.add_subcommand(
        "setup", "Create a data directory holding a company described in a JSON file");
    cmd->add_option("--data", options->data, "The data directory to create (must not exist)")
        ->required();
    cmd->add_option("COMPANY", options->description,
                    "The company description (JSON), for example examples/company.json")
        ->required();
    cmd->callback([&run, options] { run = [options] { return RunSetup(*options); }; });
}

}  // namespace itpost::cli
