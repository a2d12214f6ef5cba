// The PostgreSQL store's back end (see pg_store.cpp for how it lays the files out and saves round
// trips): one class, its members defined in one source file per concern:
//   pg_connection.cpp  the session, its failures and one-off commands
//   pg_transaction.cpp transactions and the trial
//   pg_pipeline.cpp    statements prepared, sent without waiting, run and answered
//   pg_read_ahead.cpp  reads sent ahead and what a transaction learns of a file
//   pg_files.cpp       handles, tables, creating and checking them, a file read whole
//   pg_keyed.cpp       the reads and writes of keyed files
//   pg_numbered.cpp    the reads and writes of record-number files
//   pg_check.cpp       the integrity check
// Only the store's own sources include this; the rest of the program knows the back end by
// MakePgBackend (backend.h) and pg_store.h.
#pragma once
#include <libpq-fe.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/records/backend.h"
#include "host/records/keys.h"
#include "host/records/pg_store.h"
#include "host/records/pg_wire.h"

namespace itpost::pg {

class PgBackend final : public StoreBackend {
  public:
    explicit PgBackend(std::string connection) : connection_(std::move(connection)) {}
    // Closing the session rolls back a transaction still open on the server.
    ~PgBackend() override = default;

    void declare(const FileSchema& schema) override { schemas_[UpperAscii(schema.name)] = schema; }

    // pg_files.cpp
    void openKeyed(Status& status, std::string_view path, int keyPath, Handle& handle) override;
    void add(Status& status, Handle h, const void* record) override;
    void read(Status& status, Handle h, void* record, int mode) override;
    void rewrite(Status& status, Handle h, const void* record) override;
    void remove(Status& status, Handle h, const void* record) override;
    void openNumbered(Status& status, Handle& handle, std::string_view path) override;
    void readNumber(Status& status, Handle h, void* record, std::int32_t number) override;
    void writeNumber(Status& status, Handle h, const void* record, std::int32_t number) override;
    void close(Status& status, Handle h) override;

    // pg_transaction.cpp
    Status begin() override;
    Status abort() override;
    Status commit() override;

    bool inTransaction() const override { return transaction_; }

    Status beginTrial() override;
    Status endTrial() override;

    bool inTrial() const override { return trial_ && !group_; }
    Status beginGroup() override;
    Status commitGroup() override;
    Status endGroup() override;
    Status abandonGroup() override;
    bool inGroup() const override { return group_; }
    bool groupCommitPending() const override;
    Status confirmGroup() override;

    // pg_files.cpp
    Status createFiles(const std::string&) override;
    Status takeCreationTurn() override;
    Status checkFiles(const std::string& directory) override;
    Status forEach(std::string_view path, const RecordVisitor& visit) override;

    std::string integrityCheck(const std::string&) override;  // pg_check.cpp

    const std::string& lastError() const override { return lastError_; }
    std::string clientAddress() override;  // pg_connection.cpp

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
             remove = false, readNumber = false, writeNumber = false;
        // The adds of several rows at once, prepared: of 1 << i rows at index i (to kAddRows).
        std::array<bool, 6> insertRows = {};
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
        // present (read or added). The store never deletes a record, so what is present stays.
        std::set<std::vector<std::uint8_t>, KeyOrder> absent, present;
        // Gaps of key path 1, by their first key: a gap [from, to) (to none: to the end of the
        // file) held no key when it was read but those in present. An exact read learns the gap
        // from its key to the next key there is, the listing of a range the gap it covers.
        std::map<std::vector<std::uint8_t>, std::optional<std::vector<std::uint8_t>>, KeyOrder>
            gaps;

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
            gaps.clear();
        }
        void learnGap(std::vector<std::uint8_t> from, std::optional<std::vector<std::uint8_t>> to);
        // The end of the gap learnt that holds key k (null: none does).
        const std::optional<std::vector<std::uint8_t>>* gapAt(
            const std::vector<std::uint8_t>& k) const;
        // Whether a gap learnt holds every key from `from` up to (not including) `to`, or to
        // the end of the file when to is null.
        bool gapCovers(const std::vector<std::uint8_t>& from,
                       const std::vector<std::uint8_t>* to) const;
        // True when this transaction knows that no record has key path 1 key k1.
        bool knownAbsent(const std::vector<std::uint8_t>& k1) const {
            if (absent.count(k1)) return true;
            return !present.count(k1) && gapAt(k1) != nullptr;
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
        // kGroupCommit: the COMMIT of a group.
        enum Kind { kBegin, kAdd, kRewrite, kWrite, kCommit, kRead, kGroupCommit } kind;
        std::string file;
        RepeatRead read = {};      // kRead: the read sent ahead
        std::uint64_t writes = 0;  // kRead: the file's writes when it was sent
        bool committed = false;    // of a step of the group that was committed already
    };
    // In a group a step's release is not waited for; this many statements under way at most.
    static constexpr std::size_t kMaxPending = 256;

    std::string connection_;
    PgConnection conn_;
    std::map<std::string, FileSchema> schemas_;             // by upper-case file name
    std::map<std::string, std::unique_ptr<Table>> tables_;  // by upper-case file name
    HandleTable<OpenFile> handles_;
    bool transaction_ = false;
    bool beginPending_ = false;  // in a transaction whose BEGIN has not been sent yet
    bool trial_ = false;         // in a trial: a transaction is a savepoint of the trial's
    bool group_ = false;         // ... whose transaction is committed: commits in groups
    // In a group, the adds of keys known absent are held here, and sent before the next
    // statement that goes to the server, a file's rows together in as few statements as rows
    // of 1, 2, 4 ... kAddRows make (the order of a file's rows kept): most entries of a group
    // then send three statements rather than an add each. A step that sends nothing else needs
    // no savepoint: its adds, sent after it committed, are the group's own, whose failure loses
    // the group; the adds of a step rolled back before it sent anything are dropped unsent.
    struct HeldAdd {
        Table* table = nullptr;
        std::vector<std::vector<std::uint8_t>> values;  // the keys of every path, the record
        bool committed = false;                         // of a step committed already
    };
    static constexpr std::size_t kAddRows = 32;      // 1 << (Table::insertRows' size - 1)
    static constexpr std::size_t kMaxHeldAdds = 64;  // sent when a step commits with more
    std::vector<HeldAdd> adds_;
    // In a group, the numbered records written are held here and written when the group
    // commits: a record every entry rewrites (the I/C status) would otherwise leave a row
    // version per entry inside the one transaction, each read passing over all of them. Its
    // first write in the group is sent at once (heldSent_: what it wrote), which locks its row,
    // so that no other writer slips in between; the group's commit sends the last write unless
    // it is that one. heldBefore_: what the running step changed, as it was before the step
    // (none: not held).
    using HeldKey = std::pair<const Table*, std::int32_t>;
    std::map<HeldKey, std::vector<std::uint8_t>> held_;
    std::map<HeldKey, std::optional<std::vector<std::uint8_t>>> heldBefore_;
    std::map<HeldKey, std::vector<std::uint8_t>> heldSent_;
    std::set<HeldKey> stepLocked_;  // sent by the running step: a rollback of it unlocks them
    // In a group: the failure of a statement of a step already committed to it (its answer
    // came after the commit), which loses the group's transaction; and what it said.
    Status groupLost_ = st::kOk;
    std::string groupError_;
    // Which keys the steps of groups learnt there are outlives the groups' commits (the records
    // read do not): it is forgotten at the first commit after kKnownSteps steps or kKnownFor
    // since it was last forgotten, as old as it gets inside one group of the default size, and
    // no larger.
    static constexpr std::size_t kKnownSteps = 1000;
    static constexpr std::chrono::milliseconds kKnownFor{200};
    std::size_t stepsKnown_ = 0;
    std::chrono::steady_clock::time_point knownSince_ = std::chrono::steady_clock::now();
    bool pipeline_ = false;  // the session is in pipeline mode
    std::vector<Pending> pending_;
    // The repeatable reads of the running transaction and of the last kReadHistory ones that
    // read anything; the reads two of those made, sent with the next transaction's BEGIN.
    // Eight: with a commit per entry, its point and its before-images are transactions of their
    // own, and an entry of another kind (rejected, an update) between two alike must not keep
    // their reads from going ahead.
    static constexpr std::size_t kReadHistory = 8;
    std::vector<RepeatRead> reads_, repeats_;
    std::deque<std::vector<RepeatRead>> readHistory_;
    // The transaction's first exact read on a key path 1 (its file and key), the reads of other
    // kinds it made with the same key, those of the transactions before it, and the kinds two of
    // those made: the next transaction sends them with its first exact read, with that read's
    // key.
    Table* firstTable_ = nullptr;
    std::vector<std::uint8_t> firstKey_;
    std::vector<RepeatRead> likeFirst_, followers_;
    std::deque<std::vector<RepeatRead>> likeFirstHistory_;
    Status lost_ = st::kOk;  // the failure that ended the running transaction on the server
    std::string lastError_;
    std::vector<std::vector<std::uint8_t>> keyScratch_;  // the keys of a record being written
    std::vector<std::uint8_t> readKey_;                  // the key a read looks for

    // pg_connection.cpp
    Status Fail(Status status, std::string message);
    Status Failed(const PGresult* r);
    void Lose(Status status);
    void LoseGroup(Status status);
    Status RefuseWhenLost();
    // What lost the running transaction, or the group's, after a flush (none: ok).
    Status Lost() const { return lost_ ? lost_ : group_ ? groupLost_ : st::kOk; }
    Status Connect();
    Status Command(const std::string& sql);
    Status SimpleCommand(const char* sql, const char* tag);

    // pg_transaction.cpp
    void EndTransaction(bool kept);
    Status RollbackStep();
    Status GroupLost();
    void ForgetFiles();
    void DropStepAdds();

    // pg_pipeline.cpp
    void EnterPipeline();
    void PrepareAdds();
    std::string AddRowsName(const Table& t, std::size_t rows) const;
    void SendAdds(bool committedOnly);
    void Check(const Pending& p, const PGresult* r);
    Result NextResult();
    void Flush(Result* last = nullptr, Result* after = nullptr);
    Status Send(const std::string& name, const Params& p, Pending::Kind kind, const Table& t);
    Status SendControl(const char* sql, Pending::Kind kind);
    Result Exec(const std::string& name, const Params& p, Status& status);
    Status Ready();
    Status Prepare(bool& prepared, const std::string& name, const std::string& sql,
                   const std::vector<Oid>& types);
    static bool Changed(const PGresult* r);

    const char* BeginCommand() const { return trial_ ? "SAVEPOINT trial_step" : "BEGIN"; }

    // pg_read_ahead.cpp
    void NoteRead(RepeatRead r);
    void SendRead(const RepeatRead& rr);
    bool KnownRead(const RepeatRead& rr) const;
    bool WholePending(const Table& t) const;
    void LearnRead(const Pending& p, const PGresult* r);
    bool Known(OpenFile& f, int op, const std::vector<std::uint8_t>* key, void* record,
               bool& found);
    static std::vector<Row> Rows(const PGresult* r);
    void Learn(Table& t, std::size_t path, int op, const std::vector<std::uint8_t>* key,
               std::vector<Row> rows);
    static bool Above(const std::vector<std::uint8_t>& lead, std::vector<std::uint8_t>& above);
    void LearnRange(Table& t, const std::vector<std::uint8_t>& lead, const PGresult* keys);

    // pg_files.cpp
    std::string StatementName(const Table& t, const std::string& what) const;
    Status OpenTable(std::string_view path, Table*& out);
    Status NewHandle(OpenFile file, Handle& handle);

    // pg_keyed.cpp
    std::string PathStatementName(const Table& t, std::size_t path, int op) const;
    Status PathStatement(Table& t, std::size_t path, int op, std::string& name);
    static void Take(OpenFile& f, const Row& row, void* record);
    Status Step(OpenFile& f, int op, const std::vector<std::uint8_t>* key, std::int64_t id,
                void* record, bool& found);
    Status Read(OpenFile& f, void* record, int mode);
    void BindRecord(const Table& t, const void* record, Params& p);
    Status Add(Table& t, const void* record);
    Status AddWaiting(const std::string& name, const Params& p, bool& added);
    Status AddAndLearnRange(Table& t, const std::string& name, const Params& p,
                            const std::vector<std::uint8_t>& k1, bool& added);
    Status Rewrite(Table& t, const void* record);
    Status Remove(Table& t, const void* record);

    static std::vector<Oid> ByteaTypes(std::size_t n) { return std::vector<Oid>(n, kByteaOid); }

    // pg_numbered.cpp
    Status ReadNumber(Table& t, void* record, std::int32_t number);
    Status WriteNumber(Table& t, const void* record, std::int32_t number);
    // The write itself (WriteNumber holds it back in a group); the held writes of a group, sent
    // before it commits; a step's held writes undone.
    Status SendNumber(Table& t, const void* record, std::int32_t number);
    Result ExecNumber(const std::string& name, std::int32_t number, Status& status);
    Status WriteHeld();
    void UndoHeldStep();

    // pg_check.cpp
    std::string CheckTable(const FileSchema& s);
};

}  // namespace itpost::pg
