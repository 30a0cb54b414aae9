// The test world: a temporary platform root with volumes, shares, users and
// groups, a fresh simulated kernel, and the syslog lines the library wrote.
//
// Every test binary runs under orva_test_main, which re-executes the binary
// once with the kernel simulator and nss_wrapper preloaded and with
// ORVA_PLATFORM_ROOT, KERNELSIM_STATE, NSS_WRAPPER_PASSWD and NSS_WRAPPER_GROUP
// pointing into a private directory, so the library's load-time flags are read
// from the world's configuration. ORVA_TEST_SUPPORT_QUOTA and
// ORVA_TEST_SUPPORT_SHARE_USER_QUOTA (set in a test's environment, default
// "yes") give the two capability flags that the configuration holds at load.
#ifndef ORVA_TESTS_SUPPORT_WORLD_H
#define ORVA_TESTS_SUPPORT_WORLD_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "share_record.h"

namespace orvatest {

// One captured syslog line.
struct LogLine {
    int priority;      // LOG_ERR, LOG_DEBUG, ...
    std::string text;  // the formatted line as the library wrote it
};

// Lines captured since the last ClearLogs, oldest first.
std::vector<LogLine> CapturedLogs();
void ClearLogs();

// A line without the locations that change with every edit: the leading
// "unit:line " is cut, and in every error triple "[0xXXXX unit:line]" the
// location becomes "*", so "q.cc:12 Failed x [0x0D00 q.cc:40]" reads
// "Failed x [0x0D00 *]". A trailing newline is dropped.
std::string Normalize(const std::string &line);
// Normalize of every captured line.
std::vector<std::string> Messages();
// The same, with the trailing newline kept where a line has one, for formats
// that differ in it.
std::vector<std::string> MessagesWithNewlines();

// The current platform error code (OLIBCErrGet) and a setter to poison it.
int ErrCode();
void ErrReset(int code = 0);

// Number of open descriptors of this process.
int OpenFdCount();

// A fake external program under the platform root, added with
// World::AddFakeTool: a real child process (a copy of one small program) that
// notes the argument vector of every run and answers each run with the exit
// status and standard output the test gave it. Copies of a FakeTool name the
// same program.
class FakeTool {
public:
    // Names no program until a FakeTool from AddFakeTool is assigned to it.
    FakeTool() = default;

    struct Reply {
        int status;       // exit status, 0 to 255
        std::string out;  // written to standard output, byte for byte
    };

    // Every later run writes out and exits with status.
    void Answer(int status, const std::string &out = "") const;
    // The next run gives replies[0], the one after replies[1], and so on; runs
    // beyond the last reply give the last. Replaces earlier answers. Without
    // any answer a run prints nothing and exits 0.
    void Answers(const std::vector<Reply> &replies) const;
    // The argument vectors of all runs so far, oldest first; argv[0] is the
    // path as the caller passed it.
    std::vector<std::vector<std::string>> Runs() const;

    // The program on disk: <root><absPath>.
    const std::string &path() const { return path_; }

private:
    friend class World;
    explicit FakeTool(const std::string &path) : path_(path) {}
    std::string path_;
};

class World : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh directory of this test, removed afterwards.
    const std::string &dir() const { return dir_; }
    // The platform's record of a share (share_record.h).
    static ShareRecord ShareOf(const std::string &name) { return orvatest::ShareOf(name); }
    // The platform root (ORVA_PLATFORM_ROOT).
    const std::string &root() const { return root_; }

    // Writes key="value" into <root>/etc.defaults/orvainfo.conf (replacing it).
    void SetInfo(const std::string &key, const std::string &value);
    // Writes key="value" into <root>/etc/orvaplatform/platform.conf.
    void SetPlatform(const std::string &key, const std::string &value);

    struct Volume {
        std::string dev;    // "/dev/sim-<name>"
        std::string mount;  // <dir>/<name>
        std::string fs;     // "ext4", "btrfs", ...
    };
    // Makes <dir>/<name>, defines the volume in volumes.conf and tells the
    // simulator about it: an ext volume becomes a quota device (vfsv0, quotas
    // on), a btrfs volume a simulated btrfs tree. options go to volumes.conf.
    Volume AddVolume(const std::string &name, const std::string &fs,
                     const std::string &options = "");

    // A volume defined at an existing mount path of the caller's choice (such
    // as "/"); nothing is made. Otherwise as AddVolume.
    Volume AddVolumeAt(const std::string &name, const std::string &fs,
                       const std::string &mountPath, const std::string &options = "");

    // Tells the simulator that source is mounted on the existing directory
    // mountPath with filesystem fstype: paths under it get a device number of
    // their own and the type's statfs magic, and the mount table lists it.
    // Mount(vol) mounts a volume's device on its mount path.
    void Mount(const std::string &source, const std::string &mountPath,
               const std::string &fstype);
    void Mount(const Volume &vol) { Mount(vol.dev, vol.mount, vol.fs); }
    // statfs of paths under the simulated mount at mountPath reports blocks of
    // blockSize bytes, availBlocks of them available to unprivileged users;
    // twice as many are free and four times as many in all, so that a reader
    // of the wrong figure is seen.
    void SetSpace(const std::string &mountPath, uint64_t blockSize, uint64_t availBlocks);

    struct Share {
        std::string name;
        std::string path;       // the share's directory
        std::string plainPath;  // encrypted shares: directory of the plain contents
    };
    // Makes <volume>/<name> and defines the share. On btrfs the directory (for
    // an encrypted share the plain-contents directory) is a simulated subvolume
    // unless subvol is false.
    Share AddShare(const std::string &name, const Volume &vol, bool subvol = true,
                   bool encrypted = false);

    // Adds a user (primary group gid) and a group with its members to the
    // nss_wrapper files.
    void AddUser(const std::string &name, uid_t uid, gid_t gid);
    void AddGroup(const std::string &name, gid_t gid,
                  const std::vector<std::string> &members = {});

    // Writes an executable script at <root><absPath> (e.g. "/sbin/btrfs").
    void AddTool(const std::string &absPath, const std::string &script);
    // Puts a fake program at <root><absPath> (e.g. "/sbin/btrfs",
    // "/sbin/quotaon"), replacing what was there, with no runs noted. Tools go
    // at the end of the test.
    FakeTool AddFakeTool(const std::string &absPath);

private:
    void WriteLines(const std::string &path, const std::vector<std::string> &lines);
    std::string dir_, root_;
    std::vector<std::string> volumes_, shares_, passwd_, group_;
};

}  // namespace orvatest

#endif
