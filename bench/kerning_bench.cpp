// Kerning zones and font blending over real outlines (tests/geometry/outlines_oracle.py: the first
// 600 glyphs of Nimbus Sans), each beside a reference in the same run:
//   - zones of every glyph against flattening the same outlines with flattenCubic into a plain
//     array (the counter ratio_vs_flatten is how many times slower the zones are);
//   - KernZone::DistanceTo over the 2,704 pairs of the 52 letters (time per pair);
//   - blending two compatible fonts (the second a scaled copy of the first) at 50 % against
//     Object::Copy of the same contours (the blend copies each contour of the first font), and
//     beside FontForge blending the first 600 glyphs of NimbusSans-Regular with a copy of them
//     scaled by 1.25 at 50 % (interpolateFonts), in turns in the same run (python3-fontforge,
//     timed inside Python; bench/peer.h).
// The zones and the pair distances have no peer doing the same work: FontForge's autoKern measures
// pairs its own way, through a kerning lookup, and gives no distances to compare.
#include <benchmark/benchmark.h>

#include "bench/benchsupport.h"
#include "bench/peer.h"

#include <chrono>
#include <vector>

#include "fontmodel/blending/blending.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/kerning/kernrecords.h"
#include "fontmodel/kerning/kernzone.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/math/flatten.h"
#include "geometry/paths/pathbase.h"
#include "geometry/paths/pathwalk.h"
#include "runtime/containers/dict.h"
#include "runtime/core/fixed.h"
#include "tests/fontmodel/oraclefont.h"

namespace {

struct Loaded {
    ObjRef font = kNullObject;
    ObjRef scaled = kNullObject;  // every outline scaled by 1.1
    std::vector<ObjRef> characters;
    std::vector<ObjRef> letters;
    oraclefont::OracleFont oracle;
    std::string reason;
};

Loaded& loaded() {
    static Loaded data = [] {
        Loaded d;
        d.font = retain(sendClass(sel::Object::New, cls::OutlineFont));
        if (!oraclefont::loadOracleFont(d.font, d.oracle, d.reason, "sans")) {
            d.oracle.glyphs = 0;
            return d;
        }
        d.scaled = retain(sendClass(sel::Object::New, cls::OutlineFont));
        const ObjRef table = fontCharacterTable(d.font);
        for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
            const ObjRef ch = dictObjectAt(table, i);
            d.characters.push_back(ch);
            const int32_t code = tagLong(ch, tag::Code);
            if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z')) d.letters.push_back(ch);
            const ObjRef copy = send(sel::GenericFont::CharacterForCode, d.scaled, code, nullptr, true);
            putFixed(copy, tag::Width, 0, tagFixed(ch, tag::Width));
            const ObjRef members = send(sel::GenericCompPath::Members, characterOutline(copy));
            const ObjRef source = send(sel::GenericCompPath::Members, characterOutline(ch));
            for (int32_t m = 0; m < send(sel::MList::ObjectCount, source); ++m) {
                const ObjRef path = send(sel::Object::Copy, ObjRef{send(sel::Array::ElementAt, source, m)});
                send(sel::GenericPath::Scale, path, fixedFromRaw(0x11999), fixedFromRaw(0x11999));
                send(sel::Atom::Append, members, path);
            }
        }
        return d;
    }();
    return data;
}

bool ready(benchmark::State& state) {
    if (loaded().oracle.glyphs > 0) return true;
    state.SkipWithError(loaded().reason.c_str());
    return false;
}

double zonesAll() {
    const auto start = std::chrono::steady_clock::now();
    for (ObjRef ch : loaded().characters) {
        const ObjRef zone = kernZoneFromCharacter(ch);
        benchmark::DoNotOptimize(zone);
        release(retain(zone));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <bool kUserUnits>
double flattenAll(std::vector<FixedPoint>& points);

// Each iteration times the zones and the user-unit flattening back to back, so that the ratio is
// read under the same load.
void BM_ZonesOf600Glyphs(benchmark::State& state) {
    if (!ready(state)) return;
    std::vector<FixedPoint> points;
    double zones = 0, flatten = 0;
    for (auto _ : state) {
        zones += zonesAll();
        state.PauseTiming();
        flatten += flattenAll<true>(points);
        state.ResumeTiming();
    }
    state.counters["glyphs"] = static_cast<double>(loaded().characters.size());
    state.counters["ratio_vs_flatten"] = flatten > 0 ? zones / flatten : 0;
}
BENCHMARK(BM_ZonesOf600Glyphs)->Unit(benchmark::kMillisecond);

// The references: the same walk, every curve flattened with flattenCubic, the points appended to
// a plain array; as the zones flatten (in user units, converted there and back: the counter
// ratio_vs_flatten is taken against this one) and in internal units as stored.
struct FlattenWalker : PathWalker {
    std::vector<FixedPoint>* points;
};

template <bool kUserUnits>
void flattenCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
    FixedPoint out[kFlattenMaxPoints];
    auto& points = *static_cast<FlattenWalker*>(w)->points;
    if (!kUserUnits) {
        const int32_t n = flattenCubic(out, w->current.x, w->current.y, c1x, c1y, c2x, c2y, x, y);
        points.insert(points.end(), out, out + n);
        return;
    }
    const int32_t n = flattenCubic(out, toUserUnits(w->current.x), toUserUnits(w->current.y), toUserUnits(c1x),
                                   toUserUnits(c1y), toUserUnits(c2x), toUserUnits(c2y), toUserUnits(x), toUserUnits(y));
    for (int32_t i = 0; i < n; ++i) points.push_back({fromUserUnits(out[i].x), fromUserUnits(out[i].y)});
}

template <bool kUserUnits>
double flattenAll(std::vector<FixedPoint>& points) {
    const auto start = std::chrono::steady_clock::now();
    for (ObjRef ch : loaded().characters) {
        points.clear();
        FlattenWalker walker;
        const ObjRef outline = characterOutline(ch);
        initPathWalker(outline, walker, nullptr);
        walker.points = &points;
        walker.move = [](Fixed x, Fixed y, PathWalker* w) { static_cast<FlattenWalker*>(w)->points->push_back({x, y}); };
        walker.line = walker.move;
        walker.curve = &flattenCurve<kUserUnits>;
        iterateSegments(outline, walker);
        benchmark::DoNotOptimize(points.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FlattenReferenceUserUnits(benchmark::State& state) {
    if (!ready(state)) return;
    std::vector<FixedPoint> points;
    for (auto _ : state) flattenAll<true>(points);
}
BENCHMARK(BM_FlattenReferenceUserUnits)->Unit(benchmark::kMillisecond);

void BM_FlattenReferenceInternalUnits(benchmark::State& state) {
    if (!ready(state)) return;
    std::vector<FixedPoint> points;
    for (auto _ : state) flattenAll<false>(points);
}
BENCHMARK(BM_FlattenReferenceInternalUnits)->Unit(benchmark::kMillisecond);

void BM_DistanceToLetterPairs(benchmark::State& state) {
    if (!ready(state)) return;
    std::vector<Retained> zones;
    for (ObjRef ch : loaded().letters) zones.emplace_back(kernZoneFromCharacter(ch));
    int64_t pairs = 0;
    for (auto _ : state)
        for (const Retained& left : zones)
            for (const Retained& right : zones) {
                KernGapResult result{};
                benchmark::DoNotOptimize(send(sel::KernZone::DistanceTo, left.get(), right.get(), &result));
                ++pairs;
            }
    state.counters["pairs"] = static_cast<double>(zones.size() * zones.size());
    state.counters["per_pair"] = benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DistanceToLetterPairs)->Unit(benchmark::kMillisecond);

void BM_Blend600Glyphs(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        Retained destination(sendClass(sel::Object::New, cls::OutlineFont));
        BlendContext context{};
        context.settings = BlendSettings{fixedFromInt(50), false, false, false, kBlendAllCharacters};
        state.ResumeTiming();
        blendFonts(loaded().font, loaded().scaled, destination.get(), kNullObject, context);
        state.PauseTiming();
        if (context.status != 0) state.SkipWithError("a character could not be blended");
        destination = Retained();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Blend600Glyphs)->Unit(benchmark::kMillisecond);

void BM_BlendBesideFontForge(benchmark::State& state) {
    if (!ready(state)) return;
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request = "fontforge-blend /usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1 600";
    peers.ask(request);  // untimed: FontForge makes and opens the two fonts
    benchpeer::Turns turns;
    for (auto _ : state) {
        Retained destination(sendClass(sel::Object::New, cls::OutlineFont));
        BlendContext context{};
        context.settings = BlendSettings{fixedFromInt(50), false, false, false, kBlendAllCharacters};
        const double ours = benchpeer::timed(
            [&] { blendFonts(loaded().font, loaded().scaled, destination.get(), kNullObject, context); });
        state.PauseTiming();
        if (context.status != 0) state.SkipWithError("a character could not be blended");
        const double peer = peers.askMilliseconds(request);
        if (peer > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = benchsupport::peakMegabytes();
    state.SetLabel(turns.ours.empty() ? std::string("FontForge did not answer (python3-fontforge)")
                                      : turns.report(state, "fontforge"));
}
BENCHMARK(BM_BlendBesideFontForge)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_CopyOutlinesReference(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state)
        for (ObjRef ch : loaded().characters) {
            const ObjRef members = send(sel::GenericCompPath::Members, characterOutline(ch));
            for (int32_t m = 0; m < send(sel::MList::ObjectCount, members); ++m) {
                Retained copy(send(sel::Object::Copy, ObjRef{send(sel::Array::ElementAt, members, m)}));
                benchmark::DoNotOptimize(copy.get());
            }
        }
}
BENCHMARK(BM_CopyOutlinesReference)->Unit(benchmark::kMillisecond);

}  // namespace
