#include "host/records/keys.h"

#include <algorithm>
#include <cstring>

namespace itpost {

std::size_t EncodedSegmentWidth(const KeySegment& segment) {
    switch (segment.kind) {
        case KeyKind::kText:
            return segment.size > 0 ? segment.size - 1u : 0u;
        case KeyKind::kInt16:
        case KeyKind::kUInt16:
            return 2;
        case KeyKind::kInt32:
            return 4;
        case KeyKind::kByte:
            return 1;
        case KeyKind::kBytes:
            return segment.size;
    }
    return 0;
}

bool KeyPathIsValid(const KeyPath& path, std::size_t recordLength) {
    if (path.empty()) return false;
    for (const KeySegment& s : path) {
        if (static_cast<std::size_t>(s.offset) + s.size > recordLength) return false;
        switch (s.kind) {
            case KeyKind::kText:
                if (s.size < 2) return false;
                break;
            case KeyKind::kInt16:
            case KeyKind::kUInt16:
                if (s.size != 2) return false;
                break;
            case KeyKind::kInt32:
                if (s.size != 4) return false;
                break;
            case KeyKind::kByte:
                if (s.size != 1) return false;
                break;
            case KeyKind::kBytes:
                if (s.size < 1) return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

void EncodeKey(const KeyPath& path, const std::uint8_t* record, std::vector<std::uint8_t>& out) {
    for (const KeySegment& s : path) {
        const std::uint8_t* p = record + s.offset;
        switch (s.kind) {
            case KeyKind::kText: {
                std::size_t width = s.size - 1u;
                std::size_t n = std::min<std::size_t>(p[0], width);
                out.insert(out.end(), p + 1, p + 1 + n);
                out.insert(out.end(), width - n, 0);
                break;
            }
            case KeyKind::kInt16:  // stored little-endian: high byte last
                out.push_back(static_cast<std::uint8_t>(p[1] ^ 0x80));
                out.push_back(p[0]);
                break;
            case KeyKind::kUInt16:
                out.push_back(p[1]);
                out.push_back(p[0]);
                break;
            case KeyKind::kInt32:
                out.push_back(static_cast<std::uint8_t>(p[3] ^ 0x80));
                out.push_back(p[2]);
                out.push_back(p[1]);
                out.push_back(p[0]);
                break;
            case KeyKind::kByte:
                out.push_back(p[0]);
                break;
            case KeyKind::kBytes:
                out.insert(out.end(), p, p + s.size);
                break;
        }
    }
}

}  // namespace itpost
