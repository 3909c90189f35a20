// The working record of one Type 1 or Type 3 font read: the font reader sets it up for the font
// and resets its per-glyph part before each glyph; the charstring decoder and the Type 3 glyph
// decoder build the glyph in it; the multiple-master instance choice fills the weights.
//
// The decoders read outside input, so their work is bounded: the operand stack holds
// kDecoderStackSize values (1001 past it, 1002 below it), subroutine calls nest kMaxSubrDepth deep
// a glyph interprets at most kMaxGlyphBytes bytes with its subroutines and makes at most
// kMaxGlyphElements path elements (1001 past any of them).
// The reader skips a glyph that raises one of the skip codes (glyphSkipCode) and keeps the font.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math/transformrecord.h"
#include "geometry/paths/pathbase.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintlists.h"
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

inline constexpr int32_t kDecoderStackSize = 1000;
inline constexpr int32_t kType3TableSize = 1000;
inline constexpr int32_t kMaxMasters = 16;
inline constexpr int32_t kMaxSubrDepth = 16;
inline constexpr int64_t kMaxGlyphBytes = 1000000;
// Moves, lines, curves and references one glyph may make (lists grow by copying: a glyph of a
// million bytes of moves would take minutes).
inline constexpr int32_t kMaxGlyphElements = 20000;
inline constexpr int16_t kType1GlyphKind = 5;
inline constexpr int16_t kDefaultLenIV = 4;
// The glyph kind of the Type 3 fonts the program writes itself (compact procedures).
inline constexpr int16_t kOwnType3Kind = 4;
// The value of the mark the Type 3 glyph code pushes (only the top bit set).
inline constexpr Fixed kType3Mark = fixedFromRaw(INT32_MIN);
// The value raised with 11501 for a Type 3 curve before any contour.
inline constexpr int32_t kType3NoContourValue = 13107203;

// One subroutine's string as the decoder keeps it: fetched on its first call, then its plain
// bytes (when lenIV fits the string; decrypted unless lenIV is -1).
struct DecodedSubr {
    bool fetched = false;
    bool isString = false;  // a string (anything else is called as nothing)
    bool fits = false;      // lenIV fits the string, and bytes are plain
    std::vector<uint8_t> bytes;
};

struct Type1DecodingState {
    TransformRecord glyphTransform{};
    FixedPoint current{};
    FixedPoint saved{};
    FixedPoint sidebearing{};
    ObjRef font{};
    ObjRef character{};
    ObjRef outline{};
    ObjRef contours{};
    ObjRef contour{};
    ObjRef style{};
    ObjRef subroutines{};
    ObjRef glyphs{};
    ObjRef characters{};
    ObjRef encoding{};
    ObjRef nameMap{};
    ObjRef hintSet{};
    int32_t nextCode = 0;
    int16_t glyphKind = kType1GlyphKind;
    int16_t unitsPerEm = 1000;
    int16_t operandCount = 0;
    int16_t contourCount = -1;
    int16_t lenIV = kDefaultLenIV;
    int16_t flexFlag = 0;
    int16_t fontType = 1;
    int16_t masterCount = 0;
    int16_t absoluteFlag = 0;
    Fixed weights[kMaxMasters] = {};
    Fixed stack[kDecoderStackSize] = {};
    // The same values unsaturated: a five-byte charstring number is a 32-bit integer, which only
    // div brings back into 16.16 ("56694 1024 div"); every other command takes stack's value.
    int64_t wide[kDecoderStackSize] = {};
    int16_t xTable[kType3TableSize] = {};
    int16_t yTable[kType3TableSize] = {};
    FixedPoint contourStart{};  // the first point of the current contour
    // The records of the current contour not yet in it (in the contour's building form); they
    // go in together when the contour ends, so that it grows once.
    std::vector<PointRecord> pendingRecords;
    // The stems of the glyph (vertical, horizontal) in program order; they go into the hint set
    // together when the glyph's program has run.
    std::vector<HintRecord> pendingStems[2];
    // Working room for the stems in the order their lists take them.
    std::vector<HintRecord> orderedStems[2];
    // The font's width clusters, which order each glyph's stems and take their widths.
    FontClusters clusters{};
    bool contourClosed = false;  // a second close of the contour does nothing
    // A contour has begun. Its path (contour) is made when its first records go in, at their
    // full size, so that a glyph's contours are not grown from nothing record by record.
    bool contourOpen = false;
    // Bounds of the work of one glyph.
    int32_t subrDepth = 0;
    int64_t bytesRun = 0;
    int32_t elements = 0;
    // References the glyph made (seac, or a Type 3 glyph's reference command).
    int32_t referencesMade = 0;
    // The plain bytes of the glyph's own string while it is interpreted.
    std::vector<uint8_t> glyphBytes;
    // The subroutines as their first call left them, plain, by number: many glyphs call the same
    // few (hint replacement and flex in nearly every glyph), so each is decrypted once a read.
    // They stand for the subroutines of subrsSource read with subrsLenIV.
    std::vector<DecodedSubr> decodedSubrs;
    ObjRef subrsSource{};
    int16_t subrsLenIV = 0;
};

// The operand stack: a push past kDecoderStackSize values raises 1001, a pop of an empty stack
// 1002 (and answers 0 where a failure frame lets it go on).
void pushOperand(Type1DecodingState& s, Fixed v);
// A 16.16 value with more than 16 integer bits (kept whole for div; saturated on stack).
void pushWideOperand(Type1DecodingState& s, int64_t v);
Fixed popOperand(Type1DecodingState& s);
int64_t popWideOperand(Type1DecodingState& s);

// Clears the per-glyph part: no contour, current point (0, 0), contour count -1, flex off, empty
// stack, and the work bounds afresh.
void resetGlyphState(Type1DecodingState& s);

// The bytes of a string value (an interpreter string view or a plain string); false for anything
// else or a view outside its storage.
bool stringValueBytes(ObjRef value, std::vector<uint8_t>& out);

// Interprets one charstring (a glyph of CharStrings or a subroutine) into the state's character.
// A null charstring does nothing.
void runCharString(ObjRef charstring, Type1DecodingState& s);
// The OtherSubrs the decoder performs itself: flex (0, 1), blends (14 to 18).
void callOtherSubr(Type1DecodingState& s, int32_t number, int32_t argumentCount);

// Decodes one Type 3 glyph string into a new character for the code (answered not retained); on
// a failure the character is disposed of.
ObjRef runType3GlyphProgram(ObjRef glyphString, int32_t code, Type1DecodingState& s);

// True for the codes that skip one glyph instead of ending the read.
bool glyphSkipCode(int16_t code);

// ---- Outline building shared by the decoders ----

// Starts a new contour at the current point; its path joins the outline's members when its
// records first go in (before any member added after it).
void beginContour(Type1DecodingState& s);
// A line or a curve of the current contour to the given points (11501 without a contour; value
// is raised with it).
void addLineToCurrent(Type1DecodingState& s, FixedPoint to, int32_t noContourValue);
void addCurveToCurrent(Type1DecodingState& s, FixedPoint c1, FixedPoint c2, FixedPoint end, int32_t noContourValue);
// Closes the current contour: a line back to its first point unless the current point is there.
void closeCurrentContour(Type1DecodingState& s);
// Moves the records built for the current contour into its path, making the path and appending
// it to the outline's members the first time; the glyph's decoder calls it when the glyph's
// program has run.
void flushCurrentContour(Type1DecodingState& s);
// Adds the glyph's stems to its hint set as they would go in one by one (in cluster order, near
// duplicates dropped), their widths to the font's clusters and the conflict marks; called when
// the glyph's program has run and its outline is done.
void flushGlyphStems(Type1DecodingState& s);
// A reference to the character of code through the matrix, appended to the outline's members.
void appendReference(Type1DecodingState& s, int32_t code, const TransformRecord& matrix);
// Sums of coordinates, saturated to 32 bits.
inline Fixed addSaturated(Fixed a, Fixed b) { return fixedFromRaw(saturate32(int64_t{fixedRaw(a)} + fixedRaw(b))); }
inline FixedPoint offsetPoint(FixedPoint p, Fixed dx, Fixed dy) {
    return FixedPoint{addSaturated(p.x, dx), addSaturated(p.y, dy)};
}
