// baseline: the storage work that posting a generated import takes, and nothing else. It replays
// the plan gen_import wrote (plan.bin) against a company set up from the same company.json, with
// the record store itpost uses (the same settings, schema and prepared statements, on the store
// the data directory's store.conf names, as for itpost post), and
// makes, entry by entry and in the same order, the reads, adds and rewrites the posting run
// makes, one transaction per entry:
//
//   every entry read whole:  begin; item master read (the item ID check; not for an ID the
//                            format refuses); department read; buyer read (when it has one)
//   rejected by validation:  commit
//   new item:                item master read; add; I/C status read and write; auxiliary read
//                            and add; the location scan (first at or after an empty key, then
//                            next) with a quantity add per location; commit
//   existing item:           item master read and rewrite; auxiliary read and rewrite; commit
//
// With --commit-every N the entries' transactions are steps of the store's groups, as itpost
// post keeps them: the group is stored every N entries and at least every 200 ms, each time with
// a point of the run journal written in it (N = 1 too: one commit per entry, with its point).
//
// An entry that cannot be read makes no store call at all. There is no parsing, validation,
// screen, report or rejected entries file: the time this takes is the limit the store sets.
//
//   baseline --data DIR --plan FILE [--commit-every N]
//   baseline --floor DIR --plan FILE [--commit-every N] [--floor-keys one|store]
//
// --floor replays the plan without the record store, straight against SQLite (floor.h): the bare
// floor under the store-shaped baseline, its tables each with one unique key (one, the default)
// or with the keys and indexes the record store keeps (store). DIR receives its own database;
// the entries are committed every N (default 100).
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <vector>

#include "floor.h"
#include "gen_core.h"
#include "gl/gl_records.h"
#include "host/records/run_journal.h"
#include "host/records/store.h"
#include "host/records/store_settings.h"
#include "ic/item_records.h"
#include "ic/records.h"
#include "ic/schemas.h"

namespace itpost::bench {
namespace {

struct Failure {
    std::string what;
};

void Check(Status s, const char* what, const RecordStore& store) {
    if (s != st::kOk)
        throw Failure{std::string(what) + " failed with status " + std::to_string(s) + ": " +
                      store.lastError()};
}

class Baseline {
  public:
    Baseline(RecordStore& store, const std::string& data) : store_(store) {
        for (const FileSchema& s : CompanyFileSchemas()) store_.declare(s);
        master_ = OpenKeyed(data, "ICMASTER", 1);
        aux_ = OpenKeyed(data, "ICAUX", 1);
        qty_ = OpenKeyed(data, "ICQTY", 1);
        dept_ = OpenKeyed(data, "ICDEPT", 1);
        OpenKeyed(data, "ICLOC", 1);  // the posting run's file set opens both paths
        loc_ = OpenKeyed(data, "ICLOC", 2);
        status_ = OpenNumbered(data, "ICSTATUS");
        buyer_ = OpenKeyed(data, "ICBUYER", 1);
        const Handle gl = OpenNumbered(data, "GLSTATUS");
        Status s = st::kOk;
        GLStatusRecord glStatus{};
        store_.readNumber(s, gl, &glStatus, 0);
        Check(s, "the G/L status read", store_);
        store_.readNumber(s, status_, &icStatus_, 0);
        Check(s, "the I/C status read", store_);
        locations_ = icStatus_.NumberOfLocations.get();
    }

    void Post(const PlanRecord& p) {
        const auto kind = static_cast<EntryKind>(p.kind);
        const auto reason = static_cast<Reason>(p.reason);
        if (reason == Reason::kUnreadableNumber) return;  // rejected while it is read
        Check(store_.begin(), "begin", store_);
        Status s = st::kOk;

        // Validation's reads.
        if (reason != Reason::kAsteriskInId) {
            std::memset(&probe_, 0, sizeof probe_);
            probe_.ItemID = p.storedId;
            store_.read(s, master_, &probe_, kReadExact);
        }
        DepartmentRecord dept{};
        dept.DepartmentNumber = p.department;
        store_.read(s, dept_, &dept, kReadExact);
        if (p.buyer) {
            BuyerRecord buyer{};
            buyer.BuyerID =
                Text<1>::From(std::string_view(reinterpret_cast<const char*>(&p.buyer), 1));
            store_.read(s, buyer_, &buyer, kReadExact);
        }
        if (kind == EntryKind::kRejected) {
            Check(store_.commit(), "commit", store_);
            return;
        }

        // Posting.
        ItemMasterRecord m{};
        m.ItemID = p.storedId;
        store_.read(s, master_, &m, kReadExact);
        if (s == st::kNotFound) {
            FillMaster(m, p);
            store_.add(s, master_, &m);
            Check(s, "the item master add", store_);
            store_.readNumber(s, status_, &icStatus_, 0);
            Check(s, "the I/C status read", store_);
            icStatus_.ItemsAdded = static_cast<std::int16_t>(icStatus_.ItemsAdded.get() + 1);
            icStatus_.TangibleItemsAdded =
                static_cast<std::int16_t>(icStatus_.TangibleItemsAdded.get() + 1);
            icStatus_.UpdateCount = static_cast<std::int16_t>(icStatus_.UpdateCount.get() + 1);
            store_.writeNumber(s, status_, &icStatus_, 0);
            Check(s, "the I/C status write", store_);

            ItemAuxRecord a{};
            a.ItemID = p.storedId;
            store_.read(s, aux_, &a, kReadExact);
            if (s != st::kNotFound) Check(s, "the auxiliary read", store_);
            FillAux(a, p);
            store_.add(s, aux_, &a);
            Check(s, "the auxiliary add", store_);

            LocationRecord loc{};
            ItemQuantityRecord q{};
            q.ItemID = p.storedId;
            int mode = kReadAtOrAfter;
            for (int i = 0; i < locations_; ++i) {
                store_.read(s, loc_, &loc, mode);
                Check(s, "the location read", store_);
                q.Location = loc.Location;
                store_.add(s, qty_, &q);
                Check(s, "the quantity add", store_);
                mode = kReadNext;
            }
        } else {
            Check(s, "the item master read", store_);
            m.Description = Text<40>::From("updated by the baseline");
            m.UpdateCount = static_cast<std::int16_t>(m.UpdateCount.get() + 2);
            store_.rewrite(s, master_, &m);
            Check(s, "the item master rewrite", store_);
            ItemAuxRecord a{};
            a.ItemID = p.storedId;
            store_.read(s, aux_, &a, kReadExact);
            Check(s, "the auxiliary read", store_);
            a.UpdateCount = static_cast<std::int16_t>(a.UpdateCount.get() + 2);
            store_.rewrite(s, aux_, &a);
            Check(s, "the auxiliary rewrite", store_);
        }
        Check(store_.commit(), "commit", store_);
    }

  private:
    Handle OpenKeyed(const std::string& data, const char* name, int path) {
        Status s = st::kOk;
        Handle h = kNoHandle;
        store_.openKeyed(s, data + "/" + name, path, h);
        Check(s, name, store_);
        return h;
    }
    Handle OpenNumbered(const std::string& data, const char* name) {
        Status s = st::kOk;
        Handle h = kNoHandle;
        store_.openNumbered(s, h, data + "/" + name);
        Check(s, name, store_);
        return h;
    }

    static void FillMaster(ItemMasterRecord& m, const PlanRecord& p) {
        m.ItemType = kItemTangible;
        m.Description = Text<40>::From("posted by the baseline");
        m.DepartmentID = p.department;
        m.ChangeMarkA = kChangeImportCreated;
        m.ChangeMarkB = kChangeImportCreated;
        m.StockingUnit = Text<4>::From("each");
        m.SellingUnit = Text<4>::From("each");
        m.SellingMultiple = 1;
        m.UpdateCount = 0;
    }
    static void FillAux(ItemAuxRecord& a, const PlanRecord& p) {
        a.ItemID = p.storedId;
        a.BuyerID = Text<1>::From(std::string_view(reinterpret_cast<const char*>(&p.buyer), 1));
        a.PurchaseMultiple = 1;
        a.PurchaseUnit = Text<4>::From("each");
        a.UpdateCount = 0;
    }

    RecordStore& store_;
    Handle master_ = kNoHandle, aux_ = kNoHandle, qty_ = kNoHandle, dept_ = kNoHandle,
           loc_ = kNoHandle, buyer_ = kNoHandle, status_ = kNoHandle;
    ICStatusRecord icStatus_{};
    ItemMasterRecord probe_{};
    int locations_ = 0;
};

}  // namespace
}  // namespace itpost::bench

int main(int argc, char** argv) {
    using namespace itpost::bench;
    CLI::App app{"Replays the storage work of posting a generated import"};
    std::string data, planPath;
    std::string floorDir;
    auto* dataOption =
        app.add_option("--data", data, "a data directory set up from the generated company.json");
    auto* floorOption =
        app.add_option("--floor", floorDir,
                       "replay the plan straight against SQLite, in a database of its own in this "
                       "directory, without the record store")
            ->excludes(dataOption);
    FloorKeys floorKeys = FloorKeys::kOne;
    app.add_option("--floor-keys", floorKeys,
                   "the floor's tables: one unique key each (one), or the keys and indexes the "
                   "record store keeps (store)")
        ->transform(CLI::CheckedTransformer(std::map<std::string, FloorKeys>{
            {"one", FloorKeys::kOne}, {"store", FloorKeys::kStore}}))
        ->needs(floorOption);
    app.add_option("--plan", planPath, "the plan.bin gen_import wrote")->required();
    int commitEvery = 0;
    app.add_option("--commit-every", commitEvery,
                   "entries stored together, with a journal point (default: each entry in a "
                   "transaction of its own, without one)")
        ->check(CLI::Range(1, 1000000));
    CLI11_PARSE(app, argc, argv);

    if (!floorDir.empty()) {
        try {
            const FloorResult r =
                RunFloor(floorDir, planPath, commitEvery > 0 ? commitEvery : 100, floorKeys);
            std::cout << "entries=" << r.entries << "\nposted=" << r.posted
                      << "\nrejected=" << r.entries - r.posted << "\nseconds=" << r.seconds << "\n";
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "baseline: " << e.what() << "\n";
            return 2;
        }
    }
    if (data.empty()) {
        std::cerr << "baseline: --data or --floor is needed\n";
        return 2;
    }
    itpost::StoreSettings settings;
    std::string error;
    if (!itpost::LoadStoreSetting(data, settings, error)) {
        std::cerr << "baseline: " << error << "\n";
        return 2;
    }
    std::FILE* plan = std::fopen(planPath.c_str(), "rb");
    if (!plan) {
        std::cerr << "baseline: cannot read " << planPath << "\n";
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::int64_t entries = 0, posted = 0;
    try {
        itpost::RecordStore store(settings);
        Baseline baseline(store, data);
        const bool grouped = commitEvery > 0;
        itpost::Handle points = itpost::kNoHandle;
        itpost::JournalPoint point;
        std::string journalError;
        if (grouped) {
            Check(itpost::OpenJournalPoints(store, data, points, journalError), "the journal",
                  store);
            Check(store.beginGroup(), "the group's begin", store);
        }
        // The point, as itpost keeps it: the counters so far, in the group it accounts for.
        auto keepPoint = [&] {
            point.point.entriesRead = static_cast<std::int32_t>(entries);
            point.point.entriesPosted = static_cast<std::int32_t>(posted);
            Check(itpost::WriteJournalPoint(store, points, 1, point, journalError),
                  "the journal point", store);
        };
        int inGroup = 0;
        auto groupStart = std::chrono::steady_clock::now();
        std::vector<PlanRecord> chunk(4096);
        std::size_t n;
        while ((n = std::fread(chunk.data(), sizeof(PlanRecord), chunk.size(), plan)) > 0) {
            for (std::size_t i = 0; i < n; ++i) {
                baseline.Post(chunk[i]);
                ++entries;
                if (static_cast<EntryKind>(chunk[i].kind) != EntryKind::kRejected) ++posted;
                if (grouped &&
                    (++inGroup >= commitEvery || std::chrono::steady_clock::now() - groupStart >=
                                                     std::chrono::milliseconds(200))) {
                    keepPoint();
                    Check(store.commitGroup(), "the group's commit", store);
                    inGroup = 0;
                    groupStart = std::chrono::steady_clock::now();
                }
            }
        }
        if (grouped) {
            keepPoint();
            Check(store.endGroup(), "the group's end", store);
        }
    } catch (const Failure& f) {
        std::cerr << "baseline: entry " << entries + 1 << ": " << f.what << "\n";
        std::fclose(plan);
        return 2;
    }
    std::fclose(plan);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "entries=" << entries << "\nposted=" << posted << "\nrejected=" << entries - posted
              << "\nseconds=" << seconds << "\n";
    return 0;
}
