// Entering a simulated world: a directory with a platform root, the kernel
// simulator's state and the user and group files that nss_wrapper serves, and
// a process environment in which the simulator and nss_wrapper of this build
// are preloaded and everything points into that directory. Written once for
// the test main, the benchmark main and orvaquota-sandbox; none of them is
// installed, so the build's own paths are compiled in here.
#ifndef ORVA_WORLD_ENTRY_H
#define ORVA_WORLD_ENTRY_H

#include <string>

namespace orvaworld {

// The simulator's preload library, its command and nss_wrapper, as this build
// found them.
const char *KernelsimLibrary();
const char *KernelsimCommand();
const char *NssWrapperLibrary();

// The parts of the world in dir.
std::string RootDir(const std::string &dir);     // dir/root, the platform root
std::string StateFile(const std::string &dir);   // dir/kernel.state
std::string PasswdFile(const std::string &dir);  // dir/passwd
std::string GroupFile(const std::string &dir);   // dir/group

// Makes a new directory TMPDIR/<prefix>-XXXXXX (mode 0700, this process's
// own) with root/etc.defaults and root/etc/orvaplatform below it. Returns its
// path, or "" having said on stderr what failed.
std::string MakePrivateWorld(const std::string &prefix);

// Removes dir and everything below it; links are removed, never followed.
void RemoveWorld(const std::string &dir);

// Writes text as the whole content of path, replacing what was there. For the
// private worlds of MakePrivateWorld, which nobody else can write. Returns
// false having said on stderr what failed.
bool WriteWorldFile(const std::string &path, const std::string &text);

// A field of the platform's definition files: blanks, control bytes and the
// backslash written as \ooo (as mount tables do), so that a TMPDIR with
// spaces stays one field.
std::string DefinitionField(const std::string &s);

// The LD_PRELOAD of a process in a world: kernelsimLib and nssLib first, then
// the entries of the LD_PRELOAD this process has (a sanitizer's or
// valgrind's), except those two.
std::string PreloadList(const std::string &kernelsimLib, const std::string &nssLib);

// Points this process's environment at the world in dir: ORVA_PLATFORM_ROOT,
// KERNELSIM_STATE, NSS_WRAPPER_PASSWD, NSS_WRAPPER_GROUP and LD_PRELOAD (the
// PreloadList of the two libraries given), so that a program it executes
// lives in the world. Sets nothing that says "inside a world": a caller that
// needs to know keeps its own variable.
void SetWorldEnvironment(const std::string &dir, const std::string &kernelsimLib,
                         const std::string &nssLib);
// The same with this build's simulator and nss_wrapper.
void SetWorldEnvironment(const std::string &dir);

// Runs this binary again as a child with argv and waits for it, passing
// SIGINT, SIGTERM and SIGHUP on to it meanwhile. The child is executed by the
// binary's own file name: under valgrind, which follows children,
// "/proc/self/exe" would name the valgrind tool rather than this program.
// Returns the child's exit status, 128 + the signal that ended it, or 2
// having said why it could not run.
int RunSelfAsChild(char **argv);

}  // namespace orvaworld

#endif
