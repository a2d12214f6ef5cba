// The bare floor: the SQLite work of posting a generated import written straight against SQLite,
// without the record store. Each record kind is a table of its own with one unique BLOB key and
// the record as a BLOB; an entry makes the reads and writes posting makes (the item master twice,
// the department, the buyer, the I/C status, the auxiliary and the three locations read; the item
// master, the I/C status, the auxiliary and the three quantities written) in a savepoint of its
// own, and the entries are committed every commitEvery; WAL, synchronous=NORMAL, temporary files
// in memory. What posting takes beyond this is the price of the record store and of itpost's own
// work.
#pragma once
#include <cstdint>
#include <string>

namespace itpost::bench {

struct FloorResult {
    std::int64_t entries = 0;
    std::int64_t posted = 0;
    double seconds = 0;  // the entries alone, the set-up of the database not included
};

// Replays planPath into a fresh database file under directory (made; an old one is replaced).
// Throws std::runtime_error naming what failed.
FloorResult RunFloor(const std::string& directory, const std::string& planPath, int commitEvery);

}  // namespace itpost::bench
