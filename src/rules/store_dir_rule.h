// Reaching a store's directory and file without following what share users can
// plant: the directory is walked to from the share directory (or the volume's
// mount point) one component at a time, never through a symbolic link, and a
// store is used only when its directory and file are the library's own.
#ifndef ORVA_RULES_STORE_DIR_RULE_H
#define ORVA_RULES_STORE_DIR_RULE_H

#include <sys/stat.h>

#include <string>

#include "orva_holders.h"

namespace orva {

// The directory part and the file name of a store path ("/a/@eaDir/ORVA@.quota"
// gives "/a/@eaDir" and "ORVA@.quota"). False when path has no directory part
// or no file name.
bool SplitStorePath(const std::string &path, std::string *dir, std::string *file);

// Opens dir as a directory (O_DIRECTORY, O_CLOEXEC). anchor is the directory
// that the platform names (a share's directory or a volume's mount point) and
// is opened as it is named; every component of dir below anchor is opened from
// the one above it with O_NOFOLLOW, so a link anywhere below anchor fails the
// walk with ELOOP (ENOTDIR for a component that is not a directory, ENOENT for
// one that is missing). When dir does not lie below anchor, its parent stands
// in for anchor and only its last component is walked. An invalid descriptor
// with errno set on failure.
UniqueFd OpenStoreDirectory(const std::string &anchor, const std::string &dir);

// Whether a store directory or a store file, as fstat gave it, is the
// library's own: owned by root, or by the caller's effective uid when it is
// not root; a directory that is not a link (the walk sees to that) and not
// writable by others, nor by a group other than root's; a regular file
// writable by neither group nor others. The sticky bit makes no difference: in
// a directory that others may write, they can still make a file at a name
// that SQLite opens later (a FIFO at the journal's name would hold root's open
// forever, a journal of theirs would be rolled into the store).
bool IsOwnStoreDirectory(const struct stat &st);
bool IsOwnStoreFile(const struct stat &st);

// Removes the store file at path, reached as OpenStoreDirectory reaches its
// directory from anchor, with unlinkat. 0 when it was removed or there was
// none (errno ENOENT), -1 with errno set otherwise.
int RemoveStoreFile(const std::string &anchor, const std::string &path);

}  // namespace orva

#endif
