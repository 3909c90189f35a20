#include "geometry/math/checkedfixed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/fixedoperands.h"

namespace {

// The shortcut operands, both sides of the 48-bit product limit, the extremes and a spread of
// magnitudes.
std::vector<Fixed> operands() {
    return fixedtesting::operandTable({0,       1,        -1,        0x10000,   -0x10000,  0x10001,   0x8000,
                                       0x7FFF,  0x800000, -0x800000, 0x7FFFFF,  -0x7FFFFF, 0x1000000, -0x1000000,
                                       INT32_MAX, INT32_MIN, INT32_MIN + 1, 0x7FFF0000, -0x7FFF0000},
                                      777, 60);
}

// A checked product answers fixedMul's bits and flags exactly the products fixedMulOverflows
// flags; the flag stays set for the later operations of the same run.
TEST(CheckedFixed, ProductMatchesFixedMulAndItsOverflowTest) {
    const std::vector<Fixed> values = operands();
    for (Fixed a : values) {
        for (Fixed b : values) {
            CheckedFixed k;
            EXPECT_EQ(k.mul(a, b), fixedMul(a, b)) << std::hex << fixedRaw(a) << " * " << fixedRaw(b);
            EXPECT_EQ(k.overflowed(), fixedMulOverflows(a, b)) << std::hex << fixedRaw(a) << " * " << fixedRaw(b);
            k.mul(kFixedOne, kFixedOne);
            EXPECT_EQ(k.overflowed(), fixedMulOverflows(a, b)) << "a product that fits clears nothing";
        }
    }
}

}  // namespace
