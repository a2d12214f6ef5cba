#include "support/pg_server.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace itpost::testing {

namespace {

namespace fs = std::filesystem;

// The newest installed server's programs: ITPOST_PG_BINDIR, else the highest version under
// /usr/lib/postgresql (the Debian layout). Empty when there are none.
std::string FindBinaries() {
    if (const char* dir = std::getenv("ITPOST_PG_BINDIR"); dir && *dir) {
        std::error_code ec;
        if (fs::exists(fs::path(dir) / "initdb", ec)) return dir;
        return {};
    }
    std::error_code ec;
    std::string best;
    int bestVersion = -1;
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const fs::path bin = e.path() / "bin";
        if (!fs::exists(bin / "initdb", ec) || !fs::exists(bin / "pg_ctl", ec)) continue;
        const int v = std::atoi(e.path().filename().c_str());
        if (v > bestVersion) {
            bestVersion = v;
            best = bin.string();
        }
    }
    return best;
}

// Runs argv (as user when not empty) in directory, its output appended to log; its exit status.
int Run(const std::vector<std::string>& command, const std::string& user,
        const std::string& directory, const std::string& log) {
    std::vector<std::string> argv;
    if (!user.empty()) argv = {"runuser", "-u", user, "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int ws = 0;
    if (::waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
}

std::string LastLines(const std::string& path, std::size_t keep = 1500) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string all;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
    if (all.size() > keep) all = all.substr(all.size() - keep);
    return all;
}

std::string CheckConnection(const std::string& connection) {
    PGconn* c = PQconnectdb(connection.c_str());
    std::string why;
    if (PQstatus(c) != CONNECTION_OK) why = PQerrorMessage(c);
    PQfinish(c);
    return why;
}

// The connection string in key=value form with one field set (replaced or added).
std::string WithField(const std::string& connection, const std::string& keyword,
                      const std::string& value) {
    char* err = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &err);
    if (err) PQfreemem(err);
    auto quote = [](const std::string& v) {
        std::string q = "'";
        for (char c : v) {
            if (c == '\'' || c == '\\') q.push_back('\\');
            q.push_back(c);
        }
        return q + "'";
    };
    std::string out;
    if (options) {
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            if (!o->val || !*o->val || keyword == o->keyword) continue;
            out += std::string(o->keyword) + "=" + quote(o->val) + " ";
        }
        PQconninfoFree(options);
    }
    return out + keyword + "=" + quote(value);
}

}  // namespace

PgCluster::PgCluster() {
    bin_ = FindBinaries();
    if (bin_.empty()) {
        missing_ = true;
        reason_ = "no PostgreSQL server programs are installed (scripts/deps.sh installs them)";
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "itpost-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        reason_ = "cannot make a directory for the test server";
        return;
    }
    directory_ = pattern;
    owner_ = ::getpid();
    // The server refuses to run as root: as root, the cluster belongs to nobody.
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("nobody");
        if (!pw || ::chown(directory_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            reason_ = "cannot hand the test server's directory to the user nobody";
            return;
        }
        user_ = "nobody";
    }
    const std::string data = directory_ + "/data";
    const std::string initLog = directory_ + "/initdb.log";
    if (Run({bin_ + "/initdb", "-D", data, "-U", "itpost", "--auth=trust", "-E", "UTF8",
             "--no-locale", "-N"},
            user_, directory_, initLog) != 0) {
        reason_ = "initdb failed: " + LastLines(initLog);
        return;
    }
    // Members of one role must give their password, so that a test can see a wrong one refused.
    {
        const std::string hba = data + "/pg_hba.conf";
        std::string rest = LastLines(hba, std::string::npos);
        std::FILE* f = std::fopen(hba.c_str(), "wb");
        if (!f) {
            reason_ = "cannot write " + hba;
            return;
        }
        std::fputs("local all +itpost_pw scram-sha-256\n", f);
        std::fwrite(rest.data(), 1, rest.size(), f);
        std::fclose(f);
    }
    if (!start()) {
        reason_ = "the test server did not start: " + log() + LastLines(initLog);
        return;
    }
    connection_ = "host=" + directory_ + " port=5432 user=itpost dbname=postgres";
    const std::string why = CheckConnection(connection_);
    if (!why.empty()) {
        reason_ = "cannot reach the test server: " + why;
        return;
    }
    ok_ = true;
}

PgCluster::~PgCluster() {
    if (directory_.empty() || ::getpid() != owner_) return;
    stop();
    std::error_code ec;
    fs::remove_all(directory_, ec);
}

bool PgCluster::stop() {
    return Run({bin_ + "/pg_ctl", "-D", directory_ + "/data", "-m", "immediate", "-w", "stop"},
               user_, "/", "/dev/null") == 0;
}

bool PgCluster::start() {
    return Run({bin_ + "/pg_ctl", "-D", directory_ + "/data", "-l", directory_ + "/server.log",
                "-w", "-t", "60", "-o",
                "-k " + directory_ + " -c listen_addresses='' -c max_connections=200", "start"},
               user_, directory_, directory_ + "/pg_ctl.log") == 0;
}

std::string PgCluster::log() const {
    return LastLines(directory_ + "/server.log");
}

// The server of this test process: the one ITPOST_PG_CONNINFO names, or a cluster started on
// first use and stopped at exit.
struct PgServerStart {
    PgServer server;
    bool ok = false;
    bool missing = false;
    std::string reason;
    std::unique_ptr<PgCluster> cluster;

    PgServerStart() {
        if (const char* named = std::getenv("ITPOST_PG_CONNINFO"); named && *named) {
            server.connection_ = named;
            const std::string why = CheckConnection(named);
            if (!why.empty()) {
                reason = "cannot reach the server ITPOST_PG_CONNINFO names: " + why;
                return;
            }
            ok = true;
            return;
        }
        cluster = std::make_unique<PgCluster>();
        ok = cluster->ok();
        missing = cluster->missing();
        reason = cluster->reason();
        if (missing) reason += " and ITPOST_PG_CONNINFO names no server";
        server.connection_ = cluster->connection();
    }
};

namespace {
PgServerStart& Shared() {
    static PgServerStart start;
    return start;
}
}  // namespace

PgServer* PgServer::Get() {
    PgServerStart& s = Shared();
    return s.ok ? &s.server : nullptr;
}

const std::string& PgServer::reason() {
    return Shared().reason;
}

bool PgServer::binariesMissing() {
    return Shared().missing;
}

PgSchema::PgSchema() {
    PgServer* server = PgServer::Get();
    if (!server) {
        error_ = PgServer::reason();
        return;
    }
    make(server->connection());
}

PgSchema::PgSchema(const std::string& serverConnection) {
    make(serverConnection);
}

void PgSchema::make(const std::string& serverConnection) {
    server_ = serverConnection;
    static std::atomic<int> counter{0};
    std::random_device rd;
    name_ = "itpost_t" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" +
            std::to_string(rd() % 1000000);
    PGconn* c = PQconnectdb(server_.c_str());
    PGresult* r = PQexec(c, ("CREATE SCHEMA " + name_).c_str());
    ok_ = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok_) error_ = std::string("cannot make a schema for the test: ") + PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    settings_.connection = WithField(server_, "options", "-csearch_path=" + name_);
}

PgSchema::~PgSchema() {
    if (!ok_) return;
    PGconn* c = PQconnectdb(server_.c_str());
    PQclear(PQexec(c, "SET client_min_messages = warning"));
    PQclear(PQexec(c, ("DROP SCHEMA IF EXISTS " + name_ + " CASCADE").c_str()));
    PQfinish(c);
}

}  // namespace itpost::testing
