// A stand-in for an external program (the btrfs tool, the quota tools) in the
// test world. The world copies this program to the tool's path under the
// platform root; each run notes its argument vector beside that copy and
// answers as the test told it. See World::AddFakeTool in world.h.
//
// Beside the copy at P:
//   P.runs     one line per run, appended under an exclusive lock: each
//              argument as "=" and its bytes, '%', blanks and control bytes
//              written as %XX, the arguments separated by one blank;
//   P.answers  "base B" on its first line, then per answer a line
//              "STATUS LENGTH" followed by LENGTH bytes of standard output.
//              Run number B + i (counted from 0 over P.runs) gives answer i,
//              later runs the last one. Without the file a run prints nothing
//              and exits 0.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string &what) {
    fprintf(stderr, "fake tool: %s: %s\n", what.c_str(), strerror(errno));
    exit(125);
}

std::string Encode(const char *arg) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "=";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(arg); *p != 0; ++p) {
        if (*p == '%' || *p == ' ' || *p < 0x20 || *p == 0x7F) {
            out += '%';
            out += kHex[*p >> 4];
            out += kHex[*p & 0xF];
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Appends this run's line and returns its number (0 for the first run).
long NoteRun(const std::string &self, int argc, char **argv) {
    const std::string path = self + ".runs";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) Die(path);
    if (flock(fd, LOCK_EX) != 0) Die(path);
    long runs = 0;
    char buf[4096];
    ssize_t n;
    while ((n = pread(fd, buf, sizeof(buf), 0)) < 0 && errno == EINTR) {
    }
    for (off_t off = 0; n > 0;) {
        for (ssize_t i = 0; i < n; ++i) runs += buf[i] == '\n';
        off += n;
        while ((n = pread(fd, buf, sizeof(buf), off)) < 0 && errno == EINTR) {
        }
    }
    std::string line;
    for (int i = 0; i < argc; ++i) line += (i ? " " : "") + Encode(argv[i]);
    line += '\n';
    if (!WriteAll(fd, line)) Die(path);
    close(fd);
    return runs;
}

}  // namespace

int main(int argc, char **argv) {
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (len < 0) Die("/proc/self/exe");
    self[len] = '\0';
    const long run = NoteRun(self, argc, argv);

    std::ifstream in(std::string(self) + ".answers", std::ios::binary);
    if (!in) return 0;
    std::string word;
    long base = 0;
    if (!(in >> word >> base) || word != "base") Die("malformed answers");
    int status = 0;
    std::string out;
    for (long i = 0;; ++i) {
        int s;
        size_t size;
        if (!(in >> s >> size)) break;
        in.get();  // the newline after the header
        std::string text(size, '\0');
        if (!in.read(&text[0], static_cast<std::streamsize>(size))) Die("malformed answers");
        status = s;
        out.swap(text);
        if (i >= run - base) break;
    }
    if (!WriteAll(STDOUT_FILENO, out)) Die("standard output");
    return status;
}
