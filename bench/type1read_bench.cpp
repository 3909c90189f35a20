// Reading whole Type 1 fonts (every glyph) from memory: NimbusSans-Regular, C059-Roman and
// NimbusRoman-Regular (fonts-urw-base35), lmr10 (lmodern) and the 1,617 glyphs of TeX Gyre
// Pagella (tex-gyre's qplr.pfb).
//
// Both sides start from the same bytes in memory and are timed in this process's CPU time, in
// turns, the side that goes first alternating so that neither always finds the caches warm. Ours
// runs the font program and builds every glyph into an outline font (outlines, widths, stems,
// zones). FreeType (libfreetype-dev, in this process) opens the face from the bytes
// (FT_New_Memory_Face: the segments, eexec and the dictionaries) and loads every glyph's outline
// unscaled and unhinted; its face is closed outside the time, as our font is released outside
// it. FontForge's open of the file (python3-fontforge, in its own process, timing itself) runs in
// the same turns for comparison. Run it pinned to one core (taskset -c N). A ratio is ours over
// the peer's in one turn: the label gives the median, the middle half and the whole range.
//
// Peak memory is the process's maximum resident size. The checksum covers what was read (every glyph's name, width, points with their kinds and flags,
// references and stems, and the font's zones, standard stems and ascender), so that a change made
// for speed shows at once when it changes a result; the label carries it in full. It leaves out
// what follows the order in which glyphs are read, which is the program dictionary's and differs
// between reads: the codes given to unencoded glyphs, and the order of stems within a list (by
// width cluster, and the clusters grow as glyphs are read) with the conflict marks it leads to.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/resource.h>

#include <algorithm>
#include <iterator>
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

const char* const kFonts[][2] = {
    {"NimbusSans-Regular", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"},
    {"C059-Roman", "/usr/share/fonts/type1/urw-base35/C059-Roman.t1"},
    {"NimbusRoman-Regular", "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1"},
    {"lmr10", "/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb"},
    {"qplr", "/usr/share/texmf/fonts/type1/public/tex-gyre/qplr.pfb"}};
constexpr int kFontCount = static_cast<int>(std::size(kFonts));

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

FT_Library freeTypeLibrary() {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return library;
}

// FreeType's side of a turn: the face opened from the bytes and every glyph's outline loaded;
// answers the milliseconds, or -1 when the face does not open. The glyph count goes to glyphs.
double freeTypeTurn(const std::string& bytes, int64_t& points, int32_t& glyphs) {
    FT_Face face = nullptr;
    FT_Error error = 0;
    const double ms = benchpeer::timed([&] {
        error = FT_New_Memory_Face(freeTypeLibrary(), reinterpret_cast<const FT_Byte*>(bytes.data()),
                                   static_cast<FT_Long>(bytes.size()), 0, &face);
        if (error != 0) return;
        for (FT_Long g = 0; g < face->num_glyphs; ++g)
            if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
                points += face->glyph->outline.n_points;
    });
    if (error != 0) return -1;
    glyphs = static_cast<int32_t>(face->num_glyphs);
    FT_Done_Face(face);
    return ms;
}

// The value at fraction q of the sorted values (nearest rank).
double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

// The turns' ratios: median, middle half and range; counters <peer>_ratio, _p25, _p75, _min,
// _max, and the medians of both sides' milliseconds.
std::string ratioReport(benchmark::State& state, const benchpeer::Turns& turns, const std::string& peer) {
    std::vector<double> ratios;
    for (size_t i = 0; i < turns.ours.size(); ++i)
        if (turns.peer[i] > 0) ratios.push_back(turns.ours[i] / turns.peer[i]);
    if (ratios.empty()) return peer + " did not answer";
    const double median = benchpeer::median(ratios), low = quantile(ratios, 0.25), high = quantile(ratios, 0.75);
    const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
    state.counters[peer + "_ms"] = benchpeer::median(turns.peer);
    state.counters[peer + "_ratio"] = median;
    state.counters[peer + "_ratio_p25"] = low;
    state.counters[peer + "_ratio_p75"] = high;
    state.counters[peer + "_ratio_min"] = *least;
    state.counters[peer + "_ratio_max"] = *most;
    char text[200];
    std::snprintf(text, sizeof text, "%.2fx %s (middle half %.2f-%.2f, all %.2f-%.2f, %zu turns)", median, peer.c_str(),
                  low, high, *least, *most, ratios.size());
    return text;
}

void BM_ReadType1Font(benchmark::State& state) {
    const auto& font = kFonts[state.range(0)];
    std::ifstream in(font[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        state.SkipWithError("font missing (fonts-urw-base35, lmodern, tex-gyre)");
        return;
    }
    Retained stream(pstest::bytesStream(bytes));
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string fontforge = std::string("fontforge-open ") + font[1];
    // A first turn untimed: FontForge imports its module and fills its caches, and both sides of
    // this process touch their code and tables once.
    peers.ask(fontforge);
    int64_t freeTypePoints = 0;
    int32_t freeTypeGlyphs = 0;
    freeTypeTurn(bytes, freeTypePoints, freeTypeGlyphs);
    benchpeer::Turns besideFreeType, besideFontForge;
    int32_t glyphs = 0;
    uint32_t checksum = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        ObjRef read = kNullObject;
        double ft = -1;
        if (!oursFirst) ft = freeTypeTurn(bytes, freeTypePoints, freeTypeGlyphs);
        const double ours = benchpeer::timed([&] { tryWithFailureFrame([&] { read = readPostScriptFont(stream.get(), &runMultmastInstanceDialog); }); });
        Retained held(read);
        if (!held) {
            state.SkipWithError("the font was not read");
            return;
        }
        state.PauseTiming();
        if (oursFirst) ft = freeTypeTurn(bytes, freeTypePoints, freeTypeGlyphs);
        oursFirst = !oursFirst;
        glyphs = send(sel::Dict::EntryCount, fontCharacterTable(held.get()));
        checksum = fontChecksum(held.get());
        const double ff = peers.askMilliseconds(fontforge);
        besideFreeType.add(ours, ft);
        besideFontForge.add(ours, ff);
        held = Retained();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(freeTypePoints);
    char label[64];
    std::snprintf(label, sizeof label, "%s checksum %08x", font[0], checksum);
    std::string text = label;
    text += "; " + ratioReport(state, besideFreeType, "freetype");
    text += "; " + ratioReport(state, besideFontForge, "fontforge_open");
    state.SetLabel(text);
    state.counters["ours_ms"] = benchpeer::median(besideFreeType.ours);
    state.counters["checksum"] = checksum;
    state.counters["glyphs"] = glyphs;
    state.counters["freetype_glyphs"] = freeTypeGlyphs;
    state.counters["peak_MB"] = peakMegabytes();
}

BENCHMARK(BM_ReadType1Font)->DenseRange(0, kFontCount - 1)->Iterations(31)->Unit(benchmark::kMillisecond);

}  // namespace
