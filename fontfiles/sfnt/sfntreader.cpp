/*
 * Reads TrueType data from a memory block, a resource or an open file and turns a character code
 * into outline callbacks. openSfntReader loads the directory and six tables and finds the
 * character-map subtables; it must succeed before any look-up. walkSfntGlyph then maps the code to
 * a glyph, loads its bytes through the loca offsets, parses them and emits the contours, going
 * through composites recursively. The SfntReader carries the shared state: loaded tables, the
 * format 4 index, callbacks, and the depth, path and budget of the current walk. Data found
 * damaged is logged and raised as an error.
 */
#include "fontfiles/sfnt/sfntreader.h"

#include <algorithm>
#include <cstring>

#include "geometry/math/transform.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/io/log.h"

namespace {

constexpr int16_t kDamagedFont = 5;

constexpr uint32_t kGlyfTag = sfntTag("glyf");

// Reports damaged data in the named table and raises 5.
void damaged(const char* table) {
    const int32_t mode = beginLogOutput();
    logPrintf("sfnt: the '%s' data is damaged\r", table);
    endLogOutput(mode);
    raiseError(kDamagedFont, 0);
}

TbxByteCursor cursorOf(const SfntTable& table) { return TbxByteCursor(table.bytes.data(), table.bytes.size()); }

// The record of a table in the directory: offset and length, false when absent.
bool findTable(const SfntReader& reader, uint32_t tag, uint32_t* offset, uint32_t* length) {
    // Sfnt data begins with a 12-byte header whose table count is at byte 4, followed by 16-byte
    // records of tag, checksum, offset and length. The checksum is skipped and not verified, and
    // the first record with the tag wins. The offset and length are returned unchecked, so code
    // that reads the bytes must compare them with the data size.
    TbxByteCursor directory(reader.directory.data(), reader.directory.size());
    directory.seek(4);
    const uint16_t count = directory.u16be();
    directory.seek(12);
    for (uint16_t i = 0; i < count && !directory.failed(); ++i) {
        const uint32_t recordTag = directory.u32be();
        directory.skip(4);
        const uint32_t recordOffset = directory.u32be();
        const uint32_t recordLength = directory.u32be();
        if (recordTag == tag) {
            *offset = recordOffset;
            *length = recordLength;
            return true;
        }
    }
    return false;
}

// S(v) = v x scale / unitsPerEm, truncated; v itself at the font's own em.
Fixed scaled(const SfntReader& reader, Fixed v) {
    // Both sizes are 16.16 values, so their ratio is what counts: at scale 1000 and 2048 units per
    // em, 1024 units become 500.
    if (reader.scale == reader.unitsPerEm) return v;
    return fixedScale(v, fixedRaw(reader.scale), fixedRaw(reader.unitsPerEm));
}

// ---- Character maps ----

enum CmapFormat { kFormat0, kFormat2, kFormat4, kFormat6 };

// For each of the formats 0, 2, 4 and 6 the last subtable of that format, whatever its platform.
void findSubtables(SfntReader& reader) {
    std::fill(std::begin(reader.subtable), std::end(reader.subtable), -1);
    if (!reader.cmap.present) return;
    TbxByteCursor cmap = cursorOf(reader.cmap);
    cmap.skip(2);
    const uint16_t count = cmap.u16be();
    for (uint16_t i = 0; i < count && !cmap.failed(); ++i) {
        cmap.skip(4);
        const uint32_t offset = cmap.u32be();
        TbxByteCursor sub = cursorOf(reader.cmap);
        sub.seek(offset);
        const uint16_t format = sub.u16be();
        if (cmap.failed() || sub.failed()) damaged("cmap");
        const int slot = format == 0 ? kFormat0 : format == 2 ? kFormat2 : format == 4 ? kFormat4 : format == 6 ? kFormat6 : -1;
        if (slot >= 0) reader.subtable[slot] = static_cast<int32_t>(offset);
    }
    if (cmap.failed()) damaged("cmap");
}

// The subtable's bytes from its start (as far as the table goes: lengths are checked by use).
TbxByteCursor subtableAt(const SfntReader& reader, CmapFormat format) {
    TbxByteCursor cmap = cursorOf(reader.cmap);
    const auto offset = static_cast<size_t>(reader.subtable[format]);
    return cmap.part(offset, reader.cmap.bytes.size() - offset).detached();
}

uint16_t glyphFromFormat0(const SfntReader& reader, uint16_t code) {
    TbxByteCursor sub = subtableAt(reader, kFormat0);
    sub.seek(6 + code);
    const uint8_t glyph = sub.u8();
    if (sub.failed()) damaged("cmap");
    return glyph;
}

uint16_t glyphFromFormat6(const SfntReader& reader, uint16_t code) {
    TbxByteCursor sub = subtableAt(reader, kFormat6);
    sub.seek(6);
    const uint16_t first = sub.u16be();
    const uint16_t count = sub.u16be();
    if (sub.failed()) damaged("cmap");
    // The sum is computed as int and cannot wrap at 65536. With first 32 and count 95, code 65 is
    // entry 33, read at byte 10 + 66 = 76.
    if (code < first || code >= first + count) return 0;
    sub.seek(10 + 2 * static_cast<size_t>(code - first));
    const uint16_t glyph = sub.u16be();
    if (sub.failed()) damaged("cmap");
    return glyph;
}

uint16_t glyphFromFormat2(const SfntReader& reader, uint16_t code) {
    TbxByteCursor sub = subtableAt(reader, kFormat2);
    const uint16_t hi = code >> 8, lo = code & 0xFF;
    sub.seek(6 + 2 * static_cast<size_t>(hi));
    const uint16_t k = sub.u16be() / 8;
    if (sub.failed()) damaged("cmap");
    // Subheader 0 serves one-byte codes; a nonzero high byte that leads to it does not begin a
    // two-byte code, so there is no glyph.
    if (hi != 0 && k == 0) return 0;
    const size_t header = 6 + 512 + 8 * static_cast<size_t>(k);
    sub.seek(header);
    const uint16_t first = sub.u16be();
    const uint16_t count = sub.u16be();
    const auto delta = static_cast<int16_t>(sub.u16be());
    const uint16_t rangeOffset = sub.u16be();
    if (sub.failed()) damaged("cmap");
    if (lo < first || lo >= first + count) return 0;
    // rangeOffset counts from its own word, which is 6 bytes into the subheader. With k = 1 the
    // header is at 526 and that word at 532; a rangeOffset of 10 and the third low byte of the
    // range read the glyph at 532 + 10 + 4 = 546.
    sub.seek(header + 6 + rangeOffset + 2 * static_cast<size_t>(lo - first));
    uint16_t glyph = sub.u16be();
    if (sub.failed()) damaged("cmap");
    if (glyph != 0) glyph = static_cast<uint16_t>(glyph + delta);
    return glyph;
}

// A format-4 look-up takes the segments in order and ends at the first whose start lies above
// the code (no glyph) or whose end does not lie below it (the code's segment): at the first
// segment whose reach, max(end, start - 1), is the code or above. Over the running maximum of the
// reaches, made once for the subtable, the segment is found by a binary search, and for any data,
// sorted or not, it is the one a walk through the segments would end at. A walk that reaches a
// segment whose codes lie outside the table finds it damaged; the index holds only the segments
// before the first such one, and a look-up that passes them all fails as the walk would.
//
// The index also holds every code's glyph, found once in code order: a whole walk of the font
// looks up all 65,536 codes. A code without a glyph takes the search when the subtable is
// damaged somewhere, so that a look-up that finds the damage still fails.
struct Format4Layout {
    size_t segments = 0;
    size_t ends = 14, starts = 0, deltas = 0, ranges = 0;
    // The starts lie one padding word behind the ends, hence the extra 2. Three segments put the
    // ends at byte 14, the starts at 14 + 6 + 2 = 22, the deltas at 28 and the range offsets at
    // 34. Each initialiser uses members declared before it, so the declaration order matters.
    explicit Format4Layout(size_t count)
        : segments(count), starts(ends + 2 * count + 2), deltas(starts + 2 * count), ranges(deltas + 2 * count) {}
};

// Builds the reach and segment lists in the reader, which is const here, so these fields act as a
// cache behind the look-up. Nothing is raised for a short segment array: format4Count keeps the
// declared number, and a shorter reach list tells glyphOfSegments that the table ended early.
void indexFormat4(const SfntReader& reader, TbxByteCursor sub) {
    sub.seek(6);
    const uint16_t count = sub.u16be() / 2;
    if (sub.failed()) damaged("cmap");
    const Format4Layout l(count);
    reader.format4Reach.clear();
    reader.format4Segments.clear();
    reader.format4Count = l.segments;
    // A segment's start word lies after its end word: the first start outside the table ends
    // the segments that can be read.
    const size_t size = sub.size();
    // The first test stops the unsigned subtraction from wrapping when not even one start word
    // fits. With starts at byte 22 and a size of 26, two of three segments are readable.
    const size_t readable = size < l.starts + 2 ? 0 : std::min(l.segments, (size - l.starts) / 2);
    reader.format4Reach.reserve(readable);
    reader.format4Segments.reserve(readable);
    uint16_t reach = 0;
    for (size_t i = 0; i < readable; ++i) {
        sub.seek(l.ends + 2 * i);
        const uint16_t end = sub.u16be();
        sub.seek(l.starts + 2 * i);
        const uint16_t start = sub.u16be();
        // A segment with end 50 and start 100 still stops every code up to 99, because such a code
        // lies below its start. Start 0 is left out since start - 1 would wrap to 65535.
        const uint16_t own = start > 0 ? std::max<uint16_t>(end, static_cast<uint16_t>(start - 1)) : end;
        // The running maximum never falls, which gives lower_bound the sorted range it needs even
        // when the segments are out of order.
        reach = std::max(reach, own);
        reader.format4Reach.push_back(reach);
        SfntFormat4Segment segment{start, 0, 0, l.ranges + 2 * i + 2 <= size};
        if (segment.whole) {
            sub.seek(l.deltas + 2 * i);
            segment.delta = sub.u16be();
            sub.seek(l.ranges + 2 * i);
            segment.rangeOffset = sub.u16be();
        }
        reader.format4Segments.push_back(segment);
    }
}

// The glyph of the code through the index's segments: 0 for none, -1 where the walk through
// the segments finds the table damaged.
int32_t glyphOfSegments(const SfntReader& reader, uint16_t code) {
    const std::vector<uint16_t>& reach = reader.format4Reach;
    const auto found = std::lower_bound(reach.begin(), reach.end(), code);
    // Passing the last readable segment means damage if the subtable declares more of them, and
    // simply no glyph if all were read.
    if (found == reach.end()) return reach.size() < reader.format4Count ? -1 : 0;
    const size_t i = static_cast<size_t>(found - reach.begin());
    const SfntFormat4Segment& segment = reader.format4Segments[i];
    if (code < segment.start) return 0;
    if (!segment.whole) return -1;
    if (segment.rangeOffset == 0) return static_cast<uint16_t>(code + segment.delta);
    // A word outside the subtable (a writer's 0xFFFF in the last segment) maps to nothing.
    TbxByteCursor sub = subtableAt(reader, kFormat4);
    const size_t rangeAt = Format4Layout(reader.format4Count).ranges + 2 * i;
    TbxByteCursor word = sub.part(rangeAt + segment.rangeOffset + 2 * static_cast<size_t>(code - segment.start), 2);
    if (word.failed()) return 0;
    const uint16_t glyph = word.u16be();
    return glyph != 0 ? static_cast<uint16_t>(glyph + segment.delta) : 0;
}

// Every code's glyph, in code order: the codes up to a segment's reach and above the one before
// end at that segment.
void indexFormat4Codes(const SfntReader& reader) {
    reader.format4Glyphs.assign(0x10000, 0);
    reader.format4Damaged = false;
    const std::vector<uint16_t>& reach = reader.format4Reach;
    const TbxByteCursor sub = subtableAt(reader, kFormat4);
    const size_t ranges = Format4Layout(reader.format4Count).ranges;
    // code has 32 bits so that it can pass 65535 and end the loops; a 16-bit counter would wrap to
    // 0 when a reach is 65535. It is not reset between segments, so the whole table takes one pass
    // over the codes.
    uint32_t code = 0;
    for (size_t i = 0; i < reach.size() && code <= 0xFFFF; ++i) {
        const SfntFormat4Segment& segment = reader.format4Segments[i];
        for (; code <= reach[i]; ++code) {
            if (code < segment.start) continue;
            // The glyph stays 0 here and the flag sends later look-ups with a 0 result to
            // glyphOfSegments, which can tell missing from damaged.
            if (!segment.whole) {
                reader.format4Damaged = true;
                continue;
            }
            uint16_t glyph = 0;
            if (segment.rangeOffset == 0) {
                glyph = static_cast<uint16_t>(code + segment.delta);
            } else {
                const size_t at = ranges + 2 * i + segment.rangeOffset + 2 * static_cast<size_t>(code - segment.start);
                if (at + 2 <= sub.size()) {
                    const uint16_t word = static_cast<uint16_t>(sub.data()[at] << 8 | sub.data()[at + 1]);
                    if (word != 0) glyph = static_cast<uint16_t>(word + segment.delta);
                }
            }
            reader.format4Glyphs[code] = glyph;
        }
    }
    // Codes past the last segment that can be read meet the damage.
    if (code <= 0xFFFF && reach.size() < reader.format4Count) reader.format4Damaged = true;
}

uint16_t glyphFromFormat4(const SfntReader& reader, uint16_t code) {
    // The index belongs to one subtable offset. format4Indexed is set only after both builds, so
    // if the first raises an error the next look-up starts over.
    if (reader.format4Indexed != reader.subtable[kFormat4]) {
        indexFormat4(reader, subtableAt(reader, kFormat4));
        indexFormat4Codes(reader);
        reader.format4Indexed = reader.subtable[kFormat4];
    }
    const uint16_t known = reader.format4Glyphs[code];
    if (known != 0 || !reader.format4Damaged) return known;
    const int32_t glyph = glyphOfSegments(reader, code);
    if (glyph < 0) damaged("cmap");
    return static_cast<uint16_t>(glyph);
}

// ---- Horizontal metrics ----

uint16_t horizontalMetricCount(const SfntReader& reader) {
    TbxByteCursor hhea = cursorOf(reader.hhea);
    hhea.seek(34);
    const uint16_t count = hhea.u16be();
    // sfntAdvanceWidth takes count - 1 as the last full entry, so a count of 0 cannot be accepted.
    if (hhea.failed() || count == 0) damaged("hhea");
    return count;
}

// ---- Glyphs ----

constexpr uint8_t kOnCurve = 0x01, kShortX = 0x02, kShortY = 0x04, kRepeat = 0x08, kSameX = 0x10, kSameY = 0x20;
constexpr uint16_t kArgsAreWords = 0x0001, kArgsAreXY = 0x0002, kHaveScale = 0x0008, kMoreComponents = 0x0020,
                   kHaveXYScale = 0x0040, kHaveTwoByTwo = 0x0080;

// Turns stored deltas into absolute coordinates. The same bit has two meanings: with the short bit
// it is the sign of a one-byte delta, without it the coordinate repeats and no bytes are read. A
// byte of 10 thus gives +10 with both bits and -10 with the short bit alone; with neither, a
// signed 16-bit delta follows.
void readCoordinates(TbxByteCursor& data, std::vector<SfntPoint>& points, bool forX, int32_t start) {
    const uint8_t shortBit = forX ? kShortX : kShortY, sameBit = forX ? kSameX : kSameY;
    int32_t value = start;
    for (SfntPoint& p : points) {
        if (p.flags & shortBit) {
            const int32_t delta = data.u8();
            value += (p.flags & sameBit) ? delta : -delta;
        } else if (!(p.flags & sameBit)) {
            value += static_cast<int16_t>(data.u16be());
        }
        (forX ? p.x : p.y) = static_cast<int16_t>(value);
    }
}

// Reads end points, flags, all x and then all y in the order they are stored; where each part
// begins is known only from the one before. With insertImplied, midpoints are added that the
// format leaves out between two off-curve points, as Emitter::simple needs them.
void parseSimple(TbxByteCursor& data, SfntGlyph& glyph, int16_t lsb, bool insertImplied) {
    glyph.endPoints.resize(static_cast<size_t>(glyph.numberOfContours));
    int32_t previousEnd = -1;
    for (uint16_t& end : glyph.endPoints) {
        end = data.u16be();
        // End points must rise strictly, so each contour has at least one point. previousEnd
        // starts at -1 to allow a first contour that ends at point 0.
        if (static_cast<int32_t>(end) <= previousEnd) data.fail();
        previousEnd = end;
    }
    const uint16_t instructions = data.u16be();
    data.skip(instructions);
    if (data.failed()) damaged("glyf");
    const size_t count = static_cast<size_t>(previousEnd) + 1;
    // Each point takes at least one flag byte or one repeat: more points than bytes cannot be there.
    if (count > data.remaining() * 256) damaged("glyf");
    glyph.points.resize(count);
    for (size_t i = 0; i < count;) {
        const uint8_t flag = data.u8();
        glyph.points[i++].flags = flag;
        if (flag & kRepeat) {
            const uint8_t repeat = data.u8();
            for (uint8_t r = 0; r < repeat && i < count; ++r) glyph.points[i++].flags = flag;
        }
        if (data.failed()) damaged("glyf");
    }
    // Starting at lsb - xMin moves the outline so that its left edge falls on the bearing: with
    // xMin 50 and lsb 60, a stored x of 50 becomes 60. The x array precedes the y array, so the
    // two calls cannot be swapped.
    readCoordinates(data, glyph.points, true, lsb - glyph.xMin);
    readCoordinates(data, glyph.points, false, 0);
    if (data.failed()) damaged("glyf");
    if (!insertImplied) return;

    std::vector<SfntPoint> points;
    points.reserve(count + count / 2);
    size_t start = 0;
    for (uint16_t& end : glyph.endPoints) {
        const size_t last = end;
        // Starting with the contour's last point also covers the step from last to first. Their
        // midpoint then goes in front of the first point, so a contour made of off-curve points
        // alone starts on the curve.
        SfntPoint previous = glyph.points[last];
        for (size_t i = start; i <= last; ++i) {
            const SfntPoint& p = glyph.points[i];
            if (!(p.flags & kOnCurve) && !(previous.flags & kOnCurve)) {
                // The flag 1 is kOnCurve. Off-curve neighbours at x 0 and 10 get a point at 5; odd
                // sums are cut toward zero.
                const SfntPoint implied{1, static_cast<int16_t>((previous.x + p.x) / 2),
                                        static_cast<int16_t>((previous.y + p.y) / 2)};
                points.push_back(implied);
            }
            points.push_back(p);
            previous = p;
        }
        start = last + 1;
        // end refers into glyph.endPoints and now gets the contour's end in the longer list; last
        // keeps the old index for the next start. The cap stops wrap-around until the size test
        // after the loop reports the glyph.
        end = static_cast<uint16_t>(std::min<size_t>(points.size() - 1, 0xFFFF));
    }
    if (points.size() > 0xFFFF) damaged("glyf");
    glyph.points = std::move(points);
}

// A 2.14 number has 14 fraction bits and a 16.16 number 16, hence the factor 4: 0x4000, which is
// 1.0, becomes 65536.
Fixed from2Dot14(uint16_t v) { return fixedFromRaw(static_cast<int16_t>(v) * 4); }

// A transform coefficient word of a 16.16 value.
uint32_t coefficientWord(Fixed v) { return static_cast<uint32_t>(fixedRaw(v)); }

void parseComposite(SfntReader& reader, TbxByteCursor& data, SfntGlyph& glyph) {
    // The flag is preset so that the loop reads a first component; after that each component's own
    // flags say whether another follows.
    uint16_t flags = kMoreComponents;
    uint16_t firstGlyph = 0;
    while ((flags & kMoreComponents) && glyph.components.size() < 0xFFFF) {
        flags = data.u16be();
        const uint16_t index = data.u16be();
        int32_t arg1 = 0, arg2 = 0;
        // As offsets the arguments are signed; as point numbers they are unsigned, so the byte
        // 0xFF is -1 in the one case and 255 in the other.
        if (flags & kArgsAreWords) {
            const uint16_t a = data.u16be(), b = data.u16be();
            arg1 = (flags & kArgsAreXY) ? static_cast<int16_t>(a) : a;
            arg2 = (flags & kArgsAreXY) ? static_cast<int16_t>(b) : b;
        } else {
            const uint8_t a = data.u8(), b = data.u8();
            arg1 = (flags & kArgsAreXY) ? static_cast<int8_t>(a) : a;
            arg2 = (flags & kArgsAreXY) ? static_cast<int8_t>(b) : b;
        }
        TransformRecord t = identityMatrix;
        if (flags & kHaveScale) {
            t.coefficients[0] = t.coefficients[3] = coefficientWord(from2Dot14(data.u16be()));
        } else if (flags & kHaveXYScale) {
            t.coefficients[0] = coefficientWord(from2Dot14(data.u16be()));
            t.coefficients[3] = coefficientWord(from2Dot14(data.u16be()));
        } else if (flags & kHaveTwoByTwo) {
            for (int k = 0; k < 4; ++k) t.coefficients[k] = coefficientWord(from2Dot14(data.u16be()));
        }
        if (data.failed()) damaged("glyf");
        if (glyph.components.empty()) firstGlyph = index;
        int32_t dx = arg1, dy = arg2;
        if (!(flags & kArgsAreXY)) {
            // Point matching: a point of the first component's glyph onto one of this glyph; a
            // number either glyph lacks gives no offset.
            uint8_t f = 0;
            int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            // firstGlyph supplies the anchor for every matched component. x1 - x2 moves the point
            // of the new component onto it: points at 120 and 20 give dx 100.
            const bool found = getSfntGlyphPoint(reader, firstGlyph, static_cast<uint16_t>(arg1), &f, &x1, &y1) &&
                               getSfntGlyphPoint(reader, index, static_cast<uint16_t>(arg2), &f, &x2, &y2);
            dx = found ? x1 - x2 : 0;
            dy = found ? y1 - y2 : 0;
        }
        t.coefficients[4] = coefficientWord(saturateFixed(wideFromInt(dx)));
        t.coefficients[5] = coefficientWord(saturateFixed(wideFromInt(dy)));
        updateMatrixFlags(t, true);
        glyph.components.push_back({flags, index, t});
    }
}

// ---- Emitting ----

struct Emitter {
    SfntReader& reader;
    const TransformRecord& t;

    // The transform works in font units and the scaling comes after it, so component offsets are
    // scaled with the points.
    FixedPoint map(Fixed x, Fixed y) const {
        FixedPoint out{};
        transformPoint(t, x, y, out);
        return {scaled(reader, out.x), scaled(reader, out.y)};
    }

    // Raises a quadratic segment from a (current point) through control q to e.
    void curve(const FixedPoint& a, const FixedPoint& q, const FixedPoint& e) const {
        const SfntCallbacks& c = reader.callbacks;
        const FixedPoint Q = map(q.x, q.y), E = map(e.x, e.y);
        if (c.quadTo) c.quadTo(Q.x, Q.y, E.x, E.y, c.user);
        if (c.cubicTo) {
            // The cubic controls are c1 = a + 2(q - a) / 3 and c2 = c1 + (e - a) / 3, since t2 +
            // t1 is e - a. For a 0, q 30 and e 60 they are 20 and 40. The sums use 64 bits because
            // doubled 16.16 values can exceed 32.
            auto raise = [](int64_t a, int64_t q, int64_t e, int64_t& c1, int64_t& c2) {
                const int64_t t2 = 2 * (q - a), t1 = a - 2 * q + e;
                c1 = a + t2 / 3;
                c2 = c1 + (t2 + t1) / 3;
            };
            int64_t c1x, c2x, c1y, c2y;
            raise(fixedRaw(a.x), fixedRaw(q.x), fixedRaw(e.x), c1x, c2x);
            raise(fixedRaw(a.y), fixedRaw(q.y), fixedRaw(e.y), c1y, c2y);
            auto narrow = [](int64_t v) { return fixedFromRaw(static_cast<int32_t>(v)); };
            const FixedPoint C1 = map(narrow(c1x), narrow(c1y));
            const FixedPoint C2 = map(narrow(c2x), narrow(c2y));
            c.cubicTo(C1.x, C1.y, C2.x, C2.y, E.x, E.y, c.user);
        }
    }

    // Relies on parseSimple having inserted the implied points: an off-curve point is then
    // followed by an on-curve one, counting round the contour. a is kept up to date even when a
    // callback is absent, because the next curve starts from it.
    void simple(const SfntGlyph& glyph) const {
        const SfntCallbacks& c = reader.callbacks;
        auto fixedOf = [](const SfntPoint& p) { return FixedPoint{fixedFromInt(p.x), fixedFromInt(p.y)}; };
        FixedPoint a{0, 0};
        size_t start = 0;
        for (uint16_t endIndex : glyph.endPoints) {
            const size_t end = endIndex;
            if (end >= glyph.points.size() || end < start) break;
            // A contour that starts off the curve begins at its second point, which is on the
            // curve; the skipped point is used as the control of the closing curve below.
            const size_t first = (glyph.points[start].flags & kOnCurve) ? start : start + 1;
            for (size_t i = first; i <= end; ++i) {
                const SfntPoint& p = glyph.points[i];
                if (i == first) {
                    a = fixedOf(p);
                    if (c.moveTo) {
                        const FixedPoint P = map(a.x, a.y);
                        c.moveTo(P.x, P.y, c.user);
                    }
                } else if (p.flags & kOnCurve) {
                    a = fixedOf(p);
                    if (c.lineTo) {
                        const FixedPoint P = map(a.x, a.y);
                        c.lineTo(P.x, P.y, c.user);
                    }
                } else {
                    // The end point is consumed here by ++i, so it is not drawn again as a line. A
                    // control in the last place curves back to the contour's start.
                    const FixedPoint e = fixedOf(i < end ? glyph.points[++i] : glyph.points[start]);
                    curve(a, fixedOf(p), e);
                    a = e;
                }
            }
            if (first != start && first <= end) {
                const FixedPoint e = fixedOf(glyph.points[first]);
                curve(a, fixedOf(glyph.points[start]), e);
                a = e;
            }
            if (c.closePath) c.closePath(c.user);
            start = end + 1;
        }
    }
};

}  // namespace

// ---- Bytes and tables ----

void readSfntBytes(SfntReader& reader, void* buffer, int64_t offset, int32_t length) {
    if (length <= 0) return;
    if (offset < 0 || offset > reader.size || length > reader.size - offset) damaged("sfnt");
    if (reader.flags & kSfntFromResource) {
        const bool byParts = (reader.flags & kSfntByParts) != 0;
        // Auto-loading is off only for this one call, so that the handle comes back without the
        // whole resource being read. It goes on again before the result is tested, so the errors
        // raised below do not leave it off.
        if (byParts) TbxResourceSetAutoLoad(false);
        reader.data = TbxResourceByTypeAndId(tbxFourCC("sfnt"), reader.resourceId);
        if (byParts) TbxResourceSetAutoLoad(true);
        if (reader.data == 0) raiseError(TbxResourceResult() != 0 ? TbxResourceResult() : kDamagedFont, 0);
        if (byParts) {
            TbxResourceReadPart(reader.data, static_cast<int32_t>(offset), buffer, length);
            if (TbxResourceResult() != 0) raiseError(TbxResourceResult(), 0);
            return;
        }
        if (TbxBlockGetSize(reader.data) < offset + length) damaged("sfnt");
        std::memcpy(buffer, TbxBlockPointer(reader.data) + offset, static_cast<size_t>(length));
        return;
    }
    if (reader.flags & kSfntByParts) {
        int32_t count = length;
        int16_t result = TbxFileSetPosition(reader.file, kTbxFromStart, static_cast<int32_t>(offset));
        if (result == 0) result = TbxFileRead(reader.file, &count, buffer);
        if (result != 0) raiseError(result, 0);
        if (count != length) damaged("sfnt");
        return;
    }
    if (TbxBlockGetSize(reader.data) < offset + length) damaged("sfnt");
    std::memcpy(buffer, TbxBlockPointer(reader.data) + offset, static_cast<size_t>(length));
}

int32_t sfntTableLength(const SfntReader& reader, uint32_t tag) {
    uint32_t offset = 0, length = 0;
    return findTable(reader, tag, &offset, &length) ? static_cast<int32_t>(length) : -1;
}

SfntTable loadSfntTable(SfntReader& reader, uint32_t tag) {
    SfntTable table;
    uint32_t offset = 0, length = 0;
    if (!findTable(reader, tag, &offset, &length)) return table;
    // The sum is made in 64 bits, since two 32-bit values could wrap and pass the test.
    if (static_cast<int64_t>(offset) + length > reader.size) {
        const char name[5] = {static_cast<char>(tag >> 24), static_cast<char>(tag >> 16), static_cast<char>(tag >> 8),
                              static_cast<char>(tag), 0};
        damaged(name);
    }
    table.bytes.resize(length);
    readSfntBytes(reader, table.bytes.data(), offset, static_cast<int32_t>(length));
    table.present = true;
    return table;
}

// A length of 0 or less asks for the rest of the table, so offset 10 in a table of 100 bytes reads
// 90 and buffer must have room for them. A range outside the table returns false, while a failed
// read raises an error.
bool readSfntTablePart(SfntReader& reader, uint32_t tag, int32_t offset, int32_t length, void* buffer) {
    uint32_t tableOffset = 0, tableLength = 0;
    if (!findTable(reader, tag, &tableOffset, &tableLength)) return false;
    if (offset < 0 || static_cast<uint32_t>(offset) > tableLength) return false;
    if (length <= 0) length = static_cast<int32_t>(tableLength - static_cast<uint32_t>(offset));
    if (static_cast<uint32_t>(length) > tableLength - static_cast<uint32_t>(offset)) return false;
    readSfntBytes(reader, buffer, static_cast<int64_t>(tableOffset) + offset, length);
    return true;
}

// ---- Opening ----

void freeSfntTables(SfntReader& reader) {
    reader.directory.clear();
    for (SfntTable* table : {&reader.cmap, &reader.head, &reader.hhea, &reader.loca, &reader.hmtx, &reader.name})
        *table = SfntTable{};
    reader.glyph.reset();
    std::fill(std::begin(reader.subtable), std::end(reader.subtable), -1);
    // Look-ups use only subtable offsets of 0 or more, so -1 forces the format 4 index to be
    // rebuilt for the next font, even if its subtable has the same offset.
    reader.format4Indexed = -1;
    reader.format4Reach.clear();
    reader.format4Segments.clear();
    reader.format4Glyphs.clear();
    reader.glyfRecord = kGlyfUnknown;
}

void openSfntReader(SfntReader& reader, TbxHandle data, int16_t file, Fixed scale, uint32_t flags) {
    freeSfntTables(reader);
    reader.data = data;
    reader.file = file;
    reader.flags = flags;
    reader.callbacks = SfntCallbacks{};
    reader.scale = scale;
    reader.unitsPerEm = 0;
    reader.depth = 0;
    if (flags & kSfntFromResource) {
        TbxResourceGetInfo(data, &reader.resourceId, nullptr, nullptr);
        reader.size = TbxResourceSize(data);
    } else if (flags & kSfntByParts) {
        int32_t length = 0;
        const int16_t result = TbxFileGetLength(file, &length);
        if (result != 0) raiseError(result, 0);
        reader.size = length;
    } else {
        reader.size = TbxBlockGetSize(data);
    }
    // An error while loading leaves no half-filled reader: the second function clears the tables
    // and raises the same code and value again for the caller.
    withFailureFrame(
        [&] {
            if (reader.size < 12) damaged("sfnt");
            reader.directory.resize(12);
            readSfntBytes(reader, reader.directory.data(), 0, 12);
            TbxByteCursor offsetTable(reader.directory.data(), reader.directory.size());
            offsetTable.seek(4);
            const uint16_t count = offsetTable.u16be();
            const int32_t size = 12 + 16 * count;
            if (size > reader.size) damaged("sfnt");
            reader.directory.resize(static_cast<size_t>(size));
            readSfntBytes(reader, reader.directory.data(), 0, size);
            reader.cmap = loadSfntTable(reader, sfntTag("cmap"));
            reader.head = loadSfntTable(reader, sfntTag("head"));
            reader.hhea = loadSfntTable(reader, sfntTag("hhea"));
            reader.loca = loadSfntTable(reader, sfntTag("loca"));
            reader.hmtx = loadSfntTable(reader, sfntTag("hmtx"));
            reader.name = loadSfntTable(reader, sfntTag("name"));
            // A missing table loads as empty and raises nothing by itself, but head is needed here
            // for the em size at byte 18. The em must not be 0 because scaled divides by it.
            TbxByteCursor head = cursorOf(reader.head);
            head.seek(18);
            const uint16_t unitsPerEm = head.u16be();
            if (head.failed() || unitsPerEm == 0) damaged("head");
            reader.unitsPerEm = fixedFromInt(unitsPerEm);
            findSubtables(reader);
        },
        [&](const Failure& failure) {
            freeSfntTables(reader);
            raiseError(failure.code, failure.value);
        });
}

// ---- Look-ups ----

uint16_t sfntGlyphForCode(const SfntReader& reader, uint16_t code) {
    // A format 0 or 6 subtable answers for codes up to 255 outright, even with glyph 0. Otherwise
    // format 2 is tried first and format 4 only if that gives no glyph.
    if (code <= 255) {
        if (reader.subtable[kFormat0] >= 0) return glyphFromFormat0(reader, code);
        if (reader.subtable[kFormat6] >= 0) return glyphFromFormat6(reader, code);
    }
    uint16_t glyph = 0;
    if (reader.subtable[kFormat2] >= 0) glyph = glyphFromFormat2(reader, code);
    if (glyph == 0 && reader.subtable[kFormat4] >= 0) glyph = glyphFromFormat4(reader, code);
    return glyph;
}

bool sfntAdvanceWidth(const SfntReader& reader, uint16_t code, Fixed* width) {
    const uint16_t glyph = sfntGlyphForCode(reader, code);
    // Glyphs beyond the full entries share the last advance: with 500 entries, glyph 700 uses
    // entry 499. The width is set even for glyph 0, where the result is false.
    const uint16_t entry = std::min<uint16_t>(glyph, static_cast<uint16_t>(horizontalMetricCount(reader) - 1));
    TbxByteCursor hmtx = cursorOf(reader.hmtx);
    hmtx.seek(4 * static_cast<size_t>(entry));
    const auto advance = static_cast<int16_t>(hmtx.u16be());
    if (hmtx.failed()) damaged("hmtx");
    *width = scaled(reader, fixedFromInt(advance));
    return glyph != 0;
}

int32_t findSfntName(const SfntReader& reader, uint16_t platformId, uint16_t encodingId, uint16_t languageId,
                     uint16_t nameId, int32_t size, char* buffer) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    if (!reader.name.present) return 0;
    TbxByteCursor name = cursorOf(reader.name);
    name.skip(2);
    const uint16_t count = name.u16be();
    const uint16_t storage = name.u16be();
    // A key of 0x7FFF accepts any value in that field.
    auto matches = [](uint16_t key, uint16_t field) { return key == 0x7FFF || key == field; };
    for (uint16_t i = 0; i < count && !name.failed(); ++i) {
        const uint16_t platform = name.u16be(), encoding = name.u16be(), language = name.u16be(), id = name.u16be();
        const uint16_t length = name.u16be(), offset = name.u16be();
        if (name.failed()) break;
        if (!matches(platformId, platform) || !matches(encodingId, encoding) || !matches(languageId, language) ||
            !matches(nameId, id))
            continue;
        TbxByteCursor text = name.part(static_cast<size_t>(storage) + offset, length);
        if (text.failed()) damaged("name");
        // One byte is kept for the terminator, so a longer name is cut. The bytes are copied as
        // stored, without converting the encoding.
        const int32_t n = std::min<int32_t>(length, size - 1);
        text.read(buffer, static_cast<size_t>(n));
        buffer[n] = '\0';
        return n;
    }
    if (name.failed()) damaged("name");
    return 0;
}

int16_t sfntLeftSideBearing(const SfntReader& reader, uint16_t glyphIndex) {
    const uint16_t metrics = horizontalMetricCount(reader);
    TbxByteCursor hmtx = cursorOf(reader.hmtx);
    // Full entries are 4 bytes with the bearing second; after them come bare 2-byte bearings. With
    // 500 full entries, glyph 502 is read at 2000 + 4 = 2004.
    if (glyphIndex < metrics) hmtx.seek(4 * static_cast<size_t>(glyphIndex) + 2);
    else hmtx.seek(4 * static_cast<size_t>(metrics) + 2 * static_cast<size_t>(glyphIndex - metrics));
    const auto lsb = static_cast<int16_t>(hmtx.u16be());
    // Glyphs past the table's end (some fonts leave out the trailing bearings) take 0.
    return hmtx.failed() ? 0 : lsb;
}

// ---- Glyphs ----

SfntTable loadSfntGlyphData(SfntReader& reader, uint16_t glyphIndex) {
    SfntTable data;
    // The 'glyf' record is looked up once an open.
    if (reader.glyfRecord == kGlyfUnknown) {
        uint32_t offset = 0, length = 0;
        reader.glyfRecord = findTable(reader, kGlyfTag, &offset, &length) ? kGlyfFound : kGlyfAbsent;
        reader.glyfOffset = offset;
        reader.glyfLength = length;
    }
    if (reader.glyfRecord == kGlyfAbsent) return data;
    const uint32_t glyfOffset = reader.glyfOffset, glyfLength = reader.glyfLength;
    TbxByteCursor head = cursorOf(reader.head);
    head.seek(50);
    const bool longOffsets = static_cast<int16_t>(head.u16be()) != 0;
    TbxByteCursor loca = cursorOf(reader.loca);
    uint32_t start = 0, end = 0;
    // The loca table holds one more entry than there are glyphs, so the next entry gives the end.
    // Short entries store half the offset, hence the factor 2. Equal offsets mean an empty glyph:
    // present, but without bytes.
    if (longOffsets) {
        loca.seek(4 * static_cast<size_t>(glyphIndex));
        start = loca.u32be();
        end = loca.u32be();
    } else {
        loca.seek(2 * static_cast<size_t>(glyphIndex));
        start = 2u * loca.u16be();
        end = 2u * loca.u16be();
    }
    if (head.failed() || loca.failed() || end < start || end > glyfLength) damaged("loca");
    data.present = true;
    data.bytes.resize(end - start);
    readSfntBytes(reader, data.bytes.data(), static_cast<int64_t>(glyfOffset) + start, static_cast<int32_t>(end - start));
    return data;
}

std::unique_ptr<SfntGlyph> parseSfntGlyph(SfntReader& reader, const std::vector<uint8_t>& bytes, int16_t lsb,
                                          bool insertImplied) {
    auto glyph = std::make_unique<SfntGlyph>();
    if (bytes.empty()) return glyph;
    TbxByteCursor data(bytes.data(), bytes.size());
    const auto contours = static_cast<int16_t>(data.u16be());
    glyph->xMin = static_cast<int16_t>(data.u16be());
    glyph->yMin = static_cast<int16_t>(data.u16be());
    glyph->xMax = static_cast<int16_t>(data.u16be());
    glyph->yMax = static_cast<int16_t>(data.u16be());
    if (data.failed()) damaged("glyf");
    if (contours > 0) {
        glyph->numberOfContours = contours;
        parseSimple(data, *glyph, lsb, insertImplied);
    } else if (contours == -1) {
        glyph->numberOfContours = -1;
        parseComposite(reader, data, *glyph);
    }
    return glyph;
}

bool getSfntGlyphPoint(SfntReader& reader, uint16_t glyphIndex, uint16_t pointNumber, uint8_t* flags, int16_t* x,
                       int16_t* y) {
    const SfntTable data = loadSfntGlyphData(reader, glyphIndex);
    // Only a simple glyph has points of its own (a composite's are not numbered here), so nothing
    // below parses components.
    TbxByteCursor contours = cursorOf(data);
    if (data.bytes.size() < 2 || static_cast<int16_t>(contours.u16be()) <= 0) return false;
    // Point numbers refer to stored points; the implied midpoints would shift them, so they are
    // not inserted.
    const std::unique_ptr<SfntGlyph> glyph =
        parseSfntGlyph(reader, data.bytes, sfntLeftSideBearing(reader, glyphIndex), false);
    if (glyph->numberOfContours <= 0 || pointNumber >= glyph->points.size()) return false;
    const SfntPoint& p = glyph->points[pointNumber];
    *flags = p.flags;
    *x = p.x;
    *y = p.y;
    return true;
}

void emitSfntGlyph(SfntReader& reader, const SfntGlyph& glyph, const TransformRecord& transform) {
    if (glyph.numberOfContours > 0) {
        Emitter{reader, transform}.simple(glyph);
        return;
    }
    if (glyph.numberOfContours != -1 || reader.depth >= kSfntCompositeDepthLimit) return;
    ++reader.depth;
    // The destructor lowers the depth again on every way out, including the return in the middle
    // of the loop.
    struct Leave {
        int32_t& depth;
        ~Leave() { --depth; }
    } leave{reader.depth};
    for (const SfntComponent& component : glyph.components) {
        // A component of a glyph already on the walk, or one past the walk's budget, emits nothing.
        if (std::find(reader.walkPath.begin(), reader.walkPath.end(), component.glyphIndex) != reader.walkPath.end())
            continue;
        // The budget is shared by the whole walk, so once it is spent the remaining components
        // cannot draw either and the loop ends.
        if (reader.componentsLeft <= 0) return;
        --reader.componentsLeft;
        reader.walkPath.push_back(component.glyphIndex);
        struct Pop {
            std::vector<uint16_t>& path;
            ~Pop() { path.pop_back(); }
        } pop{reader.walkPath};
        TransformRecord m = transform;
        concatMatrix(component.transform, m);
        const SfntTable data = loadSfntGlyphData(reader, component.glyphIndex);
        const std::unique_ptr<SfntGlyph> part =
            parseSfntGlyph(reader, data.bytes, sfntLeftSideBearing(reader, component.glyphIndex), true);
        emitSfntGlyph(reader, *part, m);
    }
}

bool walkSfntGlyph(SfntReader& reader, uint16_t code, const SfntCallbacks& callbacks) {
    reader.callbacks = callbacks;
    reader.code = code;
    reader.glyph.reset();
    reader.glyphIndex = sfntGlyphForCode(reader, code);
    // The path starts with the glyph itself, so a composite that names itself is caught at once.
    // Assigning also removes entries from an earlier walk.
    reader.walkPath.assign(1, reader.glyphIndex);
    reader.componentsLeft = kComponentBudget;
    const SfntTable data = loadSfntGlyphData(reader, reader.glyphIndex);
    reader.glyph = parseSfntGlyph(reader, data.bytes, sfntLeftSideBearing(reader, reader.glyphIndex), true);
    emitSfntGlyph(reader, *reader.glyph, identityMatrix);
    reader.glyph.reset();
    // Glyph 0 is drawn too; false tells the caller that the code had no glyph of its own.
    return reader.glyphIndex != 0;
}
