// check: whether a write still fits, with the reason in words when it does not.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "cli/commands.h"
#include "cli/targets.h"
#include "cli/text.h"
#include "orva_errors.h"
#include "orvacore.h"

namespace orvacli {

namespace {

// The nearest directory of path that exists: a file about to be written is
// checked where it will be made. path is absolute and resolved (KernelPath),
// so its missing tail is plain names.
bool NearestExisting(std::string path, std::string &out, std::string &why) {
    for (;;) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            out = path;
            return true;
        }
        if (errno != ENOENT || path == "/") {
            why = strerror(errno);
            return false;
        }
        const size_t slash = path.find_last_of('/');
        path.erase(slash == 0 ? 1 : slash);
    }
}

// True when inner is dir or lies below it, compared on whole components.
bool Holds(const std::string &dir, const std::string &inner) {
    if (dir == "/") return true;
    return inner.compare(0, dir.size(), dir) == 0 &&
           (inner.size() == dir.size() || inner[dir.size()] == '/');
}

// The library treats a classic quota it cannot read as no limit, so its
// "fits" on an ext volume says nothing unless the user's record can be read:
// read it here first. True when there is nothing to read (no ext volume holds
// at) or the read succeeded; false after printing why it failed.
bool ClassicQuotaReadable(const Context &ctx, unsigned int uid, const std::string &at) {
    std::vector<TargetName> all;
    AllTargets(all);
    const TargetName *best = nullptr;
    for (const TargetName &t : all) {
        if (t.isShare || !Holds(t.name, at)) continue;
        if (best == nullptr || t.name.size() > best->name.size()) best = &t;
    }
    if (best == nullptr) return true;
    Target target;
    if (ResolveVolume(ctx, best->name, target) != kExitOk) return false;
    if (target.onBtrfs) return true;
    Enforced e;
    return ReadEnforced(ctx, target, uid, e);
}

}  // namespace

int CmdCheck(Context &ctx, const ParsedArgs &args) {
    unsigned long long bytes = 0;
    std::string why;
    if (!ParseSizeBytes(args.Get("size"), bytes, why) || bytes > 0x7FFFFFFFFFFFFFFFull) {
        return BadArgument("check: bad size '" + TableCell(args.Get("size")) + "': " +
                           (why.empty() ? "too large" : why));
    }
    Who who;
    if (!ResolveUser(ctx, args.Get("user"), false, who)) return kExitFailed;
    std::string path;
    if (!KernelPath(args.Get("path"), true, path, why)) {
        return BadArgument("check: cannot resolve " + TableCell(args.Get("path")) + ": " + why);
    }
    std::string at;
    if (!NearestExisting(path, at, why)) {
        return BadArgument("check: cannot resolve " + TableCell(args.Get("path")) + ": " + why);
    }
    const std::string where =
        TableCell(path) + (at == path ? "" : " (checked at " + TableCell(at) + ")");
    const std::string cannotTell = "cannot tell whether " + ExactBytes(bytes) + " more fits for " +
                                   who.Display() + " at " + path;
    OLIBCErrSetEx(0, "", 0);
    if (!ClassicQuotaReadable(ctx, who.id, at)) {
        fprintf(stderr, "orvaquota: %s: the user's quota could not be read\n",
                TableCell(cannotTell).c_str());
        return kExitFailed;
    }
    OLIBCErrSetEx(0, "", 0);
    if (ORVAQuotaIsEnoughEx(who.id, at.c_str(), static_cast<long long>(bytes)) == 1) {
        printf("fits: %s more for %s at %s\n", ExactBytes(bytes).c_str(),
               TableCell(who.Display()).c_str(), where.c_str());
        return kExitOk;
    }
    const char *reason = nullptr;
    switch (OLIBCErrGet()) {
    case orva::kErrQuotaExceeded: reason = "it would pass the user's quota"; break;
    case orva::kErrShareQuotaExceeded: reason = "it would pass the share's quota"; break;
    case orva::kErrNoSpace: reason = "the filesystem has not enough free space"; break;
    }
    if (reason == nullptr) {
        // A 0 without one of those codes is a failed check, never an answer.
        Fail(ctx, cannotTell);
        if (!ctx.verbose) {
            fprintf(stderr, "orvaquota: run with -v to see the library's log lines\n");
        }
        return kExitFailed;
    }
    printf("does not fit: %s more for %s at %s: %s (error 0x%04X)\n", ExactBytes(bytes).c_str(),
           TableCell(who.Display()).c_str(), where.c_str(), reason, OLIBCErrGet());
    return kExitFailed;
}

}  // namespace orvacli
