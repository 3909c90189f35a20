// Opening and saving a 3,000-character font database (the first 3,000 glyphs of DejaVu Sans with
// the kerning pairs of its 'kern' table between them, through tests/fontmodel/document_oracle.py).
// FontRW::OpenFile (new document, file) is set beside FontRW::ReadFont of the same file, and
// FontRW::SaveAs (temporary file, then the exchange) beside FontRW::Generate into a heap stream,
// each pair timed alternately in the same run, in process CPU time. The counter ratio is how many
// times longer the whole operation takes than its plain reading or writing.
//
// Opening the database of a Type 1 font (NimbusSans-Regular, C059-Roman, lmr10, and a font of 16
// copies of every glyph of NimbusSans-Regular, read by the Type 1 reader and saved) is set beside
// FontForge opening its own SFD file of the same font (python3-fontforge, timed inside Python), in
// turns in the same run (bench/peer.h).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tagged.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "bench/benchsupport.h"
#include "bench/peer.h"
#include "postscript/type1read/fontreader.h"
#include "postscript/multmast/instance.h"
#include "tests/fontmodel/documentfont.h"
#include "tests/postscript/interpretertesting.h"

#include <fstream>

namespace {

struct Fixture {
    ObjRef document = kNullObject;
    ObjRef file = kNullObject;
    std::string folder, path, reason;
    documentfont::Loaded loaded;
    // The scratch folder goes with the fixture at exit; no shell is involved.
    ~Fixture() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture d;
        d.document = retain(sendClass(sel::Object::New, cls::ZibDoc));
        if (!documentfont::load("dejavu", documentFont(d.document), d.loaded, d.reason)) return d;
        char folder[] = "/tmp/fontdesk-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return d;
        d.folder = folder;
        d.path = d.folder + "/DejaVu.zib";
        d.file = retain(newFileFromHostPath(d.path.c_str()));
        send(sel::Object::SetObject, d.document, doctag::File, kTagHold, d.file);
        sendClass(sel::FontRW::SaveAs, cls::FontRW, documentFont(d.document), false);
        return d;
    }();
    return f;
}

// Process CPU time: the machine may be shared, and both sides of a pair are measured alike.
double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(auto&& work) {
    const double start = cpuNow();
    work();
    return cpuNow() - start;
}

void BM_OpenFileBesideReadFont(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.file == kNullObject) {
        state.SkipWithError(f.reason.c_str());
        return;
    }
    double open = 0, read = 0;
    for (auto _ : state) {
        open += seconds([&] {
            Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
            const ObjRef font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), f.file);
            release(tagObject(font, tag::Document));  // the count OpenFile hands over
        });
        read += seconds([&] {
            Retained stream(newFileStream(cls::MFileStream, f.file));
            streamOpen(stream.get(), kStreamRead);
            Retained root(sendClass(sel::FontRW::ReadFont, cls::FontRW, stream.get()));
            release(root.get());
            streamClose(stream.get());
        });
    }
    state.counters["open_ms"] = open * 1000 / state.iterations();
    state.counters["read_ms"] = read * 1000 / state.iterations();
    state.counters["ratio"] = open / read;
    state.counters["characters"] = f.loaded.glyphs;
    state.counters["pairs"] = f.loaded.pairs;
}
BENCHMARK(BM_OpenFileBesideReadFont)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SaveAsBesideGenerate(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.file == kNullObject) {
        state.SkipWithError(f.reason.c_str());
        return;
    }
    double save = 0, generate = 0;
    for (auto _ : state) {
        save += seconds([&] { sendClass(sel::FontRW::SaveAs, cls::FontRW, documentFont(f.document), false); });
        generate += seconds([&] {
            Retained stream(newHeapStream());
            sendClass(sel::FontRW::Generate, cls::FontRW, f.document, stream.get(), nullptr);
        });
    }
    state.counters["save_ms"] = save * 1000 / state.iterations();
    state.counters["generate_ms"] = generate * 1000 / state.iterations();
    state.counters["ratio"] = save / generate;
}
BENCHMARK(BM_SaveAsBesideGenerate)->Unit(benchmark::kMillisecond)->Iterations(10);

// The fonts of the database-open benchmark: copies > 1 makes a font of that many copies of every
// glyph of the font (bench/peers.py, multiply-type1) in the fixture's folder, read by both sides.
struct Type1Font {
    const char* name;
    const char* path;
    int copies;
};
constexpr Type1Font kType1Fonts[] = {
    {"NimbusSans-Regular", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", 1},
    {"C059-Roman", "/usr/share/fonts/type1/urw-base35/C059-Roman.t1", 1},
    {"lmr10", "/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb", 1},
    {"NimbusSans-Regular-x16", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", 16}};
constexpr int kType1FontCount = static_cast<int>(std::size(kType1Fonts));

// The Type 1 file both sides read: the font's own, or its multiplied copy made once.
std::string type1Source(int index) {
    const Type1Font& font = kType1Fonts[index];
    if (font.copies == 1) return font.path;
    const std::string out = fixture().folder + "/" + font.name + ".pfb";
    if (!std::filesystem::exists(out))
        benchpeer::pythonPeers().ask("multiply-type1 " + std::string(font.path) + " " + std::to_string(font.copies) +
                                     " " + out);
    return out;
}

// The database of a Type 1 font, saved once in the fixture's folder; 0 when the font is missing or
// could not be read or saved (failure says why).
ObjRef type1Database(int index, std::string& path, Failure& failure) {
    static ObjRef files[kType1FontCount] = {};
    static std::string paths[kType1FontCount];
    Fixture& f = fixture();
    if (files[index] == kNullObject && !f.folder.empty()) {
        std::ifstream in(type1Source(index), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) return kNullObject;
        Retained stream(pstest::bytesStream(bytes));
        const bool saved = tryWithFailureFrame([&] {
            Retained font(readPostScriptFont(stream.get(), &runMultmastInstanceDialog));
            Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, font.get()));
            paths[index] = f.folder + "/" + kType1Fonts[index].name + ".zib";
            Retained file(newFileFromHostPath(paths[index].c_str()));
            send(sel::Object::SetObject, document.get(), doctag::File, kTagHold, file.get());
            sendClass(sel::FontRW::SaveAs, cls::FontRW, documentFont(document.get()), false);
            files[index] = retain(file.get());  // kept for the run
        }, &failure);
        if (!saved) return kNullObject;
    }
    path = paths[index];
    return files[index];
}

// The peak resident memory of the process once ours and FontForge's opens are done is printed as
// peak_MB (FontForge runs in its own process).
void BM_OpenDatabaseBesideFontForgeSFD(benchmark::State& state) {
    const int index = static_cast<int>(state.range(0));
    std::string path;
    Failure failure{};
    const ObjRef file = type1Database(index, path, failure);
    if (file == kNullObject) {
        const std::string reason = failure.code != 0
                                       ? "reading or saving the font failed: " + std::to_string(failure.code)
                                       : "font missing (fonts-urw-base35, lmodern, t1utils)";
        state.SkipWithError(reason.c_str());
        return;
    }
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request =
        "fontforge-sfd " + type1Source(index) + " " + fixture().folder + "/" + kType1Fonts[index].name + ".sfd";
    peers.ask(request);  // untimed: FontForge saves the SFD file and opens it once
    benchpeer::Turns turns;
    for (auto _ : state) {
        bool opened = true;
        const double ours = benchpeer::timed([&] {
            opened = tryWithFailureFrame([&] {
                Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
                const ObjRef font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), file);
                release(tagObject(font, tag::Document));  // the count OpenFile hands over
            }, &failure);
        });
        if (!opened) {
            state.SkipWithError(("opening the database failed: " + std::to_string(failure.code)).c_str());
            return;
        }
        state.PauseTiming();
        const double peer = peers.askMilliseconds(request);
        if (peer > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = benchsupport::peakMegabytes();
    state.SetLabel(std::string(kType1Fonts[index].name) + ": " +
                   (turns.ours.empty() ? std::string("FontForge did not answer (python3-fontforge)")
                                       : turns.report(state, "fontforge_sfd_open")));
}
BENCHMARK(BM_OpenDatabaseBesideFontForgeSFD)
    ->DenseRange(0, kType1FontCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

}  // namespace
