// The TrueType writer: the glyph encodings, the directory fields, and whole fonts written into
// memory, read back through their table directory.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>

#include "fontfiles/truetype/cvttrailer.h"
#include "fontfiles/truetype/glyphdata.h"
#include "fontfiles/truetype/glyphimport.h"
#include "geometry/paths/pathbase.h"
#include "runtime/containers/array.h"
#include "fontfiles/truetype/sfntbytes.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/model/services.h"
#include "fontmodel/fonts/fontinfo.h"
#include "runtime/core/failure.h"
#include "tests/fontfiles/truetypetesting.h"
#include "tests/support/sanitizers.h"

using namespace truetypetesting;

namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        out += out.empty() ? "" : " ";
        out += b;
    }
    return out;
}

// Flags repeat in runs of at most 255 after the first; steps are bytes below 256 and words above.
TEST(TrueTypeGlyphData, SimpleGlyphEncodingAndReadBack) {
    // Ten points with the same step: one flag with the repeat bit and a count of 9.
    TrueTypeGlyph g;
    for (int i = 0; i < 10; ++i) g.points.push_back({kPointOnCurve, static_cast<int16_t>(i + 1), 0});
    g.contourEnds = {9};
    g.numberOfContours = 1;
    g.xMin = 1, g.xMax = 10;
    std::vector<uint8_t> bytes;
    writeSimpleGlyph(bytes, g);
    // header 10 bytes, one end, the instruction length 0, then flag 0x33 | 0x08, count 9, ten x
    // bytes.
    ASSERT_EQ(bytes.size(), 10u + 2 + 2 + 2 + 10);
    EXPECT_EQ(bytes[14], 0x33 | 0x08);
    EXPECT_EQ(bytes[15], 9);
    // 300 equal steps: counts of 255 and 43 after the two leading flags.
    TrueTypeGlyph long_;
    for (int i = 0; i < 300; ++i) long_.points.push_back({kPointOnCurve, static_cast<int16_t>(i + 1), 0});
    long_.contourEnds = {299};
    long_.numberOfContours = 1;
    bytes.clear();
    writeSimpleGlyph(bytes, long_);
    EXPECT_EQ(hex({bytes.begin() + 14, bytes.begin() + 18}), "3B FF 3B 2B");
    TbxByteCursor in(bytes.data(), bytes.size());
    TrueTypeGlyph back;
    ASSERT_TRUE(readSimpleGlyph(in, back));
    ASSERT_EQ(back.points.size(), 300u);
    EXPECT_EQ(back.points[299].x, 300);
    // Mixed steps: a long x step, a negative short one, a repeated y, and an off-curve point.
    TrueTypeGlyph mixed;
    mixed.points = {{kPointOnCurve, 0, 0}, {0, 400, 10}, {kPointOnCurve, 390, 10}, {kPointOnCurve, -1000, -300}};
    mixed.contourEnds = {3};
    mixed.numberOfContours = 1;
    mixed.instructions = {0xB0, 0x01};
    bytes.clear();
    writeSimpleGlyph(bytes, mixed);
    in = TbxByteCursor(bytes.data(), bytes.size());
    ASSERT_TRUE(readSimpleGlyph(in, back));
    ASSERT_EQ(back.points.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back.points[i].x, mixed.points[i].x) << i;
        EXPECT_EQ(back.points[i].y, mixed.points[i].y) << i;
        EXPECT_EQ(back.points[i].flags, mixed.points[i].flags) << i;
    }
    EXPECT_EQ(in.remaining(), 0u);
    // Points that do not move take no coordinate bytes: 40 points in two bytes of flags read.
    TrueTypeGlyph still;
    still.points.assign(40, {kPointOnCurve, 0, 0});
    still.contourEnds = {39};
    still.numberOfContours = 1;
    bytes.clear();
    writeSimpleGlyph(bytes, still);
    EXPECT_EQ(bytes.size(), 10u + 2 + 2 + 2);
    in = TbxByteCursor(bytes.data(), bytes.size());
    ASSERT_TRUE(readSimpleGlyph(in, back));
    EXPECT_EQ(back.points.size(), 40u);
}

TEST(TrueTypeGlyphData, DamagedSimpleGlyphsAreRefused) {
    const std::vector<std::vector<uint8_t>> damaged = {
        // two contours whose ends do not rise
        {0, 2, 0, 0, 0, 0, 0, 10, 0, 10, 0, 3, 0, 3, 0, 0, 1, 1, 1, 1},
        // 1000 points and a few bytes of flags
        {0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0x03, 0xE7, 0, 0, 1, 1},
        // instructions past the data
        {0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0, 0xFF, 0xFF},
        // a header cut short
        {0, 1, 0, 0},
        // a flag repeated past the point count
        {0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0, 1, 0, 0, 0x39, 5, 0, 0},
    };
    for (size_t i = 0; i < damaged.size(); ++i) {
        TbxByteCursor in(damaged[i].data(), damaged[i].size());
        TrueTypeGlyph g;
        EXPECT_FALSE(readSimpleGlyph(in, g)) << i;
    }
}

// Offsets as two bytes when both fit a signed byte, else two words (0x0001); the matrix as one
// scale (0x0008), two (0x0040) or four (0x0080) 2.14 values; 0x0020 on all but the last.
TEST(TrueTypeGlyphData, CompositeEncodingAndReadBack) {
    CompositeGlyph g;
    g.components.push_back({0, 5, 100, -20});
    g.components.push_back({0, 6, 200, 0});
    GlyphComponent half{0, 7, 0, 0};
    half.a = half.d = kFixedOne / 2;
    g.components.push_back(half);
    GlyphComponent wide{0, 8, 1, 2};
    wide.a = kFixedOne / 2;
    wide.d = kFixedOne / 4;
    g.components.push_back(wide);
    GlyphComponent slanted{0, 9, 0, 0};
    slanted.c = kFixedOne / 4;
    g.components.push_back(slanted);
    std::vector<uint8_t> bytes;
    writeCompositeGlyph(bytes, g);
    EXPECT_EQ(hex({bytes.begin(), bytes.begin() + 10}), "FF FF 00 00 00 00 00 00 00 00");
    EXPECT_EQ(hex({bytes.begin() + 10, bytes.end()}),
              "00 26 00 05 64 EC "                          // (100, -20)
              "00 27 00 06 00 C8 00 00 "                    // (200, 0) as words
              "00 2E 00 07 00 00 20 00 "                    // one scale 0.5
              "00 66 00 08 01 02 20 00 10 00 "              // 0.5 and 0.25
              "00 86 00 09 00 00 40 00 00 00 10 00 40 00");  // the last: no 0x0020
    TbxByteCursor in(bytes.data(), bytes.size());
    CompositeGlyph back;
    ASSERT_TRUE(readCompositeGlyph(in, back));
    ASSERT_EQ(back.components.size(), 5u);
    EXPECT_EQ(back.components[0].argument2, -20);
    EXPECT_EQ(back.components[1].argument1, 200);
    EXPECT_EQ(back.components[2].d, kFixedOne / 2);
    EXPECT_EQ(back.components[3].d, kFixedOne / 4);
    EXPECT_EQ(back.components[4].c, kFixedOne / 4);
    // Cut inside the last component.
    TbxByteCursor cut(bytes.data(), bytes.size() - 3);
    EXPECT_FALSE(readCompositeGlyph(cut, back));
}

TEST(TrueTypeGlyphData, CompositeReadFromAnotherWriter) {
    // Point numbers 200 and 3 as bytes (no 0x0002), then a component whose flags ask for words
    // and one scale: writing it again must lay the arguments and matrix out anew.
    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                        0x00, 0x20, 0x00, 0x04, 200,  3,     //
                                        0x00, 0x09, 0x00, 0x05, 0x00, 0x10, 0xFF, 0xF0, 0x40, 0x00};
    TbxByteCursor in(bytes.data(), bytes.size());
    CompositeGlyph read;
    ASSERT_TRUE(readCompositeGlyph(in, read));
    ASSERT_EQ(read.components.size(), 2u);
    EXPECT_EQ(read.components[0].argument1, 200);
    EXPECT_EQ(read.components[0].argument2, 3);
    EXPECT_EQ(read.components[1].argument2, -16);
    std::vector<uint8_t> again;
    writeCompositeGlyph(again, read);
    TbxByteCursor in2(again.data(), again.size());
    CompositeGlyph back;
    ASSERT_TRUE(readCompositeGlyph(in2, back));
    EXPECT_EQ(in2.remaining(), 0u);
    ASSERT_EQ(back.components.size(), 2u);
    EXPECT_EQ(back.components[0].argument1, 200);
    EXPECT_EQ(back.components[1].glyphIndex, 5);
    EXPECT_EQ(back.components[1].argument1, 16);
    EXPECT_EQ(back.components[1].argument2, -16);
    EXPECT_EQ(back.components[1].a, kFixedOne);
}

TEST(TrueTypeDirectory, BinarySearchFields) {
    const struct {
        uint32_t count, size;
        uint16_t range, selector, shift;
    } cases[] = {
        {14, 16, 128, 3, 96}, {16, 16, 256, 4, 0}, {3, 6, 12, 1, 6}, {8, 6, 48, 3, 0}, {2, 2, 4, 1, 0}, {1, 16, 16, 0, 0},
    };
    for (const auto& c : cases) {
        const BinarySearchFields f = binarySearchFields(c.count, c.size);
        EXPECT_EQ(f.searchRange, c.range) << c.count;
        EXPECT_EQ(f.entrySelector, c.selector) << c.count;
        EXPECT_EQ(f.rangeShift, c.shift) << c.count;
    }
}

// The directory lists only tables with data, sorted by tag, right after it and on 4 bytes; the
// checksums hold and the whole file sums to 0xB1B0AFBA.
TEST_F(TrueTypeFont, DirectoryAndChecksums) {
    addLatinCharacters();
    const ParsedFont f = parseFont(write(0xC7));
    ASSERT_EQ(f.version, 0x00010000u);
    // Without kerning pairs and without a stored name or notice, no 'kern' and the 'cvt ' of the
    // zones and stems only.
    std::vector<std::string> expected = {"OS/2", "PCLT", "cmap", "cvt ", "fpgm", "glyf", "hdmx", "head",
                                         "hhea", "hmtx", "loca", "maxp", "name", "post", "prep"};
    if (!f.tables.count("cvt ")) expected.erase(std::find(expected.begin(), expected.end(), "cvt "));
    EXPECT_EQ(f.order, expected);
    EXPECT_EQ(f.numTables, f.order.size());
    const BinarySearchFields search = binarySearchFields(f.numTables, 16);
    EXPECT_EQ(f.searchRange, search.searchRange);
    uint32_t lowest = UINT32_MAX;
    for (const auto& [tag, r] : f.tables) {
        EXPECT_EQ(r.offset % 4, 0u) << tag;
        EXPECT_GT(r.length, 0u) << tag;
        lowest = std::min(lowest, r.offset);
        if (tag != "head") {
            EXPECT_EQ(r.checkSum, sfntChecksum(f.bytes.data() + r.offset, r.length)) << tag;
        }
    }
    EXPECT_EQ(lowest, 12u + 16u * f.numTables);
    EXPECT_EQ(sfntChecksum(f.bytes.data(), f.bytes.size()), 0xB1B0AFBAu);
}

// Glyphs 0 to 3, the standard order, the composite with its code resolved to a glyph and its
// box made of the moved components, and the maps of 'cmap'.
TEST_F(TrueTypeFont, GlyphOrderCompositesAndMetrics) {
    addLatinCharacters();
    TrueTypeWriterState s;
    const ParsedFont f = parseFont(write(0x40, &s));
    // .notdef, .null, nonmarkingreturn, space, then A (standard 36), B (37), Aacute (?) ...
    ASSERT_GE(s.glyphCount, 7);
    EXPECT_EQ(s.metrics[0].advanceWidth, 500);  // mixed widths: em / 2
    EXPECT_EQ(s.metrics[1].advanceWidth, 0);
    EXPECT_EQ(s.metrics[2].advanceWidth, 250);
    EXPECT_EQ(s.metrics[3].advanceWidth, 250);
    EXPECT_EQ(s.loca[1], s.loca[2]);
    EXPECT_EQ(s.loca[3], s.loca[4]);
    EXPECT_EQ(s.postIndexes[0], 0);
    EXPECT_EQ(s.postIndexes[3], 3);
    const uint16_t a = mapToGlyphIndex(s, 'A'), b = mapToGlyphIndex(s, 'B'), aacute = mapToGlyphIndex(s, 0xE7);
    EXPECT_EQ(a, 4);  // 'A' comes first in the standard order
    EXPECT_LT(a, b);
    EXPECT_EQ(mapToGlyphIndex(s, 32), 3);
    EXPECT_EQ(mapToGlyphIndex(s, 13), 2);
    EXPECT_EQ(s.windowsCodes.at(0x41), a);
    EXPECT_EQ(s.windowsCodes.at(0xC1), aacute);
    TbxByteCursor glyf = f.table("glyf");
    TbxByteCursor one = glyf.part(s.loca[aacute], s.loca[aacute + 1] - s.loca[aacute]);
    CompositeGlyph composite;
    ASSERT_TRUE(readCompositeGlyph(one, composite));
    ASSERT_EQ(composite.components.size(), 2u);
    EXPECT_EQ(composite.components[0].glyphIndex, a);
    EXPECT_EQ(composite.components[0].flags & 0x8000, 0);
    EXPECT_EQ(composite.components[1].argument1, 100);
    EXPECT_EQ(composite.components[1].argument2, -20);
    // The box: A's (0, 0, 600, 700) with the acute's (100, 500, 200, 600) moved by (100, -20).
    EXPECT_EQ(composite.xMin, 0);
    EXPECT_EQ(composite.yMin, 0);
    EXPECT_EQ(composite.xMax, 600);
    EXPECT_EQ(composite.yMax, 700);
    EXPECT_EQ(s.maxp.maxComponentElements, 2);
    EXPECT_EQ(s.maxp.maxCompositePoints, 6);
    EXPECT_EQ(s.head.xMax, 600);
    EXPECT_EQ(s.head.yMax, 800);  // .notdef reaches the ascent
    EXPECT_EQ(s.head.unitsPerEm, 1000);
}

// Composites are looked up by glyph, not searched for: a font of tens of thousands of them (a
// CJK font has half its glyphs so) is written in time that grows with the glyphs, and every
// composite, one of a composite too, gets its own box and totals.
TEST_F(TrueTypeFont, ManyCompositesTakeTimeInProportion) {
    character('A', "A", 600);
    polygon(characterForCode(font.get(), 'A'), {{0, 0}, {300, 700}, {600, 0}});
    int32_t made = 0;
    // Composites at codes from 0x100 on: the n-th is the triangle moved right by n mod 50, every
    // tenth one the composite before it moved up by 10 instead.
    const auto addComposites = [&](int32_t count) {
        for (; made < count; ++made) {
            const int32_t code = 0x100 + made;
            ObjRef ch = send(sel::GenericFont::CharacterForCode, font.get(), code, nullptr, true);
            putFixed(ch, tag::Width, 0, U(600));
            if (made % 10 == 9) reference(ch, code - 1, 0, 10);
            else reference(ch, 'A', made % 50, 0);
        }
    };
    // The process's CPU time, the least of three writes: other processes on the machine count
    // for little then.
    const auto cpuSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    const auto timedWrite = [&](TrueTypeWriterState& s) {
        double least = 0;
        for (int round = 0; round < 3; ++round) {
            const double start = cpuSeconds();
            write(0x40, &s);
            const double seconds = cpuSeconds() - start;
            least = round == 0 ? seconds : std::min(least, seconds);
        }
        return least;
    };
    const int32_t few = kSanitizerBuild ? 200 : 4000, many = 12 * few;
    addComposites(few);
    TrueTypeWriterState small;
    const double fewSeconds = timedWrite(small);
    addComposites(many);
    TrueTypeWriterState s;
    const double manySeconds = timedWrite(s);
    ASSERT_EQ(s.glyphCount, many + 5);  // .notdef, .null, CR, space, A and the composites
    EXPECT_EQ(s.maxp.maxComponentDepth, 2);
    EXPECT_EQ(s.maxp.maxComponentElements, 1);
    EXPECT_EQ(s.maxp.maxCompositePoints, 3);
    const ParsedFont f = parseFont(s.output);
    TbxByteCursor glyf = f.table("glyf");
    for (int32_t n : {0, 8, 9, many - 1}) {
        const uint16_t glyph = mapToGlyphIndex(s, s.recodeMap.at(0x100 + n));
        const int32_t dx = n % 10 == 9 ? (n - 1) % 50 : n % 50, dy = n % 10 == 9 ? 10 : 0;
        EXPECT_EQ(s.metrics[glyph].leftSideBearing, dx) << n;
        TbxByteCursor one = glyf.part(s.loca[glyph], s.loca[glyph + 1] - s.loca[glyph]);
        CompositeGlyph composite;
        ASSERT_TRUE(readCompositeGlyph(one, composite)) << n;
        EXPECT_EQ(composite.xMin, dx) << n;
        EXPECT_EQ(composite.yMin, dy) << n;
        EXPECT_EQ(composite.xMax, dx + 600) << n;
        EXPECT_EQ(composite.yMax, dy + 700) << n;
    }
    // Twelve times the composites: twelve times the time give or take (7 to 19 times with eight
    // copies of the test running at once), where a search of them for each took over sixty.
    if (!kSanitizerBuild) {
        EXPECT_LT(manySeconds, 30 * fewSeconds) << fewSeconds << " s for " << few;
    }
}

// .notdef is the common width (and its frame an eighth in) when every character has it.
TEST_F(TrueTypeFont, MonospacedNotdefAndMissingSpace) {
    ObjRef a = character('A', "A", 600);
    polygon(a, {{0, 0}, {300, 700}, {600, 0}});
    ObjRef b = character('B', "B", 600);
    polygon(b, {{100, 0}, {100, 700}, {500, 700}, {500, 0}});
    TrueTypeWriterState s;
    const ParsedFont f = parseFont(write(0x40 | 0x400, &s));
    EXPECT_EQ(s.metrics[0].advanceWidth, 600);
    EXPECT_EQ(s.metrics[0].leftSideBearing, 75);  // d = 600 >> 3
    // No space: its glyphs get em / 2, and the symbol font's space is 0xF020.
    EXPECT_EQ(s.metrics[3].advanceWidth, 500);
    EXPECT_EQ(s.windowsCodes.count(0xF020), 1u);
    EXPECT_EQ(s.windowsCodes.at(0xF041), mapToGlyphIndex(s, 'A'));
    EXPECT_EQ(s.post.isFixedPitch, 1u);
}

// The pairs that map to two glyphs, in glyph order; a font whose pairs reach no glyph has no
// 'kern' at all.
TEST_F(TrueTypeFont, KerningPairsByGlyph) {
    addLatinCharacters();
    ObjRef kerning = taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning);
    send(sel::Kerning::SetKernValue, kerning, int32_t{'B'}, int32_t{'A'}, U(-40));
    send(sel::Kerning::SetKernValue, kerning, int32_t{'A'}, int32_t{'B'}, U(-20));
    send(sel::Kerning::SetKernValue, kerning, int32_t{'A'}, int32_t{'Z'}, U(-30));  // no Z
    TrueTypeWriterState s;
    ParsedFont f = parseFont(write(0x40, &s));
    TbxByteCursor kern = f.table("kern");
    ASSERT_EQ(kern.size(), 4u + 14u + 2 * 6u);
    kern.skip(4);
    EXPECT_EQ(kern.u16be(), 0);
    EXPECT_EQ(kern.u16be(), 14 + 12);
    EXPECT_EQ(kern.u16be(), 1);  // coverage: horizontal, format 0
    EXPECT_EQ(kern.u16be(), 2);
    kern.skip(6);
    const uint16_t a = mapToGlyphIndex(s, 'A'), b = mapToGlyphIndex(s, 'B');
    EXPECT_EQ(kern.u16be(), a);
    EXPECT_EQ(kern.u16be(), b);
    EXPECT_EQ(static_cast<int16_t>(kern.u16be()), -20);
    EXPECT_EQ(kern.u16be(), b);
    EXPECT_EQ(kern.u16be(), a);
    EXPECT_EQ(static_cast<int16_t>(kern.u16be()), -40);

    send(sel::Kerning::SetKernValue, kerning, int32_t{'B'}, int32_t{'A'}, 0);
    send(sel::Kerning::SetKernValue, kerning, int32_t{'A'}, int32_t{'B'}, 0);
    f = parseFont(write(0x40));
    EXPECT_EQ(f.tables.count("kern"), 0u);
}

// 'cmap' of a font with only the fixed glyphs: the format 4 subtable of the space alone (a symbol
// font's 0xF020), or of the space and the no-break space that the code groups give its glyph.
TEST_F(TrueTypeFont, FixedGlyphsOnlyCharacterMap) {
    const struct {
        uint32_t flags;
        std::vector<uint16_t> subtable;
    } cases[] = {
        {0x440, {4, 36, 0, 4, 4, 1, 0, 0xF020, 0xFFFF, 0, 0xF020, 0xFFFF, 0, 1, 4, 0, 3, 0}},
        {0x40, {4, 46, 0, 6, 4, 1, 2, 32, 0xA0, 0xFFFF, 0, 32, 0xA0, 0xFFFF, 0, 0, 1, 6, 6, 0, 3, 3, 0}},
    };
    for (const auto& c : cases) {
        const ParsedFont f = parseFont(write(c.flags));
        TbxByteCursor cmap = f.table("cmap");
        cmap.skip(2);
        ASSERT_EQ(cmap.u16be(), 3);
        uint32_t offsets[3];
        for (uint32_t& o : offsets) {
            cmap.skip(4);
            o = cmap.u32be();
        }
        EXPECT_EQ(offsets[1], 28u);
        EXPECT_EQ(offsets[0], 292u);
        EXPECT_EQ(offsets[2], 292u);
        TbxByteCursor sub = cmap.part(292, 2u * c.subtable.size());
        std::vector<uint16_t> got;
        while (sub.remaining() > 0) got.push_back(sub.u16be());
        EXPECT_EQ(got, c.subtable) << c.flags;
        EXPECT_EQ(f.table("cmap").size(), 292u + 2u * c.subtable.size());
    }
}

// The subtable of a (platform, encoding) record of 'cmap', empty without one.
TbxByteCursor cmapSubtable(const ParsedFont& f, uint16_t platform, uint16_t encoding) {
    TbxByteCursor cmap = f.table("cmap");
    TbxByteCursor in = cmap;
    in.skip(2);
    const uint16_t count = in.u16be();
    for (uint16_t k = 0; k < count; ++k) {
        const uint16_t p = in.u16be(), e = in.u16be();
        const uint32_t offset = in.u32be();
        if (p == platform && e == encoding) return cmap.part(offset, cmap.size() - offset).detached();
    }
    return TbxByteCursor();
}

// The segments {start, end} of a format 4 subtable.
std::vector<std::pair<uint16_t, uint16_t>> format4Segments(TbxByteCursor in) {
    in.skip(6);
    const uint16_t n = in.u16be() / 2;
    in.skip(6);
    std::vector<uint16_t> ends(n), starts(n);
    for (uint16_t& e : ends) e = in.u16be();
    in.skip(2);
    for (uint16_t& s : starts) s = in.u16be();
    std::vector<std::pair<uint16_t, uint16_t>> segments;
    for (uint16_t k = 0; k < n; ++k) segments.emplace_back(starts[k], ends[k]);
    return segments;
}

// The Unicode maps: the closing 0xFFFF segment stands alone even after a mapped U+FFFE; codes past
// 0xFFFF go into a (3,10) subtable of format 12 (groups of consecutive codes and glyphs), and
// only then; 'OS/2' gives the first and last codes of the map written.
TEST_F(TrueTypeFont, UnicodeMapsAndTheirRange) {
    addLatinCharacters();
    ObjRef high = character(0x80, "uniFFFE", 500);
    polygon(high, {{0, 0}, {100, 100}, {200, 0}});
    {
        const ParsedFont f = parseFont(write(0x40));
        const auto segments = format4Segments(cmapSubtable(f, 3, 1));
        ASSERT_GE(segments.size(), 2u);
        EXPECT_EQ(segments.back(), std::make_pair(uint16_t{0xFFFF}, uint16_t{0xFFFF}));
        EXPECT_EQ(segments[segments.size() - 2].second, 0xFFFE);
        EXPECT_EQ(cmapSubtable(f, 3, 10).size(), 0u);
        TbxByteCursor os2 = f.table("OS/2");
        os2.skip(64);
        EXPECT_EQ(os2.u16be(), 0x20);  // the space
        EXPECT_EQ(os2.u16be(), 0xFFFE);
    }
    // Two consecutive codes past 0xFFFF on consecutive glyphs, one more apart.
    for (auto [code, glyph] : {std::pair{0x81, "u1D400"}, {0x82, "u1D401"}, {0x83, "u1D504"}}) {
        ObjRef ch = character(code, glyph, 600);
        polygon(ch, {{0, 0}, {100, 300}, {200, 0}});
    }
    TrueTypeWriterState s;
    const ParsedFont f = parseFont(write(0x40, &s));
    TbxByteCursor full = cmapSubtable(f, 3, 10);
    ASSERT_EQ(full.u16be(), 12);
    full.skip(2);
    const uint32_t length = full.u32be();
    full.skip(4);
    const uint32_t groups = full.u32be();
    EXPECT_EQ(length, 16 + 12 * groups);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> byStart;  // start -> end, glyph
    for (uint32_t k = 0; k < groups; ++k) {
        const uint32_t start = full.u32be(), end = full.u32be(), glyph = full.u32be();
        byStart[start] = {end, glyph};
    }
    ASSERT_FALSE(full.failed());
    // Every code of the format 4 map but the closing one is there too.
    EXPECT_EQ(byStart.at(0x20).second, 3u);
    EXPECT_EQ(byStart.count(0xFFFF), 0u);
    const auto a = byStart.at(0x1D400);
    EXPECT_EQ(a.first, 0x1D401u);
    EXPECT_EQ(a.second, s.windowsCodes.at(0x1D400));
    EXPECT_EQ(s.windowsCodes.at(0x1D401), s.windowsCodes.at(0x1D400) + 1);
    EXPECT_EQ(byStart.at(0x1D504).second, s.windowsCodes.at(0x1D504));
    // The format 4 subtable keeps to 0xFFFF; the range's last code stops there.
    const auto segments = format4Segments(cmapSubtable(f, 3, 1));
    EXPECT_EQ(segments.back(), std::make_pair(uint16_t{0xFFFF}, uint16_t{0xFFFF}));
    TbxByteCursor os2 = f.table("OS/2");
    os2.skip(64);
    EXPECT_EQ(os2.u16be(), 0x20);
    EXPECT_EQ(os2.u16be(), 0xFFFF);
}

// Texts in id order 0, 1, 2, 4, 3, 5, 6, 7, with the family's separators removed.
TEST_F(TrueTypeFont, NamesOfFamilyAndStyle) {
    setTaggedString(font.get(), tag::FamilyName, 0, "Sans-Old/Face");
    setTaggedString(font.get(), tag::StyleName, 0, "Bold Italic");
    const ParsedFont f = parseFont(write(0x40));
    TbxByteCursor name = f.table("name");
    EXPECT_EQ(name.u16be(), 0);
    ASSERT_EQ(name.u16be(), 24);
    ASSERT_EQ(name.u16be(), 294);
    std::map<std::pair<int, int>, std::string> texts;
    TbxByteCursor all = f.table("name");
    for (int i = 0; i < 24; ++i) {
        const int platform = name.u16be();
        name.skip(4);
        const int id = name.u16be();
        const uint16_t length = name.u16be(), offset = name.u16be();
        TbxByteCursor text = all.part(294u + offset, length);
        std::string s;
        if (platform == 1) {
            for (uint16_t k = 0; k < length; ++k) s.push_back(static_cast<char>(text.u8()));
        } else {
            for (uint16_t k = 0; k < length / 2; ++k) s.push_back(static_cast<char>(text.u16be()));
        }
        EXPECT_FALSE(text.failed()) << platform << "/" << id;
        texts[{platform, id}] = s;
    }
    for (int platform : {0, 1, 3}) {
        EXPECT_EQ(texts[std::pair(platform, 1)], "SansOldFace");
        EXPECT_EQ(texts[std::pair(platform, 2)], "Bold Italic");
        EXPECT_EQ(texts[std::pair(platform, 4)], "SansOldFace Bold Italic");
        EXPECT_EQ(texts[std::pair(platform, 6)], "SansOldFaceBoldItalic");
    }
}

// Values that do not fit the format fail before anything is written, naming the value.
TEST_F(TrueTypeFont, ValuesOutsideTheFormatFail) {
    addLatinCharacters();
    ObjRef far = character('F', "F", 600);
    polygon(far, {{0, 0}, {0, 40000}, {100, 0}});
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { write(0x40); }, &failure));
    EXPECT_EQ(failure.code, kErrTrueTypeLimit);
    EXPECT_EQ(failure.value, 'F');

    send(sel::Object::SetLong, font.get(), tag::UserUnitsPerEm, 0, 10);
    failure = {};
    EXPECT_FALSE(tryWithFailureFrame([&] { write(0x40); }, &failure));
    EXPECT_EQ(failure.code, kErrTrueTypeLimit);
    EXPECT_EQ(failure.value, 10);
}

}  // namespace

namespace {

// An import's view of a font, filled from a table of glyphs.
class TableSource : public GlyphImportSource {
public:
    explicit TableSource(ObjRef font) : fFont(font) {}
    ObjRef font() override { return fFont; }
    int32_t currentCode() override { return code; }
    bool glyphAt(uint16_t index, TrueTypeGlyph& simple, CompositeGlyph& compositeGlyph, bool& composite) override {
        if (index >= glyphs.size()) return false;
        simple = glyphs[index];
        composite = false;
        return true;
    }
    int32_t codeForGlyph(uint16_t index) override { return index < codes.size() ? codes[index] : 0xFFFF; }
    int16_t leftSideBearing(uint16_t index) override { return index < bearings.size() ? bearings[index] : 0; }

    int32_t code = 'A';
    std::vector<TrueTypeGlyph> glyphs;
    std::vector<int32_t> codes;
    std::vector<int16_t> bearings;

private:
    ObjRef fFont;
};

std::string outlineText(ObjRef character) {
    std::string out;
    ObjRef members = compositeMembers(characterOutline(character));
    for (int32_t i = 0; i < arrayCount(members); ++i) {
        ObjRef m = kNullObject;
        getObjectRef(members, i, &m);
        if (isKindOf(m, cls::CharCompPath)) {
            TransformRecord t;
            send(sel::CharCompPath::GetTransforms, m, &t, static_cast<TransformRecord*>(nullptr));
            out += "ref " + std::to_string(send(sel::CharCompPath::CharacterCode, m)) + " " +
                   std::to_string(fixedFloorToInt(t.fixedAt(kCoefTx))) + "," + std::to_string(fixedFloorToInt(t.fixedAt(kCoefTy))) + ";";
            continue;
        }
        for (int32_t k = 0; k < pointCount(m); ++k) {
            PointRecord p;
            getPoint(m, k, p);
            char b[64];
            std::snprintf(b, sizeof b, "%g,%g%s ", fixedToDouble(p.x), fixedToDouble(p.y), p.kind == kPointNode ? "" : "*");
            out += b;
        }
        out += ";";
    }
    return out;
}

}  // namespace

// A contour of on-curve points is lines; two off-curve points imply the on-curve point between
// them; a contour of off-curve points only starts midway between its last and first point; the
// outline moves so that its left edge stands at the bearing.
TEST_F(TrueTypeFont, CharactersFromSimpleGlyphs) {
    TableSource source(font.get());
    const struct {
        std::vector<GlyphPoint> points;
        int16_t bearing;
        const char* outline;
    } cases[] = {
        // Lines (their handles on the nodes), closed by a line back to the start.
        {{{1, 0, 0}, {1, 0, 100}, {1, 100, 0}}, 0, "0,0 0,0* 0,100* 0,100 0,100* 100,0* 100,0 100,0* 0,0* 0,0 ;"},
        {{{1, 0, 0}, {1, 0, 100}, {1, 100, 0}}, 10, "10,0 10,0* 10,100* 10,100 10,100* 110,0* 110,0 110,0* 10,0* 10,0 ;"},
        // Two controls imply (45, 90); each quadratic becomes the cubic with controls two thirds
        // of the way to its control.
        {{{1, 0, 0}, {0, 0, 90}, {0, 90, 90}, {1, 90, 0}}, 0, "0,0 0,60* 15,90* 45,90 75,90* 90,60* 90,0 90,0* 0,0* 0,0 ;"},
        // Off-curve points only: the start is midway between the last and the first.
        {{{0, 0, 0}, {0, 0, 90}, {0, 90, 90}, {0, 90, 0}},
         0,
         "45,0 15,0* 0,15* 0,45 0,75* 15,90* 45,90 75,90* 90,75* 90,45 90,15* 75,0* 45,0 ;"},
    };
    for (const auto& c : cases) {
        TrueTypeGlyph g;
        g.points = c.points;
        g.contourEnds = {static_cast<uint16_t>(c.points.size() - 1)};
        g.numberOfContours = 1;
        source.bearings = {c.bearing};
        Retained ch(makeCharacterFromGlyph(g, 0, source));
        ASSERT_TRUE(ch);
        std::string text = outlineText(ch.get());
        EXPECT_EQ(text, c.outline);
    }
}

// Components moved by their offsets, or by the distance between matched points; a point past
// either glyph fails.
TEST_F(TrueTypeFont, CharactersFromComposites) {
    TableSource source(font.get());
    TrueTypeGlyph base;
    base.points = {{1, 0, 0}, {1, 300, 700}, {1, 600, 0}};
    base.contourEnds = {2};
    base.numberOfContours = 1;
    base.xMax = 600, base.yMax = 700;
    TrueTypeGlyph accent;
    accent.points = {{1, 100, 500}, {1, 200, 600}, {1, 200, 500}};
    accent.contourEnds = {2};
    accent.numberOfContours = 1;
    accent.xMin = 100, accent.yMin = 500, accent.xMax = 200, accent.yMax = 600;
    source.glyphs = {base, accent};
    source.codes = {'A', 0xAB};
    source.bearings = {0, 100};
    CompositeGlyph g;
    g.components = {{kComponentXYValues, 0, 0, 0}, {kComponentXYValues, 1, 100, -20}};
    Retained moved(makeCharacterFromComposite(g, 7, source));
    EXPECT_EQ(outlineText(moved.get()), "ref 65 0,0;ref 171 100,-20;");
    // Point 1 of the base (300, 700) on point 0 of the accent (100, 500).
    g.components[1] = {0, 1, 1, 0};
    Retained matched(makeCharacterFromComposite(g, 7, source));
    EXPECT_EQ(outlineText(matched.get()), "ref 65 0,0;ref 171 200,200;");
    g.components[1] = {0, 1, 1, 3};
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { Retained bad(makeCharacterFromComposite(g, 7, source)); }, &failure));
    EXPECT_EQ(failure.code, kErrNotType1Font);
    EXPECT_EQ(failure.value, 7);
}

// The information tables from the font information: OS/2 version 1 is 86 bytes (a version above
// 1 is written as 1), the vendor's bytes least significant first, the PCLT texts blank-filled and
// the character complement read as hexadecimal; hdmx widths rounded per size; hhea widened to the
// glyph box when ascent and descent span exactly the em.
TEST_F(TrueTypeFont, InformationTables) {
    addLatinCharacters();
    setFontInfoValue(font.get(), tag::OS2Version, 3);
    setFontInfoValue(font.get(), tag::VendorID, 0x41424344);
    setFontInfo(font.get(), tag::PCLTCharComplement, "$FF");
    setFontInfo(font.get(), tag::PCLTTypeface, "A typeface of twenty");
    setFontInfo(font.get(), tag::PCLTFileName, "ab");
    ObjRef wide = character('W', "W", 542);
    polygon(wide, {{0, 0}, {0, 950}, {500, 0}});
    TrueTypeWriterState s;
    const ParsedFont f = parseFont(write(0x40, &s));

    TbxByteCursor os2 = f.table("OS/2");
    ASSERT_EQ(os2.size(), 86u);
    EXPECT_EQ(os2.u16be(), 1);
    os2.seek(58);
    EXPECT_EQ(os2.u32be(), 0x44434241u);

    TbxByteCursor pclt = f.table("PCLT");
    ASSERT_EQ(pclt.size(), 54u);
    pclt.seek(20);
    std::string typeface(16, '\0');
    pclt.read(typeface.data(), 16);
    EXPECT_EQ(typeface, "A typeface of tw");
    uint8_t complement[8];
    pclt.read(complement, 8);
    EXPECT_EQ(hex({complement, complement + 8}), "FF 00 00 00 00 00 00 00");
    std::string fileName(6, '\0');
    pclt.read(fileName.data(), 6);
    EXPECT_EQ(fileName, "ab    ");

    TbxByteCursor hdmx = f.table("hdmx");
    EXPECT_EQ(hdmx.u16be(), 0);
    EXPECT_EQ(hdmx.u16be(), 16);
    const uint32_t recordSize = hdmx.u32be();
    EXPECT_EQ(recordSize, (s.glyphCount + 2u + 3u) & ~3u);
    // The record of 12 pixels: 500 units give 6, 542 give 7.
    TbxByteCursor twelve = hdmx.part(8 + 3 * recordSize, recordSize);
    EXPECT_EQ(twelve.u8(), 12);
    twelve.u8();
    twelve.skip(mapToGlyphIndex(s, 'A'));
    EXPECT_EQ(twelve.u8(), 7);  // A: 600
    twelve = hdmx.part(8 + 3 * recordSize + 2 + mapToGlyphIndex(s, 'W'), 1);
    EXPECT_EQ(twelve.u8(), 7);
    twelve = hdmx.part(8 + 3 * recordSize + 2, 1);
    EXPECT_EQ(twelve.u8(), 6);  // .notdef: 500

    // Ascent 800 and descent 200 span the em: the ascender reaches W's 950.
    EXPECT_EQ(s.hhea.ascender, 950);
    EXPECT_EQ(s.hhea.descender, -200);
    EXPECT_EQ(write(0x140, &s).empty(), false);
    EXPECT_EQ(s.hhea.ascender, 800);
}

// The 'cvt ' trailer carries the names and the notice: decoded with the running key, it gives
// back the texts, the program's text, the string count and its own length.
TEST_F(TrueTypeFont, ControlValueTrailer) {
    setTaggedString(font.get(), tag::Notice, 0, "Notice!");
    const ParsedFont f = parseFont(write(0x40));
    TbxByteCursor cvt = f.table("cvt ");
    std::vector<uint16_t> entries;
    while (cvt.remaining() >= 2) entries.push_back(cvt.u16be());
    ASSERT_GE(entries.size(), 2u);
    const uint16_t length = entries.back(), strings = entries[entries.size() - 2];
    EXPECT_EQ(strings, 1);
    ASSERT_EQ(length, 4u + 1u + 10u + 2u);  // "Notice!" in 4 entries and its 0, the text, the counts
    std::vector<uint16_t> trailer(entries.end() - length, entries.end());
    auto key = static_cast<uint16_t>(length * strings + kCvtTrailerKey);
    std::string text;
    for (size_t i = 0; i + 2 < trailer.size(); ++i) {
        const auto plain = static_cast<uint16_t>(trailer[i] ^ key);
        key = static_cast<uint16_t>(key + plain);
        if (plain >> 8) text.push_back(static_cast<char>(plain >> 8));
        if (plain & 0xFF) text.push_back(static_cast<char>(plain & 0xFF));
        if (plain == 0) text.push_back('|');
    }
    EXPECT_EQ(text, std::string("Notice!|") + kCvtTrailerText);
}
