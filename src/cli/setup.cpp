#include <iostream>

#include "cli/commands.h"

namespace itpost::cli {

void AddSetupCommand(CLI::App& app, Action& run) {
    auto* cmd = app.add_subcommand("setup", "(not built yet)");
    cmd->callback([&run] {
        run = [] {
            std::cerr << "itpost setup: this command is not built yet\n";
            return kExitFailed;
        };
    });
}

}  // namespace itpost::cli
