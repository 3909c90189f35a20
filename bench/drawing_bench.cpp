// The drawing layer against pixman, measured interleaved in the same run.
//
// RectFill paints a whole 1280 x 800 32-bit port black (pattern copy); pixman fills the same
// buffer with pixman_image_fill_rectangles (PIXMAN_OP_SRC). Copy copies one such port into
// another (source copy, same size); pixman composites the same buffers (PIXMAN_OP_SRC).
// RegionUnion unites 1,000 random rectangles (ours pairwise as a tree, pixman with
// pixman_region32_init_rects) and RegionIntersect intersects two such unions. us is ours per
// operation, pixman_us the reference, ratio ours over pixman's. TextScreen fills a 1280 x 800
// 32-bit port with lines of 12-pixel text (no reference: the goal is under 5 ms a screen).
#include <benchmark/benchmark.h>

#include <pixman.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/tbxdraw.h"
#include "platform/tbxregion.h"
#include "platform/tbxtext.h"
#include "tests/support/regiontree.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr TbxRect16 kScreen{0, 0, 800, 1280};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Screen {
    TbxWorld world = 0;
    pixman_image_t* image = nullptr;
    Screen() {
        TbxOffscreenWorldCreate(world, 32, kScreen);
        const TbxBitMap b = TbxOffscreenWorldPixelMap(world);
        image = pixman_image_create_bits(PIXMAN_x8r8g8b8, 1280, 800, reinterpret_cast<uint32_t*>(b.baseAddr), b.rowBytes);
    }
    ~Screen() {
        pixman_image_unref(image);
        TbxOffscreenWorldDispose(world);
    }
};

void report(benchmark::State& state, double ours, double theirs, int64_t operations) {
    state.counters["us"] = ours / static_cast<double>(operations);
    state.counters["pixman_us"] = theirs / static_cast<double>(operations);
    state.counters["ratio"] = ours / theirs;
}

void RectFill(benchmark::State& state) {
    Screen screen;
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(TbxOffscreenWorldPort(screen.world));
    double ours = 0, theirs = 0;
    int64_t n = 0;
    const pixman_color_t black{0, 0, 0, 0xFFFF};
    const pixman_rectangle16_t all{0, 0, 1280, 800};
    for (auto _ : state) {
        auto t0 = Clock::now();
        TbxRectPaint(kScreen);
        auto t1 = Clock::now();
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, screen.image, &black, 1, &all);
        auto t2 = Clock::now();
        ours += micros(t1 - t0);
        theirs += micros(t2 - t1);
        ++n;
    }
    TbxPortSetCurrent(saved);
    report(state, ours, theirs, n);
}
BENCHMARK(RectFill)->Unit(benchmark::kMillisecond);

void Copy(benchmark::State& state) {
    Screen from, to;
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(TbxOffscreenWorldPort(to.world));
    const TbxBitMap source = TbxOffscreenWorldPixelMap(from.world);
    double ours = 0, theirs = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        TbxCopyBitsToPort(source, kScreen, kScreen, kTbxSrcCopy, 0);
        auto t1 = Clock::now();
        pixman_image_composite32(PIXMAN_OP_SRC, from.image, nullptr, to.image, 0, 0, 0, 0, 0, 0, 1280, 800);
        auto t2 = Clock::now();
        ours += micros(t1 - t0);
        theirs += micros(t2 - t1);
        ++n;
    }
    TbxPortSetCurrent(saved);
    report(state, ours, theirs, n);
}
BENCHMARK(Copy)->Unit(benchmark::kMillisecond);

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
    double ours = 0, theirs = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const TbxRegion r = unionTree(rects, 0, rects.size());
        auto t1 = Clock::now();
        pixman_region32_t p;
        pixman_region32_init_rects(&p, boxes.data(), static_cast<int>(boxes.size()));
        auto t2 = Clock::now();
        TbxRegionDispose(r);
        pixman_region32_fini(&p);
        ours += micros(t1 - t0);
        theirs += micros(t2 - t1);
        ++n;
    }
    report(state, ours, theirs, n);
}
BENCHMARK(RegionUnion)->Unit(benchmark::kMillisecond);

void RegionIntersect(benchmark::State& state) {
    std::mt19937 random(2);
    const std::vector<TbxRect16> ra = randomRects(random, 1000), rb = randomRects(random, 1000);
    const TbxRegion a = unionTree(ra, 0, ra.size()), b = unionTree(rb, 0, rb.size()), out = TbxRegionNew();
    const std::vector<pixman_box32_t> ba = boxesOf(ra), bb = boxesOf(rb);
    pixman_region32_t pa, pb, po;
    pixman_region32_init_rects(&pa, ba.data(), static_cast<int>(ba.size()));
    pixman_region32_init_rects(&pb, bb.data(), static_cast<int>(bb.size()));
    pixman_region32_init(&po);
    double ours = 0, theirs = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        TbxRegionIntersect(a, b, out);
        auto t1 = Clock::now();
        pixman_region32_intersect(&po, &pa, &pb);
        auto t2 = Clock::now();
        ours += micros(t1 - t0);
        theirs += micros(t2 - t1);
        ++n;
    }
    TbxRegionDispose(a);
    TbxRegionDispose(b);
    TbxRegionDispose(out);
    pixman_region32_fini(&pa);
    pixman_region32_fini(&pb);
    pixman_region32_fini(&po);
    report(state, ours, theirs, n);
}
BENCHMARK(RegionIntersect)->Unit(benchmark::kMillisecond);

void TextScreen(benchmark::State& state) {
    Screen screen;
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(TbxOffscreenWorldPort(screen.world));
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
    TbxPortSetCurrent(saved);
    state.counters["us"] = ours / static_cast<double>(n);
    state.counters["characters"] = static_cast<double>(characters) / static_cast<double>(n);
}
BENCHMARK(TextScreen)->Unit(benchmark::kMillisecond);

}  // namespace
