#include "real.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

namespace ksim {
namespace {

// Depth of simulator frames on this thread. Initial-exec TLS: the simulator is
// loaded at start-up (preloaded or linked), and this model never allocates, so
// the guard works even in calls made before main.
__thread int g_depth __attribute__((tls_model("initial-exec"))) = 0;

// Looks a C library function up once. The next definition after ours in the
// lookup order is the C library's; when there is none (the simulator loaded in
// an unusual order) the callers fall back to the raw system call.
template <typename Fn>
Fn Next(Fn *slot, const char *name) {
    Fn fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (fn == nullptr) {
        int saved = errno;
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        errno = saved;
        if (fn != nullptr) __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

}  // namespace

// Declares fn, the C library's definition of name, of the type Fn_name.
#define KSIM_NEXT(name)                    \
    static Fn_##name slot_##name = nullptr; \
    Fn_##name fn = Next<Fn_##name>(&slot_##name, #name)

using Fn_quotactl = int (*)(int, const char *, int, char *);
using Fn_ioctl = int (*)(int, unsigned long, ...);
using Fn_stat = int (*)(const char *, struct stat *);
using Fn_stat64 = int (*)(const char *, struct stat64 *);
using Fn_lstat = Fn_stat;
using Fn_lstat64 = Fn_stat64;
using Fn_fstat = int (*)(int, struct stat *);
using Fn_fstat64 = int (*)(int, struct stat64 *);
using Fn_fstatat = int (*)(int, const char *, struct stat *, int);
using Fn_fstatat64 = int (*)(int, const char *, struct stat64 *, int);
using Fn_statx = int (*)(int, const char *, int, unsigned int, struct statx *);
using Fn_statfs = int (*)(const char *, struct statfs *);
using Fn_statfs64 = int (*)(const char *, struct statfs64 *);
using Fn_fstatfs = int (*)(int, struct statfs *);
using Fn_fstatfs64 = int (*)(int, struct statfs64 *);
using Fn_setmntent = FILE *(*)(const char *, const char *);

int RealQuotactl(int cmd, const char *special, int id, char *addr) {
    KSIM_NEXT(quotactl);
    if (fn != nullptr) return fn(cmd, special, id, addr);
    return static_cast<int>(syscall(SYS_quotactl, cmd, special, id, addr));
}

int RealIoctl(int fd, unsigned long request, void *arg) {
    KSIM_NEXT(ioctl);
    if (fn != nullptr) return fn(fd, request, arg);
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

int RealStat(const char *path, struct stat *st) {
    KSIM_NEXT(stat);
    if (fn != nullptr) return fn(path, st);
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
}

int RealStat64(const char *path, struct stat64 *st) {
    KSIM_NEXT(stat64);
    if (fn != nullptr) return fn(path, st);
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
}

int RealLstat(const char *path, struct stat *st) {
    KSIM_NEXT(lstat);
    if (fn != nullptr) return fn(path, st);
    return static_cast<int>(
        syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
}

int RealLstat64(const char *path, struct stat64 *st) {
    KSIM_NEXT(lstat64);
    if (fn != nullptr) return fn(path, st);
    return static_cast<int>(
        syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
}

int RealFstat(int fd, struct stat *st) {
    KSIM_NEXT(fstat);
    if (fn != nullptr) return fn(fd, st);
    return static_cast<int>(syscall(SYS_fstat, fd, st));
}

int RealFstat64(int fd, struct stat64 *st) {
    KSIM_NEXT(fstat64);
    if (fn != nullptr) return fn(fd, st);
    return static_cast<int>(syscall(SYS_fstat, fd, st));
}

int RealFstatat(int dirfd, const char *path, struct stat *st, int flags) {
    KSIM_NEXT(fstatat);
    if (fn != nullptr) return fn(dirfd, path, st, flags);
    return static_cast<int>(syscall(SYS_newfstatat, dirfd, path, st, flags));
}

int RealFstatat64(int dirfd, const char *path, struct stat64 *st, int flags) {
    KSIM_NEXT(fstatat64);
    if (fn != nullptr) return fn(dirfd, path, st, flags);
    return static_cast<int>(syscall(SYS_newfstatat, dirfd, path, st, flags));
}

int RealStatx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *st) {
    KSIM_NEXT(statx);
    if (fn != nullptr) return fn(dirfd, path, flags, mask, st);
    return static_cast<int>(syscall(SYS_statx, dirfd, path, flags, mask, st));
}

int RealStatfs(const char *path, struct statfs *st) {
    KSIM_NEXT(statfs);
    if (fn != nullptr) return fn(path, st);
    return static_cast<int>(syscall(SYS_statfs, path, st));
}

int RealStatfs64(const char *path, struct statfs64 *st) {
    KSIM_NEXT(statfs64);
    if (fn != nullptr) return fn(path, st);
    return static_cast<int>(syscall(SYS_statfs, path, st));
}

int RealFstatfs(int fd, struct statfs *st) {
    KSIM_NEXT(fstatfs);
    if (fn != nullptr) return fn(fd, st);
    return static_cast<int>(syscall(SYS_fstatfs, fd, st));
}

int RealFstatfs64(int fd, struct statfs64 *st) {
    KSIM_NEXT(fstatfs64);
    if (fn != nullptr) return fn(fd, st);
    return static_cast<int>(syscall(SYS_fstatfs, fd, st));
}

FILE *RealSetmntent(const char *file, const char *mode) {
    KSIM_NEXT(setmntent);
    if (fn != nullptr) return fn(file, mode);
    // Without the C library's own, the stream it would give.
    FILE *fp = fopen(file, mode);
    if (fp != nullptr) __fsetlocking(fp, FSETLOCKING_BYCALLER);
    return fp;
}

#undef KSIM_NEXT

Guard::Guard() { ++g_depth; }
Guard::~Guard() { --g_depth; }
bool Guard::Inside() { return g_depth > 0; }

ErrnoKeeper::ErrnoKeeper() : value_(errno) {}
ErrnoKeeper::~ErrnoKeeper() { errno = value_; }

namespace {

// process_vm_readv/writev on our own process check the address like the
// kernel's copy from or to user memory. Where they are not permitted (a
// sandbox that filters them) the copy is made directly.
int CopyVm(bool to_caller, void *dst, const void *src, size_t len) {
    if (len == 0) return 0;
    if (dst == nullptr || src == nullptr) {
        errno = EFAULT;
        return -1;
    }
    struct iovec local, remote;
    if (to_caller) {
        local.iov_base = const_cast<void *>(src);
        remote.iov_base = dst;
    } else {
        local.iov_base = dst;
        remote.iov_base = const_cast<void *>(src);
    }
    local.iov_len = remote.iov_len = len;
    ssize_t n = to_caller ? process_vm_writev(getpid(), &local, 1, &remote, 1, 0)
                          : process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(len)) return 0;
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
        std::memcpy(dst, src, len);
        return 0;
    }
    errno = EFAULT;
    return -1;
}

}  // namespace

int CopyFromCaller(void *dst, const void *src, size_t len) {
    return CopyVm(false, dst, src, len);
}

int CopyToCaller(void *dst, const void *src, size_t len) {
    return CopyVm(true, dst, src, len);
}

}  // namespace ksim
