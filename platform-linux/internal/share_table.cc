/*
 * Turns the lines of a shares.conf into share definitions and finds one by name, by exact
 * directory or by a path below it. SharedShares takes the current root and asks a ParsedFile for
 * the table, which ParseShareText makes from the file's text; ReadSharesConf uses the same line
 * parser but hands back a plain list without indexes. The indexes store positions in the table's
 * vector and the look-ups return pointers into it, so a caller of SharedShares must keep its
 * shared_ptr for as long as it uses a share.
 */
#include "internal/share_table.h"

#include <errno.h>

#include "internal/cached_file.h"
#include "internal/conf_file.h"
#include "internal/path_match.h"
#include "internal/root_path.h"

namespace orvaplat {

namespace {

std::vector<ShareDef> ParseShares(const std::vector<std::string> &lines,
                                  const std::string &root) {
    std::vector<ShareDef> shares;
    static const std::string kEncrypted = "encrypted=";
    for (const std::string &line : lines) {
        std::vector<std::string> f = SplitFields(line);
        // A share needs a name and a directory.
        if (f.size() < 2) continue;
        ShareDef s;
        s.name = f[0];
        s.path = DefinitionPath(f[1], root);
        for (size_t i = 2; i < f.size(); ++i) {
            // An option with nothing after the equals sign is ignored, so encrypted is set only
            // together with a directory. Other options are skipped, and of repeated ones the last
            // sets plainDir.
            if (f[i].compare(0, kEncrypted.size(), kEncrypted) == 0 &&
                f[i].size() > kEncrypted.size()) {
                s.encrypted = true;
                s.plainDir = DefinitionPath(f[i].substr(kEncrypted.size()), root);
            }
        }
        shares.push_back(std::move(s));
    }
    return shares;
}

ShareTable ParseShareText(const std::string &text, const std::string &root) {
    std::vector<std::string> lines;
    ConfLines(text, lines);
    return ShareTable(ParseShares(lines, root));
}

const ShareDef *Find(const std::vector<ShareDef> &shares,
                     const std::unordered_map<std::string, size_t> &index,
                     const std::string &key) {
    auto it = index.find(key);
    return it != index.end() ? &shares[it->second] : nullptr;
}

}  // namespace

ShareTable::ShareTable(std::vector<ShareDef> shares) : shares_(std::move(shares)) {
    byName_.reserve(shares_.size());
    byPath_.reserve(shares_.size());
    byDir_.reserve(shares_.size());
    // emplace keeps the entry already there: the first share in the file.
    for (size_t i = 0; i < shares_.size(); ++i) {
        const ShareDef &s = shares_[i];
        byName_.emplace(s.name, i);
        byPath_.emplace(s.path, i);
        byDir_.emplace(s.path, i);
        if (!s.plainDir.empty()) byDir_.emplace(s.plainDir, i);
    }
}

const ShareDef *ShareTable::Named(const std::string &name) const {
    return Find(shares_, byName_, name);
}

const ShareDef *ShareTable::WithPath(const std::string &path) const {
    return Find(shares_, byPath_, path);
}

const ShareDef *ShareTable::Holding(const std::string &path) const {
    if (path.empty() || path[0] != '/') return nullptr;
    // The path itself, then each of its parents up to "/": the first that is a
    // share's directory is the longest one holding the path.
    std::string dir = path;
    for (;;) {
        if (const ShareDef *s = Find(shares_, byDir_, dir)) return s;
        if (dir == "/") return nullptr;
        size_t slash = dir.rfind('/');
        // /vol/a is cut to /vol, and /vol to its first character, so that / itself is tried last.
        // Cutting at 0 would leave an empty string, with no slash for the next rfind.
        dir.resize(slash == 0 ? 1 : slash);
    }
}

int ReadSharesConf(const std::string &path, const std::string &root,
                   std::vector<ShareDef> &out) {
    std::vector<std::string> lines;
    int err = ReadConfLines(path, lines);
    if (err != 0) return err;
    // out is replaced only here, so a failed read leaves the caller's list as it was.
    ParseShares(lines, root).swap(out);
    return 0;
}

int SharedShares(std::shared_ptr<const ShareTable> &out) {
    // Never destroyed: threads may still look shares up while the process
    // exits.
    static ParsedFile<ShareTable> &file = *new ParsedFile<ShareTable>(ParseShareText);
    // Read once, so that the file and the relative paths in it use the same root even if the
    // setting changes meanwhile.
    const std::string root = PlatformRoot();
    const int err = file.Get(RootedPathIn(root, kSharesConf), root, out);
    if (err == ENOENT) {
        out = std::make_shared<const ShareTable>();
        return 0;
    }
    return err;
}

}  // namespace orvaplat
