// The platform root: the directory under which the stand-in looks up every file
// and program it opens or runs by absolute path. Read from ORVA_PLATFORM_ROOT at
// each call, so that one process can switch roots; unset or empty means "/", and
// so does any setting in a program that runs in secure mode (set-id). It serves
// tests and the development sandbox, never a production system.
#ifndef ORVAPLAT_INTERNAL_ROOT_PATH_H
#define ORVAPLAT_INTERNAL_ROOT_PATH_H

#include <string>

namespace orvaplat {

constexpr const char kRootEnv[] = "ORVA_PLATFORM_ROOT";

// The current root, without trailing slashes ("/" stays "/").
std::string PlatformRoot();

// szPath under the root when it is absolute; a relative path is returned as is.
std::string RootedPath(const char *szPath);

// The stand-in's own definition files.
constexpr const char kVolumesConf[] = "/etc/orvaplatform/volumes.conf";
constexpr const char kSharesConf[] = "/etc/orvaplatform/shares.conf";
constexpr const char kPlatformConf[] = "/etc/orvaplatform/platform.conf";
// The platform's configuration file, which also holds the support flags.
constexpr const char kInfoConf[] = "/etc.defaults/orvainfo.conf";

}  // namespace orvaplat

#endif
