// Hint editing over NimbusSans-Regular (its own stem hints, read with fontTools' t1Lib):
// - every glyph's hint marks and zone marks drawn through the mark hooks (recording lines and
//   glyphs, as the outline view's stand-ins would) and the recording canvas, beside the same
//   glyphs' outlines drawn through the device (path built and stroked) in the same run;
//   ratio_vs_outlines is ours over that reference;
// - command 830 made, done, undone and redone on every glyph, beside what it stands for done
//   directly: Object::Copy of the hint set, the stem added, and the width bookkeeping (widths out,
//   in, out, in); ratio_vs_direct is ours over that reference;
// - one pick over 30 stem marks (the time of a single hitTestHints).
// peak_rss_mb is the process's peak resident size.
//
// No peer does this work: FontForge's Python module has no hint marks, hint commands or picking,
// so the references are the outlines drawn and the hint set changed directly.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>

#include "bench/benchsupport.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/selection.h"
#include "geometry/paths/pathbase.h"
#include "hinting/editing/hintcommands.h"
#include "hinting/editing/hintmarks.h"
#include "hinting/editing/hintpicking.h"
#include "hinting/editing/markplacement.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/containers/array.h"
#include "tests/geometry/oracletesting.h"
#include "tests/hinting/marktesting.h"
#include "tests/hinting/oraclefonts.h"

namespace {

using benchsupport::peakMegabytes;

using namespace oraclefonts;
using namespace marktesting;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Loaded {
    std::vector<Font> fonts;
    std::string reason;
};

// The font with each glyph's own stems as its hand-made hint set, widths counted.
Loaded& loaded() {
    static Loaded l;
    static bool done = false;
    if (done) return l;
    done = true;
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("hintedit_oracle.py", "stems", lines, l.reason, "hinting")) return l;
    l.fonts = readFonts(lines, true);
    Font& f = l.fonts[0];
    for (Glyph& g : f.glyphs) {
        NewObject set(newObject(cls::CharHint, 0));
        send(sel::CharHint::SetOrigin, set.get(), kOriginHandMade);
        send(sel::CharHint::SetSettings, set.get(), kDefaultHintSettings);
        for (const Stem& s : g.stems) {
            if (s.b <= s.a) continue;
            HintRecord r;
            r.flags = s.axis == 'v' ? kHintEdgesX : kHintEdgesY;
            r.e[0] = internal(s.a, f.em);
            r.e[1] = internal(s.b, f.em);
            send(sel::GenericHint::AddHint, hintList(set.get(), s.axis == 'v' ? 0 : 1), static_cast<const void*>(&r));
        }
        send(sel::Object::SetObject, g.character, tag::Hints, 0, set.get());
        set.take();
        addCharacterHintWidths(g.character);
    }
    return l;
}

void BM_DrawMarks(benchmark::State& state) {
    Loaded& l = loaded();
    if (l.fonts.empty()) {
        state.SkipWithError(l.reason.c_str());
        return;
    }
    Font& f = l.fonts[0];
    useFontEm(f.em);
    ShownLayers layers(3);
    double ours = 0, reference = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        DeviceAtScale device(2.0);
        RecordedMarks marks;
        auto start = std::chrono::steady_clock::now();
        for (Glyph& g : f.glyphs) {
            drawCharacterHints(g.character, layers.list(), 7, nullptr);
            drawZoneMarks(g.character, layers.list(), 3, 1, nullptr);
        }
        ours += seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        for (Glyph& g : f.glyphs) {
            gsNewPath();
            appendPathToDevice(characterOutline(g.character), nullptr);
            gsStroke();
        }
        reference += seconds(std::chrono::steady_clock::now() - start);
        device.recording.clear();
        markLog().clear();
        ++runs;
    }
    state.counters["glyphs"] = static_cast<double>(f.glyphs.size());
    state.counters["ours_ms"] = 1000 * ours / std::max<int64_t>(1, runs);
    state.counters["outlines_ms"] = 1000 * reference / std::max<int64_t>(1, runs);
    state.counters["ratio_vs_outlines"] = ours / std::max(reference, 1e-9);
    state.counters["peak_rss_mb"] = peakMegabytes();
}
BENCHMARK(BM_DrawMarks)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first and the last node of the outline, selected alone.
bool selectEnds(NodeVisit* visit, void* data) {
    const int32_t last = *static_cast<int32_t*>(data);
    const bool on = visit->index == 0 || visit->index == last;
    visit->points[1].flags = on ? (visit->points[1].flags | kPointSelected) : (visit->points[1].flags & ~kPointSelected);
    visit->changed = 1;
    return false;
}

void BM_StemCommand(benchmark::State& state) {
    Loaded& l = loaded();
    if (l.fonts.empty()) {
        state.SkipWithError(l.reason.c_str());
        return;
    }
    Font& f = l.fonts[0];
    useFontEm(f.em);
    std::vector<ObjRef> characters;
    for (Glyph& g : f.glyphs) {
        int32_t last = nodeCount(characterOutline(g.character)) - 1;
        if (last < 1) continue;
        forEachNode(characterOutline(g.character), &selectEnds, &last);
        characters.push_back(g.character);
    }
    double ours = 0, reference = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (ObjRef ch : characters) {
            Retained command(performHintCommand(kNullObject, ch, kNullObject, 830, 0));
            if (!command) continue;
            send(sel::Command::DoIt, command.get());
            send(sel::Command::UndoIt, command.get());
            send(sel::Command::RedoIt, command.get());
            send(sel::Command::UndoIt, command.get());
        }
        ours += seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        for (ObjRef ch : characters) {
            const ObjRef set = characterHintSetOf(ch);
            Retained copy(send(sel::Object::Copy, set));
            const SelectedNodes nodes = collectSelectedNodes(ch);
            HintRecord r;
            r.flags = kHintEdgesX;
            r.e[0] = std::min(nodes.points[0].x, nodes.points[1].x);
            r.e[1] = std::max(nodes.points[0].x, nodes.points[1].x);
            addHintOrdered(hintList(copy.get(), 0), ch, kDefaultHintSettings, r);
            const ObjRef font = characterFont(ch);
            for (int pass = 0; pass < 2; ++pass) {
                removeHintSetWidths(font, set);
                addHintSetWidths(font, copy.get());
                removeHintSetWidths(font, copy.get());
                addHintSetWidths(font, set);
            }
        }
        reference += seconds(std::chrono::steady_clock::now() - start);
        ++runs;
    }
    state.counters["glyphs"] = static_cast<double>(characters.size());
    state.counters["ours_ms"] = 1000 * ours / std::max<int64_t>(1, runs);
    state.counters["direct_ms"] = 1000 * reference / std::max<int64_t>(1, runs);
    state.counters["ratio_vs_direct"] = ours / std::max(reference, 1e-9);
    state.counters["peak_rss_mb"] = peakMegabytes();
}
BENCHMARK(BM_StemCommand)->Unit(benchmark::kMillisecond)->Iterations(5);

// One pick among 30 stem marks of one character.
void BM_PickAmong30Marks(benchmark::State& state) {
    Retained font(sendClass(sel::Object::New, cls::OutlineFont));
    ObjRef ch = send(sel::GenericFont::CharacterForCode, font.get(), 'a', nullptr, true);
    NewObject set(newObject(cls::CharHint, 0));
    for (int32_t k = 0; k < 15; ++k) {
        HintRecord r;
        r.flags = kHintEdgesX;
        r.e[0] = fixedFromInt(2 * k);
        r.e[1] = fixedFromInt(2 * k + 10);
        send(sel::GenericHint::AddHint, hintList(set.get(), 0), static_cast<const void*>(&r));
        r.flags = kHintEdgesY;
        send(sel::GenericHint::AddHint, hintList(set.get(), 1), static_cast<const void*>(&r));
    }
    send(sel::Object::SetObject, ch, tag::Hints, 0, set.get());
    set.take();
    DeviceAtScale device(2.0);
    const HintMarkLayout layout = hintMarkLayout(ch);
    const Fixed y = markPosition(layout.rowBase, layout.spacing, 14);
    const FixedRect pick{fixedFromInt(5), y - kFixedHalf, fixedFromInt(6), y + kFixedHalf};
    for (auto _ : state) {
        HitRecord hit{};
        benchmark::DoNotOptimize(hitTestHints(ch, &pick, 0, &hit));
    }
    state.counters["peak_rss_mb"] = peakMegabytes();
}
BENCHMARK(BM_PickAmong30Marks)->Unit(benchmark::kMicrosecond);

}  // namespace
