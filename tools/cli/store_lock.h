// One run of the tool at a time on each quota store. A command that reads a
// store and then writes the store or the filesystem from what it read holds
// the store's lock from before the read until it ends, so that no other run
// changes the store (or removes it, as clean does) in between and no run
// writes limits from a read that another run has made stale.
//
// The lock is an flock on "<store file>.lock" beside the store: in the
// store's directory (a share's "@eaDir", an ext volume's mount point), which
// is reached without following links and must be root's and writable by
// nobody else, as the library requires of it. The lock file is made there
// mode 0600 and used only when it is a regular file of root's, so nobody but
// root can hold the lock. A share on an ext volume has the volume's store,
// and so the volume's lock.
#ifndef ORVAQUOTA_CLI_STORE_LOCK_H
#define ORVAQUOTA_CLI_STORE_LOCK_H

#include <string>

#include "cli/lib.h"
#include "orva_holders.h"

class ORVAQuotaDB;

namespace orvacli {

class StoreLock {
public:
    // Takes the lock of target's store. When another run holds it, prints
    // "orvaquota: store busy: waiting for another orvaquota run on STORE" on
    // standard error once and waits for it. False, with the reason printed,
    // when the lock cannot be taken safely; the command must then change
    // nothing.
    bool Take(const Context &ctx, const Target &target);
    // The same for a store that a walk of the library has opened: the share's
    // store, or the volume's.
    bool Take(const Context &ctx, const ORVAQuotaDB &store);
    // Lets go of the lock (also done when the holder goes).
    void Release() { fd_.reset(); }

private:
    bool TakeAt(const std::string &anchor, const std::string &storePath);

    orva::UniqueFd fd_;
};

}  // namespace orvacli

#endif
