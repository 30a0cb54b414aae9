/*
 * Checks the growable string list: pushing far beyond its first size keeps order, count and text,
 * and bad arguments give null or a negative result with code 0x0D00. Push takes the address of the
 * list pointer, so callers must go on with the pointer it leaves there.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvacore.h"

namespace {

// Guards against a grown list losing items or a caller's pointer left dangling:
// the list moves as it grows and every item is a copy of its own.
TEST(StringList, GrowsKeepingItemsAndCount) {
    POLIBCSZLIST list = OLIBCSzListAlloc(1);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, list->nItem);
    char text[16];
    for (int i = 0; i < 300; ++i) {
        snprintf(text, sizeof text, "item-%d", i);
        ASSERT_EQ(0, OLIBCSzListPush(&list, text));
    }
    // Overwrites the buffer that every push was given; items that merely pointed to it would now
    // all read "changed".
    snprintf(text, sizeof text, "changed");
    ASSERT_EQ(300, list->nItem);
    EXPECT_GE(list->nAlloc, 300);
    for (int i = 0; i < 300; ++i) {
        std::string want = "item-" + std::to_string(i);
        EXPECT_EQ(want, list->pszItem[i]);
        EXPECT_EQ(want, OLIBCSzListGet(list, i));
    }
    OLIBCSzListFree(list);
}

TEST(StringList, RefusesBadArgumentsWithCode) {
    POLIBCSZLIST list = OLIBCSzListAlloc(0);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(0, OLIBCSzListPush(&list, "only"));

    OLIBCErrSetEx(0, "", 0);
    // With one item the only valid index is 0, so 1 is the first one past the end.
    EXPECT_EQ(nullptr, OLIBCSzListGet(list, 1));
    EXPECT_EQ(0x0D00, OLIBCErrGet());
    OLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(nullptr, OLIBCSzListGet(list, -1));
    EXPECT_EQ(0x0D00, OLIBCErrGet());
    OLIBCErrSetEx(0, "", 0);
    EXPECT_GT(0, OLIBCSzListPush(&list, nullptr));
    EXPECT_EQ(0x0D00, OLIBCErrGet());
    POLIBCSZLIST none = nullptr;
    OLIBCErrSetEx(0, "", 0);
    EXPECT_GT(0, OLIBCSzListPush(&none, "x"));
    EXPECT_EQ(0x0D00, OLIBCErrGet());
    OLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(nullptr, OLIBCSzListAlloc(-1));
    EXPECT_EQ(0x0D00, OLIBCErrGet());
    // The refused pushes must not have changed the count.
    EXPECT_EQ(1, list->nItem);
    OLIBCSzListFree(list);
}

}  // namespace
