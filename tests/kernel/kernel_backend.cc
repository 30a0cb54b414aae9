// A real kernel as the backend of the cases judged by a kernel, inside the
// kernel tier's guest. The guest's init made the ext4 volumes (one with quotas
// on, one with quotas off); this backend only finds them through the platform
// stand-in's volume definitions and judges the library with the
// administrator's quota tools: limits are read from "repquota -n" and set with
// "setquota"; usage is given by writing a file that the uid owns.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "orva_holders.h"
#include "guest_log.h"
#include "guest_volume.h"
#include "quota_backend.h"

namespace orvatest {
namespace {

using orvakernel::RunTool;

class KernelBackend : public QuotaBackend {
public:
    void Prepare() override {
        std::string why;
        ASSERT_TRUE(orvakernel::FindGuestVolume("ORVA_KERNEL_VOLUME", &vol_, &why)) << why;
        ASSERT_TRUE(orvakernel::FindGuestVolume("ORVA_KERNEL_VOLUME_QUOTA_OFF", &off_, &why))
            << why;
        ASSERT_NO_FATAL_FAILURE(SetQuotaOn(true));
        // Every case starts without limits: whatever an earlier case left is
        // cleared with the tool, ids with usage only are left as they are.
        for (const auto &row : orvakernel::Repquota(vol_.mount)) {
            if (row.second.softKB == 0 && row.second.hardKB == 0) continue;
            ASSERT_NO_FATAL_FAILURE(SetLimits(row.first, {0, 0}));
        }
    }

    std::string Device() override { return vol_.dev; }
    std::string MountPoint() override { return vol_.mount; }
    std::string OffDevice() override { return off_.dev; }

    void SetLimits(uid_t uid, BlockLimits limits) override {
        std::string out;
        ASSERT_EQ(RunTool({"setquota", "-u", std::to_string(uid), std::to_string(limits.softKB),
                           std::to_string(limits.hardKB), "0", "0", vol_.mount},
                          &out),
                  0)
            << "setquota of " << uid;
    }

    // An id that repquota does not list has neither usage nor limits.
    BlockLimits Limits(uid_t uid) override {
        auto rows = orvakernel::Repquota(vol_.mount);
        auto row = rows.find(uid);
        if (row == rows.end()) return {0, 0};
        return {row->second.softKB, row->second.hardKB};
    }

    void SetQuotaOn(bool on) override {
        std::string out;
        ASSERT_GE(RunTool({"quotaon", "-p", "-u", vol_.mount}, &out), 0);
        const bool isOn = out.find(" is on") != std::string::npos;
        if (isOn == on) return;
        if (on) {
            ASSERT_EQ(RunTool({"quotaon", "-u", "-F", "vfsv0", vol_.mount}, &out), 0);
        } else {
            ASSERT_EQ(RunTool({"quotaoff", "-u", vol_.mount}, &out), 0);
        }
    }

    // The kernel charges the blocks allocated, not the file size.
    uint64_t GiveUsage(unsigned int uid, size_t bytes) override {
        std::string path = vol_.mount + "/usage-" + std::to_string(uid);
        orva::UniqueFd fd(open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644));
        EXPECT_TRUE(static_cast<bool>(fd)) << path << ": " << strerror(errno);
        std::string data(bytes, 'x');
        EXPECT_EQ(write(fd.get(), data.data(), data.size()), static_cast<ssize_t>(bytes));
        EXPECT_EQ(fchown(fd.get(), uid, uid), 0);
        EXPECT_EQ(fsync(fd.get()), 0);
        struct stat st = {};
        EXPECT_EQ(fstat(fd.get(), &st), 0);
        return static_cast<uint64_t>(st.st_blocks) * 512;
    }

    void ClearLog() override {
        std::string why;
        ASSERT_TRUE(orvakernel::GuestLogReady(&why)) << why;
        orvakernel::ClearGuestLog();
    }
    std::vector<std::string> LogMessages() override { return orvakernel::GuestMessages(); }

private:
    orvakernel::GuestVolume vol_, off_;
};

}  // namespace

std::unique_ptr<QuotaBackend> MakeQuotaBackend() { return std::make_unique<KernelBackend>(); }

}  // namespace orvatest
