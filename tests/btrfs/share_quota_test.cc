// A btrfs share's own quota (its qgroup limit), through the library, the
// platform stand-in and the simulated kernel.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "btrfs/btrfs_ioctl.h"
#include "btrfs_world.h"
#include "kernelsim.h"
#include "orvaquota.h"
#include "orvasdk.h"
#include "world.h"

namespace {

using btrfstest::DirtyStack;
using btrfstest::g_encryptionStatusFault;
using btrfstest::g_requestFds;
using btrfstest::Lines;
using btrfstest::Messages;
using btrfstest::Requests;
using btrfstest::ShareRecord;
using btrfstest::Words;
using orva::btrfs::BTRFS_IOC_QGROUP_QUERY;
using orvatest::ErrCode;
using orvatest::OpenFdCount;

const std::vector<uint64_t> kZeroQgroupRecord(9, 0);

class ShareQuotaTest : public btrfstest::BtrfsWorld {
protected:
    void SetUp() override {
        World::SetUp();
        btrfs_ = AddVolume("vol1", "btrfs");
        plain_ = AddShare("music", btrfs_);
        encrypted_ = AddShare("secret", btrfs_, true, true);
        ext4_ = AddShare("docs", AddVolume("vol2", "ext4"));
        ext3_ = AddShare("old", AddVolume("vol3", "ext3"));
        Reset();
    }

    void PutQgroup(const Share &share, uint64_t used, uint64_t logical, uint64_t limit,
                   uint64_t reserved) {
        ksim_qgroup q = {used, logical, limit, reserved};
        ASSERT_EQ(0, ksim_btrfs_qgroup_put(DirOf(share).c_str(), &q));
    }

    Volume btrfs_;
    Share plain_, encrypted_, ext4_, ext3_;
};

TEST_F(ShareQuotaTest, ReaderByPathFillsAllThreeFields) {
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
        ORVA_QUOTA q = {-3.0f, 1, 2};
        DirtyStack();
        ASSERT_EQ(0, ORVAQuotaSubvolumeQuotaGet(plain_.path.c_str(), &q));
        EXPECT_EQ(c.mb, q.quota);
        EXPECT_EQ(4294967297u, q.used);
        EXPECT_EQ(8589934593u, q.usedLogical);
        EXPECT_EQ(Lines{}, Messages());
        const std::vector<ksim_request> reqs = Requests();
        ASSERT_EQ(1u, reqs.size());
        EXPECT_EQ(BTRFS_IOC_QGROUP_QUERY, reqs[0].cmd);
        EXPECT_EQ(plain_.path, reqs[0].target);
        EXPECT_EQ(kZeroQgroupRecord, Words(reqs[0]));
    }
}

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
    const Case cases[] = {
        {"no path", nullptr, true, 0, 0x0D00, {}},
        {"no record", plain_.path.c_str(), false, 0, 0x0D00, {}},
        {"path does not open", missing.c_str(), true, 0, 0x0900,
         {"Failed to get fd " + missing + ", err=No such file or directory\n"}},
        {"query fails", plain_.path.c_str(), true, EIO, 0x2A00,
         {"Failed to query qgroup " + plain_.path + ", err=Input/output error\n"}},
    };
    PutQgroup(plain_, 10, 20, 1048576, 0);
    for (const Case &c : cases) {
        ORVA_QUOTA q = {7.0f, 99, 98};
        ExpectFailure(
            c.what,
            [&] {
                if (c.faultErrno != 0) ksim_fault_add(BTRFS_IOC_QGROUP_QUERY, 1, c.faultErrno);
                return ORVAQuotaSubvolumeQuotaGet(c.path, c.withRecord ? &q : nullptr);
            },
            c.code, c.lines);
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
    ShareRecord share = Record(plain_);
    ORVASHARE noPath = *share.get();
    noPath.path = nullptr;
    ShareRecord ext4 = Record(ext4_);
    ShareRecord ext3 = Record(ext3_);
    ORVA_QUOTA q = {5.0f, 1, 2};
    struct Case {
        const char *what;
        ORVASHARE *share;
        ORVA_QUOTA *quota;
        int code;
    };
    const Case cases[] = {
        {"no share", nullptr, &q, 0x0D00},
        {"no share path", &noPath, &q, 0x0D00},
        {"no record", share.get(), nullptr, 0x0D00},
        {"ext4 share", ext4.get(), &q, 0xD900},
        {"ext3 share", ext3.get(), &q, 0xD900},
    };
    for (const Case &c : cases) {
        ExpectFailure(c.what, [&] { return ORVAQuotaShareQuotaGet(c.share, c.quota); }, c.code,
                      {});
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
    EXPECT_EQ(0.0f, q.quota);
    EXPECT_EQ(0u, q.usedLogical);
}

TEST_F(ShareQuotaTest, ShareDirectoryFailuresKeepThePlatformCode) {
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
        // The share quota functions word this failure their own way, without a
        // triple.
        {"plain-contents directory", &claimsEncrypted, 0, 0xF500, "Get EncPath failed."},
    };
    for (const Case &c : cases) {
        ORVA_QUOTA q = {5.0f, 1, 2};
        struct Call {
            const char *name;
            std::function<int()> call;
        };
        const Call calls[] = {
            {"get", [&] { return ORVAQuotaShareQuotaGet(c.share, &q); }},
        };
        for (const Call &call : calls) {
            ExpectFailure(
                std::string(c.what) + ", " + call.name,
                [&] {
                    g_encryptionStatusFault = c.statusFault;
                    const int rc = call.call();
                    g_encryptionStatusFault = 0;
                    return rc;
                },
                c.code, {c.line});
            EXPECT_EQ(0, ksim_log_count());
        }
        EXPECT_EQ(5.0f, q.quota);
    }
}

}  // namespace
