/*
 * Reads the records a run left in a store and describes in short texts where they break the
 * posting rules. ReadStoredItems() loads a snapshot; HalfPosted() and CompareItems() work on two
 * such snapshots and touch no store. RejectedLinesNotInImport() works on bytes alone, splitting
 * the import with ImportLines(). Reading goes on past a bad record or file and adds to
 * StoredItems::error, so a snapshot can be relied on only when that string is empty.
 */
#include "support/reliability.h"

#include <cstring>
#include <functional>

#include "host/records/store.h"
#include "host/records/store_settings.h"
#include "ic/schemas.h"

namespace itpost::testing {

namespace {

constexpr char kCR = 0x0D;
constexpr char kLF = 0x0A;
constexpr char kCtrlZ = 0x1A;

bool IsLineEnd(char c) {
    return c == kCR || c == kLF || c == kCtrlZ;
}

// Hands take each record of the right size. One of another size is noted in error and passed over
// while the walk goes on, so it does not hide the records after it. Text is appended, which lets
// several walks share one error string.
template <typename Record>
Status Visit(RecordStore& store, const std::string& dir, std::string_view file,
             const std::function<void(const Record&)>& take, std::string& error) {
    Status walk = store.forEach(
        dir + "/" + std::string(file), [&](const std::uint8_t* bytes, std::size_t n, std::int32_t) {
            Record r{};
            if (n != sizeof r) {
                error += std::string(file) + ": a record of " + std::to_string(n) + " bytes; ";
                return;
            }
            std::memcpy(&r, bytes, n);
            take(r);
        });
    if (walk != 0)
        error += std::string(file) + ": status " + std::to_string(walk) + " (" + store.lastError() +
                 "); ";
    return walk;
}

// The store of a data directory, as its store.conf names it (SQLite when it names none). False,
// with the reason in error, when the setting cannot be read.
bool StoreOf(const std::string& dataDirectory, StoreSettings& settings, std::string& error) {
    if (LoadStoreSetting(dataDirectory, settings, error)) return true;
    error = "the store setting of " + dataDirectory + " cannot be read: " + error;
    return false;
}

}  // namespace

StoredItems ReadStoredItems(const std::string& dataDirectory) {
    StoredItems items;
    StoreSettings settings;
    if (!StoreOf(dataDirectory, settings, items.error)) return items;
    RecordStore store(settings);
    for (const FileSchema& schema : CompanyFileSchemas()) store.declare(schema);
    Visit<ItemMasterRecord>(
        store, dataDirectory, "ICMASTER",
        [&](const ItemMasterRecord& r) { items.masters[r.ItemID.str()] = r; }, items.error);
    Visit<ItemAuxRecord>(
        store, dataDirectory, "ICAUX",
        [&](const ItemAuxRecord& r) { items.auxiliaries[r.ItemID.str()] = r; }, items.error);
    Visit<ItemQuantityRecord>(
        store, dataDirectory, "ICQTY",
        [&](const ItemQuantityRecord& r) {
            // insert().second is false when the item already had this location. The set alone
            // would hide the duplicate, so it is noted as an error.
            if (!items.quantities[r.ItemID.str()].insert(r.Location.str()).second)
                items.error +=
                    "ICQTY: two records of " + r.ItemID.str() + " at " + r.Location.str() + "; ";
        },
        items.error);
    Visit<LocationRecord>(
        store, dataDirectory, "ICLOC",
        [&](const LocationRecord& r) { items.locations.insert(r.Location.str()); }, items.error);
    int statusRecords = 0;
    Visit<ICStatusRecord>(
        store, dataDirectory, "ICSTATUS",
        [&](const ICStatusRecord& r) {
            items.icStatus = r;
            ++statusRecords;
        },
        items.error);
    // With no record icStatus stays zeroed, and with several it holds the last one read; neither
    // is a sound base for the count checks in HalfPosted().
    if (statusRecords != 1)
        items.error += "ICSTATUS: " + std::to_string(statusRecords) + " records; ";
    return items;
}

std::string StoreIntegrity(const std::string& dataDirectory) {
    StoreSettings settings;
    std::string error;
    if (!StoreOf(dataDirectory, settings, error)) return error;
    RecordStore store(settings);
    for (const FileSchema& schema : CompanyFileSchemas()) store.declare(schema);
    return store.integrityCheck(dataDirectory);
}

std::vector<std::string> HalfPosted(const StoredItems& before, const StoredItems& after) {
    std::vector<std::string> faults;
    // A read error comes first, since records that could not be read may also show up as missing
    // in the checks below.
    if (!after.error.empty()) faults.push_back("unreadable: " + after.error);
    int added = 0, tangibleAdded = 0;
    for (const auto& [id, master] : after.masters) {
        const bool isNew = before.masters.count(id) == 0;
        if (isNew) {
            ++added;
            if (master.ItemType == kItemTangible) ++tangibleAdded;
        }
        // Tangible items, old and new, must have an auxiliary record; the check against the
        // location list further down is for new ones only.
        if (master.ItemType != kItemTangible) continue;
        if (after.auxiliaries.count(id) == 0)
            faults.push_back("Tangible item '" + id + "' has no auxiliary record");
        if (!isNew) continue;
        auto q = after.quantities.find(id);
        const std::set<std::string> none;
        // An item without quantity records compares as the empty set. The sets must be equal, not
        // just the same size: with locations A and B, records at A and C are a fault although the
        // text says 2 of 2.
        const std::set<std::string>& at = q == after.quantities.end() ? none : q->second;
        if (at != after.locations)
            faults.push_back("new Tangible item '" + id + "' has quantity records at " +
                             std::to_string(at.size()) + " of " +
                             std::to_string(after.locations.size()) + " locations");
    }
    // The loop above starts from the masters and cannot see records whose master is gone, so the
    // other direction is checked here.
    for (const auto& [id, aux] : after.auxiliaries)
        if (after.masters.count(id) == 0)
            faults.push_back("auxiliary record of '" + id + "' has no master");
    for (const auto& [id, locations] : after.quantities)
        if (after.masters.count(id) == 0)
            faults.push_back("quantity records of '" + id + "' have no master");
    for (const auto& [id, master] : before.masters)
        if (after.masters.count(id) == 0) faults.push_back("item '" + id + "' was lost");
    // The counters carry over from before the run, so their growth is compared. If ItemsAdded goes
    // from 5 to 7 while one new master appeared, the fault says 2 items added, 1 were.
    const int countAdded = after.icStatus.ItemsAdded.get() - before.icStatus.ItemsAdded.get();
    const int countTangible =
        after.icStatus.TangibleItemsAdded.get() - before.icStatus.TangibleItemsAdded.get();
    if (countAdded != added)
        faults.push_back("I/C status counts " + std::to_string(countAdded) + " items added, " +
                         std::to_string(added) + " were");
    if (countTangible != tangibleAdded)
        faults.push_back("I/C status counts " + std::to_string(countTangible) +
                         " Tangible items added, " + std::to_string(tangibleAdded) + " were");
    return faults;
}

// For "A\r\nB\n\nC" the CR ends A and the LF after it is skipped; the next LF ends B and the
// second LF is skipped the same way, giving A, B, C with no empty line. A line end at the very end
// adds no empty last line, and a last line without one is kept.
std::vector<std::string> ImportLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] != kCtrlZ) {
        std::size_t e = i;
        while (e < bytes.size() && !IsLineEnd(bytes[e])) ++e;
        lines.emplace_back(bytes.substr(i, e - i));
        if (e == bytes.size()) break;
        i = e + 1;
        // A Ctrl-Z right after a lone CR or LF is skipped here too and does not end the file;
        // after CR LF it stands where a line would start, and the loop stops.
        if (i < bytes.size() && IsLineEnd(bytes[i])) ++i;
    }
    return lines;
}

std::vector<std::string> RejectedLinesNotInImport(std::string_view rejected,
                                                  std::string_view importBytes) {
    std::vector<std::string> faults;
    if (rejected.empty()) return faults;
    // The views point into the strings of lines, so that vector must stay alive and unchanged
    // while whole is in use. A set is enough because order and repeats of rejected lines are not
    // checked.
    std::set<std::string_view> whole;
    const std::vector<std::string> lines = ImportLines(importBytes);
    for (const std::string& line : lines) whole.insert(line);
    // The closing Ctrl-Z, when the run got to close the file; a file cut by a kill or a full
    // disk may end after any whole line. A Ctrl-Z that starts a line ends the file as a text
    // file is read (the mark a line holds while it is written in pieces).
    if (rejected.back() == kCtrlZ) rejected.remove_suffix(1);
    std::size_t i = 0, number = 0;
    while (i < rejected.size() && rejected[i] != kCtrlZ) {
        ++number;
        const std::size_t end = rejected.find("\r\n", i);
        if (end == std::string_view::npos) {
            faults.push_back("line " + std::to_string(number) + " has no CR LF: '" +
                             std::string(rejected.substr(i, 80)) + "'");
            break;
        }
        const std::string_view line = rejected.substr(i, end - i);
        if (whole.count(line) == 0)
            faults.push_back("line " + std::to_string(number) + " is not a whole import line: '" +
                             std::string(line.substr(0, 80)) + "'");
        i = end + 2;
    }
    return faults;
}

std::vector<std::string> CompareItems(const StoredItems& expected, const StoredItems& actual) {
    std::vector<std::string> diffs;
    // The record comes in by value, so zeroing the counters leaves the snapshots alone. The rest
    // is compared as raw bytes, so another field that may differ between equal runs would have to
    // be zeroed here too.
    auto masterBytes = [](ItemMasterRecord r) {
        r.UpdateCount = 0;
        r.ChangeMarkA = 0;
        r.ChangeMarkB = 0;
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
    };
    auto auxBytes = [](ItemAuxRecord r) {
        r.UpdateCount = 0;
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
    };
    for (const auto& [id, m] : expected.masters) {
        auto it = actual.masters.find(id);
        if (it == actual.masters.end())
            diffs.push_back("item '" + id + "' is missing");
        else if (masterBytes(m) != masterBytes(it->second))
            diffs.push_back("item '" + id + "' has other master values");
    }
    for (const auto& [id, m] : actual.masters)
        if (expected.masters.count(id) == 0) diffs.push_back("item '" + id + "' is extra");
    for (const auto& [id, a] : expected.auxiliaries) {
        auto it = actual.auxiliaries.find(id);
        if (it == actual.auxiliaries.end() || auxBytes(a) != auxBytes(it->second))
            diffs.push_back("auxiliary record of '" + id + "' differs or is missing");
    }
    // The loop above goes through expected only; extra records in actual show in the sizes. One
    // missing and one extra leave the sizes equal, but the missing one has been reported by then.
    if (expected.auxiliaries.size() != actual.auxiliaries.size())
        diffs.push_back("auxiliary records: " + std::to_string(actual.auxiliaries.size()) +
                        " instead of " + std::to_string(expected.auxiliaries.size()));
    if (expected.quantities != actual.quantities) diffs.push_back("quantity records differ");
    if (expected.icStatus.ItemsAdded.get() != actual.icStatus.ItemsAdded.get() ||
        expected.icStatus.TangibleItemsAdded.get() != actual.icStatus.TangibleItemsAdded.get())
        diffs.push_back("I/C status counts differ");
    return diffs;
}

}  // namespace itpost::testing
