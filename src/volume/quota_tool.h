// Running one of the standard quota tools on a whole volume: the shape that the
// quota check, on and off share. Each caller writes its own log lines.
#ifndef ORVA_VOLUME_QUOTA_TOOL_H
#define ORVA_VOLUME_QUOTA_TOOL_H

namespace orva {

enum class QuotaToolOutcome {
    kDone,        // ext family: the tool ran and exited 0; btrfs: nothing to run
    kToolFailed,  // ext family: the tool could not run or failed
    kRefused,     // any other filesystem, or the type look-up failed
};

// An argument of a tool's vector: the exec helpers take char *const[], and
// neither they nor the child write to the caller's texts.
inline char *ToolArg(const char *text) { return const_cast<char *>(text); }

// Asks the filesystem type of szMountPoint (into *fsType) and, on the ext
// family, runs argv (argv[0] the tool's path, null-terminated) as a child
// process and waits for it. Sets no error code: the look-up or the run leaves
// its own.
QuotaToolOutcome RunQuotaTool(const char *szMountPoint, char *const argv[], int *fsType);

}  // namespace orva

#endif
