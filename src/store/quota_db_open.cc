// Opening a store for a path, a volume or a share, and creating a missing one.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <string>

#include "common/alloc_guard.h"
#include "common/frame.h"
#include "orva_holders.h"
#include "orvacore.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "orvastoragecore.h"
#include "store/sqlite_holders.h"
#include "store_dir_rule.h"
#include "store/store_files.h"
#include "store/store_vfs.h"

namespace {

using orva::ShareHolder;
using orva::StoreKind;
using orva::UniqueFd;

// Read-write, and never through a symbolic link. SQLite's default VFS opens
// the database and its rollback journal ("-journal") with O_NOFOLLOW itself,
// so a link at the journal's name makes the statement fail rather than write
// through it. The connection runs on the store VFS (store/store_vfs.h): the
// default VFS, reached through the store's directory descriptor.
//
// SQLite may not create the database: the store file is made here, mode 0600,
// before SQLite opens it. A file that another process removed in between (a
// share clean of the library replaces its store) then fails the open, where
// SQLite would make an empty file of its own at the store's name, mode 0644,
// that every later open would take for the store.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
static_assert((kOpenFlags & ~SQLITE_OPEN_NOFOLLOW) == SQLITE_OPEN_READWRITE,
              "store connections are read-write, never create and never follow links");

// What is looked at of a store file before SQLite opens it: never written,
// never waited for (a FIFO planted at the name), never a controlling terminal.
constexpr int kLookFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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

// A store that cannot be reached, or is not the library's own, fails as one
// that SQLite cannot open, with SQLite's own text for that.
bool OpenFailed(const std::string &path) {
    ORVA_LOG("%s:%d Failed to open %s (%s)", path.c_str(), sqlite3_errstr(SQLITE_CANTOPEN));
    ORVA_ERR_SET(orva::kErrOpenFailed);
    return false;
}

// The line that says why a store directory or file is not used.
void LogRefused(const std::string &path, const struct stat &st) {
    ORVA_LOG("%s:%d Refused %s owned by uid %u with mode %04o", path.c_str(),
             static_cast<unsigned int>(st.st_uid), static_cast<unsigned int>(st.st_mode & 07777));
}

// Gives a new store file to root alone, through the descriptor it was made
// with. A failure is only logged: the store stays usable by this process.
void MakeRootOnly(int fd) {
    if (::fchown(fd, 0, 0) != 0) ORVA_LOG("%s:%d Failed to chown. %m");
    if (::fchmod(fd, 0600) != 0) ORVA_LOG("%s:%d Failed to chmod. %m");
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the file that this open made, as long as the name still holds it.
void RemoveMade(int dirFd, const std::string &file, const struct stat &made) {
    struct stat now;
    if (::fstatat(dirFd, file.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, made)) {
        ::unlinkat(dirFd, file.c_str(), 0);
    }
}

// Where the walk to a store's directory starts: the share's directory for a
// share store, the volume's mount point for a volume store.
std::string StoreAnchor(const ORVAVOLInfo &volume, const ORVASHARE *share) {
    if (share != nullptr) return share->path;
    return std::string(volume.mountPath, strnlen(volume.mountPath, sizeof(volume.mountPath)));
}

// Opens the store file at path into *pDb, creating and initialising it when it
// does not exist yet; the store's directory is walked to from the share's
// directory or the volume's mount point (rules/store_dir_rule.h). A file
// that this call brought into being is removed again when opening or
// initialising it fails, so no half-made store stays behind; an existing file
// is never changed here. *pDb is written only on success. Memory running out
// here comes out as std::bad_alloc, which the callers turn into 0x0200.
//
// Share users can write a share's directory, so they can rename its "@eaDir"
// and put one of their own in its place at any moment, or make one before the
// first store exists. The store is therefore used only through a descriptor of
// its directory, checked to be the library's (root's, written by no one else),
// and the file in it is checked on a descriptor too. SQLite then reaches the
// file, and later its journal, through that same directory descriptor, so
// nobody but root can change which file the connection gets between the check
// and SQLite's open; a second look at the name after the open makes sure that
// nothing did.
//
// SQLite opens its database and journal files with O_CLOEXEC, so child tools
// that the calling process runs do not inherit the store.
bool OpenStoreFile(const ORVAVOLInfo &volume, const ORVASHARE *share, const std::string &path,
                   sqlite3 **pDb) {
    const std::string anchor = StoreAnchor(volume, share);
    std::string dirPath, file;
    if (!orva::SplitStorePath(path, &dirPath, &file)) return OpenFailed(path);
    const UniqueFd dir = orva::OpenStoreDirectory(anchor, dirPath);
    struct stat st;
    if (!dir || ::fstat(dir.get(), &st) != 0) return OpenFailed(path);
    // A share's "@eaDir" and a volume's mount point alike: nobody but root
    // may make or rename anything in the directory that SQLite opens names in.
    if (!orva::IsOwnStoreDirectory(st)) {
        LogRefused(dirPath, st);
        return OpenFailed(path);
    }

    // An existing store is only looked at; a missing one is made here, mode
    // 0600 from its first moment. Only a file that this call made counts as
    // new, so a failure below can never remove a store that was there. A link
    // at the store's name is neither followed nor removed.
    bool made = false;
    UniqueFd fd(::openat(dir.get(), file.c_str(), kLookFlags));
    if (!fd && errno == ENOENT) {
        fd.reset(::openat(dir.get(), file.c_str(), kLookFlags | O_CREAT | O_EXCL, 0600));
        made = static_cast<bool>(fd);
        // Another process made it in between: that one is looked at instead.
        if (!made && errno == EEXIST) fd.reset(::openat(dir.get(), file.c_str(), kLookFlags));
    }
    if (!fd || ::fstat(fd.get(), &st) != 0) return OpenFailed(path);
    if (made) {
        MakeRootOnly(fd.get());
    } else if (!S_ISREG(st.st_mode)) {
        return OpenFailed(path);
    } else if (!orva::IsOwnStoreFile(st)) {
        LogRefused(path, st);
        return OpenFailed(path);
    }

    // The connection gets a descriptor of the directory of its own, which its
    // name goes through and which it closes when it closes.
    const char *vfs = orva::StoreVfsName();
    UniqueFd connDir(vfs != nullptr ? ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0) : -1);
    if (!connDir) {
        if (made) RemoveMade(dir.get(), file, st);
        return OpenFailed(path);
    }
    // The one allocation after the file may have been made: a made file goes
    // again when it fails, as after any other failure from here on.
    std::string name;
    const bool named = orva::GuardAlloc(false, [&] {
        name = orva::NameInHeldDirectory(connDir.get(), file.c_str());
        return true;
    });
    if (!named) {
        if (made) RemoveMade(dir.get(), file, st);
        return false;
    }
    orva::SqliteDb conn;
    if (sqlite3_open_v2(name.c_str(), conn.out(), kOpenFlags, vfs) != SQLITE_OK) {
        ORVA_LOG("%s:%d Failed to open %s (%s)", path.c_str(), sqlite3_errmsg(conn.get()));
        ORVA_ERR_SET(orva::kErrOpenFailed);
        conn.reset();
        if (made) RemoveMade(dir.get(), file, st);
        return false;
    }
    if (!orva::GiveDirectoryToConnection(conn.get(), connDir.get())) {
        conn.reset();
        if (made) RemoveMade(dir.get(), file, st);
        return OpenFailed(path);
    }
    connDir.release();

    // The name still holds the file that was checked (or made) above.
    struct stat now;
    const UniqueFd again(::openat(dir.get(), file.c_str(), kLookFlags));
    if (!again || ::fstat(again.get(), &now) != 0 || !SameFile(now, st)) {
        conn.reset();
        return OpenFailed(path);
    }
    sqlite3_busy_timeout(conn.get(), kBusyTimeoutMs);

    if (made) {
        if (sqlite3_exec(conn.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            ORVA_LOG("%s:%d Failed to init quota DB (%s)", sqlite3_errmsg(conn.get()));
            ORVA_ERR_SET(orva::kErrOperationFailed);
            // Closed before the unlink: closing rolls back the open transaction.
            conn.reset();
            RemoveMade(dir.get(), file, st);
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

    opened = orva::GuardAlloc(false, [&] { return OpenStoreFile(volume, share, file, &db); });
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
    opened = orva::GuardAlloc(false, [&] { return OpenStoreFile(volume, share, file, &db); });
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

    opened = orva::GuardAlloc(false, [&] { return OpenStoreFile(volume, share, file, &db); });
    return opened;
}
