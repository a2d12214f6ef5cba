// The two screen definitions of the exception report: the first and second "Edit Inventory Items"
// screens, filled from the item work record (and, for the number of screens, from the entry's
// report values).
#pragma once
#include <cstdint>

#include "host/endian.h"
#include "reports/form.h"

namespace itpost {

// The records the screens are filled from (their index in FormRecords).
inline constexpr std::int8_t kWorkRecordValues = 0;   // the ItemWorkRecord of the entry
inline constexpr std::int8_t kEntryReportValues = 1;  // EntryReportValues

// What the report shows of an entry beyond its work record.
struct EntryReportValues {
    lei16 NumberOfScreens;  // 3 for a Tangible item, else 1
};
static_assert(sizeof(EntryReportValues) == 2);

// Positions on the first screen that the report shows or hides per entry.
namespace screenone {
inline constexpr std::uint8_t kNumberOfScreensField = 0;
inline constexpr std::uint8_t kOkAnswerField = 33;
inline constexpr std::uint8_t kSetDeletePendingLabel = 32;
inline constexpr std::uint8_t kOkLabel = 33;
}  // namespace screenone

// Built once, on first use; every printable flag set. A report keeps its own copies, whose
// printable flags it changes per entry.
const ScreenDefinition& ScreenOneDefinition();  // 34 labels, 34 fields
const ScreenDefinition& ScreenTwoDefinition();  // 26 labels, 27 fields

}  // namespace itpost
