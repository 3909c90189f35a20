// Running whole Type 1 font programs beside t1disasm in the same run. NimbusSans-Regular as the
// .t1 file, as PFB (t1binary) and as hexadecimal PFA (t1ascii): a plain executive runs the program
// to its definefont through the filters, then every charstring and Subr is decrypted with 4330;
// the reference is t1disasm on the same file (its process time, as a child). Best of 5 in process
// time. BM_Type1AllUrwFonts runs the 35 URW fonts once per iteration (the total); benchmain prints
// the peak memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "postscript/interpreter/executive.h"
#include "postscript/selectors.h"
#include "postscript/type1/type1filters.h"
#include "runtime/containers/names.h"
#include "runtime/containers/sharedview.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"

namespace {

// The trailing slash matters: packaging appends the file name directly to this string.
const std::string kUrw = "/usr/share/fonts/type1/urw-base35/";

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The three packagings of NimbusSans-Regular, made once.
const std::string& packaging(int form) {
    // A non-empty paths[0] marks the conversions as done, so later calls return at once. The
    // strings are static, which keeps the returned reference valid for the whole run.
    static std::string paths[3];
    if (paths[0].empty()) {
        const std::string source = kUrw + "NimbusSans-Regular.t1";
        const auto dir = std::filesystem::temp_directory_path();
        paths[0] = source;
        paths[1] = (dir / "type1_bench.pfb").string();
        paths[2] = (dir / "type1_bench.pfa").string();
        // A failed conversion leaves an empty path, which the benchmarks take as the sign to skip
        // that form while the others still run.
        if (std::system(("/usr/bin/t1binary '" + source + "' '" + paths[1] + "' 2>/dev/null").c_str()) != 0)
            paths[1].clear();
        if (std::system(("/usr/bin/t1ascii '" + source + "' '" + paths[2] + "' 2>/dev/null").c_str()) != 0)
            paths[2].clear();
    }
    return paths[form];
}

// Answers null for a null dict, an object that is not an OODict, or an absent key, so lookups can
// be nested without a test between the steps.
ObjRef valueFor(ObjRef dict, const char* key) {
    Retained name(internName(key, cls::MName));
    if (dict == kNullObject || !isKindOf(dict, cls::OODict) || !send(sel::OODict::HasKey, dict, name.get()))
        return kNullObject;
    return send(sel::OODict::ValueForKey, dict, name.get());
}

// Decrypts a copy, leaving the font's own string as it was. The key starts again at kCharstringKey
// for each string, because Type 1 charstrings are encrypted independently of one another. The
// count returned is the full encrypted length; null or a non-string adds 0.
int64_t decryptString(ObjRef view) {
    if (view == kNullObject || !isKindOf(view, cls::SharedString)) return 0;
    std::string bytes(size_t(sharedLength(view)), '\0');
    for (int32_t i = 0; i < sharedLength(view); ++i) bytes[size_t(i)] = char(send(sel::Atom::CharAt, view, i));
    uint16_t key = kCharstringKey;
    eexecDecrypt(key, bytes.data(), int32_t(bytes.size()));
    return int64_t(bytes.size());
}

// Called by ForEach on CharStrings. data must point to an int64_t, the running total that the
// Subrs loop has already added to.
int32_t decryptGlyph(int32_t, int32_t value, void* data, ObjRef) {
    *static_cast<int64_t*>(data) += decryptString(ObjRef{value});
    return 0;
}

// Runs the program to its definefont and decrypts its charstrings; answers the bytes decrypted.
int64_t runFontProgram(const std::string& bytes) {
    Retained file(newHeapStream());
    int32_t count = int32_t(bytes.size());
    streamWrite(file.get(), &count, bytes.data());
    // Writing leaves the position at the end, so without this rewind the filters would find
    // nothing to read.
    streamSetPosition(file.get(), 0);
    // A first byte of 0x80 is the PFB segment marker, so those files pass through PCFontFilter
    // before the plain filter; other files go straight to it.
    Retained below(uint8_t(bytes[0]) == 0x80 ? newFilterOnStream(cls::PCFontFilter, file.get()) : file.get());
    Retained input(newFilterOnStream(cls::Filter, below.get()));
    Retained ex(newExecutive(cls::Xecutive));
    runInput(ex.get(), input.get());
    const ObjRef directory = valueFor(executiveSystemDict(ex.get()), "FontDirectory");
    // Two lookups: the value stored under My_Font_Name is itself the key of the font in the same
    // directory. A literal is first reduced to its name. The result is -1 if either step finds
    // nothing.
    ObjRef key = valueFor(directory, "My_Font_Name");
    if (key != kNullObject && isMemberOf(key, cls::XLiteral)) key = send(sel::XLiteral::GetName, key);
    if (key == kNullObject || !send(sel::OODict::HasKey, directory, key)) return -1;
    const ObjRef font = send(sel::OODict::ValueForKey, directory, key);
    int64_t decrypted = 0;
    const ObjRef subrs = valueFor(valueFor(font, "Private"), "Subrs");
    // The null test comes first in the condition, so a font without Subrs skips the loop before
    // sharedLength is asked.
    for (int32_t i = 0; subrs != kNullObject && i < sharedLength(subrs); ++i)
        decrypted += decryptString(ObjRef{send(sel::Atom::GetAt, subrs, i)});
    if (const ObjRef glyphs = valueFor(font, "CharStrings"))
        send(sel::OODict::ForEach, glyphs, &decryptGlyph, &decrypted, true);
    return decrypted;
}

// Needs a non-empty vector; the five repetitions registered below supply it.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_Type1FontProgram(benchmark::State& state) {
    const std::string& path = packaging(int(state.range(0)));
    const std::string bytes = path.empty() ? "" : fileBytes(path);
    if (bytes.empty()) {
        state.SkipWithError("the URW fonts or t1utils are missing");
        return;
    }
    for (auto _ : state) {
        // Catches both -1, no font found, and 0, a font with nothing to decrypt.
        if (runFontProgram(bytes) <= 0) {
            state.SkipWithError("the program defined no font");
            return;
        }
    }
}
// Each repetition runs the program once, and the "min" statistic over the five gives the best
// time.
BENCHMARK(BM_Type1FontProgram)
    ->ArgName("t1_pfb_pfa")
    ->DenseRange(0, 2)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

// User plus system time of all children already waited for. It is a running total, so callers take
// a difference: 1 s and 250000 µs user with 0 s and 50000 µs system gives 1.3.
double childSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_T1disasmReference(benchmark::State& state) {
    const std::string& path = packaging(int(state.range(0)));
    if (path.empty() || !std::filesystem::exists("/usr/bin/t1disasm")) {
        state.SkipWithError("the URW fonts or t1utils are missing");
        return;
    }
    const std::string command = "/usr/bin/t1disasm '" + path + "' > /dev/null 2>&1";
    for (auto _ : state) {
        const double before = childSeconds();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("t1disasm failed");
            return;
        }
        // std::system has waited for the command by now, so its time is in the total. The shell
        // that starts t1disasm is counted too.
        state.SetIterationTime(childSeconds() - before);
    }
}
BENCHMARK(BM_T1disasmReference)
    ->ArgName("t1_pfb_pfa")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

void BM_Type1AllUrwFonts(benchmark::State& state) {
    std::vector<std::string> fonts;
    // Files are read before the timed loop, so disk access stays out of the measurement.
    for (const auto& entry : std::filesystem::directory_iterator(kUrw))
        if (entry.path().extension() == ".t1") fonts.push_back(fileBytes(entry.path().string()));
    if (fonts.empty()) {
        state.SkipWithError("the URW fonts are missing");
        return;
    }
    for (auto _ : state)
        for (const std::string& font : fonts) benchmark::DoNotOptimize(runFontProgram(font));
    state.counters["fonts"] = double(fonts.size());
}
BENCHMARK(BM_Type1AllUrwFonts)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
