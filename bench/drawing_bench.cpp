// The drawing layer against pixman, timed in turns in the same run (ours, pixman, ours, pixman ...;
// bench/peer.h), each side in CPU time.
//
// RectFill paints a whole 1280 x 800 32-bit port black (pattern copy); pixman fills the same
// buffer with pixman_image_fill_rectangles (PIXMAN_OP_SRC). Copy copies one such port into
// another (source copy, same size); pixman composites the same buffers (PIXMAN_OP_SRC).
// PolygonFill fills 1,000 NimbusSans-Regular glyph outlines at 64 pixels per em over such a port
// (their contours collected as filled outlines collect them, outside the time) with
// TbxPolyPolygonPaint under the non-zero rule; pixman composites the same polygons, cut into
// trapezoids between their vertices' rows outside the time, with pixman_composite_trapezoids
// through a one-bit mask. RegionUnion unites 1,000 random rectangles (ours pairwise as a tree,
// pixman with pixman_region32_init_rects) and RegionIntersect intersects two such unions.
// pixman_ratio is ours over pixman's per turn, with its spread. TextScreen fills a 1280 x 800
// 32-bit port with lines of 12-pixel text (no reference: the goal is under 5 ms a screen).
#include <benchmark/benchmark.h>

#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/nimbusglyphs.h"
#include "bench/peer.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "graphics/outlines/filloutline.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxtext.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/multmast/instance.h"
#include "postscript/type1read/fontreader.h"
#include "runtime/core/failure.h"
#include "runtime/io/stream.h"
#include "tests/graphics/glyphpolygons.h"
#include "tests/support/regiontree.h"

namespace {

constexpr TbxRect16 kScreen{0, 0, 800, 1280};

using Clock = std::chrono::steady_clock;
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Screen {
    TbxWorld world = 0;
    pixman_image_t* image = nullptr;
    TbxPort saved = TbxPortGetCurrent();
    Screen() {
        TbxOffscreenWorldCreate(world, 32, kScreen);
        const TbxBitMap b = TbxOffscreenWorldPixelMap(world);
        image = pixman_image_create_bits(PIXMAN_x8r8g8b8, 1280, 800, reinterpret_cast<uint32_t*>(b.baseAddr), b.rowBytes);
    }
    ~Screen() {
        TbxPortSetCurrent(saved);
        pixman_image_unref(image);
        TbxOffscreenWorldDispose(world);
    }
    void draw() { TbxPortSetCurrent(TbxOffscreenWorldPort(world)); }
};

// Each turn does the work this many times on each side.
template <typename Ours, typename Theirs>
void turns(benchmark::State& state, int repeats, Ours&& ours, Theirs&& theirs) {
    benchpeer::Turns t;
    for (auto _ : state) {
        const double a = benchpeer::timed([&] {
            for (int i = 0; i < repeats; ++i) ours();
        });
        const double b = benchpeer::timed([&] {
            for (int i = 0; i < repeats; ++i) theirs();
        });
        t.add(a, b);
    }
    state.SetLabel(t.report(state, "pixman"));
    state.counters["us"] = benchpeer::median(t.ours) * 1000.0 / repeats;
    state.counters["pixman_us"] = benchpeer::median(t.peer) * 1000.0 / repeats;
}

void RectFill(benchmark::State& state) {
    Screen screen;
    screen.draw();
    const pixman_color_t black{0, 0, 0, 0xFFFF};
    const pixman_rectangle16_t all{0, 0, 1280, 800};
    turns(state, 20, [] { TbxRectPaint(kScreen); },
          [&] { pixman_image_fill_rectangles(PIXMAN_OP_SRC, screen.image, &black, 1, &all); });
}
BENCHMARK(RectFill)->Iterations(30)->Unit(benchmark::kMillisecond);

void Copy(benchmark::State& state) {
    Screen from, to;
    to.draw();
    const TbxBitMap source = TbxOffscreenWorldPixelMap(from.world);
    turns(state, 20, [&] { TbxCopyBitsToPort(source, kScreen, kScreen, kTbxSrcCopy, 0); },
          [&] { pixman_image_composite32(PIXMAN_OP_SRC, from.image, nullptr, to.image, 0, 0, 0, 0, 0, 0, 1280, 800); });
}
BENCHMARK(Copy)->Iterations(30)->Unit(benchmark::kMillisecond);

// ---- Polygon fills ----

// NimbusSans-Regular's outlined characters, read once.
using Font = benchsupport::OutlineGlyphs;
Font& nimbusSans() {
    static Font f = [] {
        Font out = benchsupport::readNimbusSansGlyphs();
        // Reading runs the font's program, which leaves the device on its own canvas.
        if (out.font.get() != kNullObject) gsInitStack(32);
        return out;
    }();
    return f;
}

// The contours cut into trapezoids for pixman: between each two neighbouring rows that hold a
// vertex, the edges across the band paired by the non-zero rule at its middle.
std::vector<pixman_trapezoid_t> trapezoidsOf(const OutlineContours& c) {
    using Edge = glyphtesting::PolygonEdge;
    const std::vector<Edge> edges = glyphtesting::polygonEdges(c);
    std::vector<int32_t> ys;
    for (const TbxDevicePoint& p : c.points) ys.push_back(p.y);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    auto line = [](const Edge& e) {
        return pixman_line_fixed_t{{pixman_int_to_fixed(e.a.x), pixman_int_to_fixed(e.a.y)},
                                   {pixman_int_to_fixed(e.b.x), pixman_int_to_fixed(e.b.y)}};
    };
    std::vector<pixman_trapezoid_t> traps;
    for (size_t k = 0; k + 1 < ys.size(); ++k) {
        const double middle = (ys[k] + ys[k + 1]) / 2.0;
        std::vector<std::pair<double, const Edge*>> across;
        for (const Edge& e : edges)
            if (e.a.y <= ys[k] && e.b.y >= ys[k + 1])
                across.push_back({e.a.x + (middle - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y), &e});
        std::sort(across.begin(), across.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
        int winding = 0;
        const Edge* left = nullptr;
        for (const auto& [x, e] : across) {
            const int before = winding;
            winding += e->direction;
            if (before == 0 && winding != 0) left = e;
            if (before != 0 && winding == 0)
                traps.push_back({pixman_int_to_fixed(ys[k]), pixman_int_to_fixed(ys[k + 1]), line(*left), line(*e)});
        }
    }
    return traps;
}

void PolygonFill(benchmark::State& state) {
    const Font& font = nimbusSans();
    if (font.characters.empty()) {
        state.SkipWithError("fonts-urw-base35 is missing");
        return;
    }
    std::vector<OutlineContours> glyphs;
    std::vector<std::vector<pixman_trapezoid_t>> traps;
    for (int i = 0; i < 1000; ++i) {
        const int column = i % 20, row = (i / 20) % 12;
        const ObjRef ch = font.characters[static_cast<size_t>(i) % font.characters.size()];
        glyphs.push_back(collectOutlineContours(characterOutline(ch), glyphtesting::glyphMatrix(64, 2 + column * 64, 52 + row * 66)));
        traps.push_back(trapezoidsOf(glyphs.back()));
    }
    Screen screen;
    screen.draw();
    pixman_color_t black{0, 0, 0, 0xFFFF};
    pixman_image_t* ink = pixman_image_create_solid_fill(&black);
    const TbxRGBColor blackRGB{0, 0, 0};
    turns(
        state, 1,
        [&] {
            for (const OutlineContours& g : glyphs)
                TbxPolyPolygonPaint(g.points.data(), g.counts.data(), static_cast<int32_t>(g.counts.size()), true, blackRGB);
        },
        [&] {
            for (const std::vector<pixman_trapezoid_t>& t : traps)
                pixman_composite_trapezoids(PIXMAN_OP_OVER, ink, screen.image, PIXMAN_a1, 0, 0, 0, 0,
                                            static_cast<int>(t.size()), t.data());
        });
    pixman_image_unref(ink);
}
BENCHMARK(PolygonFill)->Iterations(15)->Unit(benchmark::kMillisecond);

// ---- Regions ----

std::vector<TbxRect16> randomRects(std::mt19937& random, int count) {
    std::vector<TbxRect16> rects;
    for (int i = 0; i < count; ++i) {
        const int16_t t = static_cast<int16_t>(random() % 760), l = static_cast<int16_t>(random() % 1240);
        rects.push_back({t, l, static_cast<int16_t>(t + 1 + random() % 40), static_cast<int16_t>(l + 1 + random() % 40)});
    }
    return rects;
}

std::vector<pixman_box32_t> boxesOf(const std::vector<TbxRect16>& rects) {
    std::vector<pixman_box32_t> boxes;
    for (const TbxRect16& r : rects) boxes.push_back({r.left, r.top, r.right, r.bottom});
    return boxes;
}

void RegionUnion(benchmark::State& state) {
    std::mt19937 random(1);
    const std::vector<TbxRect16> rects = randomRects(random, 1000);
    const std::vector<pixman_box32_t> boxes = boxesOf(rects);
    turns(state, 5, [&] { TbxRegionDispose(unionTree(rects, 0, rects.size())); },
          [&] {
              pixman_region32_t p;
              pixman_region32_init_rects(&p, boxes.data(), static_cast<int>(boxes.size()));
              pixman_region32_fini(&p);
          });
}
BENCHMARK(RegionUnion)->Iterations(30)->Unit(benchmark::kMillisecond);

void RegionIntersect(benchmark::State& state) {
    std::mt19937 random(2);
    const std::vector<TbxRect16> ra = randomRects(random, 1000), rb = randomRects(random, 1000);
    const TbxRegion a = unionTree(ra, 0, ra.size()), b = unionTree(rb, 0, rb.size()), out = TbxRegionNew();
    const std::vector<pixman_box32_t> ba = boxesOf(ra), bb = boxesOf(rb);
    pixman_region32_t pa, pb, po;
    pixman_region32_init_rects(&pa, ba.data(), static_cast<int>(ba.size()));
    pixman_region32_init_rects(&pb, bb.data(), static_cast<int>(bb.size()));
    pixman_region32_init(&po);
    turns(state, 20, [&] { TbxRegionIntersect(a, b, out); }, [&] { pixman_region32_intersect(&po, &pa, &pb); });
    TbxRegionDispose(a);
    TbxRegionDispose(b);
    TbxRegionDispose(out);
    pixman_region32_fini(&pa);
    pixman_region32_fini(&pb);
    pixman_region32_fini(&po);
}
BENCHMARK(RegionIntersect)->Iterations(30)->Unit(benchmark::kMillisecond);

void TextScreen(benchmark::State& state) {
    Screen screen;
    screen.draw();
    TbxSetTextFont(kTbxSystemFont);
    TbxSetTextSize(12);
    TbxFontMeasures m;
    TbxFontMeasuresGet(m);
    const int16_t lineHeight = static_cast<int16_t>(m.ascent + m.descent + m.leading);
    // Lines as wide as the screen.
    std::string line;
    const std::string words = "The quick brown fox jumps over the lazy dog 0123456789 ";
    while (TbxTextWidth(reinterpret_cast<const uint8_t*>(line.data()), 0, static_cast<int16_t>(line.size())) < 1280)
        line += words[line.size() % words.size()];
    int64_t characters = 0;
    double ours = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int16_t v = m.ascent; v + m.descent <= 800; v = static_cast<int16_t>(v + lineHeight)) {
            TbxPenMoveTo(0, v);
            TbxDrawText(reinterpret_cast<const uint8_t*>(line.data()), 0, static_cast<int16_t>(line.size()));
            characters += static_cast<int64_t>(line.size());
        }
        ours += micros(Clock::now() - t0);
        ++n;
    }
    state.counters["us"] = ours / static_cast<double>(n);
    state.counters["characters"] = static_cast<double>(characters) / static_cast<double>(n);
}
BENCHMARK(TextScreen)->Unit(benchmark::kMillisecond);

}  // namespace
