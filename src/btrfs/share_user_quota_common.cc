/*
 * Turns a share and a user name into what a user quota call works with: the share directory, an
 * open stream on it and the numeric uid. The steps share no state and hand their results back
 * through pointers. Resolving and opening log their own failures, while LookUpUserUid reports only
 * through errno, so its caller must read errno before another call changes it.
 */
#include "btrfs/share_user_quota_common.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <new>

#include "common/frame.h"

namespace orva {
namespace btrfs {

namespace {

void LogShareUserEncPathFailure(const ORVASHARE &share) {
    ORVA_LOG("%s:%d Failed to get encpath of share [%s] [0x%04X %s:%d]",
             ShareNameForLog(share), ORVA_ERR_TRIPLE);
}

// Entries larger than this are not believed; the look-up fails with ERANGE.
constexpr size_t kMaxPasswdBuffer = size_t{1} << 20;

}  // namespace

bool ResolveShareUserDir(const ORVASHARE &share, ShareDir *dir) {
    return ResolveShareDir(share, dir, LogShareUserEncPathFailure);
}

bool LookUpUserUid(const char *szUserName, unsigned int *pUid) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = hint > 0 ? static_cast<size_t>(hint) : 1024;

    for (;;) {
        std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
        if (!buf) {
            errno = ENOMEM;
            return false;
        }
        struct passwd entry;
        struct passwd *found = nullptr;
        int rc = getpwnam_r(szUserName, &entry, buf.get(), size, &found);
        // From 1024 the buffer doubles up to 1048576 bytes, and ERANGE at that size falls to the
        // error branch below. The test comes before the doubling, so a hint of 700000 still gets a
        // last try at 1400000.
        if (rc == ERANGE && size < kMaxPasswdBuffer) {
            size *= 2;
            continue;
        }
        if (rc != 0) {
            // getpwnam_r returns its error instead of setting errno; the copy lets callers print
            // it with %m.
            errno = rc;
            return false;
        }
        if (found == nullptr) {
            errno = ENOENT;
            return false;
        }
        // Only the id is taken, at once: the entry's texts live in buf.
        *pUid = found->pw_uid;
        return true;
    }
}

}  // namespace btrfs
}  // namespace orva

namespace orva {
namespace btrfs {

bool ResolveBtrfsShareUserDir(const ORVASHARE &share, FsTypeRefusal refusal, ShareDir *dir) {
    return ResolveBtrfsShareDir(share, LogShareUserEncPathFailure, refusal, dir);
}

bool OpenShareDirFd(const char *szDir, const char *szUserName, DirStream *stream) {
    stream->reset(opendir(szDir));
    if (!*stream) {
        ORVA_LOG("%s:%d Failed to open dir path=%s, user=%s, err=%m\n", szDir, szUserName);
        ORVA_ERR_SET(kErrOpenFailed);
        return false;
    }
    if (dirfd(stream->get()) < 0) {
        ORVA_LOG("%s:%d Failed to get fd path=%s, user=%s, err=%m\n", szDir, szUserName);
        ORVA_ERR_SET(kErrOpenFailed);
        // Closed after the log line, as closing may change the errno that %m prints.
        stream->reset();
        return false;
    }
    return true;
}

}  // namespace btrfs
}  // namespace orva
