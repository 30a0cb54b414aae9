// One user's quota inside a btrfs share, through the library, the platform
// stand-in and the simulated kernel.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "btrfs/btrfs_ioctl.h"
#include "kernelsim.h"
#include "orvaquota.h"
#include "orvasdk.h"
#include "world.h"

extern "C" int OrvaTestShareUserQuotaFromC(void);

namespace {

// When set, the platform's encryption status look-up fails with this code.
int g_encryptionStatusFault = 0;

}  // namespace

// The platform's encryption status look-up, as the library sees it: the test
// binary exports this definition, so it comes before the platform library's.
// It fails on demand, which the platform stand-in never does for a share record.
extern "C" int OLIBShareIsEncryptionGet(const ORVASHARE *pShare, int *pFlag) {
    using Fn = int (*)(const ORVASHARE *, int *);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "OLIBShareIsEncryptionGet"));
    if (g_encryptionStatusFault != 0) {
        OLIBCErrSetEx(g_encryptionStatusFault, "share_encryption.cc", 1);
        return -1;
    }
    return real(pShare, pFlag);
}

namespace {

using orva::btrfs::BTRFS_IOC_USRQUOTA_LIMIT;
using orva::btrfs::BTRFS_IOC_USRQUOTA_QUERY;
using orvatest::ErrCode;
using orvatest::ErrReset;
using orvatest::Messages;
using orvatest::OpenFdCount;
using ShareRecord = std::unique_ptr<ORVASHARE, void (*)(ORVASHARE *)>;
using Lines = std::vector<std::string>;

constexpr unsigned int kAliceUid = 1026;
constexpr unsigned int kMaxUid = 4294967295u;

// Fills a large stretch of the stack with a pattern, so that a record the
// library forgets to zero picks up non-zero words.
__attribute__((noinline)) void DirtyStack() {
    volatile unsigned char junk[32768];
    for (size_t i = 0; i < sizeof(junk); ++i) junk[i] = 0xA5;
}

// The 64-bit words of a logged request record.
std::vector<uint64_t> Words(const ksim_request &req) {
    std::vector<uint64_t> words(req.record_len / 8);
    std::memcpy(words.data(), req.record, words.size() * 8);
    return words;
}

std::vector<ksim_request> Requests() {
    std::vector<ksim_request> out(ksim_log_count());
    for (size_t i = 0; i < out.size(); ++i) ksim_log_get(static_cast<int>(i), &out[i]);
    return out;
}

class ShareUserQuotaTest : public orvatest::World {
protected:
    void SetUp() override {
        World::SetUp();
        btrfs_ = AddVolume("vol1", "btrfs");
        plain_ = AddShare("music", btrfs_);
        encrypted_ = AddShare("secret", btrfs_, true, true);
        notSubvol_ = AddShare("loose", btrfs_, false);
        ext4_ = AddShare("docs", AddVolume("vol2", "ext4"));
        ext3_ = AddShare("old", AddVolume("vol3", "ext3"));
        AddUser("alice", kAliceUid, 100);
        AddUser("max", kMaxUid, 100);
        Reset();
    }

    void TearDown() override {
        g_encryptionStatusFault = 0;
        World::TearDown();
    }

    // Forgets the lines, requests and error code of the set-up.
    void Reset() {
        orvatest::ClearLogs();
        ksim_log_clear();
        ErrReset();
    }

    // The platform's record of a share, as callers hand it to the library.
    ShareRecord Record(const Share &share) {
        ORVASHARE *rec = nullptr;
        EXPECT_EQ(0, ORVAShareGet(share.name.c_str(), &rec)) << share.name;
        return ShareRecord(rec, ORVAShareFree);
    }

    // The directory the library must work on for a share.
    static std::string DirOf(const Share &share) {
        return share.plainPath.empty() ? share.path : share.plainPath;
    }

    void PutUser(const Share &share, unsigned int uid, uint64_t used, uint64_t limit,
                 uint64_t reserved) {
        ksim_usrquota u = {used, limit, reserved};
        ASSERT_EQ(0, ksim_btrfs_usr_put(DirOf(share).c_str(), uid, &u));
    }

    // Runs a call that must fail: -1, the code, exactly the lines, no new
    // descriptor left open, nothing on standard output.
    void ExpectFailure(const std::string &what, const std::function<int()> &call, int code,
                       const Lines &lines) {
        SCOPED_TRACE(what);
        Reset();
        const int fds = OpenFdCount();
        testing::internal::CaptureStdout();
        const int rc = call();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(code, ErrCode()) << std::hex << ErrCode();
        EXPECT_EQ(lines, Messages());
        EXPECT_EQ(fds, OpenFdCount());
        EXPECT_EQ("", out);
    }

    Volume btrfs_;
    Share plain_, encrypted_, notSubvol_, ext4_, ext3_;
};

TEST_F(ShareUserQuotaTest, ReaderByUidReadsLimitAndUsageAndKeepsLogicalUsage) {
    struct Case {
        uint64_t limit;
        float mb;
    };
    for (const Case &c : {Case{1073741824, 1024.0f}, Case{0, 0.0f}, Case{1048576, 1.0f}}) {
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
        int faultErrno;
        int code;
        std::string line;
    };
    const Case cases[] = {
        {"path does not open", missing, 0, 0x0900,
         "Failed to get fd path=" + missing + ", uid=1026, err=No such file or directory"},
        {"query fails", plain_.path, EIO, 0x2A00,
         "Failed to query usrquota path=" + plain_.path + ", uid=1026, err=Input/output error"},
    };
    PutUser(plain_, kAliceUid, 10, 1048576, 0);
    for (const Case &c : cases) {
        ORVA_QUOTA q = {7.0f, 99, 4242};
        ExpectFailure(
            c.what,
            [&] {
                if (c.faultErrno != 0) ksim_fault_add(BTRFS_IOC_USRQUOTA_QUERY, 1, c.faultErrno);
                return ORVAQuotaShareUserQuotaGetByUID(c.path.c_str(), kAliceUid, &q);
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

    Reset();
    EXPECT_EQ(4, OrvaTestShareUserQuotaFromC());
    EXPECT_EQ(0x0D00, ErrCode());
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
    ShareRecord share = Record(plain_);
    // A record that claims encryption for a share the platform keeps plain:
    // the platform has no plain-contents directory for it.
    ORVASHARE claimsEncrypted = *share.get();
    claimsEncrypted.encrypted = 1;
    struct Case {
        const char *what;
        ORVASHARE *share;
        int statusFault;
        int code;
        std::string line;
    };
    const Case cases[] = {
        {"encryption status", share.get(), 0x4400, 0x4400,
         "Failed to get encryption status of share [music] [0x4400 *]"},
        {"plain-contents directory", &claimsEncrypted, 0, 0xF500,
         "Failed to get encpath of share [music] [0xF500 *]"},
    };
    for (const Case &c : cases) {
        ORVA_QUOTA q = {5.0f, 1, 2};
        const std::string what = c.what;
        auto failing = [&](const std::function<int()> &call) {
            return [&, call] {
                g_encryptionStatusFault = c.statusFault;
                const int rc = call();
                g_encryptionStatusFault = 0;
                return rc;
            };
        };
        ExpectFailure(
            what + ", get",
            failing([&] { return ORVAQuotaShareUserQuotaGet(c.share, "alice", &q); }), c.code,
            {c.line});
        ExpectFailure(
            what + ", report",
            failing([&] { return ORVAQuotaShareUserQuotaReservedGet(c.share, "alice"); }), c.code,
            {c.line});
        ExpectFailure(
            what + ", set",
            failing([&] { return ORVAQuotaShareUserQuotaSet(c.share, "alice", 1); }), c.code,
            {c.line});
        EXPECT_EQ(5.0f, q.quota);
        EXPECT_EQ(0, ksim_log_count());
    }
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
}

TEST_F(ShareUserQuotaTest, UnknownUserFailsWithItsOwnLineFromEveryFunction) {
    ShareRecord share = Record(plain_);
    ORVA_QUOTA q = {5.0f, 1, 2};
    ExpectFailure(
        "get", [&] { return ORVAQuotaShareUserQuotaGet(share.get(), "bob", &q); }, 0x1A00,
        {"User bob does not exist."});
    EXPECT_EQ(0, ksim_log_count());
    // The getter touches the caller's record only through the reader by uid.
    EXPECT_EQ(5.0f, q.quota);
    EXPECT_EQ(1u, q.used);

    // The reporter and the setter look the user up after opening the share
    // directory; ExpectFailure checks that they closed it again.
    ExpectFailure(
        "report", [&] { return ORVAQuotaShareUserQuotaReservedGet(share.get(), "bob"); }, 0x1A00,
        {"User bob does not exist."});
    ExpectFailure(
        "set", [&] { return ORVAQuotaShareUserQuotaSet(share.get(), "bob", 1); }, 0x1A00,
        {"User bob does not exist, err=No such file or directory."});
    EXPECT_EQ(0, ksim_log_count());
}

TEST_F(ShareUserQuotaTest, ReporterPrintsExactlyThreeLines) {
    for (const Share *s : {&plain_, &encrypted_}) {
        SCOPED_TRACE(s->name);
        PutUser(*s, kAliceUid, 524288000, 1073741824, 4096);
        ShareRecord share = Record(*s);
        Reset();
        testing::internal::CaptureStdout();
        const int rc = ORVAQuotaShareUserQuotaReservedGet(share.get(), "alice");
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(0, rc);
        const std::string dir = DirOf(*s);
        EXPECT_EQ("Path [" + dir + "] User name [alice] user quota reserved : 4096 Bytes\n"
                  "Path [" + dir + "] User name [alice] user quota used : 524288000 Bytes\n"
                  "Path [" + dir + "] User name [alice] user quota limit : 1073741824 Bytes\n",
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
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        // stdout on a pipe is fully buffered and _exit drops what the buffer
        // holds: only lines the call flushed reach the parent.
        const int rc = ORVAQuotaShareUserQuotaReservedGet(share.get(), "alice");
        _exit(rc == 0 ? 0 : 1);
    }
    close(pipefd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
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
        {"Failed to query usrquota path=" + encDir + ", user=alice, err=Input/output error"});

    // A share directory that is a file: btrfs by its volume, but no directory.
    const std::string file = btrfs_.mount + "/afile";
    std::ofstream(file) << "x";
    ORVASHARE fileShare = *plain.get();
    fileShare.path = const_cast<char *>(file.c_str());
    ExpectFailure(
        "directory does not open",
        [&] { return ORVAQuotaShareUserQuotaReservedGet(&fileShare, "alice"); }, 0x0900,
        {"Failed to open dir path=" + file + ", user=alice, err=Not a directory"});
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
    const std::string name(3000, 'u');
    AddUser(name, 2000, 100);
    ShareRecord share = Record(plain_);
    Reset();
    ASSERT_EQ(0, ORVAQuotaShareUserQuotaSet(share.get(), name.c_str(), 1));
    const std::vector<ksim_request> reqs = Requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ((std::vector<uint64_t>{2000, 0, 1048576}), Words(reqs[0]));
}

TEST_F(ShareUserQuotaTest, SetterRefusesADirectoryThatIsNoSubvolumeSilently) {
    ShareRecord share = Record(notSubvol_);
    ExpectFailure(
        "not a subvolume", [&] { return ORVAQuotaShareUserQuotaSet(share.get(), "alice", 1); },
        0x0D00, {});
    EXPECT_EQ(0, ksim_log_count());
}

TEST_F(ShareUserQuotaTest, SetterFailureNamesTheShareDirectory) {
    for (const Share *s : {&plain_, &encrypted_}) {
        ShareRecord share = Record(*s);
        ExpectFailure(
            "limit fails on " + s->name,
            [&] {
                ksim_fault_add(BTRFS_IOC_USRQUOTA_LIMIT, 1, EPERM);
                return ORVAQuotaShareUserQuotaSet(share.get(), "alice", 500);
            },
            0x2A00,
            {"Failed to share usrquota path=" + DirOf(*s) +
             ", user=alice, size=500M, err=Operation not permitted"});
    }
}

}  // namespace
