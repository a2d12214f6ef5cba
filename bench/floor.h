// The bare floor: the SQLite work of posting a generated import written straight against SQLite,
// without the record store. An entry makes the reads and writes posting makes (the item master
// twice, the department, the buyer, the I/C status, the auxiliary and the three locations read;
// the item master, the I/C status, the auxiliary and the three quantities written) in a savepoint
// of its own, and the entries are committed every commitEvery; WAL, synchronous=NORMAL, temporary
// files in memory. What posting takes beyond this is the price of the record store and of
// itpost's own work.
//
// The floor comes in two key shapes:
// - FloorKeys::kOne: each record kind a table of its own with one unique BLOB key and the record
//   as a BLOB; the locations scanned by that key, the I/C status under a key of one byte.
// - FloorKeys::kStore: the tables as the record store makes them, with the same keys: a unique
//   BLOB column for key path 1, a column with an index of its own for each further key path (the
//   locations have two and are scanned by the second, which is not unique, so in the order of the
//   key and then of the row), a record-number file's records under an INTEGER PRIMARY KEY; the
//   keys encoded as the store encodes them (texts padded with zero bytes, numbers big-endian with
//   the sign bit flipped), its page cache. The statements are still the plain ones the work needs,
//   not the store's.
#pragma once
#include <cstdint>
#include <string>

namespace itpost::bench {

enum class FloorKeys { kOne, kStore };

struct FloorResult {
    std::int64_t entries = 0;
    std::int64_t posted = 0;
    double seconds = 0;  // the entries alone, the set-up of the database not included
};

// Replays planPath into a fresh database file under directory (made; an old one is replaced).
// Throws std::runtime_error naming what failed.
FloorResult RunFloor(const std::string& directory, const std::string& planPath, int commitEvery,
                     FloorKeys keys);

}  // namespace itpost::bench
