/* A C caller of the plain-named functions: unit conversion, and a refused
 * request whose error code is read back from the platform's error state. */
#include <stdio.h>

#include "orvacore.h"
#include "orvaquota.h"

int main(void) {
    int failures = 0;
    float kb = ORVAUnitTrans(4, 1.5f);
    if (kb != 1536.0f) {
        fprintf(stderr, "ORVAUnitTrans(4, 1.5) gave %f\n", kb);
        failures++;
    }
    /* A null device path is refused before the kernel is asked. */
    if (ORVAQuotaSync(0, NULL) != -1 || OLIBCErrGet() != 0x0D00) {
        fprintf(stderr, "ORVAQuotaSync(0, NULL) was not refused with 0x0D00\n");
        failures++;
    }
    printf("plain functions: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
