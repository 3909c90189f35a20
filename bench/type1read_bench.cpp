// Reading whole Type 1 fonts (every glyph) from memory: NimbusSans-Regular, C059-Roman
// (fonts-urw-base35) and lmr10 (lmodern). The references, measured in the same run and reported as
// counters (ms, best of five, process time): t1disasm of the file, and FontForge's open of it
// (timed inside its Python module). Peak memory is the process's maximum resident size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fontmodel/fonts/font.h"
#include "postscript/type1read/fontreader.h"
#include "runtime/containers/dict.h"
#include "runtime/io/stream.h"
#include "tests/postscript/interpretertesting.h"

namespace {

const char* const kFonts[3][2] = {{"NimbusSans-Regular", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"},
                                  {"C059-Roman", "/usr/share/fonts/type1/urw-base35/C059-Roman.t1"},
                                  {"lmr10", "/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb"}};

double childMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Best of five runs of the command, in process milliseconds; -1 when it fails.
double bestOfFive(const std::string& command) {
    double best = -1;
    for (int i = 0; i < 5; ++i) {
        const double before = childMilliseconds();
        if (std::system(command.c_str()) != 0) return -1;
        const double took = childMilliseconds() - before;
        best = best < 0 ? took : std::min(best, took);
    }
    return best;
}

double fontForgeOpen(const std::string& path) {
    const std::string command = "/usr/bin/python3 -c \"import fontforge, time\nbest = 1e9\nfor i in range(5):\n"
                                "    t = time.process_time(); f = fontforge.open('" +
                                path + "'); best = min(best, time.process_time() - t); f.close()\nprint(best * 1000)\" 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    double ms = -1;
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    pclose(pipe);
    return ms;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void BM_ReadType1Font(benchmark::State& state) {
    const auto& font = kFonts[state.range(0)];
    std::ifstream in(font[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        state.SkipWithError("font missing (fonts-urw-base35, lmodern)");
        return;
    }
    Retained stream(pstest::bytesStream(bytes));
    int32_t glyphs = 0;
    for (auto _ : state) {
        ObjRef read = kNullObject;
        tryWithFailureFrame([&] { read = readPostScriptFont(stream.get()); });
        Retained held(read);
        if (!held) {
            state.SkipWithError("the font was not read");
            return;
        }
        glyphs = send(sel::Dict::EntryCount, fontCharacterTable(held.get()));
    }
    state.SetLabel(font[0]);
    state.counters["glyphs"] = glyphs;
    state.counters["t1disasm_ms"] = bestOfFive(std::string("t1disasm '") + font[1] + "' >/dev/null 2>&1");
    state.counters["fontforge_open_ms"] = fontForgeOpen(font[1]);
    state.counters["peak_MB"] = peakMegabytes();
}

BENCHMARK(BM_ReadType1Font)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
