// Small TrueType fonts built table by table for the import's tests: each font names its glyphs
// (triangles, empty glyphs, composites), its character map, 'post' and whatever else a test needs;
// every table not given is made from the glyphs.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "fontfiles/truetype/glyphdata.h"
#include "fontfiles/truetype/sfntbytes.h"

namespace ttimporttesting {

using Bytes = std::vector<uint8_t>;

// Turns a short description of a font into the bytes of a TrueType file. build walks the glyph
// list once, filling 'glyf', 'loca' and 'hmtx' side by side, then makes 'head', 'hhea' and 'maxp'
// and hands everything to assemble, which writes the directory and the padded tables. A table in
// FixtureFont::tables replaces the made one, which is how a test plants damage. 'cmap' and 'post'
// come from the caller alone, through unicodeMap or cmapOf with format4, and post2.
struct FixtureGlyph {
    enum Kind { Empty, Triangle, Composite, Raw } kind = Triangle;
    int16_t size = 100;       // a triangle's width and height, from (10, 0)
    uint16_t advance = 500;
    std::vector<GlyphComponent> components;
    Bytes raw;  // the glyph's data as given
};

struct FixtureFont {
    uint16_t unitsPerEm = 1000;
    int16_t ascender = 800, descender = -200;
    // Four empty glyphs stand at 0 to 3, the ones post2 names first, so the first glyph a test
    // appends has index 4.
    std::vector<FixtureGlyph> glyphs = std::vector<FixtureGlyph>(4, FixtureGlyph{FixtureGlyph::Empty, 100, 500, {}, {}});
    std::map<std::string, Bytes> tables;  // given tables, raw
    uint16_t numberOfHMetrics = 0xFFFF;   // 0xFFFF: one per glyph
    int16_t indexToLocFormat = 1;
};

inline void tag(SfntBytes& out, const std::string& t) {
    for (int k = 0; k < 4; ++k) out.u8(static_cast<uint8_t>(t[static_cast<size_t>(k)]));
}

// A font file of the tables, in tag order, each on 4 bytes.
inline Bytes assemble(const std::map<std::string, Bytes>& tables) {
    Bytes file;
    SfntBytes out(file);
    out.u32(0x00010000);
    out.u16(static_cast<uint32_t>(tables.size()));
    out.u16(0), out.u16(0), out.u16(0);
    size_t offset = 12 + 16 * tables.size();
    for (const auto& [t, bytes] : tables) {
        tag(out, t);
        out.u32(0);
        out.u32(static_cast<uint32_t>(offset));
        out.u32(static_cast<uint32_t>(bytes.size()));
        // The directory keeps the true length while the offset moves on by the padded one, 10
        // bytes taking 12; this has to match the pad(4) after each table below.
        offset += (bytes.size() + 3) & ~size_t{3};
    }
    for (const auto& [t, bytes] : tables) {
        out.append(bytes.data(), bytes.size());
        out.pad(4);
    }
    return file;
}

inline Bytes headTable(uint16_t unitsPerEm, int16_t indexToLocFormat, uint32_t magic = 0x5F0F3CF5) {
    Bytes t;
    SfntBytes out(t);
    out.u32(0x00010000), out.u32(0x00018000), out.u32(0), out.u32(magic);
    out.u16(0x000B), out.u16(unitsPerEm);
    for (int k = 0; k < 4; ++k) out.u32(0);
    out.i16(0), out.i16(-200), out.i16(1000), out.i16(800);
    out.u16(1), out.u16(9), out.i16(2), out.i16(indexToLocFormat), out.i16(0);
    return t;
}

// A character map of one format 4 subtable (platform, encoding) over segments {start, end,
// idDelta, idRangeOffset}; glyphIds follow the segments.
struct Segment {
    uint16_t start, end;
    int16_t delta;
    uint16_t rangeOffset;
};
inline Bytes format4(const std::vector<Segment>& given, const std::vector<uint16_t>& glyphIds) {
    std::vector<Segment> segments = given;
    // Format 4 has to end with a segment for 0xFFFF; delta 1 takes that code to glyph 0. It is
    // added here, so callers leave it out, and n counts it.
    segments.push_back({0xFFFF, 0xFFFF, 1, 0});
    Bytes t;
    SfntBytes out(t);
    const auto n = static_cast<uint32_t>(segments.size());
    out.u16(4);
    out.u16(16 + 8 * n + 2 * static_cast<uint32_t>(glyphIds.size()));
    out.u16(0), out.u16(2 * n), out.u16(0), out.u16(0), out.u16(0);
    for (const Segment& s : segments) out.u16(s.end);
    out.u16(0);
    for (const Segment& s : segments) out.u16(s.start);
    for (const Segment& s : segments) out.i16(s.delta);
    // An offset counts bytes from its own slot to the glyph id it wants. With one given segment
    // there are two slots, so 4 in the first reaches glyphIds[0].
    for (const Segment& s : segments) out.u16(s.rangeOffset);
    for (uint16_t g : glyphIds) out.u16(g);
    return t;
}

inline Bytes cmapOf(const std::vector<std::pair<std::pair<uint16_t, uint16_t>, Bytes>>& subtables) {
    Bytes t;
    SfntBytes out(t);
    out.u16(0);
    out.u16(static_cast<uint32_t>(subtables.size()));
    uint32_t offset = 4 + 8 * static_cast<uint32_t>(subtables.size());
    for (const auto& [id, bytes] : subtables) {
        out.u16(id.first), out.u16(id.second), out.u32(offset);
        offset += static_cast<uint32_t>(bytes.size());
    }
    for (const auto& s : subtables) out.append(s.second.data(), s.second.size());
    return t;
}

// A Unicode (3,1) map of single codes to glyphs, one segment each.
inline Bytes unicodeMap(const std::vector<std::pair<uint16_t, uint16_t>>& pairs, uint16_t platform = 3, uint16_t encoding = 1) {
    std::vector<Segment> segments;
    // The delta is added modulo 65536, so the cast may wrap: 'A' (65) to glyph 4 gives -61, and
    // 0xF041 to glyph 4 gives 4035, as 61505 + 4035 = 65540. Pairs go in rising code order, which
    // the format asks of its segments.
    for (auto [code, glyph] : pairs) segments.push_back({code, code, static_cast<int16_t>(glyph - code), 0});
    return cmapOf({{{platform, encoding}, format4(segments, {})}});
}

inline Bytes post2(const std::vector<std::string>& names) {
    // Glyphs 0..3: .notdef, .null, nonmarkingreturn, space; then the names given (a name of the
    // standard Macintosh order given as "#index").
    Bytes t;
    SfntBytes out(t);
    out.u32(0x00020000), out.u32(0), out.i16(-100), out.i16(50);
    for (int k = 0; k < 5; ++k) out.u32(0);
    out.u16(static_cast<uint32_t>(names.size() + 4));
    out.u16(0), out.u16(1), out.u16(2), out.u16(3);
    std::vector<std::string> custom;
    for (const std::string& n : names) {
        if (!n.empty() && n[0] == '#') {
            out.u16(static_cast<uint32_t>(std::stoi(n.substr(1))));
        } else {
            // Indices below 258 mean the standard names, so own names count from 258 in the order
            // their strings follow: "x", "#36", "y" gives 258, 36, 259.
            out.u16(258 + static_cast<uint32_t>(custom.size()));
            custom.push_back(n);
        }
    }
    for (const std::string& n : custom) {
        out.u8(static_cast<uint32_t>(n.size()));
        out.append(n.data(), n.size());
    }
    return t;
}

inline Bytes build(const FixtureFont& f) {
    std::map<std::string, Bytes> tables = f.tables;
    Bytes glyf, loca, hmtx;
    SfntBytes locaOut(loca), hmtxOut(hmtx);
    const uint16_t longMetrics = f.numberOfHMetrics == 0xFFFF ? static_cast<uint16_t>(f.glyphs.size()) : f.numberOfHMetrics;
    auto offset = [&](size_t at) {
        if (f.indexToLocFormat == 0) locaOut.u16(static_cast<uint32_t>(at / 2));
        else locaOut.u32(static_cast<uint32_t>(at));
    };
    for (size_t g = 0; g < f.glyphs.size(); ++g) {
        const FixtureGlyph& glyph = f.glyphs[g];
        // Taken before the glyph is written: an empty glyph adds nothing, so its offset equals the
        // next one, which is how 'loca' marks a glyph without an outline.
        offset(glyf.size());
        if (glyph.kind == FixtureGlyph::Triangle) {
            TrueTypeGlyph t;
            t.numberOfContours = 1;
            t.xMin = 10, t.yMin = 0, t.xMax = static_cast<int16_t>(10 + glyph.size), t.yMax = glyph.size;
            t.contourEnds = {2};
            t.points = {{kPointOnCurve, 10, 0}, {kPointOnCurve, 10, glyph.size}, {kPointOnCurve, static_cast<int16_t>(10 + glyph.size), 0}};
            writeSimpleGlyph(glyf, t);
        } else if (glyph.kind == FixtureGlyph::Composite) {
            CompositeGlyph c;
            c.components = glyph.components;
            writeCompositeGlyph(glyf, c);
        } else if (glyph.kind == FixtureGlyph::Raw) {
            glyf.insert(glyf.end(), glyph.raw.begin(), glyph.raw.end());
        }
        // Short 'loca' entries hold half the offset, so a glyph has to start on an even byte;
        // after raw data of odd length the halved offset would be rounded down.
        if (glyf.size() % 2) glyf.push_back(0);
        // Glyphs past the long metrics store a side bearing and no advance: with 5 glyphs and
        // numberOfHMetrics 3, 'hmtx' holds 3 * 4 + 2 * 2 = 16 bytes.
        if (g < longMetrics) hmtxOut.u16(glyph.advance), hmtxOut.i16(10);
        else hmtxOut.i16(10);
    }
    offset(glyf.size());
    auto give = [&](const char* t, Bytes bytes) {
        if (!tables.count(t)) tables[t] = std::move(bytes);
    };
    give("glyf", glyf);
    give("loca", loca);
    give("hmtx", hmtx);
    give("head", headTable(f.unitsPerEm, f.indexToLocFormat));
    Bytes hhea, maxp;
    SfntBytes h(hhea), m(maxp);
    h.u32(0x00010000), h.i16(f.ascender), h.i16(f.descender), h.i16(90), h.u16(1000);
    for (int k = 0; k < 3; ++k) h.i16(0);
    h.i16(1), h.i16(0), h.i16(0);
    for (int k = 0; k < 5; ++k) h.i16(0);
    h.u16(longMetrics);
    give("hhea", hhea);
    m.u32(0x00005000), m.u16(static_cast<uint32_t>(f.glyphs.size()));
    give("maxp", maxp);
    // An empty given table removes a made one, which gives a font without that table. 'glyf' is
    // spared because it is rightly empty when no glyph has an outline, as in the default
    // FixtureFont.
    for (auto it = tables.begin(); it != tables.end();) {
        if (it->second.empty() && it->first != "glyf") it = tables.erase(it);
        else ++it;
    }
    return assemble(tables);
}

}  // namespace ttimporttesting
