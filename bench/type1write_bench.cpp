// Type 1 writing on NimbusSans-Regular, C059-Roman (fonts-urw-base35) and lmr10 (lmodern), each
// made into a font of the database from fontTools' reading with its first hint group: the output
// preparation (prepareFontOutput, hints current) and the font program into memory as PFB, PFA and
// Macintosh PFB form. The peers, measured in turns with ours in the same run (bench/peer.h):
// FontForge generating a PFB of the font file (python3-fontforge, timed inside Python), and t1asm
// assembling the font's t1disasm text (its process time). Peak memory is the process's maximum
// resident size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchfonts.h"
#include "bench/peer.h"
#include "tests/postscript/type1writefonts.h"

namespace {

using benchsupport::peakMegabytes;

using namespace type1writefonts;

const char* const kFonts[3][2] = {{"NimbusSans-Regular", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"},
                                  {"C059-Roman", "/usr/share/fonts/type1/urw-base35/C059-Roman.t1"},
                                  {"lmr10", "/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb"}};

struct Loaded {
    std::vector<Built> fonts;  // in the order of kFonts
    std::string reason;
};

Loaded& loaded() {
    static Loaded data = [] {
        Loaded d;
        std::vector<std::string> paths;
        for (const auto& f : kFonts) paths.emplace_back(f[1]);
        if (!benchsupport::loadType1Fonts(paths, d.fonts, true))
            d.reason = "type1write_oracle.py did not run (python3-fonttools, fonts-urw-base35, lmodern)";
        return d;
    }();
    return data;
}

void writeFont(benchmark::State& state, uint32_t mode) {
    Loaded& data = loaded();
    const auto index = static_cast<size_t>(state.range(0));
    if (index >= data.fonts.size()) {
        state.SkipWithError(data.reason.empty() ? "font not loaded" : data.reason.c_str());
        return;
    }
    Built& b = data.fonts[index];
    const char* path = kFonts[index][1];
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string fontforge = std::string("fontforge-pfb ") + path;
    const std::string t1asm = std::string("t1asm ") + path;
    // A first turn untimed: the peers open the font and make the t1disasm text.
    peers.ask(fontforge);
    peers.ask(t1asm);
    benchpeer::Turns besideFontForge, besideT1asm;
    size_t bytes = 0;
    for (auto _ : state) {
        const double ours = benchpeer::timed(
            [&] { bytes = program(b.font.get(), mode | kOutputStemHints | kOutputFlex).size(); });
        state.PauseTiming();
        const double ff = peers.askMilliseconds(fontforge);
        const double as = peers.askMilliseconds(t1asm);
        if (ff > 0) besideFontForge.add(ours, ff);
        if (as > 0) besideT1asm.add(ours, as);
        state.ResumeTiming();
    }
    std::string label = b.name;
    label += "; " + (besideFontForge.ours.empty() ? std::string("FontForge did not answer (python3-fontforge)")
                                                  : besideFontForge.report(state, "fontforge"));
    label += "; " + (besideT1asm.ours.empty() ? std::string("t1asm did not answer (t1utils)")
                                              : besideT1asm.report(state, "t1asm"));
    state.SetLabel(label);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_PreparePFB(benchmark::State& state) { writeFont(state, kModePFB); }
void BM_PreparePFA(benchmark::State& state) { writeFont(state, kModePFA); }

BENCHMARK(BM_PreparePFB)->DenseRange(0, 2)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparePFA)->DenseRange(0, 2)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
