// The C header used from a C unit.
#include "ksim_fixture.h"

extern "C" int ksim_c_round_trip(const char *dev, uint32_t id);

namespace ksimtest {
namespace {

using CApiTest = KsimTest;

TEST_F(CApiTest, ControlFunctionsWorkFromC) {
    EXPECT_EQ(0, ksim_c_round_trip("/dev/sim-c", 1026));
}

}  // namespace
}  // namespace ksimtest
