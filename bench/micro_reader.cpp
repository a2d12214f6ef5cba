// Micro-benchmarks of the import reader's hot paths: the field text step with the value readers
// over whole generated entries in each layout, the field text step alone, and the text of a
// worksheet's number cell. Built with -DITPOST_BENCH=ON; not a test.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "gen_core.h"
#include "import/reader.h"
#include "support/null_host.h"

namespace itpost::bench {
namespace {

constexpr int kEntries = 20000;

// A generated import of kEntries entries in every layout, written once per process.
const std::string& ImportDir() {
    static const std::string dir = [] {
        std::string d = (std::filesystem::temp_directory_path() /
                         ("itpost-micro-" + std::to_string(::getpid())))
                            .string();
        std::filesystem::create_directories(d);
        DelWriter del(d + "/items.del");
        SdfWriter sdf(d + "/items.sdf");
        TbxWriter tbx(d + "/items.tbx");
        GenOptions o;
        o.entries = kEntries;
        Generator gen(o);
        Entry e;
        while (gen.Next(e)) {
            del.Write(e);
            sdf.Write(e);
            tbx.Write(e);
        }
        del.Finish();
        sdf.Finish();
        tbx.Finish();
        WriteFieldDescription(d + "/items.fld");
        std::atexit([] { std::filesystem::remove_all(ImportDir()); });
        return d;
    }();
    return dir;
}

struct OpenReader {
    testing::NullHost host;
    ImportReader reader{host};
    std::int16_t fields = 0;

    explicit OpenReader(int layout) { Open(layout); }
    void Open(int layout) {
        static const char* const kExtension[] = {"sdf", "del", "", "tbx"};
        Status s = st::kOk;
        reader.OpenImport(ImportDir() + "/items." + kExtension[layout], ImportDir() + "/items.fld",
                          Text<9>::From("EXC"), static_cast<std::uint16_t>(layout), fields, s);
        if (s != st::kOk) throw std::runtime_error("the import does not open");
        reader.MatchFieldNames(kItemFieldNames);
    }
    // The next record, starting over at the end of the import.
    void Next(int layout) {
        Status s = st::kOk;
        reader.NextImportRecord(s);
        if (s == st::kOk) return;
        reader.CloseImport(s);
        Open(layout);
        reader.NextImportRecord(s);
    }
};

// Every field of an entry through the reader its field takes, as the posting run reads it.
void BM_ReadEntryFields(benchmark::State& state) {
    const int layout = static_cast<int>(state.range(0));
    OpenReader r(layout);
    for (auto _ : state) {
        r.Next(layout);
        for (int i = 0; i < r.fields; ++i) {
            Status s = st::kOk;
            const FieldDef& f = kFields[static_cast<std::size_t>(i)];
            if (!f.number) {
                benchmark::DoNotOptimize(r.reader.ReadString(40, 40, s));
            } else if (f.width >= 8) {
                Decimal d{};
                r.reader.ReadAmount(d, 2, s);
                benchmark::DoNotOptimize(d);
            } else {
                std::int32_t v = 0;
                r.reader.ReadLongInteger(v, s);
                benchmark::DoNotOptimize(v);
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadEntryFields)->ArgName("layout")->Arg(kLayoutDEL)->Arg(kLayoutSDF)->Arg(kLayoutTBX);

// The record step and the field text step alone: every field skipped.
void BM_SkipEntryFields(benchmark::State& state) {
    const int layout = static_cast<int>(state.range(0));
    OpenReader r(layout);
    for (auto _ : state) {
        r.Next(layout);
        for (int i = 0; i < r.fields; ++i) r.reader.SkipField();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SkipEntryFields)->ArgName("layout")->Arg(kLayoutDEL)->Arg(kLayoutSDF)->Arg(kLayoutTBX);

// The text of a worksheet number cell (" 1.40000000E+001").
void BM_CellValueText(benchmark::State& state) {
    testing::NullHost host;
    ImportReader reader(host);
    std::uint8_t data[16][10] = {};
    for (int i = 0; i < 16; ++i) {
        const double v = (i % 2 ? -1 : 1) * (1.25 + i * 1234.5678);
        std::memcpy(data[i], &v, sizeof v);  // little-endian, as the worksheet stores it
    }
    char out[32];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.CellValueText(data[i++ & 15], out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellValueText);

}  // namespace
}  // namespace itpost::bench
