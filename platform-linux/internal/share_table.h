// The shares the platform knows, defined in shares.conf under the platform
// root, one per line: <name> <path> [encrypted=<plainDir>].
#ifndef ORVAPLAT_INTERNAL_SHARE_TABLE_H
#define ORVAPLAT_INTERNAL_SHARE_TABLE_H

#include <memory>
#include <string>
#include <vector>

namespace orvaplat {

struct ShareDef {
    std::string name;
    std::string path;      // normal form
    std::string plainDir;  // normal form; empty unless encrypted
    bool encrypted = false;
};

// The shares of a shares.conf file, in file order.
int ReadSharesConf(const std::string &path, std::vector<ShareDef> &out);

// The platform's shares; an absent shares.conf means no shares. 0 or an errno
// value.
int LoadShares(std::vector<ShareDef> &out);

// The same, shared and parsed once per content of shares.conf: a walk looks
// every share of a volume up by name, and parsing the whole file for each
// look-up would make the walk cost the square of the number of shares.
int SharedShares(std::shared_ptr<const std::vector<ShareDef>> &out);

}  // namespace orvaplat

#endif
