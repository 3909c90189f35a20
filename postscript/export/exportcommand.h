// The Export EPS/PICT command of the character views: a save dialog extended with the export
// settings (file type, output, point size, sample text), then the EPS writer or the picture
// writer on the chosen file. The settings are kept in preference record 41 between uses.
#pragma once
#include <cstdint>

#include "platform/interaction/tbxstandardfile.h"
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"
#include "runtime/core/preferencenumbers.h"

// Preference record 41, 264 bytes, little-endian: the sample text (256 bytes, zero-terminated),
// format (i16: 1 EPS, 2 picture), output (i16: 1 all characters, 2 the selected characters, 3
// the sample text), point size (Fixed, 1.0 to 800.0).
inline constexpr int32_t kExportSettingsSize = 264;
inline constexpr int32_t kExportSampleTextSize = 256;

enum ExportFormat : int16_t { kExportFormatEPS = 1, kExportFormatPicture = 2 };
enum ExportOutput : int16_t { kExportAllCharacters = 1, kExportSelectedCharacters = 2, kExportSampleText = 3 };

struct ExportSettings {
    char sampleText[kExportSampleTextSize] = {};
    int16_t format = kExportFormatEPS;
    int16_t output = kExportSelectedCharacters;
    Fixed pointSize = 96 * kFixedOne;
};

// The defaults: the sample text of item 1 of 'STR#' 9201, EPS, the selected characters, 96 points.
void initExportEPSDefaults(uint8_t* record);
// The record's settings; a value out of its range is read as its default (format 1, output 2,
// size 96.0) and the text is cut at 255 bytes.
void readExportSettings(const uint8_t* record, ExportSettings& out);
void writeExportSettings(const ExportSettings& settings, uint8_t* record);

// ---- The dialog ----
// Items of the dialog template 4096 beside the save dialog's own (file-type list, file name).
inline constexpr int16_t kExportDialogTemplate = 4096;
inline constexpr int16_t kExportItemOutput = 4096;
inline constexpr int16_t kExportItemPointSize = 4097;
inline constexpr int16_t kExportItemSampleText = 4103;
inline constexpr int16_t kExportItemSampleLabel = 4104;
inline constexpr int16_t kExportItemFileType = kTbxFileTypeItem;
inline constexpr int16_t kExportItemFileName = kTbxFileNameItem;
// The hook's first call, before the dialog shows, and the OK button.
inline constexpr int16_t kExportHookInitialise = kTbxFileDialogInit;
inline constexpr int16_t kExportHookOK = kTbxFileDialogOK;

// The controls of the running dialog as the hook uses them: the standard file dialog's.
using ExportDialogControls = TbxFileDialogControls;

// What the dialog is handed as the hook's data: the settings it edits, the file-type filter
// (the types separated by '|', then the number of the type to select) and, after OK, the chosen
// file type (1 EPS, 2 picture, 3 all files).
struct ExportDialogSession {
    const char* filter;
    ExportSettings* settings;
    int32_t chosenType;
};

// The hook of the save dialog (a TbxDialogHook): dialog is the ExportDialogControls, data the
// ExportDialogSession. Answers item.
int16_t exportDialogHook(int16_t item, void* dialog, void* data);

// The command: settings is record 41, reset to the defaults first unless keep is set (preference
// 19); font the font whose characters are written. A cancelled dialog writes nothing.
void runExportEPSDialog(uint8_t* settings, bool keep, ObjRef font);
