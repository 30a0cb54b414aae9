#include "cli/report.h"

#include <stdio.h>

#include "cli/table.h"
#include "cli/text.h"

namespace orvacli {

namespace {

std::string Percent(const ReportLine &l, bool exact) {
    if (l.effectiveBytes == 0) return "-";
    char buf[32];
    double pct = 100.0 * static_cast<double>(l.fs.usedBytes) /
                 static_cast<double>(l.effectiveBytes);
    snprintf(buf, sizeof buf, exact ? "%.2f" : "%.0f%%", pct);
    return buf;
}

std::string Quota(unsigned long long mb, bool exact) {
    return exact ? MBInBytes(mb) : HumanMB(mb);
}

std::string Limit(unsigned long long bytes, bool exact) {
    return exact ? std::to_string(bytes) : HumanLimit(bytes);
}

// Whole MB of a limit in bytes for the fields counted in MB: to the nearest,
// but a limit below half a MB is 1, never the 0 that means no limit.
unsigned long long LimitMB(unsigned long long bytes) {
    if (bytes == 0) return 0;
    const unsigned long long mb = bytes / 1048576 + (bytes % 1048576 >= 524288 ? 1 : 0);
    return mb == 0 ? 1 : mb;
}

std::string Bytes(unsigned long long b, bool exact) {
    return exact ? std::to_string(b) : HumanBytes(b);
}

std::string UserOf(const ReportLine &l) { return l.name.empty() ? std::to_string(l.uid) : l.name; }

void PrintJson(const Target &target, const std::vector<ReportLine> &lines) {
    printf("{\"target\":{\"kind\":%s,\"name\":%s},\"users\":[",
           JsonString(target.isShare ? "share" : "volume").c_str(), JsonString(target.name).c_str());
    for (size_t i = 0; i < lines.size(); ++i) {
        const ReportLine &l = lines[i];
        printf("%s\n{\"uid\":%u,\"name\":%s,\"configured_mb\":%s,\"group_mb\":%s,"
               "\"effective_mb\":%s,\"enforced_mb\":%llu,\"enforced_bytes\":%llu,"
               "\"used_bytes\":%llu}",
               i == 0 ? "" : ",", l.uid, l.name.empty() ? "null" : JsonString(l.name).c_str(),
               l.eff.hasOwn ? std::to_string(l.eff.own).c_str() : "null",
               l.groupKnown ? std::to_string(l.eff.group).c_str() : "null",
               l.effectiveKnown ? std::to_string(LimitMB(l.effectiveBytes)).c_str() : "null",
               LimitMB(l.fs.limitBytes), l.fs.limitBytes, l.fs.usedBytes);
    }
    printf("%s]}\n", lines.empty() ? "" : "\n");
}

}  // namespace

bool ReportOptionsFrom(const ParsedArgs &args, ReportOptions &opts, std::string &why) {
    opts.exact = args.Has("exact");
    opts.noHeader = args.Has("no-header");
    opts.numeric = args.Has("numeric");
    if (args.Has("json")) opts.format = OutputFormat::kJson;
    if (args.Has("format")) {
        std::string f = args.Get("format");
        if (f == "table") {
            opts.format = OutputFormat::kTable;
        } else if (f == "json") {
            opts.format = OutputFormat::kJson;
        } else if (f == "openmetrics") {
            opts.format = OutputFormat::kOpenMetrics;
        } else if (f == "prometheus") {
            opts.format = OutputFormat::kPrometheus;
        } else if (f == "html") {
            opts.format = OutputFormat::kHtml;
        } else {
            why = "unknown format '" + TableCell(f) + "' (table, json, prometheus, openmetrics or html)";
            return false;
        }
    }
    return true;
}

bool CollectReport(const Context &ctx, Target &target, const StoreRows &rows,
                   const std::vector<unsigned int> *uids, bool numeric,
                   std::vector<ReportLine> &lines) {
    // Named users are read one by one; a whole report lists the filesystem's
    // entries in one pass.
    std::map<unsigned int, Enforced> fs;
    if (uids == nullptr && !ListEnforced(ctx, target, fs)) return false;
    std::vector<unsigned int> all = uids != nullptr ? *uids : Candidates(rows, fs);
    // Tens of thousands of lines: grown once, not by doubling.
    lines.reserve(all.size());
    for (unsigned int uid : all) {
        if (!ORVAQuotaIsUidConfigurable(uid)) continue;
        ReportLine l;
        l.uid = uid;
        auto known = fs.find(uid);
        if (known != fs.end()) {
            l.fs = known->second;
        } else if (!ReadEnforced(ctx, target, uid, l.fs)) {
            return false;
        }
        if (numeric) {
            // Without name look-ups the groups of a user are unknown: the
            // effective quota shown is the one the filesystem enforces.
            auto own = rows.users.find(uid);
            l.eff.hasOwn = own != rows.users.end();
            l.eff.own = l.eff.hasOwn ? own->second : 0;
            l.groupKnown = false;
            l.effectiveBytes = l.fs.limitBytes;
        } else {
            l.name = UserName(uid);
            l.eff = ComputeEffective(rows, uid);
            l.groupKnown = l.eff.groupsKnown;
            l.effective = l.eff.effective;
            // Below 2^44 MB (the store's bound), so within 64 bits of bytes.
            l.effectiveBytes = l.eff.effective << 20;
            l.effectiveKnown = l.eff.known;
        }
        lines.push_back(l);
    }
    return true;
}

void PrintReport(const Target &target, const std::vector<ReportLine> &lines,
                 const ReportOptions &opts) {
    if (opts.format == OutputFormat::kJson) return PrintJson(target, lines);
    Table t({"USER", "UID>", "QUOTA>", "GROUP>", "EFFECTIVE>", "USED>", "USE%>"});
    t.Reserve(lines.size());
    for (const ReportLine &l : lines) {
        t.Add({UserOf(l), std::to_string(l.uid),
               l.eff.hasOwn ? Quota(l.eff.own, opts.exact) : "-",
               l.groupKnown ? Quota(l.eff.group, opts.exact) : "-",
               !l.effectiveKnown                              ? "-"
               : l.eff.admin && !opts.exact && !opts.noHeader ? "none (admin)"
                                                              : Limit(l.effectiveBytes, opts.exact),
               Bytes(l.fs.usedBytes, opts.exact), Percent(l, opts.exact)});
    }
    t.Print(stdout, opts.noHeader);
}

}  // namespace orvacli
