// Automatic kerning and spacing of the 52 letters of Nimbus Sans (outlines_oracle.py's kernbench
// mode), beside the same job scripted with fontTools and numpy in the same run: the glyphs
// flattened through a pen, their band extents and the 2,704 minimum gaps, timed inside the script
// from glyphs already loaded (best of 5). Our run starts from a font already built.
//   BM_AutoKernLetters/0: both sets "A-Za-z", own settings, no pair limit, zone cache on, keep
//     existing off, lowercase-uppercase pairs kept (2,704 pairs); /1 skips them (2,028 pairs).
//     speedup_vs_numpy is the reference's time over ours; zone_share and distance_share are the
//     shares of our time that building the 52 zones and the 2,704 DistanceTo calls take alone.
//   BM_AutoSpaceLetters: spacing of the same letters (own settings, side bearings on) on a fresh
//     copy of the font each time; ratio_vs_kerning is its time over the kerning run's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "fontmodel/fonts/font.h"
#include "fontmodel/spacing/autokern.h"
#include "fontmodel/spacing/autospace.h"
#include "fontmodel/kerning/kernzone.h"
#include "fontmodel/model/tagged.h"
#include "runtime/containers/dict.h"
#include "tests/fontmodel/autokernoracle.h"

namespace {

struct Loaded {
    ObjRef font = kNullObject;
    autokernoracle::KernOracle oracle;
    std::string reason;
    double kernSeconds = 0;  // the last 2,704-pair run, per iteration
};

ObjRef loadFont(autokernoracle::KernOracle& oracle, std::string& reason) {
    ObjRef font = retain(sendClass(sel::Object::New, cls::OutlineFont));
    if (!autokernoracle::loadKernOracle(font, oracle, reason, "kernbench")) oracle.codes.clear();
    return font;
}

Loaded& loaded() {
    static Loaded data = [] {
        Loaded d;
        d.font = loadFont(d.oracle, d.reason);
        return d;
    }();
    return data;
}

void letterSettings(uint8_t* s, bool skipLowerUpper) {
    setDefaultAutoKernSettings(s);
    setSettingsShort(s, akset::Mode, akset::OwnMode);
    setSettingsShort(s, akset::LeftSet, 25 + 2);
    setSettingsShort(s, akset::RightSet, 31 + 2);
    setSettingsText(s, akset::LeftText, "A-Za-z");
    setSettingsText(s, akset::RightText, "A-Za-z");
    setSettingsShort(s, akset::PairLimit, akset::LimitOff);
    setSettingsShort(s, akset::ZoneCache, 1);
    s[akset::KeepExisting] = 0;
    s[akset::SkipLowerUpper] = skipLowerUpper;
}

void kernOnce(ObjRef font, const uint8_t* settings) {
    AutoKernRun kern;
    AutoKernState& state = kern.state;
    initAutoKernState(state, font);
    applyAutoKernSettings(settings, state);
    runAutoKern(settings, state, 2, 2);
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AutoKernLetters(benchmark::State& state) {
    Loaded& data = loaded();
    if (data.oracle.codes.empty()) {
        state.SkipWithError(data.reason.c_str());
        return;
    }
    const bool skip = state.range(0) != 0;
    uint8_t settings[kAutoKernSettingsSize];
    letterSettings(settings, skip);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        kernOnce(data.font, settings);
        total += seconds(start);
    }
    const double perRun = total / static_cast<double>(state.iterations());
    const double pairs = skip ? 2028 : 2704;
    if (!skip) data.kernSeconds = perRun;

    // The zones alone, and the gaps alone over zones already built.
    std::vector<ObjRef> characters;
    for (int32_t code : data.oracle.codes) characters.push_back(characterForCode(data.font, code));
    const auto zoneStart = std::chrono::steady_clock::now();
    std::vector<Retained> zones;
    for (ObjRef ch : characters) zones.emplace_back(kernZoneFromCharacter(ch));
    const double zoneSeconds = seconds(zoneStart);
    const auto gapStart = std::chrono::steady_clock::now();
    Fixed sum = 0;
    for (const Retained& l : zones)
        for (const Retained& r : zones) {
            KernGapResult result{};
            sum += send(sel::KernZone::DistanceTo, l.get(), r.get(), &result);
        }
    benchmark::DoNotOptimize(sum);
    const double gapSeconds = seconds(gapStart);

    state.counters["pairs"] = pairs;
    state.counters["us_per_pair"] = perRun / pairs * 1e6;
    state.counters["reference_ms"] = data.oracle.referenceSeconds * 1e3;
    state.counters["speedup_vs_numpy"] = data.oracle.referenceSeconds / perRun;
    state.counters["zone_share"] = zoneSeconds / perRun;
    state.counters["distance_share"] = gapSeconds * (pairs / 2704) / perRun;
}
BENCHMARK(BM_AutoKernLetters)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AutoSpaceLetters(benchmark::State& state) {
    Loaded& data = loaded();
    if (data.oracle.codes.empty()) {
        state.SkipWithError(data.reason.c_str());
        return;
    }
    uint8_t settings[kAutoSpaceSettingsSize];
    setDefaultAutoSpaceSettings(settings);
    setSettingsShort(settings, akset::Mode, akset::OwnMode);
    setSettingsShort(settings, akset::LeftSet, 9 + 2);
    setSettingsShort(settings, akset::RightSet, 15 + 2);
    settings[kSpaceSideBearingsOffset] = 1;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        autokernoracle::KernOracle oracle;
        std::string reason;
        Retained font(loadFont(oracle, reason));
        release(font.get());  // loadFont retained it for its caller
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        AutoKernRun kern;
        initAutoKernState(kern.state, font.get());
        runAutoSpace(kern.state, settings);
        total += seconds(start);
    }
    const double perRun = total / static_cast<double>(state.iterations());
    if (data.kernSeconds == 0) {
        uint8_t k[kAutoKernSettingsSize];
        letterSettings(k, false);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) kernOnce(data.font, k);
        data.kernSeconds = seconds(start) / 5;
    }
    state.counters["ratio_vs_kerning"] = perRun / data.kernSeconds;
}
BENCHMARK(BM_AutoSpaceLetters)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
