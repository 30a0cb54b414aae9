// The platform stand-in inside the guest: its volume definition must give the
// library the guest's real block devices and mount points, as a host's
// platform would.
#include <gtest/gtest.h>

#include <string>

#include "guest_volume.h"
#include "orvastoragecore.h"

namespace {

using orvakernel::FindGuestVolume;
using orvakernel::GuestVolume;

// Guards against init writing a volume definition that the stand-in reads
// differently from what is mounted (wrong device, type or mount path).
TEST(GuestPlatform, VolumesResolveToTheirDevices) {
    for (const char *env : {"ORVA_KERNEL_VOLUME", "ORVA_KERNEL_VOLUME_QUOTA_OFF"}) {
        GuestVolume vol;
        std::string why;
        if (!FindGuestVolume(env, &vol, &why)) GTEST_SKIP() << why;

        const std::string inside = vol.mount + "/aquota.user";
        EXPECT_EQ(ORVAGetFSType(inside.c_str(), 0), ORVA_FSTYPE_EXT4) << inside;
        ORVAVOLInfo info = {};
        ASSERT_EQ(ORVAMountVolInfoGet(inside.c_str(), &info), 0) << inside;
        EXPECT_EQ(std::string(info.devPath), vol.dev);
        EXPECT_EQ(std::string(info.mountPath), vol.mount);
        EXPECT_EQ(info.fsType, ORVA_FSTYPE_EXT4);
        EXPECT_NE(info.mountReady, 0);
    }
}

}  // namespace
