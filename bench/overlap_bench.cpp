// Overlap merging and direction correction over every glyph of NimbusSans-Regular (and of TeX
// Gyre Pagella and DejaVu Sans), alone and with copies shifted by (30, 30) and (30, 0) font
// units, beside booleanOperations' removeOverlap over the same outlines, timed in the same run by
// tests/outlineops/overlap_oracle.py (its overlap calls only). speedup_vs_booleanOperations is
// how many times faster the merge is per glyph; ms_per_1000_glyphs is the merge's time for a
// thousand of the outlines; peak_chunks is the most engine chunks one glyph needed. The letters A-Z
// and a-z, each as 1, 4 and 16 copies of itself moved apart, and the Nimbus glyphs with their
// shifted copies, are merged in turns with booleanOperations' removeOverlap of the same outlines
// (bench/peers.py), each side in CPU time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

#include "bench/peer.h"
#include "geometry/editing/selection.h"
#include "geometry/paths/comppath.h"
#include "outlineops/engine/engineheap.h"
#include "outlineops/operations/contourops.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/fixedtesting.h"
#include "tests/support/outlinetext.h"

namespace {

using fixedtesting::U;

struct Glyphs {
    std::vector<ObjRef> plain, pairs;
    double plainSeconds = 0, pairsSeconds = 0;
    std::string reason;
};

// The outlines of blocks that start with a line whose first word is header ("pair", "copies");
// headers, when given, receives each block's header line.
std::vector<ObjRef> readOutlines(const std::vector<std::string>& lines, const std::string& header = "pair",
                                 std::vector<std::string>* headers = nullptr) {
    std::vector<ObjRef> out;
    outlinetext::ContourReader reader(U, true);
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == header) {
            if (headers) headers->push_back(line);
            out.push_back(retain(sendClass(sel::Object::New, cls::CompPath)));
            reader.reset();
        } else if (!out.empty()) {
            reader.read(op, in, compositeMembers(out.back()));
        }
    }
    return out;
}

// A composite with copies of the outline's contours.
ObjRef copyOutline(ObjRef outline, int32_t count = -1) {
    const ObjRef list = compositeMembers(outline);
    const int32_t n = count < 0 ? static_cast<int32_t>(send(sel::MList::ObjectCount, list)) : count;
    ObjRef copy = sendClass(sel::Object::New, cls::CompPath);
    for (int32_t k = 0; k < n; ++k) {
        NewObject member(send(sel::Object::Copy, ObjRef{send(sel::Array::ElementAt, list, k)}));
        send(sel::Atom::Append, compositeMembers(copy), member.get());
        member.take();
    }
    return copy;
}

// The pairs and booleanOperations' timings of a font ("nimbus", "pagella" or "dejavu").
Glyphs& glyphs(const std::string& font = "nimbus") {
    static std::map<std::string, Glyphs> cache;
    auto found = cache.find(font);
    if (found != cache.end()) return found->second;
    Glyphs& g = cache[font];
    const std::string suffix = font == "nimbus" ? "" : " " + font;
    std::vector<std::string> lines, timing;
    if (!oracletesting::runOracleScript("overlap_oracle.py", "pairs" + suffix, lines, g.reason, "outlineops")) return g;
    if (!oracletesting::runOracleScript("overlap_oracle.py", "timing" + suffix, timing, g.reason, "outlineops")) return g;
    g.pairs = readOutlines(lines);
    for (const std::string& line : timing) {
        std::istringstream in(line);
        std::string word, what;
        double seconds = 0;
        in >> word >> what >> seconds;
        if (what == "booleanOperations_plain") g.plainSeconds = seconds;
        if (what == "booleanOperations_pairs") g.pairsSeconds = seconds;
    }
    return g;
}

// The first half of each pair's contours is the glyph itself.
std::vector<ObjRef>& plainGlyphs(const std::string& font = "nimbus") {
    static std::map<std::string, std::vector<ObjRef>> cache;
    auto found = cache.find(font);
    if (found != cache.end()) return found->second;
    std::vector<ObjRef>& out = cache[font];
    const std::vector<ObjRef>& pairs = glyphs(font).pairs;
    for (size_t i = 0; i < pairs.size(); i += 2) {
        const int32_t n = send(sel::MList::ObjectCount, compositeMembers(pairs[i]));
        out.push_back(retain(copyOutline(pairs[i], n / 2)));
    }
    return out;
}

void runMerge(benchmark::State& state, const std::vector<ObjRef>& outlines, double referenceSeconds,
              const std::string& font = "nimbus") {
    if (outlines.empty()) {
        state.SkipWithError(glyphs(font).reason.c_str());
        return;
    }
    double seconds = 0;
    int32_t peak = 0;
    for (auto _ : state) {
        for (ObjRef o : outlines) {
            state.PauseTiming();
            Retained copy(copyOutline(o));
            resetEnginePeakChunkCount();
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            mergeOverlappingContours(copy.get(), FillRule::kNonzero);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            peak = std::max(peak, enginePeakChunkCount());
        }
    }
    const double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["glyphs"] = static_cast<double>(outlines.size());
    state.counters["ms_per_1000_glyphs"] = 1e6 * perRun / static_cast<double>(outlines.size());
    state.counters["peak_chunks"] = peak;
    state.counters["speedup_vs_booleanOperations"] = referenceSeconds / perRun;
}

void BM_RemoveOverlapPlain(benchmark::State& state) { runMerge(state, plainGlyphs(), glyphs().plainSeconds); }
BENCHMARK(BM_RemoveOverlapPlain)->Unit(benchmark::kMillisecond);

// Every Nimbus glyph with each of its shifted copies, ours and booleanOperations' removeOverlap
// of the same outlines in turns (one of each an iteration), each side in CPU time.
void BM_RemoveOverlapShiftedPairs(benchmark::State& state) {
    const std::vector<ObjRef>& outlines = glyphs().pairs;
    if (outlines.empty()) {
        state.SkipWithError(glyphs().reason.c_str());
        return;
    }
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request = "booleanoperations-pairs";
    peers.ask(request);  // untimed: the peer draws its glyphs and runs once
    benchpeer::Turns turns;
    std::vector<double> perThousand;
    int32_t peak = 0;
    for (auto _ : state) {
        double ours = 0;
        for (ObjRef o : outlines) {
            state.PauseTiming();
            Retained copy(copyOutline(o));
            resetEnginePeakChunkCount();
            state.ResumeTiming();
            ours += benchpeer::timed([&] { mergeOverlappingContours(copy.get(), FillRule::kNonzero); });
            peak = std::max(peak, enginePeakChunkCount());
        }
        perThousand.push_back(1000 * ours / static_cast<double>(outlines.size()));
        state.PauseTiming();
        const double peer = peers.askMilliseconds(request);
        if (peer > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    std::sort(perThousand.begin(), perThousand.end());
    state.counters["glyphs"] = static_cast<double>(outlines.size());
    state.counters["ms_per_1000_glyphs"] = perThousand[perThousand.size() / 2];
    state.counters["ms_per_1000_glyphs_min"] = perThousand.front();
    state.counters["ms_per_1000_glyphs_max"] = perThousand.back();
    state.counters["peak_chunks"] = peak;
    state.SetLabel(turns.ours.empty() ? std::string("booleanOperations did not answer (python3-booleanoperations)")
                                      : turns.report(state, "booleanOperations"));
}
BENCHMARK(BM_RemoveOverlapShiftedPairs)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same over TeX Gyre Pagella and DejaVu Sans (its quadratics raised to cubics).
void BM_RemoveOverlapFont(benchmark::State& state, const char* font, bool shifted) {
    runMerge(state, shifted ? glyphs(font).pairs : plainGlyphs(font),
             shifted ? glyphs(font).pairsSeconds : glyphs(font).plainSeconds, font);
}
BENCHMARK_CAPTURE(BM_RemoveOverlapFont, PagellaPlain, "pagella", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RemoveOverlapFont, PagellaShiftedPairs, "pagella", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RemoveOverlapFont, DejaVuSansPlain, "dejavu", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RemoveOverlapFont, DejaVuSansShiftedPairs, "dejavu", true)->Unit(benchmark::kMillisecond);

void BM_RemoveOverlapReference_booleanOperations(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(glyphs().plainSeconds);
}
BENCHMARK(BM_RemoveOverlapReference_booleanOperations)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The letters as 1, 4 and 16 copies (overlap_oracle.py copies), by the count of copies.
struct LetterCopies {
    std::map<int64_t, std::vector<ObjRef>> byCount;
    std::string reason;
};

LetterCopies& letterCopies() {
    static LetterCopies copies;
    static bool read = false;
    if (read) return copies;
    read = true;
    std::vector<std::string> lines, headers;
    if (!oracletesting::runOracleScript("overlap_oracle.py", "copies", lines, copies.reason, "outlineops")) return copies;
    const std::vector<ObjRef> outlines = readOutlines(lines, "copies", &headers);
    for (size_t i = 0; i < outlines.size(); ++i) {
        std::istringstream in(headers[i]);
        std::string word, name;
        int64_t count = 0;
        in >> word >> name >> count;
        copies.byCount[count].push_back(outlines[i]);
    }
    return copies;
}

// Overlap removal cost grows with the contours of a glyph: each letter as 1, 4 and 16 copies,
// ours and booleanOperations' in turns (one of each an iteration).
void BM_RemoveOverlapLetterCopies(benchmark::State& state) {
    const int64_t count = state.range(0);
    LetterCopies& copies = letterCopies();
    const std::vector<ObjRef>& outlines = copies.byCount[count];
    if (outlines.empty()) {
        state.SkipWithError(copies.reason.empty() ? "no letters" : copies.reason.c_str());
        return;
    }
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request = "booleanoperations-copies " + std::to_string(count);
    peers.ask(request);  // untimed: the peer draws its glyphs and runs once
    benchpeer::Turns turns;
    int64_t contours = 0;
    for (ObjRef o : outlines) contours += send(sel::MList::ObjectCount, compositeMembers(o));
    for (auto _ : state) {
        double ours = 0;
        for (ObjRef o : outlines) {
            Retained copy(copyOutline(o));
            ours += benchpeer::timed([&] { mergeOverlappingContours(copy.get(), FillRule::kNonzero); });
        }
        state.PauseTiming();
        const double peer = peers.askMilliseconds(request);
        if (peer > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    state.counters["glyphs"] = static_cast<double>(outlines.size());
    state.counters["contours"] = static_cast<double>(contours);
    state.SetLabel(std::to_string(count) + (count == 1 ? " copy: " : " copies: ") +
                   (turns.ours.empty() ? std::string("booleanOperations did not answer (python3-booleanoperations)")
                                       : turns.report(state, "booleanOperations")));
}
BENCHMARK(BM_RemoveOverlapLetterCopies)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CorrectDirections(benchmark::State& state) {
    const std::vector<ObjRef>& outlines = plainGlyphs();
    if (outlines.empty()) {
        state.SkipWithError(glyphs().reason.c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        for (ObjRef o : outlines) {
            state.PauseTiming();
            Retained copy(copyOutline(o));
            send(sel::GenericPath::ReversePath, copy.get());
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            correctDirections(copy.get());
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    state.counters["glyphs"] = static_cast<double>(outlines.size());
    state.counters["ms_per_glyph"] = 1000 * seconds / static_cast<double>(state.iterations()) / outlines.size();
}
BENCHMARK(BM_CorrectDirections)->Unit(benchmark::kMillisecond);

}  // namespace
