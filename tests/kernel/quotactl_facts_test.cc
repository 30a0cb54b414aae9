// What only a real kernel can show about the classic quota requests, on the
// ext4 volumes of the kernel tier: device paths that are no quota device, usage
// as allocated blocks, group quota files, and the quota tools working on the
// files while quotas are off. The answers that the simulator models too are the
// shared facts of tests/volume/quotactl_facts_cases.cc, run here as well.
#include <errno.h>
#include <linux/quota.h>
#include <sys/quota.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "guest_case.h"
#include "quota_backend.h"

namespace {

using orvatest::Limits;
using orvatest::Quotactl;

class QuotactlKernelFacts : public orvakernel::GuestExtCase {};

// The tools made the group quota file in the same format as the user one.
TEST_F(QuotactlKernelFacts, GroupQuotaFileIsVfsv0) {
    uint32_t fmt = 0;
    ASSERT_EQ(Quotactl(Q_GETFMT, on_.dev, 0, &fmt, GRPQUOTA), 0) << strerror(errno);
    EXPECT_EQ(fmt, 2u);
}

// The device path is looked up before anything else: a missing path (the
// empty one too) gives ENOENT, a path that is not a block device ENOTBLK, for
// every request alike.
TEST_F(QuotactlKernelFacts, DevicePathFailures) {
    struct Case {
        std::string dev;
        int err;
    } cases[] = {
        {"", ENOENT},
        {"/dev/ubd-none", ENOENT},
        {on_.mount, ENOTBLK},
        {on_.mount + "/aquota.user", ENOTBLK},
    };
    for (const Case &c : cases) {
        for (int cmd : {Q_GETFMT, Q_GETQUOTA, Q_SETQUOTA, Q_SYNC}) {
            if_dqblk d = Limits(1536);
            errno = 0;
            EXPECT_EQ(Quotactl(cmd, c.dev, 30002, cmd == Q_SYNC ? nullptr : &d), -1) << "'" << c.dev << "' " << cmd;
            EXPECT_EQ(errno, c.err) << "'" << c.dev << "' " << cmd << ": " << strerror(errno);
        }
    }
}

// Usage counts the bytes of the blocks allocated, not the file sizes.
TEST_F(QuotactlKernelFacts, UsageIsAllocatedBytes) {
    // The backend reports what the file's allocated blocks come to.
    auto backend = orvatest::MakeQuotaBackend();
    ASSERT_NO_FATAL_FAILURE(backend->Prepare());
    const uint64_t allocated = backend->GiveUsage(30004, 1);
    if_dqblk d;
    memset(&d, 0xab, sizeof d);
    ASSERT_EQ(Quotactl(Q_GETQUOTA, on_.dev, 30004, &d), 0) << strerror(errno);
    EXPECT_EQ(d.dqb_curspace, allocated);
    EXPECT_GT(d.dqb_curspace, 1u);
    EXPECT_EQ(d.dqb_curinodes, 1u);
}

// With quotas off the quota tools work on the quota files directly: setquota
// succeeds and repquota reports the limit while the kernel still answers ESRCH.
TEST_F(QuotactlKernelFacts, ToolsWriteQuotaFilesWhileQuotasOff) {
    std::string out;
    ASSERT_EQ(orvakernel::RunTool({"setquota", "-u", "30009", "1000", "2000", "0", "0", off_.mount}, &out), 0);
    ASSERT_EQ(orvakernel::RunTool({"repquota", "-n", "-v", "-O", "csv", off_.mount}, &out), 0);
    EXPECT_NE(out.find("#30009,ok,ok,0,1000,2000,"), std::string::npos) << out;
    if_dqblk d;
    errno = 0;
    EXPECT_EQ(Quotactl(Q_GETQUOTA, off_.dev, 30009, &d), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
