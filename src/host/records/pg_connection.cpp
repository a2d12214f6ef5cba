// The PostgreSQL store's session: connecting with its settings (PgConnect), the statuses of a
// failed statement (PgStatusOf), the key of a host-wide lock (PgLockKey), the version of libpq;
// and the back end's own handling of them: the session opened on first use, a failure recorded
// and the transaction lost by it, a one-off command.
#include <libpq-fe.h>

#include <cstring>

#include "host/records/pg_backend.h"
#include "host/records/store_settings.h"

namespace itpost {

void PgConnectionClose::operator()(pg_conn* c) const {
    PQfinish(c);
}

namespace {

using pg::Result;
using pg::TrimmedMessage;

void IgnoreNotice(void*, const char*) {}

bool Contains(const std::string& s, const char* what) {
    return s.find(what) != std::string::npos;
}

}  // namespace

PgConnection PgConnect(const std::string& connection, Status& status, std::string& error) {
    const char* keys[] = {"dbname", "fallback_application_name", nullptr};
    const char* values[] = {connection.c_str(), "itpost", nullptr};
    PgConnection c(PQconnectdbParams(keys, values, 1));
    if (!c) {
        status = st::kNoMemory;
        error = "cannot connect to the PostgreSQL database: out of memory";
        return nullptr;
    }
    if (PQstatus(c.get()) != CONNECTION_OK) {
        const std::string why = TrimmedMessage(PQerrorMessage(c.get()));
        // libpq gives no SQLSTATE for a refused connection; its messages tell the cases apart.
        if (Contains(why, "password") || Contains(why, "authentication") ||
            Contains(why, "pg_hba.conf") || Contains(why, "permission denied for database") ||
            (Contains(why, "role \"") && Contains(why, "does not exist")))
            status = st::kAccessDenied;
        else if (Contains(why, "database \"") && Contains(why, "does not exist"))
            status = st::kFileNotFound;
        else
            status = st::kPathNotFound;
        error =
            "cannot connect to the PostgreSQL database " + ScrubConnection(connection) + ": " + why;
        return nullptr;
    }
    PQsetNoticeProcessor(c.get(), IgnoreNotice, nullptr);
    // Every statement of the store reads or writes by an index on its key: a generic plan, made
    // once, is as good as one made for each set of values, and costs no planning per statement.
    Result r(PQexec(c.get(), ("SET lock_timeout = " + std::to_string(kPgLockTimeoutMs) +
                              "; SET plan_cache_mode = force_generic_plan")
                                 .c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        status = PgStatusOf(r.get());
        error = "cannot set up the session on the PostgreSQL database: " +
                TrimmedMessage(PQerrorMessage(c.get()));
        return nullptr;
    }
    status = st::kOk;
    return c;
}

Status PgStatusOf(const pg_result* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (!state) return st::kGeneralFailure;
    const std::string s = state;
    if (s == "23505") return st::kDuplicateKey;
    if (s == "55P03" || s == "40001" || s == "40P01") return st::kBusy;
    if (s == "53100") return st::kShortWrite;
    if (s == "53200") return st::kNoMemory;
    if (s.compare(0, 2, "28") == 0 || s == "42501") return st::kAccessDenied;
    if (s == "42P01" || s == "3D000") return st::kFileNotFound;
    if (s.compare(0, 2, "22") == 0 || s.compare(0, 2, "42") == 0) return st::kInvalidData;
    return st::kGeneralFailure;
}

std::int64_t PgLockKey(std::string_view schema, int a, int b, int c) {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](unsigned char byte) {
        h ^= byte;
        h *= 1099511628211ull;
    };
    for (char ch : std::string_view("itpost host lock")) mix(static_cast<unsigned char>(ch));
    mix(0);
    for (char ch : schema) mix(static_cast<unsigned char>(ch));
    mix(0);
    for (int w : {a, b, c}) {
        std::uint32_t u = static_cast<std::uint32_t>(w);
        for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(u >> (8 * i)));
    }
    return static_cast<std::int64_t>(h);
}

// PQlibVersion gives major * 10000 + minor from version 10 on.
std::string PgLibraryVersion() {
    const int v = PQlibVersion();
    return "libpq " + std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}

namespace pg {

Status PgBackend::Fail(Status status, std::string message) {
    lastError_ = std::move(message);
    return status;
}

// Records the failure of a statement (r may be null) and returns its status; inside a
// transaction the transaction is lost from here on.
Status PgBackend::Failed(const PGresult* r) {
    Status status = PgStatusOf(r);
    if (!status) status = st::kGeneralFailure;
    if (!r && (!conn_ || PQstatus(conn_.get()) == CONNECTION_BAD)) {
        lastError_ = "the connection to the PostgreSQL server is lost: " +
                     TrimmedMessage(conn_ ? PQerrorMessage(conn_.get()) : "");
    } else {
        const char* m = r ? PQresultErrorMessage(r) : nullptr;
        lastError_ = TrimmedMessage(m && *m ? m : PQerrorMessage(conn_.get()));
    }
    Lose(status);
    return status;
}

void PgBackend::Lose(Status status) {
    if (transaction_ && !lost_) lost_ = status;
}

void PgBackend::LoseGroup(Status status) {
    if (!group_ || groupLost_) return;
    groupLost_ = status;
    groupError_ = lastError_;
    lastError_ += " (in an entry posted before; the group's transaction is lost)";
}

Status PgBackend::RefuseWhenLost() {
    if (group_ && groupLost_)
        return Fail(groupLost_, "the group's transaction was lost after a failure: " + groupError_);
    if (transaction_ && lost_)
        return Fail(lost_,
                    "the transaction was rolled back after an earlier failure: " + lastError_);
    return st::kOk;
}

Status PgBackend::Connect() {
    if (conn_) {
        if (PQstatus(conn_.get()) == CONNECTION_OK) return st::kOk;
        return Fail(st::kGeneralFailure, "the connection to the PostgreSQL server is lost");
    }
    Status status = st::kOk;
    conn_ = PgConnect(connection_, status, lastError_);
    return status;
}

std::string PgBackend::clientAddress() {
    if (transaction_ || Connect() != st::kOk) return {};
    Result r(PQexec(conn_.get(), "SELECT coalesce(host(inet_client_addr()), 'local')"));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) return {};
    return PQgetvalue(r.get(), 0, 0);
}

Status PgBackend::Command(const std::string& sql) {
    Result r(PQexec(conn_.get(), sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get());
    return st::kOk;
}

// ROLLBACK; the server's answer must be tag for it to have done that.
Status PgBackend::SimpleCommand(const char* sql, const char* tag) {
    if (!conn_) return st::kOk;
    Flush();
    Result r(PQexec(conn_.get(), sql));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        const Status s = PgStatusOf(r.get());
        lastError_ = TrimmedMessage(PQerrorMessage(conn_.get()));
        return s ? s : st::kGeneralFailure;
    }
    if (std::strcmp(PQcmdStatus(r.get()), tag) != 0) {
        lastError_ = "the server rolled the transaction back";
        return st::kGeneralFailure;
    }
    return st::kOk;
}

}  // namespace pg
}  // namespace itpost
