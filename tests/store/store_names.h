// The paths behind the names the library hands to SQLite and to the *at
// system calls: a store connection is named through the magic link of a
// directory descriptor ("/proc/thread-self/fd/<N>/<file>"), and a store file is
// removed with unlinkat from a directory descriptor. Test seams that watch one
// store by its path compare these.
#ifndef ORVA_TESTS_STORE_STORE_NAMES_H
#define ORVA_TESTS_STORE_STORE_NAMES_H

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace storetest {

// The path a file name stands for: its directory resolved by the kernel (which
// turns a descriptor's magic link into the directory's path), its last
// component as it is. The name itself when its directory cannot be resolved.
inline std::string PathBehind(const char *name) {
    if (name == nullptr) return "";
    const std::string s = name;
    const size_t slash = s.rfind('/');
    if (slash == std::string::npos || slash == 0) return s;
    char dir[PATH_MAX];
    if (realpath(s.substr(0, slash).c_str(), dir) == nullptr) return s;
    return std::string(dir) + s.substr(slash);
}

// The path that name stands for when opened or removed relative to dirFd.
inline std::string PathBehindAt(int dirFd, const char *name) {
    if (name == nullptr) return "";
    if (name[0] == '/' || dirFd == AT_FDCWD) return PathBehind(name);
    char dir[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
    const ssize_t n = readlink(link.c_str(), dir, sizeof(dir) - 1);
    if (n <= 0) return name;
    return std::string(dir, static_cast<size_t>(n)) + "/" + name;
}

}  // namespace storetest

#endif
