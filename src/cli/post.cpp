#include <iostream>

#include "cli/commands.h"

namespace itpost::cli {

void AddPostCommand(CLI::App& app, Action& run) {
    auto* cmd = app.add_subcommand("post", "(not built yet)");
    cmd->callback([&run] {
        run = [] {
            std::cerr << "itpost post: this command is not built yet\n";
            return kExitFailed;
        };
    });
}

}  // namespace itpost::cli
