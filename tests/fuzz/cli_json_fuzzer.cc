// The tool's JSON reader, which restore feeds with a dump that may have been
// edited by anyone: the bytes are taken as the whole text. Nothing may crash
// or recurse without bound; a refusal says why. The bytes are also written as
// a JSON string by the tool's writer, which must always give a literal the
// reader takes back, and the same text again on a second round.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cli/json.h"
#include "cli/text.h"

using orvacli::JsonString;
using orvacli::JsonValue;
using orvacli::ParseJson;

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

// What restore asks of a dump: its format, version, target and share limit,
// its two lists and each row's numbers and name.
void AsRestoreReadsIt(const JsonValue &dump) {
    const JsonValue *format = dump.Member("format");
    if (format != nullptr) (void)(format->text == "orvaquota-dump");
    for (const char *field : {"version", "share_quota_mb"}) {
        const JsonValue *v = dump.Member(field);
        unsigned long long n = 0;
        if (v != nullptr && v->AsCount(0xFFFFFFFFull, n)) Check(n <= 0xFFFFFFFFull);
    }
    if (const JsonValue *target = dump.Member("target")) {
        for (const char *field : {"kind", "name"}) {
            const JsonValue *v = target->Member(field);
            if (v != nullptr && v->kind == JsonValue::kString) (void)v->text.size();
        }
    }
    for (const char *key : {"users", "groups"}) {
        const JsonValue *list = dump.Member(key);
        if (list == nullptr || list->kind != JsonValue::kArray) continue;
        for (const JsonValue &row : list->items) {
            const JsonValue *name = row.Member("name");
            if (name != nullptr && name->kind == JsonValue::kString) (void)name->text.size();
            for (const char *field : {"uid", "gid", "quota_mb"}) {
                const JsonValue *v = row.Member(field);
                unsigned long long n = 0;
                if (v != nullptr && v->AsCount(0xFFFFFFFFull, n)) Check(n <= 0xFFFFFFFFull);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    JsonValue v;
    std::string why;
    if (ParseJson(text, v, why)) {
        Check(why.empty());
        AsRestoreReadsIt(v);
    } else {
        Check(!why.empty());
    }

    JsonValue once, twice;
    Check(ParseJson(JsonString(text), once, why));
    Check(once.kind == JsonValue::kString);
    // The first round makes the text valid UTF-8 (U+FFFD for what is not);
    // from then on it comes back unchanged.
    Check(ParseJson(JsonString(once.text), twice, why));
    Check(twice.kind == JsonValue::kString && twice.text == once.text);
    return 0;
}
