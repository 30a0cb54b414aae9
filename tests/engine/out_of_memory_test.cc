// Memory running out inside the library's calls: every allocation of a call
// fails in turn. std::bad_alloc never leaves a call, and the calls that fail
// for it report 0x0200, the out-of-memory code, in the error state.
#include <stdlib.h>

#include <functional>
#include <list>
#include <map>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "engine_world.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "world.h"

namespace {

// When above 0, the allocation that many allocations from now throws.
long g_newCountdown = 0;

}  // namespace

// Every allocation of the process, the library's included. The deletes are
// replaced with it, so that memory from this new is released with free also
// where a sanitizer's runtime supplies the library's own operator delete.
void *operator new(size_t size) {
    if (g_newCountdown > 0 && --g_newCountdown == 0) throw std::bad_alloc();
    void *p = malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
#pragma GCC diagnostic pop

namespace {

using enginetest::EngineWorld;
using enginetest::kAlice;
using enginetest::kBig;
using enginetest::kSmall;

class OutOfMemory : public EngineWorld {
protected:
    void SetUp() override {
        EngineWorld::SetUp();
        ORVAQuotaDB db;
        ASSERT_TRUE(db.Open(btrfsRec.get()));
        ASSERT_EQ(0, db.Modify(ORVAQuotaDB::DB_TABLE_GROUP, kSmall, 5));
        ASSERT_EQ(0, db.Modify(ORVAQuotaDB::DB_TABLE_GROUP, kBig, 7));
        ASSERT_EQ(0, db.Modify(ORVAQuotaDB::DB_TABLE_USER, kAlice, 3));
    }
};

struct CountingWalker : WalkerIface {
    int stores = 0;
    void operator()(ORVAQuotaDB &) override { ++stores; }
};

// A call on an open store of the btrfs share: true when it succeeded.
struct Case {
    const char *name;
    std::function<bool(ORVAQuotaDB &)> call;
};

TEST_F(OutOfMemory, NoCallLetsTheAllocationFailureOutAndEachFailsWithItsCode) {
    // Made before any allocation fails: only the library's own may.
    const std::list<unsigned int> gids{kSmall, kBig, kSmall};
    const Case cases[] = {
        {"Modify one row",
         [](ORVAQuotaDB &db) {
             return db.Modify(ORVAQuotaDB::DB_TABLE_USER, kAlice, 9) == 0;
         }},
        {"Flush one user", [](ORVAQuotaDB &db) { return db.Flush(kAlice); }},
        {"Refresh one user", [](ORVAQuotaDB &db) { return db.Refresh(kAlice); }},
        {"member refresh",
         [](ORVAQuotaDB &db) { return ORVAQuotaMemberQuotaRefresh(db, kBig); }},
        {"group maximum",
         [&gids](ORVAQuotaDB &db) {
             unsigned long long v = 0;
             return db.GetGrpQuota(gids, v) == 0;
         }},
        {"user quota with groups",
         [](ORVAQuotaDB &db) {
             ORVA_QUOTA q{};
             return db.GetUsrQuota(enginetest::kBob, q, nullptr) == 0;
         }},
        {"enumerate users",
         [this](ORVAQuotaDB &) {
             std::map<unsigned int, unsigned long long> quotas;
             return ORVAQuotaUsrQuotaEnum(btrfsRec.get(), quotas) == 0;
         }},
        {"store path of a share",
         [this](ORVAQuotaDB &) {
             std::string path;
             return ORVAQuotaDB::PathGet(btrfsRec.get(), path);
         }},
        {"store path of a path",
         [this](ORVAQuotaDB &) {
             char buf[4096];
             return ORVAQuotaDbPathGet(btrfsShare.path.c_str(), buf, sizeof buf) == 0;
         }},
        {"walk of every store",
         [](ORVAQuotaDB &) {
             CountingWalker walker;
             ORVAQuotaDBWalk(walker, true);
             return walker.stores == 2;
         }},
    };
    for (const Case &c : cases) {
        int failedForMemory = 0;
        for (long n = 1;; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(n));
            ORVAQuotaDB db;
            ASSERT_TRUE(db.Open(btrfsRec.get()));
            orvatest::ErrReset();
            bool ok = false;
            g_newCountdown = n;
            try {
                ok = c.call(db);
            } catch (const std::bad_alloc &) {
                ADD_FAILURE() << "std::bad_alloc left the call";
            }
            const bool exhausted = g_newCountdown == 0;
            g_newCountdown = 0;
            if (!exhausted) {
                // The call made fewer than n allocations: it ran through.
                EXPECT_TRUE(ok);
                break;
            }
            // A failure inside the platform is reported as its Part says (a
            // type probe that fails reads as another filesystem, for one);
            // the library's own allocations fail the call with 0x0200.
            if (!ok && orvatest::ErrCode() == 0x0200) ++failedForMemory;
        }
        // The walk reports nothing; a volume it could not visit is missing.
        if (std::string(c.name) == "walk of every store") continue;
        EXPECT_GT(failedForMemory, 0) << c.name << ": no failure reported as out of memory";
    }
}

}  // namespace
