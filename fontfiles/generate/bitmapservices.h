// The bitmap-font services the generate dialog and driver call: the strikes' sizes, the size-list
// check and the making of strikes (fontfiles/bitmap/strikesizes.h), and the Windows font library
// writer (fontfiles/bitmap/fonlibrary.h).
#pragma once
#include <cstdint>

#include "runtime/core/object.h"

struct BitmapFontServices {
    // The sizes of the font's strikes as a list text (capacity bytes with the zero).
    void (*formatBitmapSizes)(ObjRef font, char* text, int32_t capacity);
    // Checks a dialog's size-list text item: empty, or at most 255 sizes of 1..255; otherwise
    // message 48/10 and false.
    bool (*validateSizeListItem)(int32_t item);
    // Makes the strikes of the sizes the font's document lacks (remove: also drops the others).
    void (*addMissingBitmapStrikes)(ObjRef font, const int16_t* sizes, int32_t count, bool remove);
    // Writes the Windows font library of the document's strikes; false when no writer is there.
    bool (*writeWindowsFontLibrary)(ObjRef document, const int16_t* sizes, int32_t count);
};

BitmapFontServices& bitmapFontServices();

// Parses a size-list text (1..255 each): true with the sizes ascending; count is at most
// capacity. False for an empty or faulty text.
bool parseSizeList(const char* text, int16_t* sizes, int32_t capacity, int32_t& count);
