// Micro-benchmarks of the rejected entries page: an exception report of 10,000 rejected entries
// (printed by the real report printer) read back into its blocks, and the page and the CSV table
// of their 20,000 errors written. Built with -DITPOST_BENCH=ON; not a test.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <tuple>

#include "ic/item_records.h"
#include "reports/exception_report.h"
#include "reports/rejects_page.h"
#include "support/report_fixture.h"

namespace itpost::bench {
namespace {

constexpr int kEntries = 10000;

// The report and the rows of its errors, made once per process.
struct LongRun {
    std::string report;
    RejectsData data;

    LongRun() {
        testing::ReportCompany company;
        {
            ExceptionReport printer(company.host(), company.gl());
            printer.StartExceptionReport(Text<9>::From("EXC"));
            for (int n = 1; n <= kEntries; ++n) {
                ItemWorkRecord entry{};
                const std::string id = "HT " + std::to_string(10000 + n);
                entry.master.ItemID.assign(id);
                entry.master.ItemType = kItemTangible;
                ErrorList errors;
                errors.AddError(2, 51, kGroupIC);
                errors.AddError(5, 31, kGroupIC);
                printer.PrintEntryBlock(entry, errors, n);
                for (const auto& [field, name, number, value] :
                     {std::tuple{2, "Description", 51, ""},
                      std::tuple{5, "Department ID", 31, "99"}}) {
                    RejectsRow r;
                    r.entry = n;
                    r.line = n + 1;
                    r.offset = 30 * n;
                    r.itemId = id;
                    r.field = name;
                    r.errorField = field;
                    r.value = value;
                    r.group = kGroupIC;
                    r.number = number;
                    r.message = number == 51 ? "A description is required."
                                             : "There is no department with this department ID.";
                    r.raw = id + ",,99,J,-1,Stanwick";
                    data.rows.push_back(std::move(r));
                }
            }
            printer.EndExceptionReport();
        }
        report = company.reportBytes("EXC");
        data.importFile = "items.csv";
        data.layout = "CSV";
        data.runDate = "2026-03-16";
    }
};

const LongRun& Run() {
    static const LongRun run;
    return run;
}

void BM_ParseReport(benchmark::State& state) {
    const LongRun& run = Run();
    for (auto _ : state) benchmark::DoNotOptimize(ParseExceptionReport(run.report));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(run.report.size()));
}
BENCHMARK(BM_ParseReport)->Unit(benchmark::kMillisecond);

void BM_WritePage(benchmark::State& state) {
    const LongRun& run = Run();
    RejectsPageSource source;
    source.exceptionsName = "EXC";
    source.rejectsFile = "EXC.ERR.jsonl";
    std::size_t size = 0;
    for (auto _ : state) {
        std::ostringstream out;
        WriteRejectsPage(out, run.data, source, run.report);
        size = out.str().size();
    }
    state.counters["page_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_WritePage)->Unit(benchmark::kMillisecond);

void BM_WriteCsv(benchmark::State& state) {
    const LongRun& run = Run();
    for (auto _ : state) {
        std::ostringstream out;
        WriteRejectsCsv(out, run.data);
        benchmark::DoNotOptimize(out.str().size());
    }
}
BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace itpost::bench
