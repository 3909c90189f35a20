// Multiple-master Type 1 writing: Cantarell Thin and ExtraBold (fonts-cantarell, their 1,071
// compatible glyphs, read by multmastwrite_oracle.py) as the two masters of one Weight axis,
// written as one multiple-master program (the PFB form of the Macintosh file), against writing the
// two masters as plain Type 1 programs in the same run. Counters: the plain pair's time and the
// ratio, the shares of the trace pass and of the merge (measured apart, once; all in CPU time of
// the thread), and peak memory (the process's maximum resident size).
//
// No peer writes multiple-master Type 1 programs from masters: FontForge's Python module cannot
// make a multiple-master font from two, and t1utils only assemble a written program (set beside
// the plain Type 1 writer in bench/type1write_bench.cpp), so the reference is our own plain pair.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "fontmodel/document/zibdoc.h"
#include "postscript/multmast/building.h"
#include "postscript/multmast/description.h"
#include "fontfiles/type1write/charstrings.h"
#include "fontfiles/type1write/multmastwrite.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "tests/postscript/type1writefonts.h"

namespace {

using benchsupport::peakMegabytes;

using namespace type1writefonts;
// CPU time of this thread: the machine may be shared, and wall time then measures the others.
struct Clock {
    using time_point = double;
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    }
};

struct Loaded {
    std::vector<Retained> documents;
    std::vector<ObjRef> fonts;
    Retained list;
    std::string reason;
};

Loaded& loaded() {
    static Loaded data = [] {
        Loaded d;
        namespace fs = std::filesystem;
        const fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests" / "postscript" / "multmastwrite_oracle.py";
        const fs::path output =
            fs::temp_directory_path() / ("multmastwrite_bench_" + std::to_string(getpid()) + ".txt");
        const std::string command = "/usr/bin/python3 '" + script.string() + "' fonts '" + output.string() + "'";
        if (std::system(command.c_str()) != 0) {
            d.reason = "multmastwrite_oracle.py did not run (python3-fonttools, fonts-cantarell)";
            return d;
        }
        std::vector<std::string> lines;
        std::ifstream in(output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        fs::remove(output);
        d.list = Retained(newList());
        size_t start = 0;
        while (start < lines.size()) {
            size_t end = start + 1;
            while (end < lines.size() && lines[end].rfind("font ", 0) != 0) ++end;
            d.documents.emplace_back(sendClass(sel::Object::New, cls::ZibDoc));
            FontBuilder builder(false, documentFont(d.documents.back().get()));
            for (size_t i = start; i < end; ++i) builder.line(lines[i]);
            d.fonts.push_back(builder.finish().font.get());
            send(sel::Atom::Append, d.list.get(), d.fonts.back());
            start = end;
        }
        MultmastSettings settings;
        initMultmastDefaults(settings);
        settings.ranges[0] = 100;
        settings.ranges[1] = 800;
        settings.flags[0] = settings.flags[1] = 0;
        MultmastRecord description{};
        buildMultmastDescription(settings, d.list.get(), description);
        return d;
    }();
    return data;
}

std::string multipleMaster(ObjRef font) {
    FontOutputRun run;
    prepareFontOutput(run, font, 1000, kModeMultmast);
    const int32_t saved = getLineEndMode();
    setLineEndMode(kLineEndCR);
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    generateFontProgram(run, font, stream.get(), kModePFB);
    setLineEndMode(saved);
    return streamBytes(stream.get());
}

double millisecondsSince(Clock::time_point start) { return Clock::now() - start; }

// The trace pass alone (every character of both masters traced) and the merge alone, in ms.
void traceAndMerge(const Loaded& d, double& traceMs, double& mergeMs) {
    FontOutputRun run;
    prepareFontOutput(run, d.fonts[0], 1000, kModeMultmast);
    Retained sink(newHeapStream());
    streamOpen(sink.get(), kStreamReadWrite);
    const ObjRef table = taggedObjectOf(d.fonts[0], tag::Characters, cls::LODict);
    std::vector<std::vector<std::vector<uint8_t>>> traces;
    std::vector<int32_t> codes;
    auto start = Clock::now();
    selectTraceOutput(run);
    for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
        const int32_t code = dictKeyAt(table, i);
        std::vector<std::vector<uint8_t>> perMaster;
        for (ObjRef font : d.fonts) {
            const ObjRef character = send(sel::GenericFont::CharacterForCode, font, code, nullptr, false);
            if (character == kNullObject) continue;
            setTraceMode(run, true);
            writeCharString(run, code, character, sink.get());
            setTraceMode(run, false);
            const ObjRef trace = getTraceStream(run);
            if (trace == kNullObject) continue;
            const std::string bytes = streamBytes(trace);
            perMaster.emplace_back(bytes.begin(), bytes.end());
            release(trace);
        }
        if (perMaster.size() == d.fonts.size()) {
            traces.push_back(std::move(perMaster));
            codes.push_back(code);
        }
    }
    selectCharStringOutput(run);
    traceMs = millisecondsSince(start);
    start = Clock::now();
    std::vector<uint8_t> merged;
    for (size_t i = 0; i < traces.size(); ++i) mergeMultmastTraces(codes[i], traces[i], merged);
    mergeMs = millisecondsSince(start);
}

void BM_MultipleMasterProgram(benchmark::State& state) {
    Loaded& d = loaded();
    if (d.fonts.size() != 2) {
        state.SkipWithError(d.reason.empty() ? "masters not loaded" : d.reason.c_str());
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) bytes = multipleMaster(d.fonts[0]).size();
    const auto start = Clock::now();
    constexpr int kPlainRuns = 5;
    for (int i = 0; i < kPlainRuns; ++i)
        for (ObjRef font : d.fonts) benchmark::DoNotOptimize(program(font, kModePFB).size());
    const double plainMs = millisecondsSince(start) / kPlainRuns;
    const auto mmStart = Clock::now();
    for (int i = 0; i < kPlainRuns; ++i) benchmark::DoNotOptimize(multipleMaster(d.fonts[0]).size());
    const double mmMs = millisecondsSince(mmStart) / kPlainRuns;
    double traceMs = 0, mergeMs = 0;
    traceAndMerge(d, traceMs, mergeMs);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["plain_pair_ms"] = plainMs;
    state.counters["ratio"] = mmMs / plainMs;
    state.counters["trace_share"] = traceMs / mmMs;
    state.counters["merge_share"] = mergeMs / mmMs;
    state.counters["peak_MB"] = peakMegabytes();
}

BENCHMARK(BM_MultipleMasterProgram)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
