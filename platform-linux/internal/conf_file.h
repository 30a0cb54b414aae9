// Reading the platform's text files: lines of white-space separated fields
// (the volume and share definitions) and key="value" lines (settings).
// Empty lines and lines whose first non-blank character is '#' carry nothing.
#ifndef ORVAPLAT_INTERNAL_CONF_FILE_H
#define ORVAPLAT_INTERNAL_CONF_FILE_H

#include <string>
#include <vector>

namespace orvaplat {

// The meaningful lines of the file at path (taken as given, not redirected).
// 0, or the errno value of the failed open or read.
int ReadConfLines(const std::string &path, std::vector<std::string> &lines);

// The two halves of ReadConfLines: the whole text of the file (0 or the errno
// value), and its meaningful lines.
int ReadConfText(const std::string &path, std::string &text);
void ConfLines(const std::string &text, std::vector<std::string> &lines);

// The fields of a line, split at blanks. Inside a field "\ooo" (three octal
// digits) stands for that byte and "\\" for a backslash, so "\040" puts a
// space into a name or path, as in the system's mount tables.
std::vector<std::string> SplitFields(const std::string &line);

// Parses key=value or key="value" (blanks around the key and the value are
// dropped; a double-quoted value ends at the next double quote). False for a
// line without '=' or with an empty key.
bool ParseKeyValue(const std::string &line, std::string &key, std::string &value);

// Looks szKey up in the key-value file at path: 1 with the value of the first
// line that sets it, 0 when no line does, or minus the errno value when the
// file cannot be read.
int LookupKeyValue(const std::string &path, const std::string &key, std::string &value);

// The value of a setting of the stand-in's own platform.conf, or fallback.
std::string PlatformSetting(const std::string &key, const std::string &fallback);

}  // namespace orvaplat

#endif
