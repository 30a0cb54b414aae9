// The volume records: ORVAMountVolInfoEnum, ORVAMountVolInfoFree and
// ORVAMountVolInfoGet.
//
// Every known volume is listed, mounted or not and ready or not, with its flags
// set accordingly: callers decide what to skip. The flags and kind arguments of
// the enumeration select nothing here.
#include <stdlib.h>

#include <vector>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/guard.h"
#include "internal/plat_errors.h"
#include "internal/volume_table.h"
#include "orvastoragecore.h"
#include "storagecore/volume_record.h"

using namespace orvaplat;

// Turns volume definitions into fixed-size records, either as a linked list in table order or in
// one record of the caller's. Each listed record is counted out when linked and taken back one by
// one here, so a partly built list can be released the same way.
ORVAPLAT_API void ORVAMountVolInfoFree(ORVAVOLInfo *pList) {
    while (pList != nullptr) {
        ORVAVOLInfo *next = pList->next;
        free(pList);
        RecordBack();
        pList = next;
    }
}

ORVAPLAT_API ORVAVOLInfo *ORVAMountVolInfoEnum(int flags, int kind) {
    ORVAPLAT_FAULT_POINT(nullptr);
    (void)flags;
    (void)kind;
    return Guarded<ORVAVOLInfo *>(nullptr, [&]() -> ORVAVOLInfo * {
        std::shared_ptr<const std::vector<VolumeDef>> vols;
        if (!LoadedOrFail(SharedVolumes(vols, nullptr))) return nullptr;
        ORVAVOLInfo *head = nullptr;
        // tail is the link to fill next: head at first, then the next field of the last record, so
        // appending needs no walk.
        ORVAVOLInfo **tail = &head;
        for (const VolumeDef &v : *vols) {
            auto *rec = static_cast<ORVAVOLInfo *>(calloc(1, sizeof(ORVAVOLInfo)));
            if (rec == nullptr) {
                ORVAMountVolInfoFree(head);
                PLAT_ERR(kErrOutOfMemory);
                return nullptr;
            }
            // This record is neither linked nor counted yet, so it is freed directly, while the
            // earlier ones go through ORVAMountVolInfoFree.
            if (!FillVolInfo(v, rec)) {
                free(rec);
                ORVAMountVolInfoFree(head);
                PLAT_ERR(kErrBufferTooSmall);
                return nullptr;
            }
            *tail = rec;
            tail = &rec->next;
            RecordOut();
        }
        // Also null when there are no volumes, so null alone does not tell a failure.
        return head;
    });
}

ORVAPLAT_API int ORVAMountVolInfoGet(const char *szPath, ORVAVOLInfo *pInfo) {
    ORVAPLAT_FAULT_POINT(-1);
    if (szPath == nullptr || *szPath == '\0' || pInfo == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        VolumeDef v;
        if (!VolumeOfPathOrFail(szPath, v)) return -1;
        // The caller's record is changed only when both texts fit; its next then becomes null.
        if (!FillVolInfo(v, pInfo)) {
            PLAT_ERR(kErrBufferTooSmall);
            return -1;
        }
        return 0;
    });
}
