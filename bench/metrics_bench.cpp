// Metrics files on NimbusSans-Regular, C059-Roman (fonts-urw-base35) and lmr10 (lmodern), each
// made into a font of the database from fontTools' reading (with the published AFM's kerning
// pairs): the AFM and the PFM written into memory (output preparation included), and the published
// AFM imported into the font from its file. The references, measured in the same run and reported
// as counters (ms, best of five): FontForge generating the AFM alone and fontTools' afmLib reading
// the published AFM (metrics_oracle.py), and FreeType attaching the published AFM to the font
// (FT_Attach_File, in this process: opening and attaching, less opening alone). Peak memory is the
// process's maximum resident size.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/benchfonts.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontfiles/selectors.h"
#include "runtime/io/file.h"
#include "tests/postscript/type1writefonts.h"

namespace {

using benchsupport::peakMegabytes;

namespace fs = std::filesystem;
using namespace type1writefonts;

// Times metrics files being written and imported for three fonts, with other tools' times set
// beside them as counters. The first benchmark to run calls loaded(), which builds the fonts,
// gives each its kerning table and measures the references; later benchmarks reuse that one static
// result. fontFor() turns the benchmark argument into a font and publishes its reference counters
// before any timed loop starts. The encoding slots are shared state, so a font's encoding has to
// be put in its slot before glyph names are looked up or a file is written.
struct Source {
    const char* name;
    const char* font;
    const char* afm;
};
// The position here is the benchmark argument and also the index into Loaded::fonts, so the order
// must stay in step with both. The name is the key into Loaded::reference and has to match the
// name the reference script prints.
const Source kFonts[3] = {
    {"NimbusSans-Regular", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1",
     "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm"},
    {"C059-Roman", "/usr/share/fonts/type1/urw-base35/C059-Roman.t1", "/usr/share/fonts/type1/urw-base35/C059-Roman.afm"},
    {"lmr10", "/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb", "/usr/share/texmf/fonts/afm/public/lm/lmr10.afm"}};

// Milliseconds; a field stays 0 when its tool gave no measurement.
struct Reference {
    double fontforge = 0, afmlib = 0, freetype = 0;
};

struct Loaded {
    std::vector<Built> fonts;
    std::map<std::string, Reference> reference;
    std::string reason;
};

// The minimum is kept because other load on the machine can only lengthen a run. The start value
// 1e30 lies above any real time, so the first run always replaces it.
double bestOfFive(const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Opening is timed alone first, then opening plus attaching, and the difference is the attach
// time: 2.0 ms and 5.5 ms give 3.5 ms.
double freetypeAttachMs(const Source& source) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return 0;
    const double open = bestOfFive([&] {
        FT_Face face = nullptr;
        if (FT_New_Face(library, source.font, 0, &face) == 0) FT_Done_Face(face);
    });
    const double attach = bestOfFive([&] {
        FT_Face face = nullptr;
        if (FT_New_Face(library, source.font, 0, &face) != 0) return;
        FT_Attach_File(face, source.afm);
        FT_Done_Face(face);
    });
    FT_Done_FreeType(library);
    // The two minima come from separate runs, so noise can make the difference negative; it is
    // then reported as 0.
    return std::max(0.0, attach - open);
}

// Looks the name up in whichever encoding currently occupies kFontEncodingSlot. The caller treats
// a negative result as a glyph without a code.
int32_t codeOf(const std::string& glyph) {
    Retained name(internName(glyph.c_str(), cls::MName));
    return codeForGlyphName(name.get(), kFontEncodingSlot);
}

Loaded& loaded() {
    static Loaded data = [] {
        Loaded d;
        std::vector<std::string> fonts, pairs, afms;
        for (const Source& s : kFonts) {
            fonts.emplace_back(s.font);
            pairs.push_back(std::string(s.font) + ":" + s.afm);
            afms.emplace_back(s.afm);
        }
        std::vector<std::string> kerning, reference;
        if (!benchsupport::loadType1Fonts(fonts, d.fonts) ||
            !benchsupport::scriptLines("fontfiles/metrics_oracle.py", "afm" + benchsupport::quotedPaths(afms), kerning)) {
            // With no fonts left, every index fails the bounds check in fontFor(), which skips the
            // benchmark with this reason.
            d.fonts.clear();
            d.reason = "the oracle scripts did not run (python3-fonttools, fonts-urw-base35, lmodern)";
            return d;
        }
        // Each font gets the pairs of its published AFM ("font NAME" starts a font's lines).
        size_t index = 0;
        ObjRef kerningTable = kNullObject;
        for (const std::string& line : kerning) {
            std::istringstream in(line);
            std::string kind, a, b;
            double x = 0;
            in >> kind;
            if (kind == "font") {
                kerningTable = kNullObject;
                // The nth "font" line goes with the nth loaded font; the name on the line is not
                // compared.
                if (index >= d.fonts.size()) break;
                ObjRef font = d.fonts[index++].font.get();
                putNewObject(font, tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
                kerningTable = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
                // Must come before this font's "k" lines, since codeOf() resolves their glyph
                // names through this slot.
                setEncodingSlot(tagObject(font, tag::Encoding), kFontEncodingSlot);
            } else if (kind == "k" && kerningTable != kNullObject) {
                in >> a >> b >> x;
                const int32_t l = codeOf(a), r = codeOf(b);
                // A pair is dropped when either glyph has no code.
                if (l >= 0 && r >= 0) send(sel::Kerning::SetKernValue, kerningTable, l, r, internal(x));
            }
        }
        // A failure here is not fatal: the benchmarks still run, with the script's counters at 0.
        if (benchsupport::scriptLines("fontfiles/metrics_oracle.py", "reference" + benchsupport::quotedPaths(pairs),
                                      reference)) {
            for (const std::string& line : reference) {
                std::istringstream in(line);
                std::string word, name;
                Reference r;
                in >> word >> name >> r.fontforge >> r.afmlib;
                d.reference[name] = r;
            }
        }
        // Runs after the loop above, which assigns whole Reference entries and would reset
        // freetype to 0. Indexing creates the entry if the script printed none.
        for (const Source& s : kFonts) d.reference[s.name].freetype = freetypeAttachMs(s);
        return d;
    }();
    return data;
}

// Returns null once the benchmark is marked as skipped, so callers must return without entering
// their loop.
Built* fontFor(benchmark::State& state) {
    Loaded& data = loaded();
    const auto index = static_cast<size_t>(state.range(0));
    if (index >= data.fonts.size()) {
        state.SkipWithError(data.reason.empty() ? "font not loaded" : data.reason.c_str());
        return nullptr;
    }
    state.SetLabel(data.fonts[index].name);
    const Reference& r = data.reference[kFonts[index].name];
    state.counters["fontforge_afm_ms"] = r.fontforge;
    state.counters["afmlib_read_ms"] = r.afmlib;
    state.counters["freetype_attach_ms"] = r.freetype;
    return &data.fonts[index];
}

void writeMetrics(benchmark::State& state, ClassId writer) {
    Built* b = fontFor(state);
    if (b == nullptr) return;
    // Loading leaves the last font's encoding in this slot, so it is set again for the font being
    // written.
    setEncodingSlot(tagObject(b->font.get(), tag::Encoding), kFontEncodingSlot);
    setCurrentEncodingSlot(kSmallFontEncodingSlot);
    int32_t bytes = 0;
    for (auto _ : state) {
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        sendClass(sel::FMRW::WriteMetrics, writer, b->font.get(), stream.get(), kMetricsWidths | kMetricsKerning);
        // Each iteration writes to a fresh stream, so this is the size of one file, not a running
        // total.
        bytes = streamSize(stream.get());
    }
    state.counters["bytes"] = bytes;
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_WriteAFM(benchmark::State& state) { writeMetrics(state, cls::AFMWrite); }
void BM_WritePFM(benchmark::State& state) { writeMetrics(state, cls::PFMWrite); }

void BM_ImportAFM(benchmark::State& state) {
    Built* b = fontFor(state);
    if (b == nullptr) return;
    // The file object is made once, outside the timing; each iteration imports through it into the
    // same font.
    Retained file(newFileFromHostPath(kFonts[state.range(0)].afm));
    for (auto _ : state)
        benchmark::DoNotOptimize(sendClass(sel::Object::ImportFile, cls::FMRW, b->font.get(), file.get(),
                                           kMetricsWidths | kMetricsKerning));
    state.counters["peak_MB"] = peakMegabytes();
}

// DenseRange includes both ends, giving indexes 0, 1 and 2 of kFonts.
BENCHMARK(BM_WriteAFM)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePFM)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportAFM)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
