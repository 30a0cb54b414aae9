/* liborvaquota: the plain-named functions. With C linkage: unit conversion,
 * volume user quota and the quota tools, the space check, btrfs share user
 * quota, share quota and quota commands, the quota store's location and
 * removal, the clean of users on all volumes, and the walks over all stores
 * (user refresh, share sync and clean). For C++ callers only, at the end: the
 * uid test and the btrfs share enumeration. The store handle and the
 * per-share and per-volume quota functions are in orvaquota_db.h.
 *
 * Results: 0 on success and -1 on failure unless a function says otherwise. On
 * failure the platform error state (OLIBCErrGet) holds the code, and syslog the
 * line of the failing step, except where a function says it sets no code. */
#ifndef ORVAQUOTA_H
#define ORVAQUOTA_H

#include "orvaquota_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One quota: the limit in MB (0 = no limit), bytes used, logical bytes used
 * (filled only by the btrfs share quota reader). Owned by the caller. */
typedef struct _tag_ORVA_QUOTA_ {
    float quota;
    unsigned long long used;
    unsigned long long usedLogical;
} ORVA_QUOTA;

/* One user's quota inside a btrfs share: the user's id and the quota (limit
 * in MB, bytes used; usedLogical 0). */
typedef struct _tag_ORVA_UID_QUOTA_ {
    unsigned int uid;
    ORVA_QUOTA record;
} ORVA_UID_QUOTA;

struct _tag_ORVASHARE;

/* Unit conversions, in single precision: value times the factor of kind.
 * 0 MB->bytes, 1 bytes->MB, 2 /1024, 3 GB->MB, 4 MB->KB, 5 KB->MB, 6 /1048576,
 * 7 *1048576. Any other kind gives 0.0. */
ORVA_EXPORT float ORVAUnitTrans(unsigned int kind, float value);

/* 1 when the platform supports classic volume quotas ("supportquota" is yes in
 * the platform configuration), else 0. */
ORVA_EXPORT int ORVASupportQUOTA(void);

/* Volume user quota over the kernel quota interface. szDevPath is the mounted
 * block device of an ext-family volume. */

/* The quota format identifier in use for user quotas (2 for vfsv0), or -1. */
ORVA_EXPORT int ORVAQuotaFmtGet(const char *szDevPath);
/* Reads szName's limit and usage. pQuota->quota must be 0 or more on entry.
 * On failure *pQuota is left unchanged. */
ORVA_EXPORT int ORVAQuotaGet(const char *szName, const char *szDevPath, ORVA_QUOTA *pQuota);
/* Reads uid's limit (MB) and usage (bytes); on failure *pQuota is unchanged. */
ORVA_EXPORT int ORVAQuotaGetByUID(unsigned int uid, const char *szDevPath, ORVA_QUOTA *pQuota);
/* Sets both block limits of uid to pQuota->quota MB (below 4194304 MB), clears
 * inode limits and grace times; with a non-zero sync flag flushes afterwards. */
ORVA_EXPORT int ORVAQuotaSetByUID(unsigned int uid, const char *szDevPath,
                                  const ORVA_QUOTA *pQuota, int sync);
/* Flushes the device's quota state of the given type (low 8 bits; 0 = user). */
ORVA_EXPORT int ORVAQuotaSync(int type, const char *szDevPath);

/* Quota tools on a whole volume, given by its mount point. On an ext-family
 * volume each runs its tool ("/sbin/quotacheck -c -g -u -F vfsv0", "/sbin/quotaon
 * -F vfsv0", "/sbin/quotaoff") as a child process; on btrfs each succeeds
 * without running anything; any other filesystem, or a failed type look-up, is
 * refused. A mount point that is not absolute (it could reach the tool as an
 * option) is refused with 0x0D00 before anything runs; otherwise none sets an
 * error code of its own: a failure's code is the one the tool run or the type
 * look-up left. */
ORVA_EXPORT int ORVAQuotaCheck(const char *szMountPoint);
ORVA_EXPORT int ORVAQuotaOn(const char *szMountPoint);
ORVA_EXPORT int ORVAQuotaOff(const char *szMountPoint);
/* ORVAQuotaCheck, then ORVAQuotaOn; no quotaon after a failed check. */
ORVA_EXPORT int ORVAQuotaInit(const char *szMountPoint);

/* Removes the limits of count users (no limit; usage stays) on the volume of
 * szDevPath and flushes once at the end. Every user is tried; -1 when one of
 * them or the flush failed, with the code of the last failure in the error
 * state. */
ORVA_EXPORT int ORVAQuotaClean(const unsigned int *pUid, unsigned long long count,
                               const char *szDevPath);

/* Space check before a write of size bytes by uid at szPath: free space, then
 * the quotas of the filesystem that holds the path (on btrfs the share's quota
 * and the user's quota in the share, on the ext family the user's classic
 * quota; paths on external devices are not checked against quotas). 1 when the
 * write fits; 0 when it does not (0x2900 free space, 0x6F00 share quota, 0x2400
 * user quota) or when the check failed (the error state holds that step's code,
 * or none for a path that cannot be statfs'd). */
ORVA_EXPORT int ORVAQuotaIsEnoughEx(unsigned int uid, const char *szPath, long long size);
/* As ORVAQuotaIsEnoughEx, with a share quota overrun reported as 0x2400. */
ORVA_EXPORT int ORVAQuotaIsEnough(unsigned int uid, const char *szPath, long long size);

/* Btrfs share user quota. */

/* One user's limit inside one btrfs share (a subvolume), read and set through
 * the platform's btrfs user quota requests. The share-level functions work on
 * the share directory: the share's path, or for an encrypted share the directory
 * of its plain contents; their log lines show that directory. */

/* Reads uid's limit (MB) and usage (bytes) in the subvolume that holds szPath
 * into pQuota->quota and pQuota->used; usedLogical is left as it was. quota and
 * used are set to 0 before szPath is opened, so they read 0 after a failure of
 * the open or the request. */
ORVA_EXPORT int ORVAQuotaShareUserQuotaGetByUID(const char *szPath, unsigned int uid,
                                                ORVA_QUOTA *pQuota);
/* Reads szUserName's limit and usage inside pShare as the reader by uid does.
 * Fails with 0xD900 when the share is not on btrfs and 0x1A00 when the user is
 * unknown, before the record is touched. */
ORVA_EXPORT int ORVAQuotaShareUserQuotaGet(struct _tag_ORVASHARE *pShare,
                                           const char *szUserName, ORVA_QUOTA *pQuota);
/* Prints szUserName's reservation, usage and limit inside pShare (bytes) as
 * three lines on standard output, and nothing on failure. */
ORVA_EXPORT int ORVAQuotaShareUserQuotaReservedGet(struct _tag_ORVASHARE *pShare,
                                                   const char *szUserName);
/* Sets szUserName's limit inside pShare to sizeMB MB (0 is sent as a limit of 0
 * bytes). The size passes through single precision: whole sizes up to 16777216
 * MB are exact, larger ones keep their 24 most significant bits, and sizes of
 * 2^44 MB or more are sent as the largest byte count. Fails with 0x0D00 when the
 * share directory is not a btrfs subvolume. */
ORVA_EXPORT int ORVAQuotaShareUserQuotaSet(struct _tag_ORVASHARE *pShare,
                                           const char *szUserName,
                                           unsigned long long sizeMB);

/* Every user's quota inside a btrfs share at once, through the btrfs tool.
 * Both work on pShare's path as it stands (an encrypted share by its own path)
 * and fail without running the tool: with 0x0D00 when it is not absolute (it
 * could reach the tool as an option), with 0xD900 when it is not a btrfs
 * subvolume. */

/* Lists the users' quotas with "/sbin/btrfs usrquota show -n <path>": *ppEntries
 * receives a new array (malloc) of *pCount elements, one per line of the tool's
 * output that parsed, in the tool's order. Its numbers are read strictly
 * (digits only, a uid of at most 4294967295); a line longer than 127
 * characters is one line that does not parse. Returns 0 when every line parsed
 * and was kept, -1 otherwise; the elements that were kept are handed out with
 * -1 too. Whenever *ppEntries is not null the caller frees it, also with a count
 * of 0. Once the arguments are checked, both are set to null and 0 before
 * anything else is done. */
ORVA_EXPORT int ORVAQuotaShareUserQuotaGetByShare(struct _tag_ORVASHARE *pShare,
                                                  ORVA_UID_QUOTA **ppEntries, int *pCount);
/* Sets each element's limit (record.quota MB, converted to bytes in single
 * precision and rounded to a whole number) with one run of "/sbin/btrfs
 * usrquota limit -u <uid> <bytes> <path>" per element, in array order. A
 * failing run is logged and the next element still applied; the result is then
 * -1, with no code set. An element whose quota is no size (negative, not a
 * number, infinite) is not run and fails the same way. A count below 1 runs
 * nothing and returns 0. Nothing is rolled back. */
ORVA_EXPORT int ORVAQuotaShareUserQuotaSetByShare(struct _tag_ORVASHARE *pShare,
                                                  const ORVA_UID_QUOTA *pEntries, int count);

/* Btrfs share quota. */

/* The size limit of a whole btrfs share (the limit of its qgroup) and its usage.
 * The share-level functions work on the share directory, as the share user
 * quota functions do; they fail with 0xD900 when it is not on btrfs. */

/* Reads the limit (MB), usage on disk and logical usage (bytes) of the subvolume
 * that holds szPath into all three fields of pQuota. They are set to 0 before
 * szPath is opened, so they read 0 after a failure of the open or the request. */
ORVA_EXPORT int ORVAQuotaSubvolumeQuotaGet(const char *szPath, ORVA_QUOTA *pQuota);
/* Reads pShare's limit and usage as ORVAQuotaSubvolumeQuotaGet does for its
 * share directory. A share off btrfs is refused with 0xD900 and no log line,
 * before pQuota is touched. */
ORVA_EXPORT int ORVAQuotaShareQuotaGet(struct _tag_ORVASHARE *pShare, ORVA_QUOTA *pQuota);
/* Prints pShare's usage on disk, logical usage, limit and reservation (bytes)
 * as four lines on standard output, and nothing on failure. */
ORVA_EXPORT int ORVAQuotaShareQuotaGetAll(struct _tag_ORVASHARE *pShare);
/* Prints pShare's reservation, usage and limit (bytes) as three lines on
 * standard output, and nothing on failure. */
ORVA_EXPORT int ORVAQuotaShareQuotaReservedGet(struct _tag_ORVASHARE *pShare);
/* Sets pShare's limit to sizeMB MB by running "/sbin/btrfs qgroup limit <sizeMB>M
 * <share directory>" and waiting for it; every size, 0 included, goes to the
 * tool as it is. A share path or share directory that is not absolute fails with
 * 0x0D00 before the tool runs. A tool that fails gives 0x2A00; the limit is then
 * as the tool left it. */
ORVA_EXPORT int ORVAQuotaShareQuotaSet(struct _tag_ORVASHARE *pShare, unsigned long long sizeMB);

/* Btrfs quota commands. */

/* Each runs "/sbin/btrfs" once with two words and szPath (a path in a btrfs
 * filesystem, passed on unchanged) and waits for it: ORVABtrfsQuotaOn "quota
 * enable", ORVABtrfsQuotaOff "quota disable", ORVABtrfsQuotaCheck "quota rescan"
 * (a rescan of the quota accounting), ORVABtrfsUsrQuotaOn "usrquota enable" (the
 * per-user quota). Without the tool they return -1 at once and leave the error
 * state as it was, even for a null szPath; with it a null szPath, or one that
 * is not absolute (it could reach the tool as an option), fails with 0x0D00
 * before the tool runs, and a tool that fails with 0x2A00. */
ORVA_EXPORT int ORVABtrfsQuotaOn(const char *szPath);
ORVA_EXPORT int ORVABtrfsQuotaOff(const char *szPath);
ORVA_EXPORT int ORVABtrfsQuotaCheck(const char *szPath);
ORVA_EXPORT int ORVABtrfsUsrQuotaOn(const char *szPath);

/* Quota store location. */

/* Writes into szDbPath (room for cbDbPath bytes) the quota store file that
 * governs szPath: the volume's "orvaquota.db" on an ext-family volume, the
 * share's "ORVA@.quota" on a btrfs volume (its "@eaDir" directory is made to
 * exist; the store file is never created). Fails with 0xD900 where that kind of
 * store is not supported, and with 0x0100 when the path and its terminator do
 * not fit; szDbPath is written only on success. */
ORVA_EXPORT int ORVAQuotaDbPathGet(const char *szPath, char *szDbPath,
                                   unsigned long long cbDbPath);

/* Deletes pShare's store file ("ORVA@.quota" in its "@eaDir" directory); a
 * share without one succeeds. The quotas in the filesystem are not touched. */
ORVA_EXPORT int ORVAQuotaUsrQuotaRemove(struct _tag_ORVASHARE *pShare);

/* Cleaning users on all volumes. */

/* Removes the quotas of count users on every ready volume: ORVAQuotaClean on
 * each volume that is not btrfs, the platform's user quota clean request per
 * uid on the mount path of each mounted btrfs volume. One volume's or user's
 * failure does not stop the rest. -1 for a null array or when a clean failed;
 * a btrfs mount path that cannot be opened is logged and skipped without
 * changing the result. */
ORVA_EXPORT int ORVAQuotaCleanAllVols(const unsigned int *uid, unsigned long long count);

/* Walks over all stores. */

/* Rewrites uid's effective quota in every store of the system (every ext
 * volume's and every btrfs share's, each created when missing), save where the
 * user has a row of its own. Failures are logged per store and user. */
ORVA_EXPORT void ORVAQuotaUsrQuotaRefresh(unsigned int uid);
/* Writes again what pShare's store configures: the effective quota of every
 * user with a row and of every member of every group with a row. A missing
 * store is created empty. 0 also when some users could not be written; -1 when
 * the store cannot be opened or read. */
ORVA_EXPORT int ORVAQuotaShareQuotaSync(struct _tag_ORVASHARE *pShare);
/* Drops what pShare's store configures: the store is replaced by an empty one
 * and every user it named (by a row of its own or through a group row) is
 * written with the effective quota of an empty store, 0 (no limit). 0 also
 * when some users could not be written; -1 when the store cannot be opened,
 * read, closed or removed. */
ORVA_EXPORT int ORVAQuotaShareQuotaClean(struct _tag_ORVASHARE *pShare);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <list>
#include <tr1/memory>

/* True when uid may carry a quota: above 1024 and not 50000. */
ORVA_EXPORT bool ORVAQuotaIsUidConfigurable(unsigned int uid);

/* Btrfs share enumeration. */

/* Replaces the contents of shares with the records of the shares under the
 * volume mounted at szMntPath, in the platform's order. Each element owns one
 * share record (an ORVASHARE, stored as void*) and releases it with
 * ORVAShareFree when its last copy goes. A share whose record cannot be read is
 * logged and left out. Returns true when the platform's enumeration succeeded,
 * also with shares left out or none at all; false (shares untouched) for a null
 * szMntPath (0x0D00) or a failed enumeration. When memory runs out while a
 * record is being wrapped or appended, that record is released, std::bad_alloc
 * propagates, and the elements appended before it stay in shares. */
ORVA_EXPORT bool ORVABtrfsShareEnum(const char *szMntPath,
                                    std::list<std::tr1::shared_ptr<void> > &shares);
#endif

#endif
