// Micro-benchmarks of the record side of an entry: key encoding of the I/C files' key paths, a
// record's way into the store and back (the keys and the record bytes bound to prepared
// statements), and the decimal text conversion the value readers end in. Built with
// -DITPOST_BENCH=ON; not a test.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/decimal.h"
#include "host/records/keys.h"
#include "host/records/store.h"
#include "ic/item_records.h"
#include "ic/records.h"
#include "ic/schemas.h"

namespace itpost::bench {
namespace {

const FileSchema& Schema(const char* name) {
    for (const FileSchema& s : CompanyFileSchemas())
        if (s.name == name) return s;
    throw std::runtime_error("no schema");
}

// Key path 1 of the item master (one text segment) and of the quantity file (item ID and
// location), and key path 2 of the location file (a word and a text).
void BM_EncodeKey(benchmark::State& state) {
    const char* names[] = {"ICMASTER", "ICQTY", "ICLOC"};
    const FileSchema& schema = Schema(names[state.range(0)]);
    const KeyPath& path = schema.keyPaths.back();
    std::vector<std::uint8_t> record(schema.recordLength, 0);
    const auto id = Text<21>::From("HT  00012345");
    std::memcpy(record.data(), &id, sizeof id);
    std::vector<std::uint8_t> key;
    for (auto _ : state) {
        key.clear();
        EncodeKey(path, record.data(), key);
        benchmark::DoNotOptimize(key.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeKey)->ArgName("file")->Arg(0)->Arg(1)->Arg(2);

// A store in a fresh directory with every company file, for the round trip below.
struct Scratch {
    std::string dir;
    RecordStore store;
    Handle master = kNoHandle;
    Scratch() {
        dir = (std::filesystem::temp_directory_path() /
               ("itpost-micro-store-" + std::to_string(::getpid())))
                  .string();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const FileSchema& s : CompanyFileSchemas()) store.declare(s);
        if (store.createFiles(dir) != st::kOk) throw std::runtime_error("no store");
        Status s = st::kOk;
        store.openKeyed(s, dir + "/ICMASTER", 1, master);
        if (s != st::kOk) throw std::runtime_error("no ICMASTER");
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

// An item master record added, read back by its key and rewritten, in one transaction: the
// record's keys encoded and its bytes bound, three statements stepped.
void BM_MasterAddReadRewrite(benchmark::State& state) {
    Scratch scratch;
    RecordStore& store = scratch.store;
    ItemMasterRecord m{};
    m.Description = Text<40>::From("Claw hammer, 16 oz chrome");
    std::int64_t n = 0;
    for (auto _ : state) {
        char id[24];
        std::snprintf(id, sizeof id, "HT  %08lld", static_cast<long long>(++n));
        m.ItemID = Text<21>::From(id);
        Status s = store.begin();
        store.add(s, scratch.master, &m);
        ItemMasterRecord back{};
        back.ItemID = m.ItemID;
        store.read(s, scratch.master, &back, kReadExact);
        back.UpdateCount = 1;
        store.rewrite(s, scratch.master, &back);
        if (s != st::kOk || store.commit() != st::kOk) state.SkipWithError("store failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MasterAddReadRewrite);

// An amount's text as the value readers hand it to the host's converter.
void BM_DecimalFromText(benchmark::State& state) {
    const char* texts[] = {"14.00", "1234.50", "0.05", "12.4900000", "90.11-", "376.86"};
    std::size_t i = 0;
    for (auto _ : state) {
        Decimal d{};
        benchmark::DoNotOptimize(DecimalFromText(texts[i++ % 6], d));
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecimalFromText);

}  // namespace
}  // namespace itpost::bench
