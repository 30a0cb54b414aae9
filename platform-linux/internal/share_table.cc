#include "internal/share_table.h"

#include <errno.h>

#include "internal/conf_file.h"
#include "internal/path_match.h"
#include "internal/root_path.h"

namespace orvaplat {

int ReadSharesConf(const std::string &path, std::vector<ShareDef> &out) {
    std::vector<std::string> lines;
    int err = ReadConfLines(path, lines);
    if (err != 0) return err;
    std::vector<ShareDef> shares;
    static const std::string kEncrypted = "encrypted=";
    for (const std::string &line : lines) {
        std::vector<std::string> f = SplitFields(line);
        // A share needs a name and a directory.
        if (f.size() < 2) continue;
        ShareDef s;
        s.name = f[0];
        s.path = NormalPath(f[1]);
        for (size_t i = 2; i < f.size(); ++i) {
            if (f[i].compare(0, kEncrypted.size(), kEncrypted) == 0 &&
                f[i].size() > kEncrypted.size()) {
                s.encrypted = true;
                s.plainDir = NormalPath(f[i].substr(kEncrypted.size()));
            }
        }
        shares.push_back(std::move(s));
    }
    out.swap(shares);
    return 0;
}

int LoadShares(std::vector<ShareDef> &out) {
    int err = ReadSharesConf(RootedPath(kSharesConf), out);
    if (err == ENOENT) {
        out.clear();
        return 0;
    }
    return err;
}

}  // namespace orvaplat
