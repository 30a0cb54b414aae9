/*
 * Builds the test world on disk and in the kernel simulator. SetUp puts back the configuration the
 * library saw at load, empties the volume, share, user and group lists, resets the simulator and
 * then the captured logs and error code. The Add and Set methods change a list or map kept in
 * memory and rewrite the whole file from it, so the file follows the memory and edits made to it
 * elsewhere are lost. Setup failures mostly become non-fatal gtest failures at the spot. FakeTool
 * talks to its program through two files beside it, one with answers and one with noted runs.
 */
#include "world.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "kernelsim.h"
#include "orvacore.h"

namespace orvatest {

namespace {

// The failure is non-fatal because a function returning a value cannot use ASSERT; the caller goes
// on with a path that should not exist.
std::string Env(const char *name) {
    const char *v = getenv(name);
    if (v == nullptr) {
        ADD_FAILURE() << name << " is not set: run the binary through its own main";
        return "/nonexistent";
    }
    return v;
}

// Makes each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" and "/a/b".
// Counting starts at 1 so that the leading slash does not yield an empty prefix.
void MakeDirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                ADD_FAILURE() << "mkdir " << part << ": " << strerror(errno);
                return;
            }
        }
    }
}

// Written through a new file and a rename, so readers that cache a file by its
// inode and time (nss_wrapper) see every change.
void WriteFileAtomic(const std::string &path, const std::string &text) {
    // The new file stands beside the target, because rename replaces atomically only within one
    // filesystem.
    std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out) ADD_FAILURE() << "cannot write " << tmp;
    }
    // nss_wrapper decides by the modification time, in whole seconds, whether
    // to read a file again; give every version a time of its own.
    static time_t stamp = time(nullptr) - 1000000;
    // Braced initializers are evaluated left to right, so both times get the value after the
    // increment. The stream is closed by now; a later flush would overwrite the time set here.
    struct timespec times[2] = {{++stamp, 0}, {stamp, 0}};
    utimensat(AT_FDCWD, tmp.c_str(), times, 0);
    if (rename(tmp.c_str(), path.c_str()) != 0) ADD_FAILURE() << "rename " << path;
}

// Returns 0 even when remove fails, so that nftw goes on with the rest. Walks need FTW_DEPTH,
// since remove takes a directory only once it is empty.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

// Static, because gtest makes a new World for each test while these keys must outlive it; SetUp
// brings them back to their loaded state.
std::map<std::string, std::string> &InfoKeys() {
    static std::map<std::string, std::string> keys;
    return keys;
}

std::map<std::string, std::string> &PlatformKeys() {
    static std::map<std::string, std::string> keys;
    return keys;
}

// The map gives the lines in key order. Values are not escaped, so a quote or newline in one goes
// into the file as it is.
std::string KeyValueText(const std::map<std::string, std::string> &keys) {
    std::string text;
    for (const auto &kv : keys) text += kv.first + "=\"" + kv.second + "\"\n";
    return text;
}

}  // namespace

std::string Normalize(const std::string &line) {
    static const std::regex kPrefix("^[A-Za-z0-9_.+-]+:[0-9]+ ");
    // Matches a code of exactly four uppercase hex digits, and a line number that may be negative;
    // other brackets stay as they are.
    static const std::regex kTriple("\\[(0x[0-9A-F]{4}) [^\\]]*:-?[0-9]+\\]");
    std::string s = std::regex_replace(line, kPrefix, "", std::regex_constants::format_first_only);
    s = std::regex_replace(s, kTriple, "[$1 *]");
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const LogLine &l : CapturedLogs()) out.push_back(Normalize(l.text));
    return out;
}

std::vector<std::string> MessagesWithNewlines() {
    std::vector<std::string> out;
    for (const LogLine &l : CapturedLogs()) {
        // Looked up in the raw text, since Normalize cuts the newline.
        const bool newline = !l.text.empty() && l.text.back() == '\n';
        out.push_back(Normalize(l.text) + (newline ? "\n" : ""));
    }
    return out;
}

int ErrCode() { return OLIBCErrGet(); }

void ErrReset(int code) { OLIBCErrSetEx(code, "test", 0); }

int OpenFdCount() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n - 1;  // the stream's own descriptor
}

void World::SetUp() {
    root_ = Env("ORVA_PLATFORM_ROOT");
    std::string base = Env("ORVA_TEST_WORLD");
    std::string templ = base + "/worlds/w-XXXXXX";
    // mkdtemp writes the final name over the X's in place. On failure the assertion leaves SetUp
    // with dir_ still empty, which TearDown checks before it deletes.
    ASSERT_NE(mkdtemp(&templ[0]), nullptr) << strerror(errno);
    dir_ = templ;

    // The configuration as it was at load, so the library's flags and the
    // files agree; tests change it with SetInfo.
    auto &info = InfoKeys();
    // True in the first test of the process; later tests find the keys in memory and do not trust
    // the file, which an earlier test may have changed.
    if (info.empty()) {
        std::ifstream in(root_ + "/etc.defaults/orvainfo.conf");
        std::string line;
        while (std::getline(in, line)) {
            // Split at the first equals sign, so a value may contain more of them.
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string v = line.substr(eq + 1);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            info[line.substr(0, eq)] = v;
        }
    }
    // Initialized once, in the first SetUp, before a test can call SetInfo. The assignment below
    // also drops keys that an earlier test added.
    static const std::map<std::string, std::string> loaded = info;
    info = loaded;
    WriteFileAtomic(root_ + "/etc.defaults/orvainfo.conf", KeyValueText(info));
    PlatformKeys().clear();
    MakeDirs(root_ + "/etc/orvaplatform");
    remove((root_ + "/etc/orvaplatform/platform.conf").c_str());
    volumes_.clear();
    shares_.clear();
    passwd_ = {"root:x:0:0:root:/root:/bin/sh"};
    group_ = {"root:x:0:"};
    WriteLines(root_ + "/etc/orvaplatform/volumes.conf", volumes_);
    WriteLines(root_ + "/etc/orvaplatform/shares.conf", shares_);
    WriteLines(Env("NSS_WRAPPER_PASSWD"), passwd_);
    WriteLines(Env("NSS_WRAPPER_GROUP"), group_);
    // Tools of an earlier test must not answer for this one.
    nftw((root_ + "/sbin").c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    ASSERT_EQ(ksim_reset(), 0);
    // Comes after the steps above, so that what they log or set as error is not taken for the
    // test's own.
    ClearLogs();
    ErrReset(0);
}

void World::TearDown() {
    if (!dir_.empty() && getenv("ORVA_TEST_KEEP") == nullptr) {
        // FTW_PHYS keeps the walk from following symbolic links out of the directory.
        nftw(dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

void World::WriteLines(const std::string &path, const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    WriteFileAtomic(path, text);
}

void World::SetInfo(const std::string &key, const std::string &value) {
    InfoKeys()[key] = value;
    WriteFileAtomic(root_ + "/etc.defaults/orvainfo.conf", KeyValueText(InfoKeys()));
}

void World::SetPlatform(const std::string &key, const std::string &value) {
    PlatformKeys()[key] = value;
    WriteFileAtomic(root_ + "/etc/orvaplatform/platform.conf", KeyValueText(PlatformKeys()));
}

World::Volume World::AddVolume(const std::string &name, const std::string &fs,
                               const std::string &options) {
    MakeDirs(dir_ + "/" + name);
    return AddVolumeAt(name, fs, dir_ + "/" + name, options);
}

World::Volume World::AddVolumeAt(const std::string &name, const std::string &fs,
                                 const std::string &mountPath, const std::string &options) {
    Volume v{"/dev/sim-" + name, mountPath, fs};
    volumes_.push_back(v.dev + " " + v.mount + " " + fs + (options.empty() ? "" : " " + options));
    WriteLines(root_ + "/etc/orvaplatform/volumes.conf", volumes_);
    // A prefix test, so "ext3" and "ext4" both match. A type that is neither ext nor btrfs gets
    // its configuration line and nothing in the simulator.
    if (fs.rfind("ext", 0) == 0) {
        EXPECT_EQ(ksim_quota_add_device(v.dev.c_str(), 2, 1), 0);
    } else if (fs == "btrfs") {
        EXPECT_EQ(ksim_btrfs_add_volume(v.mount.c_str()), 0);
    }
    return v;
}

void World::Mount(const std::string &source, const std::string &mountPath,
                  const std::string &fstype) {
    EXPECT_EQ(ksim_mount_add(source.c_str(), mountPath.c_str(), fstype.c_str()), 0)
        << mountPath << ": " << strerror(errno);
}

void World::SetSpace(const std::string &mountPath, uint64_t blockSize, uint64_t availBlocks) {
    // With availBlocks 100 the total is 400 and the free count 200.
    EXPECT_EQ(ksim_mount_set_space(mountPath.c_str(), blockSize, 4 * availBlocks,
                                   2 * availBlocks, availBlocks),
              0)
        << mountPath;
}

World::Share World::AddShare(const std::string &name, const Volume &vol, bool subvol,
                             bool encrypted) {
    Share s{name, vol.mount + "/" + name, ""};
    MakeDirs(s.path);
    std::string line = name + " " + s.path;
    if (encrypted) {
        s.plainPath = vol.mount + "/@" + name + "@plain";
        MakeDirs(s.plainPath);
        line += " encrypted=" + s.plainPath;
    }
    shares_.push_back(line);
    WriteLines(root_ + "/etc/orvaplatform/shares.conf", shares_);
    if (vol.fs == "btrfs" && subvol) {
        // The plain-contents directory is the subvolume of an encrypted share, not the directory
        // named after the share.
        EXPECT_EQ(ksim_btrfs_add_subvol((encrypted ? s.plainPath : s.path).c_str()), 0);
    }
    return s;
}

void World::AddUser(const std::string &name, uid_t uid, gid_t gid) {
    std::ostringstream l;
    l << name << ":x:" << uid << ":" << gid << ":" << name << ":/home/" << name << ":/bin/false";
    passwd_.push_back(l.str());
    WriteLines(Env("NSS_WRAPPER_PASSWD"), passwd_);
}

void World::AddGroup(const std::string &name, gid_t gid, const std::vector<std::string> &members) {
    std::ostringstream l;
    l << name << ":x:" << gid << ":";
    for (size_t i = 0; i < members.size(); ++i) l << (i ? "," : "") << members[i];
    group_.push_back(l.str());
    WriteLines(Env("NSS_WRAPPER_GROUP"), group_);
}

void World::AddTool(const std::string &absPath, const std::string &script) {
    std::string path = root_ + absPath;
    MakeDirs(path.substr(0, path.rfind('/')));
    std::ofstream out(path, std::ios::trunc);
    out << script;
    // Closed before anyone runs it: Linux refuses to execute a file that is open for writing.
    out.close();
    chmod(path.c_str(), 0755);
}

FakeTool World::AddFakeTool(const std::string &absPath) {
    const std::string path = root_ + absPath;
    MakeDirs(path.substr(0, path.rfind('/')));
    // Notes left by an earlier program at this path would count as runs of the new one.
    remove((path + ".runs").c_str());
    remove((path + ".answers").c_str());
    // A copy rather than a link: the program finds its notes beside the path
    // it was started from, which /proc/self/exe gives only for a copy.
    std::ifstream in(ORVA_TEST_FAKE_TOOL, std::ios::binary);
    const std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        if (!in || !out) ADD_FAILURE() << "cannot copy " << ORVA_TEST_FAKE_TOOL << " to " << tmp;
    }
    chmod(tmp.c_str(), 0755);
    // The rename swaps in a complete, already executable file, and works even while the old
    // program is running, when writing into it would fail.
    if (rename(tmp.c_str(), path.c_str()) != 0) ADD_FAILURE() << "rename " << path;
    return FakeTool(path);
}

void FakeTool::Answer(int status, const std::string &out) const { Answers({{status, out}}); }

void FakeTool::Answers(const std::vector<Reply> &replies) const {
    std::ostringstream text;
    // The base is the number of runs already noted, which ties replies[0] to the next run. After
    // two runs, one reply of status 1 and "no\n" gives the lines "base 2", "1 3" and "no"; the
    // length lets output hold newlines.
    text << "base " << Runs().size() << "\n";
    for (const Reply &r : replies) text << r.status << " " << r.out.size() << "\n" << r.out;
    WriteFileAtomic(path_ + ".answers", text.str());
}

// One line is one run, with arguments separated by spaces: "=btrfs =a%20b" gives "btrfs" and "a
// b". Without a notes file the result is empty.
std::vector<std::vector<std::string>> FakeTool::Runs() const {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(path_ + ".runs", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> argv;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ' ')) {
            // The equals sign marks an argument even when it is empty: "=" alone stands for "".
            if (field.empty() || field[0] != '=') {
                ADD_FAILURE() << "malformed run line: " << line;
                break;
            }
            std::string arg;
            for (size_t i = 1; i < field.size(); ++i) {
                // An escape needs two characters after the percent sign; a percent sign too near
                // the end is kept literally.
                if (field[i] == '%' && i + 2 < field.size()) {
                    arg += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    arg += field[i];
                }
            }
            argv.push_back(arg);
        }
        // A malformed line is still added, with the arguments read before the bad field, so the
        // number of runs stays right for Answers.
        runs.push_back(argv);
    }
    return runs;
}

}  // namespace orvatest
