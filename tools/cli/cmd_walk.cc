// Commands that apply stores to the filesystems again or remove what they
// configured: sync, clean, refresh.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/text.h"
#include "orvaquota.h"
#include "orvasdk.h"

namespace orvacli {

int CmdSync(Context &ctx, const ParsedArgs &args) {
    Target target;
    int rc = ResolveTarget(ctx, args, target);
    if (rc != kExitOk) return rc;
    // A volume store is applied again by the library's own sync as well. A
    // share on an ext-family volume has no store of its own: the share sync
    // opens the volume's store for it and writes every configured user and
    // the members of every configured group. A record that names the volume's
    // mount point as its name and its path is such a share, so a volume's
    // store is synced by the same code as a share's, and the library's log
    // lines name the mount point.
    std::string mountPoint = target.vol.mountPath;
    ORVASHARE volumeRoot{};
    volumeRoot.name = &mountPoint[0];
    volumeRoot.path = &mountPoint[0];
    if (ORVAQuotaShareQuotaSync(target.isShare ? target.share.get() : &volumeRoot) != 0) {
        return Fail(ctx, "syncing " + target.Label() + " failed");
    }
    printf("%s: configured quotas written again\n", target.Label().c_str());
    return kExitOk;
}

int CmdClean(Context &ctx, const ParsedArgs &args) {
    Target target;
    int rc = ResolveShare(ctx, args.Get("share"), target);
    if (rc != kExitOk) return rc;
    if (ORVAQuotaShareQuotaClean(target.share.get()) != 0) {
        return Fail(ctx, "cleaning " + target.Label() + " failed");
    }
    printf("%s: store emptied, its users have no limit there now\n", target.Label().c_str());
    return kExitOk;
}

int CmdRefresh(Context &ctx, const ParsedArgs &args) {
    Who who;
    if (!ResolveUser(ctx, args.Get("user"), false, who)) return kExitFailed;
    if (!CheckConfigurable(who.id)) return kExitUsage;
    // The walk reports nothing back; its failures are in the system log.
    ORVAQuotaUsrQuotaRefresh(who.id);
    printf("user %s (%u): effective quota written again in every store\n",
           TableCell(who.Display()).c_str(), who.id);
    return kExitOk;
}

}  // namespace orvacli
