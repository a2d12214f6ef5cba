#include "support/null_host.h"

namespace itpost::testing {

void NullHost::openKeyedFile(Status& status, std::string_view, int, int, Handle& handle) {
    status = st::kOk;
    handle = kNoHandle;
}

void NullHost::openRecordFile(Status& status, Handle& handle, std::string_view) {
    status = st::kOk;
    handle = kNoHandle;
}

}  // namespace itpost::testing
