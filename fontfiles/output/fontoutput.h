// The writer run of the font writers: what one generation run writes to, with which flags, and
// through which emitters.
//
// A writer of PostScript fonts sends everything it writes through four emitters (a coordinate in
// font units, converted to output units; a plain integer; a command; the quantising of a
// coordinate step to the output grid), so that the same segment walk serves every output form:
// the procedure writer installs its own (charprocs.h), the Type 1 charstring encoder its own.
// Coordinates go to output units through the output scale (output em / font em) that
// prepareFontOutput sets; the conversions saturate instead of wrapping.
#pragma once
#include <cstdint>
#include <vector>

#include "fontfiles/output/multmastblend.h"
#include "fontmodel/naming/outputfiles.h"
#include "postscript/type1/charstringcommands.h"
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

// Output flags of the PostScript writers.
inline constexpr uint32_t kOutputAbsolute = 0x2000;  // procedures: absolute coordinates
inline constexpr uint32_t kOutputProcedureText = 0x4000;  // procedures: "{...}" in text
inline constexpr uint32_t kOutputType3 = 0x8000;

struct PathWalker;

class FontOutputRun;

// The emitters of the run's output form.
struct CharStringOutput {
    void (*coordinate)(FontOutputRun& run, ObjRef output, Fixed value);  // font units, converted
    void (*number)(FontOutputRun& run, ObjRef output, int32_t value);  // a plain integer
    void (*command)(FontOutputRun& run, ObjRef output, int32_t command);
    Fixed (*quantize)(const FontOutputRun& run, Fixed value);  // a step as the reader will rebuild it
};

// The segment writers of walkPathIntoPSOps (charprocs.h): absolute 16.16 points after the
// walker's transform, the walker last (an OutputPathWalker, which carries the run).
struct PSSegmentWriters {
    void (*move)(Fixed x, Fixed y, PathWalker* walker);
    void (*line)(Fixed x, Fixed y, PathWalker* walker);
    void (*curve)(Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3, PathWalker* walker);
    void (*close)(PathWalker* walker);
};

// A curve as the Type 1 flex test sees it: the raw points (start, p1, p2, p3) and the same points
// as the reader's current point reaches them on the output grid.
struct FlexCurve {
    FixedPoint raw[4];
    FixedPoint grid[4];
};

// One writer run: what it writes to, with which flags, through which emitters, and what it
// builds while it lasts. The run's entry (a font writer's file or program, the font information
// file, a metrics file) makes one, prepares it (prepareFontOutput, then the writer's own choice
// of emitters) and hands it by reference to every writer of the run. A run started while another
// is on the stack (a progress poll that generates another font) is an object of its own, so
// neither sees the other's state; the files of a run choose their own line ends, and whoever
// started it goes on with the line ends it had.
class FontOutputRun {
public:
    FontOutputRun();
    ~FontOutputRun();
    FontOutputRun(const FontOutputRun&) = delete;
    FontOutputRun& operator=(const FontOutputRun&) = delete;

    // The output code of a character code through the code map.
    int32_t outputCodeFor(int32_t code) const;

    // Output units: value x scale as 16.16, saturating at +-0x7FFFFFFF.
    Fixed toOutputUnitsFixed(Fixed value) const {
        const int64_t product = wideFixedMul(fixedRaw(value), fixedRaw(scale));
        if (product > INT32_MAX) return fixedFromRaw(INT32_MAX);
        if (product < -INT32_MAX) return fixedFromRaw(-INT32_MAX);
        return fixedFromRaw(static_cast<int32_t>(product));
    }
    double toOutputUnitsDouble(Fixed value) const { return fixedToDouble(value) * fixedToDouble(scale); }
    // The product as a 16-bit integer: 0 within +-0.5 (both ends included), else rounded half away
    // from zero, saturating at +-32767.
    int16_t toOutputUnitsRounded(Fixed value) const;
    // The value on the output grid, back in font units: toOutputUnitsRounded divided by the scale.
    Fixed quantizeToOutputGrid(Fixed value) const;

    ObjRef output = kNullObject;  // where the emitters write (not counted: the writer holds it)
    uint32_t flags = 0;
    // Type 1 charstrings: relative moves and the short line, move and curve forms; trace mode
    // (every master writes the same commands: rmoveto, rrcurveto for lines, explicit closing
    // lines) and the flex hook, which writes the curve itself and answers true, or false.
    bool type1Segments = false;
    bool traceMode = false;
    bool (*flexHook)(FontOutputRun& run, const FlexCurve& curve) = nullptr;
    bool flexPending = false;  // the last curve may still become half of a flex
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

    // What prepareFontOutput measures and the template commands read.
    int32_t outputEm = 1000;
    int16_t capHeight = 0, xHeight = 0, ascender = 0, descender = 0;  // output units
    int32_t characterCount = 0;
    int32_t kernPairCount = 0;
    ObjRef multmast = kNullObject;  // the multiple-master record of this run (not counted)
    int32_t highestCode = 255;
    ObjRef extraCodes = kNullObject;  // output codes above 255 -> font codes (not counted)
    bool isType3 = false;
    uint32_t packaging = 0;  // flags & 0x8383
    char tagText[6] = "Zib3x";
    int32_t placeholderPosition = -1;  // of the VM-usage blanks, -1 for none
    int32_t segmentStart = 0;  // offset of the current PFB segment's length field
    int32_t charStringCount = 0;
    bool proofMode = false;
    int32_t proofCode = 0;
    int32_t proofShowCount = 0;
    ObjRef proofCharacter = kNullObject;  // not counted
    Fixed flexLimit = 0;  // 6 output units in font units: 6.0 x units per em / 1000

    // What the writers build while the run lasts.
    // Compact procedure bytes held until their procedure closes, and the filter they go through.
    ObjRef pendingTarget = kNullObject;  // not counted
    std::vector<uint8_t> pendingBytes;
    // The Type 1 charstring being built (plain bytes); flex: where the pending curve's bytes
    // start, and the curve.
    std::vector<uint8_t> charString;
    size_t flexPosition = 0;
    FlexCurve previousCurve{};
    // Trace mode: the operands of the command being traced, and the trace of the last character
    // (counted; getTraceStream hands it over).
    std::vector<int16_t> traceOperands;
    ObjRef trace = kNullObject;
    // The filter below the output while a font program's encrypted section is written (counted),
    // and the hexadecimal writer of a PFA.
    ObjRef clearSource = kNullObject;
    // The blended font-wide values of a multiple-master run.
    MultmastBlend blend;

private:
    int32_t fStartLineEnd;
};

// What a writer run hands the PostScript generator class with FontRW::Generate: the flags first
// (a writer class that takes only the flags reads them as they are), and the run whose
// preparation the program is written under.
struct FontGenerateArgument {
    uint32_t flags = 0;
    FontOutputRun* run = nullptr;
};

// Readies the font for a writer and fills the output context: the font's document purged of empty
// entries, a no-break space made (ensureNoBreakSpace) and every character whose hints are out of
// date hinted; the writer flags, the output em and the scale outputEm x 65536 / units per em (font
// tag 18; 125 without one), the flex limit, the character and kerning counts, the font's
// encoding in slot 100, and the measured heights (cap height from H I E, x height from x u v w z
// y, ascender from d b h k l, descender from p q g j y; the font's box without them, x height 0).
// With mode 0x81 the font's multiple-master record (one with masters) and its blend.
void prepareFontOutput(FontOutputRun& run, ObjRef font, int32_t outputEm, uint32_t flags);

// PostScript that shows one character at the current point of a proof (its advance through the
// font matrix, the line-wrap test after the first, its outline in user units and its paint),
// counting it in proofShowCount.
void writeProofCharacterShow(FontOutputRun& run, ObjRef stream, ObjRef character);
// The paint operators of a style (null: filled black): line width, fill, stroke or newpath.
void writePaintOperators(ObjRef stream, ObjRef style);

// The font's codes of the space and of the no-break space (code 32 and 202 of the Macintosh
// encoding, slot 4, in slot 100; -1 without); a missing no-break space is made with the space's
// width (125 units without a space).
void ensureNoBreakSpace(ObjRef font, int32_t* spaceCode, int32_t* noBreakCode);
// The code of a character of the font whose Unicode value (its own, else its glyph name's in the
// font's encoding, uni00A0 as well as nbspace) is the value; -1 when none is.
int32_t characterCodeForUnicode(ObjRef font, int32_t unicode);

inline constexpr uint32_t kOutputModeMask = 0x8383;
inline constexpr uint32_t kModeMacintosh = 0x80;
inline constexpr uint32_t kModeMultmast = 0x81;
inline constexpr uint32_t kModePFB = 0x82;
inline constexpr uint32_t kModePFA = 0x83;
inline constexpr uint32_t kOutputFlex = 0x40000000;
inline constexpr uint32_t kOutputStemHints = 0x80000000;
inline bool isMultmastOutput(uint32_t flags) { return (flags & kOutputModeMask) == kModeMultmast; }
