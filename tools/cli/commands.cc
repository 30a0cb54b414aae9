/*
 * Holds the table that drives the command line: each row ties a subcommand's name to its help
 * texts, options, operand bounds, required options and handler. CheckShape tests parsed arguments
 * against one row, required options first and then the operand count, and words the first mismatch
 * it finds. The option constants are copied into the rows, so an edit to one reaches each command
 * that lists it. Rules between options stand only in the synopses here, so CheckShape passes a
 * command line that breaks them.
 */
#include "cli/commands.h"

namespace orvacli {

// The fields are the long name, the short letter (0 for none), the name of the value (null for a
// flag) and the help text. A const at namespace scope would be private to this file; the extern
// declarations in commands.h let other files link to these.
const OptionDef kOptShare = {"share", 0, "NAME", "the btrfs share (or a share on an ext volume)"};
const OptionDef kOptVolume = {"volume", 0, "MOUNTPOINT", "the ext volume mounted there"};
const OptionDef kOptNumeric = {"numeric", 'n', nullptr, "ids only, no name look-ups"};
const OptionDef kOptExact = {"exact", 'p', nullptr, "exact numbers (bytes) instead of units"};
const OptionDef kOptNoHeader = {"no-header", 'H', nullptr,
                                 "no header; fields separated by one tab, escaped"};
const OptionDef kOptJson = {"json", 0, nullptr, "JSON output"};
const OptionDef kOptDryRun = {"dry-run", 0, nullptr,
                               "list whose effective quota would change; change nothing"};
const OptionDef kOptBatch = {"batch", 0, nullptr,
                              "read lines \"name-or-id size\" from standard input"};
const OptionDef kOptCheckFirst = {"check-first", 0, nullptr,
                                   "with --batch: check every line first, apply none if any is bad"};

namespace {

// commands.h does not declare the options from here to kOptFields. user get and report share the
// sort and field options; kOptFormat and kOptOutput belong to report alone.
const OptionDef kOptFormat = {"format", 0, "FORMAT",
                               "table, json, prometheus, openmetrics or html"};
const OptionDef kOptOutput = {"output", 0, "FILE",
                               "write FILE whole or not at all (a new file renamed into place)"};
// The last value, true, goes with the "..." in the synopses: the option may come several times, a
// later one deciding between rows that tie on the earlier ones.
const OptionDef kOptSort = {"sort", 's', "FIELD", "sort by FIELD, ascending (again for ties)", true};
const OptionDef kOptSortDesc = {"sort-desc", 'S', "FIELD", "sort by FIELD, descending", true};
const OptionDef kOptFields = {"fields", 'o', "FIELDS",
                               "the table's fields in that order, of target,user,uid,quota,"
                               "group,effective,enforced,used,use%,over"};

}  // namespace

// Leaves why alone on success. A name in cmd.required must also stand in cmd.options, as it does
// in each row below; otherwise the inner loop finds no match and the refusal comes back without a
// message.
bool CheckShape(const Command &cmd, const ParsedArgs &args, std::string &why) {
    for (const char *name : cmd.required) {
        if (args.Has(name)) continue;
        // The option's definition supplies the name of the value: explain without its option gives
        // "needs --user USER".
        for (const OptionDef &o : cmd.options) {
            if (std::string(o.longName) == name) {
                why = std::string("needs --") + name + " " + (o.valueName ? o.valueName : "");
            }
        }
        return false;
    }
    size_t n = args.operands.size();
    if (n >= cmd.minOperands && n <= cmd.maxOperands) return true;
    // Comes first so that a command with both bounds at 0, such as sync, does not answer "takes at
    // most 0 operands".
    if (cmd.maxOperands == 0) {
        why = "takes no operands";
    } else if (n < cmd.minOperands) {
        // Equal bounds drop the words "at least": share-quota set (1, 1) says "needs 1 operand",
        // user get (1, kMany) says "needs at least 1 operand".
        why = "needs " + std::string(cmd.minOperands == cmd.maxOperands ? "" : "at least ") +
              std::to_string(cmd.minOperands) + (cmd.minOperands == 1 ? " operand" : " operands");
    } else {
        why = "takes at most " + std::to_string(cmd.maxOperands) +
              (cmd.maxOperands == 1 ? " operand" : " operands");
    }
    return false;
}

// user set and group set accept 0 to 2 operands because their --batch form takes none and the
// direct form two. A single operand passes CheckShape as well, so telling the forms apart is left
// to the handler.
const std::vector<Command> &AllCommands() {
    // The required lists name only options that are needed whatever else is given. A choice such
    // as --share or --volume cannot be put there, so explain lists just "user"; ResolveTarget is
    // what refuses both or neither.
    static const std::vector<Command> commands = {
        {"user get",
         "--share NAME|--volume MOUNTPOINT [-n] [-p] [-H] [-o FIELDS] [-s|-S FIELD]... [--json] "
         "USER...",
         "show users' configured, group, effective and enforced quotas with their usage",
         {kOptShare, kOptVolume, kOptNumeric, kOptExact, kOptNoHeader, kOptFields, kOptSort,
          kOptSortDesc, kOptJson},
         1, kMany, {}, CmdUserGet},
        {"user set",
         "--share NAME|--volume MOUNTPOINT [--dry-run] USER SIZE | --batch [--check-first] "
         "[--dry-run]",
         "configure a user's quota (none removes it) and write the effective quota",
         {kOptShare, kOptVolume, kOptDryRun, kOptBatch, kOptCheckFirst}, 0, 2, {}, CmdUserSet},
        {"group get", "--share NAME|--volume MOUNTPOINT [-n] [-p] [-H] [--json] [GROUP...]",
         "show configured group quotas (every configured group without GROUP)",
         {kOptShare, kOptVolume, kOptNumeric, kOptExact, kOptNoHeader, kOptJson}, 0, kMany, {},
         CmdGroupGet},
        {"group set",
         "--share NAME|--volume MOUNTPOINT [--dry-run] GROUP SIZE | --batch [--check-first] "
         "[--dry-run]",
         "configure a group's quota and write its members' effective quotas",
         {kOptShare, kOptVolume, kOptDryRun, kOptBatch, kOptCheckFirst}, 0, 2, {}, CmdGroupSet},
        {"report",
         "--share NAME|--volume MOUNTPOINT|--all [-n] [-p] [-H] [-o FIELDS] [-s|-S FIELD]... "
         "[--json|--format FORMAT] [--output FILE]",
         "one line per user: configured, group, effective and enforced quota, used, use in "
         "percent",
         {kOptShare, kOptVolume,
          {"all", 0, nullptr, "every share and volume that carries a store"}, kOptNumeric,
          kOptExact, kOptNoHeader, kOptFields, kOptSort, kOptSortDesc, kOptJson, kOptFormat,
          kOptOutput},
         0, 0, {}, CmdReport},
        {"explain", "--share NAME|--volume MOUNTPOINT --user USER",
         "why a user's effective quota is what it is",
         {kOptShare, kOptVolume, {"user", 0, "USER", "the user, by name or id"}}, 0, 0, {"user"}, CmdExplain},
        {"verify", "[--share NAME|--volume MOUNTPOINT|--all] [--fix]",
         "compare what the stores imply with what the filesystems enforce (exit 1 on a "
         "difference)",
         {kOptShare, kOptVolume, {"all", 0, nullptr, "every store of the system (the default)"},
          {"fix", 0, nullptr, "write the differing quotas again"}},
         0, 0, {}, CmdVerify},
        {"dump", "--share NAME|--volume MOUNTPOINT [-n]",
         "print the store's configured rows as JSON", {kOptShare, kOptVolume, kOptNumeric},
         0, 0, {}, CmdDump},
        {"restore", "--share NAME|--volume MOUNTPOINT [--dry-run] [--force] [FILE]",
         "make the store hold exactly the rows (and share limit) of a dump (from FILE or "
         "standard input)",
         {kOptShare, kOptVolume,
          {"dry-run", 0, nullptr, "list what would change; change nothing"},
          {"force", 0, nullptr, "restore a dump taken from another share or volume"}},
         0, 1, {}, CmdRestore},
        {"share-quota get", "--share NAME [-p] [-H] [--json]",
         "show the size limit and usage of a whole btrfs share",
         {kOptShare, kOptExact, kOptNoHeader, kOptJson}, 0, 0, {"share"}, CmdShareQuotaGet},
        {"share-quota set", "--share NAME SIZE", "set the size limit of a whole btrfs share",
         {kOptShare}, 1, 1, {"share"}, CmdShareQuotaSet},
        {"sync", "--share NAME|--volume MOUNTPOINT",
         "write every quota the store configures into the filesystem again",
         {kOptShare, kOptVolume}, 0, 0, {}, CmdSync},
        {"clean", "--share NAME",
         "remove what the share's store configured: empty store, no limits for its users",
         {kOptShare}, 0, 0, {"share"}, CmdClean},
        {"refresh", "--user USER", "write the user's effective quota again in every store",
         {{"user", 0, "USER", "the user, by name or id"}}, 0, 0, {"user"}, CmdRefresh},
        {"check", "--user USER --path PATH --size SIZE",
         "whether USER may write SIZE more at PATH (exit 0 fits, 1 does not)",
         {{"user", 0, "USER", "the user, by name or id"},
          {"path", 0, "PATH", "where the write goes"},
          {"size", 0, "SIZE", "to be written (300M, 4096B, 1.5G; a bare number counts MB)"}},
         0, 0, {"user", "path", "size"}, CmdCheck},
        {"dbpath", "PATH", "print the quota store file that governs PATH", {}, 1, 1, {}, CmdDbPath},
        {"shares", "[-l [-p]] [-H] [--json]",
         "list the btrfs shares that carry quota stores (-l: with their limits and usage)",
         {{"long", 'l', nullptr, "a table of each share's limit and usage"}, kOptExact,
          kOptNoHeader, kOptJson},
         0, 0, {}, CmdShares},
    };
    // The table is built on the first call and lives until the program ends, so callers may keep
    // references and pointers into it.
    return commands;
}

}  // namespace orvacli
