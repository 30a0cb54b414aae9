// The volume units' platform calls: the arguments each call is given, and the
// handling of every result the platform's contract allows, answered through
// the platform seam.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "kernelsim.h"
#include "libc_seam.h"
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
        libcseam::Reset();
        World::TearDown();
    }

    // The platform's volume list answered with records of the test's own:
    // ORVAMountVolInfoEnum hands out the first, linked to the others, and
    // ORVAMountVolInfoFree (whose call is recorded) releases nothing.
    void AnswerVolumeList(std::vector<ORVAVOLInfo> &records) {
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].next = i + 1 < records.size() ? &records[i + 1] : nullptr;
        }
        ORVAVOLInfo *first = records.empty() ? nullptr : &records[0];
        Answer<decltype(ORVAMountVolInfoEnum)>("ORVAMountVolInfoEnum",
                                               [first](int, int) { return first; });
        Answer<decltype(ORVAMountVolInfoFree)>("ORVAMountVolInfoFree", [](ORVAVOLInfo *) {});
    }
    static ORVAVOLInfo Record(int fsType, const std::string &dev, const std::string &mount,
                              int mountReady = 1, int volumeReady = 1) {
        ORVAVOLInfo rec;
        memset(&rec, 0, sizeof(rec));
        rec.fsType = fsType;
        snprintf(rec.devPath, sizeof(rec.devPath), "%s", dev.c_str());
        snprintf(rec.mountPath, sizeof(rec.mountPath), "%s", mount.c_str());
        rec.mountReady = mountReady;
        rec.volumeReady = volumeReady;
        return rec;
    }
};

// The requests the simulator logged, as "cmd target id" with cmd in hex.
std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (int i = 0; i < ksim_log_count(); ++i) {
        ksim_request r;
        ksim_log_get(i, &r);
        uint64_t id = r.id;
        if (r.kind == KSIM_REQ_IOCTL) memcpy(&id, r.record, sizeof id);
        char cmd[32];
        snprintf(cmd, sizeof(cmd), "%llx", static_cast<unsigned long long>(r.cmd));
        out.push_back(std::string(cmd) + " " + r.target + " " + std::to_string(id));
    }
    return out;
}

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

// The clean of all volumes asks the platform for every data volume (flags 0,
// kind 2) and releases the list it got; any non-zero ready flag counts as
// ready, and a type code other than 3 takes the classic clean, also 0 and 64.
// A null list is no volume: 0, nothing sent, nothing logged.
TEST_F(VolumePlatformCalls, CleanOfAllVolumesListsAndReleasesTheVolumes) {
    const Volume ext = AddVolume("v1", "ext4");
    const Volume bt = AddVolume("v2", "btrfs");
    const unsigned int uids[] = {2001};
    std::vector<ORVAVOLInfo> none;
    AnswerVolumeList(none);
    ksim_log_clear();
    EXPECT_EQ(ORVAQuotaCleanAllVols(uids, 1), 0);
    EXPECT_EQ(CallsOf("ORVAMountVolInfoEnum"), (std::vector<Args>{{"0", "2"}}));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(orvatest::Messages().empty());

    for (int type : {0, 64}) {
        SCOPED_TRACE(type);
        platformseam::Reset();
        ksim_log_clear();
        std::vector<ORVAVOLInfo> records = {Record(type, ext.dev, ext.mount, 0, 2),
                                            Record(3, bt.dev, bt.mount, -1, -1),
                                            Record(3, bt.dev, bt.mount, 0, 1),
                                            Record(2, ext.dev, ext.mount, 1, 0)};
        AnswerVolumeList(records);
        EXPECT_EQ(ORVAQuotaCleanAllVols(uids, 1), 0);
        EXPECT_EQ(Sent(), (std::vector<std::string>{"80000800 " + ext.dev + " 2001",
                                                    "80000100 " + ext.dev + " 0",
                                                    "400894fc " + bt.mount + " 2001"}));
        EXPECT_EQ(CallsOf("ORVAMountVolInfoFree"),
                  (std::vector<Args>{{platformseam::Arg(static_cast<const void *>(&records[0]))}}));
        EXPECT_TRUE(orvatest::Messages().empty());
    }
}

// Guards against a btrfs mount path that is opened without O_DIRECTORY: a
// regular file, a FIFO (which without O_NONBLOCK would block the open) or a
// link to a file at the mount path fails its open with 0x0900 and its line,
// sends nothing and leaves the result 0; the next volume is still cleaned. The
// descriptor of the requests that are sent is a read-only, non-blocking
// directory descriptor that a child would not inherit.
TEST_F(VolumePlatformCalls, CleanOfAllVolumesOpensOnlyADirectoryMountPath) {
    const Volume bt = AddVolume("v2", "btrfs");
    const std::string file = dir() + "/file";
    const std::string fifo = dir() + "/fifo";
    const std::string link = dir() + "/link";
    ASSERT_EQ(close(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    std::vector<int> statusFlags;
    libcseam::Answer<libcseam::IoctlAnswer>("ioctl", [&](int fd, unsigned long request, void *arg) {
        static const auto next = libcseam::Real<int(int, unsigned long, ...)>("ioctl");
        const int fdFlags = fcntl(fd, F_GETFD);
        statusFlags.push_back(fdFlags >= 0 && (fdFlags & FD_CLOEXEC) != 0 ? fcntl(fd, F_GETFL)
                                                                          : -1);
        return next(fd, request, arg);
    });
    std::vector<ORVAVOLInfo> records = {Record(3, "/dev/x1", file), Record(3, "/dev/x2", fifo),
                                        Record(3, "/dev/x3", link), Record(3, bt.dev, bt.mount)};
    AnswerVolumeList(records);
    ksim_log_clear();
    orvatest::ClearLogs();
    const unsigned int uids[] = {2001, 2002};
    const int fds = orvatest::OpenFdCount();
    alarm(60);  // an open that blocks on the FIFO ends the run rather than hanging it
    EXPECT_EQ(ORVAQuotaCleanAllVols(uids, 2), 0);
    alarm(0);
    EXPECT_EQ(orvatest::OpenFdCount(), fds);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"400894fc " + bt.mount + " 2001",
                                                "400894fc " + bt.mount + " 2002"}));
    std::vector<std::string> lines;
    for (const std::string &p : {file, fifo, link}) {
        lines.push_back("Failed to open [" + p + "][0x0900 *]");
    }
    EXPECT_EQ(orvatest::Messages(), lines);
    ASSERT_EQ(statusFlags.size(), 2u);
    for (int fl : statusFlags) {
        EXPECT_EQ(fl & O_ACCMODE, O_RDONLY);
        EXPECT_NE(fl & O_NONBLOCK, 0);
        EXPECT_NE(fl & O_DIRECTORY, 0);
    }
}

}  // namespace
