// Name interning beside a std::unordered_map from text to a value, measured in the same run:
// looking up names that exist (the common case: glyph names read from a font or an encoding),
// and making names that come and go (interned, then released, which takes them out of the pool).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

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
