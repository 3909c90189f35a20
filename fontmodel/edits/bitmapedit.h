// The end of a bitmap tool's stroke on a bitmap character: a preview drawn into the tool's working
// bitmap, the character's image marked again, or its floating selection merged into the image as
// one undoable command.
#pragma once
#include "geometry/math/transformrecord.h"
#include "runtime/core/object.h"

// The name index of the merge command.
inline constexpr int32_t kNameMergeBitmapSelection = 1013;

// character: a bitmap character (its image tag 7, a WqBitmap; its floating selection tag 155).
// clip: null for the character's strike, 8 ems either side of the origin and from the strike's
// lowest image bottom to its highest image top. With a working bitmap the selection (if any) is
// ORed into it inside the clip, out gets the rectangle drawn (or the working bitmap's marked
// rectangle) and the working bitmap is marked at its bounds when showBounds is set. Without a
// selection the image is marked (or unmarked) and the character posted under "DictChanged".
// Otherwise the selection is ORed into a copy of the image inside the clip, and the copy (trimmed,
// marked at its bounds when showBounds is set) replaces the image and the selection goes, by a
// command the document manager performs; out gets the copy's marked rectangle. out may be null.
void commitBitmapToolEdit(ObjRef character, ObjRef docMan, bool showBounds, ObjRef working, const FixedRect* clip,
                          FixedRect* out);
