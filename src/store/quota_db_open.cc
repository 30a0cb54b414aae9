// Opening a store for a path, a volume or a share, and creating a missing one.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <string>

#include "common/frame.h"
#include "orva_holders.h"
#include "orvacore.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "orvastoragecore.h"
#include "store/sqlite_holders.h"
#include "store/store_files.h"

namespace {

using orva::ShareHolder;
using orva::StoreKind;

// Read-write with creation allowed (flags 6), default VFS, and never through a
// symbolic link. A store lies in a directory that users of the share can write
// ("@eaDir"); a link planted at the store's name would otherwise have root
// create or overwrite the file it points to. SQLite then refuses a store path
// with a link in any of its components (the store's name, or "@eaDir" itself
// swapped for a link), and its default VFS opens the database and its rollback
// journal ("-journal") with O_NOFOLLOW itself, so a link at the journal's name
// makes the statement fail rather than write through it.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
static_assert((kOpenFlags & ~SQLITE_OPEN_NOFOLLOW) == 6,
              "store connections are opened with flags 6, without following links");

// A store locked by another process is waited for up to three seconds per
// statement rather than failing at once.
constexpr int kBusyTimeoutMs = 3000;

// The whole schema of a new store, run as one statement sequence.
constexpr const char kSchema[] =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS user_quota(id INTEGER PRIMARY KEY, quota_mb INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS user_quota_idx ON user_quota(id);"
    "CREATE TABLE IF NOT EXISTS group_quota(id INTEGER PRIMARY KEY, quota_mb INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS group_quota_idx ON group_quota(id);"
    "COMMIT;";

// Opens the store file at path into *pDb, creating and initialising it when it
// does not exist yet. A file that this call brought into being is removed again
// when opening or initialising it fails, so no half-made store stays behind;
// an existing file is never changed here. *pDb is written only on success.
//
// SQLite opens its database and journal files with O_CLOEXEC, so child tools
// that the calling process runs do not inherit the store.
// Gives a new store file to root alone. The file is opened without following a
// link and changed through its descriptor, never by path: a link swapped in at
// the store's name after SQLite made the file must not pass root's owner and
// mode 0600 on to the file it points to. A failure is only logged: the store
// stays usable by this process.
void MakeRootOnly(const std::string &path) {
    // O_NONBLOCK: whatever is found at the name, opening it must not wait.
    orva::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int openErr = errno;
    if (!fd.valid() || ::fchown(fd.get(), 0, 0) != 0) ORVA_LOG("%s:%d Failed to chown. %m");
    if (!fd.valid()) errno = openErr;
    if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0) ORVA_LOG("%s:%d Failed to chmod. %m");
}

bool OpenStoreFile(const std::string &path, sqlite3 **pDb) {
    // Only a file that is certainly absent counts as new: when existence
    // cannot be told (any error other than ENOENT) the file is treated as
    // existing, so that a failure below can never remove a store that was there.
    // A link at the store's name is an entry that exists, whether or not it
    // leads anywhere: it is not followed, and not removed.
    errno = 0;
    const bool existed =
        ::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;

    orva::SqliteDb conn;
    if (sqlite3_open_v2(path.c_str(), conn.out(), kOpenFlags, nullptr) != SQLITE_OK) {
        ORVA_LOG("%s:%d Failed to open %s (%s)", path.c_str(), sqlite3_errmsg(conn.get()));
        ORVA_ERR_SET(orva::kErrOpenFailed);
        conn.reset();
        if (!existed) ::unlink(path.c_str());
        return false;
    }
    sqlite3_busy_timeout(conn.get(), kBusyTimeoutMs);

    if (!existed) {
        MakeRootOnly(path);
        if (sqlite3_exec(conn.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            ORVA_LOG("%s:%d Failed to init quota DB (%s)", sqlite3_errmsg(conn.get()));
            ORVA_ERR_SET(orva::kErrOperationFailed);
            // Closed before the unlink: closing rolls back the open transaction.
            conn.reset();
            ::unlink(path.c_str());
            return false;
        }
    }
    *pDb = conn.release();
    return true;
}

}  // namespace

bool ORVAQuotaDB::Open(const std::string &path) {
    // A connection that cannot be closed stays in db; going on would lose it.
    if (!Close()) return false;

    if (ORVAMountVolInfoGet(path.c_str(), &volume) < 0) {
        ORVA_LOG("%s:%d Failed to get volume info of %s [0x%04X %s:%d]", path.c_str(), ORVA_ERR_TRIPLE);
        return false;
    }

    std::string file;
    const StoreKind kind = orva::StoreKindOf(volume.fsType);
    if (kind == StoreKind::kVolume) {
        if (!PathGet(&volume, file)) return false;
    } else if (kind == StoreKind::kShare) {
        // The record goes into the handle's share, which the next Close releases.
        const bool found = orva::ShareOfPath(path.c_str(), &share, [](const char *name) {
            ORVA_LOG("%s:%d Failed to get %s [0x%04X %s:%d]", name, ORVA_ERR_TRIPLE);
        });
        if (!found || !PathGet(share, file)) return false;
    } else {
        ORVA_ERR_SET(orva::kErrNotSupported);
        return false;
    }

    opened = OpenStoreFile(file, &db);
    return opened;
}

bool ORVAQuotaDB::Open(ORVAVOLInfo *vol) {
    if (vol == nullptr) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return false;
    }
    // Taken before the close, which zeroes volume: vol may point at it.
    const ORVAVOLInfo record = *vol;
    if (!Close()) return false;

    if (orva::StoreKindOf(record.fsType) != StoreKind::kVolume) {
        ORVA_ERR_SET(orva::kErrNotSupported);
        return false;
    }
    volume = record;

    std::string file;
    if (!PathGet(&volume, file)) return false;
    opened = OpenStoreFile(file, &db);
    return opened;
}

bool ORVAQuotaDB::Open(_tag_ORVASHARE *target) {
    // A record without a name or a path is refused like a missing one, before
    // the handle gives up the store it holds.
    if (!orva::IsUsableShare(target)) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return false;
    }
    // When the target is the handle's own record, the close below must not
    // release it while it is still read: it is kept alive until the call ends.
    ShareHolder keep;
    if (target == share) {
        keep.reset(share);
        share = nullptr;
    }
    if (!Close()) return false;

    if (ORVAMountVolInfoGet(target->path, &volume) < 0) {
        ORVA_LOG("%s:%d Failed to get volume info of %s [0x%04X %s:%d]", target->path,
                 ORVA_ERR_TRIPLE);
        return false;
    }

    std::string file;
    const StoreKind kind = orva::StoreKindOf(volume.fsType);
    if (kind == StoreKind::kVolume) {
        // A share on an ext-family volume has no store of its own: the volume's
        // store governs it, and the handle keeps no share.
        if (!PathGet(&volume, file)) return false;
    } else if (kind == StoreKind::kShare) {
        // The caller keeps its record; the handle works on a copy of its own.
        share = ORVAShareAlloc(target);
        if (share == nullptr) return false;
        if (!PathGet(share, file)) return false;
    } else {
        ORVA_ERR_SET(orva::kErrNotSupported);
        return false;
    }

    opened = OpenStoreFile(file, &db);
    return opened;
}
