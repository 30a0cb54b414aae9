// A directory of its own for a fuzz target's files, made on first use under
// TMPDIR (or /tmp) and removed with what it holds when the process ends.
#ifndef ORVA_TESTS_FUZZ_SCRATCH_DIR_H
#define ORVA_TESTS_FUZZ_SCRATCH_DIR_H

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace fuzzscratch {

inline std::string &Path() {
    static std::string path;
    return path;
}

inline void Remove() {
    DIR *d = opendir(Path().c_str());
    if (d != nullptr) {
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') unlink((Path() + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(Path().c_str());
}

// The directory; prefix names it ("<prefix>-XXXXXX").
inline const std::string &Dir(const char *prefix) {
    if (Path().empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
                            prefix + "-XXXXXX";
        if (mkdtemp(&templ[0]) == nullptr) abort();
        Path() = templ;
        atexit(Remove);
    }
    return Path();
}

// Writes the input whole into the file at path (made or emptied first).
inline void WriteInput(const std::string &path, const uint8_t *data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    close(fd);
}

}  // namespace fuzzscratch

#endif
