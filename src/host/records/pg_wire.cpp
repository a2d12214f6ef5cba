// How values go to libpq and come back from it: big-endian integers, a stored record copied out
// of a result, a server's message made one line.
#include "host/records/pg_wire.h"

#include "host/records/backend.h"

namespace itpost::pg {

std::string TrimmedMessage(const char* m) {
    std::string s = m ? m : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    std::string out;  // one line: libpq ends lines with a newline and indents with a tab
    for (char c : s) {
        if (c == '\n' || c == '\t') c = ' ';
        if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
    }
    return out;
}

void PutBig64(std::int64_t v, char* out) {
    std::uint64_t u = static_cast<std::uint64_t>(v);
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<char>(u & 0xff);
        u >>= 8;
    }
}
void PutBig32(std::int32_t v, char* out) {
    std::uint32_t u = static_cast<std::uint32_t>(v);
    for (int i = 3; i >= 0; --i) {
        out[i] = static_cast<char>(u & 0xff);
        u >>= 8;
    }
}
std::int64_t GetBig(const char* p, int n) {
    std::uint64_t u = 0;
    for (int i = 0; i < n; ++i) u = (u << 8) | static_cast<unsigned char>(p[i]);
    if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
    return static_cast<std::int64_t>(u);
}

// Copies a stored record into a buffer of the declared length: a shorter stored record is
// padded with zero bytes, a longer one cut.
void CopyRecord(const PGresult* r, int row, int column, void* record, std::size_t length) {
    CopyStoredRecord(PQgetvalue(r, row, column),
                     static_cast<std::size_t>(PQgetlength(r, row, column)), record, length);
}

}  // namespace itpost::pg
