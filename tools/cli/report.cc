/*
 * Turns quota figures into per-user report lines and prints them. ReportOptionsFrom settles
 * format, columns and sort keys from the arguments; CollectReport fills a TargetReport from the
 * store's rows and the filesystem; PrintReport hands the finished records to the printer of the
 * chosen format. The table and JSON printers share SortedReportRows, whose rows point into the
 * TargetReports, so those must stay alive and unmoved while rows are in use. Zero means no limit
 * throughout, and separate flags mark figures that are unknown, so a flag has to be checked before
 * its value.
 */
#include "cli/report.h"

#include <stdio.h>

#include <algorithm>
#include <cctype>

#include "cli/report_forms.h"
#include "cli/table.h"
#include "cli/text.h"

namespace orvacli {

namespace {

// The name of each field for -o and -s/-S, in the order of ReportField; the
// column header is the name in capitals.
const struct {
    // Look-ups compare the field or the name and don't index by position, so the order here shows
    // only in the list that messages print.
    ReportField field;
    const char *name;
    bool right;  // aligned to the right in a table
} kFields[] = {
    {ReportField::kTarget, "target", false},     {ReportField::kUser, "user", false},
    {ReportField::kUid, "uid", true},            {ReportField::kQuota, "quota", true},
    {ReportField::kGroup, "group", true},        {ReportField::kEffective, "effective", true},
    {ReportField::kEnforced, "enforced", true},  {ReportField::kUsed, "used", true},
    {ReportField::kUse, "use%", true},           {ReportField::kOver, "over", false},
};

// Matches the exact lower-case name. On false, f keeps its previous value.
bool FieldByName(const std::string &name, ReportField &f) {
    for (const auto &k : kFields) {
        if (name == k.name) {
            f = k.field;
            return true;
        }
    }
    return false;
}

std::string Header(ReportField f) {
    std::string h = ReportFieldName(f);
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char &c : h) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const auto &k : kFields) {
        // The trailing '>' marks a right-aligned column to the table and is added after the name
        // is in capitals.
        if (k.field == f && k.right) h += '>';
    }
    return h;
}

// A limit of zero is caught first, so the division is never by zero. With 512 MB used of 1024 MB
// the result is "50%", or "50.00" without the sign when exact.
std::string Percent(const ReportLine &l, bool exact) {
    if (!l.effectiveKnown || l.effectiveBytes == 0) return "-";
    char buf[32];
    double pct = 100.0 * static_cast<double>(l.fs.usedBytes) /
                 static_cast<double>(l.effectiveBytes);
    snprintf(buf, sizeof buf, exact ? "%.2f" : "%.0f%%", pct);
    return buf;
}

// A quota in MB or a limit in bytes: "none" for no limit in every form, the
// exact bytes under -p.
std::string Quota(unsigned long long mb, bool exact) {
    if (mb == 0) return "none";
    return exact ? MBInBytes(mb) : HumanMB(mb);
}

std::string Limit(unsigned long long bytes, bool exact) {
    if (bytes == 0) return "none";
    return exact ? std::to_string(bytes) : HumanLimit(bytes);
}

std::string Bytes(unsigned long long b, bool exact) {
    return exact ? std::to_string(b) : HumanBytes(b);
}

// The uid stands in for a missing name, as text: sorting by user therefore puts "1000" before
// "999".
std::string UserOf(const ReportLine &l) { return l.name.empty() ? std::to_string(l.uid) : l.name; }

using Row = ReportRow;

// Sort keys of limits: not known or not configured ("-") first, then limits
// by size, then no limit, which is larger than any.
struct LimitKey {
    int rank;
    unsigned long long value;
};
// Ascending, an unknown limit {0, 0} comes before 5 MB {1, 5}, which comes before no limit {2, 0}.
// Comparing raw values would put "no limit" first, as the smallest.
LimitKey KeyOf(bool known, unsigned long long value) {
    if (!known) return {0, 0};
    return value == 0 ? LimitKey{2, 0} : LimitKey{1, value};
}

// Three-way result built from < alone: negative, zero or positive as a sorts before, with or after
// b. The overload for LimitKey below is not a template, so it is preferred for that type.
template <typename T>
int Order(const T &a, const T &b) {
    return a < b ? -1 : b < a ? 1 : 0;
}
int Order(const LimitKey &a, const LimitKey &b) {
    return a.rank != b.rank ? Order(a.rank, b.rank) : Order(a.value, b.value);
}

// Ascending order of one field; the caller applies the direction. Values are compared as numbers
// where the figure is one, not as the rounded text of the cells.
int Compare(ReportField f, const Row &x, const Row &y) {
    const ReportLine &a = *x.line, &b = *y.line;
    switch (f) {
    case ReportField::kTarget: return Order(x.target->Label(), y.target->Label());
    case ReportField::kUser: return Order(UserOf(a), UserOf(b));
    case ReportField::kUid: return Order(a.uid, b.uid);
    // A user without a row of their own ranks first, while a row holding 0 ranks last, as no
    // limit.
    case ReportField::kQuota: return Order(KeyOf(a.hasOwn, a.ownMB), KeyOf(b.hasOwn, b.ownMB));
    case ReportField::kGroup:
        return Order(KeyOf(a.groupKnown, a.groupMB), KeyOf(b.groupKnown, b.groupMB));
    case ReportField::kEffective:
        return Order(KeyOf(a.effectiveKnown, a.effectiveBytes),
                     KeyOf(b.effectiveKnown, b.effectiveBytes));
    case ReportField::kEnforced:
        // The enforced limit has no unknown state, so 0 here always ranks as no limit.
        return Order(KeyOf(true, a.fs.limitBytes), KeyOf(true, b.fs.limitBytes));
    case ReportField::kUsed: return Order(a.fs.usedBytes, b.fs.usedBytes);
    case ReportField::kUse: {
        // Without a limit there is no percentage: first, as "-" is elsewhere.
        auto use = [](const ReportLine &l) {
            // A real ratio is never below 0, so -1 keeps users without a percentage ahead of those
            // who have a limit but no usage.
            return l.effectiveKnown && l.effectiveBytes != 0
                       ? static_cast<long double>(l.fs.usedBytes) / l.effectiveBytes
                       : -1.0L;
        };
        return Order(use(a), use(b));
    }
    case ReportField::kOver: return Order(a.Over(), b.Over());
    }
    return 0;
}

}  // namespace

std::vector<ReportRow> SortedReportRows(const std::vector<TargetReport> &targets,
                                        const ReportOptions &opts) {
    std::vector<Row> rows;
    size_t n = 0;
    for (const TargetReport &t : targets) n += t.lines.size();
    rows.reserve(n);
    for (const TargetReport &t : targets) {
        for (const ReportLine &l : t.lines) rows.push_back({&t, &l});
    }
    if (!opts.sort.empty()) {
        // Stable: lines equal in every key keep the order collected (by
        // target, then by uid), descending keys included.
        std::stable_sort(rows.begin(), rows.end(), [&opts](const Row &a, const Row &b) {
            // The first key that differs decides. A descending key tests c > 0 and does not negate
            // the ascending answer, because negation would call equal lines "less" both ways and
            // break the strict ordering that the sort requires.
            for (const SortKey &k : opts.sort) {
                int c = Compare(k.field, a, b);
                if (c != 0) return k.descending ? c > 0 : c < 0;
            }
            return false;
        });
    }
    return rows;
}

// A list from -o is returned as given, so under --all the target column then appears only if it
// was named.
std::vector<ReportField> ReportFields(const ReportOptions &opts) {
    if (!opts.fields.empty()) return opts.fields;
    std::vector<ReportField> fields;
    if (opts.all) fields.push_back(ReportField::kTarget);
    for (ReportField f : {ReportField::kUser, ReportField::kUid, ReportField::kQuota,
                          ReportField::kGroup, ReportField::kEffective, ReportField::kEnforced,
                          ReportField::kUsed, ReportField::kUse, ReportField::kOver}) {
        fields.push_back(f);
    }
    return fields;
}

const char *ReportFieldName(ReportField f) {
    for (const auto &k : kFields) {
        if (k.field == f) return k.name;
    }
    return "";
}

std::string ReportCell(ReportField f, const ReportRow &r, const ReportOptions &opts) {
    const ReportLine &l = *r.line;
    switch (f) {
    case ReportField::kTarget: return r.target->Label();
    case ReportField::kUser: return UserOf(l);
    case ReportField::kUid: return std::to_string(l.uid);
    // "-" says that the store has no row for the user, while a row with 0 prints as "none".
    case ReportField::kQuota: return l.hasOwn ? Quota(l.ownMB, opts.exact) : "-";
    case ReportField::kGroup: return l.groupKnown ? Quota(l.groupMB, opts.exact) : "-";
    case ReportField::kEffective:
        if (!l.effectiveKnown) return "-";
        // The remark is for readers of the headed table only. Under -p or -H the cell falls
        // through to the plain limit, so that scripts see one form of value.
        if (l.isAdmin && !opts.exact && !opts.noHeader) return "none (admin)";
        return Limit(l.effectiveBytes, opts.exact);
    case ReportField::kEnforced: return Limit(l.fs.limitBytes, opts.exact);
    case ReportField::kUsed: return Bytes(l.fs.usedBytes, opts.exact);
    case ReportField::kUse: return Percent(l, opts.exact);
    case ReportField::kOver: return l.Over() ? "+" : "";
    }
    return "";
}

namespace {

// Unknown and unlimited both become null, which is why the group and effective figures are printed
// next to a separate "known" flag.
std::string JsonLimit(bool known, unsigned long long bytes) {
    return known && bytes != 0 ? std::to_string(bytes) : "null";
}

std::string JsonBool(bool known, bool value) {
    return !known ? "null" : value ? "true" : "false";
}

void PrintJsonUser(const ReportLine &l, bool first) {
    // Quotas below 2^44 MB (the store's bound) have a byte count in 64 bits.
    printf("%s\n{\"uid\":%u,\"name\":%s,\"is_admin\":%s,\"configured_bytes\":%s,"
           "\"group_known\":%s,\"group_bytes\":%s,\"effective_known\":%s,\"effective_bytes\":%s,"
           "\"enforced_bytes\":%s,\"used_bytes\":%llu,\"drift\":%s,\"over_limit\":%s}",
           first ? "" : ",", l.uid, l.name.empty() ? "null" : JsonString(l.name).c_str(),
           JsonBool(l.adminKnown, l.isAdmin).c_str(),
           JsonLimit(l.hasOwn, l.ownMB << 20).c_str(), l.groupKnown ? "true" : "false",
           JsonLimit(l.groupKnown, l.groupMB << 20).c_str(), l.effectiveKnown ? "true" : "false",
           JsonLimit(l.effectiveKnown, l.effectiveBytes).c_str(),
           JsonLimit(true, l.fs.limitBytes).c_str(), l.fs.usedBytes,
           JsonBool(l.DriftKnown(), l.Drift()).c_str(), l.Over() ? "true" : "false");
}

// The rows are sorted once over all targets and then picked out per target, so sort keys order the
// users within a target but never the targets themselves.
void PrintJson(const std::vector<TargetReport> &targets, const ReportOptions &opts) {
    // With sort keys the lines of each target are printed in the sorted order.
    const std::vector<Row> rows = SortedReportRows(targets, opts);
    if (opts.all) printf("{\"targets\":[");
    for (size_t t = 0; t < targets.size(); ++t) {
        const TargetReport &target = targets[t];
        printf("%s{\"target\":{\"kind\":%s,\"name\":%s},\"users\":[",
               !opts.all ? "" : t == 0 ? "\n" : ",\n",
               JsonString(target.isShare ? "share" : "volume").c_str(),
               JsonString(target.name).c_str());
        bool first = true;
        for (const Row &r : rows) {
            // Targets are told apart by address, which holds because the rows point into this same
            // vector; two targets with equal names stay separate.
            if (r.target != &target) continue;
            PrintJsonUser(*r.line, first);
            first = false;
        }
        printf("%s]}", first ? "" : "\n");
    }
    // Without --all the target's object is already closed and only the newline is missing. With
    // --all and no targets the output is {"targets":[]}.
    printf("%s\n", opts.all ? (targets.empty() ? "]}" : "\n]}") : "");
}

void PrintTable(const std::vector<TargetReport> &targets, const ReportOptions &opts) {
    const std::vector<ReportField> fields = ReportFields(opts);
    std::vector<std::string> headers;
    for (ReportField f : fields) headers.push_back(Header(f));
    Table t(headers);
    const std::vector<Row> rows = SortedReportRows(targets, opts);
    t.Reserve(rows.size());
    for (const Row &r : rows) {
        std::vector<std::string> cells;
        cells.reserve(fields.size());
        // Cells follow the same fields vector as the headers, which keeps each value under its own
        // heading.
        for (ReportField f : fields) cells.push_back(ReportCell(f, r, opts));
        t.Add(std::move(cells));
    }
    t.Print(stdout, opts.noHeader);
}

}  // namespace

// False also when drift cannot be known, so a caller that must tell the two apart asks DriftKnown
// first, as the JSON output does.
bool ReportLine::Drift() const {
    return DriftKnown() && !EnforcesImplied(fs, effectiveMB);
}

// Reaching a limit counts: 100 bytes used of 100 is over. The enforced limit is tested even when
// the effective one is unknown, and a limit of 0 never makes a user over.
bool ReportLine::Over() const {
    if (fs.limitBytes != 0 && fs.usedBytes >= fs.limitBytes) return true;
    return effectiveKnown && effectiveBytes != 0 && fs.usedBytes >= effectiveBytes;
}

std::string ReportFieldList() {
    std::string list;
    for (const auto &k : kFields) list += std::string(list.empty() ? "" : ", ") + k.name;
    return list;
}

// opts starts from the defaults, so nothing from an earlier call remains. On false it may be
// partly filled and should not be used.
bool ReportOptionsFrom(const ParsedArgs &args, ReportOptions &opts, std::string &why) {
    opts = ReportOptions();
    opts.exact = args.Has("exact");
    opts.noHeader = args.Has("no-header");
    opts.numeric = args.Has("numeric");
    opts.all = args.Has("all");
    if (args.Has("json")) opts.format = OutputFormat::kJson;
    if (args.Has("format")) {
        std::string f = args.Get("format");
        OutputFormat format;
        if (f == "table") {
            format = OutputFormat::kTable;
        } else if (f == "json") {
            format = OutputFormat::kJson;
        } else if (f == "openmetrics") {
            format = OutputFormat::kOpenMetrics;
        } else if (f == "prometheus") {
            format = OutputFormat::kPrometheus;
        } else if (f == "html") {
            format = OutputFormat::kHtml;
        } else {
            why = "unknown format '" + TableCell(f) +
                  "' (table, json, prometheus, openmetrics or html)";
            return false;
        }
        // Two --format values are refused by the option parser.
        if (args.Has("json") && format != OutputFormat::kJson) {
            why = "--json and --format " + f + " conflict: give one of them";
            return false;
        }
        opts.format = format;
    }
    // Each -s and -S in the order given; the fields of -o in theirs.
    auto field = [&why](const std::string &name, ReportField &f) {
        if (FieldByName(name, f)) return true;
        why = "unknown field '" + TableCell(name) + "' (fields: " + ReportFieldList() + ")";
        return false;
    };
    // The arguments are walked in the order given, not fetched by name, because -s and -S may
    // alternate and the earlier key takes precedence.
    for (const auto &o : args.given) {
        if (o.first != "sort" && o.first != "sort-desc") continue;
        // The uid is only a placeholder: field() replaces it before the key is stored, or the
        // function returns.
        SortKey k{ReportField::kUid, o.first == "sort-desc"};
        if (!field(o.second, k.field)) return false;
        opts.sort.push_back(k);
    }
    if (args.Has("fields")) {
        const std::string list = args.Get("fields");
        size_t start = 0;
        // Splits at commas: "user,used" yields two fields, and a repeated name yields a repeated
        // column. An empty piece, as in "uid," or "uid,,user", matches no field name and is
        // refused, as is an empty list.
        for (;;) {
            const size_t comma = list.find(',', start);
            // Without a further comma the length is npos, which takes the rest of the string.
            // start may equal the string's length, for which substr returns an empty string.
            const std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
            ReportField f;
            if (!field(name, f)) return false;
            opts.fields.push_back(f);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    if (opts.format == OutputFormat::kHtml) {
        // The page has its own columns and headings; -p shows bytes in it.
        for (const char *option : {"no-header", "fields"}) {
            if (args.Has(option)) {
                why = std::string(option[0] == 'n' ? "-H" : "-o") +
                      " shapes the table and cannot go with the HTML page, which has its own "
                      "columns";
                return false;
            }
        }
    } else if (opts.format != OutputFormat::kTable) {
        // JSON and the metrics carry exact bytes and every figure, with no
        // header or columns to shape.
        const char *name = opts.format == OutputFormat::kJson          ? "JSON"
                           : opts.format == OutputFormat::kPrometheus ? "Prometheus"
                                                                       : "OpenMetrics";
        // When several of these are given, the message names the first in this order.
        const struct {
            const char *option;
            bool given;
        } tableOnly[] = {{"-p", opts.exact}, {"-H", opts.noHeader}, {"-o", args.Has("fields")}};
        for (const auto &t : tableOnly) {
            if (t.given) {
                why = std::string(t.option) + " shapes the table and cannot go with " + name +
                      " output, which always carries every figure in exact bytes";
                return false;
            }
        }
    }
    return true;
}

// Appends to out.lines as it goes, so after a false return out can hold the lines read before the
// failure.
bool CollectReport(const Context &ctx, Target &target, const StoreRows &rows,
                   const std::vector<unsigned int> *uids, bool numeric, TargetReport &out) {
    out.isShare = target.isShare;
    out.name = target.name;
    // Named users are read one by one; a whole report lists the filesystem's
    // entries in one pass.
    std::map<unsigned int, Enforced> fs;
    if (uids == nullptr && !ListEnforced(ctx, target, fs)) return false;
    // A null uids means every candidate. Otherwise the caller's list is used as it stands, order
    // and repeats included.
    std::vector<unsigned int> all = uids != nullptr ? *uids : Candidates(rows, fs);
    // Tens of thousands of lines: grown once, not by doubling.
    out.lines.reserve(out.lines.size() + all.size());
    for (unsigned int uid : all) {
        // Skipped without a message, so the report can have fewer lines than uids asked for.
        if (!ORVAQuotaIsUidConfigurable(uid)) continue;
        ReportLine l;
        l.uid = uid;
        // For named users the map is empty and each one is read from the filesystem. In a whole
        // report only candidates missing from the listing need that extra read.
        auto known = fs.find(uid);
        if (known != fs.end()) {
            l.fs = known->second;
        } else if (!ReadEnforced(ctx, target, uid, l.fs)) {
            return false;
        }
        auto own = rows.users.find(uid);
        l.hasOwn = own != rows.users.end();
        l.ownMB = l.hasOwn ? own->second : 0;
        if (numeric) {
            // Without name look-ups the groups of a user are unknown: the
            // effective quota shown is the one the filesystem enforces.
            l.adminKnown = false;
            l.groupKnown = false;
            // Clearing this makes DriftKnown false. Drift would otherwise compare the enforced
            // limit with effectiveMB, which stays 0 here. effectiveKnown keeps its default of
            // true, so the limit is still shown.
            l.effectiveFromRule = false;
            l.effectiveBytes = l.fs.limitBytes;
        } else {
            l.name = UserName(uid);
            const Effective e = ComputeEffective(rows, uid);
            l.isAdmin = e.admin;
            l.adminKnown = e.userKnown;
            l.groupKnown = e.groupsKnown;
            l.groupMB = e.group;
            // The amounts are copied even when this is false, so readers of the line test the flag
            // before they use effectiveMB or effectiveBytes.
            l.effectiveKnown = e.known;
            l.effectiveMB = e.effective;
            // Below 2^44 MB (the store's bound), so within 64 bits of bytes.
            l.effectiveBytes = e.effective << 20;
        }
        out.lines.push_back(l);
    }
    return true;
}

void PrintReport(const std::vector<TargetReport> &targets, const ReportOptions &opts) {
    // Each case returns the void result of its printer, which ends the function without a break.
    // The sort order is applied inside the printers, so targets are passed on as collected.
    switch (opts.format) {
    case OutputFormat::kJson: return PrintJson(targets, opts);
    case OutputFormat::kOpenMetrics:
        return PrintMetricsText(targets, opts, MetricsDialect::kOpenMetrics);
    case OutputFormat::kPrometheus: return PrintMetricsText(targets, opts, MetricsDialect::kPrometheus);
    case OutputFormat::kHtml: return PrintHtmlPage(targets, opts);
    case OutputFormat::kTable: return PrintTable(targets, opts);
    }
}

}  // namespace orvacli
