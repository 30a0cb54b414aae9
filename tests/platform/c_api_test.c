/* The platform headers used from C, as the platform's own C callers do, and
 * every Free function given a null record. */
#include <stdio.h>
#include <string.h>

#include "orvacore.h"
#include "orvafileop.h"
#include "orvasdk.h"
#include "orvastoragecore.h"

static int failures = 0;

/* A failed check is printed and counted but does not end the run, so the checks after it still
   execute and main turns the count into the exit status. */
#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                  \
        }                                                                \
    } while (0)

int main(void) {
    char buf[64];
    POLIBCSZLIST list;

    OLIBCErrSetEx(0x0D00, "c_api_test.c", 42);
    CHECK(OLIBCErrGet() == 0x0D00);
    CHECK(strcmp(OLIBCErrorGetFile(), "c_api_test.c") == 0);
    CHECK(OLIBCErrorGetLine() == 42);

    list = OLIBCSzListAlloc(512);
    CHECK(list != NULL);
    /* The address of list is passed, so the call can store another pointer in it; the reads below
       therefore go through list again instead of a copy taken before the push. */
    CHECK(OLIBCSzListPush(&list, "one") == 0);
    CHECK(list->nItem == 1 && strcmp(list->pszItem[0], "one") == 0);
    CHECK(strcmp(OLIBCSzListGet(list, 0), "one") == 0);
    OLIBCSzListFree(list);

    /* The result is 14 characters of path plus the 7 of "/@eaDir", so 22 bytes with the
       terminator, well inside buf. */
    CHECK(ORVAEADirPath(0, "/volume1/share", buf, sizeof buf) == 0);
    CHECK(strcmp(buf, "/volume1/share/@eaDir") == 0);

    /* Every Free accepts null. */
    OLIBCSzListFree(NULL);
    ORVAUserFree(NULL);
    ORVAGroupFree(NULL);
    ORVAShareFree(NULL);
    ORVAMountVolInfoFree(NULL);
    FSInfoFree(NULL);

    return failures == 0 ? 0 : 1;
}
