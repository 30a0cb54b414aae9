/* liborvaquota: the plain-named (C linkage) functions of the volume and btrfs
 * quota layers.
 *
 * Results: 0 on success and -1 on failure unless a function says otherwise. On
 * failure the platform error state (OLIBCErrGet) holds the code, and syslog the
 * line of the failing step. */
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

/* Quota store location. */

/* Writes into szDbPath (room for cbDbPath bytes) the quota store file that
 * governs szPath: the volume's "orvaquota.db" on an ext-family volume, the
 * share's "ORVA@.quota" on a btrfs volume (its "@eaDir" directory is made to
 * exist; the store file is never created). Fails with 0xD900 where that kind of
 * store is not supported, and with 0x0100 when the path and its terminator do
 * not fit; szDbPath is written only on success. */
ORVA_EXPORT int ORVAQuotaDbPathGet(const char *szPath, char *szDbPath,
                                   unsigned long long cbDbPath);

/* Walks over all stores. */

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
