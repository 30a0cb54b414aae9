// The error codes that the platform stand-in sets, and how it sets them.
// Codes shared with the quota library keep the library's values and meaning;
// the 0xF100 range is the platform's own (see docs/platform-linux.md).
#ifndef ORVAPLAT_INTERNAL_PLAT_ERRORS_H
#define ORVAPLAT_INTERNAL_PLAT_ERRORS_H

#include <errno.h>

#include "orvacore.h"

namespace orvaplat {

enum PlatError : int {
    kErrBufferTooSmall = 0x0100,   // the caller's buffer cannot hold the result
    kErrOutOfMemory = 0x0200,      // an allocation failed
    kErrPathNotFound = 0x0600,     // a path or file does not exist (ENOENT)
    kErrOpenFailed = 0x0900,       // a file exists but cannot be opened or read
    kErrBadArgument = 0x0D00,      // null, empty or out-of-range argument
    kErrNoSuchUser = 0x1A00,       // the user is not in the user database
    kErrOperationFailed = 0x2A00,  // a system call failed (mkdir, stat, wait, ...)
    kErrVolumeUnknown = 0xBE00,    // no volume holds the path / nothing mounted there
    kErrFsTypeFailed = 0xC200,     // the filesystem of a path cannot be queried
    kErrChildStatus = 0xF100,      // a child ended with a non-zero status or by a signal
    kErrExecFailed = 0xF200,       // a child program could not be started
    kErrNoSuchGroup = 0xF300,      // the group is not in the group database
    kErrNoSuchShare = 0xF400,      // no share of that name or path
    kErrNotEncrypted = 0xF500,     // the share is not an encrypted share
};

// The file name part of a source path, for the location stored with a code.
constexpr const char *UnitName(const char *path) {
    const char *name = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/') name = p + 1;
    }
    return name;
}

// For the result of reading one of the platform's tables (the volume or share
// definitions, the mount table): 0 or an errno value. True for 0; otherwise
// errno becomes the cause, 0x0900 is recorded at the caller's unit and line,
// which the defaults of file and line supply, and the answer is false.
inline bool LoadedOrFail(int err, const char *file = __builtin_FILE(),
                         int line = __builtin_LINE()) {
    if (err == 0) return true;
    errno = err;
    OLIBCErrSetEx(kErrOpenFailed, UnitName(file), line);
    return false;
}

}  // namespace orvaplat

// Makes code the current error of this thread, recorded with this unit and
// line. errno is left as it is, so callers can still read the cause.
#define PLAT_ERR(code) OLIBCErrSetEx((code), ::orvaplat::UnitName(__FILE__), __LINE__)

#endif
