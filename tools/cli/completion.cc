/*
 * Gathers the names offered for completion and prints them. Users and groups go through one test,
 * Enforceable, which looks at a uid's range and then at the user's record; a group passes as soon
 * as one member does. Volumes come from the walk over all targets, with the shares left out.
 * PrintCompletionNames picks the list by its option word.
 */
#include "cli/completion.h"

#include <grp.h>
#include <pwd.h>
#include <stdio.h>

#include <algorithm>
#include <map>

#include "cli/lib.h"
#include "cli/targets.h"
#include "cli/text.h"
#include "effective_quota_rule.h"

namespace orvacli {

namespace {

// The sort must come first: std::unique drops only duplicates that stand next to each other.
void SortUnique(std::vector<std::string> &names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Whether the filesystem enforces a quota for uid: one that may carry a
// quota, of a user who is not an administrator. Asked once per uid.
class Enforceable {
public:
    bool operator()(unsigned int uid) {
        auto it = known_.find(uid);
        if (it != known_.end()) return it->second;
        bool yes = false;
        // The range test spares the user look-up for uids that cannot carry a quota. A look-up
        // that fails counts as no.
        if (ORVAQuotaIsUidConfigurable(uid)) {
            UserHolder user;
            yes = ORVAUserGetByUID(uid, user.out()) >= 0 && user && !orva::IsAdministrator(*user.get());
        }
        // A no is kept too, so a uid that belongs to many groups is looked up once.
        known_.emplace(uid, yes);
        return yes;
    }

private:
    std::map<unsigned int, bool> known_;
};

}  // namespace

std::vector<std::string> QuotaUserNames() {
    // The database is listed first and judged after: the look-ups of the
    // judgement must not disturb the listing.
    std::vector<std::pair<std::string, unsigned int>> all;
    setpwent();
    while (struct passwd *pw = getpwent()) {
        // getpwent may reuse its buffer on the next call, so the name is copied here.
        if (pw->pw_name != nullptr && *pw->pw_name != '\0') all.emplace_back(pw->pw_name, pw->pw_uid);
    }
    endpwent();
    Enforceable enforceable;
    std::vector<std::string> names;
    for (const auto &u : all) {
        if (enforceable(u.second)) names.push_back(u.first);
    }
    SortUnique(names);
    return names;
}

std::vector<std::string> QuotaGroupNames() {
    std::vector<std::string> all;
    setgrent();
    while (struct group *gr = getgrent()) {
        if (gr->gr_name != nullptr && *gr->gr_name != '\0') all.push_back(gr->gr_name);
    }
    endgrent();
    // Done before the member look-ups, so that a group listed twice is resolved once.
    SortUnique(all);
    Enforceable enforceable;
    std::vector<std::string> names;
    for (const std::string &g : all) {
        for (unsigned int uid : GroupMembers(g)) {
            if (enforceable(uid)) {
                names.push_back(g);
                break;
            }
        }
    }
    return names;
}

std::vector<std::string> QuotaVolumeNames() {
    std::vector<TargetName> targets;
    AllTargets(targets);
    std::vector<std::string> names;
    for (const TargetName &t : targets) {
        if (!t.isShare) names.push_back(t.name);
    }
    return names;
}

bool PrintCompletionNames(const std::string &kind) {
    std::vector<std::string> names;
    if (kind == "--users") {
        names = QuotaUserNames();
    } else if (kind == "--groups") {
        names = QuotaGroupNames();
    } else if (kind == "--volumes") {
        names = QuotaVolumeNames();
    } else {
        return false;
    }
    for (const std::string &n : names) printf("%s\n", TsvField(n).c_str());
    return true;
}

}  // namespace orvacli
