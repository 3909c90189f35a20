// Atom: the root of every storable value object. Its data holds the class word, a 16-bit flag
// word (bit 0 marks an object written by the database stream), then the subclass's fields.
#pragma once
#include "runtime/core/layout.h"

inline constexpr uint32_t kAtomFlagsOffset = 2;

enum class FlagMode : int32_t { Store = 0, Set = 1, Toggle = 2, Clear = 3 };

inline uint16_t atomFlags(ObjRef atom) { return readField<uint16_t>(atom, kAtomFlagsOffset); }

// Atom's own operations, for subclasses that extend them.
void atomSetFlags(SelectorValue, ObjRef self, uint16_t bits, int32_t mode);
void atomSetFlagsDeep(SelectorValue, ObjRef self, uint16_t bits, int32_t mode);
