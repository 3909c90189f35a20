/*
 * Turns the outline's selected points, or the hints already selected, into changed hint lists on a
 * working copy of the character's hint set, and packs the swap of the sets into one undoable
 * command. hintCommandFlags and performHintCommand start from the same node collection: the first
 * tests what the selection allows, the second runs one action on a Work bundle. An action answers
 * whether it changed the copy, and without a change nothing is built. The stored set is read but
 * not edited, so undoing has an untouched object to put back. The order of the command's members
 * matters, since the width callbacks act on whatever set the character holds when they run.
 */
#include "hinting/editing/hintcommands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/math/planegeometry.h"
#include "geometry/paths/pathbase.h"
#include "hinting/editing/hintdialogs.h"
#include "hinting/editing/hintpicking.h"
#include "hinting/editing/markplacement.h"
#include "hinting/editing/viewhooks.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "runtime/containers/array.h"
#include "runtime/core/failure.h"

namespace {

// points[1] of a visit is the node itself. The count goes on rising after the fourth node, when
// nothing more is kept, so callers that ask for exactly 2 or 4 also refuse a larger selection.
bool collectNode(NodeVisit* visit, void* data) {
    auto& nodes = *static_cast<SelectedNodes*>(data);
    const PointRecord& p = visit->points[1];
    if (!(p.flags & kPointSelected)) return false;
    if (nodes.count < 4) nodes.points[nodes.count] = FixedPoint{p.x, p.y};
    ++nodes.count;
    return false;
}

// ---- Diagonals from four points ----

struct Segment {
    // The direction from p to q has no meaning until forEachDiagonal orders both edges of a pair.
    FixedPoint p, q;
    double angle;  // folded into [0, 180)
};

// Folding makes a line's angle independent of its direction: from (0, 0) to (-10, -10) atan2 gives
// -135 degrees, which becomes 45, the same as to (10, 10). Two equal points give 0, which slanted
// refuses.
double foldedAngle(FixedPoint p, FixedPoint q) {
    double a = std::atan2(fixedToDouble(q.y) - fixedToDouble(p.y), fixedToDouble(q.x) - fixedToDouble(p.x)) * 180.0 / std::numbers::pi;
    while (a < 0) a += 180.0;
    while (a >= 180.0) a -= 180.0;
    return a;
}

// At least 5 degrees from the axes.
bool slanted(double angle) { return angle >= 5.0 && std::abs(angle - 90.0) >= 5.0 && angle <= 175.0; }

// Where the segment's line crosses y = 0.
double crossingX(const Segment& s) {
    // The segment (100, 200) to (200, 400) gives 100 - 200 * 100 / 200 = 0. A horizontal segment
    // would divide by zero, so this may be called only for segments that passed slanted.
    const double x0 = fixedToDouble(s.p.x), y0 = fixedToDouble(s.p.y);
    const double x1 = fixedToDouble(s.q.x), y1 = fixedToDouble(s.q.y);
    return x0 - y0 * (x1 - x0) / (y1 - y0);
}

// Joins the four points in every possible pair. All four have to be filled in, so callers check
// for a count of 4 first.
std::array<Segment, 6> segmentsOf(const SelectedNodes& nodes) {
    static constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    std::array<Segment, 6> out{};
    for (int k = 0; k < 6; ++k) {
        const FixedPoint p = nodes.points[kPairs[k][0]], q = nodes.points[kPairs[k][1]];
        out[static_cast<size_t>(k)] = {p, q, foldedAngle(p, q)};
    }
    return out;
}

// Calls f(first edge, second edge) for every pair of segments that makes a diagonal whose width
// lies in [minW, maxW].
template <typename F>
void forEachDiagonal(const SelectedNodes& nodes, Fixed minW, Fixed maxW, F f) {
    const auto segments = segmentsOf(nodes);
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!slanted(segments[i].angle)) continue;
        for (size_t j = i + 1; j < segments.size(); ++j) {
            const Segment& a = segments[i];
            const Segment& b = segments[j];
            // Folded angles can be subtracted directly here. slanted keeps both within 5 to 175
            // degrees, so two nearly parallel lines cannot fall on either side of the seam between
            // 180 and 0.
            if (!slanted(b.angle) || std::abs(a.angle - b.angle) > 5.0) continue;
            // The width is measured from one end of b to the line through a. One end is enough
            // because the two are at most 5 degrees from parallel.
            const Fixed w = distanceToLine(a.p.x, a.p.y, a.q.x, a.q.y, b.p.x, b.p.y, nullptr);
            if (w < minW || w > maxW) continue;
            // The first edge is the one whose line crosses the baseline farther left (b on a tie).
            const bool aFirst = crossingX(a) < crossingX(b);
            Segment first = aFirst ? a : b, second = aFirst ? b : a;
            // The first edge is made to run left to right and the second right to left, so the two
            // edges of a diagonal run in opposite directions whatever order the points were met
            // in. The ends of a slanted segment never share an x, so both tests are decisive.
            if (first.p.x > first.q.x) std::swap(first.p, first.q);
            if (second.p.x < second.q.x) std::swap(second.p, second.q);
            f(first, second);
        }
    }
}

// Runs the same enumeration that makes the hints, so the test and the action agree on what counts
// as a pair; just the width limits come from the caller.
bool diagonalHintPossible(const SelectedNodes& nodes, Fixed minW, Fixed maxW) {
    bool found = false;
    forEachDiagonal(nodes, minW, maxW, [&](const Segment&, const Segment&) { found = true; });
    return found;
}

// The four coordinates on the chosen axis must all differ, as a serif needs an inner and an outer
// pair. The limits apply to the outer pair: 10, 40, 60 and 90 have a span of 80.
bool serifHintPossible(const SelectedNodes& nodes, bool x, Fixed minW, Fixed maxW) {
    std::array<Fixed, 4> v{};
    for (int k = 0; k < 4; ++k) v[static_cast<size_t>(k)] = x ? nodes.points[k].x : nodes.points[k].y;
    std::sort(v.begin(), v.end());
    if (v[0] == v[1] || v[1] == v[2] || v[2] == v[3]) return false;
    // Taken in 64 bits because the difference of two far apart 16.16 values can overflow 32.
    const int64_t span = int64_t{fixedRaw(v[3])} - fixedRaw(v[0]);
    return span >= fixedRaw(minW) && span <= fixedRaw(maxW);
}

// v is a distance taken in 64 bits.
bool inRange(int64_t v, Fixed minW, Fixed maxW) { return v >= fixedRaw(minW) && v <= fixedRaw(maxW); }

// For an em of 1000, 0.5 percent is 5 and 150 percent is 1500.
Fixed percentOfEm(Fixed em, double percent) { return doubleToFixed(fixedToDouble(em) * percent / 100.0); }

// ---- The actions on the working copy ----

struct Work {
    // What an action needs. copy is null when the character has no hint set and the command is not
    // one that makes a set; the actions on existing hints are then not called.
    ObjRef character;
    ObjRef copy;
    int32_t settings;
};

// Needs exactly two nodes. Points at x 120 and 40 become the edges 40 and 120, and
// orderEdgesByReference then settles which of them comes first under the settings. The stem goes
// to list 0 for x and list 1 for y.
bool addStemFromPoints(const Work& w, const SelectedNodes& nodes, bool x) {
    if (nodes.count != 2) return false;
    FixedRect bounds{};
    characterBounds(w.character, &bounds);
    const Fixed a = x ? nodes.points[0].x : nodes.points[0].y, b = x ? nodes.points[1].x : nodes.points[1].y;
    HintRecord r;
    r.flags = x ? kHintEdgesX : kHintEdgesY;
    r.e[0] = std::min(a, b);
    r.e[1] = std::max(a, b);
    if (x) orderEdgesByReference(&r.e[0], &r.e[1], xEdgeReference(bounds, w.settings), xEdgeFarFirst(w.settings));
    else orderEdgesByReference(&r.e[0], &r.e[1], yEdgeReference(bounds, w.settings), yEdgeFarFirst(w.settings));
    addHintOrdered(hintList(w.copy, x ? 0 : 1), w.character, w.settings, r);
    return true;
}

// The inner pair is stored first and the outer pair after it: 10, 40, 60 and 90 become e = 40, 60,
// 10, 90. stemsFromSerifs relies on this layout. List 2 takes the x serifs, list 3 the y serifs.
bool addSerifFromPoints(const Work& w, const SelectedNodes& nodes, bool x) {
    if (nodes.count != 4) return false;
    std::array<Fixed, 4> v{};
    for (int k = 0; k < 4; ++k) v[static_cast<size_t>(k)] = x ? nodes.points[k].x : nodes.points[k].y;
    std::sort(v.begin(), v.end());
    HintRecord r;
    r.flags = x ? kHintEdgesX : kHintEdgesY;
    r.e[0] = v[1];
    r.e[1] = v[2];
    r.e[2] = v[0];
    r.e[3] = v[3];
    addHintOrdered(hintList(w.copy, x ? 2 : 3), w.character, w.settings, r);
    return true;
}

bool addDiagonalsFromPoints(const Work& w, const SelectedNodes& nodes) {
    if (nodes.count != 4) return false;
    const Fixed em = fontEm(characterFont(w.character));
    bool added = false;
    // Four points can give more than one diagonal, and each is added. The width has to lie between
    // 1 and 33 percent of the em, 10 to 330 for an em of 1000.
    forEachDiagonal(nodes, percentOfEm(em, 1), percentOfEm(em, 33), [&](const Segment& a, const Segment& b) {
        HintRecord r;
        r.flags = 0;
        // A diagonal record holds x and y of both ends of the first edge, then of the second.
        // reverseSelected depends on the halves being split this way.
        const Fixed e[8] = {a.p.x, a.p.y, a.q.x, a.q.y, b.p.x, b.p.y, b.q.x, b.q.y};
        std::copy(std::begin(e), std::end(e), r.e);
        addHintOrdered(hintList(w.copy, 4), w.character, w.settings, r);
        added = true;
    });
    return added;
}

// The indices come out ascending, so callers can delete from the back without moving those still
// to be handled. A null list gives an empty answer.
std::vector<int32_t> selectedIndices(ObjRef list) {
    std::vector<int32_t> out;
    for (int32_t i = 0; list != kNullObject && i < arrayCount(list); ++i)
        if (hintFlags(list, i) & kHintSelected) out.push_back(i);
    return out;
}

// Selected x stems take precedence; the y stems are looked at only when no x stem is selected. The
// first two selected stems supply the four edges, which are sorted as in addSerifFromPoints.
bool serifFromStems(const Work& w) {
    int32_t kind = 0;
    std::vector<int32_t> picked = selectedIndices(hintList(w.copy, 0, false));
    if (picked.empty()) {
        kind = 1;
        picked = selectedIndices(hintList(w.copy, 1, false));
    }
    // Two selected stems make a serif; fewer make nothing.
    if (picked.size() < 2) return false;
    const ObjRef stems = hintList(w.copy, kind, false);
    HintRecord a, b;
    getHint(stems, picked[0], a);
    getHint(stems, picked[1], b);
    std::array<Fixed, 4> v{std::min(a.e[0], a.e[1]), std::max(a.e[0], a.e[1]), std::min(b.e[0], b.e[1]),
                           std::max(b.e[0], b.e[1])};
    std::sort(v.begin(), v.end());
    HintRecord r;
    r.flags = kind == 0 ? kHintEdgesX : kHintEdgesY;
    r.e[0] = v[1];
    r.e[1] = v[2];
    r.e[2] = v[0];
    r.e[3] = v[3];
    addHintOrdered(hintList(w.copy, kind + 2), w.character, w.settings, r);
    HintRecord s;
    // Goes backwards so that a deletion leaves the lower indices valid. Selected stems are
    // replaced by the serif, except one that equals its inner pair: from 10-90 and 40-60 the stem
    // 40-60 stays, while from 10-40 and 60-90 both go.
    for (int32_t i = arrayCount(stems) - 1; i >= 0; --i) {
        getHint(stems, i, s);
        if (!(s.flags & kHintSelected)) continue;
        if (std::min(s.e[0], s.e[1]) == v[1] && std::max(s.e[0], s.e[1]) == v[2]) continue;
        deleteArrayElements(stems, i, 1);
    }
    return true;
}

// Handles both axes in turn, each serif list feeding the stem list two kinds below it.
bool stemsFromSerifs(const Work& w) {
    bool changed = false;
    for (int32_t kind : {2, 3}) {
        const ObjRef serifs = hintList(w.copy, kind, false);
        const std::vector<int32_t> picked = selectedIndices(serifs);
        if (picked.empty()) continue;
        const ObjRef stems = hintList(w.copy, kind - 2);
        const uint16_t axis = kind == 2 ? kHintEdgesX : kHintEdgesY;
        HintRecord r;
        for (int32_t i : picked) {
            getHint(serifs, i, r);
            // A serif stored as 40, 60, 10, 90 yields the stems 40 to 60, 40 to 90 and 60 to 10:
            // the inner pair, and each inner edge with an outer one.
            const Fixed pairs[3][2] = {{r.e[0], r.e[1]}, {r.e[0], r.e[3]}, {r.e[1], r.e[2]}};
            for (const auto& p : pairs) {
                HintRecord stem;
                stem.flags = axis;
                stem.e[0] = p[0];
                stem.e[1] = p[1];
                addHintOrdered(stems, w.character, w.settings, stem);
            }
        }
        // Deletion waits until all picked serifs have been read, and then runs from the highest
        // index down, because removing one earlier would shift the indices in picked.
        for (auto it = picked.rbegin(); it != picked.rend(); ++it) deleteArrayElements(serifs, *it, 1);
        changed = true;
    }
    return changed;
}

// Serif lists are left out. For a stem the two edge values change places; for a diagonal the first
// four values change places with the last four, which exchanges whole edges and keeps each edge's
// own direction.
bool reverseSelected(const Work& w) {
    bool changed = false;
    for (int32_t kind : {0, 1, 4}) {
        const ObjRef list = hintList(w.copy, kind, false);
        HintRecord r;
        for (int32_t i : selectedIndices(list)) {
            getHint(list, i, r);
            const int32_t half = kind == 4 ? 4 : 1;
            for (int32_t k = 0; k < half; ++k) std::swap(r.e[k], r.e[k + half]);
            setHint(list, i, r);
            changed = true;
        }
    }
    return changed;
}

// Runs the settings dialog with the copy standing in as the character's hint set, and puts the
// stored set back after it, on a failure too.
bool runSettingsOnCopy(ObjRef view, const Work& w) {
    // kept is declared before putBack and so is destroyed after it: the stored set is still held
    // when the destructor hands it back to the character.
    Retained kept(tagObject(w.character, tag::Hints));
    struct PutBack {
        ObjRef character;
        ObjRef kept;
        ~PutBack() { send(sel::Object::SetObject, character, tag::Hints, 0, kept); }
    } putBack{w.character, kept.get()};
    send(sel::Object::SetObject, w.character, tag::Hints, 0, w.copy);
    // With a null settings pointer the dialog writes the chosen word into the copy, which is what
    // the finished command will store.
    const bool accepted = runHintSettingsDialog(view, w.copy, w.character, characterFont(w.character), nullptr);
    if (!accepted) refreshHintView(view);
    return accepted;
}

// Makes one member command, lets record fill it in, and appends it; members run in the order of
// these calls. The hold on the member is given up only after AddCommand has received it.
void addMember(ObjRef multi, ObjRef target, int32_t command, auto record) {
    NewObject member(newCommand(cls::TDictCmd, target, command));
    if (!member) return;
    record(member.get());
    send(sel::MultiCommand::AddCommand, multi, member.get());
    member.take();
}

// These wrappers take the character alone, so what they act on is the state it has when the
// command runs, not when the command is built.
void withdrawWidths(ObjRef character) { removeCharacterHintWidths(character); }
void registerWidths(ObjRef character) { addCharacterHintWidths(character); }
void dropEmptyClusters(ObjRef character) { dropEmptyFontClusters(characterFont(character)); }

}  // namespace

SelectedNodes collectSelectedNodes(ObjRef character) {
    SelectedNodes nodes;
    const ObjRef outline = characterOutline(character);
    if (outline != kNullObject) forEachNode(outline, &collectNode, &nodes);
    return nodes;
}

// The point tests use wide limits, 0.5 to 150 percent of the em. Two nodes can allow a stem on
// either axis or both; four nodes can allow diagonals and serifs at once; any other count allows
// none of them.
int32_t hintCommandFlags(ObjRef character) {
    int32_t flags = 0;
    const SelectedNodes nodes = collectSelectedNodes(character);
    const Fixed em = fontEm(characterFont(character));
    const Fixed minW = percentOfEm(em, 0.5), maxW = percentOfEm(em, 150);
    if (nodes.count == 2) {
        if (inRange(std::llabs(int64_t{fixedRaw(nodes.points[1].x)} - fixedRaw(nodes.points[0].x)), minW, maxW)) flags |= 0x1;
        if (inRange(std::llabs(int64_t{fixedRaw(nodes.points[1].y)} - fixedRaw(nodes.points[0].y)), minW, maxW)) flags |= 0x2;
    } else if (nodes.count == 4) {
        if (diagonalHintPossible(nodes, minW, maxW)) flags |= 0x10;
        if (serifHintPossible(nodes, true, minW, maxW)) flags |= 0x4;
        if (serifHintPossible(nodes, false, minW, maxW)) flags |= 0x8;
    }
    const ObjRef set = characterHintSetOf(character);
    const int32_t xStems = countSelectedHints(character, nullptr, 0x10);
    const int32_t yStems = countSelectedHints(character, nullptr, 0x20);
    // Asks for exactly two selected stems on one axis and none on the other, so that the pair
    // serifFromStems would take is unambiguous.
    if ((xStems == 2 && yStems == 0) || (yStems == 2 && xStems == 0)) {
        const ObjRef list = storedHintList(set, xStems == 2 ? 0 : 1);
        const std::vector<int32_t> picked = selectedIndices(list);
        HintRecord a, b;
        // The two stems must also overlap: 10-90 with 40-60 qualifies, 10-40 with 60-90 does not.
        if (picked.size() == 2 && getHint(list, picked[0], a) && getHint(list, picked[1], b) &&
            rangesOverlap(a.e[0], a.e[1], b.e[0], b.e[1]))
            flags |= 0x20;
    }
    if (countSelectedHints(character, nullptr, 0xC0) > 0) flags |= 0x40;
    if (countSelectedHints(character, nullptr, 0x130) > 0) flags |= 0x80;
    if (set == kNullObject) flags |= 0x100;
    else flags |= (hintOriginOf(set) & kOriginHandMade) ? 0x700 : 0x300;
    return flags;
}

// Prepares the copy, runs one action on it and, if something changed, builds the members that swap
// it in. Answers null for a null character, a failed allocation or an action without effect; the
// character's stored set is then as before.
ObjRef performHintCommand(ObjRef view, ObjRef character, ObjRef target, int32_t command, int32_t argument) {
    if (character == kNullObject) return kNullObject;
    NewObject multi(newCommand(cls::MultiDoCommand, target, command));
    if (!multi) return kNullObject;
    const ObjRef stored = characterHintSetOf(character);
    Retained copy;
    // The stored set is only read: undoing puts it back as it was.
    const int32_t settings = hintSettingsFor(character);
    if (stored != kNullObject) {
        copy = Retained(send(sel::Object::Copy, stored));
        if (!copy) return kNullObject;
        send(sel::CharHint::SetSettings, copy.get(), settings);
    } else if (command >= kCommandStemX && command <= kCommandDiagonals) {
        // Hint sets are made on demand.
        copy = Retained(newObject(cls::CharHint, 0));
        // Only the commands that make hints from points create a set here. Without one, the
        // commands on existing hints change nothing, while the automatic command brings its own
        // set.
        if (!copy) return kNullObject;
        send(sel::CharHint::SetSettings, copy.get(), settings);
    }
    // Read before SetOrigin overwrites it, as the automatic case below still has to know what the
    // stored set was.
    const uint16_t oldOrigin = copy ? hintOriginOf(copy.get()) : 0;
    // The settings command keeps the origin because the dialog's preview depends on it: hand-made
    // lists are rearranged, others are generated anew.
    if (copy && command != kCommandSettings) {
        const uint16_t origin = command == kCommandAutomatic && argument == 1 ? kOriginAutomatic : kOriginHandMade;
        send(sel::CharHint::SetOrigin, copy.get(), origin);
    }
    const Work w{character, copy.get(), settings};
    bool changed = false;
    int32_t stateWord = 0;
    const SelectedNodes nodes = collectSelectedNodes(character);
    switch (command) {
    case kCommandStemX: changed = addStemFromPoints(w, nodes, true); break;
    case kCommandStemY: changed = addStemFromPoints(w, nodes, false); break;
    case kCommandSerifX: changed = addSerifFromPoints(w, nodes, true); break;
    case kCommandSerifY: changed = addSerifFromPoints(w, nodes, false); break;
    case kCommandDiagonals: changed = addDiagonalsFromPoints(w, nodes); break;
    case kCommandSerifFromStems: changed = copy && serifFromStems(w); break;
    case kCommandStemsFromSerifs: changed = copy && stemsFromSerifs(w); break;
    case kCommandReverse: changed = copy && reverseSelected(w); break;
    case kCommandSettings: changed = copy && runSettingsOnCopy(view, w); break;
    case kCommandAutomatic:
        // Hints already automatic are left as they are.
        if (argument != 1 || (copy && oldOrigin == kOriginAutomatic)) break;
        stateWord = hasTag(character, tag::StateFlags) ? tagLong(character, tag::StateFlags) : 0;
        // Replaces the prepared copy with a newly generated set. w.copy still names the earlier
        // one, so from here on only copy may be used.
        copy = Retained(sendClass(sel::CharHint::NewForCharacter, cls::CharHint, character, settings));
        changed = copy.get() != kNullObject;
        break;
    default: break;
    }
    if (!changed) return kNullObject;
    if (command != kCommandAutomatic) refreshHintConflicts(copy.get(), 8);
    // Taken after the switch, since the automatic case may have put another object into copy.
    const ObjRef set = copy.get();
    // Has to come before the swap: the callback finds the set through the character, and after the
    // swap it would withdraw the new set's widths instead of the old ones.
    addMember(multi.get(), target, command, [&](ObjRef m) {
        send(sel::TDictCmd::RecordCallback, m, character, &withdrawWidths);
    });
    addMember(multi.get(), target, command, [&](ObjRef m) {
        send(sel::TDictCmd::RecordObject, m, character, tag::Hints, 0, set);
    });
    addMember(multi.get(), target, command, [&](ObjRef m) {
        send(sel::TDictCmd::RecordCallback, m, character, &registerWidths);
    });
    // Undone in the same order as done: the last step both ways, after the widths of the set put
    // in place were added, so that an undo leaves no empty clusters on the font.
    addMember(multi.get(), target, command, [&](ObjRef m) {
        send(sel::TDictCmd::RecordCallback, m, character, &dropEmptyClusters);
    });
    if (command == kCommandAutomatic)
        addMember(multi.get(), target, command, [&](ObjRef m) {
            // The flag is added to the state word read above, so the word's other bits are stored
            // unchanged.
            send(sel::TDictCmd::RecordLong, m, character, tag::StateFlags, 0, stateWord | kAutoHintsValid);
        });
    addMember(multi.get(), target, command, [&](ObjRef m) {
        send(sel::TDictCmd::RecordChangeNotice, m, character, tag::Count);
    });
    return multi.take();
}

// The command remains held here while the view's hook performs it. A null answer means there is
// nothing to do or undo, so the hook is not called.
void runHintCommand(ObjRef view, ObjRef character, ObjRef target, int32_t command, int32_t argument) {
    NewObject made(performHintCommand(view, character, target, command, argument));
    if (!made) return;
    hintViewHooks().performCommand(view, made.get());
}
