// The record store's cost per entry on SQLite and on PostgreSQL, side by side, on the same import.
//
//   post:  the whole posting run (the real host and module, in this process) of an import of new
//          Tangible items (three locations each) into the sample company;
//   store: only the record store calls such an entry makes, in the same order (one transaction:
//          three exact reads, an add of the master, the I/C status read and written, the
//          auxiliary record read and added, the location walk and three quantity adds).
//
// Build (after the libraries are built in BUILD) and run on a throwaway server:
//   g++ -std=c++20 -O2 -Isrc -I/usr/include/postgresql bench/store_compare.cpp
//       -o BUILD/store_compare BUILD/libitpost_module.a BUILD/libitpost_import.a
//       BUILD/libitpost_icgl.a BUILD/libitpost_host.a -lsqlite3 -lpq -lfmt     (one line)
//   scripts/with-pg sh -c 'BUILD/store_compare --entries 5000 --pg "$ITPOST_PG_CONNINFO"'
// Without --pg only SQLite is measured. The PostgreSQL company goes into a schema of its own that
// is dropped afterwards. Not a test: the figures depend on the machine and its load.
#include <libpq-fe.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/real_host.h"
#include "host/records/store.h"
#include "host/startup.h"
#include "ic/company.h"
#include "ic/item_records.h"
#include "ic/records.h"
#include "ic/schemas.h"
#include "posting/module.h"

using namespace itpost;
namespace fs = std::filesystem;

namespace {

// This process's user + system time so far, in seconds.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Import(int entries, int first) {
    std::ostringstream lines;
    for (int i = 0; i < entries; ++i)
        lines << "\"HT " << (first + i) << "\",\"Generated item " << i
              << "\",\"\",10,\"J\",\"each\",1,\"each\",6,\"box\",\"16.20\",\"28.95\",\"28.95\","
                 "\"28.95\",\"Y\",4410,\"Stanwick\",\"\"\r\n";
    return lines.str();
}

// Sets the sample company up in data (SQLite, or the database of store).
bool Company(const std::string& data, const StoreSettings& store) {
    std::string error;
    if (SetupCompany(ReadFile("examples/company.json"), data, error, store) != 0) {
        std::fprintf(stderr, "setup: %s\n", error.c_str());
        return false;
    }
    return true;
}

double PostRun(const std::string& data, const StoreSettings& store, const std::string& import,
               int entries) {
    RealHostOptions options;
    options.dataDirectory = data;
    options.store = store;
    options.fixedDate = HostDateFromCivil(2026, 3, 16);
    options.presenter = PresenterMode::kOff;
    RunRequest& request = options.request;
    const std::string fields = "examples/items-del.fld";
    request.record.ImportFileName.assign(import);
    request.record.LayoutCode = 1;  // DEL
    request.record.ExceptionsFileName.assign("EXC");
    request.record.DescriptionFileName.assign(fields);
    request.importPath = import;
    request.descriptionPath = fields;
    RealHost host(options);
    ModuleResult result;
    const auto start = std::chrono::steady_clock::now();
    StartModule(host, [&] { result = RunItemPosting(host); });
    const double s = Seconds(start);
    if (!result.started || result.failed || result.entriesPosted != entries) {
        std::fprintf(stderr, "the run posted %ld of %ld entries\n", (long)result.entriesPosted,
                     (long)result.entriesRead);
        return -1;
    }
    return entries / s;
}

template <typename R>
void Id(R& r, const std::string& id) {
    std::memset(&r, 0, sizeof r);
    r.ItemID.assign(id);
}

// The store calls of posting one new Tangible item, entry after entry.
double StoreRun(const std::string& data, const StoreSettings& settings, int entries, int first) {
    RecordStore store(settings);
    for (const FileSchema& s : CompanyFileSchemas()) store.declare(s);
    Status status = 0;
    Handle master, aux, qty, dept, buyer, loc, ic;
    auto path = [&](const char* name) { return data + "/" + name; };
    store.openKeyed(status, path("ICMASTER"), 1, master);
    store.openKeyed(status, path("ICAUX"), 1, aux);
    store.openKeyed(status, path("ICQTY"), 1, qty);
    store.openKeyed(status, path("ICDEPT"), 1, dept);
    store.openKeyed(status, path("ICBUYER"), 1, buyer);
    store.openKeyed(status, path("ICLOC"), 2, loc);
    store.openNumbered(status, ic, path("ICSTATUS"));
    if (status) {
        std::fprintf(stderr, "open: %s\n", store.lastError().c_str());
        return -1;
    }
    ItemMasterRecord m;
    ItemAuxRecord a;
    ItemQuantityRecord q;
    DepartmentRecord d{};
    BuyerRecord b{};
    LocationRecord l{};
    ICStatusRecord s{};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < entries; ++i) {
        const std::string id = "HT  " + std::to_string(first + i);
        Status st = store.begin();
        Id(m, id);
        store.read(status, master, &m, kReadExact);  // validation: is the item there?
        d.DepartmentNumber = 10;
        store.read(st, dept, &d, kReadExact);
        b.BuyerID.assign("J");
        store.read(st, buyer, &b, kReadExact);
        Id(m, id);
        store.read(status, master, &m, kReadExact);  // posting: is it there?
        store.add(st, master, &m);
        store.readNumber(st, ic, &s, 0);
        store.writeNumber(st, ic, &s, 0);
        Id(a, id);
        store.read(status, aux, &a, kReadExact);
        Id(a, id);
        store.add(st, aux, &a);
        std::memset(&l, 0, sizeof l);
        Status walk = 0;
        store.read(walk, loc, &l, kReadAtOrAfter);
        for (int n = 0; n < 3 && walk == 0; ++n) {
            Id(q, id);
            q.Location = l.Location;
            store.add(st, qty, &q);
            if (st) break;
            store.read(walk, loc, &l, kReadNext);
        }
        if (st || store.commit()) {
            std::fprintf(stderr, "entry %d: status %u: %s\n", i, st, store.lastError().c_str());
            return -1;
        }
    }
    return entries / Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    int entries = 5000;
    std::string pg;
    std::string serverOptions;  // more -c settings of the session, e.g. -csynchronous_commit=off
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--entries") && i + 1 < argc)
            entries = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--pg") && i + 1 < argc)
            pg = argv[++i];
        else if (!std::strcmp(argv[i], "--server-options") && i + 1 < argc)
            serverOptions = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: store_compare [--entries N] [--pg CONNINFO [--server-options "
                         "'-cNAME=VALUE ...']]\n");
            return 2;
        }
    }
    std::string temp = (fs::temp_directory_path() / "itpost-compare-XXXXXX").string();
    if (!::mkdtemp(temp.data())) return 2;
    const std::string import = temp + "/items.del";
    std::ofstream(import, std::ios::binary) << Import(entries, 100000);

    std::string schema = "itpost_compare_" + std::to_string(::getpid());
    struct Case {
        const char* name;
        StoreSettings store;
    } cases[2] = {{"SQLite", {}}, {"PostgreSQL", {}}};
    int n = 1;
    if (!pg.empty()) {
        PGconn* c = PQconnectdb(pg.c_str());
        PQclear(PQexec(c, ("CREATE SCHEMA " + schema).c_str()));
        PQfinish(c);
        cases[1].store.connection =
            pg + " options='-csearch_path=" + schema + " " + serverOptions + "'";
        n = 2;
    }
    std::printf("%d entries of new Tangible items (3 locations each)\n", entries);
    std::printf("%-12s %14s %14s %16s %16s\n", "store", "post entries/s", "store entries/s",
                "post cpu us/e", "store cpu us/e");
    for (int k = 0; k < n; ++k) {
        const Case& c = cases[k];
        const std::string data = temp + "/" + c.name;
        if (!Company(data, c.store)) return 1;
        const double cpu0 = CpuSeconds();
        const double post = PostRun(data, c.store, import, entries);
        const double cpu1 = CpuSeconds();
        const double store = StoreRun(data, c.store, entries, 200000);
        const double cpu2 = CpuSeconds();
        std::printf("%-12s %14.0f %14.0f %16.0f %16.0f\n", c.name, post, store,
                    (cpu1 - cpu0) * 1e6 / entries, (cpu2 - cpu1) * 1e6 / entries);
    }
    if (!pg.empty()) {
        PGconn* c = PQconnectdb(pg.c_str());
        PQclear(PQexec(c, "SET client_min_messages = warning"));
        PQclear(PQexec(c, ("DROP SCHEMA " + schema + " CASCADE").c_str()));
        PQfinish(c);
    }
    fs::remove_all(temp);
    return 0;
}
