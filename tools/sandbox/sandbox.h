// The sandbox: a self-contained world in one directory (a platform root with
// a btrfs tool answered by the kernel simulator, two simulated volumes, the
// simulator's state and the user and group files that nss_wrapper serves),
// and running a program inside it. A development program: the simulator and
// nss_wrapper come from the build it belongs to, never from the sandbox.
#ifndef ORVA_SANDBOX_SANDBOX_H
#define ORVA_SANDBOX_SANDBOX_H

#include <string>
#include <vector>

namespace orvasandbox {

// Exit statuses of orvaquota-sandbox itself.
const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

// The content of DIR/sandbox.conf: which build made the sandbox (its
// simulator's command, which the sandbox's btrfs tool runs). Compared, never
// used: a sandbox of another build is refused.
std::string SandboxConf();

// Makes the world in dir: a new directory, or an existing empty one that
// belongs to the caller and that nobody else can write. Every file is created
// anew (O_CREAT|O_EXCL|O_NOFOLLOW) from directory descriptors held since the
// directory was checked, its mode set on the descriptor. Returns an exit
// status, having said on stderr what failed; what was made up to a failure
// is left in place.
int CreateSandbox(const std::string &dir);

// Executes program (program[0] is looked up in PATH with this build's tools
// folder first, so that "orvaquota" is the tool of this build) inside the
// sandbox in dir, once the sandbox's files and the libraries to preload have
// passed the checks of trusted.h. Returns only on failure, with the exit
// status, having said why.
int RunInSandbox(const std::string &dir, const std::vector<std::string> &program);

}  // namespace orvasandbox

#endif
