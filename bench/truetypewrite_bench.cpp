// TrueType writing on NimbusSans-Regular, C059-Roman (fonts-urw-base35) and lmr10 (lmodern), each
// made into a font of the database from fontTools' reading with its first hint group (hints
// current): the whole font into memory under the flags 0x40 (no instructions) and 0xC7 (glyph
// programs, the standard order). The reference, measured in the same run by truetype_oracle.py
// and reported as a counter (ms, best of five): FontForge generating a .ttf of the same Type 1
// font. Peak memory is the process's maximum resident size.
//
// BM_TrueTypeFrom* write under 0x40 beside FontForge generating a .ttf of the same source (the
// font opened once), in turns (bench/peer.h): from the Type 1 fonts above, and from DejaVu Sans,
// Liberation Sans and Noto Sans read by this program's TrueType import. A ratio is ours over
// FontForge's in one turn; the label gives the median and the range.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/benchfonts.h"
#include "bench/peer.h"
#include "fontfiles/truetype/ttimport.h"
#include "fontfiles/truetype/ttwriter.h"
#include "runtime/core/failure.h"
#include "tests/postscript/type1writefonts.h"

namespace {

using benchsupport::peakMegabytes;

using namespace type1writefonts;

const char* const kFonts[3] = {"/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1",
                               "/usr/share/fonts/type1/urw-base35/C059-Roman.t1",
                               "/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb"};

struct Loaded {
    std::vector<Built> fonts;
    std::map<std::string, double> fontforge;  // ms
    std::string reason;
};

Loaded& loaded() {
    static Loaded data = [] {
        Loaded d;
        const std::vector<std::string> paths(std::begin(kFonts), std::end(kFonts));
        if (!benchsupport::loadType1Fonts(paths, d.fonts)) {
            d.reason = "type1write_oracle.py did not run (python3-fonttools, fonts-urw-base35, lmodern)";
            return d;
        }
        std::vector<std::string> reference;
        if (benchsupport::scriptLines("fontfiles/truetype_oracle.py", "reference" + benchsupport::quotedPaths(paths),
                                      reference)) {
            for (const std::string& line : reference) {
                std::istringstream in(line);
                std::string word, name;
                double ms = 0;
                in >> word >> name >> ms;
                d.fontforge[name] = ms;
            }
        }
        return d;
    }();
    return data;
}

void writeFont(benchmark::State& state, uint32_t flags) {
    Loaded& data = loaded();
    const auto index = static_cast<size_t>(state.range(0));
    if (index >= data.fonts.size()) {
        state.SkipWithError(data.reason.empty() ? "font not loaded" : data.reason.c_str());
        return;
    }
    Built& b = data.fonts[index];
    ObjRef font = b.font.get();
    setEncodingSlot(tagObject(font, tag::Encoding), kFontEncodingSlot);
    setCurrentEncodingSlot(kFontEncodingSlot);
    size_t bytes = 0;
    for (auto _ : state) {
        TrueTypeWriterState run;
        writeTrueTypeFont(font, flags, run);
        bytes = run.output.size();
    }
    state.SetLabel(b.name);
    state.counters["bytes"] = static_cast<double>(bytes);
    const auto it = data.fontforge.find(b.name);
    if (it != data.fontforge.end()) state.counters["fontforge_ms"] = it->second;
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_TrueTypePlain(benchmark::State& state) { writeFont(state, 0x40); }
void BM_TrueTypeHinted(benchmark::State& state) { writeFont(state, 0xC7); }

BENCHMARK(BM_TrueTypePlain)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrueTypeHinted)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Our write of font beside FontForge's generation of path, in turns.
void writeBesideFontForge(benchmark::State& state, ObjRef font, const std::string& name, const std::string& path) {
    setEncodingSlot(tagObject(font, tag::Encoding), kFontEncodingSlot);
    setCurrentEncodingSlot(kFontEncodingSlot);
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request = "fontforge-ttf " + path;
    peers.ask(request);  // untimed: FontForge opens the font
    size_t bytes = 0;
    benchpeer::Turns turns;
    for (auto _ : state) {
        TrueTypeWriterState run;
        const double ours = benchpeer::timed([&] { writeTrueTypeFont(font, 0x40, run); });
        bytes = run.output.size();
        state.PauseTiming();
        turns.add(ours, peers.askMilliseconds(request));
        state.ResumeTiming();
    }
    std::string text = name + "; " + turns.report(state, "fontforge_ttf");
    if (turns.ours.empty()) text = name + "; FontForge did not answer (python3-fontforge)";
    state.SetLabel(text);
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_TrueTypeFromType1(benchmark::State& state) {
    Loaded& data = loaded();
    const auto index = static_cast<size_t>(state.range(0));
    if (index >= data.fonts.size()) {
        state.SkipWithError(data.reason.empty() ? "font not loaded" : data.reason.c_str());
        return;
    }
    writeBesideFontForge(state, data.fonts[index].font.get(), data.fonts[index].name, kFonts[index]);
}

const char* const kTrueTypeFonts[][2] = {
    {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"LiberationSans", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"},
    {"NotoSans", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
};

void BM_TrueTypeFromTrueType(benchmark::State& state) {
    const auto& source = kTrueTypeFonts[state.range(0)];
    std::ifstream in(source[1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ObjRef read = kNullObject;
    if (!bytes.empty()) tryWithFailureFrame([&] { read = readTrueTypeFont(bytes.data(), bytes.size()); });
    Retained font(read);
    if (!font) {
        state.SkipWithError("font missing or not read (fonts-dejavu-core, fonts-liberation, fonts-noto-core)");
        return;
    }
    writeBesideFontForge(state, font.get(), source[0], source[1]);
}

BENCHMARK(BM_TrueTypeFromType1)->DenseRange(0, 2)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrueTypeFromTrueType)->DenseRange(0, 2)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
