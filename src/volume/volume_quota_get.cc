// Reading one user's classic quota.
#include <string.h>

#include "common/frame.h"
#include "orvaquota.h"
#include "orvasdk.h"
#include "volume/quota_kernel.h"

int ORVAQuotaGet(const char *szName, const char *szDevPath, ORVA_QUOTA *pQuota) {
    ORVA_CHECK_ARG(szName != nullptr, "((void *)0) != szName", -1);
    ORVA_CHECK_ARG(strlen(szName) > 0, "strlen(szName) > 0", -1);
    ORVA_CHECK_ARG(szDevPath != nullptr, "((void *)0) != szDevPath", -1);
    ORVA_CHECK_ARG(strlen(szDevPath) > 0, "strlen(szDevPath) > 0", -1);
    ORVA_CHECK_ARG(pQuota != nullptr, "((void *)0) != pQuota", -1);
    // The record is only written, but callers must hand in a sane one: a
    // negative or NaN quota fails here.
    ORVA_CHECK_ARG(pQuota->quota >= 0, "pQuota->quota >= 0", -1);

    unsigned int uid = 0;
    if (ORVAUserGetUGID(szName, &uid, nullptr) < 0) {
        ORVA_ERR_SET(orva::kErrNoUidForName);
        return -1;
    }
    return orva::ReadUserQuota(uid, szDevPath, pQuota) == 0 ? 0 : -1;
}

int ORVAQuotaGetByUID(unsigned int uid, const char *szDevPath, ORVA_QUOTA *pQuota) {
    ORVA_CHECK_ARG(szDevPath != nullptr, "((void *)0) != szDevPath", -1);
    ORVA_CHECK_ARG(pQuota != nullptr, "NULL != pQuota", -1);
    return orva::ReadUserQuota(uid, szDevPath, pQuota);
}
