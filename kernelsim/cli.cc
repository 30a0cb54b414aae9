// kernelsim: reads and changes the simulated kernel named by KERNELSIM_STATE,
// for fake tools, sandboxes and people. See usage() for the commands.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>

#include <map>
#include <string>
#include <vector>

#include "orva_holders.h"
#include "kernelsim.h"

namespace {

// Printed on stdout when help is asked for and on stderr for a wrong command line. The option
// words here have to agree with the lists that the command functions pass to Options.
const char kUsage[] =
    "usage: kernelsim COMMAND ...\n"
    "  reset\n"
    "  show\n"
    "  quota add DEV [fmt=N] [off]\n"
    "  quota on DEV [type=usr|grp|prj] [fmt=N]\n"
    "  quota off DEV [type=usr|grp|prj]\n"
    "  quota set DEV ID [type=T] [bhard=KB] [bsoft=KB] [space=BYTES] [ihard=N]\n"
    "            [isoft=N] [inodes=N] [btime=T] [itime=T]\n"
    "  quota show DEV [ID] [type=T]\n"
    "  btrfs add volume PATH\n"
    "  btrfs add subvol PATH\n"
    "  btrfs quota on|off PATH\n"
    "  btrfs usrquota on|off PATH\n"
    "  btrfs qgroup set SUBVOL [used=SIZE] [logical=SIZE] [limit=SIZE] [reserved=SIZE]\n"
    "  btrfs qgroup show SUBVOL\n"
    "  btrfs usr set SUBVOL UID [used=SIZE] [limit=SIZE] [reserved=SIZE]\n"
    "  btrfs usr show SUBVOL [UID]\n"
    "  btrfs usr clean VOLUME UID\n"
    "  mount add SOURCE PATH FSTYPE\n"
    "  mount space PATH BSIZE BLOCKS BFREE BAVAIL\n"
    "  log show\n"
    "  log clear\n"
    "  fault add REQUEST COUNT ERRNO\n"
    "  fault show REQUEST\n"
    "SIZE takes a suffix K, M, G, T, P or E (powers of 1024). REQUEST is a number,\n"
    "any (every simulated request), a quotactl command (sync, quotaon, quotaoff,\n"
    "getfmt, getinfo, setinfo, getquota, setquota, getnextquota, with :usr, :grp or\n"
    ":prj; usr when left out) or a btrfs request (qgroup-query, usrquota-query,\n"
    "usrquota-limit, usrquota-clean). ERRNO is a number or a name such as ESRCH.\n";

struct Usage {};  // thrown for a malformed command line

// A full quotactl request is one of these commands shifted left by eight bits with the quota type
// in the low byte. ParseRequest builds that number and RequestName takes it apart again.
const struct {
    const char *name;
    uint32_t command;
} kQuotaCommands[] = {
    {"sync", 0x800001},    {"quotaon", 0x800002},  {"quotaoff", 0x800003},
    {"getfmt", 0x800004},  {"getinfo", 0x800005},  {"setinfo", 0x800006},
    {"getquota", 0x800007}, {"setquota", 0x800008}, {"getnextquota", 0x800009},
};

// These are complete ioctl numbers and must be compared whole: usrquota-query and usrquota-clean
// both end in 94FC and differ only in their upper half.
const struct {
    const char *name;
    uint32_t number;
} kBtrfsRequests[] = {
    {"qgroup-query", 0x804894FD},
    {"usrquota-query", 0x802894FC},
    {"usrquota-limit", 0x401894FA},
    {"usrquota-clean", 0x400894FC},
};

// The position is the quota type number: usr is 0, grp is 1 and prj is 2. ParseType returns that
// index, and the listings use it to get the name back.
const char *const kTypeNames[] = {"usr", "grp", "prj"};

// Reads errno, so it must be called straight after the call that failed. The 1 it returns becomes
// the exit status, which lets callers write "return Fail(...)".
int Fail(const std::string &what) {
    fprintf(stderr, "kernelsim: %s: %s\n", what.c_str(), strerror(errno));
    return 1;
}

// Base 0 accepts decimal, hex and octal: "16", "0x10" and "020" all give 16. A leading minus is
// refused because strtoull would wrap "-1" round to the largest value. Trailing text and overflow
// are refused as well.
uint64_t ParseNumber(const std::string &text) {
    if (text.empty() || text[0] == '-') throw Usage();
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') throw Usage();
    return v;
}

// Digits are decimal only here, unlike in ParseNumber, and the word none stands for 0.
uint64_t ParseSize(const std::string &text) {
    if (text == "none") return 0;
    if (text.empty() || text[0] == '-') throw Usage();
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str()) throw Usage();
    std::string suffix(end);
    static const char kSuffixes[] = "KMGTPE";
    if (suffix.empty()) return v;
    // The suffix is a single letter in either case, so "2m" is accepted and "2MB" is not.
    const char *at = suffix.size() == 1 ? strchr(kSuffixes, toupper(suffix[0])) : nullptr;
    if (at == nullptr) throw Usage();
    // Multiplies by 1024 once for each letter up to the one given: "2M" passes K and M and gives
    // 2097152. The test comes before each step because unsigned overflow would wrap silently.
    // "16E" reaches 2 to the power 54 before its last step and is refused there, while "15E" still
    // fits.
    for (const char *p = kSuffixes; p <= at; ++p) {
        if (v > UINT64_MAX / 1024) throw Usage();
        v *= 1024;
    }
    return v;
}

int ParseType(const std::string &text) {
    for (int t = 0; t < 3; ++t) {
        if (text == kTypeNames[t]) return t;
    }
    throw Usage();
}

// Text that starts with a digit is taken as a number from 1 to 4095. Otherwise the names of those
// same numbers are searched without regard to case, so "esrch" gives 3. Numbers without a name
// yield null and are skipped.
int ParseErrno(const std::string &text) {
    if (!text.empty() && isdigit(static_cast<unsigned char>(text[0]))) {
        uint64_t v = ParseNumber(text);
        if (v == 0 || v > 4095) throw Usage();
        return static_cast<int>(v);
    }
    for (int e = 1; e < 4096; ++e) {
        const char *name = strerrorname_np(e);
        if (name != nullptr && strcasecmp(name, text.c_str()) == 0) return e;
    }
    throw Usage();
}

// Turns the REQUEST word into the cmd value used by the fault functions, with 0 for any. Btrfs
// names are matched whole and take no type suffix; a quotactl name without one means user quotas.
uint64_t ParseRequest(const std::string &text) {
    if (text == "any") return 0;
    if (!text.empty() && isdigit(static_cast<unsigned char>(text[0]))) return ParseNumber(text);
    for (const auto &r : kBtrfsRequests) {
        if (text == r.name) return r.number;
    }
    std::string name = text;
    int type = 0;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        name = text.substr(0, colon);
        type = ParseType(text.substr(colon + 1));
    }
    for (const auto &q : kQuotaCommands) {
        // For example, getquota:grp is 0x800007 shifted to 0x80000700, plus type 1, giving
        // 0x80000701. The command is unsigned, so the set top bit is not spread into the upper
        // half of the 64-bit result.
        if (name == q.name) return (q.command << 8) | static_cast<uint32_t>(type);
    }
    throw Usage();
}

// The reverse of ParseRequest, used for log lines. The kind decides which table applies.
// 0x80000702 splits into command 0x800007 and type 2 and prints as getquota:prj; an unlisted
// number falls back to the name of the system call.
std::string RequestName(int kind, uint64_t cmd) {
    if (kind == KSIM_REQ_IOCTL) {
        for (const auto &r : kBtrfsRequests) {
            if (cmd == r.number) return r.name;
        }
        return "ioctl";
    }
    uint32_t command = static_cast<uint32_t>(cmd) >> 8;
    uint32_t type = static_cast<uint32_t>(cmd) & 0xff;
    for (const auto &q : kQuotaCommands) {
        if (command == q.command) {
            return std::string(q.name) + ":" + (type < 3 ? kTypeNames[type] : "?");
        }
    }
    return "quotactl";
}

// key=value words after the positional arguments.
std::map<std::string, std::string> Options(const std::vector<std::string> &args, size_t from,
                                           const std::vector<std::string> &allowed) {
    std::map<std::string, std::string> out;
    for (size_t i = from; i < args.size(); ++i) {
        // The split is at the first '=', so a value may itself contain one. A word without '='
        // becomes a key with an empty value, which is how the bare word off arrives. When a key is
        // repeated, the last value wins.
        size_t eq = args[i].find('=');
        std::string key = eq == std::string::npos ? args[i] : args[i].substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : args[i].substr(eq + 1);
        bool ok = false;
        for (const std::string &a : allowed) ok = ok || a == key;
        // Unknown keys are refused rather than ignored, so a mistyped option cannot leave a
        // command half applied.
        if (!ok) throw Usage();
        out[key] = value;
    }
    return out;
}

// The keys are the ones that quota set accepts, so a printed line can be given back to that
// command after the device name. The type is not part of the line and has to be added for group
// and project records.
void PrintRecord(uint32_t id, const ksim_dqblk &r) {
    printf("%u bhard=%llu bsoft=%llu space=%llu ihard=%llu isoft=%llu inodes=%llu btime=%llu "
           "itime=%llu\n",
           id, (unsigned long long)r.dqb_bhardlimit, (unsigned long long)r.dqb_bsoftlimit,
           (unsigned long long)r.dqb_curspace, (unsigned long long)r.dqb_ihardlimit,
           (unsigned long long)r.dqb_isoftlimit, (unsigned long long)r.dqb_curinodes,
           (unsigned long long)r.dqb_btime, (unsigned long long)r.dqb_itime);
}

// "usr UID USED RESERVED LIMIT": the uid, the bytes used and the limit in the
// second, third and fifth field, as a btrfs usrquota listing gives them.
void PrintUser(uint64_t uid, const ksim_usrquota &u) {
    printf("usr %llu %llu %llu %llu\n", (unsigned long long)uid,
           (unsigned long long)u.used_bytes, (unsigned long long)u.reserved_bytes,
           (unsigned long long)u.limit_bytes);
}

int Quota(const std::vector<std::string> &a) {
    // The verb and the device are read right below, so both must be present before anything else
    // is looked at.
    if (a.size() < 3) throw Usage();
    const std::string &verb = a[1];
    const char *dev = a[2].c_str();
    if (verb == "add") {
        auto o = Options(a, 3, {"fmt", "off"});
        // Each option is tested with count() before it is read, since the map's [] would add a
        // missing key with an empty value, and ParseNumber refuses empty text.
        int fmt = o.count("fmt") ? static_cast<int>(ParseNumber(o["fmt"])) : 2;
        if (ksim_quota_add_device(dev, fmt, o.count("off") ? 0 : 1) != 0) return Fail(a[2]);
        return 0;
    }
    if (verb == "on" || verb == "off") {
        auto o = Options(a, 3, {"type", "fmt"});
        int type = o.count("type") ? ParseType(o["type"]) : 0;
        // Without fmt= the value 0 is passed, which ksim_quota_set_type_on takes as leaving the
        // stored format alone.
        int fmt = o.count("fmt") ? static_cast<int>(ParseNumber(o["fmt"])) : 0;
        if (ksim_quota_set_type_on(dev, type, fmt, verb == "on") != 0) return Fail(a[2]);
        return 0;
    }
    if (verb == "set") {
        if (a.size() < 4) throw Usage();
        uint64_t id = ParseNumber(a[3]);
        // Ids are 32 bits wide. Without this test 4294967296 would be cut to 0 and the command
        // would change the record of id 0.
        if (id > UINT32_MAX) throw Usage();
        auto o = Options(a, 4, {"type", "bhard", "bsoft", "space", "ihard", "isoft", "inodes",
                                "btime", "itime"});
        int type = o.count("type") ? ParseType(o["type"]) : 0;
        ksim_dqblk r;
        // Starts from the stored record so that fields not named on the command line keep their
        // values. An id without a record gives 0 and a zeroed r, which is a valid start; only a
        // negative result is a failure.
        if (ksim_quota_get_type(dev, type, static_cast<uint32_t>(id), &r) < 0) return Fail(a[2]);
        struct {
            const char *key;
            uint64_t *field;
        } fields[] = {{"bhard", &r.dqb_bhardlimit}, {"bsoft", &r.dqb_bsoftlimit},
                      {"space", &r.dqb_curspace},   {"ihard", &r.dqb_ihardlimit},
                      {"isoft", &r.dqb_isoftlimit}, {"inodes", &r.dqb_curinodes},
                      {"btime", &r.dqb_btime},      {"itime", &r.dqb_itime}};
        for (auto &f : fields) {
            // Only space goes through ParseSize and may carry a suffix. The limits are plain
            // numbers, so "bhard=1G" is a usage error.
            if (o.count(f.key)) *f.field = f.field == &r.dqb_curspace ? ParseSize(o[f.key])
                                                                      : ParseNumber(o[f.key]);
        }
        // If the limits and usage have all become zero, this removes the record, even when btime
        // or itime is set.
        if (ksim_quota_put_type(dev, type, static_cast<uint32_t>(id), &r) != 0) return Fail(a[2]);
        return 0;
    }
    if (verb == "show") {
        size_t from = 3;
        // The fourth word is either an id or already an option; an '=' in it tells them apart.
        // "show DEV 1000" prints one record, "show DEV type=grp" lists the group records.
        bool one = a.size() > 3 && a[3].find('=') == std::string::npos;
        uint64_t id = one ? ParseNumber(a[3]) : 0;
        if (one) from = 4;
        if (id > UINT32_MAX) throw Usage();
        auto o = Options(a, from, {"type"});
        int type = o.count("type") ? ParseType(o["type"]) : 0;
        ksim_dqblk r;
        if (one) {
            // An id without a record is no error here: it is printed with zeros in every field.
            if (ksim_quota_get_type(dev, type, static_cast<uint32_t>(id), &r) < 0)
                return Fail(a[2]);
            PrintRecord(static_cast<uint32_t>(id), r);
            return 0;
        }
        int fmt = 0, on = 0;
        int syncs = ksim_quota_sync_count(dev);
        if (syncs < 0 || ksim_quota_type_get(dev, type, &fmt, &on) != 0) return Fail(a[2]);
        printf("device %s type=%s %s fmt=%d syncs=%d\n", dev, kTypeNames[type], on ? "on" : "off",
               fmt, syncs);
        // The first call only counts, the second fills a vector of that size. Each call reads the
        // state anew, so the two answers may differ.
        int n = ksim_quota_ids(dev, type, nullptr, 0);
        if (n < 0) return Fail(a[2]);
        std::vector<uint32_t> ids(static_cast<size_t>(n));
        n = ksim_quota_ids(dev, type, ids.data(), n);
        // The second result is the total at that time and may exceed the vector if records were
        // added in between, hence the second bound.
        for (int i = 0; i < n && i < static_cast<int>(ids.size()); ++i) {
            // A result of 1 means the record still exists; an id erased since the listing is left
            // out instead of being printed as zeros.
            if (ksim_quota_get_type(dev, type, ids[static_cast<size_t>(i)], &r) == 1) {
                PrintRecord(ids[static_cast<size_t>(i)], r);
            }
        }
        return 0;
    }
    throw Usage();
}

int Btrfs(const std::vector<std::string> &a) {
    if (a.size() < 4) throw Usage();
    const std::string &what = a[1];
    const std::string &verb = a[2];
    const char *path = a[3].c_str();
    // The word count is part of the condition, so an add command with surplus words matches no
    // branch and ends at the final usage error.
    if (what == "add" && a.size() == 4) {
        int r;
        if (verb == "volume") {
            r = ksim_btrfs_add_volume(a[3].c_str());
        } else if (verb == "subvol") {
            r = ksim_btrfs_add_subvol(a[3].c_str());
        } else {
            throw Usage();
        }
        return r == 0 ? 0 : Fail(a[3]);
    }
    if ((what == "quota" || what == "usrquota") && a.size() == 4) {
        if (verb != "on" && verb != "off") throw Usage();
        int on = verb == "on";
        int r = what == "quota" ? ksim_btrfs_set_quota(path, on) : ksim_btrfs_set_usrquota(path, on);
        return r == 0 ? 0 : Fail(a[3]);
    }
    if (what == "qgroup") {
        ksim_qgroup q;
        // Serves both show and set: show prints q, set changes only the named fields of it and
        // writes the whole back. It runs before the verb is checked, so an unknown subvolume is
        // reported ahead of an unknown verb.
        if (ksim_btrfs_qgroup_get(path, &q) != 0) return Fail(a[3]);
        if (verb == "show" && a.size() == 4) {
            printf("used=%llu logical=%llu limit=%llu reserved=%llu\n",
                   (unsigned long long)q.used_bytes, (unsigned long long)q.used_logical_bytes,
                   (unsigned long long)q.limit_bytes, (unsigned long long)q.reserved_bytes);
            return 0;
        }
        if (verb != "set") throw Usage();
        auto o = Options(a, 4, {"used", "logical", "limit", "reserved"});
        if (o.count("used")) q.used_bytes = ParseSize(o["used"]);
        if (o.count("logical")) q.used_logical_bytes = ParseSize(o["logical"]);
        if (o.count("limit")) q.limit_bytes = ParseSize(o["limit"]);
        if (o.count("reserved")) q.reserved_bytes = ParseSize(o["reserved"]);
        return ksim_btrfs_qgroup_put(path, &q) == 0 ? 0 : Fail(a[3]);
    }
    if (what == "usr") {
        if (verb == "show") {
            ksim_usrquota u;
            if (a.size() == 5) {
                uint64_t uid = ParseNumber(a[4]);
                // As with quota show, a uid without a record is printed with zeros, and only a
                // negative result is a failure.
                if (ksim_btrfs_usr_get(path, uid, &u) < 0) return Fail(a[3]);
                PrintUser(uid, u);
                return 0;
            }
            if (a.size() != 4) throw Usage();
            int n = ksim_btrfs_usr_ids(path, nullptr, 0);
            if (n < 0) return Fail(a[3]);
            std::vector<uint64_t> uids(static_cast<size_t>(n));
            // Count first, then fetch, with the same two guards as in Quota: the loop stays within
            // the vector, and users removed meanwhile are skipped.
            n = ksim_btrfs_usr_ids(path, uids.data(), n);
            for (int i = 0; i < n && i < static_cast<int>(uids.size()); ++i) {
                if (ksim_btrfs_usr_get(path, uids[static_cast<size_t>(i)], &u) == 1) {
                    PrintUser(uids[static_cast<size_t>(i)], u);
                }
            }
            return 0;
        }
        if (a.size() < 5) throw Usage();
        uint64_t uid = ParseNumber(a[4]);
        if (verb == "set") {
            auto o = Options(a, 5, {"used", "limit", "reserved"});
            ksim_usrquota u;
            // A new uid starts from a zeroed record, so "limit=1G" alone creates a user with no
            // usage and that limit.
            if (ksim_btrfs_usr_get(path, uid, &u) < 0) return Fail(a[3]);
            if (o.count("used")) u.used_bytes = ParseSize(o["used"]);
            if (o.count("limit")) u.limit_bytes = ParseSize(o["limit"]);
            if (o.count("reserved")) u.reserved_bytes = ParseSize(o["reserved"]);
            return ksim_btrfs_usr_put(path, uid, &u) == 0 ? 0 : Fail(a[3]);
        }
        if (verb == "clean" && a.size() == 5) {
            // The same as the clean request on a descriptor of the volume.
            orva::UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
            if (!fd) return Fail(a[3]);
            // The record of this request is just the uid. Simulate reads it as the first 64-bit
            // word and erases that user from every subvolume of the volume.
            uint64_t rec = uid;
            // When the simulator answers, this fails with EPERM unless the effective user is root,
            // and with ENOTCONN unless both quota and usrquota are on for the volume.
            if (ioctl(fd.get(), 0x400894FCUL, &rec) != 0) return Fail(a[3]);
            return 0;
        }
    }
    throw Usage();
}

int Log(const std::vector<std::string> &a) {
    if (a.size() != 2) throw Usage();
    if (a[1] == "clear") return ksim_log_clear() == 0 ? 0 : Fail("log");
    if (a[1] != "show") throw Usage();
    int n = ksim_log_count();
    if (n < 0) return Fail("log");
    // Indexed by the route number of a request. Position 0 is a placeholder, and a number outside
    // 1 to 3 prints as "?" too.
    static const char *const kRoutes[] = {"?", "simulated", "faulted", "passed"};
    for (int i = 0; i < n; ++i) {
        ksim_request r;
        // Entries are fetched one at a time, each from a fresh read of the log, so clearing it
        // during the listing ends the command with an error.
        if (ksim_log_get(i, &r) != 0) return Fail("log");
        const char *err = r.err == 0 ? "0" : strerrorname_np(r.err);
        std::string hex;
        // The length comes from the stored entry, so it is also held to the size of the array. It
        // is 0 when the caller's record could not be copied, and the field then prints as "-" so
        // that the line keeps its shape.
        for (uint32_t k = 0; k < r.record_len && k < sizeof r.record; ++k) {
            char b[3];
            snprintf(b, sizeof b, "%02x", r.record[k]);
            hex += b;
        }
        printf("%d pid=%d %s cmd=0x%llx id=%u route=%s result=%d errno=%s target=%s record=%s\n",
               i, r.pid, RequestName(r.kind, r.cmd).c_str(), (unsigned long long)r.cmd, r.id,
               (r.route >= 1 && r.route <= 3) ? kRoutes[r.route] : "?", r.result,
               err != nullptr ? err : "?", r.target, hex.empty() ? "-" : hex.c_str());
    }
    return 0;
}

int Fault(const std::vector<std::string> &a) {
    if (a.size() == 3 && a[1] == "show") {
        // Prints the summed counts for exactly this request. Faults added for any are seen only by
        // "fault show any".
        int n = ksim_fault_pending(ParseRequest(a[2]));
        if (n < 0) return Fail("fault");
        printf("%d\n", n);
        return 0;
    }
    if (a.size() != 5 || a[1] != "add") throw Usage();
    uint64_t cmd = ParseRequest(a[2]);
    uint64_t count = ParseNumber(a[3]);
    // The range is tested while the value is still 64 bits wide, so the cast to int below cannot
    // change it.
    if (count == 0 || count > INT32_MAX) throw Usage();
    int err = ParseErrno(a[4]);
    return ksim_fault_add(cmd, static_cast<int>(count), err) == 0 ? 0 : Fail("fault");
}

int Mount(const std::vector<std::string> &a) {
    if (a.size() == 5 && a[1] == "add") {
        return ksim_mount_add(a[2].c_str(), a[3].c_str(), a[4].c_str()) == 0 ? 0 : Fail(a[3]);
    }
    if (a.size() == 7 && a[1] == "space") {
        // The four figures are plain numbers without size suffixes, so "4K" for the block size is
        // a usage error.
        return ksim_mount_set_space(a[2].c_str(), ParseNumber(a[3]), ParseNumber(a[4]),
                                    ParseNumber(a[5]), ParseNumber(a[6])) == 0
                   ? 0
                   : Fail(a[2]);
    }
    throw Usage();
}

// Copies the state file to stdout byte for byte without parsing it, so it also shows a file that
// LoadState would reject. main has already made sure that the variable is set.
int Show() {
    const char *path = getenv(KSIM_STATE_ENV);
    orva::UniqueFile f(fopen(path, "re"));
    if (!f) {
        if (errno == ENOENT) return 0;  // nothing stored yet
        return Fail(path);
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f.get())) > 0) fwrite(buf, 1, n, stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        // Help is handled before the environment is looked at, so it works without a state file.
        // An explicit request exits with 0, an empty command line with 2.
        fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const char *state = getenv(KSIM_STATE_ENV);
    if (state == nullptr || state[0] == '\0') {
        fprintf(stderr, "kernelsim: %s is not set\n", KSIM_STATE_ENV);
        return 1;
    }
    try {
        const std::string &cmd = args[0];
        // reset and show take no further words; with any, they fall through to the usage error at
        // the end of the list.
        if (cmd == "reset" && args.size() == 1) return ksim_reset() == 0 ? 0 : Fail("reset");
        if (cmd == "show" && args.size() == 1) return Show();
        if (cmd == "quota") return Quota(args);
        if (cmd == "btrfs") return Btrfs(args);
        if (cmd == "mount") return Mount(args);
        if (cmd == "log") return Log(args);
        if (cmd == "fault") return Fault(args);
        throw Usage();
    } catch (const Usage &) {
        // Parsers and commands throw Usage from any depth and it ends here with status 2, which
        // scripts can tell from the 1 of a well-formed command that failed.
        fputs(kUsage, stderr);
        return 2;
    }
}
