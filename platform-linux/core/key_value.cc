// Key-value files, existence of platform files, support flags. Every path is
// looked up under the platform root.
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/conf_file.h"
#include "internal/copy_out.h"
#include "internal/guard.h"
#include "internal/plat_errors.h"
#include "internal/root_path.h"
#include "orvacore.h"

using namespace orvaplat;

// Answers lookups in key-value files and existence checks, turning failures and exceptions into
// plain return values. Here 1 means szValue was filled, 0 that the lookup gave no value and
// szValue is untouched, and -1 an error.
ORVAPLAT_API int OLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue,
                                      size_t cbValue, int flags) {
    ORVAPLAT_FAULT_POINT(-1);
    (void)flags;
    // A zero cbValue must stop here, since cbValue - 1 below would wrap to a huge size.
    if (szFile == nullptr || *szFile == '\0' || szKey == nullptr || *szKey == '\0' ||
        szValue == nullptr || cbValue == 0) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        std::string value;
        int rc = LookupKeyValue(RootedPath(szFile), szKey, value);
        if (rc < 0) {
            // LookupKeyValue returns failures as negated errno values.
            errno = -rc;
            PLAT_ERR(errno == ENOENT ? kErrPathNotFound : kErrOpenFailed);
            return -1;
        }
        if (rc == 0) return 0;
        // A value too long for the buffer is cut, never overrun.
        size_t n = value.size() < cbValue - 1 ? value.size() : cbValue - 1;
        // string::copy adds no terminator; with cbValue 4, "enabled" gives n = 3 and leaves "ena"
        // plus the null.
        value.copy(szValue, n);
        szValue[n] = '\0';
        return 1;
    });
}

ORVAPLAT_API int OLIBCFileExist(const char *szPath) {
    ORVAPLAT_FAULT_POINT(0);
    if (szPath == nullptr || *szPath == '\0') {
        PLAT_ERR(kErrBadArgument);
        return 0;
    }
    return Guarded(0, [&] {
        struct stat st;
        // Directories count too, and a dangling symlink gives 0 because stat follows links.
        return stat(RootedPath(szPath).c_str(), &st) == 0 ? 1 : 0;
    });
}

ORVAPLAT_API int OLIBCSupportGet(const char *szKey) {
    if (szKey == nullptr || *szKey == '\0') {
        PLAT_ERR(kErrBadArgument);
        return 0;
    }
    return Guarded(0, [&] {
        std::string value;
        // Only the exact text "yes" counts: "YES", a missing key and an unreadable file all give
        // 0.
        return (LookupKeyValue(RootedPath(kInfoConf), szKey, value) > 0 && value == "yes") ? 1 : 0;
    });
}
