#include "host/status.h"

#include <cerrno>
#include <string_view>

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

const char* StatusMeaning(Status status) {
    switch (status) {
        case st::kFileNotFound:
            return "file not found";
        case st::kPathNotFound:
            return "path not found";
        case st::kNoHandle:
            return "no file handle left";
        case st::kAccessDenied:
            return "access denied";
        case st::kBadHandle:
            return "bad file handle";
        case st::kNoMemory:
            return "not enough memory";
        case st::kInvalidData:
            return "invalid data";
        case st::kSeekError:
            return "seek error";
        case st::kWriteFault:
            return "write fault";
        case st::kReadFault:
            return "read fault";
        case st::kGeneralFailure:
            return "general failure";
        case st::kSharingViolation:
            return "the file is in use";
        case st::kLockViolation:
            return "lock violation";
        case st::kFileExists:
            return "the file exists";
        case st::kInvalidParameter:
            return "invalid parameter";
        case st::kNotFound:
            return "no such record, end of file or not a valid value";
        case st::kNoRecordNumber:
            return "no such record number";
        case st::kShortWrite:
            return "the disk is full";
        case st::kNoImport:
            return "no import open";
        case st::kDuplicateKey:
            return "a record with this key exists";
        case st::kBusy:
            return "another process holds the store";
        case st::kUnreadable:
            return "an unreadable entry or not a worksheet file";
        default:
            return "";
    }
}

std::string StatusText(Status status) {
    std::string text = "status " + std::to_string(status);
    if (const std::string_view meaning = StatusMeaning(status); !meaning.empty())
        text.append(": ").append(meaning);
    return text;
}

}  // namespace itpost
