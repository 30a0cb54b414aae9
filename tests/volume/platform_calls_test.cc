// The volume units' platform calls: the arguments each call is given, and the
// handling of every result the platform's contract allows, answered through
// the platform seam.
#include <string.h>

#include <map>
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
using platformseam::Answer;
using platformseam::CallsOf;
using Args = std::vector<std::string>;

class VolumePlatformCalls : public orvatest::World {
protected:
    void SetUp() override {
        World::SetUp();
        platformseam::Reset();
    }
    void TearDown() override {
        platformseam::Reset();
        World::TearDown();
    }
};

// The probe reads "supportquota" into a buffer of 5 with flags 0: any positive
// result is a value found, 0 and negative ones are none; the value is "yes" in
// any case, and a value that fills the buffer is not.
TEST_F(VolumePlatformCalls, SupportProbeReadsItsKey) {
    struct Case {
        int result;
        const char *value;  // what the platform writes
        int support;
    } cases[] = {
        {1, "yes", 1}, {2, "YES", 1}, {7, "yEs", 1}, {0, "yes", 0},
        {-1, "yes", 0}, {-5, "yes", 0}, {1, "yesx", 0}, {1, "no", 0}, {1, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.result) + " \"" + c.value + "\"");
        platformseam::Reset();
        Answer<decltype(OLIBCFileGetKeyValue)>(
            "OLIBCFileGetKeyValue", [&](const char *, const char *, char *buf, size_t cb, int) {
                snprintf(buf, cb, "%s", c.value);
                return c.result;
            });
        EXPECT_EQ(ORVASupportQUOTA(), c.support);
        EXPECT_EQ(CallsOf("OLIBCFileGetKeyValue"),
                  (std::vector<Args>{
                      {"\"/etc.defaults/orvainfo.conf\"", "\"supportquota\"", "buf", "5", "0"}}));
    }
}

// The reader by name asks the platform for the uid alone (no gid pointer); a
// negative result fails with 0x1D00, any other is the uid written.
TEST_F(VolumePlatformCalls, ReaderByNameAsksForTheUidOnly) {
    const Volume vol = AddVolume("v1", "ext4");
    ksim_dqblk rec{};
    rec.dqb_bhardlimit = rec.dqb_bsoftlimit = 2048;
    ASSERT_EQ(ksim_quota_put(vol.dev.c_str(), 2001, &rec), 0);
    for (int result : {-1, -3, 0, 2}) {
        SCOPED_TRACE(result);
        platformseam::Reset();
        orvatest::ErrReset(0);
        Answer<decltype(ORVAUserGetUGID)>(
            "ORVAUserGetUGID", [result](const char *, unsigned int *uid, unsigned int *) {
                if (result < 0) return OLIBCErrSetEx(0x4400, "platform", 1), result;
                *uid = 2001;
                return result;
            });
        ORVA_QUOTA q = {0.0f, 0, 0};
        EXPECT_EQ(ORVAQuotaGet("alice", vol.dev.c_str(), &q), result < 0 ? -1 : 0);
        ASSERT_EQ(CallsOf("ORVAUserGetUGID").size(), 1u);
        EXPECT_EQ(CallsOf("ORVAUserGetUGID")[0][0], "\"alice\"");
        EXPECT_NE(CallsOf("ORVAUserGetUGID")[0][1], "null");
        EXPECT_EQ(CallsOf("ORVAUserGetUGID")[0][2], "null");
        if (result < 0) {
            EXPECT_EQ(ErrCode(), 0x1D00);
        } else {
            EXPECT_EQ(q.quota, 2.0f);
        }
    }
}

// Only the type codes 1 and 2 (ext family) run the quota tools and 3 (btrfs)
// succeeds without them; 0 and every code from 4 up are refused like a failed
// look-up. The space check applies the classic quota to 1 and 2 only, and
// lets every code other than 1, 2 and 3 write.
TEST_F(VolumePlatformCalls, FilesystemTypeCodes) {
    const Volume vol = AddVolume("v1", "ext4");
    Mount(vol);
    ksim_dqblk rec{};
    rec.dqb_bhardlimit = 1;
    rec.dqb_curspace = 10 * 1024;  // over the hard limit
    ASSERT_EQ(ksim_quota_put(vol.dev.c_str(), 2001, &rec), 0);
    const orvatest::FakeTool on = AddFakeTool("/sbin/quotaon");
    size_t runs = 0;
    for (int type : {0, 1, 2, 3, 4, 5, 64}) {
        SCOPED_TRACE(type);
        platformseam::Reset();
        orvatest::ClearLogs();
        orvatest::ErrReset(0x1200);
        Answer<decltype(ORVAGetFSType)>("ORVAGetFSType", [type](const char *, int) { return type; });
        const bool ext = type == 1 || type == 2;
        EXPECT_EQ(ORVAQuotaOn(vol.mount.c_str()), ext || type == 3 ? 0 : -1);
        if (ext) ++runs;
        EXPECT_EQ(on.Runs().size(), runs);
        EXPECT_EQ(CallsOf("ORVAGetFSType"), (std::vector<Args>{{"\"" + vol.mount + "\"", "0"}}));
        if (ext || type == 3) {
            EXPECT_TRUE(orvatest::Messages().empty());
        } else {
            EXPECT_EQ(orvatest::Messages(),
                      std::vector<std::string>{"[0x1200 *]Mount point " + vol.mount + "(fsType:" +
                                               std::to_string(type) + ") can't quotaon."});
        }
        if (type == 3) continue;  // the btrfs branch has its own tests
        orvatest::ErrReset(0);
        EXPECT_EQ(ORVAQuotaIsEnoughEx(2001, vol.mount.c_str(), 0), ext ? 0 : 1);
        EXPECT_EQ(ErrCode(), ext ? 0x2400 : 0);
    }
}

// Guards against a mount point that reaches a quota tool as an option: "-a"
// ran "quotaoff -a" and succeeded. Even where the type look-up would say ext,
// a mount point that is not absolute is refused with 0x0D00 and the logged
// check before the look-up, and no tool runs; Init fails on its check and
// switches nothing on. An absolute mount point still runs its tool.
TEST_F(VolumePlatformCalls, MountPointThatIsNotAbsoluteRunsNoTool) {
    const Volume vol = AddVolume("v1", "ext4");
    struct Fn {
        const char *name;
        int (*fn)(const char *);
        const char *tool;
    };
    const Fn fns[] = {{"check", ORVAQuotaCheck, "/sbin/quotacheck"},
                      {"on", ORVAQuotaOn, "/sbin/quotaon"},
                      {"off", ORVAQuotaOff, "/sbin/quotaoff"},
                      {"init", ORVAQuotaInit, "/sbin/quotacheck"}};
    const std::string bad = "Invaild Argument ('/' == szMountPoint[0])=[0]";
    for (const Fn &f : fns) {
        for (const std::string &path : {std::string("-a"), std::string("--help"),
                                        std::string("relative/dir"), std::string(""),
                                        std::string("./x"), vol.mount}) {
            SCOPED_TRACE(std::string(f.name) + " '" + path + "'");
            std::map<std::string, orvatest::FakeTool> tools;
            for (const char *t : {"/sbin/quotacheck", "/sbin/quotaon", "/sbin/quotaoff"}) {
                tools[t] = AddFakeTool(t);
            }
            platformseam::Reset();
            orvatest::ClearLogs();
            orvatest::ErrReset(0x1200);
            Answer<decltype(ORVAGetFSType)>("ORVAGetFSType", [](const char *, int) { return 2; });
            const bool absolute = path == vol.mount;
            EXPECT_EQ(f.fn(path.c_str()), absolute ? 0 : -1);
            size_t runs = 0;
            for (const auto &t : tools) runs += t.second.Runs().size();
            if (absolute) {
                EXPECT_EQ(ErrCode(), 0x1200);
                EXPECT_EQ(tools[f.tool].Runs().size(), 1u);
                EXPECT_EQ(runs, f.fn == ORVAQuotaInit ? 2u : 1u);
                EXPECT_TRUE(orvatest::Messages().empty());
                continue;
            }
            EXPECT_EQ(ErrCode(), 0x0D00);
            EXPECT_EQ(runs, 0u);
            EXPECT_TRUE(CallsOf("OLIBCExecv").empty());
            EXPECT_TRUE(CallsOf("ORVAGetFSType").empty());
            std::vector<std::string> lines = {bad};
            if (f.fn == ORVAQuotaInit) {
                lines.push_back("[0x0D00 *]Failed to quotacheck '" + path + "'");
            }
            EXPECT_EQ(orvatest::Messages(), lines);
        }
    }
}

}  // namespace
