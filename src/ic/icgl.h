// The I/C and G/L objects of one run, wired together: one per run, created by the caller that
// runs the module. Constructing it declares the company files to the host.
#pragma once
#include "gl/glfiles.h"
#include "host/host.h"
#include "ic/icfiles.h"
#include "ic/icinit.h"
#include "ic/itemid.h"
#include "ic/schemas.h"

namespace itpost {

struct ICGL {
    explicit ICGL(Host& host)
        : gl(host),
          trans(host),
          files(host, trans),
          init(host, trans, files, gl),
          itemId(files, init.icStatus()) {
        DeclareCompanyFiles(host);
    }
    ICGL(const ICGL&) = delete;
    ICGL& operator=(const ICGL&) = delete;

    GLFiles gl;
    ICTrans trans;
    ICFiles files;
    ICInit init;
    ItemIdFormat itemId;
};

}  // namespace itpost
