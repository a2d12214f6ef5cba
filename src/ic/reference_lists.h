// The department, buyer and location records as lists of their keys and names, for the people
// who correct a rejected entry: which keys exist, and which of them are nearest to a key that
// does not. Read once and kept: posting never changes them.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ic/icfiles.h"

namespace itpost {

struct ReferenceEntry {
    std::string key;   // a department's number as a decimal text; a buyer's or location's code
    std::string name;  // as the record holds it (the company's code page), blanks trimmed
};

class ReferenceLists {
  public:
    explicit ReferenceLists(ICFiles& files) : files_(files) {}

    // In key order; empty when the file cannot be read.
    const std::vector<ReferenceEntry>& departments();
    const std::vector<ReferenceEntry>& buyers();
    const std::vector<ReferenceEntry>& locations();

  private:
    ICFiles& files_;
    bool departmentsRead_ = false, buyersRead_ = false, locationsRead_ = false;
    std::vector<ReferenceEntry> departments_, buyers_, locations_;
};

// The entries nearest to typed, at most `most`: fewest characters to change first (case apart),
// then (numeric keys) the nearest number or (codes) the nearest character, then key order.
std::vector<const ReferenceEntry*> NearestEntries(const std::vector<ReferenceEntry>& entries,
                                                  std::string_view typed, bool numeric,
                                                  std::size_t most = 3);

// "The departments nearest 99: 40 Services, 30 Garden, 20 Plumbing (the company has 4
// departments)."; what ("department", "buyer") names the kind. A company with none says so.
std::string NearestHint(const std::vector<ReferenceEntry>& entries, std::string_view typed,
                        bool numeric, std::string_view what);

}  // namespace itpost
