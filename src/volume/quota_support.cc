// Capability probes.
#include <strings.h>

#include "orvacore.h"
#include "orvaquota.h"

int ORVASupportQUOTA(void) {
    // Room for four characters and the terminator: enough for "yes" in any case.
    char value[5] = {};
    if (OLIBCFileGetKeyValue("/etc.defaults/orvainfo.conf", "supportquota", value,
                             sizeof(value), 0) <= 0) {
        return 0;
    }
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

bool ORVAQuotaIsUidConfigurable(unsigned int uid) {
    // System accounts (up to 1024) and the platform's guest id carry no quota.
    return uid > 1024 && uid != 50000;
}
