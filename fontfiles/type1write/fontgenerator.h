// PostScript font generation: the template commands of the font writers, the font program of a
// Type 1 font (PFA, PFB, and the Macintosh outline font file repacked from the PFB form), and
// Type 3 fonts (compact or text procedures).
//
// A font program is template list 8000 of the resource file emitted through
// evaluateTemplateCommand; the commands print font-wide values and insert the Subrs, the
// CharStrings, the two ends of the encrypted section and the VM-usage placeholder. The writer flags
// (FontOutputRun::flags) choose the packaging: mode flags & 0x8383 is 0x80 Macintosh, 0x81
// Macintosh multiple master, 0x82 PFB, 0x83 PFA; 0x8000 Type 3 (0x2000 absolute, 0x4000 text);
// 0x40000000 flex, 0x80000000 stem hints.
#pragma once
#include <cstdint>

#include "fontfiles/output/fontoutput.h"
#include "postscript/type1/fontidentity.h"
#include "runtime/core/object.h"

inline constexpr int32_t kType1TemplateList = 8000;
inline constexpr int32_t kType3ListSet = 5000;
inline constexpr int32_t kFlexOtherSubrsList = 10200;
inline constexpr int32_t kBlendOtherSubrsList = 10210;  // plus the number of design axes
inline constexpr int32_t kFontInfoFileList = 9010;
inline constexpr int32_t kMacPostPieceSize = 2046;
inline constexpr int32_t kMacFirstPostId = 501;
// Blanks the VM-usage number is written over.
inline constexpr int32_t kVMUsagePlaceholder = 10;

// The evaluator of the font writers' placeholders (commands 0..75); the context is the writer run
// (a FontOutputRun).
const char* evaluateTemplateCommand(ObjRef stream, ObjRef font, int32_t command, const char* rest, void* context);

// One PostScript font program to the stream in the prepared run, under the flags (Type 1 or
// Type 3).
void generateFontProgram(FontOutputRun& run, ObjRef font, ObjRef stream, uint32_t flags);
// The output file of a Type 1 font (PFA, PFB or Macintosh), written and committed.
void generateType1File(FontOutputRun& run, ClassId writerClass, ObjRef font);
// Splits a PFB program into 'POST' resources of the resource stream, named name.
void repackPFBAsPostResources(ObjRef pfb, ObjRef resources, const char* name);
// The Finder resources of a generated file: variant true the outline font file's (132, 'QRp1').
void writeFinderResources(ObjRef font, ObjRef file, bool variant);

// The font information file (kind 20): list 9010 through the evaluator.
void writeFontInfFile(ObjRef font);
// BlueScale for the largest zone height in output units: 1 / height rounded down at the nine
// digits printed, and one in the last digit lower when the product would reach 1 (an exact
// reciprocal), so that the product stays below 1; 0.039625 without a height.
void writeBlueScaleForHeight(ObjRef stream, double height);

// The UniqueID to write: the font's, while its glyphs are those it came with; else 0 (none).
int32_t uniqueIDToWrite(ObjRef font);
// True for a name PostScript reads back as one literal name (1 to 127 printable characters, no
// delimiters), which the writer keeps as the font's FontName.
bool isPostScriptFontName(const char* text);

// True when every used character has the same width.
bool checkFixedPitch(ObjRef font);
