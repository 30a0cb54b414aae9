/*
 * Turns configuration text into lines, fields and key-value pairs, and answers setting look-ups
 * from them. Text passes from ReadConfText through ConfLines, and each line then goes to
 * SplitFields or ParseKeyValue. LookupKeyValue reads its file anew at every call, while
 * PlatformSetting keeps a parsed map that is shared between threads and renewed when the file
 * changes. In both, the first line that sets a key wins.
 */
#include "internal/conf_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <unordered_map>

#include "internal/cached_file.h"
#include "internal/root_path.h"
#include "orva_holders.h"

namespace orvaplat {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string &s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

int ReadConfText(const std::string &path, std::string &text) {
    if (path.empty()) return EACCES;  // RootedPath under a refused root
    orva::UniqueFile fp(fopen(path.c_str(), "re"));
    if (!fp) return errno;
    std::string out;
    char buf[65536];
    size_t n;
    // Cleared so that a value left by an earlier call can't pass for the cause; a read error that
    // sets no errno is reported as EIO.
    errno = 0;
    while ((n = fread(buf, 1, sizeof(buf), fp.get())) > 0) out.append(buf, n);
    if (ferror(fp.get())) return errno != 0 ? errno : EIO;
    // Swapped in only after a complete read, so a failure leaves the caller's text as it was.
    text.swap(out);
    return 0;
}

void ConfLines(const std::string &text, std::vector<std::string> &lines) {
    std::vector<std::string> out;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(begin, end - begin));
        // The '#' test sees the trimmed line, so an indented comment is dropped too, while a '#'
        // later in a line stays part of it.
        if (!line.empty() && line[0] != '#') out.push_back(std::move(line));
        // For a last line without a newline, end is the text's size, so this steps past it and
        // ends the loop.
        begin = end + 1;
    }
    lines.swap(out);
}

int ReadConfLines(const std::string &path, std::vector<std::string> &lines) {
    std::string text;
    const int err = ReadConfText(path, text);
    if (err == 0) ConfLines(text, lines);
    return err;
}

std::vector<std::string> SplitFields(const std::string &line) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::string field;
        while (i < line.size() && !IsBlank(line[i])) {
            char c = line[i];
            // Blanks are tested on the raw line, so a decoded one doesn't split the field:
            // "a\040b" gives (0 << 6) | (4 << 3) | 0 = 32, a space, and stays one field. An escape
            // cut short is kept literally.
            if (c == '\\' && i + 3 < line.size() && IsOctal(line[i + 1]) &&
                IsOctal(line[i + 2]) && IsOctal(line[i + 3])) {
                field.push_back(static_cast<char>(((line[i + 1] - '0') << 6) |
                                                  ((line[i + 2] - '0') << 3) |
                                                  (line[i + 3] - '0')));
                i += 4;
            } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
                field.push_back('\\');
                i += 2;
            } else {
                field.push_back(c);
                ++i;
            }
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

bool ParseKeyValue(const std::string &line, std::string &key, std::string &value) {
    // The first '=' splits the line, so a value may hold more of them: a=b=c gives key a and value
    // b=c.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::string k = Trim(line.substr(0, eq));
    if (k.empty()) return false;
    std::string v = Trim(line.substr(eq + 1));
    if (!v.empty() && v[0] == '"') {
        size_t close = v.find('"', 1);
        // Text after the closing quote is dropped, and without a closing quote the rest of the
        // line counts. There are no escapes inside the quotes.
        v = (close == std::string::npos) ? v.substr(1) : v.substr(1, close - 1);
    }
    key.swap(k);
    value.swap(v);
    return true;
}

int LookupKeyValue(const std::string &path, const std::string &key, std::string &value) {
    std::vector<std::string> lines;
    int err = ReadConfLines(path, lines);
    // errno values are positive, so a negated one can't be mistaken for the 0 or 1 of a finished
    // search.
    if (err != 0) return -err;
    std::string k;
    std::string v;
    for (const std::string &line : lines) {
        if (ParseKeyValue(line, k, v) && k == key) {
            value.swap(v);
            return 1;
        }
    }
    return 0;
}

namespace {

// The settings of a key-value file; the first line that sets a key wins.
using Settings = std::unordered_map<std::string, std::string>;

Settings ParseSettings(const std::string &text, const std::string &) {
    std::vector<std::string> lines;
    ConfLines(text, lines);
    Settings settings;
    std::string k;
    std::string v;
    for (const std::string &line : lines) {
        // emplace leaves an existing key alone, which keeps the first setting. Reusing the
        // moved-from k and v is fine, as ParseKeyValue replaces both whenever it returns true.
        if (ParseKeyValue(line, k, v)) settings.emplace(std::move(k), std::move(v));
    }
    return settings;
}

}  // namespace

std::string PlatformSetting(const std::string &key, const std::string &fallback) {
    // Asked at every administrators' check, so parsed once per content of the
    // file. Never destroyed: threads may still ask while the process exits.
    static ParsedFile<Settings> &file = *new ParsedFile<Settings>(ParseSettings);
    std::shared_ptr<const Settings> settings;
    // Taken once, so that the path and the root handed to the parser agree even if a later call
    // would answer differently.
    const std::string root = PlatformRoot();
    if (file.Get(RootedPathIn(root, kPlatformConf), root, settings) != 0) return fallback;
    auto it = settings->find(key);
    // A key set to an empty value counts as unset here, unlike in LookupKeyValue, which returns 1
    // for it.
    return (it != settings->end() && !it->second.empty()) ? it->second : fallback;
}

}  // namespace orvaplat
