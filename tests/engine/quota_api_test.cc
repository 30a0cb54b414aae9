// The per-share and per-volume functions over a btrfs share, an ext volume and
// a share on that ext volume (governed by the volume's store), read back from
// the store files and the simulated kernel.
#include <errno.h>
#include <sqlite3.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "as_user.h"
#include "btrfs/btrfs_ioctl.h"
#include "engine_world.h"
#include "store/store_rows.h"

namespace {

using enginetest::Kind;
using enginetest::kAlice;
using enginetest::kBig;
using enginetest::kBob;
using enginetest::kDave;
using enginetest::kNoRow;
using enginetest::kSmall;
using enginetest::kUntouchedMB;
using orvatest::ErrCode;
using orvatest::Messages;
using storetest::Exists;
using Lines = std::vector<std::string>;
using Gids = std::list<unsigned int>;
using QuotaMap = std::map<unsigned int, unsigned long long>;

constexpr unsigned long long kStale = 77;
constexpr uint64_t kUsed = 3 * 1048576 + 5;
constexpr uint64_t kGetQuotaCmd = 0x80000700;  // QCMD(Q_GETQUOTA, USRQUOTA)
constexpr uint64_t kSetQuotaCmd = 0x80000800;  // QCMD(Q_SETQUOTA, USRQUOTA)

class ApiTest : public enginetest::EngineWorld, public ::testing::WithParamInterface<Kind> {
protected:
    Kind kind() const { return GetParam(); }
    bool shareTarget() const { return kind() != Kind::kExtVolume; }
    ORVASHARE *share() { return kind() == Kind::kBtrfsShare ? btrfsRec.get() : extShareRec.get(); }
    uint64_t Limit(unsigned int uid) { return KernelLimitMB(kind(), uid); }
    std::string File() const { return StoreFile(kind()); }

    // Each function on the kind's target.
    int UsrGet(unsigned int uid, ORVA_QUOTA &q, unsigned long long *grp) {
        return shareTarget() ? ORVAQuotaUsrQuotaGet(share(), uid, q, grp)
                             : ORVAQuotaUsrQuotaGet(&extVol, uid, q, grp);
    }
    template <typename G>
    int GrpGet(const G &gids, unsigned long long &v) {
        return shareTarget() ? ORVAQuotaGrpQuotaGet(share(), gids, v)
                             : ORVAQuotaGrpQuotaGet(&extVol, gids, v);
    }
    int UsrSet(unsigned int uid, unsigned long long mb) {
        return shareTarget() ? ORVAQuotaUsrQuotaSet(share(), uid, mb)
                             : ORVAQuotaUsrQuotaSet(&extVol, uid, mb);
    }
    int GrpSet(unsigned int gid, unsigned long long mb) {
        return shareTarget() ? ORVAQuotaGrpQuotaSet(share(), gid, mb)
                             : ORVAQuotaGrpQuotaSet(&extVol, gid, mb);
    }
    int UsrEnum(QuotaMap &m) {
        return shareTarget() ? ORVAQuotaUsrQuotaEnum(share(), m)
                             : ORVAQuotaUsrQuotaEnum(&extVol, m);
    }
    int GrpEnum(QuotaMap &m) {
        return shareTarget() ? ORVAQuotaGrpQuotaEnum(share(), m)
                             : ORVAQuotaGrpQuotaEnum(&extVol, m);
    }

    // No store file anywhere: neither the target's nor one in a share's
    // metadata directory on the ext volume.
    void ExpectNoStore() {
        EXPECT_FALSE(Exists(shareStore));
        EXPECT_FALSE(Exists(volStore));
        EXPECT_FALSE(Exists(extShare.path + "/@eaDir"));
    }
};

TEST_P(ApiTest, GettersWithoutAStoreAnswerFromTheFilesystemAndCreateNothing) {
    PutKernel(kind(), kAlice, 1000, kUsed);
    const int fds = orvatest::OpenFdCount();

    ORVA_QUOTA q{};
    q.usedLogical = kStale;
    unsigned long long grp = kStale;
    ASSERT_EQ(UsrGet(kAlice, q, &grp), 0);
    EXPECT_EQ(q.quota, 0.0f);  // nothing configured, whatever the filesystem holds
    EXPECT_EQ(q.used, kUsed);
    EXPECT_EQ(q.usedLogical, kStale);
    EXPECT_EQ(grp, 0u);

    unsigned long long value = kStale;
    EXPECT_EQ(GrpGet(kBig, value), 0);
    EXPECT_EQ(GrpGet(Gids{kBig, kSmall}, value), 0);
    EXPECT_EQ(value, kStale);
    QuotaMap map{{5, 50}};
    EXPECT_EQ(UsrEnum(map), 0);
    EXPECT_EQ(GrpEnum(map), 0);
    EXPECT_EQ(map, (QuotaMap{{5, 50}}));

    ExpectNoStore();
    EXPECT_EQ(Limit(kAlice), 1000u);
    EXPECT_EQ(orvatest::OpenFdCount(), fds);
    EXPECT_EQ(Messages(), Lines{});
}

// Guards against a getter that answers "nothing configured" when it cannot
// read the usage either.
TEST_P(ApiTest, GetterWithoutAStoreFailsWithItsFilesystemRead) {
    const uint64_t readCmd = kind() == Kind::kBtrfsShare ? orva::btrfs::BTRFS_IOC_USRQUOTA_QUERY
                                                         : kGetQuotaCmd;
    ASSERT_EQ(ksim_fault_add(readCmd, 1, EIO), 0);
    ORVA_QUOTA q{};
    unsigned long long grp = kStale;
    orvatest::ErrReset();
    EXPECT_EQ(UsrGet(kAlice, q, &grp), -1);
    EXPECT_EQ(ksim_fault_pending(readCmd), 0);
    EXPECT_NE(ErrCode(), 0);  // the reader's code
    EXPECT_EQ(grp, kStale);
    ExpectNoStore();
}

// One administrator's session: group quotas, own quotas, a quota taken back,
// each step read back from the kernel and through the getters.
TEST_P(ApiTest, SettersWriteTheEffectiveQuotaAndGettersReadTheStore) {
    PutUntouched(kind(), {kAlice, kBob, kDave});
    const int fds = orvatest::OpenFdCount();

    // Members of big without an own row get its quota; dave is no member.
    ASSERT_EQ(GrpSet(kBig, 700), 0);
    EXPECT_EQ(Limit(kAlice), 700u);
    EXPECT_EQ(Limit(kBob), 700u);
    EXPECT_EQ(Limit(kDave), kUntouchedMB);
    EXPECT_TRUE(Exists(File()));

    // An own row wins even when smaller than the group's.
    ASSERT_EQ(UsrSet(kBob, 500), 0);
    EXPECT_EQ(Limit(kBob), 500u);

    // A group quota rewrites exactly the members without an own row.
    PutUntouched(kind(), {kAlice, kBob, kDave});
    ASSERT_EQ(GrpSet(kBig, 900), 0);
    EXPECT_EQ(Limit(kAlice), 900u);
    EXPECT_EQ(Limit(kBob), kUntouchedMB);
    EXPECT_EQ(Limit(kDave), kUntouchedMB);

    // A quota of 0 deletes the row: the group rule decides again.
    ASSERT_EQ(UsrSet(kBob, 0), 0);
    EXPECT_EQ(Limit(kBob), 900u);
    EXPECT_EQ(storetest::ReadRows(File(), "user_quota"), storetest::RawRows{});

    ASSERT_EQ(UsrSet(kAlice, 300), 0);
    ASSERT_EQ(GrpSet(kSmall, 2000), 0);  // alice keeps her own 300
    EXPECT_EQ(Limit(kAlice), 300u);

    PutKernel(kind(), kAlice, 300, kUsed);
    ORVA_QUOTA q{};
    unsigned long long grp = kStale;
    ASSERT_EQ(UsrGet(kAlice, q, &grp), 0);
    EXPECT_EQ(q.quota, 300.0f);
    EXPECT_EQ(q.used, kUsed);
    EXPECT_EQ(grp, 2000u);
    ASSERT_EQ(UsrGet(kBob, q, nullptr), 0);
    EXPECT_EQ(q.quota, 0.0f);  // the getter reports the own row, not the effective quota

    unsigned long long value = kStale;
    EXPECT_EQ(GrpGet(kBig, value), 0);
    EXPECT_EQ(value, 900u);
    EXPECT_EQ(GrpGet(kNoRow, value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(GrpGet(Gids{kNoRow, kBig, kSmall}, value), 0);
    EXPECT_EQ(value, 2000u);

    // The enumerators merge into the caller's map.
    QuotaMap users{{kAlice, 1}, {kBob, 2}, {9999, 3}};
    ASSERT_EQ(UsrEnum(users), 0);
    EXPECT_EQ(users, (QuotaMap{{kAlice, 300}, {kBob, 2}, {9999, 3}}));
    QuotaMap groups{{kBig, 1}, {7, 7}};
    ASSERT_EQ(GrpEnum(groups), 0);
    EXPECT_EQ(groups, (QuotaMap{{7, 7}, {kSmall, 2000}, {kBig, 900}}));

    if (kind() == Kind::kExtShare) {
        // The share's setters wrote the volume's store; no store of its own.
        EXPECT_FALSE(Exists(extShare.path + "/@eaDir"));
        QuotaMap fromVolume;
        ASSERT_EQ(ORVAQuotaUsrQuotaEnum(&extVol, fromVolume), 0);
        EXPECT_EQ(fromVolume, (QuotaMap{{kAlice, 300}}));
    }
    EXPECT_EQ(orvatest::OpenFdCount(), fds);
    // big lists a member nobody knows: each refresh of big says so and goes on.
    EXPECT_EQ(Messages(), Lines(2, "Failed to get uid of ghost [0x1A00 *]"));
}

TEST_P(ApiTest, ArgumentsAreRefusedBeforeAnythingIsOpened) {
    ORVA_QUOTA q{};
    unsigned long long value = kStale;
    QuotaMap map;
    ORVASHARE *noShare = nullptr;
    ORVAVOLInfo *noVolume = nullptr;
    char name[] = "s1";
    ORVASHARE noPath{}, noName{};
    noPath.name = name;
    noName.path = &btrfsShare.path[0];
    std::vector<std::pair<std::string, std::function<int()>>> calls = {
        {"empty gid list", [&] { return GrpGet(Gids{}, value); }},
    };
    // Only uids above 1024, save 50000, may carry a quota.
    for (unsigned int uid : {0u, 1000u, 1024u, 50000u}) {
        calls.push_back({"uid " + std::to_string(uid), [this, uid] { return UsrSet(uid, 500); }});
    }
    if (shareTarget()) {
        // A missing record, and records without a path or a name.
        for (ORVASHARE *bad : {noShare, &noPath, &noName}) {
            const std::string what = bad == nullptr    ? "null share: "
                                     : bad == &noPath ? "no path: "
                                                      : "no name: ";
            calls.push_back({what + "UsrGet",
                             [&, bad] { return ORVAQuotaUsrQuotaGet(bad, kAlice, q, nullptr); }});
            calls.push_back({what + "GrpGet", [&, bad] { return ORVAQuotaGrpQuotaGet(bad, kBig, value); }});
            calls.push_back({what + "UsrSet", [bad] { return ORVAQuotaUsrQuotaSet(bad, kAlice, 1); }});
            calls.push_back({what + "GrpSet", [bad] { return ORVAQuotaGrpQuotaSet(bad, kBig, 1); }});
            calls.push_back({what + "UsrEnum", [&, bad] { return ORVAQuotaUsrQuotaEnum(bad, map); }});
            calls.push_back({what + "GrpEnum", [&, bad] { return ORVAQuotaGrpQuotaEnum(bad, map); }});
            calls.push_back({what + "Remove", [bad] { return ORVAQuotaUsrQuotaRemove(bad); }});
        }
    } else {
        calls.push_back({"null volume: UsrGet",
                         [&] { return ORVAQuotaUsrQuotaGet(noVolume, kAlice, q, nullptr); }});
        calls.push_back({"null volume: GrpGet",
                         [&] { return ORVAQuotaGrpQuotaGet(noVolume, Gids{kBig}, value); }});
        calls.push_back({"null volume: UsrSet",
                         [&] { return ORVAQuotaUsrQuotaSet(noVolume, kAlice, 1); }});
        calls.push_back({"null volume: GrpSet",
                         [&] { return ORVAQuotaGrpQuotaSet(noVolume, kBig, 1); }});
        calls.push_back({"null volume: UsrEnum",
                         [&] { return ORVAQuotaUsrQuotaEnum(noVolume, map); }});
        calls.push_back({"null volume: GrpEnum",
                         [&] { return ORVAQuotaGrpQuotaEnum(noVolume, map); }});
    }
    for (const auto &c : calls) {
        SCOPED_TRACE(c.first);
        orvatest::ErrReset();
        EXPECT_EQ(c.second(), -1);
        EXPECT_EQ(ErrCode(), 0x0D00);
    }
    EXPECT_EQ(value, kStale);
    ExpectNoStore();
    EXPECT_EQ(Messages(), Lines{});
}

// Guards against a setter that reaches the filesystem although its store
// could not take the change.
TEST_P(ApiTest, SetterWhoseStoreCannotBeOpenedChangesNothing) {
    PutUntouched(kind(), {kAlice, kBob});
    // A directory where the store file belongs: SQLite cannot open it. A
    // share's metadata directory exists only once a look-up has made it.
    const std::string dir = File().substr(0, File().rfind('/'));
    ASSERT_TRUE(mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST);
    ASSERT_EQ(mkdir(File().c_str(), 0700), 0);
    const int fds = orvatest::OpenFdCount();
    orvatest::ErrReset();
    EXPECT_EQ(UsrSet(kAlice, 500), -1);
    EXPECT_EQ(ErrCode(), 0x0900);
    EXPECT_EQ(GrpSet(kBig, 500), -1);
    EXPECT_EQ(Limit(kAlice), kUntouchedMB);
    EXPECT_EQ(Limit(kBob), kUntouchedMB);
    // The getters and enumerators find a store and report that it cannot be
    // opened, rather than answering as if nothing were configured.
    ORVA_QUOTA q{};
    EXPECT_EQ(UsrGet(kAlice, q, nullptr), -1);
    unsigned long long value = kStale;
    EXPECT_EQ(GrpGet(kBig, value), -1);
    EXPECT_EQ(GrpGet(Gids{kBig, kSmall}, value), -1);
    EXPECT_EQ(value, kStale);
    QuotaMap map;
    EXPECT_EQ(UsrEnum(map), -1);
    EXPECT_EQ(GrpEnum(map), -1);
    EXPECT_EQ(orvatest::OpenFdCount(), fds);
}

// Guards against a setter that writes the filesystem although the store
// refused the change: the effective quota it would write is the old one.
TEST_P(ApiTest, SetterWhoseStoreRefusesTheChangeWritesNothing) {
    ASSERT_EQ(GrpSet(kBig, 700), 0);
    PutUntouched(kind(), {kAlice, kBob});
    for (const std::string table : {"user_quota", "group_quota"}) {
        storetest::ExecSql(File(), "CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table +
                                       " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    orvatest::ClearLogs();
    orvatest::ErrReset();
    EXPECT_EQ(UsrSet(kAlice, 500), -1);
    EXPECT_EQ(ErrCode(), 0x2A00);
    EXPECT_EQ(GrpSet(kBig, 900), -1);
    EXPECT_EQ(Limit(kAlice), kUntouchedMB);
    EXPECT_EQ(Limit(kBob), kUntouchedMB);
    EXPECT_EQ(storetest::ReadRows(File(), "user_quota"), storetest::RawRows{});
    EXPECT_EQ(storetest::ReadRows(File(), "group_quota"), (storetest::RawRows{{kBig, 700}}));
    EXPECT_EQ(Messages(), (Lines{"Update id=1026 quota=500 failed (err=19)",
                                 "Update id=2002 quota=900 failed (err=19)"}));
}

// The change stays in the store when the filesystem refuses the write, and
// the setter reports the failure.
TEST_P(ApiTest, SetterWhoseWriteFailsKeepsTheChange) {
    const uint64_t limitCmd = kind() == Kind::kBtrfsShare ? orva::btrfs::BTRFS_IOC_USRQUOTA_LIMIT
                                                          : kSetQuotaCmd;
    PutUntouched(kind(), {kAlice, kBob});
    struct Case {
        const char *what;
        std::function<int()> set;
        unsigned int refused;  // the one user written, whose write is refused
        const char *table;
        storetest::RawRows rows;
    } cases[] = {
        {"user", [this] { return UsrSet(kAlice, 500); }, kAlice, "user_quota", {{kAlice, 500}}},
        // Of big's members only bob is written: alice has her own row now.
        {"group", [this] { return GrpSet(kBig, 700); }, kBob, "group_quota", {{kBig, 700}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ClearLogs();
        ASSERT_EQ(ksim_fault_add(limitCmd, 1, EIO), 0);
        EXPECT_EQ(c.set(), -1);
        EXPECT_EQ(ksim_fault_pending(limitCmd), 0);
        EXPECT_EQ(Limit(c.refused), kUntouchedMB);
        EXPECT_EQ(storetest::ReadRows(File(), c.table), c.rows);
        const Lines lines = Messages();
        const std::string dumped =
            std::string("Failed to dump quota for ") + (c.refused == kAlice ? "alice" : "bob");
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string &l) { return l.find(dumped) == 0; }),
                  1)
            << ::testing::PrintToString(lines);
    }
}

// Guards against a setter that writes "no limit" or a group's quota for a
// user whose own row cannot be read.
TEST_P(ApiTest, SettersWriteNothingForAUserWhoseRowCannotBeRead) {
    AddUser("erin", 5000, 100);
    AddGroup("late", 2500, {"erin"});
    {
        ORVAQuotaDB store;
        ASSERT_TRUE(OpenStore(kind(), store));
    }
    storetest::RawRows many;
    for (sqlite3_int64 id = 1025; id <= 5000; ++id) many[id] = id;
    storetest::PutRows(File(), "user_quota", many);
    ASSERT_TRUE(storetest::ZeroLastLeaf(File(), "user_quota"));
    PutUntouched(kind(), {5000});
    orvatest::ClearLogs();

    EXPECT_EQ(GrpSet(2500, 800), -1);
    EXPECT_EQ(Limit(5000), kUntouchedMB);
    const Lines lines = Messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Failed to calculate quota for erin [0x2A00 *]");
    // The group's row was written all the same.
    EXPECT_EQ(storetest::ReadRows(File(), "group_quota"), (storetest::RawRows{{2500, 800}}));
}

// Guards against readers that answer "nothing configured" when the store they
// found cannot answer.
TEST_P(ApiTest, ReadersReportWhatAnExistingStoreCannotAnswer) {
    ASSERT_EQ(UsrSet(kAlice, 300), 0);
    storetest::ExecSql(File(), "DROP TABLE group_quota");
    orvatest::ClearLogs();
    ORVA_QUOTA q{};
    unsigned long long value = kStale, grp = kStale;
    QuotaMap map{{5, 50}};
    struct Case {
        const char *what;
        std::function<int()> call;
        std::string line;  // the line of the failing step, its triple cut off
    } cases[] = {
        {"user nobody knows", [&] { return UsrGet(4242, q, nullptr); },
         "Failed to get user by uid=4242 [0x"},
        {"group quota beside the user's", [&] { return UsrGet(kAlice, q, &grp); },
         "Failed to prepare SELECT MAX(quota_mb) FROM group_quota WHERE id == ? OR id == ?"},
        {"one group", [&] { return GrpGet(kBig, value); },
         "Failed to prepare SELECT quota_mb FROM group_quota WHERE id == @id;"},
        {"groups", [&] { return GrpGet(Gids{kBig, kSmall}, value); },
         "Failed to prepare SELECT MAX(quota_mb) FROM group_quota WHERE id == ? OR id == ?"},
        {"group rows", [&] { return GrpEnum(map); }, "Failed to prepare SELECT * FROM group_quota"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ClearLogs();
        EXPECT_EQ(c.call(), -1);
        const Lines lines = Messages();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().find(c.line), 0u) << lines.front();
    }
    EXPECT_EQ(value, kStale);
    EXPECT_EQ(grp, kStale);
    EXPECT_EQ(map, (QuotaMap{{5, 50}}));
}

INSTANTIATE_TEST_SUITE_P(Targets, ApiTest,
                         ::testing::Values(Kind::kBtrfsShare, Kind::kExtVolume, Kind::kExtShare),
                         [](const ::testing::TestParamInfo<Kind> &i) {
                             return std::string(enginetest::KindName(i.param));
                         });

class ShareApiTest : public enginetest::EngineWorld {};

TEST_F(ShareApiTest, EncryptedShareWithoutAStoreReadsThePlainDirectory) {
    const Share enc = AddShare("secret", btrfs, true, true);
    ksim_usrquota u{};
    u.used_bytes = kUsed;
    u.limit_bytes = 64ULL << 20;
    ASSERT_EQ(ksim_btrfs_usr_put(enc.plainPath.c_str(), kAlice, &u), 0);
    orvatest::ShareRecord rec = ShareOf("secret");
    ORVA_QUOTA q{};
    ASSERT_EQ(ORVAQuotaUsrQuotaGet(rec.get(), kAlice, q, nullptr), 0);
    EXPECT_EQ(q.used, kUsed);
    EXPECT_EQ(q.quota, 0.0f);
    EXPECT_EQ(Messages(), Lines{});
}

// The getters decide where the store is by the share's volume, as Open does;
// a share on no known volume is a failure, not a share without a store.
TEST_F(ShareApiTest, ShareOnNoVolumeIsAFailureOfTheGetters) {
    char name[] = "lost", path[] = "/nonexistent-volume/lost";
    ORVASHARE lost{};
    lost.name = name;
    lost.path = path;
    ORVA_QUOTA q{};
    unsigned long long value = kStale;
    QuotaMap map;
    EXPECT_EQ(ORVAQuotaUsrQuotaGet(&lost, kAlice, q, nullptr), -1);
    const int code = ErrCode();
    EXPECT_NE(code, 0);
    EXPECT_EQ(ORVAQuotaGrpQuotaGet(&lost, kBig, value), -1);
    EXPECT_EQ(ORVAQuotaUsrQuotaEnum(&lost, map), -1);
    EXPECT_EQ(value, kStale);
    char triple[16];
    snprintf(triple, sizeof(triple), "[0x%04X *]", static_cast<unsigned>(code));
    EXPECT_EQ(Messages(),
              Lines(3, "Failed to get volume info of /nonexistent-volume/lost " + std::string(triple)));
}

// Only a store file that is certainly absent means "no store": one whose
// existence cannot be told is opened, and its failure reported.
TEST_F(ShareApiTest, StoreWhoseExistenceCannotBeToldIsNotTakenAsAbsent) {
    const std::string file = dir() + "/plain-file";
    FILE *f = fopen(file.c_str(), "w");  // a regular file where a directory belongs
    ASSERT_NE(f, nullptr);
    fclose(f);
    ORVAVOLInfo vol = extVol;
    snprintf(vol.mountPath, sizeof(vol.mountPath), "%s", file.c_str());
    PutKernel(Kind::kExtVolume, kAlice, 1000, kUsed);
    ORVA_QUOTA q{};
    unsigned long long value = kStale;
    QuotaMap map;
    EXPECT_EQ(ORVAQuotaUsrQuotaGet(&vol, kAlice, q, nullptr), -1);
    EXPECT_EQ(ORVAQuotaGrpQuotaGet(&vol, kBig, value), -1);
    EXPECT_EQ(ORVAQuotaUsrQuotaEnum(&vol, map), -1);
    EXPECT_EQ(ErrCode(), 0x0900);
    EXPECT_EQ(Messages(),
              Lines(3, "Failed to open " + file + "/orvaquota.db (unable to open database file)"));
}

TEST_F(ShareApiTest, RemovingAStoreTwiceSucceedsBothTimes) {
    ASSERT_EQ(ORVAQuotaUsrQuotaSet(btrfsRec.get(), kAlice, 500), 0);
    ASSERT_TRUE(Exists(shareStore));
    EXPECT_EQ(ORVAQuotaUsrQuotaRemove(btrfsRec.get()), 0);
    EXPECT_FALSE(Exists(shareStore));
    EXPECT_EQ(ORVAQuotaUsrQuotaRemove(btrfsRec.get()), 0);
    // The filesystem keeps what the store had configured.
    EXPECT_EQ(KernelLimitMB(Kind::kBtrfsShare, kAlice), 500u);
    EXPECT_EQ(Messages(), Lines{});

    // Anything but a missing file is a failure.
    ASSERT_EQ(mkdir(shareStore.c_str(), 0700), 0);
    orvatest::ErrReset();
    EXPECT_EQ(ORVAQuotaUsrQuotaRemove(btrfsRec.get()), -1);
    EXPECT_EQ(ErrCode(), 0x3900);
    EXPECT_EQ(Messages(), Lines{"Failed to remove " + shareStore + " (Is a directory)"});
}

// Guards against a removal that takes a relative share path from the current
// directory: the store that lies at that relative place must survive.
TEST_F(ShareApiTest, RemovalRefusesASharePathThatIsNotAbsolute) {
    ASSERT_EQ(ORVAQuotaUsrQuotaSet(btrfsRec.get(), kAlice, 500), 0);
    ASSERT_TRUE(Exists(shareStore));
    const size_t slash = btrfsShare.path.rfind('/');
    ASSERT_NE(slash, std::string::npos);
    std::string relative = btrfsShare.path.substr(slash + 1);
    ORVASHARE rec{};
    rec.name = &btrfsShare.name[0];
    rec.path = &relative[0];

    orva::UniqueFd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(here) << strerror(errno);
    ASSERT_EQ(chdir(btrfsShare.path.substr(0, slash).c_str()), 0) << strerror(errno);
    orvatest::ErrReset();
    const int rc = ORVAQuotaUsrQuotaRemove(&rec);
    const int code = ErrCode();
    ASSERT_EQ(fchdir(here.get()), 0) << strerror(errno);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(code, 0x0D00);
    EXPECT_EQ(storetest::ReadRows(shareStore, "user_quota"), (storetest::RawRows{{kAlice, 500}}));
    EXPECT_EQ(Messages(), Lines{});
}

// A database that a share user makes at path: the schema of a store and
// rows that give that user 16T and another user 1M. It replaces whatever the
// user may remove at path. Empty on success, else what failed.
std::string MakeOwnStore(const std::string &path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return "cannot remove " + path;
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        const std::string sql =
            "CREATE TABLE user_quota(id INTEGER PRIMARY KEY, quota_mb INTEGER NOT NULL);"
            "CREATE TABLE group_quota(id INTEGER PRIMARY KEY, quota_mb INTEGER NOT NULL);"
            "INSERT INTO user_quota VALUES(" + std::to_string(kAlice) + ", 16777216), (" +
            std::to_string(kBob) + ", 1);";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
    return rc == SQLITE_OK ? "" : "cannot make " + path;
}

// Guards against a share user setting their own quota through a planted store:
// alice makes the share's "@eaDir" before its first store exists, so root's
// store would be made in her directory, where she can replace it with a
// database of her own (16T for her, 1M for bob) that the next sync enforces.
TEST_F(ShareApiTest, StorePlantedByAShareUserSetsNoQuota) {
    const std::string eaDir = btrfsShare.path + "/@eaDir";
    ASSERT_EQ(chmod(btrfsShare.path.c_str(), 0777), 0);
    orvatest::OpenWayTo(btrfsShare.path);
    PutUntouched(Kind::kBtrfsShare, {kAlice, kBob});
    ASSERT_EQ(orvatest::AsUser(kAlice, [&] {
                  return mkdir(eaDir.c_str(), 0755) == 0 ? std::string() : strerror(errno);
              }),
              "");

    // The first store is not made in her directory.
    orvatest::ErrReset();
    EXPECT_EQ(ORVAQuotaUsrQuotaSet(btrfsRec.get(), kBob, 500), -1);
    EXPECT_EQ(ErrCode(), 0x0900);
    EXPECT_EQ(Messages(), (Lines{"Refused " + eaDir + " owned by uid " + std::to_string(kAlice) +
                                     " with mode 0755",
                                 "Failed to open " + shareStore + " (unable to open database file)"}));
    EXPECT_EQ(storetest::Listing(eaDir), std::set<std::string>{});

    // Her own database where the store would be is not used by a sync, nor by
    // a refresh that opens every store of the system.
    ASSERT_EQ(orvatest::AsUser(kAlice, [&] { return MakeOwnStore(shareStore); }), "");
    const std::string planted = storetest::ReadFile(shareStore);
    orvatest::ClearLogs();
    EXPECT_EQ(ORVAQuotaShareQuotaSync(btrfsRec.get()), -1);
    ORVAQuotaUsrQuotaRefresh(kAlice);
    ORVAQuotaUsrQuotaRefresh(kBob);
    EXPECT_EQ(KernelLimitMB(Kind::kBtrfsShare, kAlice), kUntouchedMB);
    EXPECT_EQ(KernelLimitMB(Kind::kBtrfsShare, kBob), kUntouchedMB);
    EXPECT_TRUE(storetest::ReadFile(shareStore) == planted) << "the planted store was written";
}

// Guards against a removal that follows a link: a share user points the
// share's "@eaDir" at another share's, and removing the first share's store
// (or cleaning the share) must not delete the other share's store.
TEST_F(ShareApiTest, RemovalDoesNotFollowALinkToAnotherSharesStore) {
    const Share other = AddShare("s2", btrfs);
    orvatest::ShareRecord otherRec = ShareOf("s2");
    const std::string otherStore = other.path + "/@eaDir/ORVA@.quota";
    ASSERT_EQ(ORVAQuotaUsrQuotaSet(otherRec.get(), kAlice, 500), 0);
    ASSERT_EQ(ORVAQuotaUsrQuotaSet(btrfsRec.get(), kBob, 600), 0);
    const std::string eaDir = btrfsShare.path + "/@eaDir";
    ASSERT_EQ(chmod(btrfsShare.path.c_str(), 0777), 0);
    orvatest::OpenWayTo(btrfsShare.path);
    ASSERT_EQ(orvatest::AsUser(kAlice, [&] {
                  return rename(eaDir.c_str(), (eaDir + ".old").c_str()) == 0 &&
                                 symlink((other.path + "/@eaDir").c_str(), eaDir.c_str()) == 0
                             ? std::string()
                             : strerror(errno);
              }),
              "");
    struct Case {
        const char *what;
        int (*call)(ORVASHARE *);
        int code;
        Lines lines;
    } cases[] = {
        {"remove", ORVAQuotaUsrQuotaRemove, 0x3900,
         {"Failed to remove " + shareStore + " (Too many levels of symbolic links)"}},
        {"clean", ORVAQuotaShareQuotaClean, 0x0900,
         {"Failed to open " + shareStore + " (unable to open database file)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ClearLogs();
        orvatest::ErrReset();
        EXPECT_EQ(c.call(btrfsRec.get()), -1);
        EXPECT_EQ(ErrCode(), c.code);
        EXPECT_EQ(Messages(), c.lines);
        EXPECT_EQ(storetest::ReadRows(otherStore, "user_quota"), (storetest::RawRows{{kAlice, 500}}));
    }
}

}  // namespace
