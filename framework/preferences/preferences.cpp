/*
 * Holds the preference block as one static byte array and fills it with defaults on first use.
 * Accessors hand out either single values decoded by number or pointers straight into the array,
 * so a change made through a pointer is a change to the block itself. The reset runs a table of
 * initialisers and then writes the areas that table does not cover. The documents-changed flag
 * lives beside the block and is neither reset nor saved with it.
 */
#include "framework/preferences/preferences.h"

#include <cstring>

#include "fontfiles/bitmap/bmfontgenerator.h"
#include "fontfiles/truetype/sfntimport.h"
#include "fontmodel/blending/blending.h"
#include "fontmodel/spacing/autokern.h"
#include "fontmodel/spacing/autospace.h"
#include "fontmodel/naming/outputfiles.h"
#include "geometry/editing/outlineedit.h"
#include "postscript/export/exportcommand.h"
#include "postscript/multmast/description.h"
#include "runtime/core/fixed.h"
#include "runtime/io/resources.h"

#include <algorithm>

namespace {

constexpr int16_t kPreferenceTagList = 5010;

// Process-wide: the preferences and the documents-changed flag.
uint8_t gBlock[kPreferenceBlockSize];
// Tells ensureReset whether the block has been filled yet, so that a read before any load sees
// defaults and not zeros.
bool gResetDone = false;
bool gDocumentsChanged = false;

int32_t readI32(int32_t offset) { return static_cast<int32_t>(readLE32(gBlock + offset)); }
int16_t readI16(int32_t offset) { return static_cast<int16_t>(readLE16(gBlock + offset)); }
uint16_t readU16(int32_t offset) { return readLE16(gBlock + offset); }

// Stores the raw bits of a Fixed, which readI32 later returns unconverted.
void putFixed(uint8_t* at, Fixed value) { writeLE32(at, static_cast<uint32_t>(fixedRaw(value))); }

// ---- The defaults of the records this program has today, in the reset's order ----

void initArcTool(uint8_t* r) { writeLE16(r, 0); }

// The path offset settings: amount 20.0, correct directions.
void initOffsetPath(uint8_t* r) {
    putFixed(r, fixedFromInt(20));
    r[4] = 1;
    r[5] = r[6] = 0;
}

// The expand-stroke settings: width 20.0, pen width 100.0, angle 45.0, pen stroke, rounded caps
// and joins.
void initExpandStroke(uint8_t* r) {
    // The three Fixed values fill bytes 0 to 11 and the three words bytes 12 to 17, which makes up
    // the 18 bytes given in the table.
    putFixed(r, fixedFromInt(20));
    putFixed(r + 4, fixedFromInt(100));
    putFixed(r + 8, fixedFromInt(45));
    writeLE16(r + 12, 4);
    writeLE16(r + 14, 2);
    writeLE16(r + 16, 2);
}

void initExportMetrics(uint8_t* r) {
    writeLE16(r, 3);  // kerning and spacing
    writeLE16(r + 2, 1);  // the own metrics file
}

void initImportMetrics(uint8_t* r) {
    writeLE16(r, 1);
    r[2] = r[3] = r[4] = r[5] = 1;
}

void initMultmastRecord(uint8_t* r) {
    MultmastSettings multmast;
    initMultmastDefaults(multmast);
    // The struct's memory layout becomes the record's layout, so changing MultmastSettings changes
    // the meaning of blocks already saved. It has to fit the record's 274 bytes.
    std::memcpy(r, &multmast, sizeof multmast);
}

// The import-bitmaps options: bytes 1, 1, 1, 0, target 1, overwrite 1, a spare byte.
void initImportBitmaps(uint8_t* r) {
    r[0] = r[1] = r[2] = 1;
    r[3] = 0;
    writeLE16(r + 4, 1);
    r[6] = 1;
    r[7] = 0;
}

// The general preference record.
void initGeneral(uint8_t* r) {
    putFixed(r + 0, fixedFromInt(10));
    putFixed(r + 4, fixedFromInt(1));
    // 0x080E has bit 0x04 set and bit 0x20 clear, so preference 20 starts as 1 and preference 6 as
    // 0, while preference 15 returns the whole word, 2062.
    writeLE16(r + 8, 0x080E);
    writeLE16(r + 10, 1);
    writeLE16(r + 12, 8);  // undo depth
    writeLE16(r + 14, 4);  // pick distance in pixels
    for (int32_t i = 16; i <= 29; ++i) r[i] = 1;
    // Byte 26 is cleared after the loop has set it. Preference 11 therefore starts as 0, while 12,
    // 13 and 14, which read bytes 27, 29 and 28, start as 1.
    r[26] = 0;
    writeLE32(r + 30, 0);
    writeLE32(r + 34, 2);
}

void initPreference56(uint8_t* r) { clearLong(r); }

// The clean-up options: preference 5, preference 22, preference 21.
void initCleanup(uint8_t* r) {
    r[0] = 1;
    r[1] = 1;
    writeLE16(r + 2, 2);
}

// The automatic tracing settings: one overall setting of 5, preset 2, five 5s, both flags set.
void initAutoTrace(uint8_t* r) {
    const uint16_t words[8] = {4, 5, 2, 5, 5, 5, 5, 5};
    // Eight words take bytes 0 to 15, and the two flags below complete the 18-byte record.
    for (int32_t i = 0; i < 8; ++i) writeLE16(r + 2 * i, words[i]);
    r[16] = r[17] = 1;
}

// Records whose owners are still to come keep their bytes (the font information, hand-drawing,
// polygon, 3-D transform, print, set-metrics, transform and change-value settings).
constexpr PreferenceDefault kDefaults[] = {
    {256, 4, &initArcTool, nullptr},
    {260, 550, &setDefaultAutoKernSettings, nullptr},
    {810, 550, &setDefaultAutoSpaceSettings, nullptr},
    {1360, 8, &initOffsetPath, nullptr},
    {1636, 18, &initExpandStroke, nullptr},
    {1368, 264, &initExportEPSDefaults, nullptr},
    {1632, 4, &initExportMetrics, nullptr},
    {1654, 4, nullptr, nullptr},
    {1658, 28, nullptr, nullptr},
    {1686, 28, &setDefaultGenerateSettings, nullptr},
    {1714, 6, &initImportMetrics, nullptr},
    {1720, 262, &initTrueTypeImportDefaults, nullptr},
    {1982, 10, &initBlendFontsDefaults, nullptr},
    {1992, 2, [](uint8_t* r) { setDefaultEquivalenceSettings(r); }, nullptr},
    {1994, 274, &initMultmastRecord, nullptr},
    {2268, 10, nullptr, nullptr},
    {2278, 8, &initImportBitmaps, nullptr},
    {4192, 8, nullptr, nullptr},
    {kGeneralRecordOffset, 38, &initGeneral, nullptr},
    {3092, 274, nullptr, nullptr},
    {3366, 4, &initPreference56, nullptr},
    {3370, 4, &setDefaultBitmapFontSettings, nullptr},
    {3374, 542, nullptr, nullptr},
    {kCleanupRecordOffset, 4, &initCleanup, nullptr},
    {3920, 18, &initAutoTrace, nullptr},
    {3938, 242, nullptr, nullptr},
    {4180, 12, nullptr, nullptr},
};

void ensureReset() {
    if (!gResetDone) resetPreferences();
}

// Offsets of the records, by preference number (0 for a number without a record).
int32_t recordOffset(int32_t n) {
    // Offset 0 can stand for "no record" because the block's tag lies there. These offsets repeat
    // those in kDefaults, so a record that moves has to be changed in both places.
    switch (n) {
        case 3: return 4240;
        case 7: return 4224;
        case 30: return 4216;
        case 36: return 260;
        case 37: return 810;
        case 38: return 3920;
        case 39: return 1360;
        case 40: return 1636;
        case 41: return 1368;
        case 42: return 1632;
        case 43: return 1654;
        case 44: return 1658;
        case 45: return 1686;
        case 46: return 1714;
        case 47: return 1720;
        case 48: return 1982;
        case 49: return 1992;
        case 50: return 1994;
        case 51: return 2268;
        case 52: return 2278;
        case 54: return kGeneralRecordOffset;
        case 55: return 3092;
        case 56: return 3366;
        case 57: return 3370;
        case 58: return 3374;
        case 59: return kCleanupRecordOffset;
        case 60: return 3938;
        case 61: return 4180;
        case 62: return 4192;
        case 63: return 256;
        case 64: return 4200;
        default: return 0;
    }
}

int32_t generalByte(int32_t offset) { return gBlock[kGeneralRecordOffset + offset]; }

}  // namespace

// The pointer is into a static array, so it stays valid for the whole run, and a later reset or
// load changes the bytes behind it.
uint8_t* preferenceBlock() {
    ensureReset();
    return gBlock;
}

void resetPreferences() {
    // Set before the initialisers run, so that one which reads a preference does not start the
    // reset again through ensureReset.
    gResetDone = true;
    char tag[kPreferenceTagSize];
    makePreferenceTag(tag);
    // All 256 bytes are copied, so nothing of an earlier, longer tag remains after the zero.
    std::memcpy(gBlock, tag, sizeof tag);
    // Records without an initialiser are left alone: they are zero after the first reset, and on a
    // later one they keep what they held.
    for (const PreferenceDefault& d : kDefaults)
        if (d.initialise != nullptr) d.initialise(gBlock + d.offset);
    // These eight words end at 4216, where the four Fixed values that follow begin.
    const uint16_t words[8] = {17, 37, 37, 37, 0, 0, 0, 0};
    for (int32_t i = 0; i < 8; ++i) writeLE16(gBlock + 4200 + 2 * i, words[i]);
    putFixed(gBlock + 4216, fixedFromInt(5));
    putFixed(gBlock + 4220, fixedFromInt(-75));
    putFixed(gBlock + 4224, fixedFromInt(-5));
    putFixed(gBlock + 4228, fixedFromInt(-275));
    // The bytes stand in the order of kViewCommands in preferencefile.cpp, so command 250 starts
    // off and the other six start on.
    const uint8_t states[kViewMenuStateCount] = {0, 1, 1, 1, 1, 1, 1};
    std::memcpy(gBlock + kViewMenuStatesOffset, states, sizeof states);
    // The remembered dialog places are all free.
    for (int32_t i = 0; i < 100; ++i) writeLE16(gBlock + 4240 + i * 6, 0);
}

const PreferenceDefault* preferenceDefaults(size_t* count) {
    *count = sizeof kDefaults / sizeof kDefaults[0];
    return kDefaults;
}

void makePreferenceTag(char tag[256]) {
    char first[256], second[256];
    getIndexedString(first, kPreferenceTagList, 1);
    getIndexedString(second, kPreferenceTagList, 2);
    std::memset(tag, 0, kPreferenceTagSize);
    // One byte is held back for the terminating zero. With texts of 200 and 100 characters, a is
    // 200 and b is cut to 55, giving 255 characters and a final zero from the memset.
    const size_t a = std::min<size_t>(std::strlen(first), kPreferenceTagSize - 1);
    std::memcpy(tag, first, a);
    const size_t b = std::min<size_t>(std::strlen(second), kPreferenceTagSize - 1 - a);
    std::memcpy(tag + a, second, b);
}

uint8_t* clearLong(uint8_t* record) {
    writeLE32(record, 0);
    return record;
}

// The low byte comes first: 0x0E followed by 0x08 reads as 0x080E.
uint16_t readLE16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t readLE32(const uint8_t* at) {
    // Each byte is widened to unsigned before the shift, since a byte of 128 or more shifted by 24
    // would not fit a signed int.
    return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24);
}

void writeLE16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void writeLE32(uint8_t* at, uint32_t value) {
    for (int32_t i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Flag bytes come back as stored, single bits as 0 or 1, and Fixed values as raw bits.
int32_t preferenceValue(int32_t n) {
    ensureReset();
    const int32_t g = kGeneralRecordOffset;
    switch (n) {
        case 0: return generalByte(17);
        case 1: return generalByte(19);
        // This is a raw Fixed, so the default of 10 comes back as its fixed-point bits and callers
        // have to convert it.
        case 2: return readI32(g + 0);
        case 4: return readI32(g + 4);
        case 5: return gBlock[kCleanupRecordOffset];
        case 6: return (readU16(g + 8) & 0x20) != 0;
        case 8: return generalByte(18);
        case 9: return readI32(g + 34);
        case 10: return generalByte(25);
        // Byte 25 acts as a master switch for preferences 11 to 14: while it is 0 they all read as
        // 0, whatever their own bytes hold.
        case 11: return generalByte(25) != 0 && generalByte(26) != 0;
        case 12: return generalByte(25) != 0 && generalByte(27) != 0;
        case 13: return generalByte(25) != 0 && generalByte(29) != 0;
        case 14: return generalByte(25) != 0 && generalByte(28) != 0;
        case 15: return readU16(g + 8);
        case 16: return generalByte(22);
        case 17: return generalByte(23);
        case 18: return generalByte(20);
        case 19: return generalByte(21);
        case 20: return (readU16(g + 8) & 0x04) != 0;
        case 21: return readI16(kCleanupRecordOffset + 2);
        case 22: return gBlock[kCleanupRecordOffset + 1];
        // Exactly 1 counts as set; any other stored number, such as the default 0, gives 0.
        case 23: return readI32(g + 30) == 1;
        case 24: return readI16(g + 14);
        case 25: return gBlock[4232];
        case 26: return gBlock[4233];
        // Preferences 27 to 29 run backwards through the state bytes: 27 reads that of command
        // 330, 28 that of 320 and 29 that of 310.
        case 27: return gBlock[4236];
        case 28: return gBlock[4235];
        case 29: return gBlock[4234];
        case 31: return generalByte(16);
        case 32: return readI16(g + 12);
        case 35: return generalByte(24);
        default: return 0;
    }
}

uint8_t* preferenceRecordOf(int32_t n) {
    ensureReset();
    const int32_t offset = recordOffset(n);
    // The pointer carries no length, so a caller has to keep within the record's size or it
    // overwrites the neighbouring record.
    return offset == 0 ? nullptr : gBlock + offset;
}

void setDocumentsChanged(bool changed) { gDocumentsChanged = changed; }
bool documentsChanged() { return gDocumentsChanged; }
