// The btrfs quota commands: quota accounting on, off and rescanned, and the
// per-user quota on, each one run of the btrfs tool on the caller's path.
#include "btrfs/btrfs_tool.h"
#include "common/frame.h"
#include "orvacore.h"
#include "orvaquota.h"

namespace {

using orva::btrfs::kBtrfsTool;

enum BtrfsCmd { kQuotaEnable = 0, kQuotaDisable = 1, kQuotaRescan = 2, kUsrquotaEnable = 3 };

// The two words after the tool's path, by command.
struct CmdWords {
    const char *object;
    const char *action;
};
constexpr CmdWords kCmdWords[] = {
    {"quota", "enable"},
    {"quota", "disable"},
    {"quota", "rescan"},
    {"usrquota", "enable"},
};

// Runs the tool for cmd on szPath and returns its result: 0 on success, -1
// when there is no tool or no absolute path, else what the platform's exec
// helper gave.
int RunBtrfsCmd(BtrfsCmd cmd, const char *szPath) {
    // No tool, nothing to switch: a system without it has no btrfs quotas.
    // Asked before the path, so that such a system only says -1.
    if (OLIBCFileExist(kBtrfsTool) == 0) return -1;
    ORVA_CHECK_ARG_SILENT(szPath != nullptr, -1);
    // The path is the tool's last word: one that is not absolute ("--help")
    // would be read as an option.
    ORVA_CHECK_ARG_SILENT(szPath[0] == '/', -1);

    const CmdWords &words = kCmdWords[cmd];
    char *argv[] = {const_cast<char *>(kBtrfsTool), const_cast<char *>(words.object),
                    const_cast<char *>(words.action), const_cast<char *>(szPath), nullptr};
    const int rc = OLIBCExecv(kBtrfsTool, argv, 1);
    if (rc != 0) {
        ORVA_LOG("%s:%d Failed to %s %s %s %s, ret=%d", argv[0], argv[1], argv[2], argv[3], rc);
        ORVA_ERR_SET(orva::kErrOperationFailed);
    }
    return rc;
}

}  // namespace

extern "C" ORVA_EXPORT int ORVABtrfsQuotaOn(const char *szPath) {
    return RunBtrfsCmd(kQuotaEnable, szPath) == 0 ? 0 : -1;
}

extern "C" ORVA_EXPORT int ORVABtrfsQuotaOff(const char *szPath) {
    return RunBtrfsCmd(kQuotaDisable, szPath) == 0 ? 0 : -1;
}

extern "C" ORVA_EXPORT int ORVABtrfsQuotaCheck(const char *szPath) {
    return RunBtrfsCmd(kQuotaRescan, szPath) == 0 ? 0 : -1;
}

extern "C" ORVA_EXPORT int ORVABtrfsUsrQuotaOn(const char *szPath) {
    return RunBtrfsCmd(kUsrquotaEnable, szPath) == 0 ? 0 : -1;
}
