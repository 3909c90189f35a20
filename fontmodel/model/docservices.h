// What opening, saving and printing documents need from the application framework and the editor
// windows: the preferences, the file dialogs, the print dialog and the registry of open documents.
//
// DocumentServices is a seam table the framework fills at start-up. Until then the stand-ins
// answer: the preferences their defaults (17, re-encode opened fonts, on; everything else 0), the
// preference records zeroed blocks kept for the run, and the print dialog prints nothing.
#pragma once
#include "runtime/core/object.h"
#include "runtime/core/preferencenumbers.h"

struct DocumentServices {
    int32_t (*preference)(int32_t n);
    // The stored record of preference n, read and changed in place (64 bytes at least).
    uint8_t* (*preferenceRecord)(int32_t n);
    // The print dialog for the font with the print settings; unless keep is set the record is
    // reset to its defaults first. Answers the dialog's result.
    int32_t (*runPrintDialog)(ObjRef font, uint8_t* settings, bool keep);
};
DocumentServices& documentServices();

inline int32_t preference(int32_t n) { return documentServices().preference(n); }
inline uint8_t* preferenceRecord(int32_t n) { return documentServices().preferenceRecord(n); }

// The open dialog of font files (title: item 13 of 'STR#' 3060, template 4100). Unless keep is
// set the options record is reset first: its first three flag bytes 1, the fourth 0, the 16-bit
// field after them 1 and the flag byte after that 1. Null when cancelled.
ObjRef askFontFileToOpen(uint8_t* options, bool keep);
// The open dialog of bitmap fonts to import (template 4098, no prompt) with its options record
// (preference record 52: three flag bytes, a spare byte, the 16-bit target (1 the strikes, 2 the
// template layer, 3 both) and the overwrite byte). Unless keep is set the record is reset first
// to target 1 and overwrite 1. Answers the file, null when cancelled, and the three choices.
ObjRef chooseBitmapImportFile(uint8_t* options, bool* overwrite, bool* toStrikes, bool* toTemplate, bool keep);
// The options record of that dialog with its defaults.
void initImportBitmapsDefaults(uint8_t* options);
// The open dialog of EPS artwork (prompt: item 12 of 'STR#' 3060, file types: string 4099,
// template 4100). Null when cancelled.
ObjRef chooseEPSImportFile();
// The save dialog of font databases (prompt: item 4 of 'STR#' 3060, template 4101) with the
// default name. Null when cancelled.
ObjRef chooseDatabaseFileForSave(const char* defaultName);

// The open documents of the font windows. A window registers its document while it shows it.
void registerOpenDocument(ObjRef document);
void unregisterOpenDocument(ObjRef document);
// The open document, other than skip, whose file (tag 21) is the given file; null when none.
ObjRef findWindowOfDocument(ObjRef file, ObjRef skip);
