/*
 * Turns the shared output flags into FigureOptions and formats byte counts for tables and JSON; 0
 * means no limit, except in BytesCell, where it is a real usage.
 */
#include "cli/figures.h"

#include "cli/text.h"

namespace orvacli {

bool FigureOptionsFrom(const ParsedArgs &args, FigureOptions &opts, std::string &why) {
    opts = FigureOptions();
    opts.exact = args.Has("exact");
    opts.noHeader = args.Has("no-header");
    opts.json = args.Has("json");
    if (opts.json && (opts.exact || opts.noHeader)) {
        // With -p, -H and --json together the message names -p only.
        why = std::string(opts.exact ? "-p" : "-H") +
              " shapes the table and cannot go with JSON output, which always carries every "
              "figure in exact bytes";
        return false;
    }
    return true;
}

std::string LimitCell(unsigned long long bytes, bool exact) {
    // Tested before exact, so -p never prints a limit of 0.
    if (bytes == 0) return "none";
    return exact ? std::to_string(bytes) : ExactBytes(bytes);
}

std::string BytesCell(unsigned long long bytes, bool exact) {
    return exact ? std::to_string(bytes) : HumanBytes(bytes);
}

std::string JsonLimit(unsigned long long bytes) {
    return bytes == 0 ? "null" : std::to_string(bytes);
}

}  // namespace orvacli
