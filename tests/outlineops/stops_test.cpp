// The outline operations on real glyphs, stopped at every point where they can be stopped: the
// user cancelling at each poll of the progress window, memory running out at each engine chunk,
// and (for the operations that work on the outline's own objects) at each object allocation.
// Every stop must raise, leave the outline exactly as it was and give back every engine chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/editing/selection.h"
#include "geometry/math/pathalloc.h"
#include "geometry/paths/comppath.h"
#include "outlineops/engine/engineheap.h"
#include "outlineops/operations/contourops.h"
#include "runtime/core/memory.h"
#include "tests/geometry/oracletesting.h"
#include "tests/geometry/pathtesting.h"
#include "tests/support/fixedtesting.h"
#include "tests/support/outlinetext.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scriptedprogress.h"

namespace {

// The sanitizer build (which also moves every block on every allocation) stops a smaller glyph.
#if defined(FONTDESK_SANITIZER_BUILD)
const std::vector<std::string> kGlyphs = {"B"};
#else
const std::vector<std::string> kGlyphs = {"B", "g", "ampersand", "percent"};
#endif

// Each glyph's outline lines as the outline script wrote them ("M", "L", "C", "Z").
struct Glyph {
    std::string name;
    std::vector<std::string> lines;
};

const std::vector<Glyph>& glyphs(std::string& reason) {
    static std::vector<Glyph> loaded;
    static std::string why;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::vector<std::string> lines;
        if (oracletesting::runOracleScript("outlines_oracle.py", "sans", lines, why)) {
            Glyph* current = nullptr;
            for (const std::string& line : lines) {
                std::istringstream words(line);
                std::string op, code, unicode, name;
                words >> op;
                if (op == "glyph") {
                    words >> code >> unicode >> name;
                    current = nullptr;
                    for (const std::string& wanted : kGlyphs)
                        if (name == wanted) current = &loaded.emplace_back(Glyph{name, {}});
                } else if (current && (op == "M" || op == "L" || op == "C" || op == "Z")) {
                    current->lines.push_back(line);
                }
            }
        }
    }
    reason = why;
    return loaded;
}

// A new outline of the glyph's contours, with a copy shifted by (dx, dy) units when asked.
ObjRef buildOutline(const Glyph& g, double dx = 0, double dy = 0, bool withCopy = false) {
    ObjRef outline = sendClass(sel::Object::New, cls::CompPath);
    for (int copy = 0; copy < (withCopy ? 2 : 1); ++copy) {
        outlinetext::ContourReader reader(outlinetext::roundedFixed, true);
        for (const std::string& line : g.lines) {
            std::istringstream words(line);
            std::string op;
            words >> op;
            if (copy == 0 || op == "Z") {
                reader.read(op, words, compositeMembers(outline));
                continue;
            }
            // The shifted copy: every coordinate pair moved.
            std::ostringstream moved;
            moved.precision(10);
            int i = 0;
            for (double v; words >> v; ++i) moved << (i % 2 ? v + dy : v + dx) << ' ';
            std::istringstream movedWords(moved.str());
            reader.read(op, movedWords, compositeMembers(outline));
        }
    }
    return outline;
}

// Every point of every contour with its flags, and whether the contour is closed.
std::string outlineText(ObjRef outline) {
    std::ostringstream s;
    ObjRef members = compositeMembers(outline);
    const int32_t count = send(sel::MList::ObjectCount, members);
    for (int32_t i = 0; i < count; ++i) {
        ObjRef path{send(sel::Array::ElementAt, members, i)};
        for (int32_t k = 0; k < nodeCount(path); ++k) {
            NodePoints n;
            getNodePoints(path, k, n);
            for (const auto& p : n) s << p.x << ',' << p.y << ':' << p.flags << ' ';
        }
        s << (isClosedPath(path) ? "Z|" : "|");
    }
    return s.str();
}

// How an operation is stopped at its k-th chance.
enum class Stop { Poll, EngineChunk, ObjectAllocation };

int32_t gChunksLeft = 0;

// The engine's chunk check, failing the k-th chunk as if no memory were left.
void failingChunkCheck() {
    if (--gChunksLeft == 0) raiseEngineError(kEngineErrorAllocation);
    checkPathSetCancel();
}

// Runs op on a fresh outline for k = 1, 2, ... until it completes, stopping it at its k-th
// chance; answers how many stops it survived.
template <typename Build, typename Op>
int32_t stopEverywhere(const std::string& what, Stop stop, Build build, Op op) {
    int32_t k = 1;
    for (;; ++k) {
        Retained outline(build());
        const std::string before = outlineText(outline.get());
        Failure failure{};
        bool done = false;
        {
            ScriptedProgress progress;
            beginProgress(146, 0, 0, 0, 0, 0, 0);
            if (stop == Stop::Poll) progress.cancelAtPoll(k);
            if (stop == Stop::EngineChunk) {
                gChunksLeft = k;
                setPathEngineCancelCheck(&failingChunkCheck);
            }
            if (stop == Stop::ObjectAllocation) setAllocationFailureCountdown(k);
            done = tryWithFailureFrame([&] { op(outline.get()); }, &failure);
            setAllocationFailureCountdown(0);
            setPathEngineCancelCheck(&checkPathSetCancel);
            if (progress.depth() > 0) endProgress();
        }
        EXPECT_EQ(engineChunkCount(), 0) << what << " stopped at " << k;
        if (done) break;
        // The engine's cancel, a progress poll's own cancel, or memory running out.
        const bool cancelled = failure.code == kEngineErrorCancelled || (failure.code == 0 && failure.value == kCancelValue);
        const bool expected = cancelled || failure.code == kErrOutOfMemory || failure.code == 11500;
        EXPECT_TRUE(expected) << what << " stopped at " << k << ": " << failure.code;
        const std::string after = outlineText(outline.get());
        EXPECT_EQ(after, before) << what << " stopped at " << k;
        if (!expected || after != before) break;  // one report an operation is enough
        if (k > 100000) {
            ADD_FAILURE() << what << " did not end";
            break;
        }
    }
    return k - 1;
}

// A horizontal knife through the middle of the glyph's nodes, reaching past both sides.
ObjRef knifeThrough(ObjRef outline) {
    double left = 1e9, right = -1e9, bottom = 1e9, top = -1e9;
    ObjRef members = compositeMembers(outline);
    const int32_t count = send(sel::MList::ObjectCount, members);
    for (int32_t i = 0; i < count; ++i) {
        ObjRef path{send(sel::Array::ElementAt, members, i)};
        for (int32_t k = 0; k < nodeCount(path); ++k) {
            NodePoints n;
            getNodePoints(path, k, n);
            left = std::min(left, fixedtesting::units(n[1].x));
            right = std::max(right, fixedtesting::units(n[1].x));
            bottom = std::min(bottom, fixedtesting::units(n[1].y));
            top = std::max(top, fixedtesting::units(n[1].y));
        }
    }
    const double y = (top + bottom) / 2 + 0.37;
    ObjRef knife = pathtesting::polygon({{left - 5, y}, {right + 5, y}}, false);
    send(sel::GenericPath::Normalize, knife);
    return knife;
}

TEST(OutlineOperationStops, MergeAndDirectionsStopAtEveryPollAndEveryChunk) {
    std::string reason;
    const std::vector<Glyph>& all = glyphs(reason);
    if (all.empty()) GTEST_SKIP() << reason;
    ASSERT_EQ(all.size(), kGlyphs.size());
    for (const Glyph& g : all) {
        auto pair = [&] { return buildOutline(g, 7.3, 2.1, true); };
        auto plain = [&] { return buildOutline(g); };
        for (Stop stop : {Stop::Poll, Stop::EngineChunk}) {
            const std::string kind = stop == Stop::Poll ? " (polls)" : " (chunks)";
            const int32_t merges = stopEverywhere(g.name + " merge" + kind, stop, pair,
                                                  [](ObjRef o) { mergeOverlappingContours(o, FillRule::kNonzero); });
            EXPECT_GT(merges, 0) << g.name;
            std::printf("%s: merge stopped at %d%s\n", g.name.c_str(), merges, kind.c_str());
            stopEverywhere(g.name + " directions" + kind, stop, plain, [](ObjRef o) { correctDirections(o); });
        }
    }
}

TEST(OutlineOperationStops, KnifeAndJoinStopAtEveryObjectAllocation) {
    std::string reason;
    const std::vector<Glyph>& all = glyphs(reason);
    if (all.empty()) GTEST_SKIP() << reason;
    for (const Glyph& g : all) {
        const int32_t cuts = stopEverywhere(g.name + " knife", Stop::ObjectAllocation, [&] { return buildOutline(g); },
                                            [](ObjRef o) {
                                                Retained knife(knifeThrough(o));
                                                knifeCutPath(o, knife.get(), fixedtesting::U(0.01));
                                            });
        EXPECT_GT(cuts, 0) << g.name;
        // The pieces of the cut, joined again.
        auto pieces = [&] {
            ObjRef o = buildOutline(g);
            Retained knife(knifeThrough(o));
            EXPECT_TRUE(knifeCutPath(o, knife.get(), fixedtesting::U(0.01))) << g.name;
            return o;
        };
        const int32_t joins = stopEverywhere(g.name + " join", Stop::ObjectAllocation, pieces,
                                             [](ObjRef o) { joinOpenPaths(o, fixedtesting::U(0.5), false, false); });
        EXPECT_GT(joins, 0) << g.name;
        std::printf("%s: knife stopped at %d allocations, join at %d\n", g.name.c_str(), cuts, joins);
    }
}

}  // namespace
