// Opening the older database formats: Noto Sans (fonts-noto-core, 3,317 characters) and Liberation
// Sans (fonts-liberation, 681) as the oracle's generator writes them (tests/fontfiles/
// olddb_oracle.py: cubic outlines, references, kerning), as an older PC database and as a
// little-endian version-3 database. The peer, measured in turns with the reading in the same run
// (bench/peer.h, timed in process CPU time inside Python): FontForge's open of the same font with
// its outlines made cubic and saved as its own SFD (python3-fontforge). Ours is the reading into a
// fresh document, from the file's bytes (PC) or the file's resource part (version 3), with the
// points of every character brought into line. Peak memory is the process's maximum resident size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/peer.h"
#include "fontfiles/olddatabases/pcdatabase.h"
#include "fontfiles/olddatabases/v3database.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/selectors.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"

namespace {

using benchsupport::peakMegabytes;

namespace fs = std::filesystem;

const char* const kFonts[2][2] = {{"noto", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
                                  {"liberation", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"}};

// The generated databases, made once for the run; empty when the generator did not run.
const fs::path& generated() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("fontdesk-olddb-bench-" + std::to_string(getpid()));
        fs::create_directories(f);
        const std::string command = "OLDDB_ORACLE_DIR='" + f.string() + "' /usr/bin/python3 '" +
                                    std::string(FONTDESK_SOURCE_DIR) + "/tests/fontfiles/olddb_oracle.py' generate '" +
                                    (f / "expected.txt").string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) return fs::path();
        std::atexit([] { fs::remove_all(generated()); });
        return f;
    }();
    return folder;
}

void BM_OpenOlderDatabase(benchmark::State& state) {
    const auto& font = kFonts[state.range(0)];
    const bool version3 = state.range(1) != 0;
    const fs::path& folder = generated();
    if (folder.empty()) {
        state.SkipWithError("the generator did not run (python3-fonttools, fonts-noto-core, fonts-liberation)");
        return;
    }
    const fs::path path = folder / (std::string(font[0]) + (version3 ? "-le.fnt" : ".pcdb"));
    std::vector<uint8_t> bytes;
    if (!version3) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Retained file(newFileFromHostPath(path.c_str()));
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string fontforge =
        std::string("fontforge-sfd-cubic ") + font[1] + " " + (folder / (std::string(font[0]) + ".sfd")).string();
    peers.ask(fontforge);  // a first turn untimed: the SFD is made and the module imported
    benchpeer::Turns besideFontForge;
    int32_t characters = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
        state.ResumeTiming();
        ObjRef read = kNullObject;
        const double ours = benchpeer::timed([&] {
            tryWithFailureFrame([&] {
                read = version3 ? readVersion3Database(document.get(), file.get())
                                : readOlderPCDatabase(document.get(), bytes.data(), bytes.size());
            });
        });
        state.PauseTiming();
        if (read == kNullObject) {
            state.SkipWithError("the database was not read");
            return;
        }
        send(sel::ZibDoc::AttachFont, document.get(), read);
        characters = send(sel::Dict::EntryCount, fontCharacterTable(read));
        const double ff = peers.askMilliseconds(fontforge);
        if (ff > 0) besideFontForge.add(ours, ff);
        state.ResumeTiming();
    }
    std::string text = std::string(font[0]) + (version3 ? " version 3" : " PC");
    if (!besideFontForge.ours.empty()) text += "; " + besideFontForge.report(state, "fontforge_sfd");
    else text += "; FontForge did not answer (python3-fontforge)";
    state.SetLabel(text);
    state.counters["characters"] = characters;
    state.counters["peak_MB"] = peakMegabytes();
}

BENCHMARK(BM_OpenOlderDatabase)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
