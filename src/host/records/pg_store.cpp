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
// name after that. Round trips are what an entry costs, so the store saves them where the
// answers cannot change (libpq pipeline mode):
//   - begin() sends nothing; the BEGIN goes out with the transaction's first statement.
//   - A write whose answer is known is sent without waiting: an add of a key path 1 key that
//     this transaction knows to be absent, a rewrite of a record it has seen, any write of a
//     numbered record. Such a write fails on the server should what was known not hold
//     (another station added the key meanwhile, the record is gone): a plain INSERT meets the
//     unique index, a rewrite that changes no row divides by its count of zero. The next
//     statement that must be answered (a read, or the COMMIT) goes in the same round trip; a
//     failure before it makes the server skip it, and the transaction is lost (below).
//   - A key is known to be absent when an exact read of this transaction found nothing, or when
//     the key lies in a known range: an add of unknown outcome on a key path 1 of several
//     segments also lists, in its round trip, the keys that share its first segment; when they
//     are few, every other key of that range is absent (the quantity records of a new item).
//   - A forward read fetches several records; the next records of a walk inside the
//     transaction are served from them, as is a repeated exact read of the same key, until the
//     store writes to the file.
//   - Reads go ahead of the caller's asking, with the statement a transaction starts with:
//     the reads the two transactions before it both made with the same key (the I/C status
//     record, the start of the location walk) go with its BEGIN, and so does the whole of a
//     small file (at most kSmallFile records: departments, buyers) that both read, which then
//     answers every exact read of the file whatever the key; the reads both made with the key
//     of their first exact read (the auxiliary record, the listing of the quantity records'
//     range) go with the transaction's first exact read, with its key. Their answers serve the
//     transaction's reads until the store writes to their file; an answer to a read sent
//     before a write of the store to the file is not kept.
// Under the server's read-committed isolation every statement sees what is committed when it
// starts, so a read served from an earlier answer of the same transaction is the read as it
// would have been a moment earlier. So a new Tangible item with three locations costs two round
// trips: its first read, with every read the entry makes; its writes, with the COMMIT.
//
// Failures: an add of unknown outcome that meets an existing key path 1 key is an INSERT ... ON
// CONFLICT DO NOTHING that inserted nothing (106), and a rewrite of unknown outcome of a missing
// record an UPDATE of no row (101), so neither is an error to the server. Any statement that does
// fail inside a transaction ends it on the server: the transaction is then lost, as with the SQLite
// store after SQLite rolled back by itself: every later statement and the commit fail with the
// failure's status until the caller ends the transaction, so nothing of it is stored.
#include "host/records/pg_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <set>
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
    std::string out;  // one line: libpq ends lines with a newline and indents with a tab
    for (char c : s) {
        if (c == '\n' || c == '\t') c = ' ';
        if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
    }
    return out;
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
        status = handles_.close(h) ? st::kOk : st::kBadHandle;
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
        Flush();
        EndTransaction();
        if (!sent) return st::kOk;
        const std::string message = lastError_;
        Status s = RollbackStep();
        if (lost) lastError_ = message;
        return lost ? st::kOk : s;  // a lost transaction is rolled back already
    }

    Status commit() override {
        if (!transaction_) return st::kOk;
        if (beginPending_) {  // nothing was read or written
            EndTransaction();
            return st::kOk;
        }
        // The writes still under way and the COMMIT go in one pipeline: should one of them
        // fail, the server skips the COMMIT.
        Status status = st::kOk;
        if (!lost_) {
            PGconn* c = conn_.get();
            EnterPipeline();
            // Inside a trial the step's savepoint is released: what it wrote is seen by the
            // steps after it and rolled back with the trial.
            if (!PQsendQueryParams(c, trial_ ? "RELEASE SAVEPOINT trial_step" : "COMMIT", 0,
                                   nullptr, nullptr, nullptr, nullptr, 0)) {
                Failed(nullptr);
            } else {
                pending_.push_back({Pending::kCommit, std::string()});
                Flush();
            }
        }
        status = lost_;
        if (status) {
            // The server refused a write (or the COMMIT): the transaction ends without a trace.
            const std::string message = lastError_;
            RollbackStep();
            lastError_ = message;
        }
        EndTransaction();
        return status;
    }

    bool inTransaction() const override { return transaction_; }

    // A trial is one transaction of the session from beginTrial to endTrial; the transactions
    // inside it are savepoints. The server rolls it back should the session end first.
    Status beginTrial() override {
        if (trial_) return st::kOk;
        if (transaction_)
            return Fail(st::kInvalidParameter, "a trial cannot begin inside a transaction");
        if (Status s = Connect()) return s;
        Flush();
        Result r(PQexec(conn_.get(), "BEGIN"));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get());
        trial_ = true;
        return st::kOk;
    }

    Status endTrial() override {
        if (!trial_) return st::kOk;
        Status first = transaction_ ? abort() : st::kOk;
        trial_ = false;
        const Status s = SimpleCommand("ROLLBACK", "ROLLBACK");
        return first ? first : s;
    }

    bool inTrial() const override { return trial_; }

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
        if (transaction_ || trial_) {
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
    // The positioned reads of a key path. Next and previous on a path that is not unique go by
    // (key, id), so that records with equal keys are stepped through in the order they were
    // added, in one statement.
    enum Op { kExact, kNextKey, kNextRow, kPrevKey, kPrevRow, kAtOrAfter, kFirst, kLast, kPathOps };

    static bool Forward(int op) {
        return op == kNextKey || op == kNextRow || op == kAtOrAfter || op == kFirst;
    }

    // A forward read fetches this many records: a walk (the locations of a new item) then
    // costs one round trip for the lot.
    static constexpr int kReadAhead = 8;

    struct Row {
        std::int64_t id = 0;
        std::vector<std::uint8_t> key;  // on the path read
        std::vector<std::uint8_t> rec;
    };

    // One file of the database: the names of its statements once prepared, and what the running
    // transaction has learnt of it, forgotten when the transaction ends. The reads it keeps are
    // forgotten too when this store writes to the file. Under the server's read-committed
    // isolation every statement sees what is committed when it starts, so a read served from
    // them is the read as it would have been a moment earlier, in the same transaction.
    struct Table {
        FileSchema schema;
        std::string quoted;
        int number = 0;  // names its statements: t<number>_...
        std::vector<std::array<bool, kPathOps>> pathPrepared;
        bool insert = false, insertNew = false, update = false, updateSeen = false, range = false,
             readNumber = false, writeNumber = false;
        // The encoded width of key path 1's first segment when the path has further ones (its
        // keys fall into ranges of a common first segment), else 0.
        std::size_t leadWidth = 0;
        // Whether the file is small (at most kSmallFile records: a file of references, read
        // whole ahead of its exact reads) or large, as last seen; and the statement reading it.
        enum { kSizeUnknown, kSmall, kLarge } size = kSizeUnknown;
        bool whole = false;
        std::uint64_t writes = 0;  // writes of this store to the file: an answer to a read sent
                                   // before the last of them is not kept

        std::vector<std::vector<Row>> ahead;  // per path: the records of its last forward read,
        std::vector<bool> aheadToEnd;         // whether they reach the end of the path,
        std::vector<int> aheadOp;             // the read that fetched them (kPathOps: none)
        std::vector<std::vector<std::uint8_t>> aheadFrom;  // and its key
        // Exact reads on key path 1 by key: the record found, or none.
        std::map<std::vector<std::uint8_t>, std::optional<Row>, KeyOrder> exact;
        // The whole file, in key path 1 order, when read ahead.
        std::optional<std::vector<Row>> all;
        // Numbered records read, by number: the record, or none (no such number).
        std::map<std::int32_t, std::optional<std::vector<std::uint8_t>>> numbers;
        // Key path 1 keys this transaction has seen absent (an exact read found nothing) and
        // present (read or added), and the first segments whose keys are all in present. The
        // store never deletes a record, so what is present stays.
        std::set<std::vector<std::uint8_t>, KeyOrder> absent, present, ranges;

        void forgetReads() {
            for (auto& a : ahead) a.clear();
            std::fill(aheadOp.begin(), aheadOp.end(), kPathOps);
            exact.clear();
            all.reset();
            numbers.clear();
        }
        void forgetTransaction() {
            forgetReads();
            absent.clear();
            present.clear();
            ranges.clear();
        }
        // True when this transaction knows that no record has key path 1 key k1.
        bool knownAbsent(const std::vector<std::uint8_t>& k1) const {
            if (absent.count(k1)) return true;
            if (leadWidth == 0 || k1.size() < leadWidth || present.count(k1)) return false;
            return ranges.count(std::vector<std::uint8_t>(k1.begin(), k1.begin() + leadWidth)) > 0;
        }
    };

    // A read that a transaction may repeat from the one before: an exact read on key path 1, the
    // start of a forward walk, a numbered read, the listing of a range of key path 1.
    static constexpr int kNumberRead = kPathOps, kRangeRead = kPathOps + 1,
                         kWholeRead = kPathOps + 2;
    struct RepeatRead {
        Table* table = nullptr;
        int op = kExact;  // a path op, kNumberRead, kRangeRead or kWholeRead (a small file)
        std::size_t path = 0;
        std::vector<std::uint8_t> key;  // kRangeRead: the first segment
        std::int32_t number = 0;
        bool sameKind(const RepeatRead& o) const {
            return table == o.table && op == o.op && path == o.path;
        }
        bool operator==(const RepeatRead& o) const {
            return sameKind(o) && key == o.key && number == o.number;
        }
    };
    static constexpr std::size_t kMaxRepeatReads = 12;
    static constexpr int kSmallFile = 64;

    struct OpenFile {
        Table* table = nullptr;
        std::size_t path = 0;  // 0-based key path of the handle
        bool positioned = false;
        std::vector<std::uint8_t> key;  // the handle's last record: its key on the path ...
        std::int64_t id = 0;            // ... and its row
    };

    // A statement sent in the pipeline whose answer has not been read yet.
    struct Pending {
        enum Kind { kBegin, kAdd, kRewrite, kWrite, kCommit, kRead } kind;
        std::string file;
        RepeatRead read = {};      // kRead: the read sent ahead
        std::uint64_t writes = 0;  // kRead: the file's writes when it was sent
    };

    std::string connection_;
    PgConnection conn_;
    std::map<std::string, FileSchema> schemas_;             // by upper-case file name
    std::map<std::string, std::unique_ptr<Table>> tables_;  // by upper-case file name
    HandleTable<OpenFile> handles_;
    bool transaction_ = false;
    bool beginPending_ = false;  // in a transaction whose BEGIN has not been sent yet
    bool trial_ = false;         // in a trial: a transaction is a savepoint of the trial's
    bool pipeline_ = false;      // the session is in pipeline mode
    std::vector<Pending> pending_;
    // The repeatable reads of the running transaction and of the one before it; the reads both
    // made, sent with the next transaction's BEGIN.
    std::vector<RepeatRead> reads_, lastReads_, repeats_;
    // The transaction's first exact read on a key path 1 (its file and key), the reads of other
    // kinds it made with the same key, those of the transaction before it, and the kinds both
    // made: the next transaction sends them with its first exact read, with that read's key.
    Table* firstTable_ = nullptr;
    std::vector<std::uint8_t> firstKey_;
    std::vector<RepeatRead> likeFirst_, lastLikeFirst_, followers_;
    Status lost_ = st::kOk;  // the failure that ended the running transaction on the server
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

    void Lose(Status status) {
        if (transaction_ && !lost_) lost_ = status;
    }

    Status RefuseWhenLost() {
        if (transaction_ && lost_)
            return Fail(lost_,
                        "the transaction was rolled back after an earlier failure: " + lastError_);
        return st::kOk;
    }

    void EndTransaction() {
        transaction_ = false;
        beginPending_ = false;
        lost_ = st::kOk;
        for (auto& [name, t] : tables_) t->forgetTransaction();
        repeats_.clear();
        for (const RepeatRead& r : reads_)
            if (std::find(lastReads_.begin(), lastReads_.end(), r) != lastReads_.end())
                repeats_.push_back(r);
        lastReads_ = std::move(reads_);
        reads_.clear();
        followers_.clear();
        for (const RepeatRead& r : likeFirst_)
            if (std::any_of(lastLikeFirst_.begin(), lastLikeFirst_.end(),
                            [&r](const RepeatRead& o) { return o.sameKind(r); }))
                followers_.push_back(r);
        lastLikeFirst_ = std::move(likeFirst_);
        likeFirst_.clear();
        firstTable_ = nullptr;
        firstKey_.clear();
    }

    // Notes a repeatable read of the running transaction.
    void NoteRead(RepeatRead r) {
        if (!transaction_ || lost_) return;
        // Exact reads of a file in two transactions running: it is read whole ahead, if small.
        if (r.op == kExact && r.path == 0 && r.table->size != Table::kLarge)
            NoteRead({r.table, kWholeRead, 0, {}, 0});
        if (firstTable_ && r.key == firstKey_ && !(r.table == firstTable_ && r.op == kExact) &&
            likeFirst_.size() < kMaxRepeatReads &&
            std::none_of(likeFirst_.begin(), likeFirst_.end(),
                         [&r](const RepeatRead& o) { return o.sameKind(r); })) {
            RepeatRead kind = r;
            kind.key.clear();
            likeFirst_.push_back(std::move(kind));
        }
        if (reads_.size() < kMaxRepeatReads &&
            std::find(reads_.begin(), reads_.end(), r) == reads_.end())
            reads_.push_back(std::move(r));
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

    // ---- The pipeline: writes whose answer is known in advance are sent without waiting for
    // it; the next statement that must be answered (a read, the COMMIT) takes them along, and
    // their answers are checked then. A transaction's BEGIN is sent the same way.

    void EnterPipeline() {
        if (pipeline_) return;
        PGconn* c = conn_.get();
        if (beginPending_) {
            for (const RepeatRead& r : repeats_) {
                Table& t = *r.table;
                // Prepared here, before anything of the transaction goes out.
                if (r.op == kWholeRead && !t.whole &&
                    Prepare(t.whole, StatementName(t, "whole"),
                            "SELECT id, k1, rec FROM " + t.quoted + " ORDER BY k1 LIMIT " +
                                std::to_string(kSmallFile + 1),
                            {}))
                    break;  // the failure has lost the transaction
            }
        }
        if (!PQenterPipelineMode(c)) return;  // then every send fails and says why
        pipeline_ = true;
        if (beginPending_) {
            beginPending_ = false;
            if (!PQsendQueryParams(c, BeginCommand(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
                Failed(nullptr);
                return;
            }
            pending_.push_back({Pending::kBegin, std::string()});
            for (const RepeatRead& r : repeats_) SendRead(r);
        }
    }

    // Sends a read ahead of the caller's asking, for the transaction to serve from its answer.
    void SendRead(const RepeatRead& rr) {
        Table& t = *rr.table;
        std::string name;
        Params p;
        char bytes[4];
        std::vector<std::uint8_t> above;
        if (rr.op == kNumberRead) {
            if (!t.readNumber) return;
            name = StatementName(t, "readnum");
            PutBig32(rr.number, bytes);
            p.add(bytes, 4);
        } else if (rr.op == kWholeRead) {
            if (!t.whole || t.size == Table::kLarge) return;
            name = StatementName(t, "whole");
        } else if (rr.op == kRangeRead) {
            if (!t.range || rr.key.size() != t.leadWidth || !Above(rr.key, above)) return;
            name = StatementName(t, "range");
            p.add(rr.key.data(), rr.key.size());
            p.add(above.data(), above.size());
        } else {
            if (!t.pathPrepared[rr.path][static_cast<std::size_t>(rr.op)]) return;
            name = PathStatementName(t, rr.path, rr.op);
            if (rr.op != kFirst) p.add(rr.key.data(), rr.key.size());
        }
        if (!PQsendQueryPrepared(conn_.get(), name.c_str(), p.count(), p.values.data(),
                                 p.lengths.data(), p.formats.data(), 1)) {
            Failed(nullptr);
            return;
        }
        Pending pending{Pending::kRead, t.schema.name};
        pending.read = rr;
        pending.writes = t.writes;
        pending_.push_back(std::move(pending));
    }

    // Keeps what the answer to a read sent ahead tells, unless the store wrote to its file since.
    void LearnRead(const Pending& p, const PGresult* r) {
        const RepeatRead& rr = p.read;
        Table& t = *rr.table;
        if (t.writes != p.writes) return;
        if (rr.op == kNumberRead) {
            if (PQntuples(r) == 0) {
                t.numbers[rr.number].reset();
            } else {
                std::vector<std::uint8_t> rec(t.schema.recordLength);
                CopyRecord(r, 0, 0, rec.data(), rec.size());
                t.numbers[rr.number] = std::move(rec);
            }
        } else if (rr.op == kRangeRead) {
            LearnRange(t, rr.key, r);
        } else if (rr.op == kWholeRead) {
            std::vector<Row> rows = Rows(r);
            t.size =
                rows.size() > static_cast<std::size_t>(kSmallFile) ? Table::kLarge : Table::kSmall;
            if (t.size == Table::kLarge) return;
            for (const Row& row : rows) t.present.insert(row.key);
            t.all = std::move(rows);
        } else {
            Learn(t, rr.path, rr.op, rr.op == kFirst ? nullptr : &rr.key, Rows(r));
        }
    }

    // Checks the answer of a pending statement; a refusal or failure loses the transaction.
    void Check(const Pending& p, const PGresult* r) {
        const ExecStatusType rs = PQresultStatus(r);
        if (rs == PGRES_PIPELINE_ABORTED) return;  // after a failure already recorded
        const bool answered = p.kind == Pending::kRead || p.kind == Pending::kRewrite;
        if (rs != (answered ? PGRES_TUPLES_OK : PGRES_COMMAND_OK)) {
            // What was known in advance did not hold: another station wrote the record meanwhile.
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            const std::string code = state ? state : "";
            if (p.kind == Pending::kAdd && code == "23505") {
                lastError_ = p.file + ": another station added a record with the key meanwhile";
                Lose(st::kDuplicateKey);
            } else if (p.kind == Pending::kRewrite && code == "22012") {
                lastError_ = p.file + ": the record to rewrite is not there";
                Lose(st::kNotFound);
            } else {
                Failed(r);
            }
            return;
        }
        if (p.kind == Pending::kRead) {
            if (!lost_) LearnRead(p, r);
            return;
        }
        if (p.kind == Pending::kCommit && std::strcmp(PQcmdStatus(const_cast<PGresult*>(r)),
                                                      trial_ ? "RELEASE" : "COMMIT") != 0) {
            lastError_ = "the server rolled the transaction back";
            Lose(st::kGeneralFailure);
        }
    }

    // The results of one statement of the pipeline: its last result (null when none came).
    Result NextResult() {
        Result last;
        while (PGresult* raw = PQgetResult(conn_.get())) {
            if (PQresultStatus(raw) == PGRES_PIPELINE_SYNC) {  // a broken-off pipeline
                PQclear(raw);
                break;
            }
            last.reset(raw);
        }
        return last;
    }

    // Sends the end of the pipeline and reads every pending answer; then out of pipeline mode.
    // A statement sent last (before calling) is answered in last, when given; with after, the
    // two statements sent last are answered in last and after.
    void Flush(Result* last = nullptr, Result* after = nullptr) {
        if (!pipeline_) return;
        PGconn* c = conn_.get();
        const bool synced = PQpipelineSync(c) == 1;
        for (const Pending& p : pending_) {
            Result r = NextResult();
            if (!r) {
                Failed(nullptr);
                continue;
            }
            Check(p, r.get());
        }
        pending_.clear();
        if (last) *last = NextResult();
        if (after) *after = NextResult();
        if (synced) {
            for (;;) {
                Result r(PQgetResult(c));
                if (!r || PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
            }
        }
        PQexitPipelineMode(c);
        pipeline_ = false;
    }

    // Sends a write whose answer is known in advance, without waiting for it.
    Status Send(const std::string& name, const Params& p, Pending::Kind kind, const Table& t) {
        if (Status s = RefuseWhenLost()) return s;
        EnterPipeline();
        if (!PQsendQueryPrepared(conn_.get(), name.c_str(), p.count(), p.values.data(),
                                 p.lengths.data(), p.formats.data(), 1))
            return Failed(nullptr);
        pending_.push_back({kind, t.schema.name});
        return st::kOk;
    }

    // Runs a prepared statement and waits for its answer, binary in and out; what is pending
    // goes in the same round trip. Null (with the failure recorded in status) unless the
    // statement succeeded.
    Result Exec(const std::string& name, const Params& p, Status& status) {
        status = RefuseWhenLost();
        if (status) return nullptr;
        PGconn* c = conn_.get();
        Result r;
        if (!pipeline_ && !beginPending_) {
            r.reset(PQexecPrepared(c, name.c_str(), p.count(), p.values.data(), p.lengths.data(),
                                   p.formats.data(), 1));
        } else {
            EnterPipeline();
            if (!PQsendQueryPrepared(c, name.c_str(), p.count(), p.values.data(), p.lengths.data(),
                                     p.formats.data(), 1))
                Failed(nullptr);
            Flush(&r);
            if (lost_) {
                status = lost_;
                return nullptr;
            }
        }
        const ExecStatusType rs = PQresultStatus(r.get());
        if (rs != PGRES_TUPLES_OK && rs != PGRES_COMMAND_OK) {
            status = Failed(r.get());
            return nullptr;
        }
        return r;
    }

    // Before a one-off statement: connected, nothing pending, the transaction not lost, and
    // its BEGIN sent.
    Status Ready() {
        if (Status s = Connect()) return s;
        Flush();
        if (Status s = RefuseWhenLost()) return s;
        if (beginPending_) {
            beginPending_ = false;
            Result r(PQexec(conn_.get(), BeginCommand()));
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get());
        }
        return st::kOk;
    }

    const char* BeginCommand() const { return trial_ ? "SAVEPOINT trial_step" : "BEGIN"; }

    // Ends the running transaction without keeping it: ROLLBACK, or inside a trial back to the
    // step's savepoint (which also clears a failure that ended the step on the server), the
    // trial going on.
    Status RollbackStep() {
        if (!trial_) return SimpleCommand("ROLLBACK", "ROLLBACK");
        Status s = SimpleCommand("ROLLBACK TO SAVEPOINT trial_step", "ROLLBACK");
        if (!s) s = SimpleCommand("RELEASE SAVEPOINT trial_step", "RELEASE");
        return s;
    }

    Status Command(const std::string& sql) {
        Result r(PQexec(conn_.get(), sql.c_str()));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get());
        return st::kOk;
    }

    // ROLLBACK; the server's answer must be tag for it to have done that.
    Status SimpleCommand(const char* sql, const char* tag) {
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

    Status Prepare(bool& prepared, const std::string& name, const std::string& sql,
                   const std::vector<Oid>& types) {
        if (prepared) return st::kOk;
        if (Status s = Connect()) return s;
        Flush();  // a statement is prepared outside the pipeline
        if (Status s = RefuseWhenLost()) return s;
        Result r(PQprepare(conn_.get(), name.c_str(), sql.c_str(), static_cast<int>(types.size()),
                           types.data()));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get());
        prepared = true;
        return st::kOk;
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

    Status NewHandle(OpenFile file, Handle& handle) {
        if (!handles_.add(std::move(file), handle)) return Fail(st::kNoHandle, "no handle left");
        return st::kOk;
    }

    OpenFile* Find(Handle h, bool numbered) {
        OpenFile* f = handles_.find(h);
        if (!f || f->table->schema.recordNumber != numbered) return nullptr;
        return f;
    }

    // The statement of a positioned read. Key path 1 is unique, so its order needs no id.
    std::string PathStatementName(const Table& t, std::size_t path, int op) const {
        return StatementName(t, "p" + std::to_string(path + 1) + "_" + std::to_string(op));
    }

    Status PathStatement(Table& t, std::size_t path, int op, std::string& name) {
        name = PathStatementName(t, path, op);
        bool& prepared = t.pathPrepared[path][static_cast<std::size_t>(op)];
        if (prepared) return st::kOk;
        const std::string k = KeyColumn(path);
        const bool unique = path == 0;
        const std::string up = unique ? k : k + ", id";
        const std::string down = unique ? k + " DESC" : k + " DESC, id DESC";
        std::string where, order = up;
        std::vector<Oid> types = {kByteaOid};
        switch (op) {
            case kExact:
                where = k + " = $1";
                break;
            case kNextKey:
                where = k + " > $1";
                break;
            case kNextRow:
                where = "(" + k + ", id) > ($1, $2)";
                types.push_back(kInt8Oid);
                break;
            case kPrevKey:
                where = k + " < $1";
                order = down;
                break;
            case kPrevRow:
                where = "(" + k + ", id) < ($1, $2)";
                types.push_back(kInt8Oid);
                order = down;
                break;
            case kAtOrAfter:
                where = k + " >= $1";
                break;
            case kFirst:
                types.clear();
                break;
            case kLast:
                types.clear();
                order = down;
                break;
        }
        std::string sql = "SELECT id, " + k + ", rec FROM " + t.quoted;
        if (!where.empty()) sql += " WHERE " + where;
        sql += " ORDER BY " + order + " LIMIT " + std::to_string(Forward(op) ? kReadAhead : 1);
        return Prepare(prepared, name, sql, types);
    }

    // Makes row the handle's last record and copies it out.
    static void Take(OpenFile& f, const Row& row, void* record) {
        const std::size_t length = f.table->schema.recordLength;
        const std::size_t n = std::min(row.rec.size(), length);
        if (n) std::memcpy(record, row.rec.data(), n);
        if (n < length) std::memset(static_cast<std::uint8_t*>(record) + n, 0, length - n);
        f.key = row.key;
        f.id = row.id;
        f.positioned = true;
    }

    // A read this transaction can answer from what it has read of the file already.
    bool Known(OpenFile& f, int op, const std::vector<std::uint8_t>* key, void* record,
               bool& found) {
        Table& t = *f.table;
        if (!transaction_ || lost_) return false;
        if (op == kExact && f.path == 0) {
            auto it = t.exact.find(*key);
            if (it != t.exact.end()) {
                found = it->second.has_value();
                if (found) Take(f, *it->second, record);
                return true;
            }
            if (!t.all) return false;
            auto row = std::lower_bound(
                t.all->begin(), t.all->end(), *key,
                [](const Row& x, const std::vector<std::uint8_t>& k) { return x.key < k; });
            found = row != t.all->end() && row->key == *key;
            if (found) Take(f, *row, record);
            return true;
        }
        const std::vector<Row>& run = t.ahead[f.path];
        // The start of a walk read before, from the same key.
        if ((op == kAtOrAfter || op == kFirst) && t.aheadOp[f.path] == op &&
            (op == kFirst || t.aheadFrom[f.path] == *key)) {
            if (!run.empty()) {
                found = true;
                Take(f, run[0], record);
                return true;
            }
            if (!t.aheadToEnd[f.path]) return false;
            found = false;
            return true;
        }
        if (op != kNextKey && op != kNextRow) return false;
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (run[i].key != f.key || (f.path > 0 && run[i].id != f.id)) continue;
            if (i + 1 < run.size()) {
                found = true;
                Take(f, run[i + 1], record);
                return true;
            }
            if (!t.aheadToEnd[f.path]) return false;
            found = false;
            return true;
        }
        return false;
    }

    // The rows of a positioned read's answer.
    static std::vector<Row> Rows(const PGresult* r) {
        std::vector<Row> rows(static_cast<std::size_t>(PQntuples(r)));
        for (int i = 0; i < PQntuples(r); ++i) {
            Row& row = rows[static_cast<std::size_t>(i)];
            row.id = GetBig(PQgetvalue(r, i, 0), 8);
            const auto* k = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r, i, 1));
            row.key.assign(k, k + PQgetlength(r, i, 1));
            const auto* rec = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r, i, 2));
            row.rec.assign(rec, rec + PQgetlength(r, i, 2));
        }
        return rows;
    }

    // What the running transaction learns of a file from the answer to a positioned read.
    void Learn(Table& t, std::size_t path, int op, const std::vector<std::uint8_t>* key,
               std::vector<Row> rows) {
        for (const Row& row : rows) {
            if (row.rec.size() < t.schema.recordLength) continue;
            readKey_.clear();
            EncodeKey(t.schema.keyPaths[0], row.rec.data(), readKey_);
            t.present.insert(readKey_);
        }
        if (op == kExact && path == 0) {
            if (rows.empty()) {
                t.absent.insert(*key);
                t.exact[*key].reset();
            } else {
                t.exact[*key] = rows[0];
            }
        }
        if (Forward(op)) {
            t.aheadToEnd[path] = rows.size() < static_cast<std::size_t>(kReadAhead);
            t.aheadOp[path] = op;
            t.aheadFrom[path] = key ? *key : std::vector<std::uint8_t>();
            t.ahead[path] = std::move(rows);
        }
    }

    // Runs one positioned read; found is false at the end of the path.
    Status Step(OpenFile& f, int op, const std::vector<std::uint8_t>* key, std::int64_t id,
                void* record, bool& found) {
        Table& t = *f.table;
        const bool first = transaction_ && !lost_ && !firstTable_ && op == kExact && f.path == 0;
        if (first) {
            firstTable_ = &t;
            firstKey_ = *key;
        }
        if ((op == kExact && f.path == 0) || op == kAtOrAfter || op == kFirst)
            NoteRead({&t, op, f.path, key ? *key : std::vector<std::uint8_t>(), 0});
        if (Known(f, op, key, record, found)) return st::kOk;
        std::string name;
        if (Status s = PathStatement(t, f.path, op, name)) return s;
        // The transaction's first exact read takes along the reads that the last two made with
        // the key of theirs.
        if (first && !followers_.empty() && conn_) {
            EnterPipeline();
            for (RepeatRead r : followers_) {
                r.key = *key;
                SendRead(r);
            }
        }
        Params p;
        char idBytes[8];
        if (key) p.add(key->data(), key->size());
        if (op == kNextRow || op == kPrevRow) {
            PutBig64(id, idBytes);
            p.add(idBytes, 8);
        }
        Status status = st::kOk;
        Result r = Exec(name, p, status);
        if (!r) return status;
        std::vector<Row> rows = Rows(r.get());
        found = !rows.empty();
        if (found) Take(f, rows[0], record);
        if (transaction_) Learn(t, f.path, op, key, std::move(rows));
        return st::kOk;
    }

    Status Read(OpenFile& f, void* record, int mode) {
        const KeyPath& path = f.table->schema.keyPaths[f.path];
        bool found = false;
        Status s = st::kOk;
        switch (mode) {
            case kReadExact:
            case kReadAtOrAfter: {
                std::vector<std::uint8_t> key;
                EncodeKey(path, static_cast<const std::uint8_t*>(record), key);
                s = Step(f, mode == kReadExact ? kExact : kAtOrAfter, &key, 0, record, found);
                break;
            }
            case kReadNext:
            case kReadPrevious: {
                const bool next = mode == kReadNext;
                // With no record read yet on this handle, the next record is the first and the
                // previous the last.
                if (!f.positioned) {
                    s = Step(f, next ? kFirst : kLast, nullptr, 0, record, found);
                    break;
                }
                const std::vector<std::uint8_t> key = f.key;  // Step replaces f.key
                const int op =
                    f.path == 0 ? (next ? kNextKey : kPrevKey) : (next ? kNextRow : kPrevRow);
                s = Step(f, op, &key, f.id, record, found);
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

    // An add is sent without waiting when this transaction knows its key absent: its answer is
    // known, and a plain INSERT fails on the server should another station have added the key
    // meanwhile. Otherwise it waits, so that a key that is there already is answered 106 at
    // once and the transaction goes on; on a key path 1 of several segments the same round trip
    // lists the keys of the range of its first segment.
    Status Add(Table& t, const void* record) {
        const std::size_t n = t.schema.keyPaths.size();
        const std::string name = StatementName(t, "add"), known = StatementName(t, "addnew");
        std::string cols, vals;
        for (std::size_t i = 0; i < n; ++i) {
            cols += KeyColumn(i) + ", ";
            vals += "$" + std::to_string(i + 1) + ", ";
        }
        const std::string sql = "INSERT INTO " + t.quoted + " (" + cols + "rec) VALUES (" + vals +
                                "$" + std::to_string(n + 1) + ")";
        Params p;
        BindRecord(t, record, p);
        const std::vector<std::uint8_t> k1 = keyScratch_[0];
        Status status = st::kOk;
        if (transaction_ && t.knownAbsent(k1)) {
            if (!t.absent.count(k1))  // known from the listing of its range
                NoteRead({&t, kRangeRead, 0, {k1.begin(), k1.begin() + t.leadWidth}, 0});
            if (Status s = Prepare(t.insertNew, known, sql, ByteaTypes(n + 1))) return s;
            status = Send(known, p, Pending::kAdd, t);
        } else {
            if (Status s = Prepare(t.insert, name, sql + " ON CONFLICT (k1) DO NOTHING",
                                   ByteaTypes(n + 1)))
                return s;
            bool added = false;
            status = transaction_ && t.leadWidth ? AddAndLearnRange(t, name, p, k1, added)
                                                 : AddWaiting(name, p, added);
            if (!status && !added) return Fail(st::kDuplicateKey, "the key is there already");
        }
        if (status) return status;
        ++t.writes;
        t.forgetReads();
        if (transaction_) {
            t.absent.erase(k1);
            t.present.insert(k1);
        }
        return st::kOk;
    }

    Status AddWaiting(const std::string& name, const Params& p, bool& added) {
        Status status = st::kOk;
        Result r = Exec(name, p, status);
        added = r && Changed(r.get());
        return status;
    }

    // The smallest key past every key that begins with lead; false when there is none (lead is
    // all 0xff).
    static bool Above(const std::vector<std::uint8_t>& lead, std::vector<std::uint8_t>& above) {
        above = lead;
        while (!above.empty() && above.back() == 0xff) above.pop_back();
        if (above.empty()) return false;
        ++above.back();
        return true;
    }

    // The keys of the range of lead, listed: when there are no more than kReadAhead of them,
    // they are all the transaction needs to know of the range.
    void LearnRange(Table& t, const std::vector<std::uint8_t>& lead, const PGresult* keys) {
        const int rows = PQntuples(keys);
        for (int i = 0; i < rows; ++i) {
            const auto* k = reinterpret_cast<const std::uint8_t*>(PQgetvalue(keys, i, 0));
            t.present.insert(std::vector<std::uint8_t>(k, k + PQgetlength(keys, i, 0)));
        }
        if (rows <= kReadAhead) t.ranges.insert(lead);
    }

    // The add, and in the same round trip the listing of the keys that share k1's first
    // segment.
    Status AddAndLearnRange(Table& t, const std::string& name, const Params& p,
                            const std::vector<std::uint8_t>& k1, bool& added) {
        std::vector<std::uint8_t> lead(k1.begin(), k1.begin() + t.leadWidth);
        std::vector<std::uint8_t> above;
        if (!Above(lead, above)) return AddWaiting(name, p, added);
        const std::string range = StatementName(t, "range");
        if (Status s = Prepare(t.range, range,
                               "SELECT k1 FROM " + t.quoted +
                                   " WHERE k1 >= $1 AND k1 < $2 ORDER BY k1 LIMIT " +
                                   std::to_string(kReadAhead + 1),
                               ByteaTypes(2)))
            return s;
        if (Status s = RefuseWhenLost()) return s;
        EnterPipeline();
        PGconn* c = conn_.get();
        Params q;
        q.add(lead.data(), lead.size());
        q.add(above.data(), above.size());
        if (!PQsendQueryPrepared(c, name.c_str(), p.count(), p.values.data(), p.lengths.data(),
                                 p.formats.data(), 1) ||
            !PQsendQueryPrepared(c, range.c_str(), q.count(), q.values.data(), q.lengths.data(),
                                 q.formats.data(), 1))
            Failed(nullptr);
        Result insert, keys;
        Flush(&insert, &keys);
        if (lost_) return lost_;
        if (PQresultStatus(insert.get()) != PGRES_COMMAND_OK) return Failed(insert.get());
        if (PQresultStatus(keys.get()) != PGRES_TUPLES_OK) return Failed(keys.get());
        added = Changed(insert.get());
        LearnRange(t, lead, keys.get());
        NoteRead({&t, kRangeRead, 0, std::move(lead), 0});
        return st::kOk;
    }

    // A rewrite is sent without waiting when this transaction has seen its record; should the
    // record be gone, the statement divides by its count of rows changed, zero, and fails.
    Status Rewrite(Table& t, const void* record) {
        const std::size_t n = t.schema.keyPaths.size();
        std::string sets;
        for (std::size_t i = 1; i < n; ++i)
            sets += KeyColumn(i) + " = $" + std::to_string(i + 1) + ", ";
        const std::string update = "UPDATE " + t.quoted + " SET " + sets + "rec = $" +
                                   std::to_string(n + 1) + " WHERE k1 = $1";
        Params p;
        BindRecord(t, record, p);
        Status status = st::kOk;
        if (transaction_ && t.present.count(keyScratch_[0])) {
            const std::string name = StatementName(t, "rewriteseen");
            if (Status s =
                    Prepare(t.updateSeen, name,
                            "WITH u AS (" + update + " RETURNING 1) SELECT 1 / count(*) FROM u",
                            ByteaTypes(n + 1)))
                return s;
            status = Send(name, p, Pending::kRewrite, t);
        } else {
            const std::string name = StatementName(t, "rewrite");
            if (Status s = Prepare(t.update, name, update, ByteaTypes(n + 1))) return s;
            Result r = Exec(name, p, status);
            if (r && !Changed(r.get())) return st::kNotFound;
        }
        if (status) return status;
        ++t.writes;
        t.forgetReads();
        return st::kOk;
    }

    Status ReadNumber(Table& t, void* record, std::int32_t number) {
        NoteRead({&t, kNumberRead, 0, {}, number});
        if (transaction_ && !lost_) {
            auto it = t.numbers.find(number);
            if (it != t.numbers.end()) {
                if (!it->second) return st::kNoRecordNumber;
                std::memcpy(record, it->second->data(), t.schema.recordLength);
                return st::kOk;
            }
        }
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
        if (PQntuples(r.get()) == 0) {
            if (transaction_) t.numbers[number].reset();
            return st::kNoRecordNumber;
        }
        CopyRecord(r.get(), 0, 0, record, t.schema.recordLength);
        if (transaction_) {
            const auto* rec = static_cast<const std::uint8_t*>(record);
            t.numbers[number] = std::vector<std::uint8_t>(rec, rec + t.schema.recordLength);
        }
        return st::kOk;
    }

    // A write of a numbered record always stores it: inside a transaction it is sent without
    // waiting.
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
        if (transaction_) {
            status = Send(name, p, Pending::kWrite, t);
        } else {
            Result r = Exec(name, p, status);
        }
        // After the statement went out: an answer to a read sent before it is not kept.
        ++t.writes;
        t.forgetReads();
        return status;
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

// PQlibVersion gives major * 10000 + minor from version 10 on.
std::string PgLibraryVersion() {
    const int v = PQlibVersion();
    return "libpq " + std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}

}  // namespace itpost
