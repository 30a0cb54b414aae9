// verify: the effective quota that each store implies against the limit that
// the filesystem enforces, every difference listed; --fix writes them again.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/store_lock.h"
#include "cli/targets.h"
#include "cli/text.h"
#include "orvaquota_db.h"

namespace orvacli {

namespace {

// The verb for n users that differ.
const char *Differ(size_t n) { return n == 1 ? "differs" : "differ"; }

// Writes the implied quota of each differing user again through the store.
bool Fix(const Context &ctx, Target &target, const std::vector<Difference> &diffs) {
    std::list<unsigned int> uids;
    for (const Difference &d : diffs) uids.push_back(d.uid);
    ORVAQuotaDB db;
    bool opened = target.isShare ? db.Open(target.share.get()) : db.Open(&target.vol);
    if (!opened) {
        Fail(ctx, "cannot open the quota store of " + target.Label());
        return false;
    }
    if (!db.Flush(uids)) {
        Fail(ctx, "writing the quotas of " + target.Label() + " failed for some users");
        return false;
    }
    return true;
}

// Verifies one target; *differs is set when a difference remains.
int VerifyOne(const Context &ctx, Target &target, bool fix, bool *differs) {
    std::vector<Difference> diffs;
    size_t checked = 0;
    if (!FindDifferences(ctx, target, false, diffs, checked)) return kExitFailed;
    PrintDifferences(target, diffs);
    if (diffs.empty()) {
        printf("%s: %s checked, all as configured\n", target.Label().c_str(),
               Count(checked, "user").c_str());
        return kExitOk;
    }
    if (!fix) {
        printf("%s: %zu of %s %s\n", target.Label().c_str(), diffs.size(),
               Count(checked, "user").c_str(), Differ(diffs.size()));
        *differs = true;
        return kExitOk;
    }
    if (!CheckWriteRights("verify --fix")) return kExitFailed;
    // What is written comes from a read under the store's lock: another run
    // may have changed the store or the filesystem since the first look.
    StoreLock lock;
    if (!lock.Take(ctx, target)) return kExitFailed;
    if (!FindDifferences(ctx, target, false, diffs, checked)) return kExitFailed;
    bool written = Fix(ctx, target, diffs);
    std::vector<Difference> left;
    if (!FindDifferences(ctx, target, false, left, checked)) return kExitFailed;
    printf("%s: %zu written again, %zu still %s\n", target.Label().c_str(),
           diffs.size() - std::min(diffs.size(), left.size()), left.size(), Differ(left.size()));
    if (!left.empty()) *differs = true;
    return written || left.empty() ? kExitOk : kExitFailed;
}

}  // namespace

bool FindDifferences(const Context &ctx, Target &target, bool configuredOnly,
                     std::vector<Difference> &diffs, size_t &checked) {
    diffs.clear();
    checked = 0;
    StoreRows rows;
    std::map<unsigned int, Enforced> fs;
    if (!ReadStore(ctx, target, rows) || !ListEnforced(ctx, target, fs)) return false;
    for (unsigned int uid : Candidates(rows, configuredOnly ? std::map<unsigned int, Enforced>() : fs)) {
        if (!ORVAQuotaIsUidConfigurable(uid)) continue;
        std::string name = UserName(uid);
        Effective e = ComputeEffective(rows, uid);
        // Where the rule cannot be applied (no user record, or groups that
        // cannot be read) a write leaves the user's limit as it is: the store
        // implies nothing to compare with.
        if (!e.known) continue;
        Enforced now;
        auto known = fs.find(uid);
        if (known != fs.end()) {
            now = known->second;
        } else if (!ReadEnforced(ctx, target, uid, now)) {
            return false;
        }
        ++checked;
        if (!EnforcesImplied(now, e.effective)) {
            diffs.push_back({uid, name, now.limitBytes, e.effective});
        }
    }
    return true;
}

void PrintDifferences(const Target &target, const std::vector<Difference> &diffs) {
    for (const Difference &d : diffs) {
        printf("%s: %s (%u): the filesystem enforces %s, the store implies %s\n",
               target.Label().c_str(),
               TableCell(d.name.empty() ? std::to_string(d.uid) : d.name).c_str(), d.uid,
               HumanLimit(d.enforced).c_str(), HumanMB(d.implied).c_str());
    }
}

int CmdVerify(Context &ctx, const ParsedArgs &args) {
    bool all = args.Has("all") || (!args.Has("share") && !args.Has("volume"));
    if (all && (args.Has("share") || args.Has("volume"))) {
        return UsageError("verify: --all cannot go with --share or --volume");
    }
    bool fix = args.Has("fix"), differs = false;
    int rc = kExitOk;
    if (!all) {
        Target target;
        rc = ResolveTarget(ctx, args, target);
        if (rc != kExitOk) return rc;
        rc = VerifyOne(ctx, target, fix, &differs);
    } else {
        std::vector<TargetName> names;
        AllTargets(names);
        Progress progress("verify", names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            progress.Step(i, TargetNameLabel(names[i]));
            Target target;
            int one = ResolveTargetName(ctx, names[i], target);
            if (one == kExitOk) one = VerifyOne(ctx, target, fix, &differs);
            if (one != kExitOk) rc = kExitFailed;
        }
    }
    if (rc != kExitOk) return rc;
    return differs ? kExitFailed : kExitOk;
}

}  // namespace orvacli
