/*
 * Turns a subcommand's words into option values and operands in one left-to-right pass, looking
 * each option up in the caller's table. Both long and short forms store through one lambda, which
 * also spots contradictory repeats. Unknown options and missing or unwanted values stop the pass
 * at once, while a contradictory repeat only fails the call after the last word, so a later error
 * replaces its message in why.
 */
#include "cli/args.h"

#include <ctype.h>

#include "cli/text.h"

namespace orvacli {

namespace {

// Matches the whole name, so abbreviations are not accepted. The result points into known and is
// valid only while that vector is unchanged.
const OptionDef *FindLong(const std::vector<OptionDef> &known, const std::string &name) {
    for (const OptionDef &s : known) {
        if (name == s.longName) return &s;
    }
    return nullptr;
}

const OptionDef *FindShort(const std::vector<OptionDef> &known, char c) {
    for (const OptionDef &s : known) {
        // The zero test keeps an option without a short form from matching a NUL character inside
        // a word.
        if (s.shortName != 0 && s.shortName == c) return &s;
    }
    return nullptr;
}

}  // namespace

bool ParseArgs(const std::vector<std::string> &words, const std::vector<OptionDef> &known,
               ParsedArgs &out, std::string &why) {
    out = ParsedArgs();
    bool conflict = false;
    auto set = [&out, &why, &conflict](const OptionDef &option, const std::string &value) {
        const std::string name = option.longName;
        auto it = out.values.find(name);
        // Repeating the same value is fine, so a repeated switch, stored as "", never conflicts.
        // Only the first conflict sets why here.
        if (!option.repeatable && it != out.values.end() && it->second != value && !conflict) {
            why = "--" + name + " given twice (" + TableCell(it->second) + " and " +
                  TableCell(value) + "): give it once";
            conflict = true;
        }
        out.values[name] = value;
        out.given.emplace_back(name, value);
    };
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        // A word that reads as a negative number ("-5M", "-1", "-.5G") names
        // no option (none is a digit): it goes on as an operand, so that the
        // size or id parser says what is wrong with it.
        const bool negativeNumber =
            w.size() >= 2 && w[0] == '-' &&
            (isdigit(static_cast<unsigned char>(w[1])) ||
             (w[1] == '.' && w.size() >= 3 && isdigit(static_cast<unsigned char>(w[2]))));
        // A lone "-" is shorter than two characters and so becomes an operand.
        if (optionsEnded || negativeNumber || w.size() < 2 || w[0] != '-') {
            out.operands.push_back(w);
            continue;
        }
        if (w == "--") {
            optionsEnded = true;
            continue;
        }
        // Parsing goes on after help, so a bad option later still fails the call. Help is not
        // added to given.
        if (w == "--help" || w == "-h") {
            out.values["help"] = "";
            continue;
        }
        if (w[1] == '-') {
            size_t eq = w.find('=');
            // Splits at the first '=': "--sort=a=b" has eq 6, giving the name "sort" and the value
            // "a=b".
            std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionDef *s = FindLong(known, name);
            if (s == nullptr) {
                why = "unknown option --" + TableCell(name);
                return false;
            }
            if (s->valueName == nullptr) {
                if (eq != std::string::npos) {
                    why = "option --" + TableCell(name) + " takes no value";
                    return false;
                }
                set(*s, "");
            } else if (eq != std::string::npos) {
                set(*s, w.substr(eq + 1));
            } else if (i + 1 < words.size()) {
                set(*s, words[++i]);
            } else {
                // Reached only when no word is left; a following word is taken as the value even
                // if it starts with "-".
                why = "option --" + name + " needs a value (" + s->valueName + ")";
                return false;
            }
            continue;
        }
        // A cluster of short options; one that takes a value ends it.
        for (size_t k = 1; k < w.size(); ++k) {
            const OptionDef *s = FindShort(known, w[k]);
            if (s == nullptr) {
                why = "unknown option -" + TableCell(std::string(1, w[k]));
                return false;
            }
            if (s->valueName == nullptr) {
                set(*s, "");
                continue;
            }
            // The rest of the word is the value, '=' included: if p takes a value, "-p=5" stores
            // "=5".
            if (k + 1 < w.size()) {
                set(*s, w.substr(k + 1));
            } else if (i + 1 < words.size()) {
                set(*s, words[++i]);
            } else {
                why = std::string("option -") + w[k] + " needs a value (" + s->valueName + ")";
                return false;
            }
            break;
        }
    }
    return !conflict;
}

}  // namespace orvacli
