// Glyph pairs read from masters_oracle.py's text, built into contours, repaired, and compared;
// shared by the master oracle test and the master benchmark.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/paths/pathbase.h"
#include "outlineops/operations/masters.h"
#include "runtime/containers/list.h"
#include "runtime/core/fixed.h"
#include "geometry/selectors.h"

namespace masterstesting {

// A segment holds only the points after its start, which is the end of the segment before it: two
// numbers for M and L, six for C (two control points, then the end), none for Z.
struct Segment {
    char op;  // M, L, C, Z
    std::vector<double> values;
};
using Contour = std::vector<Segment>;

// Contours correspond by index: entry c of masters[0] is compared with entry c of masters[1].
struct GlyphPair {
    std::string name;
    std::vector<Contour> masters[2];
};

// Reads line by line, keeping the current glyph, master and contour between lines. A "glyph" line
// must come before the first "end", and a master number must be 0 or 1, since it is used as an
// index.
inline std::vector<GlyphPair> parseGlyphPairs(const std::vector<std::string>& lines) {
    std::vector<GlyphPair> pairs;
    int master = 0;
    Contour contour;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op == "glyph") {
            pairs.emplace_back();
            words >> pairs.back().name;
        } else if (op == "master") {
            words >> master;
        } else if (op == "end") {
            // A contour is stored only at its "end" line, under the master named last. Clearing it
            // afterwards keeps its segments out of the next contour.
            pairs.back().masters[master].push_back(contour);
            contour.clear();
        } else if (!op.empty()) {
            Segment s{op[0], {}};
            // Reading stops at the first word that is not a number, so "C 0 60 20 110 60 110"
            // gives the letter C and six values, and "Z" gives none.
            for (double v; words >> v;) s.values.push_back(v);
            contour.push_back(s);
        }
    }
    return pairs;
}

// One contour in the editor's form: a CubicPath, closed and tidied when the text closes it.
inline ObjRef buildContour(const Contour& contour) {
    ObjRef path = sendClass(sel::Object::New, cls::CubicPath);
    for (const Segment& s : contour) {
        const auto& v = s.values;
        switch (s.op) {
        case 'M': send(sel::PointArray::AddCornerPoint, path, doubleToFixed(v[0]), doubleToFixed(v[1])); break;
        case 'L': send(sel::PointArray::AddLineTo, path, doubleToFixed(v[0]), doubleToFixed(v[1])); break;
        case 'C':
            send(sel::CubicPath::AddCurveTo, path, doubleToFixed(v[0]), doubleToFixed(v[1]), doubleToFixed(v[2]),
                 doubleToFixed(v[3]), doubleToFixed(v[4]), doubleToFixed(v[5]));
            break;
        case 'Z':
            send(sel::GenericPath::SetClosed, path, true);
            send(sel::GenericPath::Normalize, path);
            break;
        default: break;
        }
    }
    return path;
}

using Outlines = std::vector<Retained>;

inline Outlines buildOutlines(const std::vector<Contour>& contours) {
    Outlines out;
    for (const Contour& c : contours) out.emplace_back(buildContour(c));
    return out;
}

// Repairs work in place, so a copy made beforehand is what shapeDeviation() can take as its
// original.
inline ObjRef copyContour(ObjRef path) { return ObjRef{send(sel::Object::Copy, path)}; }

// Segment k's four points in units.
inline void segmentOf(ObjRef path, int32_t k, double p[4][2]) {
    const int32_t n = nodeCount(path);
    NodePoints a, b;
    getNodePoints(path, k, a);
    // Wrapping gives the closing segment, from the last node back to the first. On an open path k
    // must stay below segmentCount(), or a segment that is not part of the path is returned.
    getNodePoints(path, (k + 1) % n, b);
    const PointRecord* r[4] = {&a[1], &a[2], &b[0], &b[1]};
    for (int i = 0; i < 4; ++i) {
        p[i][0] = fixedToDouble(r[i]->x);
        p[i][1] = fixedToDouble(r[i]->y);
    }
}

inline int32_t segmentCount(ObjRef path) {
    const int32_t n = nodeCount(path);
    // Five nodes make five segments when closed and four when open. The max keeps an empty open
    // path at 0 instead of -1.
    return isClosedPath(path) ? n : std::max(0, n - 1);
}

inline bool isStraight(ObjRef path, int32_t k) {
    NodePoints a, b;
    getNodePoints(path, k, a);
    getNodePoints(path, (k + 1) % nodeCount(path), b);
    // Straight means that both control points sit on their ends. A curve whose handles merely lie
    // along its chord does not count as straight.
    return samePosition(a[2], a[1]) && samePosition(b[0], b[1]);
}

enum class PairKind { Empty, ContourCounts, NodeCounts, SegmentKinds, Same };

inline PairKind classify(const GlyphPair& pair) {
    if (pair.masters[0].empty() && pair.masters[1].empty()) return PairKind::Empty;
    if (pair.masters[0].size() != pair.masters[1].size()) return PairKind::ContourCounts;
    // The counts are taken from the built paths, after closing and normalizing, not from the lines
    // of the text.
    Outlines a = buildOutlines(pair.masters[0]), b = buildOutlines(pair.masters[1]);
    for (size_t c = 0; c < a.size(); ++c)
        if (nodeCount(a[c].get()) != nodeCount(b[c].get())) return PairKind::NodeCounts;
    // Node counts have to be compared first: k runs over the segments of a, and it is a valid
    // index into b only when the counts agree.
    for (size_t c = 0; c < a.size(); ++c)
        for (int32_t k = 0; k < segmentCount(a[c].get()); ++k)
            if (isStraight(a[c].get(), k) != isStraight(b[c].get(), k)) return PairKind::SegmentKinds;
    return PairKind::Same;
}

// Matches the two contours, or pairs them by the fallback when the match cannot start; false
// when the fallback was used.
inline bool repairPair(ObjRef a, ObjRef b) {
    Retained list(newList());
    send(sel::Atom::Append, list.get(), a);
    send(sel::Atom::Append, list.get(), b);
    if (makeMastersCompatible(list.get(), kNullObject)) return true;
    // Runs only after the match has refused. With equal counts nothing is changed, and the result
    // is still false.
    if (nodeCount(a) != nodeCount(b)) equalizePathPointCounts(a, b);
    return false;
}

inline void cubicPoint(const double p[4][2], double t, double out[2]) {
    const double s = 1 - t;
    for (int i = 0; i < 2; ++i)
        out[i] = s * s * s * p[0][i] + 3 * s * s * t * p[1][i] + 3 * s * t * t * p[2][i] + t * t * t * p[3][i];
}

// Dense samples of a contour's curves, in order.
inline std::vector<std::pair<double, double>> samples(ObjRef path, int perSegment) {
    std::vector<std::pair<double, double>> out;
    for (int32_t k = 0; k < segmentCount(path); ++k) {
        double p[4][2];
        segmentOf(path, k, p);
        // Stops short of t = 1, because the next segment supplies that point as its own start.
        // With 4 per segment the samples lie at 0, 0.25, 0.5 and 0.75; the final end of an open
        // path is not sampled.
        for (int i = 0; i < perSegment; ++i) {
            double q[2];
            cubicPoint(p, double(i) / perSegment, q);
            out.emplace_back(q[0], q[1]);
        }
    }
    return out;
}

inline double distanceToPiece(std::pair<double, double> q, std::pair<double, double> a, std::pair<double, double> b) {
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((q.first - a.first) * dx + (q.second - a.second) * dy) / len2 : 0;
    // Clamping measures to the nearer end when the foot of the perpendicular falls outside the
    // piece. For q = 5,3 and a piece from 0,0 to 4,0, t = 1.25 becomes 1 and the distance is
    // hypot(1, 3) = 3.16. A piece of zero length uses t = 0, its first point.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(q.first - a.first - t * dx, q.second - a.second - t * dy);
}

// The largest distance of a dense sample of the repaired contour from the original one (a fine
// polyline of it, searched near a cursor that follows the contour).
inline double shapeDeviation(ObjRef original, ObjRef repaired) {
    const auto fine = samples(original, 256);
    const auto coarse = samples(repaired, 16);
    // With nothing to compare the result is 0, the same as for a perfect match.
    if (fine.size() < 2 || coarse.empty()) return 0;
    const size_t n = fine.size();
    auto nearest = [&](std::pair<double, double> q, size_t from, size_t span, size_t& at) {
        double best = std::numeric_limits<double>::max();
        for (size_t i = 0; i < span; ++i) {
            const size_t j = (from + i) % n;
            const double d = distanceToPiece(q, fine[j], fine[(j + 1) % n]);
            if (d < best) {
                best = d;
                at = j;
            }
        }
        return best;
    };
    size_t cursor = 0;
    // The whole contour is searched for the first sample, because a repair may have moved the
    // start node.
    double worst = nearest(coarse[0], 0, n, cursor);
    for (size_t i = 1; i < coarse.size(); ++i) {
        size_t at = cursor;
        // The window of 300 pieces reaches beyond one whole original segment of 256, while
        // neighbouring samples are only a sixteenth of a repaired segment apart.
        double d = nearest(coarse[i], cursor, std::min<size_t>(n, 300), at);
        // The window can only overstate the distance, so a small result is accepted as it is and a
        // large one is checked against all pieces.
        if (d > 0.001) d = nearest(coarse[i], 0, n, at);  // a jump: search the whole contour
        worst = std::max(worst, d);
        cursor = at;
    }
    return worst;
}

// Contours as masters_oracle.py reads them: every segment written as a curve, then Z.
inline std::string contoursText(const Outlines& contours) {
    std::string text;
    char buffer[200];
    for (const Retained& c : contours) {
        const ObjRef path = c.get();
        // An empty path writes nothing, not even "end", so later contours move up in the text's
        // numbering.
        if (nodeCount(path) == 0) continue;
        double p[4][2];
        NodePoints first;
        getNodePoints(path, 0, first);
        std::snprintf(buffer, sizeof buffer, "M %.4f %.4f\n", fixedToDouble(first[1].x), fixedToDouble(first[1].y));
        text += buffer;
        for (int32_t k = 0; k < segmentCount(path); ++k) {
            segmentOf(path, k, p);
            // Only the control points and the end are written, as the start is the previous end or
            // the M line. A straight segment comes out as a curve with its controls on its ends.
            std::snprintf(buffer, sizeof buffer, "C %.4f %.4f %.4f %.4f %.4f %.4f\n", p[1][0], p[1][1], p[2][0], p[2][1],
                          p[3][0], p[3][1]);
            text += buffer;
        }
        text += isClosedPath(path) ? "Z\nend\n" : "end\n";
    }
    return text;
}

}  // namespace masterstesting
