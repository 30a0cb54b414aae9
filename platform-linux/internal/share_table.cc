#include "internal/share_table.h"

#include <errno.h>

#include <mutex>

#include "internal/conf_file.h"
#include "internal/path_match.h"
#include "internal/root_path.h"

namespace orvaplat {

namespace {

std::vector<ShareDef> ParseShares(const std::vector<std::string> &lines) {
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
    return shares;
}

}  // namespace

int ReadSharesConf(const std::string &path, std::vector<ShareDef> &out) {
    std::vector<std::string> lines;
    int err = ReadConfLines(path, lines);
    if (err != 0) return err;
    ParseShares(lines).swap(out);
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

int SharedShares(std::shared_ptr<const std::vector<ShareDef>> &out) {
    // The file is read whole at every call and compared with the text parsed
    // last, so a change is seen at once whatever the file's times say; only
    // the parse is saved.
    static std::mutex mu;
    static std::string parsedPath;
    static std::string parsedText;
    static std::shared_ptr<const std::vector<ShareDef>> parsed;

    const std::string path = RootedPath(kSharesConf);
    std::string text;
    const int err = ReadConfText(path, text);
    if (err == ENOENT) {
        out = std::make_shared<const std::vector<ShareDef>>();
        return 0;
    }
    if (err != 0) return err;
    std::lock_guard<std::mutex> lock(mu);
    if (!parsed || path != parsedPath || text != parsedText) {
        std::vector<std::string> lines;
        ConfLines(text, lines);
        parsed = std::make_shared<const std::vector<ShareDef>>(ParseShares(lines));
        parsedPath = path;
        parsedText.swap(text);
    }
    out = parsed;
    return 0;
}

}  // namespace orvaplat
