#include "host/records/backend.h"

#include <fmt/format.h>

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

}  // namespace itpost
