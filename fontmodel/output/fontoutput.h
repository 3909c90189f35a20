// The output state shared by the font writers: what one generation run writes to, with which
// flags, and through which emitters.
//
// A writer of PostScript fonts sends everything it writes through four emitters (a coordinate in
// font units, converted to output units; a plain integer; a command; the quantising of a
// coordinate step to the output grid), so that the same segment walk serves every output form:
// the procedure writer installs its own (charprocs.h), the Type 1 charstring encoder its own.
// Coordinates go to output units through the output scale (output em / font em) that
// prepareFontOutput sets; the conversions saturate instead of wrapping.
//
// The state belongs to one generation run on the single editor thread; the generator sets it up
// (prepareFontOutput, then the writer's own selection of emitters) and every writer of that run
// reads it.
#pragma once
#include <cstdint>

#include "runtime/core/object.h"

// Output flags of the PostScript writers.
inline constexpr uint32_t kOutputAbsolute = 0x2000;  // procedures: absolute coordinates
inline constexpr uint32_t kOutputProcedureText = 0x4000;  // procedures: "{...}" in text
inline constexpr uint32_t kOutputType3 = 0x8000;

// Command numbers of the shared segment walk (the Type 1 charstring numbering).
inline constexpr int32_t kCommandLine = 0;
inline constexpr int32_t kCommandCurve = 1;
inline constexpr int32_t kCommandClose = 7;
inline constexpr int32_t kCommandMove = 12;

struct PathWalker;

// The emitters of the current output form.
struct CharStringOutput {
    void (*coordinate)(ObjRef output, Fixed value);  // font units, converted
    void (*number)(ObjRef output, int32_t value);  // a plain integer
    void (*command)(ObjRef output, int32_t command);
    Fixed (*quantize)(Fixed value);  // a step as the reader will rebuild it
};

// The segment writers of walkPathIntoPSOps (charprocs.h): absolute 16.16 points after the
// walker's transform, the walker last.
struct PSSegmentWriters {
    void (*move)(Fixed x, Fixed y, PathWalker* walker);
    void (*line)(Fixed x, Fixed y, PathWalker* walker);
    void (*curve)(Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3, PathWalker* walker);
    void (*close)(PathWalker* walker);
};

struct FontOutputState {
    ObjRef output = kNullObject;  // where the emitters write (not counted: the writer holds it)
    uint32_t flags = 0;
    CharStringOutput emit{};
    PSSegmentWriters segments{};
    Fixed scale = kFixedOne;  // output em / font em
    int32_t depth = 0;  // procedure nesting
    ObjRef currentStyle = kNullObject;  // style of the procedure being written (not counted)
    bool fitsCache = false;  // the procedure's character fits the cache device
    bool notdefWritten = false;  // the ".notdef" procedure of this run is out
    // Character code -> output code (an LLDict; null: every code as it is). Not counted: the
    // generator that installs it owns it and clears it when the run ends.
    ObjRef codeMap = kNullObject;
    FixedPoint current{0, 0};  // where the reader of the output stands, in font units
    FixedPoint start{0, 0};  // where its current contour started
};

FontOutputState& fontOutputState();

// The output code of a character code through the code map.
int32_t outputCodeFor(int32_t code);

// ---- Output units ----

// value x scale as 16.16, saturating at +-0x7FFFFFFF.
Fixed toOutputUnitsFixed(Fixed value);
double toOutputUnitsDouble(Fixed value);
// The product as a 16-bit integer: 0 within +-0.5 (both ends included), else rounded half away
// from zero, saturating at +-32767.
int16_t toOutputUnitsRounded(Fixed value);
// The value on the output grid, back in font units: toOutputUnitsRounded divided by the scale.
Fixed quantizeToOutputGrid(Fixed value);

// The least output preparation: the writer flags, the scale kind x 65536 / units per em (font tag
// 18; 125 without one), a cleared ".notdef" flag and no code map. The depth, the style and the
// current point start over.
void prepareFontOutput(ObjRef font, int32_t kind, uint32_t flags);

// ---- Names in PostScript programs ----

inline constexpr int32_t kPSNameCapacity = 128;

// Writes into out (kPSNameCapacity bytes) the name as it may stand after "/" in a PostScript
// program: the name itself when it has 1 to 127 characters, all in 33..126 and none of the
// delimiters ( ) < > [ ] { } / %; else "c<outputCode>". Answers whether the name was kept.
bool psSafeName(const char* name, int32_t outputCode, char* out);

// ---- Output files ----

// The folder generated files go to in place of the document's (null: the document's).
// Counted; tests set it, the generate settings will.
void setChosenOutputFolder(ObjRef folder);
ObjRef chosenOutputFolder();

// A new file object (count 0) for a generated file of kind, created on disk with the kind's type
// and creator: named from base (or, null or empty, the font's name, tag 150) by the default
// naming, in the chosen folder or else the folder of the document's file (document tag 21), and
// made unique there, so no existing file is replaced (the program's default folder when there is
// neither). File-system failures are raised once the file object is gone.
ObjRef createOutputFile(ObjRef font, const char* base, int32_t kind, int32_t number);
