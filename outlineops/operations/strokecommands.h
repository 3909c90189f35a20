// The path offset and expand-stroke commands of the character views: a modal dialog with the
// remembered settings, then a step on every selected character that loads the chosen contours
// into the path engine, offsets or strokes them, simplifies the result and puts it back into
// the outline. The outline and the style change only once the engine has succeeded.
#pragma once
#include <cstdint>

#include "runtime/core/preferencenumbers.h"
#include "runtime/core/types.h"

inline constexpr int32_t kOffsetPathDialog = 136;
inline constexpr int32_t kExpandStrokeDialog = 143;
inline constexpr int32_t kCapMenu = 121;
inline constexpr int32_t kJoinMenu = 122;
inline constexpr int32_t kNameOffsetPath = 390;
inline constexpr int32_t kNameExpandStroke = 400;

// Options of offsetSelectedContours.
inline constexpr int32_t kOffsetKeepWidth = 0x8;
inline constexpr int32_t kOffsetKeepHeight = 0x10;
inline constexpr int32_t kOffsetAllContours = 0x1000;

// Preference record 39, as stored (7 bytes, machine byte order).
struct OffsetPathSettings {
    Fixed amount;  // user units, -1000..1000
    uint8_t correctDirections;
    uint8_t keepHeight;
    uint8_t keepWidth;
};
// Preference record 40 (18 bytes).
struct ExpandStrokeSettings {
    Fixed width;              // user units, 0..1000
    Fixed calligraphicWidth;  // user units, 0..1000
    Fixed angle;              // degrees, -360..360
    uint16_t kind;            // 4 pen stroke, 5 calligraphic pen
    uint16_t capItem;         // pop-up entry of menu 121: 1 butt, 2 rounded, 3 square
    uint16_t joinItem;        // pop-up entry of menu 122: 1 miter, 2 rounded, 3 bevel
};
inline constexpr int32_t kOffsetPathSettingsSize = 7;
inline constexpr int32_t kExpandStrokeSettingsSize = 18;

OffsetPathSettings defaultOffsetPathSettings();
ExpandStrokeSettings defaultExpandStrokeSettings();
OffsetPathSettings readOffsetPathSettings(const uint8_t* record);
void writeOffsetPathSettings(uint8_t* record, const OffsetPathSettings& settings);
// Values the dialog does not check come back to a form the step can use: a cap or join entry
// outside 1..3 becomes 2, a kind other than 4 or 5 becomes 4.
ExpandStrokeSettings readExpandStrokeSettings(const uint8_t* record);
void writeExpandStrokeSettings(uint8_t* record, const ExpandStrokeSettings& settings);

// The dialogs: true when confirmed (the settings then hold what the user chose). With remember
// clear the defaults are shown.
bool runOffsetPathDialog(ObjRef view, OffsetPathSettings& settings, bool remember);
bool runExpandStrokeDialog(ObjRef view, bool allPoints, ExpandStrokeSettings& settings, bool remember);

// The menu commands 390 and 400 of a view.
void commandOffsetPath(ObjRef view);
void commandExpandStroke(ObjRef view);

// The per-character steps (character: the edit command standing for it).
struct OffsetPathStep {
    OffsetPathSettings settings;
    bool allPoints;
};
struct ExpandStrokeStep {
    ExpandStrokeSettings settings;
    bool allPoints;
};
void applyOffsetPathToCharacter(ObjRef character, const OffsetPathStep& step);
void applyExpandStrokeToCharacter(ObjRef character, const ExpandStrokeStep& step);

// distance: internal units, negated (the offset is -distance); join choice 0 miter, 1 round,
// else bevel. True when a contour was offset.
bool offsetSelectedContours(ObjRef character, Fixed distance, int32_t options, int32_t joinChoice);
// Cap and join codes 0, 1, 2 (pop-up entry - 1). True when a contour was stroked.
bool strokeSelectedContours(ObjRef character, Fixed width, int32_t capCode, int32_t joinCode, bool allContours);
int32_t popupItemToStyleCode(int32_t item);
int32_t popupItemToJoinCode(int32_t item);

// Until the editor's views serve them: the editor-view entries that run a step on the selected
// characters (the view stands for its document manager) and answer the edit mode.
void installSelectionSteps();
