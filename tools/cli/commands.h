// The subcommands of orvaquota: each has a name of one or two words, its
// options, a synopsis and a line of help, and a function that runs it.
#ifndef ORVAQUOTA_CLI_COMMANDS_H
#define ORVAQUOTA_CLI_COMMANDS_H

#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/lib.h"

namespace orvacli {

// No upper bound on the number of operands.
constexpr size_t kMany = static_cast<size_t>(-1);

struct Command {
    const char *name;       // "user set"
    const char *synopsis;   // the operands and options after the name
    const char *summary;    // one line
    std::vector<OptionDef> options;
    size_t minOperands, maxOperands;
    std::vector<const char *> required;  // long names of options that must be given
    int (*run)(Context &ctx, const ParsedArgs &args);
};

// The operands and the required options of a parsed command line; false with
// why when they do not fit the command.
bool CheckShape(const Command &cmd, const ParsedArgs &args, std::string &why);

// Every subcommand, in the order that help lists them.
const std::vector<Command> &AllCommands();

// The options that several commands share.
extern const OptionDef kOptShare, kOptVolume, kOptNumeric, kOptExact, kOptNoHeader,
    kOptJson, kOptDryRun, kOptBatch, kOptCheckFirst;

// A user whose enforced limit is not the one the store implies.
struct Difference {
    unsigned int uid;
    std::string name;
    unsigned long long enforced;  // bytes, exact
    unsigned long long implied;   // MB
};
// The users of target that differ, of checked users (every candidate; with
// configuredOnly only configured users and members of configured groups, the
// users a sync writes). False, with the failure printed, when the store or the
// filesystem cannot be read.
bool FindDifferences(const Context &ctx, Target &target, bool configuredOnly,
                     std::vector<Difference> &diffs, size_t &checked);
// One line per difference on standard output: "TARGET: USER (UID): the
// filesystem enforces X, the store implies Y".
void PrintDifferences(const Target &target, const std::vector<Difference> &diffs);

// Handlers, by family.
int CmdUserGet(Context &, const ParsedArgs &);
int CmdUserSet(Context &, const ParsedArgs &);
int CmdGroupGet(Context &, const ParsedArgs &);
int CmdGroupSet(Context &, const ParsedArgs &);
int CmdReport(Context &, const ParsedArgs &);
int CmdExplain(Context &, const ParsedArgs &);
int CmdVerify(Context &, const ParsedArgs &);
int CmdDump(Context &, const ParsedArgs &);
int CmdRestore(Context &, const ParsedArgs &);
int CmdShareQuotaGet(Context &, const ParsedArgs &);
int CmdShareQuotaSet(Context &, const ParsedArgs &);
int CmdSync(Context &, const ParsedArgs &);
int CmdClean(Context &, const ParsedArgs &);
int CmdRefresh(Context &, const ParsedArgs &);
int CmdCheck(Context &, const ParsedArgs &);
int CmdDbPath(Context &, const ParsedArgs &);
int CmdShares(Context &, const ParsedArgs &);

}  // namespace orvacli

#endif
