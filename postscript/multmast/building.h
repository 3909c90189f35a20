// Making a multiple-master font from open fonts: the description built from the dialog's
// settings, or read from a description file, attached to every master.
#pragma once
#include "postscript/multmast/description.h"

// The texts of a custom axis (one per axis position, kept for the run of the program).
struct CustomAxisEntry {
    char name[16];
    char type[16];
    char label[3];
    char low[3];
    char middle[3];
    char high[3];
};

CustomAxisEntry* customAxisEntries();  // two entries

// The six texts of an axis kind: 3..6 the standard kinds (string lists 3020, 3021, 3022, 3030,
// 3032, 3031, entry kind - 2), above 6 the custom entry of the axis position.
struct AxisTexts {
    char name[16], type[16], label[16], low[16], middle[16], high[16];
};
AxisTexts axisTextsFor(int32_t kind, int32_t axisPosition);

// Builds the description of 2 (one axis) or 4 (two axes) masters in the order of the list, writes
// its text to the log in the form the reader accepts, and attaches a new multiple-master object
// to every master (detaching the masters of an object one of them belonged to). Every built text
// keeps at most 63 characters.
void buildMultmastDescription(const MultmastSettings& settings, ObjRef masterFonts, MultmastRecord& description);

// Reads a description file and opens its masters, files named by the masters' names in the
// description file's folder (".zib" appended when no file has the name itself). A name that would
// leave the folder ('/', ':' or "..") is logged and refused with 12010, as is a master file that
// cannot be opened. A master whose primary (of the same index) has a bitmap text gets bitmap
// strikes imported from resources; a failed import is logged. Attaches the new object to every
// master.
void readMultmastDescriptionFile(ObjRef file, MultmastSettings& settings, MultmastRecord& description);

// The multiple-master object a font's document holds (not retained), or null.
ObjRef multmastOfFont(ObjRef font);
