// One user's configured quota set and read through the per-volume functions,
// on an existing volume store, each beside its floor: the same work done raw,
// with nothing around it. A call of the library opens the store, runs its
// statement and closes it again, so the floor does the same: the existence test
// of the store file, sqlite3_open_v2 with the busy timeout, the statement,
// sqlite3_close_v2; and the requests through the same kernel simulator and the
// platform look-ups that the behaviour needs (the user, and for the setter the
// administrators' group, since an administrator is written no limit).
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

bool BindNamed(sqlite3_stmt *stmt, const char *name, sqlite3_int64 value) {
    const int idx = sqlite3_bind_parameter_index(stmt, name);
    return idx != 0 && sqlite3_bind_int64(stmt, idx, value) == SQLITE_OK;
}

// The store's connection as a call of the library opens one: the store file
// must exist and must not be a link.
sqlite3 *RawOpen(const std::string &path) {
    if (faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 3000);
    return db;
}

// The user's record; false for an administrator or an unknown user.
bool OrdinaryUser(unsigned int uid) {
    ORVAUSER *user = nullptr;
    const bool ok = ORVAUserGetByUID(uid, &user) >= 0 && user != nullptr &&
                    OLIBGroupIsAdminGroupMem(user->name, 1) != 1;
    ORVAUserFree(user);
    return ok;
}

bool RawSet(const std::string &path, unsigned int uid, unsigned long long mb) {
    sqlite3 *db = RawOpen(path);
    if (db == nullptr) return false;
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *stmt = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db, "REPLACE INTO user_quota VALUES(@id, @quota_mb);", -1, &stmt,
                            nullptr) == SQLITE_OK &&
         BindNamed(stmt, "@id", uid) && BindNamed(stmt, "@quota_mb", mb) &&
         sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && OrdinaryUser(uid);

    struct if_dqblk dq = {};
    dq.dqb_bhardlimit = mb * 1024;
    dq.dqb_bsoftlimit = mb * 1024;
    dq.dqb_valid = QIF_BLIMITS | QIF_ILIMITS | QIF_BTIME | QIF_ITIME;
    ok = ok &&
         quotactl(QCMD(Q_SETQUOTA, USRQUOTA), orvabench::kVolumeDev, static_cast<int>(uid),
                  reinterpret_cast<caddr_t>(&dq)) == 0 &&
         quotactl(QCMD(Q_SYNC, USRQUOTA), orvabench::kVolumeDev, 0, nullptr) == 0;
    sqlite3_close_v2(db);
    return ok;
}

// The row's quota and the kernel's usage of the user; false on any failure.
bool RawGet(const std::string &path, unsigned int uid, unsigned long long &mb,
            unsigned long long &used) {
    sqlite3 *db = RawOpen(path);
    if (db == nullptr) return false;
    ORVAUSER *user = nullptr;
    bool ok = ORVAUserGetByUID(uid, &user) >= 0 && user != nullptr;
    ORVAUserFree(user);
    struct if_dqblk dq = {};
    ok = ok && quotactl(QCMD(Q_GETQUOTA, USRQUOTA), orvabench::kVolumeDev, static_cast<int>(uid),
                        reinterpret_cast<caddr_t>(&dq)) == 0;
    used = dq.dqb_curspace;
    sqlite3_stmt *stmt = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db, "SELECT quota_mb FROM user_quota WHERE id == @id;", -1, &stmt,
                            nullptr) == SQLITE_OK &&
         BindNamed(stmt, "@id", uid) && sqlite3_step(stmt) == SQLITE_ROW;
    mb = ok ? static_cast<unsigned long long>(sqlite3_column_int64(stmt, 0)) : 0;
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return ok;
}

// After a run of setters: the store's row and the kernel's limit are the last
// quota set.
void CheckLastSet(ORVAVOLInfo &vol, const std::string &path, unsigned long long want,
                  benchmark::State &state) {
    ORVA_QUOTA kernel = {};
    ORVA_QUOTA configured = {};
    unsigned long long row = 0;
    unsigned long long used = 0;
    if (ORVAQuotaGetByUID(orvabench::kUserUid, orvabench::kVolumeDev, &kernel) != 0 ||
        ORVAQuotaUsrQuotaGet(&vol, orvabench::kUserUid, configured, nullptr) != 0 ||
        !RawGet(path, orvabench::kUserUid, row, used) ||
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
    for (auto _ : state) {
        if (!RawSet(path, orvabench::kUserUid, QuotaOf(turn))) {
            state.SkipWithError("the raw set failed");
            return;
        }
        ++turn;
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
    for (auto _ : state) {
        unsigned long long mb = 0;
        unsigned long long used = 0;
        if (!RawGet(path, orvabench::kUserUid, mb, used) || mb != kRowMB || used != kUsedBytes) {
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
