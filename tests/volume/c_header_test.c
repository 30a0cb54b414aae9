/* The public C header must stay usable from C. */
#include <stdio.h>

#include "orvaquota.h"

int main(void) {
    ORVA_QUOTA q = {0.0f, 0, 0};
    if (ORVAUnitTrans(4, 1.5f) != 1536.0f) return 1;
    /* Silent argument check: no kernel request is made. */
    if (ORVAQuotaSync(0, NULL) != -1) return 1;
    (void)q;
    return 0;
}
