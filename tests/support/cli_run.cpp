#include "support/cli_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
    return StartProgram(dir, tag, std::move(args));
}

pid_t StartProgram(const TempDir& dir, const std::string& tag, std::vector<std::string> args,
                   bool ownGroup) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = dir.file(tag + ".out"), err = dir.file(tag + ".err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ownGroup) ::setpgid(0, 0);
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
    struct rusage usage {};
    if (::wait4(pid, &ws, 0, &usage) == pid) {
        if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
        r.peakKib = usage.ru_maxrss;
    }
    r.out = dir.read(tag + ".out");
    r.err = dir.read(tag + ".err");
    return r;
}

Outcome Itpost(const TempDir& dir, const std::vector<std::string>& args) {
    return FinishItpost(dir, "run", StartItpost(dir, "run", args));
}

Writes ItpostWrites(std::vector<std::string> args) {
    Writes w;
    int out[2], err[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out) != 0) return w;
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return w;
    }
    args.insert(args.begin(), ITPOST_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0) ::_exit(126);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::dup2(in, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::vector<std::string>* into[2] = {&w.out, &w.err};
    int open = 2;
    std::string packet(1 << 20, '\0');
    while (open > 0 && pid > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::recv(fds[i].fd, packet.data(), packet.size(), 0);
            if (n > 0) {
                into[i]->emplace_back(packet.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int ws = 0;
    if (pid > 0 && ::waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) w.status = WEXITSTATUS(ws);
    return w;
}

TerminalOutcome ItpostOnTerminal(const TempDir& dir, std::vector<std::string> args,
                                 const std::vector<std::string>& env,
                                 const std::function<void()>& beforeKey) {
    args.insert(args.begin(), ITPOST_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars = env;
    const std::string err = dir.file("terminal.err");
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e < 0) ::_exit(126);
        ::dup2(e, 2);
        for (std::string& v : vars) ::putenv(v.data());
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TerminalOutcome r;
    if (pid < 0) return r;
    // Read until the terminal closes (EIO once itpost has ended). A run that never ends is
    // stopped after a minute rather than holding the test for ever.
    std::size_t prompts = 0;
    bool closed = false;
    for (int idle = 0; idle < 600 && !closed;) {
        pollfd wait{master, POLLIN, 0};
        const int ready = ::poll(&wait, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            ++idle;
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            closed = true;
            break;
        }
        r.out.append(buffer, static_cast<std::size_t>(n));
        std::size_t seen = 0;
        for (std::size_t at = r.out.find("Press any key"); at != std::string::npos;
             at = r.out.find("Press any key", at + 1))
            ++seen;
        for (; prompts < seen; ++prompts) {
            const char key = ' ';
            if (beforeKey) beforeKey();
            if (::write(master, &key, 1) == 1) ++r.keysTyped;
        }
    }
    int ws = 0;
    if (!closed) ::kill(pid, SIGKILL);
    ::waitpid(pid, &ws, 0);
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    ::close(master);
    r.err = dir.read("terminal.err");
    return r;
}

int Lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

}  // namespace itpost::testing
