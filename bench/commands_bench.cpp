// Commands and change propagation, each beside a reference measured in the same run:
//  - performing, undoing and redoing a 20-record TDictCmd through the document manager against
//    the 20 tagged stores that one of those steps swaps, made directly (ratio_vs_direct_stores
//    is the time of one step over the time of the 20 stores);
//  - ApplyChange of a character that 200 composites use, with the maps built, against the 201
//    "DictChanged" stores alone (ratio_vs_posts);
//  - the first build of the reference maps over 3,000 characters (1,000 simple ones and 2,000
//    composites of two of them each).
//
// No outside program does this work to measure beside it: FontForge's Python module has no
// command objects, document manager or change propagation to composites, only whole-layer undo
// (measured beside our drag in bench/edits_bench.cpp).
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tagnames.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/tagdict.h"
#include "runtime/core/fixed.h"

namespace {

// The thread's processor time: the machine may be shared, and both sides of a ratio are ours.
struct Clock {
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

double since(double start) { return Clock::now() - start; }

constexpr int32_t kRecords = 20;

void BM_TDictCmdPerformUndoRedo(benchmark::State& state) {
    Retained manager(newDocumentManager(cls::ZibDocMan, kNullObject));
    Retained target(sendClass(sel::Object::New, cls::TagDict));
    Retained values[4];
    for (Retained& v : values) v = Retained(sendClass(sel::Object::New, cls::TagDict));
    Retained command(newCommand(cls::TDictCmd, manager.get(), 0));
    // Longs, Fixed values and objects, each tag holding a value before the command.
    for (int32_t i = 0; i < kRecords; ++i) {
        const int32_t tag = 10 + i;
        switch (i % 3) {
        case 0:
            send(sel::Object::SetLong, target.get(), tag, 0, i);
            send(sel::TDictCmd::RecordLong, command.get(), target.get(), tag, 0, i + 100);
            break;
        case 1:
            send(sel::Object::SetFixed, target.get(), tag, 0, fixedFromInt(i));
            send(sel::TDictCmd::RecordFixed, command.get(), target.get(), tag, 0, fixedFromInt(i + 1));
            break;
        default:
            send(sel::Object::SetObject, target.get(), tag, 0, values[i % 2].get());
            send(sel::TDictCmd::RecordObject, command.get(), target.get(), tag, 0, values[2 + i % 2].get());
            break;
        }
    }
    // The same stores made directly: one value per tag, taken from the record's kind.
    std::vector<TaggedValue> direct;
    for (int32_t i = 0; i < kRecords; ++i) {
        TaggedValue e{};
        findTaggedEntry(target.get(), 10 + i, &e);
        direct.push_back(e);
    }
    double commandSeconds = 0;
    double directSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        send(sel::DocMan::PerformCommand, manager.get(), command.get());
        send(sel::DocMan::Undo, manager.get());
        send(sel::DocMan::Redo, manager.get());
        send(sel::DocMan::Undo, manager.get());
        commandSeconds += since(start);
        start = Clock::now();
        for (const TaggedValue& e : direct) send(sel::Object::SetValue, target.get(), e.tag, e.flags, e.value);
        directSeconds += since(start);
    }
    // Four steps a round (perform, undo, redo, undo), each swapping the 20 values.
    state.counters["ratio_vs_direct_stores"] = (commandSeconds / 4) / directSeconds;
    state.counters["step_us"] = commandSeconds / 4 / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_TDictCmdPerformUndoRedo);

struct FontDocument {
    Retained font;
    Retained document;
    Retained manager;
    std::vector<ObjRef> characters;

    ObjRef character(int32_t code) { return send(sel::GenericFont::CharacterForCode, font.get(), code, nullptr, true); }
    void refer(int32_t user, int32_t used) {
        send(sel::Atom::Append, send(sel::GenericCompPath::Members, characterOutline(character(user))),
             sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), nullptr, used));
    }
    FontDocument() {
        internCommandAtoms();
        font = Retained(sendClass(sel::Object::New, cls::OutlineFont));
        document = Retained(sendClass(sel::Object::New, cls::ZibDoc));
        send(sel::Object::SetObject, document.get(), doctag::Font, 0, font.get());
        send(sel::Object::SetObject, font.get(), tag::Document, kTagUncounted, document.get());
        manager = Retained(newDocumentManager(cls::ZibDocMan, document.get()));
    }
};

void BM_ApplyChangeToAUsedCharacter(benchmark::State& state) {
    FontDocument doc;
    const ObjRef base = doc.character(1);
    for (int32_t user = 2; user <= 201; ++user) doc.refer(user, 1);
    std::vector<ObjRef> told{base};
    for (int32_t user = 2; user <= 201; ++user) told.push_back(doc.character(user));
    const ObjRef outline = getTagName(tag::Outline);
    send(sel::ZibDocMan::ApplyChange, doc.manager.get(), base, outline, 0);  // builds the maps
    const ObjRef context = zibFontContext(doc.manager.get());
    const ObjRef key = commandAtom(CommandAtom::DictChanged);
    double changeSeconds = 0;
    double postSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        send(sel::ZibDocMan::ApplyChange, doc.manager.get(), base, outline, 0);
        changeSeconds += since(start);
        start = Clock::now();
        for (ObjRef c : told) send(sel::OODict::SetValueForKey, context, key, c);
        postSeconds += since(start);
    }
    state.counters["ratio_vs_posts"] = changeSeconds / postSeconds;
    state.counters["change_us"] = changeSeconds / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_ApplyChangeToAUsedCharacter);

void BM_FirstMapBuild3000(benchmark::State& state) {
    FontDocument doc;
    for (int32_t code = 0; code < 1000; ++code) doc.character(code);
    for (int32_t code = 1000; code < 3000; ++code) {
        doc.refer(code, code % 1000);
        doc.refer(code, (code * 7) % 1000);
    }
    const ObjRef outline = getTagName(tag::Outline);
    const ObjRef target = doc.character(5);
    for (auto _ : state) {
        send(sel::ZibDocMan::ReleaseCaches, doc.manager.get());
        send(sel::ZibDocMan::ApplyChange, doc.manager.get(), target, outline, 0);
    }
    state.counters["characters"] = 3000;
}
BENCHMARK(BM_FirstMapBuild3000)->Unit(benchmark::kMillisecond);

}  // namespace
