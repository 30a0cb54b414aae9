// Encrypted shares: OLIBShareIsEncryptionGet and OLIBShareEncryptPathGet. An
// encrypted share's directory holds its contents in encrypted form; its plain
// view is a directory of its own, named in shares.conf.

#include <string>
#include <vector>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/copy_out.h"
#include "internal/guard.h"
#include "internal/path_match.h"
#include "internal/plat_errors.h"
#include "internal/share_table.h"
#include "orvasdk.h"

using namespace orvaplat;

ORVAPLAT_API int OLIBShareIsEncryptionGet(const ORVASHARE *pShare, int *pFlag) {
    ORVAPLAT_FAULT_POINT(-1);
    if (pShare == nullptr || pFlag == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    *pFlag = pShare->encrypted != 0 ? 1 : 0;
    return 0;
}

// szSharePath is the share's directory, as its record gives it.
ORVAPLAT_API int OLIBShareEncryptPathGet(const char *szSharePath, char *szBuf, size_t cbBuf) {
    ORVAPLAT_FAULT_POINT(-1);
    if (szSharePath == nullptr || *szSharePath == '\0' || szBuf == nullptr || cbBuf == 0) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        std::shared_ptr<const ShareTable> shares;
        if (!LoadedOrFail(SharedShares(shares))) return -1;
        const ShareDef *s = shares->WithPath(NormalPath(szSharePath));
        if (s == nullptr) {
            PLAT_ERR(kErrNoSuchShare);
            return -1;
        }
        if (!s->encrypted) {
            PLAT_ERR(kErrNotEncrypted);
            return -1;
        }
        if (!CopyOut(s->plainDir, szBuf, cbBuf)) {
            PLAT_ERR(kErrBufferTooSmall);
            return -1;
        }
        return 0;
    });
}
