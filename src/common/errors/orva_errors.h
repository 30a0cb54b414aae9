// The error codes that the library sets in the platform error state, with the
// text that tools and messages show for each. One table, used everywhere.
#ifndef ORVA_COMMON_ERRORS_H
#define ORVA_COMMON_ERRORS_H

namespace orva {

enum ErrorCode : int {
    kErrBufferTooSmall = 0x0100,     // destination buffer too small for the result
    kErrOutOfMemory = 0x0200,        // out of memory
    kErrPathNotFound = 0x0600,       // the path does not exist
    kErrQuotaNoEntry = 0x0700,       // kernel quota request failed with ENOENT
    kErrOpenFailed = 0x0900,         // opening a file, directory or store failed
    kErrBadArgument = 0x0D00,        // missing, empty or out-of-range argument
    kErrNoSuchUser = 0x1A00,         // user not in the system user database
    kErrNoUidForName = 0x1D00,       // the platform found no uid for the name
    kErrQuotaExceeded = 0x2400,      // over a user's quota, or limit at the ceiling
    kErrNoSpace = 0x2900,            // not enough free space for the write
    kErrOperationFailed = 0x2A00,    // system or store operation failed
    kErrRemoveFailed = 0x3900,       // removing a store file failed
    kErrShareQuotaExceeded = 0x6F00, // the share's own quota would be exceeded
    kErrQuotaOther = 0x8100,         // kernel quota request failed otherwise
    kErrQuotaOff = 0x9100,           // kernel quota request failed with ESRCH
    kErrQuotaInvalid = 0x9200,       // kernel quota request failed with EINVAL
    kErrStepFailed = 0x9900,         // stepping through store rows failed
    kErrVolumeUnknown = 0xBE00,      // the volume of a path cannot be determined
    kErrFsTypeFailed = 0xC200,       // the filesystem type look-up failed
    kErrNotSupported = 0xD900,       // wrong filesystem type or quota kind off
    kErrCloseFailed = 0xE300,        // closing a store failed
};

// The text of a code, or null for a code the library does not set.
const char *ErrorText(int code);

}  // namespace orva

#endif
