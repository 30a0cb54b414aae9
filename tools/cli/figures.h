// The output options of the commands that print figures besides report
// (group get, share-quota get, shares), with report's conventions: a table
// for people, -p for exact bytes, -H for scripts (no header, one tab between
// escaped fields), --json with every figure in exact bytes; "none" for no
// limit in tables (under -p as well), null in JSON.
#ifndef ORVAQUOTA_CLI_FIGURES_H
#define ORVAQUOTA_CLI_FIGURES_H

#include <string>

#include "cli/args.h"

namespace orvacli {

struct FigureOptions {
    bool exact = false;     // -p
    bool noHeader = false;  // -H
    bool json = false;      // --json
};
// From -p, -H and --json; false with why when -p or -H goes with --json
// (JSON always carries exact bytes and has no header to drop).
bool FigureOptionsFrom(const ParsedArgs &args, FigureOptions &opts, std::string &why);

// A limit in bytes for a table: "none" for 0 (no limit), else its bytes under
// -p, else ExactBytes ("2G", "2049M", "100K").
std::string LimitCell(unsigned long long bytes, bool exact);
// A byte count that is not a limit (usage) for a table: its bytes under -p,
// else rounded for people (HumanBytes).
std::string BytesCell(unsigned long long bytes, bool exact);
// A limit in bytes for JSON: null for 0 (no limit), else the number.
std::string JsonLimit(unsigned long long bytes);

}  // namespace orvacli

#endif
