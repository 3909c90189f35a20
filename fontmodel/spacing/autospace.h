// Automatic spacing: advance widths (and on request side bearings) set so that most kerning
// becomes unnecessary. An optional shape pass centres each character's ink in a width derived
// from its profile; then the kerning engine runs over the left and right sets with its results
// collected aside, and each left character's width moves by the amount most of its pairs agree
// on. Digits can be given one common width and blank characters get a space width.
//
// The settings record (preference record 37), little-endian, 538 bytes: the first 536 bytes laid
// out as the automatic kerning record (autokern.h) with these meanings: left set 9 + kind (10),
// right set 15 + kind (16), signs 1 widening only, 2 narrowing only, 3 both; byte 22 gives all
// digits one width (1); then 536 u8 set side bearings from the shape first (0) and 537 u8 allow
// overlap (1).
//
// FLArray (a Sortable) holds the vote: field candidateWindow (Fixed, 14), the window of the last
// count; elements of 24 bytes: candidateValue, windowLow, windowHigh (Fixed), neighbourCount,
// neighboursAtOrBelow, candidateKind (i32; 0 an amount, 1 amount + window, 2 amount - window).
// Array::Sort with order 1 sorts by count descending, kind ascending, at-or-below descending,
// then value ascending; any other order by value ascending. Both sorts keep the order of equal
// elements.
#pragma once
#include <cstdint>
#include <vector>

#include "fontmodel/spacing/autokern.h"
#include "runtime/core/preferencenumbers.h"

inline constexpr int32_t kAutoSpaceSettingsSize = 538;
inline constexpr int32_t kAutoSpaceDialog = 151;
inline constexpr int32_t kSpaceSideBearingsOffset = 536;
inline constexpr int32_t kSpaceOverlapOffset = 537;
inline constexpr uint32_t kCandidateWindowOffset = 14;
// 1/15 as 16.16: how far the ink may reach past the width when overlap is allowed.
inline constexpr Fixed kOverlapFraction = fixedFromRaw(0x1111);

struct SpacingCandidate {
    Fixed candidateValue;
    Fixed windowLow;
    Fixed windowHigh;
    int32_t neighbourCount;
    int32_t neighboursAtOrBelow;
    int32_t candidateKind;
};
static_assert(sizeof(SpacingCandidate) == 24);

void setDefaultAutoSpaceSettings(uint8_t* record);

void autoSpace(ObjRef font, uint8_t* settings, bool keep);
void autoSpaceDialogChanged(int32_t phase, int32_t item);
void runAutoSpace(AutoKernState& state, const uint8_t* settings);
// The working copy of the settings (mode 5: the defaults with left kind 0, right kind 1, side
// bearings off, overlap on and the settings' target).
void autoSpaceWorkingCopy(const uint8_t* settings, uint8_t* copy);
// The vote over one left character's collected pairs.
void spaceFromCollectedKerns(int32_t leftCode, const std::vector<Fixed>& amounts, AutoKernState& state);
Fixed pickSpacingWidth(ObjRef list, Fixed width, Fixed rightEdge, Fixed* change, Fixed fraction);

// The candidates of a list, and a list made from them (tests).
std::vector<SpacingCandidate> spacingCandidates(ObjRef list);
