/*
 * Builds Type 1 charstrings from the characters of a font and writes them, with sixteen
 * subroutines, as encrypted entries of the font program. Outline, hint and metric code sends
 * numbers, coordinates and commands through the emitters in run.emit, so the same code yields
 * either Type 1 bytes or the plain trace records kept for multiple-master merging. Both gather in
 * run.charString, which is cleared before a charstring or subroutine is built and then encrypted
 * to the output or copied to run.trace. The emitters must be chosen before the first number; the
 * entry points choose the Type 1 set when none is in place. Flex is found afterwards: a curve goes
 * out as usual, and its bytes are cut off again if the next one completes a flex.
 */
#include "fontfiles/type1write/charstrings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontfiles/output/charprocs.h"
#include "geometry/editing/selection.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathwalk.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/zones.h"
#include "postscript/type1/type1filters.h"
#include "fontfiles/type1write/multmastwrite.h"
#include "runtime/containers/array.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"
#include "postscript/selectors.h"

namespace {

// Bytes of each CharStringCommand: {first byte, second byte}; 12 is the escape.
constexpr uint16_t kSkipBits = kHintConflict | kHintNoConflictTest;
// Advance of the default ".notdef". It goes through the coordinate emitter, so it is scaled to
// output units like a drawn width.
constexpr Fixed kEmptyGlyphWidth = 125 * kFixedOne;

Fixed onOutputGrid(const FontOutputRun& run, Fixed value) { return run.quantizeToOutputGrid(value); }

void appendNumber(FontOutputRun& run, int32_t value) {
    uint8_t bytes[5];
    const int32_t n = charStringNumberBytes(value, bytes);
    run.charString.insert(run.charString.end(), bytes, bytes + n);
}

// Coordinates are scaled to output units and rounded here, while numbers such as Subr indexes and
// operand counts go out unscaled. Passing one through the other's emitter would give a wrong value
// in a font whose units differ from the output's.
void type1Coordinate(FontOutputRun& run, ObjRef, Fixed value) { appendNumber(run, run.toOutputUnitsRounded(value)); }
void type1Number(FontOutputRun& run, ObjRef, int32_t value) { appendNumber(run, value); }
void type1Command(FontOutputRun& run, ObjRef, int32_t command) {
    uint8_t bytes[2];
    const int32_t n = charStringCommandBytes(command, bytes);
    run.charString.insert(run.charString.end(), bytes, bytes + n);
}

// Trace mode: each command becomes a record {i16 command, i16 n, n x i16 operands}, big-endian,
// coordinates in output units.

void appendWord(FontOutputRun& run, int32_t v) {
    // The low 16 bits go out, high byte first, so a negative operand keeps its two's complement
    // form: -2 becomes FF FE.
    run.charString.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    run.charString.push_back(static_cast<uint8_t>(v & 0xFF));
}
void traceNumber(FontOutputRun& run, ObjRef, int32_t value) {
    // A trace operand has 16 bits, so a larger value is held at the limit instead of wrapping
    // round to the other sign.
    run.traceOperands.push_back(static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX)));
}
void traceCoordinate(FontOutputRun& run, ObjRef output, Fixed value) {
    traceNumber(run, output, run.toOutputUnitsRounded(value));
}
// Operands wait in traceOperands because their count stands before them in the record. A command
// with two operands makes 2 + 2 + 4 = 8 bytes. The list is emptied afterwards, or the next command
// would carry the same operands again.
void traceCommand(FontOutputRun& run, ObjRef, int32_t command) {
    appendWord(run, command);
    appendWord(run, static_cast<int32_t>(run.traceOperands.size()));
    for (int16_t v : run.traceOperands) appendWord(run, v);
    run.traceOperands.clear();
}

// These three are the way the code below writes: they go through run.emit, so stems, seac and
// metrics need not know whether Type 1 bytes or trace records are being made.
void number(FontOutputRun& run, int32_t v) { run.emit.number(run, run.output, v); }
void command(FontOutputRun& run, int32_t c) { run.emit.command(run, run.output, c); }
void coordinate(FontOutputRun& run, Fixed v) { run.emit.coordinate(run, run.output, v); }

// The difference is taken in 64 bits and saturated, since two far apart Fixed values can differ by
// more than a Fixed holds.
Fixed gridDelta(FixedPoint a, FixedPoint b, bool x) {
    return saturateFixed(x ? int64_t{fixedRaw(a.x)} - fixedRaw(b.x) : int64_t{fixedRaw(a.y)} - fixedRaw(b.y));
}

// The flex as Subrs 1, 2 and 0 draw it, from the points on the output grid: the seven points are
// where the reader's current point stands, so the end written is the end it reaches.
void writeFlex(FontOutputRun& run, const FlexCurve& p, const FlexCurve& r) {
    // The reference point lies level with the start and opposite the join of the two curves. For a
    // start at (0,0), a first control point at (10,0) and a join at (50,5), x differs and comes
    // from the join while y is equal and comes from the start side, which gives (50,0).
    FixedPoint reference;
    reference.x = p.raw[0].x == p.raw[1].x ? p.grid[1].x : p.grid[3].x;
    reference.y = p.raw[0].y == p.raw[1].y ? p.grid[1].y : p.grid[3].y;
    number(run, 1);
    command(run, kCsCallSubr);
    coordinate(run, gridDelta(reference, p.grid[0], true));
    coordinate(run, gridDelta(reference, p.grid[0], false));
    command(run, kCsRMoveTo);
    number(run, 2);
    command(run, kCsCallSubr);
    const FixedPoint points[6] = {p.grid[1], p.grid[2], p.grid[3], r.grid[1], r.grid[2], r.grid[3]};
    // The first of the six points is measured from the reference point, not from the start,
    // because the move above has already taken the current point there. The deltas therefore still
    // add up to the end of the second curve.
    FixedPoint previous = reference;
    for (const FixedPoint& point : points) {
        coordinate(run, gridDelta(point, previous, true));
        coordinate(run, gridDelta(point, previous, false));
        command(run, kCsRMoveTo);
        number(run, 2);
        command(run, kCsCallSubr);
        previous = point;
    }
    // Subr 0 takes three operands: 50 and the end point. The end is given as absolute coordinates,
    // unlike the deltas above, because the subroutine hands it on to setcurrentpoint.
    number(run, 50);
    coordinate(run, r.grid[3].x);
    coordinate(run, r.grid[3].y);
    number(run, 0);
    command(run, kCsCallSubr);
}

// Looks at two curves in a row. The first is remembered with the length of the charstring before
// it, and false leaves it to be written as a normal curve. When the next curve completes a flex,
// the bytes since that length are dropped, both curves are written as one flex, and true tells the
// caller that nothing is left to write.
bool type1FlexHook(FontOutputRun& run, const FlexCurve& curve) {
    FontOutputRun& s = run;
    if (s.flexPending && detectFlex(run, run.previousCurve, curve) != 0) {
        run.charString.resize(run.flexPosition);
        writeFlex(run, run.previousCurve, curve);
        // A curve used in a flex can't also open the next one, so the following curve starts a new
        // candidate.
        s.flexPending = false;
        run.previousCurve = curve;
        return true;
    }
    run.flexPosition = run.charString.size();
    s.flexPending = true;
    run.previousCurve = curve;
    return false;
}

// Tests one axis, x when vertical is true and y otherwise. The start, its control point, the end
// and its control point must share one level exactly, and the join must have the level of the
// control points on both sides of it.
bool flexOnAxis(FontOutputRun& run, const FlexCurve& p, const FlexCurve& r, bool vertical) {
    const auto at = [vertical](const FixedPoint& point) { return vertical ? point.x : point.y; };
    if (at(p.raw[0]) != at(p.raw[1]) || at(p.raw[2]) != at(p.raw[3]) || at(r.raw[0]) != at(r.raw[1]) ||
        at(r.raw[2]) != at(r.raw[3]) || at(r.raw[3]) != at(p.raw[0]))
        return false;
    // The depth is the distance between the level of the ends and the level of the join. With ends
    // at y 0 and a join at y 5 it is 5 units.
    const int64_t depth = std::llabs(int64_t{fixedRaw(at(p.raw[0]))} - fixedRaw(at(r.raw[0])));
    // The limit is tested before the cast below: a depth within a Fixed limit also fits in 32
    // bits.
    if (depth > fixedRaw(run.flexLimit)) return false;
    // A depth that rounds to zero output units is flat on the output grid and stays two ordinary
    // curves.
    return run.toOutputUnitsRounded(fixedFromRaw(static_cast<int32_t>(depth))) != 0;
}

// ---- Hints ----

bool readHint(ObjRef list, int32_t index, HintRecord& out) {
    // False past the end lets callers loop without a count of their own. A hint that can't be read
    // ends such a loop as well. The list must not be null; both callers test that first.
    return index < arrayCount(list) && getHint(list, index, out);
}

bool writingMasters(FontOutputRun& run) { return isMultmastOutput(run.flags) || run.multmast != kNullObject; }

// With masters a stem marked kHintConflict is still written, so the number of stems in a master
// does not depend on that mark.
uint16_t skipBits(FontOutputRun& run) { return writingMasters(run) ? kHintNoConflictTest : kSkipBits; }

// Writes three stems as one hstem3 or vstem3 command. The answer is false when the usable stems
// are not exactly three or are not evenly placed; nothing has been written by then, so writeStems
// can go on with single stems.
bool tryStem3(FontOutputRun& run, ObjRef list, Fixed origin, int32_t axis) {
    if (list == kNullObject || arrayCount(list) < 3) return false;
    int32_t position[3], width[3], n = 0;
    HintRecord h;
    for (int32_t i = 0; i < arrayCount(list); ++i) {
        if (!getHint(list, i, h)) return false;
        if (h.flags & kSkipBits) continue;
        if (n == 3) return false;
        // The lower edge and the absolute width are used, so a hint whose edges stand in reverse
        // order compares like any other.
        position[n] = run.toOutputUnitsRounded(std::min(h.e[0], h.e[1]) - origin);
        width[n] = run.toOutputUnitsRounded(fixedFromRaw(static_cast<int32_t>(std::llabs(int64_t{fixedRaw(h.e[1])} - fixedRaw(h.e[0])))));
        ++n;
    }
    if (n != 3) return false;
    const auto swap = [&](int a, int b) {
        std::swap(position[a], position[b]);
        std::swap(width[a], width[b]);
    };
    // Three exchanges sort the stems by position, each width moving with its stem: 300, 100, 200
    // becomes 100, 300, 200, then 100, 200, 300.
    if (position[0] > position[1]) swap(0, 1);
    if (position[2] < position[1]) swap(2, 1);
    if (position[0] > position[1]) swap(0, 1);
    if (width[0] != width[2]) return false;
    // The centre of the middle stem must lie halfway between the outer centres; the equation is
    // doubled to stay in whole numbers. Positions 50, 240, 450 with widths 40, 60, 40 give 100 +
    // 40 + 900 + 40 = 1080 and 960 + 120 = 1080. The test is exact, so a stem one unit off is
    // refused.
    if (2 * position[0] + width[0] + 2 * position[2] + width[2] != 4 * position[1] + 2 * width[1]) return false;
    for (int i = 0; i < 3; ++i) {
        number(run, position[i]);
        number(run, width[i]);
    }
    command(run, axis == 1 ? kCsHStem3 : kCsVStem3);
    return true;
}

// Writes the stems of one axis, relative to origin: axis 1 gives horizontal stems, any other value
// vertical ones. The three-stem form is tried first, as it replaces the single commands.
void writeStems(FontOutputRun& run, ObjRef list, Fixed origin, int32_t axis) {
    if (list == kNullObject || tryStem3(run, list, origin, axis)) return;
    const uint16_t skip = skipBits(run);
    std::vector<HintRecord> stems;
    HintRecord h;
    for (int32_t i = 0; readHint(list, i, h); ++i)
        if (!(h.flags & skip)) stems.push_back(h);
    // The masters of a multiple-master font blend their stems by position in the charstring, and
    // a list's order follows each master's own bounds: every master writes them from the lowest
    // edge up, so that the n-th stems are the same stem.
    if (writingMasters(run))
        std::stable_sort(stems.begin(), stems.end(), [](const HintRecord& a, const HintRecord& b) {
            // The smaller edge is the key because e[0] may be the upper one. Stems with the same
            // lower edge keep their order in the list.
            return std::min(a.e[0], a.e[1]) < std::min(b.e[0], b.e[1]);
        });
    for (const HintRecord& stem : stems) {
        coordinate(run, stem.e[0] - origin);
        // The width keeps its sign here, so a stem whose second edge lies below the first is
        // written with a negative width.
        coordinate(run, stem.e[1] - stem.e[0]);
        command(run, axis == 1 ? kCsHStem : kCsVStem);
    }
}

// ---- Outlines ----

// Reverses the outline for the charstring's direction and back again, also after a failure.
class ReversedOutline {
public:
    explicit ReversedOutline(ObjRef outline) : fOutline(outline) {
        if (fOutline != kNullObject) send(sel::GenericPath::ReversePath, fOutline);
    }
    ~ReversedOutline() {
        // The reversal has a failure frame of its own because a failure must not leave a
        // destructor, which may already be running on account of another one.
        if (fOutline != kNullObject) tryWithFailureFrame([&] { send(sel::GenericPath::ReversePath, fOutline); });
    }
    // A copy would reverse the outline once more at its end without having reversed it at its
    // start, and so leave it in the wrong direction.
    ReversedOutline(const ReversedOutline&) = delete;
    ReversedOutline& operator=(const ReversedOutline&) = delete;

private:
    ObjRef fOutline;
};

int32_t walkedNodeCount(ObjRef path) { return hasNodes(path) ? send(sel::GenericPath::NodeCount, path) : 0; }

// Composites are left to walkCompositeMember. A path of at most one node draws nothing and is
// passed over, so it adds no stray move.
void walkSimpleMember(FontOutputRun& run, ObjRef member) {
    if (isKindOf(member, cls::GenericCompPath) || walkedNodeCount(member) <= 1) return;
    OutputPathWalker walker(run);
    walker.begin(member);
    iterateSegments(member, walker);
}

// Referenced characters are flattened into the charstring with their placement (the reference
// walks its character's outline under its transform).
void walkCompositeMember(FontOutputRun& run, ObjRef member) {
    if (!isKindOf(member, cls::GenericCompPath)) return;
    OutputPathWalker walker(run);
    walker.begin(member);
    iterateSegments(member, walker);
}

// Goes over the members twice: plain paths first, then references. Each helper ignores the other's
// kind, so a member is walked in one pass only, and the order within each kind is kept.
void walkOutline(FontOutputRun& run, ObjRef outline) {
    if (!isKindOf(outline, cls::GenericCompPath)) {
        walkSimpleMember(run, outline);
        return;
    }
    const ObjRef list = compositeMembers(outline);
    const int32_t n = list == kNullObject ? 0 : arrayCount(list);
    for (int32_t i = 0; i < n; ++i) walkSimpleMember(run, objectAt(list, i));
    for (int32_t i = 0; i < n; ++i) walkCompositeMember(run, objectAt(list, i));
}

// seac: a base at its own place and an accent moved by a translation, both named in the standard
// encoding. Writes asb adx ady bchar achar seac and answers true, or writes nothing.
bool writeAccentedCharacter(FontOutputRun& run, ObjRef font, ObjRef outline, Fixed xmin) {
    if (!isKindOf(outline, cls::GenericCompPath)) return false;
    const ObjRef list = compositeMembers(outline);
    if (list == kNullObject || arrayCount(list) != 2) return false;
    ObjRef members[2] = {objectAt(list, 0), objectAt(list, 1)};
    if (!isKindOf(members[0], cls::CharCompPath) || !isKindOf(members[1], cls::CharCompPath)) return false;
    TransformRecord m[2];
    send(sel::CharCompPath::GetTransforms, members[0], &m[0], nullptr);
    send(sel::CharCompPath::GetTransforms, members[1], &m[1], nullptr);
    // The base is the member with the identity transform, whichever place it has in the list. If
    // neither has it, seac can't express the pair, and the caller draws the outline instead.
    if (!(m[0].flags & kTransformIdentity)) {
        std::swap(members[0], members[1]);
        std::swap(m[0], m[1]);
        if (!(m[0].flags & kTransformIdentity)) return false;
    }
    if (m[1].isFullForm() || !isTranslationOnly(m[1])) return false;
    // The offset may be stored as a double or as a Fixed, so the form of the record is asked
    // before a coefficient is read.
    const Fixed ax = m[1].isFloatForm() ? doubleToFixed(m[1].floatAt(kCoefTx)) : m[1].fixedAt(kCoefTx);
    const Fixed ay = m[1].isFloatForm() ? doubleToFixed(m[1].floatAt(kCoefTy)) : m[1].fixedAt(kCoefTy);
    const int32_t baseCode = send(sel::CharCompPath::CharacterCode, members[0]);
    const int32_t accentCode = send(sel::CharCompPath::CharacterCode, members[1]);
    const int32_t standardBase = translateCode(kFontEncodingSlot, kStandardEncodingSlot, baseCode);
    const int32_t standardAccent = translateCode(kFontEncodingSlot, kStandardEncodingSlot, accentCode);
    // seac names both parts by their standard encoding codes; a part without such a code sends the
    // character back to a drawn outline. This and the tests before it come ahead of the first
    // operand, as a half-written command could not be taken back.
    if (standardBase < 0 || standardAccent < 0) return false;
    const ObjRef base = send(sel::GenericFont::CharacterForCode, font, baseCode, nullptr, false);
    const ObjRef accent = send(sel::GenericFont::CharacterForCode, font, accentCode, nullptr, false);
    if (base == kNullObject || accent == kNullObject) return false;
    FixedRect accentBox;
    characterBounds(accent, &accentBox);
    if (isRectEmpty(accentBox)) accentBox = FixedRect{0, 0, 0, 0};
    // The accent's own left edge comes first. Its horizontal offset is then measured from the left
    // edge of the whole character, where hsbw put the origin: with a translation of 120, an accent
    // edge at 30 and a character edge at 40, it is 120 + 30 - 40 = 110.
    coordinate(run, accentBox.xmin);
    coordinate(run,
               saturateFixed(int64_t{fixedRaw(ax)} + fixedRaw(accentBox.xmin) - fixedRaw(xmin)));
    coordinate(run, ay);
    number(run, standardBase);
    number(run, standardAccent);
    command(run, kCsSeac);
    return true;
}

// "/name length RD " cipher bytes " ND\r" (or the Subrs form), encrypted with four lead bytes.
void writeEntry(ObjRef output, const char* head, const std::vector<uint8_t>& plain, const char* tail) {
    // The four lead bytes are encrypted with the rest and count in the length written before RD,
    // so 10 plain bytes are announced as 14.
    std::vector<uint8_t> cipher(plain.size() + 4);
    std::fill(cipher.begin(), cipher.begin() + 4, uint8_t{1});
    std::copy(plain.begin(), plain.end(), cipher.begin() + 4);
    // The key starts afresh for each entry, since a reader decrypts charstrings one at a time and
    // in no fixed order.
    uint16_t key = kCharstringKey;
    eexecEncrypt(key, cipher.data(), static_cast<int32_t>(cipher.size()));
    streamPrintf(output, "%s%ld RD ", head, static_cast<long>(cipher.size()));
    // streamWrite reports through count how much it wrote. A shorter count raises an error, as the
    // length already written would no longer match the data.
    int32_t count = static_cast<int32_t>(cipher.size());
    streamWrite(output, &count, cipher.data());
    if (count != static_cast<int32_t>(cipher.size())) {
        raiseError(kErrShortWrite, 0);
        return;
    }
    writeCString(output, tail);
}

// Keeps the plain bytes of a trace-mode charstring as a heap stream for the caller.
void keepTrace(FontOutputRun& run) {
    Retained stream(newHeapStream());
    if (!stream) return;
    streamOpen(stream.get(), kStreamReadWrite);
    int32_t count = static_cast<int32_t>(run.charString.size());
    streamWrite(stream.get(), &count, run.charString.data());
    // Back to the start, so that whoever takes the stream reads from the first record.
    streamSetPosition(stream.get(), 0);
    // The run holds one trace. An earlier one that nobody fetched is released before its place is
    // taken.
    if (run.trace != kNullObject) release(run.trace);
    run.trace = retain(stream.get());
}

void glyphName(int32_t code, char* out) {
    // The text stays empty when the code has no name or the name is not an Atom; psSafeName then
    // has the code to go by.
    char text[256] = "";
    const ObjRef name = unwrapLiteralName(glyphNameForCode(kFontEncodingSlot, code));
    if (name != kNullObject && implementsSelector(name, cls::Atom, sel::Atom::GetCString.value))
        send(sel::Atom::GetCString, name, text, 256);
    psSafeName(text, code, out);
}

// The plain bytes restart for each charstring; the current point and flex state too.
void startCharString(FontOutputRun& run) {
    FontOutputRun& s = run;
    run.charString.clear();
    run.traceOperands.clear();
    s.current = s.start = {0, 0};
    // A candidate left from the charstring before would make the flex hook cut this one at a
    // position that belongs to the other.
    s.flexPending = false;
}

}  // namespace

// Encodes a number in the shortest form and returns its length; out needs room for five bytes.
// Values from -107 to 107 take one byte: 100 becomes 239.
int32_t charStringNumberBytes(int32_t v, uint8_t* out) {
    if (v >= -107 && v <= 107) {
        out[0] = static_cast<uint8_t>(v + 139);
        return 1;
    }
    // The excess over 108 is split over two bytes. For 1000 it is 892, that is 3 * 256 + 124,
    // which gives 250 and 124.
    if (v >= 108 && v <= 1131) {
        out[0] = static_cast<uint8_t>(((v - 108) >> 8) + 247);
        out[1] = static_cast<uint8_t>((v - 108) & 0xFF);
        return 2;
    }
    // The same split of the magnitude with another first byte: -1000 gives 254 and 124.
    if (v >= -1131 && v <= -108) {
        out[0] = static_cast<uint8_t>(((-v - 108) >> 8) + 251);
        out[1] = static_cast<uint8_t>((-v - 108) & 0xFF);
        return 2;
    }
    // Anything else takes a marker and four bytes, high byte first. The unsigned copy keeps the
    // two's complement bits: -2000 becomes 255, 255, 255, 248, 48.
    const auto u = static_cast<uint32_t>(v);
    out[0] = 255;
    out[1] = static_cast<uint8_t>(u >> 24);
    out[2] = static_cast<uint8_t>(u >> 16);
    out[3] = static_cast<uint8_t>(u >> 8);
    out[4] = static_cast<uint8_t>(u);
    return 5;
}

// Returns the number of bytes put in out, which is 2 after the escape byte. A command outside the
// table gives 0, and type1Command then appends nothing.
int32_t charStringCommandBytes(int32_t command, uint8_t* out) {
    if (command < 0 || command >= kCharStringCommandCount) return 0;
    out[0] = kCharStringCommandBytes[command][0];
    if (out[0] != kCharStringEscape) return 1;
    out[1] = kCharStringCommandBytes[command][1];
    return 2;
}

void selectCharStringOutput(FontOutputRun& run) {
    FontOutputRun& s = run;
    s.emit = {&type1Coordinate, &type1Number, &type1Command, &onOutputGrid};
    s.segments = psSegmentWriters();
    s.type1Segments = true;
    s.flexHook = &type1FlexHook;
}

// There is no flex hook here, so curves that would make a flex stay two curves in the trace. This
// has to be called before writeCharString, which otherwise installs the Type 1 emitters.
void selectTraceOutput(FontOutputRun& run) {
    FontOutputRun& s = run;
    s.emit = {&traceCoordinate, &traceNumber, &traceCommand, &onOutputGrid};
    s.segments = psSegmentWriters();
    s.type1Segments = true;
    s.flexHook = nullptr;
}

// Sets where a finished charstring goes, not how it is encoded: a trace needs selectTraceOutput as
// well.
void setTraceMode(FontOutputRun& run, bool on) { run.traceMode = on; }

ObjRef getTraceStream(FontOutputRun& run) {
    // The run gives up its reference, so the caller must release the stream. Until another
    // charstring is traced, a second call returns kNullObject.
    const ObjRef trace = run.trace;
    run.trace = kNullObject;
    return trace;
}

// This is the run's own buffer, not a copy; the next charstring overwrites it.
const std::vector<uint8_t>& currentCharStringBytes(FontOutputRun& run) { return run.charString; }

void writeCharStringEntry(ObjRef output, const char* head, const std::vector<uint8_t>& plain, const char* tail) {
    writeEntry(output, head, plain, tail);
}

void charStringGlyphName(int32_t code, char* out) { glyphName(code, out); }

// Returns 2 for a flex whose ends share an x, 1 for one whose ends share a y, and 0 for none. The
// flex hook needs no more than zero or not.
int32_t detectFlex(FontOutputRun& run, const FlexCurve& previous, const FlexCurve& current) {
    if (flexOnAxis(run, previous, current, true)) return 2;
    if (flexOnAxis(run, previous, current, false)) return 1;
    return 0;
}

void writeCharString(FontOutputRun& run, int32_t code, ObjRef character, ObjRef output) {
    FontOutputRun& s = run;
    if (s.emit.coordinate == nullptr || !s.type1Segments) selectCharStringOutput(run);
    stepProgress(1, 1);
    const ObjRef font = characterFont(character);
    char name[kPSNameCapacity];
    glyphName(code, name);
    const bool reserved = std::strcmp(name, ".notdef") == 0;
    // A font gets one ".notdef" entry, so a second character that ends up with that name is
    // dropped. A trace does not go by this mark.
    if (reserved && s.notdefWritten && !s.traceMode) return;

    const ObjRef outline = tagObject(character, tag::Outline);
    if (outline != kNullObject) checkCompositeReferences(outline, font);
    // The object needs its name: it has to last until the function returns, because the outline
    // must stay reversed while it is walked below.
    ReversedOutline reversed(outline);
    startCharString(run);
    const bool hasOutline = outline != kNullObject && (walkedNodeCount(outline) > 1 || countCompositeRefs(outline) > 0);
    // Every character of the font is written, outline or not (an em space is one em wide and
    // empty); an unused ".notdef" leaves room for the default one, and the multiple-master trace
    // takes only the characters in use.
    if ((reserved || s.traceMode) && !isCharacterUsed(character, kNullObject) && !hasOutline) return;
    // The reserved glyph counts as written only once it is.
    // A traced ".notdef" is written only once its merged entry is.
    if (reserved && !s.traceMode) s.notdefWritten = true;

    FixedRect bounds;
    characterBounds(character, &bounds);
    // A character without an outline, such as a space, gets a left edge of 0 instead of the values
    // of an empty box.
    if (isRectEmpty(bounds)) bounds = FixedRect{0, 0, 0, 0};
    const ObjRef savedOutput = s.output;
    // The destructor puts output and depth back on every way out, be it the early return of trace
    // mode or a failure in the middle of the outline.
    struct Restore {
        FontOutputRun& s;
        ObjRef output;
        ~Restore() {
            s.output = output;
            s.depth = 0;
        }
    } restore{s, savedOutput};
    s.depth = 0;
    // hsbw places the reader's current point at the left edge on the baseline. The run starts from
    // the same point, or the first relative move would be off by the left edge; y is already 0
    // from startCharString.
    s.current.x = run.quantizeToOutputGrid(bounds.xmin);
    coordinate(run, bounds.xmin);
    coordinate(run, tagFixed(character, tag::Width));
    command(run, kCsHsbw);

    if (s.flags & kOutputStemHints) {
        const ObjRef hints = tagObject(character, tag::Hints);
        if (hints != kNullObject && isKindOf(hints, cls::CharHint)) {
            // Vertical stems count from the left edge given to hsbw, horizontal ones from the
            // baseline. With a left edge of 40, a stem from 100 to 180 is written as 60 80 vstem.
            writeStems(run, hintList(hints, 0, false), bounds.xmin, 0);
            writeStems(run, hintList(hints, 1, false), 0, 1);
        }
    }
    const bool accented = outline != kNullObject && writeAccentedCharacter(run, font, outline, bounds.xmin);
    if (!accented && hasOutline) {
        s.depth = 1;
        walkOutline(run, outline);
        s.depth = 0;
    }
    // seac ends a charstring by itself, so endchar follows only a drawn or empty outline.
    if (!accented) command(run, kCsEndChar);
    if (s.traceMode) {
        keepTrace(run);
        return;
    }
    writeEntry(output, (std::string("/") + name + " ").c_str(), run.charString, " ND\r");
    // Counted after the entry is written, so the count does not include one whose write failed.
    ++s.charStringCount;
}

// Writes a ".notdef" with a width and no outline. It sets notdefWritten, so a later
// writeCharString outside trace mode skips a character of that name.
void writeEmptyGlyphCharString(FontOutputRun& run, ObjRef output) {
    FontOutputRun& s = run;
    if (s.emit.coordinate == nullptr || !s.type1Segments) selectCharStringOutput(run);
    startCharString(run);
    coordinate(run, 0);
    coordinate(run, kEmptyGlyphWidth);
    command(run, kCsHsbw);
    command(run, kCsEndChar);
    s.notdefWritten = true;
    if (s.traceMode) {
        keepTrace(run);
        return;
    }
    writeEntry(output, "/.notdef ", run.charString, " ND\r");
    ++s.charStringCount;
}

// Writes Subrs 0 to 15 in order. 0 to 2 serve the flex, 4 hint replacement, 7 to 10 the blending
// of masters and 11 to 15 the standard hints; 3, 5 and 6 hold nothing but a return. Callers use
// these by index, so an entry can't be moved or left out.
void writeType1Subrs(FontOutputRun& run, ObjRef font, ObjRef output) {
    FontOutputRun& s = run;
    if (s.emit.coordinate == nullptr || !s.type1Segments) selectCharStringOutput(run);
    Fixed stem = standardStemWidth(font, 0, 0);
    // The fraction of the standard stem width is dropped here, not rounded as coordinates are.
    // Without a standard stem the width is 0.
    int32_t w = stem > 0 ? static_cast<int32_t>(run.toOutputUnitsDouble(stem)) : 0;
    const ObjRef zones = tagObject(font, tag::BlueZones);
    const auto zoneStart = [&](int32_t index) -> int32_t {
        BlueZoneRecord z;
        if (zones == kNullObject || !isKindOf(zones, cls::BlueZone) || index >= arrayCount(zones) ||
            !getBlueZone(zones, index, z))
            return 0;
        return run.toOutputUnitsRounded(z.bottom);
    };
    // A multiple-master font's blend subroutines take the values of every master, and its
    // standard hints are blended.
    const int32_t k = getMultmastMasterCount(s.multmast);
    for (int32_t entry = 0; entry < 16; ++entry) {
        run.charString.clear();
        switch (entry) {
        case 0:
            // Takes the three operands pushed by writeFlex, gets two back as the end point and
            // makes it the current point.
            number(run, 3), number(run, 0), command(run, kCsCallOtherSubr), command(run, kCsPop), command(run, kCsPop);
            command(run, kCsSetCurrentPoint);
            break;
        case 1:
            number(run, 0), number(run, 1), command(run, kCsCallOtherSubr);
            break;
        case 2:
            number(run, 0), number(run, 2), command(run, kCsCallOtherSubr);
            break;
        case 4:
            // The caller pushes the number of a hint subroutine first. OtherSubr 3 hands back the
            // number to call, which is why callsubr has no operand of its own here.
            number(run, 1), number(run, 3), command(run, kCsCallOtherSubr), command(run, kCsPop),
                command(run, kCsCallSubr);
            break;
        case 7:
        case 8:
        case 9:
        case 10: {
            // Subrs 7 to 10 blend 1 to 4 values. For 4 masters, Subr 8 gives 2 * 4 = 8 operands to
            // OtherSubr 15 and takes 2 results back.
            const int32_t values = entry - 6;
            number(run, values * k), number(run, entry + 7), command(run, kCsCallOtherSubr);
            for (int32_t i = 0; i < values; ++i) command(run, kCsPop);
            break;
        }
        case 11:
            if (k > 0) writeMultmastHintSubr(run, run.charString, 0);
            else number(run, 0), number(run, w), command(run, kCsHStem);
            break;
        case 12:
            if (k > 0) writeMultmastHintSubr(run, run.charString, 1);
            else number(run, zoneStart(4)), number(run, -w), command(run, kCsHStem);
            break;
        case 13:
            // 13 and 15 each join the stem at the baseline from 11 with one upper stem, from 12 or
            // from 14, by calling those entries.
            number(run, 11), command(run, kCsCallSubr), number(run, 12), command(run, kCsCallSubr);
            break;
        case 14:
            if (k > 0) writeMultmastHintSubr(run, run.charString, 2);
            else number(run, zoneStart(2)), number(run, -w), command(run, kCsHStem);
            break;
        case 15:
            number(run, 11), command(run, kCsCallSubr), number(run, 14), command(run, kCsCallSubr);
            break;
        default:
            break;
        }
        command(run, kCsReturn);
        char head[32];
        std::snprintf(head, sizeof head, "dup %d ", static_cast<int>(entry));
        writeEntry(output, head, run.charString, " NP\r");
    }
}

// Each serif hint gives two pairs of edges, e[0] with e[3] and e[1] with e[2]. The capacity counts
// pairs, not hints, and the result is the number filled in. Hints with a flag of flagMask are
// passed over.
int32_t collectSerifEdgePairs(ObjRef serifList, int32_t capacity, Fixed (*pairs)[2], uint16_t flagMask) {
    if (serifList == kNullObject) return 0;
    int32_t n = 0;
    HintRecord h;
    for (int32_t i = 0; n < capacity && readHint(serifList, i, h); ++i) {
        if (h.flags & flagMask) continue;
        pairs[n][0] = h.e[0];
        pairs[n][1] = h.e[3];
        ++n;
        // An odd capacity can run out in the middle of a hint: with room for 3 pairs, the second
        // hint gives just its first.
        if (n == capacity) break;
        pairs[n][0] = h.e[1];
        pairs[n][1] = h.e[2];
        ++n;
    }
    return n;
}
