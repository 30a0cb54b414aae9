// The tool as a child inside a fresh sandbox: its version, the one size
// grammar of every command that takes a size, batches, the note for
// administrators, and the output options of the commands that print figures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_cli_fixture.h"

namespace {

using toolstest::Result;
using toolstest::ToolCli;

// --version names the library the tool runs with, as the loaded object
// records it: a tool that printed only its own build's version would claim a
// library it may not have loaded.
TEST_F(ToolCli, VersionNamesTheLoadedLibrary) {
    Result r = Tool({"--version"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(std::string("orvaquota ") + ORVA_TEST_VERSION + " (" + ORVA_TEST_SONAME + " " +
                  ORVA_TEST_VERSION + ")\n",
              r.out);
    EXPECT_EQ("", r.err);
}

}  // namespace
