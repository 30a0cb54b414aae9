// The world every benchmark binary runs in, made by bench_main.cc: a private
// directory with a platform root that turns classic quotas and share stores
// on, one ext4 volume defined on a plain directory, one ordinary user served
// by nss_wrapper, and the kernel simulator preloaded with its state file there.
#ifndef ORVA_BENCH_BENCH_WORLD_H
#define ORVA_BENCH_BENCH_WORLD_H

#include <string>
#include <utility>
#include <vector>

namespace orvabench {

// The volume's block device as the platform defines it, "/dev/sim-vol1".
extern const char kVolumeDev[];

// The ordinary user "benchuser", uid 2001, primary group "users" (100). The
// group "administrators" (101) has no members.
extern const char kUserName[];
extern const unsigned int kUserUid;

// The volume's mount point: a directory under the private directory.
std::string VolumeMount();

// The private directory.
std::string WorldDir();

// Makes the directory <private directory>/<name> and defines it as a further
// volume (fs "ext4", "btrfs", ...) on the device dev; its mount path, or ""
// when it cannot be defined. The kernel simulator is not told.
std::string AddVolume(const std::string &dev, const std::string &name, const std::string &fs);

// Replaces the platform's shares with these (name, directory) pairs.
bool WriteShares(const std::vector<std::pair<std::string, std::string>> &shares);

// The user and group files of the world's user database (nss_wrapper), holding
// root and the user above at start; a benchmark may rewrite them before its
// first look-up.
std::string PasswdFile();
std::string GroupFile();

}  // namespace orvabench

#endif
