#include <iostream>

#include "cli/commands.h"

namespace itpost::cli {

void AddExceptionsCommand(CLI::App& app, Action& run) {
    auto* cmd = app.add_subcommand("exceptions", "(not built yet)");
    cmd->callback([&run] {
        run = [] {
            std::cerr << "itpost exceptions: this command is not built yet\n";
            return kExitFailed;
        };
    });
}

}  // namespace itpost::cli
