// The report of one or many shares and volumes as a monitoring system reads it
// (the text exposition format, in its Prometheus and OpenMetrics dialects) and
// as people look at it (one self-contained HTML page).
#ifndef ORVAQUOTA_CLI_REPORT_FORMS_H
#define ORVAQUOTA_CLI_REPORT_FORMS_H

#include <vector>

#include "cli/lib.h"
#include "cli/report.h"

namespace orvacli {

// Whether the output of opts shows a btrfs share's own limit (the metrics
// and the page), which ReadShareQuota then reads.
bool ShowsShareQuota(const ReportOptions &opts);
// Whether the output of opts is the metrics (either dialect), which carry a
// target of report --all that cannot be read as a 0 of
// orvaquota_target_readable beside the figures of the others.
bool ShowsUnreadableTargets(const ReportOptions &opts);
// Reads the limit and usage of a btrfs share into report (other targets have
// none: nothing is read and true comes back). False, with the failure
// printed, when they cannot be read.
bool ReadShareQuota(const Context &ctx, const Target &target, TargetReport &report);

// The gauges of every target, each family once with all its samples (over
// every target, in the order of -s/-S) together after its metadata. Prometheus: "# HELP" and
// "# TYPE" per family. OpenMetrics: "# TYPE", "# UNIT" where there is one and
// "# HELP" per family, then "# EOF". A limit of 0 is no limit; a figure that
// is not known has no sample. Last, orvaquota_target_readable: one sample per
// target in the order given, 1 where its figures were read, 0 for a target
// that is not readable (which has no other sample).
enum class MetricsDialect { kPrometheus, kOpenMetrics };
void PrintMetricsText(const std::vector<TargetReport> &targets, const ReportOptions &opts,
                      MetricsDialect dialect);

// One HTML page with a table per target: no script, nothing loaded from
// anywhere (inline CSS only), every name escaped. Under -p sizes in bytes.
void PrintHtmlPage(const std::vector<TargetReport> &targets, const ReportOptions &opts);

}  // namespace orvacli

#endif
