/*
 * A recursive-descent parser that turns a JSON text in memory into a tree of JsonValue. ParseJson
 * clears the result and runs one Parser, whose Value looks at the next character and hands over to
 * the reader for that kind; Array and Object call Value again for their contents. The readers
 * share one cursor, i_, which only moves forward. The first error ends the parse as false passes
 * up through the callers, and the output may then hold a partly built tree. Numbers stay text
 * until AsCount converts them.
 */
#include "cli/json.h"

#include <cctype>

namespace orvacli {

namespace {

// Good for one parse: neither the cursor nor the message is reset.
class Parser {
public:
    explicit Parser(const std::string &t) : t_(t) {}

    bool Parse(JsonValue &out, std::string &why) {
        bool ok = Value(out, 0);
        Blanks();
        // For "1 2" the value ends at byte 1 and the blank is skipped, so the message is "text
        // after the value at byte 2", counted from 0.
        if (ok && i_ != t_.size()) ok = Error("text after the value");
        if (!ok) why = why_ + " at byte " + std::to_string(i_);
        return ok;
    }

private:
    // Returns false so that a reader can report and leave in one statement.
    bool Error(const char *what) {
        if (why_.empty()) why_ = what;
        return false;
    }
    void Blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    bool Literal(const char *word) {
        size_t n = 0;
        while (word[n] != '\0') ++n;
        // compare stops at the end of the text, so a cut-off "tru" is simply unequal. Only the
        // prefix is checked: in "truex" the word is taken and the caller then refuses the "x".
        if (t_.compare(i_, n, word) != 0) return Error("unknown word");
        i_ += n;
        return true;
    }

    bool Value(JsonValue &v, int depth) {
        // Bounds the recursion, and with it the stack that a hostile or damaged text can use. The
        // outermost value has depth 0; one at depth 64 is still read, one at 65 is refused.
        if (depth > 64) return Error("nested too deeply");
        Blanks();
        if (i_ >= t_.size()) return Error("value missing");
        char c = t_[i_];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v.kind = JsonValue::kString;
            return String(v.text);
        }
        if (c == 't' || c == 'f') {
            v.kind = JsonValue::kBool;
            v.boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v.kind = JsonValue::kNull;
            return Literal("null");
        }
        // Whatever starts no other kind lands here, so a stray character is reported as "not a
        // value".
        return Number(v);
    }

    bool Number(JsonValue &v) {
        size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        size_t digits = i_;
        while (i_ < t_.size() && isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
        if (i_ == digits) return Error("not a value");
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            size_t frac = i_;
            while (i_ < t_.size() && isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
            if (i_ == frac) return Error("digits missing after '.'");
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            size_t exp = i_;
            while (i_ < t_.size() && isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
            if (i_ == exp) return Error("digits missing in the exponent");
        }
        v.kind = JsonValue::kNumber;
        // Kept as written because a double could not hold every 64-bit count exactly.
        v.text = t_.substr(start, i_ - start);
        return true;
    }

    // Writes one to four bytes, six bits in each byte after the first. 0x20AC takes the third
    // branch and gives E2 82 AC.
    static void AppendUtf8(std::string &out, unsigned long cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool Hex4(unsigned long &cp) {
        // Checked once for all four digits, so the loop can read without a bound of its own.
        if (i_ + 4 > t_.size()) return Error("short \\u escape");
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            char h = t_[i_++];
            int d = isdigit(static_cast<unsigned char>(h)) ? h - '0'
                    : (h >= 'a' && h <= 'f')                ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F')                ? h - 'A' + 10
                                                            : -1;
            if (d < 0) return Error("bad \\u escape");
            cp = cp * 16 + static_cast<unsigned long>(d);
        }
        return true;
    }

    bool String(std::string &out) {
        // Callers have already seen the quote at the cursor.
        ++i_;  // the opening quote
        out.clear();
        while (i_ < t_.size()) {
            // Unsigned, because where char is signed the bytes of UTF-8 text from 0x80 up would be
            // negative and fail the control character test.
            unsigned char c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return Error("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash as the last byte leaves the loop and is reported as an unclosed string.
            if (i_ >= t_.size()) break;
            char e = t_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned long cp = 0;
                if (!Hex4(cp)) return false;
                // A character above 0xFFFF is escaped as a high and a low surrogate, each carrying
                // ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (cp >= 0xD800 && cp <= 0xDBFF && t_.compare(i_, 2, "\\u") == 0) {
                    i_ += 2;
                    unsigned long lo = 0;
                    if (!Hex4(lo)) return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) return Error("bad surrogate pair");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                    // A surrogate without a partner has no valid UTF-8 form, so the replacement
                    // character stands in for it. A high one followed by an escape that is not a
                    // low one is refused above instead.
                    cp = 0xFFFD;
                }
                AppendUtf8(out, cp);
                break;
            }
            default: return Error("unknown escape");
            }
        }
        return Error("string not closed");
    }

    bool Array(JsonValue &v, int depth) {
        ++i_;
        v.kind = JsonValue::kArray;
        Blanks();
        // The empty array is settled before the loop, which needs a value after each comma; "[1,]"
        // is therefore refused.
        if (i_ < t_.size() && t_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            JsonValue item;
            if (!Value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            Blanks();
            if (i_ < t_.size() && t_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < t_.size() && t_[i_] == ']') {
                ++i_;
                return true;
            }
            return Error("',' or ']' expected");
        }
    }

    bool Object(JsonValue &v, int depth) {
        ++i_;
        v.kind = JsonValue::kObject;
        Blanks();
        if (i_ < t_.size() && t_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            Blanks();
            std::string key;
            // Also catches a comma before the closing brace.
            if (i_ >= t_.size() || t_[i_] != '"') return Error("member name expected");
            if (!String(key)) return false;
            Blanks();
            if (i_ >= t_.size() || t_[i_] != ':') return Error("':' expected");
            ++i_;
            // A name given twice is refused: readers differ on which one
            // counts ("version":2,"version":1), so the text has no one meaning.
            if (v.members.count(key) != 0) return Error("a member name given twice");
            JsonValue member;
            if (!Value(member, depth + 1)) return false;
            v.members[key] = std::move(member);
            Blanks();
            if (i_ < t_.size() && t_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < t_.size() && t_[i_] == '}') {
                ++i_;
                return true;
            }
            return Error("',' or '}' expected");
        }
    }

    // A reference, so the text must outlive the parser.
    const std::string &t_;
    size_t i_ = 0;
    std::string why_;
};

}  // namespace

// Gives nullptr for a value that is not an object too, since its members are empty. The pointer
// lasts only as long as this value keeps the member.
const JsonValue *JsonValue::Member(const std::string &key) const {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

bool JsonValue::AsCount(unsigned long long max, unsigned long long &out) const {
    // The largest 64-bit count has 20 digits, and any 20 digits fit in the 128-bit sum, so the
    // loop cannot overflow.
    if (kind != kNumber || text.empty() || text.size() > 20) return false;
    unsigned __int128 v = 0;
    for (char c : text) {
        // Refuses a sign, a point or an exponent, so "1e3" and "1.0" are no counts although their
        // values are whole.
        if (!isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Compared before narrowing: 99999999999999999999 passes the length test but would wrap in 64
    // bits. out is written only on success.
    if (v > max) return false;
    out = static_cast<unsigned long long>(v);
    return true;
}

bool ParseJson(const std::string &text, JsonValue &out, std::string &why) {
    // Array appends to items and Object looks for duplicates in members, so what an earlier parse
    // left there would get into this one.
    out = JsonValue();
    return Parser(text).Parse(out, why);
}

}  // namespace orvacli
