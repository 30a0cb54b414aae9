// The rules of src/rules that the library and the tool share: the group list
// of a user as gids, the effective quota, the share directory, the store that
// governs a share, and the codes of failed quota requests.
#include <errno.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effective_quota_rule.h"
#include "kernel_quota_request.h"
#include "orva_errors.h"
#include "orvacore.h"
#include "platform_seam.h"
#include "share_dir_rule.h"
#include "store_place_rule.h"
#include "world.h"

namespace {

using orvatest::Messages;
using platformseam::Answer;
using platformseam::CallsOf;
using Lines = std::vector<std::string>;

// Rows held in memory; a uid in failUser fails its row query.
class Rows final : public orva::QuotaRows {
public:
    std::map<unsigned int, unsigned long long> users, groups;
    // 0 means that no query fails, as long as a case does not ask for uid 0.
    unsigned int failUser = 0;
    std::vector<std::list<unsigned int>> asked;  // the gid lists GroupMax was given

    // Returns 1 for a row, 0 for none and -1 for a failure. A stored 0 and a missing row both give
    // value 0, so only the result tells "no limit" from "no row of his own"; a failure leaves
    // value alone.
    int UserRow(unsigned int uid, unsigned long long &value) override {
        if (uid == failUser) {
            OLIBCErrSetEx(orva::kErrOperationFailed, "rows", 1);
            return -1;
        }
        auto it = users.find(uid);
        value = it != users.end() ? it->second : 0;
        return it != users.end() ? 1 : 0;
    }
    // Starts from 0 and takes the largest row among the gids, so a gid without a row adds nothing:
    // gids 1001 and 1002 with rows 900 and 1200 give 1200, and an empty list gives 0.
    bool GroupMax(const std::list<unsigned int> &gids, unsigned long long &value) override {
        asked.push_back(gids);
        value = 0;
        for (unsigned int g : gids) {
            auto it = groups.find(g);
            if (it != groups.end() && it->second > value) value = it->second;
        }
        return true;
    }
};

// A group list of the given entries; a null pointer stands for a null entry.
POLIBCSZLIST ListOf(const std::vector<const char *> &entries) {
    // One slot more than needed, so that an empty vector does not ask for a list of size 0.
    POLIBCSZLIST list = OLIBCSzListAlloc(static_cast<int>(entries.size()) + 1);
    for (const char *e : entries) {
        OLIBCSzListPush(&list, e != nullptr ? e : "placeholder");
        // The entry is pushed as text first so that nItem counts it; then its string is freed and
        // the slot cleared, which leaves a null in the middle of a list of the right length.
        if (e == nullptr) {
            free(list->pszItem[list->nItem - 1]);
            list->pszItem[list->nItem - 1] = nullptr;
        }
    }
    return list;
}

// The seam's answers and the log outlive a case, so both are cleared before each one, and the
// answers again afterwards so that none reaches another test.
class Rules : public ::testing::Test {
protected:
    void SetUp() override {
        platformseam::Reset();
        orvatest::ClearLogs();
    }
    void TearDown() override { platformseam::Reset(); }
    // Every user's group list is entries (null: the list cannot be had).
    void GroupsAre(const std::vector<const char *> *entries) {
        // The lambda keeps the pointer, not a copy: the vector must live until the answer is
        // replaced or reset. Each call builds a new list, because the code under test frees the
        // one it gets.
        Answer<decltype(OLIBGroupInfoListGet)>("OLIBGroupInfoListGet", [entries](const char *, int) {
            if (entries == nullptr) {
                OLIBCErrSetEx(0xF300, "seam", 1);
                return static_cast<POLIBCSZLIST>(nullptr);
            }
            return ListOf(*entries);
        });
    }
    // answer is 1 for a member, 0 for none and -1 for a test that failed.
    void AdminIs(int answer) {
        Answer<decltype(OLIBGroupIsAdminGroupMem)>("OLIBGroupIsAdminGroupMem",
                                                  [answer](const char *, int) { return answer; });
    }
    char name_[6] = "alice";
    // 2001 is the uid that the cases use as the key of her own row.
    ORVAUSER alice_{name_, 2001, 1001};
};

// A null entry or one without leading digits is gid 0, as the library has
// always read it; the tool once crashed on a null entry.
TEST_F(Rules, GroupEntriesAreGidsWithNullAndTextAsZero) {
    const std::vector<const char *> entries{"1001", nullptr, "abc", "12x", "4294967295"};
    GroupsAre(&entries);
    // The 7 must be gone afterwards, which shows that a successful call replaces the list and does
    // not append to it.
    std::list<unsigned int> gids{7};
    ASSERT_TRUE(orva::UserGids(alice_, gids));
    // Order and duplicates are kept: null and "abc" each give a 0, "12x" stops at the x and gives
    // 12, and the largest 32-bit value comes through whole.
    EXPECT_EQ(gids, (std::list<unsigned int>{1001, 0, 0, 12, 4294967295u}));
    EXPECT_EQ(CallsOf("OLIBGroupInfoListGet"),
              (std::vector<std::vector<std::string>>{{"\"alice\"", "0"}}));
    EXPECT_EQ(CallsOf("OLIBCSzListFree").size(), 1u);

    // A list that cannot be had leaves gids alone and the platform's code set.
    GroupsAre(nullptr);
    EXPECT_FALSE(orva::UserGids(alice_, gids));
    EXPECT_EQ(gids, (std::list<unsigned int>{1001, 0, 0, 12, 4294967295u}));
    EXPECT_EQ(OLIBCErrGet(), 0xF300);
    // UserGids logs nothing itself; the message about unreadable groups shows up in the
    // EffectiveQuota cases.
    EXPECT_EQ(Messages(), Lines{});
}

// The cases pin the order of decisions: an administrator gets 0 whatever the rows say, then the
// user's own row counts, and only then the groups. In "largest group" the membership answer is 0,
// uid 2001 has no row, and of 900 and 1200 the 1200 is written.
TEST_F(Rules, EffectiveQuotaOfEachKindOfUser) {
    // none is a list without entries, which means no limit; a null pointer in a case means that
    // reading the list fails, which is an error.
    const std::vector<const char *> staff{"1001", "1002"}, withNull{"1001", nullptr}, none{};
    const struct Case {
        const char *what;
        int admin;                                   // the membership test's answer
        const std::vector<const char *> *groups;     // null: the list cannot be had
        std::map<unsigned int, unsigned long long> users, groupRows;
        // Set for a refresh: a user with a row of his own then yields kKeep and no value, while an
        // administrator is still written as 0.
        bool keepOwnRows;
        bool failRow;
        orva::EffectiveQuotaResult result;
        unsigned long long value;
        Lines logs;
    } cases[] = {
        {"administrator", 1, &staff, {{2001, 500}}, {{1001, 900}}, false, false,
         orva::EffectiveQuotaResult::kWrite, 0, {}},
        {"failed membership test is no administrator", -1, &staff, {}, {{1001, 900}}, false,
         false, orva::EffectiveQuotaResult::kWrite, 900, {}},
        {"own row wins", 0, &staff, {{2001, 500}}, {{1001, 900}}, false, false,
         orva::EffectiveQuotaResult::kWrite, 500, {}},
        {"own row of 0 is no limit", 0, &staff, {{2001, 0}}, {{1001, 900}}, false, false,
         orva::EffectiveQuotaResult::kWrite, 0, {}},
        {"largest group", 0, &staff, {}, {{1001, 900}, {1002, 1200}}, false, false,
         orva::EffectiveQuotaResult::kWrite, 1200, {}},
        {"null entry is gid 0", 0, &withNull, {}, {{1001, 100}, {0, 300}}, false, false,
         orva::EffectiveQuotaResult::kWrite, 300, {}},
        {"no groups", 0, &none, {}, {{1001, 900}}, false, false,
         orva::EffectiveQuotaResult::kWrite, 0, {}},
        {"groups cannot be read", 0, nullptr, {}, {{1001, 900}}, false, false,
         orva::EffectiveQuotaResult::kFailed, 77, {"Failed to get groups of alice [0xF300 *]"}},
        {"own row decides without the groups", 0, nullptr, {{2001, 500}}, {}, false, false,
         orva::EffectiveQuotaResult::kWrite, 500, {}},
        {"a refresh keeps an own row", 0, &staff, {{2001, 500}}, {{1001, 900}}, true, false,
         orva::EffectiveQuotaResult::kKeep, 77, {}},
        {"a refresh writes a user without one", 0, &staff, {}, {{1001, 900}}, true, false,
         orva::EffectiveQuotaResult::kWrite, 900, {}},
        {"a refresh keeps no administrator's row", 1, &staff, {{2001, 500}}, {}, true, false,
         orva::EffectiveQuotaResult::kWrite, 0, {}},
        {"a row that cannot be read is no guess", 0, &staff, {}, {{1001, 900}}, false, true,
         orva::EffectiveQuotaResult::kFailed, 77, {}},
        {"nor in a refresh", 0, &staff, {}, {{1001, 900}}, true, true,
         orva::EffectiveQuotaResult::kFailed, 77, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platformseam::Reset();
        orvatest::ClearLogs();
        AdminIs(c.admin);
        GroupsAre(c.groups);
        Rows rows;
        rows.users = c.users;
        rows.groups = c.groupRows;
        if (c.failRow) rows.failUser = alice_.uid;
        // A value no case computes, so an expected 77 means that kKeep and kFailed left the output
        // untouched.
        unsigned long long value = 77;
        EXPECT_EQ(orva::EffectiveQuota(rows, alice_, c.keepOwnRows, value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(Messages(), c.logs);
        // The membership test asks for the user's name with flag 1.
        EXPECT_EQ(CallsOf("OLIBGroupIsAdminGroupMem"),
                  (std::vector<std::vector<std::string>>{{"\"alice\"", "1"}}));
    }
}

// Runs FindShareDir through both platform calls it depends on: the encryption status, and for an
// encrypted share the plain directory. A failure of either has its own result and leaves an empty
// path.
TEST_F(Rules, ShareDirIsThePathOrThePlainDirectory) {
    char shareName[] = "vault", sharePath[] = "/volume2/vault";
    ORVASHARE share{shareName, nullptr, sharePath, 0};
    const struct Case {
        const char *what;
        int statusRc, encrypted, plainRc;
        std::string plain;
        orva::ShareDirFailure result;
        std::string dir;
    } cases[] = {
        {"plain share", 0, 0, 0, "", orva::ShareDirFailure::kNone, "/volume2/vault"},
        {"encrypted share", 0, 1, 0, "/volume2/@vault@plain", orva::ShareDirFailure::kNone,
         "/volume2/@vault@plain"},
        {"status unknown", -1, 0, 0, "", orva::ShareDirFailure::kEncryptionStatus, ""},
        {"no plain directory", 0, 1, -1, "", orva::ShareDirFailure::kPlainDir, ""},
        {"a plain directory that fills the buffer is cut", 0, 1, 0,
         std::string(orva::kShareDirSize, 'p'), orva::ShareDirFailure::kNone,
         std::string(orva::kShareDirSize - 1, 'p')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platformseam::Reset();
        Answer<decltype(OLIBShareIsEncryptionGet)>("OLIBShareIsEncryptionGet",
                                                  [&](const ORVASHARE *, int *flag) {
                                                      *flag = c.encrypted;
                                                      return c.statusRc;
                                                  });
        Answer<decltype(OLIBShareEncryptPathGet)>(
            "OLIBShareEncryptPathGet", [&](const char *, char *buf, size_t size) {
                // Copies the text without a terminator and never past the buffer. With
                // kShareDirSize letters the buffer is full to its last byte, so the expected
                // kShareDirSize - 1 letters show that FindShareDir ends the string itself.
                if (c.plainRc == 0) memcpy(buf, c.plain.data(), std::min(size, c.plain.size()));
                return c.plainRc;
            });
        orva::ShareDir dir;
        // Filled with x so that a path left unwritten or unterminated shows up in the comparison
        // and does not pass as empty by luck.
        memset(dir.path, 'x', sizeof dir.path);
        EXPECT_EQ(orva::FindShareDir(share, &dir), c.result);
        // strnlen keeps the read inside the array even if the terminator is missing.
        EXPECT_EQ(std::string(dir.path, strnlen(dir.path, sizeof dir.path)), c.dir);
        // The plain directory is asked for only when the status is known and says encrypted.
        EXPECT_EQ(CallsOf("OLIBShareEncryptPathGet").size(),
                  c.statusRc == 0 && c.encrypted != 0 ? 1u : 0u);
    }
}

// byVolume is expected only for ext3 or ext4 with the ext switch on; other filesystems fall back
// to the share's own store and still count as found. Only a failed volume look-up finds nothing.
TEST_F(Rules, StoreOfAShareIsItsVolumesWhereTheVolumeCarriesOne) {
    const struct Case {
        const char *what;
        int volRc, fsType;
        bool ext, btrfs;
        bool found, byVolume;
    } cases[] = {
        {"ext4 with volume stores", 0, ORVA_FSTYPE_EXT4, true, true, true, true},
        {"ext3 with volume stores", 0, ORVA_FSTYPE_EXT3, true, false, true, true},
        {"ext4 without volume stores", 0, ORVA_FSTYPE_EXT4, false, true, true, false},
        {"btrfs", 0, ORVA_FSTYPE_BTRFS, true, true, true, false},
        {"another filesystem", 0, 99, true, true, true, false},
        {"no volume", -1, ORVA_FSTYPE_EXT4, true, true, false, false},
    };
    char shareName[] = "docs", sharePath[] = "/volume1/docs";
    ORVASHARE share{shareName, nullptr, sharePath, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platformseam::Reset();
        Answer<decltype(ORVAMountVolInfoGet)>("ORVAMountVolInfoGet",
                                             [&](const char *, ORVAVOLInfo *info) {
                                                 if (c.volRc < 0) return -1;
                                                 *info = ORVAVOLInfo();
                                                 info->fsType = c.fsType;
                                                 return 0;
                                             });
        orva::ShareStorePlace place;
        // A mark that must survive a failed look-up: place.volume is filled only when the volume
        // was found.
        place.volume.fsType = -5;
        EXPECT_EQ(orva::GoverningStore(share, c.ext, c.btrfs, &place), c.found);
        EXPECT_EQ(place.byVolume, c.byVolume);
        EXPECT_EQ(place.volume.fsType, c.found ? c.fsType : -5);
        // The volume of the share's own path, never of its plain directory.
        const auto calls = CallsOf("ORVAMountVolInfoGet");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0][0], "\"/volume1/docs\"");
    }
    // The kinds by filesystem and switches.
    EXPECT_EQ(orva::StoreKindOf(ORVA_FSTYPE_BTRFS, true, true), orva::StoreKind::kShare);
    EXPECT_EQ(orva::StoreKindOf(ORVA_FSTYPE_BTRFS, true, false), orva::StoreKind::kNone);
    EXPECT_EQ(orva::StoreKindOf(ORVA_FSTYPE_EXT4, false, false), orva::StoreKind::kNone);
    EXPECT_EQ(orva::StoreKindOf(ORVA_FSTYPE_EXT3, true, false), orva::StoreKind::kVolume);
}

// Reading a quota has fewer codes than other requests: EINVAL and ENOENT have codes of their own
// for a request but count as kErrQuotaOther for a read, while ESRCH means quota off in both.
// Errors without a code of their own, such as EPERM and EIO, end as kErrQuotaOther.
TEST_F(Rules, FailedQuotaRequestsHaveTheLibrarysCodes) {
    const struct {
        int err, request, read;
    } cases[] = {
        {ESRCH, orva::kErrQuotaOff, orva::kErrQuotaOff},
        {EINVAL, orva::kErrQuotaInvalid, orva::kErrQuotaOther},
        {ENOENT, orva::kErrQuotaNoEntry, orva::kErrQuotaOther},
        {EPERM, orva::kErrQuotaOther, orva::kErrQuotaOther},
        {EIO, orva::kErrQuotaOther, orva::kErrQuotaOther},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(strerror(c.err));
        EXPECT_EQ(orva::QuotaRequestCode(c.err), c.request);
        EXPECT_EQ(orva::QuotaReadCode(c.err), c.read);
    }
}

}  // namespace
