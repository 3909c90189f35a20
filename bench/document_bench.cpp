// Opening and saving a 3,000-character font database (the first 3,000 glyphs of DejaVu Sans with
// the kerning pairs of its 'kern' table between them, through tests/fontmodel/document_oracle.py).
// FontRW::OpenFile (new document, file) is set beside FontRW::ReadFont of the same file, and
// FontRW::SaveAs (temporary file, then the exchange) beside FontRW::Generate into a heap stream,
// each pair timed alternately in the same run, in process CPU time. The counter ratio is how many
// times longer the whole operation takes than its plain reading or writing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ctime>
#include <cstdlib>
#include <string>

#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tagged.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "tests/fontmodel/documentfont.h"

namespace {

struct Fixture {
    ObjRef document = kNullObject;
    ObjRef file = kNullObject;
    std::string folder, path, reason;
    documentfont::Loaded loaded;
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
        std::atexit([] { std::system(("rm -rf " + fixture().folder).c_str()); });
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
            const ObjRef document = tagObject(font, tag::Document);
            if (document != given.get()) release(document);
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

}  // namespace
