// The per-user figures of shares and volumes (configured, group, effective,
// enforced, used) and their output as a table, tab-separated fields, JSON or
// the text exposition of metrics.
//
// The figures are collected first into plain records (TargetReport with its
// ReportLines), which hold no library handle, so that every output form is a
// function of those records and the options alone.
#ifndef ORVAQUOTA_CLI_REPORT_H
#define ORVAQUOTA_CLI_REPORT_H

#include <map>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/lib.h"

namespace orvacli {

// One user's figures in one share or volume. Limits in bytes are 0 for no
// limit; a flag says where a figure is not known.
struct ReportLine {
    unsigned int uid = 0;
    std::string name;           // "" without a name or under -n
    // A member of the administrators' group (never limited); adminKnown is
    // false under -n and for a uid without a user record.
    bool isAdmin = false;
    bool adminKnown = true;
    bool hasOwn = false;        // the store holds a row of the user's own
    unsigned long long ownMB = 0;
    // The largest row of the user's groups (0: none applies); groupKnown is
    // false under -n and when the user's groups cannot be read.
    bool groupKnown = true;
    unsigned long long groupMB = 0;
    // The effective limit. From the store's rule (effectiveFromRule), as a
    // write gives it (effectiveMB, and in bytes); under -n the groups are not
    // looked up and it is what the filesystem enforces. effectiveKnown is false
    // where the rule cannot be applied to the user (a write leaves the limit
    // as it is).
    bool effectiveKnown = true;
    bool effectiveFromRule = true;
    unsigned long long effectiveMB = 0;
    unsigned long long effectiveBytes = 0;
    Enforced fs;  // what the filesystem enforces (exact bytes) and the usage

    // Drift is known only where the rule gave the effective limit: then true
    // when the filesystem enforces another limit than a write would give (as
    // verify compares them).
    bool DriftKnown() const { return effectiveFromRule && effectiveKnown; }
    bool Drift() const;
    // The usage has reached or passed the enforced limit or the effective
    // one (where known): the user cannot write more, or could not once the
    // filesystem enforces what is configured.
    bool Over() const;
};

// The lines of one share or volume, in uid order (user get: in the order named).
struct TargetReport {
    bool isShare = false;
    std::string name;  // the share's name or the volume's mount point
    std::vector<ReportLine> lines;
    // A btrfs share's own limit (0 = none) and usage, read for the metrics
    // and the page (ReadShareQuota); other targets have none.
    bool hasShareQuota = false;
    unsigned long long shareLimitBytes = 0;
    unsigned long long shareUsedBytes = 0;
    // False for a target of report --all whose figures could not be read (the
    // failure is on standard error): it has no lines and no share quota. Only
    // the metrics carry such a target, as a 0 of orvaquota_target_readable;
    // the other forms leave it out.
    bool readable = true;
    // "share docs", "volume /volume1", unescaped.
    std::string Label() const { return (isShare ? "share " : "volume ") + name; }
};

enum class OutputFormat { kTable, kJson, kOpenMetrics, kPrometheus, kHtml };

// The fields of a report, for -o and -s/-S, named as in kReportFieldNames.
enum class ReportField { kTarget, kUser, kUid, kQuota, kGroup, kEffective, kEnforced, kUsed,
                         kUse, kOver };
struct SortKey {
    ReportField field;
    bool descending;
};

struct ReportOptions {
    OutputFormat format = OutputFormat::kTable;
    bool exact = false;     // -p
    bool noHeader = false;  // -H
    bool numeric = false;   // -n
    bool all = false;       // --all: every target, each line named by its target
    std::vector<ReportField> fields;  // -o; empty: the default columns
    std::vector<SortKey> sort;        // -s/-S in the order given
};
// From -p, -H, -n, -o, -s, -S, --all, --json and --format; false with why for
// an unknown format or field and for options that conflict (--json with
// another --format; -p, -H or -o with JSON or the metrics, which always carry
// exact bytes and every field; -H or -o with the page, which has its columns).
bool ReportOptionsFrom(const ParsedArgs &args, ReportOptions &opts, std::string &why);
// "target, user, uid, ..." for messages.
std::string ReportFieldList();

// Figures for uids of target (every candidate when uids is null), appended to
// out. Uids that may not carry a quota are left out. False with the failure
// printed.
bool CollectReport(const Context &ctx, Target &target, const StoreRows &rows,
                   const std::vector<unsigned int> *uids, bool numeric, TargetReport &out);

// One line of the output with the target it belongs to (pointers into the
// TargetReports it was made from).
struct ReportRow {
    const TargetReport *target;
    const ReportLine *line;
};
// Every line of targets in output order: by opts.sort, stable, so that lines
// equal in every key keep the order collected (by target, then as collected).
std::vector<ReportRow> SortedReportRows(const std::vector<TargetReport> &targets,
                                        const ReportOptions &opts);
// The fields a table prints: those of -o, else every field but target (which
// comes first under --all).
std::vector<ReportField> ReportFields(const ReportOptions &opts);
// A field's name for -o and -s ("enforced"); its header is the name in
// capitals.
const char *ReportFieldName(ReportField field);
// A line's cell as the table prints it, unescaped: sizes in units (bytes
// under -p), "none" for no limit, "-" for a figure not configured or not
// known, "+" in over where the user is over a limit.
std::string ReportCell(ReportField field, const ReportRow &row, const ReportOptions &opts);

// Prints the targets' lines in the format of opts, sorted by opts.sort (ties
// keep the order collected). With opts.all the table and -H output carry a
// TARGET field first, JSON is {"targets":[...]}, one object per target;
// otherwise exactly one target is printed, as {"target":...,"users":[...]}.
void PrintReport(const std::vector<TargetReport> &targets, const ReportOptions &opts);

}  // namespace orvacli

#endif
