// BBLib: one shared object per 32-bit key, of one class, with a use count, so that every user
// asking for the same key shares one object and the last user to let go releases it.
//
// Data: class word (0), capacity i32 (2), count i32 (6), entry class i16 (10), key index (12, a
// toolbox block or 0), then entries of {key i32, object (counted), use count i32}. Entries
// 0..count-1 are in use in no particular order: a removed entry is replaced by the last one. The
// capacity grows by 8 entries and after a removal becomes the count rounded up to 8. The counts
// are 32-bit: a document manager keeps one context per edited character while it can be undone,
// and a font holds more characters than a 16-bit count can.
//
// The key index finds a key's entry without walking the entries: an open-addressed table of
// entry numbers (index + 1, 0 for a free slot), a power of two in size and at most half full,
// probed linearly from the key's hash. It changes nothing of the entries or their order.
#pragma once
#include "framework/selectors.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kBBLibCapacityOffset = 2;
inline constexpr uint32_t kBBLibCountOffset = 6;
inline constexpr uint32_t kBBLibClassOffset = 10;
inline constexpr uint32_t kBBLibIndexOffset = 12;
inline constexpr int32_t kBBLibEntrySize = 12;
inline constexpr int32_t kBBLibGrowth = 8;

inline int32_t bbLibCapacity(ObjRef lib) { return readField<int32_t>(lib, kBBLibCapacityOffset); }
inline int32_t bbLibCount(ObjRef lib) { return readField<int32_t>(lib, kBBLibCountOffset); }
// The use count of key's entry, 0 when there is none.
int32_t bbLibUses(ObjRef lib, int32_t key);
