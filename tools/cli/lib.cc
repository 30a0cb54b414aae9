#include "cli/lib.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/capability.h>
#include <linux/quota.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "cli/quotafile.h"
#include "cli/text.h"
#include "effective_quota_rule.h"
#include "kernel_quota_request.h"
#include "orva_errors.h"
#include "orvacore.h"
#include "orvafileop.h"
#include "orvaquota_db.h"
#include "share_dir_rule.h"
#include "store_place_rule.h"

namespace orvacli {

namespace {

// The platform's own codes, which its functions set beside the library's.
struct PlatformCode {
    int code;
    const char *text;
};
constexpr PlatformCode kPlatformCodes[] = {
    {0xF100, "a tool the platform ran failed"},
    {0xF200, "a tool the platform should run could not be started"},
    {0xF300, "no such group"},
    {0xF400, "no such share"},
    {0xF500, "the share is not encrypted"},
};

// A limit the library read as MB in single precision, in bytes to the
// nearest: a float of bytes / 2^20 scales back exactly for every limit below
// 16 MB and for every whole MB up to 2^24 MB, the limits the library writes.
unsigned long long MBFloatToBytes(float mb) {
    if (!(mb > 0)) return 0;
    const long double bytes = static_cast<long double>(mb) * 1048576.0L;
    if (bytes >= 18446744073709551615.0L) return ~0ULL;
    const unsigned long long b = static_cast<unsigned long long>(bytes + 0.5L);
    // A limit the library saw as above zero is a limit, however small.
    return b == 0 ? 1 : b;
}

// A block limit in KB as bytes; past 64 bits held at the largest count.
unsigned long long KBToBytes(unsigned long long kb) {
    return kb > (~0ULL >> 10) ? ~0ULL : kb << 10;
}

bool SameDir(std::string a, std::string b) {
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    return a == b;
}

// The path of the volume's user quota file as quotacheck makes it.
std::string QuotaFilePath(const Target &target) {
    return std::string(target.vol.mountPath) + "/aquota.user";
}

// What became of the volume's user quota file.
enum class QuotaFileRead {
    kTaken,     // read and parsed: the figures are the file's
    kNotTaken,  // missing, unreadable, not the kernel's, or damaged: ask the kernel
    kRefused,   // something else than a regular file stands in its place
};

const char *FileKind(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFIFO: return "a FIFO";
    case S_IFDIR: return "a directory";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "not a regular file";
    }
}

// The volume's user quota file, read whole. kNotTaken (nothing in `out`) when
// it is missing, unreadable or fails a check of its format, or when the kernel
// does not keep the volume's user quotas on in the format it is written in;
// the caller then asks the kernel id by id, and `why` says why a file that
// exists was not taken. A file that another user than root (or the caller)
// owns, or that group or others may write, is not the kernel's either. kRefused when a link, a FIFO, a device or anything
// else but a regular file stands at its place, with `why` saying what: that
// is planted, not the kernel's. The file is opened without blocking (a FIFO
// would wait for a writer forever, a device could answer anything) and judged
// on the descriptor that is read. It is opened first, so that a volume without
// one costs no request; the kernel writes what it holds into it and drops the
// file's cached pages on Q_SYNC, so that the read sees the current records.
QuotaFileRead ReadQuotaFile(const Target &target, std::map<unsigned int, Enforced> &out,
                            std::string &why) {
    // Far above any real file (10,000 users take about 1 MB): a larger one is
    // asked of the kernel rather than held in memory.
    constexpr off_t kLargest = off_t(256) << 20;
    orva::UniqueFd fd(open(QuotaFilePath(target).c_str(),
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == ELOOP) {
            why = "a symbolic link";
            return QuotaFileRead::kRefused;
        }
        if (errno != ENOENT) why = strerror(errno);
        return QuotaFileRead::kNotTaken;
    }
    std::vector<unsigned char> bytes;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        why = std::string("fstat failed: ") + strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = FileKind(st.st_mode);
        return QuotaFileRead::kRefused;
    } else if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        // The kernel's file is root's (or, run as a user, the caller's) and
        // writable by its owner only; a user's file tells nothing.
        char buf[96];
        snprintf(buf, sizeof buf, "owned by uid %u with mode %04o", static_cast<unsigned>(st.st_uid),
                 static_cast<unsigned>(st.st_mode & 07777));
        why = buf;
    } else if (ORVAQuotaFmtGet(target.vol.devPath) != QFMT_VFS_V0) {
        why = "the kernel does not keep the user quotas on in this format";
    } else if (ORVAQuotaSync(USRQUOTA, target.vol.devPath) != 0) {
        why = std::string("Q_SYNC failed: ") + strerror(errno);
    } else if (fstat(fd.get(), &st) != 0 || st.st_size > kLargest) {
        // Again after Q_SYNC, which may have grown it.
        why = "larger than 256 MB";
    } else {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = strerror(errno);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
    }
    fd.reset();
    if (!why.empty()) {
        // The kernel is asked id by id next; a code the format query or the
        // sync left is not that request's.
        OLIBCErrSetEx(0, "", 0);
        return QuotaFileRead::kNotTaken;
    }
    std::vector<QuotaFileEntry> entries;
    QuotaFileError e = ParseUserQuotaFile(bytes.data(), bytes.size(), entries);
    if (e != QuotaFileError::kOk) {
        why = QuotaFileErrorText(e);
        return QuotaFileRead::kNotTaken;
    }
    for (const QuotaFileEntry &q : entries) {
        Enforced en;
        en.limitBytes = KBToBytes(q.bhardKB);
        en.usedBytes = q.curspace;
        out[q.id] = en;
    }
    return QuotaFileRead::kTaken;
}

}  // namespace

std::string ErrorMeaning(int code) {
    const char *text = orva::ErrorText(code);
    if (text != nullptr) return text;
    for (const PlatformCode &p : kPlatformCodes) {
        if (p.code == code) return p.text;
    }
    return "unknown error";
}

int Fail(const Context &ctx, const std::string &what) {
    int code = OLIBCErrGet();
    if (code == 0) {
        // Some failures set no code of their own; their line is in the system log.
        fprintf(stderr, "orvaquota: %s (no error code; the system log has the cause)\n",
                TableCell(what).c_str());
        return kExitFailed;
    }
    if (ctx.verbose) {
        fprintf(stderr, "orvaquota: %s: error 0x%04X (%s) at %s:%d\n", TableCell(what).c_str(), code,
                ErrorMeaning(code).c_str(), OLIBCErrorGetFile(), OLIBCErrorGetLine());
    } else {
        fprintf(stderr, "orvaquota: %s: error 0x%04X (%s)\n", TableCell(what).c_str(), code,
                ErrorMeaning(code).c_str());
    }
    return kExitFailed;
}

bool CheckWriteRights(const std::string &what) {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) == 0 &&
        (data[CAP_SYS_ADMIN / 32].effective & (1u << (CAP_SYS_ADMIN % 32))) != 0) {
        return true;
    }
    fprintf(stderr, "orvaquota: %s: permission denied (writing quotas needs root, the "
                    "capability CAP_SYS_ADMIN); nothing was written\n", TableCell(what).c_str());
    return false;
}

int UsageError(const std::string &text) {
    fprintf(stderr, "orvaquota: %s\n", TableCell(text).c_str());
    return kExitUsage;
}

int Refuse(int code, const std::string &text, int status) {
    fprintf(stderr, "orvaquota: %s: error 0x%04X (%s)\n", TableCell(text).c_str(), code,
            ErrorMeaning(code).c_str());
    return status;
}

int BadArgument(const std::string &text) {
    return Refuse(orva::kErrBadArgument, text, kExitUsage);
}

bool CheckConfigurable(unsigned int uid) {
    if (ORVAQuotaIsUidConfigurable(uid)) return true;
    BadArgument("uid " + std::to_string(uid) +
                " may not carry a quota (only uids above 1024, except 50000)");
    return false;
}

std::string Who::Display() const { return name.empty() ? std::to_string(id) : name; }

std::string UserName(unsigned int uid) {
    UserHolder user;
    if (ORVAUserGetByUID(uid, user.out()) < 0 || !user || user->name == nullptr) return "";
    return user->name;
}

std::string GroupName(unsigned int gid) {
    GroupHolder group;
    if (ORVAGroupGetByGID(gid, group.out()) < 0 || !group || group->name == nullptr) return "";
    return group->name;
}

bool LookUpUser(const std::string &text, bool numeric, Who &who) {
    if (ParseId(text, who.id)) {
        who.name = numeric ? "" : UserName(who.id);
        return true;
    }
    unsigned int uid = 0;
    if (ORVAUserGetUGID(text.c_str(), &uid, nullptr) < 0) return false;
    who.id = uid;
    who.name = text;
    return true;
}

bool LookUpGroup(const std::string &text, bool numeric, Who &who) {
    if (ParseId(text, who.id)) {
        who.name = numeric ? "" : GroupName(who.id);
        return true;
    }
    // The platform finds groups by id only; the name goes to the system group
    // database that the platform reads as well.
    OLIBCErrSetEx(0, "", 0);
    struct group grp;
    struct group *found = nullptr;
    std::vector<char> buf(4096);
    int rc;
    while ((rc = getgrnam_r(text.c_str(), &grp, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
    }
    if (rc != 0 || found == nullptr) return false;
    who.id = found->gr_gid;
    who.name = text;
    return true;
}

bool ResolveUser(const Context &ctx, const std::string &text, bool numeric, Who &who) {
    if (LookUpUser(text, numeric, who)) return true;
    Fail(ctx, "no user named '" + TableCell(text) + "'");
    return false;
}

bool ResolveGroup(const Context &, const std::string &text, bool numeric, Who &who) {
    if (LookUpGroup(text, numeric, who)) return true;
    // The platform's code for a group it does not know, as a user's look-up
    // gives the user database's.
    Refuse(0xF300, "no group named '" + TableCell(text) + "'", kExitFailed);
    return false;
}

std::vector<unsigned int> GroupMembers(const std::string &groupName) {
    std::vector<unsigned int> uids;
    ListHolder list(OLIBCSzListAlloc(64));
    if (!list) return uids;
    POLIBCSZLIST raw = list.release();
    int rc = ORVAGroupListMember(groupName.c_str(), &raw);
    list.reset(raw);
    if (rc < 0) return uids;
    for (int i = 0; i < list->nItem; ++i) {
        unsigned int uid = 0;
        if (ORVAUserGetUGID(list->pszItem[i], &uid, nullptr) >= 0) uids.push_back(uid);
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

bool KernelPath(const std::string &given, bool tailMayBeMissing, std::string &out,
                std::string &why) {
    if (given.empty()) {
        why = "an empty path names nothing";
        return false;
    }
    std::string path = given;
    if (path[0] != '/') {
        // getcwd gives the kernel's name of the working directory.
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            why = strerror(errno);
            return false;
        }
        path = std::string(cwd) + "/" + path;
    }
    // The components that do not exist yet, last first.
    std::vector<std::string> missing;
    for (;;) {
        char *real = realpath(path.c_str(), nullptr);
        if (real != nullptr) {
            out = real;
            free(real);
            break;
        }
        if (errno != ENOENT || !tailMayBeMissing) {
            why = strerror(errno);
            return false;
        }
        size_t slash = path.find_last_of('/');
        std::string last = path.substr(slash + 1);
        path.erase(slash == 0 ? 1 : slash);
        // ".." below a directory that does not exist names nothing: the
        // kernel would refuse it as well, rather than climb past the gap.
        if (last == "..") {
            why = strerror(ENOENT);
            return false;
        }
        if (!last.empty() && last != ".") missing.push_back(last);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (out.back() != '/') out += '/';
        out += *it;
    }
    return true;
}

std::string Target::Label() const { return (isShare ? "share " : "volume ") + TableCell(name); }

void Target::Reset() {
    isShare = false;
    name.clear();
    share.reset();
    vol = ORVAVOLInfo();
    dir.clear();
    onBtrfs = false;
}

int ResolveShare(const Context &ctx, const std::string &name, Target &target) {
    target.Reset();
    target.isShare = true;
    target.name = name;
    if (ORVAShareGet(name.c_str(), target.share.out()) < 0 || !target.share) {
        target.share.reset();
        return Fail(ctx, "no share named '" + TableCell(name) + "'");
    }
    // The share directory as the library's share functions find it.
    orva::ShareDir dir;
    switch (orva::FindShareDir(*target.share.get(), &dir)) {
    case orva::ShareDirFailure::kNone:
        break;
    case orva::ShareDirFailure::kEncryptionStatus:
        return Fail(ctx, "cannot tell whether share " + name + " is encrypted");
    case orva::ShareDirFailure::kPlainDir:
        return Fail(ctx, "cannot find the plain directory of share " + name);
    }
    target.dir = dir.path;
    if (ORVAMountVolInfoGet(target.dir.c_str(), &target.vol) < 0) {
        return Fail(ctx, "cannot find the volume of share " + name);
    }
    int type = ORVAGetFSType(target.dir.c_str(), 0);
    if (type < 0) return Fail(ctx, "cannot tell the filesystem of share " + name);
    target.onBtrfs = type == ORVA_FSTYPE_BTRFS;
    if (!target.onBtrfs && type != ORVA_FSTYPE_EXT3 && type != ORVA_FSTYPE_EXT4) {
        return Refuse(orva::kErrNotSupported,
                      "share " + TableCell(name) + " is on a filesystem without quotas (type " +
                          std::to_string(type) + ")",
                      kExitFailed);
    }
    return kExitOk;
}

int ResolveVolume(const Context &ctx, const std::string &given, Target &target) {
    target.Reset();
    std::string mountPoint, why;
    if (!KernelPath(given, false, mountPoint, why)) {
        return BadArgument("cannot resolve the mount point " + TableCell(given) + ": " + why);
    }
    target.name = mountPoint;
    if (ORVAMountVolInfoGet(mountPoint.c_str(), &target.vol) < 0) {
        return Fail(ctx, "no volume holds " + TableCell(mountPoint));
    }
    // The platform names the volume by its configured mount point; it is
    // compared by the kernel's name as well.
    std::string volumeMount;
    if (!KernelPath(target.vol.mountPath, false, volumeMount, why)) volumeMount = target.vol.mountPath;
    if (!SameDir(volumeMount, mountPoint)) {
        return BadArgument(TableCell(mountPoint) + " is not a mount point; its volume is " +
                           target.vol.mountPath);
    }
    if (target.vol.fsType == ORVA_FSTYPE_BTRFS) {
        return Refuse(orva::kErrNotSupported,
                      mountPoint + " is a btrfs volume: its quotas are per share (use --share)",
                      kExitUsage);
    }
    if (target.vol.fsType != ORVA_FSTYPE_EXT3 && target.vol.fsType != ORVA_FSTYPE_EXT4) {
        return Refuse(orva::kErrNotSupported,
                      mountPoint + " has no classic quotas (filesystem type " +
                          std::to_string(target.vol.fsType) + ")",
                      kExitUsage);
    }
    return kExitOk;
}

int ResolveTarget(const Context &ctx, const ParsedArgs &args, Target &target) {
    bool share = args.Has("share"), volume = args.Has("volume");
    if (share == volume) return UsageError("name exactly one of --share NAME and --volume MOUNTPOINT");
    return share ? ResolveShare(ctx, args.Get("share"), target)
                 : ResolveVolume(ctx, args.Get("volume"), target);
}

bool ReadStore(const Context &ctx, Target &target, StoreRows &rows) {
    rows = StoreRows();
    // The store the library's getters and setters use: a share on a volume
    // that carries a volume store has none of its own.
    bool ok;
    if (target.isShare) {
        orva::ShareStorePlace place;
        ok = orva::GoverningStore(*target.share.get(), ORVAQuotaDB::SupportExtQuota,
                                  ORVAQuotaDB::SupportBtrfsQuota, &place);
        // The library's PathGet and enumerators of a share's own store make
        // its "@eaDir" when it is missing. A share without one has no store,
        // and a reader writes nothing (the metrics and verify units run with
        // the filesystems read-only to them): its rows are none.
        if (ok && !place.byVolume) {
            char meta[PATH_MAX] = {};
            if (ORVAEADirPath(0, target.share->path, meta, sizeof meta) == 0) {
                struct stat st;
                if (lstat(meta, &st) != 0 && errno == ENOENT) {
                    rows.path = std::string(meta) + "/ORVA@.quota";
                    rows.exists = false;
                    return true;
                }
            }
        }
        ok = ok && (place.byVolume ? ORVAQuotaDB::PathGet(&place.volume, rows.path)
                                   : ORVAQuotaDB::PathGet(target.share.get(), rows.path));
    } else {
        ok = ORVAQuotaDB::PathGet(&target.vol, rows.path);
    }
    if (!ok) {
        Fail(ctx, "cannot locate the quota store of " + target.Label());
        return false;
    }
    rows.exists = access(rows.path.c_str(), F_OK) == 0;
    // The enumerators never create a store; without one they leave the maps empty.
    int rc = target.isShare ? ORVAQuotaUsrQuotaEnum(target.share.get(), rows.users)
                            : ORVAQuotaUsrQuotaEnum(&target.vol, rows.users);
    if (rc == 0) {
        rc = target.isShare ? ORVAQuotaGrpQuotaEnum(target.share.get(), rows.groups)
                            : ORVAQuotaGrpQuotaEnum(&target.vol, rows.groups);
    }
    if (rc != 0) {
        Fail(ctx, "cannot read the quota store " + rows.path);
        return false;
    }
    return true;
}

namespace {

// The rows of a store as the library's rule reads them.
class RowsInMemory final : public orva::QuotaRows {
public:
    explicit RowsInMemory(const StoreRows &rows) : rows_(rows) {}
    int UserRow(unsigned int uid, unsigned long long &value) override {
        auto row = rows_.users.find(uid);
        value = row != rows_.users.end() ? row->second : 0;
        return row != rows_.users.end() ? 1 : 0;
    }
    bool GroupMax(const std::list<unsigned int> &gids, unsigned long long &value) override {
        unsigned long long largest = 0;
        for (unsigned int gid : gids) {
            auto row = rows_.groups.find(gid);
            if (row != rows_.groups.end() && row->second > largest) largest = row->second;
        }
        value = largest;
        return true;
    }

private:
    const StoreRows &rows_;
};

}  // namespace

Effective ComputeEffective(const StoreRows &rows, unsigned int uid) {
    Effective e;
    auto own = rows.users.find(uid);
    if (own != rows.users.end()) {
        e.hasOwn = true;
        e.own = own->second;
    }
    // The user's record as the writers look it up; without one they write
    // nothing for the uid.
    UserHolder user;
    if (ORVAUserGetByUID(uid, user.out()) < 0 || !user) {
        e.userKnown = e.groupsKnown = e.known = false;
        return e;
    }
    e.admin = orva::IsAdministrator(*user.get());
    std::list<unsigned int> gids;
    if (!orva::UserGids(*user.get(), gids)) {
        e.groupsKnown = false;
    } else {
        for (unsigned int gid : gids) {
            GroupShare g{gid, false, 0};
            auto row = rows.groups.find(gid);
            if (row != rows.groups.end()) {
                g.hasRow = true;
                g.mb = row->second;
                if (g.mb > e.group) {
                    e.group = g.mb;
                    e.groupGid = g.gid;
                }
            }
            e.groups.push_back(g);
        }
    }
    RowsInMemory inMemory(rows);
    e.known = orva::EffectiveQuota(inMemory, *user.get(), false, e.effective) ==
              orva::EffectiveQuotaResult::kWrite;
    if (!e.known) e.effective = 0;
    return e;
}

unsigned long long AsWritten(unsigned long long mb) {
    return static_cast<unsigned long long>(static_cast<float>(mb));
}

bool EnforcesImplied(const Enforced &enforced, unsigned long long mb) {
    // AsWritten of a quota just below 2^44 MB is 2^44 MB, 2^64 bytes: compared
    // in 128 bits.
    const unsigned __int128 implied = static_cast<unsigned __int128>(AsWritten(mb)) << 20;
    return implied == static_cast<unsigned __int128>(enforced.limitBytes);
}

std::string HumanLimit(unsigned long long bytes) {
    return bytes == 0 ? "none" : ExactBytes(bytes);
}

unsigned long long LimitBytesOfMB(float mb) { return MBFloatToBytes(mb); }

bool ReadEnforced(const Context &ctx, const Target &target, unsigned int uid, Enforced &out) {
    if (target.onBtrfs) {
        ORVA_QUOTA q = {0, 0, 0};
        if (ORVAQuotaShareUserQuotaGetByUID(target.dir.c_str(), uid, &q) != 0) {
            Fail(ctx, "cannot read the quota of uid " + std::to_string(uid) + " on " + target.Label());
            return false;
        }
        out.limitBytes = MBFloatToBytes(q.quota);
        out.usedBytes = q.used;
        return true;
    }
    // The kernel's record itself: its KB, not the library's float of MB, so
    // that a limit below 1 MB is read as it is enforced.
    struct if_dqblk dq = {};
    if (orva::QuotaCtl(orva::kQuotaCmdGetQuota, target.vol.devPath, uid, &dq) != 0) {
        OLIBCErrSetEx(orva::QuotaReadCode(errno), __FILE__, __LINE__);
        Fail(ctx, "cannot read the quota of uid " + std::to_string(uid) + " on " + target.Label());
        return false;
    }
    out.limitBytes = KBToBytes(dq.dqb_bhardlimit);
    out.usedBytes = dq.dqb_curspace;
    return true;
}

bool ListEnforced(const Context &ctx, const Target &target,
                  std::map<unsigned int, Enforced> &out) {
    out.clear();
    if (target.onBtrfs) {
        // The btrfs tool lists a share by the path of its record, which for an
        // encrypted share is not the subvolume: it is handed a record that
        // names the directory of the plain contents instead.
        ORVASHARE listed = *target.share.get();
        listed.path = const_cast<char *>(target.dir.c_str());
        ORVA_UID_QUOTA *entries = nullptr;
        int count = 0;
        int rc = ORVAQuotaShareUserQuotaGetByShare(&listed, &entries, &count);
        for (int i = 0; i < count; ++i) {
            out[entries[i].uid] = Enforced{MBFloatToBytes(entries[i].record.quota), entries[i].record.used};
        }
        free(entries);
        if (rc != 0) {
            if (count == 0) {
                Fail(ctx, "cannot list the user quotas of " + target.Label());
                return false;
            }
            fprintf(stderr, "orvaquota: warning: some lines of the user quota listing of %s "
                            "could not be read\n", target.Label().c_str());
        }
        return true;
    }
    // The kernel's own file in one read where it can be trusted, as the quota
    // tools read it; -v says which source was used.
    std::string why;
    const QuotaFileRead file = ReadQuotaFile(target, out, why);
    if (file == QuotaFileRead::kRefused) {
        // Nothing is shown rather than figures that may not be the kernel's.
        Refuse(orva::kErrOpenFailed,
               "cannot read the enforced quotas of " + target.Label() + ": " +
                   QuotaFilePath(target) + " is " + why +
                   ", not the kernel's quota file; refused (remove it)",
               kExitFailed);
        return false;
    }
    if (file == QuotaFileRead::kTaken) {
        if (ctx.verbose) {
            fprintf(stderr, "orvaquota: read the user quotas of %s from %s (%zu ids)\n",
                    TableCell(target.vol.devPath).c_str(), TableCell(QuotaFilePath(target)).c_str(),
                    out.size());
        }
        return true;
    }
    if (ctx.verbose && !why.empty()) {
        fprintf(stderr, "orvaquota: %s not read (%s): asking the kernel id by id\n",
                TableCell(QuotaFilePath(target)).c_str(), TableCell(why).c_str());
    }
    // One pass over the kernel's records: each request returns the first id at
    // or above the one asked for, so the next request asks for that id plus one.
    unsigned long long next = 0;
    while (next <= 0xFFFFFFFEull) {
        orva::UserQuotaRecord r;
        const int found = orva::NextUserQuota(target.vol.devPath, static_cast<unsigned int>(next), &r);
        if (found == 0) break;
        if (found < 0) {
            Fail(ctx, std::string("cannot list the quotas of ") + target.vol.devPath);
            return false;
        }
        Enforced e;
        e.limitBytes = KBToBytes(r.blockHardKB);
        e.usedBytes = r.spaceBytes;
        out[r.uid] = e;
        next = static_cast<unsigned long long>(r.uid) + 1;
    }
    return true;
}

std::vector<unsigned int> Candidates(const StoreRows &rows,
                                     const std::map<unsigned int, Enforced> &fs) {
    std::set<unsigned int> ids;
    for (const auto &e : fs) ids.insert(e.first);
    for (const auto &r : rows.users) ids.insert(r.first);
    for (const auto &g : rows.groups) {
        std::string name = GroupName(g.first);
        if (name.empty()) continue;
        for (unsigned int uid : GroupMembers(name)) ids.insert(uid);
    }
    return std::vector<unsigned int>(ids.begin(), ids.end());
}

}  // namespace orvacli
