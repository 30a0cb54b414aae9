// The platform stand-in inside the guest: its volume definition must give the
// library the guest's real block devices, mount points and filesystem types,
// as a host's platform would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_volume.h"
#include "orvastoragecore.h"

namespace {

using orvakernel::FindGuestVolume;
using orvakernel::GuestVolume;

// Guards against init writing a volume definition that the stand-in reads
// differently from what is mounted (wrong device, type or mount path), or in
// another order than the cases over all volumes expect.
TEST(GuestPlatform, VolumesResolveToTheirDevices) {
    struct Case {
        const char *env;
        int fsType;
    } cases[] = {
        {"ORVA_KERNEL_VOLUME", ORVA_FSTYPE_EXT4},
        {"ORVA_KERNEL_VOLUME_QUOTA_OFF", ORVA_FSTYPE_EXT4},
        {"ORVA_KERNEL_VOLUME_TOOLS", ORVA_FSTYPE_EXT4},
        {"ORVA_KERNEL_BTRFS", ORVA_FSTYPE_BTRFS},
    };
    std::vector<std::string> devices;
    for (const Case &c : cases) {
        GuestVolume vol;
        std::string why;
        if (!FindGuestVolume(c.env, &vol, &why)) GTEST_SKIP() << why;
        devices.push_back(vol.dev);

        EXPECT_EQ(ORVAGetFSType(vol.mount.c_str(), 0), c.fsType) << vol.mount;
        ORVAVOLInfo info = {};
        ASSERT_EQ(ORVAMountVolInfoGet(vol.mount.c_str(), &info), 0) << vol.mount;
        EXPECT_EQ(std::string(info.devPath), vol.dev);
        EXPECT_EQ(std::string(info.mountPath), vol.mount);
        EXPECT_EQ(info.fsType, c.fsType);
        EXPECT_NE(info.mountReady, 0);
        EXPECT_NE(info.volumeReady, 0);
    }

    std::vector<std::string> listed;
    ORVAVOLInfo *all = ORVAMountVolInfoEnum(0, 2);
    for (ORVAVOLInfo *v = all; v != nullptr; v = v->next) listed.push_back(v->devPath);
    ORVAMountVolInfoFree(all);
    EXPECT_EQ(listed, devices);

    // The eCryptfs mount lies inside vol-on: the stand-in gives that volume.
    const char *crypt = getenv("ORVA_KERNEL_CRYPT");
    ASSERT_NE(crypt, nullptr);
    ORVAVOLInfo info = {};
    ASSERT_EQ(ORVAMountVolInfoGet(crypt, &info), 0);
    EXPECT_EQ(std::string(info.devPath), devices[0]);
    EXPECT_EQ(ORVAGetFSType(crypt, 0), ORVA_FSTYPE_EXT4);
}

}  // namespace
