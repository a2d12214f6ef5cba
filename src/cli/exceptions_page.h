// What the rejected entries page needs beyond the rejects file to let its entries be corrected:
// the company as it is now (departments, buyers, locations, item ID format, code page), how the
// run reads each field, the run's own messages, the import's columns and form, each entry's
// record as the rejected entries file holds it, and the command that posts the corrected file.
#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reports/rejects_page.h"

namespace itpost::cli {

struct PageEditingInput {
    std::string data;                                      // the data directory, as given
    std::string name;                                      // the exceptions name
    std::function<std::string(const std::string&)> place;  // a file of the run, placed
    nlohmann::ordered_json header;                         // the rejects file's header line
    nlohmann::ordered_json end;                            // its closing counts (null: none)
    std::string rejectsPath;                               // NAME.ERR.jsonl
};

// Fills the counts, the rejected entries file, the command and the editing of source, whose
// record then reads each entry's record from the rejected entries file as the page asks for it.
void PreparePageEditing(const PageEditingInput& in, RejectsPageSource& source);

}  // namespace itpost::cli
