#include "cli/targets.h"

#include <stdio.h>
#include <unistd.h>

#include "orvaquota_db.h"

namespace orvacli {

namespace {

void FreeVolumes(ORVAVOLInfo *list) { ORVAMountVolInfoFree(list); }
using VolumeList = orva::Owned<ORVAVOLInfo, FreeVolumes>;

}  // namespace

bool AllTargets(const Context &ctx, std::vector<TargetName> &out) {
    out.clear();
    VolumeList vols(ORVAMountVolInfoEnum(0, 2));
    for (ORVAVOLInfo *v = vols.get(); v != nullptr; v = v->next) {
        if (v->mountReady == 0 || v->volumeReady == 0) continue;
        if (v->fsType == ORVA_FSTYPE_EXT3 || v->fsType == ORVA_FSTYPE_EXT4) {
            if (ORVAQuotaDB::SupportExtQuota) out.push_back({false, v->mountPath});
        } else if (v->fsType == ORVA_FSTYPE_BTRFS && ORVAQuotaDB::SupportBtrfsQuota) {
            std::list<std::tr1::shared_ptr<void>> shares;
            if (!ORVABtrfsShareEnum(v->mountPath, shares)) {
                Fail(ctx, std::string("cannot list the shares of ") + v->mountPath);
                return false;
            }
            for (const auto &s : shares) {
                const ORVASHARE *share = static_cast<const ORVASHARE *>(s.get());
                if (share != nullptr && share->name != nullptr) out.push_back({true, share->name});
            }
        }
    }
    return true;
}

Progress::Progress(const char *what, size_t total)
    : what_(what), total_(total), shown_(isatty(STDERR_FILENO) == 1 && total > 1) {}

Progress::~Progress() {
    if (shown_) fprintf(stderr, "\r\033[K");
}

void Progress::Step(size_t i, const std::string &label) {
    if (!shown_) return;
    fprintf(stderr, "\r\033[K%s %zu/%zu: %s", what_, i + 1, total_, label.c_str());
    fflush(stderr);
}

}  // namespace orvacli
