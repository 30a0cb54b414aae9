// The store handle: a new handle, Close, the destructor and the load-time flags.

#include <string.h>

#include "common/errors.h"
#include "store_world.h"

namespace {

using orvatest::ErrCode;
using orvatest::Messages;
using orvatest::OpenFdCount;
using storetest::FlagsOfFdsOn;

bool IsZero(const ORVAVOLInfo &v) {
    ORVAVOLInfo zero;
    memset(&zero, 0, sizeof(zero));
    return memcmp(&v, &zero, sizeof(v)) == 0;
}

class StoreHandle : public storetest::StoreWorld {};

TEST_F(StoreHandle, NewHandleIsClosedAndClosesCleanly) {
    ORVAQuotaDB h;
    EXPECT_FALSE(h.opened);
    EXPECT_EQ(h.db, nullptr);
    EXPECT_EQ(h.share, nullptr);
    EXPECT_TRUE(IsZero(h.volume));
    EXPECT_TRUE(h.Close());
    EXPECT_EQ(ErrCode(), 0);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(StoreHandle, CloseReleasesEverything) {
    int fds = OpenFdCount();
    auto rec = ShareOf("s1");
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(rec.get()));
    ASSERT_NE(h.share, nullptr);
    EXPECT_TRUE(h.Close());
    EXPECT_FALSE(h.opened);
    EXPECT_EQ(h.db, nullptr);
    EXPECT_EQ(h.share, nullptr);
    EXPECT_TRUE(IsZero(h.volume));
    EXPECT_TRUE(FlagsOfFdsOn(shareStore).empty());
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_TRUE(h.Close());
}

TEST_F(StoreHandle, DestructorClosesTheStore) {
    int fds = OpenFdCount();
    {
        ORVAQuotaDB h;
        ASSERT_TRUE(h.Open(ext.mount));
        ASSERT_EQ(FlagsOfFdsOn(volStore).size(), 1u);
    }
    EXPECT_TRUE(FlagsOfFdsOn(volStore).empty());
    EXPECT_EQ(OpenFdCount(), fds);
}

// Guards against reading the configuration again after load.
TEST_F(StoreHandle, FlagsAreReadOnceAtLoad) {
    ASSERT_TRUE(ORVAQuotaDB::SupportExtQuota);
    ASSERT_TRUE(ORVAQuotaDB::SupportBtrfsQuota);
    SetInfo("supportquota", "no");
    SetInfo("support_share_user_quota", "no");
    ORVAQuotaDB h;
    EXPECT_TRUE(h.Open(ext.mount));
    EXPECT_TRUE(h.Open(btrfsShare.path));
    EXPECT_TRUE(ORVAQuotaDB::SupportExtQuota);
    EXPECT_TRUE(ORVAQuotaDB::SupportBtrfsQuota);
}

}  // namespace
