// Commands about places rather than quotas: dbpath, shares.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/targets.h"
#include "cli/text.h"

namespace orvacli {

int CmdDbPath(Context &ctx, const ParsedArgs &args) {
    char path[4096] = {};
    if (ORVAQuotaDbPathGet(AbsolutePath(args.operands[0]).c_str(), path, sizeof path) != 0) {
        return Fail(ctx, "no quota store for " + TableCell(args.operands[0]));
    }
    printf("%s\n", path);
    return kExitOk;
}

int CmdShares(Context &, const ParsedArgs &args) {
    std::vector<TargetName> targets;
    AllTargets(targets);
    for (const TargetName &t : targets) {
        if (t.isShare) printf("%s\n", args.Has("no-header") ? TsvField(t.name).c_str()
                                                           : TableCell(t.name).c_str());
    }
    return kExitOk;
}

}  // namespace orvacli
