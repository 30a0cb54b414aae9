// The C library's own versions of the calls the simulator interposes, and the
// guard that keeps the simulator from answering its own calls.
#ifndef KSIM_REAL_H
#define KSIM_REAL_H

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace ksim {

int RealQuotactl(int cmd, const char *special, int id, char *addr);
int RealIoctl(int fd, unsigned long request, void *arg);
int RealStat(const char *path, struct stat *st);
int RealStat64(const char *path, struct stat64 *st);
int RealLstat(const char *path, struct stat *st);
int RealLstat64(const char *path, struct stat64 *st);
int RealFstat(int fd, struct stat *st);
int RealFstat64(int fd, struct stat64 *st);
int RealFstatat(int dirfd, const char *path, struct stat *st, int flags);
int RealFstatat64(int dirfd, const char *path, struct stat64 *st, int flags);
int RealStatx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *st);
int RealStatfs(const char *path, struct statfs *st);
int RealStatfs64(const char *path, struct statfs64 *st);
int RealFstatfs(int fd, struct statfs *st);
int RealFstatfs64(int fd, struct statfs64 *st);
FILE *RealSetmntent(const char *file, const char *mode);

// Marks this thread as inside the simulator for its lifetime. An interposed
// call made while a Guard is alive (the simulator's own work, a signal handler
// that interrupts it) goes straight to the C library.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    static bool Inside();
};

// Copies between the caller's memory and ours the way the kernel does: an
// address that is not mapped fails with EFAULT instead of crashing the caller.
// Return 0, or -1 with errno EFAULT.
int CopyFromCaller(void *dst, const void *src, size_t len);
int CopyToCaller(void *dst, const void *src, size_t len);

// Keeps errno as it was when constructed unless Set is called; restores it on
// every way out.
class ErrnoKeeper {
public:
    ErrnoKeeper();
    ~ErrnoKeeper();
    ErrnoKeeper(const ErrnoKeeper &) = delete;
    ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;
    void Set(int err) { value_ = err; }

private:
    int value_;
};

}  // namespace ksim

#endif
