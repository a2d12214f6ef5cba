// What the source files of the PostgreSQL store share for talking to libpq: the types of
// parameters, a result that clears itself, the binary parameters of one statement, and the
// conversions of values to and from the wire (pg_wire.cpp).
#pragma once
#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace itpost::pg {

constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt4Oid = 23;

std::string TrimmedMessage(const char* m);

struct ResultClear {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

void PutBig64(std::int64_t v, char* out);
void PutBig32(std::int32_t v, char* out);
std::int64_t GetBig(const char* p, int n);

// Copies a stored record into a buffer of the declared length: a shorter stored record is
// padded with zero bytes, a longer one cut.
void CopyRecord(const PGresult* r, int row, int column, void* record, std::size_t length);

// The parameters of one statement, all binary.
struct Params {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    void add(const void* p, std::size_t n) {
        values.push_back(static_cast<const char*>(p));
        lengths.push_back(static_cast<int>(n));
        formats.push_back(1);
    }
    int count() const { return static_cast<int>(values.size()); }
};

}  // namespace itpost::pg
