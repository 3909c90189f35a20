/*
 * Writes characters as PostScript procedures, as readable text or as compact bytes in hexadecimal.
 * FontOutputRun carries the shared state: the emitters of the chosen form, the segment writers,
 * the current point and the bytes held back. writeCharProcedure writes the width and box and
 * passes the outline to writeOutline, which descends into composites and walks plain paths; the
 * walk calls the segment writers, and these call the emitters. The same segment writers produce
 * Type 1 charstrings when type1Segments is set and other emitters are in place.
 * selectPathOperatorSet must have chosen a form before anything is emitted.
 */
#include "fontfiles/output/charprocs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/characters/style.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/selection.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathwalk.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"
#include "fontmodel/selectors.h"

namespace {

// ---- Writing bytes and text ----

void writeThrough(ObjRef output, const uint8_t* bytes, int32_t n) {
    // The stream changes the count to what it wrote, so a full disk shows as a difference and is
    // raised here.
    int32_t count = n;
    streamWrite(output, &count, bytes);
    if (count != n) raiseError(kErrShortWrite, 0);
}

// The compact bytes of the procedure being written are held in the run until it closes and then
// sent through its hexadecimal filter in one write.
void writeBytes(FontOutputRun& s, ObjRef output, const uint8_t* bytes, int32_t n) {
    // The null test matters because pendingTarget is null while nothing is held back, and a null
    // output would otherwise match it.
    if (output != kNullObject && output == s.pendingTarget) {
        s.pendingBytes.insert(s.pendingBytes.end(), bytes, bytes + n);
        return;
    }
    writeThrough(output, bytes, n);
}

void flushPendingBytes(FontOutputRun& s) {
    if (s.pendingTarget == kNullObject || s.pendingBytes.empty()) return;
    const ObjRef target = s.pendingTarget;
    s.pendingTarget = kNullObject;  // a failing write leaves nothing to send again
    writeThrough(target, s.pendingBytes.data(), static_cast<int32_t>(s.pendingBytes.size()));
    s.pendingBytes.clear();
    // Put back only after a successful write, so that later bytes for the same filter are held
    // again. ProcedureScope restores the outer value in the end.
    s.pendingTarget = target;
}

// The place in this table is the operator's number, which also indexes kCompactOperatorBytes; the
// two must stay in the same order.
const char* const kOperatorNames[kProcedureOperatorCount] = {"rlineto",      "rrcurveto", "moveto",     "Cache",
                                                             "setlinewidth", "ShowInt",   "FillStroke", "SetWid",
                                                             "100 mul add",  "togNS_",    "closepath",  "SG"};

// In absolute output only the printed names change; the compact form writes the same byte either
// way. The number must already be in range, which writeOperator sees to.
const char* operatorName(const FontOutputRun& run, int32_t op) {
    if ((run.flags & kOutputAbsolute) && op == kOpLine) return "lineto";
    if ((run.flags & kOutputAbsolute) && op == kOpCurve) return "curveto";
    return kOperatorNames[op];
}

// The walk's commands as procedure operators: line, curve and closepath have their charstring
// numbers there; every other number is already an operator.
int32_t operatorForCommand(int32_t command) {
    // In charstring numbering rlineto is 5, rrcurveto 8 and closepath 9, which are also the places
    // of ShowInt, "100 mul add" and togNS_ in the name table. Those three must therefore go
    // straight to writeOperator; through here they would turn into path operators.
    switch (command) {
    case kCsRLineTo:
        return kOpLine;
    case kCsRRCurveTo:
        return kOpCurve;
    case kCsClosePath:
        return kOpClosePath;
    default:
        return command;
    }
}

void writeOperator(FontOutputRun& run, ObjRef output, int32_t op) {
    // A number outside the table writes nothing. This also protects both tables from being read
    // past their ends.
    if (op < 0 || op >= kProcedureOperatorCount) return;
    if (run.flags & kOutputProcedureText) {
        streamPrintf(output, "%s\r", operatorName(run, op));
    } else {
        writeBytes(run, output, &kCompactOperatorBytes[op], 1);
    }
}

// ---- The two forms' emitters ----

void textCoordinate(FontOutputRun& run, ObjRef output, Fixed value) {
    // The value is scaled to output units but not rounded to whole ones; %g prints up to six
    // significant digits.
    streamPrintf(output, "%g ", run.toOutputUnitsDouble(value));
}
void textNumber(FontOutputRun&, ObjRef output, int32_t value) { streamPrintf(output, "%d ", static_cast<int>(value)); }
void procedureCommand(FontOutputRun& run, ObjRef output, int32_t command) {
    writeOperator(run, output, operatorForCommand(command));
}
// The two quantizers must match their coordinate emitters. Text prints the value unrounded, so the
// current point follows it exactly; the compact form writes whole units, so the point must move by
// the rounded step.
Fixed unquantized(const FontOutputRun&, Fixed value) { return value; }
Fixed onOutputGrid(const FontOutputRun& run, Fixed value) { return run.quantizeToOutputGrid(value); }

void compactNumber(FontOutputRun& run, ObjRef output, int32_t value) {
    // Four bytes are the most a number takes, as for 32767, so eight are enough.
    uint8_t bytes[8];
    writeBytes(run, output, bytes, compactNumberBytes(value, bytes));
}
void compactCoordinate(FontOutputRun& run, ObjRef output, Fixed value) {
    compactNumber(run, output, run.toOutputUnitsRounded(value));
}

// ---- Segment writers ----

Fixed difference(Fixed a, Fixed b) {
    // Subtracts in 64 bits and then limits the result: 30000 - (-10000) would not fit a 16.16
    // number and becomes the largest one instead of turning negative.
    return saturateFixed(int64_t{fixedRaw(a)} - fixedRaw(b));
}
Fixed advance(Fixed a, Fixed step) {
    return saturateFixed(int64_t{fixedRaw(a)} + fixedRaw(step));
}

// The step from the reader's current point to (x, y), which the point then takes.
FixedPoint stepTo(FontOutputRun& s, Fixed x, Fixed y) {
    // The step is measured from where the reader of the output will really be, so rounding errors
    // do not add up. On a grid of whole units, x values of 10.4, 20.8 and 31.2 give steps of 10,
    // 11 and 10 and end at 31; rounding each difference alone would end at 30.
    const FixedPoint d{difference(x, s.current.x), difference(y, s.current.y)};
    s.current = {advance(s.current.x, s.emit.quantize(s, d.x)), advance(s.current.y, s.emit.quantize(s, d.y))};
    return d;
}

bool onGrid0(const FontOutputRun& run, Fixed step) { return run.emit.quantize(run, step) == 0; }

// Holds only for walkers made as OutputPathWalker, which is what the segment writers below are
// meant to be called with.
FontOutputRun& runOf(PathWalker* walker) { return static_cast<OutputPathWalker*>(walker)->run; }

// Procedures move with PostScript's absolute moveto; charstrings with the relative moves, the
// short forms when one step is 0 on the output grid (trace mode keeps rmoveto).
void segmentMoveTo(Fixed x, Fixed y, PathWalker* walker) {
    FontOutputRun& s = runOf(walker);
    if (!s.type1Segments) {
        s.emit.coordinate(s, s.output, x);
        // Both coordinates go out before the operator, since PostScript takes its operands from
        // the stack.
        s.emit.coordinate(s, s.output, y);
        writeOperator(s, s.output, kOpMove);
        s.current = {s.emit.quantize(s, x), s.emit.quantize(s, y)};
    } else {
        const FixedPoint d = stepTo(s, x, y);
        // d is unrounded here; the emitter rounds it the same way stepTo did when it moved the
        // point. If both steps are 0, the vertical form is taken with a 0.
        if (s.traceMode) emitTwoCoordsAndCommand(s, s.output, d.x, d.y, kCsRMoveTo);
        else if (onGrid0(s, d.x)) emitCoordAndCommand(s, s.output, d.y, kCsVMoveTo);
        else if (onGrid0(s, d.y)) emitCoordAndCommand(s, s.output, d.x, kCsHMoveTo);
        else emitTwoCoordsAndCommand(s, s.output, d.x, d.y, kCsRMoveTo);
        s.flexPending = false;
    }
    // The run keeps the point as the output's reader sees it, on the grid, while the walker keeps
    // the exact outline point. Closing a contour needs the first for the output and the second for
    // comparing ends.
    s.start = s.current;
    walker->current = walker->start = {x, y};
}

// Writes absolute points, relative steps or one of the short charstring forms. Whichever is
// chosen, both the run's and the walker's current point end at (x, y), each in its own precision.
void segmentLineTo(Fixed x, Fixed y, PathWalker* walker) {
    FontOutputRun& s = runOf(walker);
    if (s.flags & kOutputAbsolute) {
        emitTwoCoordsAndCommand(s, s.output, x, y, kCsRLineTo);
        s.current = {s.emit.quantize(s, x), s.emit.quantize(s, y)};
    } else {
        const FixedPoint d = stepTo(s, x, y);
        if (!s.type1Segments) {
            emitTwoCoordsAndCommand(s, s.output, d.x, d.y, kCsRLineTo);
        } else if (s.traceMode) {
            // Trace mode writes a line as a curve whose control points lie on its ends: first step
            // 0 0, second the whole step, third 0 0.
            emitCharStringPair(s, s.output, 0, 0);
            emitCharStringPair(s, s.output, d.x, d.y);
            emitTwoCoordsAndCommand(s, s.output, 0, 0, kCsRRCurveTo);
        } else if (onGrid0(s, d.x)) {
            emitCoordAndCommand(s, s.output, d.y, kCsVLineTo);
        } else if (onGrid0(s, d.y)) {
            emitCoordAndCommand(s, s.output, d.x, kCsHLineTo);
        } else {
            emitTwoCoordsAndCommand(s, s.output, d.x, d.y, kCsRLineTo);
        }
        s.flexPending = false;
    }
    walker->current = {x, y};
}

// Relative curves are cut into three steps, each measured from the rounded end of the one before.
// They are all worked out before anything is written, because the short forms depend on the first
// and the third.
void segmentCurveTo(Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3, PathWalker* walker) {
    FontOutputRun& s = runOf(walker);
    if (s.flags & kOutputAbsolute) {
        emitCharStringPair(s, s.output, x1, y1);
        emitCharStringPair(s, s.output, x2, y2);
        emitTwoCoordsAndCommand(s, s.output, x3, y3, kCsRRCurveTo);
        s.current = {s.emit.quantize(s, x3), s.emit.quantize(s, y3)};
    } else {
        // Keeps the curve's four points twice, exact and as they fall on the output grid, so that
        // the flex hook can judge by either.
        FlexCurve curve{{walker->current, {x1, y1}, {x2, y2}, {x3, y3}}, {s.current, {}, {}, {}}};
        const FixedPoint d1 = stepTo(s, x1, y1);
        curve.grid[1] = s.current;
        const FixedPoint d2 = stepTo(s, x2, y2);
        curve.grid[2] = s.current;
        const FixedPoint d3 = stepTo(s, x3, y3);
        curve.grid[3] = s.current;
        // Set before the hook is asked, since a hook that takes the curve ends the method at once.
        walker->current = {x3, y3};
        const bool type1 = s.type1Segments && !s.traceMode;
        // A hook that answers true has dealt with the curve, and nothing more is written for it
        // here.
        if (type1 && (s.flags & kOutputFlex) && s.flexHook != nullptr && s.flexHook(s, curve)) return;
        // The curve leaves vertically and arrives horizontally, so dx1 and dy3 are 0 and left out:
        // vhcurveto takes dy1 dx2 dy2 dx3. The next branch is the mirrored case, with dx1 dx2 dy2
        // dy3.
        if (type1 && onGrid0(s, d1.x) && onGrid0(s, d3.y)) {
            emitCharStringPair(s, s.output, d1.y, d2.x);
            emitCharStringPair(s, s.output, d2.y, d3.x);
            s.emit.command(s, s.output, kCsVHCurveTo);
        } else if (type1 && onGrid0(s, d1.y) && onGrid0(s, d3.x)) {
            emitCharStringPair(s, s.output, d1.x, d2.x);
            emitCharStringPair(s, s.output, d2.y, d3.y);
            s.emit.command(s, s.output, kCsHVCurveTo);
        } else {
            emitCharStringPair(s, s.output, d1.x, d1.y);
            emitCharStringPair(s, s.output, d2.x, d2.y);
            emitTwoCoordsAndCommand(s, s.output, d3.x, d3.y, kCsRRCurveTo);
        }
        return;
    }
    walker->current = {x3, y3};
}

// Multiple-master charstrings close every contour with an explicit line, so that every master
// has the same segments.
void segmentClosePath(PathWalker* walker) {
    // Decides by the walker's exact points whether the contour is still open, then writes the
    // close. The line must come first, since it starts from the current point.
    FontOutputRun& s = runOf(walker);
    if (s.type1Segments && (isMultmastOutput(s.flags) || s.multmast != kNullObject) &&
        (walker->current.x != walker->start.x || walker->current.y != walker->start.y))
        segmentLineTo(walker->start.x, walker->start.y, walker);
    s.emit.command(s, s.output, kCsClosePath);
    // A charstring's closepath leaves the current point where the last segment ended; PostScript's
    // goes back to the contour's start.
    if (!s.type1Segments) s.current = s.start;
    s.flexPending = false;
    // A segment that follows without a move then starts from the contour's first point.
    walker->current = walker->start;
}

// ---- Writing a character's outline ----

Fixed timesTen(Fixed v) { return saturateFixed(int64_t{fixedRaw(v)} * 10); }
// Maps 0 to -99, 0.5 to 0 and 1 to 99, so each gray fits in one compact byte.
int32_t grayLevel(Fixed gray) { return static_cast<int32_t>(std::lround(fixedToDouble(gray) * 198.0)) - 99; }

// The paint of the current style, written after the outline's last drawable member.
void writeStyleOperators(FontOutputRun& s, ObjRef output) {
    // Writes the line width and the grays where they are needed, then the paint mode. A style that
    // neither strokes nor fills writes nothing.
    const ObjRef style = s.currentStyle;
    if (style == kNullObject) return;
    const int32_t flags = styleFlags(style);
    const bool stroke = (flags & kStyleStroke) != 0;
    const bool fill = (flags & kStyleFillModeMask) != kStyleNoFill;
    if (!stroke && !fill) return;
    const Fixed width = tagFixed(style, tag::StrokeWidth);
    if (stroke && width != kKeepDeviceLineWidth) emitCoordAndCommand(s, output, timesTen(width), kOpSetLineWidth);
    const Fixed fillGray = tagFixed(style, tag::FillGray), strokeGray = tagFixed(style, tag::StrokeGray);
    // Grays go out only for a character that opened with the set-width operator, and only if a
    // gray in use is not 0. The operator takes both values, so the unused one is written as well,
    // fill first.
    if (!s.fitsCache && ((fill && fillGray != 0) || (stroke && strokeGray != 0))) {
        s.emit.number(s, output, grayLevel(fillGray));
        emitIntegerAndCommand(s, output, grayLevel(strokeGray), kOpSetGrays);
    }
    // Only the low seven bits of the style flags are passed on, a number from 0 to 127.
    emitIntegerAndCommand(s, output, flags & 0x7F, kOpFillStroke);
}

// Answers 0 for an object without nodes, so callers need not test the kind before they compare.
int32_t nodeCountOf(ObjRef path) { return hasNodes(path) ? send(sel::GenericPath::NodeCount, path) : 0; }
int32_t memberCount(ObjRef list) { return list == kNullObject ? 0 : send(sel::MList::ObjectCount, list); }

// Writes the code, a matrix if there is one, and the show operator. The code is translated to the
// output's numbering first, so that it finds the procedure written under that number.
void writeReference(FontOutputRun& s, ObjRef reference, ObjRef output) {
    s.emit.number(s, output, s.outputCodeFor(send(sel::CharCompPath::CharacterCode, reference)));
    TransformRecord m;
    send(sel::CharCompPath::GetTransforms, reference, &m, nullptr);
    if (m.isFullForm()) {
        // The conversion reads from a copy because its result goes into m itself.
        TransformRecord full = m;
        toShortTransform(full, m);
    }
    // An untransformed reference is just its code and the operator. Otherwise the toggle operator
    // comes before the six coefficients, of which only the two shifts are scaled to output units.
    if (!isIdentityTransform(m)) {
        convertMatrixToFixed(m, true);
        writeOperator(s, output, kOpToggleMatrix);
        for (int i = kCoefA; i <= kCoefD; ++i) emitFixedCoefficient(s, output, m.fixedAt(i));
        emitFixedCoefficient(s, output, s.toOutputUnitsFixed(m.fixedAt(kCoefTx)));
        emitFixedCoefficient(s, output, s.toOutputUnitsFixed(m.fixedAt(kCoefTy)));
    }
    writeOperator(s, output, kOpShowInt);
}

// References are written as calls, so only nested composites recurse: a composite that holds
// itself raises 11202 at the depth limit.
void writeOutline(FontOutputRun& run, ObjRef path, ObjRef output) {
    // Chooses by kind: a reference becomes a call, a composite is walked member by member, and a
    // plain path with at least two nodes is written as segments. References are tested first.
    if (path == kNullObject) return;
    if (isKindOf(path, cls::CharCompPath)) {
        writeReference(run, path, output);
        return;
    }
    if (isKindOf(path, cls::CompPath)) {
        CompositeDescent level;
        if (!level.ok()) return;
        const ObjRef list = compositeMembers(path);
        const int32_t last = lastDrawableMember(list);
        for (int32_t i = 0; i < memberCount(list); ++i) {
            writeOutline(run, ObjRef{send(sel::Array::ElementAt, list, i)}, output);
            // The paint follows the last member that draws, so that it applies to the whole path
            // built up to there. Inside a nested procedure it is left to the outer one.
            if (i == last && run.depth == 1) writeStyleOperators(run, output);
        }
        return;
    }
    if (nodeCountOf(path) > 1) walkPathIntoPSOps(run, path);
}

// The glyph name of the code in the output encoding, or an empty text.
void outputGlyphName(int32_t code, char* buffer) {
    // The buffer must hold 256 characters. It is emptied first, so a code without a name, or with
    // one that has no text, leaves an empty string.
    buffer[0] = '\0';
    const ObjRef name = unwrapLiteralName(glyphNameForCode(kFontEncodingSlot, code));
    if (name != kNullObject && implementsSelector(name, cls::Atom, sel::Atom::GetCString.value))
        send(sel::Atom::GetCString, name, buffer, 256);
}

bool isNotdefName(const char* name) { return std::strcmp(name, ".notdef") == 0; }

// While a procedure is written: the nesting depth one higher and, at the outer level, the
// emitters' output in place.
class ProcedureScope {
public:
    explicit ProcedureScope(FontOutputRun& run)
        : fRun(run), fSavedOutput(run.output), fSavedPending(run.pendingTarget) {
        // The constructor changes only the depth; writeCharProcedure itself sets the output and
        // the pending target, and the destructor puts both back.
        ++run.depth;
    }
    ~ProcedureScope() {
        FontOutputRun& s = fRun;
        --s.depth;
        s.output = fSavedOutput;
        // Bytes still held when a procedure ends early are dropped here, so they cannot turn up in
        // the next one. After a normal flush there are none.
        if (s.pendingTarget != fSavedPending) s.pendingBytes.clear();
        s.pendingTarget = fSavedPending;
    }
    // A copy would lower the depth and restore the output a second time.
    ProcedureScope(const ProcedureScope&) = delete;
    ProcedureScope& operator=(const ProcedureScope&) = delete;

private:
    FontOutputRun& fRun;
    ObjRef fSavedOutput;
    ObjRef fSavedPending;
};

}  // namespace

// ---- Numbers ----

int32_t compactNumberBytes(int32_t value, uint8_t* out) {
    // Writes base-100 digits, the low one first. The limits keep q within 327, so the call below
    // nests only once.
    const int32_t v = std::clamp(value, -32767, 32767);
    const int32_t q = v / 100, r = v % 100;
    int32_t n = 0;
    // Division truncates towards 0, so the remainder has the sign of v and the byte lies between 1
    // and 199. -250 gives q = -2 and r = -50, written as 50 and 214.
    out[n++] = static_cast<uint8_t>(r + 100);
    if (std::abs(v) >= 100) {
        // A small q fits one byte from 201 to 231, clear of the digits' range, so a reader can
        // tell them apart: 1234 is written as 134, 228. A larger q is written as a number of its
        // own and joined by an operator: 5000 is 100, 150 and the multiply-add byte.
        if (std::abs(v) < 1600) {
            out[n++] = static_cast<uint8_t>(static_cast<int8_t>(q - 40));
        } else {
            n += compactNumberBytes(q, out + n);
            out[n++] = kCompactOperatorBytes[kOpHundredMulAdd];
        }
    }
    return n;
}

int32_t compactCoefficientBytes(Fixed value, uint8_t* out) {
    // Whole numbers below 100 in size, 0 included, need one byte. Other values become a whole
    // mantissa, a power of two and three bytes.
    if ((fixedRaw(value) & 0xFFFF) == 0 && std::abs(fixedFloorToInt(value)) < 100) return compactNumberBytes(fixedFloorToInt(value), out);
    // In doubles, so that the magnitude of -32768.0 (0x80000000) is taken as it is.
    double x = fixedToDouble(value);
    int32_t count = 0;
    // Brings the size into 5000 to 10000, where the mantissa has the most digits that two base-100
    // bytes can hold. The smallest fixed step, 1/65536, reaches 1 after the sixteen doublings
    // allowed, so the mantissa never comes out as 0.
    if (std::fabs(x) < 5000.0) {
        while (std::fabs(x) < 5000.0 && count > -16) x *= 2, --count;
    } else {
        while (std::fabs(x) >= 10000.0 && count < 16) x /= 2, ++count;
    }
    // Factors of two then go back into the exponent. 0.5 is doubled 14 times to 8192 and halved to
    // 1 with count -1, giving the bytes 101, 100 and 215.
    int64_t n = std::llround(x);
    while (n != 0 && n % 2 == 0 && count < 16) n /= 2, ++count;
    const int64_t q = n / 100, r = n % 100;
    out[0] = static_cast<uint8_t>(r + 100);
    out[1] = static_cast<uint8_t>(q + 100);
    // The exponent is shifted by -40 like a small q above; its range of -16 to 16 gives bytes from
    // 200 to 232.
    out[2] = static_cast<uint8_t>(static_cast<int8_t>(count - 40));
    return 3;
}

void emitProcedureOperator(FontOutputRun& run, ObjRef output, int32_t op) { writeOperator(run, output, op); }

void emitFixedCoefficient(FontOutputRun& run, ObjRef output, Fixed value) {
    // Unlike a coordinate, a coefficient keeps its fraction in both forms. The caller does any
    // scaling to output units.
    if (run.flags & kOutputProcedureText) {
        streamPrintf(output, "%g ", fixedToDouble(value));
        return;
    }
    uint8_t bytes[8];
    writeBytes(run, output, bytes, compactCoefficientBytes(value, bytes));
}

// ---- The shared emitters and segment walk ----

void emitCharStringPair(FontOutputRun& run, ObjRef output, Fixed a, Fixed b) {
    run.emit.coordinate(run, output, a);
    run.emit.coordinate(run, output, b);
}

void emitTwoCoordsAndCommand(FontOutputRun& run, ObjRef output, Fixed a, Fixed b, int32_t command) {
    emitCharStringPair(run, output, a, b);
    run.emit.command(run, output, command);
}

void emitCoordAndCommand(FontOutputRun& run, ObjRef output, Fixed a, int32_t command) {
    run.emit.coordinate(run, output, a);
    run.emit.command(run, output, command);
}

void emitIntegerAndCommand(FontOutputRun& run, ObjRef output, int32_t value, int32_t command) {
    // The value is written as it is, without the scaling to output units that coordinates get;
    // codes, flags and gray levels need this.
    run.emit.number(run, output, value);
    run.emit.command(run, output, command);
}

PSSegmentWriters psSegmentWriters() { return {&segmentMoveTo, &segmentLineTo, &segmentCurveTo, &segmentClosePath}; }

void OutputPathWalker::begin(ObjRef path) {
    // The path sets the walker up first and the run's four writers are put in afterwards, so that
    // they are the ones the walk calls.
    send(sel::GenericPath::CubicConversionCallbacks, path, static_cast<PathWalker*>(this));
    move = run.segments.move;
    line = run.segments.line;
    curve = run.segments.curve;
    close = run.segments.close;
}

void walkPathIntoPSOps(FontOutputRun& run, ObjRef path) {
    // A path of fewer than two nodes has no segment, so it writes nothing, not even a move.
    if (nodeCountOf(path) < 2) return;
    OutputPathWalker walker(run);
    walker.begin(path);
    iterateSegments(path, walker);
}

void selectPathOperatorSet(FontOutputRun& s) {
    // The emitters are replaced as one set, since a coordinate writer paired with the other form's
    // quantizer would let the current point drift from what was written.
    if (s.flags & kOutputProcedureText) s.emit = {&textCoordinate, &textNumber, &procedureCommand, &unquantized};
    else s.emit = {&compactCoordinate, &compactNumber, &procedureCommand, &onOutputGrid};
    s.type1Segments = false;
    s.segments = psSegmentWriters();
}

// ---- Procedures ----

void writeCharProcedure(FontOutputRun& s, int32_t code, ObjRef character, ObjRef output) {
    if (s.emit.coordinate == nullptr) selectPathOperatorSet(s);  // a run that chose no form
    // Stands before the early returns below, so that skipped characters count as progress too.
    stepProgress(1, 1);
    char glyph[256];
    outputGlyphName(code, glyph);
    const int32_t outputCode = s.outputCodeFor(code);
    if (isNotdefName(glyph)) {
        // Several codes may carry this name, but only the first one met in a run is written. The
        // mark is set before the test for use, so an unused first one also counts.
        if (s.notdefWritten) return;
        s.notdefWritten = true;
    }
    if (!isCharacterUsed(character, kNullObject)) return;

    ProcedureScope scope(s);
    // A call made while another procedure is being written adds only its outline to the output
    // already in place; width, box, brackets and name belong to the outer one.
    const bool outer = s.depth == 1;
    const bool text = (s.flags & kOutputProcedureText) != 0;
    char procedure[kPSNameCapacity];
    const bool safeGlyph = psSafeName(glyph, outputCode, procedure);
    // Codes beyond one byte get a name made from the number, such as c300, in place of the one
    // psSafeName filled in.
    if (outputCode > 255) std::snprintf(procedure, sizeof procedure, "c%ld", static_cast<long>(outputCode));
    Retained hex;
    if (outer) {
        streamPrintf(output, "/%s%c", procedure, text ? '{' : '<');
        s.output = output;
        if (!text) {
            hex = Retained(newFilterOnStream(cls::HexWrite, output));
            if (!hex) return;
            send(sel::HexWrite::SetLineLength, hex.get(), kProcedureLineLength);
            s.output = hex.get();
            // From here on, compact bytes sent to the filter are held in the run until
            // flushPendingBytes; the list is emptied so that it starts with this procedure.
            s.pendingTarget = hex.get();
            s.pendingBytes.clear();
        }
        // The first step is measured from the origin, so the point of the previous character must
        // not remain.
        s.current = s.start = {0, 0};
        s.fitsCache = fitsCacheDevice(character);
        // The width comes first because both opening operators take it as their first operand.
        s.emit.coordinate(s, s.output, tagFixed(character, tag::Width));
        if (s.fitsCache) {
            FixedRect box;
            styledCharacterBounds(kNullObject, character, &box);
            if (isRectEmpty(box)) box = FixedRect{0, 0, 0, 0};
            // The box is widened by a seventh of its width and a twentieth of its height, plus one
            // unit each. A box of 700 by 700 gets margins of 101 and 36; an empty one becomes -1
            // to 1 both ways.
            const Fixed dx = fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(box.xmax)} - fixedRaw(box.xmin)) / 7 + fixedRaw(kFixedOne)));
            const Fixed dy = fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(box.ymax)} - fixedRaw(box.ymin)) / 20 + fixedRaw(kFixedOne)));
            // The 0 is the vertical advance, which stands between the width and the four box
            // values, as in the operands of PostScript's setcachedevice.
            s.emit.coordinate(s, s.output, 0);
            emitCharStringPair(s, s.output, difference(box.xmin, dx), difference(box.ymin, dy));
            emitCharStringPair(s, s.output, advance(box.xmax, dx), advance(box.ymax, dy));
            writeOperator(s, s.output, kOpCache);
        } else {
            writeOperator(s, s.output, kOpSetWidth);
        }
        s.currentStyle = characterStyle(character);
    }
    const ObjRef outline = tagObject(character, tag::Outline);
    // A single node draws nothing, so such an outline is written only if it is a composite that
    // holds references.
    if (hasMoreThanOneNode(outline) || (isKindOf(outline, cls::GenericCompPath) && countCompositeRefs(outline) > 0))
        writeOutline(s, outline, s.output);
    if (!outer) return;
    // The closing bracket goes directly to the output, past the filter, so the held bytes must be
    // sent first or they would land behind it.
    flushPendingBytes(s);
    streamPrintf(output, "%cdef\r", text ? '}' : '>');
    // The glyph's own name for a procedure named by its code: in the text form the procedure is
    // executable, so the alias takes it with load instead of running it.
    if (outputCode > 255 && safeGlyph && std::strcmp(glyph, procedure) != 0) {
        if (text) streamPrintf(output, "/%s /%s load def\r", glyph, procedure);
        else streamPrintf(output, "/%s %s def\r", glyph, procedure);
    }
}

void writeAuxiliaryFontFile(FontOutputRun& run, ClassId writerClass, ObjRef font) {
    Retained file(createOutputFile(font, nullptr, 1, 0));
    if (!file) return;
    writeOutputFileStream(file.get(), [&](ObjRef stream) {
        // The argument lives only for the length of this call; the writer gets both the flags and
        // the run through it. Without a file, nothing is generated.
        FontGenerateArgument argument{run.flags, &run};
        sendClass(sel::FontRW::Generate, writerClass, font, stream, static_cast<void*>(&argument));
    });
}
