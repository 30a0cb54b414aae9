#include "internal/root_path.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>

#include "orva_holders.h"

namespace orvaplat {

namespace {

// Whether a directory, as fstat gave it, may decide what the stand-in reads
// and runs: owned by root or by the caller, and writable by nobody else. A
// sticky directory on the way (/tmp) is accepted, since nobody can rename or
// replace an entry there that is not theirs; the root folder itself never.
bool MayDecide(const struct stat &st, bool last, std::string *why) {
    if (!S_ISDIR(st.st_mode)) {
        *why = "not a directory";
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        *why = "owned by uid " + std::to_string(static_cast<unsigned long>(st.st_uid));
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (last || (st.st_mode & S_ISVTX) == 0)) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *why = std::string("writable by group or others (mode ") + mode + ")";
        return false;
    }
    return true;
}

std::string Unreachable(int err) { return std::string("not reachable (") + strerror(err) + ")"; }

// Walks root from "/" one component at a time, never through a link, and
// checks every directory on the way on the descriptor it opened. The answer
// then holds for the path itself: no directory on it can be changed but by
// root or the caller, so the files below are later opened by name.
bool IsTrustedRoot(const std::string &root, std::string *where, std::string *why) {
    *where = root;
    if (root.empty() || root[0] != '/') {
        *why = "not an absolute path";
        return false;
    }
    *where = "/";
    orva::UniqueFd dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!dir || fstat(dir.get(), &st) != 0) {
        *why = Unreachable(errno);
        return false;
    }
    if (!MayDecide(st, root == "/", why)) return false;
    std::string walked;
    size_t pos = 1;
    while (pos < root.size()) {
        size_t end = root.find('/', pos);
        if (end == std::string::npos) end = root.size();
        const std::string name = root.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        walked += "/" + name;
        *where = walked;
        if (name == "..") {
            *why = "not a resolved path";
            return false;
        }
        orva::UniqueFd next(
            openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int err = errno;
            // O_DIRECTORY calls a link that O_NOFOLLOW keeps from following
            // "not a directory".
            const bool link = err == ENOTDIR &&
                              fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(st.st_mode);
            *why = link ? "a symbolic link" : Unreachable(err);
            return false;
        }
        if (fstat(next.get(), &st) != 0) {
            *why = Unreachable(errno);
            return false;
        }
        const bool last = root.find_first_not_of('/', end) == std::string::npos;
        if (!MayDecide(st, last, why)) return false;
        dir = std::move(next);
    }
    return true;
}

// One line per library and process, not one per look-up.
std::atomic<bool> g_told(false);

}  // namespace

std::string PlatformRoot() {
    // The root decides which files are read and which programs run as the
    // caller. In a program started set-user-id or set-group-id (or with file
    // capabilities) the environment belongs to whoever started it, so there
    // the system's own files are used.
    const char *env = secure_getenv(kRootEnv);
    if (env == nullptr || *env == '\0') return "/";
    std::string root = env;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") return root;
    // A root that somebody else could have filled is refused, and then nothing
    // is found at all: falling back to "/" would run against the host while
    // the caller meant a test world.
    std::string where, why;
    if (!IsTrustedRoot(root, &where, &why)) {
        if (!g_told.exchange(true)) {
            syslog(LOG_ERR, "platform root %s refused: %s is %s", root.c_str(), where.c_str(),
                   why.c_str());
        }
        errno = EACCES;
        return std::string();
    }
    return root;
}

std::string RootedPath(const char *szPath) {
    if (szPath[0] != '/') return szPath;
    return RootedPathIn(PlatformRoot(), szPath);
}

std::string RootedPathIn(const std::string &root, const char *szPath) {
    if (szPath[0] != '/') return szPath;
    if (root.empty()) return root;
    if (root == "/") return szPath;
    return root + szPath;
}

}  // namespace orvaplat
