// Runs the built itpost through the shell, as a user would, and collects what it printed.
#pragma once
#include <string>

#include "support/temp_dir.h"

namespace itpost::testing {

struct Outcome {
    int status = -1;  // the exit status; -1 when itpost did not exit normally
    std::string out;
    std::string err;
};

// Runs itpost with args (already quoted for the shell where needed), standard input from
// /dev/null, its output kept in files of dir. With a workdir, it runs there.
Outcome Itpost(const TempDir& dir, const std::string& args, const std::string& workdir = "");

// The number of lines of a text (its newline characters).
int Lines(const std::string& text);

}  // namespace itpost::testing
