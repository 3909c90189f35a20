// The outline swept by a flat pen: a nib spanned by a main vector (half the nib along the pen
// angle) and a short thickness vector. Each side of the stroke is a copy of the path translated
// by a corner of the nib (a translated cubic is exact, so nothing is fitted); where the path's
// tangent turns through the pen's direction the side changes corner with a straight edge across
// the nib. A segment tag, when not 0, is the stroke width at the segment's end: the main vector
// there is half of it along the pen.
#pragma once
#include <cstdint>

#include "outlineops/engine/pathset.h"

// The tag that marks join records until splitOutlineCrossings clears every tag.
inline constexpr int32_t kNibJoinTag = 0x10000;

// A new set with the stroke outline of every contour of the set (whose curves are split where
// they run parallel to the vectors).
PathSet* strokeWithFlatPen(PathSet* set, FixedPoint mainVector, FixedPoint thicknessVector, bool joins);
// Splits each segment where its tangent is parallel to v (at most at two parameters).
void splitAtPenParallels(PathSetContour* contour, FixedPoint v);
// Splits segments where the contour crosses itself; every tag is 0 afterwards. With stopAtJoins
// the walks stop at join records. Raises 8202 when the splits run away.
void splitOutlineCrossings(PathSetContour* contour, bool stopAtJoins);
