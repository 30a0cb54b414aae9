/*
 * Opens a path component by component and walks a directory tree, refusing entries with the wrong
 * owner or that others could write. Both walks go from descriptor to descriptor: an entry is
 * opened relative to its parent's descriptor, judged by fstat on its own, and only then descended
 * into, so a rename in between cannot swap what was checked. CheckEntry holds the owner and mode
 * rule for both walks. The first refusal ends the walk, with its reason in why.
 */
#include "trusted.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvasandbox {

namespace {

// Deeper than any sandbox goes; a guard against a tree that never ends.
const int kMaxDepth = 32;

std::string Uid(uid_t uid) { return std::to_string(static_cast<unsigned long>(uid)); }

// Owner and mode of an entry, as fstat on its descriptor gave them.
bool CheckEntry(const struct stat &st, const std::string &path, Owners owners, bool stickyOk,
                std::string &why) {
    const uid_t me = geteuid();
    const bool ownerOk = st.st_uid == me || (owners == Owners::kCallerOrRoot && st.st_uid == 0);
    if (!ownerOk) {
        why = path + " is owned by uid " + Uid(st.st_uid) + ", not by uid " + Uid(me) +
              (owners == Owners::kCallerOrRoot ? " or root" : "");
        return false;
    }
    // Mode 0755 passes and 0775 is refused; 01777 passes only with stickyOk, since the sticky bit
    // keeps others from renaming or removing entries they do not own.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(stickyOk && (st.st_mode & S_ISVTX) != 0)) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = path + " is writable by group or others (mode " + mode + ")";
        return false;
    }
    return true;
}

// Why name in dir (called path) did not open; O_NOFOLLOW with O_DIRECTORY
// fails on a link with ENOTDIR, so a look at the entry itself tells which.
std::string OpenError(int dir, const std::string &name, const std::string &path, int err) {
    struct stat st;
    // err is the caller's saved errno, so the fstatat here cannot change the error reported below.
    if ((err == ELOOP || err == ENOTDIR) &&
        fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return path + " is a symbolic link";
    }
    if (err == ENOTDIR) return path + " is not a directory";
    return path + ": " + strerror(err);
}

}  // namespace

orva::UniqueFd OpenTrusted(const std::string &path, Kind kind, Owners owners, bool stickyLast,
                           std::string &why) {
    if (path.empty() || path[0] != '/') {
        why = path + " is not an absolute path";
        return orva::UniqueFd();
    }
    // O_PATH needs no read permission on the directory, and the descriptor still serves fstat and
    // openat.
    orva::UniqueFd dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!dir || fstat(dir.get(), &st) != 0) {
        why = std::string("/: ") + strerror(errno);
        return orva::UniqueFd();
    }
    if (!CheckEntry(st, "/", Owners::kCallerOrRoot, true, why)) return orva::UniqueFd();
    std::string walked;
    size_t pos = 1;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty()) continue;
        // Following ".." would leave walked naming a different place from the one dir refers to.
        if (name == "." || name == "..") {
            why = path + " is not a resolved path";
            return orva::UniqueFd();
        }
        walked += "/" + name;
        // Trailing slashes do not count as a further component: in "/a//b/" the entry b is last,
        // while a is not.
        const bool last = path.find_first_not_of('/', end) == std::string::npos;
        int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
        // With O_DIRECTORY a non-directory already fails in openat, so only a last entry wanted as
        // a file needs the type check below.
        if (!last || kind == Kind::kDirectory) flags |= O_DIRECTORY;
        orva::UniqueFd next(openat(dir.get(), name.c_str(), flags));
        if (!next || fstat(next.get(), &st) != 0) {
            why = OpenError(dir.get(), name, walked, errno);
            return orva::UniqueFd();
        }
        // O_PATH with O_NOFOLLOW opens a link itself rather than failing.
        if (S_ISLNK(st.st_mode)) {
            why = walked + " is a symbolic link";
            return orva::UniqueFd();
        }
        if (last) {
            if (kind == Kind::kFile && !S_ISREG(st.st_mode)) {
                why = walked + " is not a regular file";
                return orva::UniqueFd();
            }
            if (!CheckEntry(st, walked, owners, stickyLast, why)) return orva::UniqueFd();
        } else if (!CheckEntry(st, walked, Owners::kCallerOrRoot, true, why)) {
            return orva::UniqueFd();
        }
        // The next component is looked up in the directory just checked, not by path again.
        dir = std::move(next);
    }
    // Reached with walked empty only when path is all slashes, so dir is still "/".
    if (walked.empty() && kind == Kind::kFile) {
        why = "/ is not a regular file";
        return orva::UniqueFd();
    }
    return dir;
}

namespace {

// Recurses depth first. Each level keeps its stream and one entry's descriptor open during the
// recursion, so kMaxDepth also bounds descriptors: levels 0 to 32 hold at most 66.
bool CheckBelow(int dirFd, const std::string &path, const std::vector<std::string> &skip,
                int depth, std::string &why) {
    if (depth > kMaxDepth) {
        why = path + " lies too deep";
        return false;
    }
    // A readable descriptor of the same directory for the listing.
    orva::UniqueFd listFd(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // fdopendir takes the descriptor over only on success, so listFd keeps it until the stream is
    // known to exist. If openat failed, fdopendir is not called and errno still tells why.
    orva::DirStream list(listFd ? fdopendir(listFd.get()) : nullptr);
    if (!list) {
        why = path + ": " + strerror(errno);
        return false;
    }
    listFd.release();  // the stream owns it now
    while (struct dirent *e = readdir(list.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool skipped = false;
        for (const std::string &s : skip) skipped = skipped || s == name;
        if (skipped) continue;
        const std::string entry = path + "/" + name;
        // O_PATH gets a descriptor without really opening the entry, so a FIFO cannot block here
        // and a device is not touched before its type is refused.
        orva::UniqueFd fd(openat(dirfd(list.get()), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!fd || fstat(fd.get(), &st) != 0) {
            why = OpenError(dirfd(list.get()), name, entry, errno);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            why = entry + " is a symbolic link";
            return false;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            why = entry + " is neither a directory nor a regular file";
            return false;
        }
        if (!CheckEntry(st, entry, Owners::kCaller, false, why)) return false;
        // The empty list confines skip to the top level: a skipped name found deeper is checked
        // like any other.
        if (S_ISDIR(st.st_mode) && !CheckBelow(fd.get(), entry, {}, depth + 1, why)) return false;
    }
    return true;
}

}  // namespace

// Judges only what lies below dirFd; the owner and mode of that directory itself are for the
// caller to check, as OpenTrusted does.
bool CheckTree(int dirFd, const std::string &path, const std::vector<std::string> &skip,
               std::string &why) {
    return CheckBelow(dirFd, path, skip, 0, why);
}

}  // namespace orvasandbox
