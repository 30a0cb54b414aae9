// A real kernel as the backend of the shared volume quota cases, inside the
// kernel tier's guest. The guest's init made the ext4 volume and switched its
// quotas on; this backend only finds it through the platform stand-in's volume
// definition and judges the library with the administrator's quota tools:
// limits are read from "repquota -n" and set with "setquota".
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

    void ClearLog() override {
        std::string why;
        ASSERT_TRUE(orvakernel::GuestLogReady(&why)) << why;
        orvakernel::ClearGuestLog();
    }
    std::vector<std::string> LogMessages() override { return orvakernel::GuestMessages(); }

private:
    orvakernel::GuestVolume vol_;
};

}  // namespace

std::unique_ptr<QuotaBackend> MakeQuotaBackend() { return std::make_unique<KernelBackend>(); }

}  // namespace orvatest
