// The column map of the table layouts: header names folded, matched against the field names and
// the common names, near misses found, and the user's choices applied.
#include "import/layouts/column_map.h"

#include <algorithm>

#include "host/text.h"
#include "import/item_fields.h"
#include "import/reader.h"

namespace itpost {

namespace {

// Only names a clerk's sheet uses for exactly one of the fields. Names that could mean two
// (Price, Unit, Type, Vendor, Category) are left out: a near miss or a skip says so, a wrong
// field would be posted silently.
constexpr CommonColumnName kCommonNames[] = {
    {"SKU", 1},
    {"Item", 1},
    {"Item No", 1},
    {"Item Number", 1},
    {"Item Code", 1},
    {"Part Number", 1},
    {"Part No", 1},
    {"Product Code", 1},
    {"Desc", 2},
    {"Item Description", 2},
    {"Product Description", 2},
    {"Product Name", 2},
    {"Cost", 4},
    {"Cost Price", 4},
    {"RRP", 5},
    {"MSRP", 5},
    {"SRP", 5},
    {"List Price", 5},
    {"Retail Price", 5},
    {"Vendor No", 7},
    {"Vendor Number", 7},
    {"Supplier ID", 7},
    {"Supplier No", 7},
    {"Vendor Part Number", 8},
    {"Supplier Part Number", 8},
    {"Mfr", 9},
    {"Mfg", 9},
    {"MPN", 10},
    {"Manufacturer Part Number", 10},
    {"Dept", 11},
    {"Department", 11},
    {"Dept No", 11},
    {"Department Number", 11},
    {"EAN", 12},
    {"UPC", 12},
    {"GTIN", 12},
    {"EAN13", 12},
    {"Stock Unit", 13},
    {"Buyer", 20},
    {"Buyer Code", 20},
};

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '_' || c == '-' || c == '.' || c == '#';
}

// The length of a currency sign or no-break space starting at s (UTF-8), 0 for none.
std::size_t SignLength(std::string_view s) {
    if (s.empty()) return 0;
    if (s[0] == '$') return 1;
    if (s.size() >= 2 && s[0] == '\xC2' &&
        (s[1] == '\xA3' || s[1] == '\xA5' || s[1] == '\xA2' || s[1] == '\xA0'))
        return 2;
    if (s.size() >= 3 && s.substr(0, 3) == "\xE2\x82\xAC") return 3;
    return 0;
}

// The name without what is in parentheses (an unclosed one runs to the end).
std::string WithoutParentheses(std::string_view name) {
    std::string out;
    int depth = 0;
    for (char c : name) {
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
            out.push_back(' ');  // "Cost(net)Price": two words still
        } else if (depth == 0) {
            out.push_back(c);
        }
    }
    return out;
}

bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

// The words of a name, folded, in order: split at the separators and where a lower-case letter
// meets an upper-case one ("UnitCost" is UNIT COST).
std::vector<std::string> FoldedWords(std::string_view name) {
    const std::string plain = WithoutParentheses(name);
    std::vector<std::string> words;
    std::string word;
    auto end = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const std::string_view rest = std::string_view(plain).substr(i);
        if (const std::size_t n = SignLength(rest)) {
            end();
            i += n - 1;
            continue;
        }
        const char c = plain[i];
        if (IsSeparator(c)) {
            end();
            continue;
        }
        if (IsUpper(c) && i > 0 && IsLower(plain[i - 1])) end();
        word.push_back(AsciiUpper(c));
    }
    end();
    return words;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += w;
    return out;
}

// The same words in another order (two words at least, or it is no other order).
bool SameWordsReordered(std::vector<std::string> a, std::vector<std::string> b) {
    if (a.size() < 2 || a == b) return false;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// Slips a folded name may have from a known one and still be taken for a typo of it: none for
// two letters or fewer (nearly every two-letter name is two slips from some field), one up to
// four letters ("Bin" is not "EAN"), two beyond.
std::size_t SlipsAllowed(std::size_t letters) {
    return letters <= 2 ? 0 : letters <= 4 ? 1 : 2;
}

std::string_view FieldName(int id) {
    return kItemFields[static_cast<std::size_t>(id)].name;
}

std::string Trimmed(std::string_view text) {
    std::string s(text);
    TrimBlanks(s);
    while (!s.empty() && s.back() == '\t') {
        s.pop_back();
        TrimBlanks(s);
    }
    return s;
}

bool SameFolded(std::string_view a, std::string_view b) {
    return FoldColumnName(a) == FoldColumnName(b);
}

}  // namespace

std::string FoldColumnName(std::string_view name) {
    return Joined(FoldedWords(name));
}

std::span<const CommonColumnName> CommonColumnNames() {
    return kCommonNames;
}

std::string FieldNameInWords(std::string_view fieldName) {
    std::string out;
    for (std::size_t i = 0; i < fieldName.size(); ++i) {
        if (i > 0 && IsUpper(fieldName[i]) && IsLower(fieldName[i - 1])) out.push_back(' ');
        out.push_back(fieldName[i]);
    }
    return out;
}

ColumnMatch MatchColumnName(std::string_view name) {
    ColumnMatch match;
    const std::vector<std::string> words = FoldedWords(name);
    const std::string folded = Joined(words);
    if (folded.empty()) return match;
    for (int id = 1; id <= kItemFieldCount; ++id) {
        if (FoldColumnName(FieldName(id)) == folded) {
            match.kind = ColumnMatch::kField;
            match.field = id;
            return match;
        }
    }
    for (const CommonColumnName& common : kCommonNames) {
        if (FoldColumnName(common.name) == folded) {
            match.kind = ColumnMatch::kCommon;
            match.field = common.field;
            return match;
        }
    }
    // The nearest known name; a field name before a common name at the same distance.
    const std::size_t allowed = SlipsAllowed(folded.size());
    std::size_t best = allowed + 1;
    auto consider = [&](std::string_view known, int field, std::string shown) {
        const std::vector<std::string> knownWords = FoldedWords(known);
        std::size_t slips = Slips(folded, Joined(knownWords));
        if (SameWordsReordered(words, knownWords)) slips = 1;
        if (slips < best) {
            best = slips;
            match.kind = ColumnMatch::kNear;
            match.field = field;
            match.nearest = std::move(shown);
        }
    };
    for (int id = 1; id <= kItemFieldCount; ++id)
        consider(FieldName(id), id, FieldNameInWords(FieldName(id)));
    for (const CommonColumnName& common : kCommonNames)
        consider(common.name, common.field, std::string(common.name));
    return match;
}

bool ParseColumnMapping(std::string_view text, std::pair<std::string, std::string>& mapping) {
    const std::size_t eq = text.rfind('=');
    if (eq == std::string_view::npos) return false;
    mapping.first = Trimmed(text.substr(0, eq));
    mapping.second = Trimmed(text.substr(eq + 1));
    return !mapping.first.empty();
}

bool ParseColumnMapFile(std::string_view text, ColumnChoices& choices, std::string& why) {
    int line = 0;
    while (!text.empty() || line == 0) {
        ++line;
        const std::size_t end = text.find('\n');
        std::string row(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (line == 1 && row.starts_with("\xEF\xBB\xBF")) row.erase(0, 3);
        const std::string trimmed = Trimmed(row);
        if (trimmed.empty() || trimmed.front() == '#') {
            if (text.empty()) break;
            continue;
        }
        std::pair<std::string, std::string> mapping;
        if (!ParseColumnMapping(trimmed, mapping)) {
            why = "line " + std::to_string(line) + " is not HEADER=Field: " + trimmed;
            return false;
        }
        choices.map.push_back(std::move(mapping));
        if (text.empty()) break;
    }
    return true;
}

ColumnMap MapColumns(const std::vector<std::string>& names, const ColumnChoices& choices) {
    ColumnMap map;
    map.fieldOf.assign(names.size(), 0);
    std::vector<bool> decided(names.size(), false);
    // A choice names its column as the header spells it or as it folds (Unit Cost, unit_cost).
    auto columnOf = [&](const std::string& header) -> std::size_t {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == header) return i;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!FoldColumnName(header).empty() && SameFolded(names[i], header)) return i;
        return names.size();
    };
    for (const std::string& header : choices.skip) {
        const std::size_t i = columnOf(header);
        if (i == names.size()) {
            map.problems.push_back({ColumnProblem::kNoSuchColumn, header, {}, {}, 0});
            continue;
        }
        decided[i] = true;
        map.fieldOf[i] = 0;
    }
    for (const auto& [header, field] : choices.map) {
        const std::size_t i = columnOf(header);
        int id = 0;
        for (int k = 1; k <= kItemFieldCount && id == 0; ++k)
            if (SameFolded(FieldName(k), field)) id = k;
        if (id == 0) {
            ColumnProblem p{ColumnProblem::kNotAField, header, field, {}, 0};
            const ColumnMatch near = MatchColumnName(field);
            if (near.kind != ColumnMatch::kNone) p.nearest = FieldName(near.field);
            map.problems.push_back(std::move(p));
            continue;
        }
        if (i == names.size()) {
            map.problems.push_back({ColumnProblem::kNoSuchColumn, header, {}, {}, id});
            continue;
        }
        decided[i] = true;
        map.fieldOf[i] = id;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (decided[i]) continue;
        const ColumnMatch match = MatchColumnName(names[i]);
        if (match.kind == ColumnMatch::kNear)
            map.problems.push_back(
                {ColumnProblem::kNearMiss, names[i], {}, match.nearest, match.field});
        else
            map.fieldOf[i] = match.field;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (map.fieldOf[i] == 0) {
            const bool refused =
                std::any_of(map.problems.begin(), map.problems.end(), [&](const ColumnProblem& p) {
                    return p.kind == ColumnProblem::kNearMiss && p.column == names[i];
                });
            if (!refused) map.skipped.push_back(i);
            continue;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (map.fieldOf[j] == map.fieldOf[i]) {
                map.problems.push_back(
                    {ColumnProblem::kSameField, names[j], names[i], {}, map.fieldOf[i]});
                break;
            }
        }
    }
    return map;
}

int FieldNamesIn(const std::vector<std::string>& names) {
    int n = 0;
    for (const std::string& name : names) {
        const ColumnMatch match = MatchColumnName(name);
        if (match.kind == ColumnMatch::kField || match.kind == ColumnMatch::kCommon) ++n;
    }
    return n;
}

}  // namespace itpost
