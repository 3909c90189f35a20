// Font generation: the generate-fonts dialog (245, with the TrueType options of dialog 140) and
// the driver that sends one writer after another its write message.
//
// The dialog keeps the user's choices in the generate settings (preference 45) and writes the
// chosen values into the font and its document; OK runs the writers of the chosen platform: the
// bitmap strikes and bitmap-font writers, the outline writer of the format, then the metric files
// (PFM and the font information file on the PC, AFM anywhere). A writer class that does not
// implement FontRW::WriteFontFile yet is skipped with a line in the log.
//
// A generation is a GenerateRun its caller makes and passes down: the font, the effective
// settings and the point-size text live there, so a generation started inside another (from a
// progress poll or a dialog callback) works on its own run. The dialog's callbacks reach the
// font through a hidden item of the dialog's own description.
#pragma once
#include <cstdint>

#include "fontfiles/output/fontoutput.h"
#include "runtime/core/object.h"

inline constexpr int32_t kGenerateDialog = 245;
inline constexpr int32_t kTrueTypeOptionsDialog = 140;
inline constexpr int32_t kEncodingMenu = 67;
inline constexpr int32_t kFontOwnEncodingItemSlot = 100;
inline constexpr int32_t kSizeTextCapacity = 256;  // 255 characters and the zero

// The standard page's settings: the defaults with the stored mode, platform, format and
// replaceFiles, and the platform's bitmap kind, metric files and encoding.
GenerateSettings standardModeSettings(const GenerateSettings& stored);
// The flags word of the outline writer of a format on a platform (0 when the format is not
// offered there).
uint32_t outlineWriterFlags(const GenerateSettings& settings, int32_t platform, int32_t format);
// The file kind whose line ends a platform's text files get: PC 2, Macintosh 0, 3 -> 1, 4 -> 3,
// others 6.
int32_t fileKindForPlatform(int32_t platform);

// One generation.
struct GenerateRun {
    ObjRef font = kNullObject;  // not counted: the caller holds it
    GenerateSettings settings;  // the effective settings of this run
    char sizes[kSizeTextCapacity] = "";  // the point-size list text
};

// Runs the writers of the run's settings (the settings as stored: standard mode is applied
// here). Progress, the busy cursor, the current encoding slots and the line-end mode are set
// back however it ends; a failure is raised again.
void generateFontFiles(GenerateRun& run);

// The generate command: dialog 245 over the stored settings (preference 45, shown as stored when
// preference 19 is set), then the generation on OK. Answers whether fonts were generated.
bool runGenerateFontFilesDialog(ObjRef font);

// ---- Helpers of the dialogs ----

// Alert 210 + (kind & 0xF) showing entry index of 'STR#' 211; answers the button.
int32_t showMessage(int32_t kind, int32_t index);
// Menu 67: the loaded encodings in slot order (item k is slot k - 1), then the font's own
// encoding (slot 100); -1 for a slot or item the menu does not have.
int32_t getEncodingMenuItem(int32_t slot);
int32_t getEncodingForMenuItem(int32_t item);
// The folder of a volume reference; 0 is the program's default folder (a new MDirectory, count 0).
ObjRef directoryFromVolumeRef(int32_t reference);
