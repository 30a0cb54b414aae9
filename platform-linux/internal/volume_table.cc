/*
 * Builds the list of volumes from one of two sources and picks the volume a path lies on.
 * SharedVolumes tries the shared parse of volumes.conf first and turns to the mount table only
 * when that gives ENOENT; SharedDefinedVolumes uses the same parse but never the mounts. Both
 * sources fill VolumeDef, but a mounted volume gets its device kind from sysfs, while a defined
 * one states it as an option. The Read functions build a local list and swap it in at the end, so
 * a failed read leaves the caller's vector unchanged.
 */
#include "internal/volume_table.h"

#include <errno.h>
#include <limits.h>
#include <mntent.h>
#include <stdlib.h>

#include "internal/cached_file.h"
#include "internal/conf_file.h"
#include "internal/path_match.h"
#include "internal/root_path.h"
#include "orva_holders.h"
#include "orvastoragecore.h"

namespace orvaplat {

namespace {

constexpr const char kProcMounts[] = "/proc/mounts";

bool IsDataFs(const std::string &fs) {
    return fs == "ext2" || fs == "ext3" || fs == "ext4" || fs == "btrfs";
}

// USB disks hang below a USB controller in the sysfs device tree; the kernel
// tells nothing that marks an eSATA port, so those count as internal.
unsigned int DevKindOfDevice(const std::string &devPath) {
    char dev[PATH_MAX];
    // Links such as those in /dev/disk/by-uuid are followed first, as sysfs lists a block device
    // by its kernel name. A device that cannot be resolved counts as internal.
    if (realpath(devPath.c_str(), dev) == nullptr) return ORVA_DEVKIND_INTERNAL;
    std::string name(dev);
    name = name.substr(name.rfind('/') + 1);
    std::string sysPath = "/sys/class/block/" + name;
    char sys[PATH_MAX];
    // The class entry is itself a link into the device tree, so the resolved path names the buses
    // above the disk: one with /usb1/1-2/ in it contains /usb and gives the USB kind.
    if (realpath(sysPath.c_str(), sys) == nullptr) return ORVA_DEVKIND_INTERNAL;
    return std::string(sys).find("/usb") != std::string::npos ? ORVA_DEVKIND_USB
                                                             : ORVA_DEVKIND_INTERNAL;
}

}  // namespace

int FsTypeOfName(const std::string &fsName) {
    if (fsName == "ext2" || fsName == "ext3") return ORVA_FSTYPE_EXT3;
    if (fsName == "ext4") return ORVA_FSTYPE_EXT4;
    if (fsName == "btrfs") return ORVA_FSTYPE_BTRFS;
    return ORVA_FSTYPE_OTHER;
}

// An ext3 mount gets ORVA_FSTYPE_EXT3 from FsTypeOfName but ORVA_FSTYPE_EXT4 here, so the two
// codes can differ for one filesystem.
int FsTypeOfMagic(unsigned long magic) {
    if (magic == kExtMagic) return ORVA_FSTYPE_EXT4;
    if (magic == kBtrfsMagic) return ORVA_FSTYPE_BTRFS;
    return ORVA_FSTYPE_OTHER;
}

int ReadMounts(const char *mountsPath, std::vector<MountEntry> &out) {
    orva::UniqueMntFile fp(setmntent(mountsPath, "re"));
    if (!fp) return errno;
    std::vector<MountEntry> entries;
    struct mntent ent;
    char buf[8192];
    // The strings in ent point into buf, which the next call overwrites; the entry pushed below
    // holds copies.
    while (getmntent_r(fp.get(), &ent, buf, sizeof buf) != nullptr) {
        if (ent.mnt_fsname == nullptr || ent.mnt_dir == nullptr || ent.mnt_type == nullptr) {
            continue;
        }
        entries.push_back({ent.mnt_fsname, NormalPath(ent.mnt_dir), ent.mnt_type});
    }
    out.swap(entries);
    return 0;
}

int ReadDataVolumes(const char *mountsPath, std::vector<VolumeDef> &out) {
    std::vector<MountEntry> mounts;
    int err = ReadMounts(mountsPath, mounts);
    if (err != 0) return err;
    std::vector<VolumeDef> vols;
    for (const MountEntry &m : mounts) {
        if (m.devPath.compare(0, 5, "/dev/") != 0 || !IsDataFs(m.fsName)) continue;
        // The list holds at most one entry per mount path, so the search can stop at the first
        // match, and must, since erase invalidates the iterator. With /dev/sda1 and later
        // /dev/sdb1 on /data, only sdb1 stays, at the end of the list.
        for (auto it = vols.begin(); it != vols.end(); ++it) {
            if (it->mountPath == m.mountPath) {
                vols.erase(it);
                break;
            }
        }
        VolumeDef v;
        v.devPath = m.devPath;
        v.mountPath = m.mountPath;
        v.fsName = m.fsName;
        v.fsType = FsTypeOfName(m.fsName);
        v.devKind = DevKindOfDevice(m.devPath);
        vols.push_back(std::move(v));
    }
    out.swap(vols);
    return 0;
}

namespace {

std::vector<VolumeDef> ParseVolumes(const std::vector<std::string> &lines,
                                    const std::string &root) {
    std::vector<VolumeDef> vols;
    for (const std::string &line : lines) {
        std::vector<std::string> f = SplitFields(line);
        // A line without device, mount path and type defines nothing.
        if (f.size() < 3) continue;
        VolumeDef v;
        v.devPath = f[0];
        v.mountPath = DefinitionPath(f[1], root);
        v.fsName = f[2];
        v.fsType = FsTypeOfName(f[2]);
        v.devKind = ORVA_DEVKIND_INTERNAL;
        // Options may come in any order; of two external= options the last wins. Text that matches
        // none, such as mounted=1, changes nothing and leaves the defaults: internal, mounted and
        // ready.
        for (size_t i = 3; i < f.size(); ++i) {
            const std::string &opt = f[i];
            if (opt == "external=usb") {
                v.devKind = ORVA_DEVKIND_USB;
            } else if (opt == "external=esata") {
                v.devKind = ORVA_DEVKIND_ESATA;
            } else if (opt == "mounted=0") {
                v.mounted = false;
            } else if (opt == "ready=0") {
                v.ready = false;
            }
        }
        vols.push_back(std::move(v));
    }
    return vols;
}

std::vector<VolumeDef> ParseVolumeText(const std::string &text, const std::string &root) {
    std::vector<std::string> lines;
    ConfLines(text, lines);
    return ParseVolumes(lines, root);
}

// The parse of volumes.conf under the root, or ENOENT. Never destroyed:
// threads may still look volumes up while the process exits.
int ConfVolumes(std::shared_ptr<const std::vector<VolumeDef>> &out) {
    static ParsedFile<std::vector<VolumeDef>> &file =
        *new ParsedFile<std::vector<VolumeDef>>(ParseVolumeText);
    const std::string root = PlatformRoot();
    return file.Get(RootedPathIn(root, kVolumesConf), root, out);
}

}  // namespace

int ReadVolumesConf(const std::string &path, const std::string &root,
                    std::vector<VolumeDef> &out) {
    std::vector<std::string> lines;
    int err = ReadConfLines(path, lines);
    if (err != 0) return err;
    ParseVolumes(lines, root).swap(out);
    return 0;
}

int SharedVolumes(std::shared_ptr<const std::vector<VolumeDef>> &out, bool *fromConf) {
    int err = ConfVolumes(out);
    // Every other error is returned too, with *fromConf true: a volumes.conf that exists but
    // cannot be read is reported, not silently replaced by the host's mounts.
    if (err != ENOENT) {
        if (fromConf != nullptr) *fromConf = true;
        return err;
    }
    if (fromConf != nullptr) *fromConf = false;
    // The mount table tells nothing by its times; it is read at every call.
    std::vector<VolumeDef> vols;
    err = ReadDataVolumes(kProcMounts, vols);
    if (err == 0) out = std::make_shared<const std::vector<VolumeDef>>(std::move(vols));
    return err;
}

int SharedDefinedVolumes(std::shared_ptr<const std::vector<VolumeDef>> &out) {
    int err = ConfVolumes(out);
    if (err == ENOENT) {
        out = std::make_shared<const std::vector<VolumeDef>>();
        return 0;
    }
    return err;
}

const VolumeDef *FindVolumeOfPath(const std::vector<VolumeDef> &vols, const std::string &path) {
    const VolumeDef *best = nullptr;
    for (const VolumeDef &v : vols) {
        if (!PathIsUnder(path, v.mountPath)) continue;
        // With /vol1 and /vol1/data defined, /vol1/data/x goes to the second. On equal lengths the
        // earlier entry stays. The mounted and ready flags play no part, and the result points
        // into vols, so it lasts only as long as that list is unchanged.
        if (best == nullptr || v.mountPath.size() > best->mountPath.size()) best = &v;
    }
    return best;
}

}  // namespace orvaplat
