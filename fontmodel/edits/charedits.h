// Undoable character edits: the layer between the outline editor and the character model.
//
// Every change a user makes to a character's outline, template images, hints, guides, origin,
// width or alignment zones goes through here in one of two ways:
// - A command builder makes a recording command (TDictCmd) holding, for each part of the character
//   the edit replaces, the changed copy, followed by a change notice. The document manager performs
//   it: the records swap the copies in, undoing swaps the old parts back. A builder never changes
//   the character, and on a failure it disposes of what it made and still owns (never a command or
//   working copy the caller gave) and lets the failure go on.
// - An in-place operation changes the object it is given: a working copy (duplicateCharacter)
//   whose changed parts the caller records, or an EDictCommand standing for the character, which
//   reads from its own working copy and records every store. So each operation stores a changed
//   part back (Object::SetObject on its tag, then Object::TagChanged), even when the stored object
//   is the one it read.
//
// Part kinds (HitRecord::kind, and what a drag moves) are 32-bit values compared for equality: -1
// nothing, 0 the selection, 1 the whole character, or the handle of the well-known name of a
// character tag (hitnames.h): 156 the outline's points, 7 a template image or its box handles,
// 2 the origin, 184 the width line, 135 a guide, 131 hints, 186 the font's alignment-zone edges,
// and the sum of the kinds of 7 and 156 for the selection of both layers.
#pragma once
#include <cstdint>

#include "fontmodel/characters/duplicate.h"
#include "fontmodel/selectors.h"
#include "geometry/editing/pointref.h"
#include "geometry/math/transformrecord.h"
#include "runtime/core/object.h"

// Name indices by which the menus name the commands.
inline constexpr int32_t kNameRemoveOverlap = 410;
inline constexpr int32_t kNameCleanUp = 420;
inline constexpr int32_t kNameAlignPoints = 460;
inline constexpr int32_t kNameRoundToGrid = 465;
inline constexpr int32_t kNameRetractHandles = 480;
inline constexpr int32_t kNameSelectionToEnd = 790;
inline constexpr int32_t kNameSelectionToStart = 800;
inline constexpr int32_t kNameSelectionTowardEnd = 810;
inline constexpr int32_t kNameSelectionTowardStart = 820;

// The clean-up's refit level when preference 21 holds none of 1..5.
inline constexpr int32_t kDefaultCleanupLevel = 2;

// ---- Command builders: each answers a new command (count 0) whose value is the document manager ----

ObjRef makeAlignPointsCommand(ObjRef character, ObjRef docMan, Fixed value, bool axis);
ObjRef makeRetractHandlesCommand(ObjRef character, ObjRef docMan);
// Null, and no command made, when the outline has no closed contour.
ObjRef makeRemoveOverlapCommand(ObjRef character, ObjRef docMan, bool allContours);
// Feeds the contours to clean up (every contour, or those with a selected node) to the path engine
// and puts its result back as new contours (selected unless allContours). With nothing to clean up
// (or no engine) the command swaps in an equal copy.
ObjRef makeOutlineCleanupCommand(ObjRef character, ObjRef docMan, bool allContours);
// Removes the selected nodes or references (openContours: cutting contours open at the removed
// nodes), the selected hints and the selected template images. With selected hints the answer is
// a MultiDoCommand: stem widths withdrawn, the parts swapped, stem widths registered, a general
// notice.
ObjRef buildDeleteCommand(ObjRef character, bool openContours, ObjRef docMan, int32_t nameIndex);
// A drag: applyDragTransform on a working copy (the one given, or a duplicate made and disposed
// of here), then the moved parts recorded in the given command or a new one. joinDistance >= 0
// joins open contours whose ends came that close. Null for a zone drag without a given command
// (the zones move in place on the font).
ObjRef transformCharacterUndoably(ObjRef character, ObjRef workingCopy, int32_t kind, PointReference reference,
                                  const TransformRecord& matrix, Fixed joinDistance, ObjRef docMan, ObjRef command,
                                  int32_t nameIndex);

// ---- In-place operations (on a character or an EDictCommand standing for one) ----

// The grid command's settings as the views keep them (11 bytes).
struct GridSettings {
    double grid;        // grid size in character units
    uint16_t options;   // the modifier state; bit 1 puts the handles on the grid too
    uint8_t allPoints;  // every node, not only the selected ones
};

bool roundCharacterToGrid(ObjRef character, const GridSettings& settings);
bool moveSelectionForward(ObjRef character);
bool moveSelectionToEnd(ObjRef character);
bool moveSelectionBackward(ObjRef character);
bool moveSelectionToStart(ObjRef character);
void correctCharacterDirections(ObjRef character, bool reverse);
bool splitCharacterComposites(ObjRef character, bool* splitAll);
bool setPointKindInOutline(ObjRef character, uint16_t options, HitRecord* hit);
int32_t getSelectionDirection(ObjRef character);
void setSelectionDirection(ObjRef character, int32_t direction);
// Moves the part the kind names; answers whether the hints moved with the outline.
bool applyDragTransform(ObjRef character, int32_t kind, PointReference reference, const TransformRecord& matrix,
                        ObjRef characterList);
// The pen and point tools: extends an open contour, else inserts a node on the nearest segment
// (inserted := true), else (when allowed) starts a new contour. Answers a working copy holding the
// new outline, or null when the click changed nothing.
ObjRef placePathPointEdit(ObjRef character, Fixed x, Fixed y, uint16_t options, bool reshapeEnd, bool allowNewContour,
                          HitRecord* hit, bool* inserted);

// ---- Editor queries and drawing ----

// Filled by countSelection.
struct SelectionInfo {
    SelectionTally tally;  // its bounds pointer is set to pointBounds
    FixedRect pointBounds;
    FixedRect referenceBounds;
    FixedRect templateBounds;
    FixedRect zoneBounds;
    FixedRect hintBounds;
    FixedRect unionBounds;
    uint16_t pointCount;
    uint16_t referenceCount;
    uint16_t templateCount;
    uint16_t zoneCount;
    uint16_t hintCount;
    uint16_t referenceIndex;  // the last selected reference (kept when none is)
    uint16_t templateIndex;   // the last selected template image (kept when none is)
};

// Mask bits of countSelection.
inline constexpr int32_t kCountPoints = 0x1;
inline constexpr int32_t kCountReferences = 0x2;
inline constexpr int32_t kCountTemplates = 0x4;
inline constexpr int32_t kCountZones = 0x8;
inline constexpr int32_t kCountHints = 0x1F0;
inline constexpr int32_t kCountEverything = 0x1FF;

uint16_t countSelection(ObjRef character, SelectionInfo* info, int32_t mask);
// Layers bits: 0x1 hints, 0x2 the width line, 0x8 alignment zones. Operation 5 never reports the
// origin; operation 6 reports only outline and template hits.
bool hitTestCharacter(ObjRef character, const FixedRect& pick, int32_t flags, int32_t operation, int32_t layers,
                      HitRecord* hit);
void marqueeSelectInCharacter(ObjRef character, const FixedRect& marquee, bool extend, int32_t markMode,
                              FixedRect* area);
void drawCharacterMarks(ObjRef character, ObjRef view, int32_t markMode, FixedRect* area);
bool getDragReference(ObjRef character, int32_t kind, PointReference reference, FixedPoint* first, FixedPoint* second,
                      FixedPoint* third);
void drawDragFeedback(ObjRef character, int32_t kind, PointReference reference, const TransformRecord& matrix,
                      int32_t markMode, FixedRect* area, int32_t extra);
// Flags 0x1: the outline's nodes; 0x2: the origin lines, the width, the font's ascent and descent,
// then the guides character's guides. Point's x and y are written only for an axis that snaps.
bool snapDragPoint(ObjRef character, ObjRef guidesCharacter, Fixed tolerance, Fixed x, Fixed y, FixedPoint* point,
                   int32_t flags);
