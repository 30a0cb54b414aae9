// The mount table with the simulated mounts: setmntent of the system's mount
// table gives the real entries followed by one entry per simulated mount, so
// that readers with getmntent or getmntent_r see both.
#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "orva_holders.h"
#include "real.h"
#include "state.h"

namespace ksim {
namespace {

bool IsMountTable(const char *file) {
    return file != nullptr && (strcmp(file, "/proc/mounts") == 0 ||
                               strcmp(file, "/proc/self/mounts") == 0 ||
                               strcmp(file, "/etc/mtab") == 0);
}

// A field as the mount table writes it: blanks, tabs, newlines and
// backslashes in octal.
std::string Escaped(const std::string &field) {
    std::string out;
    for (char c : field) {
        switch (c) {
        case ' ': out += "\\040"; break;
        case '\t': out += "\\011"; break;
        case '\n': out += "\\012"; break;
        case '\\': out += "\\134"; break;
        default: out += c; break;
        }
    }
    return out;
}

int ReadAll(int fd, std::string *out) {
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        out->append(buf, static_cast<size_t>(n));
    }
}

// The table's text with the simulated entries, or false when there are none
// (or the real table cannot be read: the real setmntent then reports it).
bool TableText(const char *file, std::string *text) {
    std::string path = StatePath();
    if (path.empty()) return false;
    State st;
    if (LoadState(path, &st) != 0 || st.mounts.empty()) return false;
    orva::UniqueFd fd(open(file, O_RDONLY | O_CLOEXEC));
    if (!fd || ReadAll(fd.get(), text) != 0) return false;
    if (!text->empty() && text->back() != '\n') *text += '\n';
    for (const SimMount &m : st.mounts) {
        *text += Escaped(m.source) + " " + Escaped(m.path) + " " + m.fstype + " rw 0 0\n";
    }
    return true;
}

// A read-only stream over text, closed with fclose (endmntent).
FILE *StreamOf(const std::string &text) {
    orva::UniqueFd fd(memfd_create("kernelsim-mounts", MFD_CLOEXEC));
    if (!fd) return nullptr;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return nullptr;
        done += static_cast<size_t>(n);
    }
    if (lseek(fd.get(), 0, SEEK_SET) != 0) return nullptr;
    FILE *fp = fdopen(fd.get(), "r");
    if (fp == nullptr) return nullptr;
    fd.release();
    // As the C library's own setmntent: the stream is the caller's alone.
    __fsetlocking(fp, FSETLOCKING_BYCALLER);
    return fp;
}

}  // namespace
}  // namespace ksim

extern "C" FILE *setmntent(const char *file, const char *mode) __THROW {
    using namespace ksim;
    if (Guard::Inside() || !StateConfigured() || !IsMountTable(file) || mode == nullptr ||
        mode[0] != 'r' || strchr(mode, '+') != nullptr)
        return RealSetmntent(file, mode);
    int caller_errno = errno;
    FILE *fp = nullptr;
    {
        Guard guard;
        try {
            std::string text;
            if (TableText(file, &text)) fp = StreamOf(text);
        } catch (...) {
            fp = nullptr;
        }
    }
    errno = caller_errno;
    return fp != nullptr ? fp : RealSetmntent(file, mode);
}
