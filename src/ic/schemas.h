// What the host must know of every company file this system touches: record lengths and key
// paths. Declared to the host before any of them is opened.
#pragma once
#include <vector>

#include "host/host.h"

namespace itpost {

// ICMASTER, ICAUX, ICQTY, ICDEPT, ICBUYER, ICLOC, ICSTATUS, GLSTATUS, GLFINCAL.
const std::vector<FileSchema>& CompanyFileSchemas();

// Declares every schema of CompanyFileSchemas to the host.
void DeclareCompanyFiles(Host& host);

}  // namespace itpost
