// The platform's four btrfs quota requests on descriptors inside simulated
// btrfs volumes; every other ioctl goes to the kernel untouched.
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "paths.h"
#include "real.h"
#include "requests.h"
#include "settle.h"
#include "state.h"

namespace ksim {
namespace {

uint64_t Word(const unsigned char *rec, size_t off) {
    uint64_t v;
    memcpy(&v, rec + off, sizeof v);
    return v;
}

void PutWord(unsigned char *rec, size_t off, uint64_t v) { memcpy(rec + off, &v, sizeof v); }

// Answers one request for the innermost subvolume sv of volume vol. rec holds
// the caller's record; the kernel reads it whole, fills its own fields and
// writes it whole back, so words it does not set come back as they went.
Answer Simulate(State &st, BtrfsSubvol &sv, BtrfsSubvol &vol, uint32_t request,
                unsigned char *rec, void *arg) {
    Answer a;
    bool writes = request == kBtrfsUsrquotaLimit || request == kBtrfsUsrquotaClean;
    if (writes && geteuid() != 0) return Failed(EPERM);
    if (!vol.quota || (request != kBtrfsQgroupQuery && !vol.usrquota)) return Failed(ENOTCONN);
    switch (request) {
    case kBtrfsQgroupQuery:
        PutWord(rec, 0, sv.qgroup.used_bytes);
        PutWord(rec, 8, sv.qgroup.used_logical_bytes);
        PutWord(rec, 32, sv.qgroup.limit_bytes);
        PutWord(rec, 64, sv.qgroup.reserved_bytes);
        break;
    case kBtrfsUsrquotaQuery: {
        ksim_usrquota u{};
        auto it = sv.users.find(Word(rec, 0));
        if (it != sv.users.end()) u = it->second;
        PutWord(rec, 8, u.used_bytes);
        PutWord(rec, 24, u.limit_bytes);
        PutWord(rec, 32, u.reserved_bytes);
        break;
    }
    case kBtrfsUsrquotaLimit:
        sv.users[Word(rec, 0)].limit_bytes = Word(rec, 16);
        a.changed = true;
        return a;
    case kBtrfsUsrquotaClean: {
        // The clean acts on the whole filesystem: every subvolume of the
        // volume, whichever directory of it the descriptor names.
        uint64_t uid = Word(rec, 0);
        for (BtrfsSubvol &s : st.subvols) {
            if (st.VolumeOf(s) == &vol && s.users.erase(uid) > 0) a.changed = true;
        }
        return a;
    }
    }
    if (CopyToCaller(arg, rec, IoctlSize(request)) != 0) a.result = -EFAULT;
    return a;
}

}  // namespace
}  // namespace ksim

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
    using namespace ksim;
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    // The kernel takes the request number as 32 bits.
    uint32_t number = static_cast<uint32_t>(request);
    if (!IsBtrfsRequest(number) || Guard::Inside() || !StateConfigured()) {
        return RealIoctl(fd, request, arg);
    }
    Guard guard;
    int caller_errno = errno;
    // Everything that allocates is inside: no exception leaves the wrapper.
    try {
        const std::string path = StatePath();
        ksim_request req = ksim_request();
        req.kind = KSIM_REQ_IOCTL;
        req.cmd = number;
        req.pid = static_cast<int>(getpid());
        std::string target = FdPath(fd);
        strncpy(req.target, target.c_str(), sizeof req.target - 1);
        size_t len = IoctlSize(number);
        bool copied = CopyFromCaller(req.record, arg, len) == 0;
        req.record_len = copied ? static_cast<uint32_t>(len) : 0;
        std::string where = target.empty() ? std::string() : NormalizePath(target);

        StateTxn txn;
        if (txn.Begin(path) != 0) {
            errno = caller_errno;
            return RealIoctl(fd, request, arg);
        }
        State &st = txn.state();
        BtrfsSubvol *sv = where.empty() ? nullptr : st.Innermost(where, false);
        BtrfsSubvol *vol = sv != nullptr ? st.VolumeOf(*sv) : nullptr;
        return Settle(
            txn, path, req, vol != nullptr, caller_errno,
            [&] {
                if (!copied) return Failed(EFAULT);
                unsigned char rec[sizeof req.record];
                memcpy(rec, req.record, len);
                return Simulate(st, *sv, *vol, number, rec, arg);
            },
            [&] { return RealIoctl(fd, request, arg); });
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}
