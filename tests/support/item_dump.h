// What a company holds, as itpost dump prints it, for tests that post files and check the items
// they stored; and small files written by hand (a ZIP archive of named parts).
#pragma once
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace itpost::testing {

// The records of a file of the company in data (ICMASTER, ICAUX), by item ID.
std::map<std::string, nlohmann::json> DumpByItem(const TempDir& dir, const std::string& data,
                                                 const char* file);

// An item ID as the company stores it: "HT 1101" with the sample's prefix width of 4 is
// "HT  1101".
std::string StoredItemId(const std::string& id);

// Writes a ZIP archive of the parts (name, bytes) at path; false when it cannot.
bool WriteZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& parts);

}  // namespace itpost::testing
