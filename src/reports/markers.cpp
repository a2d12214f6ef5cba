/*
 * Maps error field numbers to the screen and position where their field is drawn, and builds the
 * marker text for them. One table decides which numbers belong to the second screen, and the
 * screen functions ask it before they look in the error list. Both clear the marker first, so an
 * empty text means that nothing stands under the field.
 */
#include "reports/markers.h"

#include <array>
#include <utility>

namespace itpost {

namespace {

// Error field number and the position of its field on the second screen, searched in this order.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 7> kScreenTwoFields{{
    {0, 3},   // PurchaseMultiple
    {4, 4},   // PurchaseUnit
    {6, 13},  // BuyerID
    {8, 7},   // FloorGroup
    {22, 8},  // PhysicalCountGroup
    {23, 9},  // CoopGroup
    {24, 2},  // ReceiveSerialNumbers
}};

}  // namespace

bool IsSecondScreenNumber(std::uint16_t errorField) {
    for (const auto& [field, position] : kScreenTwoFields)
        if (field == errorField) return true;
    return false;
}

// Field number 0 is a real field, so "none" has to be -1: position 3 gives 0 and position 5 gives
// -1.
int ErrorFieldOnScreenTwo(std::uint8_t position) {
    for (const auto& [field, pos] : kScreenTwoFields)
        if (pos == position) return field;
    return -1;
}

void ErrorMarker(Host& host, std::uint16_t errorField, MarkerText& marker) {
    marker.assign(host.numberText(static_cast<std::int32_t>(errorField) + 1));
    marker.insert(1, "^");
}

void ScreenOneMarker(Host& host, const ErrorList& errors, std::uint8_t position,
                     MarkerText& marker) {
    marker.clear();
    // On this screen the position is itself the error field number. Without the first test
    // position 6 would carry the error of the field at position 13 of the other screen.
    if (IsSecondScreenNumber(position) || !errors.HasField(position)) return;
    ErrorMarker(host, position, marker);
}

void ScreenTwoMarker(Host& host, const ErrorList& errors, std::uint8_t position,
                     MarkerText& marker) {
    marker.clear();
    const int field = ErrorFieldOnScreenTwo(position);
    if (field < 0 || !errors.HasField(static_cast<std::uint16_t>(field))) return;
    ErrorMarker(host, static_cast<std::uint16_t>(field), marker);
}

}  // namespace itpost
