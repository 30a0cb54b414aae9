// orvaquota: the administrator's command-line tool of liborvaquota. It reads
// and sets the quotas that administrators configure per btrfs share and per ext
// volume, reports and explains them, checks them against what the filesystems
// enforce.
//
//   orvaquota [-v] COMMAND [OPTIONS] [OPERANDS]
//
// Every command calls the library's exported functions and the platform's
// look-ups for names; each failure prints the error code and its meaning. It
// runs against the system it is on: a simulated world is entered from outside
// by the development program orvaquota-sandbox, which is not installed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/text.h"
#include "cli/version.h"

namespace orvacli {
namespace {

const char kGlobalUsage[] =
    "usage: orvaquota [-v] COMMAND [OPTIONS] [OPERANDS]\n"
    "       orvaquota help [COMMAND]\n"
    "       orvaquota --version\n"
    "\n"
    "  -v              show where each error code was set\n"
    "  --version       the tool's version and the liborvaquota it runs with\n"
    "\n"
    "Sizes are written 500M, 2G, 1.5T (powers of 1024) or none; users and groups\n"
    "by name or id. Exit status: 0 success, 1 failure or a negative answer, 2 a\n"
    "command line that cannot be run.\n"
    "\n"
    "Commands:\n";

void PrintCommandHelp(const Command &c) {
    printf("usage: orvaquota %s %s\n\n%s\n", c.name, c.synopsis, c.summary);
    if (!c.options.empty()) printf("\n");
    for (const OptionDef &o : c.options) {
        std::string left = o.shortName != 0 ? std::string("-") + o.shortName + ", " : "    ";
        left += std::string("--") + o.longName;
        if (o.valueName != nullptr) left += std::string(" ") + o.valueName;
        printf("  %-24s %s\n", left.c_str(), o.help);
    }
}

void PrintGlobalHelp(FILE *out) {
    fputs(kGlobalUsage, out);
    for (const Command &c : AllCommands()) fprintf(out, "  %-20s %s\n", c.name, c.summary);
}

// The command named by the first one or two words; *used says how many.
const Command *FindCommand(const std::vector<std::string> &words, size_t *used) {
    for (size_t n = 2; n >= 1; --n) {
        if (words.size() < n) continue;
        std::string name = words[0];
        if (n == 2) name += " " + words[1];
        for (const Command &c : AllCommands()) {
            if (name == c.name) {
                *used = n;
                return &c;
            }
        }
    }
    return nullptr;
}

// A first word that begins a family of commands ("user" of "user get").
bool IsFamily(const std::string &word) {
    for (const Command &c : AllCommands()) {
        const char *space = strchr(c.name, ' ');
        if (space != nullptr && word == std::string(c.name, space)) return true;
    }
    return false;
}

// Whether c belongs to the family ("user get" to "user").
bool InFamily(const Command &c, const std::string &family) {
    return strncmp(c.name, family.c_str(), family.size()) == 0 && c.name[family.size()] == ' ';
}

// The help of every command of a family ("user get", "user set"), one after
// the other.
void PrintFamilyHelp(const std::string &family) {
    bool first = true;
    for (const Command &c : AllCommands()) {
        if (!InFamily(c, family)) continue;
        if (!first) printf("\n");
        PrintCommandHelp(c);
        first = false;
    }
}

int Help(const std::vector<std::string> &words) {
    if (words.empty()) {
        PrintGlobalHelp(stdout);
        return kExitOk;
    }
    if (words[0] == "--commands") {
        // One command name per line: for completion and the manual page check.
        for (const Command &c : AllCommands()) printf("%s\n", c.name);
        return kExitOk;
    }
    // The names the completion offers (cli/completion.h).
    if (PrintCompletionNames(words[0])) return kExitOk;
    size_t used = 0;
    const Command *c = FindCommand(words, &used);
    if (c == nullptr && IsFamily(words[0])) {
        PrintFamilyHelp(words[0]);
        return kExitOk;
    }
    if (c == nullptr) return UsageError("no command named '" + words[0] + "'; see orvaquota help");
    PrintCommandHelp(*c);
    return kExitOk;
}

int Main(int argc, char **argv) {
    Context ctx;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string w = argv[i];
        if (w == "-v" || w == "--verbose") {
            ctx.verbose = true;
            // The library gives the cause of many failures only in its log
            // lines: under -v they are shown on standard error as well.
            openlog("orvaquota", LOG_PERROR, LOG_USER);
        } else if (w == "--help" || w == "-h") {
            PrintGlobalHelp(stdout);
            return kExitOk;
        } else if (w == "--version") {
            printf("%s\n", VersionLine().c_str());
            return kExitOk;
        } else {
            fprintf(stderr, "orvaquota: unknown option %s\n", TableCell(w).c_str());
            PrintGlobalHelp(stderr);
            return kExitUsage;
        }
    }
    std::vector<std::string> words(argv + i, argv + argc);
    if (words.empty()) {
        PrintGlobalHelp(stderr);
        return kExitUsage;
    }
    if (words[0] == "help") return Help(std::vector<std::string>(words.begin() + 1, words.end()));

    size_t used = 0;
    const Command *cmd = FindCommand(words, &used);
    if (cmd == nullptr) {
        if (IsFamily(words[0]) && words.size() == 2 && (words[1] == "--help" || words[1] == "-h")) {
            PrintFamilyHelp(words[0]);
            return kExitOk;
        }
        if (IsFamily(words[0])) {
            fprintf(stderr, "orvaquota: %s needs one of:", words[0].c_str());
            for (const Command &c : AllCommands()) {
                if (InFamily(c, words[0])) fprintf(stderr, " %s", c.name + words[0].size() + 1);
            }
            fprintf(stderr, "\n");
            return kExitUsage;
        }
        return UsageError("no command named '" + words[0] + "'; see orvaquota help");
    }
    ParsedArgs args;
    std::string why;
    if (!ParseArgs(std::vector<std::string>(words.begin() + used, words.end()), cmd->options,
                   args, why)) {
        fprintf(stderr, "orvaquota %s: %s\nusage: orvaquota %s %s\n", cmd->name, why.c_str(),
                cmd->name, cmd->synopsis);
        return kExitUsage;
    }
    if (args.Has("help")) {
        PrintCommandHelp(*cmd);
        return kExitOk;
    }
    if (!CheckShape(*cmd, args, why)) {
        fprintf(stderr, "orvaquota %s: %s\nusage: orvaquota %s %s\n", cmd->name, why.c_str(),
                cmd->name, cmd->synopsis);
        return kExitUsage;
    }
    int rc = cmd->run(ctx, args);
    fflush(stdout);
    return rc;
}

}  // namespace
}  // namespace orvacli

int main(int argc, char **argv) { return orvacli::Main(argc, argv); }
