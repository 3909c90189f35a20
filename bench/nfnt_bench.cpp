// Macintosh bitmap fonts: DejaVu Sans's strikes, rasterised by the program at every pixel size
// from 8 to 40 (33 strikes, each character the bitmap-font generator would make), written as one
// suitcase (an 'NFNT' a strike and the 'FOND'), beside ufond making a suitcase of
// the same strikes written as BDF files; and the suitcase's strikes imported back into an open
// document (one command a character), beside fondu -force turning the same suitcase into BDF
// files. The peers are processes started for each request: bench/peers.py answers with their CPU
// time (the kernel's count for the finished child, its start, loading and exit included) and
// their wall-clock time from the start to the exit. Ours is timed in this process, CPU and wall
// clock, around the write or the import alone (the strikes are in memory, the runtime started).
// The two sides take turns (bench/peer.h); run the benchmark under `taskset -c N` so that both
// share one core (the peers inherit the binding). Peak memory is the process's maximum resident
// size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/peer.h"
#include "fontfiles/bitmap/bdfwriter.h"
#include "fontfiles/bitmap/bitmapimport.h"
#include "fontfiles/bitmap/bmfontgenerator.h"
#include "fontfiles/bitmap/rasterize.h"
#include "fontfiles/macintosh/nfnt.h"
#include "fontfiles/macintosh/strikeimport.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontfiles/selectors.h"
#include "fontfiles/truetype/ttimport.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputfiles.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"

namespace {

using benchsupport::peakMegabytes;

namespace fs = std::filesystem;

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int32_t kSmallestStrike = 8, kLargestStrike = 40;  // pixels

// The strikes of every pixel size from kSmallestStrike to kLargestStrike, made as the bitmap-font
// generator makes a strike (its requests give point sizes at 96 pixels an inch, which reach only
// three pixel sizes in four): each used character, the space and the no-break space rasterised
// with automatic hints, then the strikes' metrics recomputed.
void makeStrikes(ObjRef document, ObjRef font) {
    int32_t space = -1, noBreak = -1;
    ensureNoBreakSpace(font, space, noBreak);
    const ObjRef table = fontCharacterTable(font);
    for (int32_t pixels = kSmallestStrike; pixels <= kLargestStrike; ++pixels) {
        const ObjRef strike = send(sel::ZibDoc::StepInList, document, doctag::BitmapFonts, pixels, true, kStepExact);
        for (int32_t i = 0; strike != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
            const int32_t code = dictKeyAt(table, i);
            const ObjRef outline = dictObjectAt(table, i);
            if (code != space && code != noBreak && !isCharacterUsed(outline, kNullObject)) continue;
            const ObjRef character = send(sel::GenericFont::CharacterForCode, strike, code, nullptr, true);
            if (character != kNullObject) rasterizeCharacter(character, outline, kRasterAutoHint);
        }
    }
    recomputeBitmapFontMetrics(document, doctag::BitmapFonts);
}

// The font with its strikes, the BDF files of them and our suitcase, made once.
struct Strikes {
    Retained document;
    ObjRef font = kNullObject;
    std::vector<ObjRef> strikes;  // by pixel size
    fs::path folder, bdfFolder, suitcase;
    std::vector<std::vector<uint8_t>> nfnts;  // the suitcase's strikes, as loaded
    std::vector<int16_t> pixels;
    std::string reason;

    Strikes() = default;
    Strikes(Strikes&&) = default;
    ~Strikes() {
        if (!folder.empty()) fs::remove_all(folder);
    }
    void outputTo(const fs::path& where) {
        Retained probe(newFileFromHostPath((where / "probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
    }
    void writeSuitcaseTo(const fs::path& where) {
        outputTo(where);
        writeNfntSuitcase(font, strikes.data(), static_cast<int32_t>(strikes.size()));
    }
    // Each strike as a BDF file in where, as the BDF writer writes a strike. Most of these pixel
    // sizes have no whole point size at 96 pixels an inch: the size line names the pixel size,
    // and ufond goes by PIXEL_SIZE.
    void writeBDFFilesTo(const fs::path& where) {
        outputTo(where);
        for (ObjRef strike : strikes) {
            BDFContext context;
            context.pointSize = tagLong(strike, tag::UnitsPerEm);
            context.font = font;
            context.strike = strike;
            context.emSize = tagFixed(font, tag::UnitsPerEm);
            Retained file(createOutputFile(font, nullptr, kBDFOutputKind, context.pointSize));
            if (!file) return;
            writeOutputFileStream(file.get(), [&](ObjRef stream) {
                sendClass(sel::FontRW::Generate, cls::BDFGenerator, font, stream, static_cast<void*>(&context));
            });
        }
    }
    // Writes our suitcase into folder and answers its path.
    fs::path writeSuitcase() {
        writeSuitcaseTo(folder);
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) return entry.path();
        return {};
    }
};

// The process's user and system CPU time (milliseconds) and minor page faults so far: a write's
// share of the kernel (its faults on fresh memory, the file's creation, writes and flushes)
// shows beside its CPU time.
struct Usage {
    double user = 0, system = 0, faults = 0;
    static Usage now() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
        return {ms(u.ru_utime), ms(u.ru_stime), static_cast<double>(u.ru_minflt)};
    }
    Usage& operator+=(const Usage& o) {
        user += o.user;
        system += o.system;
        faults += o.faults;
        return *this;
    }
    Usage operator-(const Usage& o) const { return {user - o.user, system - o.system, faults - o.faults}; }
};

Strikes& strikes() {
    static Strikes s = [] {
        Strikes d;
        std::ifstream in(kDejaVuSans, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            d.reason = "DejaVu Sans missing (fonts-dejavu-core)";
            return d;
        }
        d.document = Retained(sendClass(sel::Object::New, cls::ZibDoc));
        Retained font;
        if (!tryWithFailureFrame([&] { font = Retained(readTrueTypeFont(bytes.data(), bytes.size())); }) || !font) {
            d.reason = "DejaVu Sans was not read";
            return d;
        }
        send(sel::ZibDoc::AttachFont, d.document.get(), font.get());
        d.font = font.get();
        makeStrikes(d.document.get(), d.font);
        for (int32_t pixels = kSmallestStrike; pixels <= kLargestStrike; ++pixels) {
            const ObjRef strike =
                send(sel::ZibDoc::StepInList, d.document.get(), doctag::BitmapFonts, pixels, false, kStepExact);
            if (strike == kNullObject) {
                d.reason = "a strike was not made";
                return d;
            }
            d.strikes.push_back(strike);
        }
        d.folder = fs::temp_directory_path() / ("nfnt_bench_" + std::to_string(getpid()));
        d.bdfFolder = d.folder / "bdf";
        fs::create_directories(d.bdfFolder);
        d.writeBDFFilesTo(d.bdfFolder);
        d.suitcase = d.folder / "suitcase";
        fs::rename(d.writeSuitcase(), d.suitcase);
        Retained file(newFileFromHostPath(d.suitcase.c_str()));
        Retained stream(newFileStream(cls::MResStrm, file.get()));
        streamOpen(stream.get(), kStreamRead);
        std::vector<int32_t> ids;
        send(sel::MResStrm::ForEachResource, stream.get(), kNfntType, false,
             [](uint32_t, int32_t id, const char*, void* list, ObjRef) {
                 static_cast<std::vector<int32_t>*>(list)->push_back(id);
                 return 0;
             },
             static_cast<void*>(&ids));
        for (int32_t id : ids) {
            if (!send(sel::MResStrm::LoadById, stream.get(), kNfntType, id)) continue;
            std::vector<uint8_t> strike(static_cast<size_t>(streamSize(stream.get())));
            int32_t count = static_cast<int32_t>(strike.size());
            streamSetPosition(stream.get(), 0);
            streamRead(stream.get(), &count, strike.data());
            StrikeRecordView view{};
            if (!readStrikeRecord(strike.data(), strike.size(), view)) continue;
            d.pixels.push_back(static_cast<int16_t>(view.ascent + view.descent));
            d.nfnts.push_back(std::move(strike));
        }
        streamClose(stream.get());
        return d;
    }();
    return s;
}

void BM_WriteSuitcase(benchmark::State& state) {
    Strikes& s = strikes();
    if (!s.reason.empty()) {
        state.SkipWithError(s.reason.c_str());
        return;
    }
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request = "ufond " + s.bdfFolder.string();
    peers.ask(request);
    const fs::path scratch = s.folder / "write";
    fs::create_directories(scratch);
    benchpeer::Turns turns;
    uintmax_t bytes = 0;
    Usage spent;
    for (auto _ : state) {
        const Usage before = Usage::now();
        const benchpeer::Times ours = benchpeer::timedBoth([&] {
            tryWithFailureFrame([&] { s.writeSuitcaseTo(scratch); });
        });
        spent += Usage::now() - before;
        state.PauseTiming();
        for (const auto& entry : fs::directory_iterator(scratch)) {
            bytes = entry.file_size();
            fs::remove(entry.path());
        }
        const benchpeer::Times peer = peers.askTimes(request);
        if (peer.cpu > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    std::string label = std::to_string(s.strikes.size()) + " strikes";
    if (!turns.ours.empty()) label += "; " + turns.report(state, "ufond");
    else label += "; ufond did not answer (fondu)";
    state.SetLabel(label);
    state.counters["bytes"] = static_cast<double>(bytes);
    // Our write's means: user and system CPU time, minor page faults.
    const auto turnsRun = static_cast<double>(state.iterations());
    state.counters["user_ms"] = spent.user / turnsRun;
    state.counters["sys_ms"] = spent.system / turnsRun;
    state.counters["faults"] = spent.faults / turnsRun;
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_ImportStrikes(benchmark::State& state) {
    Strikes& s = strikes();
    if (!s.reason.empty() || s.nfnts.empty()) {
        state.SkipWithError(s.reason.empty() ? "the suitcase has no strikes" : s.reason.c_str());
        return;
    }
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request = "fondu " + s.suitcase.string();
    peers.ask(request);
    benchpeer::Turns turns;
    for (auto _ : state) {
        Retained document(sendClass(sel::Object::New, cls::ZibDoc));
        Retained manager(newDocumentManager(cls::ZibDocMan, document.get()));
        send(sel::ZibDoc::SetDocumentManager, document.get(), manager.get());
        const benchpeer::Times ours = benchpeer::timedBoth([&] {
            tryWithFailureFrame([&] {
                for (size_t i = 0; i < s.nfnts.size(); ++i)
                    importStrikeData(s.nfnts[i].data(), s.nfnts[i].size(), document.get(), s.pixels[i],
                                     kBitmapImportReplace | kBitmapImportToStrikes);
            });
        });
        state.PauseTiming();
        send(sel::ZibDoc::SetDocumentManager, document.get(), kNullObject);
        const benchpeer::Times peer = peers.askTimes(request);
        if (peer.cpu > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    std::string label = std::to_string(s.nfnts.size()) + " strikes";
    if (!turns.ours.empty()) label += "; " + turns.report(state, "fondu");
    else label += "; fondu did not answer (fondu)";
    state.SetLabel(label);
    state.counters["peak_MB"] = peakMegabytes();
}

// The system's count of write calls this process made so far (/proc/self/io), -1 when unknown.
double writeCalls() {
    std::ifstream in("/proc/self/io");
    for (std::string key; in >> key;) {
        double value = 0;
        in >> value;
        if (key == "syscw:") return value;
    }
    return -1;
}

// Our text writers through the file stream: the strikes written as BDF files, one a strike, and
// the font's AFM file; CPU and wall-clock time and the write calls of one run.
template <typename Write>
void timeTextWriter(benchmark::State& state, Write&& write) {
    Strikes& s = strikes();
    if (!s.reason.empty()) {
        state.SkipWithError(s.reason.c_str());
        return;
    }
    const fs::path scratch = s.folder / "text";
    std::vector<double> cpu, wall;
    double calls = 0;
    uintmax_t bytes = 0;
    for (auto _ : state) {
        fs::create_directories(scratch);
        const double before = writeCalls();
        const benchpeer::Times t = benchpeer::timedBoth([&] { tryWithFailureFrame([&] { write(s, scratch); }); });
        calls = writeCalls() - before;
        state.PauseTiming();
        cpu.push_back(t.cpu);
        wall.push_back(t.wall);
        bytes = 0;
        for (const auto& entry : fs::directory_iterator(scratch)) bytes += entry.file_size();
        fs::remove_all(scratch);
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = benchpeer::median(cpu);
    state.counters["wall_ms"] = benchpeer::median(wall);
    state.counters["cpu_ms_min"] = *std::min_element(cpu.begin(), cpu.end());
    state.counters["cpu_ms_max"] = *std::max_element(cpu.begin(), cpu.end());
    state.counters["write_calls"] = calls;
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_WriteBDF(benchmark::State& state) {
    timeTextWriter(state, [](Strikes& s, const fs::path& scratch) { s.writeBDFFilesTo(scratch); });
}

void BM_WriteAFMFile(benchmark::State& state) {
    timeTextWriter(state, [](Strikes& s, const fs::path& scratch) {
        Retained file(newFileFromHostPath((scratch / "font.afm").c_str()));
        send(sel::MFile::Create, file.get());
        Retained stream(newFileStream(cls::MFileStream, file.get()));
        streamOpen(stream.get(), kStreamWrite);
        sendClass(sel::FMRW::WriteMetrics, cls::AFMWrite, s.font, stream.get(), kMetricsWidths | kMetricsKerning);
        streamClose(stream.get());
    });
}

// Many turns: the machine is shared, and the medians and spreads of the ratios are what count.
BENCHMARK(BM_WriteSuitcase)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_ImportStrikes)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_WriteBDF)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_WriteAFMFile)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
