// The sandbox: a self-contained world in one directory (a platform root, the
// kernel simulator's state and the user and group files that nss_wrapper
// serves), and running the tool inside it.
#ifndef ORVAQUOTA_CLI_SANDBOX_H
#define ORVAQUOTA_CLI_SANDBOX_H

#include <string>

namespace orvacli {

// Makes the world in dir, which must not exist or be empty. Returns an exit
// status, having said what failed.
int CreateSandbox(const std::string &dir);

// Runs this program again inside the sandbox in dir: the platform root, the
// simulator's state and nss_wrapper's files point into it, and the simulator
// and nss_wrapper are preloaded, so that the library reads its load-time
// settings from the sandbox. Returns only when already inside it (0) or on
// failure (the exit status, having said why).
int EnterSandbox(const std::string &dir, char **argv);

}  // namespace orvacli

#endif
