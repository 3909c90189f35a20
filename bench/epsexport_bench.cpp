// EPS export of every glyph of NimbusSans-Regular (fonts-urw-base35, made into a font of the
// database from fontTools' reading) at 96 points into a memory stream, against the reference
// measured in the same run: snprintf of the same numbers ("%g ", the operator letters and line
// ends) into a buffer. Peak memory is the process's maximum resident size.
//
// The whole export is also set beside FontForge exporting every glyph of the same font as an EPS
// file (glyph.export; python3-fontforge, timed inside Python, the files written to a scratch
// folder), in turns in the same run (bench/peer.h). FontForge's EPS writer is the nearest peer
// doing the same work, outlines to EPS text; Ghostscript's eps2write renders what a program draws
// and writes it again, which is other work.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/benchfonts.h"
#include "postscript/export/epswriter.h"
#include "bench/peer.h"
#include "tests/postscript/type1writefonts.h"

namespace {

using benchsupport::peakMegabytes;

using namespace type1writefonts;

constexpr const char* kFontFile = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

struct Loaded {
    Built font;
    // The numbers of each point line of the writer's output and the letter ending it.
    std::vector<double> numbers;
    std::vector<std::pair<int, char>> lines;  // count of numbers, operator letter
    size_t bytes = 0;
    std::string reason;
};

std::string writeAll(ObjRef font) {
    ExportRequest request;
    request.pointSize = 96 * kFixedOne;
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    generateEPS(font, stream.get(), &request);
    return streamBytes(stream.get());
}

Loaded& loaded() {
    static Loaded data = [] {
        Loaded d;
        std::vector<Built> fonts;
        if (!benchsupport::loadType1Fonts({kFontFile}, fonts, true) || fonts.empty()) {
            d.reason = "type1write_oracle.py did not run (python3-fonttools, fonts-urw-base35)";
            return d;
        }
        d.font = std::move(fonts.back());
        // The point lines of one run: "x y m", "x y l", "x1 y1 x2 y2 x3 y3 c" and the marks.
        const std::string eps = writeAll(d.font.font.get());
        d.bytes = eps.size();
        std::istringstream text(eps);
        for (std::string line; std::getline(text, line, '\r');) {
            if (line.empty() || line[0] == '%' || line.size() < 3) continue;
            const char op = line.back();
            if (op != 'm' && op != 'l' && op != 'c') continue;
            std::istringstream words(line.substr(0, line.size() - 1));
            int count = 0;
            for (double v; words >> v; ++count) d.numbers.push_back(v);
            d.lines.emplace_back(count, op);
        }
        return d;
    }();
    return data;
}

void BM_EPSWholeFont(benchmark::State& state) {
    Loaded& data = loaded();
    if (!data.font.font) {
        state.SkipWithError(data.reason.c_str());
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        ExportRequest request;
        request.pointSize = 96 * kFixedOne;
        generateEPS(data.font.font.get(), stream.get(), &request);
        bytes = static_cast<size_t>(streamSize(stream.get()));
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_EPSWholeFont)->Unit(benchmark::kMillisecond);

void BM_EPSWholeFontBesideFontForge(benchmark::State& state) {
    Loaded& data = loaded();
    if (!data.font.font) {
        state.SkipWithError(data.reason.c_str());
        return;
    }
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request = std::string("fontforge-eps ") + kFontFile;
    peers.ask(request);  // untimed: FontForge opens the font and exports it once
    benchpeer::Turns turns;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] {
            Retained stream(newHeapStream());
            streamOpen(stream.get(), kStreamReadWrite);
            ExportRequest request;
            request.pointSize = 96 * kFixedOne;
            generateEPS(data.font.font.get(), stream.get(), &request);
        });
        state.PauseTiming();
        const double peer = peers.askMilliseconds(request);
        if (peer > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peakMegabytes();
    state.SetLabel(turns.ours.empty() ? std::string("FontForge did not answer (python3-fontforge)")
                                      : turns.report(state, "fontforge_export"));
}
BENCHMARK(BM_EPSWholeFontBesideFontForge)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: the same numbers and letters printed into a buffer.
void BM_EPSReferenceSnprintf(benchmark::State& state) {
    Loaded& data = loaded();
    if (!data.font.font) {
        state.SkipWithError(data.reason.c_str());
        return;
    }
    std::string buffer;
    for (auto _ : state) {
        buffer.clear();
        size_t k = 0;
        char line[160];
        for (const auto& [count, op] : data.lines) {
            int n = 0;
            for (int i = 0; i < count; ++i) n += std::snprintf(line + n, sizeof line - n, "%g ", data.numbers[k++]);
            line[n++] = op;
            line[n++] = '\r';
            buffer.append(line, static_cast<size_t>(n));
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["bytes"] = static_cast<double>(buffer.size());
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_EPSReferenceSnprintf)->Unit(benchmark::kMillisecond);

}  // namespace
