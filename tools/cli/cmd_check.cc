// The write check and the limit of a whole share.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/text.h"
#include "common/errors.h"
#include "orvacore.h"

namespace orvacli {

int CmdCheck(Context &ctx, const ParsedArgs &args) {
    if (!args.operands.empty()) return UsageError("check: takes no operands");
    if (!args.Has("user") || !args.Has("path") || !args.Has("size")) {
        return UsageError("check: needs --user USER --path PATH --size SIZE");
    }
    unsigned long long bytes = 0;
    std::string why;
    if (!ParseSizeBytes(args.Get("size"), bytes, why) || bytes > 0x7FFFFFFFFFFFFFFFull) {
        return BadArgument("check: bad size '" + TableCell(args.Get("size")) + "': " +
                           (why.empty() ? "too large" : why));
    }
    Who who;
    if (!ResolveUser(ctx, args.Get("user"), false, who)) return kExitFailed;
    std::string path = args.Get("path");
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

int CmdShareQuotaSet(Context &ctx, const ParsedArgs &args) {
    if (args.operands.size() != 1) return UsageError("share-quota set: name one SIZE");
    if (!args.Has("share")) return UsageError("share-quota set: name the share with --share NAME");
    unsigned long long mb = 0;
    std::string why;
    if (!ParseSizeMB(args.operands[0], mb, why)) {
        return BadArgument("share-quota set: bad size '" + TableCell(args.operands[0]) + "': " + why);
    }
    Target target;
    int rc = ResolveShare(ctx, args.Get("share"), target);
    if (rc != kExitOk) return rc;
    if (ORVAQuotaShareQuotaSet(target.share.get(), mb) != 0) {
        return Fail(ctx, "setting the limit of " + target.Label() + " failed");
    }
    printf("%s: limit %s\n", target.Label().c_str(), HumanMB(mb).c_str());
    return kExitOk;
}

}  // namespace orvacli
