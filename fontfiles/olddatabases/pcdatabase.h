// Zib3PCRW: the reader of the PC edition's older font database, a plain file of tagged records in
// Intel byte order.
//
// Every record has an 8-byte head {tag, subtag, payload length (unsigned)}; the first is the
// magic "ZB", and 0x2222 ends the records. Each record must end beyond its own start and inside
// the file; anything else (a file under 20 bytes, no magic, a font record of a version other than
// 100 or 101, ascent + descent of 0, a count or length past its bytes) is failure 5. Records that
// need the font before the font record came are skipped. Inside a character record a part that
// runs past its bytes ends that record (failure -203, taken quietly).
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/object.h"

// Reads the file's bytes into a font for the document: answers the font (nobody holds it yet) and
// hands the template characters, guides and family id to the document; null when the file had
// no font record. Failures are raised; the document is then as it was.
ObjRef readOlderPCDatabase(ObjRef document, const uint8_t* data, size_t size);
