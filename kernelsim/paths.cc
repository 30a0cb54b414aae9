/*
 * Turns the path spellings and descriptors that callers hand in into strings that can be compared.
 * NormalizePath asks the kernel first and, when the whole path cannot be resolved, falls back on
 * the text plus the longest leading part that can. AtPath builds its result from the working
 * directory or from FdPath and leaves it unnormalised, while PathHolds compares plain text and so
 * relies on both arguments being normalised already. Failure is reported as an empty string.
 */
#include "paths.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "orva_holders.h"

namespace ksim {
namespace {

std::string RealPathOf(const std::string &path) {
    // The kernel resolves the whole path in one look-up and names the result
    // through the descriptor; realpath would ask for every component in turn,
    // which makes deep paths cost the square of their depth over a walk up a
    // tree. realpath stays for what cannot be opened that way.
    orva::UniqueFd fd(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd) {
        std::string named = FdPath(fd.get());
        fd.reset();
        // An empty name, as when /proc cannot be read, falls through to realpath.
        if (!named.empty()) return named;
    }
    orva::UniqueCString resolved(realpath(path.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

std::string CurrentDir() {
    orva::UniqueCString cwd(getcwd(nullptr, 0));
    return cwd ? std::string(cwd.get()) : std::string();
}

// Splits an absolute path into its components with "." and ".." applied.
std::vector<std::string> Components(const std::string &abs) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < abs.size()) {
        while (i < abs.size() && abs[i] == '/') ++i;
        size_t j = i;
        while (j < abs.size() && abs[j] != '/') ++j;
        std::string part = abs.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root ".." has nothing to remove and stays there, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

std::string Join(const std::vector<std::string> &parts, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

}  // namespace

std::string NormalizePath(const std::string &path) {
    if (path.empty()) return std::string();
    // Failed look-ups are routine here, so the caller's errno is put back at the end.
    int saved = errno;
    std::string out = RealPathOf(path);
    if (out.empty()) {
        std::string abs = path;
        if (abs[0] != '/') {
            std::string cwd = CurrentDir();
            if (!cwd.empty()) abs = cwd + "/" + path;
        }
        // Still relative when the working directory is unknown; out then stays empty.
        if (abs[0] == '/') {
            std::vector<std::string> parts = Components(abs);
            out = Join(parts, parts.size());
            // Tries ever shorter prefixes. With only /tmp existing, "/tmp/new/x" fails at n = 2
            // ("/tmp/new"), resolves at n = 1, and gets "/new/x" appended as text.
            for (size_t n = parts.size(); n-- > 0;) {
                std::string base = RealPathOf(Join(parts, n));
                if (base.empty()) continue;
                // Without this the appended parts would start with "//".
                if (base == "/") base.clear();
                for (size_t k = n; k < parts.size(); ++k) base += "/" + parts[k];
                out = base;
                break;
            }
        }
    }
    errno = saved;
    return out;
}

bool PathHolds(const std::string &holder, const std::string &path) {
    if (holder.empty() || path.size() < holder.size()) return false;
    if (path.compare(0, holder.size(), holder) != 0) return false;
    // "/" already ends in the separator, so the check below would look at the "a" of "/a" and
    // refuse it.
    if (path.size() == holder.size() || holder == "/") return true;
    return path[holder.size()] == '/';
}

std::string FdPath(int fd) {
    if (fd < 0) return std::string();
    int saved = errno;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink(link, buf.data(), buf.size() - 1);
    errno = saved;
    // Pipes and sockets have link texts such as "pipe:[123]", without a leading slash. readlink
    // adds no terminator, hence the explicit length.
    if (n <= 0 || buf[0] != '/') return std::string();
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string AtPath(int dirfd, const char *path, int flags) {
    if (path == nullptr) return std::string();
    if (path[0] == '/') return path;
    std::string base;
    if (dirfd == AT_FDCWD) {
        int saved = errno;
        base = CurrentDir();
        errno = saved;
    } else {
        base = FdPath(dirfd);
    }
    if (base.empty()) return std::string();
    // An empty path names the base itself, but only when the caller passed AT_EMPTY_PATH.
    if (path[0] == '\0') return (flags & AT_EMPTY_PATH) ? base : std::string();
    return base + "/" + path;
}

}  // namespace ksim
