// stat and statfs as a btrfs filesystem and simulated mounts show them: under a
// simulated volume statfs reports the btrfs magic, and the root directory of a
// simulated subvolume (a volume's mount path included) has inode 256; under a
// simulated mount stat reports the mount's device and statfs its magic and
// figures. The real call answers first; only a successful answer is adjusted.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statfs.h>

#include "paths.h"
#include "real.h"
#include "requests.h"
#include "state.h"

namespace ksim {
namespace {

// The magic statfs reports for a simulated mount's type; 0 keeps the real one.
long MagicOf(const std::string &fstype) {
    if (fstype == "ext2" || fstype == "ext3" || fstype == "ext4") return 0xEF53;
    if (fstype == "btrfs") return kBtrfsMagic;
    if (fstype == "ecryptfs") return 0xF15F;
    return 0;
}

// What the simulated state says about one existing path.
struct Seen {
    bool subvol_root = false;  // the root of a simulated subvolume or volume
    bool under_volume = false; // under a simulated btrfs volume
    size_t volume_len = 0;     // the length of that volume's mount path
    bool mounted = false;      // under a simulated mount, whose figures follow
    size_t mount_len = 0;
    SimMount mount;
};

// The normalised form of the path that the call looked at. A symbolic link
// that the call did not follow is itself the object: its directory is
// resolved, not the link.
std::string Where(const std::string &raw, bool link_itself) {
    if (!link_itself) return NormalizePath(raw);
    size_t slash = raw.find_last_of('/');
    if (slash == std::string::npos) return NormalizePath(".") + "/" + raw;
    std::string dir = NormalizePath(slash == 0 ? "/" : raw.substr(0, slash));
    if (dir.empty()) return dir;
    return (dir == "/" ? "" : dir) + "/" + raw.substr(slash + 1);
}

// Looks the existing path up in the state. Reads the state without the lock:
// it is replaced whole.
bool Look(const std::string &raw, bool link_itself, Seen *seen) {
    if (raw.empty()) return false;
    std::string path = StatePath();
    if (path.empty()) return false;
    Guard guard;
    ErrnoKeeper keep;
    try {
        State st;
        if (LoadState(path, &st) != 0 || (st.subvols.empty() && st.mounts.empty())) return false;
        std::string where = Where(raw, link_itself);
        if (where.empty()) return false;
        if (!st.subvols.empty()) {
            seen->subvol_root = st.FindSubvol(where) != nullptr;
            if (const BtrfsSubvol *v = st.Innermost(where, true)) {
                seen->under_volume = true;
                seen->volume_len = v->path.size();
            }
        }
        if (const SimMount *m = st.MountOf(where)) {
            seen->mounted = true;
            seen->mount_len = m->path.size();
            seen->mount = *m;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Cheap tests first: nothing is looked up for a call that failed or inside the
// simulator's own work.
bool Skip(int result) { return result != 0 || Guard::Inside() || !StateConfigured(); }

// The wrappers are C functions, which nothing may leave as an exception: when
// memory runs out inside the simulator (tests make it run out on purpose),
// the real answer stands.
template <typename F>
void Quietly(F &&adjust) noexcept {
    try {
        adjust();
    } catch (...) {
    }
}

template <typename St>
void AdjustStat(St *st, const std::string &path, bool link_itself) {
    Seen seen;
    if (!Look(path, link_itself && S_ISLNK(st->st_mode), &seen)) return;
    // Subvolume roots are directories; a link to one reports the link.
    if (seen.subvol_root && S_ISDIR(st->st_mode)) st->st_ino = kSubvolRootIno;
    if (seen.mounted) st->st_dev = static_cast<dev_t>(seen.mount.dev);
}

template <typename Fs>
void AdjustStatfs(Fs *fs, const std::string &path) {
    Seen seen;
    if (!Look(path, false, &seen)) return;
    long magic = 0;
    if (seen.mounted) {
        magic = MagicOf(seen.mount.fstype);
        if (seen.mount.bsize != 0) {
            fs->f_bsize = static_cast<decltype(fs->f_bsize)>(seen.mount.bsize);
            fs->f_frsize = static_cast<decltype(fs->f_frsize)>(seen.mount.bsize);
            fs->f_blocks = static_cast<decltype(fs->f_blocks)>(seen.mount.blocks);
            fs->f_bfree = static_cast<decltype(fs->f_bfree)>(seen.mount.bfree);
            fs->f_bavail = static_cast<decltype(fs->f_bavail)>(seen.mount.bavail);
        }
    }
    // A btrfs volume inside the mount (or at its mount point) answers for the
    // filesystem type.
    if (seen.under_volume && (magic == 0 || seen.volume_len > seen.mount_len)) magic = kBtrfsMagic;
    if (magic != 0) fs->f_type = magic;
}

}  // namespace
}  // namespace ksim

using namespace ksim;

extern "C" {

int stat(const char *path, struct stat *st) __THROW {
    int r = RealStat(path, st);
    if (!Skip(r)) Quietly([&] { AdjustStat(st, path, false); });
    return r;
}

int stat64(const char *path, struct stat64 *st) __THROW {
    int r = RealStat64(path, st);
    if (!Skip(r)) Quietly([&] { AdjustStat(st, path, false); });
    return r;
}

int lstat(const char *path, struct stat *st) __THROW {
    int r = RealLstat(path, st);
    if (!Skip(r)) Quietly([&] { AdjustStat(st, path, true); });
    return r;
}

int lstat64(const char *path, struct stat64 *st) __THROW {
    int r = RealLstat64(path, st);
    if (!Skip(r)) Quietly([&] { AdjustStat(st, path, true); });
    return r;
}

int fstat(int fd, struct stat *st) __THROW {
    int r = RealFstat(fd, st);
    if (!Skip(r)) Quietly([&] { AdjustStat(st, FdPath(fd), false); });
    return r;
}

int fstat64(int fd, struct stat64 *st) __THROW {
    int r = RealFstat64(fd, st);
    if (!Skip(r)) Quietly([&] { AdjustStat(st, FdPath(fd), false); });
    return r;
}

int fstatat(int dirfd, const char *path, struct stat *st, int flags) __THROW {
    int r = RealFstatat(dirfd, path, st, flags);
    if (!Skip(r)) {
        Quietly([&] {
            AdjustStat(st, AtPath(dirfd, path, flags), (flags & AT_SYMLINK_NOFOLLOW) != 0);
        });
    }
    return r;
}

int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags) __THROW {
    int r = RealFstatat64(dirfd, path, st, flags);
    if (!Skip(r)) {
        Quietly([&] {
            AdjustStat(st, AtPath(dirfd, path, flags), (flags & AT_SYMLINK_NOFOLLOW) != 0);
        });
    }
    return r;
}

int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *st) __THROW {
    int r = RealStatx(dirfd, path, flags, mask, st);
    if (Skip(r) || !(st->stx_mask & STATX_TYPE)) return r;
    Quietly([&] {
        Seen seen;
        if (!Look(AtPath(dirfd, path, flags),
                  (flags & AT_SYMLINK_NOFOLLOW) != 0 && S_ISLNK(st->stx_mode), &seen))
            return;
        if (seen.subvol_root && (st->stx_mask & STATX_INO) && S_ISDIR(st->stx_mode))
            st->stx_ino = kSubvolRootIno;
        if (seen.mounted) {
            st->stx_dev_major = major(static_cast<dev_t>(seen.mount.dev));
            st->stx_dev_minor = minor(static_cast<dev_t>(seen.mount.dev));
        }
    });
    return r;
}

int statfs(const char *path, struct statfs *fs) __THROW {
    int r = RealStatfs(path, fs);
    if (!Skip(r)) Quietly([&] { AdjustStatfs(fs, path); });
    return r;
}

int statfs64(const char *path, struct statfs64 *fs) __THROW {
    int r = RealStatfs64(path, fs);
    if (!Skip(r)) Quietly([&] { AdjustStatfs(fs, path); });
    return r;
}

int fstatfs(int fd, struct statfs *fs) __THROW {
    int r = RealFstatfs(fd, fs);
    if (!Skip(r)) Quietly([&] { AdjustStatfs(fs, FdPath(fd)); });
    return r;
}

int fstatfs64(int fd, struct statfs64 *fs) __THROW {
    int r = RealFstatfs64(fd, fs);
    if (!Skip(r)) Quietly([&] { AdjustStatfs(fs, FdPath(fd)); });
    return r;
}

}  // extern "C"
