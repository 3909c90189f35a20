// The program's layer over the toolbox resource calls: resources by type text and id or by name,
// the indexed string look-up (item n of 'STR#' list m, with a one-entry position cache), the
// StoredClass atom, and region bounds as 16.16 rectangles.
//
// Look-ups never raise. Each can answer a result word: 0 after a success, 3 when the resource or
// the string was not found (getNamedResource: the toolbox layer's resource result). Resource data
// is as stored: big-endian.
#pragma once
#include "platform/base/tbxresources.h"
#include "runtime/core/object.h"

inline constexpr int16_t kLookupNotFound = 3;

// The resource of a type given as four characters ("STR#") and an id, from any open resource
// file; 0 with result word 3 when there is none.
TbxHandle loadResource(const char* typeText, int16_t id, int16_t* result = nullptr);
// The resource of that type and id from any open resource file; a missing one raises the
// resource layer's result (-192 when it gives none), answering 0 when no frame is installed.
TbxHandle loadResourceOrRaise(TbxFourCC type, int16_t id);
// The resource of a type and a name (zero-terminated); 0 when the toolbox layer finds none, and
// the result word is the layer's resource result.
TbxHandle getNamedResource(const TbxFourCC* type, const char* name, int16_t* result = nullptr);

// Item index (from 1) of 'STR#' list listId as a zero-terminated text in buffer (at least 256
// bytes); answers the result word. Not found (no such list, an index below 1 or beyond the list,
// or an empty entry on the way, which ends every walk): an empty text and 3. steps, when given,
// receives how many entries the walk stepped over (tests of the position cache).
int16_t getIndexedString(char* buffer, int16_t listId, int16_t index, int32_t* steps = nullptr);
// Forgets the position cache (tests; a resource file that was changed under it).
void resetIndexedStringCache();

// The resource's data, and its counterparts.
uint8_t* resourceData(TbxHandle resource);
void unlockResource(TbxHandle resource);
void releaseResource(TbxHandle resource);

// Region bounds. A region record holds its size word, then its bounding box as two points
// (top, left) and (bottom, right), big-endian 16-bit values. Answers 0 when both corners are
// zero (or the block is too short for a box), else 1 with rects[0] the 16.16 rectangle spanned
// by the corners.
int32_t regionBoundsToFixedRects(TbxRegion region, FixedRect* rects);
// As above, then each rectangle's corners converted from port to canvas coordinates by the
// canvas hook and the rectangle rebuilt from them; answers the count.
int32_t getRegionBoundsInCanvas(TbxRegion region, FixedRect* rects, ObjRef canvas);
// The conversion from port to canvas coordinates that the graphics library installs; until
// then port and canvas coordinates are the same.
using PortToCanvasFn = void (*)(ObjRef canvas, FixedPoint* point);
void setPortToCanvasHook(PortToCanvasFn hook);

// StoredClass: an atom that denotes a class in stored data.
ObjRef newStoredClass(int32_t classNumber);
inline int32_t storedClassNumber(ObjRef storedClass) {
    return send(sel::StoredClass::ClassNumber, storedClass);
}
