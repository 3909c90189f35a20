// Characters written as PostScript drawing procedures (one procedure per character, for fonts
// whose glyphs are procedures), and the segment walk every PostScript outline writer shares.
//
// Two forms. With output flag 0x4000 a procedure is text in braces: numbers "%g " in output
// units, integers "%d ", operators by name ("rlineto", or "lineto" with flag 0x2000). Otherwise
// it is a hexadecimal string (a HexWrite of 40 bytes a line) of a compact byte code: operator n
// (0..11) is one byte of kCompactOperatorBytes; a number, rounded to a 16-bit integer v with
// q = v / 100 and r = v % 100 (both toward zero), is the byte r + 100, then, from |v| = 100,
// the byte q - 40 when |v| < 1600, else q by the same rule and operator 8 ("100 mul add").
// A 16.16 coefficient that is a whole number below 100 is an integer; any other is scaled by a
// power of two into 5000 <= |x| < 10000 (at most 16 steps), rounded, halved while even, and
// written as the bytes r + 100, q + 100 and (halvings - doublings) - 40.
//
// The procedures use operators the font's prelude defines: "Cache" (width 0 box), "SetWid"
// (width), "ShowInt" (a referenced character by output code, after "togNS_" and a matrix when
// the reference is placed by one), "FillStroke" (style flags), "SG" (fill and stroke grays,
// each as round(gray x 198) - 99) and "rrcurveto" (relative curveto).
#pragma once
#include <cstdint>

#include "fontfiles/output/fontoutput.h"
#include "geometry/paths/pathwalker.h"

// Procedure operators.
enum ProcedureOperator : int32_t {
    kOpLine = 0,  // rlineto / lineto
    kOpCurve = 1,  // rrcurveto / curveto
    kOpMove = 2,  // moveto
    kOpCache = 3,
    kOpSetLineWidth = 4,
    kOpShowInt = 5,
    kOpFillStroke = 6,
    kOpSetWidth = 7,  // SetWid
    kOpHundredMulAdd = 8,
    kOpToggleMatrix = 9,  // togNS_
    kOpClosePath = 10,
    kOpSetGrays = 11,  // SG
    kProcedureOperatorCount = 12
};
inline constexpr uint8_t kCompactOperatorBytes[kProcedureOperatorCount] = {234, 235, 233, 238, 239, 240,
                                                                           245, 248, 249, 250, 252, 254};
inline constexpr int32_t kProcedureLineLength = 40;

// Installs in the run the emitters and segment writers of the form its output flags choose.
void selectPathOperatorSet(FontOutputRun& run);

// The compact bytes of one integer (after saturation to +-32767) or one 16.16 coefficient into
// out (at least 8 bytes); answer the count.
int32_t compactNumberBytes(int32_t value, uint8_t* out);
int32_t compactCoefficientBytes(Fixed value, uint8_t* out);

// One procedure operator through the current form (its own number, unlike the command emitter).
void emitProcedureOperator(FontOutputRun& run, ObjRef output, int32_t op);
// A 16.16 coefficient: compact bytes, or its plain value as "%g ".
void emitFixedCoefficient(FontOutputRun& run, ObjRef output, Fixed value);

// ---- The shared emitters and segment walk ----

void emitCharStringPair(FontOutputRun& run, ObjRef output, Fixed a, Fixed b);
void emitTwoCoordsAndCommand(FontOutputRun& run, ObjRef output, Fixed a, Fixed b, int32_t command);
void emitCoordAndCommand(FontOutputRun& run, ObjRef output, Fixed a, int32_t command);
void emitIntegerAndCommand(FontOutputRun& run, ObjRef output, int32_t value, int32_t command);

// The one set of segment writers: procedures (absolute moves) or, with the run's type1Segments,
// charstrings (relative moves, the short forms, flex through the run's hook, trace mode).
PSSegmentWriters psSegmentWriters();

// A path walker through the run's segment writers (which find their run in it).
struct OutputPathWalker : PathWalker {
    explicit OutputPathWalker(FontOutputRun& outputRun) : run(outputRun) {}
    // The path's cubic conversion and the run's segment writers.
    void begin(ObjRef path);
    FontOutputRun& run;
};

// Walks a path of at least two nodes through the run's segment writers (cubics only: quadratics
// are raised).
void walkPathIntoPSOps(FontOutputRun& run, ObjRef path);

// ---- Procedures and files ----

// Writes the procedure of the character at code to output (a text stream) in the run.
void writeCharProcedure(FontOutputRun& run, int32_t code, ObjRef character, ObjRef output);

// Creates the font's auxiliary output file (kind 1), writes it with the writer class's
// FontRW::Generate (font, stream, the run's FontGenerateArgument) and closes it. On a failure the stream is
// closed, the file (new here) deleted, and the failure raised again.
void writeAuxiliaryFontFile(FontOutputRun& run, ClassId writerClass, ObjRef font);
