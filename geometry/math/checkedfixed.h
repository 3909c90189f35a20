// Non-raising checked 16.16 arithmetic for the operations that answer an overflow with a
// double-precision or float fallback instead of a failure frame.
#pragma once
#include <cmath>
#include <cstdint>

#include "runtime/core/fixed.h"

// The values are those of fixedMulChecked and addFixed3; what they would raise is collected in a
// flag, so the inner loops need no failure frame. A plain sum or difference that leaves 32 bits counts as an overflow too.
class CheckedFixed {
public:
    Fixed mul(Fixed a, Fixed b) { return fixedFromRaw(mulBits(fixedRaw(a), fixedRaw(b))); }
    Fixed add(Fixed a, Fixed b) { return narrow(int64_t{fixedRaw(a)} + fixedRaw(b)); }
    Fixed sub(Fixed a, Fixed b) { return narrow(int64_t{fixedRaw(a)} - fixedRaw(b)); }
    // addFixed3's range: the integer part of the exact sum within -32767..32767.
    Fixed add3(Fixed a, Fixed b, Fixed c) {
        const int64_t sum = int64_t{fixedRaw(a)} + fixedRaw(b) + fixedRaw(c);
        const int64_t integerPart = wideFloorToInt(sum);
        if (integerPart < -32767 || integerPart > 32767) fOverflow = true;
        return fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(sum)));
    }
    // A 16.16 result computed as a double: v rounded half away from zero (R), or doubleToFixed
    // of a value in units; a result outside 32 bits (or NaN) counts as an overflow.
    Fixed round(double raw) {
        const double rounded = std::trunc(raw < 0 ? raw - 0.5 : raw + 0.5);
        if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) {
            fOverflow = true;
            return 0;
        }
        return fixedFromRaw(static_cast<int32_t>(rounded));
    }
    Fixed fromUnits(double units) { return round(units * 65536.0); }
    bool overflowed() const { return fOverflow; }

private:
    // fixedMul and fixedMulOverflows in one pass over raw words: a product answered as a Fixed
    // makes GCC lay out the 0 and 1.0 shortcuts as the common path and the product as the rare one.
    int32_t mulBits(int32_t a, int32_t b) {
        if (a == 0 || b == 0) return 0;
        if (a == fixedRaw(kFixedOne)) return b;
        if (b == fixedRaw(kFixedOne)) return a;
        const int64_t product = static_cast<int64_t>(a) * b;
        const int64_t top = product >> 47;  // 0 or -1 exactly when the product fits 48 signed bits
        if (top != 0 && top != -1) fOverflow = true;
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product) >> 16));
    }
    Fixed narrow(int64_t v) {
        if (v > INT32_MAX || v < INT32_MIN) fOverflow = true;
        return fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(v)));
    }

    bool fOverflow = false;
};
