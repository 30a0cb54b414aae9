// Path matching, for finding the volume or share that holds a path.
// Definitions (volumes.conf, shares.conf, the mount table) name their paths as
// the kernel does, and are compared in their normal form. A caller's path is
// first resolved to the kernel's own name for it, so that ".." and symbolic
// links inside it lead where the kernel would go.
#ifndef ORVAPLAT_INTERNAL_PATH_MATCH_H
#define ORVAPLAT_INTERNAL_PATH_MATCH_H

#include <string>

namespace orvaplat {

// Repeated slashes collapsed, "." components and trailing slashes dropped ("/"
// stays "/"). ".." is kept: only the filesystem can say where it leads.
// Nothing is looked up.
std::string NormalPath(const std::string &path);

// A path of a definition file (volumes.conf, shares.conf) in normal form. An
// absolute one as NormalPath gives it; a relative one is taken from root, the
// platform root (in normal form, "/" or a path without links, as PlatformRoot
// takes only such a root), where each leading ".." steps up one directory of
// the root's own path: so "../volume1" under the root /w/root is /w/volume1,
// and a world that keeps its root and its volumes in one folder can be moved
// or copied as one. A ".." after the first plain component is kept, as in
// NormalPath.
std::string DefinitionPath(const std::string &field, const std::string &root);

// The kernel's name of an absolute path: without "." or "..", symbolic links
// followed. A relative path is only put in normal form: definitions are
// absolute, so it matches none, as callers have always seen. A path
// that does not exist (whole) is named through its longest leading part that
// does: that part resolved, the rest appended by its words, where a ".." takes
// away the missing name before it (and what the path then reaches is resolved
// in turn). "" for an empty path.
std::string ResolvedPath(const std::string &path);

// True when path (normal) is dir (normal) or lies below it. Components must
// match whole: "/v1" holds "/v1/x" but not "/v10/x".
bool PathIsUnder(const std::string &path, const std::string &dir);

}  // namespace orvaplat

#endif
