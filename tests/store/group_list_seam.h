// A seam in front of the platform's OLIBGroupInfoListGet in the test binaries
// that link it. The platform builds a user's group list from the system's
// numeric gids, so it never hands out an entry that does not begin with
// digits; the library must still read such an entry (as gid 0). While entries
// are set, every user's list is exactly those texts; otherwise the call goes on
// to the platform.
#ifndef ORVA_TESTS_STORE_GROUP_LIST_SEAM_H
#define ORVA_TESTS_STORE_GROUP_LIST_SEAM_H

#include <string>
#include <vector>

namespace storetest {

void SetGroupEntries(const std::vector<std::string> &entries);
// The next lists fail: null with the platform error code set.
void FailGroupLists(int code);
// The platform answers again.
void ResetGroupLists();

}  // namespace storetest

#endif
