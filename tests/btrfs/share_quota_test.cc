// A btrfs share's own quota (its qgroup limit), through the library, the
// platform stand-in and the simulated kernel.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "btrfs/btrfs_ioctl.h"
#include "btrfs_world.h"
#include "kernelsim.h"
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
using orva::btrfs::BTRFS_IOC_QGROUP_QUERY;
using orvatest::ErrCode;
using orvatest::OpenFdCount;

// Expected payload of a quota query: nine 64-bit words, all zero. Comparing it with Words() of a
// request catches a query record that goes out only partly cleared.
const std::vector<uint64_t> kZeroQgroupRecord(9, 0);

// Fixture for the share quota tests. A test places kernel-side counts with PutQgroup, calls Reset,
// runs a library function, and then compares the messages, the requests and the runs of the fake
// tool with what it expects.
class ShareQuotaTest : public btrfstest::BtrfsWorld {
protected:
    // The base class comes first because the shares recorded here belong to it. Reset comes last,
    // so a test starts counting after this preparation.
    void SetUp() override {
        BtrfsWorld::SetUp();
        btrfs_tool_ = AddFakeTool("/sbin/btrfs");
        plainRec_ = Record(plain_);
        // A shallow copy of the record: apart from path, its pointers still belong to plainRec_,
        // which has to stay alive as long as noPath_ is used.
        noPath_ = *plainRec_.get();
        noPath_.path = nullptr;
        ext4Rec_ = Record(ext4_);
        ext3Rec_ = Record(ext3_);
        Reset();
    }

    // Gives the share's subvolume its counts, all in bytes, through the directory that DirOf
    // names. A failed ASSERT here leaves only this helper; the calling test carries on.
    void PutQgroup(const Share &share, uint64_t used, uint64_t logical, uint64_t limit,
                   uint64_t reserved) {
        ksim_qgroup q = {used, logical, limit, reserved};
        ASSERT_EQ(0, ksim_btrfs_qgroup_put(DirOf(share).c_str(), &q));
    }

    // Runs a printer with standard output captured: its result and what it
    // printed. Checks that it closed the directory it opened.
    static std::pair<int, std::string> Print(int (*printer)(ORVASHARE *), ORVASHARE *share) {
        // Descriptors are counted before the capture starts and again after it has ended, because
        // the capture holds descriptors of its own while it runs.
        const int fds = OpenFdCount();
        testing::internal::CaptureStdout();
        const int rc = printer(share);
        std::pair<int, std::string> result(rc, testing::internal::GetCapturedStdout());
        EXPECT_EQ(fds, OpenFdCount());
        return result;
    }

    // Tests ask it for its Runs(): an empty list shows that a call never got as far as starting
    // the tool.
    orvatest::FakeTool btrfs_tool_;
    // Records of the plain share, of it without a path, and of the shares off
    // btrfs.
    ShareRecord plainRec_;
    ORVASHARE noPath_{};
    ShareRecord ext4Rec_, ext3Rec_;
};

TEST_F(ShareQuotaTest, ReaderByPathFillsAllThreeFields) {
    // Limits are in bytes, results in MB of 1048576 bytes: 1572864 / 1048576 is 1.5, where an
    // integer division would give 1.
    struct Case {
        uint64_t limit;
        float mb;
    };
    // A limit that is no whole MB guards against dividing before the float
    // conversion.
    for (const Case &c : {Case{5368709120, 5120.0f}, Case{0, 0.0f}, Case{1572864, 1.5f}}) {
        SCOPED_TRACE(c.limit);
        // Counts beyond 32 bits guard against a narrowing copy.
        PutQgroup(plain_, 4294967297, 8589934593, c.limit, 4096);
        Reset();
        // None of the starting values equals an expected result, so a field the reader forgets to
        // write shows up.
        ORVA_QUOTA q = {-3.0f, 1, 2};
        DirtyStack();
        ASSERT_EQ(0, ORVAQuotaSubvolumeQuotaGet(plain_.path.c_str(), &q));
        EXPECT_EQ(c.mb, q.quota);
        // 4294967297 is 2^32 + 1 and 8589934593 is 2^33 + 1; cut to 32 bits, both would read 1.
        EXPECT_EQ(4294967297u, q.used);
        EXPECT_EQ(8589934593u, q.usedLogical);
        EXPECT_EQ(Lines{}, Messages());
        const std::vector<ksim_request> reqs = Requests();
        // An ASSERT rather than an EXPECT, since the lines below index the first request.
        ASSERT_EQ(1u, reqs.size());
        EXPECT_EQ(BTRFS_IOC_QGROUP_QUERY, reqs[0].cmd);
        EXPECT_EQ(plain_.path, reqs[0].target);
        EXPECT_EQ(kZeroQgroupRecord, Words(reqs[0]));
    }
}

// Once the reader has both a path and a record, a later failure must leave zeros in the record and
// not the caller's old values.
TEST_F(ShareQuotaTest, ReaderByPathFailuresLeaveEveryFieldZero) {
    const std::string missing = dir() + "/nowhere";
    struct Case {
        const char *what;
        const char *path;
        bool withRecord;
        int faultErrno;
        int code;
        Lines lines;
    };
    // A missing argument gives 0x0D00 without a line; a failed open gives 0x0900 and a failed
    // query 0x2A00, each with a line that names the path and the errno text.
    const Case cases[] = {
        {"no path", nullptr, true, 0, 0x0D00, {}},
        {"no record", plain_.path.c_str(), false, 0, 0x0D00, {}},
        {"path does not open", missing.c_str(), true, 0, 0x0900,
         {"Failed to get fd " + missing + ", err=No such file or directory\n"}},
        {"query fails", plain_.path.c_str(), true, EIO, 0x2A00,
         {"Failed to query qgroup " + plain_.path + ", err=Input/output error\n"}},
    };
    // The counts are nonzero, so zeros found after a failure cannot be the kernel's answer.
    PutQgroup(plain_, 10, 20, 1048576, 0);
    for (const Case &c : cases) {
        ORVA_QUOTA q = {7.0f, 99, 98};
        ExpectFailure(
            c.what,
            [&] {
                // The fault is armed inside the callback, right before the call it is meant for,
                // so it is in place whatever ExpectFailure does first.
                if (c.faultErrno != 0) ksim_fault_add(BTRFS_IOC_QGROUP_QUERY, 1, c.faultErrno);
                return ORVAQuotaSubvolumeQuotaGet(c.path, c.withRecord ? &q : nullptr);
            },
            c.code, c.lines);
        // Without a record q is never handed over and keeps 7, 99 and 98, so the zero checks apply
        // only to calls that had both arguments.
        if (c.path != nullptr && c.withRecord) {
            EXPECT_EQ(0.0f, q.quota) << c.what;
            EXPECT_EQ(0u, q.used) << c.what;
            EXPECT_EQ(0u, q.usedLogical) << c.what;
        }
    }
}

// Guards against a descriptor left open, one that a child tool would inherit,
// and one opened for writing.
TEST_F(ShareQuotaTest, ReaderByPathUsesAReadOnlyCloseOnExecDescriptor) {
    const std::string file = plain_.path + "/afile";
    // The temporary stream closes at the end of this statement, so it does not disturb the
    // descriptor count taken below. The reader accepts the file as a path and gets the counts of
    // the subvolume that holds it.
    std::ofstream(file) << "x";
    PutQgroup(plain_, 5, 6, 0, 0);
    for (const std::string &path : {plain_.path, file}) {
        SCOPED_TRACE(path);
        Reset();
        const int fds = OpenFdCount();
        ORVA_QUOTA q = {};
        ASSERT_EQ(0, ORVAQuotaSubvolumeQuotaGet(path.c_str(), &q));
        EXPECT_EQ(5u, q.used);
        EXPECT_EQ(fds, OpenFdCount());
        ASSERT_EQ(1u, g_requestFds.size());
        EXPECT_TRUE(g_requestFds[0].closeOnExec);
        EXPECT_EQ(O_RDONLY, g_requestFds[0].accessMode);
    }
}

TEST_F(ShareQuotaTest, ShareReaderReadsThroughTheShareDirectory) {
    for (const Share *s : {&plain_, &encrypted_}) {
        SCOPED_TRACE(s->name);
        // 1073741824 bytes are 1024 MB, the quota expected below for both shares.
        PutQgroup(*s, 333, 444, 1073741824, 0);
        ShareRecord share = Record(*s);
        Reset();
        ORVA_QUOTA q = {5.0f, 1, 2};
        ASSERT_EQ(0, ORVAQuotaShareQuotaGet(share.get(), &q));
        EXPECT_EQ(1024.0f, q.quota);
        EXPECT_EQ(333u, q.used);
        EXPECT_EQ(444u, q.usedLogical);
        const std::vector<ksim_request> reqs = Requests();
        ASSERT_EQ(1u, reqs.size());
        // An encrypted share is asked through its plain-contents directory.
        EXPECT_EQ(DirOf(*s), reqs[0].target);
    }
}

TEST_F(ShareQuotaTest, ShareReaderRefusesWithoutALine) {
    // One record serves all the cases. No refusal may write to it, so 5, 1 and 2 must survive the
    // whole loop.
    ORVA_QUOTA q = {5.0f, 1, 2};
    struct Case {
        const char *what;
        ORVASHARE *share;
        ORVA_QUOTA *quota;
        int code;
    };
    // The share reader refuses a share off btrfs with 0xD900 but logs nothing, unlike the printers
    // and the setter, which log a line with the share's name and fstype.
    const Case cases[] = {
        {"no share", nullptr, &q, 0x0D00},
        {"no share path", &noPath_, &q, 0x0D00},
        {"no record", plainRec_.get(), nullptr, 0x0D00},
        {"ext4 share", ext4Rec_.get(), &q, 0xD900},
        {"ext3 share", ext3Rec_.get(), &q, 0xD900},
    };
    for (const Case &c : cases) {
        ExpectFailure(c.what, [&] { return ORVAQuotaShareQuotaGet(c.share, c.quota); }, c.code,
                      {});
        // No request reached the simulated kernel: the arguments and the file system type are
        // judged before the query.
        EXPECT_EQ(0, ksim_log_count()) << c.what;
        // Refused before the record is touched.
        EXPECT_EQ(5.0f, q.quota) << c.what;
        EXPECT_EQ(1u, q.used) << c.what;
        EXPECT_EQ(2u, q.usedLogical) << c.what;
    }
}


TEST_F(ShareQuotaTest, ShareReaderFailsWithTheReaderByPath) {
    ShareRecord share = Record(plain_);
    ORVA_QUOTA q = {5.0f, 1, 2};
    ExpectFailure(
        "query fails",
        [&] {
            ksim_fault_add(BTRFS_IOC_QGROUP_QUERY, 1, ENOTCONN);
            return ORVAQuotaShareQuotaGet(share.get(), &q);
        },
        0x2A00,
        {"Failed to query qgroup " + plain_.path + ", err=Transport endpoint is not connected\n"});
    // Here the record is cleared, unlike after a refusal: the call got as far as the query, so the
    // old 5 and 2 must be gone.
    EXPECT_EQ(0.0f, q.quota);
    EXPECT_EQ(0u, q.usedLogical);
}

TEST_F(ShareQuotaTest, ShareDirectoryFailuresKeepThePlatformCode) {
    ORVA_QUOTA q = {5.0f, 1, 2};
    // The share quota functions word a missing plain-contents directory their
    // own way, without a triple.
    ExpectShareDirFailures(plain_, "Get EncPath failed.",
                           {{"get", [&](ORVASHARE *s) { return ORVAQuotaShareQuotaGet(s, &q); }},
                            {"get all", ORVAQuotaShareQuotaGetAll},
                            {"reserved", ORVAQuotaShareQuotaReservedGet},
                            {"set", [](ORVASHARE *s) { return ORVAQuotaShareQuotaSet(s, 1); }}});
    // With no share directory to work on, the setter must not start the tool and the reader must
    // not touch the caller's record.
    EXPECT_TRUE(btrfs_tool_.Runs().empty());
    EXPECT_EQ(5.0f, q.quota);
}

}  // namespace

namespace {

TEST_F(ShareQuotaTest, PrintersPrintTheirExactLines) {
    for (const Share *s : {&plain_, &encrypted_}) {
        SCOPED_TRACE(s->name);
        // Counts beyond 32 bits and beyond the signed range: guards against
        // printing them through a narrower or a signed conversion.
        PutQgroup(*s, 5368709120, 4294967296, UINT64_MAX, 7);
        ShareRecord share = Record(*s);
        Reset();
        const std::string dir = DirOf(*s);
        // The two printers differ in order and labels: this one prints on-disk use, logical use,
        // limit and reserved, with padded labels; the other prints reserved, used and limit and
        // leaves the logical count out. Narrowed to 32 bits, 5368709120 would print as 1073741824,
        // and a signed conversion would print the limit as -1.
        EXPECT_EQ(std::make_pair(0, "Path [" + dir + "] quota used (on disk) : 5368709120 Bytes\n"
                                    "Path [" + dir + "] quota used (logical) : 4294967296 Bytes\n"
                                    "Path [" + dir + "] quota limit          : "
                                    "18446744073709551615 Bytes\n"
                                    "Path [" + dir + "] quota reserved       : 7 Bytes\n"),
                  Print(ORVAQuotaShareQuotaGetAll, share.get()));
        EXPECT_EQ(std::make_pair(0, "Path [" + dir + "] quota reserved : 7 Bytes\n"
                                    "Path [" + dir + "] quota used : 5368709120 Bytes\n"
                                    "Path [" + dir + "] quota limit : 18446744073709551615 Bytes\n"),
                  Print(ORVAQuotaShareQuotaReservedGet, share.get()));
        EXPECT_EQ(Lines{}, Messages());
        const std::vector<ksim_request> reqs = Requests();
        // Each printer sends a query of its own, so two calls make two requests.
        ASSERT_EQ(2u, reqs.size());
        for (const ksim_request &r : reqs) {
            EXPECT_EQ(BTRFS_IOC_QGROUP_QUERY, r.cmd);
            EXPECT_EQ(dir, r.target);
            EXPECT_EQ(kZeroQgroupRecord, Words(r));
        }
    }
}

// Guards against the report staying in the stdio buffer: a caller that ends
// with _exit, or writes to descriptor 1 itself, would lose or reorder it.
TEST_F(ShareQuotaTest, PrintersFlushTheirLinesBeforeReturning) {
    // Four different counts, so that two fields swapped in the output cannot go unnoticed.
    PutQgroup(plain_, 1, 2, 3, 4);
    ShareRecord share = Record(plain_);
    const std::string out = btrfstest::OutputBeforeExit([&] {
        const int rc = ORVAQuotaShareQuotaReservedGet(share.get());
        // Past the stdio buffer: lines the first call left there come after it.
        if (write(STDOUT_FILENO, "--\n", 3) != 3) return -1;
        // The second printer runs only if the first succeeded; otherwise the first result is
        // passed on.
        return rc == 0 ? ORVAQuotaShareQuotaGetAll(share.get()) : rc;
    });
    const std::string dir = plain_.path;
    EXPECT_EQ("Path [" + dir + "] quota reserved : 4 Bytes\n"
              "Path [" + dir + "] quota used : 1 Bytes\n"
              "Path [" + dir + "] quota limit : 3 Bytes\n"
              "--\n"
              "Path [" + dir + "] quota used (on disk) : 1 Bytes\n"
              "Path [" + dir + "] quota used (logical) : 2 Bytes\n"
              "Path [" + dir + "] quota limit          : 3 Bytes\n"
              "Path [" + dir + "] quota reserved       : 4 Bytes\n",
              out);
}

// ExpectFailure sees nothing printed, every line at LOG_ERR with the current
// triple, and whatever was opened closed again.
TEST_F(ShareQuotaTest, PrinterFailuresPrintNothing) {
    ShareRecord enc = Record(encrypted_);
    // A share directory that is a file: btrfs by its volume, but no directory.
    const std::string file = btrfs_.mount + "/afile";
    std::ofstream(file) << "x";
    // Only path is replaced in this copy. It points into the local string file, which must outlive
    // every use of fileShare.
    ORVASHARE fileShare = *plainRec_.get();
    fileShare.path = const_cast<char *>(file.c_str());
    const std::string encDir = encrypted_.plainPath;
    struct Case {
        const char *what;
        ORVASHARE *share;
        std::function<void()> fault;
        int code;
        Lines lines;
    };
    // The rows follow a call from its arguments through the type test, the opening of the
    // directory and its descriptor to the query. The file share lies on the btrfs mount, so it
    // passes the type test and fails only when it is opened as a directory.
    const Case cases[] = {
        {"no share", nullptr, [] {}, 0x0D00, {}},
        {"no share path", &noPath_, [] {}, 0x0D00, {}},
        {"ext4 share", ext4Rec_.get(), [] {}, 0xD900, {"Share docs fstype:2 get quota failed.[0xD900 *]"}},
        {"ext3 share", ext3Rec_.get(), [] {}, 0xD900, {"Share old fstype:1 get quota failed.[0xD900 *]"}},
        {"directory does not open", &fileShare, [] {}, 0x0900,
         {"Failed to open dir " + file + ", err=Not a directory\n"}},
        {"directory gives no descriptor", enc.get(), [&] { FailDir(encDir, 0, EBADF); }, 0x0900,
         {"Failed to get fd " + encDir + ", err=Bad file descriptor\n"}},
        {"query fails", enc.get(), [] { ksim_fault_add(BTRFS_IOC_QGROUP_QUERY, 1, EIO); },
         0x2A00, {"Failed to query qgroup " + encDir + ", err=Input/output error\n"}},
    };
    for (const Case &c : cases) {
        for (auto printer : {ORVAQuotaShareQuotaGetAll, ORVAQuotaShareQuotaReservedGet}) {
            ExpectFailure(
                c.what,
                [&] {
                    // Armed anew for each printer, so that the second one meets the same fault as
                    // the first.
                    c.fault();
                    return printer(c.share);
                },
                c.code, c.lines);
        }
    }
}

TEST_F(ShareQuotaTest, SetterRunsTheToolWithTheSizeAndTheShareDirectory) {
    // The size goes to the tool in MB with an M suffix and is not converted to bytes, so even the
    // largest 64-bit number comes through unchanged.
    struct Case {
        const Share *share;
        unsigned long long mb;
        const char *size;
    };
    // No size has a meaning of its own: 0 and the largest go out as numbers.
    const Case cases[] = {
        {&plain_, 0, "0M"},
        {&plain_, 1024, "1024M"},
        {&plain_, 18446744073709551615ull, "18446744073709551615M"},
        {&encrypted_, 1024, "1024M"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // A new fake tool for each case, so that Runs() lists the run of this case alone.
        btrfs_tool_ = AddFakeTool("/sbin/btrfs");
        ShareRecord share = Record(*c.share);
        Reset();
        ASSERT_EQ(0, ORVAQuotaShareQuotaSet(share.get(), c.mb));
        EXPECT_EQ(Lines{}, Messages());
        // An encrypted share is set through its plain-contents directory.
        EXPECT_EQ((std::vector<std::vector<std::string>>{
                      {"/sbin/btrfs", "qgroup", "limit", c.size, DirOf(*c.share)}}),
                  btrfs_tool_.Runs());
        // The setter works through the tool only and sends the kernel no request itself.
        EXPECT_EQ(0, ksim_log_count());
    }
}

TEST_F(ShareQuotaTest, SetterRefusals) {
    struct Case {
        const char *what;
        ORVASHARE *share;
        int code;
        Lines lines;
    };
    const Case cases[] = {
        {"no share", nullptr, 0x0D00, {}},
        {"no share path", &noPath_, 0x0D00, {}},
        {"ext4 share", ext4Rec_.get(), 0xD900, {"Share docs fstype:2 set quota failed.[0xD900 *]"}},
        {"ext3 share", ext3Rec_.get(), 0xD900, {"Share old fstype:1 set quota failed.[0xD900 *]"}},
    };
    for (const Case &c : cases) {
        ExpectFailure(c.what, [&] { return ORVAQuotaShareQuotaSet(c.share, 5); }, c.code, c.lines);
        // Refused before the tool is started, so no limit can have changed.
        EXPECT_TRUE(btrfs_tool_.Runs().empty()) << c.what;
    }
}

// The line shows the error triple the exec helper left (its own code), then
// the code becomes 0x2A00.
TEST_F(ShareQuotaTest, SetterReportsAFailingTool) {
    ShareRecord share = Record(encrypted_);
    // The command line as the message words it. The full stop and space at the end come before the
    // errno text.
    const std::string words = "/sbin/btrfs qgroup limit 5M " + encrypted_.plainPath + ". ";
    struct Case {
        const char *what;
        bool present;
        int status;
        std::string line;
    };
    // A tool that ran and returned nonzero leaves 0xF100, whatever the status; one that could not
    // be started leaves 0xF200.
    const Case cases[] = {
        {"tool exits 1", true, 1, "[0xF100 *]Failed to " + words},
        {"tool exits 255", true, 255, "[0xF100 *]Failed to " + words},
        // errno tells why the tool did not start.
        {"no tool", false, 0, "[0xF200 *]Failed to " + words + "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The tool from SetUp or from the previous case goes first, so the last case really finds
        // none.
        remove(btrfs_tool_.path().c_str());
        if (c.present) AddFakeTool("/sbin/btrfs").Answer(c.status);
        Reset();
        EXPECT_EQ(-1, ORVAQuotaShareQuotaSet(share.get(), 5));
        EXPECT_EQ(0x2A00, ErrCode());
        const Lines lines = Messages();
        ASSERT_EQ(1u, lines.size());
        // After a tool that did run, the errno text at the end of the line is not fixed, so only
        // the part before it is compared. Without a tool the whole line must match.
        if (c.present) {
            EXPECT_EQ(c.line, lines[0].substr(0, c.line.size()));
        } else {
            EXPECT_EQ(c.line, lines[0]);
        }
        EXPECT_EQ(LOG_ERR, orvatest::CapturedLogs()[0].priority);
    }
}

}  // namespace
