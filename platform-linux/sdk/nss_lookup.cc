#include "sdk/nss_lookup.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace orvaplat {

namespace {

constexpr size_t kFirstBuffer = 1024;
constexpr size_t kMaxBuffer = size_t(64) << 20;

// Runs call(buf, size) with a growing buffer. The C library reports "no such
// entry" as 0 with a null result, and some services as ENOENT or ESRCH. Some
// wrappers of the calls return -1 with the error in errno instead of the error
// itself, ERANGE included.
template <typename Call>
Lookup WithGrowingBuffer(Call call) {
    std::vector<char> buf;
    for (size_t size = kFirstBuffer;; size *= 2) {
        buf.resize(size);
        bool found = false;
        errno = 0;
        int rc = call(buf.data(), buf.size(), &found);
        if (rc < 0) rc = errno != 0 ? errno : EIO;
        if (rc == 0) return found ? Lookup::kFound : Lookup::kMissing;
        if (rc == ENOENT || rc == ESRCH) return Lookup::kMissing;
        if (rc != ERANGE || size >= kMaxBuffer) {
            errno = rc;
            return Lookup::kFailed;
        }
    }
}

void Copy(const struct passwd &pw, UserEntry &out) {
    out.name = pw.pw_name != nullptr ? pw.pw_name : "";
    out.uid = pw.pw_uid;
    out.gid = pw.pw_gid;
}

void Copy(const struct group &gr, GroupEntry &out) {
    out.name = gr.gr_name != nullptr ? gr.gr_name : "";
    out.gid = gr.gr_gid;
    out.members.clear();
    for (char **m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) out.members.emplace_back(*m);
}

// One look-up through a reentrant call get(key, &rec, buf, size, &result) of
// the getpwuid_r family, the entry found copied into out.
template <typename Rec, typename Get, typename Key, typename Entry>
Lookup LookUp(Get get, Key key, Entry &out) {
    Rec rec;
    return WithGrowingBuffer([&](char *b, size_t n, bool *found) {
        Rec *res = nullptr;
        int rc = get(key, &rec, b, n, &res);
        if (rc == 0 && res != nullptr) {
            Copy(rec, out);
            *found = true;
        }
        return rc;
    });
}

// getpwent walks one cursor per process; the stand-in's own walks take turns.
std::mutex g_pwentMutex;

}  // namespace

Lookup UserByUid(uid_t uid, UserEntry &out) {
    return LookUp<struct passwd>(getpwuid_r, uid, out);
}

Lookup UserByName(const std::string &name, UserEntry &out) {
    return LookUp<struct passwd>(getpwnam_r, name.c_str(), out);
}

Lookup GroupByGid(gid_t gid, GroupEntry &out) {
    return LookUp<struct group>(getgrgid_r, gid, out);
}

Lookup GroupByName(const std::string &name, GroupEntry &out) {
    return LookUp<struct group>(getgrnam_r, name.c_str(), out);
}

bool GroupsOfUser(const UserEntry &user, std::vector<gid_t> &out) {
    std::vector<gid_t> groups(32);
    for (;;) {
        int n = static_cast<int>(groups.size());
        if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &n) >= 0) {
            groups.resize(static_cast<size_t>(n));
            break;
        }
        // n now holds the count needed; grow at least twofold in case a
        // service reports no count.
        size_t want = std::max(static_cast<size_t>(n), groups.size() * 2);
        if (want > (size_t(1) << 20)) {
            errno = ERANGE;
            return false;
        }
        groups.resize(want);
    }
    // The primary group first, and each group once.
    std::vector<gid_t> ordered{user.gid};
    std::unordered_set<gid_t> seen{user.gid};
    for (gid_t g : groups) {
        if (seen.insert(g).second) ordered.push_back(g);
    }
    out.swap(ordered);
    return true;
}

bool UsersWithPrimaryGroup(gid_t gid, std::vector<std::string> &out) {
    // getpwent keeps its entry in storage of the C library's own size, so no
    // entry is skipped for want of room, as a retried getpwent_r could do with
    // services that advance their cursor before copying.
    std::lock_guard<std::mutex> lock(g_pwentMutex);
    std::vector<std::string> names;
    setpwent();
    errno = 0;
    struct passwd *pw;
    while ((pw = getpwent()) != nullptr) {
        if (pw->pw_gid == gid && pw->pw_name != nullptr) names.emplace_back(pw->pw_name);
        errno = 0;
    }
    int err = errno;
    endpwent();
    if (err != 0 && err != ENOENT) {
        errno = err;
        return false;
    }
    out.swap(names);
    return true;
}

}  // namespace orvaplat
