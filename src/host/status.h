// Status words shared by the host and the module.
#pragma once
#include <cstdint>
#include <string>

namespace itpost {

// Every fallible operation reports a 16-bit status; 0 is success.
using Status = std::uint16_t;

namespace st {
inline constexpr Status kOk = 0;
// Operating-system errors, passed on with the numbers the module's callers have always known.
inline constexpr Status kFileNotFound = 2;
inline constexpr Status kPathNotFound = 3;
inline constexpr Status kNoHandle = 4;
inline constexpr Status kAccessDenied = 5;
inline constexpr Status kBadHandle = 6;
inline constexpr Status kNoMemory = 8;
inline constexpr Status kInvalidData = 13;
inline constexpr Status kSeekError = 25;
inline constexpr Status kWriteFault = 29;
inline constexpr Status kReadFault = 30;
inline constexpr Status kGeneralFailure = 31;
inline constexpr Status kSharingViolation = 32;
inline constexpr Status kLockViolation = 33;
inline constexpr Status kFileExists = 80;
inline constexpr Status kInvalidParameter = 87;
// The module's own statuses.
inline constexpr Status kNotFound = 101;        // no such record, end of file, not a valid value
inline constexpr Status kNoRecordNumber = 103;  // record-number file has no such record
inline constexpr Status kShortWrite = 104;      // a write wrote fewer bytes than asked (disk full)
inline constexpr Status kNoImport = 105;        // no import file open
inline constexpr Status kDuplicateKey = 106;    // an add met a record with the same key
inline constexpr Status kBusy = 107;            // the store is locked by another process
inline constexpr Status kUnreadable = 113;  // unreadable entry, or a worksheet with a bad header
}  // namespace st

// Maps an errno value to the status numbers above. Documented in the README.
Status StatusFromErrno(int err);

// What a status number means, in a few words for a message ("the disk is full"); empty for 0 and
// for a number without a meaning of its own.
const char* StatusMeaning(Status status);
// A status as a message shows it: "status 104: the disk is full" ("status N" for a number
// without a meaning of its own).
std::string StatusText(Status status);

}  // namespace itpost
