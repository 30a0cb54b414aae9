// share-quota get|set: the size limit of a whole btrfs share.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/text.h"

namespace orvacli {

namespace {

int ResolveBtrfsShare(const Context &ctx, const ParsedArgs &args, const char *cmd,
                      Target &target) {
    if (!args.Has("share")) return UsageError(std::string(cmd) + ": name the share with --share NAME");
    int rc = ResolveShare(ctx, args.Get("share"), target);
    if (rc != kExitOk) return rc;
    if (!target.onBtrfs) {
        fprintf(stderr, "orvaquota: share %s is not on btrfs: it has no share quota\n",
                TableCell(target.name).c_str());
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace

int CmdShareQuotaGet(Context &ctx, const ParsedArgs &args) {
    if (!args.operands.empty()) return UsageError("share-quota get: takes no operands");
    Target target;
    int rc = ResolveBtrfsShare(ctx, args, "share-quota get", target);
    if (rc != kExitOk) return rc;
    ORVA_QUOTA q = {0, 0, 0};
    if (ORVAQuotaShareQuotaGet(target.share.get(), &q) != 0) {
        return Fail(ctx, "cannot read the quota of share " + TableCell(target.name));
    }
    unsigned long long mb = q.quota <= 0 ? 0 : static_cast<unsigned long long>(q.quota + 0.5f);
    if (args.Has("exact")) {
        printf("%s\t%llu\t%llu\t%llu\n", TsvField(target.name).c_str(), mb * 1048576ULL, q.used,
               q.usedLogical);
    } else {
        printf("share %s: limit %s, used %s (logical %s)\n", TableCell(target.name).c_str(),
               HumanMB(mb).c_str(), HumanBytes(q.used).c_str(), HumanBytes(q.usedLogical).c_str());
    }
    return kExitOk;
}

}  // namespace orvacli
