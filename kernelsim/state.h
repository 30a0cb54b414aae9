// The simulated kernel's state and its file.
//
// Three files share the name in KERNELSIM_STATE: the state itself (rewritten
// whole through a temporary file and a rename, so a reader without the lock
// always sees one complete version), "<state>.lock" (taken with flock for
// every change, so that processes and threads change the state one at a time)
// and "<state>.log" (the request log, one line per request, appended under the
// lock).
#ifndef KSIM_STATE_H
#define KSIM_STATE_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernelsim.h"

namespace ksim {

enum { kQuotaTypes = 3 };  // user, group, project

struct QuotaType {
    int on = 0;
    int fmt = 2;
    uint64_t bgrace = 604800;  // the kernel's default grace: 7 days
    uint64_t igrace = 604800;
    uint32_t flags = 0;
};

struct QuotaDevice {
    std::string dev;  // the path as callers pass it to quotactl
    uint64_t syncs = 0;
    QuotaType types[kQuotaTypes];
    std::map<std::pair<int, uint32_t>, ksim_dqblk> records;  // (type, id)
};

struct BtrfsSubvol {
    std::string path;  // normalised
    bool volume = false;  // a volume's mount path: its top-level subvolume
    bool quota = true;     // volumes only
    bool usrquota = true;  // volumes only
    ksim_qgroup qgroup{};
    std::map<uint64_t, ksim_usrquota> users;
};

// A simulated mount: stat of any path under it reports a device number of its
// own, statfs its filesystem's magic and, once set, its space figures, and the
// mount table lists it.
struct SimMount {
    std::string source;  // the mounted device or lower directory, as given
    std::string path;    // the mount point, normalised
    std::string fstype;  // "ext4", "ecryptfs", ...
    uint64_t dev = 0;    // st_dev of every path under it
    uint64_t bsize = 0;  // statfs figures; bsize 0: the real ones
    uint64_t blocks = 0;
    uint64_t bfree = 0;
    uint64_t bavail = 0;
};

struct Fault {
    uint64_t cmd = 0;
    int count = 0;
    int err = 0;
    int skip = 0;  // matching requests to let through before the first failure
};

struct State {
    std::vector<QuotaDevice> devices;
    std::vector<BtrfsSubvol> subvols;  // volumes and subvolumes
    std::vector<Fault> faults;
    std::vector<SimMount> mounts;  // in the order they were added

    QuotaDevice *FindDevice(const std::string &dev);
    // The device for a quotactl path: the same text, or the same file when
    // both exist.
    QuotaDevice *MatchDevice(const char *special);
    BtrfsSubvol *FindSubvol(const std::string &normalized);
    // The innermost volume or subvolume holding the normalised path, with
    // volumes only when volumes_only is set.
    BtrfsSubvol *Innermost(const std::string &normalized, bool volumes_only);
    // The volume a subvolume belongs to (itself for a volume).
    BtrfsSubvol *VolumeOf(const BtrfsSubvol &sv);
    SimMount *FindMount(const std::string &normalized);
    // The innermost simulated mount holding the normalised path.
    const SimMount *MountOf(const std::string &normalized) const;
    // Takes one use of the oldest fault matching cmd; simulated says whether the
    // request has a simulated target (cmd-0 faults match only those). Returns
    // the errno to fail with, or 0.
    // *skipped says whether a fault let this request through and so changed
    // the state all the same.
    int TakeFault(uint64_t cmd, bool simulated, bool *skipped = nullptr);
};

// The state file's name, or empty when KERNELSIM_STATE is unset or empty: the
// simulator is then inert.
std::string StatePath();
// The same test without building the name.
bool StateConfigured();

// Reads the state without the lock. A missing file is an empty state. Returns
// 0, or -1 with errno (EINVAL for a file that does not parse).
int LoadState(const std::string &path, State *st);

// One change of the state: holds the lock from construction to destruction.
class StateTxn {
public:
    StateTxn() = default;
    ~StateTxn();
    StateTxn(const StateTxn &) = delete;
    StateTxn &operator=(const StateTxn &) = delete;

    // Takes the lock and, unless load is false, reads the state. 0, or -1
    // with errno.
    int Begin(const std::string &path, bool load = true);
    State &state() { return state_; }
    // Writes the state back. 0, or -1 with errno.
    int Commit();
    // Appends one entry to the request log. 0, or -1 with errno.
    int Log(const ksim_request &req);
    // Empties the request log.
    int ClearLog();
    // Drops the lock before destruction.
    void End();

private:
    std::string path_;
    int lock_fd_ = -1;
    State state_;
};

// The request log, oldest first, read under the lock.
int ReadLog(const std::string &path, std::vector<ksim_request> *out);

}  // namespace ksim

#endif
