#include "host/records/backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "host/records/keys.h"

namespace itpost {

std::string UpperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = AsciiUpper(c);
    return r;
}

std::string QuoteName(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        q.push_back(c);
        if (c == '"') q.push_back('"');
    }
    q.push_back('"');
    return q;
}

std::string KeyColumn(std::size_t path) {
    return fmt::format("k{}", path + 1);
}

bool SchemaIsValid(const FileSchema& s) {
    if (s.name.empty() || s.recordLength == 0) return false;
    if (s.name.find_first_of("/\\") != std::string::npos) return false;
    if (s.recordNumber) return s.keyPaths.empty();
    if (s.keyPaths.empty()) return false;
    for (const KeyPath& p : s.keyPaths) {
        if (!KeyPathIsValid(p, s.recordLength)) return false;
    }
    return true;
}

void SplitStorePath(std::string_view path, std::string& directory, std::string& name) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) {
        // Assigned as whole strings: GCC 12 at -O3 warns falsely (-Wrestrict) about assigning
        // a literal into a string that may have held the path.
        directory = std::string(".");
        name = std::string(path);
    } else {
        directory = slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
        name = std::string(path.substr(slash + 1));
    }
}

std::string OpenRefusal(const FileSchema& s, bool numbered, int keyPath) {
    if (numbered) return s.recordNumber ? std::string() : s.name + " is a keyed file";
    if (s.recordNumber) return s.name + " is a record-number file";
    if (keyPath < 1 || static_cast<std::size_t>(keyPath) > s.keyPaths.size())
        return s.name + " has no key path " + std::to_string(keyPath);
    return std::string();
}

void CopyStoredRecord(const void* stored, std::size_t n, void* record, std::size_t length) {
    n = std::min(n, length);
    if (n) std::memcpy(record, stored, n);
    if (n < length) std::memset(static_cast<std::uint8_t*>(record) + n, 0, length - n);
}

}  // namespace itpost
