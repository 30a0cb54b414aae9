// Unit conversion in single precision.
#include "orvaquota.h"

namespace {

// Factor of each kind; every one is a power of two, so a conversion only
// rescales the float and loses nothing.
constexpr float kFactors[] = {
    1048576.0f,        // 0: MB to bytes
    1.0f / 1048576.0f, // 1: bytes to MB
    1.0f / 1024.0f,    // 2
    1024.0f,           // 3: GB to MB
    1024.0f,           // 4: MB to KB
    1.0f / 1024.0f,    // 5: KB to MB
    1.0f / 1048576.0f, // 6
    1048576.0f,        // 7
};

}  // namespace

float ORVAUnitTrans(unsigned int kind, float value) {
    if (kind >= sizeof(kFactors) / sizeof(kFactors[0])) return 0.0f;
    return value * kFactors[kind];
}
