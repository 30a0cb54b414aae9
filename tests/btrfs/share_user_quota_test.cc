// One user's quota inside a btrfs share, through the library, the platform
// stand-in and the simulated kernel.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "btrfs/btrfs_ioctl.h"
#include "btrfs_world.h"
#include "kernelsim.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvasdk.h"
#include "world.h"

namespace {

using btrfstest::DirtyStack;
using btrfstest::g_requestFds;
using btrfstest::Lines;
using btrfstest::Messages;
using btrfstest::Requests;
using btrfstest::ShareRecord;
using btrfstest::Words;
using orva::btrfs::BTRFS_IOC_USRQUOTA_LIMIT;
using orva::btrfs::BTRFS_IOC_USRQUOTA_QUERY;
using orvatest::ErrCode;
using orvatest::OpenFdCount;

constexpr unsigned int kAliceUid = 1026;
constexpr unsigned int kMaxUid = 4294967295u;
// A user whose entry outgrows the first buffer of a user look-up.
const std::string kLargeUserName(3000, 'u');
constexpr unsigned int kLargeUserUid = 2000;

class ShareUserQuotaTest : public btrfstest::BtrfsWorld {
protected:
    void SetUp() override {
        BtrfsWorld::SetUp();
        AddUser("alice", kAliceUid, 100);
        AddUser("max", kMaxUid, 100);
        // Added for every test rather than in its own: the user database may
        // miss a rewrite within the second of its last reading, so every test
        // writes the same users.
        AddUser(kLargeUserName, kLargeUserUid, 100);
        Reset();
    }

    void PutUser(const Share &share, unsigned int uid, uint64_t used, uint64_t limit,
                 uint64_t reserved) {
        ksim_usrquota u = {used, limit, reserved};
        ASSERT_EQ(0, ksim_btrfs_usr_put(DirOf(share).c_str(), uid, &u));
    }

};

TEST_F(ShareUserQuotaTest, ReaderByUidReadsLimitAndUsageAndKeepsLogicalUsage) {
    struct Case {
        uint64_t limit;
        float mb;
    };
    // A limit that is no whole MB: guards against dividing before the float
    // conversion.
    for (const Case &c : {Case{1073741824, 1024.0f}, Case{0, 0.0f}, Case{1048576, 1.0f},
                          Case{1572864, 1.5f}}) {
        PutUser(plain_, kAliceUid, 524288000, c.limit, 4096);
        ORVA_QUOTA q = {-3.0f, 1, 4242};
        ASSERT_EQ(0, ORVAQuotaShareUserQuotaGetByUID(plain_.path.c_str(), kAliceUid, &q));
        EXPECT_EQ(c.mb, q.quota) << c.limit;
        EXPECT_EQ(524288000u, q.used);
        // usedLogical belongs to the share quota reader.
        EXPECT_EQ(4242u, q.usedLogical);
    }
}

TEST_F(ShareUserQuotaTest, QueryRecordGoesOutZeroedWithZeroExtendedUid) {
    for (unsigned int uid : {kAliceUid, kMaxUid}) {
        SCOPED_TRACE(uid);
        PutUser(plain_, uid, 1, 2, 3);
        Reset();
        ORVA_QUOTA q = {};
        DirtyStack();
        ASSERT_EQ(0, ORVAQuotaShareUserQuotaGetByUID(plain_.path.c_str(), uid, &q));
        EXPECT_EQ(1u, q.used);
        const std::vector<ksim_request> reqs = Requests();
        ASSERT_EQ(1u, reqs.size());
        EXPECT_EQ(BTRFS_IOC_USRQUOTA_QUERY, reqs[0].cmd);
        EXPECT_EQ(plain_.path, reqs[0].target);
        // Guards against uid 4294967295 going out sign-extended as -1.
        EXPECT_EQ((std::vector<uint64_t>{uid, 0, 0, 0, 0}), Words(reqs[0]));
    }
}

TEST_F(ShareUserQuotaTest, ReaderByUidFailuresLeaveQuotaAndUsedZero) {
    const std::string missing = dir() + "/nowhere";
    struct Case {
        const char *what;
        std::string path;
        unsigned int uid;
        int faultErrno;
        int code;
        std::string line;
    };
    const Case cases[] = {
        {"path does not open", missing, kAliceUid, 0, 0x0900,
         "Failed to get fd path=" + missing + ", uid=1026, err=No such file or directory\n"},
        {"query fails", plain_.path, kAliceUid, EIO, 0x2A00,
         "Failed to query usrquota path=" + plain_.path +
             ", uid=1026, err=Input/output error\n"},
        // Guards against the uid printed as a signed number.
        {"query fails for the largest uid", plain_.path, kMaxUid, EIO, 0x2A00,
         "Failed to query usrquota path=" + plain_.path +
             ", uid=4294967295, err=Input/output error\n"},
    };
    PutUser(plain_, kAliceUid, 10, 1048576, 0);
    PutUser(plain_, kMaxUid, 10, 1048576, 0);
    for (const Case &c : cases) {
        ORVA_QUOTA q = {7.0f, 99, 4242};
        ExpectFailure(
            c.what,
            [&] {
                if (c.faultErrno != 0) ksim_fault_add(BTRFS_IOC_USRQUOTA_QUERY, 1, c.faultErrno);
                return ORVAQuotaShareUserQuotaGetByUID(c.path.c_str(), c.uid, &q);
            },
            c.code, {c.line});
        EXPECT_EQ(0.0f, q.quota) << c.what;
        EXPECT_EQ(0u, q.used) << c.what;
        EXPECT_EQ(4242u, q.usedLogical) << c.what;
    }
}

TEST_F(ShareUserQuotaTest, MissingArgumentsFailSilentlyWithBadArgument) {
    ShareRecord share = Record(plain_);
    ORVASHARE noPath = *share.get();
    noPath.path = nullptr;
    ORVA_QUOTA q = {};
    const char *path = plain_.path.c_str();
    struct Case {
        const char *what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"by uid, no path", [&] { return ORVAQuotaShareUserQuotaGetByUID(nullptr, 1026, &q); }},
        {"by uid, no record", [&] { return ORVAQuotaShareUserQuotaGetByUID(path, 1026, nullptr); }},
        {"get, no share", [&] { return ORVAQuotaShareUserQuotaGet(nullptr, "alice", &q); }},
        {"get, no share path", [&] { return ORVAQuotaShareUserQuotaGet(&noPath, "alice", &q); }},
        {"get, no record", [&] { return ORVAQuotaShareUserQuotaGet(share.get(), "alice", nullptr); }},
        {"get, no user", [&] { return ORVAQuotaShareUserQuotaGet(share.get(), nullptr, &q); }},
        {"report, no share", [&] { return ORVAQuotaShareUserQuotaReservedGet(nullptr, "alice"); }},
        {"report, no share path",
         [&] { return ORVAQuotaShareUserQuotaReservedGet(&noPath, "alice"); }},
        {"report, no user", [&] { return ORVAQuotaShareUserQuotaReservedGet(share.get(), nullptr); }},
        {"set, no share", [&] { return ORVAQuotaShareUserQuotaSet(nullptr, "alice", 1); }},
        {"set, no share path", [&] { return ORVAQuotaShareUserQuotaSet(&noPath, "alice", 1); }},
        {"set, no user", [&] { return ORVAQuotaShareUserQuotaSet(share.get(), nullptr, 1); }},
    };
    for (const Case &c : cases) {
        ExpectFailure(c.what, c.call, 0x0D00, {});
        EXPECT_EQ(0, ksim_log_count()) << c.what;
    }

}

TEST_F(ShareUserQuotaTest, GetterReadsThroughTheShareDirectory) {
    for (const Share *s : {&plain_, &encrypted_}) {
        SCOPED_TRACE(s->name);
        PutUser(*s, kAliceUid, 333, 1073741824, 0);
        ShareRecord share = Record(*s);
        Reset();
        ORVA_QUOTA q = {5.0f, 1, 4242};
        ASSERT_EQ(0, ORVAQuotaShareUserQuotaGet(share.get(), "alice", &q));
        EXPECT_EQ(1024.0f, q.quota);
        EXPECT_EQ(333u, q.used);
        EXPECT_EQ(4242u, q.usedLogical);
        const std::vector<ksim_request> reqs = Requests();
        ASSERT_EQ(1u, reqs.size());
        // An encrypted share is asked through its plain-contents directory.
        EXPECT_EQ(DirOf(*s), reqs[0].target);
        EXPECT_EQ((std::vector<uint64_t>{kAliceUid, 0, 0, 0, 0}), Words(reqs[0]));
    }
}

TEST_F(ShareUserQuotaTest, ShareDirectoryFailuresKeepThePlatformCode) {
    ORVA_QUOTA q = {5.0f, 1, 2};
    ExpectShareDirFailures(
        plain_, "Failed to get encpath of share [music] [0xF500 *]",
        {{"get", [&](ORVASHARE *s) { return ORVAQuotaShareUserQuotaGet(s, "alice", &q); }},
         {"report", [](ORVASHARE *s) { return ORVAQuotaShareUserQuotaReservedGet(s, "alice"); }},
         {"set", [](ORVASHARE *s) { return ORVAQuotaShareUserQuotaSet(s, "alice", 1); }}});
    EXPECT_EQ(5.0f, q.quota);
}

TEST_F(ShareUserQuotaTest, SharesOffBtrfsAreRefusedWithTheirTypeCode) {
    struct Case {
        const Share *share;
        int type;
    };
    for (const Case &c : {Case{&ext4_, 2}, Case{&ext3_, 1}}) {
        ShareRecord share = Record(*c.share);
        const std::string type = std::to_string(c.type);
        const std::string get =
            "Share " + c.share->name + " fstype:" + type + " get quota failed.[0xD900 *]";
        const std::string set =
            "Share " + c.share->name + " fstype:" + type + " set quota failed.[0xD900 *]";
        ORVA_QUOTA q = {5.0f, 1, 2};
        ExpectFailure(
            "get " + c.share->name,
            [&] { return ORVAQuotaShareUserQuotaGet(share.get(), "alice", &q); }, 0xD900, {get});
        ExpectFailure(
            "report " + c.share->name,
            [&] { return ORVAQuotaShareUserQuotaReservedGet(share.get(), "alice"); }, 0xD900,
            {get});
        ExpectFailure(
            "set " + c.share->name,
            [&] { return ORVAQuotaShareUserQuotaSet(share.get(), "alice", 1); }, 0xD900, {set});
        // The getter refuses before it touches the caller's record.
        EXPECT_EQ(5.0f, q.quota);
        EXPECT_EQ(1u, q.used);
    }

    // The getter checks the user name only after the type; the reporter and
    // the setter check it with the other arguments, before anything else.
    ShareRecord share = Record(ext4_);
    ORVA_QUOTA q = {};
    ExpectFailure(
        "get, no user", [&] { return ORVAQuotaShareUserQuotaGet(share.get(), nullptr, &q); },
        0xD900, {"Share docs fstype:2 get quota failed.[0xD900 *]"});
    ExpectFailure(
        "report, no user", [&] { return ORVAQuotaShareUserQuotaReservedGet(share.get(), nullptr); },
        0x0D00, {});
    ExpectFailure(
        "set, no user", [&] { return ORVAQuotaShareUserQuotaSet(share.get(), nullptr, 1); },
        0x0D00, {});
}

// An encrypted share whose own directory lies on an ext volume while its plain
// contents are a btrfs subvolume (the top of a btrfs volume): only the share
// directory decides the type test, the subvolume test and the requests.
TEST_F(ShareUserQuotaTest, EncryptedShareIsJudgedByItsPlainContentsDirectory) {
    AddVolume("vault", "ext4");
    const Volume plainVol = AddVolume("@vault@plain", "btrfs");
    const Share vault = AddShare("vault", Volume{"", dir(), "ext4"}, true, true);
    ASSERT_EQ(plainVol.mount, vault.plainPath);
    PutUser(vault, kAliceUid, 77, 1048576, 5);
    ShareRecord share = Record(vault);
    Reset();

    ORVA_QUOTA q = {};
    ASSERT_EQ(0, ORVAQuotaShareUserQuotaGet(share.get(), "alice", &q));
    EXPECT_EQ(77u, q.used);
    EXPECT_EQ(1.0f, q.quota);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, ORVAQuotaShareUserQuotaReservedGet(share.get(), "alice"));
    EXPECT_EQ("Path [" + vault.plainPath + "] User name [alice] user quota reserved : 5 Bytes\n"
              "Path [" + vault.plainPath + "] User name [alice] user quota used : 77 Bytes\n"
              "Path [" + vault.plainPath + "] User name [alice] user quota limit : 1048576 Bytes\n",
              testing::internal::GetCapturedStdout());
    ASSERT_EQ(0, ORVAQuotaShareUserQuotaSet(share.get(), "alice", 2));
    EXPECT_EQ(Lines{}, Messages()) << ErrCode();
    const std::vector<ksim_request> reqs = Requests();
    ASSERT_EQ(3u, reqs.size());
    for (const ksim_request &r : reqs) EXPECT_EQ(vault.plainPath, r.target);
    ksim_usrquota u = {};
    ASSERT_EQ(1, ksim_btrfs_usr_get(vault.plainPath.c_str(), kAliceUid, &u));
    EXPECT_EQ(2097152u, u.limit_bytes);
}

// A share path longer than the share directory holds is cut to its first 4095
// characters. Here they name an existing directory inside a subvolume, which
// the report then shows; the first 4094 name nothing.
TEST_F(ShareUserQuotaTest, LongSharePathIsCutTo4095Characters) {
    std::string longDir = plain_.path;
    while (longDir.size() < 4095) {
        const size_t left = 4095 - longDir.size() - 1;
        // Keep the last component at two characters or more.
        const size_t len = left > 250 ? 200 : left;
        longDir += "/" + std::string(len, 'd');
        ASSERT_EQ(0, mkdir(longDir.c_str(), 0755)) << longDir.size() << ": " << strerror(errno);
    }
    ASSERT_EQ(4095u, longDir.size());
    ASSERT_GE(longDir.size() - longDir.rfind('/'), 3u);
    std::string longPath = longDir + "/xy";
    PutUser(plain_, kAliceUid, 6, 7, 8);
    ShareRecord share = Record(plain_);
    ORVASHARE longShare = *share.get();
    longShare.path = &longPath[0];
    Reset();

    testing::internal::CaptureStdout();
    const int rc = ORVAQuotaShareUserQuotaReservedGet(&longShare, "alice");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, rc) << std::hex << ErrCode();
    EXPECT_EQ("Path [" + longDir + "] User name [alice] user quota reserved : 8 Bytes\n"
              "Path [" + longDir + "] User name [alice] user quota used : 6 Bytes\n"
              "Path [" + longDir + "] User name [alice] user quota limit : 7 Bytes\n",
              out);
}

// Guards against a descriptor left open on success, one that a child tool
// would inherit, and one opened for writing.
TEST_F(ShareUserQuotaTest, RequestsGoOutOnReadOnlyCloseOnExecDescriptorsClosedAfterwards) {
    PutUser(plain_, kAliceUid, 9, 1048576, 0);
    PutUser(encrypted_, kAliceUid, 9, 1048576, 0);
    ShareRecord plain = Record(plain_);
    ShareRecord enc = Record(encrypted_);
    // The reader by uid opens any path that opens read-only, a file included,
    // and is answered for the subvolume that holds it.
    const std::string file = plain_.path + "/afile";
    std::ofstream(file) << "x";
    ORVA_QUOTA q = {};
    struct Case {
        const char *what;
        bool reads;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"by uid, directory", true,
         [&] { return ORVAQuotaShareUserQuotaGetByUID(plain_.path.c_str(), kAliceUid, &q); }},
        {"by uid, file", true,
         [&] { return ORVAQuotaShareUserQuotaGetByUID(file.c_str(), kAliceUid, &q); }},
        {"get", true, [&] { return ORVAQuotaShareUserQuotaGet(enc.get(), "alice", &q); }},
        {"report", false,
         [&] { return ORVAQuotaShareUserQuotaReservedGet(enc.get(), "alice"); }},
        {"set", false, [&] { return ORVAQuotaShareUserQuotaSet(plain.get(), "alice", 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        getpwnam("root");
        q = {};
        const int fds = OpenFdCount();
        testing::internal::CaptureStdout();
        const int rc = c.call();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(0, rc) << std::hex << ErrCode();
        EXPECT_EQ(fds, OpenFdCount());
        ASSERT_EQ(1u, g_requestFds.size());
        EXPECT_TRUE(g_requestFds[0].closeOnExec);
        EXPECT_EQ(O_RDONLY, g_requestFds[0].accessMode);
        if (c.reads) {
            EXPECT_EQ(9u, q.used);
        }
    }
}

TEST_F(ShareUserQuotaTest, UnknownUserFailsWithItsOwnLineFromEveryFunction) {
    ShareRecord share = Record(plain_);
    ORVA_QUOTA q = {5.0f, 1, 2};
    ExpectFailure(
        "get", [&] { return ORVAQuotaShareUserQuotaGet(share.get(), "bob", &q); }, 0x1A00,
        {"User bob does not exist.\n"});
    EXPECT_EQ(0, ksim_log_count());
    // The getter touches the caller's record only through the reader by uid.
    EXPECT_EQ(5.0f, q.quota);
    EXPECT_EQ(1u, q.used);

    // The reporter and the setter look the user up after opening the share
    // directory; ExpectFailure checks that they closed it again.
    ExpectFailure(
        "report", [&] { return ORVAQuotaShareUserQuotaReservedGet(share.get(), "bob"); }, 0x1A00,
        {"User bob does not exist.\n"});
    ExpectFailure(
        "set", [&] { return ORVAQuotaShareUserQuotaSet(share.get(), "bob", 1); }, 0x1A00,
        {"User bob does not exist, err=No such file or directory."});
    EXPECT_EQ(0, ksim_log_count());

    // That they opened it first shows when it does not open: the directory's
    // failure comes before the user's.
    const std::string openLine =
        "Failed to open dir path=" + plain_.path + ", user=bob, err=Permission denied\n";
    ExpectFailure(
        "report, directory does not open",
        [&] {
            FailDir(plain_.path, EACCES, 0);
            return ORVAQuotaShareUserQuotaReservedGet(share.get(), "bob");
        },
        0x0900, {openLine});
    ExpectFailure(
        "set, directory does not open",
        [&] {
            FailDir(plain_.path, EACCES, 0);
            return ORVAQuotaShareUserQuotaSet(share.get(), "bob", 1);
        },
        0x0900, {openLine});
}

TEST_F(ShareUserQuotaTest, ReporterPrintsExactlyThreeLines) {
    for (const Share *s : {&plain_, &encrypted_}) {
        SCOPED_TRACE(s->name);
        // Counts beyond 32 bits and beyond the signed range: guards against
        // printing them through a narrower or a signed conversion.
        PutUser(*s, kAliceUid, 5368709120, UINT64_MAX, 4294967296);
        ShareRecord share = Record(*s);
        Reset();
        testing::internal::CaptureStdout();
        const int rc = ORVAQuotaShareUserQuotaReservedGet(share.get(), "alice");
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(0, rc);
        const std::string dir = DirOf(*s);
        EXPECT_EQ(
            "Path [" + dir + "] User name [alice] user quota reserved : 4294967296 Bytes\n"
            "Path [" + dir + "] User name [alice] user quota used : 5368709120 Bytes\n"
            "Path [" + dir + "] User name [alice] user quota limit : 18446744073709551615 Bytes\n",
            out);
        EXPECT_EQ(Lines{}, Messages());
        const std::vector<ksim_request> reqs = Requests();
        ASSERT_EQ(1u, reqs.size());
        EXPECT_EQ(BTRFS_IOC_USRQUOTA_QUERY, reqs[0].cmd);
        EXPECT_EQ(dir, reqs[0].target);
        EXPECT_EQ((std::vector<uint64_t>{kAliceUid, 0, 0, 0, 0}), Words(reqs[0]));
    }
}

// Guards against the report staying in the stdio buffer: a caller that ends
// with _exit, or writes to descriptor 1 itself, would lose or reorder it.
TEST_F(ShareUserQuotaTest, ReporterFlushesItsLinesBeforeReturning) {
    PutUser(plain_, kAliceUid, 2, 3, 1);
    ShareRecord share = Record(plain_);
    const std::string out = btrfstest::OutputBeforeExit(
        [&] { return ORVAQuotaShareUserQuotaReservedGet(share.get(), "alice"); });
    const std::string dir = plain_.path;
    EXPECT_EQ("Path [" + dir + "] User name [alice] user quota reserved : 1 Bytes\n"
              "Path [" + dir + "] User name [alice] user quota used : 2 Bytes\n"
              "Path [" + dir + "] User name [alice] user quota limit : 3 Bytes\n",
              out);
}

TEST_F(ShareUserQuotaTest, ReporterFailuresPrintNothing) {
    PutUser(plain_, kAliceUid, 1, 2, 3);
    PutUser(encrypted_, kAliceUid, 1, 2, 3);
    ShareRecord plain = Record(plain_);
    ShareRecord enc = Record(encrypted_);
    const std::string encDir = encrypted_.plainPath;

    ExpectFailure(
        "query fails on an encrypted share",
        [&] {
            ksim_fault_add(BTRFS_IOC_USRQUOTA_QUERY, 1, EIO);
            return ORVAQuotaShareUserQuotaReservedGet(enc.get(), "alice");
        },
        0x2A00,
        {"Failed to query usrquota path=" + encDir + ", user=alice, err=Input/output error\n"});

    // A share directory that is a file: btrfs by its volume, but no directory.
    const std::string file = btrfs_.mount + "/afile";
    std::ofstream(file) << "x";
    ORVASHARE fileShare = *plain.get();
    fileShare.path = const_cast<char *>(file.c_str());
    ExpectFailure(
        "directory does not open",
        [&] { return ORVAQuotaShareUserQuotaReservedGet(&fileShare, "alice"); }, 0x0900,
        {"Failed to open dir path=" + file + ", user=alice, err=Not a directory\n"});
}

TEST_F(ShareUserQuotaTest, SetterSendsTheConvertedLimit) {
    struct Case {
        const Share *share;
        const char *user;
        unsigned int uid;
        unsigned long long mb;
        uint64_t bytes;
    };
    const Case cases[] = {
        {&plain_, "alice", kAliceUid, 0, 0},
        {&plain_, "alice", kAliceUid, 1, 1048576},
        {&plain_, "alice", kAliceUid, 500, 524288000},
        // The size is rounded to single precision first.
        {&plain_, "alice", kAliceUid, 16777217, 17592186044416ull},
        // Rounded to nearest, not truncated: 2^25 - 1 MB becomes 2^25 MB.
        {&plain_, "alice", kAliceUid, 33554431, 35184372088832ull},
        // Guards against uid 4294967295 going out sign-extended as -1.
        {&plain_, "max", kMaxUid, 1, 1048576},
        {&encrypted_, "alice", kAliceUid, 1024, 1073741824},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.share->name + " " + c.user + " " + std::to_string(c.mb));
        ShareRecord share = Record(*c.share);
        Reset();
        DirtyStack();
        ASSERT_EQ(0, ORVAQuotaShareUserQuotaSet(share.get(), c.user, c.mb));
        EXPECT_EQ(Lines{}, Messages());
        const std::vector<ksim_request> reqs = Requests();
        ASSERT_EQ(1u, reqs.size());
        EXPECT_EQ(BTRFS_IOC_USRQUOTA_LIMIT, reqs[0].cmd);
        EXPECT_EQ(DirOf(*c.share), reqs[0].target);
        EXPECT_EQ((std::vector<uint64_t>{c.uid, 0, c.bytes}), Words(reqs[0]));
        ksim_usrquota u = {};
        ASSERT_EQ(1, ksim_btrfs_usr_get(DirOf(*c.share).c_str(), c.uid, &u));
        EXPECT_EQ(c.bytes, u.limit_bytes);
    }
}

// Guards against a look-up that gives up when the user's entry does not fit
// its first buffer.
TEST_F(ShareUserQuotaTest, UserWithALargeEntryIsFound) {
    ShareRecord share = Record(plain_);
    ASSERT_EQ(0, ORVAQuotaShareUserQuotaSet(share.get(), kLargeUserName.c_str(), 1));
    const std::vector<ksim_request> reqs = Requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ((std::vector<uint64_t>{kLargeUserUid, 0, 1048576}), Words(reqs[0]));
}

TEST_F(ShareUserQuotaTest, OnlyTheSetterRefusesADirectoryThatIsNoSubvolume) {
    ShareRecord share = Record(notSubvol_);
    ExpectFailure(
        "not a subvolume", [&] { return ORVAQuotaShareUserQuotaSet(share.get(), "alice", 1); },
        0x0D00, {});
    EXPECT_EQ(0, ksim_log_count());

    // The readers leave the judgement to the kernel, which answers for the
    // subvolume that holds the directory.
    ORVA_QUOTA q = {};
    EXPECT_EQ(0, ORVAQuotaShareUserQuotaGet(share.get(), "alice", &q));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, ORVAQuotaShareUserQuotaReservedGet(share.get(), "alice"));
    EXPECT_NE("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(2, ksim_log_count());
}

// The failures after the share directory is resolved name that directory (the
// plain-contents one of an encrypted share), and close what was opened.
TEST_F(ShareUserQuotaTest, RequestFailuresNameTheShareDirectory) {
    PutUser(encrypted_, kAliceUid, 1, 2, 3);
    for (const Share *s : {&plain_, &encrypted_}) {
        ShareRecord share = Record(*s);
        const std::string dir = DirOf(*s);
        ExpectFailure(
            "limit fails on " + s->name,
            [&] {
                ksim_fault_add(BTRFS_IOC_USRQUOTA_LIMIT, 1, EPERM);
                // Guards against the size printed through 32 bits.
                return ORVAQuotaShareUserQuotaSet(share.get(), "alice", 4294967301ull);
            },
            0x2A00,
            {"Failed to share usrquota path=" + dir +
             ", user=alice, size=4294967301M, err=Operation not permitted\n"});

        const std::string openLine =
            "Failed to open dir path=" + dir + ", user=alice, err=Too many open files\n";
        const std::string fdLine =
            "Failed to get fd path=" + dir + ", user=alice, err=Bad file descriptor\n";
        struct Case {
            const char *what;
            int opendirErrno, dirfdErrno, code;
            std::string line;
            std::function<int()> call;
        };
        const Case cases[] = {
            {"report, no directory", EMFILE, 0, 0x0900, openLine,
             [&] { return ORVAQuotaShareUserQuotaReservedGet(share.get(), "alice"); }},
            {"set, no directory", EMFILE, 0, 0x0900, openLine,
             [&] { return ORVAQuotaShareUserQuotaSet(share.get(), "alice", 1); }},
            // The stream is open when its descriptor cannot be had; ExpectFailure
            // sees it closed.
            {"report, no descriptor", 0, EBADF, 0x0900, fdLine,
             [&] { return ORVAQuotaShareUserQuotaReservedGet(share.get(), "alice"); }},
            {"set, no descriptor", 0, EBADF, 0x0900, fdLine,
             [&] { return ORVAQuotaShareUserQuotaSet(share.get(), "alice", 1); }},
        };
        for (const Case &c : cases) {
            ExpectFailure(
                c.what + std::string(" on ") + s->name,
                [&] {
                    FailDir(dir, c.opendirErrno, c.dirfdErrno);
                    return c.call();
                },
                c.code, {c.line});
            EXPECT_EQ(0, ksim_log_count()) << c.what;
        }
    }
}

}  // namespace
