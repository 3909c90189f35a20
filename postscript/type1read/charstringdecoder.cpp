// The Type 1 charstring decoder (Adobe Type 1 Font Format, chapter 6): numbers go on the state's
// stack as 16.16 integers, commands build the character's contours, stems, width and seac
// references. OtherSubrs are not run as PostScript: flex (0, 1) and the blends (14 to 18) are done
// here, hint replacement (3) does nothing, so every stem of every hint group lands in the
// character's hint set, and the arguments of any other OtherSubr stay on the stack for the pops
// that follow it.
#include "postscript/type1read/decodingstate.h"
#include "platform/base/tbxbytecursor.h"
#include "postscript/selectors.h"

#include <cstring>

#include "fontmodel/model/tagged.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "postscript/type1/charstringcommands.h"
#include "postscript/type1/type1filters.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/sharedview.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/memory.h"
#include "runtime/tags.h"

namespace {

// Floors, so -0.5 gives -1 rather than 0. The value comes from the saturated stack: an operand
// pushed as 40000 arrives here as 32767.
int32_t popInteger(Type1DecodingState& s) { return fixedFloorToInt(popOperand(s)); }

// Exchanges stack and wide together, since popWideOperand compares the two at the same index. With
// only stack swapped, it would take the entries for values changed in place and lose their
// unsaturated form.
void swapTop(Type1DecodingState& s) {
    if (s.operandCount < 2) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    std::swap(s.stack[s.operandCount - 1], s.stack[s.operandCount - 2]);
    std::swap(s.wide[s.operandCount - 1], s.wide[s.operandCount - 2]);
}

// a / b of two 16.16 values of up to 48 integer bits, truncated; a quotient past 32 bits answers
// what fixedDiv answers for it.
Fixed wideDivide(int64_t a, int64_t b) {
    // Zero counts as positive here, so 0 / 0 answers the positive overflow value and -1 / 0 the
    // negative one.
    const bool sameSign = (a < 0) == (b < 0);
    if (b == 0) return sameSign ? kFixedPositiveOverflow : kFixedNegativeOverflow;
    // A five-byte number is already scaled by 65536, and scaling it again can reach 2^63 in
    // magnitude, hence the 128-bit product. For 56694 div 1024 the raw result is 56694 * 64 =
    // 3628416, about 55.37 in 16.16.
    const __int128 quotient = (static_cast<__int128>(a) * 65536) / b;
    if (quotient > INT32_MAX || quotient < INT32_MIN) return sameSign ? kFixedPositiveOverflow : kFixedNegativeOverflow;
    return fixedFromRaw(static_cast<int32_t>(quotient));
}

// Charstring stems are given relative to the sidebearing point, so hsbw or sbw has to run first.
// With a sidebearing x of 50, a vertical stem at 30 of width 80 gets the edges 80 and 160. The
// record only waits in pendingStems, index 0 for vertical and 1 for horizontal, until
// flushGlyphStems.
void addStem(Type1DecodingState& s, bool vertical, Fixed start, Fixed width) {
    HintRecord r;
    r.flags = vertical ? kHintEdgesX : kHintEdgesY;
    r.e[0] = addSaturated(start, vertical ? s.sidebearing.x : s.sidebearing.y);
    r.e[1] = addSaturated(r.e[0], width);
    s.pendingStems[vertical ? 0 : 1].push_back(r);
}

void moveTo(Type1DecodingState& s) {
    // During a flex the moves are the flex points: OtherSubr 0 takes them from the stack.
    if (s.flexFlag != 0) {
        // Both coordinates stay on the stack and the current point does not move. Seven such moves
        // leave the 14 values that flexEnd reads below its three arguments.
        if (s.operandCount < 2) raiseError(kErrStackUnderflow, 0);
        return;
    }
    // Operands come off in reverse of the order the program wrote them, so dy is popped before dx.
    // Swapping these two lines would exchange the axes.
    const Fixed dy = popOperand(s);
    const Fixed dx = popOperand(s);
    s.current = offsetPoint(s.current, dx, dy);
    beginContour(s);
}

void lineBy(Type1DecodingState& s) {
    const Fixed dy = popOperand(s);
    const Fixed dx = popOperand(s);
    addLineToCurrent(s, offsetPoint(s.current, dx, dy), 0);
}

// Each pair of deltas is measured from the point before it, not from the start of the curve. From
// (0, 0), the deltas 10 0, 10 10, 0 10 give the controls (10, 0) and (20, 10) and the end (20,
// 20).
void curveBy(Type1DecodingState& s, Fixed dx1, Fixed dy1, Fixed dx2, Fixed dy2, Fixed dx3, Fixed dy3) {
    const FixedPoint c1 = offsetPoint(s.current, dx1, dy1);
    const FixedPoint c2 = offsetPoint(c1, dx2, dy2);
    const FixedPoint end = offsetPoint(c2, dx3, dy3);
    addCurveToCurrent(s, c1, c2, end, 0);
}

// Builds the accented character from two references, the base unmoved and the accent shifted. The
// base is appended first, so it precedes the accent among the outline's members.
void seac(Type1DecodingState& s) {
    const int32_t accent = popInteger(s);
    const int32_t base = popInteger(s);
    const Fixed ady = popOperand(s);
    const Fixed adx = popOperand(s);
    const Fixed asb = popOperand(s);
    appendReference(s, base, identityMatrix);
    TransformRecord offset;
    // The accent's x offset is adx plus this character's sidebearing minus the accent's own (asb):
    // with adx 200, sidebearing 50 and asb 30 it is 220. The sum is made in 64 bits and saturated
    // once, so an intermediate result cannot overflow.
    makeTranslateMatrix(offset, fixedFromRaw(saturate32(int64_t{fixedRaw(adx)} + fixedRaw(s.sidebearing.x) - fixedRaw(asb))),
                        addSaturated(ady, s.sidebearing.y));
    appendReference(s, accent, offset);
}

void escape(Type1DecodingState& s, uint8_t code) {
    const CharStringCommand command = charStringCommandOfByte(code, true);
    switch (command) {
    case kCsDotSection:
        closeCurrentContour(s);
        s.operandCount = 0;
        return;
    case kCsVStem3:
    case kCsHStem3: {
        Fixed v[6];
        // Filling from index 5 down restores program order, so v holds three pairs of position and
        // width.
        for (int i = 5; i >= 0; --i) v[i] = popOperand(s);
        for (int i = 0; i < 3; ++i) addStem(s, command == kCsVStem3, v[2 * i], v[2 * i + 1]);
        return;
    }
    case kCsSeac: seac(s); return;
    case kCsSbw: {
        const Fixed wy = popOperand(s);
        const Fixed wx = popOperand(s);
        const Fixed sby = popOperand(s);
        const Fixed sbx = popOperand(s);
        putFixed(s.character, tag::HorizontalOffset, 0, wy);
        putFixed(s.character, tag::Width, 0, wx);
        // The sidebearing point becomes both the current point, from which the first move is
        // measured, and the origin that addStem and seac add.
        s.current = s.sidebearing = FixedPoint{sbx, sby};
        return;
    }
    case kCsDiv: {
        // The divisor is on top. Both operands are popped wide because stack would already have
        // cut a large dividend such as 56694 down to just under 32768.
        const int64_t b = popWideOperand(s);
        const int64_t a = popWideOperand(s);
        pushOperand(s, wideDivide(a, b));
        return;
    }
    case kCsCallOtherSubr: {
        // The number lies on top with the argument count below it. The arguments stay in place:
        // after "4 1 3 callothersubr pop callsubr" the 4 is still there, pop does nothing, and
        // callsubr takes it as the subroutine number.
        const int32_t number = popInteger(s);
        const int32_t count = popInteger(s);
        callOtherSubr(s, number, count);
        return;
    }
    case kCsSetCurrentPoint: {
        const Fixed y = popOperand(s);
        const Fixed x = popOperand(s);
        s.current = FixedPoint{x, y};
        return;
    }
    default: return;  // pop and the rest: the values are already on the stack
    }
}

// Declared ahead because callSubr and interpret call each other.
void interpret(Type1DecodingState& s, const std::vector<uint8_t>& bytes, size_t start);

// Counts the bytes against the glyph's bound and checks that lenIV fits them; false (after the
// raise) when either fails.
bool chargeBytes(Type1DecodingState& s, size_t size) {
    // Charged on every call, not once per subroutine: a 100-byte subroutine called ten times costs
    // 1000. The depth limit alone would not bound the work, since each level may call many times.
    s.bytesRun += static_cast<int64_t>(size);
    if (s.bytesRun > kMaxGlyphBytes) {
        raiseError(kErrStackOverflow, 0);
        return false;
    }
    // lenIV -1 marks plain charstrings; any other value must fit the string.
    if (s.lenIV != -1 && (s.lenIV < 0 || static_cast<size_t>(s.lenIV) > size)) {
        raiseError(kErrRange, 0);
        return false;
    }
    return true;
}

// The subroutine of number n (within the array), fetched and made plain on its first call.
const DecodedSubr& decodedSubr(Type1DecodingState& s, int32_t n) {
    // The cached bytes depend on both the array and lenIV, so a change of either drops them all.
    // Clearing also makes the table empty, which triggers the resize below.
    if (s.subrsSource != s.subroutines || s.subrsLenIV != s.lenIV) {
        s.decodedSubrs.clear();
        s.subrsSource = s.subroutines;
        s.subrsLenIV = s.lenIV;
    }
    // Sized once for the whole array, so that an entry being interpreted never moves when a
    // nested call fetches another.
    if (s.decodedSubrs.empty()) s.decodedSubrs.resize(static_cast<size_t>(sharedLength(s.subroutines)));
    DecodedSubr& subr = s.decodedSubrs[static_cast<size_t>(n)];
    if (subr.fetched) return subr;
    // Set before the fetch, so an entry that turns out not to be a string is not fetched again
    // either.
    subr.fetched = true;
    subr.isString = stringValueBytes(ObjRef{send(sel::Atom::GetAt, s.subroutines, n)}, subr.bytes);
    subr.fits = subr.isString && (s.lenIV == -1 || (s.lenIV >= 0 && static_cast<size_t>(s.lenIV) <= subr.bytes.size()));
    // The whole string is decrypted, lead bytes included, because each cipher byte advances the
    // key for the next one. Bytes that do not fit lenIV stay encrypted, but chargeBytes then
    // refuses them in callSubr before they are interpreted.
    if (subr.fits && s.lenIV != -1) {
        uint16_t key = kCharstringKey;
        eexecDecrypt(key, subr.bytes.data(), static_cast<int32_t>(subr.bytes.size()));
    }
    return subr;
}

void callSubr(Type1DecodingState& s) {
    if (s.subroutines == kNullObject) return;
    const int32_t n = popInteger(s);
    // A number outside the array is consumed and otherwise ignored, without a raise. This check
    // also provides the valid index that decodedSubr relies on.
    if (n < 0 || n >= sharedLength(s.subroutines)) return;
    if (s.subrDepth >= kMaxSubrDepth) {
        raiseError(kErrStackOverflow, 0);
        return;
    }
    const DecodedSubr& subr = decodedSubr(s, n);
    if (!subr.isString || !chargeBytes(s, subr.bytes.size())) return;
    ++s.subrDepth;
    // Skips the lenIV lead bytes, which were decrypted only to bring the key forward. The
    // subroutine works on the same operand stack, so its arguments and results need no copying.
    interpret(s, subr.bytes, s.lenIV == -1 ? 0 : static_cast<size_t>(s.lenIV));
    --s.subrDepth;
}

// Interprets the plain bytes; false when return ended them.
void interpret(Type1DecodingState& s, const std::vector<uint8_t>& bytes, size_t start) {
    const size_t n = bytes.size();
    for (size_t i = start; i < n;) {
        const uint8_t v = bytes[i++];
        if (v >= 32) {
            int64_t value = 0;
            if (v <= 246) {
                // One byte covers -107 (32) to 107 (246).
                value = v - 139;
            } else if (v <= 254) {
                if (i >= n) {
                    raiseError(kErrStackUnderflow, 0);
                    return;
                }
                const int32_t w = bytes[i++];
                // Two bytes continue where the single byte stops: 247 0 is 108 and 250 255 is
                // 1131, while 251 0 is -108 and 254 255 is -1131.
                value = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
            } else {
                // i never exceeds n here, so the unsigned difference cannot wrap, whereas i + 4 is
                // only taken once the four bytes are known to exist.
                if (n - i < 4) {
                    raiseError(kErrStackUnderflow, 0);
                    return;
                }
                const uint32_t word = TbxByteCursor(bytes.data() + i, 4).u32be();
                i += 4;
                value = static_cast<int32_t>(word);
            }
            // The product is formed in 64 bits, so a 32-bit integer keeps all its digits in wide
            // until a div takes it.
            pushWideOperand(s, value * 65536);
            continue;
        }
        if (v == kCharStringEscape) {
            if (i >= n) {
                raiseError(kErrStackUnderflow, 0);
                return;
            }
            escape(s, bytes[i++]);
            continue;
        }
        const CharStringCommand command = charStringCommandOfByte(v, false);
        switch (command) {
        case kCsHStem:
        case kCsVStem: {
            const Fixed width = popOperand(s);
            const Fixed at = popOperand(s);
            addStem(s, command == kCsVStem, at, width);
            break;
        }
        case kCsVMoveTo:
            // The missing dx is put under dy as a real operand rather than handled apart. During a
            // flex moveTo leaves the pair on the stack, and flexEnd counts on two values from
            // every move.
            pushOperand(s, 0);
            swapTop(s);
            moveTo(s);
            break;
        case kCsRLineTo: lineBy(s); break;
        case kCsHLineTo:
            // Here the added zero is dy, which already belongs on top, so no swap is needed as it
            // is for the vertical commands.
            pushOperand(s, 0);
            lineBy(s);
            break;
        case kCsVLineTo:
            pushOperand(s, 0);
            swapTop(s);
            lineBy(s);
            break;
        case kCsRRCurveTo: {
            Fixed d[6];
            for (int k = 5; k >= 0; --k) d[k] = popOperand(s);
            curveBy(s, d[0], d[1], d[2], d[3], d[4], d[5]);
            break;
        }
        case kCsClosePath: closeCurrentContour(s); break;
        case kCsCallSubr: callSubr(s); break;
        // Ends only this level: in a subroutine, control goes back to callSubr and the caller's
        // bytes continue after the callsubr.
        case kCsReturn: return;
        case kCsHsbw: {
            const Fixed wx = popOperand(s);
            const Fixed sbx = popOperand(s);
            putFixed(s.character, tag::Width, 0, wx);
            s.current = s.sidebearing = FixedPoint{sbx, 0};
            break;
        }
        case kCsRMoveTo: moveTo(s); break;
        case kCsHMoveTo:
            pushOperand(s, 0);
            moveTo(s);
            break;
        case kCsVHCurveTo: {
            // Four operands suffice because the curve leaves vertically and arrives horizontally,
            // so dx1 and dy3 are zero.
            const Fixed dx3 = popOperand(s);
            const Fixed dy2 = popOperand(s);
            const Fixed dx2 = popOperand(s);
            const Fixed dy1 = popOperand(s);
            curveBy(s, 0, dy1, dx2, dy2, dx3, 0);
            break;
        }
        case kCsHVCurveTo: {
            // The mirror case: the curve leaves horizontally and arrives vertically, so dy1 and
            // dx3 are zero.
            const Fixed dy3 = popOperand(s);
            const Fixed dy2 = popOperand(s);
            const Fixed dx2 = popOperand(s);
            const Fixed dx1 = popOperand(s);
            curveBy(s, dx1, 0, dx2, dy2, 0, dy3);
            break;
        }
        default: break;  // endchar and unused numbers: nothing
        }
    }
}

// The number of values each blend OtherSubr makes.
int32_t blendResultCount(int32_t number) {
    static constexpr int32_t kCounts[] = {1, 2, 3, 4, 6};
    // Valid only for 14 to 18, which callOtherSubr checks before it calls blend. OtherSubr 18, for
    // example, makes 6 values.
    return kCounts[number - 14];
}

// The operands are one base value per result, followed by k - 1 deltas for each result in turn.
// With k = 2, OtherSubr 15 and a second weight of 0.5, the values 100 200 10 20 become 105 210.
void blend(Type1DecodingState& s, int32_t number, int32_t n) {
    const int32_t results = blendResultCount(number);
    const int32_t k = s.masterCount;
    // Without masters the values are taken as they stand; with them n must be k values each.
    if (n < 0 || n > s.operandCount) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    if ((k > 0 && n != k * results) || (k == 0 && n < results)) {
        raiseError(kErrRange, 0);
        return;
    }
    const Fixed* a = s.stack + (s.operandCount - n);
    // Results are collected apart from the stack because pushing them overwrites the very slots
    // the operands are read from. Six is the largest result count.
    Fixed out[6];
    for (int32_t j = 0; j < results; ++j) {
        Fixed value = a[j];
        // The first master's weight is not used: its value stands in full and the other masters
        // add weighted differences. For j = 1 in the example above the index is 1 + 1 + 1 = 3, the
        // delta 20.
        for (int32_t i = 1; i < k; ++i) value = addSaturated(value, fixedMul(s.weights[i], a[results - 1 + j * (k - 1) + i]));
        out[j] = value;
    }
    s.operandCount = static_cast<int16_t>(s.operandCount - n);
    for (int32_t j = 0; j < results; ++j) pushOperand(s, out[j]);
}

// Turns the collected flex moves into two curves. The 17 values are seven coordinate pairs and the
// three arguments of OtherSubr 0, which are dropped without being read.
void flexEnd(Type1DecodingState& s) {
    if (s.operandCount < 17) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    const Fixed* f = s.stack + (s.operandCount - 17);
    // Lowering the count leaves the values in memory, so f stays readable until the first push
    // below. Both curves must be built before that.
    s.operandCount = static_cast<int16_t>(s.operandCount - 17);
    // Still the point before the flex, since moveTo leaves current alone while the flag is set.
    const FixedPoint start = s.current;
    // d1 reaches the reference point, which is folded into the first control point.
    const FixedPoint c1 = offsetPoint(offsetPoint(start, f[0], f[1]), f[2], f[3]);
    const FixedPoint c2 = offsetPoint(c1, f[4], f[5]);
    const FixedPoint mid = offsetPoint(c2, f[6], f[7]);
    addCurveToCurrent(s, c1, c2, mid, 0);
    const FixedPoint c3 = offsetPoint(mid, f[8], f[9]);
    const FixedPoint c4 = offsetPoint(c3, f[10], f[11]);
    const FixedPoint end = offsetPoint(c4, f[12], f[13]);
    addCurveToCurrent(s, c3, c4, end, 0);
    // The flex ends where its moves lead, which the written end point may miss by rounding: that
    // point goes back for the pop pop setcurrentpoint that follows.
    pushOperand(s, end.x);
    pushOperand(s, end.y);
    s.flexFlag = 0;
}

}  // namespace

// The decoder's own raises for a bad glyph are among these, including kErrUnreadableFont for a
// line or curve before any move.
bool glyphSkipCode(int16_t code) {
    return code == kErrRange || code == kErrStackOverflow || code == kErrStackUnderflow || code == kErrUnmatchedMark ||
           code == kErrUnreadableFont;
}

// Font-wide data such as lenIV, the weights, the clusters and the decoded subroutines is kept. The
// character, contours and hint set are not touched either, so the caller has to set them for each
// glyph.
void resetGlyphState(Type1DecodingState& s) {
    s.contour = kNullObject;
    s.contourOpen = false;
    // Records left by a glyph that was abandoned part way would otherwise enter the next glyph's
    // first contour.
    s.pendingRecords.clear();
    s.contourClosed = false;
    s.current = s.saved = s.sidebearing = s.contourStart = FixedPoint{};
    s.contourCount = -1;
    s.flexFlag = 0;
    s.operandCount = 0;
    // A raise that leaves a subroutine early can skip the decrement in callSubr, so the depth has
    // to start afresh here.
    s.subrDepth = 0;
    s.bytesRun = 0;
    s.elements = 0;
    s.referencesMade = 0;
    s.pendingStems[0].clear();
    s.pendingStems[1].clear();
}

void flushGlyphStems(Type1DecodingState& s) {
    addReadGlyphStems(s.hintSet, s.character, kDefaultHintSettings, s.pendingStems, s.clusters, s.orderedStems);
    // Emptied at once so that a second flush cannot add the same stems again.
    s.pendingStems[0].clear();
    s.pendingStems[1].clear();
}

bool stringValueBytes(ObjRef value, std::vector<uint8_t>& out) {
    // Every false return comes before the resize, so a refused value leaves out empty.
    out.clear();
    if (value == kNullObject) return false;
    ObjRef storage = value;
    int32_t start = 0;
    int32_t length = 0;
    if (isKindOf(value, cls::SharedString)) {
        storage = sharedObject(value);
        start = sharedStart(value);
        length = sharedLength(value);
        if (storage == kNullObject || !isKindOf(storage, cls::MString)) return false;
    } else if (isKindOf(value, cls::MString)) {
        length = mstringLength(value);
    } else {
        return false;
    }
    // A view carries its own start and length, so they are checked against the storage before the
    // copy reads from it.
    if (!intervalFits(start, length, mstringLength(storage)) || !mstringLengthIsValid(storage)) return false;
    out.resize(static_cast<size_t>(length));
    if (length > 0) std::memcpy(out.data(), derefObject(storage) + kMStringTextOffset + start, static_cast<size_t>(length));
    return true;
}

void runCharString(ObjRef charstring, Type1DecodingState& s) {
    if (charstring == kNullObject) return;
    // The glyph's bytes live in the state and are walked by reference, so this must not be called
    // again while interpret is running on them; subroutines use their own buffers.
    std::vector<uint8_t>& bytes = s.glyphBytes;
    if (!stringValueBytes(charstring, bytes) || !chargeBytes(s, bytes.size())) return;
    size_t start = 0;
    if (s.lenIV != -1) {
        uint16_t key = kCharstringKey;
        // chargeBytes has limited the size to kMaxGlyphBytes, so the cast keeps it whole.
        eexecDecrypt(key, bytes.data(), static_cast<int32_t>(bytes.size()));
        start = static_cast<size_t>(s.lenIV);
    }
    interpret(s, bytes, start);
}

// Numbers not handled here, and flex calls with an unexpected argument count, leave the stack as
// it is and raise nothing.
void callOtherSubr(Type1DecodingState& s, int32_t number, int32_t argumentCount) {
    if (number == 0) {
        if (argumentCount == 3 && s.flexFlag != 0) flexEnd(s);
    } else if (number == 1) {
        if (argumentCount == 0) s.flexFlag = 1;
    } else if (number >= 14 && number <= 18) {
        blend(s, number, argumentCount);
    }
}

// ---- Outline building ----

namespace {

bool countElement(Type1DecodingState& s) {
    // Counts before comparing, so element 20000 is still accepted and the next one raises.
    if (++s.elements <= kMaxGlyphElements) return true;
    raiseError(kErrStackOverflow, 0);
    return false;
}

// The contour's records are built as a CubicPath's appends build them: the first node alone, then
// three records a segment (a line's controls lie on its ends).

// The last record of the contour, pending or stored; a contour without one refuses the segment
// with 1000, as the path's own appends do.
bool lastRecord(Type1DecodingState& s, PointRecord& out) {
    // Pending records come after the stored ones, so they are asked first. The path itself is read
    // only when a flush, for a reference or a close, has just emptied them.
    if (!s.pendingRecords.empty()) {
        out = s.pendingRecords.back();
        return true;
    }
    const int32_t n = s.contour == kNullObject ? 0 : storedPointCount(s.contour);
    if (n > 0) {
        out = readPointRecord(s.contour, n - 1);
        return true;
    }
    raiseError(kErrRange, -1);
    return false;
}

// A line from (0, 0) to (100, 0) adds controls at (0, 0) and (100, 0) and a node at (100, 0).
// Neither the current point nor the element count changes here; callers see to both.
void appendLineRecords(Type1DecodingState& s, FixedPoint to) {
    PointRecord from;
    if (!lastRecord(s, from)) return;
    from.kind = kPointStraight;
    s.pendingRecords.push_back(from);
    s.pendingRecords.push_back(makePoint(to.x, to.y, kPointStraight));
    s.pendingRecords.push_back(makePoint(to.x, to.y, kPointNode));
}

}  // namespace

void flushCurrentContour(Type1DecodingState& s) {
    if (!s.contourOpen || s.pendingRecords.empty()) return;
    const auto count = static_cast<int32_t>(s.pendingRecords.size());
    if (s.contour != kNullObject) {
        appendPointRecords(s.contour, s.pendingRecords.data(), count);
        s.pendingRecords.clear();
        return;
    }
    // A new path of the records, as an empty one that appended them would be.
    NewObject fresh(newObject(cls::CubicPath, count));
    if (!fresh) return;
    writeField<int32_t>(fresh.get(), kPointCountOffset, count);
    std::memcpy(derefObject(fresh.get()) + kPointArrayBaseSize, s.pendingRecords.data(),
                static_cast<size_t>(count) * sizeof(PointRecord));
    // The guard gives up the path only after Append, so a failure in Append finds it still owned.
    send(sel::Atom::Append, s.contours, fresh.get());
    s.contour = fresh.take();
    s.pendingRecords.clear();
}

void beginContour(Type1DecodingState& s) {
    if (!countElement(s)) return;
    // Must come before contour is set to null: the old records would otherwise go into a path of
    // their own instead of the one they continue.
    flushCurrentContour(s);
    // Null makes the next flush create a new path; until then the contour exists only as pending
    // records.
    s.contour = kNullObject;
    s.contourOpen = true;
    s.pendingRecords.push_back(makePoint(s.current.x, s.current.y, kPointNode));
    s.contourStart = s.current;
    s.contourClosed = false;
    ++s.contourCount;
}

void addLineToCurrent(Type1DecodingState& s, FixedPoint to, int32_t noContourValue) {
    if (!s.contourOpen) {
        raiseError(kErrUnreadableFont, noContourValue);
        return;
    }
    if (!countElement(s)) return;
    appendLineRecords(s, to);
    s.current = to;
}

void addCurveToCurrent(Type1DecodingState& s, FixedPoint c1, FixedPoint c2, FixedPoint end, int32_t noContourValue) {
    if (!s.contourOpen) {
        raiseError(kErrUnreadableFont, noContourValue);
        return;
    }
    if (!countElement(s)) return;
    // Keeps the point the curve starts from, before current moves to its end.
    s.saved = s.current;
    PointRecord from;
    // Only the check matters here: a curve brings its own controls, so the record read is not
    // used, unlike in a line.
    if (!lastRecord(s, from)) return;
    s.pendingRecords.push_back(makePoint(c1.x, c1.y, kPointCubic));
    s.pendingRecords.push_back(makePoint(c2.x, c2.y, kPointCubic));
    s.pendingRecords.push_back(makePoint(end.x, end.y, kPointNode));
    s.current = end;
}

void closeCurrentContour(Type1DecodingState& s) {
    if (!s.contourOpen || s.contourClosed) return;
    s.contourClosed = true;
    // Added directly, so the closing line neither counts as an element nor moves the current
    // point; a following relative move still starts where the program left off.
    if (!(s.current == s.contourStart)) appendLineRecords(s, s.contourStart);
    // The path may not exist before this flush, so it has to precede SetClosed.
    flushCurrentContour(s);
    if (s.contour != kNullObject) send(sel::GenericPath::SetClosed, s.contour, true);
}

void appendReference(Type1DecodingState& s, int32_t code, const TransformRecord& matrix) {
    if (!countElement(s)) return;
    // The open contour's path goes in first: the members keep the order the program made them.
    flushCurrentContour(s);
    NewObject reference(sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, s.font, &matrix, code));
    if (!reference) return;
    send(sel::Atom::Append, s.contours, reference.get());
    reference.take();
    ++s.referencesMade;
}

void pushOperand(Type1DecodingState& s, Fixed v) {
    if (s.operandCount >= kDecoderStackSize) {
        raiseError(kErrStackOverflow, 0);
        return;
    }
    // Both arrays get the same raw value, which also replaces whatever an earlier operand left in
    // this wide slot.
    s.wide[s.operandCount] = fixedRaw(v);
    s.stack[s.operandCount++] = v;
}

void pushWideOperand(Type1DecodingState& s, int64_t v) {
    if (s.operandCount >= kDecoderStackSize) {
        raiseError(kErrStackOverflow, 0);
        return;
    }
    // For 56694 wide keeps 3715497984, while stack gets the largest 32-bit value.
    s.wide[s.operandCount] = v;
    s.stack[s.operandCount++] = fixedFromRaw(saturate32(v));
}

int64_t popWideOperand(Type1DecodingState& s) {
    if (s.operandCount <= 0) {
        raiseError(kErrStackUnderflow, 0);
        return 0;
    }
    --s.operandCount;
    // Values changed in place on stack (the Type 3 decoder's) count as stack has them.
    return saturate32(s.wide[s.operandCount]) == fixedRaw(s.stack[s.operandCount]) ? s.wide[s.operandCount]
                                                                                    : fixedRaw(s.stack[s.operandCount]);
}

Fixed popOperand(Type1DecodingState& s) {
    if (s.operandCount <= 0) {
        raiseError(kErrStackUnderflow, 0);
        return 0;
    }
    return s.stack[--s.operandCount];
}
