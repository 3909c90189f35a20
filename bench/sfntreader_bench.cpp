// The sfnt reader walking a whole font from memory: every code from 0 to 65,535 looked up and
// each mapped one's glyph walked through outline callbacks, in DejaVu Sans, Liberation Sans,
// Noto Sans and Droid Sans Fallback (49,000 glyphs). The reference, in this process
// (libfreetype-dev): FreeType opening the face from the same bytes and loading every glyph
// unscaled and unhinted, its outline decomposed through callbacks. Both sides are timed in this
// process's CPU time, in turns, the side that goes first alternating; a ratio is ours over
// FreeType's in one turn, and the label gives the median and the range. Run it pinned to one core
// (taskset -c N).
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/peer.h"
#include "fontfiles/sfnt/sfntreader.h"
#include "platform/base/tbxmemory.h"
#include "runtime/core/failure.h"

namespace {

const char* const kFonts[][2] = {
    {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"LiberationSans", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"},
    {"NotoSans", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
    {"DroidSansFallback", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"},
};
constexpr int kFontCount = static_cast<int>(std::size(kFonts));

// The points both sides report, so that neither walk is optimised away.
struct Count {
    int64_t points = 0;
};

void countMove(Fixed, Fixed, void* u) { ++static_cast<Count*>(u)->points; }
void countLine(Fixed, Fixed, void* u) { ++static_cast<Count*>(u)->points; }
void countQuad(Fixed, Fixed, Fixed, Fixed, void* u) { static_cast<Count*>(u)->points += 2; }
void countClose(void*) {}

// Ours: the reader opened on the block, every code looked up and each mapped glyph walked.
double oursTurn(TbxHandle block, int64_t& points, int32_t& walked) {
    Count count;
    SfntCallbacks callbacks;
    callbacks.moveTo = &countMove;
    callbacks.lineTo = &countLine;
    callbacks.quadTo = &countQuad;
    callbacks.closePath = &countClose;
    callbacks.user = &count;
    int32_t glyphs = 0;
    bool ok = true;
    const double ms = benchpeer::timed([&] {
        ok = tryWithFailureFrame([&] {
            SfntReader reader;
            openSfntReader(reader, block, 0, 0, 0);
            reader.scale = reader.unitsPerEm;
            for (uint32_t code = 0; code <= 0xFFFF; ++code) {
                if (sfntGlyphForCode(reader, static_cast<uint16_t>(code)) == 0) continue;
                walkSfntGlyph(reader, static_cast<uint16_t>(code), callbacks);
                ++glyphs;
            }
            freeSfntTables(reader);
        });
    });
    points = count.points;
    walked = glyphs;
    return ok ? ms : -1;
}

FT_Library freeTypeLibrary() {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return library;
}

int ftMove(const FT_Vector*, void* u) {
    ++static_cast<Count*>(u)->points;
    return 0;
}
int ftLine(const FT_Vector*, void* u) {
    ++static_cast<Count*>(u)->points;
    return 0;
}
int ftConic(const FT_Vector*, const FT_Vector*, void* u) {
    static_cast<Count*>(u)->points += 2;
    return 0;
}
int ftCubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* u) {
    static_cast<Count*>(u)->points += 3;
    return 0;
}

// FreeType: the face opened from the bytes, every glyph loaded unscaled and unhinted and its
// outline decomposed; the face closed outside the time.
double freeTypeTurn(const std::vector<uint8_t>& bytes, int64_t& points, int32_t& glyphs) {
    FT_Face face = nullptr;
    FT_Error error = 0;
    Count count;
    const FT_Outline_Funcs funcs = {&ftMove, &ftLine, &ftConic, &ftCubic, 0, 0};
    const double ms = benchpeer::timed([&] {
        error = FT_New_Memory_Face(freeTypeLibrary(), bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
        if (error != 0) return;
        for (FT_Long g = 0; g < face->num_glyphs; ++g)
            if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
                FT_Outline_Decompose(&face->glyph->outline, &funcs, &count);
    });
    if (error != 0) return -1;
    glyphs = static_cast<int32_t>(face->num_glyphs);
    points = count.points;
    FT_Done_Face(face);
    return ms;
}

void BM_WalkSfntFont(benchmark::State& state) {
    const auto& font = kFonts[state.range(0)];
    std::ifstream in(font[1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        state.SkipWithError(
            "font missing (fonts-dejavu-core, fonts-liberation, fonts-noto-core, fonts-droid-fallback)");
        return;
    }
    const TbxHandle block = TbxBlockNew(static_cast<int32_t>(bytes.size()));
    std::memcpy(TbxBlockPointer(block), bytes.data(), bytes.size());
    int64_t oursPoints = 0, freeTypePoints = 0;
    int32_t walked = 0, freeTypeGlyphs = 0;
    // A first turn of each untimed: both touch their code and tables once.
    oursTurn(block, oursPoints, walked);
    freeTypeTurn(bytes, freeTypePoints, freeTypeGlyphs);
    benchpeer::Turns turns;
    bool oursFirst = true;
    for (auto _ : state) {
        double ft = -1, ours = -1;
        if (!oursFirst) ft = freeTypeTurn(bytes, freeTypePoints, freeTypeGlyphs);
        ours = oursTurn(block, oursPoints, walked);
        if (oursFirst) ft = freeTypeTurn(bytes, freeTypePoints, freeTypeGlyphs);
        oursFirst = !oursFirst;
        if (ours < 0) {
            state.SkipWithError("the font was not walked");
            break;
        }
        turns.add(ours, ft);
    }
    TbxBlockDispose(block);
    std::string text = std::string(font[0]) + "; " + turns.report(state, "freetype");
    state.SetLabel(text);
    state.counters["codes_walked"] = walked;
    state.counters["freetype_glyphs"] = freeTypeGlyphs;
    state.counters["points"] = static_cast<double>(oursPoints);
    state.counters["freetype_points"] = static_cast<double>(freeTypePoints);
}

BENCHMARK(BM_WalkSfntFont)->DenseRange(0, kFontCount - 1)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
