// The volumes the platform knows: those defined in volumes.conf under the
// platform root, or, where that file is absent, the data volumes of the running
// system (block devices mounted with ext2/3/4 or btrfs, from /proc/mounts).
#ifndef ORVAPLAT_INTERNAL_VOLUME_TABLE_H
#define ORVAPLAT_INTERNAL_VOLUME_TABLE_H

#include <memory>
#include <string>
#include <vector>

namespace orvaplat {

struct VolumeDef {
    std::string devPath;
    std::string mountPath;  // normal form (NormalPath)
    std::string fsName;     // as written: ext4, btrfs, ...
    int fsType = 0;         // type code of fsName
    unsigned int devKind = 0;  // device-kind bits (internal, usb, esata)
    bool mounted = true;
    bool ready = true;
};

struct MountEntry {
    std::string devPath;
    std::string mountPath;  // normal form
    std::string fsName;
};

// Type code of a filesystem name: ext2 and ext3 1, ext4 2, btrfs 3, any other 4.
int FsTypeOfName(const std::string &fsName);

// Type code of a statfs magic: ext2/3/4 2 (they share one magic), btrfs 3,
// any other 4.
int FsTypeOfMagic(unsigned long magic);

constexpr unsigned long kBtrfsMagic = 0x9123683EUL;
constexpr unsigned long kExtMagic = 0xEF53UL;

// Every entry of a mount table file, in file order.
int ReadMounts(const char *mountsPath, std::vector<MountEntry> &out);

// The data volumes of a mount table: block devices (/dev/...) with ext2/3/4 or
// btrfs; a mount point mounted over again keeps only its last entry.
int ReadDataVolumes(const char *mountsPath, std::vector<VolumeDef> &out);

// The definitions of a volumes.conf file (see docs/platform-linux.md), its
// relative paths taken from root (DefinitionPath).
int ReadVolumesConf(const std::string &path, const std::string &root,
                    std::vector<VolumeDef> &out);

// The platform's volumes: volumes.conf under the root when it exists, else
// the data volumes of /proc/mounts. *fromConf tells which (may be null).
// 0, or the errno value of the failed read. The parse of volumes.conf is made
// once per content of the file and shared.
int SharedVolumes(std::shared_ptr<const std::vector<VolumeDef>> &out, bool *fromConf);

// The defined volumes only (volumes.conf under the root); an absent file gives
// an empty list. 0 or an errno value.
int SharedDefinedVolumes(std::shared_ptr<const std::vector<VolumeDef>> &out);

// The volume whose mount path is the longest one holding path (normal form),
// or null.
const VolumeDef *FindVolumeOfPath(const std::vector<VolumeDef> &vols, const std::string &path);

}  // namespace orvaplat

#endif
