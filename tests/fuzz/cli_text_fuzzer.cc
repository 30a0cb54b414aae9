// The tool's parsers of what administrators and their scripts hand it: sizes
// ("500M", "1.5T", "none"), ids, and the lines of a batch ("name-or-id
// size"), and its escaping of names for people and scripts. The bytes are cut
// into lines and each line goes to every one of them. Nothing may crash; an
// accepted size or id reads back the same from its plain number; what a batch
// line gives is two words without blanks or NUL; an escaped text holds no
// control a terminal would act on.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cli/text.h"

using namespace orvacli;

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

// Length of the valid UTF-8 sequence at s[i] (overlong forms, surrogates and
// values past U+10FFFF are not), or 0; decoded into cp.
size_t Utf8At(const std::string &s, size_t i, unsigned &cp) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

// No C0 control, DEL or C1 control in either form: as a character, or as a
// byte 0x80..0x9F outside a valid sequence.
void CheckNoControls(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned cp = 0;
        const size_t n = Utf8At(s, i, cp);
        if (n == 0) {
            Check(static_cast<unsigned char>(s[i]) > 0x9F);
            ++i;
            continue;
        }
        Check(cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F));
        i += n;
    }
}

void OneLine(const std::string &line) {
    unsigned long long mb = 0, again = 0, bytes = 0;
    std::string why;
    if (ParseSizeMB(line, mb, why)) {
        Check(mb < kMaxQuotaMB);
        // A bare number counts MB.
        Check(ParseSizeMB(std::to_string(mb), again, why) && again == mb);
        // A quota is shown exactly: its echo reads back as the same value.
        Check(ParseSizeMB(HumanMB(mb), again, why) && again == mb);
        (void)MBInBytes(mb);
    } else {
        Check(!why.empty());
    }
    why.clear();
    if (ParseSizeBytes(line, bytes, why)) {
        // A bare number counts MB; bytes are written with B.
        Check(ParseSizeBytes(std::to_string(bytes) + "B", again, why) && again == bytes);
        Check(ParseSizeBytes(ExactBytes(bytes), again, why) && again == bytes);
        (void)HumanBytes(bytes);
    } else {
        Check(!why.empty());
    }
    unsigned int id = 0, idAgain = 0;
    if (ParseId(line, id)) Check(ParseId(std::to_string(id), idAgain) && idAgain == id);

    std::string name = "untouched", size = "untouched";
    switch (ParseBatchLine(line, name, size)) {
    case BatchLine::kChange:
        for (const std::string *w : {&name, &size}) {
            Check(!w->empty());
            for (char c : *w) Check(c != '\0' && !isspace(static_cast<unsigned char>(c)));
        }
        Check(name[0] != '#');
        break;
    case BatchLine::kSkip:
    case BatchLine::kMalformed:
        Check(name == "untouched" && size == "untouched");
        break;
    }

    const std::string cell = TableCell(line);
    CheckNoControls(cell);
    Check(TableCell(cell) == cell);
    const std::string field = TsvField(line);
    CheckNoControls(field);
    (void)MetricLabel(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        OneLine(text.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
