// Key encoding of the record store: the bytes of a key path, taken from a record, rewritten so
// that comparing two encoded keys byte by byte (what SQLite does with BLOBs) gives the order of
// the fields themselves. Each segment encodes to a fixed width, so the segments of a path simply
// follow one another and the path orders by its first segment, then its second, and so on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/host.h"

namespace itpost {

// The stored width of one segment: kText keeps its size - 1 characters (the length byte is not
// stored), the integer kinds their own width, kBytes its size.
std::size_t EncodedSegmentWidth(const KeySegment& segment);

// True when every segment lies inside a record of recordLength bytes and its size fits its kind
// (2 bytes for kInt16 and kUInt16, 4 for kInt32, 1 for kByte, 2 or more for kText, 1 or more
// for kBytes).
bool KeyPathIsValid(const KeyPath& path, std::size_t recordLength);

// Appends the encoded key of path, read from record, to out.
//   kText:   the characters (at most size - 1), then zero bytes up to size - 1 bytes; a shorter
//            text sorts before a longer one that begins with it.
//   kInt16, kInt32: big-endian with the sign bit flipped, so negative values sort first.
//   kUInt16, kByte: big-endian.
//   kBytes:  the bytes as stored.
void EncodeKey(const KeyPath& path, const std::uint8_t* record, std::vector<std::uint8_t>& out);

// The order of encoded keys, byte by byte (a key that begins another sorts first), for the
// maps and sets of keys. It compares with one memcmp of the common length: GCC 12 at -O3 warns
// falsely about the bound of the memcmp inlined into the vector's own operator<.
struct KeyOrder {
    bool operator()(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const {
        const std::size_t common = a.size() < b.size() ? a.size() : b.size();
        const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
        return c < 0 || (c == 0 && a.size() < b.size());
    }
};

}  // namespace itpost
