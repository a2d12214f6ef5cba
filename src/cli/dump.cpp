#include <iostream>

#include "cli/commands.h"

namespace itpost::cli {

void AddDumpCommand(CLI::App& app, Action& run) {
    auto* cmd = app.add_subcommand("dump", "(not built yet)");
    cmd->callback([&run] {
        run = [] {
            std::cerr << "itpost dump: this command is not built yet\n";
            return kExitFailed;
        };
    });
}

}  // namespace itpost::cli
