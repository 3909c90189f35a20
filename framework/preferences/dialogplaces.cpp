/*
 * Keeps dialog positions in a table of six-byte entries inside the preference block, so they last
 * as long as that block is kept. Placing and remembering both find an entry by a linear search on
 * its key, and neither holds state of its own.
 */
#include "framework/preferences/dialogplaces.h"

#include "framework/preferences/preferences.h"
#include "platform/drawing/tbxregion.h"

namespace {

constexpr int32_t kPlacesOffset = 4240;
constexpr int32_t kEntrySize = 6;

uint8_t* entry(int32_t index) { return preferenceBlock() + kPlacesOffset + index * kEntrySize; }

int16_t keyAt(int32_t index) { return static_cast<int16_t>(readLE16(entry(index))); }

int32_t findKey(int16_t key) {
    for (int32_t i = 0; i < kDialogPlaceCount; ++i)
        if (keyAt(i) == key) return i;
    return -1;
}

}  // namespace

bool rememberedDialogPlace(int16_t key, TbxPoint16& place) {
    // Key 0 marks free entries, so searching for it would match one and return whatever position
    // bytes it still holds.
    if (key == 0) return false;
    const int32_t i = findKey(key);
    if (i < 0) return false;
    // The signed cast brings back negative coordinates: -20 is stored as 65516 and read as -20
    // again.
    place.v = static_cast<int16_t>(readLE16(entry(i) + 2));
    place.h = static_cast<int16_t>(readLE16(entry(i) + 4));
    return true;
}

void placeRememberedDialog(int16_t key, TbxWindow window) {
    TbxPoint16 place{0, 0};
    if (window != 0 && rememberedDialogPlace(key, place)) TbxWindowMove(window, place.h, place.v, false);
}

void rememberDialogPlace(int16_t key, TbxWindow window) {
    const TbxWindowRecord* record = window != 0 ? TbxWindowRecordOf(window) : nullptr;
    if (key == 0 || record == nullptr || record->contentRegion == 0) return;
    int32_t i = findKey(key);
    // Searching for key 0 finds the first free entry, since findKey scans upwards.
    if (i < 0) i = findKey(0);
    if (i < 0) return;
    const TbxRect16 content = TbxRegionBounds(record->contentRegion);
    writeLE16(entry(i), static_cast<uint16_t>(key));
    writeLE16(entry(i) + 2, static_cast<uint16_t>(content.top));
    writeLE16(entry(i) + 4, static_cast<uint16_t>(content.left));
}
