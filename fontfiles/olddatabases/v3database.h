// Zib3RW: the reader of version-3 font databases, whose data are resources of the file's
// resource part: 'FINF' records of the font-wide values and one 'LCHR' per character.
//
// A file is one when its resource part holds 'FINF' 0. Numbers are little-endian; a file whose
// font record version reads 1..255 only in big-endian order is read big-endian throughout. A
// short read (failure 0), a font record older than version 6 or ascent + descent of 0 (failure 5)
// and a count past its bytes (failure 5) end the reading quietly: the reader answers null and the
// document is as it was. Inside a character a part that runs past its bytes ends that character
// (failure -203) and the next one is read. The cancel and memory failures pass on.
#pragma once
#include "runtime/core/object.h"

// Reads the version-3 database of the file for the document: the font (nobody holds it yet), with
// the template characters, guides and family id handed to the document; null when the file is no
// such database or its reading ended early.
ObjRef readVersion3Database(ObjRef document, ObjRef file);
