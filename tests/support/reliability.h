// Checks of what a posting run leaves behind, whatever stopped it (a fault, a kill, a hostile
// input): the store is sound, no entry is half-posted, and the rejected entries file holds only
// whole lines of the import. Shared by the fault loop, the kill loop, the hostile input tests and
// the whole-run fuzz target, so it uses no test framework.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ic/item_records.h"
#include "ic/records.h"

namespace itpost::testing {

// The item records and the I/C status record of a data directory, read straight from its store
// (the one its store.conf names: SQLite's records.db, or a PostgreSQL database).
struct StoredItems {
    std::map<std::string, ItemMasterRecord> masters;  // by ItemID
    std::map<std::string, ItemAuxRecord> auxiliaries;
    std::map<std::string, std::set<std::string>> quantities;  // ItemID -> its locations
    std::set<std::string> locations;                          // codes of the location file
    ICStatusRecord icStatus{};
    std::string error;  // why the records could not be read; empty when they were
};

StoredItems ReadStoredItems(const std::string& dataDirectory);

// "ok", or what PRAGMA integrity_check (or the back end's own check) says is wrong.
std::string StoreIntegrity(const std::string& dataDirectory);

// What is half-posted in after, compared with before (the state before the run): a new Tangible
// master without its auxiliary record or without exactly one quantity record per location, an
// auxiliary or quantity record without its master, an item of before that is gone, and I/C status
// counts that do not match the items added. Empty when everything is whole.
std::vector<std::string> HalfPosted(const StoredItems& before, const StoredItems& after);

// The lines of an import file as the record step reads them: CR, LF and Ctrl-Z end a line, a
// second line-end character right after the first belongs to the same line end, and a Ctrl-Z
// where a line would start ends the file.
std::vector<std::string> ImportLines(std::string_view importBytes);

// The lines of a rejected entries file (each ended by CR LF, the file by a Ctrl-Z) that are not
// whole lines of the import, and a description of any malformed end. Empty when it is sound.
std::vector<std::string> RejectedLinesNotInImport(std::string_view rejectedBytes,
                                                  std::string_view importBytes);

// The item records compared field by field, leaving out what legitimately differs between a run
// that was killed and resumed and one clean run: update counts and change marks. Each difference
// is described; empty when the items are the same.
std::vector<std::string> CompareItems(const StoredItems& expected, const StoredItems& actual);

}  // namespace itpost::testing
