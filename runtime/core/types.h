// Basic types of the object runtime, shared by every subsystem.
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <type_traits>

// A reference to an object: a positive 32-bit id of the handle table, 0 for null. Stored fields
// and tagged values keep the bare word; ObjRef{word} and ref.id() convert at those places.
class ObjRef {
public:
    constexpr ObjRef() = default;
    constexpr explicit ObjRef(int32_t word) : fId(word) {}
    constexpr int32_t id() const { return fId; }
    constexpr explicit operator bool() const { return fId != 0; }
    friend constexpr bool operator==(ObjRef, ObjRef) = default;
    friend constexpr auto operator<=>(ObjRef, ObjRef) = default;
    // Diagnostics and test messages print the id.
    friend std::ostream& operator<<(std::ostream& out, ObjRef ref);

private:
    int32_t fId = 0;
};
inline constexpr ObjRef kNullObject{};

// A class id, 0 to kClassCount - 1 (classids.h). Class words and stored class numbers keep the
// bare value; ClassId{value} and id.value() convert there.
class ClassId {
public:
    constexpr ClassId() = default;
    constexpr explicit ClassId(int32_t value) : fValue(value) {}
    constexpr int32_t value() const { return fValue; }
    friend constexpr bool operator==(ClassId, ClassId) = default;
    friend constexpr auto operator<=>(ClassId, ClassId) = default;
    friend std::ostream& operator<<(std::ostream& out, ClassId id);

private:
    int32_t fValue = 0;
};

// The class word an object's data and handle record carry: the class id times 4.
constexpr uint16_t classWordFor(ClassId id) { return static_cast<uint16_t>(id.value() * 4); }
constexpr ClassId classOfWord(uint16_t word) { return ClassId{word >> 2}; }

static_assert(sizeof(ObjRef) == 4 && std::is_trivially_copyable_v<ObjRef>);
static_assert(sizeof(ClassId) == 4 && std::is_trivially_copyable_v<ClassId>);

template <>
struct std::hash<ObjRef> {
    size_t operator()(ObjRef ref) const noexcept { return std::hash<int32_t>{}(ref.id()); }
};
template <>
struct std::hash<ClassId> {
    size_t operator()(ClassId id) const noexcept { return std::hash<int32_t>{}(id.value()); }
};

// A selector's value is the byte offset of its slot in every method table (slot index times 4).
using SelectorValue = uint32_t;

// 16.16 signed fixed-point number: a signed 32-bit value / 65536. Stored fields, file records and
// packed words keep the bare 32 bits; fixedFromRaw and fixedRaw convert at those places, and the
// integer conversions with their roundings, the sums and the products are in runtime/core/fixed.h.
//
// Fixed is a class of one int32_t, so the compiler refuses a Fixed used as an integer or an
// integer used as a Fixed; only a literal 0 converts (zero is zero in every unit: `Fixed x = 0`,
// `x < 0`). Sums, differences and negation wrap in 32 bits, and a Fixed times or over a count
// wraps and truncates as int32_t arithmetic does; there is no `*` or `/` between Fixed values
// (fixedMul, fixedDiv).
class Fixed {
public:
    Fixed() = default;
    consteval Fixed(int zero) : fBits(0) {
        if (zero != 0) throw "only a literal 0 converts to Fixed; use fixedFromRaw or fixedFromInt";
    }
    static constexpr Fixed fromRaw(int32_t bits) { return Fixed{bits, RawTag{}}; }
    constexpr int32_t raw() const { return fBits; }

    friend constexpr Fixed operator+(Fixed a, Fixed b) { return wrapped(uint32_t(a.fBits) + uint32_t(b.fBits)); }
    friend constexpr Fixed operator-(Fixed a, Fixed b) { return wrapped(uint32_t(a.fBits) - uint32_t(b.fBits)); }
    friend constexpr Fixed operator-(Fixed a) { return wrapped(0u - uint32_t(a.fBits)); }
    constexpr Fixed& operator+=(Fixed b) { return *this = *this + b; }
    constexpr Fixed& operator-=(Fixed b) { return *this = *this - b; }
    // Scaling by a count: the product wraps in 32 bits and the quotient truncates toward zero,
    // exactly as they did on int32_t. Only signed counts of at most 32 bits take part, so that a
    // Fixed times a double or an int64_t (which used to widen) does not compile.
    template <typename Count>
        requires std::is_integral_v<Count> && std::is_signed_v<Count> && (sizeof(Count) <= 4)
    friend constexpr Fixed operator*(Fixed a, Count n) {
        return wrapped(static_cast<uint32_t>(a.fBits) * static_cast<uint32_t>(n));
    }
    template <typename Count>
        requires std::is_integral_v<Count> && std::is_signed_v<Count> && (sizeof(Count) <= 4)
    friend constexpr Fixed operator*(Count n, Fixed a) { return a * n; }
    template <typename Count>
        requires std::is_integral_v<Count> && std::is_signed_v<Count> && (sizeof(Count) <= 4)
    friend constexpr Fixed operator/(Fixed a, Count n) { return fromRaw(a.fBits / n); }
    template <typename Count>
        requires std::is_integral_v<Count> && std::is_signed_v<Count> && (sizeof(Count) <= 4)
    constexpr Fixed& operator*=(Count n) { return *this = *this * n; }
    template <typename Count>
        requires std::is_integral_v<Count> && std::is_signed_v<Count> && (sizeof(Count) <= 4)
    constexpr Fixed& operator/=(Count n) { return *this = *this / n; }
    friend constexpr bool operator==(Fixed, Fixed) = default;
    friend constexpr auto operator<=>(Fixed, Fixed) = default;
    // Diagnostics and test messages print the raw value.
    friend std::ostream& operator<<(std::ostream& out, Fixed value);

private:
    struct RawTag {};
    constexpr Fixed(int32_t bits, RawTag) : fBits(bits) {}
    static constexpr Fixed wrapped(uint32_t bits) { return fromRaw(static_cast<int32_t>(bits)); }
    int32_t fBits;
};
static_assert(sizeof(Fixed) == 4 && std::is_trivially_copyable_v<Fixed> && std::is_trivial_v<Fixed>);
template <>
struct std::hash<Fixed> {
    size_t operator()(Fixed value) const noexcept { return std::hash<int32_t>{}(value.raw()); }
};
constexpr Fixed fixedFromRaw(int32_t bits) { return Fixed::fromRaw(bits); }
constexpr int32_t fixedRaw(Fixed value) { return value.raw(); }
inline constexpr Fixed kFixedOne = fixedFromRaw(0x10000);

struct FixedPoint {
    Fixed x;
    Fixed y;

    friend constexpr bool operator==(const FixedPoint&, const FixedPoint&) = default;
};

// {xmin, ymin, xmax, ymax}; the empty accumulator is {32767, 32767, -32767, -32767}.
struct FixedRect {
    Fixed xmin;
    Fixed ymin;
    Fixed xmax;
    Fixed ymax;
};

// Both are copied byte for byte into object fields and file records.
static_assert(sizeof(FixedPoint) == 8 && offsetof(FixedPoint, y) == 4 && std::is_trivially_copyable_v<FixedPoint>);
static_assert(sizeof(FixedRect) == 16 && offsetof(FixedRect, ymax) == 12 && std::is_trivially_copyable_v<FixedRect>);

// Records that later subsystems define; the root slots only pass pointers to them.
struct TransformRecord;
struct ReadCallbackRecord;
struct DevicePathCallbacks;

// Callbacks handed to the root slots. A callback answers non-zero to stop a walk.
using OutlinePartFn = int32_t (*)(ObjRef part, void* data, ObjRef character);
using ReferenceFn = int32_t (*)(ObjRef referenced, void* data, ObjRef character);
using ForAllFn = int32_t (*)(int32_t keyOrIndex, int32_t value, void* data, ObjRef container);

// The interpreter lexer's token handler: the token record and the user data the lexer was given.
struct PSLexToken;
using PSLexCallback = int32_t (*)(PSLexToken* token, void* userData);
