/*
 * Replays a plan of postings as plain SQLite statements and times them. RunFloor loads the plan,
 * builds a fresh database, lets Company insert the records the entries will look up, and then
 * posts entry by entry between Begin and Commit. Db owns the connection and its prepared
 * statements, which Floor holds as bare pointers. Floor also keeps the master, auxiliary and
 * status records it last handled in member buffers, and a rewrite changes and writes back such a
 * buffer, so the read has to come before it. The two key shapes share Post and differ in tables,
 * key bytes and location scan.
 */
#include "floor.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "gen_core.h"

namespace itpost::bench {
namespace {

// The records' lengths as the company's files keep them, so that the floor moves the same bytes.
constexpr int kMasterLength = 276;
constexpr int kAuxLength = 500;
constexpr int kQuantityLength = 46;
// The longest of these lengths: scratch_ has this size and Get caps its copies at it, so a longer
// record kind would need both looked at.
constexpr int kStatusLength = 1160;
constexpr int kDepartmentLength = 270;
constexpr int kBuyerLength = 38;
constexpr int kLocationLength = 210;
// Besides being the key's width, this is the offset in Post of the first record byte behind the
// key, the one an update changes.
constexpr int kIdLength = 21;

// Statements live until the Db is destroyed and callers do not finalize them, so the Db has to
// outlive the Floor that uses it.
class Db {
  public:
    explicit Db(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            Fail("open " + file);
        Exec("PRAGMA journal_mode=WAL");
        // In WAL mode this level leaves the log unsynced at a commit and syncs at checkpoints, so
        // a commit costs mainly the append to the log.
        Exec("PRAGMA synchronous=NORMAL");
        Exec("PRAGMA temp_store=MEMORY");
    }
    ~Db() {
        // The statements go first: with one still open, sqlite3_close_v2 would keep the connection
        // alive behind the scenes.
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }
    // A copy would finalize the same statements and close the same connection a second time.
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void Exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        // The persistent flag tells SQLite that the statement will be kept and reused many times.
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            Fail(sql);
        statements_.push_back(s);
        return s;
    }
    // Runs s to its end (a write, or a control statement).
    void Done(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        // Reset before the check, so that the statement can be bound again even after a failure;
        // rc keeps the step's own result. A statement that yields a row counts as failed here.
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) Fail(sqlite3_sql(s));
    }
    // Reads the first row of s: true when there is one (its columns are valid until Reset).
    bool Row(sqlite3_stmt* s) {
        // The statement is left as the step leaves it. The caller resets it once the columns are
        // copied, since SQLite refuses to bind a statement that has been stepped and not reset.
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) Fail(sqlite3_sql(s));
        return false;
    }
    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error(what + ": " + sqlite3_errmsg(db_));
    }

  private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so the bytes must stay in place
// and unchanged until the statement has been stepped. A zero length with a non-null pointer binds
// an empty BLOB, not NULL.
void BindBlob(sqlite3_stmt* s, int i, const void* p, int n) {
    sqlite3_bind_blob(s, i, p, n, SQLITE_STATIC);
}

// A key as one of the shapes keeps it.
struct Key {
    // The longest key built is a quantity's, 21 bytes of item ID and one of location code. The
    // bytes start as zero, and the padded and all-zero keys rely on that.
    std::uint8_t bytes[32] = {};
    int length = 0;
};

class Floor {
  public:
    Floor(Db& db, FloorKeys keys) : db_(db), keys_(keys) {
        const bool store = keys_ == FloorKeys::kStore;
        // Each table is created before its statements, because preparing a statement needs the
        // table to exist. The parameters keep their places in both shapes, ?1 for the key and ?2
        // for the record, so that Write serves them alike.
        for (int k = 0; k < kKinds; ++k) {
            const std::string t = store ? std::string("\"") + kStoreNames[k] + "\"" : kOneNames[k];
            const std::string key = store ? "k1" : "k";
            Table& x = tables_[k];
            if (store && k == kStatus) {
                // An INTEGER PRIMARY KEY is the rowid itself, so this table needs no separate
                // index.
                db_.Exec(("CREATE TABLE " + t + " (num INTEGER PRIMARY KEY, rec BLOB NOT NULL)")
                             .c_str());
                x.read = db_.Prepare(("SELECT rec FROM " + t + " WHERE num = ?1").c_str());
                x.insert =
                    db_.Prepare(("INSERT INTO " + t + " (num, rec) VALUES (?1, ?2)").c_str());
                x.update = db_.Prepare(("UPDATE " + t + " SET rec = ?2 WHERE num = ?1").c_str());
                continue;
            }
            if (store && k == kLoc) {
                // Key path 2, the word before the code, is the one the posting scans.
                db_.Exec(("CREATE TABLE " + t +
                          " (k1 BLOB NOT NULL UNIQUE, k2 BLOB NOT NULL, rec BLOB NOT NULL)")
                             .c_str());
                db_.Exec(("CREATE INDEX \"ICLOC_k2\" ON " + t + " (k2)").c_str());
                x.read = db_.Prepare(("SELECT rec FROM " + t + " WHERE k1 = ?1").c_str());
                x.insert = db_.Prepare(
                    ("INSERT INTO " + t + " (k1, k2, rec) VALUES (?1, ?3, ?2)").c_str());
                firstLocation_ = db_.Prepare(("SELECT k2, rec, rowid FROM " + t +
                                              " WHERE k2 >= ?1 ORDER BY k2, rowid LIMIT 1")
                                                 .c_str());
                // Comparing the pair moves on even where several rows share a k2: after (x, 5)
                // comes (x, 6), and only then the next larger k2. With k2 alone those rows would
                // be skipped or repeated.
                nextLocation_ =
                    db_.Prepare(("SELECT k2, rec, rowid FROM " + t +
                                 " WHERE (k2, rowid) > (?1, ?2) ORDER BY k2, rowid LIMIT 1")
                                    .c_str());
                continue;
            }
            // UNIQUE gives the key an index beside the table, so a read by key searches the index
            // and then the table.
            db_.Exec(
                ("CREATE TABLE " + t + " (" + key + " BLOB NOT NULL UNIQUE, rec BLOB NOT NULL)")
                    .c_str());
            x.read = db_.Prepare(("SELECT rec FROM " + t + " WHERE " + key + " = ?1").c_str());
            x.insert =
                db_.Prepare(("INSERT INTO " + t + " (" + key + ", rec) VALUES (?1, ?2)").c_str());
            x.update =
                db_.Prepare(("UPDATE " + t + " SET rec = ?2 WHERE " + key + " = ?1").c_str());
        }
        if (!store) {
            // One statement does for both steps. The empty BLOB sorts before any longer one, so an
            // empty key finds the first location and the last key read finds the next.
            firstLocation_ = nextLocation_ =
                db_.Prepare("SELECT k, rec FROM loc WHERE k > ?1 ORDER BY k LIMIT 1");
        }
        // IMMEDIATE takes the write lock at once instead of at the first write.
        begin_ = db_.Prepare("BEGIN IMMEDIATE");
        commit_ = db_.Prepare("COMMIT");
        savepoint_ = db_.Prepare("SAVEPOINT entry");
        release_ = db_.Prepare("RELEASE entry");
    }

    // The company the generated import is posted into: its departments, buyers, locations and
    // status, and the items the updates find.
    void Company(const std::vector<PlanRecord>& plan) {
        // One transaction for the whole set-up; otherwise each insert would be a commit of its
        // own.
        db_.Exec("BEGIN");
        // The generator's bad department 99 and bad buyer Q are left out, so a lookup of either
        // finds no row.
        for (std::int16_t d : {10, 20, 30, 40}) Put(kDept, DepartmentKey(d), kDepartmentLength);
        for (char b : {'J', 'M', 'R'}) Put(kBuyer, ByteKey(b), kBuyerLength);
        for (char l : {'A', 'B', 'W'}) {
            std::vector<std::uint8_t> rec(kLocationLength, 0);
            const Key k = ByteKey(l);
            std::memcpy(rec.data(), k.bytes, static_cast<std::size_t>(k.length));
            sqlite3_stmt* s = tables_[kLoc].insert;
            // Bound without a copy: it must outlive the statement's step in Write.
            const std::uint8_t byPath2[3] = {0, 0, static_cast<std::uint8_t>(l)};
            // Only the store's insert has a third parameter, the path 2 key: for 'A' it is the
            // bytes 00 00 41.
            if (keys_ == FloorKeys::kStore) BindBlob(s, 3, byPath2, sizeof byPath2);
            Write(kLoc, s, k, rec.data(), kLocationLength);
        }
        Put(kStatus, StatusKey(), kStatusLength);
        for (const PlanRecord& p : plan) {
            // New items must stay absent, because Post takes the update branch for any master it
            // finds. An ID that occurs in two updates would break the unique key here.
            if (static_cast<EntryKind>(p.kind) != EntryKind::kUpdate) continue;
            Put(kMaster, ItemKey(p), kMasterLength);
            Put(kAux, ItemKey(p), kAuxLength);
            // The store's company has the item's quantities too, one at each location.
            if (keys_ == FloorKeys::kStore) {
                for (char l : {'A', 'B', 'W'}) {
                    Key q = ItemKey(p);
                    q.bytes[q.length++] = static_cast<std::uint8_t>(l);
                    Put(kQty, q, kQuantityLength);
                }
            }
        }
        db_.Exec("COMMIT");
    }

    // Needs the transaction opened by Begin: outside one, SAVEPOINT would start a transaction and
    // RELEASE would commit it. Each return after the savepoint releases it first.
    void Post(const PlanRecord& p) {
        const auto kind = static_cast<EntryKind>(p.kind);
        const auto reason = static_cast<Reason>(p.reason);
        if (reason == Reason::kUnreadableNumber) return;  // rejected while it is read
        db_.Done(savepoint_);
        const Key id = ItemKey(p);

        // Validation's reads.
        if (reason != Reason::kAsteriskInId) Get(kMaster, id);
        // The results of these reads are ignored, since the plan already says how the entry ends.
        Get(kDept, DepartmentKey(p.department));
        if (p.buyer) Get(kBuyer, ByteKey(static_cast<char>(p.buyer)));
        if (kind == EntryKind::kRejected) {
            db_.Done(release_);
            return;
        }

        // Posting.
        const bool found = Get(kMaster, id);
        // The read picks the branch, not the plan's kind. When it finds the item, it has also left
        // the record in master_ for the rewrite below.
        if (!found) {
            std::memset(master_, 0, sizeof master_);
            std::memcpy(master_, id.bytes, static_cast<std::size_t>(id.length));
            Write(kMaster, tables_[kMaster].insert, id, master_, kMasterLength);
            Get(kStatus, StatusKey());
            // One changed byte makes the record differ, and the update still writes it whole. The
            // byte wraps from 255 to 0, and no decision rests on its value.
            ++status_[0];
            Write(kStatus, tables_[kStatus].update, StatusKey(), status_, kStatusLength);
            Get(kAux, id);
            std::memset(aux_, 0, sizeof aux_);
            std::memcpy(aux_, id.bytes, static_cast<std::size_t>(id.length));
            Write(kAux, tables_[kAux].insert, id, aux_, kAuxLength);
            Key location;                                         // empty: before every key
            if (keys_ == FloorKeys::kStore) location.length = 3;  // all zero: before every key
            std::int64_t row = 0;
            // One round for each location Company inserts; a further one would find no row and
            // fail.
            for (int i = 0; i < 3; ++i) {
                sqlite3_stmt* s = i == 0 ? firstLocation_ : nextLocation_;
                BindBlob(s, 1, location.bytes, location.length);
                if (keys_ == FloorKeys::kStore && i > 0) sqlite3_bind_int64(s, 2, row);
                if (!db_.Row(s)) db_.Fail("the location scan ended early");
                // Copied before the reset, which invalidates the column pointers. The copy is also
                // the key from which the next round starts.
                location.length = sqlite3_column_bytes(s, 0);
                std::memcpy(location.bytes, sqlite3_column_blob(s, 0),
                            static_cast<std::size_t>(location.length));
                if (keys_ == FloorKeys::kStore) row = sqlite3_column_int64(s, 2);
                sqlite3_reset(s);
                // The quantity's key: the item's, then the location's code.
                Key q = id;
                // The code is the last byte in both shapes: 41 alone, or 00 00 41.
                q.bytes[q.length++] = location.bytes[location.length - 1];
                std::memset(quantity_, 0, sizeof quantity_);
                Write(kQty, tables_[kQty].insert, q, quantity_, kQuantityLength);
            }
        } else {
            // Get has just filled master_, so this changes the first byte behind the ID and leaves
            // the rest as stored.
            ++master_[kIdLength];
            Write(kMaster, tables_[kMaster].update, id, master_, kMasterLength);
            Get(kAux, id);
            ++aux_[kIdLength];
            Write(kAux, tables_[kAux].update, id, aux_, kAuxLength);
        }
        db_.Done(release_);
    }

    void Begin() { db_.Done(begin_); }
    void Commit() { db_.Done(commit_); }

  private:
    // Indexes tables_ and both name arrays, so their order must follow this one; kKinds is the
    // count.
    enum Kind { kMaster, kAux, kQty, kStatus, kDept, kBuyer, kLoc, kKinds };
    static constexpr const char* kOneNames[kKinds] = {"master", "aux",   "qty", "status",
                                                      "dept",   "buyer", "loc"};
    static constexpr const char* kStoreNames[kKinds] = {"ICMASTER", "ICAUX",   "ICQTY", "ICSTATUS",
                                                        "ICDEPT",   "ICBUYER", "ICLOC"};
    struct Table {
        sqlite3_stmt* read = nullptr;
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* update = nullptr;
    };

    // The item's key: the stored ID's bytes as they stand (one key), or its characters padded
    // with zero bytes to the ID's width (the store's).
    Key ItemKey(const PlanRecord& p) const {
        Key k;
        k.length = kIdLength;
        if (keys_ == FloorKeys::kOne) {
            std::memcpy(k.bytes, &p.storedId, kIdLength);
        } else {
            // Shorter IDs keep their zero tail: 11 characters leave bytes 11 to 20 at zero.
            const std::size_t n = std::min<std::size_t>(p.storedId.len, kIdLength);
            std::memcpy(k.bytes, p.storedId.chars, n);
        }
        return k;
    }
    Key DepartmentKey(std::int16_t d) const {
        Key k;
        k.length = 2;
        if (keys_ == FloorKeys::kOne) {
            std::memcpy(k.bytes, &d, 2);
        } else {
            // High byte first with the sign bit flipped, 10 becomes 80 0A and -1 becomes 7F FF, so
            // comparing bytes orders negative numbers before positive ones.
            const auto u = static_cast<std::uint16_t>(d);
            k.bytes[0] = static_cast<std::uint8_t>((u >> 8) ^ 0x80);
            k.bytes[1] = static_cast<std::uint8_t>(u & 0xff);
        }
        return k;
    }
    static Key ByteKey(char c) {
        Key k;
        k.bytes[0] = static_cast<std::uint8_t>(c);
        k.length = 1;
        return k;
    }
    // The I/C status: under a key of one zero byte, or record number 0.
    static Key StatusKey() {
        Key k;
        k.length = 1;
        return k;
    }

    // Inserts a record of zeros that starts with its key. The record must be at least as long as
    // the key.
    void Put(Kind k, const Key& key, int length) {
        std::vector<std::uint8_t> rec(static_cast<std::size_t>(length), 0);
        std::memcpy(rec.data(), key.bytes, static_cast<std::size_t>(key.length));
        Write(k, tables_[k].insert, key, rec.data(), length);
    }
    // The I/C status of the store's shape is record number 0; every other key is a BLOB.
    void BindKey(Kind k, sqlite3_stmt* s, const Key& key) const {
        if (keys_ == FloorKeys::kStore && k == kStatus)
            sqlite3_bind_int64(s, 1, 0);
        else
            BindBlob(s, 1, key.bytes, key.length);
    }
    // Binds and steps in one call, so the caller's buffers need to last only that long. An update
    // that matches no row also ends normally and is not reported.
    void Write(Kind k, sqlite3_stmt* s, const Key& key, const void* rec, int length) {
        BindKey(k, s, key);
        BindBlob(s, 2, rec, length);
        db_.Done(s);
    }
    // Reads a record by its key into the floor's copy of its kind; true when it is there.
    bool Get(Kind k, const Key& key) {
        sqlite3_stmt* s = tables_[k].read;
        BindKey(k, s, key);
        const bool found = db_.Row(s);
        // On a miss the buffer keeps what it held before. Kinds without a buffer of their own go
        // to scratch_, so a department read cannot disturb the master record.
        if (found) {
            std::uint8_t* into = k == kMaster   ? master_
                                 : k == kAux    ? aux_
                                 : k == kStatus ? status_
                                                : scratch_;
            const int bytes = sqlite3_column_bytes(s, 0);
            // The cap is the status length, while master_ and aux_ are shorter: they rely on their
            // rows being written with exactly kMasterLength and kAuxLength bytes.
            std::memcpy(into, sqlite3_column_blob(s, 0),
                        static_cast<std::size_t>(std::min(bytes, kStatusLength)));
        }
        sqlite3_reset(s);
        return found;
    }

    Db& db_;
    const FloorKeys keys_;
    Table tables_[kKinds];
    sqlite3_stmt *firstLocation_ = nullptr, *nextLocation_ = nullptr;
    sqlite3_stmt *begin_ = nullptr, *commit_ = nullptr, *savepoint_ = nullptr, *release_ = nullptr;
    std::uint8_t master_[kMasterLength] = {};
    std::uint8_t aux_[kAuxLength] = {};
    std::uint8_t quantity_[kQuantityLength] = {};
    std::uint8_t status_[kStatusLength] = {};
    std::uint8_t scratch_[kStatusLength] = {};
};

}  // namespace

FloorResult RunFloor(const std::string& directory, const std::string& planPath, int commitEvery,
                     FloorKeys keys) {
    // The plan is held whole because Company needs its updates before the first entry is posted,
    // and so that reading it stays out of the measured time.
    std::vector<PlanRecord> plan;
    {
        std::FILE* f = std::fopen(planPath.c_str(), "rb");
        if (!f) throw std::runtime_error("cannot read " + planPath);
        PlanRecord p;
        while (std::fread(&p, sizeof p, 1, f) == 1) plan.push_back(p);
        std::fclose(f);
    }
    std::filesystem::create_directories(directory);
    const std::string file = directory + "/floor.db";
    // The log and its index go with the old database, so that a leftover log cannot meet the new
    // file. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);

    Db db(file);
    // A negative cache_size counts in KiB, so this is 2 MiB.
    if (keys == FloorKeys::kStore) db.Exec("PRAGMA cache_size=-2048");  // the store's
    Floor floor(db, keys);
    floor.Company(plan);

    FloorResult r;
    const auto start = std::chrono::steady_clock::now();
    int inGroup = 0;
    floor.Begin();
    for (const PlanRecord& p : plan) {
        floor.Post(p);
        ++r.entries;
        if (static_cast<EntryKind>(p.kind) != EntryKind::kRejected) ++r.posted;
        // With commitEvery 100 and 250 entries this commits after 100 and 200, and the Commit
        // behind the loop stores the last 50. Entries that Post skips count too.
        if (++inGroup >= commitEvery) {
            floor.Commit();
            floor.Begin();
            inGroup = 0;
        }
    }
    // Ends the transaction opened after the last full group, even an empty one, and belongs to the
    // measured time.
    floor.Commit();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

}  // namespace itpost::bench
