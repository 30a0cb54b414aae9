// Switching a volume's classic quotas off.
#include "common/frame.h"
#include "orvaquota.h"
#include "volume/quota_tool.h"

int ORVAQuotaOff(const char *szMountPoint) {
    ORVA_CHECK_ARG_BARE(szMountPoint != nullptr, -1);
    // The mount point is the tool's last word: one that is not absolute ("-a",
    // "--help") would be read as an option.
    ORVA_CHECK_ARG(szMountPoint[0] == '/', "'/' == szMountPoint[0]", -1);

    char *const argv[] = {orva::ToolArg("/sbin/quotaoff"), orva::ToolArg(szMountPoint), nullptr};
    int fsType = 0;
    switch (orva::RunQuotaTool(szMountPoint, argv, &fsType)) {
    case orva::QuotaToolOutcome::kDone:
        return 0;
    case orva::QuotaToolOutcome::kToolFailed:
        ORVA_LOG("%s:%d [0x%04X %s:%d]Failed to quotaoff %s. %m", ORVA_ERR_TRIPLE, szMountPoint);
        return -1;
    case orva::QuotaToolOutcome::kRefused:
        break;
    }
    ORVA_LOG("%s:%d [0x%04X %s:%d]Mount point %s(fsType:%d) can't quotaoff.", ORVA_ERR_TRIPLE,
             szMountPoint, fsType);
    return -1;
}
