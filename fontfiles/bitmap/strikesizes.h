// The strikes of a document as point sizes: a document keeps its bitmap fonts as a list of strikes
// (document value 5), one BitmapFont per pixel size (value 18), and shows and takes them as a list
// of point sizes at 96 pixels an inch. Here the size-list text, its check in the dialogs, dialog
// 171 that edits it, making the strikes a list asks for (and removing the others), and a strike's
// extents.
//
// Sizes outside 1..255 name no strike: they are passed over wherever a list is turned into strikes.
#pragma once
#include <cstdint>

#include "runtime/core/object.h"

inline constexpr int32_t kBitmapSizesDialog = 171;
inline constexpr int32_t kRemoveStrikesCaution = 301;
inline constexpr int32_t kDefaultSizesList = 205;
inline constexpr int32_t kSizesListMaximum = 255;

// The point sizes of the document's strikes in list order, joined by commas (capacity bytes with
// the terminating zero).
void formatBitmapSizes(ObjRef document, char* text, int32_t capacity);
bool hasBitmapStrikes(ObjRef document);

// The text of a dialog item is empty or a list of at most 255 sizes of 1..255, none repeated;
// otherwise message 48/10 is shown and the answer is false.
bool validateSizeListItem(int32_t item);
// The validator of dialog 171: the size item when the dialog ends with OK.
bool checkBitmapSizesField(int32_t item);

// Dialog 171: the size list of the document's strikes (or the default list of 'STR#' 205 when it
// has none); OK makes the strikes the list asks for and removes the others, after asking.
void runBitmapSizesDialog(ObjRef document);

// Makes the strikes of the point sizes the font's document lacks and fills them, then completes
// the characters missing from every listed strike. With remove, the strikes of sizes not listed go
// (after a caution, asked once: its cancel keeps them all). Sizes outside 1..255 are ignored.
void addMissingBitmapStrikes(ObjRef font, const int16_t* sizes, int32_t count, bool remove);
// The same from a size-list text (at most 255 values); a non-empty text that is not a list changes
// nothing.
void addMissingBitmapStrikesFromText(const char* text, ObjRef font, bool remove);

// Values 143 and 145 of the strike become the highest image top and the lowest image bottom of
// its characters (the descent positive), at least its ascent and descent; the strike is posted
// under "DictChanged" when they differ from these.
void recomputeStrikeExtents(ObjRef strike);

// The editor's bitmap windows: those showing a strike of the pixel size close before the strike
// goes. Nothing to close until the editor has windows.
struct BitmapWindowServices {
    void (*closeBitmapWindowOfSize)(ObjRef document, int32_t pixelSize);
};
BitmapWindowServices& bitmapWindowServices();
