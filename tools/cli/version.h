// Which liborvaquota the tool runs with, read from the loaded object itself.
#ifndef ORVAQUOTA_CLI_VERSION_H
#define ORVAQUOTA_CLI_VERSION_H

#include <string>

namespace orvacli {

// The library this process has loaded (the object that holds the library's
// exported functions): its SONAME ("liborvaquota.so.7") from its dynamic
// section, and its version from the library's version note ("7.0"). Either
// is "" when the loaded object does not carry it.
struct LoadedLibrary {
    std::string soname;
    std::string version;
};
LoadedLibrary LoadedLiborvaquota();

// "orvaquota 7.0 (liborvaquota.so.7 7.0)": the tool's version, and the
// library it runs with as LoadedLiborvaquota finds it.
std::string VersionLine();

}  // namespace orvacli

#endif
