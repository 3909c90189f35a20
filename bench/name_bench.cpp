// Name interning beside a std::unordered_map from text to a value, measured in the same run:
// looking up names that exist (the common case: glyph names read from a font or an encoding),
// and making names that come and go (interned, then released, which takes them out of the pool).
// The look-ups of existing names are also set beside CPython's sys.intern of the same 4,000 names
// (the interning fontTools' glyph names get as Python strings), each looked up ten times from a
// text equal to it, in turns in the same run (timed inside Python; bench/peer.h). Names that come
// and go have no such peer: CPython keeps an interned string until its last reference goes, as our
// pool does, but that happens inside its reference counting, with nothing to call and time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/peer.h"
#include "runtime/containers/names.h"

namespace {

constexpr int kNameCount = 4000;

// Glyph-like names: "uni0041", "glyph17", "a.sc" ...
std::vector<std::string> makeNames(const char* salt) {
    std::vector<std::string> names;
    names.reserve(kNameCount);
    char text[32];
    for (int i = 0; i < kNameCount; ++i) {
        switch (i % 3) {
        case 0: std::snprintf(text, sizeof text, "uni%04X%s", i, salt); break;
        case 1: std::snprintf(text, sizeof text, "glyph%d%s", i, salt); break;
        default: std::snprintf(text, sizeof text, "g%d.sc%s", i, salt); break;
        }
        names.emplace_back(text);
    }
    return names;
}

void BM_MapFind(benchmark::State& state) {
    std::vector<std::string> names = makeNames("");
    std::unordered_map<std::string, int32_t> map;
    for (int i = 0; i < kNameCount; ++i) map.emplace(names[i], i);
    size_t i = 0;
    for (auto _ : state) {
        auto found = map.find(std::string(names[i].c_str()));
        benchmark::DoNotOptimize(found);
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_MapFind);

void BM_InternExisting(benchmark::State& state) {
    std::vector<std::string> names = makeNames("");
    std::vector<ObjRef> held;
    for (const std::string& n : names) held.push_back(internName(n.c_str(), cls::MName));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(namePoolIntern(cls::MName, names[i].c_str()));
        if (++i == names.size()) i = 0;
    }
    for (ObjRef n : held) release(n);
}
BENCHMARK(BM_InternExisting);

void BM_InternExistingBesidePython(benchmark::State& state) {
    std::vector<std::string> names = makeNames("");
    std::vector<ObjRef> held;
    for (const std::string& n : names) held.push_back(internName(n.c_str(), cls::MName));
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request = "python-intern " + std::to_string(kNameCount);
    peers.ask(request);  // untimed: the names are made once
    benchpeer::Turns turns;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] {
            for (int round = 0; round < 10; ++round)
                for (const std::string& n : names) benchmark::DoNotOptimize(namePoolIntern(cls::MName, n.c_str()));
        });
        state.PauseTiming();
        const double peer = peers.askMilliseconds(request);
        if (peer > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    for (ObjRef n : held) release(n);
    state.SetLabel(turns.ours.empty() ? std::string("the Python peer did not answer")
                                      : turns.report(state, "python_intern"));
}
BENCHMARK(BM_InternExistingBesidePython)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_MapInsertErase(benchmark::State& state) {
    std::vector<std::string> names = makeNames("");
    std::vector<std::string> transient = makeNames("x");
    std::unordered_map<std::string, int32_t> map;
    for (int i = 0; i < kNameCount; ++i) map.emplace(names[i], i);
    size_t i = 0;
    for (auto _ : state) {
        auto added = map.emplace(std::string(transient[i].c_str()), 1);
        map.erase(added.first);
        if (++i == transient.size()) i = 0;
    }
}
BENCHMARK(BM_MapInsertErase);

void BM_InternRelease(benchmark::State& state) {
    std::vector<std::string> names = makeNames("");
    std::vector<std::string> transient = makeNames("x");
    std::vector<ObjRef> held;
    for (const std::string& n : names) held.push_back(internName(n.c_str(), cls::MName));
    size_t i = 0;
    for (auto _ : state) {
        release(internName(transient[i].c_str(), cls::MName));
        if (++i == transient.size()) i = 0;
    }
    for (ObjRef n : held) release(n);
}
BENCHMARK(BM_InternRelease);

}  // namespace
