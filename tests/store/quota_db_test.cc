// The store handle: a new handle, Close, the destructor and the load-time flags.

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "orva_errors.h"
#include "store_faults.h"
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

// Callers see the handle's fields directly: a plain class, no base, no virtual
// operations, the fields in this order, and flags of one byte.
static_assert(std::is_standard_layout<ORVAQuotaDB>::value, "plain fields only");
static_assert(!std::is_polymorphic<ORVAQuotaDB>::value, "no virtual operations");
static_assert(offsetof(ORVAQuotaDB, opened) == 0, "opened comes first");
static_assert(offsetof(ORVAQuotaDB, opened) < offsetof(ORVAQuotaDB, db) &&
                  offsetof(ORVAQuotaDB, db) < offsetof(ORVAQuotaDB, volume) &&
                  offsetof(ORVAQuotaDB, volume) < offsetof(ORVAQuotaDB, share),
              "fields in the order opened, db, volume, share");
static_assert(sizeof(ORVAQuotaDB::SupportExtQuota) == 1 &&
                  sizeof(ORVAQuotaDB::SupportBtrfsQuota) == 1,
              "one byte each");
static_assert(std::is_polymorphic<ORVAQuotaDB::Callback>::value &&
                  std::is_abstract<ORVAQuotaDB::Callback>::value,
              "Callback is an abstract visitor");

class StoreHandle : public storetest::StoreWorld {
protected:
    void TearDown() override {
        storetest::ResetStoreFaults();
        StoreWorld::TearDown();
    }
};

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

// Guards against a Close that loses a connection it could not close, or that
// keeps the share and volume of a store it no longer holds.
TEST_F(StoreHandle, CloseThatFailsKeepsTheConnectionOnly) {
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(btrfsShare.path));
    sqlite3 *const conn = h.db;
    storetest::FailCloseOf(conn);
    orvatest::ClearLogs();
    orvatest::ErrReset(0);

    EXPECT_FALSE(h.Close());
    EXPECT_EQ(ErrCode(), orva::kErrCloseFailed);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Failed to close quota DB"});
    EXPECT_FALSE(h.opened);
    EXPECT_EQ(h.db, conn);
    EXPECT_EQ(h.share, nullptr);
    EXPECT_TRUE(IsZero(h.volume));
    EXPECT_EQ(FlagsOfFdsOn(shareStore).size(), 1u);

    // A handle marked closed refuses reads, though it still holds the connection.
    unsigned long long value = 0;
    EXPECT_EQ(h.Query(ORVAQuotaDB::DB_TABLE_USER, 1001, value), -1);
    EXPECT_EQ(ErrCode(), orva::kErrOperationFailed);

    // Once the connection closes, the next Close succeeds.
    storetest::ResetStoreFaults();
    EXPECT_TRUE(h.Close());
    EXPECT_EQ(h.db, nullptr);
    EXPECT_TRUE(FlagsOfFdsOn(shareStore).empty());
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
