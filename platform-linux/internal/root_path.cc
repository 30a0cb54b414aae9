#include "internal/root_path.h"

#include <stdlib.h>

namespace orvaplat {

std::string PlatformRoot() {
    const char *env = getenv(kRootEnv);
    std::string root = (env != nullptr && *env != '\0') ? env : "/";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string RootedPath(const char *szPath) {
    if (szPath[0] != '/') return szPath;
    std::string root = PlatformRoot();
    if (root == "/") return szPath;
    return root + szPath;
}

}  // namespace orvaplat
