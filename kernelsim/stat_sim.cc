// stat and statfs as a btrfs filesystem shows them: under a simulated volume
// statfs reports the btrfs magic, and the root directory of a simulated
// subvolume (a volume's mount path included) has inode 256. The real call
// answers first; only a successful answer is adjusted.
#include <errno.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include "paths.h"
#include "real.h"
#include "requests.h"
#include "state.h"

namespace ksim {
namespace {

enum class Ask { kSubvolRoot, kUnderVolume };

// Whether the existing path is a simulated subvolume root or lies under a
// simulated volume. Reads the state without the lock: it is replaced whole.
bool Check(const std::string &raw, Ask ask) {
    if (raw.empty()) return false;
    std::string path = StatePath();
    if (path.empty()) return false;
    Guard guard;
    ErrnoKeeper keep;
    try {
        State st;
        if (LoadState(path, &st) != 0 || st.subvols.empty()) return false;
        std::string where = NormalizePath(raw);
        if (where.empty()) return false;
        if (ask == Ask::kSubvolRoot) return st.FindSubvol(where) != nullptr;
        return st.Innermost(where, true) != nullptr;
    } catch (...) {
        return false;
    }
}

// Cheap tests first: nothing is looked up for a call that failed, for a
// non-directory (subvolume roots are directories), or inside the simulator's
// own work.
bool Skip(int result) { return result != 0 || Guard::Inside() || !StateConfigured(); }

template <typename St>
bool SkipStat(int result, const St *st) {
    return Skip(result) || !S_ISDIR(st->st_mode);
}

template <typename St>
void AdjustStat(St *st, const std::string &path) {
    if (Check(path, Ask::kSubvolRoot)) st->st_ino = kSubvolRootIno;
}

template <typename Fs>
void AdjustStatfs(Fs *fs, const std::string &path) {
    if (Check(path, Ask::kUnderVolume)) fs->f_type = kBtrfsMagic;
}

}  // namespace
}  // namespace ksim

using namespace ksim;

extern "C" {

int stat(const char *path, struct stat *st) __THROW {
    int r = RealStat(path, st);
    if (!SkipStat(r, st)) AdjustStat(st, path);
    return r;
}

int stat64(const char *path, struct stat64 *st) __THROW {
    int r = RealStat64(path, st);
    if (!SkipStat(r, st)) AdjustStat(st, path);
    return r;
}

int lstat(const char *path, struct stat *st) __THROW {
    int r = RealLstat(path, st);
    if (!SkipStat(r, st)) AdjustStat(st, path);
    return r;
}

int lstat64(const char *path, struct stat64 *st) __THROW {
    int r = RealLstat64(path, st);
    if (!SkipStat(r, st)) AdjustStat(st, path);
    return r;
}

int fstat(int fd, struct stat *st) __THROW {
    int r = RealFstat(fd, st);
    if (!SkipStat(r, st)) AdjustStat(st, FdPath(fd));
    return r;
}

int fstat64(int fd, struct stat64 *st) __THROW {
    int r = RealFstat64(fd, st);
    if (!SkipStat(r, st)) AdjustStat(st, FdPath(fd));
    return r;
}

int fstatat(int dirfd, const char *path, struct stat *st, int flags) __THROW {
    int r = RealFstatat(dirfd, path, st, flags);
    if (!SkipStat(r, st)) AdjustStat(st, AtPath(dirfd, path, flags));
    return r;
}

int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags) __THROW {
    int r = RealFstatat64(dirfd, path, st, flags);
    if (!SkipStat(r, st)) AdjustStat(st, AtPath(dirfd, path, flags));
    return r;
}

int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *st) __THROW {
    int r = RealStatx(dirfd, path, flags, mask, st);
    if (Skip(r) || !(st->stx_mask & STATX_TYPE) || !(st->stx_mask & STATX_INO) ||
        !S_ISDIR(st->stx_mode))
        return r;
    if (Check(AtPath(dirfd, path, flags), Ask::kSubvolRoot)) st->stx_ino = kSubvolRootIno;
    return r;
}

int statfs(const char *path, struct statfs *fs) __THROW {
    int r = RealStatfs(path, fs);
    if (!Skip(r)) AdjustStatfs(fs, path);
    return r;
}

int statfs64(const char *path, struct statfs64 *fs) __THROW {
    int r = RealStatfs64(path, fs);
    if (!Skip(r)) AdjustStatfs(fs, path);
    return r;
}

int fstatfs(int fd, struct statfs *fs) __THROW {
    int r = RealFstatfs(fd, fs);
    if (!Skip(r)) AdjustStatfs(fs, FdPath(fd));
    return r;
}

int fstatfs64(int fd, struct statfs64 *fs) __THROW {
    int r = RealFstatfs64(fd, fs);
    if (!Skip(r)) AdjustStatfs(fs, FdPath(fd));
    return r;
}

}  // extern "C"
