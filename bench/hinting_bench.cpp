// Automatic hinting of a whole font (a two-sweep font pass) and the TrueType programs made from
// its hints (font program, control value program and every glyph's program), over DejaVu Sans
// and DejaVu Serif as cubic outlines, beside ttfautohint hinting the same .ttf in the same run
// (TTF_autohint from memory to memory, best of 5). The glyphs' points are made untimed; each
// iteration starts from unhinted characters. ratio_vs_ttfautohint is our time over its time;
// zone_share is the part of our pass that counting heights and rebuilding the automatic zones
// takes alone; peak_rss_mb the process's peak resident size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>

#include "bench/benchsupport.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "hinting/model/autohint.h"
#include "hinting/model/operations.h"
#include "hinting/model/zones.h"
#include "hinting/truetype/glyphbuild.h"
#include "tests/geometry/oracletesting.h"
#include "tests/hinting/oraclefonts.h"

#include <ttfautohint.h>

namespace {

using benchsupport::peakMegabytes;

using namespace oraclefonts;

struct Loaded {
    std::vector<Font> fonts;
    std::vector<TrueTypeGlyph> glyphs;  // by glyph, the points made untimed
    double reference = 0;
    std::string reason;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ttfautohintSeconds(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        char* out = nullptr;
        size_t outLength = 0;
        const auto start = std::chrono::steady_clock::now();
        const int error = TTF_autohint("in-buffer, in-buffer-len, out-buffer, out-buffer-len", bytes.data(), bytes.size(),
                                       &out, &outLength);
        const double s = seconds(std::chrono::steady_clock::now() - start);
        free(out);
        if (error) return -1;
        best = std::min(best, s);
    }
    return best;
}

Loaded& loaded(const std::string& which, const std::string& path) {
    static std::map<std::string, Loaded> cache;
    auto found = cache.find(which);
    if (found != cache.end()) return found->second;
    Loaded& l = cache[which];
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("hint_oracle.py", "outlines " + which, lines, l.reason, "hinting")) return l;
    l.fonts = readFonts(lines, false);
    useFontEm(l.fonts[0].em);
    TrueTypeWriterState state;
    for (Glyph& g : l.fonts[0].glyphs) {
        l.glyphs.emplace_back();
        buildTrueTypeGlyph(g.character, state, l.glyphs.back());
    }
    l.reference = ttfautohintSeconds(path);
    return l;
}

// Takes every hint set, the width statistics and the zones away, as in a font never hinted.
void unhint(Font& f) {
    for (Glyph& g : f.glyphs) {
        for (int32_t t : {tag::Hints, tag::CountedBottom, tag::CountedTop}) send(sel::Object::RemoveValue, g.character, t);
        clearTagBits(g.character, tag::StateFlags, kAutoHintsValid);
    }
    send(sel::Object::RemoveValue, f.font.get(), tag::Clusters);
    send(sel::Object::RemoveValue, f.font.get(), tag::BlueZones);
}

size_t instructAll(Loaded& l) {
    Font& f = l.fonts[0];
    TrueTypeWriterState state;
    state.font = f.font.get();
    state.instructionOptions = 0x3;
    buildControlValues(state);
    Retained fpgm(newFontProgram(state));
    Retained prep(newControlValueProgram(state));
    size_t bytes = 0;
    for (size_t k = 0; k < f.glyphs.size(); ++k) {
        TrueTypeGlyph glyph = l.glyphs[k];
        if (glyph.contourEnds.empty()) continue;
        Retained program(newGlyphProgram(glyph, f.glyphs[k].character, state));
        if (program) bytes += programByteCount(program.get());
    }
    return bytes;
}

void BM_AutoHintAndInstruct(benchmark::State& state, const char* which, const char* path) {
    Loaded& l = loaded(which, path);
    if (l.fonts.empty() || l.reference <= 0) {
        state.SkipWithError(l.reason.empty() ? "ttfautohint failed on the font" : l.reason.c_str());
        return;
    }
    Font& f = l.fonts[0];
    useFontEm(f.em);
    double total = 0, zones = 0;
    int64_t runs = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        unhint(f);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        autoHintFont(f.font.get(), kAutoHintTwoSweeps);
        bytes = instructAll(l);
        total += seconds(std::chrono::steady_clock::now() - start);
        ++runs;
        state.PauseTiming();
        // Heights alone, from statistics taken away again: the zone rebuilds of the pass.
        unhint(f);
        const auto zoneStart = std::chrono::steady_clock::now();
        for (Glyph& g : f.glyphs)
            if (g.code >= 0) updateZoneStatistics(g.character);
        zones += seconds(std::chrono::steady_clock::now() - zoneStart);
        state.ResumeTiming();
    }
    const double mean = total / std::max<int64_t>(1, runs);
    state.counters["glyphs"] = static_cast<double>(f.glyphs.size());
    state.counters["program_bytes"] = static_cast<double>(bytes);
    state.counters["ttfautohint_s"] = l.reference;
    state.counters["ours_s"] = mean;
    state.counters["ratio_vs_ttfautohint"] = mean / l.reference;
    state.counters["zone_share"] = zones / std::max(total, 1e-9);
    state.counters["peak_rss_mb"] = peakMegabytes();
}

BENCHMARK_CAPTURE(BM_AutoHintAndInstruct, DejaVuSans, "dejavu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_AutoHintAndInstruct, DejaVuSerif, "dejavuserif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
