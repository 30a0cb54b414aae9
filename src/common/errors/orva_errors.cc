/*
 * Turns an error code into fixed English text by scanning a constant table from the top, with no
 * shared state to set up or lock.
 */
#include "orva_errors.h"

namespace orva {

namespace {

struct ErrorEntry {
    int code;
    const char *text;
};

// Each enumerator of ErrorCode has one row; the compiler does not notice a missing one, so a new
// code needs its row added here by hand.
constexpr ErrorEntry kErrorTable[] = {
    {kErrBufferTooSmall, "destination buffer too small"},
    {kErrOutOfMemory, "out of memory"},
    {kErrPathNotFound, "path does not exist"},
    {kErrQuotaNoEntry, "quota device or quota file missing"},
    {kErrOpenFailed, "cannot open file, directory or quota store"},
    {kErrBadArgument, "bad argument"},
    {kErrNoSuchUser, "no such user"},
    {kErrNoUidForName, "no uid for user name"},
    {kErrQuotaExceeded, "quota exceeded"},
    {kErrNoSpace, "not enough free space"},
    {kErrOperationFailed, "operation failed"},
    {kErrRemoveFailed, "cannot remove quota store"},
    {kErrShareQuotaExceeded, "share quota exceeded"},
    {kErrQuotaOther, "quota request failed"},
    {kErrQuotaOff, "quotas are not turned on"},
    {kErrQuotaInvalid, "invalid quota request"},
    {kErrStepFailed, "cannot read quota store rows"},
    {kErrVolumeUnknown, "cannot determine volume of path"},
    {kErrFsTypeFailed, "cannot determine filesystem type"},
    {kErrNotSupported, "not supported"},
    {kErrCloseFailed, "cannot close quota store"},
};

}  // namespace

// The result points to a string literal, so it stays valid for the library's lifetime and must not
// be freed.
const char *ErrorText(int code) {
    for (const ErrorEntry &e : kErrorTable) {
        if (e.code == code) return e.text;
    }
    // Zero has no row and also ends here, so test the result before printing it with "%s".
    return nullptr;
}

}  // namespace orva
