#include "btrfs/share_user_quota_line.h"

#include <cstdio>

namespace orva {
namespace btrfs {

bool ParseUsrquotaLine(const char *szLine, UsrquotaLine *pLine) {
    UsrquotaLine parsed{};
    if (sscanf(szLine, "%*s %lu %llu %*s %llu", &parsed.uid, &parsed.usedBytes,
               &parsed.limitBytes) != 3) {
        return false;
    }
    *pLine = parsed;
    return true;
}

bool FormatUsrquotaItem(const UsrquotaLine &line, char *szBuf, size_t cbBuf) {
    const int n = snprintf(szBuf, cbBuf, "%lu %llu %llu", line.uid, line.usedBytes,
                           line.limitBytes);
    return n >= 0 && static_cast<size_t>(n) < cbBuf;
}

bool ParseUsrquotaItem(const char *szItem, UsrquotaLine *pLine) {
    UsrquotaLine parsed{};
    if (sscanf(szItem, "%lu %llu %llu", &parsed.uid, &parsed.usedBytes, &parsed.limitBytes) !=
        3) {
        return false;
    }
    *pLine = parsed;
    return true;
}

}  // namespace btrfs
}  // namespace orva
