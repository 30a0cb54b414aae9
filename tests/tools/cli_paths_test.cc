// Paths of the command line as the kernel names them: "--volume", "dbpath"
// and "check --path" take a path with ".", "..", repeated or trailing slashes
// and links by where the kernel's walk ends, so that a spelling never claims
// another volume's or share's store, and a right one is never refused.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_cli_fixture.h"

namespace {

using toolstest::Result;
using toolstest::ToolCli;

class ToolPaths : public ToolCli {
protected:
    void SetUp() override {
        ToolCli::SetUp();
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(sandbox_.c_str(), real));
        v_ = real;
        // A link to the whole sandbox, a folder inside volume1 and a link in
        // volume1 that leads to the btrfs volume.
        link_ = v_ + "-link";
        ASSERT_EQ(0, symlink(v_.c_str(), link_.c_str()));
        ASSERT_EQ(0, mkdir((v_ + "/volume1/sub").c_str(), 0755));
        ASSERT_EQ(0, symlink("../volume2", (v_ + "/volume1/tov2").c_str()));
    }
    void TearDown() override { unlink(link_.c_str()); }

    // The text with "V/" replaced by the sandbox's path and "L/" by the link
    // to it, where they begin the text or follow a blank, "=" or "(".
    std::string At(const std::string &text) const {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            const bool start = i == 0 || text[i - 1] == ' ' || text[i - 1] == '=' ||
                               text[i - 1] == '(';
            if (start && i + 1 < text.size() && text[i + 1] == '/' &&
                (text[i] == 'V' || text[i] == 'L')) {
                out += text[i] == 'V' ? v_ : link_;
                continue;
            }
            out += text[i];
        }
        return out;
    }

    struct Case {
        const char *what;
        std::vector<std::string> args;
        int rc;
        std::string out;  // found in standard output (after At)
        std::string err;  // found in standard error
    };
    void RunCases(const std::vector<Case> &cases, const std::string &cwd = "") {
        for (const Case &c : cases) {
            std::vector<std::string> args;
            for (const std::string &a : c.args) args.push_back(At(a));
            Result r = Tool(args, "", cwd);
            EXPECT_EQ(c.rc, r.rc) << c.what << "\n" << r.out << r.err;
            EXPECT_NE(std::string::npos, r.out.find(At(c.out))) << c.what << "\n" << r.out;
            EXPECT_NE(std::string::npos, r.err.find(At(c.err))) << c.what << "\n" << r.err;
        }
    }

    std::string v_, link_;
};

// The fault: "--volume V/./volume1" was refused and "--volume V/volume1/.."
// claimed volume1, since the path was matched by its text.
TEST_F(ToolPaths, VolumeIsTheMountPointTheKernelReaches) {
    const std::string v1 = std::string("\"name\":\"") + v_ + "/volume1\"";
    RunCases({
        {"a dot", {"dump", "--volume", "V/./volume1"}, 0, v1, ""},
        {"a trailing slash", {"dump", "--volume", "V/volume1/"}, 0, v1, ""},
        {"repeated slashes", {"dump", "--volume", "V//volume1//"}, 0, v1, ""},
        {"a trailing dot", {"dump", "--volume", "V/volume1/."}, 0, v1, ""},
        {"down and up again", {"dump", "--volume", "V/volume1/sub/.."}, 0, v1, ""},
        {"the = form", {"dump", "--volume=V/./volume1/"}, 0, v1, ""},
        {"through a link to the sandbox", {"dump", "--volume", "L/volume1"}, 0, v1, ""},
        {"up out of the volume", {"dump", "--volume", "V/volume1/.."}, 1, "",
         "no volume holds " + v_ + ":"},
        {"up out of the volume, trailing slash", {"dump", "--volume", "V/volume1/../"}, 1, "",
         "no volume holds " + v_ + ":"},
        {"a folder inside the volume", {"dump", "--volume", "V/volume1/sub/"}, 2, "",
         v_ + "/volume1/sub is not a mount point"},
        {"a link inside volume1 to the btrfs volume", {"dump", "--volume", "V/volume1/tov2"}, 2,
         "", v_ + "/volume2 is a btrfs volume"},
        // The kernel follows the link, then climbs from its target.
        {"up from a link's target", {"dump", "--volume", "V/volume1/tov2/../volume1"}, 0, v1,
         ""},
        {"no such folder", {"dump", "--volume", "V/volume3"}, 2, "", "cannot resolve"},
    });
    // A relative path from the working directory.
    RunCases({{"relative", {"dump", "--volume", "./volume1/"}, 0, v1, ""},
              {"relative, up", {"dump", "--volume", "volume1/.."}, 1, "", "no volume holds"}},
             v_);
    // A write through another spelling lands in volume1's store.
    Result set = Tool({"user", "set", "--volume", At("L//volume1/./"), "alice", "1G"});
    ASSERT_EQ(0, set.rc) << set.err;
    EXPECT_NE(std::string::npos, set.out.find("volume " + v_ + "/volume1: user alice")) << set.out;
    Result dump = Tool({"dump", "--volume", v_ + "/volume1"});
    EXPECT_NE(std::string::npos, dump.out.find("\"uid\":2001")) << dump.out;
}

// The fault: dbpath and check matched the path's text, so ".." named the
// store of the folder the path went through rather than the one it ends in.
TEST_F(ToolPaths, DbpathAndCheckTakeThePathWhereTheKernelEndsIt) {
    const std::string v1db = "V/volume1/orvaquota.db";
    const std::string docs = "V/volume2/docs/@eaDir/ORVA@.quota";
    const std::string media = "V/volume2/media/@eaDir/ORVA@.quota";
    RunCases({
        {"a dot and a new file", {"dbpath", "V/volume1/./x"}, 0, v1db, ""},
        {"repeated and trailing slashes", {"dbpath", "V//volume2/docs/"}, 0, docs, ""},
        {"across to another share", {"dbpath", "V/volume2/docs/../media"}, 0, media, ""},
        {"a new file through a link", {"dbpath", "L/volume1/new"}, 0, v1db, ""},
        {"a link inside a volume", {"dbpath", "V/volume1/tov2/docs"}, 0, docs, ""},
        {"up out of the volume", {"dbpath", "V/volume1/.."}, 1, "", "no quota store for"},
        {"up below a missing folder", {"dbpath", "V/volume2/docs/missing/../x"}, 2, "",
         "cannot resolve"},
    });
    RunCases({
        {"check: a dot and a new file",
         {"check", "--user", "alice", "--path", "V/volume1/./x", "--size", "1M"},
         0,
         "at V/volume1/x (checked at V/volume1)",
         ""},
        {"check: across to another share",
         {"check", "--user", "alice", "--path", "V/volume2/docs/../media/", "--size", "1M"},
         0,
         "at V/volume2/media",
         ""},
        {"check: through a link",
         {"check", "--user", "alice", "--path=L//volume2/docs/new", "--size", "1M"},
         0,
         "at V/volume2/docs/new",
         ""},
        {"check: up out of the volume",
         {"check", "--user", "alice", "--path", "V/volume1/..", "--size", "1M"},
         1,
         "",
         "cannot tell whether 1M more fits for alice at " + v_ + ":"},
    });
}

}  // namespace
