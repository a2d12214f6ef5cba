#include "support/cli_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

pid_t StartItpost(const TempDir& dir, const std::string& tag, std::vector<std::string> args) {
    args.insert(args.begin(), ITPOST_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = dir.file(tag + ".out"), err = dir.file(tag + ".err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0) ::_exit(126);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::dup2(in, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

Outcome FinishItpost(const TempDir& dir, const std::string& tag, pid_t pid) {
    Outcome r;
    int ws = 0;
    if (::waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    r.out = dir.read(tag + ".out");
    r.err = dir.read(tag + ".err");
    return r;
}

Outcome Itpost(const TempDir& dir, const std::vector<std::string>& args) {
    return FinishItpost(dir, "run", StartItpost(dir, "run", args));
}

int Lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

}  // namespace itpost::testing
