// Captures the library's syslog lines in the test process. The test binary
// exports these definitions, so the library's calls bind to them instead of
// the C library's.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <mutex>
#include <string>
#include <vector>

#include "world.h"

namespace {

std::mutex g_mutex;
std::vector<orvatest::LogLine> g_lines;

// syslog's "%m" is the text of errno at the call; expand it before formatting.
std::string ExpandErrno(const char *fmt, int err) {
    std::string out;
    const char *text = strerror(err);
    for (const char *p = fmt; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            ++p;
        } else if (p[0] == '%' && p[1] == 'm') {
            for (const char *t = text; *t != '\0'; ++t) {
                if (*t == '%') out += '%';
                out += *t;
            }
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

void Capture(int priority, const char *fmt, va_list ap) {
    int err = errno;
    std::string expanded = ExpandErrno(fmt, err);
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, expanded.c_str(), copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(&text[0], text.size() + 1, expanded.c_str(), ap);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({LOG_PRI(priority), text});
    errno = err;
}

}  // namespace

extern "C" {

void vsyslog(int priority, const char *fmt, va_list ap) { Capture(priority, fmt, ap); }

void syslog(int priority, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Capture(priority, fmt, ap);
    va_end(ap);
}

// The fortified entry points that _FORTIFY_SOURCE builds call.
void __vsyslog_chk(int priority, int, const char *fmt, va_list ap) { Capture(priority, fmt, ap); }

void __syslog_chk(int priority, int, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Capture(priority, fmt, ap);
    va_end(ap);
}

}  // extern "C"

namespace orvatest {

std::vector<LogLine> CapturedLogs() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void ClearLogs() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

}  // namespace orvatest
