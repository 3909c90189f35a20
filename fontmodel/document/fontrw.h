// The base of every font reader and writer, and the reader and writer of the program's own font
// database file. Its operations are class operations (FontRW::OpenFile, FontRW::SaveAs, ...).
//
// FontRW::OpenFile (document, file or null) answers the font read. The document that holds it
// (the font's tag 17) comes with one count for the caller, whichever it is: the document passed in,
// or, when the file held a whole document, that document, which the caller then adopts in place of
// its own. The caller keeps or lets go of that count the same way in both cases; a failure hands
// no count over.
#pragma once
#include "runtime/core/object.h"

// True when a database root read from a file (a ZibDoc or an OutlineFont) has its parts in the
// kinds the program sends to: the document's font, lists and characters, each character under its
// own code, units per em in 1..32767.
bool isSoundDatabase(ObjRef root);

void initFontRWClass(SelectorValue, ClassId);
