// The report as gauges in the text exposition format, for a node agent's
// textfile collector (Prometheus dialect) or an OpenMetrics reader.
#include <stdio.h>

#include "cli/report_forms.h"
#include "cli/text.h"
#include "orvaquota.h"

namespace orvacli {

namespace {

// A sample's value, or none for a figure that is not known. A limit of 0 is
// a sample: no limit, as the filesystems and the stores write it; missing
// data and no limit are never the same series state.
struct Value {
    bool present;
    unsigned long long v;
};
constexpr Value kNone = {false, 0};
Value Some(unsigned long long v) { return {true, v}; }

struct UserFamily {
    const char *name;
    const char *unit;  // for "# UNIT"; nullptr without one
    const char *help;
    Value (*value)(const ReportLine &);
};

const UserFamily kUserFamilies[] = {
    {"orvaquota_user_configured_limit_bytes", "bytes",
     "Quota configured for the user in the store of a share or volume, in bytes "
     "(0 = none of the user's own).",
     [](const ReportLine &l) { return Some(l.hasOwn ? l.ownMB << 20 : 0); }},
    {"orvaquota_user_limit_bytes", "bytes",
     "Effective quota of a user in a share or on a volume, in bytes (0 = no limit).",
     [](const ReportLine &l) { return l.effectiveKnown ? Some(l.effectiveBytes) : kNone; }},
    {"orvaquota_user_enforced_limit_bytes", "bytes",
     "Limit the filesystem enforces for a user in a share or on a volume, in bytes "
     "(0 = no limit).",
     [](const ReportLine &l) { return Some(l.fs.limitBytes); }},
    {"orvaquota_user_used_bytes", "bytes", "Bytes a user uses in a share or on a volume.",
     [](const ReportLine &l) { return Some(l.fs.usedBytes); }},
    {"orvaquota_user_limit_drift", nullptr,
     "1 where the filesystem enforces another limit than the user's effective quota, else 0.",
     [](const ReportLine &l) { return l.DriftKnown() ? Some(l.Drift() ? 1 : 0) : kNone; }},
};

struct ShareFamily {
    const char *name;
    const char *help;
    Value (*value)(const TargetReport &);
};

const ShareFamily kShareFamilies[] = {
    {"orvaquota_share_limit_bytes", "Size limit of a whole btrfs share, in bytes (0 = no limit).",
     [](const TargetReport &t) { return Some(t.shareLimitBytes); }},
    {"orvaquota_share_used_bytes", "Bytes a whole btrfs share uses.",
     [](const TargetReport &t) { return Some(t.shareUsedBytes); }},
};

void PrintHeader(const char *name, const char *unit, const char *help, MetricsDialect dialect) {
    // The help texts above hold no backslash, newline or double quote, the
    // characters either dialect escapes in them.
    if (dialect == MetricsDialect::kOpenMetrics) {
        printf("# TYPE %s gauge\n", name);
        if (unit != nullptr) printf("# UNIT %s %s\n", name, unit);
        printf("# HELP %s %s\n", name, help);
    } else {
        printf("# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
    }
}

}  // namespace

bool ShowsShareQuota(const ReportOptions &opts) {
    return opts.format == OutputFormat::kPrometheus || opts.format == OutputFormat::kOpenMetrics ||
           opts.format == OutputFormat::kHtml;
}

bool ShowsUnreadableTargets(const ReportOptions &opts) {
    return opts.format == OutputFormat::kPrometheus || opts.format == OutputFormat::kOpenMetrics;
}

bool ReadShareQuota(const Context &ctx, const Target &target, TargetReport &report) {
    report.hasShareQuota = false;
    if (!target.isShare || !target.onBtrfs) return true;
    ORVA_QUOTA q = {0, 0, 0};
    if (ORVAQuotaShareQuotaGet(target.share.get(), &q) != 0) {
        Fail(ctx, "cannot read the quota of share " + TableCell(target.name));
        return false;
    }
    // The library gives the limit in whole MB, as a float.
    const unsigned long long mb =
        q.quota <= 0 ? 0 : static_cast<unsigned long long>(q.quota + 0.5f);
    report.hasShareQuota = true;
    report.shareLimitBytes = mb << 20;
    report.shareUsedBytes = q.used;
    return true;
}

void PrintMetricsText(const std::vector<TargetReport> &targets, const ReportOptions &opts,
                      MetricsDialect dialect) {
    // In each family the lines in the order of -s/-S, as the table has them.
    const std::vector<ReportRow> rows = SortedReportRows(targets, opts);
    for (const UserFamily &f : kUserFamilies) {
        PrintHeader(f.name, f.unit, f.help, dialect);
        for (const ReportRow &r : rows) {
            const ReportLine &l = *r.line;
            const Value v = f.value(l);
            if (!v.present) continue;
            const std::string user = l.name.empty() ? std::to_string(l.uid) : l.name;
            printf("%s{%s=\"%s\",user=\"%s\",uid=\"%u\"} %llu\n", f.name,
                   r.target->isShare ? "share" : "volume", MetricLabel(r.target->name).c_str(),
                   MetricLabel(user).c_str(), l.uid, v.v);
        }
    }
    for (const ShareFamily &f : kShareFamilies) {
        PrintHeader(f.name, "bytes", f.help, dialect);
        for (const TargetReport &t : targets) {
            if (!t.hasShareQuota) continue;
            printf("%s{share=\"%s\"} %llu\n", f.name, MetricLabel(t.name).c_str(), f.value(t).v);
        }
    }
    // A target that could not be read shows here, not only by the absence of
    // its samples (which a scrape cannot tell from a target with no users).
    PrintHeader("orvaquota_target_readable", nullptr,
                "1 when the figures of a share or volume were read, 0 when they could not be "
                "(it then has no other sample).",
                dialect);
    for (const TargetReport &t : targets) {
        printf("orvaquota_target_readable{%s=\"%s\"} %d\n", t.isShare ? "share" : "volume",
               MetricLabel(t.name).c_str(), t.readable ? 1 : 0);
    }
    if (dialect == MetricsDialect::kOpenMetrics) printf("# EOF\n");
}

}  // namespace orvacli
