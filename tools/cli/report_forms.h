// The report of one or many shares and volumes as a monitoring system reads it
// (the text exposition format, in its Prometheus and OpenMetrics dialects) and
// as people look at it (one self-contained HTML page).
#ifndef ORVAQUOTA_CLI_REPORT_FORMS_H
#define ORVAQUOTA_CLI_REPORT_FORMS_H

#include <string>
#include <vector>

#include "cli/lib.h"
#include "cli/report.h"

namespace orvacli {

// The figures of one target: its users' lines and, for a btrfs share, the
// share's own limit.
struct ReportSection {
    bool isShare = false;
    std::string name;             // share name, or the volume's mount point
    bool hasShareQuota = false;   // a btrfs share whose own limit was read
    unsigned long long shareLimitBytes = 0;  // 0 = no limit
    unsigned long long shareUsedBytes = 0;
    std::vector<ReportLine> lines;
};

// Reads the share limit of a btrfs share into section (other targets have
// none: nothing is read and true comes back). False, with the failure
// printed, when the limit cannot be read.
bool ReadShareQuota(const Context &ctx, const Target &target, ReportSection &section);

// Whether what the filesystem enforces for a user is what the store implies.
// kUnknown where the store implies nothing to compare with: the rule cannot
// be applied to the user, or (numeric) no name was looked up, so the groups
// and with them the effective quota are unknown.
enum class Drift { kUnknown, kNone, kDiffers };
Drift DriftOf(const ReportLine &line, bool numeric);

// The gauges of every section, each family once with all its samples (over
// every section) together after its metadata. Prometheus: "# HELP" and
// "# TYPE" per family. OpenMetrics: "# TYPE", "# UNIT" where there is one and
// "# HELP" per family, then "# EOF". A limit that does not exist has no sample.
enum class MetricsDialect { kPrometheus, kOpenMetrics };
void PrintMetricsText(const std::vector<ReportSection> &sections, MetricsDialect dialect,
                      bool numeric);

// One HTML page with a table per section: no script, nothing loaded from
// anywhere (inline CSS only), every name escaped. exact: sizes in bytes.
void PrintHtmlPage(const std::vector<ReportSection> &sections, const ReportOptions &opts);

// The sections in the form opts asks for: prometheus, openmetrics or html.
void PrintSections(const std::vector<ReportSection> &sections, const ReportOptions &opts);
// Whether the form of opts is one of those (they take sections).
bool TakesSections(const ReportOptions &opts);

}  // namespace orvacli

#endif
