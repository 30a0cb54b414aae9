#include "cli/store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/text.h"
#include "orva_errors.h"
#include "orvaquota_db.h"
#include "store_dir_rule.h"
#include "store_place_rule.h"

namespace orvacli {

namespace {

// Never through a link, never waiting on a FIFO planted at the name, never a
// controlling terminal; an existing file is neither truncated nor written.
constexpr int kLockFlags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool Refused(const std::string &store, const std::string &why) {
    Refuse(orva::kErrOpenFailed, "cannot lock the quota store " + store + ": " + why, kExitFailed);
    return false;
}

// The lock file is a file of the store's own kind (orva::IsOwnStoreFile), and
// besides: whoever may open it may hold the lock (a shared flock through a
// descriptor opened for reading is enough), so group and others may not read
// it either.
bool IsOwnLockFile(const struct stat &st) {
    return orva::IsOwnStoreFile(st) && (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
}

std::string Described(const struct stat &st) {
    char buf[64];
    snprintf(buf, sizeof buf, "owned by uid %u with mode %04o", static_cast<unsigned>(st.st_uid),
             static_cast<unsigned>(st.st_mode & 07777));
    return buf;
}

}  // namespace

bool StoreLock::TakeAt(const std::string &anchor, const std::string &storePath) {
    fd_.reset();
    const std::string store = TableCell(storePath);
    std::string dirPath, file;
    if (!orva::SplitStorePath(storePath, &dirPath, &file)) {
        return Refused(store, "not a path of a file");
    }
    const std::string lockName = file + ".lock";
    if (("/" + dirPath + "/").find("/../") != std::string::npos) {
        return Refused(store, "\"..\" in the path of its directory");
    }

    // The store's directory, walked to as the library walks to it (share
    // users can write a share's directory and could put a link where
    // "@eaDir" was), and the library's own.
    orva::UniqueFd dir = orva::OpenStoreDirectory(anchor, dirPath);
    struct stat st;
    if (!dir || fstat(dir.get(), &st) != 0) {
        return Refused(store, TableCell(dirPath) + ": " + strerror(errno));
    }
    if (!orva::IsOwnStoreDirectory(st)) {
        return Refused(store, TableCell(dirPath) + " is " + Described(st) + ", not root's alone");
    }

    orva::UniqueFd lock(openat(dir.get(), lockName.c_str(), kLockFlags, 0600));
    if (!lock) {
        return Refused(store, lockName + ": " + (errno == ELOOP ? "a symbolic link" : strerror(errno)));
    }
    if (fstat(lock.get(), &st) != 0) return Refused(store, lockName + ": " + strerror(errno));
    if (!IsOwnLockFile(st)) {
        return Refused(store, lockName + (S_ISREG(st.st_mode) ? " is " + Described(st)
                                                               : std::string(" is not a regular file")) +
                                  ", not root's alone");
    }

    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return Refused(store, std::string("flock: ") + strerror(errno));
        fprintf(stderr, "orvaquota: store busy: waiting for another orvaquota run on %s\n",
                store.c_str());
        while (flock(lock.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return Refused(store, std::string("flock: ") + strerror(errno));
        }
    }
    fd_ = std::move(lock);
    return true;
}

bool StoreLock::Take(const Context &ctx, const Target &target) {
    // The store that the library's getters and setters use for the target,
    // as ReadStore finds it.
    std::string path, anchor;
    bool ok;
    if (target.isShare) {
        orva::ShareStorePlace place;
        ok = orva::GoverningStore(*target.share.get(), ORVAQuotaDB::SupportExtQuota,
                                  ORVAQuotaDB::SupportBtrfsQuota, &place);
        if (ok && place.byVolume) {
            anchor.assign(place.volume.mountPath,
                          strnlen(place.volume.mountPath, sizeof place.volume.mountPath));
            ok = ORVAQuotaDB::PathGet(&place.volume, path);
        } else if (ok) {
            anchor = target.share->path;
            ok = ORVAQuotaDB::PathGet(target.share.get(), path);
        }
    } else {
        ORVAVOLInfo vol = target.vol;
        anchor.assign(vol.mountPath, strnlen(vol.mountPath, sizeof vol.mountPath));
        ok = ORVAQuotaDB::PathGet(&vol, path);
    }
    if (!ok) {
        Fail(ctx, "cannot locate the quota store of " + target.Label());
        return false;
    }
    return TakeAt(anchor, path);
}

bool StoreLock::Take(const Context &ctx, const ORVAQuotaDB &store) {
    std::string path, anchor;
    bool ok;
    if (store.share != nullptr) {
        anchor = store.share->path;
        ok = ORVAQuotaDB::PathGet(store.share, path);
    } else {
        ORVAVOLInfo vol = store.volume;
        anchor.assign(vol.mountPath, strnlen(vol.mountPath, sizeof vol.mountPath));
        ok = ORVAQuotaDB::PathGet(&vol, path);
    }
    if (!ok) {
        Fail(ctx, "cannot locate a quota store");
        return false;
    }
    return TakeAt(anchor, path);
}

}  // namespace orvacli
