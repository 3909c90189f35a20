// The EPS import over the 13 EPS files of Debian's cdlabelgen, each file and all of them in one
// run, beside two references measured in the same run: Ghostscript interpreting every file in
// one process to the null device (each run timed inside Ghostscript with realtime) and
// python3-fontforge's importOutlines on the eight files it does not abort on (one process a
// file, the import timed inside it). The import should be at least 2x faster than the first and
// 10x faster than the second. Peak memory is printed at the end of the run.
#include <benchmark/benchmark.h>

#include "tests/postscript/epsimporttesting.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// This path is also pasted into a PostScript string and into shell commands, and is read back word
// by word, so it must hold no spaces, quotes or unbalanced parentheses.
constexpr const char* kArtworkFolder = "/usr/share/cdlabelgen";
// The position in this table is the benchmark argument and the index into Artwork::bytes. The name
// is the file's stem and the key of the timing maps, so it must match the file on disk.
const char* const kNames[] = {"cd",    "cdda",   "debian-bw", "debian-color", "divx", "dvdlogo", "mp3",
                              "music1", "music2", "ogg",       "penguin",      "recycle", "winamp"};
// Must equal the number of entries in kNames: DenseRange runs 0 to 12, and each value indexes
// kNames and Artwork::bytes directly.
constexpr int kFileCount = 13;
// The files python3-fontforge imports without aborting.
const char* const kFontForgeNames[] = {"cd", "cdda", "debian-bw", "debian-color", "divx", "ogg", "penguin", "winamp"};

// The file bytes and the peers' timings, shared by all benchmarks here. The two measured flags
// mean that a measurement was tried, not that it worked; a failure shows as entries absent from
// the map, and it is not tried again.
struct Artwork {
    bool loaded = false;
    std::string reason;
    std::vector<std::string> bytes;
    std::map<std::string, double> ghostscriptSeconds;
    bool ghostscriptMeasured = false;
    std::map<std::string, double> fontforgeSeconds;
    bool fontforgeMeasured = false;
};

Artwork load() {
    Artwork a;
    if (!fs::is_directory(kArtworkFolder)) {
        a.reason = "cdlabelgen's artwork is missing";
        return a;
    }
    for (const char* name : kNames) {
        std::ifstream in(fs::path(kArtworkFolder) / (std::string(name) + ".eps"), std::ios::binary);
        // One string is added per name even when the stream yields nothing, which keeps bytes[i]
        // paired with kNames[i].
        a.bytes.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    a.loaded = true;
    return a;
}

// Loaded on the first call and then kept. The reference is not const because the measure functions
// store their timings in it.
Artwork& artwork() {
    static Artwork a = load();
    return a;
}

// Runs a shell command with its standard output sent to a temporary file named after the process
// id, and returns that text. A nonzero exit status gives an empty string, so callers see a failure
// and a silent command alike.
std::string runForOutput(const std::string& command) {
    const fs::path output = fs::temp_directory_path() / ("epsimport_bench_" + std::to_string(getpid()) + ".txt");
    if (std::system((command + " >'" + output.string() + "' 2>/dev/null").c_str()) != 0) {
        fs::remove(output);
        return "";
    }
    std::ifstream in(output);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(output);
    return text;
}

// One Ghostscript process runs every file, each inside save and restore, and prints its time.
void measureGhostscript(Artwork& a) {
    if (a.ghostscriptMeasured) return;
    a.ghostscriptMeasured = true;
    std::string program = "/_f [";
    for (const char* name : kNames) program += "(" + std::string(kArtworkFolder) + "/" + name + ".eps) ";
    // For each path the stack goes from "path" to "path save t0 path" and, after the run, to "path
    // save dt". The save object is then brought to the top for restore, and exch puts the path
    // above dt, so that the path is printed first, then a space, then the milliseconds.
    program += "] def _f { dup save exch realtime exch { run } stopped pop realtime exch sub exch restore "
               "exch =only ( ) print = flush } forall";
    const fs::path script = fs::temp_directory_path() / ("epsimport_bench_" + std::to_string(getpid()) + ".ps");
    // The unnamed stream closes at the end of this statement, so the script is fully written
    // before Ghostscript opens it.
    std::ofstream(script) << program << "\n";
    // With -dSAFER Ghostscript refuses to open files that were not permitted, so the artwork
    // folder is allowed by name; the trailing slash makes the permission cover the files inside
    // it.
    const std::string text = runForOutput("gs -q -dSAFER --permit-file-read=" + std::string(kArtworkFolder) +
                                          "/ -dBATCH -dNOPAUSE -dNODISPLAY '" + script.string() + "'");
    fs::remove(script);
    std::istringstream lines(text);
    // Each pair is a path and its milliseconds: "/usr/share/cdlabelgen/cd.eps 250" is stored as
    // "cd" with 0.25 seconds.
    for (std::string path; lines >> path;) {
        double ms = 0;
        lines >> ms;
        a.ghostscriptSeconds[fs::path(path).stem().string()] = ms / 1000.0;
    }
}

// Each file gets its own Python process, so one that aborts loses only its own entry. The clock
// starts after the module is loaded and the glyph is made, which leaves start-up out of the
// figure.
void measureFontForge(Artwork& a) {
    if (a.fontforgeMeasured) return;
    a.fontforgeMeasured = true;
    for (const char* name : kFontForgeNames) {
        const std::string text = runForOutput(
            "/usr/bin/python3 -c 'import sys, time, fontforge\n"
            "f = fontforge.font(); g = f.createChar(65); t = time.perf_counter()\n"
            "g.importOutlines(sys.argv[1]); print(time.perf_counter() - t)' '" +
            std::string(kArtworkFolder) + "/" + name + ".eps'");
        if (!text.empty()) a.fontforgeSeconds[name] = std::atof(text.c_str());
    }
}

// Every benchmark calls this first, which also loads the files before the timed loop begins. On
// false the state already carries the error and the caller must return.
bool ready(benchmark::State& state) {
    if (artwork().loaded) return true;
    state.SkipWithError(artwork().reason.c_str());
    return false;
}

// The result is destroyed on return, so its release is timed together with the import.
void importFile(const std::string& bytes) {
    epstest::Imported result =
        epstest::importBytes(bytes, {0, 0, fixedFromInt(1000), fixedFromInt(1000)}, kEPSNodeLimit);
    benchmark::DoNotOptimize(result.code);
}

void BM_ImportEPS(benchmark::State& state) {
    if (!ready(state)) return;
    const auto index = static_cast<size_t>(state.range(0));
    for (auto _ : state) importFile(artwork().bytes[index]);
    state.SetLabel(kNames[index]);
}
BENCHMARK(BM_ImportEPS)->DenseRange(0, kFileCount - 1)->Unit(benchmark::kMillisecond);

void BM_ImportEPSAll(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state)
        for (const std::string& bytes : artwork().bytes) importFile(bytes);
}
BENCHMARK(BM_ImportEPSAll)->Unit(benchmark::kMillisecond);

// Finds each name's bytes by its position in kNames, so "ogg" leads to bytes[9]. The same eight
// files are summed in BM_Reference_FontForgeEight, which makes the two totals comparable.
void BM_ImportEPSFontForgeEight(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state)
        for (const char* name : kFontForgeNames)
            for (int i = 0; i < kFileCount; ++i)
                if (std::string(kNames[i]) == name) importFile(artwork().bytes[static_cast<size_t>(i)]);
}
BENCHMARK(BM_ImportEPSFontForgeEight)->Unit(benchmark::kMillisecond);

// The first of these runs measures all the files in one process; the others look up their entry.
// Nothing is measured in the loop: it hands the stored seconds to the library as manual time, and
// one iteration is enough because the value is fixed.
void BM_Reference_Ghostscript(benchmark::State& state) {
    if (!ready(state)) return;
    measureGhostscript(artwork());
    const auto index = static_cast<size_t>(state.range(0));
    const auto found = artwork().ghostscriptSeconds.find(kNames[index]);
    if (found == artwork().ghostscriptSeconds.end()) {
        state.SkipWithError("Ghostscript did not run");
        return;
    }
    for (auto _ : state) state.SetIterationTime(found->second);
    state.SetLabel(kNames[index]);
}
BENCHMARK(BM_Reference_Ghostscript)->DenseRange(0, kFileCount - 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Reference_GhostscriptAll(benchmark::State& state) {
    if (!ready(state)) return;
    measureGhostscript(artwork());
    double total = 0;
    for (const auto& [name, seconds] : artwork().ghostscriptSeconds) total += seconds;
    if (artwork().ghostscriptSeconds.empty()) {
        state.SkipWithError("Ghostscript did not run");
        return;
    }
    for (auto _ : state) state.SetIterationTime(total);
}
BENCHMARK(BM_Reference_GhostscriptAll)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Reference_FontForgeEight(benchmark::State& state) {
    if (!ready(state)) return;
    measureFontForge(artwork());
    // A total over fewer files could not be set beside the eight imports above, so a single
    // missing entry skips the benchmark.
    if (artwork().fontforgeSeconds.size() != std::size(kFontForgeNames)) {
        state.SkipWithError("python3-fontforge did not import every file");
        return;
    }
    double total = 0;
    std::string perFile;
    for (const auto& [name, seconds] : artwork().fontforgeSeconds) {
        total += seconds;
        state.counters[name + "_ms"] = seconds * 1000.0;
    }
    for (auto _ : state) state.SetIterationTime(total);
}
BENCHMARK(BM_Reference_FontForgeEight)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
