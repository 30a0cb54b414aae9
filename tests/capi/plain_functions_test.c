/* Every plain-named function of the public C header, called once from C: the
 * header must stay usable from C, and each name must link and answer. A new
 * plain-named function adds one CALL line.
 *
 * The calls take ways out that need no volume, share or kernel state of their
 * own: argument checks, and a volume that the platform root of this program
 * (tests/capi/root, given in ORVA_PLATFORM_ROOT) only names. */
#include <stdio.h>
#include <string.h>

#include "orvacore.h"
#include "orvaquota.h"

#define ANY_CODE (-1) /* the call must set some code; which one is the kernel's */

static int failures;

/* Checks one call's result and the code it left; the code is cleared first. */
static void Expect(const char *call, long long got, long long want, int code) {
    int now = OLIBCErrGet();
    int codeOk = code == ANY_CODE ? now != 0 : now == code;
    if (got != want || !codeOk) {
        fprintf(stderr, "%s: result %lld (want %lld), code 0x%04X (want 0x%04X)\n", call, got,
                want, (unsigned)now, (unsigned)code);
        ++failures;
    }
}

#define CALL(expr, want, code)                                                   \
    do {                                                                         \
        OLIBCErrSetEx(0, "c", 0);                                                \
        long long got_ = (long long)(expr);                                      \
        Expect(#expr, got_, (want), (code));                                     \
    } while (0)

int main(void) {
    ORVA_QUOTA q = {0.0f, 0, 0};
    char buf[256] = "";
    ORVA_UID_QUOTA entry = {1026, {1.0f, 0, 0}};
    ORVA_UID_QUOTA *entries = NULL;
    int count = 0;

    CALL(ORVAUnitTrans(4, 1.5f), 1536, 0);
    CALL(ORVASupportQUOTA(), 1, 0);
    CALL(ORVAQuotaFmtGet(""), -1, ANY_CODE);
    CALL(ORVAQuotaGet(NULL, "/dev/capi-vol", &q), -1, 0x0D00);
    CALL(ORVAQuotaGetByUID(1026, NULL, &q), -1, 0x0D00);
    CALL(ORVAQuotaSetByUID(1026, NULL, &q, 0), -1, 0x0D00);
    CALL(ORVAQuotaSync(0, NULL), -1, 0x0D00);
    CALL(ORVAQuotaShareUserQuotaGetByUID(NULL, 1026, &q), -1, 0x0D00);
    CALL(ORVAQuotaShareUserQuotaGet(NULL, "alice", &q), -1, 0x0D00);
    CALL(ORVAQuotaShareUserQuotaReservedGet(NULL, "alice"), -1, 0x0D00);
    CALL(ORVAQuotaShareUserQuotaSet(NULL, "alice", 1), -1, 0x0D00);
    CALL(ORVAQuotaSubvolumeQuotaGet(NULL, &q), -1, 0x0D00);
    CALL(ORVAQuotaShareQuotaGet(NULL, &q), -1, 0x0D00);
    CALL(ORVAQuotaShareQuotaGetAll(NULL), -1, 0x0D00);
    CALL(ORVAQuotaShareQuotaReservedGet(NULL), -1, 0x0D00);
    CALL(ORVAQuotaShareQuotaSet(NULL, 1), -1, 0x0D00);
    CALL(ORVAQuotaShareUserQuotaGetByShare(NULL, &entries, &count), -1, 0x0D00);
    CALL(ORVAQuotaShareUserQuotaSetByShare(NULL, &entry, 1), -1, 0x0D00);
    /* No btrfs tool under this program's platform root: -1, no code. */
    CALL(ORVABtrfsQuotaOn(NULL), -1, 0);
    CALL(ORVABtrfsQuotaOff(NULL), -1, 0);
    CALL(ORVABtrfsQuotaCheck(NULL), -1, 0);
    CALL(ORVABtrfsUsrQuotaOn(NULL), -1, 0);
    /* The quota tool wrappers check their argument without setting a code. */
    CALL(ORVAQuotaCheck(NULL), -1, 0);
    CALL(ORVAQuotaOn(NULL), -1, 0);
    CALL(ORVAQuotaOff(NULL), -1, 0);
    CALL(ORVAQuotaInit(NULL), -1, 0);
    CALL(ORVAQuotaClean(NULL, 0, "/dev/capi-vol"), -1, 0x0D00);
    CALL(ORVAQuotaIsEnoughEx(1026, NULL, 0), 0, 0x0D00);
    CALL(ORVAQuotaIsEnough(1026, NULL, 0), 0, 0x0D00);
    CALL(ORVAQuotaCleanAllVols(NULL, 0), -1, 0x0D00);
    CALL(ORVAQuotaUsrQuotaRemove(NULL), -1, 0x0D00);
    CALL(ORVAQuotaShareQuotaSync(NULL), -1, 0x0D00);
    CALL(ORVAQuotaShareQuotaClean(NULL), -1, 0x0D00);
    /* Returns nothing; uid 100 carries no quota, and the named volume's store
     * cannot be opened, so nothing is written anywhere. */
    ORVAQuotaUsrQuotaRefresh(100);
    CALL(ORVAQuotaDbPathGet("/capi-volume/docs", buf, sizeof(buf)), 0, 0);
    if (strcmp(buf, "/capi-volume/orvaquota.db") != 0) {
        fprintf(stderr, "ORVAQuotaDbPathGet wrote \"%s\"\n", buf);
        ++failures;
    }

    return failures == 0 ? 0 : 1;
}
