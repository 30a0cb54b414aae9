// Every store target of the system: each ext volume and each btrfs share,
// where this system supports that kind of store.
#ifndef ORVAQUOTA_CLI_TARGETS_H
#define ORVAQUOTA_CLI_TARGETS_H

#include <string>
#include <vector>

#include "cli/lib.h"

namespace orvacli {

struct TargetName {
    bool isShare;
    std::string name;  // share name or mount point
};

// As the library's walk visits them: in volume order, the shares of a volume
// in the platform's order. A volume whose shares cannot be listed is left out
// (the library logs it).
void AllTargets(std::vector<TargetName> &out);

// "share NAME" or "volume MOUNTPOINT", for progress lines.
std::string TargetNameLabel(const TargetName &name);
// The target that name names, as ResolveShare or ResolveVolume finds it.
int ResolveTargetName(const Context &ctx, const TargetName &name, Target &target);

// A progress line on standard error, shown only when it is a terminal.
class Progress {
public:
    Progress(const char *what, size_t total);
    ~Progress();
    void Step(size_t i, const std::string &label);

private:
    const char *what_;
    size_t total_;
    bool shown_;
};

}  // namespace orvacli

#endif
