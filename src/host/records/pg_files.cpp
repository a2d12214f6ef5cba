// The PostgreSQL store's files: the handles of keyed and record-number files and their calls,
// each file's table found and described once per session (its statements are named after it),
// the tables created and checked, and a whole file read in order.
#include <fmt/format.h>

#include "host/records/pg_backend.h"

namespace itpost::pg {

void PgBackend::openKeyed(Status& status, std::string_view path, int keyPath, Handle& handle) {
    handle = kNoHandle;
    Table* t = nullptr;
    status = OpenTable(path, t);
    if (status) return;
    if (std::string why = OpenRefusal(t->schema, false, keyPath); !why.empty()) {
        status = Fail(st::kInvalidParameter, std::move(why));
        return;
    }
    OpenFile f;
    f.table = t;
    f.path = static_cast<std::size_t>(keyPath - 1);
    status = NewHandle(std::move(f), handle);
}

void PgBackend::add(Status& status, Handle h, const void* record) {
    OpenFile* f = handles_.find(h, false);
    status = f ? Add(*f->table, record) : st::kBadHandle;
}

void PgBackend::read(Status& status, Handle h, void* record, int mode) {
    OpenFile* f = handles_.find(h, false);
    status = f ? Read(*f, record, mode) : st::kBadHandle;
}

void PgBackend::rewrite(Status& status, Handle h, const void* record) {
    OpenFile* f = handles_.find(h, false);
    status = f ? Rewrite(*f->table, record) : st::kBadHandle;
}

void PgBackend::remove(Status& status, Handle h, const void* record) {
    OpenFile* f = handles_.find(h, false);
    status = f ? Remove(*f->table, record) : st::kBadHandle;
}

void PgBackend::openNumbered(Status& status, Handle& handle, std::string_view path) {
    handle = kNoHandle;
    Table* t = nullptr;
    status = OpenTable(path, t);
    if (status) return;
    if (std::string why = OpenRefusal(t->schema, true, 0); !why.empty()) {
        status = Fail(st::kInvalidParameter, std::move(why));
        return;
    }
    OpenFile f;
    f.table = t;
    status = NewHandle(std::move(f), handle);
}

void PgBackend::readNumber(Status& status, Handle h, void* record, std::int32_t number) {
    OpenFile* f = handles_.find(h, true);
    status = f ? ReadNumber(*f->table, record, number) : st::kBadHandle;
}

void PgBackend::writeNumber(Status& status, Handle h, const void* record, std::int32_t number) {
    OpenFile* f = handles_.find(h, true);
    status = f ? WriteNumber(*f->table, record, number) : st::kBadHandle;
}

void PgBackend::close(Status& status, Handle h) {
    status = handles_.close(h) ? st::kOk : st::kBadHandle;
}

namespace {

// The lock that making files takes: of the database, for the tables of every company in it.
std::int64_t CreationLockKey() {
    return PgLockKey("", -1, -1, -1);
}

}  // namespace

Status PgBackend::createFiles(const std::string&) {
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
            sql += "CREATE INDEX IF NOT EXISTS " + QuoteName(s.name + "_" + KeyColumn(i)) + " ON " +
                   table + " (" + KeyColumn(i) + ", id);";
    }
    if (transaction_ || trial_) {
        // The tables join the transaction that runs.
        if (Status s = Ready()) return s;
        return Command(sql);
    }
    // Stations that make the same tables at once (the run journal, made by a company's first
    // run) take turns, under a lock of the database that no host lock shares (those are keyed
    // by the company's schema): the server's CREATE ... IF NOT EXISTS does not wait for another one
    // under way and fails on the name the other is adding. A failure leaves no transaction open
    // behind it.
    const Status s = Command("BEGIN; SELECT pg_advisory_xact_lock(" +
                             std::to_string(CreationLockKey()) + ");" + sql + "COMMIT;");
    if (s) {
        const std::string message = lastError_;
        SimpleCommand("ROLLBACK", "ROLLBACK");
        lastError_ = message;
    }
    return s;
}

Status PgBackend::takeCreationTurn() {
    if (!transaction_ && !trial_)
        return Fail(st::kInvalidParameter, "the turn of making files is taken in a transaction");
    if (Status s = Ready()) return s;
    const std::string sql =
        "SELECT pg_advisory_xact_lock(" + std::to_string(CreationLockKey()) + ")";
    Result r(PQexec(conn_.get(), sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Failed(r.get());
    return st::kOk;
}

Status PgBackend::checkFiles(const std::string& directory) {
    if (Status s = Connect()) return s;
    for (const auto& [key, schema] : schemas_) {
        Table* t = nullptr;
        if (Status s = OpenTable(directory + "/" + schema.name, t)) return s;
    }
    return st::kOk;
}

Status PgBackend::forEach(std::string_view path, const RecordVisitor& visit) {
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

std::string PgBackend::StatementName(const Table& t, const std::string& what) const {
    return fmt::format("t{}_{}", t.number, what);
}

Status PgBackend::OpenTable(std::string_view path, Table*& out) {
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
    Flush();
    if (Status s = RefuseWhenLost()) return s;
    const std::string quoted = QuoteName(schema->second.name);
    const char* values[] = {quoted.c_str()};
    Result r(PQexecParams(conn_.get(), "SELECT to_regclass($1) IS NOT NULL", 1, nullptr, values,
                          nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Failed(r.get());
    if (PQntuples(r.get()) != 1 || PQgetvalue(r.get(), 0, 0)[0] != 't')
        return Fail(st::kFileNotFound,
                    "no table " + schema->second.name + " in the PostgreSQL database");
    auto t = std::make_unique<Table>();
    t->schema = schema->second;
    t->quoted = quoted;
    t->number = static_cast<int>(tables_.size());
    t->pathPrepared.resize(t->schema.keyPaths.size());
    for (auto& p : t->pathPrepared) p.fill(false);
    t->ahead.resize(t->schema.keyPaths.size());
    t->aheadToEnd.resize(t->schema.keyPaths.size());
    t->aheadOp.assign(t->schema.keyPaths.size(), kPathOps);
    t->aheadFrom.resize(t->schema.keyPaths.size());
    if (!t->schema.keyPaths.empty() && t->schema.keyPaths[0].size() > 1)
        t->leadWidth = EncodedSegmentWidth(t->schema.keyPaths[0][0]);
    out = t.get();
    tables_.emplace(upper, std::move(t));
    return st::kOk;
}

Status PgBackend::NewHandle(OpenFile file, Handle& handle) {
    if (!handles_.add(std::move(file), handle)) return Fail(st::kNoHandle, "no handle left");
    return st::kOk;
}

}  // namespace itpost::pg
