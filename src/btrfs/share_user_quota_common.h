// What the share user quota functions share beyond the share directory: the
// share directory resolution with their wording, and the user look-up.
#ifndef ORVA_BTRFS_SHARE_USER_QUOTA_COMMON_H
#define ORVA_BTRFS_SHARE_USER_QUOTA_COMMON_H

#include "btrfs/share_dir.h"
#include "orva_holders.h"
#include "orvasdk.h"

namespace orva {
namespace btrfs {

// ResolveShareDir, logging a failed plain-contents look-up as
// "Failed to get encpath of share [name] [triple]".
bool ResolveShareUserDir(const ORVASHARE &share, ShareDir *dir);

// The share directory of a share user quota request, which must be on btrfs:
// ResolveShareUserDir, then the filesystem type test with the given refusal.
bool ResolveBtrfsShareUserDir(const ORVASHARE &share, FsTypeRefusal refusal, ShareDir *dir);

// Looks szUserName up in the system user database with the reentrant look-up,
// safe when several threads call at once. True and *pUid when the user exists.
// False when there is no entry or the look-up failed; errno then tells which
// (ENOENT for no entry, else the look-up's error). Logs nothing, sets no code.
bool LookUpUserUid(const char *szUserName, unsigned int *pUid);

// Opens the share directory for a request about szUserName: *stream holds the
// directory, and its descriptor, dirfd(stream->get()), is known to be there.
// On failure logs the open or descriptor line, sets 0x0900 and returns false;
// *stream is then closed.
bool OpenShareDirFd(const char *szDir, const char *szUserName, DirStream *stream);

}  // namespace btrfs
}  // namespace orva

#endif
