// Numbers and records of the requests the simulator answers, written from the
// kernel's published interface.
#ifndef KSIM_REQUESTS_H
#define KSIM_REQUESTS_H

#include <stdint.h>

#include "kernelsim.h"

namespace ksim {

// quotactl: the command word is (command << 8) | type.
enum : uint32_t {
    kQSync = 0x800001,
    kQQuotaOn = 0x800002,
    kQQuotaOff = 0x800003,
    kQGetFmt = 0x800004,
    kQGetInfo = 0x800005,
    kQSetInfo = 0x800006,
    kQGetQuota = 0x800007,
    kQSetQuota = 0x800008,
    kQGetNextQuota = 0x800009,
};
constexpr uint32_t QuotaCmd(uint32_t command, uint32_t type) { return (command << 8) | (type & 0xff); }

// Quota types, the low byte of the command word.
enum { kUsrQuota = 0, kGrpQuota = 1, kPrjQuota = 2 };

// dqb_valid bits of the quota record.
enum : uint32_t {
    kQifBLimits = 1,
    kQifSpace = 2,
    kQifILimits = 4,
    kQifInodes = 8,
    kQifBTime = 16,
    kQifITime = 32,
    kQifAll = 63,
};

// dqi_valid bits and flags of the quota information record.
enum : uint32_t { kIifBGrace = 1, kIifIGrace = 2, kIifFlags = 4, kIifAll = 7 };
enum : uint32_t { kDqfRootSquash = 1 };

// Quota formats the kernel knows.
enum { kFmtVfsOld = 1, kFmtVfsV0 = 2, kFmtVfsV1 = 4 };

struct NextDqblk {
    uint64_t dqb_bhardlimit;
    uint64_t dqb_bsoftlimit;
    uint64_t dqb_curspace;
    uint64_t dqb_ihardlimit;
    uint64_t dqb_isoftlimit;
    uint64_t dqb_curinodes;
    uint64_t dqb_btime;
    uint64_t dqb_itime;
    uint32_t dqb_valid;
    uint32_t dqb_id;
};

struct DqInfo {
    uint64_t dqi_bgrace;
    uint64_t dqi_igrace;
    uint32_t dqi_flags;
    uint32_t dqi_valid;
};

static_assert(sizeof(ksim_dqblk) == 72, "quota record layout");
static_assert(sizeof(NextDqblk) == 72, "next quota record layout");
static_assert(sizeof(DqInfo) == 24, "quota information layout");

// The platform's btrfs requests: direction, record size, type 0x94, number.
enum : uint32_t {
    kBtrfsQgroupQuery = 0x804894FD,   // 72-byte record, filled by the kernel
    kBtrfsUsrquotaQuery = 0x802894FC, // 40-byte record, filled by the kernel
    kBtrfsUsrquotaLimit = 0x401894FA, // 24-byte record, read by the kernel
    kBtrfsUsrquotaClean = 0x400894FC, // 8-byte record, read by the kernel
};

constexpr uint32_t IoctlSize(uint32_t request) { return (request >> 16) & 0x3fff; }

inline bool IsBtrfsRequest(uint32_t request) {
    return request == kBtrfsQgroupQuery || request == kBtrfsUsrquotaQuery ||
           request == kBtrfsUsrquotaLimit || request == kBtrfsUsrquotaClean;
}

// The magic number statfs reports for btrfs.
constexpr long kBtrfsMagic = 0x9123683E;
// The inode number of every btrfs subvolume's root directory.
constexpr uint64_t kSubvolRootIno = 256;

}  // namespace ksim

#endif
