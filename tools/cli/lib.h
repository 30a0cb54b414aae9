// What the tool's commands share: failure messages with the error code and its
// meaning, users and groups by name or id, the share or volume a command works
// on, the rows of its quota store, and what the filesystem holds.
#ifndef ORVAQUOTA_CLI_LIB_H
#define ORVAQUOTA_CLI_LIB_H

#include <list>
#include <map>
#include <string>
#include <vector>

#include "cli/args.h"
#include "orva_holders.h"
#include "orvaquota.h"
#include "orvasdk.h"
#include "orvastoragecore.h"

namespace orvacli {

// Exit statuses: 0 success, 1 a failure or (verify, check, batch) a negative
// answer, 2 a command line that cannot be run.
enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

struct Context {
    bool verbose = false;  // -v: failures show where the code was set
};

// The meaning of an error code: the library's table, then the platform's own
// codes; "unknown error" for anything else.
std::string ErrorMeaning(int code);
// Prints "orvaquota: WHAT: error 0xCODE (meaning)" for the current error state
// on standard error (with the source location under -v) and returns kExitFailed.
// A failure that left no code says so.
int Fail(const Context &ctx, const std::string &what);
// Prints "orvaquota: TEXT" on standard error and returns kExitUsage.
int UsageError(const std::string &text);
// A refusal of the tool's own with the code the library gives the same
// case: "orvaquota: TEXT: error 0xCODE (meaning)"; returns status.
int Refuse(int code, const std::string &text, int status);
// Refuse with 0x0D00 (bad argument) and kExitUsage.
int BadArgument(const std::string &text);
// True when the caller may write quotas: the kernel's quota requests and the
// btrfs tool's limits both need CAP_SYS_ADMIN in the effective set. Otherwise
// prints "orvaquota: WHAT: permission denied (...)" on standard error, so that
// a command never goes on to report work that the filesystem refused or the
// library's walks passed over in silence.
bool CheckWriteRights(const std::string &what);
// Refuses (with BadArgument) a uid that may not carry a quota.
bool CheckConfigurable(unsigned int uid);

using ShareHolder = orva::Owned<ORVASHARE, ORVAShareFree>;
using UserHolder = orva::Owned<ORVAUSER, ORVAUserFree>;
using GroupHolder = orva::Owned<ORVAGROUP, ORVAGroupFree>;
using ListHolder = orva::Owned<OLIBCSZLIST, OLIBCSzListFree>;

// A user or group as a command names it.
struct Who {
    unsigned int id = 0;
    std::string name;    // empty when the id has no name (or -n)
    std::string Display() const;  // the name, else the id
};

// "alice" or "2001" without printing anything: false when a name is not in
// the user (group) database, with the platform's code in the error state (0
// for a group). An id needs no entry; numeric skips every look-up.
bool LookUpUser(const std::string &text, bool numeric, Who &who);
bool LookUpGroup(const std::string &text, bool numeric, Who &who);
// The same, printing the failure.
bool ResolveUser(const Context &ctx, const std::string &text, bool numeric, Who &who);
bool ResolveGroup(const Context &ctx, const std::string &text, bool numeric, Who &who);
// The name of a uid or gid, or "" when there is none.
std::string UserName(unsigned int uid);
std::string GroupName(unsigned int gid);

// The uids of the members of a group (its member list and the users whose
// primary group it is); names that do not resolve are left out.
std::vector<unsigned int> GroupMembers(const std::string &groupName);

// The share or ext volume a command works on.
struct Target {
    bool isShare = false;
    std::string name;     // share name, or the volume's mount point
    ShareHolder share;    // the share's record
    ORVAVOLInfo vol{};    // the volume that holds the share or is the target
    std::string dir;      // share directory: its path, or the plain directory when encrypted
    bool onBtrfs = false; // the quotas live in a btrfs subvolume (else in the volume's kernel quotas)
    std::string Label() const;  // "share docs", "volume /volume1"
    void Reset();
};

// The kernel's own name of a path of the command line, into out: absolute
// (a relative one is taken from the working directory), without symbolic
// links, "." or "..", each resolved by the kernel as it walks the path, so
// that "a/link/.." is the directory that holds the link's target and the
// platform matches the path against the right share or volume. With
// tailMayBeMissing the last components may not exist yet (a file still to be
// written): the longest part that exists is resolved and the rest appended,
// except that ".." below a missing directory names nothing. False with the
// system's reason in why; out is written only on success.
bool KernelPath(const std::string &given, bool tailMayBeMissing, std::string &out,
                std::string &why);

// The target of --share NAME or --volume MOUNTPOINT; exactly one must be given.
// Returns kExitOk, or prints why not and returns the exit status.
int ResolveTarget(const Context &ctx, const ParsedArgs &args, Target &target);
int ResolveShare(const Context &ctx, const std::string &name, Target &target);
// The mount point is taken by its kernel name (KernelPath) and must be the
// volume's own, not a directory within it.
int ResolveVolume(const Context &ctx, const std::string &mountPoint, Target &target);

// The configured rows of a target's store. A target without a store has none;
// reading never creates one.
struct StoreRows {
    bool exists = false;
    std::string path;
    std::map<unsigned int, unsigned long long> users;   // uid -> MB
    std::map<unsigned int, unsigned long long> groups;  // gid -> MB
};
bool ReadStore(const Context &ctx, Target &target, StoreRows &rows);

// Why a user's effective quota is what it is. The quota itself comes from the
// library's own rule (effective_quota_rule.h) over the store's rows, so it is
// what Flush writes: administrators get no limit, else the user's own row, else
// the largest row of the user's groups, else no limit. The rest is shown beside
// it.
struct GroupShare {
    unsigned int gid;
    bool hasRow;
    unsigned long long mb;
};
struct Effective {
    bool admin = false;
    bool hasOwn = false;
    unsigned long long own = 0;
    std::vector<GroupShare> groups;  // every group of the user, with its row if any
    unsigned long long group = 0;    // the largest group row (0 without one)
    unsigned int groupGid = 0;       // the group that gives it
    bool groupsKnown = true;         // false: the user or the user's groups could not be read
    bool userKnown = true;           // false: the uid has no user record
    // True when the rule gave the user's effective quota; false when it could
    // not be applied (no user record, or the groups are needed and cannot be
    // read): a write then leaves the user's limit as it is.
    bool known = true;
    unsigned long long effective = 0;  // MB; 0 when not known
};
// Computes it from rows for uid, with the user's record as the writers look
// it up.
Effective ComputeEffective(const StoreRows &rows, unsigned int uid);
// The limit in MB that the library's writers give the filesystem for mb: they
// pass the size through a 32-bit float, so above 2^24 MB it becomes the
// nearest value a float holds. What the filesystem enforces is compared with it.
unsigned long long AsWritten(unsigned long long mb);

// One user's limit and usage as the filesystem of the target holds them. The
// limit is exact in bytes (0 = no limit): the kernel's KB times 1024 (a count
// past 64 bits of bytes held at the largest), the btrfs limit as the library
// reads it; a limit below 1 MB is a limit, never "none".
struct Enforced {
    unsigned long long limitBytes = 0;
    unsigned long long usedBytes = 0;
};
// True when enforced is the limit that the writers give the filesystem for a
// quota of mb (through AsWritten), compared in bytes.
bool EnforcesImplied(const Enforced &enforced, unsigned long long mb);
// An enforced limit for people: "none" for 0, else its exact size
// (ExactBytes: "100K", "1G", "1.5M", "2049M").
std::string HumanLimit(unsigned long long bytes);
// A limit the library reads as MB in single precision (ORVA_QUOTA.quota), in
// bytes to the nearest; 0 only for no limit, so that a limit below 1 MB stays
// a limit.
unsigned long long LimitBytesOfMB(float mb);
bool ReadEnforced(const Context &ctx, const Target &target, unsigned int uid, Enforced &out);
// Every uid that holds a quota entry in the filesystem of the target, with its
// limit and usage: one pass of the kernel's next-id request on an ext volume,
// one listing of the btrfs tool on a plain btrfs share.
bool ListEnforced(const Context &ctx, const Target &target,
                  std::map<unsigned int, Enforced> &out);

// Users that a report or a check of the target looks at: every uid with an
// entry in the filesystem, every configured user, and the members of every
// configured group, ascending.
std::vector<unsigned int> Candidates(const StoreRows &rows,
                                     const std::map<unsigned int, Enforced> &fs);

}  // namespace orvacli

#endif
