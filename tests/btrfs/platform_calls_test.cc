// The share user quota functions' platform calls: the arguments each call is
// given, and the handling of every result the platform's contract allows,
// answered through the platform seam.
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernelsim.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvasdk.h"
#include "orvastoragecore.h"
#include "platform_seam.h"
#include "world.h"

namespace {

using orvatest::ErrCode;
using orvatest::Messages;
using platformseam::Answer;
using platformseam::CallsOf;
using platformseam::Real;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;
using ShareRecord = std::unique_ptr<ORVASHARE, void (*)(ORVASHARE *)>;

std::string Quoted(const std::string &s) { return platformseam::Arg(s.c_str()); }

class BtrfsPlatformCalls : public orvatest::World {
protected:
    void SetUp() override {
        World::SetUp();
        vol_ = AddVolume("vol1", "btrfs");
        music_ = AddShare("music", vol_);
        AddUser("alice", kAlice, 100);
        ksim_usrquota u = {3 * 1048576, 10 * 1048576, 0};
        ASSERT_EQ(ksim_btrfs_usr_put(music_.path.c_str(), kAlice, &u), 0);
        ORVASHARE *rec = nullptr;
        ASSERT_EQ(ORVAShareGet("music", &rec), 0);
        share_.reset(rec);
        platformseam::Reset();
        orvatest::ClearLogs();
    }
    void TearDown() override {
        platformseam::Reset();
        World::TearDown();
    }

    int Get(ORVA_QUOTA *q) { return ORVAQuotaShareUserQuotaGet(share_.get(), "alice", q); }

    static constexpr unsigned int kAlice = 1026;
    Volume vol_;
    Share music_;
    ShareRecord share_{nullptr, ORVAShareFree};
};

// Any non-zero encryption flag means encrypted: the plain-contents directory
// is asked for with the share's path and a buffer of 4096, and used from then
// on; flag 0 uses the share's path. A negative result fails with its line.
TEST_F(BtrfsPlatformCalls, EncryptionFlagAndPlainDirectory) {
    for (int flag : {0, 1, 2, -1}) {
        SCOPED_TRACE(flag);
        platformseam::Reset();
        Answer<decltype(OLIBShareIsEncryptionGet)>("OLIBShareIsEncryptionGet",
                                                   [flag](const ORVASHARE *, int *pFlag) {
                                                       *pFlag = flag;
                                                       return 0;
                                                   });
        // The platform gives the share's own directory as its plain one, so
        // both ways read the same usage.
        Answer<decltype(OLIBShareEncryptPathGet)>(
            "OLIBShareEncryptPathGet", [&](const char *, char *buf, size_t cb) {
                snprintf(buf, cb, "%s", music_.path.c_str());
                return 0;
            });
        ORVA_QUOTA q = {0.0f, 0, 0};
        EXPECT_EQ(Get(&q), 0);
        EXPECT_EQ(q.used, 3u * 1048576);
        EXPECT_EQ(CallsOf("OLIBShareEncryptPathGet"),
                  (flag == 0 ? std::vector<Args>{}
                             : std::vector<Args>{{Quoted(music_.path), "buf", "4096"}}));
        EXPECT_EQ(CallsOf("ORVAGetFSType"), (std::vector<Args>{{Quoted(music_.path), "0"}}));
    }
    for (int result : {-1, -5}) {
        SCOPED_TRACE(result);
        platformseam::Reset();
        orvatest::ClearLogs();
        Answer<decltype(OLIBShareIsEncryptionGet)>("OLIBShareIsEncryptionGet",
                                                   [result](const ORVASHARE *, int *) {
                                                       OLIBCErrSetEx(0x4400, "platform", 1);
                                                       return result;
                                                   });
        ORVA_QUOTA q = {0.0f, 0, 0};
        EXPECT_EQ(Get(&q), -1);
        EXPECT_EQ(ErrCode(), 0x4400);
        EXPECT_EQ(Messages(), Lines{"Failed to get encryption status of share [music] [0x4400 *]"});
    }
    for (int result : {-1, -2}) {
        SCOPED_TRACE(result);
        platformseam::Reset();
        orvatest::ClearLogs();
        Answer<decltype(OLIBShareIsEncryptionGet)>("OLIBShareIsEncryptionGet",
                                                   [](const ORVASHARE *, int *pFlag) {
                                                       *pFlag = 1;
                                                       return 0;
                                                   });
        Answer<decltype(OLIBShareEncryptPathGet)>(
            "OLIBShareEncryptPathGet", [result](const char *, char *, size_t) {
                OLIBCErrSetEx(0x4400, "platform", 1);
                return result;
            });
        ORVA_QUOTA q = {0.0f, 0, 0};
        EXPECT_EQ(Get(&q), -1);
        EXPECT_EQ(Messages(), Lines{"Failed to get encpath of share [music] [0x4400 *]"});
    }
}

// A plain-contents directory that fills the whole buffer, terminator missing,
// is cut to its first 4095 characters.
TEST_F(BtrfsPlatformCalls, PlainDirectoryThatFillsTheBufferIsCut) {
    Answer<decltype(OLIBShareIsEncryptionGet)>("OLIBShareIsEncryptionGet",
                                               [](const ORVASHARE *, int *pFlag) {
                                                   *pFlag = 1;
                                                   return 0;
                                               });
    Answer<decltype(OLIBShareEncryptPathGet)>("OLIBShareEncryptPathGet",
                                              [](const char *, char *buf, size_t cb) {
                                                  memset(buf, 'p', cb);
                                                  return 0;
                                              });
    ORVA_QUOTA q = {0.0f, 0, 0};
    EXPECT_EQ(Get(&q), -1);
    EXPECT_EQ(CallsOf("ORVAGetFSType"), (std::vector<Args>{{Quoted(std::string(4095, 'p')), "0"}}));
}

// Only type 3 is btrfs; every other type code, and a failed look-up, is
// refused with 0xD900 and the type in the line.
TEST_F(BtrfsPlatformCalls, FilesystemTypeResults) {
    for (int type : {3, 0, 1, 2, 4, -1}) {
        SCOPED_TRACE(type);
        platformseam::Reset();
        orvatest::ClearLogs();
        orvatest::ErrReset(0);
        Answer<decltype(ORVAGetFSType)>("ORVAGetFSType", [type](const char *, int) { return type; });
        ORVA_QUOTA q = {0.0f, 0, 0};
        EXPECT_EQ(Get(&q), type == 3 ? 0 : -1);
        EXPECT_EQ(ORVAQuotaShareUserQuotaSet(share_.get(), "alice", 1), type == 3 ? 0 : -1);
        if (type != 3) {
            EXPECT_EQ(ErrCode(), 0xD900);
            const std::string t = std::to_string(type);
            EXPECT_EQ(Messages(), (Lines{"Share music fstype:" + t + " get quota failed.[0xD900 *]",
                                         "Share music fstype:" + t + " set quota failed.[0xD900 *]"}));
        }
    }
}

// The setter writes only into a subvolume: exactly 1 from the subvolume test;
// 0, another value or a failure refuses with 0x0D00 before any request.
TEST_F(BtrfsPlatformCalls, SubvolumeTestResults) {
    for (int result : {1, 0, 2, -1}) {
        SCOPED_TRACE(result);
        platformseam::Reset();
        orvatest::ErrReset(0);
        ksim_log_clear();
        Answer<decltype(ORVABtrfsIsSubVol)>("ORVABtrfsIsSubVol",
                                            [result](const char *) { return result; });
        EXPECT_EQ(ORVAQuotaShareUserQuotaSet(share_.get(), "alice", 1), result == 1 ? 0 : -1);
        EXPECT_EQ(CallsOf("ORVABtrfsIsSubVol"), (std::vector<Args>{{Quoted(music_.path)}}));
        if (result != 1) {
            EXPECT_EQ(ErrCode(), 0x0D00);
            EXPECT_EQ(ksim_log_count(), 0);
        }
    }
}

}  // namespace
