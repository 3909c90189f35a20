// Metric and kerning equivalences: a change made to one character is carried to the characters
// tied to it. The document keeps its metric items under tag 147 and its left and right kerning
// classes under tags 137 and 138, each a list of MEItems; bit 0 of the document's tag 127 lets
// the kerning walk create pairs.
//
// MEItem (a Sortable): itemCode i32 (14), itemFlags i32 (18), itemValue Fixed (22), then 32-bit
// range entries: bits 0-15 a code, bit 16 set when the entry starts a range whose last code is
// the next entry. A start entry with no entry after it (the last one, as a file may hold it)
// counts as a single code in every walk. Codes are those of the standard encoding; the walks map
// them into the font's codes by glyph name (the font's encoding in slot 100, the reference in
// slot 9).
//
// Item flags: the low byte is the rule (1 by value, 2 by percentage); 0x100 the own code counts
// as a member; 0x200 the own code and the listed codes count; 0x400, 0x800, 0x1000 apply the rule
// to the left side bearing, the right side bearing and the width; 0x2000 marks an item visited
// by the current walk.
//
// The metric walk: for each item covering the changed character, the change is first carried
// back to the key character (the rule in reverse) when the changed character is a member, then
// from the key character to every member, and every member that changed (marked with bit 31 of
// its tag 127) is carried on through the whole list, each item at most once per outermost walk.
// The outermost walk clears the visited bits and the marks it set on every exit, and nesting is
// bounded (kMaxEquivalenceDepth; -108 past it).
#pragma once
#include "fontmodel/selectors.h"
#include "runtime/core/object.h"

#include <string>

inline constexpr uint32_t kItemCodeOffset = 14;
inline constexpr uint32_t kItemFlagsOffset = 18;
inline constexpr uint32_t kItemValueOffset = 22;
inline constexpr int32_t kItemRangeStart = 0x10000;
inline constexpr int32_t kItemEntryLimit = 65000;
inline constexpr int32_t kItemVisited = 0x2000;
inline constexpr int32_t kCharacterChangedMark = INT32_MIN;  // bit 31 of tag 127
// Chains of items nest one walk per link. A level takes 640 bytes of stack in a Release build
// and 2.5 KB under the sanitizers (measured over a chain of 400 links): 500 levels take about
// 320 KB and 1.2 MB.
inline constexpr int32_t kMaxEquivalenceDepth = 500;

// Carries a metric change of the character with the font code (-1: every item applies from its
// key character) to its equivalents, through the items (an MList of MEItems).
void applyEquivalences(ObjRef items, ObjRef font, ObjRef manager, int32_t changedCode);
// Carries every kerning pair of the font to the pairs of the classes holding its two codes.
void applyKerningEquivalences(ObjRef leftItems, ObjRef rightItems, ObjRef font, ObjRef manager, bool create);
// Carries one pair (font codes) to the other pairs of the classes i whose left class i holds the
// left code and right class i the right one. A pair is stored only where it exists already,
// unless create is set.
void carryKernPair(ObjRef leftItems, ObjRef rightItems, ObjRef font, ObjRef manager, int32_t left, int32_t right,
                   Fixed amount, bool create);

// Appends first..last (in either order, each taken as 16 bits) to the item: one entry for a
// single code, two entries for two or more codes (the first marked as a range start when there
// are codes between them). Raises 11504 (value 0x00C80008) when the item already holds more than
// 65000 entries.
void addMEItemRange(ObjRef item, int32_t first, int32_t last);
// The item's ranges as the files and the dialog show them (MEItem::GetRangeText).
std::string meItemRangeText(ObjRef item);
// Whether the item's own code or any of its ranges holds the code (the flags are not consulted).
bool itemCoversCode(ObjRef item, int32_t code);
// The class initialiser: the shared bit set of MEItem::MergeRanges.
void initMEItemClass(SelectorValue, ClassId);
