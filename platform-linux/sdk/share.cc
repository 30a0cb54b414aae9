// Shares: ORVAShareGet, ORVAShareAlloc, ORVAShareFree, ORVAShareNamePathGet and
// ORVAShareEnumByMntPathAndEnumType, from shares.conf under the platform root.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/copy_out.h"
#include "internal/guard.h"
#include "internal/path_match.h"
#include "internal/plat_errors.h"
#include "internal/share_table.h"
#include "internal/volume_table.h"
#include "orvasdk.h"

using namespace orvaplat;

namespace {

// Looks up shares in the loaded share table and answers with heap records, texts in the caller's
// buffers or names pushed onto a list. Records are built by NewShare, which counts each one out,
// and must go back through ORVAShareFree, which releases the texts and counts it in again. The
// look-ups check their arguments first, then load the table inside Guarded and work on entries
// that the table owns.
char *DupOrNull(const char *s) { return s != nullptr ? strdup(s) : nullptr; }

// A new record with copies of the texts; null when memory runs out.
ORVASHARE *NewShare(const char *name, const char *comment, const char *path, int encrypted) {
    auto *rec = static_cast<ORVASHARE *>(calloc(1, sizeof(ORVASHARE)));
    if (rec == nullptr) return nullptr;
    rec->name = DupOrNull(name);
    rec->comment = DupOrNull(comment);
    rec->path = DupOrNull(path);
    rec->encrypted = encrypted;
    // A null copy is a failure only where its source was not null. The calloc left every field
    // null and free accepts null, so all three can be freed whichever copy failed.
    if ((name != nullptr && rec->name == nullptr) ||
        (comment != nullptr && rec->comment == nullptr) ||
        (path != nullptr && rec->path == nullptr)) {
        free(rec->name);
        free(rec->comment);
        free(rec->path);
        free(rec);
        return nullptr;
    }
    // Counted only once the record is complete, so the failure paths above have nothing to take
    // back.
    RecordOut();
    return rec;
}

}  // namespace

ORVAPLAT_API void ORVAShareFree(ORVASHARE *pShare) {
    // Returns before RecordBack, as a null pointer was never counted out.
    if (pShare == nullptr) return;
    free(pShare->name);
    free(pShare->comment);
    free(pShare->path);
    free(pShare);
    RecordBack();
}

ORVAPLAT_API int ORVAShareGet(const char *szName, ORVASHARE **ppShare) {
    ORVAPLAT_FAULT_POINT(-1);
    if (szName == nullptr || *szName == '\0' || ppShare == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        std::shared_ptr<const ShareTable> shares;
        if (!LoadedOrFail(SharedShares(shares))) return -1;
        // Points into the table that shares keeps alive; NewShare copies the texts, so the record
        // outlives both.
        const ShareDef *s = shares->Named(szName);
        if (s == nullptr) {
            PLAT_ERR(kErrNoSuchShare);
            return -1;
        }
        // Whatever *ppShare held is overwritten without being released, unlike in
        // ORVAUserGetByUID, so the caller frees an earlier record first.
        ORVASHARE *rec = NewShare(s->name.c_str(), "", s->path.c_str(), s->encrypted ? 1 : 0);
        if (rec == nullptr) {
            PLAT_ERR(kErrOutOfMemory);
            return -1;
        }
        *ppShare = rec;
        return 0;
    });
}

ORVAPLAT_API ORVASHARE *ORVAShareAlloc(const ORVASHARE *pShare) {
    ORVAPLAT_FAULT_POINT(nullptr);
    if (pShare == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return nullptr;
    }
    // Works from the caller's record alone, without the table: null texts stay null and encrypted
    // is carried over unchanged.
    ORVASHARE *rec = NewShare(pShare->name, pShare->comment, pShare->path, pShare->encrypted);
    if (rec == nullptr) PLAT_ERR(kErrOutOfMemory);
    return rec;
}

// The share holding szPath is the one whose directory, or for an encrypted
// share whose plain view, is the longest one holding the path.
ORVAPLAT_API int ORVAShareNamePathGet(const char *szPath, char *szName, size_t cbName,
                                      char *szDir, size_t cbDir) {
    ORVAPLAT_FAULT_POINT(-1);
    if (szPath == nullptr || *szPath == '\0' || szName == nullptr || cbName == 0 ||
        szDir == nullptr || cbDir == 0) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        std::shared_ptr<const ShareTable> shares;
        if (!LoadedOrFail(SharedShares(shares))) return -1;
        const ShareDef *best = shares->Holding(ResolvedPath(szPath));
        if (best == nullptr) {
            PLAT_ERR(kErrNoSuchShare);
            return -1;
        }
        // Both texts are checked before either is copied, so when the name fits but the directory
        // does not, neither buffer is written.
        if (!FitsIn(best->name, cbName) || !FitsIn(best->path, cbDir)) {
            PLAT_ERR(kErrBufferTooSmall);
            return -1;
        }
        CopyOut(best->name, szName, cbName);
        CopyOut(best->path, szDir, cbDir);
        return 0;
    });
}

// The shares whose directory lies on the volume mounted at szMountPath: the
// volume that holds the directory must be that one, so the shares of a volume
// mounted below it are not counted. type selects nothing here.
ORVAPLAT_API int ORVAShareEnumByMntPathAndEnumType(POLIBCSZLIST *ppList, const char *szMountPath,
                                                   int type) {
    ORVAPLAT_FAULT_POINT(-1);
    (void)type;
    if (ppList == nullptr || *ppList == nullptr || szMountPath == nullptr ||
        *szMountPath == '\0') {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        std::shared_ptr<const ShareTable> shares;
        if (!LoadedOrFail(SharedShares(shares))) return -1;
        std::shared_ptr<const std::vector<VolumeDef>> vols;
        if (!LoadedOrFail(SharedVolumes(vols, nullptr))) return -1;
        // The mount paths are compared as text, so the caller's spelling is normalized first. A
        // path that matches no volume is no error: nothing is pushed and the result is 0.
        std::string mountPath = NormalPath(szMountPath);
        for (const ShareDef &s : shares->all()) {
            // With volumes at /volume1 and /volume1/usb, a share in /volume1/usb/x belongs to the
            // second and is skipped when /volume1 is asked for.
            const VolumeDef *v = FindVolumeOfPath(*vols, s.path);
            if (v == nullptr || v->mountPath != mountPath) continue;
            // The push may replace the list, hence ppList itself is passed. Names pushed before a
            // failure stay in the caller's list.
            if (OLIBCSzListPush(ppList, s.name.c_str()) < 0) return -1;
        }
        return 0;
    });
}
