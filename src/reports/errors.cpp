#include "reports/errors.h"

namespace itpost {

void ErrorList::AddError(std::uint8_t field, std::uint16_t number, std::uint16_t group,
                         const MessageParams& params) {
    if (count_ >= kMaxErrors) return;
    EntryError& e = items_[static_cast<std::size_t>(count_++)];
    e.field = field;
    e.number = number;
    e.group = group;
    e.params.assign(params.view());
}

bool ErrorList::HasField(std::uint16_t field) const {
    for (int i = 0; i < count_; ++i)
        if (items_[static_cast<std::size_t>(i)].field == field) return true;
    return false;
}

bool ErrorList::IsUnreadableOnly() const {
    if (count_ == 1 && items_[0].number == kMsgUnreadableField && items_[0].group == kGroupImport)
        return true;
    // Errors of the entry as a whole alone: none of its fields was read to be shown.
    for (int i = 0; i < count_; ++i)
        if (items_[static_cast<std::size_t>(i)].field != kEntryLevelField) return false;
    return count_ > 0;
}

void ErrorList::Discard(std::uint16_t number, std::uint16_t group) {
    int k = 0;
    for (int i = 0; i < count_; ++i) {
        const EntryError& e = items_[static_cast<std::size_t>(i)];
        if (e.number == number && e.group == group) continue;
        items_[static_cast<std::size_t>(k++)] = e;
    }
    count_ = k;
}

}  // namespace itpost
