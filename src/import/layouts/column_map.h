// What a header row means: each column's name, folded, is one of the 31 item field names, one of
// a short table of common names that plainly mean one field, close to one of those (a typo, or
// the same words in another order: refused, since posting it as a skipped column would post the
// field's default into every item), or nothing the import knows (skipped, and named). The user
// may name a column's field (--map HEADER=Field, a map file) or skip it (--skip-column); a field
// two columns name is refused.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace itpost {

// A column name as it is compared: ASCII letters in upper case, without blanks, '_', '-', '.',
// '#', currency signs ($, £, €, ¥, ¢) and anything in parentheses, so that "Unit Cost (£)",
// "unit_cost" and "UNITCOST" are one name.
std::string FoldColumnName(std::string_view name);

// A name that plainly means one field, as the table spells it.
struct CommonColumnName {
    std::string_view name;
    int field;  // its field id (1 to 31)
};
std::span<const CommonColumnName> CommonColumnNames();

// A field name in words, as a header would write it: "UnitCost" is "Unit Cost", "ItemID"
// "Item ID".
std::string FieldNameInWords(std::string_view fieldName);

struct ColumnMatch {
    enum Kind : std::uint8_t {
        kNone,    // nothing the import knows: the column is skipped
        kField,   // a field name
        kCommon,  // a name of the common-name table
        kNear,    // close to a field or common name but not one: refused
    };
    Kind kind = kNone;
    int field = 0;        // the field named (kField, kCommon), or the nearest one (kNear)
    std::string nearest;  // kNear: the name it is close to, in words
};
ColumnMatch MatchColumnName(std::string_view name);

// What the user said of the columns: HEADER=Field pairs and headers to skip, in the order given.
struct ColumnChoices {
    std::vector<std::pair<std::string, std::string>> map;
    std::vector<std::string> skip;
    bool empty() const { return map.empty() && skip.empty(); }
};

// Lines of a map file: one HEADER=Field a line, blank lines and lines starting with '#' aside.
// False with why (the line and what is wrong) for a line without '='.
bool ParseColumnMapFile(std::string_view text, ColumnChoices& choices, std::string& why);
// One --map argument, HEADER=Field (the last '=' divides them, so a header may hold one).
bool ParseColumnMapping(std::string_view text, std::pair<std::string, std::string>& mapping);

struct ColumnProblem {
    enum Kind : std::uint8_t {
        kNearMiss,      // column is close to nearest (the field `field`)
        kSameField,     // column and other both name the field
        kNotAField,     // a mapping names other, which is no field name
        kNoSuchColumn,  // a mapping or skip names column, which the header does not have
    };
    Kind kind;
    std::string column;
    std::string other;
    std::string nearest;
    int field = 0;
};

// The header's columns matched, the user's choices first: per column its field id (0: not
// read), the columns skipped (for any reason but a problem) in the header's order, and every
// problem, each of which refuses the import.
struct ColumnMap {
    std::vector<int> fieldOf;
    std::vector<std::size_t> skipped;
    std::vector<ColumnProblem> problems;
};
ColumnMap MapColumns(const std::vector<std::string>& names, const ColumnChoices& choices);

// How many of the names are field or common names: a row that names three or more is taken for
// a header row.
int FieldNamesIn(const std::vector<std::string>& names);

}  // namespace itpost
