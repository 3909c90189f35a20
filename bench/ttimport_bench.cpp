// TrueType import: FontRW::ReadFont's reading of DejaVu Sans, Liberation Sans, Noto Sans and Droid
// Sans Fallback from memory (the file read once outside the time). The peers, measured in turns
// with the read in the same run (bench/peer.h): FontForge's open of the same file and fontTools'
// load with every glyph drawn. Peak memory is the process's maximum resident size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/peer.h"
#include "fontfiles/truetype/ttimport.h"
#include "fontmodel/fonts/font.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"

namespace {

using benchsupport::peakMegabytes;

const char* const kFonts[][2] = {
    {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"LiberationSans", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"},
    {"NotoSans", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
    {"DroidSansFallback", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"},
};

void BM_ReadTrueTypeFont(benchmark::State& state) {
    const auto& font = kFonts[state.range(0)];
    std::ifstream in(font[1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        state.SkipWithError("font missing (fonts-dejavu-core, fonts-liberation, fonts-noto-core, fonts-droid-fallback)");
        return;
    }
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string fontforge = std::string("fontforge-open ") + font[1];
    const std::string fonttools = std::string("fonttools-draw ") + font[1];
    // A first turn untimed: the peers import their modules.
    peers.ask(fontforge);
    peers.ask(fonttools);
    benchpeer::Turns besideFontForge, besideFontTools;
    int32_t characters = 0;
    for (auto _ : state) {
        ObjRef read = kNullObject;
        const double ours = benchpeer::timed([&] { tryWithFailureFrame([&] { read = readTrueTypeFont(bytes.data(), bytes.size()); }); });
        Retained held(read);
        if (!held) {
            state.SkipWithError("the font was not read");
            return;
        }
        state.PauseTiming();
        characters = send(sel::Dict::EntryCount, fontCharacterTable(held.get()));
        held = Retained();
        const double ff = peers.askMilliseconds(fontforge);
        const double ft = peers.askMilliseconds(fonttools);
        if (ff > 0) besideFontForge.add(ours, ff);
        if (ft > 0) besideFontTools.add(ours, ft);
        state.ResumeTiming();
    }
    std::string text = font[0];
    if (!besideFontForge.ours.empty()) text += "; " + besideFontForge.report(state, "fontforge_open");
    else text += "; FontForge did not answer (python3-fontforge)";
    if (!besideFontTools.ours.empty()) text += "; " + besideFontTools.report(state, "fonttools_draw");
    else text += "; fontTools did not answer (python3-fonttools)";
    state.SetLabel(text);
    state.counters["characters"] = characters;
    state.counters["peak_MB"] = peakMegabytes();
}

BENCHMARK(BM_ReadTrueTypeFont)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
