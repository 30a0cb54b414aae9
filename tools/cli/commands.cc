#include "cli/commands.h"

namespace orvacli {

const OptionSpec kOptShare = {"share", 0, "NAME", "the btrfs share (or a share on an ext volume)"};
const OptionSpec kOptVolume = {"volume", 0, "MOUNTPOINT", "the ext volume mounted there"};
const OptionSpec kOptNumeric = {"numeric", 'n', nullptr, "ids only, no name look-ups"};
const OptionSpec kOptExact = {"exact", 'p', nullptr, "exact numbers (bytes) instead of units"};
const OptionSpec kOptNoHeader = {"no-header", 'H', nullptr,
                                 "no header; fields separated by one tab, escaped"};
const OptionSpec kOptJson = {"json", 0, nullptr, "JSON output"};
const OptionSpec kOptDryRun = {"dry-run", 0, nullptr,
                               "list whose effective quota would change; change nothing"};
const OptionSpec kOptBatch = {"batch", 0, nullptr,
                              "read lines \"name-or-id size\" from standard input"};

namespace {

const OptionSpec kOptFormat = {"format", 0, "FORMAT", "table, json or openmetrics"};

}  // namespace

const std::vector<Command> &AllCommands() {
    static const std::vector<Command> commands = {
        {"user get", "--share NAME|--volume MOUNTPOINT [-n] [-p] [-H] [--json] USER...",
         "show users' configured, group and effective quotas with their usage",
         {kOptShare, kOptVolume, kOptNumeric, kOptExact, kOptNoHeader, kOptJson}, CmdUserGet},
        {"group get", "--share NAME|--volume MOUNTPOINT [-n] [-p] [-H] [GROUP...]",
         "show configured group quotas (every configured group without GROUP)",
         {kOptShare, kOptVolume, kOptNumeric, kOptExact, kOptNoHeader}, CmdGroupGet},
        {"report", "--share NAME|--volume MOUNTPOINT [-n] [-p] [-H] [--json|--format FORMAT]",
         "one line per user: configured, group and effective quota, used, use in percent",
         {kOptShare, kOptVolume, kOptNumeric, kOptExact, kOptNoHeader, kOptJson, kOptFormat},
         CmdReport},
        {"explain", "--share NAME|--volume MOUNTPOINT --user USER",
         "why a user's effective quota is what it is",
         {kOptShare, kOptVolume, {"user", 0, "USER", "the user, by name or id"}}, CmdExplain},
        {"verify", "[--share NAME|--volume MOUNTPOINT|--all] [--fix]",
         "compare what the stores imply with what the filesystems enforce (exit 1 on a "
         "difference)",
         {kOptShare, kOptVolume, {"all", 0, nullptr, "every store of the system (the default)"},
          {"fix", 0, nullptr, "write the differing quotas again"}},
         CmdVerify},
        {"dump", "--share NAME|--volume MOUNTPOINT [-n]",
         "print the store's configured rows as JSON", {kOptShare, kOptVolume, kOptNumeric},
         CmdDump},
        {"share-quota get", "--share NAME [-p]",
         "show the size limit and usage of a whole btrfs share", {kOptShare, kOptExact},
         CmdShareQuotaGet},
        {"dbpath", "PATH", "print the quota store file that governs PATH", {}, CmdDbPath},
        {"shares", "[-H]", "list the btrfs shares that carry quota stores", {kOptNoHeader},
         CmdShares},
        {"sandbox create", "DIR",
         "make a self-contained world in DIR to run orvaquota --sandbox DIR against", {},
         CmdSandboxCreate},
    };
    return commands;
}

}  // namespace orvacli
