/*
 * Loads the department, buyer and location records into memory on first request and ranks their
 * keys by closeness to a typed key. Each list is filled by one scan of its file and is afterwards
 * handed out by reference from the same object. The ranking scores every entry with two distance
 * functions and returns pointers into the caller's list, which the hint then joins into one
 * sentence.
 */
#include "ic/reference_lists.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "ic/icfiles.h"

namespace itpost {

namespace {

std::string Trimmed(std::string text) {
    TrimBlanks(text);
    return text;
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Characters to insert, remove or replace to make one text the other, case apart.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // One row of the edit table is enough, since a cell needs only its left, upper and upper-left
    // neighbours. For "AB" against "B" the row starts as 0 1, becomes 1 1 after 'A' and 2 1 after
    // 'B', so the result is 1.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Kept before the cell is overwritten: the old value is the upper-left neighbour of
            // the next column.
            const std::size_t above = row[j];
            const std::size_t change = Upper(a[i - 1]) == Upper(b[j - 1]) ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + change});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Breaks ties between equal edit distances. Text that does not start with a number counts as 0 in
// the numeric case; an empty code gives 0 against everything, which leaves the order to the list.
long long Distance(std::string_view a, std::string_view b, bool numeric) {
    if (numeric) {
        const long long x = std::strtoll(std::string(a).c_str(), nullptr, 10);
        const long long y = std::strtoll(std::string(b).c_str(), nullptr, 10);
        return std::llabs(x - y);
    }
    if (a.empty() || b.empty()) return 0;
    return std::abs(Upper(a.front()) - Upper(b.front()));
}

}  // namespace

const std::vector<ReferenceEntry>& ReferenceLists::departments() {
    if (departmentsRead_) return departments_;
    // Set before the open, so a file that fails is not tried again and its list stays empty. A
    // failure in the middle of the scan keeps the entries read until then.
    departmentsRead_ = true;
    DepartmentRecord d{};
    Status status = st::kOk;
    files_.OpenICFile(kICDeptFile, 1, status);
    for (int mode = kReadAtOrAfter; status == st::kOk; mode = kReadNext) {
        files_.ReadDept(d, mode, status);
        if (status == st::kOk)
            departments_.push_back(
                {std::to_string(d.DepartmentNumber.get()), Trimmed(d.Name.str())});
    }
    return departments_;
}

const std::vector<ReferenceEntry>& ReferenceLists::buyers() {
    if (buyersRead_) return buyers_;
    buyersRead_ = true;
    BuyerRecord b{};
    Status status = st::kOk;
    files_.OpenICFile(kICBuyerFile, 1, status);
    for (int mode = kReadAtOrAfter; status == st::kOk; mode = kReadNext) {
        files_.ReadBuyer(b, mode, status);
        if (status == st::kOk) buyers_.push_back({b.BuyerID.str(), Trimmed(b.Name.str())});
    }
    return buyers_;
}

const std::vector<ReferenceEntry>& ReferenceLists::locations() {
    if (locationsRead_) return locations_;
    locationsRead_ = true;
    Status status = st::kOk;
    files_.OpenICFile(kICLocFile, 2, status);
    LocationRecord l{};
    for (int mode = kReadAtOrAfter; status == st::kOk; mode = kReadNext) {
        files_.ReadLoc(l, mode, 2, status);
        if (status == st::kOk) locations_.push_back({l.Location.str(), Trimmed(l.Name.str())});
    }
    return locations_;
}

std::vector<const ReferenceEntry*> NearestEntries(const std::vector<ReferenceEntry>& entries,
                                                  std::string_view typed, bool numeric,
                                                  std::size_t most) {
    // Tuples compare from left to right: edit distance, then the tie-breaker, then the index, so
    // equal entries keep list order. For 99 against 20, 30 and 40 each edit distance is 2, and the
    // differences 79, 69 and 59 put 40 first. The returned pointers hold only while the caller's
    // vector is unchanged.
    std::vector<std::tuple<std::size_t, long long, std::size_t>> ranked;
    for (std::size_t i = 0; i < entries.size(); ++i)
        ranked.emplace_back(EditDistance(typed, entries[i].key),
                            Distance(typed, entries[i].key, numeric), i);
    const std::size_t n = std::min(most, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n),
                      ranked.end());
    std::vector<const ReferenceEntry*> nearest;
    for (std::size_t k = 0; k < n; ++k) nearest.push_back(&entries[std::get<2>(ranked[k])]);
    return nearest;
}

std::string NearestHint(const std::vector<ReferenceEntry>& entries, std::string_view typed,
                        bool numeric, std::string_view what) {
    const std::string kind(what);
    if (entries.empty()) return "The company has no " + kind + "s.";
    std::string list;
    for (const ReferenceEntry* e : NearestEntries(entries, typed, numeric)) {
        if (!list.empty()) list += ", ";
        list += e->key;
        if (!e->name.empty()) list += " " + e->name;
    }
    const std::size_t n = entries.size();
    return "The " + kind + "s nearest " + std::string(typed) + ": " + list + " (the company has " +
           std::to_string(n) + " " + kind + (n == 1 ? "" : "s") + ").";
}

}  // namespace itpost
