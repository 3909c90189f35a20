// Fuzz entry point over overlap removal on random contour sets: lines and cubics on a grid whose
// step the input picks (from 1/4096 unit, so whole contours fit in a hundredth of a unit, to 4
// units), and copies of a contour moved by a fraction of that step, so that edges lie almost on
// top of each other. Any input ends, never with a hang or a crash, and every engine chunk is given
// back; on a grid of 1/16 unit or coarser a merge never refuses (8202). Contours drawn on a finer
// grid lie within a few tolerances of themselves, and their traces may still be refused.
// Per-input time limit: 20 s (the slowest input of the corpus takes 4-7 s of processor time in the
// instrumented build, and twice that in wall time on a machine busy with other builds; a hang
// still ends the run)
//
// Bytes: the first picks the fill rule (bit 0: even-odd; bit 1 is not used) and the grid step
// (bits 2-4: 16 << 2k fixed units). Then contours: a byte n starts one; bit 3 of n makes it
// a copy of the previous contour moved by the next two bytes (signed, in sixteenths of a step),
// else it has (n & 7) + 1 segments, each a kind byte (bit 0: cubic) and two signed bytes a point
// (six for a cubic), on the grid.
#include "app/startup.h"
#include "outlineops/engine/engineheap.h"
#include "outlineops/engine/overlap.h"
#include "outlineops/engine/pathset.h"
#include "runtime/core/failure.h"

#include <cstdlib>
#include <vector>

namespace overlapsetsfuzz {

struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t signedByte() { return static_cast<int8_t>(byte()); }
};

struct Segment {
    bool cubic;
    FixedPoint pts[3];
};

// The contour's points: the start, then each segment.
struct Contour {
    FixedPoint start;
    std::vector<Segment> segments;
};

// The contours an input describes.
inline std::vector<Contour> readContours(Reader& in, Fixed step) {
    std::vector<Contour> out;
    const auto point = [&] { return FixedPoint{in.signedByte() * step, in.signedByte() * step}; };
    while (in.more() && out.size() < 64) {
        const uint8_t n = in.byte();
        if ((n & 8) && !out.empty()) {
            Contour copy = out.back();
            const Fixed dx = in.signedByte() * std::max(kFixedEpsilon, step / 16);
            const Fixed dy = in.signedByte() * std::max(kFixedEpsilon, step / 16);
            const auto move = [&](FixedPoint& p) { p = FixedPoint{p.x + dx, p.y + dy}; };
            move(copy.start);
            for (Segment& s : copy.segments)
                for (FixedPoint& p : s.pts) move(p);
            out.push_back(copy);
            continue;
        }
        Contour c{point(), {}};
        for (int32_t k = 0; k <= (n & 7) && in.more(); ++k) {
            Segment s{(in.byte() & 1) != 0, {}};
            for (int32_t i = 0; i < (s.cubic ? 3 : 1); ++i) s.pts[i] = point();
            if (!s.cubic) s.pts[2] = s.pts[1] = s.pts[0];
            c.segments.push_back(s);
        }
        out.push_back(c);
    }
    return out;
}

inline void addContours(PathSet* set, const std::vector<Contour>& contours) {
    for (const Contour& c : contours) {
        beginPathSetContour(set, c.start.x, c.start.y);
        for (const Segment& s : c.segments) {
            if (s.cubic) addPathSetCurve(set, s.pts[0].x, s.pts[0].y, s.pts[1].x, s.pts[1].y, s.pts[2].x, s.pts[2].y);
            else addPathSetLine(set, s.pts[2].x, s.pts[2].y);
        }
        closePathSetContour(set);
    }
}

}  // namespace overlapsetsfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    startRuntime();
    overlapsetsfuzz::Reader in{data, size};
    const uint8_t head = in.byte();
    const Fixed step = fixedShiftLeft(fixedFromRaw(16), 2 * ((head >> 2) & 7));
    const std::vector<overlapsetsfuzz::Contour> contours = overlapsetsfuzz::readContours(in, step);
    Failure failure{};
    const bool finished = tryWithFailureFrame(
        [&] {
            PathSet* set = newPathSet();
            overlapsetsfuzz::addContours(set, contours);
            removeOverlaps(set, (head & 1) ? FillRule::kEvenOdd : FillRule::kNonzero);
        },
        &failure);
    freeAllPathSets();
    if (!finished && failure.code == kEngineErrorRunaway && step >= kFixedOne / 16) std::abort();
    if (engineChunkCount() != 0) std::abort();
    return 0;
}
