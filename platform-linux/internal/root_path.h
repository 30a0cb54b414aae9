// The platform root: the directory under which the stand-in looks up every file
// and program it opens or runs by absolute path. Read from ORVA_PLATFORM_ROOT at
// each call, so that one process can switch roots; unset or empty means "/", and
// so does any setting in a program that runs in secure mode (set-id). It serves
// tests and the development sandbox, never a production system.
//
// A root is taken only when it and every directory on its path are owned by
// root or the caller (effective uid) and writable by nobody else (a sticky
// directory on the way, such as /tmp, excepted), checked on descriptors walked
// from "/" without following links. Otherwise the root is refused: one line
// goes to syslog, and every look-up under it fails, as for a file that cannot
// be read; root never reads or runs what another user put there, and never
// falls back to the host's own files.
#ifndef ORVAPLAT_INTERNAL_ROOT_PATH_H
#define ORVAPLAT_INTERNAL_ROOT_PATH_H

#include <string>

namespace orvaplat {

constexpr const char kRootEnv[] = "ORVA_PLATFORM_ROOT";

// The current root, without trailing slashes ("/" stays "/"); an empty string
// with errno EACCES when the root is refused.
std::string PlatformRoot();

// szPath under the root when it is absolute; a relative path is returned as is.
// An empty string (errno EACCES) for an absolute path under a refused root: no
// file or program is found by that name, and the readers of the stand-in's
// files take it as a file they may not read.
std::string RootedPath(const char *szPath);
// The same under a root that PlatformRoot gave ("" for a refused one).
std::string RootedPathIn(const std::string &root, const char *szPath);

// The stand-in's own definition files.
constexpr const char kVolumesConf[] = "/etc/orvaplatform/volumes.conf";
constexpr const char kSharesConf[] = "/etc/orvaplatform/shares.conf";
constexpr const char kPlatformConf[] = "/etc/orvaplatform/platform.conf";
// The platform's configuration file, which also holds the support flags.
constexpr const char kInfoConf[] = "/etc.defaults/orvainfo.conf";

}  // namespace orvaplat

#endif
