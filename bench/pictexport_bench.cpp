// The picture writer over the glyphs of Nimbus Sans (the first 600, as the outlines oracle's sans
// mode loads them) at 96 points into a memory stream, beside two references measured in the same
// run: the same points printed with snprintf into a buffer (the picture should take at most 2x
// that), and the quadratic conversion of the glyphs alone (the picture at most 3x). Peak memory is
// printed at the end of the run.
//
// No peer writes QuickDraw pictures of outlines (FontForge, Ghostscript and fontTools have no
// PICT writer), so the references are the printing of the same numbers and the quadratic
// conversion alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/engine.h"
#include "geometry/paths/pathbase.h"
#include "postscript/export/pictwriter.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/io/stream.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/fontmodel/oraclefont.h"
#include "postscript/selectors.h"

namespace {

constexpr int kPoints = 96;

struct Glyphs {
    Retained font;
    std::vector<ObjRef> characters;
    std::vector<PointRecord> points;  // every stored point of the quadratic copies
    std::string reason;
    bool loaded = false;
};

void collectPoints(ObjRef path, std::vector<PointRecord>& out) {
    if (isKindOf(path, cls::GenericCompPath)) {
        ObjRef members = compositeMembers(path);
        for (int32_t i = 0; members != kNullObject && i < arrayCount(members); ++i) {
            ObjRef member = kNullObject;
            getObjectRef(members, i, &member);
            collectPoints(member, out);
        }
    } else if (isKindOf(path, cls::PointArray)) {
        for (int32_t i = 0; i < storedPointCount(path); ++i) out.push_back(readPointRecord(path, i));
    }
}

ObjRef quadraticCopy(ObjRef character) {
    Retained copy(send(sel::Object::Copy, characterOutline(character)));
    ObjRef quadratic = send(sel::GenericPath::ConvertToQuadratic, copy.get());
    elementOperations().removeRedundantPoints(quadratic);
    return quadratic;
}

Glyphs& glyphs() {
    static Glyphs g = [] {
        Glyphs d;
        d.font = Retained(fonttesting::newOutlineFont());
        oraclefont::OracleFont oracle;
        if (!oraclefont::loadOracleFont(d.font.get(), oracle, d.reason, "sans")) return d;
        putLong(d.font.get(), tag::Ascent, 0, 119);
        putLong(d.font.get(), tag::Descent, 0, 37);
        const ObjRef table = taggedObjectOf(d.font.get(), tag::Characters, cls::LODict);
        for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
            const ObjRef character = dictObjectAt(table, i);
            if (character == kNullObject) continue;
            d.characters.push_back(character);
            Retained quadratic(quadraticCopy(character));
            collectPoints(quadratic.get(), d.points);
        }
        d.loaded = !d.characters.empty();
        return d;
    }();
    return g;
}

bool ready(benchmark::State& state) {
    if (glyphs().loaded) return true;
    state.SkipWithError(glyphs().reason.c_str());
    return false;
}

void BM_PictureOfEveryGlyph(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        ExportRequest request;
        request.pointSize = fixedFromInt(kPoints);
        sendClass(sel::FontRW::Generate, cls::PICTGenerator, glyphs().font.get(), stream.get(),
                  static_cast<void*>(&request));
        benchmark::DoNotOptimize(streamSize(stream.get()));
    }
    state.counters["glyphs"] = static_cast<double>(glyphs().characters.size());
}
BENCHMARK(BM_PictureOfEveryGlyph)->Unit(benchmark::kMillisecond);

// Reference: the same points scaled to the size and printed as two integers each.
void BM_ReferenceSnprintfOfThePoints(benchmark::State& state) {
    if (!ready(state)) return;
    const double scale = kPoints / 125.0 / 65536.0;
    std::vector<char> buffer(glyphs().points.size() * 24 + 1);
    for (auto _ : state) {
        size_t at = 0;
        for (const PointRecord& p : glyphs().points)
            at += static_cast<size_t>(std::snprintf(buffer.data() + at, buffer.size() - at, "%d %d\n",
                                                    static_cast<int>(fixedRaw(p.x) * scale + 20.5),
                                                    static_cast<int>(100.5 - fixedRaw(p.y) * scale)));
        benchmark::DoNotOptimize(at);
    }
    state.counters["points"] = static_cast<double>(glyphs().points.size());
}
BENCHMARK(BM_ReferenceSnprintfOfThePoints)->Unit(benchmark::kMillisecond);

// Reference: the quadratic copies alone, as the writer makes them.
void BM_ReferenceQuadraticConversion(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        for (ObjRef character : glyphs().characters) {
            Retained quadratic(quadraticCopy(character));
            benchmark::DoNotOptimize(quadratic.get());
        }
    }
}
BENCHMARK(BM_ReferenceQuadraticConversion)->Unit(benchmark::kMillisecond);

}  // namespace
