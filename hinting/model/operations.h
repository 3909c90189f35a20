// Keeping a character's hint set, its font's width statistics and the automatic zones in step:
// automatic hinting of one character or a whole font, and adding and removing the widths of a
// hint set to and from the statistics.
//
// A character's tag 127 bit 2 says its automatic hints are up to date. Hand-made hint sets
// (origin bit 2) are never replaced. A font pass shows its progress and polls for a cancel once
// per character, before treating it, so a cancelled pass leaves every character hinted or not. Characters outside the encoding (negative codes) are
// hinted but never counted in the statistics or the zones.
#pragma once
#include "hinting/selectors.h"
#include "runtime/core/object.h"

#include <vector>

inline constexpr int32_t kAutoHintsValid = 2;
inline constexpr int32_t kAutoHintTwoSweeps = 1;
inline constexpr int32_t kAutoHintRefresh = 2;

void autoHintCharacter(ObjRef character);
void autoHintFont(ObjRef font, int32_t flags);
int32_t getHintSettings(ObjRef character);
// The settings getHintSettings answers, with the stored set left as it is.
int32_t hintSettingsFor(ObjRef character);

void addHintSetWidths(ObjRef font, ObjRef hintSet);
class FontClusters;
// The same with the font's clusters found through clusters (a read adding glyph after glyph).
void addHintSetWidths(FontClusters& clusters, ObjRef hintSet);
void removeHintSetWidths(ObjRef font, ObjRef hintSet);
void addCharacterHintWidths(ObjRef character);
void removeCharacterHintWidths(ObjRef character);
void addListWidths(ObjRef font, ObjRef hintSet, int32_t listKind, int32_t clusterKind, bool skipGhosts);
void removeListWidths(ObjRef font, ObjRef hintSet, int32_t listKind, int32_t clusterKind);

void refreshHintConflicts(ObjRef hintSet, int32_t flags);
struct HintRecord;
// A read glyph's stems (x-edge, then y-edge, each in program order) into its new hint set, which
// holds no list yet: the same as making each kind's list with room for its stems
// (hintListWithRoom), addStemsOrdered into it, then addHintSetWidths and refreshHintConflicts
// with flag 8, each list written once. ordered is working room, as many records as the lists end
// with. A set that holds lists already takes those steps one by one.
void addReadGlyphStems(ObjRef hintSet, ObjRef character, int32_t settings, const std::vector<HintRecord> (&stems)[2],
                       FontClusters& clusters, std::vector<HintRecord> (&ordered)[2]);
void copyHintLists(ObjRef source, ObjRef target);
// Re-sorts the list by the settings; the list ends with as many records as the re-sorted list
// kept (a duplicate pair counts once).
void resortHintList(ObjRef list, ObjRef character, int32_t settings);
int32_t hintListCount(ObjRef hintSet, int32_t kind);
int32_t countFlaggedHints(ObjRef hintSet);
bool firstFlaggedHint(ObjRef hintSet, int32_t* kind, int32_t* index);
