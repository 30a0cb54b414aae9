/* The kernel simulator: a preloaded library that answers the quota requests of
 * simulated devices and the platform btrfs requests of simulated subvolumes,
 * passing every other call through to the C library unchanged.
 *
 * State lives in the file named by KERNELSIM_STATE and is locked per operation,
 * so a test, the tools it runs and a command-line run all see one kernel. The
 * functions below read and change that state; they have C linkage so that the
 * kernelsim command, tests and fake tools share them. All return 0 (or a count)
 * on success and -1 with errno on failure unless noted. */
#ifndef KERNELSIM_H
#define KERNELSIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KSIM_STATE_ENV "KERNELSIM_STATE"

/* Empties the state: no devices, no subvolumes, no log, no faults. */
int ksim_reset(void);

/* ---- quotactl ---------------------------------------------------------- */

/* The classic per-id quota record, laid out as the kernel's if_dqblk. */
struct ksim_dqblk {
    uint64_t dqb_bhardlimit; /* KB */
    uint64_t dqb_bsoftlimit; /* KB */
    uint64_t dqb_curspace;   /* bytes */
    uint64_t dqb_ihardlimit;
    uint64_t dqb_isoftlimit;
    uint64_t dqb_curinodes;
    uint64_t dqb_btime;
    uint64_t dqb_itime;
    uint32_t dqb_valid;
};

/* A simulated device (by its path, as passed to quotactl) with user quotas in
 * format fmt (2 = vfsv0), switched on or off. Adding an existing one updates it. */
int ksim_quota_add_device(const char *dev, int fmt, int on);
int ksim_quota_set_on(const char *dev, int on);
/* Stores the record of id on dev as the kernel holds it. */
int ksim_quota_put(const char *dev, uint32_t id, const struct ksim_dqblk *rec);
/* 1 and *rec when dev holds a record for id, 0 when not (rec zeroed). */
int ksim_quota_get(const char *dev, uint32_t id, struct ksim_dqblk *rec);
/* Number of Q_SYNC requests answered for dev. */
int ksim_quota_sync_count(const char *dev);

/* ---- btrfs requests ---------------------------------------------------- */

/* A directory tree that looks like a btrfs filesystem: statfs of any path
 * under it reports the btrfs magic. */
int ksim_btrfs_add_volume(const char *mount_path);
/* A directory under a simulated btrfs volume that is a subvolume root: stat
 * reports inode 256 for it, and the btrfs requests on any descriptor of a
 * directory under it are answered for it (the innermost one wins). */
int ksim_btrfs_add_subvol(const char *path);

struct ksim_qgroup {
    uint64_t used_bytes;
    uint64_t used_logical_bytes;
    uint64_t limit_bytes;
    uint64_t reserved_bytes;
};
int ksim_btrfs_qgroup_put(const char *subvol, const struct ksim_qgroup *q);
int ksim_btrfs_qgroup_get(const char *subvol, struct ksim_qgroup *q);

struct ksim_usrquota {
    uint64_t used_bytes;
    uint64_t limit_bytes;
    uint64_t reserved_bytes;
};
int ksim_btrfs_usr_put(const char *subvol, uint64_t uid, const struct ksim_usrquota *u);
/* 1 and *u when the subvolume holds an entry for uid, 0 when not (u zeroed). */
int ksim_btrfs_usr_get(const char *subvol, uint64_t uid, struct ksim_usrquota *u);

/* ---- request log ------------------------------------------------------- */

enum { KSIM_REQ_QUOTACTL = 1, KSIM_REQ_IOCTL = 2 };

/* One request that reached the simulator (simulated target or injected fault). */
struct ksim_request {
    int kind;               /* KSIM_REQ_* */
    uint64_t cmd;           /* quotactl command word, or ioctl request number */
    uint32_t id;            /* quotactl id; 0 for ioctl */
    char target[4096];      /* quotactl device path, or the directory of the fd */
    unsigned char record[80]; /* the record as the caller passed it in */
    uint32_t record_len;    /* bytes of record that are meaningful */
    int result;             /* what the call returned */
    int err;                /* errno when result is not 0 */
};

/* Number of logged requests; entry i (0 = oldest) into *out. */
int ksim_log_count(void);
int ksim_log_get(int i, struct ksim_request *out);
int ksim_log_clear(void);

/* ---- faults ------------------------------------------------------------ */

/* The next count requests whose command word (quotactl) or request number
 * (ioctl) equals cmd fail with err before reaching the simulated state; cmd 0
 * matches every request to a simulated target. */
int ksim_fault_add(uint64_t cmd, int count, int err);

#ifdef __cplusplus
}
#endif

#endif
