#include "internal/path_match.h"

namespace orvaplat {

std::string NormalPath(const std::string &path) {
    std::string out;
    out.reserve(path.size());
    size_t i = 0;
    bool absolute = !path.empty() && path[0] == '/';
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        if (i == start) break;
        std::string comp = path.substr(start, i - start);
        if (comp == ".") continue;
        if (!out.empty() || absolute) out.push_back('/');
        out += comp;
    }
    if (out.empty()) return absolute ? "/" : (path.empty() ? "" : ".");
    return out;
}

bool PathIsUnder(const std::string &path, const std::string &dir) {
    if (dir.empty() || path.empty()) return false;
    if (dir == "/") return path[0] == '/';
    if (path.compare(0, dir.size(), dir) != 0) return false;
    return path.size() == dir.size() || path[dir.size()] == '/';
}

}  // namespace orvaplat
