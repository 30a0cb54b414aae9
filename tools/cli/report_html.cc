// The report as one self-contained HTML page: a table of users per share and
// volume, each with a bar of its usage against the effective limit.
#include <stdio.h>
#include <time.h>
#include <sys/utsname.h>

#include "cli/report_forms.h"
#include "cli/text.h"

namespace orvacli {

namespace {

// The page loads nothing and runs nothing: the policy forbids every source
// but the page's own style, so that even a name that slipped past escaping
// could not fetch or execute anything.
const char kHead[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";

const char kStyle[] =
    "<style>\n"
    "body{font-family:sans-serif;margin:1.5em;color:#1b1b1b;background:#ffffff}\n"
    "h1{font-size:1.5em;margin:0 0 .2em}\n"
    "h2{font-size:1.2em;margin:1.6em 0 .4em}\n"
    ".meta{color:#555555;margin:0 0 1em}\n"
    "table{border-collapse:collapse}\n"
    "th,td{padding:.3em .7em;border-bottom:1px solid #d0d0d0;text-align:left;"
    "white-space:nowrap}\n"
    "th{background:#eef1f5;white-space:normal;vertical-align:bottom}\n"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}\n"
    "tr.over td{background:#fdecea}\n"
    "td.drift{background:#fff3c4}\n"
    ".bar{display:inline-block;vertical-align:middle;width:10em;height:.9em;"
    "background:#e3e3e3;border:1px solid #b8b8b8;margin-right:.5em}\n"
    ".fill{display:block;height:100%;background:#2e7d32}\n"
    ".fill.high{background:#f0a000}\n"
    ".fill.over{background:#c62828}\n"
    ".mark{display:block;font-size:.8em;font-weight:bold;color:#c62828}\n"
    ".drift .mark{color:#8a5a00}\n"
    ".quiet{color:#777777}\n"
    "</style>\n";

// A limit: "none" for 0 in either form, as the table writes it.
std::string Size(unsigned long long bytes, bool exact) {
    return exact && bytes != 0 ? std::to_string(bytes) : HumanLimit(bytes);
}

std::string Used(unsigned long long bytes, bool exact) {
    return exact ? std::to_string(bytes) : HumanBytes(bytes);
}

std::string QuotaMB(unsigned long long mb, bool exact) {
    return exact && mb != 0 ? MBInBytes(mb) : HumanMB(mb);
}

// A bar of used against limit (limit > 0), its percentage and, at or past
// the limit, the marker.
std::string Bar(unsigned long long used, unsigned long long limit) {
    const double pct = 100.0 * static_cast<double>(used) / static_cast<double>(limit);
    // At the limit a user can write no more: marked as past it is.
    const bool full = used >= limit;
    char buf[256];
    snprintf(buf, sizeof buf,
             "<span class=\"bar\"><span class=\"fill%s\" style=\"width:%.1f%%\"></span></span>"
             "%.0f%%%s",
             full ? " over" : pct >= 90.0 ? " high" : "", pct > 100.0 ? 100.0 : pct, pct,
             !full               ? ""
             : used > limit ? " <span class=\"mark\">over limit</span>"
                            : " <span class=\"mark\">at the limit</span>");
    return buf;
}

void PrintSection(const TargetReport &s, const ReportOptions &opts) {
    const bool exact = opts.exact;
    printf("<section>\n<h2>%s %s</h2>\n", s.isShare ? "share" : "volume", HtmlText(s.name).c_str());
    if (s.hasShareQuota) {
        printf("<p>Share limit: <b>%s</b>, used %s", Size(s.shareLimitBytes, exact).c_str(),
               Used(s.shareUsedBytes, exact).c_str());
        if (s.shareLimitBytes > 0) printf(" %s", Bar(s.shareUsedBytes, s.shareLimitBytes).c_str());
        printf("</p>\n");
    }
    if (s.lines.empty()) {
        printf("<p class=\"quiet\">No user has a quota or uses space here.</p>\n</section>\n");
        return;
    }
    printf("<table>\n<thead><tr><th>User</th><th>UID</th><th>Own quota</th><th>Group quota</th>"
           "<th>Effective limit</th><th>Enforced limit</th><th>Used</th>"
           "<th>Use of the effective limit</th></tr></thead>\n<tbody>\n");
    for (const ReportLine &l : s.lines) {
        const bool over = l.Over();
        const std::string user = l.name.empty() ? std::to_string(l.uid) : l.name;
        const std::string effective = !l.effectiveKnown ? "unknown"
                                      : l.isAdmin       ? "none (administrator)"
                                                        : Size(l.effectiveBytes, exact);
        printf("<tr%s><td>%s</td><td class=\"n\">%u</td><td class=\"n\">%s</td>"
               "<td class=\"n\">%s</td><td class=\"n\">%s</td>",
               over ? " class=\"over\"" : "", HtmlText(user).c_str(), l.uid,
               l.hasOwn ? QuotaMB(l.ownMB, exact).c_str() : "-",
               l.groupKnown ? QuotaMB(l.groupMB, exact).c_str() : "-", effective.c_str());
        if (l.Drift()) {
            printf("<td class=\"n drift\">%s <span class=\"mark\">differs from the store</span></td>",
                   Size(l.fs.limitBytes, exact).c_str());
        } else {
            printf("<td class=\"n\">%s</td>", Size(l.fs.limitBytes, exact).c_str());
        }
        std::string use = !l.effectiveKnown        ? "<span class=\"quiet\">unknown</span>"
                          : l.effectiveBytes == 0 ? "<span class=\"quiet\">no limit</span>"
                                                  : Bar(l.fs.usedBytes, l.effectiveBytes);
        // Full or past the enforced limit while the effective one still has
        // room (the filesystem out of step): the marker all the same.
        if (over && use.find("class=\"mark\"") == std::string::npos) {
            use += " <span class=\"mark\">at the enforced limit</span>";
        }
        printf("<td class=\"n\">%s</td><td>%s</td></tr>\n", Used(l.fs.usedBytes, exact).c_str(),
               use.c_str());
    }
    printf("</tbody>\n</table>\n</section>\n");
}

}  // namespace

void PrintHtmlPage(const std::vector<TargetReport> &targets, const ReportOptions &opts) {
    // The kernel's node name (what gethostname gives), from uname: nothing
    // in the name service is asked.
    struct utsname uts;
    const std::string host = uname(&uts) == 0 ? uts.nodename : "";
    char when[64] = "";
    const time_t now = time(nullptr);
    struct tm tm;
    if (gmtime_r(&now, &tm) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &tm);
    size_t over = 0, differ = 0;
    for (const TargetReport &t : targets) {
        for (const ReportLine &l : t.lines) {
            if (l.Over()) ++over;
            if (l.Drift()) ++differ;
        }
    }
    printf("%s<title>Quotas of %s</title>\n%s</head>\n<body>\n<h1>Quotas of %s</h1>\n", kHead,
           HtmlText(host).c_str(), kStyle, HtmlText(host).c_str());
    printf("<p class=\"meta\">%s; %s; %s at or over a limit; %s whose enforced limit "
           "differs from the store%s</p>\n",
           when, Count(targets.size(), "target").c_str(),
           Count(over, "user").c_str(), Count(differ, "user").c_str(),
           opts.numeric ? " (not compared: ids only, the effective limit is the enforced one)"
                        : "");
    for (const TargetReport &t : targets) PrintSection(t, opts);
    printf("</body>\n</html>\n");
}

}  // namespace orvacli
