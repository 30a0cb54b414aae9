// The control functions of kernelsim.h: each reads or changes the state file
// in one locked step.
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/sysmacros.h>

#include <new>
#include <string>
#include <vector>

#include "kernelsim.h"
#include "paths.h"
#include "real.h"
#include "requests.h"
#include "state.h"

namespace ksim {
namespace {

// Runs fn(path) inside the simulator with the state file's name; fn returns a
// result (>= 0) or -1 with errno. Without a state file the answer is EINVAL.
// No exception leaves: a failed allocation is ENOMEM, anything else EIO.
template <typename Fn>
int AtState(Fn fn) {
    // The guard stands outside the try block so that it also covers the handlers. While it is
    // held, the ioctl wrapper sees Guard::Inside() and hands requests straight to RealIoctl, so
    // the simulator does not answer calls it makes itself.
    Guard guard;
    try {
        std::string path = StatePath();
        if (path.empty()) {
            errno = EINVAL;
            return -1;
        }
        return fn(path);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    } catch (...) {
        errno = EIO;
        return -1;
    }
}

// A result (>= 0) as it is; -errno as -1 with errno set.
int Result(int r) {
    // State callbacks report failure the kernel way, as a negative number: -ENOENT comes in as -2
    // and leaves as -1 with errno 2. A callback must therefore keep real results at zero or above.
    if (r < 0) {
        errno = -r;
        return -1;
    }
    return r;
}

// Runs fn(state) under the lock and writes the state back when fn returns 0 or
// more. fn returns a result (>= 0) or -errno.
template <typename Fn>
int Change(Fn fn) {
    return AtState([&](const std::string &path) {
        StateTxn txn;
        if (txn.Begin(path) != 0) return -1;
        int r = Result(fn(txn.state()));
        // Leaving before Commit drops whatever fn had already altered in the transaction's state,
        // so a refused change is not written even in part.
        if (r < 0) return -1;
        if (txn.Commit() != 0) return -1;
        return r;
    });
}

// Runs fn(state) on the state as it is; no lock is needed to read it.
template <typename Fn>
int Read(Fn fn) {
    return AtState([&](const std::string &path) {
        // fn gets a private copy that is never written back. A callback run through Read may
        // therefore take a non-const State, but its edits vanish with st.
        State st;
        if (LoadState(path, &st) != 0) return -1;
        return Result(fn(st));
    });
}

bool Text(const char *s) { return s != nullptr && s[0] != '\0'; }

// Decides whether ksim_quota_put_type stores a record or erases it. The two grace times and
// dqb_valid do not count: a record with only dqb_btime set is treated as zero and removed.
bool AllZero(const ksim_dqblk &r) {
    return r.dqb_bhardlimit == 0 && r.dqb_bsoftlimit == 0 && r.dqb_curspace == 0 &&
           r.dqb_ihardlimit == 0 && r.dqb_isoftlimit == 0 && r.dqb_curinodes == 0;
}

// Keeps a wide counter from turning negative when it becomes an int, which Result would take for
// an error. A count of 3000000000 is reported as 2147483647.
int Clamp(uint64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

bool TypeOk(int type) { return type >= 0 && type < kQuotaTypes; }

enum class Access { kRead, kChange };

// Runs fn(device) on the simulated device dev, read or changed as access says;
// EINVAL when dev is empty or args_ok is false, ENOENT when dev is not
// simulated. fn returns a result (>= 0) or -errno.
template <typename Fn>
int OnDevice(Access access, const char *dev, bool args_ok, Fn fn) {
    // Arguments are judged before the state file is opened, so a bad argument gives EINVAL even
    // when the device is not simulated either.
    if (!Text(dev) || !args_ok) {
        errno = EINVAL;
        return -1;
    }
    // One lambda serves both paths because Change and Read each pass a State that can be modified.
    // Only the access argument decides whether the edits last, so a callback that writes needs
    // kChange.
    auto on_device = [&](State &st) {
        QuotaDevice *d = st.FindDevice(dev);
        return d == nullptr ? -ENOENT : fn(*d);
    };
    return access == Access::kChange ? Change(on_device) : Read(on_device);
}

// The same for the simulated volume or subvolume whose root is path.
template <typename Fn>
int OnSubvol(Access access, const char *path, bool args_ok, Fn fn) {
    if (!Text(path) || !args_ok) {
        errno = EINVAL;
        return -1;
    }
    // Entries are stored under normalized names by the two add functions, so the lookup has to
    // normalize in the same way to match them.
    std::string where = NormalizePath(path);
    auto on_subvol = [&](State &st) {
        BtrfsSubvol *s = st.FindSubvol(where);
        return s == nullptr ? -ENOENT : fn(*s);
    };
    return access == Access::kChange ? Change(on_subvol) : Read(on_subvol);
}

// Turns one switch of the simulated volume that holds path on or off.
int SetVolumeSwitch(const char *path, bool BtrfsSubvol::*which, int on) {
    if (!Text(path)) {
        errno = EINVAL;
        return -1;
    }
    std::string where = NormalizePath(path);
    return Change([&](State &st) {
        // The path may lie anywhere inside the volume, not just at its root. The pointer to member
        // picks the field, which lets the quota and usrquota switches share this code.
        BtrfsSubvol *s = st.Innermost(where, true);
        if (s == nullptr) return -ENOENT;
        s->*which = on != 0;
        return 0;
    });
}

// Runs fn(log) on the request log, oldest first; fn returns a result (>= 0)
// or -errno.
template <typename Fn>
int WithLog(Fn fn) {
    return AtState([&](const std::string &path) {
        std::vector<ksim_request> log;
        // The log is read afresh on each call, so an index is valid only for the log as it stands
        // at that moment. Clearing it between ksim_log_count and ksim_log_get makes the latter
        // fail with ERANGE.
        if (ReadLog(path, &log) != 0) return -1;
        return Result(fn(log));
    });
}

}  // namespace
}  // namespace ksim

using namespace ksim;

extern "C" {

int ksim_reset(void) {
    return AtState([](const std::string &path) {
        // A state that no longer parses is replaced too.
        StateTxn txn;
        if (txn.Begin(path, false) != 0) return -1;
        if (txn.Commit() != 0 || txn.ClearLog() != 0) return -1;
        return 0;
    });
}

int ksim_quota_add_device(const char *dev, int fmt, int on) {
    if (!Text(dev) || fmt <= 0) {
        errno = EINVAL;
        return -1;
    }
    return Change([&](State &st) {
        // Adding a known device again only updates the format and switch of its user quotas. Its
        // records, sync count and other quota types stay; group and project quotas are set through
        // ksim_quota_set_type_on.
        QuotaDevice *d = st.FindDevice(dev);
        if (d == nullptr) {
            st.devices.emplace_back();
            d = &st.devices.back();
            d->dev = dev;
        }
        d->types[kUsrQuota].fmt = fmt;
        d->types[kUsrQuota].on = on != 0;
        return 0;
    });
}

int ksim_quota_set_type_on(const char *dev, int type, int fmt, int on) {
    return OnDevice(Access::kChange, dev, TypeOk(type), [&](QuotaDevice &d) {
        // The format changes only when the type is switched on with a positive fmt. Switching off,
        // or on with fmt 0 as ksim_quota_set_on does, keeps the stored one: a device added with
        // format 2 still has 2 after an off and on.
        if (on != 0 && fmt > 0) d.types[type].fmt = fmt;
        d.types[type].on = on != 0;
        return 0;
    });
}

int ksim_quota_type_get(const char *dev, int type, int *fmt, int *on) {
    // Both outputs are required. They are written only once the device has been found, so a failed
    // call leaves them as they were.
    bool args_ok = TypeOk(type) && fmt != nullptr && on != nullptr;
    return OnDevice(Access::kRead, dev, args_ok, [&](QuotaDevice &d) {
        *fmt = d.types[type].fmt;
        *on = d.types[type].on;
        return 0;
    });
}

int ksim_quota_set_on(const char *dev, int on) {
    return ksim_quota_set_type_on(dev, kUsrQuota, 0, on);
}

int ksim_quota_put_type(const char *dev, int type, uint32_t id, const struct ksim_dqblk *rec) {
    return OnDevice(Access::kChange, dev, rec != nullptr && TypeOk(type), [&](QuotaDevice &d) {
        // An all-zero record is stored as no record at all, so a later get returns 0 and
        // ksim_quota_ids does not list the id. Erasing an id that has no record is still a
        // success.
        if (AllZero(*rec)) {
            d.records.erase({type, id});
        } else {
            ksim_dqblk r = *rec;
            // dqb_valid tells which fields a request carries and is not part of the stored quota,
            // so the caller's mask is dropped here.
            r.dqb_valid = 0;
            d.records[{type, id}] = r;
        }
        return 0;
    });
}

int ksim_quota_put(const char *dev, uint32_t id, const struct ksim_dqblk *rec) {
    return ksim_quota_put_type(dev, kUsrQuota, id, rec);
}

int ksim_quota_get_type(const char *dev, int type, uint32_t id, struct ksim_dqblk *rec) {
    return OnDevice(Access::kRead, dev, rec != nullptr && TypeOk(type), [&](QuotaDevice &d) {
        // The return value separates an absent record from a stored one: 0 with *rec zeroed, or 1
        // with *rec filled. Callers must test for a negative result to detect failure, not for a
        // nonzero one.
        auto it = d.records.find({type, id});
        *rec = it == d.records.end() ? ksim_dqblk{} : it->second;
        return it == d.records.end() ? 0 : 1;
    });
}

int ksim_quota_get(const char *dev, uint32_t id, struct ksim_dqblk *rec) {
    return ksim_quota_get_type(dev, kUsrQuota, id, rec);
}

int ksim_quota_sync_count(const char *dev) {
    return OnDevice(Access::kRead, dev, true, [](QuotaDevice &d) { return Clamp(d.syncs); });
}

int ksim_quota_ids(const char *dev, int type, uint32_t *ids, int max) {
    // A null array is accepted with max 0, which lets a caller ask for the count first and size
    // its buffer from it.
    bool args_ok = TypeOk(type) && max >= 0 && (max == 0 || ids != nullptr);
    return OnDevice(Access::kRead, dev, args_ok, [&](QuotaDevice &d) {
        int n = 0;
        for (const auto &kv : d.records) {
            if (kv.first.first != type) continue;
            // At most max ids are written, but counting goes on, so the result is the full total.
            // With five ids and max 2, two are stored and 5 is returned; a result above max means
            // the list was cut short.
            if (n < max) ids[n] = kv.first.second;
            if (n < INT_MAX) ++n;
        }
        return n;
    });
}

int ksim_btrfs_add_volume(const char *mount_path) {
    if (!Text(mount_path)) {
        errno = EINVAL;
        return -1;
    }
    std::string where = NormalizePath(mount_path);
    return Change([&](State &st) {
        // NormalizePath can give an empty name even for non-empty text; such a name is refused so
        // that no entry is stored under it.
        if (where.empty()) return -EINVAL;
        BtrfsSubvol *s = st.FindSubvol(where);
        if (s == nullptr) {
            st.subvols.emplace_back();
            s = &st.subvols.back();
            s->path = where;
        }
        // An existing subvolume at this path is turned into a volume and keeps its qgroup and user
        // records. Repeating the call changes nothing more.
        s->volume = true;
        return 0;
    });
}

int ksim_btrfs_add_subvol(const char *path) {
    if (!Text(path)) {
        errno = EINVAL;
        return -1;
    }
    std::string where = NormalizePath(path);
    return Change([&](State &st) {
        if (where.empty()) return -EINVAL;
        // An existing entry, volume or subvolume, counts as success and is left alone, so a setup
        // script can repeat the call.
        if (st.FindSubvol(where) != nullptr) return 0;
        // A subvolume lives inside a btrfs filesystem.
        if (st.Innermost(where, true) == nullptr) return -EINVAL;
        st.subvols.emplace_back();
        st.subvols.back().path = where;
        return 0;
    });
}

int ksim_btrfs_set_quota(const char *path, int on) {
    return SetVolumeSwitch(path, &BtrfsSubvol::quota, on);
}

int ksim_btrfs_set_usrquota(const char *path, int on) {
    return SetVolumeSwitch(path, &BtrfsSubvol::usrquota, on);
}

int ksim_btrfs_qgroup_put(const char *subvol, const struct ksim_qgroup *q) {
    return OnSubvol(Access::kChange, subvol, q != nullptr, [&](BtrfsSubvol &s) {
        // The whole qgroup is replaced. To alter one field, read it with ksim_btrfs_qgroup_get,
        // edit the copy and put it back.
        s.qgroup = *q;
        return 0;
    });
}

int ksim_btrfs_qgroup_get(const char *subvol, struct ksim_qgroup *q) {
    return OnSubvol(Access::kRead, subvol, q != nullptr, [&](BtrfsSubvol &s) {
        *q = s.qgroup;
        return 0;
    });
}

int ksim_btrfs_usr_put(const char *subvol, uint64_t uid, const struct ksim_usrquota *u) {
    return OnSubvol(Access::kChange, subvol, u != nullptr, [&](BtrfsSubvol &s) {
        // Unlike ksim_quota_put_type, this keeps an all-zero record as an entry:
        // ksim_btrfs_usr_get then returns 1 for it and ksim_btrfs_usr_ids lists it.
        s.users[uid] = *u;
        return 0;
    });
}

int ksim_btrfs_usr_get(const char *subvol, uint64_t uid, struct ksim_usrquota *u) {
    return OnSubvol(Access::kRead, subvol, u != nullptr, [&](BtrfsSubvol &s) {
        auto it = s.users.find(uid);
        *u = it == s.users.end() ? ksim_usrquota{} : it->second;
        return it == s.users.end() ? 0 : 1;
    });
}

int ksim_btrfs_usr_ids(const char *subvol, uint64_t *uids, int max) {
    bool args_ok = max >= 0 && (max == 0 || uids != nullptr);
    return OnSubvol(Access::kRead, subvol, args_ok, [&](BtrfsSubvol &s) {
        int n = 0;
        for (const auto &kv : s.users) {
            // Follows the contract of ksim_quota_ids: no more than max uids are written, while the
            // result is the number of users stored.
            if (n < max) uids[n] = kv.first;
            if (n < INT_MAX) ++n;
        }
        return n;
    });
}

int ksim_log_count(void) {
    return WithLog([](const std::vector<ksim_request> &log) { return Clamp(log.size()); });
}

int ksim_log_get(int i, struct ksim_request *out) {
    if (out == nullptr || i < 0) {
        errno = EINVAL;
        return -1;
    }
    return WithLog([&](const std::vector<ksim_request> &log) {
        // Valid indexes run from 0 to size - 1. With three entries, 2 is the newest request and 3
        // gives ERANGE, which a caller can tell from the EINVAL of a negative index.
        if (static_cast<size_t>(i) >= log.size()) return -ERANGE;
        *out = log[static_cast<size_t>(i)];
        return 0;
    });
}

int ksim_log_clear(void) {
    return AtState([](const std::string &path) {
        StateTxn txn;
        if (txn.Begin(path, false) != 0) return -1;
        // No Commit is made, so only the log is cleared and the simulated devices, volumes and
        // mounts are left as they are.
        return txn.ClearLog();
    });
}


int ksim_fault_add_after(uint64_t cmd, int skip, int count, int err) {
    if (skip < 0 || count <= 0 || err <= 0) {
        errno = EINVAL;
        return -1;
    }
    return Change([&](State &st) {
        Fault f;
        f.cmd = cmd;
        f.count = count;
        f.err = err;
        f.skip = skip;
        // Each call appends its own entry, even for a cmd that already has one, so earlier faults
        // keep their own count, skip and errno.
        st.faults.push_back(f);
        return 0;
    });
}

int ksim_fault_add(uint64_t cmd, int count, int err) {
    return ksim_fault_add_after(cmd, 0, count, err);
}

int ksim_fault_pending(uint64_t cmd) {
    return Read([&](State &st) {
        uint64_t n = 0;
        for (const Fault &f : st.faults) {
            // Only entries with exactly this cmd count, so a fault registered for cmd 0 is not
            // part of another request's total. The sum is 64 bits wide: two entries of 2000000000
            // make 4000000000, which Clamp then cuts to INT_MAX.
            if (f.cmd == cmd && f.count > 0) n += static_cast<uint64_t>(f.count);
        }
        return Clamp(n);
    });
}

int ksim_mount_add(const char *source, const char *mount_path, const char *fstype) {
    if (!Text(source) || !Text(mount_path) || !Text(fstype)) {
        errno = EINVAL;
        return -1;
    }
    // The type is one word of the state file and of the mount table.
    for (const char *p = fstype; *p != '\0'; ++p) {
        // Blanks, control characters, '=' and backslash would break that single word, so a type
        // such as "ext4 rw" is refused before the state is touched.
        if (*p <= ' ' || *p == 0x7f || *p == '=' || *p == '\\') {
            errno = EINVAL;
            return -1;
        }
    }
    std::string where = NormalizePath(mount_path);
    return Change([&](State &st) {
        if (where.empty()) return -EINVAL;
        SimMount *m = st.FindMount(where);
        if (m == nullptr) {
            // Anonymous devices (major 0) with minors from the top of their
            // range, where the host hands out none in practice.
            uint64_t dev = makedev(0, 0xFFF00u + static_cast<unsigned>(st.mounts.size()));
            // The device number was taken from the list's size before this entry is added, so the
            // first mount gets minor 0xFFF00 and the third 0xFFF02. Adding a known path again
            // keeps its number and space figures and replaces only source and type.
            st.mounts.emplace_back();
            m = &st.mounts.back();
            m->path = where;
            m->dev = dev;
        }
        m->source = source;
        m->fstype = fstype;
        return 0;
    });
}

int ksim_mount_set_space(const char *mount_path, uint64_t bsize, uint64_t blocks,
                         uint64_t bfree, uint64_t bavail) {
    if (!Text(mount_path)) {
        errno = EINVAL;
        return -1;
    }
    std::string where = NormalizePath(mount_path);
    return Change([&](State &st) {
        SimMount *m = st.FindMount(where);
        // Space figures belong to a mount that already exists; ksim_mount_add must come first.
        if (m == nullptr) return -ENOENT;
        m->bsize = bsize;
        m->blocks = blocks;
        m->bfree = bfree;
        m->bavail = bavail;
        return 0;
    });
}

}  // extern "C"
