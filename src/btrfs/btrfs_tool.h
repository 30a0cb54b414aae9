// The platform's btrfs tool, which the share quota setter, the share user quota
// lister and setter and the btrfs quota commands run. The platform looks the
// path up itself (under its root); the library always names it this way.
#ifndef ORVA_BTRFS_BTRFS_TOOL_H
#define ORVA_BTRFS_BTRFS_TOOL_H

namespace orva {
namespace btrfs {

constexpr const char kBtrfsTool[] = "/sbin/btrfs";

}  // namespace btrfs
}  // namespace orva

#endif
