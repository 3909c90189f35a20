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

namespace {

// Process-wide: the preferences and the documents-changed flag.
uint8_t gBlock[kPreferenceBlockSize];
bool gResetDone = false;
bool gDocumentsChanged = false;

template <typename T>
T readAt(int32_t offset) {
    T value;
    std::memcpy(&value, gBlock + offset, sizeof value);
    return value;
}

template <typename T>
void writeAt(int32_t offset, T value) {
    std::memcpy(gBlock + offset, &value, sizeof value);
}

void ensureReset() {
    if (!gResetDone) resetPreferences();
}

// Offsets of the records, by preference number (0 for a number without a record).
int32_t recordOffset(int32_t n) {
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

uint8_t* preferenceBlock() {
    ensureReset();
    return gBlock;
}

void resetPreferences() {
    gResetDone = true;
    // The general preference record.
    const int32_t g = kGeneralRecordOffset;
    writeAt<Fixed>(g + 0, fixedFromInt(10));
    writeAt<Fixed>(g + 4, fixedFromInt(1));
    writeAt<uint16_t>(g + 8, 0x080E);
    writeAt<uint16_t>(g + 10, 1);
    writeAt<int16_t>(g + 12, 8);  // undo depth
    writeAt<int16_t>(g + 14, 4);  // pick distance in pixels
    for (int32_t i = 16; i <= 29; ++i) gBlock[g + i] = 1;
    gBlock[g + 26] = 0;
    writeAt<int32_t>(g + 30, 0);
    writeAt<int32_t>(g + 34, 2);
    // Clean-up options: preference 5, preference 22, preference 21.
    gBlock[kCleanupRecordOffset] = 1;
    gBlock[kCleanupRecordOffset + 1] = 1;
    writeAt<int16_t>(kCleanupRecordOffset + 2, 2);
    // Import-bitmaps options (record 52).
    const uint8_t importBitmaps[8] = {1, 1, 1, 0, 0, 0, 1, 0};
    std::memcpy(gBlock + 2278, importBitmaps, sizeof importBitmaps);
    writeAt<uint16_t>(2278 + 4, 1);
    // The path offset settings (record 39): amount 20.0, correct directions; and the expand-stroke
    // settings (record 40): width 20.0, pen width 100.0, angle 45.0, pen stroke, rounded caps
    // and joins.
    writeAt<Fixed>(1360, fixedFromInt(20));
    gBlock[1364] = 1;
    gBlock[1365] = gBlock[1366] = 0;
    writeAt<Fixed>(1636, fixedFromInt(20));
    writeAt<Fixed>(1640, fixedFromInt(100));
    writeAt<Fixed>(1644, fixedFromInt(45));
    writeAt<uint16_t>(1648, 4);
    writeAt<uint16_t>(1650, 2);
    writeAt<uint16_t>(1652, 2);
    // The automatic tracing settings (record 38): one overall setting of 5, preset 2, five 5s,
    // both flags set.
    const uint16_t autoTrace[8] = {4, 5, 2, 5, 5, 5, 5, 5};
    std::memcpy(gBlock + 3920, autoTrace, sizeof autoTrace);
    gBlock[3936] = gBlock[3937] = 1;
    // The blend settings (record 48).
    initBlendFontsDefaults(gBlock + recordOffset(kPrefBlendSettings));
    // The automatic kerning and spacing settings (records 36 and 37).
    setDefaultAutoKernSettings(gBlock + recordOffset(kPrefAutoKern));
    setDefaultAutoSpaceSettings(gBlock + recordOffset(kPrefAutoSpace));
    // The equivalences dialog's settings (record 49).
    setDefaultEquivalenceSettings(gBlock + recordOffset(kPrefEquivalenceSettings));
    // The TrueType glyph import's dialog (record 47).
    initTrueTypeImportDefaults(gBlock + recordOffset(kPrefTrueTypeGlyphImport));
    // The generate settings (record 45).
    setDefaultGenerateSettings(gBlock + recordOffset(kPrefGenerateSettings));
    // The generate-bitmap-font settings (record 57).
    setDefaultBitmapFontSettings(gBlock + recordOffset(kPrefBitmapFontSettings));
    // The Export EPS/PICT settings (record 41).
    initExportEPSDefaults(gBlock + recordOffset(kPrefExportSettings));
    // The multiple-master description settings (record 50).
    MultmastSettings multmast;
    initMultmastDefaults(multmast);
    std::memcpy(gBlock + recordOffset(kPrefMultmast), &multmast, sizeof multmast);
    // Preference 56, the words at 4200, the two Fixed pairs and the menu states.
    writeAt<int32_t>(3366, 0);
    const uint16_t words[8] = {17, 37, 37, 37, 0, 0, 0, 0};
    std::memcpy(gBlock + 4200, words, sizeof words);
    writeAt<Fixed>(4216, fixedFromInt(5));
    writeAt<Fixed>(4220, fixedFromInt(-75));
    writeAt<Fixed>(4224, fixedFromInt(-5));
    writeAt<Fixed>(4228, fixedFromInt(-275));
    const uint8_t states[7] = {0, 1, 1, 1, 1, 1, 1};
    std::memcpy(gBlock + 4232, states, sizeof states);
    // The remembered dialog positions are all free.
    for (int32_t i = 0; i < 100; ++i) writeAt<int16_t>(4240 + i * 6, 0);
}

int32_t preferenceValue(int32_t n) {
    ensureReset();
    const int32_t g = kGeneralRecordOffset;
    switch (n) {
        case 0: return generalByte(17);
        case 1: return generalByte(19);
        case 2: return fixedRaw(readAt<Fixed>(g + 0));
        case 4: return fixedRaw(readAt<Fixed>(g + 4));
        case 5: return gBlock[kCleanupRecordOffset];
        case 6: return (readAt<uint16_t>(g + 8) & 0x20) != 0;
        case 8: return generalByte(18);
        case 9: return readAt<int32_t>(g + 34);
        case 10: return generalByte(25);
        case 11: return generalByte(25) != 0 && generalByte(26) != 0;
        case 12: return generalByte(25) != 0 && generalByte(27) != 0;
        case 13: return generalByte(25) != 0 && generalByte(29) != 0;
        case 14: return generalByte(25) != 0 && generalByte(28) != 0;
        case 15: return readAt<uint16_t>(g + 8);
        case 16: return generalByte(22);
        case 17: return generalByte(23);
        case 18: return generalByte(20);
        case 19: return generalByte(21);
        case 20: return (readAt<uint16_t>(g + 8) & 0x04) != 0;
        case 21: return readAt<int16_t>(kCleanupRecordOffset + 2);
        case 22: return gBlock[kCleanupRecordOffset + 1];
        case 23: return readAt<int32_t>(g + 30) == 1;
        case 24: return readAt<int16_t>(g + 14);
        case 25: return gBlock[4232];
        case 26: return gBlock[4233];
        case 27: return gBlock[4236];
        case 28: return gBlock[4235];
        case 29: return gBlock[4234];
        case 31: return generalByte(16);
        case 32: return readAt<int16_t>(g + 12);
        case 35: return generalByte(24);
        default: return 0;
    }
}

uint8_t* preferenceRecordOf(int32_t n) {
    ensureReset();
    const int32_t offset = recordOffset(n);
    return offset == 0 ? nullptr : gBlock + offset;
}

void setDocumentsChanged(bool changed) { gDocumentsChanged = changed; }
bool documentsChanged() { return gDocumentsChanged; }
