// Lists of objects (MList) that may be walked while the walk's own callbacks remove members, and
// the sorted list (MListExt).
//
// Data of an MList: the Array fields (capacity 4, count 8), holes i32 (12), walk depth i32 (16),
// member class u16 (20), then the slots (element layout "@"); MListExt adds its sort order i16
// (22). Slots 0..count+holes-1 hold members or the empty marker -1; the slots after them are zero.
// Each member slot owns one reference. A removal during a walk leaves a hole, and the list is
// compacted when the outermost walk ends, so with walk depth 0 the members lie in slots
// 0..count-1. Storage grows by 4 slots and never keeps 4 or more spare slots after a removal.
//
// Indices are member indices (holes not counted) except where an operation says slot.
#pragma once
#include "runtime/containers/array.h"

inline constexpr uint32_t kListHolesOffset = 12;
inline constexpr uint32_t kListDepthOffset = 16;
inline constexpr uint32_t kListMemberClassOffset = 20;
inline constexpr uint32_t kListSortOrderOffset = 22;
inline constexpr int32_t kListBaseSize = 22;
inline constexpr ObjRef kListHole{-1};

// callback(member, data, list, slot). The walks ignore the result; Detect stops at the first
// non-zero result and answers it.
using ListMemberFn = int32_t (*)(ObjRef member, void* data, ObjRef list, int32_t slot);

inline int32_t listHoles(ObjRef list) { return readField<int32_t>(list, kListHolesOffset); }
inline int32_t listWalkDepth(ObjRef list) { return readField<int32_t>(list, kListDepthOffset); }

// A new empty list of the class (MList or a subclass).
ObjRef newList(ClassId id = cls::MList);
// The same empty list, its storage made with room for the first slots members so that they go in
// without moving it.
ObjRef newListWithRoom(ClassId id, int32_t slots);

// The checks a list read from a file must pass: no walk running, no holes, 0 <= count <=
// capacity <= the storage's slot count, no hole marker among the members, zero slots after them
// up to the capacity.
bool listInvariantsHold(ObjRef list);
