// RecPool: registrations (key, object, selector). Announcing a key sends each selector registered
// for it to its object with (key, argument); the blackboard and the interpreter's graphics state
// tell interested objects of changes this way.
//
// Data (not an Atom, nothing stored by layout): class word (0), capacity u16 (2), count u16 (4),
// then capacity records of 12 bytes: key i32, object (not counted), selector. The capacity grows
// by 8 records and shrinks to the count rounded up to 8 after a removal.
#pragma once
#include "runtime/core/object.h"

inline constexpr uint32_t kRecPoolCapacityOffset = 2;
inline constexpr uint32_t kRecPoolCountOffset = 4;
inline constexpr uint32_t kRecPoolRecordsOffset = 6;
inline constexpr int32_t kRecPoolRecordSize = 12;
inline constexpr int32_t kRecPoolGrowth = 8;

// The signature of a selector that RecPool::NotifyKey sends: (key, argument).
using NotificationSignature = void(int32_t key, int32_t argument);

struct Registration {
    int32_t key;
    ObjRef object;
    SelectorValue selector;
};

inline int32_t recPoolCapacity(ObjRef pool) { return readField<uint16_t>(pool, kRecPoolCapacityOffset); }
inline int32_t recPoolCount(ObjRef pool) { return readField<uint16_t>(pool, kRecPoolCountOffset); }
// Registration i (no bounds check).
Registration recPoolRecord(ObjRef pool, int32_t i);
