// share-quota get|set: the size limit of a whole btrfs share; shares: every
// btrfs share that carries a store, with its limit and usage under -l.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/figures.h"
#include "cli/table.h"
#include "cli/targets.h"
#include "cli/text.h"
#include "orva_errors.h"

namespace orvacli {

namespace {

int ResolveBtrfsShare(const Context &ctx, const ParsedArgs &args, Target &target) {
    int rc = ResolveShare(ctx, args.Get("share"), target);
    if (rc != kExitOk) return rc;
    if (!target.onBtrfs) {
        return Refuse(orva::kErrNotSupported,
                      "share " + TableCell(target.name) + " is not on btrfs: it has no share quota",
                      kExitUsage);
    }
    return kExitOk;
}

// A share's limit and usage as the library reads them, the limit exact in
// bytes (0 = no limit); false, with the failure printed, when they cannot be
// read.
struct ShareFigures {
    std::string name;
    bool known = false;
    unsigned long long limitBytes = 0, usedBytes = 0, logicalBytes = 0;
};

bool ReadShareFigures(const Context &ctx, Target &target, ShareFigures &f) {
    f.name = target.name;
    ORVA_QUOTA q = {0, 0, 0};
    if (ORVAQuotaShareQuotaGet(target.share.get(), &q) != 0) {
        Fail(ctx, "cannot read the quota of share " + TableCell(target.name));
        return false;
    }
    f.known = true;
    f.limitBytes = LimitBytesOfMB(q.quota);
    f.usedBytes = q.used;
    f.logicalBytes = q.usedLogical;
    return true;
}

// The shares' figures as a table (SHARE LIMIT USED LOGICAL; a share whose
// figures cannot be read shows "-") or as JSON (null for what is not known).
void PrintShareFigures(const std::vector<ShareFigures> &shares, const FigureOptions &opts) {
    if (opts.json) {
        printf("{\"shares\":[");
        for (size_t i = 0; i < shares.size(); ++i) {
            const ShareFigures &f = shares[i];
            const std::string unknown = "null";
            printf("%s\n{\"name\":%s,\"limit_known\":%s,\"limit_bytes\":%s,\"used_bytes\":%s,"
                   "\"used_logical_bytes\":%s}",
                   i == 0 ? "" : ",", JsonString(f.name).c_str(), f.known ? "true" : "false",
                   f.known ? JsonLimit(f.limitBytes).c_str() : unknown.c_str(),
                   f.known ? std::to_string(f.usedBytes).c_str() : unknown.c_str(),
                   f.known ? std::to_string(f.logicalBytes).c_str() : unknown.c_str());
        }
        printf("%s]}\n", shares.empty() ? "" : "\n");
        return;
    }
    Table t({"SHARE", "LIMIT>", "USED>", "LOGICAL>"});
    for (const ShareFigures &f : shares) {
        if (!f.known) {
            t.Add({f.name, "-", "-", "-"});
            continue;
        }
        t.Add({f.name, LimitCell(f.limitBytes, opts.exact), BytesCell(f.usedBytes, opts.exact),
               BytesCell(f.logicalBytes, opts.exact)});
    }
    t.Print(stdout, opts.noHeader);
}

}  // namespace

int CmdShareQuotaGet(Context &ctx, const ParsedArgs &args) {
    FigureOptions opts;
    std::string why;
    if (!FigureOptionsFrom(args, opts, why)) return UsageError("share-quota get: " + why);
    Target target;
    int rc = ResolveBtrfsShare(ctx, args, target);
    if (rc != kExitOk) return rc;
    ShareFigures f;
    if (!ReadShareFigures(ctx, target, f)) return kExitFailed;
    PrintShareFigures({f}, opts);
    return kExitOk;
}

int CmdShareQuotaSet(Context &ctx, const ParsedArgs &args) {
    unsigned long long mb = 0;
    std::string why;
    if (!ParseSizeMB(args.operands[0], mb, why)) {
        return BadArgument("share-quota set: bad size '" + TableCell(args.operands[0]) + "': " + why);
    }
    Target target;
    int rc = ResolveBtrfsShare(ctx, args, target);
    if (rc != kExitOk) return rc;
    // The limit reaches the share as the bytes of the library's float of MB.
    if (!FitsLibraryFloat(mb)) {
        return Refuse(orva::kErrQuotaExceeded,
                      "share-quota set: " + HumanMB(mb) + " is beyond what " + target.Label() +
                          " can enforce (a btrfs limit is passed as a float of MB: at most " +
                          HumanMB(kMaxFloatQuotaMB) + ")",
                      kExitFailed);
    }
    if (!CheckWriteRights("share-quota set")) return kExitFailed;
    if (ORVAQuotaShareQuotaSet(target.share.get(), mb) != 0) {
        return Fail(ctx, "setting the limit of " + target.Label() + " failed");
    }
    // Exactly what was set: 2049M, never a rounded 2G.
    printf("%s: limit %s\n", target.Label().c_str(), HumanMB(mb).c_str());
    return kExitOk;
}

int CmdShares(Context &ctx, const ParsedArgs &args) {
    FigureOptions opts;
    std::string why;
    if (!FigureOptionsFrom(args, opts, why)) return UsageError("shares: " + why);
    const bool figures = args.Has("long") || opts.json;
    if (opts.exact && !figures) return UsageError("shares: -p goes with -l (the figures)");
    std::vector<TargetName> targets;
    AllTargets(targets);
    if (!figures) {
        // The names alone, one a line: what completion and scripts read,
        // without a read of each share's limit.
        for (const TargetName &t : targets) {
            if (t.isShare) printf("%s\n", opts.noHeader ? TsvField(t.name).c_str()
                                                      : TableCell(t.name).c_str());
        }
        return kExitOk;
    }
    std::vector<ShareFigures> shares;
    int rc = kExitOk;
    for (const TargetName &t : targets) {
        if (!t.isShare) continue;
        // A share whose figures cannot be read is listed all the same (its
        // name is what completion needs), its failure on standard error.
        ShareFigures f;
        f.name = t.name;
        Target target;
        if (ResolveShare(ctx, t.name, target) != kExitOk || !ReadShareFigures(ctx, target, f)) {
            rc = kExitFailed;
        }
        shares.push_back(f);
    }
    PrintShareFigures(shares, opts);
    return rc;
}

}  // namespace orvacli
