// The record store on both of its back ends: a real SQLite database in a scratch directory, and a
// real PostgreSQL server (support/pg_server.h), each test in a schema of its own.
#include "host/records/store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/host_devices.h"
#include "support/pg_server.h"

namespace itpost {
namespace {

using testing::ScratchDirectory;

// A record with a field of every key kind.
struct Rec {
    Text<7> code;         // 0   key path 1; with amount, key path 3
    lei16 qty;            // 8   key path 2 (not unique)
    lei32 amount;         // 10  key path 3: amount, then code
    le16 u;               // 14  key path 4: u, b, raw (not unique)
    std::uint8_t b;       // 16
    std::uint8_t raw[3];  // 17
    char payload[12];     // 20
};
static_assert(sizeof(Rec) == 32);

struct Big {
    Text<7> code;
    char fill[4000 - 8];
};
static_assert(sizeof(Big) == 4000);

FileSchema KeyedSchema() {
    return FileSchema{
        "KEYED",
        sizeof(Rec),
        false,
        {{{0, 8, KeyKind::kText}},
         {{8, 2, KeyKind::kInt16}},
         {{10, 4, KeyKind::kInt32}, {0, 8, KeyKind::kText}},
         {{14, 2, KeyKind::kUInt16}, {16, 1, KeyKind::kByte}, {17, 3, KeyKind::kBytes}}}};
}
FileSchema NumberedSchema() {
    return FileSchema{"NUMBERED", 16, true, {}};
}
// Key path 1 of two segments: code, then qty.
FileSchema PairedSchema() {
    return FileSchema{
        "PAIRED", sizeof(Rec), false, {{{0, 8, KeyKind::kText}, {8, 2, KeyKind::kInt16}}}};
}
FileSchema BigSchema() {
    return FileSchema{"BIG", sizeof(Big), false, {{{0, 8, KeyKind::kText}}}};
}

void DeclareAll(RecordStore& s) {
    s.declare(KeyedSchema());
    s.declare(NumberedSchema());
    s.declare(BigSchema());
    s.declare(PairedSchema());
}

// A record whose bytes past the code's length hold junk, as a reused buffer would: only the
// characters within the length may count in a key.
Rec MakeRec(std::string_view code, std::int16_t qty, std::int32_t amount = 0, std::uint16_t u = 0,
            std::uint8_t b = 0, std::string_view raw = "\0\0\0", std::string_view payload = "") {
    Rec r;
    std::memset(&r, 0, sizeof r);
    std::memset(r.code.chars, 0x5A ^ static_cast<int>(code.size()), sizeof r.code.chars);
    r.code.assign(code);
    r.qty = qty;
    r.amount = amount;
    r.u = u;
    r.b = b;
    std::memcpy(r.raw, raw.data(), std::min<std::size_t>(3, raw.size()));
    std::memcpy(r.payload, payload.data(), std::min(sizeof r.payload, payload.size()));
    return r;
}

Rec KeyOnly(std::string_view code) {
    Rec r;
    std::memset(&r, 0xA5, sizeof r);  // everything but the key is noise
    r.code.assign(code);
    return r;
}

std::string Payload(const Rec& r) {
    return std::string(r.payload, strnlen(r.payload, 12));
}

using Backend = testing::StoreBackend;
constexpr Backend kSqlite = testing::kSqliteStore;
constexpr Backend kPostgres = testing::kPostgresStore;

constexpr auto BackendName = testing::StoreBackendName;

class StoreTest : public ::testing::TestWithParam<Backend> {
  protected:
    StoreTest()
        : schema_(GetParam().postgres ? std::make_unique<testing::PgSchema>() : nullptr),
          settings(schema_ ? schema_->settings() : StoreSettings{}),
          store(settings) {}

    void SetUp() override {
        if (pg()) {
            ITPOST_REQUIRE_PG();
            ASSERT_TRUE(schema_->ok()) << schema_->error();
        }
        DeclareAll(store);
        ASSERT_EQ(st::kOk, store.createFiles(dir.path())) << store.lastError();
    }

    bool pg() const { return GetParam().postgres; }

    std::string Path(const char* name) const { return dir.path() + "/" + name; }

    Handle Open(RecordStore& s, int keyPath) {
        Status status = 99;
        Handle h = kNoHandle;
        s.openKeyed(status, Path("KEYED"), keyPath, h);
        EXPECT_EQ(st::kOk, status) << s.lastError();
        return h;
    }
    Handle Open(int keyPath) { return Open(store, keyPath); }

    Handle OpenNumbered(RecordStore& s) {
        Status status = 99;
        Handle h = kNoHandle;
        s.openNumbered(status, h, Path("NUMBERED"));
        EXPECT_EQ(st::kOk, status) << s.lastError();
        return h;
    }

    void Add(const Rec& r) {
        Status status = 99;
        store.add(status, keyed1(), &r);
        ASSERT_EQ(st::kOk, status) << r.code.str() << ": " << store.lastError();
    }

    Handle keyed1() {
        if (h1_ == kNoHandle) h1_ = Open(1);
        return h1_;
    }

    // The codes of a whole walk: the first read with startMode, then stepMode until a status.
    std::vector<std::string> Walk(Handle h, int startMode, int stepMode) {
        std::vector<std::string> codes;
        Rec r = MakeRec("", 0);
        Status status = 99;
        store.read(status, h, &r, startMode);
        while (status == st::kOk) {
            codes.push_back(r.code.str());
            store.read(status, h, &r, stepMode);
        }
        EXPECT_EQ(st::kNotFound, status);
        return codes;
    }

    // Reads with a key: the code found, or "101".
    std::string ReadKey(Handle h, Rec key, int mode) {
        Status status = 99;
        store.read(status, h, &key, mode);
        if (status == st::kNotFound) return "101";
        EXPECT_EQ(st::kOk, status) << store.lastError();
        return key.code.str();
    }

    ScratchDirectory dir;
    std::unique_ptr<testing::PgSchema> schema_;
    StoreSettings settings;  // of the back end under test
    RecordStore store;

  private:
    Handle h1_ = kNoHandle;
};

// Records added out of order, with duplicates on the non-unique paths.
std::vector<Rec> Sample() {
    return {
        MakeRec("B", 5, 256, 256, 1, "abc", "b"),
        MakeRec("AB", -1, -1, 1, 0, "\xff\0\0", "ab"),
        MakeRec("", 32767, 0, 65535, 255, "zzz", "empty"),
        MakeRec("a", 5, -2147483647 - 1, 0, 0, "\0\0\0", "lower"),
        MakeRec("ABC", -32768, 255, 1, 0, "\xff\0\0", "abc"),
        MakeRec("A", 0, 2147483647, 256, 0, "\x01\0\0", "a-full-12chr"),
        MakeRec("\x80", 1, -256, 255, 9, "\0\0\0", "high"),
        MakeRec("Z", 5, 256, 0, 0, "\0\0\x01", "z"),
    };
}

TEST_P(StoreTest, EveryKeyPathWalksInTheOrderOfItsFields) {
    std::vector<Rec> recs = Sample();
    for (const Rec& r : recs) Add(r);

    // The order each path must give, worked out from the field values; equal keys stay in the
    // order they were added.
    using Less = bool (*)(const Rec&, const Rec&);
    const Less orders[4] = {
        [](const Rec& x, const Rec& y) { return x.code.view() < y.code.view(); },
        [](const Rec& x, const Rec& y) { return x.qty.get() < y.qty.get(); },
        [](const Rec& x, const Rec& y) {
            return std::make_tuple(x.amount.get(), x.code.view()) <
                   std::make_tuple(y.amount.get(), y.code.view());
        },
        [](const Rec& x, const Rec& y) {
            return std::make_tuple(x.u.get(), x.b, std::string_view((const char*)x.raw, 3)) <
                   std::make_tuple(y.u.get(), y.b, std::string_view((const char*)y.raw, 3));
        },
    };
    for (int path = 1; path <= 4; ++path) {
        SCOPED_TRACE("key path " + std::to_string(path));
        std::vector<Rec> sorted = recs;
        std::stable_sort(sorted.begin(), sorted.end(), orders[path - 1]);
        std::vector<std::string> want;
        for (const Rec& r : sorted) want.push_back(r.code.str());
        Handle h = Open(path);
        EXPECT_EQ(want, Walk(h, kReadFirst, kReadNext));
        std::reverse(want.begin(), want.end());
        EXPECT_EQ(want, Walk(h, kReadLast, kReadPrevious));
    }
}

TEST_P(StoreTest, ExactAndAtOrAfterReads) {
    for (const Rec& r : Sample()) Add(r);
    Handle h1 = keyed1();
    EXPECT_EQ("AB", ReadKey(h1, KeyOnly("AB"), kReadExact));
    EXPECT_EQ("101", ReadKey(h1, KeyOnly("ABD"), kReadExact));
    EXPECT_EQ("101", ReadKey(h1, KeyOnly("b"), kReadExact));
    EXPECT_EQ("B", ReadKey(h1, KeyOnly("ABD"), kReadAtOrAfter));
    EXPECT_EQ("AB", ReadKey(h1, KeyOnly("AB"), kReadAtOrAfter));
    EXPECT_EQ("101", ReadKey(h1, KeyOnly("\xff"), kReadAtOrAfter));

    // An all-zero key finds the first record of the path.
    Rec zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ("", ReadKey(h1, zero, kReadAtOrAfter));
    EXPECT_EQ("a", ReadKey(Open(4), zero, kReadAtOrAfter));  // u 0, b 0, raw 000

    // On a path with equal keys the first added of them is found, and next goes on from it.
    Handle h2 = Open(2);
    EXPECT_EQ("B", ReadKey(h2, MakeRec("?", 5), kReadExact));
    EXPECT_EQ("101", ReadKey(h2, MakeRec("?", 4), kReadExact));
    EXPECT_EQ("B", ReadKey(h2, MakeRec("?", 2), kReadAtOrAfter));
    Rec r = MakeRec("", 0);
    Status status = 99;
    store.read(status, h2, &r, kReadNext);
    EXPECT_EQ("a", r.code.str());
    store.read(status, h2, &r, kReadNext);
    EXPECT_EQ("Z", r.code.str());
    store.read(status, h2, &r, kReadNext);
    EXPECT_EQ(32767, r.qty.get());
    store.read(status, h2, &r, kReadPrevious);
    EXPECT_EQ("Z", r.code.str());

    // Signed keys: a negative key and a key between values.
    Handle h3 = Open(3);
    EXPECT_EQ("\x80", ReadKey(h3, MakeRec("", 0, -300), kReadAtOrAfter));
    EXPECT_EQ("AB", ReadKey(h3, MakeRec("", 0, -1), kReadAtOrAfter));
    EXPECT_EQ("ABC", ReadKey(h3, MakeRec("ABC", 0, 255), kReadExact));
    EXPECT_EQ("101", ReadKey(h3, MakeRec("AB", 0, 255), kReadExact));
}

TEST_P(StoreTest, AReadFillsTheWholeRecordAndEachHandleKeepsItsPlace) {
    std::vector<Rec> recs = Sample();
    for (const Rec& r : recs) Add(r);
    Rec got;
    std::memset(&got, 0xEE, sizeof got);
    got.code.assign("A");
    Status status = 99;
    Handle a = keyed1();
    store.read(status, a, &got, kReadExact);
    ASSERT_EQ(st::kOk, status);
    EXPECT_EQ(0, std::memcmp(&got, &recs[5], sizeof got));  // junk past the code's length too

    // A second handle on the same path has its own position; with none yet, next is the first.
    Handle b = Open(1);
    Rec rb = MakeRec("", 0);
    store.read(status, b, &rb, kReadNext);
    EXPECT_EQ("", rb.code.str());
    store.read(status, a, &got, kReadNext);
    EXPECT_EQ("AB", got.code.str());
    store.read(status, b, &rb, kReadNext);
    EXPECT_EQ("A", rb.code.str());

    // At the end, next stays at the end.
    store.read(status, a, &got, kReadLast);
    EXPECT_EQ("\x80", got.code.str());
    store.read(status, a, &got, kReadNext);
    EXPECT_EQ(st::kNotFound, status);
    store.read(status, a, &got, kReadNext);
    EXPECT_EQ(st::kNotFound, status);

    store.read(status, a, &got, 9);
    EXPECT_EQ(st::kInvalidParameter, status);
}

TEST_P(StoreTest, DuplicateAddIsRefusedAndReplacesNothing) {
    Add(MakeRec("AB", 1, 0, 0, 0, "", "first"));
    Rec again = MakeRec("AB", 2, 0, 0, 0, "", "second");
    Status status = 99;
    store.add(status, keyed1(), &again);
    EXPECT_EQ(st::kDuplicateKey, status);
    Rec r = KeyOnly("AB");
    store.read(status, keyed1(), &r, kReadExact);
    ASSERT_EQ(st::kOk, status);
    EXPECT_EQ("first", Payload(r));
    EXPECT_EQ(std::vector<std::string>{"AB"}, Walk(Open(2), kReadFirst, kReadNext));
    // Junk past the length does not make another key.
    Rec junk = MakeRec("AB", 3);
    std::memset(junk.code.chars + 2, 'Q', 5);
    store.add(status, keyed1(), &junk);
    EXPECT_EQ(st::kDuplicateKey, status);

    // Inside a transaction a refused add is an answer, not a failure: the transaction goes on
    // and commits whole.
    ASSERT_EQ(st::kOk, store.begin());
    Add(MakeRec("AC", 4, 0, 0, 0, "", "before"));
    store.add(status, keyed1(), &again);
    EXPECT_EQ(st::kDuplicateKey, status);
    Add(MakeRec("AD", 5, 0, 0, 0, "", "after"));
    ASSERT_EQ(st::kOk, store.commit()) << store.lastError();
    EXPECT_EQ((std::vector<std::string>{"AB", "AC", "AD"}), Walk(keyed1(), kReadFirst, kReadNext));
}

TEST_P(StoreTest, RewriteReplacesTheRecordOfItsKeyAndMovesItsOtherKeys) {
    for (const Rec& r : Sample()) Add(r);
    Rec changed = MakeRec("ABC", 77, 255, 1, 0, "\xff\0\0", "changed");
    Status status = 99;
    Handle h2 = Open(2);
    store.rewrite(status, h2, &changed);  // any handle of the file, found by key path 1
    ASSERT_EQ(st::kOk, status) << store.lastError();
    EXPECT_EQ("ABC", ReadKey(h2, MakeRec("", 77), kReadExact));
    EXPECT_EQ("101", ReadKey(h2, MakeRec("", -32768), kReadExact));
    Rec r = KeyOnly("ABC");
    store.read(status, keyed1(), &r, kReadExact);
    EXPECT_EQ("changed", Payload(r));

    Rec missing = MakeRec("NOPE", 1);
    store.rewrite(status, keyed1(), &missing);
    EXPECT_EQ(st::kNotFound, status);
    EXPECT_EQ(Sample().size(), Walk(keyed1(), kReadFirst, kReadNext).size());
}

TEST_P(StoreTest, RecordNumberFiles) {
    Handle h = OpenNumbered(store);
    char rec[16] = "zero";
    Status status = 99;
    store.writeNumber(status, h, rec, 0);
    ASSERT_EQ(st::kOk, status);
    std::strcpy(rec, "seven");
    store.writeNumber(status, h, rec, 7);
    std::strcpy(rec, "minus one");
    store.writeNumber(status, h, rec, -1);
    ASSERT_EQ(st::kOk, status);

    char got[16];
    std::memset(got, 0xEE, sizeof got);
    store.readNumber(status, h, got, 0);
    ASSERT_EQ(st::kOk, status);
    EXPECT_EQ(0, std::memcmp(got, "zero\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    store.readNumber(status, h, got, 3);
    EXPECT_EQ(st::kNoRecordNumber, status);

    std::strcpy(rec, "SEVEN");
    store.writeNumber(status, h, rec, 7);  // a write replaces
    store.readNumber(status, h, got, 7);
    EXPECT_STREQ("SEVEN", got);

    std::vector<std::pair<std::int32_t, std::string>> seen;
    EXPECT_EQ(st::kOk, store.forEach(Path("NUMBERED"), [&](const std::uint8_t* r, std::size_t n,
                                                           std::int32_t number) {
        EXPECT_EQ(16u, n);
        seen.emplace_back(number, reinterpret_cast<const char*>(r));
    }));
    std::vector<std::pair<std::int32_t, std::string>> want = {
        {-1, "minus one"}, {0, "zero"}, {7, "SEVEN"}};
    EXPECT_EQ(want, seen);

    store.close(status, h);
    EXPECT_EQ(st::kOk, status);
    store.readNumber(status, h, got, 0);
    EXPECT_EQ(st::kBadHandle, status);
    store.close(status, h);
    EXPECT_EQ(st::kBadHandle, status);
}

// A stored record of another length than the declared one (the table written by another
// program) is read padded with zero bytes when shorter, and cut when longer.
TEST_P(StoreTest, AStoredRecordOfAnotherLengthIsReadAtTheDeclaredLength) {
    const Rec stored = MakeRec("A", 1, 0, 0, 0, "\0\0\0", "payload");
    Add(stored);
    Handle n = OpenNumbered(store);
    char rec[16] = "sixteen bytes..";
    Status status = 99;
    store.writeNumber(status, n, rec, 1);
    ASSERT_EQ(st::kOk, status) << store.lastError();

    const char* keyed = pg() ? "UPDATE \"KEYED\" SET rec = substring(rec from 1 for 3)"
                             : "UPDATE \"KEYED\" SET rec = substr(rec, 1, 3)";
    const char* numbered = pg() ? "UPDATE \"NUMBERED\" SET rec = rec || '\\x0102'::bytea"
                                : "UPDATE \"NUMBERED\" SET rec = rec || x'0102'";
    if (pg()) {
        PGconn* c = PQconnectdb(settings.connection.c_str());
        for (const char* sql : {keyed, numbered}) {
            PGresult* r = PQexec(c, sql);
            EXPECT_EQ(PGRES_COMMAND_OK, PQresultStatus(r)) << PQerrorMessage(c);
            PQclear(r);
        }
        PQfinish(c);
    } else {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(Path("records.db").c_str(), &db));
        for (const char* sql : {keyed, numbered})
            EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr))
                << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    Rec got = KeyOnly("A");
    store.read(status, keyed1(), &got, kReadExact);
    ASSERT_EQ(st::kOk, status) << store.lastError();
    Rec want;
    std::memset(&want, 0, sizeof want);
    std::memcpy(&want, &stored, 3);
    EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got));

    char number[17];
    std::memset(number, 0xEE, sizeof number);
    store.readNumber(status, n, number, 1);
    ASSERT_EQ(st::kOk, status) << store.lastError();
    EXPECT_EQ(0, std::memcmp(number, "sixteen bytes..\0", 16));
    EXPECT_EQ('\xEE', number[16]) << "the longer record is cut at the declared length";
}

TEST_P(StoreTest, HandlesServeOnlyTheirKindOfFile) {
    Handle n = OpenNumbered(store);
    Handle k = keyed1();
    Rec r = MakeRec("A", 1);
    Status status = 99;
    store.read(status, n, &r, kReadFirst);
    EXPECT_EQ(st::kBadHandle, status);
    store.add(status, n, &r);
    EXPECT_EQ(st::kBadHandle, status);
    store.readNumber(status, k, &r, 0);
    EXPECT_EQ(st::kBadHandle, status);
    store.writeNumber(status, k, &r, 0);
    EXPECT_EQ(st::kBadHandle, status);
    for (Handle bad : {Handle(-1), Handle(999)}) {
        store.rewrite(status, bad, &r);
        EXPECT_EQ(st::kBadHandle, status);
    }
}

TEST_P(StoreTest, OpenFailures) {
    ScratchDirectory empty;
    struct {
        std::string path;
        int keyPath;
        bool numbered;
        Status want;
        bool directory;                 // about the directory of the path, which only SQLite uses
        const char* message = nullptr;  // what lastError says, when given
    } cases[] = {
        {dir.path() + "/nowhere/KEYED", 1, false, st::kPathNotFound, true},
        {Path("records.db") + "/KEYED", 1, false, st::kPathNotFound, true},  // a file as a dir
        {empty.path() + "/KEYED", 1, false, st::kFileNotFound, true},        // no database there
        {Path("UNKNOWN"), 1, false, st::kFileNotFound, false},               // not a declared file
        {Path("OTHER"), 1, false, st::kFileNotFound, false},  // declared, never created
        {Path("KEYED"), 5, false, st::kInvalidParameter, false, "KEYED has no key path 5"},
        {Path("KEYED"), 0, false, st::kInvalidParameter, false, "KEYED has no key path 0"},
        {Path("NUMBERED"), 1, false, st::kInvalidParameter, false,
         "NUMBERED is a record-number file"},
        {Path("KEYED"), 1, true, st::kInvalidParameter, false, "KEYED is a keyed file"},
    };
    store.declare(FileSchema{"OTHER", 10, false, {{{0, 5, KeyKind::kText}}}});
    for (const auto& c : cases) {
        if (c.directory && pg()) continue;
        Status status = 99;
        Handle h = 5;
        if (c.numbered)
            store.openNumbered(status, h, c.path);
        else
            store.openKeyed(status, c.path, c.keyPath, h);
        EXPECT_EQ(c.want, status) << c.path << " " << c.keyPath;
        EXPECT_EQ(kNoHandle, h) << c.path;
        if (c.message) {
            EXPECT_EQ(c.message, store.lastError()) << c.path << " " << c.keyPath;
        }
    }
    struct stat sb {};
    EXPECT_NE(0, ::stat((empty.path() + "/records.db").c_str(), &sb)) << "an open made a database";
    EXPECT_EQ(st::kFileNotFound, store.checkFiles(dir.path())) << "OTHER has no table";

    // The file name is matched without regard to case; the declared name is the table.
    Status status = 99;
    Handle h = kNoHandle;
    store.openKeyed(status, Path("keyed"), 2, h);
    EXPECT_EQ(st::kOk, status);

    // On PostgreSQL the files are the database's whatever directory a path names, so that
    // stations with data directories of their own reach one company.
    if (pg()) {
        Add(MakeRec("SHARED", 1));
        RecordStore other(settings);
        DeclareAll(other);
        other.openKeyed(status, empty.path() + "/elsewhere/KEYED", 1, h);
        ASSERT_EQ(st::kOk, status) << other.lastError();
        Rec r = KeyOnly("SHARED");
        other.read(status, h, &r, kReadExact);
        EXPECT_EQ(st::kOk, status);
    }
}

TEST_P(StoreTest, ABadDeclarationIsRefused) {
    RecordStore s(settings);
    s.declare(FileSchema{"BAD", 4, false, {{{2, 4, KeyKind::kInt32}}}});  // runs past the record
    EXPECT_EQ(st::kInvalidParameter, s.createFiles(dir.path()));
    Status status = 99;
    Handle h = kNoHandle;
    s.openKeyed(status, Path("BAD"), 1, h);
    EXPECT_EQ(st::kInvalidParameter, status);
}

TEST_P(StoreTest, CreateFilesKeepsWhatIsStored) {
    Add(MakeRec("KEEP", 1));
    EXPECT_EQ(st::kOk, store.createFiles(dir.path()));
    EXPECT_EQ("KEEP", ReadKey(keyed1(), KeyOnly("KEEP"), kReadExact));
    if (!pg()) {
        EXPECT_EQ(st::kPathNotFound, store.createFiles(dir.path() + "/missing"));
    }
    EXPECT_EQ("ok", store.integrityCheck(dir.path()));
    EXPECT_EQ(st::kOk, store.checkFiles(dir.path())) << store.lastError();
}

TEST_P(StoreTest, ForEachWalksKeyPathOne) {
    for (const Rec& r : Sample()) Add(r);
    std::vector<std::string> codes;
    EXPECT_EQ(st::kOk,
              store.forEach(Path("KEYED"), [&](const std::uint8_t* r, std::size_t n, std::int32_t) {
                  ASSERT_EQ(sizeof(Rec), n);
                  Rec rec;
                  std::memcpy(&rec, r, n);
                  codes.push_back(rec.code.str());
              }));
    EXPECT_EQ(Walk(keyed1(), kReadFirst, kReadNext), codes);
    EXPECT_EQ(st::kFileNotFound,
              store.forEach(Path("NOSUCH"), [](const std::uint8_t*, std::size_t, std::int32_t) {}));
}

// ---- Transactions ---------------------------------------------------------------------------

class StoreTransactionTest : public StoreTest {
  protected:
    // What a store that opens the directory afresh finds.
    std::string FreshRead(std::string_view code) {
        RecordStore s(settings);
        DeclareAll(s);
        Handle h = Open(s, 1);
        Rec r = KeyOnly(code);
        Status status = 99;
        s.read(status, h, &r, kReadExact);
        if (status == st::kNotFound) return "101";
        EXPECT_EQ(st::kOk, status) << s.lastError();
        return Payload(r);
    }
    Status FreshReadNumber(std::int32_t number) {
        RecordStore s(settings);
        DeclareAll(s);
        Handle h = OpenNumbered(s);
        char got[16];
        Status status = 99;
        s.readNumber(status, h, got, number);
        return status;
    }
};

TEST_P(StoreTransactionTest, AbortLeavesNothing) {
    Add(MakeRec("OLD", 1, 0, 0, 0, "", "old"));
    Handle n = OpenNumbered(store);
    ASSERT_EQ(st::kOk, store.begin());
    EXPECT_TRUE(store.inTransaction());
    Add(MakeRec("NEW", 2, 0, 0, 0, "", "new"));
    Rec changed = MakeRec("OLD", 1, 0, 0, 0, "", "changed");
    Status status = 99;
    store.rewrite(status, keyed1(), &changed);
    ASSERT_EQ(st::kOk, status);
    char rec[16] = "n";
    store.writeNumber(status, n, rec, 4);
    ASSERT_EQ(st::kOk, status);
    EXPECT_EQ("NEW", ReadKey(keyed1(), KeyOnly("NEW"), kReadExact));  // seen inside

    ASSERT_EQ(st::kOk, store.abort());
    EXPECT_FALSE(store.inTransaction());
    EXPECT_EQ("101", ReadKey(keyed1(), KeyOnly("NEW"), kReadExact));
    EXPECT_EQ("101", FreshRead("NEW"));
    EXPECT_EQ("old", FreshRead("OLD"));
    EXPECT_EQ(st::kNoRecordNumber, FreshReadNumber(4));
}

TEST_P(StoreTransactionTest, CommitKeeps) {
    ASSERT_EQ(st::kOk, store.begin());
    Add(MakeRec("NEW", 2, 0, 0, 0, "", "new"));
    EXPECT_EQ(st::kOk, store.begin());  // a begin inside a transaction continues it
    ASSERT_EQ(st::kOk, store.commit());
    EXPECT_EQ("new", FreshRead("NEW"));
    EXPECT_EQ(st::kOk, store.commit());  // nothing open: nothing to do
    EXPECT_EQ(st::kOk, store.abort());
    EXPECT_EQ("new", FreshRead("NEW"));
}

TEST_P(StoreTransactionTest, ADatabaseOpenedDuringATransactionJoinsIt) {
    RecordStore s(settings);
    DeclareAll(s);
    ASSERT_EQ(st::kOk, s.begin());  // nothing open yet
    Handle h = Open(s, 1);
    Rec r = MakeRec("LATE", 1);
    Status status = 99;
    s.add(status, h, &r);
    ASSERT_EQ(st::kOk, status);
    ASSERT_EQ(st::kOk, s.abort());
    EXPECT_EQ("101", FreshRead("LATE"));
}

TEST_P(StoreTransactionTest, AStoreDestroyedInATransactionRollsItBack) {
    {
        RecordStore s(settings);
        DeclareAll(s);
        Handle h = Open(s, 1);
        ASSERT_EQ(st::kOk, s.begin());
        Rec r = MakeRec("LEFT", 1);
        Status status = 99;
        s.add(status, h, &r);
        ASSERT_EQ(st::kOk, status);
    }
    EXPECT_EQ("101", FreshRead("LEFT"));
    EXPECT_EQ("ok", store.integrityCheck(dir.path()));
}

TEST_P(StoreTransactionTest, AnotherWriterMakesTheStoreBusy) {
    Add(MakeRec("A", 1));
    RecordStore other(settings);
    DeclareAll(other);
    Handle oh = Open(other, 1);
    ASSERT_EQ(st::kOk, store.begin());
    Add(MakeRec("B", 1));

    Rec r = MakeRec("C", 1);
    Status status = 99;
    if (!pg()) {
        // One writer at a time: the other cannot even begin.
        EXPECT_EQ(st::kBusy, other.begin());
        EXPECT_FALSE(other.inTransaction());
        other.add(status, oh, &r);
        EXPECT_EQ(st::kBusy, status);
    } else {
        // Writers run side by side; only the record the first has written is busy, and meeting
        // it ends the other's transaction: nothing of it is stored, not even what came before.
        ASSERT_EQ(st::kOk, other.begin());
        other.add(status, oh, &r);
        EXPECT_EQ(st::kOk, status) << other.lastError();
        Rec same = MakeRec("B", 2);
        other.add(status, oh, &same);
        EXPECT_EQ(st::kBusy, status) << other.lastError();
        Rec later = MakeRec("D", 1);
        other.add(status, oh, &later);
        EXPECT_EQ(st::kBusy, status);
        EXPECT_EQ(st::kBusy, other.commit());
        EXPECT_FALSE(other.inTransaction());
        EXPECT_EQ("101", FreshRead("C"));
    }
    // Readers are not held up by the writer and see only what is committed.
    Rec key = KeyOnly("A");
    other.read(status, oh, &key, kReadExact);
    EXPECT_EQ(st::kOk, status);
    key = KeyOnly("B");
    other.read(status, oh, &key, kReadExact);
    EXPECT_EQ(st::kNotFound, status);

    ASSERT_EQ(st::kOk, store.commit());
    EXPECT_EQ(st::kOk, other.begin());
    other.add(status, oh, &r);
    EXPECT_EQ(st::kOk, status);
    EXPECT_EQ(st::kOk, other.commit());
}

// A process killed in the middle of a transaction, after enough was written that the log holds
// uncommitted pages: the next opener sees what was committed before, nothing of the rest, and a
// sound database it can write to.
TEST_P(StoreTransactionTest, AProcessKilledInATransactionLeavesNothingOfIt) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordStore s(settings);
        DeclareAll(s);
        Status status = 99;
        Handle h = kNoHandle, big = kNoHandle;
        s.openKeyed(status, Path("KEYED"), 1, h);
        if (status) ::_exit(2);
        s.openKeyed(status, Path("BIG"), 1, big);
        if (status) ::_exit(2);
        Rec kept = MakeRec("KEPT", 1, 0, 0, 0, "", "kept");
        s.add(status, h, &kept);
        if (status || s.begin()) ::_exit(3);
        Rec lost = MakeRec("LOST", 2);
        s.add(status, h, &lost);
        if (status) ::_exit(4);
        Big b;
        std::memset(&b, 'x', sizeof b);
        for (int i = 0; i < 2000; ++i) {  // 8 MB: more than the page cache holds
            b.code.assign(std::to_string(1000000 + i));
            s.add(status, big, &b);
            if (status) ::_exit(5);
        }
        ::kill(::getpid(), SIGKILL);
        ::_exit(6);
    }
    int ws = 0;
    ASSERT_EQ(child, ::waitpid(child, &ws, 0));
    ASSERT_TRUE(WIFSIGNALED(ws)) << "child exited with " << WEXITSTATUS(ws);
    ASSERT_EQ(SIGKILL, WTERMSIG(ws));
    if (!pg()) {
        struct stat wal {};
        ASSERT_EQ(0, ::stat(Path("records.db-wal").c_str(), &wal));
        EXPECT_GT(wal.st_size, 1000000) << "the uncommitted pages never reached the log";
    }

    EXPECT_EQ("kept", FreshRead("KEPT"));
    EXPECT_EQ("101", FreshRead("LOST"));
    Status status = 99;
    Handle big = kNoHandle;
    store.openKeyed(status, Path("BIG"), 1, big);
    ASSERT_EQ(st::kOk, status);
    Big b;
    store.read(status, big, &b, kReadFirst);
    EXPECT_EQ(st::kNotFound, status);
    EXPECT_EQ("ok", store.integrityCheck(dir.path()));
    ASSERT_EQ(st::kOk, store.begin());
    Add(MakeRec("AFTER", 1));
    EXPECT_EQ(st::kOk, store.commit());
}

// Runs body in a child process, whose file-size limit and signals are its own, and gives back the
// count statuses it set in r; its failures before that are exit statuses of its own.
void InChild(const std::function<void(Status* r)>& body, Status* r, std::size_t count) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        std::vector<Status> mine(count, st::kOk);
        body(mine.data());
        const auto bytes = static_cast<ssize_t>(count * sizeof(Status));
        if (::write(fds[1], mine.data(), static_cast<std::size_t>(bytes)) != bytes) ::_exit(9);
        ::_exit(0);
    }
    ::close(fds[1]);
    const ssize_t n = ::read(fds[0], r, count * sizeof(Status));
    ::close(fds[0]);
    int ws = 0;
    ASSERT_EQ(child, ::waitpid(child, &ws, 0));
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    ASSERT_EQ(static_cast<ssize_t>(count * sizeof(Status)), n);
}

// SQLite only: the file-size limit of this process stands in for a full disk, and it limits only
// the files this process writes itself.
class SqliteStoreTransactionTest : public StoreTransactionTest {};

// The disk fills up in the middle of a transaction (a file-size limit stands in for a full disk):
// the add that meets it fails with 104, and whatever the store does next, the transaction is
// stored whole or not at all. Writes after the failure must not slip through on their own.
TEST_P(SqliteStoreTransactionTest, AFullDiskNeverCommitsPartOfATransaction) {
    Status r[4] = {0, 0, 0, 0};  // records added, the failing status, the add after, commit
    InChild(
        [&](Status* r) {
            RecordStore s(settings);
            DeclareAll(s);
            Handle big = kNoHandle;
            s.openKeyed(r[1], Path("BIG"), 1, big);
            if (r[1]) ::_exit(2);
            rlimit limit{1 << 20, 1 << 20};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || s.begin()) ::_exit(3);
            Big b;
            std::memset(&b, 'x', sizeof b);
            for (int i = 0; i < 3000 && !r[1]; ++i) {
                b.code.assign(std::to_string(1000000 + i));
                s.add(r[1], big, &b);
                if (!r[1]) ++r[0];
            }
            b.code.assign("AFTER");
            s.add(r[2], big, &b);
            r[3] = s.commit();
        },
        r, 4);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(st::kShortWrite, r[1]) << "after " << r[0] << " records";

    std::size_t stored = 0;
    bool afterStored = false;
    RecordStore fresh(settings);
    DeclareAll(fresh);
    ASSERT_EQ(st::kOk,
              fresh.forEach(Path("BIG"), [&](const std::uint8_t* rec, std::size_t, std::int32_t) {
                  Big b;
                  std::memcpy(&b, rec, sizeof b);
                  if (b.code == std::string_view("AFTER"))
                      afterStored = true;
                  else
                      ++stored;
              }));
    if (r[3] == st::kOk) {
        EXPECT_EQ(r[0], stored);
        EXPECT_EQ(r[2] == st::kOk, afterStored);
    } else {
        EXPECT_EQ(0u, stored);
        EXPECT_FALSE(afterStored) << "the add after the failure was committed on its own";
    }
    EXPECT_EQ("ok", fresh.integrityCheck(dir.path()));
}

// The same full disk in the middle of a group of steps: what the group held since its last
// commit is stored whole or not at all, and what an earlier commit stored stays. The loss is
// said by the group's next commit, never passed over.
TEST_P(SqliteStoreTransactionTest, AFullDiskInAGroupLosesOnlyWhatTheGroupHadNotCommitted) {
    Status r[3] = {0, 0, 0};  // steps committed in the second group, the failure, its commit
    InChild(
        [&](Status* r) {
            RecordStore s(settings);
            DeclareAll(s);
            Handle big = kNoHandle;
            Status status = 0;
            s.openKeyed(status, Path("BIG"), 1, big);
            if (status || s.beginGroup() || s.begin()) ::_exit(2);
            Big b;
            std::memset(&b, 'x', sizeof b);
            b.code.assign("KEPT");
            s.add(status, big, &b);
            if (status || s.commit() || s.commitGroup()) ::_exit(3);
            rlimit limit{1 << 20, 1 << 20};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
            for (int i = 0; i < 3000 && !r[1]; ++i) {
                r[1] = s.begin();
                b.code.assign(std::to_string(1000000 + i));
                if (!r[1]) s.add(r[1], big, &b);
                if (!r[1]) r[1] = s.commit();
                if (r[1])
                    s.abort();
                else
                    ++r[0];
            }
            r[2] = s.endGroup();
        },
        r, 3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(st::kOk, r[1]) << "the disk never filled";

    std::size_t stored = 0;
    bool kept = false;
    RecordStore fresh(settings);
    DeclareAll(fresh);
    ASSERT_EQ(st::kOk,
              fresh.forEach(Path("BIG"), [&](const std::uint8_t* rec, std::size_t, std::int32_t) {
                  Big b;
                  std::memcpy(&b, rec, sizeof b);
                  if (b.code == std::string_view("KEPT"))
                      kept = true;
                  else
                      ++stored;
              }));
    EXPECT_TRUE(kept) << "the first group's commit was undone";
    if (r[2] == st::kOk)
        EXPECT_EQ(static_cast<std::size_t>(r[0]), stored);
    else
        EXPECT_EQ(0u, stored) << "part of a lost group was stored";
    EXPECT_EQ("ok", fresh.integrityCheck(dir.path()));
}

// Inside a transaction the store may answer reads from what the transaction has read before
// (PostgreSQL): whatever it writes must show in the reads that follow, walks included.
TEST_P(StoreTransactionTest, ReadsInsideATransactionSeeItsOwnWrites) {
    for (const Rec& r : Sample()) Add(r);
    ASSERT_EQ(st::kOk, store.begin());
    Handle h2 = Open(2);
    Rec r = MakeRec("", 0);
    Status status = 99;
    store.read(status, h2, &r, kReadFirst);  // qty -32768: "ABC"
    ASSERT_EQ(st::kOk, status);
    store.read(status, h2, &r, kReadNext);  // -1: "AB"
    EXPECT_EQ("AB", r.code.str());
    Add(MakeRec("NEW", -1));  // equal key, added last: next after "AB"
    store.read(status, h2, &r, kReadNext);
    EXPECT_EQ("NEW", r.code.str());
    store.read(status, h2, &r, kReadNext);
    EXPECT_EQ("A", r.code.str());

    EXPECT_EQ("101", ReadKey(keyed1(), KeyOnly("LATER"), kReadExact));
    Add(MakeRec("LATER", 9, 0, 0, 0, "", "later"));
    r = KeyOnly("LATER");
    store.read(status, keyed1(), &r, kReadExact);
    EXPECT_EQ(st::kOk, status);
    EXPECT_EQ("later", Payload(r));
    Rec changed = MakeRec("LATER", 9, 0, 0, 0, "", "changed");
    store.rewrite(status, keyed1(), &changed);
    EXPECT_EQ(st::kOk, status);
    r = KeyOnly("LATER");
    store.read(status, keyed1(), &r, kReadExact);
    EXPECT_EQ("changed", Payload(r));
    std::vector<std::string> want = {"", "A", "AB", "ABC", "B", "LATER", "NEW", "Z", "a", "\x80"};
    EXPECT_EQ(want, Walk(keyed1(), kReadFirst, kReadNext));
    ASSERT_EQ(st::kOk, store.commit()) << store.lastError();
    EXPECT_EQ("changed", FreshRead("LATER"));
    EXPECT_EQ(want, Walk(keyed1(), kReadFirst, kReadNext));
}

// A transaction may be answered from reads it repeats from the transactions before it (the
// same record, the same start of a walk, the same numbered record; PostgreSQL): they must show
// what other stores committed between the transactions, and what this one writes.
TEST_P(StoreTransactionTest, RepeatedReadsSeeWhatWasCommittedBeforeAndWrittenSince) {
    for (const Rec& r : Sample()) Add(r);
    Handle n = OpenNumbered(store);
    Handle h2 = Open(2);
    Status status = 99;
    char number[16] = "first";
    store.writeNumber(status, n, number, 0);
    ASSERT_EQ(st::kOk, status);
    RecordStore other(settings);
    DeclareAll(other);
    Handle o1 = Open(other, 1);
    Handle on = OpenNumbered(other);

    // One transaction's reads: "A", the walk on key path 2 from qty 5, record number 0.
    struct Seen {
        std::string a, walk, number;
    };
    auto reads = [&] {
        Seen seen;
        seen.a = Payload([&] {
            Rec r = KeyOnly("A");
            store.read(status, keyed1(), &r, kReadExact);
            EXPECT_EQ(st::kOk, status) << store.lastError();
            return r;
        }());
        Rec r = MakeRec("", 5);
        store.read(status, h2, &r, kReadAtOrAfter);
        while (status == st::kOk && r.qty.get() <= 5) {
            seen.walk += r.code.str() + ",";
            store.read(status, h2, &r, kReadNext);
        }
        char got[16] = {};
        store.readNumber(status, n, got, 0);
        EXPECT_EQ(st::kOk, status);
        seen.number = std::string(got, strnlen(got, 16));
        return seen;
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(st::kOk, store.begin());
        Seen seen = reads();
        EXPECT_EQ("a-full-12chr", seen.a);
        EXPECT_EQ("B,a,Z,", seen.walk);
        EXPECT_EQ("first", seen.number);
        ASSERT_EQ(st::kOk, store.commit()) << store.lastError();
    }
    // Another store changes all three between two transactions.
    Rec theirs = MakeRec("A", 0, 2147483647, 256, 0, "\x01\0\0", "theirs");
    other.rewrite(status, o1, &theirs);
    ASSERT_EQ(st::kOk, status);
    Rec five = MakeRec("FIVE", 5);
    other.add(status, o1, &five);
    ASSERT_EQ(st::kOk, status);
    char second[16] = "second";
    other.writeNumber(status, on, second, 0);
    ASSERT_EQ(st::kOk, status);

    ASSERT_EQ(st::kOk, store.begin());
    Seen seen = reads();
    EXPECT_EQ("theirs", seen.a);
    EXPECT_EQ("B,a,Z,FIVE,", seen.walk);
    EXPECT_EQ("second", seen.number);
    // ... and what this transaction writes shows in its reads at once.
    Rec mine = MakeRec("A", 0, 2147483647, 256, 0, "\x01\0\0", "mine");
    store.rewrite(status, keyed1(), &mine);
    ASSERT_EQ(st::kOk, status);
    Add(MakeRec("SIX", 5));
    char third[16] = "third";
    store.writeNumber(status, n, third, 0);
    ASSERT_EQ(st::kOk, status);
    seen = reads();
    EXPECT_EQ("mine", seen.a);
    EXPECT_EQ("B,a,Z,FIVE,SIX,", seen.walk);
    EXPECT_EQ("third", seen.number);
    ASSERT_EQ(st::kOk, store.commit()) << store.lastError();
    EXPECT_EQ("mine", FreshRead("A"));

    // A transaction that writes before it reads: the write is not lost behind an answer read
    // before it.
    ASSERT_EQ(st::kOk, store.begin());
    char fourth[16] = "fourth";
    store.writeNumber(status, n, fourth, 0);
    ASSERT_EQ(st::kOk, status);
    seen = reads();
    EXPECT_EQ("mine", seen.a);
    EXPECT_EQ("fourth", seen.number);
    ASSERT_EQ(st::kOk, store.commit()) << store.lastError();
}

// A file read again and again may be read whole ahead of its reads when it is small
// (PostgreSQL): in a large one every record is still found, the last as the first.
TEST_P(StoreTransactionTest, RepeatedReadsOfALargeFileFindEveryRecord) {
    for (int i = 0; i < 100; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "K%03d", i);
        Add(MakeRec(code, static_cast<std::int16_t>(i)));
    }
    for (int t = 0; t < 4; ++t) {  // a key of its own in each transaction
        char code[8];
        std::snprintf(code, sizeof code, "K%03d", 99 - t);
        ASSERT_EQ(st::kOk, store.begin());
        EXPECT_EQ("K000", ReadKey(keyed1(), KeyOnly("K000"), kReadExact));
        EXPECT_EQ(code, ReadKey(keyed1(), KeyOnly(code), kReadExact));
        EXPECT_EQ("101", ReadKey(keyed1(), KeyOnly("K100"), kReadExact));
        ASSERT_EQ(st::kOk, store.commit()) << store.lastError();
    }
}

// Adds on a key path 1 of two segments: a key that is there is refused at once, whether the
// transaction has seen the other keys of its first segment or not (PostgreSQL lists them with
// the first add of unknown outcome, and sends the adds it then knows the answer of without
// waiting).
TEST_P(StoreTransactionTest, AddsOnAKeyOfTwoSegmentsAreRefusedAtOnceWhenTheKeyIsThere) {
    Status status = 99;
    Handle p = kNoHandle;
    store.openKeyed(status, Path("PAIRED"), 1, p);
    ASSERT_EQ(st::kOk, status) << store.lastError();
    auto add = [&](std::string_view code, std::int16_t qty) {
        Rec r = MakeRec(code, qty, 0, 0, 0, "", "new");
        store.add(status, p, &r);
        return status;
    };
    for (std::int16_t q = 1; q <= 10; ++q) ASSERT_EQ(st::kOk, add("MANY", q));  // more than a few
    ASSERT_EQ(st::kOk, add("FEW", 2));
    ASSERT_EQ(st::kOk, add("\xff\xff\xff\xff\xff\xff\xff", 1));  // a first segment of 0xff only

    ASSERT_EQ(st::kOk, store.begin());
    struct {
        const char* code;
        std::int16_t qty;
        Status want;
    } cases[] = {
        {"NEW", 1, st::kOk},
        {"NEW", 1, st::kDuplicateKey},
        {"NEW", 2, st::kOk},
        {"NEW", -1, st::kOk},
        {"NEW", 2, st::kDuplicateKey},
        {"FEW", 1, st::kOk},
        {"FEW", 2, st::kDuplicateKey},
        {"FEW", 3, st::kOk},
        {"MANY", 11, st::kOk},
        {"MANY", 10, st::kDuplicateKey},
        {"MANY", 12, st::kOk},
        {"\xff\xff\xff\xff\xff\xff\xff", 1, st::kDuplicateKey},
        {"\xff\xff\xff\xff\xff\xff\xff", 2, st::kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.qty));
        EXPECT_EQ(c.want, add(c.code, c.qty)) << store.lastError();
    }
    ASSERT_EQ(st::kOk, store.commit()) << store.lastError();

    std::vector<std::string> keys;
    ASSERT_EQ(st::kOk, store.forEach(
                           Path("PAIRED"), [&](const std::uint8_t* rec, std::size_t, std::int32_t) {
                               Rec r;
                               std::memcpy(&r, rec, sizeof r);
                               keys.push_back(r.code.str() + " " + std::to_string(r.qty.get()));
                           }));
    const std::vector<std::string> want = {"FEW 1",
                                           "FEW 2",
                                           "FEW 3",
                                           "MANY 1",
                                           "MANY 2",
                                           "MANY 3",
                                           "MANY 4",
                                           "MANY 5",
                                           "MANY 6",
                                           "MANY 7",
                                           "MANY 8",
                                           "MANY 9",
                                           "MANY 10",
                                           "MANY 11",
                                           "MANY 12",
                                           "NEW -1",
                                           "NEW 1",
                                           "NEW 2",
                                           "\xff\xff\xff\xff\xff\xff\xff 1",
                                           "\xff\xff\xff\xff\xff\xff\xff 2"};
    EXPECT_EQ(want, keys);
}

// ---- PostgreSQL: reaching the server ------------------------------------------------------------

class PgStoreTest : public StoreTransactionTest {};

// A store that cannot reach its database says why with the status of the first use, never
// showing a password; the password comes from the password file the connection string names.
TEST_P(PgStoreTest, AFailedConnectionIsTheStatusOfItsFirstUse) {
    Status status = 99;
    Handle h = kNoHandle;
    const std::string role = schema_->name() + "_pw";
    {
        // The test server asks members of itpost_pw for their password; each test has a role
        // of its own, so that tests may run side by side.
        PGconn* admin = PQconnectdb(testing::PgServer::Get()->connection().c_str());
        PQclear(PQexec(admin, "CREATE ROLE itpost_pw NOLOGIN"));  // there already: no matter
        PGresult* r = PQexec(
            admin, ("CREATE ROLE " + role + " LOGIN PASSWORD 'right-secret' " +
                    "IN ROLE itpost_pw; GRANT USAGE, CREATE ON SCHEMA " + schema_->name() + " TO " +
                    role + "; GRANT ALL ON ALL TABLES IN SCHEMA " + schema_->name() + " TO " + role)
                       .c_str());
        ASSERT_EQ(PGRES_COMMAND_OK, PQresultStatus(r)) << PQerrorMessage(admin);
        PQclear(r);
        PQfinish(admin);
    }
    struct DropRole {
        std::string role;
        ~DropRole() {
            PGconn* admin = PQconnectdb(testing::PgServer::Get()->connection().c_str());
            PQclear(PQexec(admin, ("DROP OWNED BY " + role + "; DROP ROLE " + role).c_str()));
            PQfinish(admin);
        }
    } dropRole{role};
    const std::string wrong = dir.file("wrong.pgpass"), right = dir.file("right.pgpass");
    testing::WriteWholeFile(wrong, "*:*:*:" + role + ":wrong-secret\n");
    testing::WriteWholeFile(right, "*:*:*:" + role + ":right-secret\n");
    ::chmod(wrong.c_str(), 0600);
    ::chmod(right.c_str(), 0600);
    const std::string asUser = settings.connection + " user=" + role + " passfile=";

    struct {
        std::string connection;
        Status want;
        const char* says;
    } cases[] = {
        {"host=" + dir.path() + " port=1 dbname=x", st::kPathNotFound, "cannot connect"},
        {settings.connection + " dbname=itpost_no_such_db", st::kFileNotFound, "does not exist"},
        {asUser + wrong, st::kAccessDenied, "password"},
        {asUser + dir.file("missing.pgpass"), st::kAccessDenied, "password"},
        {asUser + right, st::kOk, ""},
    };
    // A server of someone else's may let the role in without a password: then only the cases
    // that do not depend on it are run.
    const std::string noPassword = asUser + dir.file("missing.pgpass");
    PGconn* probe = PQconnectdb(noPassword.c_str());
    const bool asksPassword = PQstatus(probe) != CONNECTION_OK;
    PQfinish(probe);
    for (const auto& c : cases) {
        if (c.want == st::kAccessDenied && !asksPassword) continue;
        SCOPED_TRACE(ScrubConnection(c.connection));
        RecordStore s(StoreSettings{c.connection});
        DeclareAll(s);
        s.openKeyed(status, Path("KEYED"), 1, h);
        EXPECT_EQ(c.want, status) << s.lastError();
        EXPECT_NE(std::string::npos, s.lastError().find(c.says)) << s.lastError();
        EXPECT_EQ(std::string::npos, s.lastError().find("secret")) << s.lastError();
        EXPECT_EQ(c.want, s.checkFiles(dir.path()));
    }
}

// A table that is not what its file declares is found by the integrity check, and so is a
// record whose key columns do not match its bytes.
TEST_P(PgStoreTest, TheIntegrityCheckFindsTablesAndKeysThatDoNotMatch) {
    Add(MakeRec("A", 1));
    Add(MakeRec("B", 2));
    EXPECT_EQ("ok", store.integrityCheck(dir.path()));
    PGconn* c = PQconnectdb(settings.connection.c_str());
    PQclear(PQexec(c, "UPDATE \"KEYED\" SET k2 = '\\x0000' WHERE k1 = '\\x42000000000000'"));
    PQclear(PQexec(c, "ALTER TABLE \"NUMBERED\" ADD COLUMN extra int"));
    PQfinish(c);
    const std::string report = store.integrityCheck(dir.path());
    EXPECT_NE(std::string::npos, report.find("KEYED: record 2: k2 is not the key")) << report;
    EXPECT_NE(std::string::npos, report.find("NUMBERED: the table's columns")) << report;
}

// Stations whose first runs make the same new files at once (the run journal) all get them,
// however their statements fall; and a make the server refuses leaves the store's session fit
// for what comes next, not inside a transaction the failure ended.
TEST_P(PgStoreTest, StationsMakingTheSameFilesAtOnceAllGetThemAndARefusalLeavesNoneOpen) {
    for (int round = 0; round < 6; ++round) {
        const std::string name = "LATE" + std::to_string(round);
        constexpr int kStations = 4;
        std::vector<std::unique_ptr<RecordStore>> stations;
        for (int i = 0; i < kStations; ++i) {
            stations.push_back(std::make_unique<RecordStore>(settings));
            DeclareAll(*stations.back());
            Handle h = OpenNumbered(*stations.back());  // connected before the race
            Status status = 99;
            stations.back()->close(status, h);
            stations.back()->declare(FileSchema{name, 8, true, {}});
        }
        std::latch start(kStations);
        std::vector<Status> made(kStations, 99);
        std::vector<std::thread> threads;
        for (int i = 0; i < kStations; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                made[i] = stations[i]->createFiles(dir.path());
            });
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < kStations; ++i)
            EXPECT_EQ(st::kOk, made[i])
                << name << ", station " << i << ": " << stations[i]->lastError();
    }

    // A type of the name a file takes makes the server refuse the table.
    PGconn* c = PQconnectdb(settings.connection.c_str());
    PQclear(PQexec(c, "CREATE TYPE \"TAKEN\" AS ENUM ('a')"));
    PQfinish(c);
    Add(MakeRec("BEFORE", 1));
    store.declare(FileSchema{"TAKEN", 8, true, {}});
    EXPECT_NE(st::kOk, store.createFiles(dir.path()));
    EXPECT_EQ("BEFORE", ReadKey(keyed1(), KeyOnly("BEFORE"), kReadExact));
    ASSERT_EQ(st::kOk, store.begin());
    Add(MakeRec("AFTER", 2, 0, 0, 0, "", "after"));
    ASSERT_EQ(st::kOk, store.commit()) << store.lastError();
    EXPECT_EQ("after", FreshRead("AFTER"));
}

// An add of a key the transaction has seen absent is sent without waiting for its answer. When
// another station adds the key in the meantime, the answer is not the one known: the next
// statement and the commit fail with 106, and nothing of the transaction is stored.
TEST_P(PgStoreTest, AnAddOvertakenByAnotherStationLosesTheTransaction) {
    Add(MakeRec("OLD", 1));
    RecordStore other(settings);
    DeclareAll(other);
    Handle oh = Open(other, 1);
    ASSERT_EQ(st::kOk, store.begin());
    Add(MakeRec("MINE", 2, 0, 0, 0, "", "mine"));
    EXPECT_EQ("101", ReadKey(keyed1(), KeyOnly("RACE"), kReadExact));
    Rec theirs = MakeRec("RACE", 3, 0, 0, 0, "", "theirs");
    Status status = 99;
    other.add(status, oh, &theirs);  // committed at once
    ASSERT_EQ(st::kOk, status);
    Rec mine = MakeRec("RACE", 4, 0, 0, 0, "", "mine");
    store.add(status, keyed1(), &mine);
    EXPECT_EQ(st::kOk, status);  // not answered yet
    Rec r = KeyOnly("OLD");
    store.read(status, keyed1(), &r, kReadExact);
    EXPECT_EQ(st::kDuplicateKey, status) << store.lastError();
    EXPECT_EQ(st::kDuplicateKey, store.commit());
    EXPECT_FALSE(store.inTransaction());
    EXPECT_EQ("theirs", FreshRead("RACE"));
    EXPECT_EQ("101", FreshRead("MINE"));
    ASSERT_EQ(st::kOk, store.begin());  // the store goes on
    Add(MakeRec("AFTER", 5));
    EXPECT_EQ(st::kOk, store.commit());
}

// An add sent without waiting because the transaction knew the other keys of its range: when
// another station adds the key meanwhile, the commit fails with 106 and nothing of the
// transaction is stored.
TEST_P(PgStoreTest, AnAddInAKnownRangeOvertakenByAnotherStationLosesTheTransaction) {
    Status status = 99;
    Handle mine = kNoHandle, theirs = kNoHandle;
    store.openKeyed(status, Path("PAIRED"), 1, mine);
    RecordStore other(settings);
    DeclareAll(other);
    other.openKeyed(status, Path("PAIRED"), 1, theirs);
    ASSERT_EQ(st::kOk, status) << other.lastError();
    auto add = [&status](RecordStore& s, Handle h, std::int16_t qty, const char* payload) {
        Rec r = MakeRec("ITEM", qty, 0, 0, 0, "", payload);
        s.add(status, h, &r);
        return status;
    };
    ASSERT_EQ(st::kOk, store.begin());
    ASSERT_EQ(st::kOk, add(store, mine, 1, "mine"));      // lists the range: nothing else in it
    ASSERT_EQ(st::kOk, add(other, theirs, 3, "theirs"));  // committed at once
    EXPECT_EQ(st::kOk, add(store, mine, 3, "mine"));      // not answered yet
    EXPECT_EQ(st::kOk, add(store, mine, 4, "mine"));
    EXPECT_EQ(st::kDuplicateKey, store.commit());
    EXPECT_NE(std::string::npos, store.lastError().find("another station")) << store.lastError();
    int stored = 0;
    ASSERT_EQ(st::kOk, store.forEach(Path("PAIRED"),
                                     [&](const std::uint8_t* rec, std::size_t, std::int32_t) {
                                         Rec r;
                                         std::memcpy(&r, rec, sizeof r);
                                         EXPECT_EQ("theirs", Payload(r));
                                         ++stored;
                                     }));
    EXPECT_EQ(1, stored);
}

// A rewrite of a record the transaction has read is sent without waiting; should the record be
// gone meanwhile (removed behind the store's back), the commit fails with 101 and stores nothing.
TEST_P(PgStoreTest, ARewriteOfARecordGoneMeanwhileLosesTheTransaction) {
    Add(MakeRec("GONE", 1, 0, 0, 0, "", "old"));
    ASSERT_EQ(st::kOk, store.begin());
    EXPECT_EQ("GONE", ReadKey(keyed1(), KeyOnly("GONE"), kReadExact));
    PGconn* c = PQconnectdb(settings.connection.c_str());
    PQclear(PQexec(c, "DELETE FROM \"KEYED\""));
    PQfinish(c);
    Add(MakeRec("NEW", 2));
    Rec changed = MakeRec("GONE", 1, 0, 0, 0, "", "changed");
    Status status = 99;
    store.rewrite(status, keyed1(), &changed);
    EXPECT_EQ(st::kOk, status);  // not answered yet
    EXPECT_EQ(st::kNotFound, store.commit());
    EXPECT_NE(std::string::npos, store.lastError().find("not there")) << store.lastError();
    EXPECT_EQ("101", FreshRead("NEW"));
    EXPECT_EQ("101", FreshRead("GONE"));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values(kSqlite, kPostgres), BackendName);
INSTANTIATE_TEST_SUITE_P(Stores, StoreTransactionTest, ::testing::Values(kSqlite, kPostgres),
                         BackendName);
INSTANTIATE_TEST_SUITE_P(Stores, SqliteStoreTransactionTest, ::testing::Values(kSqlite),
                         BackendName);
INSTANTIATE_TEST_SUITE_P(Stores, PgStoreTest, ::testing::Values(kPostgres), BackendName);

}  // namespace
}  // namespace itpost
