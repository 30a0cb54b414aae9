#include "internal/root_path.h"

#include <stdlib.h>

namespace orvaplat {

std::string PlatformRoot() {
    // The root decides which files are read and which programs run as the
    // caller. In a program started set-user-id or set-group-id (or with file
    // capabilities) the environment belongs to whoever started it, so there
    // the system's own files are used.
    const char *env = secure_getenv(kRootEnv);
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
