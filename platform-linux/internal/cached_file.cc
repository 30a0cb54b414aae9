#include "internal/cached_file.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "orva_holders.h"

namespace orvaplat {

namespace {

constexpr long long kNanos = 1000000000LL;

// The file clock advances once per scheduler tick (at most 10 ms apart), so
// two rewrites within one tick get the same times. A copy read until twice
// that after the file's last change may have missed one.
constexpr long long kTickNanos = 20000000LL;

long long NanosOf(const struct timespec &t) {
    return static_cast<long long>(t.tv_sec) * kNanos + t.tv_nsec;
}

bool SameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mode == b.st_mode && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
}

// Whether a rewrite could still leave the file's times as st gives them. A
// filesystem that keeps whole seconds (no nanoseconds in either time) gives
// the same times for a whole second.
bool Recent(const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return true;  // no size or times to go by
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
    const bool wholeSeconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    const long long window = kTickNanos + (wholeSeconds ? kNanos : 0);
    return NanosOf(now) - NanosOf(st.st_ctim) < window;
}

}  // namespace

int FileText::Fail(int err) {
    valid_ = false;
    text_.clear();
    return err;
}

int FileText::Refresh(const std::string &path, bool *changed) {
    if (path.empty()) return Fail(EACCES);  // RootedPath under a refused root
    struct stat st;
    if (valid_ && !recent_ && path == path_) {
        if (stat(path.c_str(), &st) != 0) return Fail(errno);
        if (SameFile(st, st_)) {
            *changed = false;
            return 0;
        }
    }
    orva::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || fstat(fd.get(), &st) != 0) return Fail(errno);
    std::string text;
    if (S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        text.append(buf, static_cast<size_t>(n));
    }
    // Times taken before the read: a change made while reading shows in the
    // next call's stat.
    *changed = !valid_ || path != path_ || text != text_;
    recent_ = Recent(st);
    path_ = path;
    st_ = st;
    text_.swap(text);
    valid_ = true;
    return 0;
}

}  // namespace orvaplat
