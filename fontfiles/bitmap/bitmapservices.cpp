/*
 * Gathers the bitmap-font functions into one table of function pointers, reached through
 * bitmapFontServices(), and parses size lists given as text. The table is handed out by reference,
 * so replacing an entry changes it for the whole process.
 */
#include "fontfiles/generate/bitmapservices.h"

#include <algorithm>

#include "fontfiles/bitmap/fonlibrary.h"
#include "fontfiles/bitmap/strikesizes.h"
#include "fontmodel/model/tagged.h"
#include "runtime/core/numbertext.h"
#include "runtime/tags.h"

namespace {

// The strikes of the font's document.
void formatFontStrikeSizes(ObjRef font, char* text, int32_t capacity) {
    formatBitmapSizes(taggedObjectOf(font, tag::Document, cls::ZibDoc), text, capacity);
}

bool writeFontLibrary(ObjRef document, const int16_t* sizes, int32_t count) {
    writeWindowsFontLibrary(document, sizes, count);
    return true;
}

// Process-wide seam, filled at start-up.
BitmapFontServices gBitmapFontServices{&formatFontStrikeSizes, &validateSizeListItem, &addMissingBitmapStrikes,
                                       &writeFontLibrary};

}  // namespace

BitmapFontServices& bitmapFontServices() { return gBitmapFontServices; }

// True means at least one size was parsed; on false, count is 0.
bool parseSizeList(const char* text, int16_t* sizes, int32_t capacity, int32_t& count) {
    count = 0;
    if (text == nullptr || text[0] == '\0' || capacity <= 0) return false;
    size_t parsed = 0;
    if (parseNumberList(text, sizes, static_cast<size_t>(capacity), parsed, true) != 0) return false;
    // Clamped so that count cannot reach past the end of sizes.
    count = static_cast<int32_t>(std::min<size_t>(parsed, static_cast<size_t>(capacity)));
    return count > 0;
}
