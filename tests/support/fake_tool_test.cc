// The fake tool of the test world, run as the library runs tools: through the
// platform's exec helpers under the platform root.
#include <stdio.h>

#include <string>
#include <vector>

#include "orvacore.h"
#include "world.h"

namespace {

using Argv = std::vector<std::string>;

class FakeToolTest : public orvatest::World {};

TEST_F(FakeToolTest, NotesEveryArgumentVectorAndAnswersRunByRun) {
    orvatest::FakeTool tool = AddFakeTool("/sbin/btrfs");
    tool.Answers({{0, "first\n"}, {3, ""}, {0, "line one\nline two\n"}});
    // Arguments that a shell or a line-based note would split or lose.
    char *argv1[] = {const_cast<char *>("/sbin/btrfs"), const_cast<char *>("a b;c"),
                     const_cast<char *>(""), const_cast<char *>("100%\nx"), nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, OLIBCExecv("/sbin/btrfs", argv1, 1));
    EXPECT_EQ("first\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(3, OLIBCExecl("/sbin/btrfs", 0xBB, "quota", "rescan", "/v", nullptr));
    for (int i = 0; i < 2; ++i) {
        FILE *fp = OLIBCPopen("/sbin/btrfs", "r", "usrquota", "show", nullptr);
        ASSERT_NE(nullptr, fp);
        std::string out;
        char buf[64];
        while (fgets(buf, sizeof(buf), fp) != nullptr) out += buf;
        EXPECT_EQ(0, OLIBCPclose(fp));
        // The last answer stands for every later run.
        EXPECT_EQ("line one\nline two\n", out);
    }
    EXPECT_EQ((std::vector<Argv>{{"/sbin/btrfs", "a b;c", "", "100%\nx"},
                                 {"/sbin/btrfs", "quota", "rescan", "/v"},
                                 {"/sbin/btrfs", "usrquota", "show"},
                                 {"/sbin/btrfs", "usrquota", "show"}}),
              tool.Runs());

    // New answers count from the next run; a new tool forgets the old runs.
    tool.Answer(1);
    EXPECT_EQ(1, OLIBCExecl("/sbin/btrfs", 0xBB, nullptr));
    EXPECT_EQ(5u, tool.Runs().size());
    orvatest::FakeTool other = AddFakeTool("/sbin/quotaon");
    EXPECT_EQ(0, OLIBCExecl("/sbin/quotaon", 0xBB, "-u", nullptr));
    EXPECT_EQ((std::vector<Argv>{{"/sbin/quotaon", "-u"}}), other.Runs());
    EXPECT_TRUE(AddFakeTool("/sbin/btrfs").Runs().empty());
}

}  // namespace
