#include "ic/itemid.h"

#include <algorithm>
#include <string>

#include "ic/icfiles.h"

namespace itpost {

namespace {

// The working texts of the format are as long as the host's text strings, so that a prefix
// filled with blanks and its suffix can be joined before the result is cut to an item ID.
using WorkText = Text<80>;

constexpr std::size_t kItemIdLength = 21;
constexpr std::size_t kSinglePartLength = 20;

void Format(WorkText& id, int width) {
    if (width >= kSinglePartItemIdWidth) return;
    WorkText s = id;
    TrimText(s);
    if (s.length() < 3) return;
    const std::size_t p = s.find(kBlank);
    if (p < 2) return;
    WorkText prefix = WorkText::From(s.substr(1, p - 1));
    WorkText suffix = WorkText::From(s.substr(p + 1, s.length() - p));
    while (static_cast<int>(prefix.length()) <= width) prefix.append(kBlank);
    TrimText(suffix);
    s = prefix;
    s.append(suffix.view());
    if (s.length() > kItemIdLength) s.len = kItemIdLength;
    TrimText(s);
    id = s;
}

}  // namespace

void FormatItemIDWithWidth(Text<21>& id, int width) {
    WorkText s = WorkText::From(id.view());
    Format(s, width);
    id.assign(s.view());
}

Status NormaliseItemID(Text<21>& id, int width) {
    WorkText s = WorkText::From(id.view());
    TrimText(s);
    const std::size_t a = s.find(kBlank);
    if (s.empty() || static_cast<long>(a) > width + 1L) return kItemIdBadFormat;
    // A two-part ID needs the blank between its parts.
    if (a == 0 && width < kSinglePartItemIdWidth) return kItemIdBadFormat;
    Format(s, width);
    id.assign(s.view());
    if (width >= kSinglePartItemIdWidth && id.length() > kSinglePartLength)
        id.len = kSinglePartLength;
    return st::kOk;
}

std::string ItemIdExample(int width) {
    if (width >= kSinglePartItemIdWidth) return "ITEM1001";
    const std::size_t prefix = static_cast<std::size_t>(std::max(width, 1));
    const std::size_t suffix = kSinglePartLength - std::min(prefix, kSinglePartLength - 1);
    return std::string("ABCDEFGHIJKLMNOPQRST").substr(0, prefix) + " " +
           std::string("1001").substr(0, suffix);
}

std::string ItemIdFormatInWords(int width) {
    const std::string example = " (for example " + ItemIdExample(width) + ").";
    if (width >= kSinglePartItemIdWidth)
        return "An item ID is one part of up to " + std::to_string(kSinglePartLength) +
               " characters, with no \"*\"" + example;
    const int prefix = std::max(width, 1);
    // The stored ID holds the prefix filled to its width and one blank, then as much of the
    // suffix as is left of its 21 characters.
    const int suffix = static_cast<int>(kItemIdLength) - (prefix + 1);
    return "An item ID is a prefix of " +
           (prefix == 1 ? std::string("1 character")
                        : "1 to " + std::to_string(prefix) + " characters") +
           ", a blank and a suffix of up to " + std::to_string(suffix) +
           (suffix == 1 ? " character" : " characters") + ", with no \"*\"" + example;
}

void ItemIdFormat::FormatItemID(Text<21>& id) const {
    FormatItemIDWithWidth(id, prefixWidth());
}

void ItemIdFormat::GetItemID(ItemMasterRecord& record, Status& status) {
    status = NormaliseItemID(record.ItemID, prefixWidth());
    if (status != st::kOk) return;
    files_.ReadMaster(record, kReadExact, 1, status);
}

}  // namespace itpost
