// check: whether a write still fits, with the reason in words when it does not.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/text.h"
#include "orva_errors.h"
#include "orvacore.h"

namespace orvacli {

int CmdCheck(Context &ctx, const ParsedArgs &args) {
    unsigned long long bytes = 0;
    std::string why;
    if (!ParseSizeBytes(args.Get("size"), bytes, why) || bytes > 0x7FFFFFFFFFFFFFFFull) {
        return BadArgument("check: bad size '" + TableCell(args.Get("size")) + "': " +
                           (why.empty() ? "too large" : why));
    }
    Who who;
    if (!ResolveUser(ctx, args.Get("user"), false, who)) return kExitFailed;
    std::string path;
    if (!KernelPath(args.Get("path"), true, path, why)) {
        return BadArgument("check: cannot resolve " + TableCell(args.Get("path")) + ": " + why);
    }
    OLIBCErrSetEx(0, "", 0);
    if (ORVAQuotaIsEnoughEx(who.id, path.c_str(), static_cast<long long>(bytes)) == 1) {
        printf("fits: %s more for %s at %s\n", HumanBytes(bytes).c_str(),
               TableCell(who.Display()).c_str(), TableCell(path).c_str());
        return kExitOk;
    }
    const char *reason = nullptr;
    switch (OLIBCErrGet()) {
    case orva::kErrQuotaExceeded: reason = "it would pass the user's quota"; break;
    case orva::kErrShareQuotaExceeded: reason = "it would pass the share's quota"; break;
    case orva::kErrNoSpace: reason = "the filesystem has not enough free space"; break;
    }
    if (reason == nullptr) return Fail(ctx, "cannot check " + TableCell(path));
    printf("does not fit: %s more for %s at %s: %s (error 0x%04X)\n", HumanBytes(bytes).c_str(),
           TableCell(who.Display()).c_str(), TableCell(path).c_str(), reason, OLIBCErrGet());
    return kExitFailed;
}

}  // namespace orvacli
