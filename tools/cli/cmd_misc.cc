// Commands about places rather than quotas: dbpath, shares.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/targets.h"
#include "cli/text.h"

namespace orvacli {

int CmdDbPath(Context &ctx, const ParsedArgs &args) {
    char path[4096] = {};
    std::string given, why;
    // The platform matches the path against shares and volumes by its text:
    // it gets the kernel's name, so that ".." and links lead where they lead.
    if (!KernelPath(args.operands[0], true, given, why)) {
        return BadArgument("dbpath: cannot resolve " + TableCell(args.operands[0]) + ": " + why);
    }
    if (ORVAQuotaDbPathGet(given.c_str(), path, sizeof path) != 0) {
        return Fail(ctx, "no quota store for " + TableCell(given));
    }
    printf("%s\n", TableCell(path).c_str());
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
