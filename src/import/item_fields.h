// The 31 item fields an import can give, in id order, with what each takes and what the update
// of an existing item does with it: the one table `itpost fields` prints and the posting's field
// id table is checked against.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace itpost {

enum class ItemFieldKind : std::uint8_t {
    kText,      // up to capacity characters
    kItemType,  // a letter code: F, V, I, anything else Tangible
    kAmount,    // a decimal amount of 2 places
    kInteger,   // 16-bit whole number
    kLong,      // 32-bit whole number
    kYesNo,     // Y or N
};

// What posting an entry over an item that exists does with the field.
enum class ItemFieldUpdate : std::uint8_t {
    kKey,         // names the item
    kUpdated,     // takes the entry's value
    kWhenUnset,   // taken only while the stored value is 0
    kNotUpdated,  // only a new item takes it
};

struct ItemFieldInfo {
    std::string_view name;
    ItemFieldKind kind;
    std::uint8_t capacity;  // characters of a text field, 0 for the others
    ItemFieldUpdate update;
};

inline constexpr int kItemFieldCount = 31;

// Indexed by field id; entry 0 stands for a field of any other name.
inline constexpr std::array<ItemFieldInfo, kItemFieldCount + 1> kItemFields = {{
    {"", ItemFieldKind::kText, 0, ItemFieldUpdate::kNotUpdated},
    {"ItemID", ItemFieldKind::kText, 21, ItemFieldUpdate::kKey},
    {"Description", ItemFieldKind::kText, 40, ItemFieldUpdate::kUpdated},
    {"ItemType", ItemFieldKind::kItemType, 0, ItemFieldUpdate::kNotUpdated},
    {"UnitCost", ItemFieldKind::kAmount, 0, ItemFieldUpdate::kUpdated},
    {"SuggestedRetail", ItemFieldKind::kAmount, 0, ItemFieldUpdate::kUpdated},
    {"Taxable", ItemFieldKind::kYesNo, 0, ItemFieldUpdate::kUpdated},
    {"VendorID", ItemFieldKind::kLong, 0, ItemFieldUpdate::kWhenUnset},
    {"VendorPart", ItemFieldKind::kText, 20, ItemFieldUpdate::kUpdated},
    {"Manufacturer", ItemFieldKind::kText, 10, ItemFieldUpdate::kUpdated},
    {"MfrPartNumber", ItemFieldKind::kText, 20, ItemFieldUpdate::kUpdated},
    {"DepartmentID", ItemFieldKind::kInteger, 0, ItemFieldUpdate::kUpdated},
    {"BarCode", ItemFieldKind::kText, 15, ItemFieldUpdate::kUpdated},
    {"StockingUnit", ItemFieldKind::kText, 4, ItemFieldUpdate::kUpdated},
    {"SellingMultiple", ItemFieldKind::kLong, 0, ItemFieldUpdate::kUpdated},
    {"SellingUnit", ItemFieldKind::kText, 4, ItemFieldUpdate::kUpdated},
    {"PurchaseMultiple", ItemFieldKind::kLong, 0, ItemFieldUpdate::kUpdated},
    {"PurchaseUnit", ItemFieldKind::kText, 4, ItemFieldUpdate::kUpdated},
    {"StockUnitPrice", ItemFieldKind::kAmount, 0, ItemFieldUpdate::kUpdated},
    {"SellingUnitPrice", ItemFieldKind::kAmount, 0, ItemFieldUpdate::kNotUpdated},
    {"BuyerID", ItemFieldKind::kText, 1, ItemFieldUpdate::kUpdated},
    {"UserCategory", ItemFieldKind::kText, 1, ItemFieldUpdate::kUpdated},
    {"UserClass", ItemFieldKind::kText, 3, ItemFieldUpdate::kUpdated},
    {"UserGroup", ItemFieldKind::kText, 6, ItemFieldUpdate::kUpdated},
    {"SpiffGroup", ItemFieldKind::kText, 1, ItemFieldUpdate::kUpdated},
    {"SpiffAmount", ItemFieldKind::kAmount, 0, ItemFieldUpdate::kUpdated},
    {"CommissionGroup", ItemFieldKind::kText, 1, ItemFieldUpdate::kUpdated},
    {"RoyaltyGroup", ItemFieldKind::kText, 1, ItemFieldUpdate::kUpdated},
    {"FloorGroup", ItemFieldKind::kText, 1, ItemFieldUpdate::kUpdated},
    {"PhysicalCountGroup", ItemFieldKind::kText, 1, ItemFieldUpdate::kUpdated},
    {"CoopGroup", ItemFieldKind::kText, 1, ItemFieldUpdate::kUpdated},
    {"ReceiveSerialNumbers", ItemFieldKind::kYesNo, 0, ItemFieldUpdate::kUpdated},
}};

// The id (1 to 31) of a field name as kItemFields spells it, 0 for any other text.
inline constexpr int ItemFieldId(std::string_view name) {
    for (int id = 1; id <= kItemFieldCount; ++id)
        if (kItemFields[static_cast<std::size_t>(id)].name == name) return id;
    return 0;
}

}  // namespace itpost
