// The record store on PostgreSQL, through libpq.
//
// Layout in the database (the first schema of the connection's search_path):
//   keyed file:         "NAME" (id BIGINT identity, k1 BYTEA NOT NULL UNIQUE, k2 BYTEA, ...,
//                       rec BYTEA), an index "NAME_kN" on (kN, id) for every key path N > 1.
//                       kN holds key path N encoded by EncodeKey; BYTEA compares byte by byte
//                       (no collation takes part), so BYTEA order is key order. id grows with
//                       every add, so records with equal keys on a path follow one another in
//                       the order they were added, as the SQLite store's rowid does.
//   record-number file: "NAME" (num INTEGER PRIMARY KEY, rec BYTEA NOT NULL).
// The directory of a file's path is not used: the connection string names the company's
// database. Table names only ever come from declared schemas and are quoted; every value is a
// bound parameter, sent and received in binary.
//
// Speed: each statement is prepared once per session (PQprepare) on its first use and run by
// name after that (PQexecPrepared), one round trip each. A transaction's BEGIN is not sent by
// begin(): it goes out in one pipeline with the transaction's first statement, so an entry costs
// its statements plus the COMMIT.
//
// Failures: an add that meets an existing key path 1 key is an INSERT ... ON CONFLICT DO
// NOTHING that inserted nothing (106), and a rewrite of a missing record an UPDATE of no row
// (101), so neither is an error to the server. Any statement that does fail inside a
// transaction ends it on the server: the transaction is then lost, as with the SQLite store
// after SQLite rolled back by itself: every later statement and the commit fail with the
// failure's status until the caller ends the transaction, so nothing of it is stored.
#include "host/records/pg_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "host/records/backend.h"
#include "host/records/keys.h"
#include "host/records/store_settings.h"

namespace itpost {

void PgConnectionClose::operator()(pg_conn* c) const {
    PQfinish(c);
}

namespace {

constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt4Oid = 23;

void IgnoreNotice(void*, const char*) {}

std::string TrimmedMessage(const char* m) {
    std::string s = m ? m : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char& c : s)
        if (c == '\n') c = ' ';
    return s;
}

bool Contains(const std::string& s, const char* what) {
    return s.find(what) != std::string::npos;
}

struct ResultClear {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

void PutBig64(std::int64_t v, char* out) {
    std::uint64_t u = static_cast<std::uint64_t>(v);
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<char>(u & 0xff);
        u >>= 8;
    }
}
void PutBig32(std::int32_t v, char* out) {
    std::uint32_t u = static_cast<std::uint32_t>(v);
    for (int i = 3; i >= 0; --i) {
        out[i] = static_cast<char>(u & 0xff);
        u >>= 8;
    }
}
std::int64_t GetBig(const char* p, int n) {
    std::uint64_t u = 0;
    for (int i = 0; i < n; ++i) u = (u << 8) | static_cast<unsigned char>(p[i]);
    if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
    return static_cast<std::int64_t>(u);
}

// Copies a stored record into a buffer of the declared length: a shorter stored record is
// padded with zero bytes, a longer one cut.
void CopyRecord(const PGresult* r, int row, int column, void* record, std::size_t length) {
    std::size_t n = static_cast<std::size_t>(PQgetlength(r, row, column));
    n = std::min(n, length);
    if (n) std::memcpy(record, PQgetvalue(r, row, column), n);
    if (n < length) std::memset(static_cast<std::uint8_t*>(record) + n, 0, length - n);
}

// The parameters of one statement, all binary.
struct Params {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    void add(const void* p, std::size_t n) {
        values.push_back(static_cast<const char*>(p));
        lengths.push_back(static_cast<int>(n));
        formats.push_back(1);
    }
    int count() const { return static_cast<int>(values.size()); }
};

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
    Result r(PQexec(c.get(), ("SET lock_timeout = " + std::to_string(kPgLockTimeoutMs)).c_str()));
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

namespace {

class PgBackend final : public StoreBackend {
  public:
    explicit PgBackend(std::string connection) : connection_(std::move(connection)) {}
    // Closing the session rolls back a transaction still open on the server.
    ~PgBackend() override = default;

    void declare(const FileSchema& schema) override { schemas_[UpperAscii(schema.name)] = schema; }

    void openKeyed(Status& status, std::string_view path, int keyPath, Handle& handle) override {
        handle = kNoHandle;
        Table* t = nullptr;
        status = OpenTable(path, t);
        if (status) return;
        if (t->schema.recordNumber) {
            status = Fail(st::kInvalidParameter, t->schema.name + " is a record-number file");
            return;
        }
        if (keyPath < 1 || static_cast<std::size_t>(keyPath) > t->schema.keyPaths.size()) {
            status = Fail(st::kInvalidParameter,
                          t->schema.name + " has no key path " + std::to_string(keyPath));
            return;
        }
        OpenFile f;
        f.table = t;
        f.path = static_cast<std::size_t>(keyPath - 1);
        status = NewHandle(std::move(f), handle);
    }

    void add(Status& status, Handle h, const void* record) override {
        OpenFile* f = Find(h, false);
        status = f ? Add(*f->table, record) : st::kBadHandle;
    }
    void read(Status& status, Handle h, void* record, int mode) override {
        OpenFile* f = Find(h, false);
        status = f ? Read(*f, record, mode) : st::kBadHandle;
    }
    void rewrite(Status& status, Handle h, const void* record) override {
        OpenFile* f = Find(h, false);
        status = f ? Rewrite(*f->table, record) : st::kBadHandle;
    }

    void openNumbered(Status& status, Handle& handle, std::string_view path) override {
        handle = kNoHandle;
        Table* t = nullptr;
        status = OpenTable(path, t);
        if (status) return;
        if (!t->schema.recordNumber) {
            status = Fail(st::kInvalidParameter, t->schema.name + " is a keyed file");
            return;
        }
        OpenFile f;
        f.table = t;
        status = NewHandle(std::move(f), handle);
    }
    void readNumber(Status& status, Handle h, void* record, std::int32_t number) override {
        OpenFile* f = Find(h, true);
        status = f ? ReadNumber(*f->table, record, number) : st::kBadHandle;
    }
    void writeNumber(Status& status, Handle h, const void* record, std::int32_t number) override {
        OpenFile* f = Find(h, true);
        status = f ? WriteNumber(*f->table, record, number) : st::kBadHandle;
    }
    void close(Status& status, Handle h) override {
        if (h < 0 || static_cast<std::size_t>(h) >= handles_.size() || !handles_[h]) {
            status = st::kBadHandle;
            return;
        }
        handles_[h].reset();
        status = st::kOk;
    }

    Status begin() override {
        // A begin inside a running transaction continues it: there is one transaction at a time.
        if (transaction_) return lost_;
        if (Status s = Connect()) return s;
        transaction_ = true;
        beginPending_ = true;
        lost_ = st::kOk;
        return st::kOk;
    }

    Status abort() override {
        if (!transaction_) return st::kOk;
        const bool sent = !beginPending_;
        const Status lost = lost_;
        EndTransaction();
        if (!sent) return st::kOk;
        Status s = SimpleCommand("ROLLBACK", "ROLLBACK");
        return lost ? st::kOk : s;  // a lost transaction is rolled back already
    }

    Status commit() override {
        if (!transaction_) return st::kOk;
        const bool sent = !beginPending_;
        if (Status lost = lost_) {
            const std::string message = lastError_;
            EndTransaction();
            SimpleCommand("ROLLBACK", "ROLLBACK");
            lastError_ = message;
            return lost;
        }
        EndTransaction();
        if (!sent) return st::kOk;  // nothing was read or written
        // The server answers a COMMIT of a transaction it has ended with ROLLBACK: that is a
        // failure, nothing of the transaction is stored.
        return SimpleCommand("COMMIT", "COMMIT");
    }

    bool inTransaction() const override { return transaction_; }

    Status createFiles(const std::string&) override {
        for (const auto& [key, schema] : schemas_) {
            if (!SchemaIsValid(schema))
                return Fail(st::kInvalidParameter, "bad declaration of " + schema.name);
        }
        if (Status s = Connect()) return s;
        std::string sql;
        for (const auto& [key, s] : schemas_) {
            const std::string table = QuoteName(s.name);
            if (s.recordNumber) {
                sql += "CREATE TABLE IF NOT EXISTS " + table +
                       " (num INTEGER PRIMARY KEY, rec BYTEA NOT NULL);";
                continue;
            }
            sql += "CREATE TABLE IF NOT EXISTS " + table +
                   " (id BIGINT GENERATED ALWAYS AS IDENTITY, k1 BYTEA NOT NULL UNIQUE";
            for (std::size_t i = 1; i < s.keyPaths.size(); ++i)
                sql += ", " + KeyColumn(i) + " BYTEA NOT NULL";
            sql += ", rec BYTEA NOT NULL);";
            for (std::size_t i = 1; i < s.keyPaths.size(); ++i)
                sql += "CREATE INDEX IF NOT EXISTS " + QuoteName(s.name + "_" + KeyColumn(i)) +
                       " ON " + table + " (" + KeyColumn(i) + ", id);";
        }
        if (transaction_) {
            // The tables join the transaction that runs.
            if (Status s = Ready()) return s;
            return Command(sql);
        }
        return Command("BEGIN;" + sql + "COMMIT;");
    }

    Status checkFiles(const std::string& directory) override {
        if (Status s = Connect()) return s;
        for (const auto& [key, schema] : schemas_) {
            Table* t = nullptr;
            if (Status s = OpenTable(directory + "/" + schema.name, t)) return s;
        }
        return st::kOk;
    }

    Status forEach(std::string_view path, const RecordVisitor& visit) override {
        Table* t = nullptr;
        if (Status s = OpenTable(path, t)) return s;
        if (Status s = Ready()) return s;
        const std::string sql = t->schema.recordNumber
                                    ? "SELECT num, rec FROM " + t->quoted + " ORDER BY num"
                                    : "SELECT 0::int4, rec FROM " + t->quoted + " ORDER BY k1";
        std::vector<std::uint8_t> record(t->schema.recordLength);
        // Row by row, so that a large file is never held whole in memory.
        if (!PQsendQueryParams(conn_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1))
            return Failed(nullptr);
        PQsetSingleRowMode(conn_.get());
        Status status = st::kOk;
        while (PGresult* raw = PQgetResult(conn_.get())) {
            Result r(raw);
            ExecStatusType rs = PQresultStatus(r.get());
            if (rs == PGRES_SINGLE_TUPLE) {
                if (status) continue;
                CopyRecord(r.get(), 0, 1, record.data(), record.size());
                visit(record.data(), record.size(),
                      static_cast<std::int32_t>(GetBig(PQgetvalue(r.get(), 0, 0), 4)));
            } else if (rs != PGRES_TUPLES_OK && !status) {
                status = Failed(r.get());
            }
        }
        return status;
    }

    std::string integrityCheck(const std::string&) override;

    const std::string& lastError() const override { return lastError_; }

  private:
    enum Op {
        kExact,
        kNextSameKey,
        kNextKey,
        kPrevSameKey,
        kPrevKey,
        kAtOrAfter,
        kFirst,
        kLast,
        kPathOps
    };

    // One file of the database, with the names of its statements once they are prepared.
    struct Table {
        FileSchema schema;
        std::string quoted;
        int number = 0;  // names its statements: t<number>_...
        std::vector<std::array<bool, kPathOps>> pathPrepared;
        bool insert = false, update = false, readNumber = false, writeNumber = false;
    };

    struct OpenFile {
        Table* table = nullptr;
        std::size_t path = 0;  // 0-based key path of the handle
        bool positioned = false;
        std::vector<std::uint8_t> key;  // the handle's last record: its key on the path ...
        std::int64_t id = 0;            // ... and its row
    };

    std::string connection_;
    PgConnection conn_;
    std::map<std::string, FileSchema> schemas_;             // by upper-case file name
    std::map<std::string, std::unique_ptr<Table>> tables_;  // by upper-case file name
    std::vector<std::optional<OpenFile>> handles_;
    bool transaction_ = false;
    bool beginPending_ = false;  // in a transaction whose BEGIN has not been sent yet
    Status lost_ = st::kOk;      // the failure that ended the running transaction on the server
    std::string lastError_;
    std::vector<std::vector<std::uint8_t>> keyScratch_;  // the keys of a record being written
    std::vector<std::uint8_t> readKey_;                  // the key a read looks for

    Status Fail(Status status, std::string message) {
        lastError_ = std::move(message);
        return status;
    }

    // Records the failure of a statement (r may be null) and returns its status; inside a
    // transaction the transaction is lost from here on.
    Status Failed(const PGresult* r) {
        Status status = PgStatusOf(r);
        if (!r && (!conn_ || PQstatus(conn_.get()) == CONNECTION_BAD)) {
            lastError_ = "the connection to the PostgreSQL server is lost: " +
                         TrimmedMessage(conn_ ? PQerrorMessage(conn_.get()) : "");
        } else {
            const char* m = r ? PQresultErrorMessage(r) : nullptr;
            lastError_ = TrimmedMessage(m && *m ? m : PQerrorMessage(conn_.get()));
        }
        if (transaction_ && !lost_) lost_ = status ? status : st::kGeneralFailure;
        return status ? status : st::kGeneralFailure;
    }

    void EndTransaction() {
        transaction_ = false;
        beginPending_ = false;
        lost_ = st::kOk;
    }

    Status Connect() {
        if (conn_) {
            if (PQstatus(conn_.get()) == CONNECTION_OK) return st::kOk;
            return Fail(st::kGeneralFailure, "the connection to the PostgreSQL server is lost");
        }
        Status status = st::kOk;
        conn_ = PgConnect(connection_, status, lastError_);
        return status;
    }

    // Before a statement: connected, the transaction not lost, and its BEGIN sent when only a
    // one-off statement follows (prepared statements take the BEGIN along, see Exec).
    Status Ready() {
        if (Status s = Connect()) return s;
        if (transaction_ && lost_)
            return Fail(lost_, "the transaction was rolled back after an earlier failure");
        if (beginPending_) {
            beginPending_ = false;
            Result r(PQexec(conn_.get(), "BEGIN"));
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get());
        }
        return st::kOk;
    }

    Status Command(const std::string& sql) {
        Result r(PQexec(conn_.get(), sql.c_str()));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get());
        return st::kOk;
    }

    // COMMIT or ROLLBACK; the server's answer must be tag for it to have done that.
    Status SimpleCommand(const char* sql, const char* tag) {
        if (!conn_) return st::kOk;
        Result r(PQexec(conn_.get(), sql));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
            const Status s = PgStatusOf(r.get());
            lastError_ = TrimmedMessage(PQerrorMessage(conn_.get()));
            return s;
        }
        if (std::strcmp(PQcmdStatus(r.get()), tag) != 0) {
            lastError_ = "the server rolled the transaction back";
            return st::kGeneralFailure;
        }
        return st::kOk;
    }

    Status Prepare(bool& prepared, const std::string& name, const std::string& sql,
                   const std::vector<Oid>& types) {
        if (prepared) return st::kOk;
        if (Status s = Connect()) return s;
        Result r(PQprepare(conn_.get(), name.c_str(), sql.c_str(), static_cast<int>(types.size()),
                           types.data()));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get());
        prepared = true;
        return st::kOk;
    }

    // Runs a prepared statement, binary in and out. A transaction's pending BEGIN goes in the
    // same pipeline, so it costs no round trip of its own. Null (with the failure recorded in
    // status) unless the statement succeeded.
    Result Exec(const std::string& name, const Params& p, Status& status) {
        status = st::kOk;
        if (transaction_ && lost_) {
            status = Fail(lost_, "the transaction was rolled back after an earlier failure");
            return nullptr;
        }
        PGconn* c = conn_.get();
        if (!beginPending_) {
            Result r(PQexecPrepared(c, name.c_str(), p.count(), p.values.data(), p.lengths.data(),
                                    p.formats.data(), 1));
            ExecStatusType rs = PQresultStatus(r.get());
            if (rs != PGRES_TUPLES_OK && rs != PGRES_COMMAND_OK) {
                status = Failed(r.get());
                return nullptr;
            }
            return r;
        }
        beginPending_ = false;
        if (!PQenterPipelineMode(c) ||
            !PQsendQueryParams(c, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) ||
            !PQsendQueryPrepared(c, name.c_str(), p.count(), p.values.data(), p.lengths.data(),
                                 p.formats.data(), 1) ||
            !PQpipelineSync(c)) {
            status = Failed(nullptr);
            PQexitPipelineMode(c);
            return nullptr;
        }
        // Each query's results end with a null; the pipeline's end is its sync result.
        Result results[2];
        for (Result& out : results) {
            while (PGresult* raw = PQgetResult(c)) {
                ExecStatusType rs = PQresultStatus(raw);
                if (rs == PGRES_PIPELINE_SYNC) {  // the connection broke off early
                    PQclear(raw);
                    break;
                }
                out.reset(raw);
            }
        }
        for (;;) {
            Result r(PQgetResult(c));
            if (!r || PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
        }
        PQexitPipelineMode(c);
        if (PQresultStatus(results[0].get()) != PGRES_COMMAND_OK) {
            status = Failed(results[0].get());
            return nullptr;
        }
        ExecStatusType rs = PQresultStatus(results[1].get());
        if (rs != PGRES_TUPLES_OK && rs != PGRES_COMMAND_OK) {
            status = Failed(results[1].get());
            return nullptr;
        }
        return std::move(results[1]);
    }

    static bool Changed(const PGresult* r) {
        const char* n = PQcmdTuples(const_cast<PGresult*>(r));
        return n && *n && std::strcmp(n, "0") != 0;
    }

    std::string StatementName(const Table& t, const std::string& what) const {
        return "t" + std::to_string(t.number) + "_" + what;
    }

    Status OpenTable(std::string_view path, Table*& out) {
        std::string directory, name;
        SplitStorePath(path, directory, name);
        const std::string upper = UpperAscii(name);
        auto schema = schemas_.find(upper);
        if (schema == schemas_.end()) return Fail(st::kFileNotFound, "undeclared file " + name);
        if (!SchemaIsValid(schema->second))
            return Fail(st::kInvalidParameter, "bad declaration of " + schema->second.name);
        auto it = tables_.find(upper);
        if (it != tables_.end()) {
            out = it->second.get();
            return st::kOk;
        }
        if (Status s = Connect()) return s;
        if (transaction_ && lost_)
            return Fail(lost_, "the transaction was rolled back after an earlier failure");
        const std::string quoted = QuoteName(schema->second.name);
        const char* values[] = {quoted.c_str()};
        Result r(PQexecParams(conn_.get(), "SELECT to_regclass($1) IS NOT NULL", 1, nullptr, values,
                              nullptr, nullptr, 0));
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Failed(r.get());
        if (PQntuples(r.get()) != 1 || PQgetvalue(r.get(), 0, 0)[0] != 't')
            return Fail(st::kFileNotFound, "no table " + schema->second.name +
                                               " in the PostgreSQL database " +
                                               ScrubConnection(connection_));
        auto t = std::make_unique<Table>();
        t->schema = schema->second;
        t->quoted = quoted;
        t->number = static_cast<int>(tables_.size());
        t->pathPrepared.resize(t->schema.keyPaths.size());
        for (auto& p : t->pathPrepared) p.fill(false);
        out = t.get();
        tables_.emplace(upper, std::move(t));
        return st::kOk;
    }

    Status NewHandle(OpenFile file, Handle& handle) {
        for (std::size_t i = 0; i < handles_.size(); ++i) {
            if (!handles_[i]) {
                handles_[i] = std::move(file);
                handle = static_cast<Handle>(i);
                return st::kOk;
            }
        }
        if (handles_.size() >= static_cast<std::size_t>(INT16_MAX))
            return Fail(st::kNoHandle, "no handle left");
        handles_.push_back(std::move(file));
        handle = static_cast<Handle>(handles_.size() - 1);
        return st::kOk;
    }

    OpenFile* Find(Handle h, bool numbered) {
        if (h < 0 || static_cast<std::size_t>(h) >= handles_.size() || !handles_[h]) return nullptr;
        OpenFile& f = *handles_[h];
        if (f.table->schema.recordNumber != numbered) return nullptr;
        return &f;
    }

    // The statement of a positioned read. Key path 1 is unique, so its order needs no id.
    Status PathStatement(Table& t, std::size_t path, int op, std::string& name) {
        name = StatementName(t, "p" + std::to_string(path + 1) + "_" + std::to_string(op));
        bool& prepared = t.pathPrepared[path][static_cast<std::size_t>(op)];
        if (prepared) return st::kOk;
        const std::string k = KeyColumn(path);
        const bool unique = path == 0;
        const std::string up = unique ? k : k + ", id";
        const std::string down = unique ? k + " DESC" : k + " DESC, id DESC";
        std::string where, order = up;
        switch (op) {
            case kExact:
                where = k + " = $1";
                break;
            case kNextSameKey:
                where = k + " = $1 AND id > $2";
                break;
            case kNextKey:
                where = k + " > $1";
                break;
            case kPrevSameKey:
                where = k + " = $1 AND id < $2", order = down;
                break;
            case kPrevKey:
                where = k + " < $1", order = down;
                break;
            case kAtOrAfter:
                where = k + " >= $1";
                break;
            case kFirst:
                break;
            case kLast:
                order = down;
                break;
        }
        std::string sql = "SELECT id, " + k + ", rec FROM " + t.quoted;
        if (!where.empty()) sql += " WHERE " + where;
        sql += " ORDER BY " + order + " LIMIT 1";
        const bool withId = op == kNextSameKey || op == kPrevSameKey;
        if (op == kFirst || op == kLast) return Prepare(prepared, name, sql, {});
        if (withId) return Prepare(prepared, name, sql, {kByteaOid, kInt8Oid});
        return Prepare(prepared, name, sql, {kByteaOid});
    }

    // Runs one positioned read; found is false at the end of the path.
    Status Step(OpenFile& f, int op, const std::vector<std::uint8_t>* key, std::int64_t id,
                void* record, bool& found) {
        Table& t = *f.table;
        std::string name;
        if (Status s = PathStatement(t, f.path, op, name)) return s;
        Params p;
        char idBytes[8];
        if (key) p.add(key->data(), key->size());
        if (op == kNextSameKey || op == kPrevSameKey) {
            PutBig64(id, idBytes);
            p.add(idBytes, 8);
        }
        Status status = st::kOk;
        Result r = Exec(name, p, status);
        if (!r) return status;
        found = PQntuples(r.get()) > 0;
        if (!found) return st::kOk;
        CopyRecord(r.get(), 0, 2, record, t.schema.recordLength);
        const auto* k = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r.get(), 0, 1));
        f.key.assign(k, k + PQgetlength(r.get(), 0, 1));
        f.id = GetBig(PQgetvalue(r.get(), 0, 0), 8);
        f.positioned = true;
        return st::kOk;
    }

    Status Read(OpenFile& f, void* record, int mode) {
        const KeyPath& path = f.table->schema.keyPaths[f.path];
        bool found = false;
        Status s = st::kOk;
        switch (mode) {
            case kReadExact:
            case kReadAtOrAfter:
                readKey_.clear();
                EncodeKey(path, static_cast<const std::uint8_t*>(record), readKey_);
                s = Step(f, mode == kReadExact ? kExact : kAtOrAfter, &readKey_, 0, record, found);
                break;
            case kReadNext:
            case kReadPrevious: {
                const bool next = mode == kReadNext;
                // With no record read yet on this handle, the next record is the first and the
                // previous the last.
                if (!f.positioned) {
                    s = Step(f, next ? kFirst : kLast, nullptr, 0, record, found);
                    break;
                }
                readKey_ = f.key;  // Step replaces f.key with the record it finds
                if (f.path > 0) {
                    s = Step(f, next ? kNextSameKey : kPrevSameKey, &readKey_, f.id, record, found);
                    if (s || found) break;
                }
                s = Step(f, next ? kNextKey : kPrevKey, &readKey_, 0, record, found);
                break;
            }
            case kReadFirst:
            case kReadLast:
                s = Step(f, mode == kReadFirst ? kFirst : kLast, nullptr, 0, record, found);
                break;
            default:
                return Fail(st::kInvalidParameter, "bad read mode " + std::to_string(mode));
        }
        if (s) return s;
        return found ? st::kOk : st::kNotFound;
    }

    // Encodes every key path of record into keyScratch_, and binds them and the record.
    void BindRecord(const Table& t, const void* record, Params& p) {
        keyScratch_.resize(t.schema.keyPaths.size());
        for (std::size_t i = 0; i < t.schema.keyPaths.size(); ++i) {
            keyScratch_[i].clear();
            EncodeKey(t.schema.keyPaths[i], static_cast<const std::uint8_t*>(record),
                      keyScratch_[i]);
            p.add(keyScratch_[i].data(), keyScratch_[i].size());
        }
        p.add(record, t.schema.recordLength);
    }

    static std::vector<Oid> ByteaTypes(std::size_t n) { return std::vector<Oid>(n, kByteaOid); }

    Status Add(Table& t, const void* record) {
        const std::size_t n = t.schema.keyPaths.size();
        const std::string name = StatementName(t, "add");
        if (!t.insert) {
            std::string cols, vals;
            for (std::size_t i = 0; i < n; ++i) {
                cols += KeyColumn(i) + ", ";
                vals += "$" + std::to_string(i + 1) + ", ";
            }
            const std::string sql = "INSERT INTO " + t.quoted + " (" + cols + "rec) VALUES (" +
                                    vals + "$" + std::to_string(n + 1) +
                                    ") ON CONFLICT (k1) DO NOTHING";
            if (Status s = Prepare(t.insert, name, sql, ByteaTypes(n + 1))) return s;
        }
        Params p;
        BindRecord(t, record, p);
        Status status = st::kOk;
        Result r = Exec(name, p, status);
        if (!r) return status;
        return Changed(r.get()) ? st::kOk : Fail(st::kDuplicateKey, "the key is there already");
    }

    Status Rewrite(Table& t, const void* record) {
        const std::size_t n = t.schema.keyPaths.size();
        const std::string name = StatementName(t, "rewrite");
        if (!t.update) {
            std::string sets;
            for (std::size_t i = 1; i < n; ++i)
                sets += KeyColumn(i) + " = $" + std::to_string(i + 1) + ", ";
            const std::string sql = "UPDATE " + t.quoted + " SET " + sets + "rec = $" +
                                    std::to_string(n + 1) + " WHERE k1 = $1";
            if (Status s = Prepare(t.update, name, sql, ByteaTypes(n + 1))) return s;
        }
        Params p;
        BindRecord(t, record, p);
        Status status = st::kOk;
        Result r = Exec(name, p, status);
        if (!r) return status;
        return Changed(r.get()) ? st::kOk : st::kNotFound;
    }

    Status ReadNumber(Table& t, void* record, std::int32_t number) {
        const std::string name = StatementName(t, "readnum");
        if (Status s = Prepare(t.readNumber, name,
                               "SELECT rec FROM " + t.quoted + " WHERE num = $1", {kInt4Oid}))
            return s;
        char num[4];
        PutBig32(number, num);
        Params p;
        p.add(num, 4);
        Status status = st::kOk;
        Result r = Exec(name, p, status);
        if (!r) return status;
        if (PQntuples(r.get()) == 0) return st::kNoRecordNumber;
        CopyRecord(r.get(), 0, 0, record, t.schema.recordLength);
        return st::kOk;
    }

    Status WriteNumber(Table& t, const void* record, std::int32_t number) {
        const std::string name = StatementName(t, "writenum");
        if (Status s = Prepare(t.writeNumber, name,
                               "INSERT INTO " + t.quoted +
                                   " (num, rec) VALUES ($1, $2) "
                                   "ON CONFLICT (num) DO UPDATE SET rec = excluded.rec",
                               {kInt4Oid, kByteaOid}))
            return s;
        char num[4];
        PutBig32(number, num);
        Params p;
        p.add(num, 4);
        p.add(record, t.schema.recordLength);
        Status status = st::kOk;
        Result r = Exec(name, p, status);
        return r ? st::kOk : status;
    }

    std::string CheckTable(const FileSchema& s);
};

// The faults of one declared file, one line each (none: sound).
std::string PgBackend::CheckTable(const FileSchema& s) {
    std::string faults;
    auto fault = [&faults, &s](const std::string& what) {
        if (!faults.empty()) faults += '\n';
        faults += s.name + ": " + what;
    };
    const std::string quoted = QuoteName(s.name);
    const char* values[] = {quoted.c_str()};
    Result cols(PQexecParams(conn_.get(),
                             "SELECT a.attname, format_type(a.atttypid, a.atttypmod) "
                             "FROM pg_attribute a WHERE a.attrelid = to_regclass($1) "
                             "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                             1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(cols.get()) != PGRES_TUPLES_OK) {
        fault(TrimmedMessage(PQerrorMessage(conn_.get())));
        return faults;
    }
    if (PQntuples(cols.get()) == 0) {
        fault("no table");
        return faults;
    }
    std::vector<std::pair<std::string, std::string>> want;
    if (s.recordNumber) {
        want = {{"num", "integer"}, {"rec", "bytea"}};
    } else {
        want.emplace_back("id", "bigint");
        for (std::size_t i = 0; i < s.keyPaths.size(); ++i)
            want.emplace_back(KeyColumn(i), "bytea");
        want.emplace_back("rec", "bytea");
    }
    std::vector<std::pair<std::string, std::string>> have;
    for (int i = 0; i < PQntuples(cols.get()); ++i)
        have.emplace_back(PQgetvalue(cols.get(), i, 0), PQgetvalue(cols.get(), i, 1));
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    if (want != have) {
        fault("the table's columns are not those of the declared file");
        return faults;
    }
    const char* uniqueSql =
        s.recordNumber
            ? "SELECT count(*) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
              "AND a.attnum = i.indkey[0] WHERE i.indrelid = to_regclass($1) AND i.indisunique "
              "AND i.indnatts = 1 AND a.attname = 'num'"
            : "SELECT count(*) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
              "AND a.attnum = i.indkey[0] WHERE i.indrelid = to_regclass($1) AND i.indisunique "
              "AND i.indnatts = 1 AND a.attname = 'k1'";
    Result unique(PQexecParams(conn_.get(), uniqueSql, 1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(unique.get()) != PGRES_TUPLES_OK ||
        std::strcmp(PQgetvalue(unique.get(), 0, 0), "0") == 0)
        fault(s.recordNumber ? "no unique index on the record number"
                             : "no unique index on key path 1");

    // Every record against its key columns, row by row.
    std::string sql = "SELECT rec";
    if (!s.recordNumber)
        for (std::size_t i = 0; i < s.keyPaths.size(); ++i) sql += ", " + KeyColumn(i);
    sql += " FROM " + quoted + (s.recordNumber ? " ORDER BY num" : " ORDER BY k1");
    if (!PQsendQueryParams(conn_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1)) {
        fault(TrimmedMessage(PQerrorMessage(conn_.get())));
        return faults;
    }
    PQsetSingleRowMode(conn_.get());
    int shown = 0;
    long row = 0;
    std::vector<std::uint8_t> key;
    while (PGresult* raw = PQgetResult(conn_.get())) {
        Result r(raw);
        ExecStatusType rs = PQresultStatus(r.get());
        if (rs == PGRES_TUPLES_OK) continue;
        if (rs != PGRES_SINGLE_TUPLE) {
            fault(TrimmedMessage(PQresultErrorMessage(r.get())));
            continue;
        }
        ++row;
        if (shown >= 10) continue;
        const int length = PQgetlength(r.get(), 0, 0);
        if (length != s.recordLength) {
            fault("record " + std::to_string(row) + " has " + std::to_string(length) +
                  " bytes, not " + std::to_string(s.recordLength));
            ++shown;
            continue;
        }
        const auto* rec = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r.get(), 0, 0));
        for (std::size_t i = 0; !s.recordNumber && i < s.keyPaths.size(); ++i) {
            key.clear();
            EncodeKey(s.keyPaths[i], rec, key);
            const int col = static_cast<int>(i + 1);
            if (static_cast<std::size_t>(PQgetlength(r.get(), 0, col)) != key.size() ||
                std::memcmp(PQgetvalue(r.get(), 0, col), key.data(), key.size()) != 0) {
                fault("record " + std::to_string(row) + ": " + KeyColumn(i) +
                      " is not the key its bytes give");
                ++shown;
            }
        }
    }
    return faults;
}

std::string PgBackend::integrityCheck(const std::string&) {
    if (Connect() || Ready()) return lastError_;
    std::string faults;
    for (const auto& [key, schema] : schemas_) {
        if (!SchemaIsValid(schema)) continue;
        std::string f = CheckTable(schema);
        if (f.empty()) continue;
        if (!faults.empty()) faults += '\n';
        faults += f;
    }
    return faults.empty() ? "ok" : faults;
}

}  // namespace

std::unique_ptr<StoreBackend> MakePgBackend(const std::string& connection) {
    return std::make_unique<PgBackend>(connection);
}

}  // namespace itpost
