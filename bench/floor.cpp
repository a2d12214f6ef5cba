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
constexpr int kStatusLength = 1160;
constexpr int kDepartmentLength = 270;
constexpr int kBuyerLength = 38;
constexpr int kLocationLength = 210;
constexpr int kIdLength = 21;

class Db {
  public:
    explicit Db(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            Fail("open " + file);
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("PRAGMA temp_store=MEMORY");
    }
    ~Db() {
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void Exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            Fail(sql);
        statements_.push_back(s);
        return s;
    }
    // Runs s to its end (a write, or a control statement).
    void Done(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) Fail(sqlite3_sql(s));
    }
    // Reads the first row of s: true when there is one (its columns are valid until Reset).
    bool Row(sqlite3_stmt* s) {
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

void BindBlob(sqlite3_stmt* s, int i, const void* p, int n) {
    sqlite3_bind_blob(s, i, p, n, SQLITE_STATIC);
}

class Floor {
  public:
    explicit Floor(Db& db) : db_(db) {
        for (const char* t : {"master", "aux", "qty", "status", "dept", "buyer", "loc"}) {
            const std::string sql =
                std::string("CREATE TABLE ") + t + " (k BLOB NOT NULL UNIQUE, rec BLOB NOT NULL)";
            db_.Exec(sql.c_str());
        }
        for (const char* t : {"master", "aux", "qty", "status", "dept", "buyer", "loc"}) {
            Table& x = tables_[Index(t)];
            x.read = db_.Prepare((std::string("SELECT rec FROM ") + t + " WHERE k = ?1").c_str());
            x.insert = db_.Prepare(
                (std::string("INSERT INTO ") + t + " (k, rec) VALUES (?1, ?2)").c_str());
            x.update =
                db_.Prepare((std::string("UPDATE ") + t + " SET rec = ?2 WHERE k = ?1").c_str());
        }
        nextLocation_ = db_.Prepare("SELECT k, rec FROM loc WHERE k > ?1 ORDER BY k LIMIT 1");
        begin_ = db_.Prepare("BEGIN IMMEDIATE");
        commit_ = db_.Prepare("COMMIT");
        savepoint_ = db_.Prepare("SAVEPOINT entry");
        release_ = db_.Prepare("RELEASE entry");
    }

    // The company the generated import is posted into: its departments, buyers, locations and
    // status, and the items the updates find.
    void Company(const std::vector<PlanRecord>& plan) {
        db_.Exec("BEGIN");
        std::vector<std::uint8_t> rec(kStatusLength, 0);
        for (std::int16_t d : {10, 20, 30, 40}) Put(kDept, &d, sizeof d, kDepartmentLength);
        for (char b : {'J', 'M', 'R'}) Put(kBuyer, &b, 1, kBuyerLength);
        for (char l : {'A', 'B', 'W'}) Put(kLoc, &l, 1, kLocationLength);
        const char zero = 0;
        Put(kStatus, &zero, 1, kStatusLength);
        for (const PlanRecord& p : plan) {
            if (static_cast<EntryKind>(p.kind) != EntryKind::kUpdate) continue;
            Put(kMaster, &p.storedId, kIdLength, kMasterLength);
            Put(kAux, &p.storedId, kIdLength, kAuxLength);
        }
        db_.Exec("COMMIT");
    }

    void Post(const PlanRecord& p) {
        const auto kind = static_cast<EntryKind>(p.kind);
        const auto reason = static_cast<Reason>(p.reason);
        if (reason == Reason::kUnreadableNumber) return;  // rejected while it is read
        db_.Done(savepoint_);

        // Validation's reads.
        if (reason != Reason::kAsteriskInId) Get(kMaster, &p.storedId, kIdLength);
        Get(kDept, &p.department, sizeof p.department);
        if (p.buyer) Get(kBuyer, &p.buyer, 1);
        if (kind == EntryKind::kRejected) {
            db_.Done(release_);
            return;
        }

        // Posting.
        const bool found = Get(kMaster, &p.storedId, kIdLength);
        if (!found) {
            std::memset(master_, 0, sizeof master_);
            std::memcpy(master_, &p.storedId, kIdLength);
            Write(tables_[kMaster].insert, &p.storedId, kIdLength, master_, kMasterLength);
            Get(kStatus, &kStatusKey, 1);
            ++status_[0];
            Write(tables_[kStatus].update, &kStatusKey, 1, status_, kStatusLength);
            Get(kAux, &p.storedId, kIdLength);
            std::memset(aux_, 0, sizeof aux_);
            std::memcpy(aux_, &p.storedId, kIdLength);
            Write(tables_[kAux].insert, &p.storedId, kIdLength, aux_, kAuxLength);
            std::uint8_t location[8] = {};
            int locationLength = 0;
            for (int i = 0; i < 3; ++i) {
                BindBlob(nextLocation_, 1, location, locationLength);
                if (!db_.Row(nextLocation_)) db_.Fail("the location scan ended early");
                locationLength = sqlite3_column_bytes(nextLocation_, 0);
                std::memcpy(location, sqlite3_column_blob(nextLocation_, 0),
                            static_cast<std::size_t>(locationLength));
                sqlite3_reset(nextLocation_);
                std::uint8_t key[kIdLength + 8];
                std::memcpy(key, &p.storedId, kIdLength);
                std::memcpy(key + kIdLength, location, static_cast<std::size_t>(locationLength));
                std::memset(quantity_, 0, sizeof quantity_);
                Write(tables_[kQty].insert, key, kIdLength + locationLength, quantity_,
                      kQuantityLength);
            }
        } else {
            ++master_[kIdLength];
            Write(tables_[kMaster].update, &p.storedId, kIdLength, master_, kMasterLength);
            Get(kAux, &p.storedId, kIdLength);
            ++aux_[kIdLength];
            Write(tables_[kAux].update, &p.storedId, kIdLength, aux_, kAuxLength);
        }
        db_.Done(release_);
    }

    void Begin() { db_.Done(begin_); }
    void Commit() { db_.Done(commit_); }

  private:
    enum Kind { kMaster, kAux, kQty, kStatus, kDept, kBuyer, kLoc, kKinds };
    struct Table {
        sqlite3_stmt* read = nullptr;
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* update = nullptr;
    };
    static int Index(const char* t) {
        static const char* const kNames[] = {"master", "aux",   "qty", "status",
                                             "dept",   "buyer", "loc"};
        for (int i = 0; i < kKinds; ++i)
            if (std::strcmp(kNames[i], t) == 0) return i;
        return 0;
    }

    void Put(Kind k, const void* key, int n, int length) {
        std::vector<std::uint8_t> rec(static_cast<std::size_t>(length), 0);
        std::memcpy(rec.data(), key, static_cast<std::size_t>(n));
        Write(tables_[k].insert, key, n, rec.data(), length);
    }
    void Write(sqlite3_stmt* s, const void* key, int n, const void* rec, int length) {
        BindBlob(s, 1, key, n);
        BindBlob(s, 2, rec, length);
        db_.Done(s);
    }
    // Reads a record by its key into the floor's copy of its kind; true when it is there.
    bool Get(Kind k, const void* key, int n) {
        sqlite3_stmt* s = tables_[k].read;
        BindBlob(s, 1, key, n);
        const bool found = db_.Row(s);
        if (found) {
            std::uint8_t* into = k == kMaster   ? master_
                                 : k == kAux    ? aux_
                                 : k == kStatus ? status_
                                                : scratch_;
            const int bytes = sqlite3_column_bytes(s, 0);
            std::memcpy(into, sqlite3_column_blob(s, 0),
                        static_cast<std::size_t>(std::min(bytes, kStatusLength)));
        }
        sqlite3_reset(s);
        return found;
    }

    static constexpr char kStatusKey = 0;
    Db& db_;
    Table tables_[kKinds];
    sqlite3_stmt* nextLocation_ = nullptr;
    sqlite3_stmt *begin_ = nullptr, *commit_ = nullptr, *savepoint_ = nullptr, *release_ = nullptr;
    std::uint8_t master_[kMasterLength] = {};
    std::uint8_t aux_[kAuxLength] = {};
    std::uint8_t quantity_[kQuantityLength] = {};
    std::uint8_t status_[kStatusLength] = {};
    std::uint8_t scratch_[kStatusLength] = {};
};

}  // namespace

FloorResult RunFloor(const std::string& directory, const std::string& planPath, int commitEvery) {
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
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);

    Db db(file);
    Floor floor(db);
    floor.Company(plan);

    FloorResult r;
    const auto start = std::chrono::steady_clock::now();
    int inGroup = 0;
    floor.Begin();
    for (const PlanRecord& p : plan) {
        floor.Post(p);
        ++r.entries;
        if (static_cast<EntryKind>(p.kind) != EntryKind::kRejected) ++r.posted;
        if (++inGroup >= commitEvery) {
            floor.Commit();
            floor.Begin();
            inGroup = 0;
        }
    }
    floor.Commit();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

}  // namespace itpost::bench
