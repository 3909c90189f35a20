// Metric and kerning equivalences: a change made to one character is carried to the characters
// tied to it. The document keeps its metric items under tag 147 and its left and right kerning
// classes under tags 137 and 138, each a list of MEItems.
//
// MEItem (a Sortable): itemCode i32 (14), itemFlags i32 (18), itemValue Fixed (22), then 32-bit
// range entries: bits 0-15 a code, bit 16 set when the entry starts a range whose last code is
// the next entry.
//
// The walks that carry changes come with the equivalences themselves; until then the document
// manager calls the hooks below, which do nothing.
#pragma once
#include "fontmodel/selectors.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kItemCodeOffset = 14;
inline constexpr uint32_t kItemFlagsOffset = 18;
inline constexpr uint32_t kItemValueOffset = 22;
inline constexpr int32_t kItemRangeStart = 0x10000;
inline constexpr int32_t kItemEntryLimit = 65000;

struct EquivalenceHooks {
    // Carries a metric change of the character with the code (-1: every item) to its equivalents.
    void (*applyEquivalences)(ObjRef items, ObjRef font, ObjRef manager, int32_t changedCode);
    // Carries a kerning pair to the pairs of the classes that hold its two codes.
    void (*carryKernPair)(ObjRef leftItems, ObjRef rightItems, ObjRef font, ObjRef manager, int32_t left,
                          int32_t right, Fixed amount, bool create);
};
EquivalenceHooks& equivalenceHooks();

inline void applyEquivalences(ObjRef items, ObjRef font, ObjRef manager, int32_t changedCode) {
    equivalenceHooks().applyEquivalences(items, font, manager, changedCode);
}
inline void carryKernPair(ObjRef leftItems, ObjRef rightItems, ObjRef font, ObjRef manager, int32_t left,
                          int32_t right, Fixed amount, bool create) {
    equivalenceHooks().carryKernPair(leftItems, rightItems, font, manager, left, right, amount, create);
}

// Appends first..last (in either order) to the item: one entry for a single code, two entries
// for two or more codes (the first marked as a range start when there are codes between them).
// Raises 11504 (value 0x00C80008) when the item already holds more than 65000 entries.
void addMEItemRange(ObjRef item, int32_t first, int32_t last);
// Whether the item's own code or any of its ranges holds the code (the flags are not consulted).
bool itemCoversCode(ObjRef item, int32_t code);
