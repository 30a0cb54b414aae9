/*
 * Gathers store targets as plain names and turns one back into a Target on request. AllTargets
 * runs the library's walk with a collector that fills the caller's list; ResolveTargetName then
 * looks up a single entry, while Progress redraws one terminal line.
 */
#include "cli/targets.h"

#include <stdio.h>
#include <unistd.h>

#include "cli/text.h"
#include "orvaquota_db.h"

namespace orvacli {

namespace {

// Notes the name of each share and the mount point of each volume that the
// library's walk visits.
class NameCollector : public WalkerIface {
public:
    explicit NameCollector(std::vector<TargetName> &out) : out_(out) {}
    using WalkerIface::operator();
    // The name is copied, so the entry does not depend on the share after the visit.
    void operator()(_tag_ORVASHARE *share) override {
        if (share != nullptr && share->name != nullptr) out_.push_back({true, share->name});
    }
    void operator()(ORVAVOLInfo *vol) override {
        if (vol != nullptr) out_.push_back({false, vol->mountPath});
    }

private:
    std::vector<TargetName> &out_;
};

}  // namespace

std::string TargetNameLabel(const TargetName &name) {
    return (name.isShare ? "share " : "volume ") + name.name;
}

int ResolveTargetName(const Context &ctx, const TargetName &name, Target &target) {
    return name.isShare ? ResolveShare(ctx, name.name, target)
                        : ResolveVolume(ctx, name.name, target);
}

void AllTargets(std::vector<TargetName> &out) {
    out.clear();
    NameCollector names(out);
    ORVAQuotaDBWalk(names, false);
}

// Keeps the pointer what, not its text, so the string must outlive this object.
Progress::Progress(const char *what, size_t total)
    : what_(what), total_(total), shown_(isatty(STDERR_FILENO) == 1 && total > 1) {}

Progress::~Progress() {
    if (shown_) fprintf(stderr, "\r\033[K");
}

// i counts from zero: 0 of 3 shows as 1/3.
void Progress::Step(size_t i, const std::string &label) {
    if (!shown_) return;
    fprintf(stderr, "\r\033[K%s %zu/%zu: %s", what_, i + 1, total_, TableCell(label).c_str());
    fflush(stderr);
}

}  // namespace orvacli
