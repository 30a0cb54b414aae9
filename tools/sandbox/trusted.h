// Reaching the files that orvaquota-sandbox makes a process read, load or run,
// so that a file somebody else can write never gets there: a root process in a
// sandbox runs its btrfs tool, reads its configuration and user files and
// loads the preloaded libraries.
#ifndef ORVA_SANDBOX_TRUSTED_H
#define ORVA_SANDBOX_TRUSTED_H

#include <string>
#include <vector>

#include "orva_holders.h"

namespace orvasandbox {

// Who may own the last entry of a path.
enum class Owners {
    kCaller,        // the caller alone: the sandbox's own files
    kCallerOrRoot,  // root as well: the system's files, a build root installed
};

// What the last entry must be.
enum class Kind { kDirectory, kFile };

// Opens the absolute, resolved path (as realpath gives it) one component at a
// time from "/", with O_NOFOLLOW on every step, so a link anywhere is refused.
// Every directory on the way must be owned by root or the caller and must not
// be writable by group or others unless it is sticky (as /tmp: there nobody
// can rename or replace another's entry). The last entry must be of kind,
// owned as owners says and not writable by group or others; a sticky
// directory is accepted there only when stickyLast. Checked with fstat on the
// descriptor returned (an O_PATH one). On refusal returns an invalid
// descriptor and sets why to a sentence naming the path.
orva::UniqueFd OpenTrusted(const std::string &path, Kind kind, Owners owners, bool stickyLast,
                           std::string &why);

// Walks everything below the directory dirFd (called path in messages): each
// entry must be a directory or a regular file (no link, no device, no FIFO),
// owned by the caller and not writable by group or others. Entries of the top
// level named in skip are left out. Returns false and sets why on the first
// entry that fails.
bool CheckTree(int dirFd, const std::string &path, const std::vector<std::string> &skip,
               std::string &why);

}  // namespace orvasandbox

#endif
