/* The btrfs functions with plain names called from C: the public header must
 * stay usable from a C caller that knows the share record only by its tag. */
#include <stddef.h>

#include "orvaquota.h"

/* Calls each of the four functions with a missing argument; returns how many of
 * them failed with -1. */
int OrvaTestShareUserQuotaFromC(void) {
    struct _tag_ORVASHARE *share = NULL;
    ORVA_QUOTA quota = {0.0f, 0, 0};
    int failed = 0;

    failed += ORVAQuotaShareUserQuotaGetByUID(NULL, 1026, &quota) == -1;
    failed += ORVAQuotaShareUserQuotaGet(share, "alice", &quota) == -1;
    failed += ORVAQuotaShareUserQuotaReservedGet(share, "alice") == -1;
    failed += ORVAQuotaShareUserQuotaSet(share, "alice", 1) == -1;
    return failed;
}

/* Calls each share quota function with a missing argument; returns how many of
 * them failed with -1. */
int OrvaTestShareQuotaFromC(void) {
    struct _tag_ORVASHARE *share = NULL;
    ORVA_QUOTA quota = {0.0f, 0, 0};
    int failed = 0;

    failed += ORVAQuotaSubvolumeQuotaGet(NULL, &quota) == -1;
    failed += ORVAQuotaShareQuotaGet(share, &quota) == -1;
    failed += ORVAQuotaShareQuotaGetAll(share) == -1;
    failed += ORVAQuotaShareQuotaReservedGet(share) == -1;
    failed += ORVAQuotaShareQuotaSet(share, 1) == -1;
    return failed;
}

/* Calls each btrfs quota command without a path; returns how many of them
 * failed with -1. */
int OrvaTestBtrfsCmdFromC(void) {
    int failed = 0;

    failed += ORVABtrfsQuotaOn(NULL) == -1;
    failed += ORVABtrfsQuotaOff(NULL) == -1;
    failed += ORVABtrfsQuotaCheck(NULL) == -1;
    failed += ORVABtrfsUsrQuotaOn(NULL) == -1;
    return failed;
}

/* Calls the lister and the setter of all users' quotas without a share;
 * returns how many of them failed with -1. */
int OrvaTestShareUserQuotaToolFromC(void) {
    struct _tag_ORVASHARE *share = NULL;
    ORVA_UID_QUOTA entry = {1026, {1.0f, 0, 0}};
    ORVA_UID_QUOTA *entries = NULL;
    int count = 0;
    int failed = 0;

    failed += ORVAQuotaShareUserQuotaGetByShare(share, &entries, &count) == -1;
    failed += ORVAQuotaShareUserQuotaSetByShare(share, &entry, 1) == -1;
    return failed;
}
