/* Declarations of the platform directory library (liborvasdk.so.7): users,
 * groups, shares and encrypted shares. Every function has C linkage; a negative
 * or null result is a failure with the error state set; every Free accepts null. */
#ifndef ORVA_PLATFORM_ORVASDK_H
#define ORVA_PLATFORM_ORVASDK_H

#include <stddef.h>

#include "orvacore.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ORVAUSER {
    char *name;
    unsigned int uid;
    unsigned int gid;  /* primary group */
} ORVAUSER;

typedef struct ORVAGROUP {
    char *name;
    unsigned int gid;
} ORVAGROUP;

typedef struct _tag_ORVASHARE {
    char *name;
    char *comment;
    char *path;        /* the share's directory */
    int encrypted;     /* non-zero for an encrypted share */
} ORVASHARE;

/* *ppUser may hold a record of an earlier call: it is reused on success; on
 * failure it is released and *ppUser set to null. */
int ORVAUserGetByUID(unsigned int uid, ORVAUSER **ppUser);
/* -1 on failure; otherwise *pUid (and *pGid when not null) are written. */
int ORVAUserGetUGID(const char *szName, unsigned int *pUid, unsigned int *pGid);
void ORVAUserFree(ORVAUSER *pUser);

int ORVAGroupGetByGID(unsigned int gid, ORVAGROUP **ppGroup);
void ORVAGroupFree(ORVAGROUP *pGroup);
/* Pushes the names of the group's members into *ppList (which may move). */
int ORVAGroupListMember(const char *szGroup, POLIBCSZLIST *ppList);
/* New list of the gids of the user's groups as decimal text; null on failure. */
POLIBCSZLIST OLIBGroupInfoListGet(const char *szUser, int flags);
/* 1 when the user is a member of the administrators' group, 0 when not,
 * negative on failure. */
int OLIBGroupIsAdminGroupMem(const char *szUser, int flags);

/* *ppShare receives a new record of the named share. */
int ORVAShareGet(const char *szName, ORVASHARE **ppShare);
/* A new copy of *pShare; null on failure. */
ORVASHARE *ORVAShareAlloc(const ORVASHARE *pShare);
void ORVAShareFree(ORVASHARE *pShare);
/* Name and directory of the share that holds szPath. */
int ORVAShareNamePathGet(const char *szPath, char *szName, size_t cbName,
                         char *szDir, size_t cbDir);
/* Pushes the names of the shares on the volume mounted at szMountPath. */
int ORVAShareEnumByMntPathAndEnumType(POLIBCSZLIST *ppList, const char *szMountPath,
                                      int type);
/* *pFlag becomes non-zero for an encrypted share. */
int OLIBShareIsEncryptionGet(const ORVASHARE *pShare, int *pFlag);
/* The directory that holds the plain contents of the encrypted share whose
 * directory is szSharePath. */
int OLIBShareEncryptPathGet(const char *szSharePath, char *szBuf, size_t cbBuf);

#ifdef __cplusplus
}
#endif

#endif
