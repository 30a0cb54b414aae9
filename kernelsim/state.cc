#include "state.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>


#include "orva_holders.h"
#include "paths.h"

// The state file, one record per line, numbers in decimal, a path last on its
// line as "=" followed by the path with '%', '~', blanks and control bytes written
// as %XX. A path below the state file's own directory is written relative to
// it ("=~/volume2/docs", "=~" for the directory itself), so that a state moves
// with its directory (a sandbox copied or renamed as a whole) and its paths
// then name what lies beside it in the new place:
//
//   kernelsim-state 1
//   dev SYNCS (ON FMT BGRACE IGRACE FLAGS) x3 =PATH
//   dq TYPE ID BHARD BSOFT CURSPACE IHARD ISOFT CURINODES BTIME ITIME
//   vol QUOTA USRQUOTA USED LOGICAL LIMIT RESERVED =PATH
//   sub USED LOGICAL LIMIT RESERVED =PATH
//   usr UID USED LIMIT RESERVED
//   fault CMD COUNT ERRNO [SKIP]
//   mnt DEV BSIZE BLOCKS BFREE BAVAIL FSTYPE =SOURCE =PATH
//
// A "dq" line belongs to the "dev" line before it, a "usr" line to the "vol" or
// "sub" line before it. The log file has one line per request:
//
//   KIND ROUTE PID CMD ID RESULT ERRNO LEN HEX|- =TARGET

namespace ksim {
namespace {

const char kMagic[] = "kernelsim-state 1";

// The directory that holds the state file at path, normalised; "" when it
// cannot be told. Paths below it are stored relative to it.
std::string StateDir(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : path.substr(0, slash);
    std::string base = NormalizePath(dir);
    // Below "/" everything would be relative, a device's name too.
    return base == "/" ? std::string() : base;
}

// True when rel is a path of plain components: none empty, "." or "..". Only
// such a path is stored relative, so that reading it back gives the same text.
bool PlainRelative(const std::string &rel) {
    size_t i = 0;
    for (;;) {
        size_t j = rel.find('/', i);
        if (j == std::string::npos) j = rel.size();
        const std::string part = rel.substr(i, j - i);
        if (part.empty() || part == "." || part == "..") return false;
        if (j == rel.size()) return true;
        i = j + 1;
    }
}

void AppendEscaped(const std::string &text, std::string *out) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f || c == '%' || c == '~') {
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", c);
            *out += buf;
        } else {
            *out += static_cast<char>(c);
        }
    }
}

// "=" and the path; a path below base (the state's directory) as "=~" for
// base itself or "=~/" and the rest. A '~' of a path is always escaped, so
// that only the relative form starts with it.
std::string EncodePath(const std::string &path, const std::string &base) {
    std::string out = "=";
    if (!base.empty() && PathHolds(base, path)) {
        if (path.size() == base.size()) return out + "~";
        const std::string rel = path.substr(base.size() + 1);
        if (PlainRelative(rel)) {
            out += "~/";
            AppendEscaped(rel, &out);
            return out;
        }
    }
    AppendEscaped(path, &out);
    return out;
}

bool DecodePath(const std::string &text, const std::string &base, std::string *out) {
    if (text.empty() || text[0] != '=') return false;
    const bool relative = text.size() > 1 && text[1] == '~';
    std::string decoded;
    for (size_t i = relative ? 2 : 1; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        char hex[3] = {text[i + 1], text[i + 2], 0};
        char *end = nullptr;
        long v = strtol(hex, &end, 16);
        if (end != hex + 2) return false;
        decoded += static_cast<char>(v);
        i += 2;
    }
    if (relative) {
        // A state whose directory cannot be told, or a rest that could lead
        // out of it, does not parse.
        if (base.empty()) return false;
        if (!decoded.empty() && (decoded[0] != '/' || !PlainRelative(decoded.substr(1)))) {
            return false;
        }
        decoded = base + decoded;
    }
    *out = decoded;
    return true;
}

bool ParseU64(const std::string &text, uint64_t *out) {
    if (text.empty() || text[0] == '-') return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

bool ParseInt(const std::string &text, int *out) {
    char *end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string::npos) j = text.size();
        out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Formats with the C library only: the formatters run inside interposed calls,
// possibly before main, where stream and locale set-up is best not relied on.
class Out {
public:
    Out &operator<<(const std::string &s) {
        text += s;
        return *this;
    }
    Out &operator<<(const char *s) {
        text += s;
        return *this;
    }
    Out &operator<<(uint64_t v) {
        char buf[24];
        snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
        text += buf;
        return *this;
    }
    Out &operator<<(uint32_t v) { return *this << static_cast<uint64_t>(v); }
    Out &operator<<(int v) {
        char buf[16];
        snprintf(buf, sizeof buf, "%d", v);
        text += buf;
        return *this;
    }
    std::string text;
};

int ReadWhole(const std::string &path, std::string *out) {
    orva::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    out->clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    return 0;
}

int WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int ParseState(const std::string &text, const std::string &base, State *st) {
    *st = State();
    std::vector<std::string> lines = Lines(text);
    if (lines.empty()) return 0;  // an empty file is an empty state
    if (lines[0] != kMagic) return -1;
    QuotaDevice *dev = nullptr;
    BtrfsSubvol *sv = nullptr;
    for (size_t n = 1; n < lines.size(); ++n) {
        std::vector<std::string> f = Fields(lines[n]);
        if (f.empty()) continue;
        const std::string &tag = f[0];
        if (tag == "dev" && f.size() == 3 + 5 * kQuotaTypes) {
            QuotaDevice d;
            if (!ParseU64(f[1], &d.syncs)) return -1;
            for (int t = 0; t < kQuotaTypes; ++t) {
                QuotaType &qt = d.types[t];
                uint64_t flags = 0;
                size_t b = 2 + 5 * static_cast<size_t>(t);
                if (!ParseInt(f[b], &qt.on) || !ParseInt(f[b + 1], &qt.fmt) ||
                    !ParseU64(f[b + 2], &qt.bgrace) || !ParseU64(f[b + 3], &qt.igrace) ||
                    !ParseU64(f[b + 4], &flags))
                    return -1;
                qt.flags = static_cast<uint32_t>(flags);
            }
            if (!DecodePath(f.back(), base, &d.dev)) return -1;
            st->devices.push_back(d);
            dev = &st->devices.back();
        } else if (tag == "dq" && f.size() == 11 && dev != nullptr) {
            uint64_t v[10];
            for (int i = 0; i < 10; ++i) {
                if (!ParseU64(f[1 + i], &v[i])) return -1;
            }
            if (v[0] >= kQuotaTypes || v[1] > UINT32_MAX) return -1;
            ksim_dqblk r{};
            r.dqb_bhardlimit = v[2];
            r.dqb_bsoftlimit = v[3];
            r.dqb_curspace = v[4];
            r.dqb_ihardlimit = v[5];
            r.dqb_isoftlimit = v[6];
            r.dqb_curinodes = v[7];
            r.dqb_btime = v[8];
            r.dqb_itime = v[9];
            dev->records[{static_cast<int>(v[0]), static_cast<uint32_t>(v[1])}] = r;
        } else if ((tag == "vol" && f.size() == 8) || (tag == "sub" && f.size() == 6)) {
            BtrfsSubvol s;
            size_t b = 1;
            if (tag == "vol") {
                int q = 0, uq = 0;
                if (!ParseInt(f[1], &q) || !ParseInt(f[2], &uq)) return -1;
                s.volume = true;
                s.quota = q != 0;
                s.usrquota = uq != 0;
                b = 3;
            }
            if (!ParseU64(f[b], &s.qgroup.used_bytes) ||
                !ParseU64(f[b + 1], &s.qgroup.used_logical_bytes) ||
                !ParseU64(f[b + 2], &s.qgroup.limit_bytes) ||
                !ParseU64(f[b + 3], &s.qgroup.reserved_bytes) || !DecodePath(f[b + 4], base, &s.path))
                return -1;
            st->subvols.push_back(s);
            sv = &st->subvols.back();
        } else if (tag == "usr" && f.size() == 5 && sv != nullptr) {
            uint64_t uid = 0;
            ksim_usrquota u{};
            if (!ParseU64(f[1], &uid) || !ParseU64(f[2], &u.used_bytes) ||
                !ParseU64(f[3], &u.limit_bytes) || !ParseU64(f[4], &u.reserved_bytes))
                return -1;
            sv->users[uid] = u;
        } else if (tag == "fault" && (f.size() == 4 || f.size() == 5)) {
            Fault fl;
            if (!ParseU64(f[1], &fl.cmd) || !ParseInt(f[2], &fl.count) ||
                !ParseInt(f[3], &fl.err) || (f.size() == 5 && !ParseInt(f[4], &fl.skip)))
                return -1;
            st->faults.push_back(fl);
        } else if (tag == "mnt" && f.size() == 9) {
            SimMount m;
            if (!ParseU64(f[1], &m.dev) || !ParseU64(f[2], &m.bsize) ||
                !ParseU64(f[3], &m.blocks) || !ParseU64(f[4], &m.bfree) ||
                !ParseU64(f[5], &m.bavail) || !DecodePath(f[7], base, &m.source) ||
                !DecodePath(f[8], base, &m.path))
                return -1;
            m.fstype = f[6];
            st->mounts.push_back(m);
        } else {
            return -1;
        }
    }
    return 0;
}

std::string FormatState(const State &st, const std::string &base) {
    Out out;
    out << kMagic << "\n";
    for (const QuotaDevice &d : st.devices) {
        out << "dev " << d.syncs;
        for (const QuotaType &qt : d.types) {
            out << " " << qt.on << " " << qt.fmt << " " << qt.bgrace << " " << qt.igrace << " "
                << qt.flags;
        }
        out << " " << EncodePath(d.dev, base) << "\n";
        for (const auto &kv : d.records) {
            const ksim_dqblk &r = kv.second;
            out << "dq " << kv.first.first << " " << kv.first.second << " " << r.dqb_bhardlimit
                << " " << r.dqb_bsoftlimit << " " << r.dqb_curspace << " " << r.dqb_ihardlimit
                << " " << r.dqb_isoftlimit << " " << r.dqb_curinodes << " " << r.dqb_btime << " "
                << r.dqb_itime << "\n";
        }
    }
    for (const BtrfsSubvol &s : st.subvols) {
        if (s.volume) {
            out << "vol " << (s.quota ? 1 : 0) << " " << (s.usrquota ? 1 : 0) << " ";
        } else {
            out << "sub ";
        }
        out << s.qgroup.used_bytes << " " << s.qgroup.used_logical_bytes << " "
            << s.qgroup.limit_bytes << " " << s.qgroup.reserved_bytes << " " << EncodePath(s.path, base)
            << "\n";
        for (const auto &kv : s.users) {
            out << "usr " << kv.first << " " << kv.second.used_bytes << " "
                << kv.second.limit_bytes << " " << kv.second.reserved_bytes << "\n";
        }
    }
    for (const Fault &fl : st.faults) {
        out << "fault " << fl.cmd << " " << fl.count << " " << fl.err;
        if (fl.skip > 0) out << " " << fl.skip;
        out << "\n";
    }
    for (const SimMount &m : st.mounts) {
        out << "mnt " << m.dev << " " << m.bsize << " " << m.blocks << " " << m.bfree << " "
            << m.bavail << " " << m.fstype << " " << EncodePath(m.source, base) << " "
            << EncodePath(m.path, base) << "\n";
    }
    return out.text;
}

std::string FormatLogLine(const ksim_request &r, const std::string &base) {
    Out out;
    out << r.kind << " " << r.route << " " << r.pid << " " << r.cmd << " " << r.id << " "
        << r.result << " " << r.err << " " << r.record_len << " ";
    if (r.record_len == 0) {
        out << "-";
    } else {
        static const char hex[] = "0123456789abcdef";
        std::string h;
        for (uint32_t i = 0; i < r.record_len && i < sizeof r.record; ++i) {
            h += hex[r.record[i] >> 4];
            h += hex[r.record[i] & 15];
        }
        out << h;
    }
    out << " " << EncodePath(r.target, base) << "\n";
    return out.text;
}

bool ParseLogLine(const std::string &line, const std::string &base, ksim_request *r) {
    std::vector<std::string> f = Fields(line);
    if (f.size() != 10) return false;
    *r = ksim_request();
    uint64_t id = 0, len = 0;
    if (!ParseInt(f[0], &r->kind) || !ParseInt(f[1], &r->route) || !ParseInt(f[2], &r->pid) ||
        !ParseU64(f[3], &r->cmd) || !ParseU64(f[4], &id) || !ParseInt(f[5], &r->result) ||
        !ParseInt(f[6], &r->err) || !ParseU64(f[7], &len) || len > sizeof r->record ||
        id > UINT32_MAX)
        return false;
    r->id = static_cast<uint32_t>(id);
    r->record_len = static_cast<uint32_t>(len);
    if (len == 0) {
        if (f[8] != "-") return false;
    } else {
        if (f[8].size() != 2 * len) return false;
        for (uint64_t i = 0; i < len; ++i) {
            char hex[3] = {f[8][2 * i], f[8][2 * i + 1], 0};
            char *end = nullptr;
            long v = strtol(hex, &end, 16);
            if (end != hex + 2) return false;
            r->record[i] = static_cast<unsigned char>(v);
        }
    }
    std::string target;
    if (!DecodePath(f[9], base, &target) || target.size() >= sizeof r->target) return false;
    memcpy(r->target, target.c_str(), target.size() + 1);
    return true;
}

// The descriptor that holds the lock in this process, if any (flock is
// exclusive, so there is at most one). A flock belongs to the open file, which
// a fork shares: a child forked while another thread holds the lock would keep
// it held, and block on it for good at its own first request, unless the child
// lets go of its copy.
int g_held_fd = -1;
pthread_once_t g_atfork_once = PTHREAD_ONCE_INIT;

void ReleaseInChild() {
    int fd = __atomic_exchange_n(&g_held_fd, -1, __ATOMIC_ACQ_REL);
    if (fd >= 0) orva::CloseKeepErrno(fd);
}

void RegisterAtFork() { pthread_atfork(nullptr, nullptr, ReleaseInChild); }

int TakeLock(const std::string &path) {
    pthread_once(&g_atfork_once, RegisterAtFork);
    int fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            orva::CloseKeepErrno(fd);
            return -1;
        }
    }
    __atomic_store_n(&g_held_fd, fd, __ATOMIC_RELEASE);
    return fd;
}

void DropLock(int fd) {
    if (fd < 0) return;
    __atomic_store_n(&g_held_fd, -1, __ATOMIC_RELEASE);
    orva::CloseKeepErrno(fd);
}

}  // namespace

QuotaDevice *State::FindDevice(const std::string &dev) {
    for (QuotaDevice &d : devices) {
        if (d.dev == dev) return &d;
    }
    return nullptr;
}

QuotaDevice *State::MatchDevice(const char *special) {
    if (special == nullptr || devices.empty()) return nullptr;
    if (QuotaDevice *d = FindDevice(special)) return d;
    // The kernel looks the device up by its file, so another name of the same
    // existing file (a symbolic link in /dev/disk) reaches it too.
    orva::UniqueCString want(realpath(special, nullptr));
    if (!want) return nullptr;
    for (QuotaDevice &d : devices) {
        orva::UniqueCString have(realpath(d.dev.c_str(), nullptr));
        if (have && strcmp(have.get(), want.get()) == 0) return &d;
    }
    return nullptr;
}

BtrfsSubvol *State::FindSubvol(const std::string &normalized) {
    for (BtrfsSubvol &s : subvols) {
        if (s.path == normalized) return &s;
    }
    return nullptr;
}

BtrfsSubvol *State::Innermost(const std::string &normalized, bool volumes_only) {
    BtrfsSubvol *best = nullptr;
    for (BtrfsSubvol &s : subvols) {
        if (volumes_only && !s.volume) continue;
        if (!PathHolds(s.path, normalized)) continue;
        if (best == nullptr || s.path.size() > best->path.size()) best = &s;
    }
    return best;
}

BtrfsSubvol *State::VolumeOf(const BtrfsSubvol &sv) {
    return Innermost(sv.path, true);
}

SimMount *State::FindMount(const std::string &normalized) {
    for (SimMount &m : mounts) {
        if (m.path == normalized) return &m;
    }
    return nullptr;
}

const SimMount *State::MountOf(const std::string &normalized) const {
    const SimMount *best = nullptr;
    for (const SimMount &m : mounts) {
        if (!PathHolds(m.path, normalized)) continue;
        if (best == nullptr || m.path.size() > best->path.size()) best = &m;
    }
    return best;
}

int State::TakeFault(uint64_t cmd, bool simulated, bool *skipped) {
    if (skipped != nullptr) *skipped = false;
    for (size_t i = 0; i < faults.size(); ++i) {
        Fault &f = faults[i];
        bool match = f.cmd == 0 ? simulated : f.cmd == cmd;
        if (!match || f.count <= 0) continue;
        // A fault that lets requests through first takes this one as passed.
        if (f.skip > 0) {
            --f.skip;
            if (skipped != nullptr) *skipped = true;
            return 0;
        }
        int err = f.err;
        if (--f.count == 0) faults.erase(faults.begin() + static_cast<long>(i));
        return err;
    }
    return 0;
}

std::string StatePath() {
    const char *env = getenv(KSIM_STATE_ENV);
    return (env != nullptr && env[0] != '\0') ? std::string(env) : std::string();
}

bool StateConfigured() {
    const char *env = getenv(KSIM_STATE_ENV);
    return env != nullptr && env[0] != '\0';
}

int LoadState(const std::string &path, State *st) {
    std::string text;
    if (ReadWhole(path, &text) != 0) {
        if (errno != ENOENT) return -1;
        *st = State();
        return 0;
    }
    if (ParseState(text, StateDir(path), st) != 0) {
        *st = State();
        errno = EINVAL;
        return -1;
    }
    return 0;
}

StateTxn::~StateTxn() { End(); }

void StateTxn::End() {
    DropLock(lock_fd_);
    lock_fd_ = -1;
}

int StateTxn::Begin(const std::string &path, bool load) {
    path_ = path;
    lock_fd_ = TakeLock(path);
    if (lock_fd_ < 0) return -1;
    if (load && LoadState(path_, &state_) != 0) {
        End();
        return -1;
    }
    return 0;
}

int StateTxn::Commit() {
    if (lock_fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    // Only the lock holder writes, so one temporary name serves; the rename
    // replaces the state in one step for readers that take no lock.
    std::string tmp = path_ + ".tmp";
    orva::UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return -1;
    if (WriteAll(fd.get(), FormatState(state_, StateDir(path_))) != 0) return -1;
    if (close(fd.release()) != 0) return -1;
    return rename(tmp.c_str(), path_.c_str());
}

int StateTxn::Log(const ksim_request &req) {
    orva::UniqueFd fd(
        open((path_ + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd) return -1;
    return WriteAll(fd.get(), FormatLogLine(req, StateDir(path_)));
}

int StateTxn::ClearLog() {
    if (truncate((path_ + ".log").c_str(), 0) != 0 && errno != ENOENT) return -1;
    return 0;
}

int ReadLog(const std::string &path, std::vector<ksim_request> *out) {
    out->clear();
    int lock = TakeLock(path);
    if (lock < 0) return -1;
    std::string text;
    int r = ReadWhole(path + ".log", &text);
    DropLock(lock);
    if (r != 0) return errno == ENOENT ? 0 : -1;
    const std::string base = StateDir(path);
    for (const std::string &line : Lines(text)) {
        if (line.empty()) continue;
        ksim_request r;
        if (!ParseLogLine(line, base, &r)) {
            errno = EINVAL;
            return -1;
        }
        out->push_back(r);
    }
    return 0;
}

}  // namespace ksim
