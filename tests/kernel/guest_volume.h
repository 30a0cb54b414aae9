// The volumes that the kernel tier's guest prepared (tests/kernel/uml-init.sh):
// ORVA_KERNEL_VOLUME names the mount path of an ext4 volume with vfsv0 user
// and group quotas on, ORVA_KERNEL_VOLUME_QUOTA_OFF one whose quota files
// exist but whose quotas are off. Their block devices come from the platform
// stand-in's volume definition, <ORVA_PLATFORM_ROOT>/etc/orvaplatform/volumes.conf,
// as the library itself sees them.
#ifndef ORVA_TESTS_KERNEL_GUEST_VOLUME_H
#define ORVA_TESTS_KERNEL_GUEST_VOLUME_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace orvakernel {

struct GuestVolume {
    std::string dev;    // e.g. "/dev/ubda"
    std::string mount;  // e.g. "/run/orva/vol-on"
    // Where the guest's users write files of their own: "<mount>/users", mode
    // 1777. The top of the volume holds its store and is root's alone.
    std::string users;
};

// Fills *vol for the volume whose mount path the environment variable env
// names. Returns false with the reason in *why when the variable is unset
// (not inside the guest) or volumes.conf does not define that mount path.
bool FindGuestVolume(const char *env, GuestVolume *vol, std::string *why);

// Runs argv (argv[0] looked up in PATH) without a shell, its standard output
// (and its standard error too, with withStderr) into *out, its standard input
// from the file `input` when one is named; returns the exit status, or -1
// when it could not run or died.
int RunTool(const std::vector<std::string> &argv, std::string *out, bool withStderr = false,
            const std::string &input = "");

// One user row of "repquota -n -v -u": usage and block limits in KB.
struct RepquotaRow {
    uint64_t usedKB;
    uint64_t softKB;
    uint64_t hardKB;
};

// The user rows of "repquota -n -v -u mount" by uid; a uid that it does not
// list has neither usage nor limits. A run that fails or a line that cannot
// be read is a test failure.
std::map<unsigned, RepquotaRow> Repquota(const std::string &mount);

// Writes a file of `bytes` bytes at path as the user uid (group gid), in a
// child that drops root first, so that the kernel charges and limits the
// write as that user's. Returns 0, or the errno of the step that failed
// (EDQUOT when the kernel refused the write over the user's quota); a
// partial file stays.
int WriteAsUser(unsigned uid, unsigned gid, const std::string &path, size_t bytes);

}  // namespace orvakernel

#endif
