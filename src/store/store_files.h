// What the store units share inside the library: the names of the two kinds of
// store file, made once when the library is loaded, which kind of store a
// volume carries, the share look-up of a path and its buffers.
#ifndef ORVA_STORE_STORE_FILES_H
#define ORVA_STORE_STORE_FILES_H

#include <stddef.h>

#include <string>

#include "orva_holders.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "store_place_rule.h"

namespace orva {

constexpr size_t kDirBufSize = 4096;        // a share's directory
constexpr size_t kShareNameBufSize = 493;   // a share's name

using ShareHolder = Owned<ORVASHARE, ORVAShareFree>;

// The kind of store that a volume of fsType carries on this system.
inline StoreKind StoreKindOf(int fsType) {
    return StoreKindOf(fsType, ORVAQuotaDB::SupportExtQuota, ORVAQuotaDB::SupportBtrfsQuota);
}

// A share record the store layer can work with: one with a name and a path. A
// record without either is refused as a bad argument, never read.
inline bool IsUsableShare(const ORVASHARE *share) {
    return share != nullptr && share->name != nullptr && share->path != nullptr;
}

// Writes the caller's log line when the share record of a share name cannot be
// had. The platform error state holds the platform's code when it is called.
using ShareGetFailureLogger = void (*)(const char *name);

// The share that holds path: its name from ORVAShareNamePathGet, then its record
// from ORVAShareGet into *share. False on failure, having logged it: a path in
// no share with its own line, a share record that cannot be had through
// logShareGetFailure. Neither sets a code of the library's own; the platform's
// code stays.
bool ShareOfPath(const char *path, ORVASHARE **share, ShareGetFailureLogger logShareGetFailure);

extern const std::string kShareStoreFileName;   // "ORVA@.quota", in a share's "@eaDir"
extern const std::string kVolumeStoreFileName;  // "orvaquota.db", at a volume's mount point

}  // namespace orva

#endif
