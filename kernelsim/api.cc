// The control functions of kernelsim.h: each reads or changes the state file
// in one locked step.
#include <errno.h>
#include <limits.h>
#include <string.h>

#include <new>
#include <string>

#include "kernelsim.h"
#include "paths.h"
#include "real.h"
#include "requests.h"
#include "state.h"

namespace ksim {
namespace {

// Runs fn(state) under the lock and writes the state back when fn returns 0 or
// more. fn returns a result (>= 0) or -errno.
template <typename Fn>
int Change(Fn fn) {
    Guard guard;
    try {
        std::string path = StatePath();
        if (path.empty()) {
            errno = EINVAL;
            return -1;
        }
        StateTxn txn;
        if (txn.Begin(path) != 0) return -1;
        int r = fn(txn.state());
        if (r < 0) {
            errno = -r;
            return -1;
        }
        if (txn.Commit() != 0) return -1;
        return r;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    } catch (...) {
        errno = EIO;
        return -1;
    }
}

// Runs fn(state) on the state as it is; no lock is needed to read it.
template <typename Fn>
int Read(Fn fn) {
    Guard guard;
    try {
        std::string path = StatePath();
        if (path.empty()) {
            errno = EINVAL;
            return -1;
        }
        State st;
        if (LoadState(path, &st) != 0) return -1;
        int r = fn(st);
        if (r < 0) {
            errno = -r;
            return -1;
        }
        return r;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    } catch (...) {
        errno = EIO;
        return -1;
    }
}

bool Text(const char *s) { return s != nullptr && s[0] != '\0'; }

bool AllZero(const ksim_dqblk &r) {
    return r.dqb_bhardlimit == 0 && r.dqb_bsoftlimit == 0 && r.dqb_curspace == 0 &&
           r.dqb_ihardlimit == 0 && r.dqb_isoftlimit == 0 && r.dqb_curinodes == 0;
}

int Clamp(uint64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace
}  // namespace ksim

using namespace ksim;

extern "C" {

int ksim_reset(void) {
    Guard guard;
    try {
        std::string path = StatePath();
        if (path.empty()) {
            errno = EINVAL;
            return -1;
        }
        // A state that no longer parses is replaced too.
        StateTxn txn;
        if (txn.Begin(path, false) != 0) return -1;
        if (txn.Commit() != 0 || txn.ClearLog() != 0) return -1;
        return 0;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

int ksim_quota_add_device(const char *dev, int fmt, int on) {
    if (!Text(dev) || fmt <= 0) {
        errno = EINVAL;
        return -1;
    }
    return Change([&](State &st) {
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
    if (!Text(dev) || type < 0 || type >= kQuotaTypes) {
        errno = EINVAL;
        return -1;
    }
    return Change([&](State &st) {
        QuotaDevice *d = st.FindDevice(dev);
        if (d == nullptr) return -ENOENT;
        if (on != 0 && fmt > 0) d->types[type].fmt = fmt;
        d->types[type].on = on != 0;
        return 0;
    });
}

int ksim_quota_type_get(const char *dev, int type, int *fmt, int *on) {
    if (!Text(dev) || type < 0 || type >= kQuotaTypes || fmt == nullptr || on == nullptr) {
        errno = EINVAL;
        return -1;
    }
    QuotaType found;
    int r = Read([&](State &st) {
        QuotaDevice *d = st.FindDevice(dev);
        if (d == nullptr) return -ENOENT;
        found = d->types[type];
        return 0;
    });
    if (r == 0) {
        *fmt = found.fmt;
        *on = found.on;
    }
    return r;
}

int ksim_quota_set_on(const char *dev, int on) {
    return ksim_quota_set_type_on(dev, kUsrQuota, 0, on);
}

int ksim_quota_put_type(const char *dev, int type, uint32_t id, const struct ksim_dqblk *rec) {
    if (!Text(dev) || rec == nullptr || type < 0 || type >= kQuotaTypes) {
        errno = EINVAL;
        return -1;
    }
    return Change([&](State &st) {
        QuotaDevice *d = st.FindDevice(dev);
        if (d == nullptr) return -ENOENT;
        if (AllZero(*rec)) {
            d->records.erase({type, id});
        } else {
            ksim_dqblk r = *rec;
            r.dqb_valid = 0;
            d->records[{type, id}] = r;
        }
        return 0;
    });
}

int ksim_quota_put(const char *dev, uint32_t id, const struct ksim_dqblk *rec) {
    return ksim_quota_put_type(dev, kUsrQuota, id, rec);
}

int ksim_quota_get_type(const char *dev, int type, uint32_t id, struct ksim_dqblk *rec) {
    if (!Text(dev) || rec == nullptr || type < 0 || type >= kQuotaTypes) {
        errno = EINVAL;
        return -1;
    }
    ksim_dqblk found{};
    int r = Read([&](State &st) {
        QuotaDevice *d = st.FindDevice(dev);
        if (d == nullptr) return -ENOENT;
        auto it = d->records.find({type, id});
        if (it == d->records.end()) return 0;
        found = it->second;
        return 1;
    });
    if (r >= 0) *rec = found;
    return r;
}

int ksim_quota_get(const char *dev, uint32_t id, struct ksim_dqblk *rec) {
    return ksim_quota_get_type(dev, kUsrQuota, id, rec);
}

int ksim_quota_sync_count(const char *dev) {
    if (!Text(dev)) {
        errno = EINVAL;
        return -1;
    }
    return Read([&](State &st) {
        QuotaDevice *d = st.FindDevice(dev);
        return d == nullptr ? -ENOENT : Clamp(d->syncs);
    });
}

int ksim_quota_ids(const char *dev, int type, uint32_t *ids, int max) {
    if (!Text(dev) || type < 0 || type >= kQuotaTypes || max < 0 || (max > 0 && ids == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    return Read([&](State &st) {
        QuotaDevice *d = st.FindDevice(dev);
        if (d == nullptr) return -ENOENT;
        int n = 0;
        for (const auto &kv : d->records) {
            if (kv.first.first != type) continue;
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
        if (where.empty()) return -EINVAL;
        BtrfsSubvol *s = st.FindSubvol(where);
        if (s == nullptr) {
            st.subvols.emplace_back();
            s = &st.subvols.back();
            s->path = where;
        }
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
        if (st.FindSubvol(where) != nullptr) return 0;
        // A subvolume lives inside a btrfs filesystem.
        if (st.Innermost(where, true) == nullptr) return -EINVAL;
        st.subvols.emplace_back();
        st.subvols.back().path = where;
        return 0;
    });
}

int ksim_btrfs_set_quota(const char *path, int on) {
    if (!Text(path)) {
        errno = EINVAL;
        return -1;
    }
    std::string where = NormalizePath(path);
    return Change([&](State &st) {
        BtrfsSubvol *s = st.Innermost(where, true);
        if (s == nullptr) return -ENOENT;
        s->quota = on != 0;
        return 0;
    });
}

int ksim_btrfs_set_usrquota(const char *path, int on) {
    if (!Text(path)) {
        errno = EINVAL;
        return -1;
    }
    std::string where = NormalizePath(path);
    return Change([&](State &st) {
        BtrfsSubvol *s = st.Innermost(where, true);
        if (s == nullptr) return -ENOENT;
        s->usrquota = on != 0;
        return 0;
    });
}

int ksim_btrfs_qgroup_put(const char *subvol, const struct ksim_qgroup *q) {
    if (!Text(subvol) || q == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string where = NormalizePath(subvol);
    return Change([&](State &st) {
        BtrfsSubvol *s = st.FindSubvol(where);
        if (s == nullptr) return -ENOENT;
        s->qgroup = *q;
        return 0;
    });
}

int ksim_btrfs_qgroup_get(const char *subvol, struct ksim_qgroup *q) {
    if (!Text(subvol) || q == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string where = NormalizePath(subvol);
    ksim_qgroup found{};
    int r = Read([&](State &st) {
        BtrfsSubvol *s = st.FindSubvol(where);
        if (s == nullptr) return -ENOENT;
        found = s->qgroup;
        return 0;
    });
    if (r == 0) *q = found;
    return r;
}

int ksim_btrfs_usr_put(const char *subvol, uint64_t uid, const struct ksim_usrquota *u) {
    if (!Text(subvol) || u == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string where = NormalizePath(subvol);
    return Change([&](State &st) {
        BtrfsSubvol *s = st.FindSubvol(where);
        if (s == nullptr) return -ENOENT;
        s->users[uid] = *u;
        return 0;
    });
}

int ksim_btrfs_usr_get(const char *subvol, uint64_t uid, struct ksim_usrquota *u) {
    if (!Text(subvol) || u == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string where = NormalizePath(subvol);
    ksim_usrquota found{};
    int r = Read([&](State &st) {
        BtrfsSubvol *s = st.FindSubvol(where);
        if (s == nullptr) return -ENOENT;
        auto it = s->users.find(uid);
        if (it == s->users.end()) return 0;
        found = it->second;
        return 1;
    });
    if (r >= 0) *u = found;
    return r;
}

int ksim_btrfs_usr_ids(const char *subvol, uint64_t *uids, int max) {
    if (!Text(subvol) || max < 0 || (max > 0 && uids == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    std::string where = NormalizePath(subvol);
    return Read([&](State &st) {
        BtrfsSubvol *s = st.FindSubvol(where);
        if (s == nullptr) return -ENOENT;
        int n = 0;
        for (const auto &kv : s->users) {
            if (n < max) uids[n] = kv.first;
            if (n < INT_MAX) ++n;
        }
        return n;
    });
}

int ksim_log_count(void) {
    Guard guard;
    try {
        std::string path = StatePath();
        if (path.empty()) {
            errno = EINVAL;
            return -1;
        }
        std::vector<ksim_request> log;
        if (ReadLog(path, &log) != 0) return -1;
        return Clamp(log.size());
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

int ksim_log_get(int i, struct ksim_request *out) {
    if (out == nullptr || i < 0) {
        errno = EINVAL;
        return -1;
    }
    Guard guard;
    try {
        std::string path = StatePath();
        if (path.empty()) {
            errno = EINVAL;
            return -1;
        }
        std::vector<ksim_request> log;
        if (ReadLog(path, &log) != 0) return -1;
        if (static_cast<size_t>(i) >= log.size()) {
            errno = ERANGE;
            return -1;
        }
        *out = log[static_cast<size_t>(i)];
        return 0;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

int ksim_log_clear(void) {
    Guard guard;
    try {
        std::string path = StatePath();
        if (path.empty()) {
            errno = EINVAL;
            return -1;
        }
        StateTxn txn;
        if (txn.Begin(path, false) != 0) return -1;
        return txn.ClearLog();
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

int ksim_fault_add(uint64_t cmd, int count, int err) {
    if (count <= 0 || err <= 0) {
        errno = EINVAL;
        return -1;
    }
    return Change([&](State &st) {
        Fault f;
        f.cmd = cmd;
        f.count = count;
        f.err = err;
        st.faults.push_back(f);
        return 0;
    });
}

int ksim_fault_pending(uint64_t cmd) {
    return Read([&](State &st) {
        uint64_t n = 0;
        for (const Fault &f : st.faults) {
            if (f.cmd == cmd && f.count > 0) n += static_cast<uint64_t>(f.count);
        }
        return Clamp(n);
    });
}

}  // extern "C"
