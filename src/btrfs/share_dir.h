// The share directory (share_dir_rule.h) as the share-level btrfs functions
// resolve it: every one resolves it first, with its own log line for a failed
// step, and from then on uses it for the filesystem type test, the requests and
// its log lines, never the share's path.
#ifndef ORVA_BTRFS_SHARE_DIR_H
#define ORVA_BTRFS_SHARE_DIR_H

#include "orvasdk.h"
#include "share_dir_rule.h"

namespace orva {
namespace btrfs {

using ::orva::kShareDirSize;
using ::orva::ShareDir;

// Writes the log line of a caller when the plain-contents directory of an
// encrypted share cannot be had. The platform error state holds the platform's
// code when it is called.
using EncPathFailureLogger = void (*)(const ORVASHARE &share);

// Fills *dir with the share directory of share (whose path is not null), by
// FindShareDir. Returns false on failure, having logged it: a failed encryption status look-up
// with its own line, a failed plain-contents look-up through logEncPathFailure.
// Neither sets a code of the library's own; the platform's code stays. *dir is
// zero-filled first, and holds a terminated path (cut to 4095 characters) on
// success.
bool ResolveShareDir(const ORVASHARE &share, ShareDir *dir,
                     EncPathFailureLogger logEncPathFailure);

// How a share-level function refuses a share directory that is not on btrfs.
// Every refusal sets 0xD900; kGetLine and kSetLine then log the readers' or
// the setters' line with the share's name and the type code.
enum class FsTypeRefusal { kSilent, kGetLine, kSetLine };

// The filesystem type test of a share-level function: true when
// ORVAGetFSType(dir) gives btrfs, else a refusal as above and false.
bool ShareDirIsBtrfs(const ORVASHARE &share, const ShareDir &dir, FsTypeRefusal refusal);

// ResolveShareDir followed by ShareDirIsBtrfs.
bool ResolveBtrfsShareDir(const ORVASHARE &share, EncPathFailureLogger logEncPathFailure,
                          FsTypeRefusal refusal, ShareDir *dir);

// The share's name for log lines; a share without one logs as "".
inline const char *ShareNameForLog(const ORVASHARE &share) {
    return share.name != nullptr ? share.name : "";
}

}  // namespace btrfs
}  // namespace orva

#endif
