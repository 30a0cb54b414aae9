#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>

#include "orvacore.h"

namespace {

TEST(ErrorState, IsKeptPerThread) {
    OLIBCErrSetEx(0x2A00, "main_unit.cc", 11);
    int otherBefore = -1;
    std::string otherFileBefore = "?";
    int otherAfterCode = 0;
    std::thread other([&] {
        otherBefore = OLIBCErrGet();
        otherFileBefore = OLIBCErrorGetFile();
        OLIBCErrSetEx(0x0D00, "thread_unit.cc", 22);
        otherAfterCode = OLIBCErrGet();
    });
    other.join();
    // A new thread starts clean, and its own code does not leak back.
    EXPECT_EQ(0, otherBefore);
    EXPECT_EQ("", otherFileBefore);
    EXPECT_EQ(0x0D00, otherAfterCode);
    EXPECT_EQ(0x2A00, OLIBCErrGet());
    EXPECT_STREQ("main_unit.cc", OLIBCErrorGetFile());
    EXPECT_EQ(11, OLIBCErrorGetLine());
}

// Guards against keeping the caller's pointer: the caller may reuse its buffer.
TEST(ErrorState, CopiesTheFileName) {
    char unit[32];
    strcpy(unit, "first_unit.cc");
    OLIBCErrSetEx(0x0900, unit, 5);
    strcpy(unit, "overwritten");
    EXPECT_STREQ("first_unit.cc", OLIBCErrorGetFile());

    OLIBCErrSetEx(0x0100, nullptr, 6);
    EXPECT_STREQ("", OLIBCErrorGetFile());
    EXPECT_EQ(0x0100, OLIBCErrGet());
}

}  // namespace
