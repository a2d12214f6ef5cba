// Runs the built itpost through the shell, as a user would, and collects what it printed.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace itpost::testing {

struct Outcome {
    int status = -1;  // the exit status; -1 when itpost did not exit normally
    std::string out;
    std::string err;
    long peakKib = 0;  // the most memory it held (its largest resident set), when it was waited for
};

// Runs itpost with args (already quoted for the shell where needed), standard input from
// /dev/null, its output kept in files of dir. With a workdir, it runs there.
Outcome Itpost(const TempDir& dir, const std::string& args, const std::string& workdir = "");

// The same without a shell: each of args is one argument as it stands (a connection string
// travels whole). Start runs itpost in the background, its output in files of dir named by tag;
// Finish waits for it and collects what it printed.
pid_t StartItpost(const TempDir& dir, const std::string& tag, std::vector<std::string> args);
// Any program so (argv[0] its path); with ownGroup, in a process group of its own, so that its
// children can be ended with it.
pid_t StartProgram(const TempDir& dir, const std::string& tag, std::vector<std::string> argv,
                   bool ownGroup = false);
Outcome FinishItpost(const TempDir& dir, const std::string& tag, pid_t pid);
Outcome Itpost(const TempDir& dir, const std::vector<std::string>& args);

// Runs itpost with its standard output and standard error each a socket of packets, which keeps
// every write apart: out and err hold each write(2) of the run as one string, in order.
struct Writes {
    int status = -1;
    std::vector<std::string> out, err;
};
Writes ItpostWrites(std::vector<std::string> args);

// Runs itpost on a terminal of its own (a pseudo terminal as standard input and output, standard
// error into a file of dir), with the environment variables env ("NAME=value") added. Whenever
// the terminal shows "Press any key", one key is typed. out is what the terminal showed (its
// line ends as the terminal writes them, "\r\n"); keysTyped how many keys were typed.
struct TerminalOutcome : Outcome {
    int keysTyped = 0;
};
// beforeKey, when given, runs before each key is typed (while itpost waits for it).
TerminalOutcome ItpostOnTerminal(const TempDir& dir, std::vector<std::string> args,
                                 const std::vector<std::string>& env = {},
                                 const std::function<void()>& beforeKey = {});

// The number of lines of a text (its newline characters).
int Lines(const std::string& text);

}  // namespace itpost::testing
