// Commands that apply stores to the filesystems again or remove what they
// configured: sync, clean, refresh.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/text.h"
#include "orvaquota_db.h"

namespace orvacli {

namespace {

class IdCollector : public ORVAQuotaDB::Callback {
public:
    int Run(unsigned int id, unsigned long long) override {
        ids.push_back(id);
        return 0;
    }
    std::list<unsigned int> ids;
};

// A volume store applied again: every configured user flushed, the members
// of every configured group refreshed, as the library does for a share.
int SyncVolume(const Context &ctx, Target &target) {
    ORVAQuotaDB db;
    if (!db.Open(&target.vol)) return Fail(ctx, "cannot open the quota store of " + target.Label());
    IdCollector users, groups;
    if (!db.ForEach(ORVAQuotaDB::DB_TABLE_USER, users) ||
        !db.ForEach(ORVAQuotaDB::DB_TABLE_GROUP, groups)) {
        return Fail(ctx, "cannot read the quota store of " + target.Label());
    }
    bool ok = db.Flush(users.ids);
    for (unsigned int gid : groups.ids) ok = ORVAQuotaMemberQuotaRefresh(db, gid) && ok;
    if (!ok) return Fail(ctx, "writing some quotas of " + target.Label() + " failed");
    return kExitOk;
}

}  // namespace

int CmdSync(Context &ctx, const ParsedArgs &args) {
    Target target;
    int rc = ResolveTarget(ctx, args, target);
    if (rc != kExitOk) return rc;
    if (target.isShare) {
        if (ORVAQuotaShareQuotaSync(target.share.get()) != 0) {
            return Fail(ctx, "syncing " + target.Label() + " failed");
        }
    } else if ((rc = SyncVolume(ctx, target)) != kExitOk) {
        return rc;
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
