// The numbers of the preferences the program reads: a value (read with preference(n)) or a
// record inside the preference block (handed out by preferenceRecord(n) and changed in place).
// The numbers are the keys of the preference block's layout and never change.
#pragma once
#include <cstdint>

enum PreferenceNumber : int32_t {
    kPrefExactCleanup = 5,           // clean-up keeps the extremes in place
    kPrefInstallCodeMappings = 16,   // install the encoding and code mappings of equivalences
    kPrefReencodeOpenedFonts = 17,   // re-encode a font file as it opens
    kPrefKeepDialogSettings = 19,    // dialogs keep their settings between uses
    kPrefCleanupLevel = 21,          // clean-up level, 1 to 5
    kPrefRefitAnyway = 22,           // clean-up refits an exact outline in stages all the same
    kPrefSnapPerAxis = 23,           // snapping to nodes matches each axis on its own
    kPrefPickPixels = 24,            // pick distance in pixels
    kPrefUncappedPick = 29,          // the pick distance is not capped
    kPrefUndoDepth = 32,             // commands an undo stack keeps
    kPrefAutoKern = 36,              // record: automatic kerning settings
    kPrefAutoSpace = 37,             // record: automatic spacing settings
    kPrefAutoTrace = 38,             // record: automatic tracing settings
    kPrefOffsetPath = 39,            // record: path offset settings
    kPrefExpandStroke = 40,          // record: expand-stroke settings
    kPrefExportSettings = 41,        // record: Export EPS/PICT settings
    kPrefGenerateSettings = 45,      // record: generate settings
    kPrefTrueTypeGlyphImport = 47,   // record: TrueType glyph import dialog
    kPrefBlendSettings = 48,         // record: blend settings
    kPrefEquivalenceSettings = 49,   // record: equivalences dialog
    kPrefMultmast = 50,              // record: multiple-master description settings
    kPrefFontOpenOptions = 52,       // record: font and bitmap open options
    kPrefPrintSettings = 55,         // record: print settings
    kPrefBitmapFontSettings = 57,    // record: generate-bitmap-font settings
};
