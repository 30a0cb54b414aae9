// The tests' holder of a platform share record: an instance of the one holder
// template, so ORVAShareFree releases it when the holder goes and out() hands
// ORVAShareGet its slot. Used by the world's fixtures and by the kernel tier's
// programs alike, so it needs nothing but the platform's header and the
// header-only holders.
#ifndef ORVA_TESTS_SUPPORT_SHARE_RECORD_H
#define ORVA_TESTS_SUPPORT_SHARE_RECORD_H

#include <gtest/gtest.h>

#include <string>

#include "orva_holders.h"
#include "orvasdk.h"

namespace orvatest {

using ShareRecord = orva::Owned<ORVASHARE, ORVAShareFree>;

// The platform's record of the share name, as callers hand it to the library;
// null with a test failure when the platform has none.
inline ShareRecord ShareOf(const std::string &name) {
    ShareRecord rec;
    EXPECT_EQ(ORVAShareGet(name.c_str(), rec.out()), 0) << name;
    return rec;
}

}  // namespace orvatest

#endif
