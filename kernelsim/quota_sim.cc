// quotactl for simulated devices, answered as the kernel's generic quota code
// answers it for an ext4 filesystem; every other call goes to the kernel.
#include <errno.h>
#include <string.h>
#include <sys/quota.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "real.h"
#include "requests.h"
#include "settle.h"
#include "state.h"

namespace ksim {
namespace {

// Bytes of the record that the caller's address holds for a command, as the
// log keeps it. Q_QUOTAON's address is the path of the quota file.
size_t RecordSize(uint32_t command) {
    switch (command) {
    case kQGetQuota:
    case kQSetQuota:
    case kQGetNextQuota:
        return sizeof(ksim_dqblk);
    case kQGetInfo:
    case kQSetInfo:
        return sizeof(DqInfo);
    case kQGetFmt:
        return sizeof(uint32_t);
    default:
        return 0;
    }
}

bool Simulated(uint32_t command) {
    switch (command) {
    case kQSync:
    case kQQuotaOn:
    case kQQuotaOff:
    case kQGetFmt:
    case kQGetInfo:
    case kQSetInfo:
    case kQGetQuota:
    case kQSetQuota:
    case kQGetNextQuota:
        return true;
    default:
        return false;
    }
}

// Copies the record as the caller passed it in; a string for Q_QUOTAON, taken
// byte by byte so that a short string at the end of a mapping is still read.
uint32_t CopyRecord(uint32_t command, const char *addr, unsigned char *out, size_t cap) {
    if (addr == nullptr) return 0;
    if (command == kQQuotaOn) {
        size_t n = 0;
        while (n < cap) {
            if (CopyFromCaller(out + n, addr + n, 1) != 0) break;
            if (out[n++] == '\0') break;
        }
        return static_cast<uint32_t>(n);
    }
    size_t len = RecordSize(command);
    if (len == 0 || len > cap || CopyFromCaller(out, addr, len) != 0) return 0;
    return static_cast<uint32_t>(len);
}

bool InGroup(gid_t gid) {
    if (getegid() == gid) return true;
    int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = getgroups(n, groups.data());
    for (int i = 0; i < n; ++i) {
        if (groups[static_cast<size_t>(i)] == gid) return true;
    }
    return false;
}

// The kernel lets anyone ask for the format, the information and a sync, and
// for the quota of an id the caller owns; everything else needs the
// administrator's capability, which the simulator takes to be root.
bool Permitted(uint32_t command, int type, uint32_t id) {
    if (geteuid() == 0) return true;
    switch (command) {
    case kQGetFmt:
    case kQSync:
    case kQGetInfo:
        return true;
    case kQGetQuota:
        if (type == kUsrQuota && id == geteuid()) return true;
        if (type == kGrpQuota && InGroup(id)) return true;
        return false;
    default:
        return false;
    }
}

// vfsold and vfsv0 keep limits in 32 bits of 1 KB blocks and 32 bits of
// inodes; vfsv1 in signed 64 bits of bytes.
uint64_t MaxSpaceBytes(int fmt) {
    return (fmt == kFmtVfsOld || fmt == kFmtVfsV0) ? (0xffffffffULL << 10) : INT64_MAX;
}
uint64_t MaxInodes(int fmt) {
    return (fmt == kFmtVfsOld || fmt == kFmtVfsV0) ? 0xffffffffULL : INT64_MAX;
}

bool AllZero(const ksim_dqblk &r) {
    return r.dqb_bhardlimit == 0 && r.dqb_bsoftlimit == 0 && r.dqb_curspace == 0 &&
           r.dqb_ihardlimit == 0 && r.dqb_isoftlimit == 0 && r.dqb_curinodes == 0;
}

// Applies the fields of in that dqb_valid selects, then the grace rules: a
// usage at or below its soft limit (or no soft limit) clears the grace time;
// one above it starts the grace period unless the caller gave a time.
int SetQuota(QuotaDevice &d, int type, uint32_t id, const ksim_dqblk &in) {
    QuotaType &qt = d.types[type];
    uint32_t mask = in.dqb_valid;
    // The kernel converts blocks to bytes in 64 bits before it compares.
    uint64_t soft_bytes = in.dqb_bsoftlimit << 10;
    uint64_t hard_bytes = in.dqb_bhardlimit << 10;
    if (((mask & kQifBLimits) &&
         (soft_bytes > MaxSpaceBytes(qt.fmt) || hard_bytes > MaxSpaceBytes(qt.fmt))) ||
        ((mask & kQifILimits) &&
         (in.dqb_isoftlimit > MaxInodes(qt.fmt) || in.dqb_ihardlimit > MaxInodes(qt.fmt)))) {
        return -ERANGE;
    }
    ksim_dqblk r{};
    auto it = d.records.find({type, id});
    if (it != d.records.end()) r = it->second;
    bool check_b = false, check_i = false;
    if (mask & kQifSpace) {
        r.dqb_curspace = in.dqb_curspace;
        check_b = true;
    }
    if (mask & kQifBLimits) {
        r.dqb_bsoftlimit = soft_bytes >> 10;
        r.dqb_bhardlimit = hard_bytes >> 10;
        check_b = true;
    }
    if (mask & kQifInodes) {
        r.dqb_curinodes = in.dqb_curinodes;
        check_i = true;
    }
    if (mask & kQifILimits) {
        r.dqb_isoftlimit = in.dqb_isoftlimit;
        r.dqb_ihardlimit = in.dqb_ihardlimit;
        check_i = true;
    }
    if (mask & kQifBTime) {
        r.dqb_btime = in.dqb_btime;
        check_b = true;
    }
    if (mask & kQifITime) {
        r.dqb_itime = in.dqb_itime;
        check_i = true;
    }
    uint64_t now = static_cast<uint64_t>(time(nullptr));
    if (check_b) {
        if (r.dqb_bsoftlimit == 0 || r.dqb_curspace <= (r.dqb_bsoftlimit << 10)) {
            r.dqb_btime = 0;
        } else if (!(mask & kQifBTime)) {
            r.dqb_btime = now + qt.bgrace;
        }
    }
    if (check_i) {
        if (r.dqb_isoftlimit == 0 || r.dqb_curinodes <= r.dqb_isoftlimit) {
            r.dqb_itime = 0;
        } else if (!(mask & kQifITime)) {
            r.dqb_itime = now + qt.igrace;
        }
    }
    r.dqb_valid = 0;
    // An entry without limits and usage is dropped from the quota file.
    if (AllZero(r)) {
        d.records.erase({type, id});
    } else {
        d.records[{type, id}] = r;
    }
    return 0;
}

Answer Simulate(QuotaDevice &d, uint32_t command, int type, int id, char *addr) {
    Answer a;
    uint32_t uid = static_cast<uint32_t>(id);
    if (type >= kQuotaTypes) return Failed(EINVAL);
    if (!Permitted(command, type, uid)) return Failed(EPERM);
    QuotaType &qt = d.types[type];
    switch (command) {
    case kQSync:
        // A sync writes out the active types and skips the others: it
        // succeeds whether quotas are on or not.
        ++d.syncs;
        a.changed = true;
        return a;
    case kQQuotaOn: {
        struct stat st;
        if (addr == nullptr) {
            a.result = -EFAULT;
        } else if (RealStat(addr, &st) != 0) {
            a.result = -errno;
        } else if (id != kFmtVfsOld && id != kFmtVfsV0 && id != kFmtVfsV1) {
            a.result = -ESRCH;
        } else if (qt.on) {
            a.result = -EBUSY;
        } else {
            qt.on = 1;
            qt.fmt = id;
            a.changed = true;
        }
        return a;
    }
    case kQQuotaOff:
        if (qt.on) {
            qt.on = 0;
            a.changed = true;
        }
        return a;
    case kQGetFmt: {
        if (!qt.on) return Failed(ESRCH);
        uint32_t fmt = static_cast<uint32_t>(qt.fmt);
        if (CopyToCaller(addr, &fmt, sizeof fmt) != 0) a.result = -EFAULT;
        return a;
    }
    case kQGetInfo: {
        if (!qt.on) return Failed(ESRCH);
        DqInfo info{qt.bgrace, qt.igrace, qt.flags, kIifAll};
        if (CopyToCaller(addr, &info, sizeof info) != 0) a.result = -EFAULT;
        return a;
    }
    case kQSetInfo: {
        DqInfo info;
        if (CopyFromCaller(&info, addr, sizeof info) != 0) {
            a.result = -EFAULT;
        } else if ((info.dqi_valid & ~kIifAll) != 0 ||
                   ((info.dqi_valid & kIifFlags) && (info.dqi_flags & ~kDqfRootSquash) != 0)) {
            a.result = -EINVAL;
        } else if (!qt.on) {
            a.result = -ESRCH;
        } else if ((info.dqi_valid & kIifFlags) && (info.dqi_flags & kDqfRootSquash) &&
                   qt.fmt != kFmtVfsOld) {
            a.result = -EINVAL;
        } else {
            if (info.dqi_valid & kIifBGrace) qt.bgrace = info.dqi_bgrace;
            if (info.dqi_valid & kIifIGrace) qt.igrace = info.dqi_igrace;
            if (info.dqi_valid & kIifFlags) qt.flags = info.dqi_flags;
            a.changed = true;
        }
        return a;
    }
    case kQGetQuota: {
        // The id -1 maps to no user or group.
        if (uid == UINT32_MAX) return Failed(EINVAL);
        if (!qt.on) return Failed(ESRCH);
        // An id without an entry reads as all zero, like a fresh one. The
        // kernel clears the whole record first, its padding included.
        ksim_dqblk r;
        memset(&r, 0, sizeof r);
        auto it = d.records.find({type, uid});
        if (it != d.records.end()) {
            const ksim_dqblk &h = it->second;
            r.dqb_bhardlimit = h.dqb_bhardlimit;
            r.dqb_bsoftlimit = h.dqb_bsoftlimit;
            r.dqb_curspace = h.dqb_curspace;
            r.dqb_ihardlimit = h.dqb_ihardlimit;
            r.dqb_isoftlimit = h.dqb_isoftlimit;
            r.dqb_curinodes = h.dqb_curinodes;
            r.dqb_btime = h.dqb_btime;
            r.dqb_itime = h.dqb_itime;
        }
        r.dqb_valid = kQifAll;
        if (CopyToCaller(addr, &r, sizeof r) != 0) a.result = -EFAULT;
        return a;
    }
    case kQGetNextQuota: {
        if (uid == UINT32_MAX) return Failed(EINVAL);
        if (!qt.on) return Failed(ESRCH);
        auto it = d.records.lower_bound({type, uid});
        if (it == d.records.end() || it->first.first != type) return Failed(ENOENT);
        const ksim_dqblk &r = it->second;
        NextDqblk n{r.dqb_bhardlimit, r.dqb_bsoftlimit, r.dqb_curspace, r.dqb_ihardlimit,
                    r.dqb_isoftlimit, r.dqb_curinodes, r.dqb_btime,     r.dqb_itime,
                    kQifAll,          it->first.second};
        if (CopyToCaller(addr, &n, sizeof n) != 0) a.result = -EFAULT;
        return a;
    }
    case kQSetQuota: {
        ksim_dqblk in;
        if (CopyFromCaller(&in, addr, sizeof in) != 0) {
            a.result = -EFAULT;
        } else if (uid == UINT32_MAX) {
            a.result = -EINVAL;
        } else if (!qt.on) {
            a.result = -ESRCH;
        } else {
            a.result = SetQuota(d, type, uid, in);
            a.changed = a.result == 0;
        }
        return a;
    }
    default:
        return Failed(EINVAL);
    }
}

void Describe(ksim_request *req, uint32_t cmd, const char *special, int id) {
    *req = ksim_request();
    req->kind = KSIM_REQ_QUOTACTL;
    req->cmd = cmd;
    req->id = static_cast<uint32_t>(id);
    req->pid = static_cast<int>(getpid());
    if (special != nullptr) {
        strncpy(req->target, special, sizeof req->target - 1);
    }
}

}  // namespace
}  // namespace ksim

extern "C" int quotactl(int cmd, const char *special, int id, caddr_t addr) __THROW {
    using namespace ksim;
    if (Guard::Inside() || !StateConfigured()) return RealQuotactl(cmd, special, id, addr);
    Guard guard;
    int caller_errno = errno;
    // Everything that allocates is inside: no exception leaves the wrapper.
    try {
        const std::string path = StatePath();
        uint32_t word = static_cast<uint32_t>(cmd);
        uint32_t command = word >> 8;
        int type = static_cast<int>(word & 0xff);
        ksim_request req;
        Describe(&req, word, special, id);
        req.record_len = CopyRecord(command, addr, req.record, sizeof req.record);

        StateTxn txn;
        if (txn.Begin(path) != 0) {
            errno = caller_errno;
            return RealQuotactl(cmd, special, id, addr);
        }
        QuotaDevice *dev = Simulated(command) ? txn.state().MatchDevice(special) : nullptr;
        return Settle(
            txn, path, req, dev != nullptr, caller_errno,
            [&] { return Simulate(*dev, command, type, id, addr); },
            [&] { return RealQuotactl(cmd, special, id, addr); });
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}
