// share-quota get|set: the size limit of a whole btrfs share.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/text.h"
#include "orva_errors.h"

namespace orvacli {

namespace {

int ResolveBtrfsShare(const Context &ctx, const ParsedArgs &args, Target &target) {
    int rc = ResolveShare(ctx, args.Get("share"), target);
    if (rc != kExitOk) return rc;
    if (!target.onBtrfs) {
        return Refuse(orva::kErrNotSupported,
                      "share " + TableCell(target.name) + " is not on btrfs: it has no share quota",
                      kExitUsage);
    }
    return kExitOk;
}

}  // namespace

int CmdShareQuotaGet(Context &ctx, const ParsedArgs &args) {
    Target target;
    int rc = ResolveBtrfsShare(ctx, args, target);
    if (rc != kExitOk) return rc;
    ORVA_QUOTA q = {0, 0, 0};
    if (ORVAQuotaShareQuotaGet(target.share.get(), &q) != 0) {
        return Fail(ctx, "cannot read the quota of share " + TableCell(target.name));
    }
    unsigned long long mb = q.quota <= 0 ? 0 : static_cast<unsigned long long>(q.quota + 0.5f);
    if (args.Has("exact")) {
        printf("%s\t%s\t%llu\t%llu\n", TsvField(target.name).c_str(), MBInBytes(mb).c_str(), q.used,
               q.usedLogical);
    } else {
        printf("share %s: limit %s, used %s (logical %s)\n", TableCell(target.name).c_str(),
               HumanMB(mb).c_str(), HumanBytes(q.used).c_str(), HumanBytes(q.usedLogical).c_str());
    }
    return kExitOk;
}

int CmdShareQuotaSet(Context &ctx, const ParsedArgs &args) {
    unsigned long long mb = 0;
    std::string why;
    if (!ParseSizeMB(args.operands[0], mb, why)) {
        return BadArgument("share-quota set: bad size '" + TableCell(args.operands[0]) + "': " + why);
    }
    Target target;
    int rc = ResolveBtrfsShare(ctx, args, target);
    if (rc != kExitOk) return rc;
    if (!CheckWriteRights("share-quota set")) return kExitFailed;
    if (ORVAQuotaShareQuotaSet(target.share.get(), mb) != 0) {
        return Fail(ctx, "setting the limit of " + target.Label() + " failed");
    }
    printf("%s: limit %s\n", target.Label().c_str(), HumanMB(mb).c_str());
    return kExitOk;
}

}  // namespace orvacli
