// What the tool's reading commands leave on disk: the metrics service runs
// report --all with the whole system read-only to it but for the collector's
// directory, and the daily verify with all of it read-only, so a reader that
// writes anywhere fails there. A share that never had a quota set has no
// "@eaDir" metadata directory yet; reading it finds no store and makes none.
#include <sys/stat.h>

#include "tool_cli_fixture.h"

namespace {

using toolstest::Result;
using toolstest::ToolCli;

class ReadersWriteNothing : public ToolCli {
protected:
    bool Exists(const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
};

// Each reading command on a share without "@eaDir": it succeeds, prints the
// share as one without configured rows, and the share's directory stays as
// it was.
TEST_F(ReadersWriteNothing, AShareWithoutMetadataDirectoryStaysWithout) {
    const std::string share = sandbox_ + "/volume2/media", meta = share + "/@eaDir";
    struct Case {
        std::vector<std::string> args;
        std::string shows;  // a piece of the output
    };
    const std::vector<Case> cases = {
        {{"report", "--share", "media"}, "dave"},
        {{"report", "--all"}, "share media"},
        {{"report", "--all", "--format", "prometheus"}, "share=\"media\",user=\"dave\""},
        {{"report", "--share", "media", "--json"}, "\"dave\""},
        {{"report", "--share", "media", "--format", "html"}, "dave"},
        {{"verify", "--share", "media"}, "all as configured"},
        {{"verify", "--all"}, "share media"},
        {{"user", "get", "--share", "media", "dave"}, "dave"},
        {{"group", "get", "--share", "media"}, ""},
        {{"dump", "--share", "media"}, "\"users\""},
        {{"explain", "--share", "media", "--user", "dave"}, "dave"},
        {{"user", "set", "--share", "media", "dave", "1G", "--dry-run"}, "dave"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += " " + a;
        rmdir(meta.c_str());
        ASSERT_FALSE(Exists(meta)) << line;
        Result r = Tool(c.args);
        EXPECT_EQ(0, r.rc) << line << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.shows)) << line << "\n" << r.out;
        EXPECT_FALSE(Exists(meta)) << line << ": made " << meta;
    }
    // A writer still makes the directory and its store.
    Result set = Tool({"user", "set", "--share", "media", "dave", "1G"});
    ASSERT_EQ(0, set.rc) << set.err;
    EXPECT_TRUE(Exists(meta + "/ORVA@.quota"));
    Result got = Tool({"user", "get", "--share", "media", "dave"});
    EXPECT_NE(std::string::npos, got.out.find("1G")) << got.out;
}

}  // namespace
