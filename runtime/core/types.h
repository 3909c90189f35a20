// Basic types of the object runtime, shared by every subsystem.
#pragma once
#include <cstdint>

// A reference to an object: a positive 32-bit id of the handle table, 0 for null.
using ObjRef = int32_t;
inline constexpr ObjRef kNullObject = 0;

// Class ids run from 0 to kClassCount - 1 (classids.h).
using ClassId = int32_t;

// A selector's value is the byte offset of its slot in every method table (slot index times 4).
using SelectorValue = uint32_t;

// 16.16 signed fixed-point number.
using Fixed = int32_t;
inline constexpr Fixed kFixedOne = 0x10000;

struct FixedPoint {
    Fixed x;
    Fixed y;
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
