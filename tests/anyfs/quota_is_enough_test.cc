// The space check before a write, through the library, the platform stand-in
// and the simulated kernel: free space, external devices, the btrfs share and
// user quotas, and the classic quota found by the mount-point search, with the
// lines of every failing step.
#include <errno.h>
#include <limits.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernelsim.h"
#include "libc_seam.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvastoragecore.h"
#include "platform_seam.h"
#include "world.h"

namespace {

// One system or platform call that fails on demand: for path (every path when
// empty) with errno err.
struct Fault {
    std::string path;
    int err = 0;
    int result = 0;  // what FSInfoGet answers when hit
    bool Hits(const char *p) const {
        return err != 0 && p != nullptr && (path.empty() || path == p);
    }
};
Fault g_stat, g_realpath, g_statfs, g_setmntent, g_fsType, g_fsInfo;
// When not negative, the device-kind word that VolumePathParseEx reports.
long long g_devKind = -1;
// When not empty, the text that setmntent of the system's mount table serves.
std::string g_mountTable;

// The calls as the library sees them, answered through the libc seam (stat,
// realpath, statfs, setmntent) and the platform seam (the type look-up, the
// volume information, the path parse); without a fault they go on to the
// simulator, the C library and the platform.
void AnswerFaults() {
    libcseam::Answer<decltype(stat)>("stat", [](const char *path, struct stat *st) {
        static const auto next = libcseam::Real<decltype(stat)>("stat");
        if (g_stat.Hits(path)) {
            errno = g_stat.err;
            return -1;
        }
        return next(path, st);
    });
    libcseam::Answer<decltype(realpath)>("realpath", [](const char *path, char *resolved) {
        static const auto next = libcseam::Real<decltype(realpath)>("realpath");
        if (g_realpath.Hits(path)) {
            errno = g_realpath.err;
            return static_cast<char *>(nullptr);
        }
        return next(path, resolved);
    });
    libcseam::Answer<decltype(statfs)>("statfs", [](const char *path, struct statfs *buf) {
        static const auto next = libcseam::Real<decltype(statfs)>("statfs");
        if (g_statfs.Hits(path)) {
            errno = g_statfs.err;
            return -1;
        }
        return next(path, buf);
    });
    libcseam::Answer<decltype(setmntent)>("setmntent", [](const char *file, const char *mode) {
        static const auto next = libcseam::Real<decltype(setmntent)>("setmntent");
        if (g_setmntent.Hits(file)) {
            errno = g_setmntent.err;
            return static_cast<FILE *>(nullptr);
        }
        if (!g_mountTable.empty() && file != nullptr && strcmp(file, "/proc/mounts") == 0) {
            return fmemopen(&g_mountTable[0], g_mountTable.size(), "r");
        }
        return next(file, mode);
    });
    platformseam::Answer<decltype(ORVAGetFSType)>("ORVAGetFSType", [](const char *szPath, int flags) {
        static const auto next = platformseam::Real<decltype(ORVAGetFSType)>("ORVAGetFSType");
        if (g_fsType.Hits(szPath)) {
            OLIBCErrSetEx(0x0600, "fs_type.cc", 1);
            errno = g_fsType.err;
            return -1;
        }
        return next(szPath, flags);
    });
    platformseam::Answer<decltype(FSInfoGet)>(
        "FSInfoGet", [](const char *szMountPoint, ORVAFSINFO **ppInfo) {
            static const auto next = platformseam::Real<decltype(FSInfoGet)>("FSInfoGet");
            if (g_fsInfo.Hits(szMountPoint)) {
                OLIBCErrSetEx(0xBE00, "fs_info.cc", 1);
                return g_fsInfo.result;
            }
            return next(szMountPoint, ppInfo);
        });
    platformseam::Answer<decltype(VolumePathParseEx)>(
        "VolumePathParseEx", [](const char *szPath, ORVAVOLPATHINFO *pInfo) {
            static const auto next =
                platformseam::Real<decltype(VolumePathParseEx)>("VolumePathParseEx");
            const int result = next(szPath, pInfo);
            if (result >= 0 && g_devKind >= 0) pInfo->devKind = static_cast<unsigned int>(g_devKind);
            return result;
        });
}

}  // namespace

namespace orvatest {
namespace {

constexpr unsigned int kUid = 2001;
constexpr uint64_t kMB = 1048576;

// Both variants' results and codes for one question.
struct Answer {
    int ex, exCode, plain, plainCode;
    bool operator==(const Answer &o) const {
        return ex == o.ex && exCode == o.exCode && plain == o.plain && plainCode == o.plainCode;
    }
};

std::ostream &operator<<(std::ostream &os, const Answer &a) {
    return os << std::hex << "{Ex " << a.ex << " 0x" << a.exCode << ", plain " << a.plain
              << " 0x" << a.plainCode << "}";
}

class QuotaIsEnough : public World {
protected:
    void SetUp() override {
        World::SetUp();
        g_stat = g_realpath = g_statfs = g_setmntent = g_fsType = g_fsInfo = Fault();
        AnswerFaults();
    }
    void TearDown() override {
        g_stat = g_realpath = g_statfs = g_setmntent = g_fsType = g_fsInfo = Fault();
        g_mountTable.clear();
        g_devKind = -1;
        libcseam::Reset();
        World::TearDown();
    }

    // An ext4 volume, mounted, with blocks of 4096 bytes, avail of them free.
    Volume ExtVolume(const std::string &name, uint64_t avail = 1 << 20,
                     const std::string &options = "") {
        Volume v = AddVolume(name, "ext4", options);
        Mount(v);
        SetSpace(v.mount, 4096, avail);
        return v;
    }
    static std::string MakeDirs(const std::string &base, const std::string &rel) {
        std::string path = base;
        size_t i = 0;
        while (i < rel.size()) {
            size_t j = rel.find('/', i);
            if (j == std::string::npos) j = rel.size();
            path += "/" + rel.substr(i, j - i);
            mkdir(path.c_str(), 0755);
            i = j + 1;
        }
        return path;
    }
    // uid's classic hard limit in KB and usage in bytes on dev.
    static void SetUserQuota(const std::string &dev, uint64_t hardKB, uint64_t usedBytes) {
        ksim_dqblk rec = {};
        rec.dqb_bhardlimit = hardKB;
        rec.dqb_curspace = usedBytes;
        ASSERT_EQ(ksim_quota_put(dev.c_str(), kUid, &rec), 0);
    }

    // Runs both variants, each from a cleared error state.
    static Answer Ask(const std::string &path, long long size) {
        Answer a;
        ErrReset();
        a.ex = ORVAQuotaIsEnoughEx(kUid, path.c_str(), size);
        a.exCode = ErrCode();
        ErrReset();
        a.plain = ORVAQuotaIsEnough(kUid, path.c_str(), size);
        a.plainCode = ErrCode();
        return a;
    }
    static Answer Fits() { return {1, 0, 1, 0}; }
    static Answer Refused(int code) { return {0, code, 0, code}; }
};


TEST_F(QuotaIsEnough, ArgumentsAreCheckedSilently) {
    Volume v = ExtVolume("v1");
    EXPECT_EQ(Ask(v.mount, -1), Refused(0x0D00));
    ErrReset();
    EXPECT_EQ(ORVAQuotaIsEnoughEx(kUid, nullptr, 0), 0);
    EXPECT_EQ(ErrCode(), 0x0D00);
    EXPECT_EQ(ORVAQuotaIsEnough(kUid, nullptr, 0), 0);
    EXPECT_TRUE(Messages().empty());
}

// The free space is the blocks available to unprivileged users times the
// block size; a write of exactly that size fits. It is tested before anything
// else, external devices and filesystems without quotas included.
TEST_F(QuotaIsEnough, FreeSpaceComesFirst) {
    const uint64_t avail = 25;  // 25 blocks of 4096 bytes
    std::vector<std::string> paths = {
        ExtVolume("v1", avail).mount,
        ExtVolume("u1", avail, "external=usb").mount,
    };
    Volume bt = AddVolume("b1", "btrfs");
    Mount(bt);
    SetSpace(bt.mount, 4096, avail);
    paths.push_back(AddShare("s", bt).path);
    Volume other = AddVolume("x1", "xfs");
    Mount(other.dev, other.mount, "xfs");
    SetSpace(other.mount, 4096, avail);
    paths.push_back(other.mount);
    for (const std::string &p : paths) {
        EXPECT_EQ(Ask(p, 25 * 4096), Fits()) << p;
        EXPECT_EQ(Ask(p, 25 * 4096 + 1), Refused(0x2900)) << p;
        EXPECT_EQ(Ask(p, LLONG_MAX), Refused(0x2900)) << p;
    }
}

// Blocks times block size is a 64-bit product: more than 4 GB free stays so.
TEST_F(QuotaIsEnough, FreeSpaceBeyond32Bits) {
    Volume v = ExtVolume("v1", 3u << 20);  // 12 GB
    EXPECT_EQ(Ask(v.mount, 12ll << 30), Fits());
    EXPECT_EQ(Ask(v.mount, (12ll << 30) + 1), Refused(0x2900));
}

TEST_F(QuotaIsEnough, MissingPathFailsTheFirstStatfsWithoutACode) {
    Volume v = ExtVolume("v1");
    const std::string missing = v.mount + "/missing";
    EXPECT_EQ(Ask(missing, 0), Refused(0));
    EXPECT_EQ(Messages(), std::vector<std::string>(2, "Failed to statfs " + missing +
                                                          ", errno=No such file or directory"));
}

// The filesystem type look-up is reached only once statfs succeeded; ENOENT
// from it is 0x0600, anything else 0xC200.
TEST_F(QuotaIsEnough, TypeLookUpFailure) {
    Volume v = ExtVolume("v1");
    for (const auto &c : std::vector<std::pair<int, int>>{{ENOENT, 0x0600}, {EIO, 0xC200}}) {
        g_fsType = {v.mount, c.first};
        EXPECT_EQ(Ask(v.mount, 0), Refused(c.second)) << c.first;
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(QuotaIsEnough, PathOutsideEveryVolume) {
    ExtVolume("v1");
    EXPECT_EQ(Ask(dir(), 0), Refused(0xBE00));
    EXPECT_EQ(Messages(),
              std::vector<std::string>(2, "Fail to parse volume path from [" + dir() + "]"));
}

// External devices skip the quota check, whatever the quota says.
TEST_F(QuotaIsEnough, ExternalDevicesSkipQuotas) {
    for (const char *kind : {"external=usb", "external=esata"}) {
        Volume v = ExtVolume(std::string("u") + kind[9], 1 << 20, kind);
        SetUserQuota(v.dev, 1, 10 * kMB);  // far over
        ClearLogs();
        EXPECT_EQ(Ask(v.mount, 0), Fits()) << kind;
        ASSERT_EQ(CapturedLogs().size(), 2u);
        for (const LogLine &l : CapturedLogs()) {
            EXPECT_EQ(l.priority, LOG_DEBUG);
            EXPECT_EQ(Normalize(l.text), "Skip quota check for external devices");
        }
    }
}

// Only the bits 4 and 8 of the device-kind word mark an external device; any
// other bit leaves the quota check in force.
TEST_F(QuotaIsEnough, ExternalDeviceBits) {
    Volume v = ExtVolume("v1");
    SetUserQuota(v.dev, 1, 10 * kMB);  // far over
    struct Case {
        unsigned int devKind;
        Answer want;
    } cases[] = {
        {0x0, Refused(0x2400)}, {0x1, Refused(0x2400)},  {0x2, Refused(0x2400)},
        {0x10, Refused(0x2400)}, {0x13, Refused(0x2400)}, {0x4, Fits()},
        {0x8, Fits()},           {0xC, Fits()},           {0x15, Fits()},
    };
    for (const Case &c : cases) {
        g_devKind = c.devKind;
        EXPECT_EQ(Ask(v.mount, 0), c.want) << c.devKind;
    }
}

// Filesystems other than ext and btrfs carry no quota the library knows.
TEST_F(QuotaIsEnough, OtherFilesystemsFit) {
    Volume v = AddVolume("x1", "xfs");
    EXPECT_EQ(Ask(v.mount, 0), Fits());
    EXPECT_TRUE(Messages().empty());
}

// The share's quota, then the user's: refused when used plus size passes the
// limit, so a share or user already over it refuses an empty write too. The
// share's refusal is 0x6F00 from the Ex variant and 0x2400 from the plain one.
TEST_F(QuotaIsEnough, BtrfsShareThenUserQuota) {
    Volume bt = AddVolume("b1", "btrfs");
    Share share = AddShare("s", bt);
    const std::string path = MakeDirs(share.path, "d");
    struct Case {
        const char *what;
        uint64_t shareUsed, shareLimit, userUsed, userLimit;
        long long size;
        Answer want;
    } cases[] = {
        {"no limits", 50 * kMB, 0, 50 * kMB, 0, 1 << 20, Fits()},
        {"share exactly full", kMB - 10, kMB, 0, 0, 10, Fits()},
        {"share one byte over", kMB - 10, kMB, 0, 0, 11, {0, 0x6F00, 0, 0x2400}},
        {"share already over, size 0", 2 * kMB, kMB, 0, 0, 0, {0, 0x6F00, 0, 0x2400}},
        {"user exactly full", 0, 0, kMB - 10, kMB, 10, Fits()},
        {"user one byte over", 0, 0, kMB - 10, kMB, 11, Refused(0x2400)},
        {"user already over, size 0", 0, 0, 2 * kMB, kMB, 0, Refused(0x2400)},
        {"share decides before user", 2 * kMB, kMB, 2 * kMB, kMB, 0, {0, 0x6F00, 0, 0x2400}},
        {"both within", kMB, 4 * kMB, kMB, 2 * kMB, static_cast<long long>(kMB), Fits()},
        // 1.5 MB of limit: the MB value is scaled in single precision.
        {"fractional user limit", 0, 0, 0, 1572864, 1572864, Fits()},
        {"fractional user limit over", 0, 0, 0, 1572864, 1572865, Refused(0x2400)},
        // A usage near 2^64 must not wrap round to fit.
        {"huge usage", 0, 0, ~0ull - 5, kMB, 10, Refused(0x2400)},
        // A limit beyond the signed 64-bit range is no limit in practice.
        {"huge limit", 0, 0, 1ull << 62, ~0ull, 1 << 20, Fits()},
    };
    for (const Case &c : cases) {
        ksim_qgroup q = {c.shareUsed, c.shareUsed, c.shareLimit, 0};
        ASSERT_EQ(ksim_btrfs_qgroup_put(share.path.c_str(), &q), 0);
        ksim_usrquota u = {c.userUsed, c.userLimit, 0};
        ASSERT_EQ(ksim_btrfs_usr_put(share.path.c_str(), kUid, &u), 0);
        EXPECT_EQ(Ask(path, c.size), c.want) << c.what;
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(QuotaIsEnough, BtrfsReadFailures) {
    Volume bt = AddVolume("b1", "btrfs");
    Share share = AddShare("s", bt);
    const std::string p = share.path;

    ASSERT_EQ(ksim_btrfs_set_usrquota(bt.mount.c_str(), 0), 0);
    EXPECT_EQ(Ask(p, 0), Refused(0x2A00));
    EXPECT_EQ(Messages()[0], "Failed to query usrquota path=" + p +
                                 ", uid=2001, err=Transport endpoint is not connected");
    EXPECT_EQ(Messages()[1], "Failed to BTRFSQoutaGet of path [" + p + "]. [0x2A00 *]");
    EXPECT_EQ(Messages().size(), 4u);

    ClearLogs();
    ASSERT_EQ(ksim_btrfs_set_quota(bt.mount.c_str(), 0), 0);
    EXPECT_EQ(Ask(p, 0), Refused(0x2A00));
    EXPECT_EQ(Messages()[0], "Failed to query qgroup " + p +
                                 ", err=Transport endpoint is not connected");
    EXPECT_EQ(Messages()[1], "Failed to BTRFSQoutaGet of path [" + p + "]. [0x2A00 *]");
    EXPECT_EQ(Messages().size(), 4u);
}

// The classic quota of the volume that holds the path: a hard limit in KB
// against usage plus size in bytes; without a hard limit, or without quota
// information at all, the write is allowed.
TEST_F(QuotaIsEnough, ClassicUserQuota) {
    Volume v = ExtVolume("v1");
    const std::string path = MakeDirs(v.mount, "a/b/c");
    struct Case {
        const char *what;
        uint64_t hardKB, used;
        long long size;
        Answer want;
    } cases[] = {
        {"no record", 0, 0, 1 << 20, Fits()},
        {"exactly full", 100, 100 * 1024 - 10, 10, Fits()},
        {"one byte over", 100, 100 * 1024 - 10, 11, Refused(0x2400)},
        {"already over, size 0", 100, 200 * 1024, 0, Refused(0x2400)},
        {"no hard limit", 0, 200 * 1024, 1 << 20, Fits()},
    };
    for (const Case &c : cases) {
        SetUserQuota(v.dev, c.hardKB, c.used);
        EXPECT_EQ(Ask(path, c.size), c.want) << c.what;
    }
    // A file decides like its directory.
    SetUserQuota(v.dev, 100, 200 * 1024);
    const std::string file = path + "/f";
    fclose(fopen(file.c_str(), "w"));
    EXPECT_EQ(Ask(file, 0), Refused(0x2400));
    EXPECT_TRUE(Messages().empty());

    // With quotas off the request fails, and the write is allowed.
    ASSERT_EQ(ksim_quota_set_on(v.dev.c_str(), 0), 0);
    EXPECT_EQ(Ask(path, 1 << 20), Fits());
}

// The search stops at the first parent on another device: a volume mounted
// inside another is asked for its own quota, not the outer one's.
TEST_F(QuotaIsEnough, NestedMountDecides) {
    Volume outer = ExtVolume("v1");
    SetUserQuota(outer.dev, 100, 0);
    const std::string innerMount = MakeDirs(outer.mount, "in");
    Volume inner = AddVolumeAt("v2", "ext4", innerMount);
    Mount(inner);
    SetUserQuota(inner.dev, 100, 200 * 1024);
    EXPECT_EQ(Ask(MakeDirs(innerMount, "x/y"), 0), Refused(0x2400));
    EXPECT_EQ(Ask(MakeDirs(outer.mount, "x/y"), 0), Fits());
}

// A path whose filesystem reaches up to "/" ends the search there.
TEST_F(QuotaIsEnough, SearchEndsAtTheRoot) {
    Volume root = AddVolumeAt("root", "ext4", "/");
    Mount(root);
    SetUserQuota(root.dev, 100, 200 * 1024);
    EXPECT_EQ(Ask(MakeDirs(dir(), "a/b"), 0), Refused(0x2400));
    EXPECT_EQ(Ask("/", 0), Refused(0x2400));
    EXPECT_TRUE(Messages().empty());
}

// For a path inside an eCryptfs mount the volume of its lower directory
// decides: the search starts again at the mount table's source.
TEST_F(QuotaIsEnough, EcryptfsLowerDirectoryDecides) {
    Volume v = ExtVolume("v1");
    const std::string lower = MakeDirs(v.mount, "@s@");
    const std::string upper = MakeDirs(v.mount, "s");
    Mount(lower, upper, "ecryptfs");
    const std::string path = MakeDirs(upper, "d");
    SetUserQuota(v.dev, 100, 200 * 1024);
    EXPECT_EQ(Ask(path, 0), Refused(0x2400));
    SetUserQuota(v.dev, 100, 0);
    EXPECT_EQ(Ask(path, 100 * 1024), Fits());

    // Of two entries for the mount point the first one's source is the lower
    // directory; the second names a directory that does not exist.
    SetUserQuota(v.dev, 100, 200 * 1024);
    g_mountTable = lower + " " + upper + " ecryptfs rw 0 0\n" + v.mount + "/gone " + upper +
                   " ecryptfs rw 0 0\n";
    EXPECT_EQ(Ask(path, 0), Refused(0x2400));
    g_mountTable.clear();

    // Stacked twice: the lower directory is itself in an eCryptfs mount.
    const std::string upper2 = MakeDirs(v.mount, "t");
    Mount(upper + "/d", upper2, "ecryptfs");
    SetUserQuota(v.dev, 100, 200 * 1024);
    EXPECT_EQ(Ask(upper2, 0), Refused(0x2400));
    EXPECT_TRUE(Messages().empty());
}

// A lower directory that leads back to a mount already passed would restart
// the search for ever; it ends as a mount without an entry does.
TEST_F(QuotaIsEnough, EcryptfsCycleEndsWithTheMissingEntryLines) {
    Volume v = ExtVolume("v1");
    const std::string a = MakeDirs(v.mount, "a");
    const std::string b = MakeDirs(v.mount, "b");
    const std::string self = MakeDirs(v.mount, "self");
    Mount(MakeDirs(self, "x"), self, "ecryptfs");  // lower directory inside itself
    Mount(MakeDirs(b, "x"), a, "ecryptfs");        // a's lower in b,
    Mount(MakeDirs(a, "y"), b, "ecryptfs");        // b's lower in a
    SetUserQuota(v.dev, 100, 200 * 1024);
    struct Case {
        std::string path, mount;
    } cases[] = {{MakeDirs(self, "d"), self}, {MakeDirs(a, "d"), a}};
    for (const Case &c : cases) {
        ClearLogs();
        EXPECT_EQ(ORVAQuotaIsEnoughEx(kUid, c.path.c_str(), 0), 0) << c.path;
        EXPECT_EQ(Messages(), (std::vector<std::string>{
                                  "Could not find mnt type [" + c.mount + "]",
                                  "Failed to find mount point of path [" + c.path +
                                      "]. [0x0000 *]"}));
    }
}

// At most 16 stacked mounts are passed through: a chain of 16 ends on the
// volume that decides, a longer one as a mount without an entry.
TEST_F(QuotaIsEnough, EcryptfsChainOfSixteenAtMost) {
    Volume v = ExtVolume("v1");
    SetUserQuota(v.dev, 100, 200 * 1024);
    for (int levels : {16, 17}) {
        const std::string base = MakeDirs(v.mount, "chain" + std::to_string(levels));
        std::vector<std::string> mounts;
        for (int i = 0; i < levels; ++i) mounts.push_back(MakeDirs(base, "m" + std::to_string(i)));
        // Each mount's lower directory lies in the next one, the last one's on
        // the volume itself.
        for (int i = 0; i < levels; ++i) {
            Mount(i + 1 < levels ? MakeDirs(mounts[i + 1], "x") : MakeDirs(base, "plain"),
                  mounts[i], "ecryptfs");
        }
        const std::string path = MakeDirs(mounts[0], "d");
        ClearLogs();
        if (levels == 16) {
            EXPECT_EQ(Ask(path, 0), Refused(0x2400));
            EXPECT_TRUE(Messages().empty());
        } else {
            ErrReset();
            EXPECT_EQ(ORVAQuotaIsEnoughEx(kUid, path.c_str(), 0), 0);
            EXPECT_EQ(Messages(), (std::vector<std::string>{
                                      "Could not find mnt type [" + mounts[16] + "]",
                                      "Failed to find mount point of path [" + path +
                                          "]. [0x0000 *]"}));
        }
    }
}

// Every failing step of the classic check returns 0 with the lines of the
// failure table, in order, and no code of its own.
TEST_F(QuotaIsEnough, ClassicFailureLines) {
    Volume v = ExtVolume("v1");
    const std::string lower = MakeDirs(v.mount, "@s@");
    const std::string upper = MakeDirs(v.mount, "s");
    Mount(lower, upper, "ecryptfs");
    const std::string path = MakeDirs(v.mount, "a/b");
    const std::string cryptPath = MakeDirs(upper, "d");
    const std::string closing = "Failed to find mount point of path [";
    struct Case {
        const char *what;
        Fault *fault;
        Fault value;
        std::string path;
        std::vector<std::string> lines;
    } cases[] = {
        {"stat of the path", &g_stat, {path, EIO}, path,
         {"Failed to stat('" + path + "'): Input/output error (5)[0x0000 *]",
          closing + path + "]. [0x0000 *]", closing + path + "]. [0x0000 *]"}},
        {"stat of a parent", &g_stat, {v.mount + "/a", EACCES}, path,
         {"Failed to stat('" + v.mount + "/a'): Permission denied (13)[0x0000 *]",
          closing + path + "]. [0x0000 *]", closing + path + "]. [0x0000 *]"}},
        // In the lower directory the current search path is no longer the caller's.
        {"stat of the lower directory", &g_stat, {lower, EIO}, cryptPath,
         {"Failed to stat('" + lower + "'): Input/output error (5)[0x0000 *]",
          closing + lower + "]. [0x0000 *]", closing + cryptPath + "]. [0x0000 *]"}},
        {"realpath", &g_realpath, {path, ENOMEM}, path,
         {"Failed to realpath of path [" + path + "]. [0x0000 *]",
          "Failed to find parent path of path [" + path + "]. [0x0000 *]",
          closing + path + "]. [0x0000 *]", closing + path + "]. [0x0000 *]"}},
        {"statfs of the mount point", &g_statfs, {v.mount, EIO}, path,
         {"Failed to stat path [" + v.mount + "], errno=[0x5]. [0x0000 *]",
          closing + path + "]. [0x0000 *]"}},
        {"mount table", &g_setmntent, {"/proc/mounts", EMFILE}, cryptPath,
         {"Failed to open /proc/mounts, errno=Too many open files",
          closing + cryptPath + "]. [0x0000 *]"}},
        {"volume info", &g_fsInfo, {v.mount, 1}, path,
         {"Failed to get mount volume info of path [" + v.mount + "]. [0xBE00 *]"}},
        // Only 1 means found.
        {"volume info 2", &g_fsInfo, {v.mount, 1, 2}, path,
         {"Failed to get mount volume info of path [" + v.mount + "]. [0xBE00 *]"}},
        {"volume info -1", &g_fsInfo, {v.mount, 1, -1}, path,
         {"Failed to get mount volume info of path [" + v.mount + "]. [0xBE00 *]"}},
    };
    SetUserQuota(v.dev, 100, 200 * 1024);
    for (const Case &c : cases) {
        *c.fault = c.value;
        ClearLogs();
        ErrReset();
        EXPECT_EQ(ORVAQuotaIsEnoughEx(kUid, c.path.c_str(), 0), 0) << c.what;
        EXPECT_EQ(Messages(), c.lines) << c.what;
        *c.fault = Fault();
    }
}

// A mount table that holds no entry for the eCryptfs mount point.
TEST_F(QuotaIsEnough, EcryptfsWithoutMountEntry) {
    Volume v = ExtVolume("v1");
    const std::string upper = MakeDirs(v.mount, "s");
    Mount(MakeDirs(v.mount, "@s@"), upper, "ecryptfs");
    const std::string path = MakeDirs(upper, "d");
    // Entries without a directory or type are skipped, as is an entry for
    // another directory.
    g_mountTable = "/dev/sda1 / ext4 rw 0 0\n" + v.mount + "/@s@ " + upper + "x ecryptfs rw 0 0\n";
    EXPECT_EQ(ORVAQuotaIsEnoughEx(kUid, path.c_str(), 0), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "Could not find mnt type [" + upper + "]",
                              "Failed to find mount point of path [" + path + "]. [0x0000 *]"}));
}

}  // namespace
}  // namespace orvatest
