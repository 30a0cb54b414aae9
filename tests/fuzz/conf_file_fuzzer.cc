// The platform stand-in's parsers of its text files: definition lines split
// into fields with their escapes, key-value lines, the volume and share
// definitions and a mount table, and the lexical path rules used on what they
// give. The bytes are written to a file and read through each parser.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/conf_file.h"
#include "internal/path_match.h"
#include "internal/share_table.h"
#include "internal/volume_table.h"
#include "scratch_dir.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

const std::string &File() {
    static const std::string file = fuzzscratch::Dir("conf-fuzz") + "/input.conf";
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &file = File();
    fuzzscratch::WriteInput(file, data, size);

    std::vector<std::string> lines;
    Check(orvaplat::ReadConfLines(file, lines) == 0);
    for (const std::string &line : lines) {
        for (const std::string &f : orvaplat::SplitFields(line)) {
            Check(!f.empty());
            const std::string norm = orvaplat::NormalPath(f);
            // A path holds itself once it is in normal form.
            if (!norm.empty() && norm[0] == '/') Check(orvaplat::PathIsUnder(norm, norm));
        }
        std::string key, value;
        if (orvaplat::ParseKeyValue(line, key, value)) Check(!key.empty());
    }
    std::string value;
    orvaplat::LookupKeyValue(file, "supportquota", value);
    std::vector<orvaplat::VolumeDef> vols;
    orvaplat::ReadVolumesConf(file, "/w/root", vols);
    for (const orvaplat::VolumeDef &v : vols) {
        orvaplat::FindVolumeOfPath(vols, v.mountPath + "/x");
    }
    std::vector<orvaplat::ShareDef> shares;
    orvaplat::ReadSharesConf(file, "/w/root", shares);
    std::vector<orvaplat::MountEntry> mounts;
    orvaplat::ReadMounts(file.c_str(), mounts);
    return 0;
}
