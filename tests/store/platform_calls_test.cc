// The store units' platform calls: the arguments each call is given, and the
// handling of every result the platform's contract allows, answered through
// the platform seam rather than the way the stand-in here answers.

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "orva_errors.h"
#include "kernelsim.h"
#include "orvacore.h"
#include "orvafileop.h"
#include "orvaquota.h"
#include "orvastoragecore.h"
#include "platform_seam.h"
#include "store_world.h"

namespace {

using orvatest::ErrCode;
using orvatest::Messages;
using platformseam::Answer;
using platformseam::CallsOf;
using platformseam::Real;
using storetest::Triple;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

constexpr int kPlatformCode = 0x4400;  // a code of the platform's own

std::string Quoted(const std::string &s) { return platformseam::Arg(s.c_str()); }
std::string Addr(const void *p) { return platformseam::Arg(p); }

// A failing platform call as the contract has it: a negative result with the
// error state set.
int Fail(int result) {
    OLIBCErrSetEx(kPlatformCode, "platform", 1);
    return result;
}

class StorePlatformCalls : public storetest::StoreWorld {
protected:
    void SetUp() override {
        StoreWorld::SetUp();
        platformseam::Reset();
    }
    void TearDown() override {
        platformseam::Reset();
        StoreWorld::TearDown();
    }
};

// The three ways to the volume of a target, each with the result values of
// ORVAMountVolInfoGet: negative fails with the caller's line and keeps the
// platform's code; 0 and positive values are success.
TEST_F(StorePlatformCalls, VolumeLookupResults) {
    auto s1 = ShareOf("s1");
    char buf[4096];
    struct Caller {
        const char *what;
        std::string path;  // what the look-up must be given
        std::function<bool()> call;
        std::string line;
    } callers[] = {
        {"open of a path", extShare.path,
         [&] {
             ORVAQuotaDB h;
             return h.Open(extShare.path);
         },
         "Failed to get volume info of " + extShare.path},
        {"open of a share", btrfsShare.path,
         [&] {
             ORVAQuotaDB h;
             return h.Open(s1.get());
         },
         "Failed to get volume info of " + btrfsShare.path},
        {"store path of a path", extShare.path,
         [&] { return ORVAQuotaDbPathGet(extShare.path.c_str(), buf, sizeof(buf)) == 0; },
         "Failed to get volume info from " + extShare.path},
    };
    for (const Caller &c : callers) {
        for (int result : {-1, -7, 0, 1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", result " + std::to_string(result));
            platformseam::Reset();
            orvatest::ClearLogs();
            orvatest::ErrReset(0);
            Answer<decltype(ORVAMountVolInfoGet)>(
                "ORVAMountVolInfoGet", [result](const char *path, ORVAVOLInfo *info) {
                    if (result < 0) return Fail(result);
                    return Real<decltype(ORVAMountVolInfoGet)>("ORVAMountVolInfoGet")(path, info) < 0
                               ? -100
                               : result;
                });
            const bool ok = c.call();
            ASSERT_EQ(CallsOf("ORVAMountVolInfoGet").size(), 1u);
            EXPECT_EQ(CallsOf("ORVAMountVolInfoGet")[0][0], Quoted(c.path));
            if (result < 0) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(ErrCode(), kPlatformCode);
                EXPECT_EQ(Messages(), Lines{c.line + " [0x4400 *]"});
            } else {
                EXPECT_TRUE(ok) << std::hex << ErrCode();
                EXPECT_EQ(Messages(), Lines{});
            }
        }
    }
}

// The share of a path: name buffer 493, directory buffer 4096; a negative
// result fails with the caller's line; a name that fills its buffer exactly is
// looked up whole.
TEST_F(StorePlatformCalls, ShareOfAPath) {
    char buf[4096];
    struct Caller {
        const char *what;
        std::function<bool()> call;
    } callers[] = {
        {"open of a path",
         [&] {
             ORVAQuotaDB h;
             return h.Open(btrfsShare.path);
         }},
        {"store path of a path",
         [&] { return ORVAQuotaDbPathGet(btrfsShare.path.c_str(), buf, sizeof(buf)) == 0; }},
    };
    const std::string longName(492, 'n');
    for (const Caller &c : callers) {
        SCOPED_TRACE(c.what);
        for (int result : {-1, -3, 0, 2}) {
            SCOPED_TRACE(result);
            platformseam::Reset();
            orvatest::ClearLogs();
            Answer<decltype(ORVAShareNamePathGet)>(
                "ORVAShareNamePathGet",
                [result](const char *path, char *name, size_t cbName, char *dir, size_t cbDir) {
                    if (result < 0) return Fail(result);
                    Real<decltype(ORVAShareNamePathGet)>("ORVAShareNamePathGet")(path, name, cbName,
                                                                                 dir, cbDir);
                    return result;
                });
            EXPECT_EQ(c.call(), result >= 0);
            EXPECT_EQ(CallsOf("ORVAShareNamePathGet"),
                      (std::vector<Args>{{Quoted(btrfsShare.path), "buf", "493", "buf", "4096"}}));
            EXPECT_EQ(Messages(), result < 0 ? Lines{"Failed to get share name from " +
                                                     btrfsShare.path + " [0x4400 *]"}
                                             : Lines{});
        }
        // A name of 492 characters and its terminator fill the buffer.
        platformseam::Reset();
        Answer<decltype(ORVAShareNamePathGet)>(
            "ORVAShareNamePathGet", [&](const char *, char *name, size_t cbName, char *, size_t) {
                memset(name, 'n', cbName - 1);
                name[cbName - 1] = '\0';
                return 0;
            });
        Answer<decltype(ORVAShareGet)>("ORVAShareGet", [](const char *, ORVASHARE **share) {
            return Real<decltype(ORVAShareGet)>("ORVAShareGet")("s1", share);
        });
        EXPECT_TRUE(c.call());
        ASSERT_EQ(CallsOf("ORVAShareGet").size(), 1u);
        EXPECT_EQ(CallsOf("ORVAShareGet")[0][0], Quoted(longName));
    }
}

// ORVAShareGet and ORVAShareAlloc: a failure keeps the platform's code; a
// record obtained is released with ORVAShareFree by Close, or at once by the
// store path function.
TEST_F(StorePlatformCalls, ShareRecordsAreCheckedAndReleased) {
    char buf[4096];
    for (int result : {-1, -9, 0, 4}) {
        SCOPED_TRACE(result);
        platformseam::Reset();
        orvatest::ClearLogs();
        ORVASHARE *given = nullptr;
        Answer<decltype(ORVAShareGet)>("ORVAShareGet", [&](const char *name, ORVASHARE **share) {
            if (result < 0) return Fail(result);
            Real<decltype(ORVAShareGet)>("ORVAShareGet")(name, share);
            given = *share;
            return result;
        });
        {
            ORVAQuotaDB h;
            EXPECT_EQ(h.Open(btrfsShare.path), result >= 0);
            EXPECT_EQ(h.share, given);
            EXPECT_TRUE(h.Close());
        }
        EXPECT_EQ(ORVAQuotaDbPathGet(btrfsShare.path.c_str(), buf, sizeof(buf)) == 0, result >= 0);
        ASSERT_EQ(CallsOf("ORVAShareGet").size(), 2u);
        EXPECT_EQ(CallsOf("ORVAShareGet")[0][0], Quoted("s1"));
        if (result < 0) {
            EXPECT_EQ(ErrCode(), kPlatformCode);
            EXPECT_EQ(Messages(), (Lines{"Failed to get s1 [0x4400 *]",
                                         "Failed to get share s1 [0x4400 *]"}));
        } else {
            // Each record given out went back to the platform.
            std::vector<Args> freed = CallsOf("ORVAShareFree");
            size_t released = 0;
            for (const Args &a : freed) released += a[0] != "null";
            EXPECT_EQ(released, 2u);
            EXPECT_NE(std::find(freed.begin(), freed.end(), Args{Addr(given)}), freed.end());
        }
    }

    // The handle's own copy of a caller's share. The answer above refers to
    // the loop's variables: it goes first.
    platformseam::Reset();
    auto s1 = ShareOf("s1");
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "no copy" : "copy");
        platformseam::Reset();
        orvatest::ClearLogs();
        orvatest::ErrReset(0);
        ORVASHARE *copy = nullptr;
        Answer<decltype(ORVAShareAlloc)>("ORVAShareAlloc", [&](const ORVASHARE *share) {
            if (fails) {
                Fail(-1);
                return static_cast<ORVASHARE *>(nullptr);
            }
            copy = Real<decltype(ORVAShareAlloc)>("ORVAShareAlloc")(share);
            return copy;
        });
        ORVAQuotaDB h;
        EXPECT_EQ(h.Open(s1.get()), !fails);
        EXPECT_EQ(CallsOf("ORVAShareAlloc"), std::vector<Args>{{Addr(s1.get())}});
        if (fails) {
            EXPECT_EQ(ErrCode(), kPlatformCode);
            EXPECT_EQ(Messages(), Lines{});
            continue;
        }
        EXPECT_EQ(h.share, copy);
        EXPECT_TRUE(h.Close());
        EXPECT_EQ(CallsOf("ORVAShareFree").back(), Args{Addr(copy)});
    }
}

// The metadata directory: ORVAEADirPath(0, share path, buffer of 4096) and
// ORVAEAMKDir(1, directory); negative results fail with their lines, other
// results are success, and a directory that fills its buffer is used whole.
TEST_F(StorePlatformCalls, MetadataDirectoryCalls) {
    auto s1 = ShareOf("s1");
    const std::string eaDir = btrfsShare.path + "/@eaDir";
    for (int dirResult : {-1, -2, 0, 5}) {
        for (int mkResult : {-1, -4, 0, 1}) {
            SCOPED_TRACE("ORVAEADirPath " + std::to_string(dirResult) + ", ORVAEAMKDir " +
                         std::to_string(mkResult));
            platformseam::Reset();
            orvatest::ClearLogs();
            Answer<decltype(ORVAEADirPath)>(
                "ORVAEADirPath", [dirResult](int flags, const char *path, char *buf, size_t cb) {
                    if (dirResult < 0) return Fail(dirResult);
                    Real<decltype(ORVAEADirPath)>("ORVAEADirPath")(flags, path, buf, cb);
                    return dirResult;
                });
            Answer<decltype(ORVAEAMKDir)>("ORVAEAMKDir", [mkResult](int flags, const char *dir) {
                if (mkResult < 0) return Fail(mkResult);
                Real<decltype(ORVAEAMKDir)>("ORVAEAMKDir")(flags, dir);
                return mkResult;
            });
            std::string path = "keep";
            const bool ok = ORVAQuotaDB::PathGet(s1.get(), path);
            EXPECT_EQ(CallsOf("ORVAEADirPath"),
                      (std::vector<Args>{{"0", Quoted(btrfsShare.path), "buf", "4096"}}));
            if (dirResult < 0) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(Messages(), Lines{"Failed to get @eaDir for s1 [0x4400 *]"});
                EXPECT_TRUE(CallsOf("ORVAEAMKDir").empty());
                continue;
            }
            EXPECT_EQ(CallsOf("ORVAEAMKDir"), (std::vector<Args>{{"1", Quoted(eaDir)}}));
            EXPECT_EQ(ok, mkResult >= 0);
            EXPECT_EQ(path, mkResult >= 0 ? shareStore : "keep");
            EXPECT_EQ(Messages(), mkResult < 0 ? Lines{"Failed to create " + eaDir + " [0x4400 *]"}
                                               : Lines{});
        }
    }

    // 4095 characters and the terminator fill the buffer.
    platformseam::Reset();
    const std::string full(4095, 'd');
    Answer<decltype(ORVAEADirPath)>("ORVAEADirPath", [&](int, const char *, char *buf, size_t cb) {
        memcpy(buf, full.c_str(), cb);
        return 0;
    });
    Answer<decltype(ORVAEAMKDir)>("ORVAEAMKDir", [](int, const char *) { return 0; });
    std::string path;
    ASSERT_TRUE(ORVAQuotaDB::PathGet(s1.get(), path));
    EXPECT_EQ(path, full + "/ORVA@.quota");
    EXPECT_EQ(CallsOf("ORVAEAMKDir"), (std::vector<Args>{{"1", Quoted(full)}}));
}

// GetUsrQuota's user: asked with an empty pointer; a negative result fails
// with its line, any other result is success; the record left in the pointer
// is released on every way out, also after a failure.
TEST_F(StorePlatformCalls, UserRecordIsCheckedAndReleased) {
    AddUser("alice", 1026, 100);
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(ext.mount));
    for (int result : {-1, -6, 0, 1}) {
        for (bool leftBehind : {false, true}) {
            SCOPED_TRACE("result " + std::to_string(result) + (leftBehind ? ", record left" : ""));
            platformseam::Reset();
            orvatest::ClearLogs();
            ORVAUSER *given = nullptr;
            bool emptyOnEntry = false;
            Answer<decltype(ORVAUserGetByUID)>(
                "ORVAUserGetByUID", [&](unsigned int uid, ORVAUSER **user) {
                    emptyOnEntry = *user == nullptr;
                    if (result >= 0 || leftBehind) {
                        Real<decltype(ORVAUserGetByUID)>("ORVAUserGetByUID")(uid, user);
                        given = *user;
                    }
                    return result < 0 ? Fail(result) : result;
                });
            ORVA_QUOTA record{};
            EXPECT_EQ(h.GetUsrQuota(1026, record, nullptr), result < 0 ? -1 : 0);
            EXPECT_TRUE(emptyOnEntry);
            ASSERT_EQ(CallsOf("ORVAUserGetByUID").size(), 1u);
            EXPECT_EQ(CallsOf("ORVAUserGetByUID")[0][0], "1026");
            if (given != nullptr) {
                EXPECT_EQ(CallsOf("ORVAUserFree"), std::vector<Args>{{Addr(given)}});
            } else {
                for (const Args &a : CallsOf("ORVAUserFree")) EXPECT_EQ(a[0], "null");
            }
            EXPECT_EQ(Messages(), result < 0 ? Lines{"Failed to get user by uid=1026 [0x4400 *]"}
                                             : Lines{});
        }
    }
}

// The user's groups: OLIBGroupInfoListGet(name, 0); a null list fails with its
// line; an empty list is no group quota; the list is released.
TEST_F(StorePlatformCalls, GroupListIsCheckedAndReleased) {
    AddUser("alice", 1026, 100);
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(ext.mount));
    ASSERT_EQ(h.Modify(ORVAQuotaDB::DB_TABLE_GROUP, 2002, 700), 0);
    ORVAUSER *raw = nullptr;
    ASSERT_GE(ORVAUserGetByUID(1026, &raw), 0);
    orva::Owned<ORVAUSER, ORVAUserFree> alice(raw);
    struct Case {
        const char *what;
        bool fails;
        std::vector<std::string> entries;
        unsigned long long value;
    } cases[] = {
        {"no list", true, {}, 77},
        {"empty list", false, {}, 0},
        {"one group", false, {"2002"}, 700},
        {"several groups", false, {"100", "2002", "2001"}, 700},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platformseam::Reset();
        orvatest::ClearLogs();
        POLIBCSZLIST given = nullptr;
        Answer<decltype(OLIBGroupInfoListGet)>("OLIBGroupInfoListGet", [&](const char *, int) {
            if (c.fails) {
                Fail(-1);
                return static_cast<POLIBCSZLIST>(nullptr);
            }
            given = OLIBCSzListAlloc(512);
            for (const std::string &e : c.entries) OLIBCSzListPush(&given, e.c_str());
            return given;
        });
        unsigned long long value = 77;
        EXPECT_EQ(h.CalculateGrpQuota(alice.get(), value), !c.fails);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(CallsOf("OLIBGroupInfoListGet"), (std::vector<Args>{{Quoted("alice"), "0"}}));
        EXPECT_EQ(CallsOf("OLIBCSzListFree"),
                  c.fails ? std::vector<Args>{} : std::vector<Args>{{Addr(given)}});
        EXPECT_EQ(Messages(), c.fails ? Lines{"Failed to get groups of alice [0x4400 *]"} : Lines{});
    }
}

}  // namespace
