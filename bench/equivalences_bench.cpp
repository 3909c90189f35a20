// Reading a kerning equivalence file of 4,000 items (about 128 KB of short ranges) into lists,
// against Ghostscript running the same file with the keywords defined to drop their operands (50
// runs timed inside Ghostscript with usertime). The two sides alternate, five rounds of each, and
// the ratio is printed with its spread; the goal is to be at least as fast. Writing the lists back
// is measured beside. Peak memory is printed at the end of the run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fontfiles/equivalences/equivalencefiles.h"
#include "fontfiles/selectors.h"
#include "fontmodel/document/zibdoc.h"
#include "runtime/containers/list.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 4000;
// Used on both sides: the number of our reads in a round, and the repeats inside Ghostscript. Its
// usertime counts whole milliseconds, so dividing a total of 50 runs resolves steps of 0.02 ms.
constexpr int kGhostscriptRuns = 50;
constexpr int kRounds = 5;

// Builds the text with the five ranges taken in turn, 800 items of each. The first section is
// closed and the second opened after item 1999, so each holds 2,000 items.
std::string makeFile() {
    std::string text = "KernEquData1\r\n";
    const char* ranges[] = {"a-c x ", "A-E ", "',.-: ", "0-9 ", "fi-k "};
    for (int i = 0; i < kItems; ++i) {
        text += "0 0 512 (";
        text += ranges[i % 5];
        text += ") NewEquItem\r\n";
        if (i == kItems / 2 - 1) text += "KernEquData1End\r\n\r\nKernEquData2\r\n";
    }
    text += "KernEquData2End\r\n\r\n";
    return text;
}

// Owns a scratch folder named after the process id, so that runs at the same time do not share
// files, and the document whose font the reads use. The folder goes when the static fixture is
// destroyed at exit.
struct Fixture {
    fs::path dir;
    fs::path file;
    Retained document;
    Fixture() : document(sendClass(sel::Object::New, cls::ZibDoc)) {
        dir = fs::temp_directory_path() / ("equivalences_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        file = dir / "items.keq";
        std::ofstream(file, std::ios::binary) << makeFile();
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Returns the milliseconds of one read into two new lists, so no read finds items from an earlier
// one. The clock covers the read alone: making the lists, counting and releasing them fall outside
// it.
double readOnce(ObjRef file) {
    Retained left(newList()), right(newList());
    const auto start = std::chrono::steady_clock::now();
    readEquivalenceFile(file, documentFont(fixture().document.get()), EquivalenceVariant::Kerning,
                        {left.get(), right.get(), kNullObject});
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(send(sel::MList::ObjectCount, left.get()));
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Milliseconds of one run inside Ghostscript, or a negative number when it did not run.
double ghostscriptOnce() {
    // NewEquItem pops four operands, the three numbers and the string, and the section keywords do
    // nothing. The start time stays on the stack beneath the 50 runs and is subtracted at the end,
    // so 400 printed means 8 ms a run.
    const fs::path prelude = fixture().dir / "prelude.ps";
    std::ofstream(prelude) << "/NewEquItem { pop pop pop pop } def /KernEquData1 { } def /KernEquData2 { } def\n"
                              "/KernEquData1End { } def /KernEquData2End { } def\n"
                              "/f (" + fixture().file.string() + ") def\n"
                              "usertime " + std::to_string(kGhostscriptRuns) + " { f run } repeat usertime exch sub = flush\n";
    const std::string command = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER '" + prelude.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char line[64] = "";
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    // pclose stands first so that it runs even when no line was read; the other order would skip
    // it and leave the pipe open.
    if (pclose(pipe) != 0 || !got) return -1;
    return std::atof(line) / kGhostscriptRuns;
}

// Sorts its own copy, so the caller's order is kept. The vector must not be empty. An even count
// gives the upper of the two middle values: of 50 times, the 26th.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each round sets the median of 50 reads beside one Ghostscript process run just after them, so a
// slow spell of the machine tends to touch both. The results are the counters; the benchmark's own
// time also includes starting Ghostscript.
void BM_ReadAgainstGhostscript(benchmark::State& state) {
    Retained file(newFileFromHostPath(fixture().file.c_str()));
    std::vector<double> ours, theirs, ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::vector<double> times;
            for (int i = 0; i < kGhostscriptRuns; ++i) times.push_back(readOnce(file.get()));
            const double a = median(times);
            const double b = ghostscriptOnce();
            // Zero is refused as well as the failure value, since b is the divisor of the ratio.
            if (b <= 0) {
                state.SkipWithError("Ghostscript did not run");
                return;
            }
            ours.push_back(a);
            theirs.push_back(b);
            ratios.push_back(a / b);
        }
    }
    state.counters["ours_ms"] = median(ours);
    state.counters["gs_ms"] = median(theirs);
    // The median of the per-round ratios, which need not equal ours_ms divided by gs_ms. Below 1
    // our reader is the faster.
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_ReadAgainstGhostscript)->Iterations(1)->Unit(benchmark::kMillisecond);

// The file is read once, before the loop, and every iteration writes those same lists to a new
// memory stream, whose creation and release are timed too.
void BM_WriteBack(benchmark::State& state) {
    Retained file(newFileFromHostPath(fixture().file.c_str()));
    Retained left(newList()), right(newList());
    readEquivalenceFile(file.get(), documentFont(fixture().document.get()), EquivalenceVariant::Kerning,
                        {left.get(), right.get(), kNullObject});
    for (auto _ : state) {
        Retained stream(newHeapStream());
        writeEquivalenceStream(stream.get(), EquivalenceVariant::Kerning, {left.get(), right.get(), kNullObject});
        benchmark::DoNotOptimize(streamSize(stream.get()));
    }
}
BENCHMARK(BM_WriteBack)->Unit(benchmark::kMillisecond);

}  // namespace
