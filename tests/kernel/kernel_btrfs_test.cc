// The btrfs side of the library on a real btrfs volume of the guest, with the
// btrfs tool as the judge: the stand-in's subvolume test, and the platform's
// own btrfs requests, which this kernel does not have, failing with their
// lines and codes.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "guest_case.h"
#include "orvaquota.h"
#include "orvastoragecore.h"

namespace orvakernel {
namespace {

using KernelBtrfs = GuestBtrfsCase;

// Guards against the subvolume test taking any directory of a btrfs volume,
// or any inode 256, for a subvolume: the tool tells subvolumes from plain
// directories and files, and the stand-in must agree with it.
TEST_F(KernelBtrfs, SubvolumeTestAgreesWithTheTool) {
    const std::string ext4 = Env("ORVA_KERNEL_VOLUME");
    ASSERT_EQ(mkdir((btrfs_ + "/share-a/dir").c_str(), 0755) == 0 || errno == EEXIST, true);
    std::ofstream(btrfs_ + "/share-a/file") << "x";
    struct Case {
        std::string path;
        int subvol;
    } cases[] = {
        {btrfs_, 1},                     // the top level is a subvolume too
        {btrfs_ + "/share-a", 1},
        {btrfs_ + "/share-b/", 1},
        {btrfs_ + "/plain", 0},
        {btrfs_ + "/share-a/dir", 0},
        {btrfs_ + "/share-a/file", 0},
        {ext4, 0},                       // not btrfs at all
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ORVABtrfsIsSubVol(c.path.c_str()), c.subvol) << c.path;
        ToolRun show = Tool({"btrfs", "subvolume", "show", c.path});
        EXPECT_EQ(show.status == 0, c.subvol == 1) << c.path << ": " << show.out;
    }
    EXPECT_LT(ORVABtrfsIsSubVol((btrfs_ + "/missing").c_str()), 0);
}

// The qgroup query and the user quota requests belong to the platform's
// btrfs: this kernel answers them as unknown ioctls (ENOTTY), and the library
// reports that with each function's own line and code; the printers print
// nothing.
TEST_F(KernelBtrfs, PlatformRequestsFail) {
    const std::string shareA = btrfs_ + "/share-a";
    const std::string noIoctl = strerror(ENOTTY);
    ShareRecord a = ShareOf("share-a");
    ShareRecord plain = ShareOf("plain");
    ASSERT_TRUE(a && plain);
    ORVA_QUOTA q = {5.0f, 6, 7};

    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
        std::vector<std::string> lines;
    } cases[] = {
        {"subvolume quota", [&] { return ORVAQuotaSubvolumeQuotaGet(shareA.c_str(), &q); }, 0x2A00,
         {"Failed to query qgroup " + shareA + ", err=" + noIoctl}},
        {"share quota", [&] { return ORVAQuotaShareQuotaGet(a.get(), &q); }, 0x2A00,
         {"Failed to query qgroup " + shareA + ", err=" + noIoctl}},
        {"share quota printer", [&] { return ORVAQuotaShareQuotaGetAll(a.get()); }, 0x2A00,
         {"Failed to query qgroup " + shareA + ", err=" + noIoctl}},
        {"share reservation printer", [&] { return ORVAQuotaShareQuotaReservedGet(a.get()); }, 0x2A00,
         {"Failed to query qgroup " + shareA + ", err=" + noIoctl}},
        {"user quota", [&] { return ORVAQuotaShareUserQuotaGetByUID(shareA.c_str(), kAnn, &q); }, 0x2A00,
         {"Failed to query usrquota path=" + shareA + ", uid=2101, err=" + noIoctl}},
        {"user quota by name", [&] { return ORVAQuotaShareUserQuotaGet(a.get(), "orvaann", &q); }, 0x2A00,
         {"Failed to query usrquota path=" + shareA + ", uid=2101, err=" + noIoctl}},
        {"user reservation printer", [&] { return ORVAQuotaShareUserQuotaReservedGet(a.get(), "orvaann"); },
         0x2A00, {"Failed to query usrquota path=" + shareA + ", user=orvaann, err=" + noIoctl}},
        {"user limit", [&] { return ORVAQuotaShareUserQuotaSet(a.get(), "orvaann", 100); }, 0x2A00,
         {"Failed to share usrquota path=" + shareA + ", user=orvaann, size=100M, err=" + noIoctl}},
        // A share that is a plain directory is refused before any request.
        {"user limit, plain", [&] { return ORVAQuotaShareUserQuotaSet(plain.get(), "orvaann", 100); }, 0x0D00,
         {}},
    };
    for (const Case &c : cases) {
        ClearGuestLog();
        q = {5.0f, 6, 7};
        int code = 0;
        EXPECT_EQ(CaptureStdout([&] { return code = CodeOf(c.call); }, &code), "") << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(GuestMessages(), c.lines) << c.what;
    }
    // The readers zero the record before they fail.
    ASSERT_EQ(ORVAQuotaSubvolumeQuotaGet(shareA.c_str(), &q), -1);
    EXPECT_EQ(q.quota, 0.0f);
    EXPECT_EQ(q.used, 0u);
    EXPECT_EQ(q.usedLogical, 0u);
}

}  // namespace
}  // namespace orvakernel
