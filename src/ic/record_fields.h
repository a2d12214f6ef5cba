// The named fields of every stored record, as a table per file: where each field sits, what it
// holds, and the key it has in a company description. The company set-up reads a description
// through these tables and the dump prints records through them, so both always agree with the
// record structs (the tables are checked against them at compile time). A new key of a
// description is one line of its table: its name, its kind, its range or value list, and whether
// the description must give it.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace itpost {

enum class FieldKind : std::uint8_t {
    kText,     // Text<size - 1>
    kByte,     // unsigned byte
    kFlag,     // byte, 0 no, non-zero yes
    kInt16,    // signed 16-bit
    kInt32,    // signed 32-bit
    kDecimal,  // 10-byte decimal amount
    kDate,     // 32-bit host date
};

struct RecordField {
    std::string_view name;  // the field's name in the record struct and in a dump
    std::string_view key;   // its key in a company description; empty: set-up does not set it
    std::uint16_t offset;
    std::uint16_t size;
    FieldKind kind;
    std::int32_t min = 0;  // integer fields: the range set-up accepts
    std::int32_t max = 0;
    std::string_view list = {};  // byte codes: the value list naming the codes, comma-separated
    bool required = false;       // a company description must give it
};

std::span<const RecordField> ItemMasterFields();
std::span<const RecordField> ItemAuxFields();
std::span<const RecordField> ItemQuantityFields();
std::span<const RecordField> DepartmentFields();
std::span<const RecordField> BuyerFields();
std::span<const RecordField> LocationFields();
std::span<const RecordField> ICStatusFields();
std::span<const RecordField> GLStatusFields();
// One period entry of the fiscal calendar (offsets inside the 12-byte entry).
std::span<const RecordField> PeriodEntryFields();

// The fields of a keyed or record-number file by its name; empty for GLFINCAL (a calendar is
// nested, not flat) and for names that are not company files.
std::span<const RecordField> FieldsOfFile(std::string_view fileName);

// Position (0-based) of text in a comma-separated value list, -1 when absent.
int ListPosition(std::string_view list, std::string_view text);
// The text at position code of a value list, empty when there is none.
std::string_view ListText(std::string_view list, int code);

}  // namespace itpost
