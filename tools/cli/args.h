// Command lines of the tool: each subcommand names its options, and one parser
// turns the words after the subcommand into option values and operands.
#ifndef ORVAQUOTA_CLI_ARGS_H
#define ORVAQUOTA_CLI_ARGS_H

#include <map>
#include <string>
#include <vector>

namespace orvacli {

struct OptionDef {
    const char *longName;   // "share" for --share
    char shortName;         // 'p' for -p, 0 for none
    const char *valueName;  // "NAME" when the option takes a value, null for a switch
    const char *help;       // one line for --help
    // May be given more than once (the sort keys); any other option given
    // again with another value is refused rather than one value picked.
    bool repeatable = false;
};

struct ParsedArgs {
    std::map<std::string, std::string> values;  // by long name; a switch maps to ""
    // Every option as given, in order (long name, value): for options that
    // may be given more than once, such as the sort keys of report.
    std::vector<std::pair<std::string, std::string>> given;
    std::vector<std::string> operands;

    bool Has(const std::string &name) const { return values.count(name) != 0; }
    std::string Get(const std::string &name) const {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

// Parses words against known: "--name VALUE", "--name=VALUE", "-x", "-xy"
// (switches), "-x VALUE", and "--" to end the options. "--help"/"-h" is
// always known and recorded as "help". A word that reads as a negative number
// ("-5M", "-1": "-" and a digit, or "-." and a digit) is an operand, since no
// option is a digit. Any other word starting with "-" that names no
// option, a missing value, or a value given to a switch is refused with the
// reason in why. An option given twice with two values is refused unless it
// is repeatable ("--share docs --share media" would pick one silently); a
// repeatable one keeps its last value in values, and given holds each of them.
bool ParseArgs(const std::vector<std::string> &words, const std::vector<OptionDef> &known,
               ParsedArgs &out, std::string &why);

}  // namespace orvacli

#endif
