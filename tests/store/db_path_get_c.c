/* ORVAQuotaDbPathGet called from C, so that the C header stays usable from C. */
#include "orvaquota.h"

int StoreDbPathGetFromC(const char *szPath, char *szDbPath, unsigned long long cbDbPath) {
    return ORVAQuotaDbPathGet(szPath, szDbPath, cbDbPath);
}
