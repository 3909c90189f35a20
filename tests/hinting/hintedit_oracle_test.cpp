// Hint editing against NimbusSans-Regular's own hints (fontTools' t1Lib) and a plain tally:
// - every own stem with an on-curve point on each edge is made again by 830 or 840 from those
//   two points;
// - every mark drawn (own stems, and automatic hints with serifs and diagonals), picked at the
//   centre of its arrow as the mark hooks and the recording canvas record it, at 1, 2 and 4
//   pixels a unit, selects its hint and no other stem or serif;
// - through a seeded random run of hint commands, undos and redos over glyphs drawn on a grid of
//   em / 20, the members of the width clusters of kinds 0 to 3 stay the widths of the stored hint
//   sets (ghost hints out).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fontmodel/commands/command.h"
#include "geometry/editing/hitnames.h"
#include "geometry/paths/pathbase.h"
#include "hinting/editing/hintcommands.h"
#include "hinting/model/autohint.h"
#include "hinting/editing/hintmarks.h"
#include "hinting/editing/hintpicking.h"
#include "hinting/editing/markplacement.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "runtime/containers/array.h"
#include "tests/geometry/oracletesting.h"
#include "tests/hinting/marktesting.h"
#include "tests/hinting/oraclefonts.h"
#include "tests/support/sanitizers.h"

namespace {

using namespace oraclefonts;
using namespace marktesting;

#if defined(FONTDESK_SANITIZER_BUILD)
// Kept as text because it goes straight into the environment for the oracle script.
constexpr const char* kGlyphStep = "40";  // a few glyphs under the sanitizers
constexpr int32_t kRandomSteps = 60;
#else
constexpr const char* kGlyphStep = "1";
constexpr int32_t kRandomSteps = 600;
#endif

// Saves both em sizes when built and puts them back when destroyed, so one test's font can't
// change the units of the next. Each test declares it first, so it is destroyed last, after the
// fonts and layers.
struct EmScope {
    Fixed user = userUnitsPerEm(), internalEm = internalUnitsPerEm();
    ~EmScope() {
        setUserUnitsPerEm(user);
        setInternalUnitsPerEm(internalEm);
    }
};

// Sets the glyph step before the script starts, overwriting an earlier value, so that the script
// can read it from its environment. An empty result makes the calling test skip with the text left
// in reason.
std::vector<std::string> oracleLines(const std::string& mode, std::string& reason) {
    setenv("HINTEDIT_ORACLE_GLYPHS", kGlyphStep, 1);
    std::vector<std::string> lines;
    oracletesting::runOracleScript("hintedit_oracle.py", mode, lines, reason, "hinting");
    return lines;
}

// The index is the one the node walk reports, so it can be handed back to selectNodes; the
// position is in internal units.
struct Node {
    int32_t index;
    FixedPoint at;
};

// points[1] of a visit is the node itself. Returning false lets the walk go on to the next node.
bool collectNodes(NodeVisit* visit, void* data) {
    static_cast<std::vector<Node>*>(data)->push_back({visit->index, {visit->points[1].x, visit->points[1].y}});
    return false;
}

std::vector<Node> nodesOf(ObjRef character) {
    std::vector<Node> nodes;
    forEachNode(characterOutline(character), &collectNodes, &nodes);
    return nodes;
}

// Carries the wanted indices through the walk's untyped data pointer.
struct Selection {
    std::vector<int32_t> indices;
};

// Sets the flag on wanted nodes and clears it on all others, so an earlier selection doesn't
// survive. The visit is marked as changed only when the flags really differ.
bool selectIndices(NodeVisit* visit, void* data) {
    const auto& wanted = static_cast<const Selection*>(data)->indices;
    const bool on = std::find(wanted.begin(), wanted.end(), visit->index) != wanted.end();
    const uint16_t flags = on ? (visit->points[1].flags | kPointSelected) : (visit->points[1].flags & ~kPointSelected);
    if (flags != visit->points[1].flags) {
        visit->points[1].flags = flags;
        visit->changed = 1;
    }
    return false;
}

void selectNodes(ObjRef character, std::vector<int32_t> indices) {
    Selection s{std::move(indices)};
    forEachNode(characterOutline(character), &selectIndices, &s);
}

// Replaces the stored set directly rather than through a command, so there is nothing to undo;
// kNullObject leaves the character without a set.
void storeSet(ObjRef character, ObjRef set) { send(sel::Object::SetObject, character, tag::Hints, 0, set); }

// For each own stem, finds a node on each edge, selects the two, runs the command on a character
// without hints and compares the edges of the hint it made with the font's. Stems without such
// nodes are passed over and not counted as checked.
TEST(HintEditOracle, StemsFromTwoPointsAreTheFontsOwn) {
    EmScope ems;
    std::string reason;
    const std::vector<std::string> lines = oracleLines("stems", reason);
    if (lines.empty()) GTEST_SKIP() << reason;
    std::vector<Font> fonts = readFonts(lines, true);
    ASSERT_EQ(fonts.size(), 1u);
    Font& f = fonts[0];
    int32_t checked = 0, made = 0;
    for (const Glyph& g : f.glyphs) {
        const std::vector<Node> nodes = nodesOf(g.character);
        for (const Stem& s : g.stems) {
            if (s.b <= s.a) continue;  // ghost stems
            // A 'v' stem has its edges at two x values, so it is matched on x, made by 830 and
            // read from list 0; the others use y, 840 and list 1.
            const bool x = s.axis == 'v';
            // Gives the index of the first node lying on the edge, or -1. The comparison of Fixed
            // values is exact, so a node even slightly off the edge doesn't count.
            auto onEdge = [&](double edge) {
                const Fixed v = internal(edge, f.em);
                for (const Node& n : nodes)
                    if ((x ? n.at.x : n.at.y) == v) return n.index;
                return -1;
            };
            const int32_t i = onEdge(s.a), j = onEdge(s.b);
            if (i < 0 || j < 0) continue;
            ++checked;
            // Starting without a set guarantees that the new hint is the first in its list, which
            // is where it is read back below.
            storeSet(g.character, kNullObject);
            selectNodes(g.character, {i, j});
            Retained command(performHintCommand(kNullObject, g.character, kNullObject, x ? 830 : 840, 0));
            ASSERT_NE(command.get(), kNullObject) << g.name;
            send(sel::Command::DoIt, command.get());
            ObjRef list = hintList(characterHintSetOf(g.character), x ? 0 : 1, false);
            HintRecord r;
            ASSERT_TRUE(list != kNullObject && getHint(list, 0, r)) << g.name;
            // The record may hold its edges in either order, so they are sorted before being
            // compared with the stem's lower and upper edge.
            const double lo = fontUnits(std::min(r.e[0], r.e[1]), f.em), hi = fontUnits(std::max(r.e[0], r.e[1]), f.em);
            EXPECT_NEAR(lo, s.a, 0.01) << g.name << " " << s.axis;
            EXPECT_NEAR(hi, s.b, 0.01) << g.name << " " << s.axis;
            // Only feeds the printed tally; the two expectations above report the failures.
            made += std::abs(lo - s.a) < 0.01 && std::abs(hi - s.b) < 0.01;
            send(sel::Command::UndoIt, command.get());
        }
    }
    std::printf("stems made again from their points: %d of %d\n", made, checked);
    EXPECT_GT(checked, 0);
}

// The marks as drawn: each axis arrow is one recorded mark line, each slanted arrow a stroked
// shaft on the canvas; their centres in font units, in drawing order.
std::vector<FixedPoint> markCentres() {
    std::vector<FixedPoint> centres;
    // The raw values are added in 64 bits because the sum of two 32-bit coordinates can overflow.
    // Raw 100 and 301 add up to 401 and give 200, the half being cut off.
    for (const MarkLine& l : markLog().lines)
        centres.push_back({fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(l.p0.x)} + fixedRaw(l.p1.x)) / 2)),
                           fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(l.p0.y)} + fixedRaw(l.p1.y)) / 2))});
    return centres;
}

// The canvas strokes of two entries that the slanted arrows drew in black, back in user units.
std::vector<FixedPoint> slantedShaftCentres(CanvasRecording& recording) {
    std::vector<FixedPoint> out;
    uint16_t colour = 0;
    for (const CanvasRecord& r : recording.records()) {
        // A pen colour holds for all strokes up to the next ApplyPen, so it has to be carried
        // along while walking the records.
        if (r.op == CanvasOp::ApplyPen) colour = r.colour[0];
        if (r.op != CanvasOp::Stroke || r.path.size() != 2 || colour != 0) continue;
        FixedPoint a{}, b{};
        gsInverseTransformPoint(r.path[0].p[0].x, r.path[0].p[0].y, a);
        gsInverseTransformPoint(r.path[1].p[0].x, r.path[1].p[0].y, b);
        out.push_back({fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(a.x)} + fixedRaw(b.x)) / 2)),
                       fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(a.y)} + fixedRaw(b.y)) / 2))});
    }
    return out;
}

// Names a hint by its list kind and its place in that list; -1 in both stands for no hint found.
struct MarkOwner {
    int32_t kind, index;
};

// The hints in drawing order, one entry a drawn arrow.
std::vector<MarkOwner> axisMarkOwners(ObjRef set) {
    std::vector<MarkOwner> owners;
    // The order must match the drawing, because centres and owners are paired by position alone.
    // Kinds 2 and 3 draw two arrows a hint and so are entered twice: one hint each of kinds 0 and
    // 2 gives (0,0), (2,0), (2,0).
    for (int32_t kind : {0, 2, 1, 3}) {
        ObjRef list = hintList(set, kind, false);
        for (int32_t i = 0; list != kNullObject && i < arrayCount(list); ++i) {
            // Such a hint has no arrow; entering it would shift every later owner against its
            // centre.
            if (kind == 1 && hintTakesNoColumn(hintFlags(list, i))) continue;
            owners.push_back({kind, i});
            if (kind >= 2) owners.push_back({kind, i});
        }
    }
    return owners;
}

// Bit k of the mask takes in kind k: 0xF covers kinds 0 to 3 and 0x10 only kind 4. The hint left
// in one is the last selected one found, so it identifies the pick only when the count is 1; with
// a count of 0 it is left untouched.
int32_t selectedCount(ObjRef set, int32_t kindMask, MarkOwner* one) {
    int32_t n = 0;
    for (int32_t kind = 0; kind < 5; ++kind) {
        if (!(kindMask & (1 << kind))) continue;
        ObjRef list = hintList(set, kind, false);
        for (int32_t i = 0; list != kNullObject && i < arrayCount(list); ++i)
            if (hintFlags(list, i) & kHintSelected) {
                ++n;
                if (one) *one = {kind, i};
            }
    }
    return n;
}

// Stores each of two sets on the character in turn, draws it at three scales, pairs the recorded
// centres with the hints by position, then hit tests at each centre and reads the outcome from the
// hints' selected flags.
TEST(HintEditOracle, MarksArePickedWhereTheyAreDrawn) {
    EmScope ems;
    std::string reason;
    const std::vector<std::string> lines = oracleLines("stems", reason);
    if (lines.empty()) GTEST_SKIP() << reason;
    std::vector<Font> fonts = readFonts(lines, true);
    ASSERT_EQ(fonts.size(), 1u);
    Font& f = fonts[0];
    ShownLayers layers(3);
    int64_t picks = 0, wrong = 0;
    for (const Glyph& g : f.glyphs) {
        // Its own stems as a hand-made set, then automatic hints with serifs and diagonals.
        Retained own(newObject(cls::CharHint, 0));
        send(sel::CharHint::SetOrigin, own.get(), kOriginHandMade);
        for (const Stem& s : g.stems) {
            if (s.b <= s.a) continue;
            HintRecord r;
            r.flags = s.axis == 'v' ? kHintEdgesX : kHintEdgesY;
            r.e[0] = internal(s.a, f.em);
            r.e[1] = internal(s.b, f.em);
            send(sel::GenericHint::AddHint, hintList(own.get(), s.axis == 'v' ? 0 : 1), static_cast<const void*>(&r));
        }
        Retained automatic(newHintSetForCharacter(g.character, kDefaultHintSettings | 0x6));
        for (ObjRef set : {own.get(), automatic.get()}) {
            storeSet(g.character, set);
            for (double scale : {1.0, 2.0, 4.0}) {
                // The device and the mark log are made anew for each scale and must exist before
                // the drawing, so that the centres belong to this drawing alone.
                DeviceAtScale device(scale);
                RecordedMarks marks;
                drawCharacterHints(g.character, layers.list(), 7, nullptr);
                const std::vector<FixedPoint> axis = markCentres();
                const std::vector<MarkOwner> owners = axisMarkOwners(set);
                // Pairing by position means nothing if the counts differ, so the test stops here
                // rather than report false misses.
                ASSERT_EQ(axis.size(), owners.size()) << g.name;
                const std::vector<FixedPoint> slanted = slantedShaftCentres(device.recording);
                ASSERT_EQ(slanted.size(), static_cast<size_t>(hintListCount(set, 4))) << g.name;
                // The pick square reaches this far to each side of the centre. At scale 4 that is
                // 0.25 units, so the square is 0.5 units or 2 pixels wide.
                const Fixed half = doubleToFixed(1.0 / scale);  // one device pixel
                auto pickAt = [&](FixedPoint c, MarkOwner owner) {
                    const FixedRect pick{c.x - half, c.y - half, c.x + half, c.y + half};
                    HitRecord hit{};
                    ++picks;
                    MarkOwner got{-1, -1};
                    const bool ok = hitTestHints(g.character, &pick, 0, &hit);
                    // Nothing here clears the selection between picks, so a count of exactly 1
                    // also requires the hit test to have dropped the stem selected by the previous
                    // pick.
                    const int32_t stems = selectedCount(set, 0xF, &got);
                    bool right;
                    if (owner.kind < 4) {
                        right = ok && stems == 1 && got.kind == owner.kind && got.index == owner.index;
                    } else {
                        MarkOwner diagonal{-1, -1};
                        selectedCount(set, 0x10, &diagonal);
                        ObjRef list = hintList(set, 4, false);
                        // Further selected diagonals are tolerated, since slanted shafts may
                        // cross; what counts is that the owner is selected and no hint of kinds 0
                        // to 3 is.
                        right = ok && stems == 0 && (hintFlags(list, owner.index) & kHintSelected);
                    }
                    if (!right) {
                        ++wrong;
                        ADD_FAILURE() << g.name << " at " << scale << " px: kind " << owner.kind << " #" << owner.index;
                    }
                };
                for (size_t k = 0; k < axis.size(); ++k) pickAt(axis[k], owners[k]);
                for (size_t k = 0; k < slanted.size(); ++k) pickAt(slanted[k], {4, static_cast<int32_t>(k)});
            }
        }
        storeSet(g.character, kNullObject);
        // Tested only after a whole glyph, so the number of failures can go past 20 before the run
        // ends.
        if (wrong > 20) break;
    }
    std::printf("marks picked: %lld, wrong %lld\n", static_cast<long long>(picks), static_cast<long long>(wrong));
    EXPECT_GT(picks, 0);
}

// ---- Width bookkeeping through random edits ----

std::vector<Fixed> clusterWidths(ObjRef font) {
    // Flattens the members of all clusters into one sorted list, so that the comparison ignores
    // how widths are grouped but not how often each occurs.
    std::vector<Fixed> out;
    for (int32_t kind = 0; kind < 4; ++kind) {
        ObjRef cluster = existingFontCluster(font, kind);
        ClusterRecord r;
        for (int32_t i = 0; cluster != kNullObject && getClusterMember(cluster, i, r); ++i) {
            for (int32_t m = 0; r.members != kNullObject && m < arrayCount(r.members); ++m) {
                Fixed w = 0;
                getArrayElement(r.members, m, &w);
                out.push_back(w);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The independent tally: it reads every width afresh from the stored sets. Two hints of width 80
// give two entries, so a width counted once too often or too rarely shows up as a difference.
std::vector<Fixed> storedWidths(const std::vector<Glyph>& glyphs) {
    std::vector<Fixed> out;
    for (const Glyph& g : glyphs) {
        ObjRef set = characterHintSetOf(g.character);
        for (int32_t kind = 0; kind < 4; ++kind) {
            ObjRef list = hintList(set, kind, false);
            for (int32_t i = 0; list != kNullObject && i < arrayCount(list); ++i) {
                // Ghost hints are looked for in kind 1 alone; the clusters don't count them, so
                // neither may the tally.
                if (kind == 1 && (hintFlags(list, i) & kHintGhostZone)) continue;
                out.push_back(hintWidth(list, i));
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each step undoes, redoes or makes one command and then compares the clusters with the tally, so
// a failure names the step at which the two first part.
TEST(HintEditOracle, WidthsFollowTheStoredSetsThroughUndoAndRedo) {
    EmScope ems;
    std::string reason;
    const std::vector<std::string> lines = oracleLines("grid", reason);
    if (lines.empty()) GTEST_SKIP() << reason;
    std::vector<Font> fonts = readFonts(lines, true);
    ASSERT_EQ(fonts.size(), 1u);
    Font& f = fonts[0];
    std::vector<Glyph> glyphs;
    // At least four nodes are needed because up to four different ones are picked below, and with
    // fewer that loop would never end.
    for (const Glyph& g : f.glyphs)
        if (glyphs.size() < 50 && nodesOf(g.character).size() >= 4) glyphs.push_back(g);
    ShownLayers layers(2);
    // The fixed seed gives the same sequence in each run, so a failing step can be reached again.
    std::mt19937 random(20261215);
    // The two stacks stand in for an undo history: a command moves from the end of one to the end
    // of the other and is kept alive by whichever holds it.
    std::vector<Retained> done, undone;
    const int32_t commands[] = {830, 840, 850, 860, 870, 880, 890, 900, 920};
    for (int32_t step = 0; step < kRandomSteps; ++step) {
        // 0 asks for an undo and 1 for a redo; with nothing to undo or redo, the step makes a new
        // edit like the other eight values.
        const int32_t choice = static_cast<int32_t>(random() % 10);
        if (choice == 0 && !done.empty()) {
            send(sel::Command::UndoIt, done.back().get());
            undone.push_back(std::move(done.back()));
            done.pop_back();
        } else if (choice == 1 && !undone.empty()) {
            send(sel::Command::RedoIt, undone.back().get());
            done.push_back(std::move(undone.back()));
            undone.pop_back();
        } else {
            const Glyph& g = glyphs[random() % glyphs.size()];
            const int32_t command = commands[random() % std::size(commands)];
            const std::vector<Node> nodes = nodesOf(g.character);
            std::vector<int32_t> picked;
            const size_t wanted = command == 830 || command == 840 ? 2 : 4;
            // Draws again on a repeated index, so that the command gets the full number of
            // different nodes.
            while (picked.size() < wanted) {
                const int32_t n = nodes[random() % nodes.size()].index;
                if (std::find(picked.begin(), picked.end(), n) == picked.end()) picked.push_back(n);
            }
            selectNodes(g.character, picked);
            // Commands may also act on selected hints, so each hint is selected or not at random.
            // Only the flag is rewritten, which leaves the widths as they were.
            if (ObjRef set = characterHintSetOf(g.character)) {
                for (int32_t kind = 0; kind < 5; ++kind) {
                    ObjRef list = hintList(set, kind, false);
                    HintRecord r;
                    for (int32_t i = 0; list != kNullObject && getHint(list, i, r); ++i) {
                        r.flags = (random() % 2) ? (r.flags | kHintSelected) : (r.flags & ~kHintSelected);
                        setHint(list, i, r);
                    }
                }
            }
            Retained made(performHintCommand(kNullObject, g.character, kNullObject, command, 1));
            // No command was made for this selection, so there is nothing to do or compare, and
            // the redo stack stays usable.
            if (!made) continue;
            send(sel::Command::DoIt, made.get());
            done.push_back(std::move(made));
            // A new edit ends the redo branch: the undone commands were recorded against a state
            // that no longer exists.
            undone.clear();
        }
        ASSERT_EQ(clusterWidths(f.font.get()), storedWidths(glyphs)) << "step " << step;
    }
}

}  // namespace
