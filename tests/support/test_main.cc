// main of every test binary. The first run makes a private world (a platform
// root, a kernel simulator state and nss_wrapper files in a directory of its
// own), then runs the binary again as a child inside it (world_entry.h) and
// removes the directory when the child ends. The library reads its load-time
// flags from that root, so they must be in place before the child starts.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "world.h"
#include "world_entry.h"

namespace {

const char *EnvOr(const char *name, const char *fallback) {
    const char *v = getenv(name);
    return (v != nullptr && *v != '\0') ? v : fallback;
}

int RunPreloaded(char **argv) {
    const std::string base = orvaworld::MakePrivateWorld("orvatest");
    if (base.empty()) return 2;
    const std::string root = orvaworld::RootDir(base);
    const bool ready =
        mkdir((base + "/worlds").c_str(), 0755) == 0 &&
        orvaworld::WriteWorldFile(root + "/etc.defaults/orvainfo.conf",
                                  std::string("supportquota=\"") +
                                      EnvOr("ORVA_TEST_SUPPORT_QUOTA", "yes") +
                                      "\"\nsupport_share_user_quota=\"" +
                                      EnvOr("ORVA_TEST_SUPPORT_SHARE_USER_QUOTA", "yes") +
                                      "\"\n") &&
        orvaworld::WriteWorldFile(orvaworld::PasswdFile(base),
                                  "root:x:0:0:root:/root:/bin/sh\n") &&
        orvaworld::WriteWorldFile(orvaworld::GroupFile(base), "root:x:0:\n");
    int rc = 2;
    if (ready) {
        // The world's fixtures (world.h) find the directory here; the child
        // that sees it runs the tests.
        setenv("ORVA_TEST_WORLD", base.c_str(), 1);
        orvaworld::SetWorldEnvironment(base);
        rc = orvaworld::RunSelfAsChild(argv);
    } else {
        fprintf(stderr, "cannot set up the test world in %s\n", base.c_str());
    }
    if (getenv("ORVA_TEST_KEEP") == nullptr) {
        orvaworld::RemoveWorld(base);
    } else {
        fprintf(stderr, "test world kept in %s\n", base.c_str());
    }
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (getenv("ORVA_TEST_WORLD") == nullptr) return RunPreloaded(argv);
    ::testing::InitGoogleTest(&argc, argv);
    orvatest::ClearLogs();
    return RUN_ALL_TESTS();
}
