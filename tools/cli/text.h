// Text of the command-line tool: sizes as administrators write them, ids, and
// the escaping of names in every output format. Pure functions, no library
// calls, so that they can be tested on their own.
#ifndef ORVAQUOTA_CLI_TEXT_H
#define ORVAQUOTA_CLI_TEXT_H

#include <string>

namespace orvacli {

// A quota size in whole MB from "500M", "2G", "1.5T", "3P", a bare number of MB
// ("500"), or "none"/"0" for no limit. Units are powers of 1024 and case does
// not matter. A size that is not a whole number of MB ("1.3G"), a negative
// one, or one beyond 2^64-1 MB is refused with the reason in why.
bool ParseSizeMB(const std::string &text, unsigned long long &mb, std::string &why);
// A byte count from "300M", "1.5G", "4096", "4K"; the same units down to K
// (bytes need no whole MB).
bool ParseSizeBytes(const std::string &text, unsigned long long &bytes, std::string &why);

// A decimal id of 32 bits ("2001"); false for anything else.
bool ParseId(const std::string &text, unsigned int &id);

// A quota in MB for people: "none" for 0, else the largest unit (M, G, T, P)
// that keeps the value at 1 or more, with up to two decimals ("1.5G", "500M").
std::string HumanMB(unsigned long long mb);
// A byte count for people: "0", "512", "4K", "300M", "1.25G".
std::string HumanBytes(unsigned long long bytes);

// A JSON string literal of text, quotes included. Bytes that are not valid
// UTF-8 become U+FFFD, so the output always parses.
std::string JsonString(const std::string &text);
// A field of tab-separated output: backslash, tab, newline and carriage return
// are written as \\, \t, \n, \r, other control bytes as \xHH.
std::string TsvField(const std::string &text);
// A label value of the text exposition format, quotes excluded: backslash,
// double quote and newline are written as \\, \", \n.
std::string MetricLabel(const std::string &text);
// Text for a table cell meant to be read by people: control bytes as \xHH so a
// name cannot break the layout or move the cursor.
std::string TableCell(const std::string &text);

}  // namespace orvacli

#endif
