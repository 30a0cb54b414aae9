// The platform btrfs control requests: their request numbers, the records they
// pass, and the conversion between the records' byte counts and the library's
// MB limits. Every btrfs reader and writer of the library goes through these.
//
// Mainline btrfs does not know these requests; they are part of the platform's
// kernel. Each is sent with ioctl(2) on a descriptor of a directory in a btrfs
// filesystem (the clean request: on a btrfs volume's mount path) and succeeds
// when ioctl returns 0. The caller zero-fills the whole record before every
// request, sets only the fields the library owns, and after success reads only
// the fields the kernel fills. The words marked unused are never set beyond the
// zero fill, nor read.
//
// Every field is an unsigned 64-bit integer in the machine's byte order.
#ifndef ORVA_BTRFS_BTRFS_IOCTL_H
#define ORVA_BTRFS_BTRFS_IOCTL_H

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>

#include "orvaquota.h"

namespace orva {
namespace btrfs {

// BTRFS_IOC_QGROUP_QUERY: usage, limit and reservation of the subvolume that
// holds the directory. The kernel fills every named field.
struct QgroupQueryRecord {
    uint64_t used_bytes;          // bytes the subvolume uses on disk
    uint64_t used_logical_bytes;  // logical bytes the subvolume uses
    uint64_t unused0[2];
    uint64_t limit_bytes;         // the subvolume's limit
    uint64_t unused1[3];
    uint64_t reserved_bytes;      // bytes reserved against the subvolume
};

// BTRFS_IOC_USRQUOTA_QUERY: usage, limit and reservation of one user inside
// the subvolume that holds the directory. The library sets uid, the kernel the
// rest.
struct UsrquotaQueryRecord {
    uint64_t uid;                 // the 32-bit uid, zero-extended
    uint64_t used_bytes;          // bytes charged to the user
    uint64_t unused0;
    uint64_t limit_bytes;         // the user's limit
    uint64_t reserved_bytes;      // bytes reserved for the user
};

// BTRFS_IOC_USRQUOTA_LIMIT: sets one user's limit inside the subvolume that
// holds the directory. The kernel only reads it.
struct UsrquotaLimitRecord {
    uint64_t uid;                 // the 32-bit uid, zero-extended
    uint64_t zero;                // always 0
    uint64_t limit_bytes;         // the new limit
};

// BTRFS_IOC_USRQUOTA_CLEAN: drops one user's quota on the btrfs volume whose
// mount path the descriptor belongs to. The kernel only reads it.
struct UsrquotaCleanRecord {
    uint64_t uid;                 // the 32-bit uid, zero-extended
};

// The request numbers, in the ioctl encoding: direction in bits 30-31 (2: the
// kernel writes the record back, 1: it only reads it), record size in bits
// 16-29, type 0x94 (btrfs) in bits 8-15, number in bits 0-7. The query and the
// clean request share number 252; direction and size keep them apart.
constexpr unsigned long BTRFS_IOC_QGROUP_QUERY = 0x804894FDUL;
constexpr unsigned long BTRFS_IOC_USRQUOTA_QUERY = 0x802894FCUL;
constexpr unsigned long BTRFS_IOC_USRQUOTA_LIMIT = 0x401894FAUL;
constexpr unsigned long BTRFS_IOC_USRQUOTA_CLEAN = 0x400894FCUL;

// The kernel reads these layouts byte for byte; a field that moves would be
// read as another one.
static_assert(sizeof(QgroupQueryRecord) == 72, "qgroup query record size");
static_assert(offsetof(QgroupQueryRecord, used_bytes) == 0, "used_bytes");
static_assert(offsetof(QgroupQueryRecord, used_logical_bytes) == 8, "used_logical_bytes");
static_assert(offsetof(QgroupQueryRecord, limit_bytes) == 32, "limit_bytes");
static_assert(offsetof(QgroupQueryRecord, reserved_bytes) == 64, "reserved_bytes");

static_assert(sizeof(UsrquotaQueryRecord) == 40, "usrquota query record size");
static_assert(offsetof(UsrquotaQueryRecord, uid) == 0, "uid");
static_assert(offsetof(UsrquotaQueryRecord, used_bytes) == 8, "used_bytes");
static_assert(offsetof(UsrquotaQueryRecord, limit_bytes) == 24, "limit_bytes");
static_assert(offsetof(UsrquotaQueryRecord, reserved_bytes) == 32, "reserved_bytes");

static_assert(sizeof(UsrquotaLimitRecord) == 24, "usrquota limit record size");
static_assert(offsetof(UsrquotaLimitRecord, uid) == 0, "uid");
static_assert(offsetof(UsrquotaLimitRecord, zero) == 8, "zero");
static_assert(offsetof(UsrquotaLimitRecord, limit_bytes) == 16, "limit_bytes");

static_assert(sizeof(UsrquotaCleanRecord) == 8, "usrquota clean record size");
static_assert(offsetof(UsrquotaCleanRecord, uid) == 0, "uid");

// The numbers are the encodings of their direction, type, number and record.
constexpr unsigned int kBtrfsIoctlType = 0x94;
static_assert(BTRFS_IOC_QGROUP_QUERY == _IOR(kBtrfsIoctlType, 253, QgroupQueryRecord),
              "BTRFS_IOC_QGROUP_QUERY encoding");
static_assert(BTRFS_IOC_USRQUOTA_QUERY == _IOR(kBtrfsIoctlType, 252, UsrquotaQueryRecord),
              "BTRFS_IOC_USRQUOTA_QUERY encoding");
static_assert(BTRFS_IOC_USRQUOTA_LIMIT == _IOW(kBtrfsIoctlType, 250, UsrquotaLimitRecord),
              "BTRFS_IOC_USRQUOTA_LIMIT encoding");
static_assert(BTRFS_IOC_USRQUOTA_CLEAN == _IOW(kBtrfsIoctlType, 252, UsrquotaCleanRecord),
              "BTRFS_IOC_USRQUOTA_CLEAN encoding");

// Reading a limit: the byte count goes to single precision (round to nearest,
// the whole unsigned range), then bytes to MB. Byte counts above 2^24 keep
// their 24 most significant bits.
inline float LimitBytesToMB(uint64_t limitBytes) {
    return ORVAUnitTrans(1, static_cast<float>(limitBytes));
}

// Writing a limit: the size in MB goes to single precision (round to
// nearest), then MB to bytes, and the product is truncated to a 64-bit byte
// count over the whole unsigned range. Whole sizes up to 2^24 MB convert
// exactly; 16777217 MB is sent as 16777216 MB.
//
// From 2^44 MB on the product reaches 2^64 and no byte count holds it. Such a
// size is sent as the largest byte count, UINT64_MAX: the limit stays at least
// as large as the one asked for, and never wraps to a small number (or to 0,
// which means no limit to our callers).
inline uint64_t MBToLimitBytes(uint64_t sizeMB) {
    // 2^64 as a float; every float below it converts to uint64_t exactly.
    constexpr float kTwoPow64 = 18446744073709551616.0f;
    const float bytes = ORVAUnitTrans(0, static_cast<float>(sizeMB));
    if (!(bytes < kTwoPow64)) return UINT64_MAX;
    if (bytes <= 0.0f) return 0;
    return static_cast<uint64_t>(bytes);
}

}  // namespace btrfs
}  // namespace orva

#endif
