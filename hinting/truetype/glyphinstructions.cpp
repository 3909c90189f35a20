/*
 * Assembles TrueType bytecode for the font program, the control value program and the glyph
 * programs, and reads and writes programs as a 16-bit count followed by bytes. Byte operands are
 * gathered apart from the instruction stream, and finishInstructions() puts them in front so that
 * they are popped in the order collected. markGlyphPointFeatures() has to flag the outline before
 * newGlyphProgram() runs, because the builder picks its points by those flags. The builder fits
 * zones, then hints, then pins and interpolates the rest. The writer state carries the vector
 * setting, control values and running maxima between these steps.
 */
#include "hinting/truetype/glyphinstructions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/values/units.h"
#include "geometry/math/bezier.h"
#include "geometry/math/planegeometry.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/zones.h"
#include "runtime/containers/array.h"
#include "runtime/core/failure.h"
#include "runtime/io/stream.h"

namespace {

// Place of the 16-bit byte count in a program object. The elements hold four bytes each, so only
// the count tells how much of the last element is in use.
constexpr uint32_t kByteCountOffset = 12;
constexpr int32_t kMaxProgramBytes = 65535;
// The builder also names the two phantom points that follow the outline's own, so with 65,533
// points the highest number used is 65,534, which still fits an unsigned word.
constexpr int32_t kMaxGlyphPoints = 65533;

// PUSHB0 and PUSHW0 are the first of eight opcodes each: adding n - 1 pushes n values, so PUSHW0 +
// 1 pushes two words. MDRP_BLACK and both MIRP forms make the moved point the new reference point
// rp0, while MDRP_GREY leaves rp0 where it was; the order of the link instructions below depends
// on this.
enum : uint8_t {
    SVTCA_Y = 0x00, SVTCA_X = 0x01, SPVFS = 0x0A, SFVFS = 0x0B, SFVTPV = 0x0E, SRP0 = 0x10, SRP1 = 0x11, SLOOP = 0x17,
    RTG = 0x18, CALL = 0x2B, MDAP0 = 0x2E, MDAP1 = 0x2F, IUP_Y = 0x30, IUP_X = 0x31, SHZ1 = 0x37, SHPIX = 0x38,
    ALIGNRP = 0x3C, MIAP1 = 0x3F, NPUSHB = 0x40, WCVTP = 0x44, RCVT = 0x45, MD0 = 0x49, GT = 0x52, IF = 0x58,
    EIF = 0x59, SUB = 0x61, ROUND0 = 0x68, SROUND = 0x76, SCANCTRL = 0x85, SCANTYPE = 0x8D,
    PUSHB0 = 0xB0, PUSHW0 = 0xB8, MDRP_GREY = 0xC4, MDRP_BLACK = 0xDD, MIRP_GREY = 0xFC, MIRP_BLACK = 0xFD,
};

// Copied unchanged by newFontProgram(). The control value program calls function 0 with three
// operands under the function number, so the two must be changed together.
constexpr uint8_t kFontProgram[] = {0x40, 0x01, 0x00, 0x2C, 0x76, 0x45, 0x20, 0xB0, 0x03, 0x25,
                                    0x45, 0x23, 0x61, 0x68, 0x18, 0x23, 0x68, 0x60, 0x44, 0x2D};

// Looks at the low 16 bits only: 64 is a byte, while -64 reads as 65,472 and has to go as a word.
bool isByte(int32_t v) { return static_cast<uint16_t>(v) <= 255; }

// One program being assembled: operand bytes collected for the whole program, the instruction
// stream, and the number of words pushed inline.
struct Assembler {
    // Kept in the order of popping: the first byte collected is on top when the instructions
    // start. A value pushed in place lies above all that are still waiting, so it must be consumed
    // before the next collected one is needed.
    std::vector<uint8_t> pushed;
    std::vector<uint8_t> code;
    int32_t words = 0;

    void emit(uint8_t b) { code.push_back(b); }
    void pushWordInline(int32_t v) {
        emit(PUSHW0);
        emit(static_cast<uint8_t>((v >> 8) & 0xFF));
        emit(static_cast<uint8_t>(v & 0xFF));
        ++words;
    }
    // pushValue: a byte is collected, a word pushed in place. Answers whether it was a byte.
    bool push(int32_t v) {
        if (isByte(v)) {
            pushed.push_back(static_cast<uint8_t>(v));
            return true;
        }
        pushWordInline(v);
        return false;
    }
    void push1(uint8_t instruction, int32_t v) {
        push(v);
        emit(instruction);
    }
    // For an instruction that pops c and then b.
    void push2(uint8_t instruction, int32_t b, int32_t c) {
        // Both operands must take the same route. If b = 300 went in place and c = 5 were
        // collected, b would lie on top and be popped as c. So one word sends both in place, b
        // first.
        if (isByte(b) && isByte(c)) {
            pushed.push_back(static_cast<uint8_t>(c));
            pushed.push_back(static_cast<uint8_t>(b));
        } else {
            emit(PUSHW0 + 1);
            for (int32_t v : {b, c}) {
                emit(static_cast<uint8_t>((v >> 8) & 0xFF));
                emit(static_cast<uint8_t>(v & 0xFF));
            }
            words += 2;
        }
        emit(instruction);
    }
    // Values pushed in place in the order given (the last on top).
    void pushInline(std::initializer_list<int32_t> values) {
        // One opcode covers the whole list, so a single value above 255 turns them all into words.
        // The list must have one to eight values, since the opcode itself encodes n - 1.
        const bool bytes = std::all_of(values.begin(), values.end(), isByte);
        const int32_t n = static_cast<int32_t>(values.size());
        emit(static_cast<uint8_t>((bytes ? PUSHB0 : PUSHW0) + n - 1));
        if (!bytes) words += n;
        for (int32_t v : values) {
            if (!bytes) emit(static_cast<uint8_t>((v >> 8) & 0xFF));
            emit(static_cast<uint8_t>(v & 0xFF));
        }
    }
};

// The program's bytes: the collected operands in NPUSHB blocks of at most 255, in reverse, then
// the instructions. Null when it would not fit a 16-bit length.
// A program object of n bytes, zero-filled.
ObjRef newProgram(int32_t n) {
    NewObject program(newObject(cls::GlyphInstructions, 0));
    // Room comes in four-byte elements, rounded up: 5 bytes take (5 + 3) / 4 = 2. Byte i lives in
    // element i / 4 at offset i % 4, the layout shared by the loops that fill and read programs.
    send(sel::Atom::SetElementCount, program.get(), (n + 3) / 4);
    writeField<uint16_t>(program.get(), kByteCountOffset, static_cast<uint16_t>(n));
    return program.take();
}

ObjRef finishInstructions(const Assembler& a, TrueTypeWriterState& state) {
    const int64_t n = static_cast<int64_t>(a.pushed.size());
    // Each NPUSHB block costs two bytes of its own: 300 operands need two blocks, so 2 * ((300 +
    // 254) / 255) + 300 = 304 bytes precede the code. A program over the limit returns before the
    // state's maxima are changed.
    const int64_t byteCount = static_cast<int64_t>(a.code.size()) + 2 * ((n + 254) / 255) + n;
    if (byteCount > kMaxProgramBytes) return kNullObject;
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(byteCount));
    for (int64_t end = n; end > 0;) {  // the last collected byte is pushed first
        const int64_t block = std::min<int64_t>(255, end);  // full blocks first
        bytes.push_back(NPUSHB);
        bytes.push_back(static_cast<uint8_t>(block));
        // With 300 operands the first block carries numbers 299 down to 45 and the second 44 down
        // to 0, which leaves operand 0 on top.
        for (int64_t k = end - 1; k >= end - block; --k) bytes.push_back(a.pushed[static_cast<size_t>(k)]);
        end -= block;
    }
    bytes.insert(bytes.end(), a.code.begin(), a.code.end());
    NewObject program(newProgram(static_cast<int32_t>(byteCount)));
    for (size_t i = 0; i < bytes.size(); ++i)
        writeField<uint8_t>(program.get(), elementOffset(program.get(), static_cast<int32_t>(i / 4)) + i % 4, bytes[i]);
    state.maxSizeOfInstructions = static_cast<uint16_t>(std::max<int64_t>(state.maxSizeOfInstructions, byteCount));
    // All collected bytes are on the stack at once when the code starts, so they count in full;
    // words pushed in place are added at two apiece. Ten bytes and three words give 16.
    state.maxStackElements =
        static_cast<uint16_t>(std::min<int64_t>(0xFFFF, std::max<int64_t>(state.maxStackElements, n + 2 * a.words)));
    return program.take();
}

// ---- The glyph program ----

enum class Axis { X, Y };

// Builds one glyph's program. The touched bits in the point flags mirror what the emitted code has
// already moved on each axis, so that later passes use such a point as a reference or leave it
// alone instead of moving it again.
struct GlyphBuilder {
    TrueTypeWriterState& s;
    TrueTypeGlyph& g;
    ObjRef character;
    Assembler a;

    int32_t count() const { return static_cast<int32_t>(g.points.size()); }
    const GlyphPoint& pt(int32_t i) const { return g.points[static_cast<size_t>(i)]; }
    bool onCurve(int32_t i) const { return pt(i).flags & kPointOnCurve; }
    static uint16_t touchBit(Axis axis) { return axis == Axis::X ? kPointTouchedX : kPointTouchedY; }
    bool touched(int32_t i, Axis axis) const { return pt(i).flags & touchBit(axis); }
    void touch(int32_t i, Axis axis) { g.points[static_cast<size_t>(i)].flags |= touchBit(axis); }
    int32_t coordinate(int32_t i, Axis axis) const { return axis == Axis::X ? pt(i).x : pt(i).y; }

    void setX() {
        // The low two bits of vectorState stand for the freedom vector on x (1) or y (2), the next
        // two for the projection vector on x (4) or y (8). So 5 is both on x, 10 both on y, and 0
        // neither on an axis. The instruction is left out when the state already matches.
        if (s.vectorState != 5) a.emit(SVTCA_X);
        s.vectorState = 5;
        s.projectionAngle = 0;
    }
    void setY() {
        if (s.vectorState != 10) a.emit(SVTCA_Y);
        s.vectorState = 10;
        s.projectionAngle = 90;
    }
    void freedomToProjection() {
        a.emit(SFVTPV);
        // The freedom vector takes over the projection's axis: 4 becomes 5 and 8 becomes 10. A
        // slanted projection has no axis bit, so the result is 0 and the next setX() or setY()
        // emits its instruction.
        const uint16_t projection = s.vectorState & 0xC;
        s.vectorState = projection == 4 ? 5 : projection == 8 ? 10 : 0;
    }
    Axis freedomAxis() const { return (s.vectorState & 1) ? Axis::X : Axis::Y; }

    // Searches the group's half-open index range and answers an index, or -1 for an empty group.
    // On a tie the lower index wins: with 80 and 90 in the group, a target of 85 gives 80.
    int32_t nearestControlValue(int32_t kind, int32_t target) const {
        int32_t best = -1;
        int64_t bestDistance = 0;
        for (int32_t i = s.cvtKindStart[kind]; i < s.cvtKindStart[kind + 1] && i < int32_t(s.controlValues.size()); ++i) {
            const int64_t d = std::llabs(static_cast<int64_t>(s.controlValues[static_cast<size_t>(i)]) - target);
            if (best < 0 || d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        return best;
    }

    // Brings the untouched points within 2 units of value onto rp0, provided they share a flag
    // with mask. The caller must have just made a point at that coordinate rp0, and must have
    // touched it, or the scan would pick up that point too. A mask of 0 selects nothing.
    void alignPointsAtCoordinate(int32_t value, uint16_t mask) {
        const Axis axis = freedomAxis();
        const size_t start = a.pushed.size();
        int32_t n = 0;
        bool allBytes = true;
        for (int32_t i = 0; i < count(); ++i) {
            if (touched(i, axis) || !(pt(i).flags & mask)) continue;
            if (std::llabs(static_cast<int64_t>(coordinate(i, axis)) - value) > 2) continue;
            // The push has to stand before the && so that it still runs once an earlier point has
            // gone out as a word.
            allBytes = a.push(i) && allBytes;
            touch(i, axis);
            ++n;
        }
        if (allBytes && n > 2 && n <= 255) {
            // The count is inserted ahead of the points because SLOOP pops it before ALIGNRP pops
            // them. It has to be a collected byte, hence the limit of 255; if any point number was
            // pushed as a word, one ALIGNRP per point is emitted instead.
            a.pushed.insert(a.pushed.begin() + static_cast<std::ptrdiff_t>(start), static_cast<uint8_t>(n));
            a.emit(SLOOP);
            a.emit(ALIGNRP);
            return;
        }
        for (int32_t k = 0; k < n; ++k) a.emit(ALIGNRP);
    }

    // Needs an on-curve point exactly at value. The first one carrying a preferred flag wins,
    // otherwise the first at that coordinate; -1 means none, and the callers then give up the
    // hint.
    int32_t findEdgePoint(int32_t value, Axis axis) const {
        const uint16_t preferred = axis == Axis::X ? 0x2140 : 0x4600;
        int32_t fallback = -1;
        for (int32_t i = 0; i < count(); ++i) {
            if (!onCurve(i) || coordinate(i, axis) != value) continue;
            if (pt(i).flags & preferred) return i;
            if (fallback < 0) fallback = i;
        }
        return fallback;
    }

    int32_t findPointAt(int32_t x, int32_t y) const {
        for (int32_t i = 0; i < count(); ++i)
            if (onCurve(i) && pt(i).x == x && pt(i).y == y) return i;
        return -1;
    }

    // Moves to with a control value when there is one; without, the distance as drawn.
    void linkWithControlValue(int32_t cvt, int32_t point) {
        if (cvt < 0) a.push1(MDRP_BLACK, point);
        else a.push2(MIRP_BLACK, point, cvt);
    }

    ObjRef font() const { return s.font; }
    int16_t user(Fixed v) const { return toUserUnitsShort(v); }

    // One edge is anchored and the other placed from it at the stem's width. The caller must
    // already have set the vectors to the hint's axis, since the alignment reads its axis from the
    // vector state.
    void instructStem(const HintRecord& r) {
        const Axis axis = (r.flags & kHintEdgesX) ? Axis::X : Axis::Y;
        const uint16_t mask = axis == Axis::X ? 0x6140 : 0x6600;
        int32_t e1 = user(r.e[0]), e2 = user(r.e[1]);
        int32_t p1 = findEdgePoint(e1, axis), p2 = findEdgePoint(e2, axis);
        if (p1 < 0 || p2 < 0) return;
        // An edge that is already placed, by a zone for instance, becomes the anchor whichever
        // side it is on. If both are placed there is nothing left to move.
        if (touched(p2, axis)) {
            std::swap(p1, p2);
            std::swap(e1, e2);
        }
        if (touched(p2, axis)) return;
        if (touched(p1, axis)) {
            a.push1(SRP0, p1);
        } else {
            a.push1(MDAP1, p1);
            touch(p1, axis);
            // Masking with p1's own flags restricts the alignment to points marked like it, for
            // instance extremes where the outline runs the same way.
            alignPointsAtCoordinate(e1, pt(p1).flags & mask);
        }
        const Fixed width = saturatedDistance(r.e[1], r.e[0]);
        const int32_t cvt =
            nearestControlValue(axis == Axis::X ? 2 : 3, user(snapToClusterWidth(font(), width, axis == Axis::X ? 0 : 1)));
        linkWithControlValue(cvt, p2);
        touch(p2, axis);
        alignPointsAtCoordinate(e2, pt(p2).flags & mask);
    }

    // Entries 0 and 1 are the stem edges, 2 and 3 the serif edges that go with them, so the pairs
    // are 0 with 2 and 1 with 3.
    void instructSerif(const HintRecord& r) {
        const Axis axis = (r.flags & kHintEdgesX) ? Axis::X : Axis::Y;
        const uint16_t mask = axis == Axis::X ? 0x0140 : 0x0600;
        for (int32_t pair = 0; pair < 2; ++pair) {
            const Fixed stemEdge = r.e[pair], serifEdge = r.e[2 + pair];
            const int32_t sv = user(stemEdge), fv = user(serifEdge);
            const int32_t sp = findEdgePoint(sv, axis), fp = findEdgePoint(fv, axis);
            // A point not found ends the whole hint, second pair included, while a serif edge
            // already touched skips only its own pair.
            if (sp < 0 || fp < 0) return;
            if (touched(fp, axis)) continue;
            if (touched(sp, axis)) {
                a.push1(SRP0, sp);
            } else {
                a.push1(MDAP1, sp);
                touch(sp, axis);
                alignPointsAtCoordinate(sv, pt(sp).flags & mask);
            }
            const int32_t cvt = nearestControlValue(axis == Axis::X ? 5 : 6,
                                                    user(snapToClusterWidth(font(), saturatedDistance(serifEdge, stemEdge),
                                                                            axis == Axis::X ? 2 : 3)));
            linkWithControlValue(cvt, fp);
            touch(fp, axis);
            alignPointsAtCoordinate(fv, pt(fp).flags & mask);
        }
    }

    // Handles three evenly spaced vertical stems as one, so that both gaps round alike. All the
    // tests come before the first instruction, so on false nothing has been emitted and the caller
    // can treat the stems singly.
    bool instructThreeStems(ObjRef list) {
        if (arrayCount(list) < 3) return false;
        struct Stem {
            int32_t position, width;
            Fixed realWidth;
        };
        std::vector<Stem> stems;
        HintRecord r;
        for (int32_t i = 0; i < arrayCount(list); ++i) {
            getHint(list, i, r);
            if (r.flags & (kHintConflict | kHintNoConflictTest)) continue;
            const Fixed w = saturatedDistance(r.e[1], r.e[0]);
            stems.push_back({user(std::min(r.e[0], r.e[1])), user(w), w});
        }
        if (stems.size() != 3) return false;
        std::sort(stems.begin(), stems.end(), [](const Stem& x, const Stem& y) { return x.position < y.position; });
        const Stem &L = stems[0], &M = stems[1], &R = stems[2];
        if (L.width != R.width) return false;
        // The middle stem's centre must lie halfway between the outer ones, compared doubled to
        // avoid a fraction. Stems 80 wide at 100, 300 and 500 have centres 140, 340 and 540, and 2
        // * 340 = 140 + 540.
        if (2 * ((M.width >> 1) + M.position) != ((L.width >> 1) + L.position) + ((R.width >> 1) + R.position)) return false;
        const int32_t ll = findEdgePoint(L.position, Axis::X), lr = findEdgePoint(L.position + L.width, Axis::X);
        const int32_t ml = findEdgePoint(M.position, Axis::X), mr = findEdgePoint(M.position + M.width, Axis::X);
        const int32_t rl = findEdgePoint(R.position, Axis::X), rr = findEdgePoint(R.position + R.width, Axis::X);
        if (ll < 0 || lr < 0 || ml < 0 || mr < 0 || rl < 0 || rr < 0) return false;
        const int32_t cM = nearestControlValue(2, user(snapToClusterWidth(font(), M.realWidth, 0)));
        const int32_t cO = nearestControlValue(2, user(snapToClusterWidth(font(), L.realWidth, 0)));
        auto align = [&](int32_t point, int32_t at) {
            touch(point, Axis::X);
            alignPointsAtCoordinate(at, pt(point).flags & 0x6140);
        };
        a.push1(MDAP1, ml);
        align(ml, M.position);
        linkWithControlValue(cM, mr);
        align(mr, M.position + M.width);
        // The right stem is reached from the middle stem's right edge to its own far edge, and the
        // left stem likewise from the middle's left edge. With stems 80 wide at 100, 300 and 500
        // these distances are 580 - 380 and 300 - 100, both 200, so they round to the same number
        // of pixels.
        a.push1(MDRP_BLACK, rr);
        align(rr, coordinate(rr, Axis::X));
        linkWithControlValue(cO, rl);
        align(rl, R.position);
        // By now rp0 has moved on to the right stem, so it is put back on the middle stem before
        // the left one is placed.
        a.push1(SRP0, ml);
        a.push1(MDRP_BLACK, ll);
        align(ll, L.position);
        linkWithControlValue(cO, lr);
        align(lr, L.position + L.width);
        return true;
    }

    // The vectors of a diagonal come from the outline as drawn, pushed as 2.14 components: lines
    // through the points' current positions would follow the moves the zone and stem passes
    // (and earlier diagonals) made, and a freedom vector nearly at right angles to the
    // projection moves a point without bound.
    static int32_t unitComponent(double v, double length) { return static_cast<int32_t>(std::lround(v / length * 16384)); }
    void setFreedomAlong(int32_t from, int32_t to) {
        const double dx = pt(to).x - pt(from).x, dy = pt(to).y - pt(from).y, length = std::hypot(dx, dy);
        if (length == 0) return freedomToProjection();
        // A component of 1.0 is 16384: a run of 3 and a rise of 4 over length 5 give 9830 and
        // 13107. Clearing the freedom bits afterwards records that this vector is off the axes.
        a.push2(SFVFS, unitComponent(dx, length), unitComponent(dy, length));
        s.vectorState &= 0xC;
    }
    // The projection at right angles to the edge from p to q (its direction turned a quarter
    // counter-clockwise).
    void setProjectionAcross(int32_t p, int32_t q) {
        // The two points must differ, or the length divided by is zero; instructDiagonal() checks
        // this first. The vector state is left for the caller to update.
        const double dx = pt(q).x - pt(p).x, dy = pt(q).y - pt(p).y, length = std::hypot(dx, dy);
        a.push2(SPVFS, unitComponent(-dy, length), unitComponent(dx, length));
    }

    // Chooses the direction in which c may slide: along the outline edge on its other side, so
    // that moving c keeps that edge's slope. The excluded point is the far end of the diagonal
    // being instructed. If neither neighbour will do, c moves along the projection.
    void setFreedomAlongOutline(int32_t c, int32_t excluded) {
        size_t contour = 0;
        while (contour < g.contourEnds.size() && g.contourEnds[contour] < c) ++contour;
        const int32_t first = contour == 0 ? 0 : g.contourEnds[contour - 1] + 1;
        const int32_t last = contour < g.contourEnds.size() ? g.contourEnds[contour] : count() - 1;
        // Neighbours wrap within the contour, so the first point's predecessor is the last point
        // of the same contour.
        const int32_t previous = c == first ? last : c - 1;
        const int32_t next = c == last ? first : c + 1;
        const Fixed em = fontEm(font());
        // A neighbour must be at least a twentieth of the em away, measured as |dx| + |dy|. The
        // product is formed in 64 bits so that it cannot overflow.
        const int32_t limit = fixedFloorToInt(toUserUnits(fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(em)} * 5 / 100))));
        auto usable = [&](int32_t q) {
            if (q < 0 || q >= count() || !onCurve(q) || q == excluded) return false;
            const int32_t dx = pt(q).x - pt(c).x, dy = pt(q).y - pt(c).y;
            // During a diagonal, projectionAngle holds the direction of the edge, with the
            // projection at right angles to it. For an edge at 60 degrees a neighbour at 65 is
            // refused, because sliding that way hardly changes the projected distance, and one at
            // 90 is accepted.
            int32_t angle = vectorAngle360(dx, dy);
            if (angle >= 180) angle -= 180;
            // Directions 178 and 2 degrees are 4 degrees apart: the difference wraps.
            const int32_t apart = std::abs(angle - s.projectionAngle) % 180;
            if (std::min(apart, 180 - apart) <= 10) return false;
            if (isNearlyCollinear(fixedFromInt(pt(excluded).x), fixedFromInt(pt(excluded).y), fixedFromInt(pt(c).x),
                                  fixedFromInt(pt(c).y), fixedFromInt(pt(q).x), fixedFromInt(pt(q).y)))
                return false;
            return std::abs(dx) + std::abs(dy) >= limit;
        };
        if (usable(previous)) setFreedomAlong(previous, c);
        else if (usable(next)) setFreedomAlong(c, next);
        else freedomToProjection();
    }

    // Points lying between p and q on the edge are placed from rp0, which must be on this same
    // edge; their drawn distance across it is near zero, so they land on the line. MDRP_GREY keeps
    // rp0 for the next one.
    void instructPointsOnDiagonalEdge(int32_t p, int32_t q) {
        const int32_t x0 = std::min(pt(p).x, pt(q).x), x1 = std::max(pt(p).x, pt(q).x);
        const int32_t y0 = std::min(pt(p).y, pt(q).y), y1 = std::max(pt(p).y, pt(q).y);
        for (int32_t e = 0; e < count(); ++e) {
            if (e == p || e == q || !onCurve(e)) continue;
            if (pt(e).x < x0 || pt(e).x > x1 || pt(e).y < y0 || pt(e).y > y1) continue;
            if (!isNearlyCollinear(fixedFromInt(pt(p).x), fixedFromInt(pt(p).y), fixedFromInt(pt(q).x),
                                   fixedFromInt(pt(q).y), fixedFromInt(pt(e).x), fixedFromInt(pt(e).y)))
                continue;
            setFreedomAlongOutline(e, p);
            a.push1(MDRP_GREY, e);
        }
    }

    // The hint holds four points as x, y pairs, the first two on one edge and the last two on the
    // other. Every early return comes before the first instruction, so a hint that is turned down
    // leaves program and vectors as they were.
    void instructDiagonal(const HintRecord& r) {
        int32_t p[4];
        for (int32_t k = 0; k < 4; ++k) {
            p[k] = findPointAt(user(r.e[2 * k]), user(r.e[2 * k + 1]));
            if (p[k] < 0) return;
        }
        const Fixed width = distanceToLine(r.e[0], r.e[1], r.e[2], r.e[3], r.e[4], r.e[5], nullptr);
        const int32_t cvt = nearestControlValue(4, user(snapToClusterWidth(font(), width, 4)));
        if (cvt < 0) return;  // no width to keep
        const double length = std::hypot(double(pt(p[1]).x - pt(p[0]).x), double(pt(p[1]).y - pt(p[0]).y));
        if (length == 0) return;
        setProjectionAcross(p[0], p[1]);
        int32_t angle = vectorAngle360(pt(p[1]).x - pt(p[0]).x, pt(p[1]).y - pt(p[0]).y);
        // Reduced to a half turn, since a line has no sense of direction. Exactly 180 stays as it
        // is, and the remainder by 180 in setFreedomAlongOutline() makes it match 0.
        if (angle > 180) angle -= 180;
        s.projectionAngle = static_cast<int16_t>(angle);
        s.vectorState &= 0x3;
        // Touches the point without rounding it and makes it rp0, from which the rest of the first
        // edge and then the second edge are measured.
        a.push1(MDAP0, p[0]);
        setFreedomAlongOutline(p[1], p[0]);
        a.push1(MDRP_GREY, p[1]);
        instructPointsOnDiagonalEdge(p[0], p[1]);
        setFreedomAlongOutline(p[3], p[2]);
        // Carries the width across to the second edge and makes p[3] the new rp0, so that p[2] and
        // the points between them are measured along their own edge.
        a.push2(MIRP_GREY, p[3], cvt);
        setFreedomAlongOutline(p[2], p[3]);
        a.push1(MDRP_GREY, p[2]);
        instructPointsOnDiagonalEdge(p[2], p[3]);
    }

    void instructZones() {
        setY();
        ObjRef f = font();
        ObjRef zones = f == kNullObject ? kNullObject : tagObject(f, tag::BlueZones);
        if (zones != kNullObject && !isKindOf(zones, cls::BlueZone)) zones = kNullObject;
        for (int32_t i = 0; i < count(); ++i) {
            if (touched(i, Axis::Y)) continue;
            BlueZoneRecord z;
            for (int32_t k = 0; getBlueZone(zones, k, z); ++k) {
                const int32_t b = user(z.bottom), t = user(z.top);
                if (pt(i).y < b || pt(i).y > t) continue;
                const bool top = z.zoneFlags & 0x1;
                const uint16_t flag = top ? 0x0200 : 0x0400;
                if (!(pt(i).flags & flag)) continue;
                // The zone's middle is the target: a zone from 0 to 20 looks for the value nearest
                // 10 in the group of top or bottom zones. When that group is empty the next zone
                // is tried.
                const int32_t cvt = nearestControlValue(top ? 1 : 0, (b + t) >> 1);
                if (cvt < 0) continue;
                a.push2(MIAP1, i, cvt);
                touch(i, Axis::Y);
                alignPointsAtCoordinate(pt(i).y, flag);
                break;
            }
        }
        // The lowest and highest on-curve points are rounded to the grid when no zone took them,
        // so the glyph's height is fitted even without zones. In a flat outline both are the same
        // point, and the touched test skips the second turn.
        int32_t low = -1, high = -1;
        for (int32_t i = 0; i < count(); ++i) {
            if (!onCurve(i)) continue;
            if (low < 0 || pt(i).y < pt(low).y) low = i;
            if (high < 0 || pt(i).y > pt(high).y) high = i;
        }
        for (int32_t p : {low, high}) {
            if (p < 0 || touched(p, Axis::Y)) continue;
            a.push1(MDAP1, p);
            touch(p, Axis::Y);
            alignPointsAtCoordinate(pt(p).y, 0x0600);
        }
    }

    // Stems go before serifs on each axis, so that a serif finds its stem edge already placed and
    // measures from there. Diagonals come last because they leave the vectors off the axes and
    // rely on what the earlier passes placed.
    void instructHints() {
        ObjRef set = tagObject(character, tag::Hints);
        if (set == kNullObject || !isKindOf(set, cls::CharHint)) return;
        HintRecord r;
        auto each = [&](int32_t kind, auto f) {
            ObjRef list = hintList(set, kind, false);
            if (list == kNullObject) return;
            for (int32_t i = 0; getHint(list, i, r); ++i) f(r);
        };
        if (hintList(set, 1, false)) {
            setY();
            each(1, [&](const HintRecord& h) { instructStem(h); });
        }
        if (hintList(set, 3, false)) {
            setY();
            each(3, [&](const HintRecord& h) { instructSerif(h); });
        }
        if (ObjRef x = hintList(set, 0, false)) {
            setX();
            if (!instructThreeStems(x)) each(0, [&](const HintRecord& h) { instructStem(h); });
        }
        if (hintList(set, 2, false)) {
            setX();
            each(2, [&](const HintRecord& h) { instructSerif(h); });
        }
        each(4, [&](const HintRecord& h) { instructDiagonal(h); });
    }

    ObjRef build() {
        const int32_t n = count();
        // The interpreter starts a glyph with both vectors on the x axis, so the state is set to
        // match and no SVTCA is needed before the first x instructions.
        s.vectorState = 5;
        s.projectionAngle = 0;
        int32_t left = -1, right = -1;
        for (int32_t i = 0; i < n; ++i) {
            if (!onCurve(i)) continue;
            if (left < 0 || pt(i).x < pt(left).x) left = i;
            if (right < 0 || pt(i).x > pt(right).x) right = i;
        }
        if (left >= 0) {
            // SROUND governs only the rounding of the leftmost point, and RTG brings back rounding
            // to the grid for the rest. SHZ then moves the whole glyph zone by as much as that
            // point moved. The point is not marked touched, so the later x passes still handle it.
            a.push1(SROUND, 70);
            a.push1(MDAP1, left);
            a.push1(SHZ1, 1);
            a.emit(RTG);
        }
        instructZones();
        if (s.instructionOptions & 0x1) instructHints();
        setX();
        // Flagged extremes that no earlier pass touched are pinned where they are, without
        // rounding; otherwise IUP would move them along with their neighbours. The same is done
        // for y below, and the diagonals' points may come up again here without being moved.
        for (int32_t i = 0; i < n; ++i) {
            if (!(pt(i).flags & 0x0140) || touched(i, Axis::X)) continue;
            a.push1(MDAP0, i);
            touch(i, Axis::X);
        }
        setY();
        for (int32_t i = 0; i < n; ++i) {
            if (!(pt(i).flags & 0x0600) || touched(i, Axis::Y)) continue;
            a.push1(MDAP0, i);
            touch(i, Axis::Y);
        }
        a.emit(IUP_X);
        a.emit(IUP_Y);
        // Evens out the side bearings. The right one is measured from the rightmost point to the
        // advance phantom point pc + 1, the left one from the origin phantom point pc. With 3 and
        // 1 pixels the difference is 192 - 64 = 128 in 26.6 units, above 64, so the glyph moves
        // one pixel right to 2 and 2. With 2 and 1 it stays.
        if (left >= 0 && left != right) {
            const int32_t pc = s.pointCount;
            setX();
            a.push2(MD0, pc + 1, right);
            a.emit(ROUND0);
            // These two must be pushed in place: the rounded right bearing is already on the
            // stack, above every collected byte, and MD would otherwise pop it as a point number.
            // The 64 further down is pushed in place for the same reason.
            a.emit(PUSHW0 + 1);
            for (int32_t v : {left, pc}) {
                a.emit(static_cast<uint8_t>((v >> 8) & 0xFF));
                a.emit(static_cast<uint8_t>(v & 0xFF));
            }
            a.words += 2;
            a.emit(MD0);
            a.emit(ROUND0);
            a.emit(SUB);
            a.emit(PUSHB0);
            a.emit(64);
            a.emit(GT);
            a.emit(IF);
            // The origin phantom point is moved by a pixel only to give SHZ a distance to copy,
            // and is moved back afterwards. When the test fails, the bytes collected for this
            // branch stay on the stack, so no instruction that takes collected operands may follow
            // it.
            a.push2(SHPIX, pc, 64);
            a.push1(SRP1, pc);
            a.push1(SHZ1, 1);
            a.push2(SHPIX, pc, -64);
            a.emit(EIF);
        }
        return finishInstructions(a, s);
    }
};

// ---- Slots ----

ObjRef fontProgramSlot(SelectorValue, ClassId, void* state) {
    return newFontProgram(*static_cast<TrueTypeWriterState*>(state));
}
ObjRef controlValueProgramSlot(SelectorValue, ClassId, void* state) {
    return newControlValueProgram(*static_cast<TrueTypeWriterState*>(state));
}
// The glyph comes with the writer state.
ObjRef glyphProgramSlot(SelectorValue, ClassId, ObjRef, ObjRef character, void* state) {
    auto& s = *static_cast<TrueTypeWriterState*>(state);
    if (s.glyph == nullptr) return kNullObject;
    return newGlyphProgram(*s.glyph, character, s);
}

void writeBytesSlot(SelectorValue, ObjRef self, ObjRef stream) {
    std::vector<uint8_t> bytes = programBytes(self);
    int32_t n = static_cast<int32_t>(bytes.size());
    if (n > 0) streamWrite(stream, &n, bytes.data());
}

void writeToStreamSlot(SelectorValue, ObjRef self, ObjRef stream) {
    // The count goes out as 16 bits ahead of the bytes, the form readFromStreamSlot() expects.
    send(sel::Filter::WriteShort, stream, static_cast<int32_t>(programByteCount(self)));
    writeBytesSlot(0, self, stream);
}

ObjRef readFromStreamSlot(SelectorValue, ClassId, ObjRef stream, ReadCallbackRecord*) {
    // The cast brings a count that was read as a negative short back into 0 to 65,535.
    const uint16_t count = static_cast<uint16_t>(send(sel::Filter::ReadShort, stream));
    NewObject program(newProgram(count));
    std::vector<uint8_t> bytes(count);
    int32_t n = count;
    // streamRead() reports the number of bytes read through n, so a short read is caught as well
    // as a failed one. A count of 0 skips the read and gives an empty program.
    if (count > 0 && (!streamRead(stream, &n, bytes.data()) || n != count)) {
        raiseError(-201, count);
        return kNullObject;
    }
    for (size_t i = 0; i < bytes.size(); ++i)
        writeField<uint8_t>(program.get(), elementOffset(program.get(), static_cast<int32_t>(i / 4)) + i % 4, bytes[i]);
    return program.take();
}

int sign(int32_t v) { return (v > 0) - (v < 0); }

}  // namespace

// Flags the on-curve points contour by contour, adding to the bits already there. 0x4000 and
// 0x2000 mark ends of nearly vertical and nearly horizontal segments, 0x0040 and 0x0100 turns in x
// where the outline runs up or down, 0x0200 and 0x0400 turns in y where it runs right or left.
void markGlyphPointFeatures(TrueTypeGlyph& glyph) {
    size_t first = 0;
    for (uint16_t end : glyph.contourEnds) {
        const size_t last = end;
        // Contour ends must rise and stay within the points; at the first that does not, the
        // remaining contours are left unmarked.
        if (last >= glyph.points.size() || last < first) break;
        const size_t n = last - first + 1;
        auto at = [&](size_t k) -> GlyphPoint& { return glyph.points[first + k % n]; };
        for (size_t k = 0; k < n; ++k) {
            GlyphPoint& p = at(k);
            if (!(p.flags & kPointOnCurve)) continue;
            size_t ia = (k + n - 1) % n, ib = (k + 1) % n;
            auto segmentBits = [&](const GlyphPoint& q) {
                const int32_t dx = std::abs(p.x - q.x), dy = std::abs(p.y - q.y);
                // The shift allows a lean of one in sixteen: 160 up and 10 across passes, since
                // 160 >> 4 = 10, and 11 across does not.
                if ((dy >> 4) >= dx) p.flags |= 0x4000;
                if ((dx >> 4) >= dy) p.flags |= 0x2000;
            };
            // An off-curve neighbour is stepped over, and the point beyond it, on-curve or not,
            // gives the direction. Only a straight segment between two on-curve points earns the
            // segment bits.
            if (at(ia).flags & kPointOnCurve) segmentBits(at(ia));
            else ia = (ia + n - 1) % n;
            if (at(ib).flags & kPointOnCurve) segmentBits(at(ib));
            else ib = (ib + 1) % n;
            const GlyphPoint& A = at(ia);
            const GlyphPoint& B = at(ib);
            // Signs as the outline runs: into P from A, out of P to B.
            const int sxA = sign(p.x - A.x), sxB = sign(B.x - p.x), syA = sign(p.y - A.y), syB = sign(B.y - p.y);
            // A flat side counts as a change of direction too. At a corner coming up from (0, 0)
            // to (0, 100) and going right to (100, 100), the x signs are 0 and 1 and the y signs 1
            // and 0, so the point gets 0x0040 and 0x0200.
            if (sxA != sxB) {
                if (syA == 1 || syB == 1) p.flags |= 0x0040;
                if (syA == -1 || syB == -1) p.flags |= 0x0100;
            }
            if (syA != syB) {
                if (sxA == 1 || sxB == 1) p.flags |= 0x0200;
                if (sxA == -1 || sxB == -1) p.flags |= 0x0400;
            }
        }
        first = last + 1;
    }
}

ObjRef newFontProgram(TrueTypeWriterState& state) {
    NewObject program(newProgram(sizeof kFontProgram));
    for (size_t i = 0; i < sizeof kFontProgram; ++i)
        writeField<uint8_t>(program.get(), elementOffset(program.get(), static_cast<int32_t>(i / 4)) + i % 4,
                            kFontProgram[i]);
    state.maxSizeOfInstructions = std::max<uint16_t>(state.maxSizeOfInstructions, sizeof kFontProgram);
    state.maxStackElements = std::max<uint16_t>(state.maxStackElements, 1);
    return program.take();
}

ObjRef newControlValueProgram(TrueTypeWriterState& state) {
    const int32_t options = state.instructionOptions;
    if (!(options & (0x1 | 0x2 | 0x8))) return kNullObject;
    Assembler a;
    // Option 0x4 wins over 0x8: with both set the operand is 1, with 0x8 alone 0, and with neither
    // 2.
    a.push1(SCANTYPE, (options & 0x4) ? 1 : (options & 0x8) ? 0 : 2);
    a.push1(SCANCTRL, 511);
    const uint16_t* k = state.cvtKindStart;
    auto roundInPlace = [&](int32_t i) {
        // The index is needed twice: RCVT replaces the first copy with the value, and WCVTP pops
        // the rounded value and then the second copy as the place to store it.
        a.push(i);
        a.push(i);
        a.emit(RCVT);
        a.emit(ROUND0);
        a.emit(WCVTP);
    };
    for (int32_t i = 0; i < k[2]; ++i) roundInPlace(i);
    for (int32_t i = k[4]; i < k[7]; ++i) roundInPlace(i);
    for (int32_t kind : {2, 3}) {
        for (int32_t i = k[kind] + 1; i < k[kind + 1]; ++i) {
            // CALL pops the 0 on top as the function number and leaves the other three for the
            // function. The loop starts one past the group's first value, whose index is passed
            // along each time.
            a.pushInline({i, k[kind], 70, 0});
            a.emit(CALL);
        }
    }
    for (int32_t kind : {2, 3}) {
        // The first value of each stem group is rounded only now, after the calls that are given
        // its index; an empty group is skipped.
        if (k[kind] >= k[kind + 1]) continue;
        a.pushInline({k[kind], k[kind]});
        a.emit(RCVT);
        a.emit(ROUND0);
        a.emit(WCVTP);
    }
    return finishInstructions(a, state);
}

// The glyph's point flags are changed along the way: touched bits stay set afterwards, so a second
// run on the same points would skip them unless they are cleared. Null means no program for the
// glyph.
ObjRef newGlyphProgram(TrueTypeGlyph& glyph, ObjRef character, TrueTypeWriterState& state) {
    if (!(state.instructionOptions & 0x3) || glyph.contourEnds.empty()) return kNullObject;
    ObjRef set = character == kNullObject ? kNullObject : tagObject(character, tag::Hints);
    const bool handMade = set != kNullObject && isKindOf(set, cls::CharHint) && (hintOriginOf(set) & kOriginHandMade);
    // Outlines of more than eight contours get a program only when their hints are marked as made
    // by hand.
    if (!handMade && glyph.contourEnds.size() > 8) return kNullObject;
    if (glyph.points.size() < 2 || glyph.points.size() > static_cast<size_t>(kMaxGlyphPoints)) return kNullObject;
    // The state keeps this pointer after the return, and glyphProgramSlot() reads it, so the glyph
    // must live as long as the state may be used that way.
    state.glyph = &glyph;
    state.pointCount = static_cast<uint16_t>(glyph.points.size());
    GlyphBuilder builder{state, glyph, character, {}};
    return builder.build();
}

uint16_t programByteCount(ObjRef program) { return readField<uint16_t>(program, kByteCountOffset); }

std::vector<uint8_t> programBytes(ObjRef program) {
    const uint16_t n = programByteCount(program);
    std::vector<uint8_t> out(n);
    // A count larger than the elements can hold gives an empty result instead of reading past
    // them.
    if (static_cast<int64_t>(n) > static_cast<int64_t>(arrayCount(program)) * 4) return {};
    for (size_t i = 0; i < n; ++i)
        out[i] = readField<uint8_t>(program, elementOffset(program, static_cast<int32_t>(i / 4)) + i % 4);
    return out;
}

void registerClass_GlyphInstructions(ClassBuilder& b) {
    b.method(sel::GlyphInstructions::NewFontProgram, &fontProgramSlot)
        .method(sel::GlyphInstructions::NewGlyphProgram, &glyphProgramSlot)
        .method(sel::GlyphInstructions::NewControlValueProgram, &controlValueProgramSlot)
        .method(sel::GlyphInstructions::WriteBytes, &writeBytesSlot)
        .method(sel::Atom::WriteToStream, &writeToStreamSlot)
        .method(sel::Atom::ReadFromStream, &readFromStreamSlot);
}
