#include "host/lock.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/records/pg_store.h"

namespace itpost {

namespace {
std::string Trimmed(const char* m) {
    std::string s = m ? m : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}
}  // namespace

// The session that holds the advisory locks, and the schema that keeps them apart from those of
// another company in the same database.
struct HostLocks::Pg {
    std::string connection;
    PgConnection session;
    std::string schema;

    // The answer of a lock function for key: 't' granted or released, 'f' not, 0 a failure.
    char call(const char* function, std::int64_t key, std::string& failure) {
        const std::string k = std::to_string(key);
        const char* values[] = {k.c_str()};
        const std::string sql = std::string("SELECT ") + function + "($1::bigint)";
        PGresult* r =
            PQexecParams(session.get(), sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
        char answer = 0;
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
            answer = PQgetvalue(r, 0, 0)[0];
        else
            failure = "the lock cannot be asked of the PostgreSQL server: " +
                      Trimmed(PQerrorMessage(session.get()));
        PQclear(r);
        return answer;
    }

    bool connect(std::string& failure) {
        if (session) return PQstatus(session.get()) == CONNECTION_OK;
        Status status = st::kOk;
        session = PgConnect(connection, status, failure);
        if (!session) return false;
        PGresult* r = PQexec(session.get(), "SELECT current_schema()");
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) schema = PQgetvalue(r, 0, 0);
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok) failure = "cannot read the schema: " + Trimmed(PQerrorMessage(session.get()));
        PQclear(r);
        return ok;
    }
};

HostLocks::HostLocks(std::string directory) : directory_(std::move(directory)) {}

HostLocks::HostLocks(std::string directory, const StoreSettings& settings)
    : directory_(std::move(directory)) {
    if (settings.postgres()) {
        pg_ = std::make_unique<Pg>();
        pg_->connection = settings.connection;
    }
}

HostLocks::~HostLocks() {
    // Closing the descriptor drops its lock; closing the session drops the advisory locks.
    if (!pg_)
        for (auto& [words, fd] : held_) ::close(fd);
}

bool HostLocks::acquire(int a, int b, int c) {
    auto key = std::make_tuple(a, b, c);
    if (held_.count(key)) return true;
    failure_.clear();
    if (pg_) {
        if (!pg_->connect(failure_)) return false;
        // Session level: a transaction's end does not release it, the session's end does.
        if (pg_->call("pg_try_advisory_lock", PgLockKey(pg_->schema, a, b, c), failure_) != 't')
            return false;
        held_.emplace(key, -1);
        return true;
    }
    // One lock file per lock: LOCK.<a>.<b>.<c>. The file stays when released; removing it could
    // let two processes hold locks on two different files of the same name.
    std::string path = directory_ + "/LOCK." + std::to_string(a) + "." + std::to_string(b) + "." +
                       std::to_string(c);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure_ = "cannot make the lock file " + path + ": " + std::strerror(errno);
        return false;
    }
    // flock belongs to the open file description: another process (or another open of the file
    // in this one) is refused at once, and the kernel drops the lock when the holder dies.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != EWOULDBLOCK) failure_ = "cannot lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    held_.emplace(key, fd);
    return true;
}

void HostLocks::release(int a, int b, int c) {
    auto it = held_.find(std::make_tuple(a, b, c));
    if (it == held_.end()) return;
    if (pg_) {
        std::string ignored;
        if (pg_->session) pg_->call("pg_advisory_unlock", PgLockKey(pg_->schema, a, b, c), ignored);
    } else {
        ::flock(it->second, LOCK_UN);
        ::close(it->second);
    }
    held_.erase(it);
}

}  // namespace itpost
