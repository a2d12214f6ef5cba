#include "posting/module.h"

namespace itpost {

// Replaced by the posting run; until then the module does nothing and reports that it did not start.
ModuleResult RunItemPosting(Host&) { return ModuleResult{}; }

}  // namespace itpost
