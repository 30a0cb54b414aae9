// Path handling of the simulator: every path it stores or compares is absolute
// and normalised, so that one directory has one spelling.
#ifndef KSIM_PATHS_H
#define KSIM_PATHS_H

#include <string>

namespace ksim {

// The absolute form of path: resolved with realpath when it exists; otherwise
// "." and ".." and repeated slashes are resolved by the text, and the longest
// leading part that exists is resolved with realpath. Empty for an empty path
// or when the working directory is unknown.
std::string NormalizePath(const std::string &path);

// True when holder is path itself or one of its ancestors, on component
// boundaries: "/a/v1" holds "/a/v1/x" but not "/a/v10". Both normalised.
bool PathHolds(const std::string &holder, const std::string &path);

// The path the descriptor was opened with, as /proc/self/fd tells it; empty
// when it names no path (a pipe, a socket, a bad descriptor).
std::string FdPath(int fd);

// The path that (dirfd, path, flags) of the *at calls designates, before
// normalisation; empty when it cannot be told.
std::string AtPath(int dirfd, const char *path, int flags);

}  // namespace ksim

#endif
