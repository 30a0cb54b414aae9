// A user database that answers by index, for the benchmarks of large
// directories: the C library's user and group look-ups, defined in the
// benchmark binary itself (linked with ENABLE_EXPORTS, so that the platform
// stand-in's calls resolve here before the preloaded nss_wrapper, which
// searches its entries one by one and makes every look-up cost as much as
// the directory is long). The answers come from the same world files,
// NSS_WRAPPER_PASSWD and NSS_WRAPPER_GROUP, parsed into tables with hash
// indexes; the files are parsed again whenever their size, inode or
// modification time changes, so a benchmark may rewrite them at any time.
//
// Only what the library and the platform stand-in call is here: getpwuid_r,
// getpwnam_r, getgrgid_r, getgrnam_r, getgrouplist, and setpwent, getpwent,
// endpwent for the walk over every user.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct User {
    std::string name, passwd, gecos, dir, shell;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct Group {
    std::string name, passwd;
    gid_t gid = 0;
    std::vector<std::string> members;
};

// What a file was when it was parsed.
struct FileMark {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime = {0, 0};

    bool Same(const struct stat &st) const {
        return dev == st.st_dev && ino == st.st_ino && size == st.st_size &&
               mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec;
    }
    void Take(const struct stat &st) {
        dev = st.st_dev;
        ino = st.st_ino;
        size = st.st_size;
        mtime = st.st_mtim;
    }
};

std::vector<std::string> Fields(const std::string &line, char sep) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == sep) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// Digits only, in range; false otherwise.
bool ParseId(const std::string &s, unsigned int &out) {
    if (s.empty() || s.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFULL) return false;
    out = static_cast<unsigned int>(v);
    return true;
}

class Database {
public:
    std::mutex mutex;
    std::vector<User> users;
    std::vector<Group> groups;
    std::unordered_map<uid_t, size_t> byUid;
    std::unordered_map<std::string, size_t> byUserName;
    std::unordered_map<gid_t, size_t> byGid;
    std::unordered_map<std::string, size_t> byGroupName;
    std::unordered_map<std::string, std::vector<gid_t>> groupsOfMember;
    size_t cursor = 0;  // getpwent's

    // Parses the files again when they changed; false when one cannot be read.
    bool Fresh() {
        const char *pw = getenv("NSS_WRAPPER_PASSWD");
        const char *gr = getenv("NSS_WRAPPER_GROUP");
        struct stat pst, gst;
        if (pw == nullptr || gr == nullptr || stat(pw, &pst) != 0 || stat(gr, &gst) != 0) {
            return false;
        }
        if (passwdMark_.Same(pst) && groupMark_.Same(gst)) return true;
        ReadUsers(pw);
        ReadGroups(gr);
        passwdMark_.Take(pst);
        groupMark_.Take(gst);
        return true;
    }

private:
    void ReadUsers(const char *path) {
        users.clear();
        byUid.clear();
        byUserName.clear();
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> f = Fields(line, ':');
            User u;
            if (f.size() != 7 || f[0].empty() || !ParseId(f[2], u.uid) || !ParseId(f[3], u.gid)) {
                continue;
            }
            u.name = f[0];
            u.passwd = f[1];
            u.gecos = f[4];
            u.dir = f[5];
            u.shell = f[6];
            // The first entry of a name or id wins, as in a files database.
            byUid.emplace(u.uid, users.size());
            byUserName.emplace(u.name, users.size());
            users.push_back(std::move(u));
        }
        cursor = 0;
    }

    void ReadGroups(const char *path) {
        groups.clear();
        byGid.clear();
        byGroupName.clear();
        groupsOfMember.clear();
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> f = Fields(line, ':');
            Group g;
            if (f.size() != 4 || f[0].empty() || !ParseId(f[2], g.gid)) continue;
            g.name = f[0];
            g.passwd = f[1];
            if (!f[3].empty()) g.members = Fields(f[3], ',');
            if (byGid.emplace(g.gid, groups.size()).second) {
                for (const std::string &m : g.members) groupsOfMember[m].push_back(g.gid);
            }
            byGroupName.emplace(g.name, groups.size());
            groups.push_back(std::move(g));
        }
    }

    FileMark passwdMark_, groupMark_;
};

Database &Db() {
    static Database db;
    return db;
}

// Copies text into the caller's buffer; null when it does not fit.
char *Put(const std::string &text, char *&buf, size_t &left) {
    if (text.size() + 1 > left) return nullptr;
    char *at = buf;
    memcpy(at, text.c_str(), text.size() + 1);
    buf += text.size() + 1;
    left -= text.size() + 1;
    return at;
}

int FillUser(const User &u, struct passwd *pwd, char *buf, size_t size, struct passwd **result) {
    size_t left = size;
    pwd->pw_uid = u.uid;
    pwd->pw_gid = u.gid;
    if ((pwd->pw_name = Put(u.name, buf, left)) == nullptr ||
        (pwd->pw_passwd = Put(u.passwd, buf, left)) == nullptr ||
        (pwd->pw_gecos = Put(u.gecos, buf, left)) == nullptr ||
        (pwd->pw_dir = Put(u.dir, buf, left)) == nullptr ||
        (pwd->pw_shell = Put(u.shell, buf, left)) == nullptr) {
        *result = nullptr;
        return ERANGE;
    }
    *result = pwd;
    return 0;
}

int FillGroup(const Group &g, struct group *grp, char *buf, size_t size, struct group **result) {
    *result = nullptr;
    // The member pointers first, aligned, then the texts.
    const size_t misalign = reinterpret_cast<uintptr_t>(buf) % alignof(char *);
    const size_t pad = misalign == 0 ? 0 : alignof(char *) - misalign;
    const size_t table = pad + (g.members.size() + 1) * sizeof(char *);
    if (table > size) return ERANGE;
    char **mem = reinterpret_cast<char **>(buf + pad);
    char *at = buf + table;
    size_t left = size - table;
    grp->gr_gid = g.gid;
    if ((grp->gr_name = Put(g.name, at, left)) == nullptr ||
        (grp->gr_passwd = Put(g.passwd, at, left)) == nullptr) {
        return ERANGE;
    }
    for (size_t i = 0; i < g.members.size(); ++i) {
        if ((mem[i] = Put(g.members[i], at, left)) == nullptr) return ERANGE;
    }
    mem[g.members.size()] = nullptr;
    grp->gr_mem = mem;
    *result = grp;
    return 0;
}

template <typename Key, typename Index>
const size_t *Find(const Index &index, const Key &key) {
    const auto it = index.find(key);
    return it == index.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

int getpwuid_r(uid_t uid, struct passwd *pwd, char *buf, size_t size, struct passwd **result) {
    Database &db = Db();
    std::lock_guard<std::mutex> lock(db.mutex);
    *result = nullptr;
    if (!db.Fresh()) return EIO;
    const size_t *i = Find(db.byUid, uid);
    return i == nullptr ? 0 : FillUser(db.users[*i], pwd, buf, size, result);
}

int getpwnam_r(const char *name, struct passwd *pwd, char *buf, size_t size,
               struct passwd **result) {
    Database &db = Db();
    std::lock_guard<std::mutex> lock(db.mutex);
    *result = nullptr;
    if (!db.Fresh()) return EIO;
    const size_t *i = Find(db.byUserName, std::string(name));
    return i == nullptr ? 0 : FillUser(db.users[*i], pwd, buf, size, result);
}

int getgrgid_r(gid_t gid, struct group *grp, char *buf, size_t size, struct group **result) {
    Database &db = Db();
    std::lock_guard<std::mutex> lock(db.mutex);
    *result = nullptr;
    if (!db.Fresh()) return EIO;
    const size_t *i = Find(db.byGid, gid);
    return i == nullptr ? 0 : FillGroup(db.groups[*i], grp, buf, size, result);
}

int getgrnam_r(const char *name, struct group *grp, char *buf, size_t size,
               struct group **result) {
    Database &db = Db();
    std::lock_guard<std::mutex> lock(db.mutex);
    *result = nullptr;
    if (!db.Fresh()) return EIO;
    const size_t *i = Find(db.byGroupName, std::string(name));
    return i == nullptr ? 0 : FillGroup(db.groups[*i], grp, buf, size, result);
}

// As the C library's: the given group first, then every group that lists the
// user, each once; -1 with *ngroups the count needed when they do not fit.
int getgrouplist(const char *user, gid_t group, gid_t *groups, int *ngroups) {
    Database &db = Db();
    std::lock_guard<std::mutex> lock(db.mutex);
    std::vector<gid_t> all{group};
    if (db.Fresh()) {
        const auto it = db.groupsOfMember.find(user);
        if (it != db.groupsOfMember.end()) {
            for (gid_t g : it->second) {
                if (g != group) all.push_back(g);
            }
        }
    }
    const int n = static_cast<int>(all.size());
    const int room = *ngroups;
    for (int i = 0; i < n && i < room; ++i) groups[i] = all[static_cast<size_t>(i)];
    *ngroups = n;
    return n > room ? -1 : n;
}

// A walk sees the files as they were at its start: their freshness is
// checked when it begins, not for every entry.
void setpwent(void) {
    Database &db = Db();
    std::lock_guard<std::mutex> lock(db.mutex);
    db.Fresh();
    db.cursor = 0;
}

void endpwent(void) { setpwent(); }

struct passwd *getpwent(void) {
    static struct passwd entry;
    static std::vector<char> buf(4096);
    Database &db = Db();
    std::lock_guard<std::mutex> lock(db.mutex);
    if (db.cursor == 0 && !db.Fresh()) {
        errno = EIO;
        return nullptr;
    }
    while (db.cursor < db.users.size()) {
        const User &u = db.users[db.cursor];
        struct passwd *out = nullptr;
        const int rc = FillUser(u, &entry, buf.data(), buf.size(), &out);
        if (rc == ERANGE) {
            buf.resize(buf.size() * 2);
            continue;
        }
        ++db.cursor;
        return out;
    }
    errno = 0;
    return nullptr;
}

}  // extern "C"
