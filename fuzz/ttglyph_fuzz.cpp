// Fuzz entry point over the reading of TrueType glyph data: any bytes give a simple or a
// composite glyph or a refusal, never a crash, a hang or a huge allocation; a glyph that reads
// writes back to bytes that read as the same glyph.
//
// Bytes: the glyph data as 'glyf' holds one glyph (numberOfContours -1 for a composite).
#include "fontfiles/truetype/glyphdata.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000) return 0;
    TbxByteCursor in(data, size);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFF) {
        CompositeGlyph glyph;
        if (!readCompositeGlyph(in, glyph)) return 0;
        std::vector<uint8_t> bytes;
        writeCompositeGlyph(bytes, glyph);
        TbxByteCursor again(bytes.data(), bytes.size());
        CompositeGlyph back;
        if (!readCompositeGlyph(again, back) || back.components.size() != glyph.components.size()) std::abort();
        for (size_t k = 0; k < glyph.components.size(); ++k) {
            const GlyphComponent& a = glyph.components[k];
            const GlyphComponent& b = back.components[k];
            if (a.glyphIndex != b.glyphIndex || a.argument1 != b.argument1 || a.argument2 != b.argument2 || a.a != b.a ||
                a.b != b.b || a.c != b.c || a.d != b.d)
                std::abort();
        }
        return 0;
    }
    TrueTypeGlyph glyph;
    if (!readSimpleGlyph(in, glyph)) return 0;
    for (size_t k = 0; k < glyph.contourEnds.size(); ++k) {
        if (glyph.contourEnds[k] >= glyph.points.size() || (k > 0 && glyph.contourEnds[k] <= glyph.contourEnds[k - 1]))
            std::abort();
    }
    std::vector<uint8_t> bytes;
    writeSimpleGlyph(bytes, glyph);
    if (glyph.numberOfContours == 0) return bytes.empty() ? 0 : (std::abort(), 0);
    TbxByteCursor again(bytes.data(), bytes.size());
    TrueTypeGlyph back;
    if (!readSimpleGlyph(again, back) || back.points.size() != glyph.points.size() || again.remaining() != 0) std::abort();
    for (size_t i = 0; i < glyph.points.size(); ++i) {
        if (back.points[i].x != glyph.points[i].x || back.points[i].y != glyph.points[i].y ||
            back.points[i].flags != glyph.points[i].flags)
            std::abort();
    }
    return 0;
}
