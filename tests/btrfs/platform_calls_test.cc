// The btrfs functions' platform calls: the arguments each call is given, and
// the handling of every result the platform's contract allows, answered
// through the platform seam.
#include <errno.h>
#include <string.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tr1/memory>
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
using orvatest::ShareRecord;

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
        ASSERT_EQ(ORVAShareGet("music", share_.out()), 0);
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
    ShareRecord share_;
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

// The lines with their trailing newline kept where they have one, which the
// formats differ in.
Lines Texts() { return orvatest::MessagesWithNewlines(); }

// A platform call that fails as its contract has it: the result, with the
// error state set to a code of the platform's own.
constexpr int kPlatformCode = 0x4400;
int Fail(int result) {
    OLIBCErrSetEx(kPlatformCode, "platform", 1);
    return result;
}

using ShareFn = std::function<int(ORVASHARE *)>;
struct ShareLevel {
    const char *what;
    ShareFn call;
    const char *fsLine;  // the refusal line of a share off btrfs; null: none
};

class BtrfsToolPlatformCalls : public BtrfsPlatformCalls {
protected:
    void SetUp() override {
        BtrfsPlatformCalls::SetUp();
        tool_ = AddFakeTool("/sbin/btrfs");
        platformseam::Reset();
    }

    // The four share quota functions, each with its refusal of a share off
    // btrfs.
    std::vector<ShareLevel> ShareQuotaFunctions() {
        return {
            {"get", [this](ORVASHARE *s) { return ORVAQuotaShareQuotaGet(s, &q_); }, nullptr},
            {"get all", ORVAQuotaShareQuotaGetAll, "get"},
            {"reserved", ORVAQuotaShareQuotaReservedGet, "get"},
            {"set", [](ORVASHARE *s) { return ORVAQuotaShareQuotaSet(s, 5); }, "set"},
        };
    }

    void Clear(int code = 0x1234) {
        platformseam::Reset();
        orvatest::ClearLogs();
        orvatest::ErrReset(code);
    }

    ORVA_QUOTA q_ = {0.0f, 0, 0};
    orvatest::FakeTool tool_;
};

// The share quota functions take any result of the encryption status and
// plain-contents look-ups that is not negative as success, and any non-zero
// flag as an encrypted share whose directory the look-up gives.
TEST_F(BtrfsToolPlatformCalls, ShareQuotaDirectoryLookupResults) {
    struct Case {
        int statusResult, flag, encPathResult;
    };
    for (const Case &c : {Case{0, 0, 0}, Case{1, 0, 0}, Case{7, 2, 1}, Case{0, -1, 4}}) {
        for (const ShareLevel &f : ShareQuotaFunctions()) {
            SCOPED_TRACE(std::string(f.what) + " status " + std::to_string(c.statusResult) +
                         " flag " + std::to_string(c.flag));
            Clear();
            Answer<decltype(OLIBShareIsEncryptionGet)>(
                "OLIBShareIsEncryptionGet", [c](const ORVASHARE *, int *pFlag) {
                    *pFlag = c.flag;
                    return c.statusResult;
                });
            Answer<decltype(OLIBShareEncryptPathGet)>(
                "OLIBShareEncryptPathGet", [&](const char *, char *buf, size_t cb) {
                    snprintf(buf, cb, "%s", music_.path.c_str());
                    return c.encPathResult;
                });
            testing::internal::CaptureStdout();
            EXPECT_EQ(0, f.call(share_.get()));
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(Lines{}, Messages());
            const std::vector<Args> status = CallsOf("OLIBShareIsEncryptionGet");
            ASSERT_EQ(1u, status.size());
            EXPECT_EQ(platformseam::Arg(static_cast<const void *>(share_.get())), status[0][0]);
            EXPECT_NE("null", status[0][1]);
            EXPECT_EQ(CallsOf("OLIBShareEncryptPathGet"),
                      (c.flag == 0 ? std::vector<Args>{}
                                   : std::vector<Args>{{Quoted(music_.path), "buf", "4096"}}));
            EXPECT_EQ(CallsOf("ORVAGetFSType"), (std::vector<Args>{{Quoted(music_.path), "0"}}));
        }
    }
    // A negative plain-contents result fails with the share quota functions'
    // own wording, the platform's code kept.
    for (int result : {-1, -3}) {
        for (const ShareLevel &f : ShareQuotaFunctions()) {
            SCOPED_TRACE(std::string(f.what) + " " + std::to_string(result));
            Clear();
            Answer<decltype(OLIBShareIsEncryptionGet)>("OLIBShareIsEncryptionGet",
                                                       [](const ORVASHARE *, int *pFlag) {
                                                           *pFlag = 1;
                                                           return 0;
                                                       });
            Answer<decltype(OLIBShareEncryptPathGet)>(
                "OLIBShareEncryptPathGet",
                [result](const char *, char *, size_t) { return Fail(result); });
            EXPECT_EQ(-1, f.call(share_.get()));
            EXPECT_EQ(kPlatformCode, ErrCode());
            EXPECT_EQ(Texts(), Lines{"Get EncPath failed."});
            EXPECT_TRUE(CallsOf("ORVAGetFSType").empty());
        }
    }
}

// Only type 3 is btrfs for the share quota functions; every other type code,
// and a failed look-up, is refused with 0xD900 and each function's line.
TEST_F(BtrfsToolPlatformCalls, ShareQuotaFilesystemTypeResults) {
    for (int type : {0, 4, 255, -1}) {
        for (const ShareLevel &f : ShareQuotaFunctions()) {
            SCOPED_TRACE(std::string(f.what) + " type " + std::to_string(type));
            Clear();
            Answer<decltype(ORVAGetFSType)>("ORVAGetFSType",
                                            [type](const char *, int) { return type; });
            EXPECT_EQ(-1, f.call(share_.get()));
            EXPECT_EQ(0xD900, ErrCode());
            EXPECT_EQ(f.fsLine == nullptr
                          ? Lines{}
                          : Lines{"Share music fstype:" + std::to_string(type) + " " + f.fsLine +
                                  " quota failed.[0xD900 *]"},
                      Texts());
            EXPECT_EQ(0, ksim_log_count());
            EXPECT_TRUE(CallsOf("OLIBCExecv").empty());
        }
    }
}

// The share quota setter runs the tool with the flag word 1; any result but
// 0 is a failure, logged with the helper's triple and errno, then 0x2A00.
TEST_F(BtrfsToolPlatformCalls, ShareQuotaSetterExecResults) {
    for (int result : {0, 1, 2, -1}) {
        SCOPED_TRACE(result);
        Clear();
        Answer<decltype(OLIBCExecv)>("OLIBCExecv", [result](const char *, char *const *, int) {
            if (result == 0) return 0;
            errno = EPERM;
            return Fail(result);
        });
        EXPECT_EQ(result == 0 ? 0 : -1, ORVAQuotaShareQuotaSet(share_.get(), 1024));
        const std::string words =
            "[\"/sbin/btrfs\" \"qgroup\" \"limit\" \"1024M\" " + Quoted(music_.path) + "]";
        EXPECT_EQ(CallsOf("OLIBCExecv"), (std::vector<Args>{{"\"/sbin/btrfs\"", words, "1"}}));
        if (result == 0) {
            EXPECT_EQ(0x1234, ErrCode());
            EXPECT_EQ(Lines{}, Texts());
        } else {
            EXPECT_EQ(0x2A00, ErrCode());
            EXPECT_EQ(Texts(), Lines{"[0x4400 *]Failed to /sbin/btrfs qgroup limit 1024M " +
                                     music_.path + ". Operation not permitted"});
        }
    }
}

// The btrfs quota commands: the tool exists for any non-zero answer of the
// existence test, not only 1; 0 ends the call before the path is looked at.
// The tool runs with the flag word 1, and any result but 0 is logged as a
// signed number, then 0x2A00.
TEST_F(BtrfsToolPlatformCalls, BtrfsCommandResults) {
    for (int exists : {0, 1, 2, -1}) {
        for (const char *path : {"/v", static_cast<const char *>(nullptr)}) {
            SCOPED_TRACE(std::to_string(exists) + (path ? " path" : " no path"));
            Clear();
            Answer<decltype(OLIBCFileExist)>("OLIBCFileExist",
                                             [exists](const char *) { return exists; });
            Answer<decltype(OLIBCExecv)>("OLIBCExecv",
                                         [](const char *, char *const *, int) { return 0; });
            EXPECT_EQ(exists != 0 && path != nullptr ? 0 : -1, ORVABtrfsQuotaCheck(path));
            EXPECT_EQ(CallsOf("OLIBCFileExist"), (std::vector<Args>{{"\"/sbin/btrfs\""}}));
            EXPECT_EQ(CallsOf("OLIBCExecv"),
                      (exists != 0 && path != nullptr
                           ? std::vector<Args>{{"\"/sbin/btrfs\"",
                                                "[\"/sbin/btrfs\" \"quota\" \"rescan\" \"/v\"]",
                                                "1"}}
                           : std::vector<Args>{}));
            EXPECT_EQ(exists != 0 && path == nullptr ? 0x0D00 : 0x1234, ErrCode());
            EXPECT_EQ(Lines{}, Texts());
        }
    }
    for (int result : {-1, 2, 1}) {
        SCOPED_TRACE(result);
        Clear();
        Answer<decltype(OLIBCExecv)>("OLIBCExecv",
                                     [result](const char *, char *const *, int) { return Fail(result); });
        EXPECT_EQ(-1, ORVABtrfsUsrQuotaOn("/v"));
        EXPECT_EQ(0x2A00, ErrCode());
        EXPECT_EQ(Texts(), Lines{"Failed to /sbin/btrfs usrquota enable /v, ret=" +
                                 std::to_string(result)});
    }
}

// A stream of the tool's output as the lister reads it, and the answer of its
// close: the lister must close the very stream it was given.
struct FakeListing {
    std::string out;
    int closeResult = 0;
    FILE *stream = nullptr;
};

void AnswerListing(FakeListing *listing) {
    Answer<platformseam::PopenAnswer>(
        "OLIBCPopen", [listing](const char *, const char *, const std::vector<std::string> &) {
            listing->stream = fmemopen(&listing->out[0], listing->out.size(), "r");
            return listing->stream;
        });
    Answer<decltype(OLIBCPclose)>("OLIBCPclose", [listing](FILE *fp) {
        if (fp == listing->stream) fclose(fp);
        return listing->closeResult < 0 ? Fail(listing->closeResult) : listing->closeResult;
    });
}

// The lister: a list of 512, the tool started in mode "r" with its words and
// the share's own path, each accepted line pushed as "uid used limit", the
// stream closed and the list freed, both exactly once.
TEST_F(BtrfsToolPlatformCalls, ListerCallsAndResults) {
    struct Case {
        int pushResult, closeResult, rc;
        Lines lines;
    };
    const Case cases[] = {
        {0, 0, 0, {}},
        // Positive results are success.
        {3, 1, 0, {}},
        // A failed close is logged and changes nothing.
        {0, -1, 0, {"Pclose fail [0x4400 *]"}},
        {0, -7, 0, {"Pclose fail [0x4400 *]"}},
        // A failed push makes the result -1 without a line.
        {-1, 0, -1, {}},
        {-2, 0, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pushResult) + " " + std::to_string(c.closeResult));
        Clear();
        POLIBCSZLIST list = nullptr;
        Answer<decltype(OLIBCSzListAlloc)>("OLIBCSzListAlloc", [&list](int size) {
            return list = Real<decltype(OLIBCSzListAlloc)>("OLIBCSzListAlloc")(size);
        });
        Answer<decltype(OLIBCSzListPush)>(
            "OLIBCSzListPush", [&list, c](POLIBCSZLIST *ppList, const char *text) {
                // By address, and holding the list that was made.
                EXPECT_EQ(list, *ppList);
                if (c.pushResult < 0) return Fail(c.pushResult);
                const int rc = Real<decltype(OLIBCSzListPush)>("OLIBCSzListPush")(ppList, text);
                list = *ppList;
                return rc < 0 ? rc : c.pushResult;
            });
        FakeListing listing;
        listing.out = "w1 1026 524288000 w2 1073741824\n";
        listing.closeResult = c.closeResult;
        AnswerListing(&listing);
        ORVA_UID_QUOTA *entries = nullptr;
        int count = -1;
        EXPECT_EQ(c.rc, ORVAQuotaShareUserQuotaGetByShare(share_.get(), &entries, &count));
        EXPECT_EQ(c.lines, Texts());
        EXPECT_EQ(CallsOf("ORVABtrfsIsSubVol"), (std::vector<Args>{{Quoted(music_.path)}}));
        EXPECT_EQ(CallsOf("OLIBCSzListAlloc"), (std::vector<Args>{{"512"}}));
        EXPECT_EQ(CallsOf("OLIBCPopen"),
                  (std::vector<Args>{{"\"/sbin/btrfs\"", "\"r\"", "\"usrquota\"", "\"show\"",
                                      "\"-n\"", Quoted(music_.path)}}));
        const std::vector<Args> pushes = CallsOf("OLIBCSzListPush");
        ASSERT_EQ(1u, pushes.size());
        EXPECT_EQ("\"1026 524288000 1073741824\"", pushes[0][1]);
        EXPECT_EQ(CallsOf("OLIBCPclose"),
                  (std::vector<Args>{{platformseam::Arg(static_cast<const void *>(listing.stream))}}));
        EXPECT_EQ(CallsOf("OLIBCSzListFree"),
                  (std::vector<Args>{{platformseam::Arg(static_cast<const void *>(list))}}));
        EXPECT_EQ(c.pushResult < 0 ? 0 : 1, count);
        if (count == 1) {
            EXPECT_EQ(1026u, entries[0].uid);
            EXPECT_EQ(1024.0f, entries[0].record.quota);
            EXPECT_EQ(524288000u, entries[0].record.used);
        }
        free(entries);
    }
}

// Both tool functions act only on a subvolume: exactly 1 from the test of the
// share's own path; 0, another value or a failure refuses with 0xD900 before
// the tool runs.
TEST_F(BtrfsToolPlatformCalls, ToolFunctionsSubvolumeTestResults) {
    const ORVA_UID_QUOTA one[] = {{1026, {1.0f, 0, 0}}};
    for (int result : {1, 0, 2, -1}) {
        SCOPED_TRACE(result);
        Clear();
        Answer<decltype(ORVABtrfsIsSubVol)>("ORVABtrfsIsSubVol",
                                            [result](const char *) { return result; });
        ORVA_UID_QUOTA *entries = nullptr;
        int count = -1;
        EXPECT_EQ(result == 1 ? 0 : -1,
                  ORVAQuotaShareUserQuotaGetByShare(share_.get(), &entries, &count));
        free(entries);
        EXPECT_EQ(result == 1 ? 0 : -1, ORVAQuotaShareUserQuotaSetByShare(share_.get(), one, 1));
        EXPECT_EQ(CallsOf("ORVABtrfsIsSubVol"),
                  (std::vector<Args>{{Quoted(music_.path)}, {Quoted(music_.path)}}));
        EXPECT_EQ(result == 1 ? 1u : 0u, CallsOf("OLIBCPopen").size());
        EXPECT_EQ(result == 1 ? 1u : 0u, CallsOf("OLIBCExecl").size());
        EXPECT_EQ(result == 1 ? 0x1234 : 0xD900, ErrCode());
        EXPECT_EQ(Lines{}, Texts());
    }
}

// The setter runs the tool with the flag word 0xBB and the words of the
// limit; any result but 0 is a failing user, its code the helper's.
TEST_F(BtrfsToolPlatformCalls, SetterExecResults) {
    const ORVA_UID_QUOTA entries[] = {{1026, {1.5f, 0, 0}}, {1027, {2.0f, 0, 0}}};
    for (int result : {0, 1, 255, -1}) {
        SCOPED_TRACE(result);
        Clear();
        Answer<platformseam::ExeclAnswer>(
            "OLIBCExecl", [result](const char *, int, const std::vector<std::string> &w) {
                return w.size() > 3 && w[3] == "1026" && result != 0 ? Fail(result) : 0;
            });
        EXPECT_EQ(result == 0 ? 0 : -1, ORVAQuotaShareUserQuotaSetByShare(share_.get(), entries, 2));
        EXPECT_EQ(CallsOf("OLIBCExecl"),
                  (std::vector<Args>{{"\"/sbin/btrfs\"", "187", "\"usrquota\"", "\"limit\"",
                                      "\"-u\"", "\"1026\"", "\"1572864\"", Quoted(music_.path)},
                                     {"\"/sbin/btrfs\"", "187", "\"usrquota\"", "\"limit\"",
                                      "\"-u\"", "\"1027\"", "\"2097152\"", Quoted(music_.path)}}));
        EXPECT_EQ(result == 0 ? 0x1234 : kPlatformCode, ErrCode());
        EXPECT_EQ(result == 0 ? Lines{}
                              : Lines{"Set userquota of share " + music_.path +
                                      " fail: 1026, 1572864 bytes."},
                  Texts());
    }
}

// Guards against a share path that reaches the btrfs tool as an option. Even
// where the platform calls the path a btrfs subvolume, a share path that is
// not absolute is refused with 0x0D00 before anything is asked of the
// platform, and the tool neither lists nor sets; the share quota setter holds
// the share's path and the directory the platform names for an encrypted
// share to the same rule. An absolute path still runs the tool.
TEST_F(BtrfsToolPlatformCalls, ToolFunctionsRefuseASharePathThatIsNotAbsolute) {
    const ORVA_UID_QUOTA one[] = {{1026, {1.0f, 0, 0}}};
    for (const std::string &path : {std::string("-a"), std::string("--help"),
                                    std::string("relative/dir"), std::string(""),
                                    std::string("./x"), music_.path}) {
        // The share path itself; then an absolute share path whose encrypted
        // contents the platform names with path (the share quota setter only).
        for (const bool encrypted : {false, true}) {
            SCOPED_TRACE("'" + path + "'" + (encrypted ? " encrypted" : ""));
            const bool absolute = path == music_.path;
            if (absolute && encrypted) continue;
            Clear();
            Answer<decltype(ORVABtrfsIsSubVol)>("ORVABtrfsIsSubVol",
                                                [](const char *) { return 1; });
            Answer<decltype(ORVAGetFSType)>("ORVAGetFSType", [](const char *, int) { return 3; });
            Answer<decltype(OLIBShareIsEncryptionGet)>(
                "OLIBShareIsEncryptionGet", [encrypted](const ORVASHARE *, int *pFlag) {
                    *pFlag = encrypted ? 1 : 0;
                    return 0;
                });
            Answer<decltype(OLIBShareEncryptPathGet)>(
                "OLIBShareEncryptPathGet", [&path](const char *, char *buf, size_t cb) {
                    snprintf(buf, cb, "%s", path.c_str());
                    return 0;
                });
            Answer<decltype(OLIBCExecv)>("OLIBCExecv",
                                         [](const char *, char *const *, int) { return 0; });
            Answer<platformseam::ExeclAnswer>(
                "OLIBCExecl",
                [](const char *, int, const std::vector<std::string> &) { return 0; });
            FakeListing listing;
            listing.out = "usr 1026 5 0 1048576\n";
            AnswerListing(&listing);
            ORVASHARE record = *share_;
            if (!encrypted) record.path = const_cast<char *>(path.c_str());

            ORVA_UID_QUOTA *entries = reinterpret_cast<ORVA_UID_QUOTA *>(0x1);
            int count = 7;
            if (!encrypted) {
                EXPECT_EQ(absolute ? 0 : -1,
                          ORVAQuotaShareUserQuotaGetByShare(&record, &entries, &count));
                if (absolute) {
                    EXPECT_EQ(1, count);
                    free(entries);
                } else {
                    // Refused with the other argument checks: outputs untouched.
                    EXPECT_EQ(reinterpret_cast<ORVA_UID_QUOTA *>(0x1), entries);
                    EXPECT_EQ(7, count);
                    EXPECT_EQ(0x0D00, ErrCode());
                }
                orvatest::ErrReset(0x1234);
                EXPECT_EQ(absolute ? 0 : -1, ORVAQuotaShareUserQuotaSetByShare(&record, one, 1));
                EXPECT_EQ(absolute ? 0x1234 : 0x0D00, ErrCode());
                orvatest::ErrReset(0x1234);
            }
            EXPECT_EQ(absolute ? 0 : -1, ORVAQuotaShareQuotaSet(&record, 5));
            EXPECT_EQ(absolute ? 0x1234 : 0x0D00, ErrCode());
            EXPECT_EQ(Lines{}, Texts());
            const size_t runs = absolute ? 1u : 0u;
            EXPECT_EQ(runs, CallsOf("OLIBCPopen").size());
            EXPECT_EQ(runs, CallsOf("OLIBCExecl").size());
            EXPECT_EQ(runs, CallsOf("OLIBCExecv").size());
            if (!absolute && !encrypted) {
                EXPECT_TRUE(CallsOf("ORVABtrfsIsSubVol").empty());
                EXPECT_TRUE(CallsOf("ORVAGetFSType").empty());
            }
        }
    }
    EXPECT_TRUE(tool_.Runs().empty()) << "every run was answered by the seam";
}

// The enumeration: a name list of 1024 passed by address with the type
// 0x2307; a negative result fails, 0 and positive ones succeed. Each record
// pointer is null when it is asked for; a negative result leaves that share
// out, 0 and positive ones keep it. The name list is freed on both ways.
TEST_F(BtrfsToolPlatformCalls, ShareEnumCallsAndResults) {
    AddShare("video", vol_);
    struct Case {
        int enumResult;
        int getResult;  // of the second share
        bool ok;
        std::vector<std::string> names;
        Lines lines;
    };
    const std::string mnt = vol_.mount;
    const Case cases[] = {
        {0, 0, true, {"music", "video"}, {}},
        {2, 1, true, {"music", "video"}, {}},
        {0, -1, true, {"music"}, {"Failed to get video [0x4400 *]"}},
        {0, -4, true, {"music"}, {"Failed to get video [0x4400 *]"}},
        {-1, 0, false, {"earlier"}, {"Failed to enum shares under " + mnt + " [0x4400 *]"}},
        {-3, 0, false, {"earlier"}, {"Failed to enum shares under " + mnt + " [0x4400 *]"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.enumResult) + " " + std::to_string(c.getResult));
        std::list<std::tr1::shared_ptr<void> > shares;
        ORVASHARE earlier = {};
        earlier.name = const_cast<char *>("earlier");
        shares.push_back(std::tr1::shared_ptr<void>(&earlier, [](void *) {}));
        Clear();
        POLIBCSZLIST list = nullptr;
        Answer<decltype(OLIBCSzListAlloc)>("OLIBCSzListAlloc", [&list](int size) {
            return list = Real<decltype(OLIBCSzListAlloc)>("OLIBCSzListAlloc")(size);
        });
        Answer<decltype(ORVAShareEnumByMntPathAndEnumType)>(
            "ORVAShareEnumByMntPathAndEnumType",
            [&list, c](POLIBCSZLIST *ppList, const char *mount, int type) {
                EXPECT_EQ(list, *ppList);
                const int rc = Real<decltype(ORVAShareEnumByMntPathAndEnumType)>(
                    "ORVAShareEnumByMntPathAndEnumType")(ppList, mount, type);
                // The list may move while it fills.
                list = *ppList;
                return c.enumResult < 0 ? Fail(c.enumResult) : (rc < 0 ? rc : c.enumResult);
            });
        Answer<decltype(ORVAShareGet)>("ORVAShareGet", [c](const char *name, ORVASHARE **pp) {
            EXPECT_EQ(nullptr, *pp) << name;
            if (std::string(name) == "video" && c.getResult < 0) return Fail(c.getResult);
            const int rc = Real<decltype(ORVAShareGet)>("ORVAShareGet")(name, pp);
            return rc < 0 ? rc : (std::string(name) == "video" ? c.getResult : rc);
        });
        EXPECT_EQ(c.ok, ORVABtrfsShareEnum(mnt.c_str(), shares));
        std::vector<std::string> names;
        for (const auto &p : shares) names.push_back(static_cast<ORVASHARE *>(p.get())->name);
        EXPECT_EQ(c.names, names);
        EXPECT_EQ(c.lines, Texts());
        EXPECT_EQ(CallsOf("OLIBCSzListAlloc"), (std::vector<Args>{{"1024"}}));
        const std::vector<Args> enums = CallsOf("ORVAShareEnumByMntPathAndEnumType");
        ASSERT_EQ(1u, enums.size());
        EXPECT_EQ((Args{Quoted(mnt), "8967"}), (Args{enums[0][1], enums[0][2]}));
        EXPECT_EQ(CallsOf("OLIBCSzListFree"),
                  (std::vector<Args>{{platformseam::Arg(static_cast<const void *>(list))}}));
        EXPECT_EQ(c.ok ? 2u : 0u, CallsOf("ORVAShareGet").size());
    }
}

}  // namespace
