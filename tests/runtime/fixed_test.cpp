// Fixed-point arithmetic: exact results against 64-bit and floating-point references, the
// overflow conventions callers test for, and the text and list conversions.
#include "runtime/core/fixed.h"
#include "runtime/core/byteorder.h"
#include "runtime/core/numbertext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "runtime/core/failure.h"
#include "runtime/core/textutil.h"
#include "tests/support/fixedoperands.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The operations are specified on the raw 16.16 bits: R(bits) is the Fixed with those bits.
constexpr Fixed R(int32_t bits) { return fixedFromRaw(bits); }

// Values that exercise signs, the 1.0 shortcut, the 16-bit boundaries and the 32-bit limits,
// plus a spread of pseudo-random ones.
std::vector<Fixed> sampleValues() {
    // Several tests pair each value with every other, so the work grows with the square of the
    // table's length.
    return fixedtesting::operandTable({0,          1,          -1,         2,          -2,
                                       0x7FFF,     -0x7FFF,    0x8000,     -0x8000,    0xFFFF,
                                       -0xFFFF,    0x10000,    -0x10000,   0x10001,    -0x10001,
                                       0x18000,    -0x18000,   0x7FFF0000, -0x7FFF0000, 0x00800000,
                                       -0x00800000, INT32_MAX, INT32_MIN,  INT32_MIN + 1},
                                      12345, 120);
}

// Runs body under a failure frame and answers the failure it raised (code -1 when none).
template <typename Body>
Failure failureOf(Body&& body) {
    // The marker for "no failure" is -1 and not 0 because 0 is a code that fixedMulChecked really
    // raises. On success a fresh marker is answered, whatever the frame may have left in the
    // local.
    Failure failure{-1, -1};
    if (tryWithFailureFrame(std::forward<Body>(body), &failure)) return Failure{-1, -1};
    return failure;
}

// ---- Multiplication ----

TEST(FixedMul, MatchesFloorOfExactProductAndFlagsProductsBeyond48Bits) {
    const auto values = sampleValues();
    for (Fixed a : values) {
        for (Fixed b : values) {
            // Factors of zero and 1.0 take the shortcuts, which have a test of their own below.
            if (a == 0 || b == 0 || a == kFixedOne || b == kFixedOne) continue;
            const int64_t product = int64_t{fixedRaw(a)} * fixedRaw(b);
            // C++ division truncates toward zero, so a negative product with a remainder needs one
            // less to become the floor. For -1 times 1 the quotient is 0 with remainder -1, which
            // corrects to -1.
            int64_t floorQuotient = product / 65536;
            if (product % 65536 != 0 && product < 0) --floorQuotient;
            // Dropping 16 of 48 signed bits leaves 32, so a product within 48 bits is exactly one
            // whose result fits a Fixed.
            const bool fits48 = product >= -(int64_t{1} << 47) && product < (int64_t{1} << 47);
            const Fixed result = fixedMul(a, b);
            // The comparison also runs for products that overflow: fixedMul then answers the low
            // 32 bits of the floor, with no saturation. Going through uint32_t keeps just those
            // bits.
            EXPECT_EQ(result, R(static_cast<int32_t>(static_cast<uint32_t>(floorQuotient))))
                << std::hex << a << " * " << b;
            EXPECT_EQ(fixedMulOverflows(a, b), !fits48) << std::hex << a << " * " << b;
        }
    }
}

TEST(FixedMul, KnownValues) {
    struct Case {
        int32_t a, b, expected;
    };
    const Case cases[] = {
        {0x20000, 0x8000, 0x10000},
        {-1, 1, -1},  // -1/65536 rounds toward minus infinity
        {1, -1, -1},
        {1, 1, 0},
        {-0x8000, 0x8000, -0x4000},
        {-0x18000, 0x18000, -0x24000},
    };
    // The last row reads as -1.5 times 1.5, which is -2.25 or -0x24000. The 1 times 1 row is
    // 1/65536 of a unit and floors to 0, while the same size with a minus sign floors to -1.
    for (const Case& c : cases) EXPECT_EQ(fixedMul(R(c.a), R(c.b)), R(c.expected)) << std::hex << c.a;
}

TEST(FixedMul, ShortcutsAnswerExactlyAndNeverOverflow) {
    // The limits are included because multiplying them by 1.0 or 0 must return exactly the
    // expected word and must not be flagged.
    for (Fixed other : {R(INT32_MIN), R(INT32_MAX), R(-1), R(0x12345)}) {
        EXPECT_EQ(fixedMul(0, other), R(0));
        EXPECT_EQ(fixedMul(other, 0), R(0));
        EXPECT_EQ(fixedMul(kFixedOne, other), other);
        EXPECT_EQ(fixedMul(other, kFixedOne), other);
        EXPECT_FALSE(fixedMulOverflows(other, kFixedOne));
        EXPECT_FALSE(fixedMulOverflows(0, other));
    }
}

TEST(FixedMulChecked, RaisesOnOverflow) {
    EXPECT_EQ(fixedMulChecked(kFixedOne, R(0x12345)), R(0x12345));
    EXPECT_EQ(fixedMulChecked(0, R(INT32_MAX)), R(0));
    EXPECT_EQ(fixedMulChecked(R(0x20000), R(-0x8000)), R(-0x10000));

    // 32767.0 squared is far out of range. The failure carries 0 in both fields, which differs
    // from the -1 pair that failureOf gives when nothing was raised.
    const Failure failure = failureOf([] { fixedMulChecked(R(0x7FFF0000), R(0x7FFF0000)); });
    EXPECT_EQ(failure.code, 0);
    EXPECT_EQ(failure.value, 0);

    // From here to the end of the test no failure frame is active, so this has to come after the
    // failureOf check. The checked form then returns the same wrapped product as fixedMul; 32767.0
    // squared wraps to 1.0.
    NoFailureFrameScope noFrame;
    EXPECT_EQ(fixedMulChecked(R(0x7FFF0000), R(0x7FFF0000)), fixedMul(R(0x7FFF0000), R(0x7FFF0000)));
}

// ---- Division ----

TEST(FixedDiv, OverflowMarkersFollowTheSigns) {
    struct Case {
        Fixed a, b, expected;
    };
    const Case cases[] = {
        {R(1), R(0), kFixedPositiveOverflow},
        {R(0), R(0), kFixedPositiveOverflow},  // a zero divisor counts as non-negative
        {R(-1), R(0), kFixedNegativeOverflow},
        {R(0x7FFF0000), R(0x100), kFixedPositiveOverflow},
        {R(-0x7FFF0000), R(-0x100), kFixedPositiveOverflow},
        {R(-0x7FFF0000), R(0x100), kFixedNegativeOverflow},
        {R(0x7FFF0000), R(-0x100), kFixedNegativeOverflow},
        {R(INT32_MIN), -kFixedOne, kFixedPositiveOverflow},  // 2^31 does not fit
        {R(INT32_MIN), kFixedOne, R(INT32_MIN)},                // -2^31 does
        {R(0x10000), R(0x30000), R(0x5555)},
        {R(-0x10000), R(0x30000), R(-0x5555)},  // truncated toward zero
        {R(0x30000), R(0x20000), R(0x18000)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fixedDiv(c.a, c.b), c.expected) << std::hex << c.a << " / " << c.b;
    // The negative marker must differ from the raw minimum, because -32768.0 is a valid quotient,
    // as the row dividing the minimum by 1.0 shows.
    EXPECT_NE(kFixedNegativeOverflow, R(INT32_MIN));
}

TEST(FixedDiv, QuotientIsTruncatedExactly) {
    const auto values = sampleValues();
    for (Fixed a : values) {
        for (Fixed b : values) {
            const Fixed q = fixedDiv(a, b);
            // A marker cannot be checked against the exact quotient. Zero divisors also leave the
            // loop here, so absB below is above zero.
            if (q == kFixedPositiveOverflow || q == kFixedNegativeOverflow) continue;
            // q * b lies within one b of a * 65536, on the side of zero.
            const __int128 dividend = static_cast<__int128>(fixedRaw(a)) * 65536;
            const __int128 remainder = dividend - static_cast<__int128>(fixedRaw(q)) * fixedRaw(b);
            const __int128 absB = b < 0 ? -static_cast<__int128>(fixedRaw(b)) : fixedRaw(b);
            // A remainder smaller than the divisor and with the dividend's sign fits just one
            // quotient, the truncated one. For -1.0 / 3.0 the dividend is -2^32 and q is -21845,
            // which leaves -65536, less in size than 196608 and negative as well.
            EXPECT_LT(remainder < 0 ? -remainder : remainder, absB) << std::hex << a << " / " << b;
            EXPECT_TRUE(remainder == 0 || (remainder < 0) == (dividend < 0))
                << std::hex << a << " / " << b;
        }
    }
}

TEST(WideValues, DivisionAndMulDivOverflowConventions) {
    struct Case {
        int64_t wide;
        int32_t divisor, expected;
    };
    const int32_t positiveOverflow = fixedRaw(kFixedPositiveOverflow);
    const int32_t negativeOverflow = fixedRaw(kFixedNegativeOverflow);
    const Case cases[] = {
        {int64_t{1} << 32, 1, positiveOverflow},
        {-(int64_t{1} << 32), 1, negativeOverflow},
        {-(int64_t{1} << 32), -1, positiveOverflow},
        {INT64_MIN, -1, positiveOverflow},  // the one quotient a 64-bit divide cannot hold
        {-5, 0, negativeOverflow},
        {5, 0, positiveOverflow},
        {-7, 2, -3},
        {int64_t{INT32_MIN}, 1, INT32_MIN},
    };
    // Wide division truncates, so -7 / 2 gives -3. Overflow and zero divisors give the same two
    // markers as fixedDiv, here taken as raw integers.
    for (const Case& c : cases)
        EXPECT_EQ(wideDiv(WideValue::fromInt64(c.wide), c.divisor), c.expected) << c.wide;

    EXPECT_EQ(mulDiv(INT32_MAX, INT32_MAX, INT32_MAX), INT32_MAX);  // needs the 64-bit product
    // The product -21 halves to -10.5, which is cut toward zero.
    EXPECT_EQ(mulDiv(-7, 3, 2), -10);
    EXPECT_EQ(mulDiv(0x10000, 0x10000, 0), positiveOverflow);
    // The product is -2^32, beyond 32 bits even with a divisor of 1.
    EXPECT_EQ(mulDiv(-0x10000, 0x10000, 1), negativeOverflow);
}

TEST(WideValues, WordLayoutAndConversions) {
    for (int64_t v : {int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX, int64_t{0x123456789ABCDEF0}}) {
        const WideValue w = WideValue::fromInt64(v);
        // hi is the signed upper half and lo the unsigned lower half, so -1 splits into -1 and
        // 0xFFFFFFFF.
        EXPECT_EQ(w.hi, static_cast<int32_t>(v >> 32));
        EXPECT_EQ(w.lo, static_cast<uint32_t>(v));
        EXPECT_EQ(w.toInt64(), v);
    }

    WideValue w;
    // Widening extends the sign into hi; a zero there would turn -1 into 4294967295.
    longToWide(-1, w);
    EXPECT_EQ(w.hi, -1);
    EXPECT_EQ(w.lo, 0xFFFFFFFFu);
    fixedToWide(R(-0x18000), w);
    // fixedToWide moves the raw word up 16 bits, which gives it the scale of a product of two
    // Fixed values.
    EXPECT_EQ(w.toInt64(), int64_t{-0x18000} * 65536);

    WideValue sum;
    EXPECT_EQ(addWide(WideValue{0, 0xFFFFFFFFu}, WideValue{0, 1}, sum), 1);  // carry
    EXPECT_EQ(sum.lo, 0u);
    addWide(WideValue::fromInt64(INT64_MAX), WideValue::fromInt64(1), sum);  // wraps, no trap
    EXPECT_EQ(sum.toInt64(), INT64_MIN);

    // wideToFixed takes the middle word rounded half up, so it undoes fixedToWide and rounds
    // a wide product the way fixedMul does not.
    for (Fixed a : sampleValues()) {
        fixedToWide(a, w);
        EXPECT_EQ(wideToFixed(w), a);
    }
    // Adding 0x8000 before dropping 16 bits gives the half-up rule: -0x8000 becomes 0, while
    // -0x8001 becomes -1 and floors to -1. fixedMul would answer -1 for both.
    wideMul(-1, 0x8000, w);  // -0.5 of a unit: half up gives 0
    EXPECT_EQ(wideToFixed(w), R(0));
    wideMul(-1, 0x8001, w);
    EXPECT_EQ(wideToFixed(w), R(-1));
    // This is 2^32 + 0x8000, where the half carries the middle word from 0x10000 to 0x10001.
    EXPECT_EQ(wideToFixed(WideValue{1, 0x8000}), R(0x10001));
}

// ---- Sums and 16-bit products ----

TEST(AddFixed3, RaisesWhenTheIntegerPartLeavesTheRange) {
    EXPECT_EQ(addFixed3(R(0x7FFF0000), R(0xFFFF), 0), R(0x7FFFFFFF));
    EXPECT_EQ(addFixed3(R(-0x7FFF0000), R(0x10000), R(-0x10000)), R(-0x7FFF0000));
    // The two halves together add a whole 1.0, which takes the integer part from 32767 to 32768.
    EXPECT_EQ(failureOf([] { addFixed3(R(0x7FFF0000), R(0x8000), R(0x8000)); }).code, -108);
    // This sum still fits 32 bits and is refused all the same: the accepted integer part stops at
    // -32767.
    EXPECT_EQ(failureOf([] { addFixed3(R(-0x7FFF0000), R(-1), 0); }).code, -108);  // integer part -32768
    EXPECT_EQ(failureOf([] { addFixed3(R(INT32_MIN), R(INT32_MIN), R(INT32_MIN)); }).code, -108);

    NoFailureFrameScope noFrame;
    // With no failure frame the sum saturates at the nearer limit, unlike fixedMulChecked, which
    // wraps in that case.
    EXPECT_EQ(addFixed3(R(INT32_MAX), R(INT32_MAX), 0), R(INT32_MAX));
    EXPECT_EQ(addFixed3(R(INT32_MIN), R(-1), 0), R(INT32_MIN));
}

TEST(ShortArithmetic, KnownValues) {
    EXPECT_EQ(multiplyFixedByShort(R(-0x14000), 1), -1);
    EXPECT_EQ(multiplyFixedByShort(R(-0x18000), 1), -2);  // halves away from zero
    EXPECT_EQ(multiplyFixedByShort(R(0x18000), 1), 2);
    // 0.5 times -3 is -1.5, so the rounding applies to the product and not to the Fixed factor
    // beforehand.
    EXPECT_EQ(multiplyFixedByShort(R(0x8000), -3), -2);
    EXPECT_EQ(multiplyFixedByShort(R(0x7FFF), 1), 0);
    EXPECT_EQ(multiplyFixedByShort(R(0x30000), -1000), -3000);

    // Only the low 16 bits of each argument count, taken as signed: 0x5678 times -1.
    EXPECT_EQ(multiplyShorts(0x12345678, 0xFFFF), -0x5678);
    EXPECT_EQ(multiplyShorts(-32768, -32768), 0x40000000);
    EXPECT_EQ(multiplyUShorts(0x1FFFF, 0xFFFF), 0xFFFE0001u);
    // The first factor keeps its 32 bits and sign, while the second is cut to its low 16 bits and
    // taken as unsigned, so 0x1FFFF acts as 0xFFFF.
    EXPECT_EQ(multiplyByUShort(-2, 0x1FFFF), -2 * 0xFFFF);
    // The second factor is cut to 0x8000, and 0x10000 times that is 2^31, which wraps to the
    // negative limit.
    EXPECT_EQ(multiplyByUShort(0x10000, 0x10000 | 0x8000), static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(squareShort(0x18000), 0x40000000);  // low half 0x8000 is -32768

    // 20000 / 3 is 6666.67, and the unrounded form cuts toward zero for both signs.
    EXPECT_EQ(mulDivShort(100, 200, 3), 6666);
    EXPECT_EQ(mulDivShort(-100, 200, 3), -6666);
    EXPECT_EQ(mulDivShort(-32768, -32768, -1), -(1 << 30));

    EXPECT_EQ(mulDivShortRounded(1, 1, 2), 1);    // 0.5 rounds up
    EXPECT_EQ(mulDivShortRounded(-1, 1, 2), 0);   // -0.5 rounds up too
    EXPECT_EQ(mulDivShortRounded(-3, 1, 2), -1);  // -1.5
    EXPECT_EQ(mulDivShortRounded(2, 1, 3), 1);
    EXPECT_EQ(mulDivShortRounded(1, 1, 3), 0);
    // The quotient, 2^30 divided by -32768, is -32768 and fits. Doubling the product for the
    // rounding needs more than 32 signed bits on the way.
    EXPECT_EQ(mulDivShortRounded(-32768, -32768, -32768), -32768);  // 2ab is 2^31
}

// With a zero divisor the product's sign picks the limit: 32-bit limits for mulDivShort, 16-bit
// ones for the rounded form. A zero product answers 0, where fixedDiv would give its positive
// marker.
TEST(ShortArithmetic, ZeroDivisorSaturatesBySign) {
    EXPECT_EQ(mulDivShort(5, 5, 0), INT32_MAX);
    EXPECT_EQ(mulDivShort(-5, 5, 0), INT32_MIN);
    EXPECT_EQ(mulDivShort(0, 5, 0), 0);
    EXPECT_EQ(mulDivShortRounded(5, -5, 0), INT16_MIN);
    EXPECT_EQ(mulDivShortRounded(-5, -5, 0), INT16_MAX);
    EXPECT_EQ(mulDivShortRounded(5, 0, 0), 0);
}

// ---- Rounding and floating point ----

// Every 16-bit integer, with fractions just below, at and just above one half.
TEST(FixedRounding, AllIntegersAndHalvesAgainstFloatingPoint) {
    for (int64_t whole = -32768; whole <= 32767; ++whole) {
        for (int64_t fraction : {0, 1, 0x7FFF, 0x8000, 0x8001, 0xFFFF}) {
            // The fraction is added upward from the whole part, so -1 with 0x8000 is -0.5. That
            // way each fraction pattern meets both signs.
            const auto a = R(static_cast<int32_t>(whole * 65536 + fraction));
            const double exact = fixedRaw(a) / 65536.0;
            const double nearest = std::round(exact);  // halves away from zero
            // The cap at 32767 matters for 32767.5 and above, where the mathematical answer 32768
            // does not fit the 16-bit result. ASSERT stops at the first mismatch, where the loop
            // could otherwise print a great many messages.
            ASSERT_EQ(fixedRound(a), static_cast<int16_t>(std::min(nearest, 32767.0))) << a;
            ASSERT_EQ(fixedRoundWhole(a), R(static_cast<int32_t>(std::min(nearest, 32767.0) * 65536)))
                << a;
            ASSERT_EQ(fixedTruncate(a), static_cast<int16_t>(std::trunc(exact))) << a;
            ASSERT_EQ(fixedIntPart(a), R(static_cast<int32_t>(std::trunc(exact) * 65536))) << a;
            // A double holds each 32-bit raw value exactly, so going there and back must return
            // the same word with no tolerance.
            ASSERT_EQ(doubleToFixed(fixedToDouble(a)), a) << a;
        }
    }
    EXPECT_EQ(fixedRound(R(-0x8000)), -1);
    EXPECT_EQ(fixedRound(R(0x8000)), 1);
    EXPECT_EQ(fixedRoundWhole(R(-0x18000)), R(-0x20000));
    EXPECT_EQ(fixedRound(R(INT32_MAX)), 32767);  // 32768 does not fit 16 bits
    EXPECT_EQ(fixedRoundWhole(R(INT32_MAX)), R(0x7FFF0000));
    EXPECT_EQ(fixedRound(R(INT32_MIN)), -32768);
    EXPECT_EQ(fixedRoundWhole(R(INT32_MIN)), R(INT32_MIN));
}

// The integer conversions of Fixed and of wide 16.16 values, each rounding, around every half and
// at the 32-bit limits; wide values also well beyond 32 bits.
TEST(FixedRounding, IntegerConversionsAgainstFloatingPoint) {
    // Works out the expected integers in long double and checks the wide and the Fixed conversions
    // against them. An ASSERT inside the lambda ends that one call, and the loops go on with the
    // next value.
    const auto check = [](int64_t raw) {
        const long double exact = static_cast<long double>(raw) / 65536;
        const auto floorValue = static_cast<int64_t>(std::floor(exact));
        const auto ceilValue = static_cast<int64_t>(std::ceil(exact));
        const auto nearest = static_cast<int64_t>(std::round(exact));  // halves away from zero
        // Half up and half away from zero part at negative halves: -0.5 gives floor(0) = 0 here,
        // but -1 from std::round.
        const auto halfUp = static_cast<int64_t>(std::floor(exact + 0.5L));
        ASSERT_EQ(wideFloorToInt(raw), floorValue) << raw;
        ASSERT_EQ(wideCeilToInt(raw), ceilValue) << raw;
        ASSERT_EQ(wideRoundToInt(raw), nearest) << raw;
        ASSERT_EQ(wideRoundHalfUpToInt(raw), halfUp) << raw;
        // Beyond 32 bits there is no Fixed to convert, so such values check the wide functions
        // alone. The loop below runs one whole number past each end of the Fixed range to reach
        // this case.
        if (raw < INT32_MIN || raw > INT32_MAX) return;
        const Fixed a = fixedFromRaw(static_cast<int32_t>(raw));
        ASSERT_EQ(fixedRaw(a), raw);
        ASSERT_EQ(fixedFloorToInt(a), floorValue) << raw;
        ASSERT_EQ(fixedCeilToInt(a), ceilValue) << raw;
        ASSERT_EQ(fixedRoundToInt(a), nearest) << raw;
        ASSERT_EQ(fixedRoundHalfUpToInt(a), halfUp) << raw;
        ASSERT_EQ(fixedTruncateToInt(a), static_cast<int64_t>(std::trunc(exact))) << raw;
    };
    for (int64_t whole = -32769; whole <= 32768; ++whole)
        for (int64_t fraction : {0, 1, 0x7FFF, 0x8000, 0x8001, 0xFFFF}) check(whole * 65536 + fraction);
    for (int64_t raw : {int64_t{INT32_MIN}, int64_t{INT32_MIN} + 1, int64_t{INT32_MAX}, int64_t{INT32_MAX} - 0x8000,
                        int64_t{1} << 40, -(int64_t{1} << 40) - 0x8000, -(int64_t{1} << 40) + 0x8000})
        check(raw);
    EXPECT_EQ(fixedRoundHalfUpToInt(fixedFromRaw(-0x8000)), 0);
    EXPECT_EQ(fixedRoundToInt(fixedFromRaw(-0x8000)), -1);
    EXPECT_EQ(fixedRoundToInt(fixedFromRaw(INT32_MAX)), 32768);  // fixedRound's 16 bits stop at 32767
}

// fixedFromInt keeps the low 16 bits of the integer; wideFromInt and wideFixedMul keep every bit,
// and wideFixedMul rounds as fixedMul does wherever fixedMul's result fits.
TEST(FixedConversions, FromIntWrapsAndWideProductsMatchFixedMul) {
    EXPECT_EQ(fixedRaw(fixedFromInt(-32767)), -32767 * 65536);
    // The low 16 bits of 0x18000 are 0x8000, which as the integer part of a Fixed means -32768.0.
    // In the same way 65535 becomes -1.0.
    EXPECT_EQ(fixedRaw(fixedFromInt(0x18000)), INT32_MIN);
    EXPECT_EQ(fixedRaw(fixedFromInt(65535)), -65536);
    EXPECT_EQ(wideFromInt(65535), int64_t{65535} * 65536);
    EXPECT_EQ(wideFromInt(-(int64_t{1} << 40)), -(int64_t{1} << 56));
    for (Fixed a : sampleValues()) {
        for (Fixed b : sampleValues()) {
            // The two can be compared only where the product fits, since wideFixedMul keeps the
            // high bits that fixedMul drops.
            if (!fixedMulOverflows(a, b)) {
                ASSERT_EQ(wideFixedMul(fixedRaw(a), fixedRaw(b)), fixedRaw(fixedMul(a, b))) << a << " " << b;
            }
        }
    }
    EXPECT_EQ(wideFixedMul(-1, 1), -1);  // toward minus infinity
    EXPECT_EQ(wideFixedMul(int64_t{1} << 40, int64_t{3} << 16), int64_t{3} << 40);
}

// Scaling by a count truncates like int32_t division, the shifts round toward minus infinity, and
// both keep the raw bits integers had.
TEST(FixedConversions, ScalingByCountsAndShiftsKeepIntegerResults) {
    struct Case {
        int32_t raw;
        int32_t count;
    };
    // The last row stops one above the minimum because the minimum divided by -1 would overflow
    // the int32_t division that computes the expected value.
    for (const Case c : {Case{-3, 2}, Case{3, 2}, Case{-0x18001, 4}, Case{0x2AAA0000, 3}, Case{INT32_MIN + 1, -1}}) {
        const Fixed v = fixedFromRaw(c.raw);
        EXPECT_EQ(fixedRaw(v / c.count), c.raw / c.count) << c.raw;
        EXPECT_EQ(fixedRaw(v * c.count), static_cast<int32_t>(static_cast<int64_t>(c.raw) * c.count)) << c.raw;
        EXPECT_EQ(fixedRaw(fixedShiftRight(v, 1)), c.raw >> 1) << c.raw;
        // The expected shift is done on uint32_t so that bits moving through the sign position
        // simply wrap.
        EXPECT_EQ(fixedRaw(fixedShiftLeft(v, 1)), static_cast<int32_t>(static_cast<uint32_t>(c.raw) << 1)) << c.raw;
    }
    EXPECT_EQ(fixedRaw(fixedShiftRight(fixedFromRaw(-3), 1)), -2);  // where `/ 2` gives -1
    // 16384.0 doubled is 32768.0, which wraps to the negative limit: the left shift does not
    // saturate.
    EXPECT_EQ(fixedRaw(fixedShiftLeft(fixedFromRaw(0x40000000), 1)), INT32_MIN);
    // The multiplication comes before the division: 655360 * 2 / 3 is 436906, cut toward zero just
    // once.
    EXPECT_EQ(fixedRaw(fixedScale(fixedFromInt(10), 2, 3)), fixedRaw(fixedFromInt(10)) * 2 / 3);
    EXPECT_EQ(fixedRaw(kFixedEpsilon), 1);
}

// fixedMin and fixedMax order the raw words as signed values, as int32_t did.
TEST(FixedConversions, MinAndMaxCompareRawWordsAsSigned) {
    const std::vector<Fixed> values = sampleValues();
    for (Fixed a : values)
        for (Fixed b : values) {
            ASSERT_EQ(fixedRaw(fixedMin(a, b)), std::min(fixedRaw(a), fixedRaw(b))) << a << " " << b;
            ASSERT_EQ(fixedRaw(fixedMax(a, b)), std::max(fixedRaw(a), fixedRaw(b))) << a << " " << b;
        }
}

TEST(FloatConversion, RoundsHalvesAwayAndSaturates) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        Fixed expected;
    };
    const Case cases[] = {
        {1.5, R(0x18000)},
        {-1.5, R(-0x18000)},
        {1.0 / 131072, R(1)},  // half a unit rounds away from zero
        {-1.0 / 131072, R(-1)},
        {0.99 / 131072, R(0)},
        {-0.0, R(0)},
        {32767.99998, R(0x7FFFFFFF)},
        {32768.0, R(INT32_MAX)},
        {-32768.0, R(INT32_MIN)},
        {-32769.0, kFixedNegativeSaturation},
        {1e300, R(INT32_MAX)},
        {kInf, R(INT32_MAX)},
        {-kInf, kFixedNegativeSaturation},
        {kNaN, R(0)},
    };
    // 32767.99998 is 2147483646.7 units and rounds to the top word, so that row is an ordinary
    // conversion and not saturation. NaN answers 0. -32768.0 converts exactly, and values below it
    // give kFixedNegativeSaturation.
    for (const Case& c : cases) EXPECT_EQ(doubleToFixed(c.x), c.expected) << c.x;

    EXPECT_EQ(floatToFixed(-1.5f), R(-0x18000));
    EXPECT_EQ(floatToFixed(-0.0f), R(0));
    EXPECT_EQ(floatToFixed(0x1p-17f), R(1));
    EXPECT_EQ(floatToFixed(32768.0f), R(INT32_MAX));
    EXPECT_EQ(floatToFixed(-3.4e38f), kFixedNegativeSaturation);
    EXPECT_EQ(floatToFixed(std::numeric_limits<float>::infinity()), R(INT32_MAX));
    EXPECT_EQ(floatToFixed(std::numeric_limits<float>::quiet_NaN()), R(0));

    // roundToNearest sends halves toward plus infinity, so -2.5 gives -2, whereas doubleToFixed
    // takes halves away from zero. The two cannot replace each other.
    EXPECT_EQ(roundToNearest(2.5), 3.0);
    EXPECT_EQ(roundToNearest(-2.5), -2.0);
    EXPECT_EQ(roundToNearest(-2.6), -3.0);
}

// ---- Roots and lengths ----

TEST(Roots, IntSqrtIsExactAtEverySquare) {
    // 32767 is the largest root that can be answered. Checking each square and the number just
    // below it pins down where the floor changes, and the negated square shows that the sign is
    // ignored.
    for (int32_t k = 1; k <= 32767; ++k) {
        ASSERT_EQ(intSqrt(k * k), k);
        ASSERT_EQ(intSqrt(k * k - 1), k - 1);
        ASSERT_EQ(intSqrt(-(k * k)), k);
    }
    EXPECT_EQ(intSqrt(0), 0);
    EXPECT_EQ(intSqrt(0x3FFF0000), 32766);  // one below 32767 squared
    EXPECT_EQ(intSqrt(0x3FFF0001), 0x7FFF);
    // The true root would be 46340, but the answer is held at 0x7FFF. The minimum matters as its
    // own case because its magnitude does not fit an int32_t.
    EXPECT_EQ(intSqrt(INT32_MAX), 0x7FFF);
    EXPECT_EQ(intSqrt(INT32_MIN), 0x7FFF);
}

TEST(Roots, ShortHypotAgainstExactRoot) {
    // Steps of 97 and 89 sample the plane of 16-bit pairs, since trying each pair would take about
    // 4 billion calls.
    for (int32_t a = -32768; a <= 32767; a += 97) {
        for (int32_t b = -32768; b <= 32767; b += 89) {
            const int64_t sum = int64_t{a} * a + int64_t{b} * b;
            const auto root = static_cast<int64_t>(std::sqrt(static_cast<long double>(sum)));
            // 1073676289 is 32767 squared; from there on the result is held at 0x7FFF. The sum is
            // formed in 64 bits because two squares of -32768 add up to 2^31.
            const int16_t expected = sum >= 1073676289 ? 0x7FFF : static_cast<int16_t>(root);
            ASSERT_EQ(shortHypot(static_cast<int16_t>(a), static_cast<int16_t>(b)), expected)
                << a << ", " << b;
        }
    }
    EXPECT_EQ(shortHypot(3, -4), 5);
    EXPECT_EQ(shortHypot(32767, 0), 0x7FFF);
    EXPECT_EQ(shortHypot(32766, 0), 32766);
    EXPECT_EQ(shortHypot(-32768, -32768), 0x7FFF);  // the sum is 2^31
}

TEST(Roots, FixedHypotIsCloseBelowTheTrueLength) {
    const auto values = sampleValues();
    for (Fixed x : values) {
        for (Fixed y : values) {
            const double length = std::hypot(static_cast<double>(fixedRaw(x)), static_cast<double>(fixedRaw(y)));
            const Fixed result = fixedHypot(x, y);
            // When the true length reaches the top of the range, the result may be the limit or
            // fall slightly short of it, so only a lower bound is checked.
            if (length >= 2147483647.0) {
                EXPECT_GE(result, R(static_cast<int32_t>(std::min(length * (1 - 2e-4), 2147483647.0))));
                continue;
            }
            // The approximation may fall short but must not exceed the true length. The allowance
            // is 2.5 parts in 10^4 plus one unit, which covers very short vectors.
            EXPECT_LE(fixedRaw(result), length) << x << ", " << y;
            EXPECT_GE(fixedRaw(result), length * (1 - 2.5e-4) - 1) << x << ", " << y;
        }
    }
    EXPECT_EQ(fixedHypot(R(0x30000), R(-0x40000)), R(0x50000));
    EXPECT_EQ(fixedHypot(R(INT32_MIN), R(INT32_MIN)), R(INT32_MAX));
    EXPECT_EQ(fixedHypot(0, 0), R(0));
}

TEST(Vectors, MovePointAlongVector) {
    FixedPoint out;
    // The arguments are the direction, the distance and the starting point. Going 5 along (3, 4)
    // from (1, 1) ends at (4, 5); the direction's own length does not scale the move.
    movePointAlongVector(R(0x30000), R(0x40000), R(0x50000), R(0x10000), R(0x10000), out);
    EXPECT_EQ(out.x, R(0x40000));
    EXPECT_EQ(out.y, R(0x50000));
    movePointAlongVector(R(-0x40000), R(0x30000), R(0xA0000), 0, 0, out);  // |dy| < |dx|
    EXPECT_EQ(out.x, R(-0x80000));
    EXPECT_EQ(out.y, R(0x60000));
    movePointAlongVector(0, 0, R(0x50000), R(0x12345), R(-7), out);  // no direction: stays
    EXPECT_EQ(out.x, R(0x12345));
    EXPECT_EQ(out.y, R(-7));

    const int32_t directions[][2] = {{0x10000, 0x10000}, {-0x20000, 0x1234},  {0x1234, -0x200000},
                                     {0x7FFF0000, 1},     {-0x345678, -0x345678},
                                     {0, 0x30000},       {-0x50000, 0}};
    for (const auto& d : directions) {
        // The distances are 1.0, -6.25 and 1000.0; the negative one moves against the direction.
        for (int32_t distance : {0x10000, -0x64000, 0x3E80000}) {
            movePointAlongVector(R(d[0]), R(d[1]), R(distance), R(0x100000), R(-0x100000), out);
            const double length = std::hypot(double(d[0]), double(d[1]));
            const double ex = 0x100000 + distance * (d[0] / length);
            const double ey = -0x100000 + distance * (d[1] / length);
            // The halved length and the truncated quotients are off by a few parts in 10^4.
            const double tolerance = 2 + std::abs(distance) * 3e-4;
            EXPECT_NEAR(fixedRaw(out.x), ex, tolerance) << d[0] << ", " << d[1] << " by " << distance;
            EXPECT_NEAR(fixedRaw(out.y), ey, tolerance) << d[0] << ", " << d[1] << " by " << distance;
        }
    }
}

TEST(Vectors, DistanceToLine) {
    struct Case {
        int32_t x0, y0, x1, y1, px, py, expected;
    };
    const Case cases[] = {
        {0, 0, 0xA0000, 0, 0x30000, 0x40000, 0x40000},
        {0, 0, 0xA0000, 0, 0x30000, -0x40000, 0x40000},
        {0x10000, 0x10000, 0x10000, 0x50000, 0x40000, 0, 0x30000},  // vertical
        {0x50000, 0x50000, 0x50000, 0x50000, 0x80000, 0x90000, 0x50000},  // no line: distance to start
        {0, 0, 0x30000, 0x40000, 0x30000, 0x40000, 0},  // on the line
        // Far apart ends near the limits: the differences need 33 bits and the answer saturates.
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, INT32_MAX},
    };
    // The fourth row has equal ends and a point 3 and 4 away from them, hence 5. In the last row
    // the line stands at the left limit and the point at the right one, a distance of nearly 2^32
    // units.
    for (const Case& c : cases)
        EXPECT_EQ(distanceToLine(R(c.x0), R(c.y0), R(c.x1), R(c.y1), R(c.px), R(c.py), nullptr), R(c.expected))
            << std::hex << c.px << ", " << c.py;

    // A sweep against the floating-point distance. The differences are scaled to fit 16 bits,
    // so the answer is good to a few units at that scale.
    for (int32_t px : {-0x1230000, -0x8000, 0, 0x45678, 0x2000000}) {
        for (int32_t py : {-0x3000000, -0x10000, 0x1234, 0x789ABC}) {
            const double x0 = -0x20000, y0 = 0x50000, x1 = 0x1000000, y1 = -0x345678;
            // The cross product is the area of the parallelogram spanned by the line and the
            // point, so dividing by the line's length gives the distance. Its sign tells the side
            // and is dropped.
            const double cross = (px - x0) * (y1 - y0) - (py - y0) * (x1 - x0);
            const double expected = std::abs(cross) / std::hypot(x1 - x0, y1 - y0);
            const Fixed result = distanceToLine(R(-0x20000), R(0x50000), R(0x1000000), R(-0x345678), R(px), R(py),
                                                nullptr);
            const double largest = std::max({std::abs(x1 - x0), std::abs(y1 - y0),
                                             std::abs(px - x0), std::abs(py - y0)});
            // Scaling down to 16 bits loses more low bits the larger the differences are, so the
            // tolerance grows with the largest of them.
            EXPECT_NEAR(fixedRaw(result), expected, 8 + largest * 7e-4) << px << ", " << py;
        }
    }
}

TEST(Vectors, DistanceToLineUsesAndFillsTheLengthCache) {
    // A cache of 0 means the length is not known yet, and the first call fills it in.
    int32_t cache = 0;
    EXPECT_EQ(distanceToLine(0, 0, R(0xA0000), 0, R(0x30000), R(0x40000), &cache), R(0x40000));
    // 0xA0000 >> 4 is 40960, too large for a signed 16-bit value, while >> 5 is 20480 and fits.
    EXPECT_EQ(cache, 0xA0000 >> 5);  // the line's length at the scale that fits 16 bits
    // Doubling the cached length halves the answer from 4.0 to 2.0, which proves that it is used
    // and not recomputed. The cache therefore has to be set back to 0 before it serves another
    // line.
    cache = 2 * (0xA0000 >> 5);      // a positive cache is taken as it is
    EXPECT_EQ(distanceToLine(0, 0, R(0xA0000), 0, R(0x30000), R(0x40000), &cache), R(0x20000));
    EXPECT_EQ(cache, 2 * (0xA0000 >> 5));
}

// ---- Trigonometry ----

TEST(Trigonometry, SineAtWholeDegreesMatchesRoundedSine) {
    // At whole degrees the result must equal the rounded sine with no tolerance. The mirrored
    // angles check that the sign, the second quadrant and the cosine lead to the same values.
    for (int degree = 0; degree < 90; ++degree) {
        const auto expected = R(static_cast<int32_t>(std::lround(std::sin(degree * kPi / 180) * 65536)));
        EXPECT_EQ(fixedSin(fixedFromInt(degree)), expected) << degree;
        EXPECT_EQ(fixedSin(fixedFromInt(-degree)), -expected) << degree;
        EXPECT_EQ(fixedSin(fixedFromInt(180 - degree)), expected) << degree;
        EXPECT_EQ(fixedCos(fixedFromInt(90 - degree)), expected) << degree;
    }
}

TEST(Trigonometry, QuadrantsAndLimits) {
    struct Case {
        Fixed angle, sine;
    };
    const Case cases[] = {
        {kDegrees90, R(0x10000)},    {-kDegrees90, R(-0x10000)}, {kDegrees180, R(0)},
        {kDegrees270, R(-0x10000)},  {kDegrees360, R(0)},        {-kDegrees360, R(0)},
        {kDegrees360 + kDegrees90, R(0x10000)},
        {R(0x8000), R(572)},  // half a degree: half the first table step, truncated
        {R(-1), R(0)},  // one unit below zero: the interpolated step truncates to nothing
    };
    // The sine of one degree is 1144 units, so half a degree lies midway from 0 at 572.
    for (const Case& c : cases) EXPECT_EQ(fixedSin(c.angle), c.sine) << std::hex << c.angle;
    EXPECT_EQ(fixedCos(0), R(0x10000));
    EXPECT_EQ(fixedCos(kDegrees180), R(-0x10000));
    // cos adds 90 degrees: no wrap at the top of the range.
    const int64_t degrees90 = fixedRaw(kDegrees90), degrees360 = fixedRaw(kDegrees360);
    // Adding 90 degrees to the largest angle exceeds 32 bits, so the expected angle is added up
    // and reduced in 64 bits.
    EXPECT_EQ(fixedCos(R(INT32_MAX)), fixedSin(R(static_cast<int32_t>((int64_t{INT32_MAX} + degrees90) % degrees360))));
    // The remainder of a negative number is negative in C++, so a full turn is added to bring the
    // angle into the positive range.
    EXPECT_EQ(fixedSin(R(INT32_MIN)), fixedSin(R(static_cast<int32_t>(degrees360 + int64_t{INT32_MIN} % degrees360))));
}

TEST(Trigonometry, SineSweepStaysNearTheTrueSine) {
    // The step is a sixteenth of a degree plus one unit, so successive angles fall on shifting
    // fractions between table entries. Two turns each way also exercise the reduction of large and
    // negative angles.
    const int64_t degrees360 = fixedRaw(kDegrees360);
    for (int64_t angle = -2 * degrees360; angle <= 2 * degrees360; angle += 0x1001) {
        const auto a = R(static_cast<int32_t>(angle));
        const double expected = std::sin(fixedRaw(a) / 65536.0 * kPi / 180) * 65536;
        // Linear interpolation over one degree is within 2.5 units, plus the rounded table
        // and the truncated step.
        ASSERT_NEAR(fixedRaw(fixedSin(a)), expected, 4.5) << a;
        ASSERT_EQ(fixedCos(a), fixedSin(R(static_cast<int32_t>(angle + fixedRaw(kDegrees90))))) << a;
    }
}

TEST(Trigonometry, Tangent) {
    EXPECT_EQ(fixedTan(0), R(0));
    EXPECT_EQ(fixedTan(fixedFromInt(45)), R(0x10000));
    EXPECT_EQ(fixedTan(fixedFromInt(-45)), R(-0x10000));
    EXPECT_EQ(fixedTan(fixedFromInt(30)), doubleToFixed(std::tan(30 * kPi / 180)));
    // The cosine is 0 at 90 degrees, so the tangent has no finite value. A limit of either sign is
    // accepted.
    const Fixed steep = fixedTan(kDegrees90);
    EXPECT_TRUE(steep == R(INT32_MAX) || steep == kFixedNegativeSaturation) << steep;
}

// Sines outside -1.0 to 1.0 are clamped, so slightly too large inputs still give 90 degrees. The
// round trip stops at 60 degrees because one unit of sine is worth about 115 units of angle there,
// just inside the tolerance of 128; near 90 degrees the table hardly rises and the error would be
// far larger.
TEST(Trigonometry, ArcSine) {
    struct Case {
        Fixed sine, angle;
    };
    const Case cases[] = {
        {R(0), R(0)},
        {R(0x8000), R(0x1E0000)},  // an exact table hit
        {R(-0x8000), R(-0x1E0000)},
        {R(0x10000), kDegrees90},
        {R(-0x10000), -kDegrees90},
        {R(0x20000), kDegrees90},  // beyond 1.0 clamps
        {R(INT32_MIN), -kDegrees90},
        {R(INT32_MAX), kDegrees90},
    };
    for (const Case& c : cases) EXPECT_EQ(fixedArcSin(c.sine), c.angle) << std::hex << c.sine;
    EXPECT_EQ(fixedArcCos(0), kDegrees90);
    EXPECT_EQ(fixedArcCos(R(0x10000)), R(0));
    // The arc cosine is 90 degrees less the arc sine, and 90 - (-90) gives 180.
    EXPECT_EQ(fixedArcCos(R(-0x10000)), kDegrees180);

    for (int degree = 0; degree <= 90; ++degree)
        EXPECT_EQ(fixedArcSin(fixedSin(fixedFromInt(degree))), fixedFromInt(degree)) << degree;
    // Both directions interpolate the same table, so they nearly invert each other where the
    // table is steep.
    for (int32_t angle = -60 * 65536; angle <= 60 * 65536; angle += 0x777)
        ASSERT_NEAR(fixedRaw(fixedArcSin(fixedSin(R(angle)))), angle, 128) << angle;
}

// Here 4096 stands for a sine of 1.0 and the angle is counted in sixteenths of a degree, so 2048
// gives 30 * 16 = 480. Negative sines are not mirrored: -1 is reduced to 4095, which is the
// table's entry for 89 degrees.
TEST(Trigonometry, SineToAngle) {
    struct Case {
        int16_t sine, sixteenths;
    };
    const Case cases[] = {
        {0, 0},        {4096, 1440}, {2048, 480},  // 30 degrees
        {35, 7},       // 35 * 16 / 71 inside the first degree
        {-1, 89 * 16},  // reduced to 4095
        {8192, 1440},  // reduced to 0 from above: counts as 4096
        {-4096, 0},    // reduced to 0 from below
        {4097, 0},     // reduced to 1
    };
    for (const Case& c : cases) EXPECT_EQ(sineToAngle(c.sine), c.sixteenths) << c.sine;

    // The rounded sine of each whole degree is an exact hit of the table.
    for (int degree = 0; degree <= 90; ++degree) {
        const auto sine = static_cast<int16_t>(std::lround(std::sin(degree * kPi / 180) * 4096));
        EXPECT_EQ(sineToAngle(sine), degree * 16) << degree;
    }

    int16_t previous = 0;
    for (int16_t s = 0; s <= 4096; ++s) {
        const int16_t angle = sineToAngle(s);
        // Truncating between table entries could make the angle step back; it has to rise or stay
        // level over the whole range.
        ASSERT_GE(angle, previous) << s;
        previous = angle;
        // Above 4000 the arc sine climbs so steeply that the tolerance of two sixteenths would not
        // hold, so there just the order is checked.
        if (s <= 4000) {
            ASSERT_NEAR(angle, std::asin(s / 4096.0) * 180 / kPi * 16, 2.0) << s;
        }
    }
}

// ---- Text ----

TEST(TrimTrailingZeros, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.500", "1.5"}, {"2.000", "2"}, {"100", "100"}, {"0.0", "0"}, {"10.", "10"},
        {"1.05", "1.05"}, {"-0.500", "-0.5"}, {"", ""},
    };
    for (const auto& [in, expected] : cases) {
        char text[16];
        // The trimming works in place, so the literal is copied to a writable buffer first. "100"
        // stays as it is because zeros count as trailing only after a decimal point.
        std::strcpy(text, in);
        trimTrailingZeros(text);
        EXPECT_STREQ(text, expected) << in;
    }
}

TEST(FormatFixed, Cases) {
    const std::pair<Fixed, const char*> cases[] = {
        {R(0x18000), "1.5"},  {R(-0x8000), "-0.5"},   {R(0x20000), "2"},        {R(0), "0"},
        {R(100 << 16), "100"}, {R(0x1199A), "1.1"},   {R(1), "0"},              {R(INT32_MIN), "-32768"},
        {R(INT32_MAX), "32768"}, {R(-0x7FFF0000), "-32767"}, {R(0x4000), "0.25"},
    };
    for (const auto& [value, expected] : cases) {
        char text[kFixedTextCapacity];
        // The text has at most three decimals: 0x1199A is 1.10001 and prints as 1.1, while a
        // single unit prints as 0. The top value, 32767.99998, rounds to 32768, which parseFixed
        // would not take back.
        EXPECT_EQ(formatFixed(value, text, sizeof text), std::strlen(expected));
        EXPECT_STREQ(text, expected) << std::hex << value;
    }

    char small[3] = {'x', 'x', 'x'};
    // The answer is the length of the full text, as with snprintf, so a result not below the
    // capacity tells the caller that the text was cut.
    EXPECT_EQ(formatFixed(R(0x18000), small, sizeof small), 3u);  // cut short, still terminated
    EXPECT_STREQ(small, "1.");
    // Capacity 0 writes nothing at all, not even the terminator, so the earlier 1 is still there.
    EXPECT_EQ(formatFixed(R(0x18000), small, 0), 3u);
    EXPECT_EQ(small[0], '1');
}

TEST(ParseFixed, Cases) {
    struct Case {
        const char* text;
        Fixed value;
        ParseFixedStatus status;
    };
    const Case cases[] = {
        {"  -1.5", R(-0x18000), kParseFixedOk},
        {"1-2", R(0), kParseFixedNotANumber},
        {"40000", R(0x7FFFFFFF), kParseFixedTooLarge},
        {"-40000", R(static_cast<int32_t>(0x80000001)), kParseFixedTooLargeNegative},
        {"99999999999999999999", R(0x7FFFFFFF), kParseFixedTooLarge},
        {"32767", R(0x7FFF0000), kParseFixedOk},
        {"32767.999999", R(0x7FFFFFFF), kParseFixedTooLarge},  // rounds up to 32768.0
        {"-32767.999999", R(static_cast<int32_t>(0x80000001)), kParseFixedTooLargeNegative},
        {"32767.99999", R(0x7FFFFFFF), kParseFixedOk},  // 0.99999 rounds to 65535/65536
        {"1,5", R(0x18000), kParseFixedOk},
        {"+2.25", R(0x24000), kParseFixedOk},
        {".5", R(0x8000), kParseFixedOk},
        {"- 3", R(-0x30000), kParseFixedOk},
        {" 1 2 ", R(12 << 16), kParseFixedOk},
        {"0.1234567", R(8091), kParseFixedOk},  // digits after the sixth are ignored
        {"0.00001", R(1), kParseFixedOk},
        {"0.000007", R(0), kParseFixedOk},
        {"1.2.3", R(0), kParseFixedNotANumber},
        {"1,2,3", R(0), kParseFixedNotANumber},
        {"1e5", R(0), kParseFixedNotANumber},
        {"--1", R(0), kParseFixedNotANumber},
        {"+-1", R(0), kParseFixedNotANumber},
        {"1+", R(0), kParseFixedNotANumber},
    };
    for (const Case& c : cases) {
        // The odd starting value proves that parseFixed stores a result in each case: 0 for text
        // that is no number, and the limit when the number is too large.
        Fixed value = R(0x5A5A5A5A);
        EXPECT_EQ(parseFixed(c.text, value), c.status) << c.text;
        // 32767.99999 and the too large numbers give the same word, so a caller has to look at the
        // status to tell them apart. For 0.00001 the fraction is 0.66 of a unit and rounds to 1;
        // 0.000007 is 0.46 and rounds to 0.
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(ParseFixed, ThreeDecimalsRoundToNearestUnitAndFormattingRoundTrips) {
    for (int thousandths = 0; thousandths < 1000; ++thousandths) {
        char text[16];
        std::snprintf(text, sizeof text, "7.%03d", thousandths);
        Fixed value;
        ASSERT_EQ(parseFixed(text, value), kParseFixedOk) << text;
        // One thousandth is 65.536 units, so 7.001 must give 7 * 65536 + 66.
        ASSERT_EQ(fixedRaw(value), 7 * 65536 + std::lround(thousandths * 65536 / 1000.0)) << text;
    }
    // formatFixed keeps three decimals: parsing its text comes back within half of 1/1000.
    for (Fixed a : sampleValues()) {
        // Values this close to the limits could print as 32768 or -32768, which the parser refuses
        // as too large.
        if (a > R(0x7FFFF000) || a < R(-0x7FFFF000)) continue;
        char text[kFixedTextCapacity];
        formatFixed(a, text, sizeof text);
        Fixed back;
        ASSERT_EQ(parseFixed(text, back), kParseFixedOk) << text;
        // Half a thousandth is 32.8 units, and rounding to a whole unit adds up to another half,
        // which together stay below 34.
        ASSERT_NEAR(fixedRaw(back), fixedRaw(a), 34) << text;
    }
}

TEST(NumberList, Parse) {
    struct Case {
        const char* text;
        size_t capacity;
        bool oneTo255;
        int32_t status;
        std::vector<int16_t> values;
    };
    const Case cases[] = {
        {"12, 9,300", 8, true, 1, {9, 12}},  // 300 is out of 1..255
        {"12, 9,300", 8, false, 0, {9, 12, 300}},
        {"5,7,5", 8, false, 1, {5, 7}},  // repeated
        {"", 8, false, 1, {}},
        {"1,,2,", 8, false, 0, {1, 2}},  // empty items are skipped
        {" , 3", 8, false, 0, {3}},
        {"-5,3", 8, false, 0, {-5, 3}},
        {"-123", 8, false, 0, {-123}},
        {"-1234", 8, false, 1, {}},  // five characters with the sign
        {"12345", 8, false, 1, {}},
        {"1 2 3 4", 8, false, 0, {1234}},  // blanks are ignored
        {"1-2", 8, false, 1, {}},
        {"-", 8, false, 1, {}},
        {"1,2;3", 8, false, 1, {1}},  // stops before 2 is complete
        {"0", 8, true, 1, {}},
        {"255,1", 8, true, 0, {1, 255}},
        // Only the first capacity - 1 slots take a new number; the last fills by shifting.
        {"1,2,3,4", 3, false, 0, {1, 2}},
        {"4,3,2,1", 3, false, 0, {1, 2, 3}},
        {"7", 1, false, 0, {}},
    };
    for (const Case& c : cases) {
        int16_t slots[8];
        // The filler shows which slots were written: those past the capacity must still hold -42
        // at the end.
        std::fill(std::begin(slots), std::end(slots), int16_t{-42});
        size_t count = 99;
        // Numbers are kept sorted as they are inserted, and a bad item gives status 1 but leaves
        // the earlier ones in place. With three slots, "4,3,2,1" shifts up to 2, 3, 4, and
        // inserting 1 pushes the 4 out, still with status 0.
        EXPECT_EQ(parseNumberList(c.text, slots, c.capacity, count, c.oneTo255), c.status)
            << c.text;
        // This has to be an ASSERT, because the loop below uses count to index the expected
        // values.
        ASSERT_EQ(count, c.values.size()) << c.text;
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(slots[i], c.values[i]) << c.text;
        if (*c.text) {
            // Unused slots hold 0x7FFF, which sorts after the smaller numbers. For empty text
            // their contents are not checked.
            for (size_t i = count; i < c.capacity; ++i) EXPECT_EQ(slots[i], 0x7FFF) << c.text;
        }
        for (size_t i = c.capacity; i < 8; ++i) EXPECT_EQ(slots[i], -42) << c.text;
    }
}

TEST(NumberList, Format) {
    const int16_t values[] = {9, 12, 300, -5};
    char text[32];
    EXPECT_TRUE(formatNumberList(text, sizeof text, values, 4));
    EXPECT_STREQ(text, "9,12,300,-5");
    EXPECT_TRUE(formatNumberList(text, sizeof text, values, 0));
    EXPECT_STREQ(text, "");
    // "9,12" takes four characters. Adding ",300" would make eight and leave no room for the
    // terminator, so the list ends before that item and the answer is false.
    EXPECT_FALSE(formatNumberList(text, 8, values, 4));  // whole items only
    EXPECT_STREQ(text, "9,12");
}

TEST(ParseRadixNumber, ValuesAndFailures) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"16#FF", 255}, {"36#z", 35}, {"36#Z", 35}, {"2#1010", 10}, {"8#777", 511},
        {"16#ffffffff", -1},  // 32-bit accumulation
        {"10#", 0},
    };
    // Eight f digits fill all 32 bits and read as -1, so a large number wraps and raises no
    // failure. A radix with no digits after it gives 0.
    for (const Case& c : cases) EXPECT_EQ(parseRadixNumber(c.text, std::strlen(c.text)), c.value);
    EXPECT_EQ(parseRadixNumber("16#FFjunk", 5), 255);  // the length bounds the text

    // The bad texts cover digits not below the radix, a missing or malformed radix, a radix of 0,
    // a missing # and a stray sign.
    for (const char* bad : {"8#8", "16#G", "2#2", "1x#1", "16FF", "16#F-", "#1", "0#0", "16"}) {
        const Failure failure = failureOf([&] { parseRadixNumber(bad, std::strlen(bad)); });
        EXPECT_EQ(failure.code, 1003) << bad;
    }
    NoFailureFrameScope noFrame;
    // With no failure frame the function returns, and its answer is 0, which a caller cannot tell
    // from a real zero.
    EXPECT_EQ(parseRadixNumber("8#8", 3), 0);
}

// ---- View conversions and byte order ----

TEST(ViewConversions, PointsAndPairs) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y;
        Fixed fx, fy;
        bool inRange;
    };
    const Case cases[] = {
        {1.5, -2.25, R(0x18000), R(-0x24000), true},
        {32768.0, -32767.0, R(INT32_MAX), R(-0x7FFF0000), true},  // 32768.0 saturates
        {-32767.5, 0, R(-0x7FFF8000), R(0), false},
        {32768.5, 0, R(INT32_MAX), R(0), false},
        {1e300, -1e300, R(INT32_MAX), kFixedNegativeSaturation, false},
        {kNaN, 1, R(0), R(0x10000), false},
        {1000.00001, 0, R(0x3E80000), R(0), true},  // single precision drops the fraction
    };
    for (const Case& c : cases) {
        FixedPoint point{};
        // The accepted range runs from -32767.0 to 32768.0, both included, although 32768.0 itself
        // has to saturate. Out of range the converted values are still stored: -32767.5 comes out
        // exact with the answer false.
        EXPECT_EQ(doublesToFixedPoint(c.x, c.y, point), c.inRange) << c.x;
        EXPECT_EQ(point.x, c.fx) << c.x;
        EXPECT_EQ(point.y, c.fy) << c.x;
        Fixed a = 0, b = 0;
        EXPECT_EQ(doublesToFixedPair(c.x, c.y, a, b), c.inRange) << c.x;
        EXPECT_EQ(a, c.fx);
        EXPECT_EQ(b, c.fy);
    }

    DoublePoint doubles;
    fixedPointToDoubles({R(-0x18000), R(INT32_MIN)}, doubles);
    // Each Fixed is exact in a double, so this direction needs no range answer and no tolerance.
    EXPECT_EQ(doubles.x, -1.5);
    EXPECT_EQ(doubles.y, -32768.0);
    double da, db;
    fixedPairToDoubles(R(1), R(0x7FFF0000), da, db);
    EXPECT_EQ(da, 1.0 / 65536);
    EXPECT_EQ(db, 32767.0);
}

TEST(ViewConversions, Rectangles) {
    FixedRect fixedRect;
    // One corner in range is enough for a true answer. The other corner is still converted and
    // saturates, so true does not mean that all four edges are exact.
    EXPECT_TRUE(doubleRectToFixed({-1.5, 2, 40000, 50000}, fixedRect));  // first corner in range
    EXPECT_EQ(fixedRect.xmin, R(-0x18000));
    EXPECT_EQ(fixedRect.ymin, R(0x20000));
    EXPECT_EQ(fixedRect.xmax, R(INT32_MAX));
    EXPECT_TRUE(doubleRectToFixed({-40000, 2, 1, 2}, fixedRect));  // second corner in range
    // Each corner has one good and one bad coordinate. Both coordinates must be good in the same
    // corner, so this is false.
    EXPECT_FALSE(doubleRectToFixed({-40000, 2, 1, 40000}, fixedRect));

    DoubleRect doubles;
    fixedRectToDoubles({R(0x8000), R(-0x10000), R(0x7FFF0000), R(INT32_MIN)}, doubles);
    EXPECT_EQ(doubles.left, 0.5);
    EXPECT_EQ(doubles.top, -1.0);
    EXPECT_EQ(doubles.right, 32767.0);
    EXPECT_EQ(doubles.bottom, -32768.0);

    DoubleRect a{0, 0, 10, 10};
    const DoubleRect b{5, -5, 15, 5};
    // The intersection takes the larger left and top and the smaller right and bottom. Writing
    // into a must not disturb edges that are still to be read from it.
    intersectDoubleRects(a, b, a);  // out may be an operand
    EXPECT_EQ(a.left, 5);
    EXPECT_EQ(a.top, 0);
    EXPECT_EQ(a.right, 10);
    EXPECT_EQ(a.bottom, 5);

    DoubleRect ties;  // equal edges come from b: visible through the sign of zero
    intersectDoubleRects({0.0, 0.0, -0.0, -0.0}, {-0.0, -0.0, 0.0, 0.0}, ties);
    EXPECT_TRUE(std::signbit(ties.left));
    EXPECT_TRUE(std::signbit(ties.top));
    EXPECT_FALSE(std::signbit(ties.right));
    EXPECT_FALSE(std::signbit(ties.bottom));
}

TEST(ByteOrder, SwapsValuesAndUnalignedBuffers) {
    EXPECT_EQ(swapLong(0x12345678u), 0x78563412u);
    EXPECT_EQ(swapWord(0x1234u), 0x3412u);
    static_assert(swapLong(0x000000FFu) == 0xFF000000u);

    // Starting at offset 1 makes the data unaligned, and the 0xEE bytes at both ends show whether
    // a swap reaches outside its range.
    unsigned char bytes[10] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
    swapLongs(bytes + 1, 2);
    const unsigned char longs[10] = {0xEE, 4, 3, 2, 1, 8, 7, 6, 5, 0xEE};
    EXPECT_EQ(std::memcmp(bytes, longs, sizeof bytes), 0);
    // This works on the bytes as swapLongs left them: 4, 3, 2, 1 becomes 3, 4, 1, 2.
    swapWords(bytes + 1, 4);
    const unsigned char words[10] = {0xEE, 3, 4, 1, 2, 7, 8, 5, 6, 0xEE};
    EXPECT_EQ(std::memcmp(bytes, words, sizeof bytes), 0);
    // A count of zero must leave the buffer untouched.
    swapWords(bytes + 1, 0);
    EXPECT_EQ(std::memcmp(bytes, words, sizeof bytes), 0);
}

}  // namespace
