// Automatic hint finding: a character's outline reduced to straight segments in eight direction
// classes (a CharVect of HintVect lists), opposite segments paired into stems, pairs of stems
// into serifs, opposite slanted segments into diagonals, then filtered and capped, with ghost
// hints at the zones of the character's top and bottom.
//
// Direction classes: 0 up, 1 down, 2 left, 3 right (within the angle tolerance), 4 up-right,
// 5 down-right, 6 down-left, 7 up-left; 0xFFFF for a segment shorter than em / 100.
#pragma once
#include "hinting/model/hintlists.h"

inline constexpr int32_t kNoDirection = 0xFFFF;
inline constexpr Fixed kAutoHintAngleTolerance = 5 * kFixedOne;

// The direction class of a segment; one shorter than minimumLength (taxicab) has none. A CharVect
// is built with em / 100 of the character's font.
int32_t segmentDirectionClass(const HintSegment& segment, Fixed tolerance, Fixed minimumLength);

// A new hint set of the character's outline (origin 1, the given settings); the caller owns it.
ObjRef newHintSetForCharacter(ObjRef character, int32_t settings);
ObjRef newCharVectFromCharacter(ObjRef character);
void findStemHints(ObjRef character, ObjRef charVect, int32_t kind, ObjRef hintSet);
void findSerifHints(ObjRef character, int32_t kind, ObjRef hintSet);
void findDiagonalHints(ObjRef character, ObjRef charVect, ObjRef hintSet);
void filterAutomaticHints(ObjRef character, ObjRef hintSet);

// CharHint::NewForCharacter.
void registerCharHintFinding(ClassBuilder& b);
