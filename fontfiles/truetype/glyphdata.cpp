/*
 * Converts glyphs between their structures and the bytes of a TrueType 'glyf' entry, with a writer
 * and a reader for simple outlines and another pair for composites. A simple outline is stored as
 * steps from point to point, and each point's flag byte tells how its two steps are packed, so
 * flags are settled before any coordinate is written or read. Composite components are chained by
 * a flag in each component's first word. The readers replace the glyph passed in and answer false
 * on bad data, when it may be partly filled.
 */
#include "fontfiles/truetype/glyphdata.h"

#include <cstdlib>

#include "fontfiles/truetype/sfntbytes.h"

namespace {

constexpr uint8_t kFlagOnCurve = 0x01;
constexpr uint8_t kFlagXShort = 0x02;
constexpr uint8_t kFlagYShort = 0x04;
constexpr uint8_t kFlagRepeat = 0x08;
constexpr uint8_t kFlagXSame = 0x10;
constexpr uint8_t kFlagYSame = 0x20;
// The repeat count is a single byte, so a flag with its count covers at most 256 points.
constexpr size_t kMaxRepeat = 255;

// Chooses how one step is stored. Zero takes no byte, a magnitude up to 255 takes one byte with
// the same bit as its sign (set for positive), and anything larger takes a signed word and sets no
// bits. A step of -5 gives the short bit alone and the byte 5.
uint8_t stepBits(int32_t delta, uint8_t shortBit, uint8_t sameBit) {
    if (delta == 0) return sameBit;
    if (std::abs(delta) < 256) return static_cast<uint8_t>(shortBit | (delta > 0 ? sameBit : 0));
    return 0;
}

// The flags must come from simpleGlyphFlags for these same points: the steps are worked out again
// here, and the flags decide their size.
void writeSteps(SfntBytes& out, const std::vector<GlyphPoint>& points, const std::vector<uint8_t>& flags, bool y) {
    int32_t previous = 0;
    const uint8_t shortBit = y ? kFlagYShort : kFlagXShort;
    const uint8_t sameBit = y ? kFlagYSame : kFlagXSame;
    for (size_t i = 0; i < points.size(); ++i) {
        const int32_t value = y ? points[i].y : points[i].x;
        const int32_t delta = value - previous;
        previous = value;
        if (flags[i] & shortBit) out.u8(static_cast<uint32_t>(std::abs(delta)));
        else if (!(flags[i] & sameBit)) out.i16(delta);
    }
}

// 16.16 to 2.14 after the two lowest bits are cleared.
int32_t toF2Dot14(Fixed v) { return (fixedRaw(v) & ~3) >> 2; }

}  // namespace

// Gives one byte per point, the first measured from (0, 0). The repeat bit is left clear, as
// writeSimpleGlyph adds it when it packs runs.
std::vector<uint8_t> simpleGlyphFlags(const std::vector<GlyphPoint>& points) {
    std::vector<uint8_t> flags(points.size());
    int32_t px = 0, py = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const GlyphPoint& p = points[i];
        flags[i] = static_cast<uint8_t>(((p.flags & kPointOnCurve) ? kFlagOnCurve : 0) |
                                        stepBits(p.x - px, kFlagXShort, kFlagXSame) |
                                        stepBits(p.y - py, kFlagYShort, kFlagYSame));
        px = p.x;
        py = p.y;
    }
    return flags;
}

// Writes nothing for a glyph without contours. Otherwise contourEnds must have numberOfContours
// entries and the last must be the index of the last point, because a reader derives the point
// count from it.
void writeSimpleGlyph(std::vector<uint8_t>& bytes, const TrueTypeGlyph& glyph) {
    if (glyph.numberOfContours <= 0) return;
    SfntBytes out(bytes);
    out.i16(glyph.numberOfContours);
    out.i16(glyph.xMin);
    out.i16(glyph.yMin);
    out.i16(glyph.xMax);
    out.i16(glyph.yMax);
    for (uint16_t end : glyph.contourEnds) out.u16(end);
    out.u16(static_cast<uint32_t>(glyph.instructions.size()));
    out.append(glyph.instructions.data(), glyph.instructions.size());
    const std::vector<uint8_t> flags = simpleGlyphFlags(glyph.points);
    // Packs runs of equal flags: five of 0x01 become 0x09, 4. A run of 300 is split into 256
    // points (count 255) and 44 (count 43).
    for (size_t i = 0; i < flags.size();) {
        size_t repeats = 0;
        while (repeats < kMaxRepeat && i + 1 + repeats < flags.size() && flags[i + 1 + repeats] == flags[i]) ++repeats;
        if (repeats > 0) {
            out.u8(flags[i] | kFlagRepeat);
            out.u8(static_cast<uint32_t>(repeats));
        } else {
            out.u8(flags[i]);
        }
        i += repeats + 1;
    }
    writeSteps(out, glyph.points, flags, false);
    writeSteps(out, glyph.points, flags, true);
}

void writeCompositeGlyph(std::vector<uint8_t>& bytes, const CompositeGlyph& glyph) {
    SfntBytes out(bytes);
    out.i16(-1);
    out.i16(glyph.xMin);
    out.i16(glyph.yMin);
    out.i16(glyph.xMax);
    out.i16(glyph.yMax);
    for (size_t k = 0; k < glyph.components.size(); ++k) {
        const GlyphComponent& c = glyph.components[k];
        // The argument size, the matrix form and the chaining follow from what is written here,
        // whatever the component's own flags say.
        constexpr uint16_t kLayoutBits = kComponentWords | kComponentScale | kComponentMore | kComponentXYScale | kComponentTwoByTwo;
        uint16_t flags = static_cast<uint16_t>((c.flags & ~kLayoutBits) | kComponentXYValues | kComponentRoundToGrid);
        if (k + 1 < glyph.components.size()) flags |= kComponentMore;
        // The flags word's place is remembered because its size and matrix bits are known only
        // once the arguments and matrix are written; put16 then fills it in.
        const size_t at = out.size();
        out.u16(flags);
        out.u16(c.glyphIndex);
        // Both arguments must fit a signed byte to share one word: 5 and -3 give 0x05FD. A single
        // 128 makes both take words.
        if (c.argument1 >= -128 && c.argument1 <= 127 && c.argument2 >= -128 && c.argument2 <= 127) {
            out.u16((static_cast<uint32_t>(c.argument1 & 0xFF) << 8) | static_cast<uint32_t>(c.argument2 & 0xFF));
        } else {
            flags |= kComponentWords;
            out.i16(c.argument1);
            out.i16(c.argument2);
        }
        // The form is chosen from the 2.14 values, so a difference lost in conversion costs no
        // bytes: 0x10003 becomes 0x4000 and counts as 1.
        const int32_t a = toF2Dot14(c.a), b = toF2Dot14(c.b), cc = toF2Dot14(c.c), d = toF2Dot14(c.d);
        const bool identity = a == 0x4000 && d == 0x4000 && b == 0 && cc == 0;
        if (!identity) {
            if (b != 0 || cc != 0) {
                flags |= kComponentTwoByTwo;
                for (int32_t v : {a, b, cc, d}) out.i16(v);
            } else if (d == a) {
                flags |= kComponentScale;
                out.i16(a);
            } else {
                flags |= kComponentXYScale;
                out.i16(a);
                out.i16(d);
            }
        }
        out.put16(at, flags);
    }
}

// A glyph of zero contours is accepted with no points, a negative count is refused. Instructions
// are skipped and not kept, so a glyph read here and written again has none.
bool readSimpleGlyph(TbxByteCursor& in, TrueTypeGlyph& glyph) {
    glyph = TrueTypeGlyph{};
    glyph.numberOfContours = static_cast<int16_t>(in.u16be());
    glyph.xMin = static_cast<int16_t>(in.u16be());
    glyph.yMin = static_cast<int16_t>(in.u16be());
    glyph.xMax = static_cast<int16_t>(in.u16be());
    glyph.yMax = static_cast<int16_t>(in.u16be());
    if (in.failed() || glyph.numberOfContours < 0) return false;
    if (glyph.numberOfContours == 0) return true;
    // Each end takes two bytes: a count past the data fails before anything is made for it.
    if (static_cast<size_t>(glyph.numberOfContours) * 2 > in.remaining()) return false;
    glyph.contourEnds.resize(static_cast<size_t>(glyph.numberOfContours));
    for (size_t k = 0; k < glyph.contourEnds.size(); ++k) {
        glyph.contourEnds[k] = in.u16be();
        // Ends must rise strictly, which makes the last one the highest point index and leaves no
        // contour empty.
        if (k > 0 && glyph.contourEnds[k] <= glyph.contourEnds[k - 1]) return false;
    }
    const size_t count = static_cast<size_t>(glyph.contourEnds.back()) + 1;
    in.skip(in.u16be());
    // One flag byte with its repeat count stands for up to 256 points, and a point that does not
    // move takes no coordinate byte.
    if (in.failed() || count > in.remaining() * 256) return false;
    std::vector<uint8_t> flags;
    flags.reserve(count);
    while (flags.size() < count && !in.failed()) {
        const uint8_t flag = in.u8();
        // The count excludes the flag itself, so a stored 3 stands for four points.
        size_t repeat = (flag & kFlagRepeat) ? static_cast<size_t>(in.u8()) + 1 : 1;
        for (; repeat > 0 && flags.size() < count; --repeat) flags.push_back(flag);
        // Repeats left over mean the run goes past the last point.
        if (repeat > 0) return false;
    }
    if (in.failed()) return false;
    glyph.points.resize(count);
    // All x steps precede all y steps, hence two passes over the same flags.
    for (int axis = 0; axis < 2; ++axis) {
        const uint8_t shortBit = axis ? kFlagYShort : kFlagXShort;
        const uint8_t sameBit = axis ? kFlagYSame : kFlagXSame;
        int32_t value = 0;
        for (size_t i = 0; i < count; ++i) {
            // With the short bit, the same bit is the sign; without it, the same bit means no
            // movement. After 100, a short step of 30 with the same bit clear gives 70.
            if (flags[i] & shortBit) {
                const int32_t step = in.u8();
                value += (flags[i] & sameBit) ? step : -step;
            } else if (!(flags[i] & sameBit)) {
                value += static_cast<int16_t>(in.u16be());
            }
            (axis ? glyph.points[i].y : glyph.points[i].x) = static_cast<int16_t>(value);
        }
    }
    // Only the on-curve bit is kept, since the others describe packing that simpleGlyphFlags works
    // out afresh.
    for (size_t i = 0; i < count; ++i) glyph.points[i].flags = (flags[i] & kFlagOnCurve) ? kPointOnCurve : 0;
    return !in.failed();
}

// Stops after the last chained component and leaves any bytes behind it unread.
bool readCompositeGlyph(TbxByteCursor& in, CompositeGlyph& glyph) {
    glyph = CompositeGlyph{};
    const int16_t contours = static_cast<int16_t>(in.u16be());
    glyph.xMin = static_cast<int16_t>(in.u16be());
    glyph.yMin = static_cast<int16_t>(in.u16be());
    glyph.xMax = static_cast<int16_t>(in.u16be());
    glyph.yMax = static_cast<int16_t>(in.u16be());
    if (in.failed() || contours != -1) return false;
    for (bool more = true; more;) {
        GlyphComponent c;
        c.flags = in.u16be();
        c.glyphIndex = in.u16be();
        if (c.flags & kComponentWords) {
            c.argument1 = static_cast<int16_t>(in.u16be());
            c.argument2 = static_cast<int16_t>(in.u16be());
        } else if (c.flags & kComponentXYValues) {
            c.argument1 = static_cast<int8_t>(in.u8());
            c.argument2 = static_cast<int8_t>(in.u8());
        } else {
            // Point numbers are unsigned: a byte reads 0..255.
            c.argument1 = static_cast<int16_t>(in.u8());
            c.argument2 = static_cast<int16_t>(in.u8());
        }
        // Times 4 turns 2.14 into 16.16 exactly: 0x4000 becomes 0x10000, and toF2Dot14 reverses
        // it.
        auto scale = [&] { return fixedFromRaw(static_cast<int16_t>(in.u16be()) * 4); };
        if (c.flags & kComponentScale) {
            c.a = c.d = scale();
        } else if (c.flags & kComponentXYScale) {
            c.a = scale();
            c.d = scale();
        } else if (c.flags & kComponentTwoByTwo) {
            c.a = scale();
            c.b = scale();
            c.c = scale();
            c.d = scale();
        }
        if (in.failed()) return false;
        glyph.components.push_back(c);
        more = (c.flags & kComponentMore) != 0;
    }
    return true;
}
