#include "libc_seam.h"

#include <dirent.h>
#include <mntent.h>
#include <sqlite3.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace libcseam {

namespace detail {

// Zero until the first answer; constant-initialised, so it is valid for the
// calls made while the binary is loaded.
std::atomic<int> g_answerCount{0};

}  // namespace detail

namespace {

// Made on first use and never destroyed: calls may come during exit.
struct State {
    std::recursive_mutex lock;
    std::map<std::string, std::any> answers;
};

State &S() {
    static State *s = new State;
    return *s;
}

void Count() {
    detail::g_answerCount.store(static_cast<int>(S().answers.size()), std::memory_order_release);
}

}  // namespace

void Reset() {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    S().answers.clear();
    Count();
}

namespace detail {

void SetAnswer(const std::string &fn, std::any answer) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    S().answers[fn] = std::move(answer);
    Count();
}

std::any *FindAnswer(const char *fn) {
    std::lock_guard<std::recursive_mutex> g(S().lock);
    auto it = S().answers.find(fn);
    return it == S().answers.end() ? nullptr : &it->second;
}

}  // namespace detail

}  // namespace libcseam

// The interposed functions. The test binary exports them, so the library's
// calls bind here first; attr repeats the noexcept (throw ()) marking that
// the system header gives the function, so both declarations agree.
#define ORVA_LIBC_SEAM_ARGS(...) __VA_ARGS__
#define ORVA_LIBC_SEAM(ret, name, params, args, attr)                                    \
    extern "C" ret name params attr {                                                    \
        static const auto next = libcseam::Real<decltype(name)>(#name);                  \
        return libcseam::detail::Run(#name, next, ORVA_LIBC_SEAM_ARGS args);             \
    }
#define ORVA_NO_ATTR

ORVA_LIBC_SEAM(int, sqlite3_open_v2, (const char *filename, sqlite3 **ppDb, int flags, const char *zVfs), (filename, ppDb, flags, zVfs), ORVA_NO_ATTR)
ORVA_LIBC_SEAM(int, sqlite3_busy_timeout, (sqlite3 *db, int ms), (db, ms), ORVA_NO_ATTR)
ORVA_LIBC_SEAM(int, sqlite3_close_v2, (sqlite3 *db), (db), ORVA_NO_ATTR)
ORVA_LIBC_SEAM(int, sqlite3_bind_parameter_index, (sqlite3_stmt *stmt, const char *zName), (stmt, zName), ORVA_NO_ATTR)
ORVA_LIBC_SEAM(int, sqlite3_bind_int64, (sqlite3_stmt *stmt, int idx, sqlite3_int64 value), (stmt, idx, value), ORVA_NO_ATTR)
ORVA_LIBC_SEAM(int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group), __THROW)
ORVA_LIBC_SEAM(int, fchmod, (int fd, mode_t mode), (fd, mode), __THROW)
ORVA_LIBC_SEAM(int, unlinkat, (int dirFd, const char *name, int flags), (dirFd, name, flags), __THROW)
ORVA_LIBC_SEAM(DIR *, opendir, (const char *name), (name), ORVA_NO_ATTR)
ORVA_LIBC_SEAM(int, dirfd, (DIR *dir), (dir), __THROW)
ORVA_LIBC_SEAM(int, stat, (const char *path, struct stat *st), (path, st), __THROW)
ORVA_LIBC_SEAM(int, statfs, (const char *path, struct statfs *buf), (path, buf), __THROW)
ORVA_LIBC_SEAM(char *, realpath, (const char *path, char *resolved), (path, resolved), __THROW)
ORVA_LIBC_SEAM(FILE *, setmntent, (const char *file, const char *mode), (file, mode), __THROW)

// ioctl takes a variable list; the library's requests all carry one pointer.
extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
    static const auto next = libcseam::Real<int(int, unsigned long, ...)>("ioctl");
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (libcseam::detail::g_answerCount.load(std::memory_order_acquire) != 0) {
        if (std::any *answer = libcseam::detail::FindAnswer("ioctl")) {
            return std::any_cast<std::function<libcseam::IoctlAnswer> &>(*answer)(fd, request,
                                                                                  arg);
        }
    }
    return next(fd, request, arg);
}
