// The transform record: one type for the short (2-D affine) form and the full (3-D) form. The
// short form is the first 28 bytes: flags, kind 0, six 32-bit coefficients that are Fixed, or IEEE
// single floats when kTransformFloat is set. The full form (132 bytes, only in memory) overlays
// flags and kind with a 32-bit mask word (so its kind word is never 0) followed by a 4x4 matrix
// of doubles. The affine library is transform.h, the 3-D one matrix3d.h.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/core/fixed.h"

// Flags of the short form.
inline constexpr uint16_t kTransformNonZeroA = 0x0010;
inline constexpr uint16_t kTransformNonZeroB = 0x0020;
inline constexpr uint16_t kTransformNonZeroC = 0x0040;
inline constexpr uint16_t kTransformNonZeroD = 0x0080;
inline constexpr uint16_t kTransformNonZeroTx = 0x0100;
inline constexpr uint16_t kTransformNonZeroTy = 0x0200;
inline constexpr uint16_t kTransformIdentity = 0x0400;
inline constexpr uint16_t kTransformFloat = 0x0800;

// The mask word of the full form: bit 4*row + col for every non-zero element, the marker and
// the identity bit.
inline constexpr uint32_t kFullFormMarker = 0x20000000;
inline constexpr uint32_t kFullFormIdentity = 0x40000000;
inline constexpr uint32_t kFullIdentityMaskWord = 0x60008421;

inline constexpr int32_t kShortTransformSize = 28;
inline constexpr int32_t kFullTransformSize = 132;

enum TransformCoefficient : int { kCoefA = 0, kCoefB, kCoefC, kCoefD, kCoefTx, kCoefTy, kCoefficientCount };

struct TransformRecord {
    uint16_t flags;          // short form: classification bits; full form: low half of the mask word
    uint16_t kind;           // 0 in the short form; high half of the mask word in the full form
    uint32_t coefficients[kCoefficientCount];  // a, b, c, d, tx, ty (short form)
    uint8_t fullFormTail[kFullTransformSize - kShortTransformSize];

    bool isFullForm() const { return kind != 0; }
    bool isFloatForm() const { return (flags & kTransformFloat) != 0; }

    Fixed fixedAt(int i) const { return fixedFromRaw(static_cast<int32_t>(coefficients[i])); }
    float floatAt(int i) const { return std::bit_cast<float>(coefficients[i]); }
    // The coefficient as a double in units, whichever form.
    double valueAt(int i) const {
        return isFloatForm() ? static_cast<double>(floatAt(i)) : fixedToDouble(fixedAt(i));
    }
    void setFixed(int i, Fixed v) { coefficients[i] = static_cast<uint32_t>(fixedRaw(v)); }
    void setFloat(int i, float v) { coefficients[i] = std::bit_cast<uint32_t>(v); }

    // Full form: the mask word and element [row][col] at byte offset 4 + 8 * (4 * row + col).
    uint32_t maskWord() const { return flags | (static_cast<uint32_t>(kind) << 16); }
    void setMaskWord(uint32_t mask) {
        flags = static_cast<uint16_t>(mask);
        kind = static_cast<uint16_t>(mask >> 16);
    }
    double element(int row, int col) const {
        double v;
        std::memcpy(&v, bytes() + 4 + 8 * (4 * row + col), sizeof v);
        return v;
    }
    void setElement(int row, int col, double v) { std::memcpy(bytes() + 4 + 8 * (4 * row + col), &v, sizeof v); }

private:
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
};
static_assert(sizeof(TransformRecord) == kFullTransformSize);
static_assert(offsetof(TransformRecord, coefficients) == 4);
