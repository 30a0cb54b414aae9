// Commands that apply stores to the filesystems again or remove what they
// configured: sync, clean, refresh.
#include <stdio.h>

#include <map>
#include <vector>

#include "cli/commands.h"
#include "cli/store_lock.h"
#include "cli/text.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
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
    if (!CheckWriteRights("sync")) return kExitFailed;
    StoreLock lock;
    if (!lock.Take(ctx, target)) return kExitFailed;
    std::string mountPoint = target.vol.mountPath;
    ORVASHARE volumeRoot{};
    volumeRoot.name = &mountPoint[0];
    volumeRoot.path = &mountPoint[0];
    if (ORVAQuotaShareQuotaSync(target.isShare ? target.share.get() : &volumeRoot) != 0) {
        return Fail(ctx, "syncing " + target.Label() + " failed");
    }
    // The sync reports no failure of single users (the system log has them):
    // what the filesystem enforces now is compared with what the store
    // implies for every user the sync writes, as verify does.
    std::vector<Difference> diffs;
    size_t checked = 0;
    if (!FindDifferences(ctx, target, true, diffs, checked)) return kExitFailed;
    if (!diffs.empty()) {
        PrintDifferences(target, diffs);
        fprintf(stderr, "orvaquota: syncing %s: %zu of %s not written (the system log has "
                        "the cause)\n", target.Label().c_str(), diffs.size(),
                Count(checked, "user").c_str());
        return kExitFailed;
    }
    printf("%s: configured quotas written again\n", target.Label().c_str());
    return kExitOk;
}

int CmdClean(Context &ctx, const ParsedArgs &args) {
    Target target;
    int rc = ResolveShare(ctx, args.Get("share"), target);
    if (rc != kExitOk) return rc;
    if (!CheckWriteRights("clean")) return kExitFailed;
    // Held until the end: the store goes and comes back new, and the users it
    // named are written from what was read before.
    StoreLock lock;
    if (!lock.Take(ctx, target)) return kExitFailed;
    // The users the store names, read before it is emptied: each must have no
    // limit in the share afterwards.
    StoreRows rows;
    if (!ReadStore(ctx, target, rows)) return kExitFailed;
    const std::vector<unsigned int> named = Candidates(rows, {});
    if (ORVAQuotaShareQuotaClean(target.share.get()) != 0) {
        return Fail(ctx, "cleaning " + target.Label() + " failed");
    }
    std::map<unsigned int, Enforced> fs;
    if (!ListEnforced(ctx, target, fs)) return kExitFailed;
    size_t left = 0;
    for (unsigned int uid : named) {
        auto it = fs.find(uid);
        if (it == fs.end() || it->second.limitBytes == 0 || !ORVAQuotaIsUidConfigurable(uid)) continue;
        const std::string name = UserName(uid);
        printf("%s: %s (%u): the filesystem still enforces %s\n", target.Label().c_str(),
               TableCell(name.empty() ? std::to_string(uid) : name).c_str(), uid,
               HumanLimit(it->second.limitBytes).c_str());
        ++left;
    }
    if (left != 0) {
        fprintf(stderr, "orvaquota: cleaning %s: the limit of %s not removed (the system log "
                        "has the cause)\n", target.Label().c_str(), Count(left, "user").c_str());
        return kExitFailed;
    }
    printf("%s: store emptied, its users have no limit there now\n", target.Label().c_str());
    return kExitOk;
}

int CmdRefresh(Context &ctx, const ParsedArgs &args) {
    Who who;
    if (!ResolveUser(ctx, args.Get("user"), false, who)) return kExitFailed;
    if (!CheckConfigurable(who.id)) return kExitUsage;
    if (!CheckWriteRights("refresh")) return kExitFailed;
    // The library's refresh walk returns nothing: the same walk over every
    // store, with each store's own answer counted.
    struct Refresher : WalkerIface {
        Refresher(const Context &c, unsigned int id) : ctx(c), uid(id) {}
        using WalkerIface::operator();
        void operator()(ORVAQuotaDB &store) override {
            ++stores;
            // Each store under its own lock, one at a time. The walk opened
            // the store before the lock was had, and another run may have
            // replaced it since (clean does): it is opened again under the
            // lock.
            StoreLock lock;
            if (!lock.Take(ctx, store)) {
                ++failed;
                return;
            }
            const bool opened = store.share != nullptr ? store.Open(store.share)
                                                       : store.Open(&store.volume);
            // Flush, not Refresh: the user's effective quota is written
            // also where the user's own row decides it.
            if (!opened || !store.Flush(uid)) ++failed;
        }
        const Context &ctx;
        unsigned int uid;
        size_t stores = 0, failed = 0;
    } refresher(ctx, who.id);
    ORVAQuotaDBWalk(refresher, true);
    if (refresher.failed != 0) {
        return Fail(ctx, "writing the effective quota of user " + who.Display() + " failed in " +
                             std::to_string(refresher.failed) + " of " +
                             Count(refresher.stores, "store"));
    }
    printf("user %s (%u): effective quota written again in every store\n",
           TableCell(who.Display()).c_str(), who.id);
    return kExitOk;
}

}  // namespace orvacli
