// Commands about places rather than quotas: dbpath.
#include <stdio.h>

#include "cli/commands.h"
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

}  // namespace orvacli
