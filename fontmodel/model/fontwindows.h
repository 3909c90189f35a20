// What blending needs of the font windows and the application: the open font window of a font,
// the object a window's changes go to, opening a font file and making a new font document. The
// editor windows fill this table when they exist; until then the stand-ins answer as a program
// with no windows: no font window shows any font (no selection), changes go to the document
// manager of the font's document, a font file opens into a new font database document and a new
// font is a new document, both kept open (retained) until the run ends.
#pragma once
#include "runtime/core/object.h"

struct FontWindowServices {
    // The characters selected in the open font window showing the font (an MList), or null.
    ObjRef (*refreshFontWindowOf)(ObjRef font);
    // The object the font window's changes go to (its view's subject).
    ObjRef (*changeTargetOf)(ObjRef font);
    // Refreshes the font windows of the font's document and brings the window to the front.
    void (*showFontWindow)(ObjRef font);
    // The font of a document opened from the font file, or null.
    ObjRef (*openFontFile)(ObjRef file);
    // The font of a new font document (its tag 128) shown in a new window.
    ObjRef (*newFontDocument)();
};

FontWindowServices& fontWindowServices();
