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
#include <cinttypes>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

#include "bench/peer.h"
#include "geometry/editing/selection.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathwalk.h"
#include "outlineops/engine/engineheap.h"
#include "outlineops/operations/contourops.h"
#include "runtime/core/failure.h"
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

// The pairs of a font ("nimbus", "pagella" or "dejavu").
Glyphs& glyphs(const std::string& font = "nimbus") {
    static std::map<std::string, Glyphs> cache;
    auto found = cache.find(font);
    if (found != cache.end()) return found->second;
    Glyphs& g = cache[font];
    const std::string suffix = font == "nimbus" ? "" : " " + font;
    std::vector<std::string> lines;
    if (oracletesting::runOracleScript("overlap_oracle.py", "pairs" + suffix, lines, g.reason, "outlineops")) g.pairs = readOutlines(lines);
    return g;
}

// The pairs with booleanOperations' timings of the font, which take the peer a while: read only
// by the benchmarks that report them.
Glyphs& timedGlyphs(const std::string& font = "nimbus") {
    static std::map<std::string, bool> timed;
    Glyphs& g = glyphs(font);
    if (g.pairs.empty() || timed[font]) return g;
    timed[font] = true;
    const std::string suffix = font == "nimbus" ? "" : " " + font;
    std::vector<std::string> timing;
    if (!oracletesting::runOracleScript("overlap_oracle.py", "timing" + suffix, timing, g.reason, "outlineops")) return g;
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

void BM_RemoveOverlapPlain(benchmark::State& state) { runMerge(state, plainGlyphs(), timedGlyphs().plainSeconds); }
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
             shifted ? timedGlyphs(font).pairsSeconds : timedGlyphs(font).plainSeconds, font);
}
BENCHMARK_CAPTURE(BM_RemoveOverlapFont, PagellaPlain, "pagella", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RemoveOverlapFont, PagellaShiftedPairs, "pagella", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RemoveOverlapFont, DejaVuSansPlain, "dejavu", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RemoveOverlapFont, DejaVuSansShiftedPairs, "dejavu", true)->Unit(benchmark::kMillisecond);

void BM_RemoveOverlapReference_booleanOperations(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(timedGlyphs().plainSeconds);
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

// ---- Result hashes ----
// A fingerprint of what the merge makes of many outlines under both fill rules: random sets
// (crossing polygons and curves, copies moved by whole, half and odd amounts, copies run the other
// way), every glyph of the three fonts alone and with its shifted copies, the Nimbus glyphs over
// copies moved by one unit, and the letters as 1, 4 and 16 copies. Work on the merge's speed
// must leave every hash as it was; run with --benchmark_filter=ResultHashes.

// FNV-1a over 32-bit words.
struct ResultHash {
    uint64_t value = 14695981039346656037ull;
    int64_t failures = 0;
    void add(uint32_t word) {
        for (int i = 0; i < 4; ++i) {
            value ^= (word >> (8 * i)) & 0xFF;
            value *= 1099511628211ull;
        }
    }
    void add(Fixed v) { add(static_cast<uint32_t>(fixedRaw(v))); }
};

struct HashWalker : PathWalker {
    ResultHash* hash;
};

void hashOutline(ObjRef outline, ResultHash& hash) {
    HashWalker w{};
    initPathWalker(outline, w, nullptr);
    w.hash = &hash;
    w.move = [](Fixed x, Fixed y, PathWalker* pw) {
        ResultHash& h = *static_cast<HashWalker*>(pw)->hash;
        h.add(uint32_t{1});
        h.add(x);
        h.add(y);
    };
    w.line = [](Fixed x, Fixed y, PathWalker* pw) {
        ResultHash& h = *static_cast<HashWalker*>(pw)->hash;
        h.add(uint32_t{2});
        h.add(x);
        h.add(y);
    };
    w.curve = [](Fixed a, Fixed b, Fixed c, Fixed d, Fixed x, Fixed y, PathWalker* pw) {
        ResultHash& h = *static_cast<HashWalker*>(pw)->hash;
        h.add(uint32_t{3});
        for (Fixed v : {a, b, c, d, x, y}) h.add(v);
    };
    w.close = [](PathWalker* pw) { static_cast<HashWalker*>(pw)->hash->add(uint32_t{4}); };
    iterateSegments(outline, w);
    hash.add(uint32_t{5});
}

// Merges a copy of each outline under the rule into the hash; a failure adds its code.
void hashMerges(const std::vector<ObjRef>& outlines, FillRule rule, ResultHash& hash) {
    for (ObjRef o : outlines) {
        Retained copy(copyOutline(o));
        Failure failure{};
        if (tryWithFailureFrame([&] { mergeOverlappingContours(copy.get(), rule); }, &failure)) {
            hashOutline(copy.get(), hash);
        } else {
            ++hash.failures;
            hash.add(uint32_t{6});
            hash.add(static_cast<uint32_t>(failure.code));
        }
    }
}

// Random outlines as oracle text, from a fixed seed: each set holds a few contours (star-shaped
// or crossing themselves, of lines and curves, on a grid of 1/64 unit) and often copies of them
// moved, some run the other way.
std::vector<ObjRef> randomOutlines(size_t count) {
    std::mt19937_64 random(0x6f7665726c6170ull);
    const auto below = [&](uint64_t n) { return static_cast<int64_t>(random() % n); };
    const auto coordinate = [&](int64_t units) { return static_cast<double>(below(units * 64)) / 64; };
    std::vector<std::string> lines;
    for (size_t set = 0; set < count; ++set) {
        lines.push_back("pair random");
        const int64_t contours = 1 + below(4);
        for (int64_t k = 0; k < contours; ++k) {
            const int64_t n = 3 + below(7);
            const bool star = below(3) != 0;
            const double cx = coordinate(600), cy = coordinate(600), radius = 20 + coordinate(300);
            std::vector<std::pair<double, double>> points;
            for (int64_t i = 0; i < n; ++i) {
                if (star) {
                    const double angle = 2 * 3.141592653589793 * (static_cast<double>(i) + coordinate(1) * 0.8) / static_cast<double>(n);
                    const double r = radius * (0.3 + 0.7 * coordinate(1));
                    points.push_back({std::round((cx + r * std::cos(angle)) * 64) / 64, std::round((cy + r * std::sin(angle)) * 64) / 64});
                } else {
                    points.push_back({coordinate(800), coordinate(800)});
                }
            }
            std::vector<std::string> contour;
            const auto text = [](double v) {
                char b[32];
                std::snprintf(b, sizeof b, "%.6f", v);
                return std::string(b);
            };
            contour.push_back("M " + text(points[0].first) + " " + text(points[0].second));
            for (int64_t i = 1; i <= n; ++i) {
                const auto [x0, y0] = points[static_cast<size_t>(i - 1)];
                const auto [x, y] = points[static_cast<size_t>(i % n)];
                if (below(2) == 0) {
                    contour.push_back("L " + text(x) + " " + text(y));
                } else {
                    const double bend = 60;
                    contour.push_back("C " + text(std::round((x0 + (x - x0) / 3 + coordinate(2 * bend) - bend) * 64) / 64) + " " +
                                      text(std::round((y0 + (y - y0) / 3 + coordinate(2 * bend) - bend) * 64) / 64) + " " +
                                      text(std::round((x0 + 2 * (x - x0) / 3 + coordinate(2 * bend) - bend) * 64) / 64) + " " +
                                      text(std::round((y0 + 2 * (y - y0) / 3 + coordinate(2 * bend) - bend) * 64) / 64) + " " +
                                      text(x) + " " + text(y));
                }
            }
            contour.push_back("Z");
            lines.insert(lines.end(), contour.begin(), contour.end());
            // A copy moved by a whole, a half, an odd or no amount, sometimes run the other way.
            const int64_t copies = below(3);
            for (int64_t c = 0; c < copies; ++c) {
                const double shifts[] = {0, 1, 0.5, 30, 1.0 / 64, 7.25};
                const double dx = shifts[below(6)], dy = below(2) == 0 ? 0 : shifts[below(6)];
                const bool reversed = below(4) == 0;
                std::vector<std::string> moved;
                for (const std::string& line : contour) {
                    std::istringstream in(line);
                    std::string op;
                    in >> op;
                    std::string out = op;
                    double v = 0;
                    for (int i = 0; in >> v; ++i) out.append(" ").append(text(v + (i % 2 == 0 ? dx : dy)));
                    moved.push_back(out);
                }
                if (reversed) {
                    // The same points the other way round: the ends walk back, a curve's controls swap.
                    std::vector<std::string> back;
                    std::vector<std::vector<double>> values;
                    std::vector<std::string> ops;
                    for (const std::string& line : moved) {
                        std::istringstream in(line);
                        std::string op;
                        in >> op;
                        std::vector<double> v;
                        for (double d; in >> d;) v.push_back(d);
                        ops.push_back(op);
                        values.push_back(v);
                    }
                    const size_t m = ops.size() - 1;  // M, the segments, Z
                    const auto endOf = [&](size_t i) {
                        const std::vector<double>& v = values[i];
                        return std::pair{v[v.size() - 2], v[v.size() - 1]};
                    };
                    back.push_back("M " + text(endOf(0).first) + " " + text(endOf(0).second));
                    for (size_t i = m - 1; i >= 1; --i) {
                        const auto [x, y] = endOf(i - 1);
                        if (ops[i] == "L") back.push_back("L " + text(x) + " " + text(y));
                        else
                            back.push_back("C " + text(values[i][2]) + " " + text(values[i][3]) + " " + text(values[i][0]) + " " +
                                           text(values[i][1]) + " " + text(x) + " " + text(y));
                    }
                    back.push_back("Z");
                    moved = back;
                }
                lines.insert(lines.end(), moved.begin(), moved.end());
            }
        }
    }
    return readOutlines(lines);
}

std::vector<ObjRef>& nearPairs() {
    static std::vector<ObjRef> pairs;
    static bool read = false;
    if (read) return pairs;
    read = true;
    std::vector<std::string> lines;
    std::string reason;
    if (oracletesting::runOracleScript("overlap_oracle.py", "nearpairs", lines, reason, "outlineops")) pairs = readOutlines(lines);
    return pairs;
}

void BM_RemoveOverlapResultHashes(benchmark::State& state) {
    std::vector<std::pair<std::string, const std::vector<ObjRef>*>> groups;
    static const std::vector<ObjRef> random = randomOutlines(2000);
    groups.push_back({"random", &random});
    for (const char* font : {"nimbus", "pagella", "dejavu"}) {
        groups.push_back({std::string(font) + "-plain", &plainGlyphs(font)});
        groups.push_back({std::string(font) + "-pairs", &glyphs(font).pairs});
    }
    groups.push_back({"nimbus-nearpairs", &nearPairs()});
    for (int64_t count : {1, 4, 16}) groups.push_back({"letters-" + std::to_string(count), &letterCopies().byCount[count]});
    std::string report;
    for (auto _ : state) {
        report.clear();
        ResultHash all;
        for (const auto& [name, outlines] : groups) {
            for (FillRule rule : {FillRule::kNonzero, FillRule::kEvenOdd}) {
                ResultHash h;
                hashMerges(*outlines, rule, h);
                char line[160];
                std::snprintf(line, sizeof line, "%s %s %zu outlines %016" PRIx64 " failures %" PRId64 "\n", name.c_str(),
                              rule == FillRule::kNonzero ? "nonzero" : "evenodd", outlines->size(), h.value, h.failures);
                report += line;
                all.add(static_cast<uint32_t>(h.value));
                all.add(static_cast<uint32_t>(h.value >> 32));
            }
        }
        char line[64];
        std::snprintf(line, sizeof line, "all %016" PRIx64 "\n", all.value);
        report += line;
    }
    std::fputs(report.c_str(), stdout);
    state.SetLabel(report.substr(report.rfind("all ")));
}
BENCHMARK(BM_RemoveOverlapResultHashes)->Unit(benchmark::kMillisecond)->Iterations(1);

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
