// The subcommands of the itpost command line; each lives in a file of its own.
#pragma once
#include <CLI/CLI.hpp>
#include <functional>

namespace itpost::cli {

// Each Add* function registers its subcommand on the app and sets `run` to the action that the
// command line chose; the action returns the process exit status.
using Action = std::function<int()>;

void AddSetupCommand(CLI::App& app, Action& run);
void AddPostCommand(CLI::App& app, Action& run);
void AddDumpCommand(CLI::App& app, Action& run);
void AddExceptionsCommand(CLI::App& app, Action& run);

// Exit statuses.
inline constexpr int kExitOk = 0;        // every entry posted / command done
inline constexpr int kExitRejected = 1;  // some entries were rejected
inline constexpr int kExitFailed = 2;    // the run could not start or stopped on a failure

}  // namespace itpost::cli
