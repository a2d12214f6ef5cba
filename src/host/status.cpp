#include "host/status.h"

#include <cerrno>

namespace itpost {

Status StatusFromErrno(int err) {
    switch (err) {
        case 0:
            return st::kOk;
        case ENOENT:
            return st::kFileNotFound;
        case ENOTDIR:
            return st::kPathNotFound;
        case ENAMETOOLONG:
            return st::kPathNotFound;
        case ELOOP:
            return st::kPathNotFound;
        case EMFILE:
        case ENFILE:
            return st::kNoHandle;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return st::kAccessDenied;
        case EBADF:
            return st::kBadHandle;
        case ENOMEM:
            return st::kNoMemory;
        case ESPIPE:
        case EOVERFLOW:
            return st::kSeekError;
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
            return st::kShortWrite;
        case EIO:
            return st::kReadFault;
        case EEXIST:
            return st::kFileExists;
        case EINVAL:
            return st::kInvalidParameter;
        case EAGAIN:
            return st::kLockViolation;
        default:
            return st::kGeneralFailure;
    }
}

}  // namespace itpost
