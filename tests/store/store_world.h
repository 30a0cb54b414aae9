// The world of the store tests: one ext4 volume with a share, one btrfs volume
// with a share, and small readers of what the library left on disk.
#ifndef ORVA_TESTS_STORE_STORE_WORLD_H
#define ORVA_TESTS_STORE_STORE_WORLD_H

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orva_holders.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "world.h"

namespace storetest {

inline bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline struct stat StatOf(const std::string &path) {
    struct stat st;
    memset(&st, 0, sizeof(st));
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(static_cast<bool>(out)) << path;
}

// Entry names of a directory.
inline std::set<std::string> Listing(const std::string &dir) {
    std::set<std::string> names;
    orva::DirStream d(opendir(dir.c_str()));
    if (!d) return names;
    while (struct dirent *e = readdir(d.get())) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    return names;
}

// The descriptors of this process that refer to path, with their open flags.
inline std::vector<int> FlagsOfFdsOn(const std::string &path) {
    std::vector<int> flags;
    char want[PATH_MAX];
    if (realpath(path.c_str(), want) == nullptr) return flags;
    orva::DirStream d(opendir("/proc/self/fd"));
    if (!d) return flags;
    while (struct dirent *e = readdir(d.get())) {
        if (e->d_name[0] == '.') continue;
        char target[PATH_MAX] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof(target) - 1) < 0) continue;
        if (strcmp(target, want) != 0) continue;
        std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
        std::string key;
        while (info >> key) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                flags.push_back(static_cast<int>(strtol(octal.c_str(), nullptr, 8)));
                break;
            }
        }
    }
    return flags;
}

// The schema rows of a store file, "type name sql", read with a connection of
// the test's own.
inline std::vector<std::string> SchemaOf(const std::string &path) {
    std::vector<std::string> rows;
    sqlite3 *raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(raw);
        sqlite3_close_v2(raw);
        return rows;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT type, name, sql FROM sqlite_master ORDER BY name", -1,
                           &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            rows.push_back(std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) +
                           " " + reinterpret_cast<const char *>(sqlite3_column_text(st, 1)) + " " +
                           reinterpret_cast<const char *>(sqlite3_column_text(st, 2)));
        }
    } else {
        ADD_FAILURE() << "cannot read schema of " << path << ": " << sqlite3_errmsg(raw);
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(raw);
    return rows;
}

// Runs sql on a store file with a connection of the test's own (which waits
// up to 3 s for a lock); a failure fails the test.
inline void ExecSql(const std::string &path, const std::string &sql) {
    sqlite3 *raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(raw);
        sqlite3_close_v2(raw);
        return;
    }
    sqlite3_busy_timeout(raw, 3000);
    char *err = nullptr;
    if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (err != nullptr ? err : "?");
    }
    sqlite3_free(err);
    sqlite3_close_v2(raw);
}

// The first column of the first row of sql on the handle's connection, or the
// SQLite error code (negated) when it cannot be read.
inline long long ScalarOn(sqlite3 *db, const char *sql) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) return -rc;
    rc = sqlite3_step(st);
    long long v = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -rc;
    sqlite3_finalize(st);
    return v;
}

// The error triple of the current code, as orvatest::Normalize writes it.
inline std::string Triple() {
    char buf[32];
    snprintf(buf, sizeof(buf), "[0x%04X *]", orvatest::ErrCode());
    return buf;
}

class StoreWorld : public orvatest::World {
protected:
    void SetUp() override {
        World::SetUp();
        ext = AddVolume("v1", "ext4");
        btrfs = AddVolume("b1", "btrfs");
        btrfsShare = AddShare("s1", btrfs);
        extShare = AddShare("e1", ext);
        volStore = ext.mount + "/orvaquota.db";
        shareStore = btrfsShare.path + "/@eaDir/ORVA@.quota";
    }

    // A volume record as a caller would hold it.
    static ORVAVOLInfo VolumeRecord(const Volume &v, int fsType) {
        ORVAVOLInfo rec;
        memset(&rec, 0, sizeof(rec));
        rec.fsType = fsType;
        snprintf(rec.devPath, sizeof(rec.devPath), "%s", v.dev.c_str());
        snprintf(rec.mountPath, sizeof(rec.mountPath), "%s", v.mount.c_str());
        rec.mountReady = 1;
        rec.volumeReady = 1;
        return rec;
    }

    Volume ext, btrfs;
    Share btrfsShare, extShare;
    std::string volStore, shareStore;
};

}  // namespace storetest

#endif
