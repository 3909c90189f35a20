// The base of every font reader and writer, and the reader and writer of the program's own font
// database file. Its operations are class operations (FontRW::OpenFile, FontRW::SaveAs, ...).
//
// FontRW::OpenFile (document, file or null) answers the font read. When the file held a whole
// document, the font belongs to that document (the font's tag 17), not to the one passed in: the
// caller then adopts the read document, which comes with one count for it, and lets go of its
// own.
#pragma once
#include "runtime/core/object.h"

// True when a database root read from a file (a ZibDoc or an OutlineFont) has its parts in the
// kinds the program sends to: the document's font, lists and characters, each character under its
// own code, units per em in 1..32767.
bool isSoundDatabase(ObjRef root);

void initFontRWClass(SelectorValue, ClassId);
