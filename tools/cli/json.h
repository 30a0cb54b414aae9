// A small JSON reader for restore: values, objects, arrays, strings (with
// escapes), numbers, true, false, null.
#ifndef ORVAQUOTA_CLI_JSON_H
#define ORVAQUOTA_CLI_JSON_H

#include <map>
#include <string>
#include <vector>

namespace orvacli {

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    std::string text;      // a string's value, or a number as written
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue *Member(const std::string &key) const;
    // A number that is a whole count from 0 to max; false for anything else.
    bool AsCount(unsigned long long max, unsigned long long &out) const;
};

// Parses the whole text (blanks around allowed); false with why (and the byte
// offset) for text that is not one JSON value.
bool ParseJson(const std::string &text, JsonValue &out, std::string &why);

}  // namespace orvacli

#endif
