// The shares the platform knows, defined in shares.conf under the platform
// root, one per line: <name> <path> [encrypted=<plainDir>]; a relative path
// is taken from the root (DefinitionPath).
#ifndef ORVAPLAT_INTERNAL_SHARE_TABLE_H
#define ORVAPLAT_INTERNAL_SHARE_TABLE_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvaplat {

struct ShareDef {
    std::string name;
    std::string path;      // normal form
    std::string plainDir;  // normal form; empty unless encrypted
    bool encrypted = false;
};

// The shares of one shares.conf, in file order, with indexes so that each
// look-up costs the same however many shares there are. Where two shares
// have the same name or directory, the first one in the file answers.
class ShareTable {
public:
    ShareTable() = default;
    explicit ShareTable(std::vector<ShareDef> shares);

    const std::vector<ShareDef> &all() const { return shares_; }
    // The share of that name, or null.
    const ShareDef *Named(const std::string &name) const;
    // The share whose directory is exactly path (normal form), or null.
    const ShareDef *WithPath(const std::string &path) const;
    // The share whose directory, or plain view, is the longest one holding the
    // absolute path (resolved), or null.
    const ShareDef *Holding(const std::string &path) const;

private:
    std::vector<ShareDef> shares_;
    std::unordered_map<std::string, size_t> byName_;
    std::unordered_map<std::string, size_t> byPath_;
    std::unordered_map<std::string, size_t> byDir_;  // path and plain view
};

// The shares of a shares.conf file, in file order, relative paths taken from
// root (DefinitionPath).
int ReadSharesConf(const std::string &path, const std::string &root,
                   std::vector<ShareDef> &out);

// The platform's shares; an absent shares.conf means no shares. 0 or an errno
// value. The table is parsed once per content of the file and shared: a walk
// looks every share of a volume up, and a parse per look-up would make the
// walk cost the square of the number of shares.
int SharedShares(std::shared_ptr<const ShareTable> &out);

}  // namespace orvaplat

#endif
