// The "@eaDir" metadata directories: ORVAEADirPath names the one of a path,
// ORVAEAMKDir makes a directory exist inside an existing one. Paths are the
// caller's own, never looked up under the platform root.
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/copy_out.h"
#include "internal/guard.h"
#include "internal/path_match.h"
#include "internal/plat_errors.h"
#include "orvafileop.h"

using namespace orvaplat;

namespace {

constexpr mode_t kDirMode = 0755;

// mkdir that accepts an existing directory.
bool MakeOne(const std::string &dir) {
    if (mkdir(dir.c_str(), kDirMode) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

}  // namespace

ORVAPLAT_API int ORVAEADirPath(int flags, const char *szPath, char *szBuf, size_t cbBuf) {
    ORVAPLAT_FAULT_POINT(-1);
    (void)flags;
    if (szPath == nullptr || *szPath == '\0' || szBuf == nullptr || cbBuf == 0) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        std::string dir = NormalPath(szPath);
        dir += (dir == "/") ? "@eaDir" : "/@eaDir";
        if (!CopyOut(dir, szBuf, cbBuf)) {
            PLAT_ERR(kErrBufferTooSmall);
            return -1;
        }
        return 0;
    });
}

ORVAPLAT_API int ORVAEAMKDir(int flags, const char *szDir) {
    ORVAPLAT_FAULT_POINT(-1);
    // The parents flag is accepted and makes no parent: the directory that
    // holds a metadata directory is a share's or a volume's, and a missing one
    // (a volume not mounted, a share being deleted) must not be made anew, as
    // root, as an empty directory where the real one belongs.
    (void)flags;
    if (szDir == nullptr || *szDir == '\0') {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        if (!MakeOne(NormalPath(szDir))) {
            PLAT_ERR(errno == ENOENT ? kErrPathNotFound : kErrOperationFailed);
            return -1;
        }
        return 0;
    });
}
