// The base of every font reader and writer, and the reader and writer of the program's own font
// database file.
#pragma once
#include "runtime/core/object.h"

// The database filter shared by every read and write of a font database: an ObjectFilter with the
// file tag "Zib4", made by FontRW's class initialiser and kept for the run.
ObjRef databaseFilter();

void initFontRWClass(SelectorValue, ClassId);
