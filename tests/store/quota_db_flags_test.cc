// The capability flags: each switched off refuses its kind of store, and only
// its kind. The flags are read when the library is loaded, so this file runs in
// processes of their own, one per configuration (see CMakeLists.txt): each
// binary is built knowing the flags that its configuration must give.

#include <string.h>

#include <functional>
#include <string>

#include "orva_errors.h"
#include "store_world.h"

#if !defined(STORE_EXPECT_EXT_ON) || !defined(STORE_EXPECT_BTRFS_ON)
#error "build with STORE_EXPECT_EXT_ON and STORE_EXPECT_BTRFS_ON"
#endif

namespace {

using orvatest::ErrCode;
using orvatest::Messages;
using storetest::Exists;

constexpr bool kExtOn = STORE_EXPECT_EXT_ON;
constexpr bool kBtrfsOn = STORE_EXPECT_BTRFS_ON;

class StoreFlags : public storetest::StoreWorld {
protected:
    // Runs one way of reaching a store; with its flag off it must fail with
    // 0xD900, write no line and leave no store (nor metadata directory).
    void Expect(const char *what, bool on, const std::string &store, const std::string &dir,
                const std::function<bool()> &reach) {
        SCOPED_TRACE(what);
        orvatest::ClearLogs();
        orvatest::ErrReset(0);
        bool ok = reach();
        EXPECT_EQ(ok, on) << std::hex << ErrCode();
        if (!on) {
            EXPECT_EQ(ErrCode(), orva::kErrNotSupported);
            EXPECT_TRUE(Messages().empty());
            EXPECT_FALSE(Exists(store));
            if (!dir.empty()) {
                EXPECT_FALSE(Exists(dir));
            }
        }
    }
};

TEST_F(StoreFlags, FlagsFollowTheConfigurationAtLoad) {
    EXPECT_EQ(ORVAQuotaDB::SupportExtQuota, kExtOn);
    EXPECT_EQ(ORVAQuotaDB::SupportBtrfsQuota, kBtrfsOn);
}

TEST_F(StoreFlags, ExtFlagGovernsVolumeStores) {
    ORVAVOLInfo rec = VolumeRecord(ext, 2);
    auto share = ShareOf("e1");
    char buf[4096];
    Expect("volume record", kExtOn, volStore, "", [&] {
        ORVAQuotaDB h;
        return h.Open(&rec) && h.opened;
    });
    Expect("share on ext", kExtOn, volStore, "", [&] {
        ORVAQuotaDB h;
        return h.Open(share.get()) && h.opened;
    });
    Expect("path on ext", kExtOn, volStore, "", [&] {
        ORVAQuotaDB h;
        return h.Open(ext.mount) && h.opened;
    });
    unlink(volStore.c_str());
    Expect("store path", kExtOn, volStore, "", [&] {
        return ORVAQuotaDbPathGet(ext.mount.c_str(), buf, sizeof(buf)) == 0;
    });
}

TEST_F(StoreFlags, BtrfsFlagGovernsShareStores) {
    auto share = ShareOf("s1");
    const std::string eaDir = btrfsShare.path + "/@eaDir";
    char buf[4096];
    Expect("share on btrfs", kBtrfsOn, shareStore, eaDir, [&] {
        ORVAQuotaDB h;
        return h.Open(share.get()) && h.opened;
    });
    Expect("path on btrfs", kBtrfsOn, shareStore, eaDir, [&] {
        ORVAQuotaDB h;
        return h.Open(btrfsShare.path) && h.opened;
    });
    Expect("store path", kBtrfsOn, shareStore, eaDir, [&] {
        return ORVAQuotaDbPathGet(btrfsShare.path.c_str(), buf, sizeof(buf)) == 0;
    });
}

}  // namespace
