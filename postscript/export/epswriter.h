// The EPS writer (EPSGenerator): characters of a font set in lines on a page at a point size, as
// an Encapsulated PostScript file in the style of drawing-program artwork.
//
// The frame of the file is template list 6200 of the resource file; its placeholders are ^0 the
// characters, ^1 the compacted font name, ^2 the file name (kind 5), ^3 the date and time, ^4 the
// mark of the bounding box and ^5 the page. Each character is a group: "u", a comment line, a
// note line with its glyph name, code, position, width and Unicode value, the origin mark (a lone
// move ended by "S"), its contours ("m", "l", "c", closed by "s" after a line back to the first
// point when the contour ends elsewhere), the advance mark and "U". Every line ends in CR.
//
// Characters are set from x 9 on lines starting at y 720 - size, size points apart, at the scale
// size / units per em (font tag 18), kerned by the font's pairs (tag 139); a character that would
// end past x 540 while the pen stands beyond x 360 starts a new line. The pen and the bounding
// box are kept in 64 bits so that long runs of lines never wrap. A character without nodes or
// references writes nothing; in a sample text it still advances the pen (a space), in a list or
// the whole font it is skipped. The bounding box is written over the blanks behind the ^4 mark as
// four integers rounded outwards.
#pragma once
#include <cstddef>
#include <cstdint>

#include "postscript/export/exportrequest.h"
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

inline constexpr int32_t kEPSTemplateList = 6200;
inline constexpr int32_t kEPSFileKind = 5;
// Blanks the template keeps behind the ^4 mark: four 32-bit integers and three spaces.
inline constexpr int32_t kEPSBoundingBoxRoom = 47;
inline constexpr int32_t kEPSProgressWindow = 146;
inline constexpr int32_t kEPSProgressMessage = 13;

// The page the characters are set on, in 16.16 points.
inline constexpr int64_t kEPSLeftMargin = wideFromInt(9);
inline constexpr int64_t kEPSTopLine = wideFromInt(720);
inline constexpr int64_t kEPSRightEdge = wideFromInt(540);
inline constexpr int64_t kEPSWrapFrom = wideFromInt(360);

// The bounding box as it is written at the mark: xmin ymin xmax ymax (16.16 in 64 bits) rounded
// outwards to integers clamped to 32 bits, blank-padded to kEPSBoundingBoxRoom characters. out
// holds at least kEPSBoundingBoxRoom + 1 bytes.
void formatEPSBoundingBox(const int64_t box[4], char* out);

// The EPS text of the font's characters into stream (FontRW::Generate); request may be null (every
// character at 48 points).
void generateEPS(ObjRef font, ObjRef stream, const ExportRequest* request);
// The EPS file (FontRW::WriteFontFile): the request's file, or without one a file of kind 5 named
// from the font in its document's folder. Written to a temporary beside it that replaces it only
// once complete; on a failure the old file stays and the failure is raised again.
void writeEPSFile(ObjRef font, const ExportRequest* request);

void initEPSGeneratorClass(SelectorValue, ClassId);
