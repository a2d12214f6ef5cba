// The record store on SQLite.
//
// Layout of a data directory's records.db:
//   keyed file:         "NAME" (rowid, k1 BLOB UNIQUE, k2 BLOB, ..., rec BLOB), an index on each
//                       of k2... ; kN holds key path N encoded by EncodeKey, so BLOB order is key
//                       order. Records with equal keys on a path follow one another by rowid,
//                       that is in the order they were added.
//   record-number file: "NAME" (num INTEGER PRIMARY KEY, rec BLOB).
// Table names only ever come from declared schemas and are quoted; every value is a bound
// parameter.
//
// SQLite result codes become statuses as follows (StatusFromSqlite):
//   BUSY, LOCKED, PROTOCOL           107  another process holds the database
//   CONSTRAINT                       106  an add met an existing key path 1 key
//   FULL                             104  the disk is full
//   IOERR, CANTOPEN                  the operating-system error behind it (StatusFromErrno), else
//                                    30 for a failed read, 29 for any other I/O error, 2 for an
//                                    open
//   PERM, READONLY, AUTH             5    access denied
//   NOMEM                            8
//   CORRUPT, NOTADB, FORMAT,         13   the database is damaged, is not a database, or its
//   MISMATCH, ERROR                       table does not have the layout of the declared file
//   NOLFS                            25   the file outgrew what the system supports
//   TOOBIG, RANGE, MISUSE            87
//   anything else                    31
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/records/backend.h"
#include "host/records/keys.h"

namespace itpost {
namespace {

constexpr const char* kDatabaseFile = "records.db";

// Long enough to ride out another process's commit, short enough that a run never appears to
// hang on a lock held by an interactive user: then the caller gets 107 and says so.
constexpr int kBusyTimeoutMs = 2000;

// The page cache of a connection, 2 MiB: it holds, besides what was read, the pages a group of
// entries changed until the group commits or the cache is full (then they go to the log).
constexpr const char* kCachePragma = "PRAGMA cache_size=-2048";

Status StatusFromSqlite(int rc, int systemErrno) {
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return st::kOk;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_PROTOCOL:
            return st::kBusy;
        case SQLITE_CONSTRAINT:
            return st::kDuplicateKey;
        case SQLITE_FULL:
            return st::kShortWrite;
        case SQLITE_IOERR:
            if (systemErrno != 0) return StatusFromErrno(systemErrno);
            if (rc == SQLITE_IOERR_NOMEM) return st::kNoMemory;
            if (rc == SQLITE_IOERR_READ || rc == SQLITE_IOERR_SHORT_READ) return st::kReadFault;
            return st::kWriteFault;
        case SQLITE_CANTOPEN:
            if (systemErrno != 0) return StatusFromErrno(systemErrno);
            return st::kFileNotFound;
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            return st::kAccessDenied;
        case SQLITE_NOMEM:
            return st::kNoMemory;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FORMAT:
        case SQLITE_MISMATCH:
        case SQLITE_ERROR:
            return st::kInvalidData;
        case SQLITE_NOLFS:
            return st::kSeekError;
        case SQLITE_TOOBIG:
        case SQLITE_RANGE:
        case SQLITE_MISUSE:
            return st::kInvalidParameter;
        default:
            return st::kGeneralFailure;
    }
}

// Resets a statement when a call is done with it, so that no statement outlives its call: an
// unfinished read would keep its snapshot of the database and hold back the write-ahead log.
class StatementUse {
  public:
    explicit StatementUse(sqlite3_stmt* s) : s_(s) {}
    ~StatementUse() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

  private:
    sqlite3_stmt* s_;
};

// Copies a stored record into a buffer of the declared length: a shorter stored record is
// padded with zero bytes, a longer one cut.
void CopyRecord(sqlite3_stmt* s, int column, void* record, std::size_t length) {
    const void* blob = sqlite3_column_blob(s, column);  // before the length, as SQLite asks
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
    CopyStoredRecord(blob, n, record, length);
}

// The most answers a file keeps for reads repeated in a transaction; past it they are let go
// and kept anew. The posting of an entry reads the same department, buyer, locations and I/C
// status again and again, and its master and auxiliary record twice.
constexpr std::size_t kKeptReadsPerFile = 64;

struct SqliteImpl {
    struct Database;

    // What a read found, kept to answer the same read again: the record at the declared length,
    // its key on the read's path and its row.
    struct KeptRead {
        bool found = false;
        std::int64_t rowid = 0;
        std::vector<std::uint8_t> key;
        std::vector<std::uint8_t> record;
    };

    // One file open in one database, with its statements prepared on first use and kept.
    struct Table {
        Database* db = nullptr;
        FileSchema schema;
        std::string quoted;
        // Reads answered from what this connection read in its transaction. A transaction here
        // holds the database's write lock from its BEGIN IMMEDIATE, so no other connection
        // changes a record until it ends; what this one writes lets go of the file's answers
        // first. keyedReads by the read (see ReadKey), numberedReads by record number (a record
        // number write keeps what it wrote). writtenInStep: written since the step's savepoint,
        // whose rollback lets go of this file's answers.
        std::unordered_map<std::string, KeptRead> keyedReads;
        std::unordered_map<std::int32_t, KeptRead> numberedReads;
        bool writtenInStep = false;

        void forgetReads() {
            if (!keyedReads.empty()) keyedReads.clear();
            if (!numberedReads.empty()) numberedReads.clear();
        }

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
        std::vector<std::array<sqlite3_stmt*, kPathOps>> pathStatements;
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* update = nullptr;
        sqlite3_stmt* remove = nullptr;
        sqlite3_stmt* readNumber = nullptr;
        sqlite3_stmt* writeNumber = nullptr;

        ~Table() {
            for (auto& ops : pathStatements) {
                for (sqlite3_stmt* s : ops) sqlite3_finalize(s);
            }
            sqlite3_finalize(insert);
            sqlite3_finalize(update);
            sqlite3_finalize(remove);
            sqlite3_finalize(readNumber);
            sqlite3_finalize(writeNumber);
        }
    };

    struct Database {
        std::string directory;  // canonical
        sqlite3* db = nullptr;
        bool inTransaction = false;
        bool inTrial = false;  // the trial's own transaction is open on it
        std::map<std::string, std::unique_ptr<Table>> tables;  // by upper-case file name
        std::vector<Table*> writtenInStep;                     // the tables so marked
        // BEGIN IMMEDIATE, COMMIT, ROLLBACK and the savepoint steps of a trial: run once per
        // entry, so prepared once.
        std::array<sqlite3_stmt*, 6> control{};

        // Whether reads may be answered from what was read: only inside the transaction, which
        // SQLite may also have ended by itself after a failure.
        bool keepsReads() const { return !sqlite3_get_autocommit(db); }

        void forgetReads() {
            for (auto& [name, t] : tables) {
                t->forgetReads();
                t->writtenInStep = false;
            }
            writtenInStep.clear();
        }

        // A step rolled back: the files it wrote hold again what they held at its savepoint;
        // the others' answers still hold.
        void forgetStepReads() {
            for (Table* t : writtenInStep) {
                t->forgetReads();
                t->writtenInStep = false;
            }
            writtenInStep.clear();
        }

        void stepBegun() {
            for (Table* t : writtenInStep) t->writtenInStep = false;
            writtenInStep.clear();
        }

        // Before any write to t, whether it succeeds or not.
        void writing(Table& t) {
            t.forgetReads();
            if (t.writtenInStep) return;
            t.writtenInStep = true;
            writtenInStep.push_back(&t);
        }

        ~Database() {
            tables.clear();  // statements first: a connection closes once they are finalized
            for (sqlite3_stmt* s : control) sqlite3_finalize(s);
            sqlite3_close_v2(db);
        }
    };

    struct OpenFile {
        Table* table = nullptr;
        std::size_t path = 0;  // 0-based key path of the handle
        bool positioned = false;
        std::vector<std::uint8_t> key;  // the handle's last record: its key on the path ...
        std::int64_t rowid = 0;         // ... and its row
    };

    std::map<std::string, FileSchema> schemas;                   // by upper-case file name
    std::map<std::string, std::unique_ptr<Database>> databases;  // by canonical directory
    HandleTable<OpenFile> handles;
    bool transaction = false;
    // A trial: every database holds one transaction from beginTrial to endTrial, which is rolled
    // back at its end; a transaction inside it is a savepoint.
    bool trial = false;
    // Commits in groups: the trial's transactions with their end a commit. groupLost: the
    // failure that rolled back what the group held uncommitted; until the group commits or
    // ends, every step and write is refused with it.
    bool group = false;
    Status groupLost = st::kOk;
    // Non-zero once SQLite has rolled back the running transaction by itself (it does so after
    // some I/O errors, a full disk or lack of memory): the failure that did it. Until the caller
    // ends the transaction, writes are refused with it, so that nothing written after the loss
    // is committed on its own, and the commit reports it.
    Status lost = st::kOk;
    std::string lastError;
    std::vector<std::vector<std::uint8_t>> keyScratch;  // the keys of a record being written
    std::vector<std::uint8_t> readKey;                  // the key a read looks for
    std::string keptReadKey;                            // the read a kept answer is sought by

    // Records the failure of rc on db and returns its status.
    Status Fail(sqlite3* db, int rc) {
        // After a failure nothing read before is trusted: SQLite may have rolled back the
        // statement or the whole transaction.
        for (auto& [dir, d] : databases) d->forgetReads();
        lastError = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        Status status = StatusFromSqlite(rc, db ? sqlite3_system_errno(db) : 0);
        NoteLostTransaction(status ? status : st::kGeneralFailure);
        return status;
    }

    Status Fail(Status status, std::string message) {
        lastError = std::move(message);
        return status;
    }

    // After a failure inside a transaction: when SQLite has ended the transaction of any
    // database, what the others hold is rolled back too and the transaction counts as lost.
    void NoteLostTransaction(Status cause) {
        if (!transaction || lost) return;
        bool ended = false;
        for (auto& [dir, d] : databases) {
            if (d->inTransaction && sqlite3_get_autocommit(d->db)) ended = true;
        }
        if (!ended) return;
        lost = cause;
        std::string message = lastError;
        for (auto& [dir, d] : databases) {
            if ((d->inTransaction || d->inTrial) && !sqlite3_get_autocommit(d->db))
                sqlite3_exec(d->db, "ROLLBACK", nullptr, nullptr, nullptr);
            d->forgetReads();
            d->inTransaction = false;
            d->inTrial = false;  // begun again by the next transaction of the trial
        }
        if (group && !groupLost) groupLost = cause;
        lastError = message;
    }

    // The refusal of a write while the transaction is lost.
    Status RefuseWhenLost() {
        if (transaction && lost)
            return Fail(lost, "the transaction was rolled back after an earlier failure");
        if (group && groupLost)
            return Fail(groupLost, "the group of transactions was rolled back after a failure");
        return st::kOk;
    }

    enum Control { kBegin, kCommit, kRollback, kSavepoint, kRelease, kRollbackTo };
    Status Run(Database& d, Control c) {
        static constexpr const char* kSql[] = {"BEGIN IMMEDIATE",    "COMMIT",
                                               "ROLLBACK",           "SAVEPOINT trial_step",
                                               "RELEASE trial_step", "ROLLBACK TO trial_step"};
        sqlite3_stmt*& slot = d.control[c];
        if (Status s = Prepare(d, slot, kSql[c])) return s;
        switch (c) {
            case kBegin:
            case kCommit:
            case kRollback:
                d.forgetReads();
                break;
            case kSavepoint:
                d.stepBegun();
                break;
            case kRollbackTo:
                d.forgetStepReads();
                break;
            case kRelease:
                break;
        }
        int rc = sqlite3_step(slot);
        sqlite3_reset(slot);
        return rc == SQLITE_DONE ? st::kOk : Fail(d.db, rc);
    }

    Status Exec(sqlite3* db, const char* sql) {
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? st::kOk : Fail(db, rc);
    }

    Status Prepare(Database& d, sqlite3_stmt*& slot, const std::string& sql) {
        if (slot) return st::kOk;
        int rc = sqlite3_prepare_v3(d.db, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(slot);
            slot = nullptr;
            return Fail(d.db, rc);
        }
        return st::kOk;
    }

    // Per-connection settings. The journal is a write-ahead log with synchronous=NORMAL: a commit
    // appends to the log without waiting for the disk, and the log is synced at checkpoints. A
    // process that dies at any point (even mid-commit) loses at most its uncommitted
    // transaction, and the next open recovers from the log; a power loss or an operating-system
    // crash may in addition lose the last transactions that were committed before it, but never
    // leaves the database damaged. With a million entries each in its own transaction, a sync per
    // commit would cost more than the posting itself.
    //
    // Temporary storage is memory. What it holds here is the savepoint journal of a step of a
    // group or a trial: the pages the step changes, as they were, so that the step can be undone.
    // In memory that journal is emptied each time a step is released, so it never holds more
    // than the pages of one entry (a few dozen); on disk it was a file kept until the commit and
    // written through for every step. The pages a group changes are held in the page cache
    // (kCachePragma) and beyond it written to the write-ahead log, so a group of any size keeps its
    // memory within the two. No statement of the store sorts without an index, so nothing else
    // goes to temporary storage. The journal serves only to undo a step in a running process: a
    // killed one loses it with its uncommitted transaction, which the log never held as committed.
    Status Configure(sqlite3* db) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        if (Status s = Exec(db, "PRAGMA journal_mode=WAL")) return s;
        if (Status s = Exec(db, "PRAGMA temp_store=MEMORY")) return s;
        if (Status s = Exec(db, kCachePragma)) return s;
        return Exec(db, "PRAGMA synchronous=NORMAL");
    }

    // The failure of a database's first statements, where SQLite opens its write-ahead log and
    // its shared memory beside it: SQLite's own message ("disk I/O error", "unable to open
    // database file") names neither, so the file is named here (a full disk that leaves no room
    // for the shared memory, a link planted where the log should be).
    Status FailedOpen(const Database& d, Status status) {
        const std::string file = d.directory + "/" + kDatabaseFile;
        const int err = sqlite3_system_errno(d.db);
        const std::string why = err ? std::strerror(err) : sqlite3_errmsg(d.db);
        for (const auto& [suffix, what] :
             {std::pair{"-wal", "write-ahead log"}, std::pair{"-shm", "shared memory"}}) {
            struct stat sb {};
            if (::lstat((file + suffix).c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
                lastError = file + suffix + ", where the records keep their " + what + ", is " +
                            (S_ISLNK(sb.st_mode) ? "a symbolic link" : "not a regular file") +
                            ", which they never open (" + why + ")";
                return status;
            }
        }
        switch (sqlite3_extended_errcode(d.db)) {
            case SQLITE_IOERR_SHMOPEN:
            case SQLITE_IOERR_SHMSIZE:
            case SQLITE_IOERR_SHMMAP:
            case SQLITE_IOERR_SHMLOCK:
                lastError =
                    file + "-shm, the shared memory of the records, cannot be made (" + why + ")";
                break;
            default:
                lastError = file + " cannot be opened (" + why + ")";
                break;
        }
        return status;
    }

    Status CanonicalDirectory(const std::string& directory, std::string& canonical) {
        char* real = ::realpath(directory.c_str(), nullptr);
        if (!real) {
            int err = errno;
            if (err == ENOENT || err == ENOTDIR)
                return Fail(st::kPathNotFound, "no directory " + directory);
            return Fail(StatusFromErrno(err), std::string(std::strerror(err)));
        }
        canonical = real;
        std::free(real);
        struct stat sb {};
        if (::stat(canonical.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
            return Fail(st::kPathNotFound, "not a directory: " + directory);
        return st::kOk;
    }

    // The open database of a directory, opening it when needed. Never creates one.
    Status OpenDatabase(const std::string& directory, Database*& out) {
        std::string canonical;
        if (Status s = CanonicalDirectory(directory, canonical)) return s;
        auto it = databases.find(canonical);
        if (it != databases.end()) {
            out = it->second.get();
            return st::kOk;
        }
        std::string file = canonical + "/" + kDatabaseFile;
        struct stat sb {};
        if (::stat(file.c_str(), &sb) != 0) {
            int err = errno;
            if (err == ENOENT) return Fail(st::kFileNotFound, "no " + file);
            return Fail(StatusFromErrno(err), std::string(std::strerror(err)));
        }
        auto d = std::make_unique<Database>();
        d->directory = canonical;
        // A connection is only ever used by the thread of its store, so it goes without
        // SQLite's connection mutex, which posting an entry would otherwise take and release
        // about two hundred times.
        int rc = sqlite3_open_v2(file.c_str(), &d->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) return Fail(d->db, rc);
        if (Status s = Configure(d->db)) return FailedOpen(*d, s);
        // A database opened while a trial or a transaction runs joins it.
        if (trial) {
            if (Status s = Run(*d, kBegin)) return s;
            d->inTrial = true;
        }
        if (transaction && !lost) {
            if (Status s = Run(*d, trial ? kSavepoint : kBegin)) return s;
            d->inTransaction = true;
        }
        out = d.get();
        databases.emplace(canonical, std::move(d));
        return st::kOk;
    }

    Status OpenTable(std::string_view path, Table*& out) {
        std::string directory, name;
        SplitStorePath(path, directory, name);
        auto schema = schemas.find(UpperAscii(name));
        if (schema == schemas.end()) return Fail(st::kFileNotFound, "undeclared file " + name);
        if (!SchemaIsValid(schema->second))
            return Fail(st::kInvalidParameter, "bad declaration of " + schema->second.name);
        Database* d = nullptr;
        if (Status s = OpenDatabase(directory, d)) return s;
        auto it = d->tables.find(schema->first);
        if (it != d->tables.end()) {
            out = it->second.get();
            return st::kOk;
        }
        sqlite3_stmt* q = nullptr;
        if (Status s = Prepare(*d, q,
                               "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 "
                               "COLLATE NOCASE"))
            return s;
        sqlite3_bind_text(q, 1, schema->second.name.data(),
                          static_cast<int>(schema->second.name.size()), SQLITE_STATIC);
        int rc = sqlite3_step(q);
        sqlite3_finalize(q);
        if (rc == SQLITE_DONE)
            return Fail(st::kFileNotFound, "no table " + schema->second.name + " in " +
                                               d->directory + "/" + kDatabaseFile);
        if (rc != SQLITE_ROW) return Fail(d->db, rc);
        auto t = std::make_unique<Table>();
        t->db = d;
        t->schema = schema->second;
        t->quoted = QuoteName(t->schema.name);
        t->pathStatements.resize(t->schema.keyPaths.size());
        for (auto& ops : t->pathStatements) ops.fill(nullptr);
        out = t.get();
        d->tables.emplace(schema->first, std::move(t));
        return st::kOk;
    }

    Status NewHandle(OpenFile file, Handle& handle) {
        if (!handles.add(std::move(file), handle)) return Fail(st::kNoHandle, "no handle left");
        return st::kOk;
    }

    // The where and order clauses are written with K for the path's key column.
    static std::string WithKeyColumn(const char* clause, const std::string& column) {
        std::string out;
        for (const char* c = clause; *c; ++c) {
            if (*c == 'K')
                out += column;
            else
                out.push_back(*c);
        }
        return out;
    }

    static std::string SelectOn(const Table& t, std::size_t path, const char* where,
                                const char* order) {
        std::string k = KeyColumn(path);
        std::string sql = "SELECT rowid, " + k + ", rec FROM " + t.quoted;
        if (*where) sql += " WHERE " + WithKeyColumn(where, k);
        sql += " ORDER BY " + WithKeyColumn(order, k) + " LIMIT 1";
        return sql;
    }

    Status PathStatement(Table& t, std::size_t path, int op, sqlite3_stmt*& out) {
        sqlite3_stmt*& slot = t.pathStatements[path][static_cast<std::size_t>(op)];
        if (!slot) {
            static constexpr struct {
                const char* where;
                const char* order;
            } kSql[Table::kPathOps] = {
                {"K = ?1", "K, rowid"},                           // kExact
                {"K = ?1 AND rowid > ?2", "K, rowid"},            // kNextSameKey
                {"K > ?1", "K, rowid"},                           // kNextKey
                {"K = ?1 AND rowid < ?2", "K DESC, rowid DESC"},  // kPrevSameKey
                {"K < ?1", "K DESC, rowid DESC"},                 // kPrevKey
                {"K >= ?1", "K, rowid"},                          // kAtOrAfter
                {"", "K, rowid"},                                 // kFirst
                {"", "K DESC, rowid DESC"},                       // kLast
            };
            if (Status s = Prepare(*t.db, slot, SelectOn(t, path, kSql[op].where, kSql[op].order)))
                return s;
        }
        out = slot;
        return st::kOk;
    }

    // The read a kept answer is sought by, in keptReadKey: the path, the operation, the row for
    // a step along equal keys, and the key.
    void ReadKey(std::size_t path, int op, const std::vector<std::uint8_t>* key,
                 std::int64_t rowid) {
        keptReadKey.clear();
        keptReadKey.push_back(static_cast<char>(path));
        keptReadKey.push_back(static_cast<char>(op));
        if (op == Table::kNextSameKey || op == Table::kPrevSameKey)
            keptReadKey.append(reinterpret_cast<const char*>(&rowid), sizeof rowid);
        if (key) keptReadKey.append(reinterpret_cast<const char*>(key->data()), key->size());
    }

    template <typename Key>
    static KeptRead& Keep(std::unordered_map<Key, KeptRead>& kept, const Key& key) {
        if (kept.size() >= kKeptReadsPerFile) kept.clear();
        return kept[key];
    }

    // Runs one positioned read; found is false at the end of the path.
    Status Step(OpenFile& f, int op, const std::vector<std::uint8_t>* key, std::int64_t rowid,
                void* record, bool& found) {
        Table& t = *f.table;
        const bool keep = t.db->keepsReads();
        if (keep) {
            ReadKey(f.path, op, key, rowid);
            auto it = t.keyedReads.find(keptReadKey);
            if (it != t.keyedReads.end()) {
                const KeptRead& r = it->second;
                found = r.found;
                if (found) {
                    std::memcpy(record, r.record.data(), r.record.size());
                    f.key = r.key;
                    f.rowid = r.rowid;
                    f.positioned = true;
                }
                return st::kOk;
            }
        }
        sqlite3_stmt* s = nullptr;
        if (Status rs = PathStatement(t, f.path, op, s)) return rs;
        StatementUse use(s);
        if (key) sqlite3_bind_blob(s, 1, key->data(), static_cast<int>(key->size()), SQLITE_STATIC);
        if (op == Table::kNextSameKey || op == Table::kPrevSameKey) sqlite3_bind_int64(s, 2, rowid);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) {
            found = false;
            if (keep) Keep(t.keyedReads, keptReadKey) = KeptRead{};
            return st::kOk;
        }
        if (rc != SQLITE_ROW) return Fail(t.db->db, rc);
        found = true;
        CopyRecord(s, 2, record, t.schema.recordLength);
        const auto* k = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 1));
        f.key.assign(k, k + sqlite3_column_bytes(s, 1));
        f.rowid = sqlite3_column_int64(s, 0);
        f.positioned = true;
        if (keep) {
            KeptRead& r = Keep(t.keyedReads, keptReadKey);
            r.found = true;
            r.rowid = f.rowid;
            r.key = f.key;
            const auto* bytes = static_cast<const std::uint8_t*>(record);
            r.record.assign(bytes, bytes + t.schema.recordLength);
        }
        return st::kOk;
    }

    Status Read(OpenFile& f, void* record, int mode) {
        const KeyPath& path = f.table->schema.keyPaths[f.path];
        bool found = false;
        Status s = st::kOk;
        switch (mode) {
            case kReadExact:
            case kReadAtOrAfter: {
                readKey.clear();
                EncodeKey(path, static_cast<const std::uint8_t*>(record), readKey);
                s = Step(f, mode == kReadExact ? Table::kExact : Table::kAtOrAfter, &readKey, 0,
                         record, found);
                break;
            }
            case kReadNext:
            case kReadPrevious: {
                bool next = mode == kReadNext;
                // With no record read yet on this handle, the next record is the first and the
                // previous the last.
                if (!f.positioned) {
                    s = Step(f, next ? Table::kFirst : Table::kLast, nullptr, 0, record, found);
                    break;
                }
                readKey = f.key;  // Step replaces f.key with the record it finds
                // Key path 1 is unique: no other record shares the key.
                if (f.path > 0) {
                    s = Step(f, next ? Table::kNextSameKey : Table::kPrevSameKey, &readKey, f.rowid,
                             record, found);
                    if (s || found) break;
                }
                s = Step(f, next ? Table::kNextKey : Table::kPrevKey, &readKey, 0, record, found);
                break;
            }
            case kReadFirst:
            case kReadLast:
                s = Step(f, mode == kReadFirst ? Table::kFirst : Table::kLast, nullptr, 0, record,
                         found);
                break;
            default:
                return Fail(st::kInvalidParameter, "bad read mode " + std::to_string(mode));
        }
        if (s) return s;
        return found ? st::kOk : st::kNotFound;
    }

    // Encodes every key path of record into keyScratch.
    void EncodeAll(const Table& t, const void* record) {
        keyScratch.resize(t.schema.keyPaths.size());
        for (std::size_t i = 0; i < t.schema.keyPaths.size(); ++i) {
            keyScratch[i].clear();
            EncodeKey(t.schema.keyPaths[i], static_cast<const std::uint8_t*>(record),
                      keyScratch[i]);
        }
    }

    Status Add(Table& t, const void* record) {
        if (Status s = RefuseWhenLost()) return s;
        t.db->writing(t);
        std::size_t n = t.schema.keyPaths.size();
        if (!t.insert) {
            std::string cols, vals;
            for (std::size_t i = 0; i < n; ++i) {
                cols += KeyColumn(i) + ", ";
                vals += fmt::format("?{}, ", i + 1);
            }
            const std::string sql =
                fmt::format("INSERT INTO {} ({}rec) VALUES ({}?{})", t.quoted, cols, vals, n + 1);
            if (Status s = Prepare(*t.db, t.insert, sql)) return s;
        }
        EncodeAll(t, record);
        StatementUse use(t.insert);
        for (std::size_t i = 0; i < n; ++i)
            sqlite3_bind_blob(t.insert, static_cast<int>(i + 1), keyScratch[i].data(),
                              static_cast<int>(keyScratch[i].size()), SQLITE_STATIC);
        sqlite3_bind_blob(t.insert, static_cast<int>(n + 1), record, t.schema.recordLength,
                          SQLITE_STATIC);
        int rc = sqlite3_step(t.insert);
        if (rc == SQLITE_DONE) return st::kOk;
        return Fail(t.db->db, rc);
    }

    Status Rewrite(Table& t, const void* record) {
        if (Status s = RefuseWhenLost()) return s;
        t.db->writing(t);
        std::size_t n = t.schema.keyPaths.size();
        if (!t.update) {
            std::string sets;
            for (std::size_t i = 1; i < n; ++i)
                sets += KeyColumn(i) + " = ?" + std::to_string(i + 1) + ", ";
            std::string sql = "UPDATE " + t.quoted + " SET " + sets + "rec = ?" +
                              std::to_string(n + 1) + " WHERE k1 = ?1";
            if (Status s = Prepare(*t.db, t.update, sql)) return s;
        }
        EncodeAll(t, record);
        StatementUse use(t.update);
        for (std::size_t i = 0; i < n; ++i)
            sqlite3_bind_blob(t.update, static_cast<int>(i + 1), keyScratch[i].data(),
                              static_cast<int>(keyScratch[i].size()), SQLITE_STATIC);
        sqlite3_bind_blob(t.update, static_cast<int>(n + 1), record, t.schema.recordLength,
                          SQLITE_STATIC);
        int rc = sqlite3_step(t.update);
        if (rc != SQLITE_DONE) return Fail(t.db->db, rc);
        return sqlite3_changes(t.db->db) == 0 ? st::kNotFound : st::kOk;
    }

    Status Remove(Table& t, const void* record) {
        if (Status s = RefuseWhenLost()) return s;
        t.db->writing(t);
        if (!t.remove) {
            if (Status s = Prepare(*t.db, t.remove, "DELETE FROM " + t.quoted + " WHERE k1 = ?1"))
                return s;
        }
        EncodeAll(t, record);
        StatementUse use(t.remove);
        sqlite3_bind_blob(t.remove, 1, keyScratch[0].data(), static_cast<int>(keyScratch[0].size()),
                          SQLITE_STATIC);
        int rc = sqlite3_step(t.remove);
        if (rc != SQLITE_DONE) return Fail(t.db->db, rc);
        return sqlite3_changes(t.db->db) == 0 ? st::kNotFound : st::kOk;
    }

    Status ReadNumber(Table& t, void* record, std::int32_t number) {
        // The statement text is made once, with the statement: the I/C status record is read
        // and written for every item posted.
        if (!t.readNumber) {
            if (Status s =
                    Prepare(*t.db, t.readNumber, "SELECT rec FROM " + t.quoted + " WHERE num = ?1"))
                return s;
        }
        const bool keep = t.db->keepsReads();
        if (keep) {
            auto it = t.numberedReads.find(number);
            if (it != t.numberedReads.end()) {
                if (!it->second.found) return st::kNoRecordNumber;
                std::memcpy(record, it->second.record.data(), it->second.record.size());
                return st::kOk;
            }
        }
        StatementUse use(t.readNumber);
        sqlite3_bind_int64(t.readNumber, 1, number);
        int rc = sqlite3_step(t.readNumber);
        if (rc == SQLITE_DONE) {
            if (keep) Keep(t.numberedReads, number) = KeptRead{};
            return st::kNoRecordNumber;
        }
        if (rc != SQLITE_ROW) return Fail(t.db->db, rc);
        CopyRecord(t.readNumber, 0, record, t.schema.recordLength);
        if (keep) KeepNumbered(t, number, record);
        return st::kOk;
    }

    void KeepNumbered(Table& t, std::int32_t number, const void* record) {
        KeptRead& r = Keep(t.numberedReads, number);
        r.found = true;
        const auto* bytes = static_cast<const std::uint8_t*>(record);
        r.record.assign(bytes, bytes + t.schema.recordLength);
    }

    Status WriteNumber(Table& t, const void* record, std::int32_t number) {
        if (Status s = RefuseWhenLost()) return s;
        if (!t.writeNumber) {
            if (Status s = Prepare(*t.db, t.writeNumber,
                                   "INSERT INTO " + t.quoted +
                                       " (num, rec) VALUES (?1, ?2) "
                                       "ON CONFLICT (num) DO UPDATE SET rec = excluded.rec"))
                return s;
        }
        t.db->writing(t);
        StatementUse use(t.writeNumber);
        sqlite3_bind_int64(t.writeNumber, 1, number);
        sqlite3_bind_blob(t.writeNumber, 2, record, t.schema.recordLength, SQLITE_STATIC);
        int rc = sqlite3_step(t.writeNumber);
        if (rc != SQLITE_DONE) return Fail(t.db->db, rc);
        // The record now holds exactly what was written, at its declared length.
        if (t.db->keepsReads()) KeepNumbered(t, number, record);
        return st::kOk;
    }

    Status RollbackAll() {
        Status first = st::kOk;
        transaction = false;
        lost = st::kOk;
        for (auto& [dir, d] : databases) {
            if (!d->inTransaction) continue;
            Status s = st::kOk;
            if (trial && d->inTrial && !sqlite3_get_autocommit(d->db)) {
                // Back to where the step began; the trial goes on.
                s = Run(*d, kRollbackTo);
                if (!s) s = Run(*d, kRelease);
                d->inTransaction = false;
                if (!s) continue;
                // A step that cannot be undone on its own takes the whole trial with it: the
                // trial never keeps anything, even at the cost of what it had seen. A group
                // loses what it had not committed, and says so.
                d->inTrial = false;
                if (group && !groupLost) groupLost = s;
            }
            s = Run(*d, kRollback);
            // A failed ROLLBACK still ends the transaction unless SQLite says it is open.
            d->inTransaction = !sqlite3_get_autocommit(d->db);
            if (s && !first) first = s;
        }
        transaction = false;
        return first;
    }

    // The trial's own transaction on d, begun again when SQLite ended it after a failure: a
    // savepoint outside a transaction would begin one that its release commits.
    Status TrialTransaction(Database& d) {
        if (d.inTrial && !sqlite3_get_autocommit(d.db)) return st::kOk;
        d.inTrial = false;
        if (Status s = Run(d, kBegin)) return s;
        d.inTrial = true;
        return st::kOk;
    }

    // Commits what a group's steps kept on every database; the next step begins the group's
    // next transaction. A commit that fails rolls back the databases not yet committed.
    Status CommitGroup() {
        if (transaction) return Fail(st::kInvalidParameter, "a step of the group is still open");
        if (const Status lostNow = groupLost) {
            groupLost = st::kOk;
            return lostNow;
        }
        for (auto& [dir, d] : databases) {
            if (d->inTrial && !sqlite3_get_autocommit(d->db)) {
                if (Status s = Run(*d, kCommit)) {
                    const std::string message = lastError;
                    for (auto& [other, o] : databases) {
                        if (!sqlite3_get_autocommit(o->db))
                            sqlite3_exec(o->db, "ROLLBACK", nullptr, nullptr, nullptr);
                        o->forgetReads();
                        o->inTrial = false;
                    }
                    lastError = message;
                    return s;
                }
            }
            d->inTrial = false;
        }
        return st::kOk;
    }

    // Rolls back the trial (or what a group holds uncommitted) on every database.
    Status EndTrial() {
        Status first = st::kOk;
        transaction = false;
        trial = false;
        group = false;
        groupLost = st::kOk;
        lost = st::kOk;
        for (auto& [dir, d] : databases) {
            if ((d->inTransaction || d->inTrial) && !sqlite3_get_autocommit(d->db)) {
                Status s = Run(*d, kRollback);
                if (s && !first) first = s;
            }
            d->inTransaction = false;
            d->inTrial = false;
        }
        return first;
    }
};

}  // namespace

class SqliteBackend final : public StoreBackend {
  public:
    SqliteBackend() : impl_(std::make_unique<SqliteImpl>()) {}
    ~SqliteBackend() override;

    void declare(const FileSchema& schema) override;
    void openKeyed(Status& status, std::string_view path, int keyPath, Handle& handle) override;
    void add(Status& status, Handle h, const void* record) override;
    void read(Status& status, Handle h, void* record, int mode) override;
    void rewrite(Status& status, Handle h, const void* record) override;
    void remove(Status& status, Handle h, const void* record) override;
    void openNumbered(Status& status, Handle& handle, std::string_view path) override;
    void readNumber(Status& status, Handle h, void* record, std::int32_t number) override;
    void writeNumber(Status& status, Handle h, const void* record, std::int32_t number) override;
    void close(Status& status, Handle h) override;
    Status begin() override;
    Status abort() override;
    Status commit() override;
    bool inTransaction() const override;
    Status beginTrial() override;
    Status endTrial() override;
    bool inTrial() const override;
    Status beginGroup() override;
    Status commitGroup() override;
    Status endGroup() override;
    Status abandonGroup() override;
    bool inGroup() const override;
    Status createFiles(const std::string& directory) override;
    Status checkFiles(const std::string& directory) override;
    Status forEach(std::string_view path, const RecordVisitor& visit) override;
    std::string integrityCheck(const std::string& directory) override;
    const std::string& lastError() const override;

  private:
    std::unique_ptr<SqliteImpl> impl_;
};

std::unique_ptr<StoreBackend> MakeSqliteBackend() {
    return std::make_unique<SqliteBackend>();
}

SqliteBackend::~SqliteBackend() {
    if (impl_->trial)
        impl_->EndTrial();
    else if (impl_->transaction)
        impl_->RollbackAll();
}

void SqliteBackend::declare(const FileSchema& schema) {
    impl_->schemas[UpperAscii(schema.name)] = schema;
}

void SqliteBackend::openKeyed(Status& status, std::string_view path, int keyPath, Handle& handle) {
    handle = kNoHandle;
    SqliteImpl::Table* t = nullptr;
    status = impl_->OpenTable(path, t);
    if (status) return;
    if (std::string why = OpenRefusal(t->schema, false, keyPath); !why.empty()) {
        status = impl_->Fail(st::kInvalidParameter, std::move(why));
        return;
    }
    SqliteImpl::OpenFile f;
    f.table = t;
    f.path = static_cast<std::size_t>(keyPath - 1);
    status = impl_->NewHandle(std::move(f), handle);
}

void SqliteBackend::add(Status& status, Handle h, const void* record) {
    SqliteImpl::OpenFile* f = impl_->handles.find(h, false);
    status = f ? impl_->Add(*f->table, record) : st::kBadHandle;
}

void SqliteBackend::read(Status& status, Handle h, void* record, int mode) {
    SqliteImpl::OpenFile* f = impl_->handles.find(h, false);
    status = f ? impl_->Read(*f, record, mode) : st::kBadHandle;
}

void SqliteBackend::rewrite(Status& status, Handle h, const void* record) {
    SqliteImpl::OpenFile* f = impl_->handles.find(h, false);
    status = f ? impl_->Rewrite(*f->table, record) : st::kBadHandle;
}

void SqliteBackend::remove(Status& status, Handle h, const void* record) {
    SqliteImpl::OpenFile* f = impl_->handles.find(h, false);
    status = f ? impl_->Remove(*f->table, record) : st::kBadHandle;
}

void SqliteBackend::openNumbered(Status& status, Handle& handle, std::string_view path) {
    handle = kNoHandle;
    SqliteImpl::Table* t = nullptr;
    status = impl_->OpenTable(path, t);
    if (status) return;
    if (std::string why = OpenRefusal(t->schema, true, 0); !why.empty()) {
        status = impl_->Fail(st::kInvalidParameter, std::move(why));
        return;
    }
    SqliteImpl::OpenFile f;
    f.table = t;
    status = impl_->NewHandle(std::move(f), handle);
}

void SqliteBackend::readNumber(Status& status, Handle h, void* record, std::int32_t number) {
    SqliteImpl::OpenFile* f = impl_->handles.find(h, true);
    status = f ? impl_->ReadNumber(*f->table, record, number) : st::kBadHandle;
}

void SqliteBackend::writeNumber(Status& status, Handle h, const void* record, std::int32_t number) {
    SqliteImpl::OpenFile* f = impl_->handles.find(h, true);
    status = f ? impl_->WriteNumber(*f->table, record, number) : st::kBadHandle;
}

void SqliteBackend::close(Status& status, Handle h) {
    status = impl_->handles.close(h) ? st::kOk : st::kBadHandle;
}

Status SqliteBackend::begin() {
    // A begin inside a running transaction continues it: there is one transaction at a time.
    if (impl_->transaction) return impl_->lost;
    if (impl_->group && impl_->groupLost) return impl_->groupLost;
    for (auto& [dir, d] : impl_->databases) {
        Status s = impl_->trial ? impl_->TrialTransaction(*d) : st::kOk;
        if (!s) s = impl_->Run(*d, impl_->trial ? SqliteImpl::kSavepoint : SqliteImpl::kBegin);
        if (s) {
            impl_->RollbackAll();
            return s;
        }
        d->inTransaction = true;
    }
    impl_->transaction = true;
    return st::kOk;
}

Status SqliteBackend::abort() {
    if (!impl_->transaction) return st::kOk;
    Status lost = impl_->lost;
    Status s = impl_->RollbackAll();
    return lost ? st::kOk : s;  // a lost transaction is rolled back already
}

Status SqliteBackend::commit() {
    if (!impl_->transaction) return st::kOk;
    if (Status lost = impl_->lost) {
        impl_->RollbackAll();
        return lost;
    }
    for (auto& [dir, d] : impl_->databases) {
        if (!d->inTransaction) continue;
        // Inside a trial the step's savepoint is released: what it wrote is seen by the steps
        // after it and rolled back with the trial.
        if (Status s = impl_->Run(*d, impl_->trial ? SqliteImpl::kRelease : SqliteImpl::kCommit)) {
            // What could not be committed is rolled back, so that the caller's failure status
            // means "not stored". Databases committed before this one stay committed.
            std::string message = impl_->lastError;
            impl_->RollbackAll();
            impl_->lastError = message;
            return s;
        }
        d->inTransaction = false;
    }
    impl_->transaction = false;
    return st::kOk;
}

bool SqliteBackend::inTransaction() const {
    return impl_->transaction;
}

Status SqliteBackend::beginTrial() {
    if (impl_->group) return impl_->Fail(st::kInvalidParameter, "a trial cannot begin in a group");
    if (impl_->trial) return st::kOk;
    if (impl_->transaction)
        return impl_->Fail(st::kInvalidParameter, "a trial cannot begin inside a transaction");
    impl_->trial = true;
    for (auto& [dir, d] : impl_->databases) {
        if (Status s = impl_->TrialTransaction(*d)) {
            const std::string message = impl_->lastError;
            impl_->EndTrial();
            impl_->lastError = message;
            return s;
        }
    }
    return st::kOk;
}

Status SqliteBackend::endTrial() {
    if (!impl_->trial || impl_->group) return st::kOk;
    return impl_->EndTrial();
}

bool SqliteBackend::inTrial() const {
    return impl_->trial && !impl_->group;
}

// A group is a trial whose transaction is committed rather than rolled back: its steps are the
// trial's savepoints, begun lazily by the first step after each commit.
Status SqliteBackend::beginGroup() {
    if (impl_->group) return st::kOk;
    if (impl_->trial || impl_->transaction)
        return impl_->Fail(st::kInvalidParameter,
                           "a group cannot begin inside a transaction or a trial");
    impl_->trial = true;
    impl_->group = true;
    impl_->groupLost = st::kOk;
    for (auto& [dir, d] : impl_->databases) d->inTrial = false;
    return st::kOk;
}

Status SqliteBackend::commitGroup() {
    if (!impl_->group) return st::kOk;
    return impl_->CommitGroup();
}

Status SqliteBackend::endGroup() {
    if (!impl_->group) return st::kOk;
    if (impl_->transaction)
        return impl_->Fail(st::kInvalidParameter, "a step of the group is still open");
    const Status s = impl_->CommitGroup();
    impl_->EndTrial();  // nothing is left uncommitted; this ends the groups
    return s;
}

Status SqliteBackend::abandonGroup() {
    if (!impl_->group) return st::kOk;
    return impl_->EndTrial();
}

bool SqliteBackend::inGroup() const {
    return impl_->group;
}

Status SqliteBackend::createFiles(const std::string& directory) {
    std::string canonical;
    if (Status s = impl_->CanonicalDirectory(directory, canonical)) return s;
    for (const auto& [key, schema] : impl_->schemas) {
        if (!SchemaIsValid(schema))
            return impl_->Fail(st::kInvalidParameter, "bad declaration of " + schema.name);
    }
    std::string file = canonical + "/" + kDatabaseFile;
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Status status = rc == SQLITE_OK ? impl_->Configure(db) : impl_->Fail(db, rc);
    if (!status) status = impl_->Exec(db, "BEGIN IMMEDIATE");
    for (auto it = impl_->schemas.begin(); !status && it != impl_->schemas.end(); ++it) {
        const FileSchema& s = it->second;
        std::string table = QuoteName(s.name);
        std::string sql;
        if (s.recordNumber) {
            sql = "CREATE TABLE IF NOT EXISTS " + table +
                  " (num INTEGER PRIMARY KEY, rec BLOB NOT NULL);";
        } else {
            sql = "CREATE TABLE IF NOT EXISTS " + table + " (k1 BLOB NOT NULL UNIQUE";
            for (std::size_t i = 1; i < s.keyPaths.size(); ++i)
                sql += ", " + KeyColumn(i) + " BLOB NOT NULL";
            sql += ", rec BLOB NOT NULL);";
            for (std::size_t i = 1; i < s.keyPaths.size(); ++i)
                sql += "CREATE INDEX IF NOT EXISTS " + QuoteName(s.name + "_" + KeyColumn(i)) +
                       " ON " + table + " (" + KeyColumn(i) + ");";
        }
        status = impl_->Exec(db, sql.c_str());
    }
    if (!status) status = impl_->Exec(db, "COMMIT");
    sqlite3_close_v2(db);  // an open transaction is rolled back by the close
    return status;
}

Status SqliteBackend::checkFiles(const std::string& directory) {
    for (const auto& [key, schema] : impl_->schemas) {
        SqliteImpl::Table* t = nullptr;
        if (Status s = impl_->OpenTable(directory + "/" + schema.name, t)) return s;
    }
    return st::kOk;
}

Status SqliteBackend::forEach(std::string_view path, const RecordVisitor& visit) {
    SqliteImpl::Table* t = nullptr;
    if (Status s = impl_->OpenTable(path, t)) return s;
    std::string sql = t->schema.recordNumber ? "SELECT num, rec FROM " + t->quoted + " ORDER BY num"
                                             : "SELECT 0, rec FROM " + t->quoted + " ORDER BY k1";
    sqlite3_stmt* s = nullptr;
    if (Status rs = impl_->Prepare(*t->db, s, sql)) return rs;
    std::vector<std::uint8_t> record(t->schema.recordLength);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        CopyRecord(s, 1, record.data(), record.size());
        visit(record.data(), record.size(), static_cast<std::int32_t>(sqlite3_column_int64(s, 0)));
    }
    Status status = rc == SQLITE_DONE ? st::kOk : impl_->Fail(t->db->db, rc);
    sqlite3_finalize(s);
    return status;
}

std::string SqliteBackend::integrityCheck(const std::string& directory) {
    std::string canonical;
    if (impl_->CanonicalDirectory(directory, canonical)) return impl_->lastError;
    std::string file = canonical + "/" + kDatabaseFile;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string result;
    sqlite3_stmt* s = nullptr;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
    }
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            if (!result.empty()) result += '\n';
            result += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        }
    }
    if (rc != SQLITE_DONE) result = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    return result;
}

const std::string& SqliteBackend::lastError() const {
    return impl_->lastError;
}

std::string SqliteLibraryVersion() {
    return std::string("SQLite ") + sqlite3_libversion();
}

}  // namespace itpost
