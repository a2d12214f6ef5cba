#include "ic/itemid.h"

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

void ItemIdFormat::FormatItemID(Text<21>& id) const {
    FormatItemIDWithWidth(id, prefixWidth());
}

void ItemIdFormat::GetItemID(ItemMasterRecord& record, Status& status) {
    status = NormaliseItemID(record.ItemID, prefixWidth());
    if (status != st::kOk) return;
    files_.ReadMaster(record, kReadExact, 1, status);
}

}  // namespace itpost
