// The byte/MB conversions that every btrfs reader and writer shares.
#include "btrfs/btrfs_ioctl.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using orva::btrfs::LimitBytesToMB;
using orva::btrfs::MBToLimitBytes;

constexpr uint64_t kMB = 1048576;
constexpr uint64_t kTwoPow63 = uint64_t{1} << 63;

TEST(BtrfsLimitConversion, ReadsBytesAsMegabytesThroughSinglePrecision) {
    struct Case {
        uint64_t bytes;
        float mb;
    };
    const Case cases[] = {
        {0, 0.0f},
        {kMB, 1.0f},
        {1073741824, 1024.0f},
        {5368709120, 5120.0f},
        // Guards against an integer division before the float conversion.
        {1572864, 1.5f},
        // Guards against truncation: 2^45 - 1 is nearest to 2^45, not to the
        // float just below it.
        {(uint64_t{1} << 45) - 1, 33554432.0f},
        // 2^24 + 1 MB keeps its 24 most significant bits.
        {(uint64_t{16777217}) * kMB, 16777216.0f},
        // Guards against a signed conversion: the top bit is a magnitude.
        {kTwoPow63 + 1, 8796093022208.0f},
        // Guards against rounding twice (through double): 2^63 + 2^39 + 1 lies
        // just above the midpoint between two floats and rounds up.
        {kTwoPow63 + (uint64_t{1} << 39) + 1, 8796094070784.0f},
        {UINT64_MAX, 17592186044416.0f},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.mb, LimitBytesToMB(c.bytes)) << c.bytes << " bytes";
    }
}

TEST(BtrfsLimitConversion, WritesMegabytesAsBytesOverTheWholeUnsignedRange) {
    struct Case {
        uint64_t mb;
        uint64_t bytes;
    };
    const Case cases[] = {
        {0, 0},
        {1, kMB},
        {500, 524288000},
        {16777216, 17592186044416},
        // The size is rounded to single precision before it is scaled.
        {16777217, 17592186044416},
        // Guards against truncating the size: 2^25 - 1 is nearest to 2^25.
        {33554431, 35184372088832},
        // Guards against a conversion through a signed 64-bit value.
        {uint64_t{1} << 43, kTwoPow63},
        // The largest size whose byte count still fits: 2^64 - 2^40.
        {(uint64_t{1} << 44) - kMB, 18446742974197923840ull},
        // From 2^44 MB on the byte count would reach 2^64: the largest one is
        // sent rather than a wrapped (small or zero) value.
        {uint64_t{1} << 44, UINT64_MAX},
        {(uint64_t{1} << 44) - 1, UINT64_MAX},
        {UINT64_MAX, UINT64_MAX},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.bytes, MBToLimitBytes(c.mb)) << c.mb << " MB";
    }
}

TEST(BtrfsLimitConversion, WholeSizesUpTo2Pow24RoundTrip) {
    for (uint64_t mb : {uint64_t{1}, uint64_t{3}, uint64_t{1023}, uint64_t{4194303},
                        uint64_t{16777215}, uint64_t{16777216}}) {
        EXPECT_EQ(static_cast<float>(mb), LimitBytesToMB(MBToLimitBytes(mb))) << mb << " MB";
    }
}

}  // namespace
