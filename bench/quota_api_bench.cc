// One user's configured quota set and read through the per-volume functions,
// on an existing volume store, each beside its floor: the cheapest sound way to
// do the same work. A call of the library opens the store, runs its statement
// and closes it again, as its interface has it; the floor keeps one connection
// to the same store file open, with the store's statements prepared once, and
// makes per call only what the behaviour needs: the row's statement (in a
// committed transaction of its own for the setter), the platform look-ups (the
// user, and for the setter the administrators' group, since an administrator
// is written no limit) and the kernel requests through the same simulator.
#include <fcntl.h>
#include <linux/quota.h>
#include <sqlite3.h>
#include <sys/quota.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "bench_world.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "orvastoragecore.h"

namespace {

// The volume's record, and its store made to exist with a row for the user.
bool ExistingStore(ORVAVOLInfo &vol, std::string &path, benchmark::State &state) {
    if (ORVAMountVolInfoGet(orvabench::VolumeMount().c_str(), &vol) < 0) {
        state.SkipWithError("the platform does not know the volume");
        return false;
    }
    path = orvabench::VolumeMount() + "/orvaquota.db";
    if (ORVAQuotaUsrQuotaSet(&vol, orvabench::kUserUid, 100) != 0 || access(path.c_str(), F_OK)) {
        state.SkipWithError("cannot make the volume store");
        return false;
    }
    return true;
}

// A quota in MB that changes from call to call, never 0.
unsigned long long QuotaOf(unsigned int turn) { return 100 + turn % 1000; }

// The floor's store: one connection to the same store file, opened once with
// the flags and busy timeout of the library's calls, and the store's own
// statements prepared once. A daemon that kept its stores open would pay this
// opening once; the library's calls open and close the store every time, as
// their interface has it (no handle outlives a call).
class KeptStore {
public:
    explicit KeptStore(const std::string &path) {
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                            nullptr) != SQLITE_OK) {
            return;
        }
        sqlite3_busy_timeout(db_, 3000);
        ok_ = sqlite3_prepare_v2(db_, "REPLACE INTO user_quota VALUES(@id, @quota_mb);", -1,
                                 &write_, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db_, "SELECT quota_mb FROM user_quota WHERE id == @id;", -1,
                                 &read_, nullptr) == SQLITE_OK;
        writeId_ = ok_ ? sqlite3_bind_parameter_index(write_, "@id") : 0;
        writeQuota_ = ok_ ? sqlite3_bind_parameter_index(write_, "@quota_mb") : 0;
        readId_ = ok_ ? sqlite3_bind_parameter_index(read_, "@id") : 0;
        ok_ = ok_ && writeId_ != 0 && writeQuota_ != 0 && readId_ != 0;
    }
    ~KeptStore() {
        sqlite3_finalize(write_);
        sqlite3_finalize(read_);
        sqlite3_close_v2(db_);
    }
    bool ok() const { return ok_; }

    // The row written in a transaction of its own, committed.
    bool Write(unsigned int uid, unsigned long long mb) {
        if (!ok_ || sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return false;
        }
        sqlite3_reset(write_);
        const bool done = sqlite3_bind_int64(write_, writeId_, uid) == SQLITE_OK &&
                          sqlite3_bind_int64(write_, writeQuota_,
                                             static_cast<sqlite3_int64>(mb)) == SQLITE_OK &&
                          sqlite3_step(write_) == SQLITE_DONE;
        sqlite3_reset(write_);
        if (done && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
            return true;
        }
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

    bool Read(unsigned int uid, unsigned long long &mb) {
        if (!ok_) return false;
        sqlite3_reset(read_);
        const bool row = sqlite3_bind_int64(read_, readId_, uid) == SQLITE_OK &&
                         sqlite3_step(read_) == SQLITE_ROW;
        mb = row ? static_cast<unsigned long long>(sqlite3_column_int64(read_, 0)) : 0;
        sqlite3_reset(read_);  // the statement's read lock ends here
        return row;
    }

private:
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *write_ = nullptr;
    sqlite3_stmt *read_ = nullptr;
    int writeId_ = 0, writeQuota_ = 0, readId_ = 0;
    bool ok_ = false;
};

// The user's record; false for an administrator or an unknown user.
bool OrdinaryUser(unsigned int uid) {
    ORVAUSER *user = nullptr;
    const bool ok = ORVAUserGetByUID(uid, &user) >= 0 && user != nullptr &&
                    OLIBGroupIsAdminGroupMem(user->name, 1) != 1;
    ORVAUserFree(user);
    return ok;
}

// The setter's floor: the row committed, the user and its administrators'
// membership looked up (an administrator is written no limit), one
// Q_SETQUOTA and one Q_SYNC.
bool RawSet(KeptStore &store, unsigned int uid, unsigned long long mb) {
    if (!store.Write(uid, mb) || !OrdinaryUser(uid)) return false;
    struct if_dqblk dq = {};
    dq.dqb_bhardlimit = mb * 1024;
    dq.dqb_bsoftlimit = mb * 1024;
    dq.dqb_valid = QIF_BLIMITS | QIF_ILIMITS | QIF_BTIME | QIF_ITIME;
    return quotactl(QCMD(Q_SETQUOTA, USRQUOTA), orvabench::kVolumeDev, static_cast<int>(uid),
                    reinterpret_cast<caddr_t>(&dq)) == 0 &&
           quotactl(QCMD(Q_SYNC, USRQUOTA), orvabench::kVolumeDev, 0, nullptr) == 0;
}

// The getter's floor: the user looked up, one Q_GETQUOTA, the row read.
bool RawGet(KeptStore &store, unsigned int uid, unsigned long long &mb,
            unsigned long long &used) {
    ORVAUSER *user = nullptr;
    bool ok = ORVAUserGetByUID(uid, &user) >= 0 && user != nullptr;
    ORVAUserFree(user);
    struct if_dqblk dq = {};
    ok = ok && quotactl(QCMD(Q_GETQUOTA, USRQUOTA), orvabench::kVolumeDev, static_cast<int>(uid),
                        reinterpret_cast<caddr_t>(&dq)) == 0;
    used = dq.dqb_curspace;
    return ok && store.Read(uid, mb);
}

// After a run of setters: the store's row and the kernel's limit are the last
// quota set.
void CheckLastSet(ORVAVOLInfo &vol, const std::string &path, unsigned long long want,
                  benchmark::State &state) {
    ORVA_QUOTA kernel = {};
    ORVA_QUOTA configured = {};
    unsigned long long row = 0;
    if (ORVAQuotaGetByUID(orvabench::kUserUid, orvabench::kVolumeDev, &kernel) != 0 ||
        ORVAQuotaUsrQuotaGet(&vol, orvabench::kUserUid, configured, nullptr) != 0 ||
        !KeptStore(path).Read(orvabench::kUserUid, row) ||
        kernel.quota != static_cast<float>(want) || configured.quota != static_cast<float>(want) ||
        row != want) {
        state.SkipWithError("the store or the kernel does not hold the last quota set");
    }
}

void BM_UsrQuotaSet(benchmark::State &state) {
    ORVAVOLInfo vol;
    std::string path;
    if (!ExistingStore(vol, path, state)) return;
    unsigned int turn = 0;
    for (auto _ : state) {
        if (ORVAQuotaUsrQuotaSet(&vol, orvabench::kUserUid, QuotaOf(turn)) != 0) {
            state.SkipWithError("ORVAQuotaUsrQuotaSet failed");
            return;
        }
        ++turn;
    }
    CheckLastSet(vol, path, QuotaOf(turn - 1), state);
}

void BM_UsrQuotaSetRaw(benchmark::State &state) {
    ORVAVOLInfo vol;
    std::string path;
    if (!ExistingStore(vol, path, state)) return;
    unsigned int turn = 0;
    {
        KeptStore store(path);
        for (auto _ : state) {
            if (!RawSet(store, orvabench::kUserUid, QuotaOf(turn))) {
                state.SkipWithError("the raw set failed");
                return;
            }
            ++turn;
        }
    }
    CheckLastSet(vol, path, QuotaOf(turn - 1), state);
}

// The getters read the row the setup wrote (100 MB) and the kernel's usage.
constexpr unsigned long long kRowMB = 100;
constexpr unsigned long long kUsedBytes = 1536ULL << 20;

bool WithUsage(benchmark::State &state) {
    struct if_dqblk dq = {};
    dq.dqb_curspace = kUsedBytes;
    dq.dqb_valid = QIF_SPACE;
    if (quotactl(QCMD(Q_SETQUOTA, USRQUOTA), orvabench::kVolumeDev,
                 static_cast<int>(orvabench::kUserUid), reinterpret_cast<caddr_t>(&dq)) != 0) {
        state.SkipWithError("cannot set the user's usage");
        return false;
    }
    return true;
}

void BM_UsrQuotaGet(benchmark::State &state) {
    ORVAVOLInfo vol;
    std::string path;
    if (!ExistingStore(vol, path, state) || !WithUsage(state)) return;
    for (auto _ : state) {
        ORVA_QUOTA got = {};
        if (ORVAQuotaUsrQuotaGet(&vol, orvabench::kUserUid, got, nullptr) != 0 ||
            got.quota != static_cast<float>(kRowMB) || got.used != kUsedBytes) {
            state.SkipWithError("ORVAQuotaUsrQuotaGet failed or read a wrong quota");
            return;
        }
    }
}

void BM_UsrQuotaGetRaw(benchmark::State &state) {
    ORVAVOLInfo vol;
    std::string path;
    if (!ExistingStore(vol, path, state) || !WithUsage(state)) return;
    KeptStore store(path);
    for (auto _ : state) {
        unsigned long long mb = 0;
        unsigned long long used = 0;
        if (!RawGet(store, orvabench::kUserUid, mb, used) || mb != kRowMB || used != kUsedBytes) {
            state.SkipWithError("the raw get failed or read a wrong quota");
            return;
        }
    }
}

}  // namespace

BENCHMARK(BM_UsrQuotaSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsrQuotaSetRaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsrQuotaGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsrQuotaGetRaw)->Unit(benchmark::kMicrosecond);
