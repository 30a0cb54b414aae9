/* Declarations of the platform storage library (liborvastoragecore.so.7):
 * filesystem types, volumes and mounts, volume path parsing, filesystem
 * information and the btrfs subvolume test. Every function has C linkage; a
 * negative or null result is a failure with the error state set. */
#ifndef ORVA_PLATFORM_ORVASTORAGECORE_H
#define ORVA_PLATFORM_ORVASTORAGECORE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Filesystem type codes. */
enum {
    ORVA_FSTYPE_UNKNOWN = 0,
    ORVA_FSTYPE_EXT3 = 1,  /* ext2 and ext3 */
    ORVA_FSTYPE_EXT4 = 2,
    ORVA_FSTYPE_BTRFS = 3,
    ORVA_FSTYPE_OTHER = 4, /* any other filesystem; no quota support */
};

#define ORVA_VOL_DEVPATH_MAX 256
#define ORVA_VOL_MOUNTPATH_MAX 1024

/* One volume: a plain value with its texts inline, so a copy is whole. */
typedef struct ORVAVOLInfo {
    int fsType;                               /* type code above */
    char devPath[ORVA_VOL_DEVPATH_MAX];       /* block device, e.g. /dev/sda3 */
    int mountReady;                           /* non-zero when mounted */
    char mountPath[ORVA_VOL_MOUNTPATH_MAX];   /* mount point, e.g. /volume1 */
    int volumeReady;                          /* non-zero when usable */
    struct ORVAVOLInfo *next;                 /* next record of an enumeration */
} ORVAVOLInfo;

/* Type code of the filesystem that holds szPath; negative on failure, with errno
 * ENOENT when the path does not exist. */
int ORVAGetFSType(const char *szPath, int flags);

/* Linked list of the volumes (flags 0, kind 2: every mounted data volume); null
 * on failure and when there is none. Release with ORVAMountVolInfoFree. */
ORVAVOLInfo *ORVAMountVolInfoEnum(int flags, int kind);
void ORVAMountVolInfoFree(ORVAVOLInfo *pList);

/* Fills *pInfo (next set to null) with the volume that holds szPath; negative
 * on failure. */
int ORVAMountVolInfoGet(const char *szPath, ORVAVOLInfo *pInfo);

/* Device-kind bits of ORVAVOLPATHINFO. */
enum {
    ORVA_DEVKIND_INTERNAL = 0x1,
    ORVA_DEVKIND_USB = 0x4,    /* external */
    ORVA_DEVKIND_ESATA = 0x8,  /* external */
};

typedef struct _tag_ORVAVOLPATHINFO {
    char szVolPath[ORVA_VOL_MOUNTPATH_MAX]; /* mount point of the volume */
    char szDevPath[ORVA_VOL_DEVPATH_MAX];   /* its device */
    unsigned int devKind;                   /* ORVA_DEVKIND_* bits */
} ORVAVOLPATHINFO;

/* Parses the volume that holds szPath into the caller's zero-filled *pInfo;
 * negative on failure. */
int VolumePathParseEx(const char *szPath, ORVAVOLPATHINFO *pInfo);

/* What is mounted at one mount point. */
typedef struct _tag_ORVAFSINFO {
    char szDevPath[ORVA_VOL_DEVPATH_MAX];
    char szMountPath[ORVA_VOL_MOUNTPATH_MAX];
    int fsType;
} ORVAFSINFO;

/* 1 when something is mounted at szMountPoint: *ppInfo receives a new record,
 * released with FSInfoFree. 0 when nothing is, negative on failure. */
int FSInfoGet(const char *szMountPoint, ORVAFSINFO **ppInfo);
void FSInfoFree(ORVAFSINFO *pInfo);

/* 1 when szPath is the root of a btrfs subvolume, 0 when not, negative on
 * failure. */
int ORVABtrfsIsSubVol(const char *szPath);

#ifdef __cplusplus
}
#endif

#endif
