// Type 1 writing on NimbusSans-Regular, C059-Roman (fonts-urw-base35) and lmr10 (lmodern), each
// made into a font of the database from fontTools' reading with its first hint group: the output
// preparation (prepareFontOutput, hints current) and the font program into memory as PFB, PFA and
// Macintosh PFB form. The references, measured in the same run by type1write_oracle.py and
// reported as counters (ms, best of five): FontForge generating a PFB of the font, and t1asm
// assembling its t1disasm text. Peak memory is the process's maximum resident size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/postscript/type1writefonts.h"

namespace {

using namespace type1writefonts;

const char* const kFonts[3][2] = {{"NimbusSans-Regular", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"},
                                  {"C059-Roman", "/usr/share/fonts/type1/urw-base35/C059-Roman.t1"},
                                  {"lmr10", "/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb"}};

struct Loaded {
    std::vector<Built> fonts;
    std::map<std::string, std::pair<double, double>> reference;  // FontForge, t1asm (ms)
    std::string reason;
};

bool runScript(const std::string& mode, std::vector<std::string>& lines) {
    namespace fs = std::filesystem;
    const fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests" / "postscript" / "type1write_oracle.py";
    const fs::path output = fs::temp_directory_path() / ("type1write_bench_" + std::to_string(getpid()) + ".txt");
    std::string command = "/usr/bin/python3 '" + script.string() + "' " + mode;
    for (const auto& f : kFonts) command += std::string(" '") + f[1] + "'";
    command += " '" + output.string() + "'";
    if (std::system(command.c_str()) != 0) return false;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(output);
    return true;
}

Loaded& loaded() {
    static Loaded data = [] {
        Loaded d;
        std::vector<std::string> lines, reference;
        if (!runScript("files", lines)) {
            d.reason = "type1write_oracle.py did not run (python3-fonttools, fonts-urw-base35, lmodern)";
            return d;
        }
        forEachFont(lines, [&](Built& b, int) { d.fonts.push_back(std::move(b)); });
        if (runScript("reference", reference)) {
            for (const std::string& line : reference) {
                std::istringstream in(line);
                std::string word, name;
                double ff = 0, asmMs = 0;
                in >> word >> name >> ff >> asmMs;
                d.reference[name] = {ff, asmMs};
            }
        }
        return d;
    }();
    return data;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void writeFont(benchmark::State& state, uint32_t mode) {
    Loaded& data = loaded();
    const auto index = static_cast<size_t>(state.range(0));
    if (index >= data.fonts.size()) {
        state.SkipWithError(data.reason.empty() ? "font not loaded" : data.reason.c_str());
        return;
    }
    Built& b = data.fonts[index];
    size_t bytes = 0;
    for (auto _ : state) bytes = program(b.font.get(), mode | kOutputStemHints | kOutputFlex).size();
    state.SetLabel(b.name);
    state.counters["bytes"] = static_cast<double>(bytes);
    const auto it = data.reference.find(b.name);
    if (it != data.reference.end()) {
        state.counters["fontforge_ms"] = it->second.first;
        state.counters["t1asm_ms"] = it->second.second;
    }
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_PreparePFB(benchmark::State& state) { writeFont(state, kModePFB); }
void BM_PreparePFA(benchmark::State& state) { writeFont(state, kModePFA); }

BENCHMARK(BM_PreparePFB)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparePFA)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
