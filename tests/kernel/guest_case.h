// Helpers of the kernel tier's cases: the guest's btrfs volume and shares as
// the platform stand-in describes them (uml-init.sh wrote its files), the
// error state around a call, and the administrator's tools as judges.
#ifndef ORVA_TESTS_KERNEL_GUEST_CASE_H
#define ORVA_TESTS_KERNEL_GUEST_CASE_H

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "guest_log.h"
#include "guest_volume.h"
#include "orvacore.h"
#include "orvasdk.h"
#include "share_record.h"

namespace orvakernel {

// The guest's users (uml-init.sh): primary group orvausers (2100); orvaann
// and orvaben in orvastaff (2200), orvaben also in orvadev (2201); orvaadm in
// orvastaff and in the administrators' group orvaadmins (2300).
constexpr unsigned kAnn = 2101, kBen = 2102, kCid = 2103, kAdm = 2104;
constexpr unsigned kUsersGid = 2100, kStaffGid = 2200, kDevGid = 2201;

// The code a call leaves, with the error state cleared first so that an
// earlier call's code cannot pass for this one's; the call must return
// `failure`.
inline int CodeOf(const std::function<int()> &call, int failure = -1) {
    OLIBCErrSetEx(0, "test", 0);
    EXPECT_EQ(call(), failure);
    return OLIBCErrGet();
}

// The share record of shares.conf, or null with a test failure.
using orvatest::ShareOf;
using orvatest::ShareRecord;

// Mount path named by env, or a skip reason.
inline std::string GuestPath(const char *env, std::string *why) {
    const char *p = getenv(env);
    if (p == nullptr || *p == '\0') {
        *why = std::string(env) + " is not set: this program runs inside the kernel tier";
        return "";
    }
    return p;
}

// A case on the guest's btrfs volume (btrfs_ is its mount path) that reads the
// guest's log, cleared before the case.
class GuestBtrfsCase : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        btrfs_ = GuestPath("ORVA_KERNEL_BTRFS", &why);
        if (btrfs_.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(GuestLogReady(&why)) << why;
        ClearGuestLog();
    }

    std::string btrfs_;
};

// A case on the guest's ext4 volumes: on_ with quotas on, off_ with its
// quota files and quotas off.
class GuestExtCase : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!FindGuestVolume("ORVA_KERNEL_VOLUME", &on_, &why) ||
            !FindGuestVolume("ORVA_KERNEL_VOLUME_QUOTA_OFF", &off_, &why)) {
            GTEST_SKIP() << why;
        }
    }

    GuestVolume on_, off_;
};

// Output (standard output and error) and status of a tool run.
struct ToolRun {
    int status;
    std::string out;
};
inline ToolRun Tool(const std::vector<std::string> &argv) {
    ToolRun run;
    run.status = RunTool(argv, &run.out, true);
    return run;
}

// Block limits in KB set with the administrator's tool, inode limits none.
inline void SetLimitsKB(const std::string &mount, unsigned uid, uint64_t softKB, uint64_t hardKB) {
    ToolRun run = Tool({"setquota", "-u", std::to_string(uid), std::to_string(softKB), std::to_string(hardKB), "0",
                        "0", mount});
    ASSERT_EQ(run.status, 0) << "setquota of " << uid << " on " << mount << ": " << run.out;
}

// The hard limits of the users in KB, in their order, as repquota shows them.
inline std::vector<uint64_t> HardKB(const std::string &mount, const std::vector<unsigned> &uids) {
    auto rows = Repquota(mount);
    std::vector<uint64_t> out;
    for (unsigned uid : uids) out.push_back(rows[uid].hardKB);
    return out;
}

// What call writes to standard output, and its result in *result. The output
// goes to a memory file: the guest's /tmp is the host's, read-only.
inline std::string CaptureStdout(const std::function<int()> &call, int *result) {
    fflush(stdout);
    int mem = memfd_create("stdout", MFD_CLOEXEC);
    int saved = dup(STDOUT_FILENO);
    if (mem < 0 || saved < 0 || dup2(mem, STDOUT_FILENO) < 0) {
        ADD_FAILURE() << "cannot redirect standard output: " << strerror(errno);
        *result = call();
        return "";
    }
    *result = call();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    char buf[4096];
    ssize_t n;
    lseek(mem, 0, SEEK_SET);
    while ((n = read(mem, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(mem);
    return out;
}

inline bool StartsWith(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The environment's path, for cases that need it set (the guest's init sets
// every ORVA_KERNEL_* variable).
inline std::string Env(const char *name) {
    const char *v = getenv(name);
    return v != nullptr ? v : "";
}

}  // namespace orvakernel

#endif
