// The posting module as the host enters it: one run over the import request the host holds.
#pragma once
#include <cstdint>

#include "host/host.h"

namespace itpost {

struct ModuleResult {
    bool started = false;  // the posting lock was granted, I/C was ready and the file set opened
    bool failed = false;   // the run stopped on a failure (a failed posting, a fatal I/C write)
    std::int32_t entriesRead = 0;
    std::int32_t entriesPosted = 0;
};

// Runs the module once (its main routine `PostItems` and everything under it) and returns when
// the module has returned to the host. A fatal exit of the module is caught here.
ModuleResult RunItemPosting(Host& host);

}  // namespace itpost
