// A drag of a 300-node character with guides and two template images: the drag command built
// (transformCharacterUndoably of the whole character) and performed through the document
// manager, against Object::Copy plus Atom::Transform of the same outline in the same run
// (ratio_vs_copy_transform); undo and redo of the command against the same reference.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

#include "bitmapfonts/bitmap.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "bench/peer.h"
#include "fontmodel/edits/charedits.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/hitnames.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagprops.h"
#include "tests/hinting/randomhintedits.h"

namespace {

struct Clock {
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};
double since(double start) { return Clock::now() - start; }

struct DragDocument {
    Retained font, document, manager;
    ObjRef character = kNullObject;

    DragDocument() {
        internCommandAtoms();
        loadHitKindNames();
        font = Retained(sendClass(sel::Object::New, cls::OutlineFont));
        document = Retained(sendClass(sel::Object::New, cls::ZibDoc));
        send(sel::Object::SetObject, document.get(), doctag::Font, 0, font.get());
        send(sel::Object::SetObject, font.get(), tag::Document, kTagUncounted, document.get());
        manager = Retained(newDocumentManager(cls::ZibDocMan, document.get()));
        character = send(sel::GenericFont::CharacterForCode, font.get(), 'A', nullptr, true);
        // Three closed contours of 100 curve nodes each.
        const ObjRef members = compositeMembers(characterOutline(character));
        for (int32_t c = 0; c < 3; ++c) {
            ObjRef path = sendClass(sel::Object::New, cls::CubicPath);
            for (int32_t k = 0; k < 100; ++k) {
                const double a = 2 * M_PI * k / 100, r = 100.0 + 50 * c;
                const Fixed x = fixedFromInt(static_cast<int32_t>(std::lround(r * std::cos(a)))) + fixedFromInt(300);
                const Fixed y = fixedFromInt(static_cast<int32_t>(std::lround(r * std::sin(a)))) + fixedFromInt(300);
                if (k == 0) send(sel::PointArray::AddCornerPoint, path, x, y);
                else send(sel::CubicPath::AddCurveTo, path, x - fixedFromInt(3), y, x + fixedFromInt(3), y, x, y);
            }
            send(sel::GenericPath::SetClosed, path, true);
            send(sel::GenericPath::Normalize, path);
            send(sel::Atom::Append, members, path);
        }
        ObjRef list = newList();
        for (int32_t i = 0; i < 2; ++i) {
            const FixedRect r{fixedFromInt(i * 100), 0, fixedFromInt(i * 100 + 63), fixedFromInt(63)};
            send(sel::Atom::Append, list, sendClass(sel::Bitmap::NewWithBounds, cls::Bitmap, &r));
        }
        putNewObject(character, tag::Pixels, 0, list);
        ObjRef guides = sendClass(sel::Object::New, cls::Guidelines);
        for (int32_t i = 0; i < 4; ++i) send(sel::Guidelines::AddGuide, guides, fixedFromInt(100 * i), i % 2 == 0);
        putNewObject(character, tag::Guides, 0, guides);
        putFixed(character, tag::Width, 0, fixedFromInt(600));
    }
};

void BM_DragOf300NodeCharacter(benchmark::State& state) {
    DragDocument doc;
    TransformRecord move{};
    makeTranslateMatrix(move, fixedFromInt(1), fixedFromInt(1));
    double dragSeconds = 0, undoRedoSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        double start = Clock::now();
        {
            Retained command(transformCharacterUndoably(doc.character, kNullObject, kHitWholeCharacter,
                                                        PointReference{0, 0, 0}, move, -kFixedEpsilon, doc.manager.get(),
                                                        kNullObject, 2));
            send(sel::DocMan::PerformCommand, doc.manager.get(), command.get());
        }
        dragSeconds += since(start);
        start = Clock::now();
        send(sel::DocMan::Undo, doc.manager.get());
        send(sel::DocMan::Redo, doc.manager.get());
        undoRedoSeconds += since(start);
        start = Clock::now();
        {
            Retained copy(send(sel::Object::Copy, characterOutline(doc.character)));
            send(sel::Atom::Transform, copy.get(), &move);
        }
        referenceSeconds += since(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio_vs_copy_transform"] = dragSeconds / referenceSeconds;
    state.counters["undo_redo_ratio"] = (undoRedoSeconds / 2) / referenceSeconds;
    state.counters["drag_us"] = dragSeconds / n * 1e6;
    state.counters["undo_or_redo_us"] = undoRedoSeconds / 2 / n * 1e6;
    state.counters["reference_us"] = referenceSeconds / n * 1e6;
}
BENCHMARK(BM_DragOf300NodeCharacter);

// The same drag beside FontForge moving a glyph of the same three contours by (1, 1) with its
// layer kept for undo (glyph.preserveLayerAsUndo, glyph.transform), and our undo beside its
// doUndoLayer (FontForge's module has no redo), in turns in the same run (python3-fontforge, timed
// inside Python; bench/peer.h), in CPU time of the process on both sides.
void BM_DragBesideFontForge(benchmark::State& state) {
    DragDocument doc;
    TransformRecord move{};
    makeTranslateMatrix(move, fixedFromInt(1), fixedFromInt(1));
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    peers.ask("fontforge-drag");  // untimed: FontForge makes its glyph
    benchpeer::Turns drags, undos;
    for (auto _ : state) {
        const double drag = benchpeer::timed([&] {
            Retained command(transformCharacterUndoably(doc.character, kNullObject, kHitWholeCharacter,
                                                        PointReference{0, 0, 0}, move, -kFixedEpsilon,
                                                        doc.manager.get(), kNullObject, 2));
            send(sel::DocMan::PerformCommand, doc.manager.get(), command.get());
        });
        const double undo = benchpeer::timed([&] { send(sel::DocMan::Undo, doc.manager.get()); });
        state.PauseTiming();
        double peerDrag = -1, peerUndo = -1;
        if (std::sscanf(peers.ask("fontforge-drag").c_str(), "%lf %lf", &peerDrag, &peerUndo) == 2 && peerDrag > 0 &&
            peerUndo > 0) {
            drags.add(drag, peerDrag);
            undos.add(undo, peerUndo);
        }
        state.ResumeTiming();
    }
    if (drags.ours.empty()) {
        state.SetLabel("FontForge did not answer (python3-fontforge)");
        return;
    }
    // The undo's report first: the ours_ms counter left is the drag's.
    const std::string undoText = undos.report(state, "fontforge_undo");
    const std::string dragText = drags.report(state, "fontforge_drag");
    state.SetLabel("drag " + dragText + "; undo " + undoText);
}
BENCHMARK(BM_DragBesideFontForge)->Iterations(200);

// 1,000,000 random hint edits (hint commands from selected points, undo, redo) through the
// document manager, each step checked against the history of the stored hint set; diverged_at is
// -1 when no step diverged.
void BM_RandomHintEditsWithUndo(benchmark::State& state) {
    internCommandAtoms();
    Retained font(sendClass(sel::Object::New, cls::OutlineFont));
    putFixed(font.get(), tag::Ascent, 0, fixedFromInt(100));
    Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    Retained manager(newDocumentManager(cls::ZibDocMan, document.get()));
    const ObjRef character = send(sel::GenericFont::CharacterForCode, font.get(), 'H', nullptr, true);
    randomhintedits::Tally tally;
    for (auto _ : state) tally = randomhintedits::run(character, manager.get(), state.range(0), 43);
    state.counters["diverged_at"] = static_cast<double>(tally.divergedAt);
    state.counters["performed"] = static_cast<double>(tally.performed);
    state.counters["undone"] = static_cast<double>(tally.undone);
    state.counters["redone"] = static_cast<double>(tally.redone);
    state.counters["edits_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RandomHintEditsWithUndo)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
