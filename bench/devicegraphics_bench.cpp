// Device graphics against cairo (CAIRO_ANTIALIAS_NONE, tolerance 0.5) in the same run, timed in
// turns (ours, cairo, ours, cairo ...), both drawing on a 1280 x 800 32-bit image: 1,000
// NimbusSans-Regular glyphs at 48 pixels per em (the same curves, built afresh each time as the
// program builds them) filled through gsFill against cairo_fill; their regions (MPath GetRegion)
// against the same cairo fill; strokes of 1 and 8 pixels with round joins against cairo_stroke;
// and 100,000 ContainsPoint and StrokeContainsPoint tests on one glyph at 200 pixels per em
// against cairo_in_fill and cairo_in_stroke. cairo_ratio is ours over cairo's per turn, with its
// spread; the peak memory of the run is printed at the end.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/nimbusglyphs.h"
#include "bench/peer.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "geometry/paths/pathwalk.h"
#include "graphics/selectors.h"
#include "postscript/device/canvasclasses.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/multmast/instance.h"
#include "postscript/type1read/fontreader.h"
#include "runtime/core/failure.h"
#include "runtime/io/stream.h"

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kGlyphs = 1000;

// One glyph's segments in canvas units (y up), as the device and cairo both take them.
struct Segment {
    char op;  // M, L, C, Z
    double p[6];
};
using Shape = std::vector<Segment>;

struct ShapeWalker : PathWalker {
    Shape* out;
    double scale, dx, dy;
};
ShapeWalker& sw(PathWalker* w) { return *static_cast<ShapeWalker*>(w); }
double ux(PathWalker* w, Fixed v) { return sw(w).dx + fixedRaw(v) / 65536.0 * sw(w).scale; }
double uy(PathWalker* w, Fixed v) { return sw(w).dy + fixedRaw(v) / 65536.0 * sw(w).scale; }

Shape shapeOf(ObjRef character, double ppem, double x, double y) {
    Shape shape;
    ShapeWalker w;
    initPathWalker(characterOutline(character), w, nullptr);
    w.out = &shape;
    w.scale = ppem / 1000.0;
    w.dx = x;
    w.dy = y;
    w.move = [](Fixed a, Fixed b, PathWalker* p) { sw(p).out->push_back({'M', {ux(p, a), uy(p, b)}}); };
    w.line = [](Fixed a, Fixed b, PathWalker* p) { sw(p).out->push_back({'L', {ux(p, a), uy(p, b)}}); };
    w.curve = [](Fixed a, Fixed b, Fixed c, Fixed d, Fixed e, Fixed f, PathWalker* p) {
        sw(p).out->push_back({'C', {ux(p, a), uy(p, b), ux(p, c), uy(p, d), ux(p, e), uy(p, f)}});
    };
    w.close = [](PathWalker* p) { sw(p).out->push_back({'Z', {}}); };
    iterateSegments(characterOutline(character), w);
    return shape;
}

Fixed F(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }

void buildOurs(const Shape& s) {
    gsNewPath();
    for (const Segment& g : s) {
        switch (g.op) {
        case 'M': gsMoveTo(F(g.p[0]), F(g.p[1])); break;
        case 'L': gsLineTo(F(g.p[0]), F(g.p[1])); break;
        case 'C': gsCurveTo(F(g.p[0]), F(g.p[1]), F(g.p[2]), F(g.p[3]), F(g.p[4]), F(g.p[5])); break;
        default: gsClosePath(); break;
        }
    }
}

void buildCairo(cairo_t* cr, const Shape& s) {
    cairo_new_path(cr);
    for (const Segment& g : s) {
        switch (g.op) {
        case 'M': cairo_move_to(cr, g.p[0], g.p[1]); break;
        case 'L': cairo_line_to(cr, g.p[0], g.p[1]); break;
        case 'C': cairo_curve_to(cr, g.p[0], g.p[1], g.p[2], g.p[3], g.p[4], g.p[5]); break;
        default: cairo_close_path(cr); break;
        }
    }
}

// The font's glyphs, read once.
benchsupport::OutlineGlyphs& glyphs() {
    static benchsupport::OutlineGlyphs g = benchsupport::readNimbusSansGlyphs();
    return g;
}

// Both sides' images and the device drawing on ours.
struct Screens {
    Retained canvas;
    std::vector<uint32_t> cairoPixels = std::vector<uint32_t>(static_cast<size_t>(kWidth * kHeight), 0xFFFFFFFF);
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    Screens() {
        gsInitStack(32);
        const FixedRect area{0, 0, F(kWidth), F(kHeight)};
        canvas = Retained(sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne,
                                    &area, 32, 1));
        gsSetCanvas(canvas.get());
        surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(cairoPixels.data()),
                                                      CAIRO_FORMAT_RGB24, kWidth, kHeight, kWidth * 4);
        cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_tolerance(cr, 0.5);
        cairo_set_source_rgb(cr, 0, 0, 0);
        // Canvas units are y up, as the device's are.
        cairo_translate(cr, 0, kHeight);
        cairo_scale(cr, 1, -1);
    }
    ~Screens() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        gsInitStack(32);
    }
};

// 1,000 glyphs at 48 pixels per em over the screen.
std::vector<Shape> screenOfGlyphs() {
    std::vector<Shape> shapes;
    const std::vector<ObjRef>& chars = glyphs().characters;
    for (int i = 0; i < kGlyphs && !chars.empty(); ++i) {
        const int column = i % 26, row = (i / 26) % 16;
        shapes.push_back(shapeOf(chars[static_cast<size_t>(i) % chars.size()], 48, 4 + column * 48.5, kHeight - 44 - row * 48.5));
    }
    return shapes;
}

enum class Work { Fill, Region, Stroke };

void Glyphs48(benchmark::State& state) {
    const Work work = static_cast<Work>(state.range(0));
    const double width = static_cast<double>(state.range(1));
    const std::vector<Shape> shapes = screenOfGlyphs();
    if (shapes.empty()) {
        state.SkipWithError("fonts-urw-base35 is missing");
        return;
    }
    Screens screens;
    gsSetLineWidth(F(width));
    gsSetLineJoin(1);
    cairo_set_line_width(screens.cr, width);
    cairo_set_line_join(screens.cr, CAIRO_LINE_JOIN_ROUND);
    benchpeer::Turns turns;
    int64_t regions = 0;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] {
            for (const Shape& s : shapes) {
                buildOurs(s);
                switch (work) {
                case Work::Fill: gsFill(); break;
                case Work::Region: regions += send(sel::MPath::GetRegion, gsCurrentState().path, 0, nullptr) != 0; break;
                case Work::Stroke: gsStroke(); break;
                }
            }
        });
        const double theirs = benchpeer::timed([&] {
            for (const Shape& s : shapes) {
                buildCairo(screens.cr, s);
                if (work == Work::Stroke) cairo_stroke(screens.cr);
                else cairo_fill(screens.cr);
            }
            cairo_surface_flush(screens.surface);
        });
        turns.add(ours, theirs);
    }
    benchmark::DoNotOptimize(regions);
    state.SetLabel(turns.report(state, "cairo"));
    state.counters["us_per_glyph"] = benchpeer::median(turns.ours) * 1000.0 / kGlyphs;
    state.counters["cairo_us_per_glyph"] = benchpeer::median(turns.peer) * 1000.0 / kGlyphs;
}
BENCHMARK(Glyphs48)
    ->Args({static_cast<int>(Work::Fill), 0})
    ->Args({static_cast<int>(Work::Region), 0})
    ->Args({static_cast<int>(Work::Stroke), 1})
    ->Args({static_cast<int>(Work::Stroke), 8})
    ->ArgNames({"work", "width"})
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

// 100,000 hit tests on one glyph at 200 pixels per em: inside the fill, or within an 8-pixel stroke.
void HitTests(benchmark::State& state) {
    const bool stroke = state.range(0) != 0;
    if (glyphs().characters.empty()) {
        state.SkipWithError("fonts-urw-base35 is missing");
        return;
    }
    const ObjRef ampersand = characterForCode(glyphs().font.get(), '&');
    const Shape shape = shapeOf(ampersand != kNullObject ? ampersand : glyphs().characters[0], 200, 100, 300);
    Screens screens;
    gsSetLineWidth(F(8));
    cairo_set_line_width(screens.cr, 8);
    buildOurs(shape);
    const ObjRef path = gsCurrentState().path;
    buildCairo(screens.cr, shape);
    std::mt19937 random(56);
    std::vector<std::pair<double, double>> points;  // canvas units over the glyph's box and around it
    for (int i = 0; i < 100000; ++i)
        points.push_back({90 + (random() % 22000) / 100.0, 240 + (random() % 26000) / 100.0});
    benchpeer::Turns turns;
    int64_t inside = 0, cairoInside = 0;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] {
            for (const auto& [x, y] : points) {
                const Fixed dx = F(x), dy = F(kHeight - y);  // device pixels, y down
                inside += stroke ? send(sel::MPath::StrokeContainsPoint, path, dx, dy, nullptr)
                                 : send(sel::MPath::ContainsPoint, path, dx, dy, 0, nullptr);
            }
        });
        const double theirs = benchpeer::timed([&] {
            for (const auto& [x, y] : points)
                cairoInside += stroke ? cairo_in_stroke(screens.cr, x, y) : cairo_in_fill(screens.cr, x, y);
        });
        turns.add(ours, theirs);
    }
    state.SetLabel(turns.report(state, "cairo"));
    state.counters["inside"] = static_cast<double>(inside) / static_cast<double>(state.iterations());
    state.counters["cairo_inside"] = static_cast<double>(cairoInside) / static_cast<double>(state.iterations());
}
BENCHMARK(HitTests)->Arg(0)->Arg(1)->ArgName("stroke")->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
