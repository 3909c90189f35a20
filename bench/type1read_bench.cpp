// Reading whole Type 1 fonts (every glyph) from memory: NimbusSans-Regular, C059-Roman
// (fonts-urw-base35) and lmr10 (lmodern). The peers, measured in turns with the read in the same
// run (bench/peer.h, each timed in process CPU time inside Python): FreeType loading every glyph's
// outline from the file (python3-freetype), and FontForge's open of it (python3-fontforge). Peak
// memory is the process's maximum resident size. The
// checksum covers what was read (every glyph's name, width, points with their kinds and flags,
// references and stems, and the font's zones, standard stems and ascender), so that a change made
// for speed shows at once when it changes a result; the label carries it in full. It leaves out
// what follows the order in which glyphs are read, which is the program dictionary's and differs
// between reads: the codes given to unencoded glyphs, and the order of stems within a list (by
// width cluster, and the clusters grow as glyphs are read) with the conflict marks it leads to.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>
#include <string>

#include "bench/benchsupport.h"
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
#include "postscript/multmast/instance.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/mstring.h"
#include "runtime/io/stream.h"
#include "runtime/tags.h"
#include "bench/peer.h"
#include "tests/postscript/interpretertesting.h"

namespace {

using benchsupport::peakMegabytes;

const char* const kFonts[3][2] = {{"NimbusSans-Regular", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"},
                                  {"C059-Roman", "/usr/share/fonts/type1/urw-base35/C059-Roman.t1"},
                                  {"lmr10", "/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb"}};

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
                sum.add(fixedRaw(r.x));
                sum.add(fixedRaw(r.y));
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
            for (int32_t k = 0; k < hintEdgeCount(list); ++k) record.push_back(fixedRaw(r.e[k]));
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
        glyph.add(fixedRaw(tagFixed(character, tag::Width)));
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
        sum.add(fixedRaw(z.bottom));
        sum.add(fixedRaw(z.top));
    }
    for (const int32_t t : {tag::HorizontalStems, tag::VerticalStems}) {
        const ObjRef array = tagObject(font, t);
        const int32_t count = array == kNullObject ? 0 : arrayCount(array);
        for (int32_t i = 0; i < count; ++i) {
            Fixed v = 0;
            getArrayElement(array, i, &v);
            sum.add(fixedRaw(v));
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
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string freetype = std::string("freetype-load ") + font[1];
    const std::string fontforge = std::string("fontforge-open ") + font[1];
    // A first turn untimed: the peers import their modules and open their caches.
    peers.ask(freetype);
    peers.ask(fontforge);
    benchpeer::Turns besideFreeType, besideFontForge;
    int32_t glyphs = 0;
    uint32_t checksum = 0;
    for (auto _ : state) {
        ObjRef read = kNullObject;
        const double ours = benchpeer::timed([&] { tryWithFailureFrame([&] { read = readPostScriptFont(stream.get(), &runMultmastInstanceDialog); }); });
        Retained held(read);
        if (!held) {
            state.SkipWithError("the font was not read");
            return;
        }
        state.PauseTiming();
        glyphs = send(sel::Dict::EntryCount, fontCharacterTable(held.get()));
        checksum = fontChecksum(held.get());
        const double ft = peers.askMilliseconds(freetype);
        const double ff = peers.askMilliseconds(fontforge);
        if (ft > 0) besideFreeType.add(ours, ft);
        if (ff > 0) besideFontForge.add(ours, ff);
        state.ResumeTiming();
    }
    char label[64];
    std::snprintf(label, sizeof label, "%s checksum %08x", font[0], checksum);
    std::string text = label;
    if (!besideFreeType.ours.empty()) text += "; " + besideFreeType.report(state, "freetype");
    else text += "; FreeType did not answer (python3-freetype)";
    if (!besideFontForge.ours.empty()) text += "; " + besideFontForge.report(state, "fontforge_open");
    else text += "; FontForge did not answer (python3-fontforge)";
    state.SetLabel(text);
    state.counters["checksum"] = checksum;
    state.counters["glyphs"] = glyphs;
    state.counters["peak_MB"] = peakMegabytes();
}

BENCHMARK(BM_ReadType1Font)->DenseRange(0, 2)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
