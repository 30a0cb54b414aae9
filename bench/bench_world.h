// The world every benchmark binary runs in, made by bench_main.cc: a private
// directory with a platform root that turns classic quotas on, one ext4 volume
// defined on a plain directory, and the kernel simulator preloaded with its
// state file there.
#ifndef ORVA_BENCH_BENCH_WORLD_H
#define ORVA_BENCH_BENCH_WORLD_H

#include <string>

namespace orvabench {

// The volume's block device as the platform defines it, "/dev/sim-vol1".
extern const char kVolumeDev[];

// The volume's mount point: a directory under the private directory.
std::string VolumeMount();

// The user and group files of the world's user database (nss_wrapper), holding
// root alone at start; a benchmark may rewrite them before its first look-up.
std::string PasswdFile();
std::string GroupFile();

}  // namespace orvabench

#endif
