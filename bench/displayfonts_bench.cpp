// The display fonts against FreeType and cairo in the same run, timed in turns (bench/peer.h).
//
// ScreenOfText: a 1280 x 800 screen of 11-pixel DejaVu Sans lines (72 lines of 200 bytes) drawn
// through MFont::DrawText into a one-bit canvas, against cairo_show_text on a one-bit image
// (CAIRO_ANTIALIAS_NONE, the same TrueType file through cairo-ft).
// MeasureText: MFont::MeasureText of 1,000,000 twenty-byte strings, against summing
// FT_Get_Advances (FT_LOAD_NO_SCALE) of the same bytes' glyphs.
// OutlineGlyphs: 100 glyphs at 600 pixels through the outline route into a one-bit canvas, against
// FreeType's unhinted monochrome rendering of them (FT_Load_Glyph, FT_Render_Glyph).
// The peak resident memory of the run is a counter of each.
#include <benchmark/benchmark.h>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/peer.h"
#include "framework/fonts/displayfonts.h"
#include "framework/selectors.h"
#include "geometry/math/transform.h"
#include "graphics/selectors.h"
#include "postscript/device/graphicsstate.h"

namespace {

// Each benchmark builds its font and FreeType face, plus a canvas or cairo surface where it draws,
// before the loop, so set-up stays out of the timings. Every iteration then runs one turn, our
// side first and the peer's second, and hands both times to a Turns object that writes the label
// after the loop. The peers open the font by this path, while displayFontAt asks for it by the
// name "DejaVu Sans". Drawing goes through the current graphics state, so oneBitCanvas must run
// before any DrawText.
const std::string kFontPath = std::string(FONTDESK_SOURCE_DIR) + "/resources/fonts/DejaVuSans.ttf";
constexpr int kWidth = 1280, kHeight = 800;

std::vector<std::string> screenLines() {
    std::vector<std::string> lines;
    const std::string sample = "Sphinx of black quartz, judge my vow! 0123456789 ";
    for (int i = 0; i < 72; ++i) {
        std::string line;
        while (line.size() < 200) line += sample.substr(static_cast<size_t>(i) % 7);
        lines.push_back(line.substr(0, 200));
    }
    return lines;
}

// The size becomes the horizontal and vertical scale of an otherwise identity text matrix. The
// font is returned with the count retained here, which the caller has to give up.
ObjRef displayFontAt(double size) {
    ObjRef font = retain(sendClass(sel::MFont::CreateNamed, cls::MFont, "DejaVu Sans"));
    TransformRecord m = identityMatrix;
    m.setFixed(kCoefA, doubleToFixed(size));
    m.setFixed(kCoefD, doubleToFixed(size));
    // Runs after both coefficients are written, so the flags are worked out from the final matrix.
    updateMatrixFlags(m, true);
    send(sel::MFont::SetTextStyle, font, &m);
    return font;
}

// The canvas is installed in the graphics state as well as returned, which is why the draw calls
// never name it.
ObjRef oneBitCanvas() {
    gsInitStack(16);
    const FixedRect area{0, 0, fixedFromInt(kWidth), fixedFromInt(kHeight)};
    ObjRef canvas = retain(
        sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne, &area, 1, 1));
    gsSetCanvas(canvas);
    return canvas;
}

// Selecting the Apple Roman charmap makes a byte value usable directly as a character code. If
// opening fails, face stays null and the destructor frees just what was created, the face before
// its library. Don't copy it: two destructors would release the same handles.
struct FreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FreeTypeFace() {
        if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFontPath.c_str(), 0, &face) != 0) face = nullptr;
        if (face != nullptr) FT_Select_Charmap(face, FT_ENCODING_APPLE_ROMAN);
    }
    ~FreeTypeFace() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

void ScreenOfText(benchmark::State& state) {
    const std::vector<std::string> lines = screenLines();
    Retained canvas(oneBitCanvas());
    Retained font(displayFontAt(11));
    // Declared ahead of the cairo objects because the cairo font face borrows this FT_Face; the
    // destroy calls at the end run before ft goes out of scope.
    FreeTypeFace ft;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A1, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft.face, 0);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, 11);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(cr, options);
    benchpeer::Turns turns;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] {
            for (size_t i = 0; i < lines.size(); ++i) {
                gsMoveTo(fixedFromInt(2), fixedFromInt(kHeight - 11 * static_cast<int>(i + 1)));
                send(sel::MFont::DrawText, font.get(), 0, 0, 32, 0, 0, static_cast<int16_t>(lines[i].size()),
                     lines[i].c_str());
            }
        });
        const double theirs = benchpeer::timed([&] {
            for (size_t i = 0; i < lines.size(); ++i) {
                cairo_move_to(cr, 2, 11.0 * static_cast<double>(i + 1));
                cairo_show_text(cr, lines[i].c_str());
            }
            // Flushed inside the timed part so that drawing cairo may have put off counts towards
            // its time.
            cairo_surface_flush(surface);
        });
        turns.add(ours, theirs);
    }
    state.SetLabel(turns.report(state, "cairo"));
    state.counters["peak_mb"] = benchsupport::peakMegabytes();
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_font_face_destroy(face);
    cairo_surface_destroy(surface);
}
BENCHMARK(ScreenOfText)->Iterations(9)->Unit(benchmark::kMillisecond);

void MeasureText(benchmark::State& state) {
    constexpr int kStrings = 1000000;
    // The text has 75 bytes and the start moves through 0 to 39, so the furthest 20-byte window
    // ends at 59, inside the string.
    const std::string bytes = "Sphinx of black quartz, judge my vow! The five boxing wizards jump quickly.";
    Retained font(displayFontAt(12));
    FreeTypeFace ft;
    std::vector<FT_UInt> glyphs(256);
    // Glyph indices are looked up once outside the time, leaving the peer loop to fetch and add
    // advances.
    for (int c = 0; c < 256; ++c) glyphs[static_cast<size_t>(c)] = FT_Get_Char_Index(ft.face, static_cast<FT_ULong>(c));
    benchpeer::Turns turns;
    // Both sides add to this only to keep their results in use; FreeType's part is in unscaled
    // font units, so the total has no meaning.
    int64_t sum = 0;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] {
            for (int i = 0; i < kStrings; ++i) {
                FixedPoint v;
                send(sel::MFont::MeasureText, font.get(), 20, bytes.c_str() + i % 40, &v);
                sum += fixedRaw(v.x);
            }
        });
        const double theirs = benchpeer::timed([&] {
            for (int i = 0; i < kStrings; ++i) {
                FT_Fixed total = 0;
                for (int k = 0; k < 20; ++k) {
                    FT_Fixed advance = 0;
                    FT_Get_Advances(ft.face, glyphs[static_cast<uint8_t>(bytes[static_cast<size_t>(i % 40 + k)])], 1,
                                    FT_LOAD_NO_SCALE, &advance);
                    total += advance;
                }
                sum += total;
            }
        });
        turns.add(ours, theirs);
    }
    benchmark::DoNotOptimize(sum);
    state.SetLabel(turns.report(state, "freetype"));
    state.counters["peak_mb"] = benchsupport::peakMegabytes();
}
BENCHMARK(MeasureText)->Iterations(5)->Unit(benchmark::kMillisecond);

void OutlineGlyphs(benchmark::State& state) {
    Retained canvas(oneBitCanvas());
    Retained font(displayFontAt(600));
    FreeTypeFace ft;
    FT_Set_Pixel_Sizes(ft.face, 0, 600);
    std::string text;
    // Runs from 'A' to 'z', including the six punctuation marks between the cases, then starts
    // again: 58 characters and the first 42 once more.
    for (int i = 0; i < 100; ++i) text += static_cast<char>('A' + i % 58);
    benchpeer::Turns turns;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] {
            for (size_t i = 0; i < text.size(); ++i) {
                // Every glyph starts from the same point, so they pile up on the canvas.
                gsMoveTo(fixedFromInt(100), fixedFromInt(200));
                send(sel::MFont::DrawText, font.get(), 0, 0, 32, 0, 0, 1, text.c_str() + i);
            }
        });
        const double theirs = benchpeer::timed([&] {
            for (char c : text) {
                // Here the character lookup is inside the time. Each load replaces the face's
                // single glyph slot, so FreeType's bitmaps are rendered but not copied to a
                // canvas.
                FT_Load_Glyph(ft.face, FT_Get_Char_Index(ft.face, static_cast<uint8_t>(c)), FT_LOAD_NO_HINTING);
                FT_Render_Glyph(ft.face->glyph, FT_RENDER_MODE_MONO);
            }
        });
        turns.add(ours, theirs);
    }
    state.SetLabel(turns.report(state, "freetype"));
    state.counters["peak_mb"] = benchsupport::peakMegabytes();
}
BENCHMARK(OutlineGlyphs)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
