#include "support/cli_run.h"

#include <sys/wait.h>

#include <cstdlib>

namespace itpost::testing {

Outcome Itpost(const TempDir& dir, const std::string& args, const std::string& workdir) {
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    std::string command;
    if (!workdir.empty()) command = "cd '" + workdir + "' && ";
    command += std::string("'") + ITPOST_BINARY + "' " + args + " >'" + out + "' 2>'" + err +
               "' </dev/null";
    const int rc = std::system(command.c_str());
    return Outcome{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, dir.read("stdout"), dir.read("stderr")};
}

int Lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

}  // namespace itpost::testing
