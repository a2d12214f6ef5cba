// The item work record: one import entry from the moment it is read until it is posted or
// rejected. Byte for byte the item master record followed by the item auxiliary record, so that a
// new item is stored from it unchanged.
#pragma once
#include <cstddef>

#include "ic/item_records.h"

namespace itpost {

struct ItemWorkRecord {
    ItemMasterRecord master;  // bytes 0 to 275
    ItemAuxRecord aux;        // bytes 276 to 775
};
static_assert(sizeof(ItemWorkRecord) == 776);
static_assert(offsetof(ItemWorkRecord, aux) == 276);

}  // namespace itpost
