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

/* Paths of volumes and subvolumes are stored absolute and normalised (resolved
 * with realpath as far as they exist). Devices are stored as given. Every
 * function fails with EINVAL when KERNELSIM_STATE is unset, and with ENOENT
 * for a device, volume or subvolume that the state does not hold. */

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

/* The same per quota type (0 user, 1 group, 2 project). A device starts with
 * only its user quotas known; the other types are off until switched on.
 * ksim_quota_set_type_on with on != 0 and fmt > 0 also sets the type's format.
 * A record whose limits and usage are all zero is not held (the kernel drops
 * such entries), so putting one removes the id. */
int ksim_quota_set_type_on(const char *dev, int type, int fmt, int on);
/* The format and the on flag of one quota type of dev. */
int ksim_quota_type_get(const char *dev, int type, int *fmt, int *on);
int ksim_quota_put_type(const char *dev, int type, uint32_t id, const struct ksim_dqblk *rec);
int ksim_quota_get_type(const char *dev, int type, uint32_t id, struct ksim_dqblk *rec);
/* The ids that hold a record of type on dev, in ascending order: the first
 * max of them into ids; returns how many there are. */
int ksim_quota_ids(const char *dev, int type, uint32_t *ids, int max);

/* ---- btrfs requests ---------------------------------------------------- */

/* A directory tree that looks like a btrfs filesystem: statfs of any path
 * under it reports the btrfs magic. Its mount path is the filesystem's
 * top-level subvolume, as on btrfs: stat reports inode 256 for it, it carries
 * a qgroup and user entries of its own, and the requests on a descriptor under
 * it but outside every added subvolume are answered for it. */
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
/* The uids with an entry in the subvolume, ascending: the first max into
 * uids; returns how many there are. */
int ksim_btrfs_usr_ids(const char *subvol, uint64_t *uids, int max);

/* Quota accounting ("quota") and per-user quota ("usrquota") of the simulated
 * volume that holds path (any path in it, as the btrfs tool takes), both on
 * when the volume is added. With quota off every one of the
 * four requests fails with ENOTCONN; with usrquota off the three user
 * requests do. The stored numbers are kept either way. */
int ksim_btrfs_set_quota(const char *path, int on);
int ksim_btrfs_set_usrquota(const char *path, int on);

/* ---- mounts ------------------------------------------------------------ */

/* A simulated mount of source (a device path or, for a stacked filesystem such
 * as ecryptfs, its lower directory; stored as given) on the existing directory
 * mount_path, of filesystem type fstype (a word: "ext4", "btrfs",
 * "ecryptfs", ...). Under it, stat reports a device number of the mount's
 * own (the innermost mount wins), statfs the type's magic (ext2/3/4 0xEF53,
 * btrfs 0x9123683E, ecryptfs 0xF15F; other types keep the real one), and
 * setmntent of "/proc/mounts" lists it after the real entries. Adding an
 * existing mount point replaces its source and type. */
int ksim_mount_add(const char *source, const char *mount_path, const char *fstype);
/* statfs figures of the mount at mount_path: block size, total, free and
 * available blocks (f_bsize and f_frsize, f_blocks, f_bfree, f_bavail). Until
 * set, and with bsize 0, the real figures stand. */
int ksim_mount_set_space(const char *mount_path, uint64_t bsize, uint64_t blocks,
                         uint64_t bfree, uint64_t bavail);

/* ---- request log ------------------------------------------------------- */

enum { KSIM_REQ_QUOTACTL = 1, KSIM_REQ_IOCTL = 2 };

/* How a logged request was answered. */
enum {
    KSIM_ROUTE_SIMULATED = 1, /* answered from the simulated state */
    KSIM_ROUTE_FAULTED = 2,   /* failed by an injected fault */
    KSIM_ROUTE_PASSED = 3     /* passed through to the real kernel */
};

/* One quotactl call or one of the four btrfs requests, whichever way it was
 * answered. */
struct ksim_request {
    int kind;               /* KSIM_REQ_* */
    uint64_t cmd;           /* quotactl command word, or ioctl request number */
    uint32_t id;            /* quotactl id; 0 for ioctl */
    char target[4096];      /* quotactl device path, or the path of the fd */
    unsigned char record[80]; /* the record as the caller passed it in */
    uint32_t record_len;    /* bytes of record that are meaningful */
    int result;             /* what the call returned */
    int err;                /* errno when result is not 0 */
    int route;              /* KSIM_ROUTE_* */
    int pid;                /* the process that sent it */
};

/* Number of logged requests; entry i (0 = oldest) into *out. */
int ksim_log_count(void);
int ksim_log_get(int i, struct ksim_request *out);
int ksim_log_clear(void);

/* ---- faults ------------------------------------------------------------ */

/* The next count requests whose command word (quotactl) or request number
 * (ioctl) equals cmd fail with err before reaching the simulated state; cmd 0
 * matches every request to a simulated target. A non-zero cmd also matches a
 * request that would otherwise pass through to the real kernel (a device not
 * in the state, a descriptor outside the simulated volumes). The oldest
 * matching fault is used first. */
int ksim_fault_add(uint64_t cmd, int count, int err);
/* As ksim_fault_add, after the first skip matching requests have been let
 * through (answered as without the fault); they are not counted as pending. */
int ksim_fault_add_after(uint64_t cmd, int skip, int count, int err);
/* Requests still to fail for cmd (0: the faults added with cmd 0). */
int ksim_fault_pending(uint64_t cmd);

#ifdef __cplusplus
}
#endif

#endif
