// The space check before a write, ORVAQuotaIsEnoughEx, on a path at depth 2, 8
// and 32 below an ext4 volume's mount point and below a btrfs share, each
// beside its floor: the system calls that the check cannot avoid, with every
// path text made beforehand. The simulator answers the quota requests and gives the volumes
// their own devices and statfs figures, as their mounts would.
//
// Items are checks. The check on the ext volume climbs from the path to the
// mount point with one stat per level, so both it and its floor grow linearly
// with the depth; the btrfs check does not climb.
#include <fcntl.h>
#include <limits.h>
#include <linux/quota.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/quota.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_world.h"
#include "kernelsim.h"
#include "orvaquota.h"
#include "orvastoragecore.h"

namespace {

constexpr unsigned int kUid = 1001;
constexpr long long kWriteSize = 4096;

// Request numbers of the platform's btrfs quota queries.
constexpr unsigned long kQgroupQuery = 0x804894FDUL;
constexpr unsigned long kUsrquotaQuery = 0x802894FCUL;

std::string Deep(const std::string &base, int depth) {
    std::string path = base;
    for (int i = 0; i < depth; ++i) {
        path += "/d" + std::to_string(i);
        mkdir(path.c_str(), 0755);
    }
    return path;
}

// The ext4 volume of the benchmark world, mounted with room to spare, and the
// user with a limit well above its usage; then a btrfs volume with one share.
struct Setup {
    std::string extMount, btrfsShare;
    bool ok = false;

    Setup() {
        extMount = orvabench::VolumeMount();
        const std::string btrfsMount = extMount + "-btrfs";
        btrfsShare = btrfsMount + "/share";
        mkdir(btrfsMount.c_str(), 0755);
        mkdir(btrfsShare.c_str(), 0755);
        std::ofstream conf(std::string(getenv("ORVA_PLATFORM_ROOT")) +
                               "/etc/orvaplatform/volumes.conf",
                           std::ios::app);
        conf << "/dev/sim-btrfs1 " << btrfsMount << " btrfs\n";
        conf.close();
        ksim_dqblk rec = {};
        rec.dqb_bhardlimit = rec.dqb_bsoftlimit = 1 << 20;  // 1 GB
        rec.dqb_curspace = 1 << 20;
        ksim_qgroup qg = {1 << 20, 1 << 20, 1ull << 30, 0};
        ksim_usrquota uq = {1 << 20, 1ull << 30, 0};
        ok = conf && ksim_mount_add(orvabench::kVolumeDev, extMount.c_str(), "ext4") == 0 &&
             ksim_mount_set_space(extMount.c_str(), 4096, 1 << 24, 1 << 23, 1 << 22) == 0 &&
             ksim_quota_put(orvabench::kVolumeDev, kUid, &rec) == 0 &&
             ksim_mount_add("/dev/sim-btrfs1", btrfsMount.c_str(), "btrfs") == 0 &&
             ksim_mount_set_space(btrfsMount.c_str(), 4096, 1 << 24, 1 << 23, 1 << 22) == 0 &&
             ksim_btrfs_add_volume(btrfsMount.c_str()) == 0 &&
             ksim_btrfs_add_subvol(btrfsShare.c_str()) == 0 &&
             ksim_btrfs_qgroup_put(btrfsShare.c_str(), &qg) == 0 &&
             ksim_btrfs_usr_put(btrfsShare.c_str(), kUid, &uq) == 0;
        // The benchmarks ask the kernel thousands of times; the log would grow
        // without bound and slow every request down.
        ksim_log_clear();
    }
};

const Setup &World() {
    static const Setup setup;
    return setup;
}

void Check(benchmark::State &state, const std::string &base) {
    if (!World().ok) {
        state.SkipWithError("the simulated volumes cannot be set up");
        return;
    }
    const std::string path = Deep(base, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (ORVAQuotaIsEnoughEx(kUid, path.c_str(), kWriteSize) != 1) {
            state.SkipWithError("the check refused the write");
            break;
        }
    }
    ksim_log_clear();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_IsEnoughExt(benchmark::State &state) { Check(state, World().extMount); }

void BM_IsEnoughBtrfs(benchmark::State &state) { Check(state, World().btrfsShare); }

// The ext floor, the system calls the check cannot avoid: statfs of the path
// (its free space), stat of the path and of each parent up to the first one on
// another device (which finds the mount point by its device, the mount point's
// parent being the last), and one Q_GETQUOTA of the user on the volume's
// device. The device is the one the platform's record names, looked up once
// here. Not in it: the platform's volume, type and filesystem look-ups, the
// realpath of every parent step and the second statfs, which the check makes
// as its algorithm has it.
void BM_IsEnoughExtFloor(benchmark::State &state) {
    if (!World().ok) {
        state.SkipWithError("the simulated volumes cannot be set up");
        return;
    }
    const std::string mount = World().extMount;
    const std::string path = Deep(mount, static_cast<int>(state.range(0)));
    std::vector<std::string> parents;
    for (std::string p = path; p != mount;) {
        p = p.substr(0, p.rfind('/'));
        parents.push_back(p);
    }
    parents.push_back(mount.substr(0, mount.rfind('/')));
    ORVAFSINFO *info = nullptr;
    if (FSInfoGet(mount.c_str(), &info) != 1) {
        state.SkipWithError("the platform does not know the volume's device");
        return;
    }
    const std::string dev = info->szDevPath;
    FSInfoFree(info);
    for (auto _ : state) {
        struct statfs sfs;
        struct stat st;
        struct if_dqblk dq = {};
        bool ok = statfs(path.c_str(), &sfs) == 0 && stat(path.c_str(), &st) == 0;
        const dev_t device = st.st_dev;
        bool other = false;
        for (const std::string &p : parents) {
            ok = ok && stat(p.c_str(), &st) == 0;
            other = st.st_dev != device;
        }
        ok = ok && other &&
             quotactl(static_cast<int>(0x80000700u), dev.c_str(), kUid,
                      reinterpret_cast<caddr_t>(&dq)) == 0;
        if (!ok) {
            state.SkipWithError("a call of the floor failed");
            break;
        }
        benchmark::DoNotOptimize(dq);
    }
    ksim_log_clear();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The btrfs floor, the system calls the check cannot avoid: statfs of the path
// (its free space and its filesystem), then the share quota and the user quota
// asked on one descriptor of the path. Not in it: the platform's volume and
// type look-ups and the share readers' own descriptors and checks.
void BM_IsEnoughBtrfsFloor(benchmark::State &state) {
    if (!World().ok) {
        state.SkipWithError("the simulated volumes cannot be set up");
        return;
    }
    const std::string path = Deep(World().btrfsShare, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        struct statfs sfs;
        bool ok = statfs(path.c_str(), &sfs) == 0;
        unsigned char qgroup[72] = {};
        uint64_t usr[5] = {kUid, 0, 0, 0, 0};
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
        ok = ok && fd >= 0 && ioctl(fd, kQgroupQuery, qgroup) == 0 &&
             ioctl(fd, kUsrquotaQuery, usr) == 0;
        if (fd >= 0) close(fd);
        if (!ok) {
            state.SkipWithError("a call of the floor failed");
            break;
        }
        benchmark::DoNotOptimize(qgroup);
        benchmark::DoNotOptimize(usr);
    }
    ksim_log_clear();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_IsEnoughExt)
    ->ArgName("depth")
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IsEnoughExtFloor)
    ->ArgName("depth")
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IsEnoughBtrfs)
    ->ArgName("depth")
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IsEnoughBtrfsFloor)
    ->ArgName("depth")
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);
