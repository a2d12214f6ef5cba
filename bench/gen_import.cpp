// gen_import: writes a benchmark import of any size in every layout, with its field description
// file, the company it is posted into, and the plan the baseline replays.
//
//   gen_import --out DIR --entries N [--seed S] [--existing PCT] [--rejected PCT]
//              [--layouts DEL,SDF,TBX,CSV,XLSX,ODS,DIF] [--ids interleaved|ordered]
//
// DIR receives company.json, items.fld, items.del, items.sdf, items.tbx, items.csv, items.xlsx,
// items.ods, items.dif (the layouts asked for; CSV, XLSX, ODS and DIF with a header row naming the
// fields), plan.bin and counts.txt; the counts are printed too, one key=value a line.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "gen_core.h"

namespace {

std::string CountsText(const itpost::bench::Counts& c) {
    using itpost::bench::Reason;
    std::string s;
    s += "entries=" + std::to_string(c.entries) + "\n";
    s += "posted=" + std::to_string(c.posted()) + "\n";
    s += "created=" + std::to_string(c.created) + "\n";
    s += "updated=" + std::to_string(c.updated) + "\n";
    s += "rejected=" + std::to_string(c.rejected) + "\n";
    for (std::size_t r = 1; r < static_cast<std::size_t>(Reason::kCount); ++r)
        s += "rejected." + std::string(ReasonName(static_cast<Reason>(r))) + "=" +
             std::to_string(c.byReason[r]) + "\n";
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace itpost::bench;
    CLI::App app{"Writes a benchmark import in every layout with its company and plan"};
    std::string out;
    GenOptions o;
    std::vector<std::string> layouts = {"DEL", "SDF", "TBX"};
    app.add_option("--out", out, "the directory to write into (made when missing)")->required();
    app.add_option("--entries", o.entries, "number of entries")->required();
    app.add_option("--seed", o.seed, "seed of the entries");
    app.add_option("--existing", o.existingPercent, "percent of entries that update an item");
    app.add_option("--rejected", o.rejectedPercent, "percent of entries that are rejected");
    app.add_option("--layouts", layouts, "layouts to write")
        ->delimiter(',')
        ->transform(
            CLI::IsMember({"DEL", "SDF", "TBX", "CSV", "XLSX", "ODS", "DIF"}, CLI::ignore_case));
    std::string ids = "interleaved";
    app.add_option("--ids", ids,
                   "item IDs rising in three ranges at once (interleaved, the default) or each "
                   "above the one before (ordered)")
        ->check(CLI::IsMember({"interleaved", "ordered"}));
    CLI11_PARSE(app, argc, argv);
    o.ids = ids == "ordered" ? IdOrder::kOrdered : IdOrder::kInterleaved;

    try {
        Generator gen(o);  // refuses bad options before anything is written
        std::filesystem::create_directories(out);
        const std::string dir = out + "/";
        std::vector<std::unique_ptr<ImportWriter>> writers;
        for (const std::string& l : layouts) {
            if (l == "DEL") writers.push_back(std::make_unique<DelWriter>(dir + "items.del"));
            if (l == "SDF") writers.push_back(std::make_unique<SdfWriter>(dir + "items.sdf"));
            if (l == "TBX") writers.push_back(std::make_unique<TbxWriter>(dir + "items.tbx"));
            if (l == "CSV") writers.push_back(std::make_unique<CsvWriter>(dir + "items.csv"));
            if (l == "XLSX") writers.push_back(std::make_unique<XlsxWriter>(dir + "items.xlsx"));
            if (l == "DIF")
                writers.push_back(std::make_unique<DifWriter>(dir + "items.dif", o.entries));
            if (l == "ODS") writers.push_back(std::make_unique<OdsWriter>(dir + "items.ods"));
        }
        WriteFieldDescription(dir + "items.fld");
        CompanyWriter company(dir + "company.json");
        std::FILE* plan = OpenOutput(dir + "plan.bin");

        Entry e;
        while (gen.Next(e)) {
            for (auto& w : writers) w->Write(e);
            if (e.kind == EntryKind::kUpdate) company.AddItem(e);
            PlanRecord p{};
            p.kind = static_cast<std::uint8_t>(e.kind);
            p.reason = static_cast<std::uint8_t>(e.reason);
            p.buyer = static_cast<std::uint8_t>(e.buyer);
            p.department = e.department;
            p.storedId = e.storedId;
            if (std::fwrite(&p, sizeof p, 1, plan) != 1)
                throw std::runtime_error("cannot write plan.bin");
        }
        for (auto& w : writers) w->Finish();
        company.Finish();
        if (std::fclose(plan) != 0) throw std::runtime_error("cannot write plan.bin");

        const std::string counts = CountsText(gen.counts());
        std::FILE* c = OpenOutput(dir + "counts.txt");
        std::fwrite(counts.data(), 1, counts.size(), c);
        if (std::fclose(c) != 0) throw std::runtime_error("cannot write counts.txt");
        std::cout << counts;
    } catch (const std::exception& ex) {
        std::cerr << "gen_import: " << ex.what() << "\n";
        return 2;
    }
    return 0;
}
