// A random run of hint commands with undo and redo through a document manager, checked against
// the history of the stored hint set: after every step the character's stored set is byte for
// byte the one stored at that point of the history. Shared by the hint editing tests and the
// benchmark of edits.
#pragma once
#include <cstdint>
#include <deque>
#include <random>
#include <string>

#include "fontmodel/characters/character.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/document/docman.h"
#include "hinting/editing/hintcommands.h"
#include "hinting/editing/markplacement.h"
#include "hinting/model/operations.h"
#include "runtime/containers/array.h"
#include "runtime/io/database.h"
#include "tests/geometry/editingtesting.h"
#include "tests/hinting/marktesting.h"
#include "tests/support/runtimetesting.h"

namespace randomhintedits {

// The character's stored hint set as the database writer writes it ("" without one).
inline std::string storedSetBytes(ObjRef character, ObjRef filter) {
    const ObjRef set = characterHintSetOf(character);
    if (set == kNullObject) return "";
    Retained heap(newHeapStream());
    writeDatabaseRoot(filter, set, heap.get());
    return contents(heap.get());
}

struct Tally {
    int64_t performed = 0, undone = 0, redone = 0;
    int64_t divergedAt = -1;  // the first step whose stored set was not the history's, or -1
};

// Replaces the character's outline by one contour of the points, every node selected or not.
inline void selectOnly(ObjRef character, std::initializer_list<std::pair<double, double>> selected) {
    std::vector<editingtesting::NodeDesc> nodes;
    for (auto [x, y] : selected) nodes.push_back({x, y, 0, 0, 0, 0, kPointSelected});
    nodes.push_back({90, 90});
    const ObjRef outline = characterOutline(character);
    send(sel::MList::RemoveAllObjects, editingtesting::membersOf(outline));  // the members are released
    editingtesting::addMember(outline, editingtesting::contour(nodes, true));
    send(sel::Object::TagChanged, character, tag::Outline);
}

// Runs steps edits on the character (a glyph of em 125 or so) through the manager: new selected
// points and a hint command from them (stems, serifs, diagonals, edges reversed, automatic hints
// again), undo or redo. Each command is performed with nothing else holding it. Stops at the first
// divergence.
inline Tally run(ObjRef character, ObjRef manager, int64_t steps, uint32_t seed) {
    Retained filter(newObjectFilter("Zib4"));
    const ObjRef stack = docManOwnStack(manager);
    std::deque<std::string> history{storedSetBytes(character, filter.get())};
    size_t at = 0;
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    Tally tally;
    for (int64_t step = 0; step < steps; ++step) {
        const int what = pick(10);
        if (what < 6) {
            const double x = 10 + pick(40), y = pick(40), w = 5 + pick(30), h = 5 + pick(30);
            if (pick(2) == 1) selectOnly(character, {{x, y}, {x + w, y + 2}, {x + w + 7, y + h}, {x + 3, y + h + 5}});
            else selectOnly(character, {{x, y}, {x + w, y + h}});
            const int32_t commands[] = {kCommandStemX, kCommandStemY,     kCommandSerifX,   kCommandSerifY,
                                        kCommandDiagonals, kCommandReverse, kCommandAutomatic};
            ObjRef made = kNullObject;
            {
                marktesting::ShownLayers layers(2);  // answers every context look-up while it lives
                made = performHintCommand(kNullObject, character, manager, commands[pick(7)], 1);
            }
            if (made == kNullObject) continue;
            send(sel::DocMan::PerformCommand, manager, made);  // the manager holds it from here
            history.erase(history.begin() + static_cast<std::ptrdiff_t>(at) + 1, history.end());
            history.push_back(storedSetBytes(character, filter.get()));
            ++at;
            if (history.size() > static_cast<size_t>(stackDepth(stack)) + 1) {
                history.pop_front();
                --at;
            }
            ++tally.performed;
        } else if (what < 8) {
            if (at == 0) continue;
            send(sel::DocMan::Undo, manager);
            --at;
            ++tally.undone;
        } else {
            if (at + 1 >= history.size()) continue;
            send(sel::DocMan::Redo, manager);
            ++at;
            ++tally.redone;
        }
        if (stackPosition(stack) != static_cast<int32_t>(at) || storedSetBytes(character, filter.get()) != history[at]) {
            tally.divergedAt = step;
            break;
        }
    }
    return tally;
}

}  // namespace randomhintedits
