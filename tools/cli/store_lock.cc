#include "cli/store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "cli/text.h"
#include "orva_errors.h"
#include "orvaquota_db.h"
#include "store_place_rule.h"

namespace orvacli {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Never through a link, never waiting on a FIFO planted at the name, never a
// controlling terminal; an existing file is neither truncated nor written.
constexpr int kLockFlags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The components of a path, without empty ones and ".".
std::vector<std::string> Components(const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

bool Refused(const std::string &store, const std::string &why) {
    Refuse(orva::kErrOpenFailed, "cannot lock the quota store " + store + ": " + why, kExitFailed);
    return false;
}

// Root's (or, run as another user, the caller's own), as the library wants a
// store's directory and file: the directory writable by nobody else (a group
// only when it is root's), the file by neither group nor others.
bool OwnOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }
bool IsOwnDirectory(const struct stat &st) {
    return S_ISDIR(st.st_mode) && OwnOwner(st.st_uid) && (st.st_mode & S_IWOTH) == 0 &&
           ((st.st_mode & S_IWGRP) == 0 || st.st_gid == 0);
}
bool IsOwnFile(const struct stat &st) {
    return S_ISREG(st.st_mode) && OwnOwner(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
// The lock file besides: whoever may open it may hold the lock (a shared
// flock through a descriptor opened for reading is enough), so group and
// others may not read it either.
bool IsOwnLockFile(const struct stat &st) {
    return IsOwnFile(st) && (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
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
    const size_t slash = storePath.rfind('/');
    if (slash == std::string::npos || slash + 1 >= storePath.size()) {
        return Refused(store, "not a path of a file");
    }
    const std::string dirPath = slash == 0 ? "/" : storePath.substr(0, slash);
    const std::string lockName = storePath.substr(slash + 1) + ".lock";

    // The walk starts at the directory that the platform names (the share's
    // directory, the volume's mount point) and goes down one component at a
    // time without following links: share users can write a share's
    // directory and could put a link where "@eaDir" was. A store directory
    // that is not below it is reached from its parent, as the library does.
    const std::vector<std::string> base = Components(anchor), target = Components(dirPath);
    bool below = !anchor.empty() && anchor[0] == '/' && base.size() <= target.size();
    for (size_t i = 0; below && i < base.size(); ++i) below = base[i] == target[i];
    size_t first = below ? base.size() : (target.empty() ? 0 : target.size() - 1);
    std::string start = "/";
    for (size_t i = 0; i < first; ++i) start += (i == 0 ? "" : "/") + target[i];
    orva::UniqueFd dir(open(start.c_str(), kDirFlags));
    for (size_t i = first; dir && i < target.size(); ++i) {
        if (target[i] == "..") return Refused(store, "\"..\" in the path of its directory");
        dir.reset(openat(dir.get(), target[i].c_str(), kDirFlags | O_NOFOLLOW));
    }
    struct stat st;
    if (!dir || fstat(dir.get(), &st) != 0) {
        return Refused(store, TableCell(dirPath) + ": " + strerror(errno));
    }
    if (!IsOwnDirectory(st)) {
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
