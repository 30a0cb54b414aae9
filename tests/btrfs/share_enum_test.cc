// The btrfs shares of a volume as self-releasing records, through the library
// and the platform stand-in.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <list>
#include <new>
#include <set>
#include <string>
#include <tr1/memory>
#include <vector>

#include "orvacore.h"
#include "orvaquota.h"
#include "orvasdk.h"
#include "platform_seam.h"
#include "world.h"

namespace {

// The records ORVAShareGet handed out and the ones ORVAShareFree released,
// in order, with a fault: the share of this name cannot be read.
std::vector<ORVASHARE *> g_got;
std::vector<ORVASHARE *> g_freed;
std::string g_unreadableShare;
// When set, the next string list allocation fails with 0x0200.
bool g_failListAlloc = false;
// When above 0, the allocation that many allocations from now fails.
long g_newCountdown = 0;

// The platform's share records and string lists as the library sees them,
// answered through the platform seam.
void AnswerSharesAndLists() {
    platformseam::Answer<decltype(ORVAShareGet)>(
        "ORVAShareGet", [](const char *szName, ORVASHARE **ppShare) {
            static const auto real = platformseam::Real<decltype(ORVAShareGet)>("ORVAShareGet");
            if (szName != nullptr && g_unreadableShare == szName) {
                OLIBCErrSetEx(0xF400, "share.cc", 1);
                return -1;
            }
            const int rc = real(szName, ppShare);
            if (rc >= 0) g_got.push_back(*ppShare);
            return rc;
        });
    platformseam::Answer<decltype(ORVAShareFree)>("ORVAShareFree", [](ORVASHARE *pShare) {
        static const auto real = platformseam::Real<decltype(ORVAShareFree)>("ORVAShareFree");
        if (pShare != nullptr) g_freed.push_back(pShare);
        real(pShare);
    });
    platformseam::Answer<decltype(OLIBCSzListAlloc)>("OLIBCSzListAlloc", [](int size) {
        static const auto real = platformseam::Real<decltype(OLIBCSzListAlloc)>("OLIBCSzListAlloc");
        if (g_failListAlloc) {
            OLIBCErrSetEx(0x0200, "string_list.cc", 1);
            return static_cast<POLIBCSZLIST>(nullptr);
        }
        return real(size);
    });
}

}  // namespace

// Every allocation of the process but the platform seam's own, with the
// countdown above. The deletes are
// replaced with it, so that memory from this new is released with free also
// where a sanitizer's runtime supplies the library's own operator delete.
void *operator new(size_t size) {
    if (g_newCountdown > 0 && !platformseam::InBookkeeping() && --g_newCountdown == 0) {
        throw std::bad_alloc();
    }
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

using orvatest::ErrCode;
using Shares = std::list<std::tr1::shared_ptr<void> >;
using Lines = std::vector<std::string>;

std::vector<std::string> Names(const Shares &shares) {
    std::vector<std::string> out;
    for (const auto &p : shares) out.push_back(static_cast<ORVASHARE *>(p.get())->name);
    return out;
}

class ShareEnumTest : public orvatest::World {
protected:
    void SetUp() override {
        World::SetUp();
        AnswerSharesAndLists();
        vol_ = AddVolume("vol1", "btrfs");
        // A share of another volume, between the volume's own shares.
        const Volume other = AddVolume("vol2", "btrfs");
        AddShare("alpha", vol_);
        AddShare("other", other);
        AddShare("beta", vol_);
        AddShare("gamma", vol_, true, true);
        empty_ = AddVolume("vol3", "btrfs");
        Reset();
    }

    void TearDown() override {
        g_unreadableShare.clear();
        g_failListAlloc = false;
        g_newCountdown = 0;
        World::TearDown();
    }

    void Reset() {
        g_got.clear();
        g_freed.clear();
        orvatest::ClearLogs();
        orvatest::ErrReset();
    }

    // A list that holds an element already: the record of "other".
    static Shares Earlier() {
        ORVASHARE *rec = nullptr;
        EXPECT_EQ(0, ORVAShareGet("other", &rec));
        Shares shares;
        shares.push_back(std::tr1::shared_ptr<void>(rec, [](void *p) {
            ORVAShareFree(static_cast<ORVASHARE *>(p));
        }));
        return shares;
    }

    Volume vol_, empty_;
};

TEST_F(ShareEnumTest, ListsTheVolumesSharesInThePlatformsOrder) {
    Shares shares = Earlier();
    ORVASHARE *earlier = static_cast<ORVASHARE *>(shares.front().get());
    Reset();
    ASSERT_TRUE(ORVABtrfsShareEnum(vol_.mount.c_str(), shares));
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "gamma"}), Names(shares));
    // The earlier element was dropped, and its record with it.
    EXPECT_EQ(std::vector<ORVASHARE *>{earlier}, g_freed);
    EXPECT_EQ(Lines{}, orvatest::Messages());
    // The records are the platform's own, with their paths.
    auto it = shares.begin();
    EXPECT_EQ(vol_.mount + "/alpha", static_cast<ORVASHARE *>(it->get())->path);
    EXPECT_EQ(g_got, (std::vector<ORVASHARE *>{static_cast<ORVASHARE *>(shares.front().get()),
                                               static_cast<ORVASHARE *>((++it)->get()),
                                               static_cast<ORVASHARE *>((++it)->get())}));
}

TEST_F(ShareEnumTest, AVolumeWithoutSharesGivesAnEmptyList) {
    Shares shares = Earlier();
    EXPECT_TRUE(ORVABtrfsShareEnum(empty_.mount.c_str(), shares));
    EXPECT_TRUE(shares.empty());
    EXPECT_EQ(Lines{}, orvatest::Messages());
}

TEST_F(ShareEnumTest, AnUnreadableShareIsLoggedAndLeftOut) {
    g_unreadableShare = "beta";
    Shares shares;
    ASSERT_TRUE(ORVABtrfsShareEnum(vol_.mount.c_str(), shares));
    EXPECT_EQ((std::vector<std::string>{"alpha", "gamma"}), Names(shares));
    EXPECT_EQ(Lines{"Failed to get beta [0xF400 *]"}, orvatest::Messages());
    EXPECT_EQ(0xF400, ErrCode());
}

TEST_F(ShareEnumTest, FailuresKeepTheCallersList) {
    struct Case {
        const char *what;
        const char *mount;
        bool failListAlloc;
        int code;
        Lines lines;
    };
    const Case cases[] = {
        {"no mount path", nullptr, false, 0x0D00, {}},
        {"no name list", vol_.mount.c_str(), true, 0x0200,
         {"Failed to alloc list [0x0200 *]"}},
        // The platform refuses an empty mount path.
        {"enumeration fails", "", false, 0x0D00, {"Failed to enum shares under  [0x0D00 *]"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Shares shares = Earlier();
        const void *earlier = shares.front().get();
        Reset();
        g_failListAlloc = c.failListAlloc;
        EXPECT_FALSE(ORVABtrfsShareEnum(c.mount, shares));
        g_failListAlloc = false;
        EXPECT_EQ(c.code, ErrCode());
        EXPECT_EQ(c.lines, orvatest::Messages());
        // Messages drops a trailing newline; these formats have none.
        for (const orvatest::LogLine &l : orvatest::CapturedLogs()) {
            EXPECT_NE('\n', l.text.back()) << l.text;
        }
        ASSERT_EQ(1u, shares.size());
        EXPECT_EQ(earlier, shares.front().get());
        EXPECT_TRUE(g_freed.empty());
    }
}

TEST_F(ShareEnumTest, EachRecordIsFreedOnceWhenItsLastCopyGoes) {
    Shares shares;
    ASSERT_TRUE(ORVABtrfsShareEnum(vol_.mount.c_str(), shares));
    ASSERT_EQ(3u, shares.size());
    std::tr1::shared_ptr<void> kept = shares.front();
    shares.clear();
    // The copy still holds the first record.
    EXPECT_EQ((std::vector<ORVASHARE *>{g_got[1], g_got[2]}), g_freed);
    kept.reset();
    EXPECT_EQ((std::vector<ORVASHARE *>{g_got[1], g_got[2], g_got[0]}), g_freed);
}

// Fails each allocation of the call in turn. Whenever std::bad_alloc comes
// out, every record read so far is either released exactly once or in the
// list, and the list holds the first of them in order.
TEST_F(ShareEnumTest, RunningOutOfMemoryReleasesTheRecordInHandAndKeepsTheOthers) {
    int thrown = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        Shares shares = Earlier();
        Reset();
        bool threw = false;
        bool ok = false;
        g_newCountdown = n;
        try {
            ok = ORVABtrfsShareEnum(vol_.mount.c_str(), shares);
        } catch (const std::bad_alloc &) {
            threw = true;
        }
        const bool exhausted = g_newCountdown == 0;
        g_newCountdown = 0;
        if (!exhausted) {
            // The call made fewer than n allocations: it ran through.
            EXPECT_TRUE(ok);
            EXPECT_EQ(3u, shares.size());
            break;
        }
        if (!threw) continue;  // a failure inside the platform, reported there
        ++thrown;
        std::vector<ORVASHARE *> inList;
        for (const auto &p : shares) inList.push_back(static_cast<ORVASHARE *>(p.get()));
        ASSERT_LE(inList.size(), g_got.size());
        // The earlier element went when the list was emptied.
        ASSERT_FALSE(g_freed.empty());
        std::vector<ORVASHARE *> releasedOfCall(g_freed.begin() + 1, g_freed.end());
        EXPECT_EQ(std::vector<ORVASHARE *>(g_got.begin(), g_got.begin() + inList.size()), inList);
        // The record in hand when memory ran out, and no other.
        EXPECT_EQ(std::vector<ORVASHARE *>(g_got.begin() + inList.size(), g_got.end()),
                  releasedOfCall);
        EXPECT_EQ(1u, releasedOfCall.size());
    }
    // Both the element's count and the list's node can run out.
    EXPECT_GE(thrown, 2);
}

}  // namespace
