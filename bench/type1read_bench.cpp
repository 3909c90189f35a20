// Reading whole Type 1 fonts (every glyph) from memory: NimbusSans-Regular, C059-Roman
// (fonts-urw-base35) and lmr10 (lmodern). The references, measured in the same run and reported as
// counters (ms, best of five, process time): t1disasm of the file, and FontForge's open of it
// (timed inside its Python module). Peak memory is the process's maximum resident size. The
// checksum covers what was read (every glyph's name, width, points with their kinds and flags,
// references and stems, and the font's zones, standard stems and ascender), so that a change made
// for speed shows at once when it changes a result; the label carries it in full. It leaves out
// what follows the order in which glyphs are read, which is the program dictionary's and differs
// between reads: the codes given to unencoded glyphs, and the order of stems within a list (by
// width cluster, and the clusters grow as glyphs are read) with the conflict marks it leads to.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>
#include <string>

#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "geometry/math/transformrecord.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/zones.h"
#include "postscript/type1read/fontreader.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/mstring.h"
#include "runtime/io/stream.h"
#include "runtime/tags.h"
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

// FNV-1a over the values that make up a read font.
class Checksum {
public:
    void add(const std::string& text) {
        for (const char c : text) add(c);
        add(-1);
    }
    void add(int64_t value) {
        for (int i = 0; i < 8; ++i) {
            fHash ^= static_cast<uint8_t>(value >> (8 * i));
            fHash *= 0x100000001B3ull;
        }
    }
    // Folded to 32 bits, so that a counter (a double) holds it exactly.
    uint32_t value() const { return static_cast<uint32_t>(fHash ^ (fHash >> 32)); }

private:
    uint64_t fHash = 0xCBF29CE484222325ull;
};

// The glyph name of a code in the font's encoding.
std::string codeName(ObjRef encoding, int32_t code) {
    if (encoding == kNullObject || code < 0 || code >= arrayCount(encoding)) return "?";
    ObjRef name = kNullObject;
    getObjectRef(encoding, code, &name);
    char text[256];
    copyObjectText(name, text);
    return text;
}

void addOutline(Checksum& sum, ObjRef outline, ObjRef encoding) {
    const ObjRef members = compositeMembers(outline);
    const int32_t count = members == kNullObject ? 0 : arrayCount(members);
    sum.add(count);
    for (int32_t i = 0; i < count; ++i) {
        ObjRef m = kNullObject;
        getObjectRef(members, i, &m);
        if (m == kNullObject) {
            sum.add(-1);
        } else if (isKindOf(m, cls::CharCompPath)) {
            TransformRecord t[2];
            send(sel::CharCompPath::GetTransforms, m, &t[0], &t[1]);
            sum.add(codeName(encoding, readField<int32_t>(m, kRefCodeOffset)));
            sum.add(t[0].valueAt(kCoefTx));
            sum.add(t[0].valueAt(kCoefTy));
        } else {
            const int32_t points = send(sel::GenericPath::PointCount, m);
            sum.add(points);
            for (int32_t k = 0; k < points; ++k) {
                PointRecord r;
                send(sel::PointList::GetPoint, m, k, &r);
                sum.add(r.x);
                sum.add(r.y);
                sum.add(r.flags);
                sum.add(r.kind);
            }
        }
    }
}

void addHints(Checksum& sum, ObjRef hints) {
    for (int32_t kind = 0; kind < kHintListKinds; ++kind) {
        const ObjRef list = hintList(hints, kind, false);
        const int32_t count = list == kNullObject ? 0 : arrayCount(list);
        std::vector<std::vector<int64_t>> records;
        for (int32_t i = 0; i < count; ++i) {
            HintRecord r;
            getHint(list, i, r);
            std::vector<int64_t>& record = records.emplace_back(1, r.flags & ~kHintConflict);
            for (int32_t k = 0; k < hintEdgeCount(list); ++k) record.push_back(r.e[k]);
        }
        std::sort(records.begin(), records.end());
        sum.add(count);
        for (const std::vector<int64_t>& record : records)
            for (const int64_t v : record) sum.add(v);
    }
}

uint32_t fontChecksum(ObjRef font) {
    const ObjRef encoding = tagObject(font, tag::Encoding);
    const ObjRef table = fontCharacterTable(font);
    const int32_t characters = send(sel::Dict::EntryCount, table);
    std::map<std::string, uint32_t> glyphs;  // by name and code (unencoded: -1)
    for (int32_t i = 0; i < characters; ++i) {
        const ObjRef character = dictObjectAt(table, i);
        const int32_t code = dictKeyAt(table, i);
        Checksum glyph;
        glyph.add(tagFixed(character, tag::Width));
        addOutline(glyph, characterOutline(character), encoding);
        addHints(glyph, tagObject(character, tag::Hints));
        glyphs[codeName(encoding, code) + "/" + std::to_string(code < 256 ? code : -1)] = glyph.value();
    }
    Checksum sum;
    for (const auto& [name, value] : glyphs) {
        sum.add(name);
        sum.add(value);
    }
    const ObjRef zones = fontZones(font);
    const int32_t zoneCount = zones == kNullObject ? 0 : arrayCount(zones);
    for (int32_t i = 0; i < zoneCount; ++i) {
        BlueZoneRecord z;
        getBlueZone(zones, i, z);
        sum.add(z.zoneFlags);
        sum.add(z.bottom);
        sum.add(z.top);
    }
    for (const int32_t t : {tag::HorizontalStems, tag::VerticalStems}) {
        const ObjRef array = tagObject(font, t);
        const int32_t count = array == kNullObject ? 0 : arrayCount(array);
        for (int32_t i = 0; i < count; ++i) {
            Fixed v = 0;
            getArrayElement(array, i, &v);
            sum.add(v);
        }
    }
    sum.add(tagLong(font, tag::Ascent));
    return sum.value();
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
    uint32_t checksum = 0;
    for (auto _ : state) {
        ObjRef read = kNullObject;
        tryWithFailureFrame([&] { read = readPostScriptFont(stream.get()); });
        Retained held(read);
        if (!held) {
            state.SkipWithError("the font was not read");
            return;
        }
        glyphs = send(sel::Dict::EntryCount, fontCharacterTable(held.get()));
        state.PauseTiming();
        checksum = fontChecksum(held.get());
        state.ResumeTiming();
    }
    char label[64];
    std::snprintf(label, sizeof label, "%s checksum %08x", font[0], checksum);
    state.SetLabel(label);
    state.counters["checksum"] = checksum;
    state.counters["glyphs"] = glyphs;
    state.counters["t1disasm_ms"] = bestOfFive(std::string("t1disasm '") + font[1] + "' >/dev/null 2>&1");
    state.counters["fontforge_open_ms"] = fontForgeOpen(font[1]);
    state.counters["peak_MB"] = peakMegabytes();
}

BENCHMARK(BM_ReadType1Font)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
