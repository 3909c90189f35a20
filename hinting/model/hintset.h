// A character's hint set (character tag 131): a CharHint holding the five hint lists by kind
// (0 x-edge stems, 1 y-edge stems, 2 x-edge serifs, 3 y-edge serifs, 4 diagonals; null until
// made), the origin (1 automatic, 2 hand-made or imported, 0 new) and the hint settings word.
//
// Settings word: 0x1 stems (and ghost hints), 0x2 serifs, 0x4 diagonals; 0xF8 the order of
// y-edge hints and 0x1F00 of x-edge hints (by width cluster, width ascending, width descending,
// lower edge ascending, upper edge descending); 0x1E000 and 0x1E0000 which edge of a y- or x-edge
// hint comes first (measured from the centre of the character's bounds, or from its bottom and
// left side).
#pragma once
#include "hinting/selectors.h"
#include "runtime/containers/array.h"
#include "runtime/core/object.h"

inline constexpr int32_t kDefaultHintSettings = 0x2210F;
inline constexpr int32_t kHintListKinds = 5;
inline constexpr uint16_t kOriginAutomatic = 1;
inline constexpr uint16_t kOriginHandMade = 2;

inline constexpr uint32_t kCharHintOriginOffset = 14;
inline constexpr uint32_t kCharHintSettingsOffset = 16;

// The list class of a kind.
ClassId hintListClass(int32_t kind);

inline ObjRef hintList(ObjRef hintSet, int32_t kind, bool create = true) {
    if (hintSet == kNullObject) return kNullObject;
    return send(sel::CharHint::GetList, hintSet, kind, create ? 0 : 1);
}
// The list of the kind without changing the set: CharHint::GetList raises the set's element count
// even when it makes nothing, so code that only reads a set stored in a character (or kept by a
// command for undo) reads through this.
inline ObjRef storedHintList(ObjRef hintSet, int32_t kind) {
    if (hintSet == kNullObject || kind < 0 || kind >= arrayCount(hintSet)) return kNullObject;
    return hintList(hintSet, kind, false);
}
// hintList, making a missing list with room for records records, so that that many go in without
// moving it (a glyph's stems added at once as it is read).
ObjRef hintListWithRoom(ObjRef hintSet, int32_t kind, int32_t records);
inline int32_t hintSettingsOf(ObjRef hintSet) { return send(sel::CharHint::GetSettings, hintSet); }
inline uint16_t hintOriginOf(ObjRef hintSet) { return send(sel::CharHint::GetOrigin, hintSet); }

// The references edges are ordered from, and whether the farther edge comes first, as the
// settings word asks for x edges (vertical stems) and for y edges. The side chosen for x edges
// is the left side of the bounds.
Fixed xEdgeReference(const FixedRect& bounds, int32_t settings);
bool xEdgeFarFirst(int32_t settings);
Fixed yEdgeReference(const FixedRect& bounds, int32_t settings);
bool yEdgeFarFirst(int32_t settings);

// The instance side of CharHint (the class side, automatic hinting, is autohint's).
void registerCharHintSet(ClassBuilder& b);
