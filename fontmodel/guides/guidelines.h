// Guide lines: the horizontal and vertical lines a character (tag 135) holds for points to snap
// to. The document's guide character holds the guides every character shares.
//
// Data of a Guidelines (an Array): horizontal count h (u16, 12), vertical count v (u16, 14);
// elements are one Fixed each: first the h horizontal guides (their y), then the v vertical
// guides (their x), each group in the order of adding.
//
// A guide reference is 0..h-1 for a horizontal guide, h..h+v-1 for a vertical one, and two
// references name the axis lines, which are not stored but always there for hit testing and
// dragging: kGuideVerticalAxis (x = 0) and kGuideHorizontalAxis (y = 0). So at most 254 guides
// are stored; adding one more stores nothing. A guide is drawn from -1000 to +1000 units along
// its length.
//
// The database reader refuses guides whose counts do not add up to the element count (or exceed
// 254), so every reference below h + v names a stored guide.
#pragma once
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kGuidesHorizontalOffset = 12;
inline constexpr uint32_t kGuidesVerticalOffset = 14;
inline constexpr int32_t kGuideVerticalAxis = 254;
inline constexpr int32_t kGuideHorizontalAxis = 255;
inline constexpr int32_t kMaxGuides = 254;
inline constexpr Fixed kGuideHalfSpan = fixedFromInt(1000);

inline int32_t horizontalGuideCount(ObjRef guides) { return readField<uint16_t>(guides, kGuidesHorizontalOffset); }
inline int32_t verticalGuideCount(ObjRef guides) { return readField<uint16_t>(guides, kGuidesVerticalOffset); }

// The stored position of a reference and its direction, and the line's rectangle through the
// matrix (null: none): the point (value, value) is mapped, the answer is its y for a horizontal
// line and its x for a vertical one; the rectangle is the mapped point widened to -1000..+1000
// along the line. The axis references give 0.
Fixed guideLineRect(ObjRef guides, int32_t reference, const TransformRecord* matrix, FixedRect* rect);

// The counts agree with the element count: the class's invariant check.
bool guideCountsAgree(ObjRef guides);

// ---- Array operations of the hint code, over lists whose elements start with a flag word ----

// The first element whose first byte has bit 0 set; its index goes to index.
bool firstFlaggedElement(ObjRef array, int16_t* index);
// How many elements have bit 0 of their first byte set; 0 for null.
int32_t countFlaggedElements(ObjRef array);
// Copies every element of source in index order into buffer and sends
// GenericHint::AddHintOrdered (a, b, buffer) to destination.
void addHintsFromGuidelines(ObjRef source, ObjRef destination, ObjRef a, int32_t b, void* buffer);
