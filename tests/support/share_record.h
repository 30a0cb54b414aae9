// The tests' holder of a platform share record: ORVAShareFree releases it when
// the holder goes. Used by the world's fixtures and by the kernel tier's
// programs alike, so it needs nothing but the platform's header.
#ifndef ORVA_TESTS_SUPPORT_SHARE_RECORD_H
#define ORVA_TESTS_SUPPORT_SHARE_RECORD_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orvasdk.h"

namespace orvatest {

struct ShareFree {
    void operator()(ORVASHARE *share) const { ORVAShareFree(share); }
};
using ShareRecord = std::unique_ptr<ORVASHARE, ShareFree>;

// The platform's record of the share name, as callers hand it to the library;
// null with a test failure when the platform has none.
inline ShareRecord ShareOf(const std::string &name) {
    ORVASHARE *rec = nullptr;
    EXPECT_EQ(ORVAShareGet(name.c_str(), &rec), 0) << name;
    return ShareRecord(rec);
}

}  // namespace orvatest

#endif
