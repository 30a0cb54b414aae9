// The report as gauges in the text exposition format, for a node agent's
// textfile collector (Prometheus dialect) or an OpenMetrics reader.
#include <stdio.h>

#include "cli/report_forms.h"
#include "cli/text.h"
#include "orvaquota.h"

namespace orvacli {

namespace {

// A sample's value, or none: a limit that does not exist has no sample, so
// that used / limit and limit - used have no result for a user without one
// (a 0 would make the ratio infinite and fire every alert on it).
struct Value {
    bool present;
    unsigned long long v;
};
constexpr Value kNone = {false, 0};
Value Some(unsigned long long v) { return {true, v}; }
Value Limit(unsigned long long bytes) { return bytes == 0 ? kNone : Some(bytes); }

struct UserFamily {
    const char *name;
    const char *unit;  // for "# UNIT"; nullptr without one
    const char *help;
    Value (*value)(const ReportLine &, bool numeric);
};

const UserFamily kUserFamilies[] = {
    {"orvaquota_user_configured_limit_bytes", "bytes",
     "The user's own quota in the store of the share or volume, in bytes; no sample without one.",
     [](const ReportLine &l, bool) { return l.eff.hasOwn ? Limit(l.eff.own << 20) : kNone; }},
    {"orvaquota_user_effective_limit_bytes", "bytes",
     "The limit the store implies for the user (own quota, else the largest quota of the "
     "user's groups; administrators none), in bytes; no sample for no limit, or where it "
     "cannot be told.",
     [](const ReportLine &l, bool numeric) {
         // Under -n it is not computed (the groups are unknown): the table's
         // stand-in, the enforced limit, would pass for the store's.
         return numeric || !l.effectiveKnown ? kNone : Limit(l.effectiveBytes);
     }},
    {"orvaquota_user_enforced_limit_bytes", "bytes",
     "The limit the filesystem enforces for the user, in bytes; no sample for no limit.",
     [](const ReportLine &l, bool) { return Limit(l.fs.limitBytes); }},
    {"orvaquota_user_used_bytes", "bytes",
     "Bytes the user uses in the share or on the volume.",
     [](const ReportLine &l, bool) { return Some(l.fs.usedBytes); }},
    {"orvaquota_user_limit_drift", nullptr,
     "1 when the filesystem enforces another limit than the store implies for the user "
     "(orvaquota verify lists it, verify --fix mends it), else 0; no sample where the store "
     "implies nothing to compare with.",
     [](const ReportLine &l, bool numeric) {
         const Drift d = DriftOf(l, numeric);
         return d == Drift::kUnknown ? kNone : Some(d == Drift::kDiffers ? 1 : 0);
     }},
};

struct ShareFamily {
    const char *name;
    const char *help;
    Value (*value)(const ReportSection &);
};

const ShareFamily kShareFamilies[] = {
    {"orvaquota_share_limit_bytes",
     "The size limit of the whole btrfs share, in bytes; no sample for no limit.",
     [](const ReportSection &s) { return Limit(s.shareLimitBytes); }},
    {"orvaquota_share_used_bytes", "Bytes the whole btrfs share uses.",
     [](const ReportSection &s) { return Some(s.shareUsedBytes); }},
};

// Help text: backslash and newline escaped in both dialects, the double quote
// too in OpenMetrics.
std::string HelpText(const char *help, MetricsDialect dialect) {
    std::string out;
    for (const char *p = help; *p != '\0'; ++p) {
        if (*p == '\\') {
            out += "\\\\";
        } else if (*p == '\n') {
            out += "\\n";
        } else if (*p == '"' && dialect == MetricsDialect::kOpenMetrics) {
            out += "\\\"";
        } else {
            out += *p;
        }
    }
    return out;
}

void PrintHeader(const char *name, const char *unit, const char *help, MetricsDialect dialect) {
    if (dialect == MetricsDialect::kOpenMetrics) {
        printf("# TYPE %s gauge\n", name);
        if (unit != nullptr) printf("# UNIT %s %s\n", name, unit);
        printf("# HELP %s %s\n", name, HelpText(help, dialect).c_str());
    } else {
        printf("# HELP %s %s\n# TYPE %s gauge\n", name, HelpText(help, dialect).c_str(), name);
    }
}

}  // namespace

bool ReadShareQuota(const Context &ctx, const Target &target, ReportSection &section) {
    section.hasShareQuota = false;
    if (!target.isShare || !target.onBtrfs) return true;
    ORVA_QUOTA q = {0, 0, 0};
    if (ORVAQuotaShareQuotaGet(target.share.get(), &q) != 0) {
        Fail(ctx, "cannot read the quota of share " + TableCell(target.name));
        return false;
    }
    // The library gives the limit in whole MB, as a float.
    const unsigned long long mb =
        q.quota <= 0 ? 0 : static_cast<unsigned long long>(q.quota + 0.5f);
    section.hasShareQuota = true;
    section.shareLimitBytes = mb << 20;
    section.shareUsedBytes = q.used;
    return true;
}

Drift DriftOf(const ReportLine &line, bool numeric) {
    if (numeric || !line.effectiveKnown) return Drift::kUnknown;
    return EnforcesImplied(line.fs, line.effective) ? Drift::kNone : Drift::kDiffers;
}

void PrintMetricsText(const std::vector<ReportSection> &sections, MetricsDialect dialect,
                      bool numeric) {
    for (const UserFamily &f : kUserFamilies) {
        PrintHeader(f.name, f.unit, f.help, dialect);
        for (const ReportSection &s : sections) {
            const std::string target = std::string(s.isShare ? "share" : "volume") + "=\"" +
                                       MetricLabel(s.name) + "\"";
            for (const ReportLine &l : s.lines) {
                const Value v = f.value(l, numeric);
                if (!v.present) continue;
                const std::string user = l.name.empty() ? std::to_string(l.uid) : l.name;
                printf("%s{%s,user=\"%s\",uid=\"%u\"} %llu\n", f.name, target.c_str(),
                       MetricLabel(user).c_str(), l.uid, v.v);
            }
        }
    }
    for (const ShareFamily &f : kShareFamilies) {
        PrintHeader(f.name, "bytes", f.help, dialect);
        for (const ReportSection &s : sections) {
            const Value v = s.hasShareQuota ? f.value(s) : kNone;
            if (v.present) printf("%s{share=\"%s\"} %llu\n", f.name, MetricLabel(s.name).c_str(), v.v);
        }
    }
    if (dialect == MetricsDialect::kOpenMetrics) printf("# EOF\n");
}

bool TakesSections(const ReportOptions &opts) {
    return opts.format == OutputFormat::kPrometheus || opts.format == OutputFormat::kOpenMetrics ||
           opts.format == OutputFormat::kHtml;
}

void PrintSections(const std::vector<ReportSection> &sections, const ReportOptions &opts) {
    if (opts.format == OutputFormat::kHtml) return PrintHtmlPage(sections, opts);
    PrintMetricsText(sections,
                     opts.format == OutputFormat::kOpenMetrics ? MetricsDialect::kOpenMetrics
                                                               : MetricsDialect::kPrometheus,
                     opts.numeric);
}

}  // namespace orvacli
