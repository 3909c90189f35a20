/*
 * Holds the one table of bitmap-font functions that generation code calls through, and the
 * size-list parser behind the dialog check. The table starts with entries that make no strikes and
 * write no library. bitmapFontServices hands out a mutable reference, so an entry replaced there
 * takes effect for later callers.
 */
#include "fontfiles/generate/bitmapservices.h"

#include <algorithm>

#include "fontfiles/generate/generate.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/numbertext.h"

namespace {

constexpr int32_t kSizeListCapacity = 256;

void noStrikeSizes(ObjRef, char* text, int32_t capacity) {
    if (capacity > 0) text[0] = '\0';
}

bool checkSizeListItem(int32_t item) {
    char text[kSizeTextCapacity] = "";
    readDialogItemText(item, text, static_cast<int32_t>(sizeof text));
    // Empty text passes here because parseSizeList answers false for it.
    if (text[0] == '\0') return true;
    int16_t sizes[kSizeListCapacity];
    int32_t count = 0;
    // The array holds 256 sizes so that a list of 256 still parses and is then refused by the
    // count.
    if (parseSizeList(text, sizes, kSizeListCapacity, count) && count <= 255) return true;
    showMessage(48, 10);
    return false;
}

void addNoStrikes(ObjRef, const int16_t*, int32_t, bool) {}

bool noWindowsFontLibrary(ObjRef, const int16_t*, int32_t) { return false; }

BitmapFontServices gBitmapFontServices{&noStrikeSizes, &checkSizeListItem, &addNoStrikes, &noWindowsFontLibrary};

}  // namespace

BitmapFontServices& bitmapFontServices() { return gBitmapFontServices; }

bool parseSizeList(const char* text, int16_t* sizes, int32_t capacity, int32_t& count) {
    count = 0;
    if (text == nullptr || text[0] == '\0' || capacity <= 0) return false;
    size_t parsed = 0;
    if (parseNumberList(text, sizes, static_cast<size_t>(capacity), parsed, true) != 0) return false;
    // Keeps the count inside the caller's array.
    count = static_cast<int32_t>(std::min<size_t>(parsed, static_cast<size_t>(capacity)));
    return count > 0;
}
