// Basic types of the object runtime, shared by every subsystem.
#pragma once
#include <compare>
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

// 16.16 signed fixed-point number.
using Fixed = int32_t;
inline constexpr Fixed kFixedOne = 0x10000;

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
