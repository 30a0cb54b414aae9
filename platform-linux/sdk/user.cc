// Users: ORVAUserGetByUID, ORVAUserGetUGID and ORVAUserFree.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/guard.h"
#include "internal/plat_errors.h"
#include "orvasdk.h"
#include "sdk/nss_lookup.h"

using namespace orvaplat;

ORVAPLAT_API void ORVAUserFree(ORVAUSER *pUser) {
    if (pUser == nullptr) return;
    free(pUser->name);
    free(pUser);
    RecordBack();
}

// A record that *ppUser already holds is reused: its name is replaced. On
// failure that record is released and *ppUser becomes null, so that no stale
// user stays behind a failed look-up.
ORVAPLAT_API int ORVAUserGetByUID(unsigned int uid, ORVAUSER **ppUser) {
    if (ppUser == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    // An injected failure releases a record held in *ppUser as a real one does.
    int rc = OrvaPlatTestFaultPoint(__func__) != 0 ? -1 : Guarded(-1, [&] {
        UserEntry user;
        if (!FoundOrFail(UserByUid(uid, user), kErrNoSuchUser)) return -1;
        char *name = strdup(user.name.c_str());
        if (name == nullptr) {
            PLAT_ERR(kErrOutOfMemory);
            return -1;
        }
        ORVAUSER *rec = *ppUser;
        if (rec == nullptr) {
            rec = static_cast<ORVAUSER *>(calloc(1, sizeof(ORVAUSER)));
            if (rec == nullptr) {
                free(name);
                PLAT_ERR(kErrOutOfMemory);
                return -1;
            }
            RecordOut();
        } else {
            free(rec->name);
        }
        rec->name = name;
        rec->uid = user.uid;
        rec->gid = user.gid;
        *ppUser = rec;
        return 0;
    });
    if (rc != 0) {
        int saved = errno;
        ORVAUserFree(*ppUser);
        *ppUser = nullptr;
        errno = saved;
    }
    return rc;
}

ORVAPLAT_API int ORVAUserGetUGID(const char *szName, unsigned int *pUid, unsigned int *pGid) {
    ORVAPLAT_FAULT_POINT(-1);
    if (szName == nullptr || *szName == '\0' || pUid == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        UserEntry user;
        if (!FoundOrFail(UserByName(szName, user), kErrNoSuchUser)) return -1;
        *pUid = user.uid;
        if (pGid != nullptr) *pGid = user.gid;
        return 0;
    });
}
