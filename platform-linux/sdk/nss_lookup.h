// Look-ups in the system user and group databases through the reentrant C
// library calls, so that whatever the name service is configured to use (files,
// a directory service, nss_wrapper in tests) answers. Buffers grow while the
// C library reports ERANGE.
#ifndef ORVAPLAT_SDK_NSS_LOOKUP_H
#define ORVAPLAT_SDK_NSS_LOOKUP_H

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "internal/plat_errors.h"

namespace orvaplat {

// Outcome of a look-up: found, not in the database, or the service failed
// (errno then holds its error).
enum class Lookup { kFound, kMissing, kFailed };

struct UserEntry {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct GroupEntry {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};

Lookup UserByUid(uid_t uid, UserEntry &out);
Lookup UserByName(const std::string &name, UserEntry &out);
Lookup GroupByGid(gid_t gid, GroupEntry &out);
Lookup GroupByName(const std::string &name, GroupEntry &out);

// True when the look-up found its entry. Otherwise records missing (not in the
// database) or 0x2A00 (the service failed) at the caller's unit and line,
// which the defaults of file and line supply, and returns false.
inline bool FoundOrFail(Lookup found, int missing, const char *file = __builtin_FILE(),
                        int line = __builtin_LINE()) {
    if (found == Lookup::kFound) return true;
    OLIBCErrSetEx(found == Lookup::kMissing ? missing : kErrOperationFailed, UnitName(file), line);
    return false;
}

// Every group of the user: the primary group first, then the supplementary
// ones as the database lists them.
bool GroupsOfUser(const UserEntry &user, std::vector<gid_t> &out);

// Names of the users whose primary group is gid.
bool UsersWithPrimaryGroup(gid_t gid, std::vector<std::string> &out);

}  // namespace orvaplat

#endif
