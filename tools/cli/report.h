// The per-user figures of one share or volume (configured, group, effective,
// enforced, used) and their output as a table, tab-separated fields, JSON or
// the text exposition of metrics.
#ifndef ORVAQUOTA_CLI_REPORT_H
#define ORVAQUOTA_CLI_REPORT_H

#include <map>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/lib.h"

namespace orvacli {

struct ReportLine {
    unsigned int uid = 0;
    std::string name;     // "" without a name or under -n
    Effective eff;        // from the store; under -n only the own row is known
    bool groupKnown = true;
    unsigned long long effective = 0;  // MB from the store's rule (unused under -n)
    // The effective limit in bytes (0 = none): the rule's MB in bytes, under
    // -n what the filesystem enforces, exactly.
    unsigned long long effectiveBytes = 0;
    bool effectiveKnown = true;        // false: the rule cannot be applied to the user
    Enforced fs;
};

enum class OutputFormat { kTable, kJson, kOpenMetrics, kPrometheus, kHtml };

struct ReportOptions {
    OutputFormat format = OutputFormat::kTable;
    bool exact = false;     // -p
    bool noHeader = false;  // -H
    bool numeric = false;   // -n
};
// From -p, -H, -n, --json and --format; false with why for an unknown format.
bool ReportOptionsFrom(const ParsedArgs &args, ReportOptions &opts, std::string &why);

// Figures for uids of target (every candidate when uids is null). Uids that may
// not carry a quota are left out.
bool CollectReport(const Context &ctx, Target &target, const StoreRows &rows,
                   const std::vector<unsigned int> *uids, bool numeric,
                   std::vector<ReportLine> &lines);

void PrintReport(const Target &target, const std::vector<ReportLine> &lines,
                 const ReportOptions &opts);

}  // namespace orvacli

#endif
