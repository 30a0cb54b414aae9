// Walking to a store's directory, telling whether a store is the library's
// own, and removing a store file without following links.

#include "store_dir_rule.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace orva {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The components of a path: no empty ones (repeated or trailing slashes) and
// no ".".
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

std::string Join(bool absolute, const std::vector<std::string> &parts, size_t count) {
    std::string path = absolute ? "/" : "";
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) path += '/';
        path += parts[i];
    }
    return path.empty() ? "." : path;
}

// Root, and the caller itself when it runs as another user: a store made by
// a process that is not root belongs to that process's user.
bool IsOwnOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

}  // namespace

bool SplitStorePath(const std::string &path, std::string *dir, std::string *file) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return false;
    *dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    *file = path.substr(slash + 1);
    return true;
}

UniqueFd OpenStoreDirectory(const std::string &anchor, const std::string &dir) {
    const std::vector<std::string> base = Components(anchor);
    const std::vector<std::string> target = Components(dir);
    const bool absolute = !dir.empty() && dir[0] == '/';

    // Where the walk starts, and which components of dir lie below it.
    std::string start;
    size_t below = 0;
    bool underAnchor = !anchor.empty() && (anchor[0] == '/') == absolute &&
                       base.size() <= target.size();
    for (size_t i = 0; underAnchor && i < base.size(); ++i) underAnchor = base[i] == target[i];
    if (underAnchor) {
        start = anchor;
        below = base.size();
    } else if (!target.empty()) {
        below = target.size() - 1;
        start = Join(absolute, target, below);
    } else {
        start = dir.empty() ? "." : dir;
        below = 0;
    }

    UniqueFd fd(::open(start.c_str(), kDirFlags));
    for (size_t i = below; fd && i < target.size(); ++i) {
        if (target[i] == "..") {
            // Upwards is out of what the anchor holds.
            fd.reset();
            errno = EINVAL;
            break;
        }
        UniqueFd next(::openat(fd.get(), target[i].c_str(), kDirFlags | O_NOFOLLOW));
        if (!next && errno == ENOTDIR) {
            // With O_DIRECTORY the kernel calls a link that it does not follow
            // "not a directory"; say that it was a link that was refused.
            struct stat st;
            if (::fstatat(fd.get(), target[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                errno = ELOOP;
            } else {
                errno = ENOTDIR;
            }
        }
        fd = std::move(next);
    }
    return fd;
}

bool IsOwnStoreDirectory(const struct stat &st) {
    if (!S_ISDIR(st.st_mode) || !IsOwnOwner(st.st_uid)) return false;
    if ((st.st_mode & S_IWOTH) != 0) return false;
    return (st.st_mode & S_IWGRP) == 0 || st.st_gid == 0;
}

bool IsOwnStoreFile(const struct stat &st) {
    return S_ISREG(st.st_mode) && IsOwnOwner(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int RemoveStoreFile(const std::string &anchor, const std::string &path) {
    std::string dir, file;
    if (!SplitStorePath(path, &dir, &file)) {
        errno = EINVAL;
        return -1;
    }
    UniqueFd fd = OpenStoreDirectory(anchor, dir);
    // No directory, no store. Only the entry itself is removed: a link at the
    // store's name goes, never what it points to.
    if (!fd) return errno == ENOENT ? 0 : -1;
    if (::unlinkat(fd.get(), file.c_str(), 0) == 0 || errno == ENOENT) return 0;
    return -1;
}

}  // namespace orva
