/* Preloaded into the tool by a test: every user's group list as the platform
 * gives it, with one more entry that is a null pointer. The platform builds
 * its lists from numeric gids and never hands one out, but a list's items are
 * the platform's to fill; the library reads such an entry as gid 0, and the
 * tool, which computes with the library's rule, must read it the same way. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

#include "orvacore.h"

typedef POLIBCSZLIST (*ListGetFn)(const char *, int);

POLIBCSZLIST OLIBGroupInfoListGet(const char *szUser, int flags) {
    ListGetFn next = (ListGetFn)dlsym(RTLD_NEXT, "OLIBGroupInfoListGet");
    POLIBCSZLIST list = next != NULL ? next(szUser, flags) : NULL;
    if (list == NULL) return NULL;
    if (OLIBCSzListPush(&list, "0") < 0) {
        OLIBCSzListFree(list);
        return NULL;
    }
    free(list->pszItem[list->nItem - 1]);
    list->pszItem[list->nItem - 1] = NULL;
    return list;
}
