// Lexical path matching, for finding the volume or share that holds a path.
// Nothing here touches the filesystem: callers pass paths of volumes and shares
// that may not be mounted, or even exist, right now.
#ifndef ORVAPLAT_INTERNAL_PATH_MATCH_H
#define ORVAPLAT_INTERNAL_PATH_MATCH_H

#include <string>

namespace orvaplat {

// Repeated slashes collapsed, "." components and trailing slashes dropped ("/"
// stays "/"). ".." is kept: resolving it would need the filesystem.
std::string NormalPath(const std::string &path);

// True when path (normal) is dir (normal) or lies below it. Components must
// match whole: "/v1" holds "/v1/x" but not "/v10/x".
bool PathIsUnder(const std::string &path, const std::string &dir);

}  // namespace orvaplat

#endif
