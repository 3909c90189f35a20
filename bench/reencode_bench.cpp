// Renumbering DejaVu Sans (GenericFont::Reencode with a recode map that names every character,
// each to its own code) beside building a character table of the same characters alone (a new
// LODict from each code to its character). The counter ratio_vs_table is how many times longer
// the renumbering takes.
//
// The renumbering is also set beside FontForge giving the same font (the whole of DejaVu Sans, its
// 6,253 glyphs against our first 3,000) the "UnicodeBmp" encoding, which places every glyph by its
// code, in turns in the same run (python3-fontforge, timed inside Python; bench/peer.h).
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/benchsupport.h"
#include "bench/peer.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/selectors.h"
#include "runtime/containers/dict.h"
#include "tests/fontmodel/oraclefont.h"

namespace {

struct Loaded {
    ObjRef font = kNullObject;
    ObjRef map = kNullObject;
    oraclefont::OracleFont oracle;
    std::string reason;
};

Loaded& loaded() {
    static Loaded data = [] {
        Loaded d;
        d.font = retain(sendClass(sel::Object::New, cls::OutlineFont));
        if (!oraclefont::loadOracleFont(d.font, d.oracle, d.reason)) {
            d.oracle.glyphs = 0;
            return d;
        }
        d.map = retain(sendClass(sel::Object::New, cls::LLDict));
        const ObjRef table = fontCharacterTable(d.font);
        for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i)
            send(sel::Dict::SetValueForKey, d.map, dictKeyAt(table, i), dictKeyAt(table, i));
        return d;
    }();
    return data;
}

double gTableSeconds = 0;  // the reference's time per run, once measured

double buildTableOnce(ObjRef font) {
    const auto start = std::chrono::steady_clock::now();
    const ObjRef old = fontCharacterTable(font);
    Retained table(sendClass(sel::Object::New, cls::LODict));
    const int32_t n = send(sel::Dict::EntryCount, old);
    for (int32_t i = 0; i < n; ++i) send(sel::LODict::SetValueForKey, table.get(), dictKeyAt(old, i), dictObjectAt(old, i));
    benchmark::DoNotOptimize(table.get());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BuildCharacterTable(benchmark::State& state) {
    Loaded& data = loaded();
    if (data.oracle.glyphs == 0) {
        state.SkipWithError(data.reason.c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state) seconds += buildTableOnce(data.font);
    gTableSeconds = seconds / static_cast<double>(state.iterations());
    state.counters["characters"] = send(sel::Dict::EntryCount, fontCharacterTable(data.font));
}
BENCHMARK(BM_BuildCharacterTable)->Unit(benchmark::kMillisecond);

void BM_Reencode(benchmark::State& state) {
    Loaded& data = loaded();
    if (data.oracle.glyphs == 0) {
        state.SkipWithError(data.reason.c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        send(sel::GenericFont::Reencode, data.font, data.map, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["characters"] = send(sel::Dict::EntryCount, fontCharacterTable(data.font));
    if (gTableSeconds > 0)
        state.counters["ratio_vs_table"] = seconds / static_cast<double>(state.iterations()) / gTableSeconds;
}
BENCHMARK(BM_Reencode)->Unit(benchmark::kMillisecond);

void BM_ReencodeBesideFontForge(benchmark::State& state) {
    Loaded& data = loaded();
    if (data.oracle.glyphs == 0) {
        state.SkipWithError(data.reason.c_str());
        return;
    }
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request = "fontforge-reencode /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    peers.ask(request);  // untimed: FontForge opens the font
    benchpeer::Turns turns;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] { send(sel::GenericFont::Reencode, data.font, data.map, 0); });
        state.PauseTiming();
        const double peer = peers.askMilliseconds(request);
        if (peer > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = benchsupport::peakMegabytes();
    state.SetLabel(turns.ours.empty() ? std::string("FontForge did not answer (python3-fontforge)")
                                      : turns.report(state, "fontforge"));
}
BENCHMARK(BM_ReencodeBesideFontForge)->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace
