// The compact glyph code of Type 3 fonts whose BuildChar interprets a string per glyph. Bytes
// below 200 push b - 100, 200 to 232 scale by hundreds (or, with the pair flag of kind 4, make
// one value of two and shift it), 233 to 255 are commands. The four dialects (glyph kinds 1 to 4)
// differ in a few commands; kind 3 takes its coordinates from two tables that command 255 fills
// with running sums; kind 4, the program's own output, takes relative coordinates unless the font
// is absolute (then every point of a move, line or curve is absolute).
#include "postscript/type1read/decodingstate.h"
#include "postscript/selectors.h"

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/tags.h"

namespace {

// Decoder state that lasts for one glyph. The transform waits for the next reference (command
// 240), which resets it to identity; pairFlag is toggled by command 250 and cleared by a reference
// that uses it.
struct Type3Glyph {
    Type1DecodingState& s;
    bool pairFlag = false;
    TransformRecord transform = identityMatrix;
};

// Gives the top slot itself, so callers change the operand in place. Any operand above it must be
// popped before this call.
Fixed& top(Type1DecodingState& s) {
    // Never read: raiseError does not return; the reference needs a place.
    static Fixed none = 0;
    if (s.operandCount <= 0) {
        raiseError(kErrStackUnderflow, 0);
        return none;
    }
    return s.stack[s.operandCount - 1];
}

int32_t integerPart(Fixed v) { return fixedFloorToInt(v); }

// Floors before the range test, so -0.5 becomes -1 and is refused. Callers index with the result
// directly and rely on raiseError not returning.
int32_t tableIndex(Fixed v) {
    const int32_t i = integerPart(v);
    if (i < 0 || i >= kType3TableSize) raiseError(kErrRange, 0);
    return i;
}

// Changes only the bits in mask; a missing flags entry counts as 0. Flags 0x2000 with mask 0x0C
// and bits 0x08 become 0x2008.
void setStyleBits(Type1DecodingState& s, int32_t mask, int32_t bits) {
    const int32_t flags = hasTag(s.style, tag::StateFlags) ? tagLong(s.style, tag::StateFlags) : 0;
    putLong(s.style, tag::StateFlags, 0, (flags & ~mask) | (bits & mask));
}

// A point of a move or line: kind 3 from the tables, else relative to the current point (or
// absolute under the font's flag).
FixedPoint pointOperand(Type1DecodingState& s) {
    // y was pushed last, so it comes off first.
    const Fixed y = popOperand(s);
    const Fixed x = popOperand(s);
    // For kind 3 the operands are indices, and the running sums in the tables are already absolute
    // coordinates, so the current point is not added.
    if (s.glyphKind == 3) {
        const int32_t i = tableIndex(x);
        const int32_t j = tableIndex(y);
        return FixedPoint{fixedFromInt(s.xTable[i]), fixedFromInt(s.yTable[j])};
    }
    if (s.absoluteFlag != 0) return FixedPoint{x, y};
    return offsetPoint(s.current, x, y);
}

// Kind 4 chains its offsets, while the other relative kinds measure each point from the start.
// From (100, 100) the operands 10 0 20 10 30 30 give kind 4 the points (110, 100), (130, 110) and
// (160, 140), and kind 2 the points (110, 100), (120, 110) and (130, 130). Kind 3 takes its end
// point from the tables in either mode.
void curve(Type1DecodingState& s) {
    Fixed v[6];
    for (int k = 5; k >= 0; --k) v[k] = popOperand(s);
    const FixedPoint start = s.current;
    FixedPoint c1, c2, end;
    if (s.absoluteFlag != 0) {
        c1 = FixedPoint{v[0], v[1]};
        c2 = FixedPoint{v[2], v[3]};
        end = FixedPoint{v[4], v[5]};
        if (s.glyphKind == 3) end = FixedPoint{fixedFromInt(s.xTable[tableIndex(v[4])]), fixedFromInt(s.yTable[tableIndex(v[5])])};
    } else if (s.glyphKind == kOwnType3Kind) {
        c1 = offsetPoint(start, v[0], v[1]);
        c2 = offsetPoint(c1, v[2], v[3]);
        end = offsetPoint(c2, v[4], v[5]);
    } else {
        c1 = offsetPoint(start, v[0], v[1]);
        c2 = offsetPoint(start, v[2], v[3]);
        end = s.glyphKind == 3 ? FixedPoint{fixedFromInt(s.xTable[tableIndex(v[4])]), fixedFromInt(s.yTable[tableIndex(v[5])])}
                               : offsetPoint(start, v[4], v[5]);
    }
    addCurveToCurrent(s, c1, c2, end, kType3NoContourValue);
}

// Takes the values above the topmost mark in the order they were pushed, then replaces them by
// running sums: 10 5 -3 become 10, 15, 12. Both checks come before any pop or table write. Entries
// beyond the new count keep their old values.
void fillTable(Type1DecodingState& s, int16_t* table) {
    int32_t k = 0;
    while (k < s.operandCount && s.stack[s.operandCount - 1 - k] != kType3Mark) ++k;
    if (k == s.operandCount) {
        raiseError(kErrUnmatchedMark, 0);
        return;
    }
    if (k > kType3TableSize) {
        raiseError(kErrRange, 0);
        return;
    }
    for (int32_t i = k - 1; i >= 0; --i) table[i] = static_cast<int16_t>(integerPart(popOperand(s)));
    popOperand(s);  // the mark
    for (int32_t i = 1; i < k; ++i) {
        // table[i - 1] is already a sum, so one forward pass is enough. A clamped sum carries on
        // into the next: 32767 followed by -10 gives 32757.
        const int32_t sum = table[i] + table[i - 1];
        table[i] = static_cast<int16_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
    }
}

// The mark under a matrix is optional: a different top operand, or an empty stack, is left alone.
void popMarkIfOnTop(Type1DecodingState& s) {
    if (s.operandCount > 0 && s.stack[s.operandCount - 1] == kType3Mark) --s.operandCount;
}

void readMatrix(Type1DecodingState& s, TransformRecord& m) {
    Fixed v[6];
    for (int k = 5; k >= 0; --k) v[k] = popOperand(s);
    m = identityMatrix;
    for (int k = 0; k < 6; ++k) m.setFixed(k, v[k]);
    // Comes after all six elements are in, so the flags describe the finished matrix.
    updateMatrixFlags(m, true);
}

// Runs one command byte. Kind 4 returns early from several commands without popping anything, so
// operands pushed before them stay on the stack.
void command(Type3Glyph& g, uint8_t b) {
    Type1DecodingState& s = g.s;
    const bool own = s.glyphKind == kOwnType3Kind;
    switch (b) {
    case 233: {  // move: a new contour
        // Kinds other than 1 move relative to the origin, kind 1 relative to the last point. After
        // a line to (300, 200) with no close, the operands 10 20 start a contour at (10, 20) for
        // kind 2 but at (310, 220) for kind 1.
        if (s.glyphKind != 1) s.current = FixedPoint{};
        const FixedPoint p = pointOperand(s);
        // Must precede beginContour, which is handed only the state and no point.
        s.current = p;
        beginContour(s);
        return;
    }
    case 234: addLineToCurrent(s, pointOperand(s), kType3NoContourValue); return;
    case 235: curve(s); return;
    case 237:
        if (own) return;
        readMatrix(s, g.transform);
        popMarkIfOnTop(s);
        return;
    case 238: {
        Fixed v[6];
        for (int k = 5; k >= 0; --k) v[k] = popOperand(s);
        // Only the operand pushed first is used; the other five are popped to clear the stack.
        putFixed(s.character, tag::Width, 0, v[0]);
        return;
    }
    case 239: {
        Fixed w = popOperand(s);
        // Kind 4 writes stroke widths in tenths: 25 means 2.5.
        if (own) w /= 10;
        putFixed(s.style, tag::StrokeWidth, 0, w);
        return;
    }
    case 240: {
        // The code lies on top of any matrix, so it is popped first. Kind 4 has a matrix below it
        // only when the pair flag is set; the other kinds use the one command 237 left.
        const int32_t code = integerPart(popOperand(s));
        if (own) {
            g.transform = identityMatrix;
            if (g.pairFlag) {
                readMatrix(s, g.transform);
                popMarkIfOnTop(s);
                g.pairFlag = false;
            }
        }
        appendReference(s, code, g.transform);
        // Without this reset the next reference would inherit this matrix.
        g.transform = identityMatrix;
        return;
    }
    case 241:
    case 242:
        if (own) return;
        // Two bits each: the value 2 is stored as 0x08 by command 241 and as 0x20 by command 242.
        setStyleBits(s, b == 241 ? 0x0C : 0x30, (integerPart(popOperand(s)) & 3) << (b == 241 ? 2 : 4));
        return;
    case 244:
        if (!own) pushOperand(s, kType3Mark);
        return;
    case 245:
        // Kind 4 replaces the whole flags word, including the start values set by
        // runType3GlyphProgram; the other kinds clear only the two low bits.
        if (own) putLong(s.style, tag::StateFlags, 0, integerPart(popOperand(s)));
        else setStyleBits(s, 0x03, 0);
        return;
    case 246:
        if (!own) setStyleBits(s, 0x03, 1);
        return;
    case 247:
        if (!own) setStyleBits(s, 0x40, 0x40);
        return;
    case 248: {
        putFixed(s.character, tag::Width, 0, popOperand(s));
        if (own) return;
        // The gray lies under the width, so this order of pops matters. It serves both fill and
        // stroke.
        const Fixed gray = popOperand(s);
        putFixed(s.style, tag::FillGray, 0, gray);
        putFixed(s.style, tag::StrokeGray, 0, gray);
        return;
    }
    case 249:
        if (own) return;
        {
            const Fixed hundreds = popOperand(s);
            Fixed& a = top(s);
            // Adds the popped operand as hundreds: 25 and 3 give 325. The product is formed in 64
            // bits and limited before the sum.
            a = addSaturated(a, fixedFromRaw(saturate32(int64_t{fixedRaw(hundreds)} * 100)));
        }
        return;
    case 250:
        if (own) {
            g.pairFlag = !g.pairFlag;
            return;
        }
        {
            Fixed& v = top(s);
            v = fixedFromRaw(saturate32(int64_t{fixedRaw(v)} * 100));
        }
        return;
    case 251:
        if (own) return;
        {
            Fixed& v = top(s);
            v = fixedDiv(v, fixedFromInt(100));
        }
        return;
    case 252:
        closeCurrentContour(s);
        // The next relative move of kind 1 then also starts from the origin.
        s.current = FixedPoint{};
        return;
    case 253:
        if (own) return;
        // Kind 1 supplies no operand here and gets stroke gray 0.
        putFixed(s.style, tag::StrokeGray, 0, s.glyphKind == 1 ? 0 : popOperand(s));
        setStyleBits(s, 0x40, 0x40);
        return;
    case 254:
        if (own) {
            // The stroke gray is on top, the fill gray below. The scale maps -99 to 0, 0 to 0.5
            // and 99 to 1.
            const int32_t g1 = integerPart(popOperand(s));
            const int32_t g2 = integerPart(popOperand(s));
            putFixed(s.style, tag::StrokeGray, 0, fixedDiv(fixedFromInt(g1 + 99), fixedFromInt(198)));
            putFixed(s.style, tag::FillGray, 0, fixedDiv(fixedFromInt(g2 + 99), fixedFromInt(198)));
        } else {
            putFixed(s.style, tag::FillGray, 0, popOperand(s));
        }
        return;
    case 255: {
        // The selector is popped even when it is neither 3 nor 4; the values below it then stay on
        // the stack.
        const int32_t n = integerPart(popOperand(s));
        if (n == 3) fillTable(s, s.xTable);
        else if (n == 4) fillTable(s, s.yTable);
        return;
    }
    default: return;  // 236, 243: nothing
    }
}

void numberByte(Type3Glyph& g, uint8_t b) {
    Type1DecodingState& s = g.s;
    if (b < 200) {
        // Covers -100 to 99 in one byte.
        pushOperand(s, fixedFromInt(b - 100));
        return;
    }
    // Runs from -16 for byte 200 to 16 for byte 232. Without the pair flag it counts hundreds:
    // byte 125 pushes 25 and byte 219 adds 300, giving 325.
    const int32_t shift = b - 216;
    if (!g.pairFlag) {
        Fixed& v = top(s);
        v = addSaturated(v, fixedFromInt(shift * 100));
        return;
    }
    const Fixed p = popOperand(s);
    const Fixed q = popOperand(s);
    // The top operand counts hundreds and the one below units: 50 under 1 makes 150, which byte
    // 215 halves to 75 and byte 218 multiplies by 4 to 600. Even the largest case, a 32-bit value
    // times 100 and 65536, fits in 64 bits.
    int64_t v = int64_t{fixedRaw(p)} * 100 + fixedRaw(q);
    if (shift > 0) {
        v = v * (int64_t(1) << shift);
    } else {
        // Division rounds negative values toward zero, where a right shift would round them down.
        for (int32_t i = 0; i < -shift; ++i) v /= 2;
    }
    pushOperand(s, fixedFromRaw(saturate32(v)));
}

}  // namespace

// Points the shared state at a new character's outline, contours and style, then runs the bytes
// against it. Answers null when the character, its bytes, contours or style cannot be had.
ObjRef runType3GlyphProgram(ObjRef glyphString, int32_t code, Type1DecodingState& s) {
    NewObject character(newCharacter(cls::OutlineCharacter, code, s.font));
    if (!character) return kNullObject;
    std::vector<uint8_t>& bytes = s.glyphBytes;
    if (!stringValueBytes(glyphString, bytes)) return kNullObject;
    s.character = character.get();
    s.outline = characterOutline(character.get());
    s.contours = compositeMembers(s.outline);
    s.style = tagObject(character.get(), tag::Style);
    if (s.style == kNullObject) {
        NewObject style(sendClass(sel::Object::New, cls::ZibStyle));
        putLong(style.get(), tag::StateFlags, 0, 0x2000);
        putNewObject(character.get(), tag::Style, 0, style.take());
        // Read back from the character, which has taken over the new style.
        s.style = tagObject(character.get(), tag::Style);
    }
    if (s.contours == kNullObject || s.style == kNullObject) return kNullObject;
    resetGlyphState(s);
    // The low bits start at 2 even in a style that already existed; commands 245 and 246 change
    // them to 0 and 1. A style created above thus starts as 0x2002.
    setStyleBits(s, 0x03, 2);
    Type3Glyph glyph{s};
    for (const uint8_t b : bytes) {
        if (b < 233) numberByte(glyph, b);
        else command(glyph, b);
    }
    // Handles a contour still open when the program ends without command 252.
    flushCurrentContour(s);
    s.character = kNullObject;
    return character.take();
}
