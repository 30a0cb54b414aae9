#include "internal/path_match.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "orva_holders.h"

namespace orvaplat {

namespace {

// The components of a path, "." and empty ones left out; ".." kept.
std::vector<std::string> Components(const std::string &path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        if (i == start) break;
        std::string comp = path.substr(start, i - start);
        if (comp != ".") parts.push_back(std::move(comp));
    }
    return parts;
}

// "/" followed by the first n components.
std::string Join(const std::vector<std::string> &parts, size_t n) {
    if (n == 0) return "/";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back('/');
        out += parts[i];
    }
    return out;
}

// The kernel's name of an existing path, or "" when it cannot be named. One
// open resolves the whole path in the kernel, and the descriptor's entry in
// /proc names the result; realpath, which asks for every component in turn,
// answers where /proc cannot.
std::string KernelName(const std::string &path) {
    orva::UniqueFd fd(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) return "";
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
    char buf[PATH_MAX];
    ssize_t n = readlink(link, buf, sizeof buf);
    static const std::string kDeleted = " (deleted)";
    if (n > 0 && static_cast<size_t>(n) < sizeof buf && buf[0] == '/') {
        std::string named(buf, static_cast<size_t>(n));
        if (named.size() < kDeleted.size() ||
            named.compare(named.size() - kDeleted.size(), kDeleted.size(), kDeleted) != 0) {
            return named;
        }
    }
    orva::UniqueCString resolved(realpath(path.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

std::string ParentOf(const std::string &dir) {
    size_t slash = dir.rfind('/');
    return (slash == 0 || slash == std::string::npos) ? "/" : dir.substr(0, slash);
}

}  // namespace

std::string NormalPath(const std::string &path) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::string out;
    out.reserve(path.size());
    for (const std::string &comp : Components(path)) {
        if (!out.empty() || absolute) out.push_back('/');
        out += comp;
    }
    if (out.empty()) return absolute ? "/" : (path.empty() ? "" : ".");
    return out;
}

std::string DefinitionPath(const std::string &field, const std::string &root) {
    if (field.empty() || field[0] == '/' || root.empty() || root[0] != '/') return NormalPath(field);
    std::vector<std::string> base = Components(root);
    const std::vector<std::string> parts = Components(field);
    size_t i = 0;
    // The root's own components hold no link, so ".." there is the parent
    // by its name.
    for (; i < parts.size() && parts[i] == ".."; ++i) {
        if (!base.empty()) base.pop_back();
    }
    std::string out = Join(base, base.size());
    for (; i < parts.size(); ++i) {
        if (out != "/") out.push_back('/');
        out += parts[i];
    }
    return out;
}

std::string ResolvedPath(const std::string &path) {
    if (path.empty() || path[0] != '/') return NormalPath(path);
    const std::vector<std::string> parts = Components(path);
    // The longest leading part that the kernel can name; "/" always can.
    size_t known = parts.size();
    std::string base;
    for (;; --known) {
        base = KernelName(Join(parts, known));
        if (!base.empty() || known == 0) break;
    }
    if (base.empty()) base = "/";
    if (known == parts.size()) return base;

    // parts[known] does not exist below base, so no link can lie below it: the
    // rest is taken by its words.
    std::vector<std::string> rest;
    bool backAbove = false;
    for (size_t i = known; i < parts.size(); ++i) {
        if (parts[i] != "..") {
            rest.push_back(parts[i]);
        } else if (!rest.empty()) {
            rest.pop_back();
            backAbove = backAbove || rest.empty();
        } else {
            base = ParentOf(base);
            backAbove = true;
        }
    }
    std::string out = base;
    for (const std::string &r : rest) {
        if (out != "/") out.push_back('/');
        out += r;
    }
    // A ".." that took the missing name away leaves a path whose names may
    // exist (and be links) again; it holds no ".." now, so this ends here.
    return backAbove ? ResolvedPath(out) : out;
}

bool PathIsUnder(const std::string &path, const std::string &dir) {
    if (dir.empty() || path.empty()) return false;
    if (dir == "/") return path[0] == '/';
    if (path.compare(0, dir.size(), dir) != 0) return false;
    return path.size() == dir.size() || path[dir.size()] == '/';
}

}  // namespace orvaplat
