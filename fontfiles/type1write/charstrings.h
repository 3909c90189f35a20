// The Type 1 charstring encoder: a character of a font database as one charstring of the font
// program's CharStrings (Adobe Type 1 Font Format, chapter 6), and the fixed Subrs.
//
// A charstring is built as plain bytes in memory and encrypted once it is complete (key 4330,
// four lead bytes of value 1), so that a flex can take back the curve written before it. The
// outline goes through the shared segment writers (fontfiles/output/charprocs.h) with the Type 1
// switches on: relative moves, the short forms (hlineto, vhcurveto, ...), flex through the hook
// installed here. Coordinates are output units (the output scale maps font units to an em of
// 1000), the current point always the sum of the steps as written, so a reader rebuilds exactly
// the points the encoder stands on.
//
// Numbers take the shortest form: -107..107 one byte (v + 139), 108..1131 and -1131..-108 two,
// any other 255 and four big-endian bytes.
#pragma once
#include <cstdint>
#include <vector>

#include "fontfiles/output/fontoutput.h"
#include "postscript/type1/charstringcommands.h"
#include "runtime/core/object.h"

// The bytes of a number in its shortest form into out (5 bytes); answers the count.
int32_t charStringNumberBytes(int32_t value, uint8_t* out);
// The bytes of a command into out (2 bytes); answers the count (0 for an unknown number).
int32_t charStringCommandBytes(int32_t command, uint8_t* out);

// Installs the Type 1 emitters and segment switches in the run.
void selectCharStringOutput(FontOutputRun& run);
// The trace emitters (multiple-master output): every command a record {i16 command, i16 n, n x i16
// operands}, big-endian, coordinates in output units; no flex.
void selectTraceOutput(FontOutputRun& run);
// Trace mode (multiple-master output): charstrings go to a plain heap stream kept for the caller.
void setTraceMode(FontOutputRun& run, bool on);
// The trace of the last charstring written in trace mode (counted; the caller releases it), or
// null.
ObjRef getTraceStream(FontOutputRun& run);

// The plain bytes of the charstring being built (tests read them).
const std::vector<uint8_t>& currentCharStringBytes(FontOutputRun& run);
// "head length RD cipher tail": the plain bytes encrypted with four lead bytes.
void writeCharStringEntry(ObjRef output, const char* head, const std::vector<uint8_t>& plain, const char* tail);
// The name a code's CharStrings entry takes (kPSNameCapacity bytes).
void charStringGlyphName(int32_t code, char* out);

// 0 no flex, 1 horizontal, 2 vertical: two curves that make a flex of at most the run's flex
// limit in depth, and not 0 in whole output units.
int32_t detectFlex(FontOutputRun& run, const FlexCurve& previous, const FlexCurve& current);

// Writes the CharStrings entry "/name length RD bytes ND" of the character at code (glyph name in
// encoding slot 100) to output. An unused character writes nothing, a second ".notdef" neither
// (outside trace mode).
void writeCharString(FontOutputRun& run, int32_t code, ObjRef character, ObjRef output);
// The ".notdef" entry of a font without one: side bearing 0, width 125 font units, hsbw endchar.
void writeEmptyGlyphCharString(FontOutputRun& run, ObjRef output);
// The 16 Subrs entries "dup n length RD bytes NP".
void writeType1Subrs(FontOutputRun& run, ObjRef font, ObjRef output);

// Stem records of a serif hint list whose flags have none of the mask bits, as {stem edge 1,
// serif edge 2} and {stem edge 2, serif edge 1} pairs while room remains; answers the count.
int32_t collectSerifEdgePairs(ObjRef serifList, int32_t capacity, Fixed (*pairs)[2], uint16_t flagMask);
