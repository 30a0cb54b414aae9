// Setting the quotas of many users inside a btrfs share with the btrfs tool.
#include <cmath>
#include <cstdio>

#include "btrfs/btrfs_tool.h"
#include "common/frame.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvasdk.h"
#include "orvastoragecore.h"

using orva::btrfs::kBtrfsTool;

namespace {

// The size text of a limit of quotaMB: the bytes as a whole number, from the
// single-precision product, rounded to the nearest integer. False for a limit
// that is no size (negative, not a number, infinite): its text would not be a
// byte count, and one starting with '-' could be taken by the tool for an
// option.
bool SizeText(float quotaMB, char *szBuf, size_t cbBuf) {
    const double bytes = static_cast<double>(ORVAUnitTrans(0, quotaMB));
    if (!std::isfinite(bytes) || bytes < 0.0) {
        snprintf(szBuf, cbBuf, "%.0f", bytes);
        return false;
    }
    // -0.0 compares equal to 0 but would print as "-0".
    snprintf(szBuf, cbBuf, "%.0f", bytes == 0.0 ? 0.0 : bytes);
    return true;
}

}  // namespace

extern "C" ORVA_EXPORT int ORVAQuotaShareUserQuotaSetByShare(struct _tag_ORVASHARE *pShare,
                                                             const ORVA_UID_QUOTA *pEntries,
                                                             int count) {
    ORVA_CHECK_ARG_SILENT(pShare != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pEntries != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pShare->path != nullptr, -1);
    // The path is the tool's last word: one that is not absolute would be read
    // as an option.
    ORVA_CHECK_ARG_SILENT(pShare->path[0] == '/', -1);

    if (ORVABtrfsIsSubVol(pShare->path) != 1) {
        ORVA_ERR_SET(orva::kErrNotSupported);
        return -1;
    }
    if (count < 1) return 0;

    int result = 0;
    for (int i = 0; i < count; ++i) {
        char uidText[32];
        char sizeText[64];
        snprintf(uidText, sizeof(uidText), "%lu", static_cast<unsigned long>(pEntries[i].uid));
        const bool isSize = SizeText(pEntries[i].record.quota, sizeText, sizeof(sizeText));
        // Users already set stay set when a later one fails.
        if (!isSize || OLIBCExecl(kBtrfsTool, 0xBB, "usrquota", "limit", "-u", uidText, sizeText,
                                  pShare->path, static_cast<char *>(nullptr)) != 0) {
            ORVA_LOG("%s:%d Set userquota of share %s fail: %s, %s bytes.", pShare->path, uidText,
                     sizeText);
            result = -1;
        }
    }
    return result;
}
