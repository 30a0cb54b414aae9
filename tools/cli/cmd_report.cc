// Commands that read: user get, group get, report, explain, verify, dump.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "cli/commands.h"
#include "cli/figures.h"
#include "cli/output_file.h"
#include "cli/report.h"
#include "cli/report_forms.h"
#include "cli/table.h"
#include "cli/targets.h"
#include "cli/text.h"
#include "orvaquota_db.h"

namespace orvacli {

namespace {

int ReportUsage(const char *cmd, const std::string &why) {
    return UsageError(std::string(cmd) + ": " + why);
}

std::string GroupLabel(unsigned int gid) {
    std::string name = GroupName(gid);
    return name.empty() ? std::to_string(gid) : name + " (" + std::to_string(gid) + ")";
}

// The target of the command line and the rows of its store.
int TargetRows(const Context &ctx, const ParsedArgs &args, Target &target, StoreRows &rows) {
    int rc = ResolveTarget(ctx, args, target);
    if (rc != kExitOk) return rc;
    return ReadStore(ctx, target, rows) ? kExitOk : kExitFailed;
}

// The report of every target (--all), as verify --all walks them: a target
// that cannot be read is reported on standard error and the others are
// printed; the status is then kExitFailed. The metrics carry such a target as
// a 0 of orvaquota_target_readable; the other forms leave it out. *usable
// says whether the output is worth a file all the same: the metrics, with at
// least one target read (true too when every target was read).
int ReportAll(const Context &ctx, const ReportOptions &opts, bool *usable) {
    std::vector<TargetName> names;
    AllTargets(names);
    std::vector<TargetReport> reports;
    reports.reserve(names.size());
    int rc = kExitOk;
    size_t read = 0;
    {
        Progress progress("report", names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            progress.Step(i, TargetNameLabel(names[i]));
            Target target;
            int one = ResolveTargetName(ctx, names[i], target);
            StoreRows rows;
            TargetReport report;
            if (one == kExitOk && !ReadStore(ctx, target, rows)) one = kExitFailed;
            if (one == kExitOk &&
                !CollectReport(ctx, target, rows, nullptr, opts.numeric, report)) {
                one = kExitFailed;
            }
            if (one == kExitOk && ShowsShareQuota(opts) && !ReadShareQuota(ctx, target, report)) {
                one = kExitFailed;
            }
            if (one != kExitOk) {
                rc = kExitFailed;
                if (!ShowsUnreadableTargets(opts)) continue;
                // Nothing collected before the failure goes out: figures of a
                // target half read are not its figures.
                report = TargetReport();
                report.isShare = names[i].isShare;
                report.name = names[i].name;
                report.readable = false;
            } else {
                ++read;
            }
            reports.push_back(std::move(report));
        }
    }
    PrintReport(reports, opts);
    if (usable != nullptr) *usable = rc == kExitOk || (ShowsUnreadableTargets(opts) && read > 0);
    return rc;
}

// A report of every candidate (users null) or of the users named. A named
// user that cannot be looked up is reported on standard error and the others
// are printed; the status is then that of the worst failure. *usable (when
// not null) says whether what was printed is worth a file: after success, or
// for the metrics of --all where only some targets could not be read.
int Report(const Context &ctx, const ParsedArgs &args, const char *cmd,
           const std::vector<std::string> *users, bool *usable = nullptr) {
    if (usable != nullptr) *usable = false;
    ReportOptions opts;
    std::string why;
    if (!ReportOptionsFrom(args, opts, why)) return ReportUsage(cmd, why);
    if (opts.all) {
        if (args.Has("share") || args.Has("volume")) {
            return ReportUsage(cmd, "--all cannot go with --share or --volume");
        }
        return ReportAll(ctx, opts, usable);
    }
    std::vector<unsigned int> uids;
    int rc = kExitOk;
    for (size_t i = 0; users != nullptr && i < users->size(); ++i) {
        Who who;
        if (!ResolveUser(ctx, (*users)[i], opts.numeric, who)) {
            rc = std::max<int>(rc, kExitFailed);
        } else if (!CheckConfigurable(who.id)) {
            rc = std::max<int>(rc, kExitUsage);
        } else {
            uids.push_back(who.id);
        }
    }
    // Nothing to show when no user named could be looked up.
    if (users != nullptr && uids.empty()) return rc;
    Target target;
    StoreRows rows;
    int targetRc = TargetRows(ctx, args, target, rows);
    if (targetRc != kExitOk) return targetRc;
    std::vector<TargetReport> reports(1);
    if (!CollectReport(ctx, target, rows, users != nullptr ? &uids : nullptr, opts.numeric,
                       reports[0])) {
        return kExitFailed;
    }
    if (ShowsShareQuota(opts) && !ReadShareQuota(ctx, target, reports[0])) return kExitFailed;
    PrintReport(reports, opts);
    if (usable != nullptr) *usable = rc == kExitOk;
    return rc;
}

}  // namespace

int CmdReport(Context &ctx, const ParsedArgs &args) {
    if (!args.Has("output")) return Report(ctx, args, "report", nullptr);
    // Readers see the old file or the whole new one, never a part. A report
    // that fails leaves the old one as it was, except the metrics of --all
    // where some target was read: the file then holds the figures of those
    // and a 0 of orvaquota_target_readable for the others, so that one
    // unreadable share (its "@eaDir" is its users' to spoil) does not freeze
    // the figures of the whole system; the status still says it failed.
    const std::string path = args.Get("output");
    OutputFile out;
    std::string why;
    if (!out.Begin(path, why)) {
        fprintf(stderr, "orvaquota: report: --output %s: %s\n", TableCell(path).c_str(),
                why.c_str());
        return kExitFailed;
    }
    bool usable = false;
    const int rc = Report(ctx, args, "report", nullptr, &usable);
    if (!usable) {
        out.Abandon();
        return rc != kExitOk ? rc : kExitFailed;
    }
    if (!out.Commit(why)) {
        fprintf(stderr, "orvaquota: report: --output %s: %s\n", TableCell(path).c_str(),
                why.c_str());
        return kExitFailed;
    }
    return rc;
}

int CmdUserGet(Context &ctx, const ParsedArgs &args) {
    return Report(ctx, args, "user get", &args.operands);
}

int CmdGroupGet(Context &ctx, const ParsedArgs &args) {
    bool numeric = args.Has("numeric");
    FigureOptions opts;
    std::string why;
    if (!FigureOptionsFrom(args, opts, why)) return UsageError("group get: " + why);
    // A group that cannot be looked up is reported on standard error and the
    // others are shown; the status is then kExitFailed.
    int rc = kExitOk;
    std::vector<unsigned int> gids;
    for (const std::string &g : args.operands) {
        Who who;
        if (!ResolveGroup(ctx, g, numeric, who)) {
            rc = kExitFailed;
            continue;
        }
        gids.push_back(who.id);
    }
    if (!args.operands.empty() && gids.empty()) return rc;
    Target target;
    StoreRows rows;
    const int targetRc = TargetRows(ctx, args, target, rows);
    if (targetRc != kExitOk) return targetRc;
    if (args.operands.empty()) {
        for (const auto &g : rows.groups) gids.push_back(g.first);
    }
    if (opts.json) {
        printf("{\"target\":{\"kind\":%s,\"name\":%s},\"groups\":[",
               JsonString(target.isShare ? "share" : "volume").c_str(),
               JsonString(target.name).c_str());
    }
    Table t({"GROUP", "GID>", "QUOTA>"});
    for (size_t i = 0; i < gids.size(); ++i) {
        const unsigned int gid = gids[i];
        auto row = rows.groups.find(gid);
        std::string name = numeric ? "" : GroupName(gid);
        // Below 2^44 MB (the store's bound), so within 64 bits of bytes.
        const unsigned long long bytes = row == rows.groups.end() ? 0 : row->second << 20;
        if (opts.json) {
            printf("%s\n{\"gid\":%u,\"name\":%s,\"quota_bytes\":%s}", i == 0 ? "" : ",", gid,
                   name.empty() ? "null" : JsonString(name).c_str(), JsonLimit(bytes).c_str());
            continue;
        }
        t.Add({name.empty() ? std::to_string(gid) : name, std::to_string(gid),
               LimitCell(bytes, opts.exact)});
    }
    if (opts.json) {
        printf("%s]}\n", gids.empty() ? "" : "\n");
    } else {
        t.Print(stdout, opts.noHeader);
    }
    return rc;
}

int CmdExplain(Context &ctx, const ParsedArgs &args) {
    Target target;
    int rc = ResolveTarget(ctx, args, target);
    if (rc != kExitOk) return rc;
    Who who;
    if (!ResolveUser(ctx, args.Get("user"), false, who)) return kExitFailed;
    StoreRows rows;
    Enforced fs;
    if (!ReadStore(ctx, target, rows) || !ReadEnforced(ctx, target, who.id, fs)) {
        return kExitFailed;
    }
    printf("%s, user %s (%u):\n", target.Label().c_str(), TableCell(who.Display()).c_str(),
           who.id);
    if (!ORVAQuotaIsUidConfigurable(who.id)) {
        printf("  uid %u may not carry a quota (only uids above 1024, except 50000):\n"
               "  nothing is ever written for it\n", who.id);
        return kExitOk;
    }
    Effective e = ComputeEffective(rows, who.id);
    if (!rows.exists) printf("  no quota store yet (%s): nothing is configured\n",
                            TableCell(rows.path).c_str());
    std::vector<std::pair<std::string, std::string>> facts;
    facts.push_back({"own quota:", e.hasOwn ? HumanMB(e.own) : "none configured"});
    if (!e.userKnown) {
        facts.push_back({"groups:", "unknown (uid " + std::to_string(who.id) + " has no user record)"});
    } else if (!e.groupsKnown) {
        facts.push_back({"groups:", "unknown (the user's groups cannot be read)"});
    }
    for (const GroupShare &g : e.groups) {
        facts.push_back({"group " + GroupLabel(g.gid) + ":",
                         (g.hasRow ? HumanMB(g.mb) : "none configured") +
                             (g.hasRow && g.gid == e.groupGid && e.group > 0 ? "  <- largest" : "")});
    }
    facts.push_back({"administrator:", e.admin ? "yes" : "no"});
    std::string why;
    if (e.admin) {
        why = "administrators have no limit";
    } else if (e.hasOwn) {
        why = "the user's own quota wins over any group quota";
    } else if (e.group > 0) {
        why = "the largest quota of the user's groups, from " + GroupLabel(e.groupGid);
    } else {
        why = "nothing is configured for the user or the user's groups";
    }
    if (e.known) {
        facts.push_back({"effective quota:", HumanMB(e.effective) + " (" + why + ")"});
    } else {
        facts.push_back({"effective quota:", "unknown (the rule cannot be applied: a write "
                                             "leaves the user's limit as it is)"});
    }
    facts.push_back({"enforced now:", HumanLimit(fs.limitBytes) + ", " + HumanBytes(fs.usedBytes) +
                                          " used" +
                                          (!e.known || EnforcesImplied(fs, e.effective)
                                               ? ""
                                               : "  (differs: orvaquota verify --fix writes it)")});
    size_t width = 0;
    for (const auto &f : facts) width = std::max(width, f.first.size());
    for (const auto &f : facts) {
        printf("  %-*s %s\n", static_cast<int>(width), TableCell(f.first).c_str(),
               TableCell(f.second).c_str());
    }
    return kExitOk;
}

int CmdDump(Context &ctx, const ParsedArgs &args) {
    bool numeric = args.Has("numeric");
    Target target;
    StoreRows rows;
    int rc = TargetRows(ctx, args, target, rows);
    if (rc != kExitOk) return rc;
    // A btrfs share's own limit goes with its rows (null: no limit); other
    // targets have none and their dumps carry no such field.
    std::string shareLimit;
    if (target.isShare && target.onBtrfs) {
        ORVA_QUOTA q = {0, 0, 0};
        if (ORVAQuotaShareQuotaGet(target.share.get(), &q) != 0) {
            return Fail(ctx, "cannot read the quota of share " + TableCell(target.name));
        }
        const unsigned long long mb =
            q.quota <= 0 ? 0 : static_cast<unsigned long long>(q.quota + 0.5f);
        shareLimit = ",\"share_quota_mb\":" + (mb == 0 ? std::string("null") : std::to_string(mb));
    }
    printf("{\"format\":\"orvaquota-dump\",\"version\":1,\n\"target\":{\"kind\":%s,\"name\":%s}%s,\n",
           JsonString(target.isShare ? "share" : "volume").c_str(), JsonString(target.name).c_str(),
           shareLimit.c_str());
    const struct {
        const char *key;
        const char *idKey;
        const std::map<unsigned int, unsigned long long> &rows;
        bool user;
    } tables[] = {{"users", "uid", rows.users, true}, {"groups", "gid", rows.groups, false}};
    for (const auto &t : tables) {
        printf("\"%s\":[", t.key);
        bool first = true;
        for (const auto &r : t.rows) {
            std::string name = numeric ? "" : t.user ? UserName(r.first) : GroupName(r.first);
            printf("%s\n{\"%s\":%u,\"name\":%s,\"quota_mb\":%llu}", first ? "" : ",", t.idKey,
                   r.first, name.empty() ? "null" : JsonString(name).c_str(), r.second);
            first = false;
        }
        printf("%s]%s\n", t.rows.empty() ? "" : "\n", t.user ? "," : "}");
    }
    return kExitOk;
}

}  // namespace orvacli
