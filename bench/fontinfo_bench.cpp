// The font statistics (the outline tops and bottoms, widths and Unicode range that several
// font-information defaults need) over the first 3000 glyphs of DejaVu Sans with every
// character's bounds cache cleared, beside fontTools computing the same figures (BoundsPen,
// hmtx) in the same run through tests/geometry/outlines_oracle.py. The counter speedup_vs_fontTools
// is how many times faster the statistics are.
#include <benchmark/benchmark.h>

#include <chrono>

#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/fonts/fontinfo.h"
#include "runtime/containers/dict.h"
#include "tests/fontmodel/oraclefont.h"

namespace {

struct Loaded {
    ObjRef font = kNullObject;
    oraclefont::OracleFont oracle;
    std::string reason;
};

Loaded& loaded() {
    static Loaded data = [] {
        Loaded d;
        d.font = retain(sendClass(sel::Object::New, cls::OutlineFont));
        if (!oraclefont::loadOracleFont(d.font, d.oracle, d.reason)) d.oracle.glyphs = 0;
        return d;
    }();
    return data;
}

void clearBoundsCaches(ObjRef font) {
    const ObjRef table = fontCharacterTable(font);
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) clearTagBits(dictObjectAt(table, i), tag::CacheFlags, kBoundsValid);
}

void BM_FontStatistics(benchmark::State& state) {
    Loaded& data = loaded();
    if (data.oracle.glyphs == 0) {
        state.SkipWithError(data.reason.c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearBoundsCaches(data.font);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        FontStatistics s;
        gatherFontStatistics(data.font, s);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(s.top);
    }
    state.counters["glyphs"] = data.oracle.glyphs;
    state.counters["speedup_vs_fontTools"] = data.oracle.referenceSeconds / (seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FontStatistics)->Unit(benchmark::kMillisecond);

// fontTools' figures over the same glyphs, one pass timed by the script.
void BM_FontStatisticsReference_fontTools(benchmark::State& state) {
    Loaded& data = loaded();
    if (data.oracle.glyphs == 0) {
        state.SkipWithError(data.reason.c_str());
        return;
    }
    for (auto _ : state) state.SetIterationTime(data.oracle.referenceSeconds);
}
BENCHMARK(BM_FontStatisticsReference_fontTools)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
