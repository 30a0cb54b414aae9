// The names that the bash completion offers, as the tool itself judges them:
// "orvaquota help --users", "--groups" and "--volumes" print one per line, so
// that the completion never decides on its own which names may carry a quota.
#ifndef ORVAQUOTA_CLI_COMPLETION_H
#define ORVAQUOTA_CLI_COMPLETION_H

#include <string>
#include <vector>

namespace orvacli {

// The users of the user database that may carry a quota which the filesystem
// enforces: a uid that may carry a quota (ORVAQuotaIsUidConfigurable), and not
// an administrator. Sorted, each once.
std::vector<std::string> QuotaUserNames();
// The groups with at least one member (by the member list or as primary
// group) whose quota the filesystem would enforce, as for QuotaUserNames: a
// group quota gives each member that limit, so one whose members are all
// administrators or system users (root's group, the administrators' group)
// would enforce nothing. Sorted, each once.
std::vector<std::string> QuotaGroupNames();
// The mount points of the ext volumes that carry volume stores, in the order
// of the library's walk.
std::vector<std::string> QuotaVolumeNames();

// Prints the names of kind ("--users", "--groups", "--volumes") one per line,
// each as a field of tab-separated output (TsvField), and returns true; false
// for another kind, printing nothing.
bool PrintCompletionNames(const std::string &kind);

}  // namespace orvacli

#endif
