/*
 * Gives corresponding contours matching nodes by measuring each one into a Shape, comparing nodes
 * through feature bits and arc positions, and splitting segments where a counterpart is lacking.
 * The contour with the most nodes is the reference and supplies the first rows of a table; scoring
 * passes fill its cells, completeContour adds rows for nodes the reference lacks, and
 * fillMissingNodes turns the cells still empty into splits. The order matters: features and
 * positions must come from shapes whose start points are already aligned, and no path gains a node
 * until the table is complete. The two-contour fallback uses no table and places nodes by length
 * fraction alone.
 */
#include "outlineops/operations/masters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "geometry/editing/nodeedit.h"
#include "geometry/editing/selection.h"
#include "geometry/paths/charlookup.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"

namespace {

// Also the size of the per-contour arrays in Row and matchPass, so prepare must turn away larger
// lists before a row is built.
constexpr int kMaxContours = 16;
constexpr int kSamplesPerSegment = 32;
// Bit 31 lies clear of the feature bits 0 to 20, so a node's word can carry its features and its
// matched state together.
constexpr uint32_t kMatchedNode = 1u << 31;
constexpr double kOneFixedUnit = 1.0 / 65536.0;
constexpr double kLongestContour = 32767.0;
constexpr uint16_t kInsertedNodeOptions = 8;  // a corner node

// ---- Shapes: a contour's nodes and its arc lengths ----

struct Point {
    double x, y;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Node {
    Point in, at, out;
    uint16_t flags;
};

// A snapshot of the path: after the path changes, the lengths, box and node numbers here are stale
// and the shape must be loaded again.
struct Shape {
    ObjRef path = kNullObject;
    bool closed = false;
    std::vector<Node> nodes;
    // Per segment (node k to k + 1, wrapping when closed): the running length at each of the
    // samples, from the length at node k on.
    std::vector<std::vector<double>> samples;
    // Holds count() + 1 entries for a contour that isn't empty, so entry k + 1 can be read for
    // every segment k. An open contour with segments of 100 and 50 units has 0, 100, 150, 150.
    std::vector<double> nodeLength;  // the running length at each node, and the total after them
    double length = 0;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;

    int count() const { return static_cast<int>(nodes.size()); }
    int segmentCount() const { return closed ? count() : std::max(0, count() - 1); }
    // The nodes that take part in matching: every node, and for a closed contour node 0 again at
    // the end (at position 1).
    int matchCount() const { return closed ? count() + 1 : count(); }
    // Index count() stands for the closing node of a closed contour and gives 1. The zero-length
    // test comes first, so it prevents a division by zero and also covers an empty shape, whose
    // nodeLength has no entries.
    double position(int k) const {
        if (length <= 0) return 0;
        if (k >= count()) return 1.0;
        return nodeLength[k] / length;
    }
};

Point toPoint(const PointRecord& p) { return Point{fixedToDouble(p.x), fixedToDouble(p.y)}; }

Point cubicAt(const Point p[4], double t) {
    const double s = 1 - t;
    const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
    return Point{a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x, a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}

// The modulo takes the last segment of a closed contour back to node 0. The controls are the
// outgoing one of the first node and the incoming one of the second.
void segmentPoints(const Shape& s, int k, Point p[4]) {
    const Node& a = s.nodes[k];
    const Node& b = s.nodes[(k + 1) % s.count()];
    p[0] = a.at;
    p[1] = a.out;
    p[2] = b.in;
    p[3] = b.at;
}

// Measures each segment as 32 chords and keeps the running sum at every sample, which
// placeOnSegment later searches in reverse. The box grows with the sampled points of the curve,
// not with its control points.
Shape loadShape(ObjRef path) {
    Shape s;
    s.path = path;
    s.closed = isClosedPath(path);
    const int32_t n = nodeCount(path);
    s.nodes.reserve(n);
    for (int32_t k = 0; k < n; ++k) {
        NodePoints np;
        getNodePoints(path, k, np);
        s.nodes.push_back(Node{toPoint(np[0]), toPoint(np[1]), toPoint(np[2]), np[1].flags});
    }
    if (n == 0) return s;
    s.xmin = s.xmax = s.nodes[0].at.x;
    s.ymin = s.ymax = s.nodes[0].at.y;
    double running = 0;
    for (int k = 0; k < s.segmentCount(); ++k) {
        s.nodeLength.push_back(running);
        Point p[4];
        segmentPoints(s, k, p);
        std::vector<double> lengths(kSamplesPerSegment + 1);
        lengths[0] = running;
        Point last = p[0];
        for (int i = 1; i <= kSamplesPerSegment; ++i) {
            const Point q = i == kSamplesPerSegment ? p[3] : cubicAt(p, double(i) / kSamplesPerSegment);
            running += std::hypot(q.x - last.x, q.y - last.y);
            lengths[i] = running;
            last = q;
            s.xmin = std::min(s.xmin, q.x);
            s.xmax = std::max(s.xmax, q.x);
            s.ymin = std::min(s.ymin, q.y);
            s.ymax = std::max(s.ymax, q.y);
        }
        s.samples.push_back(std::move(lengths));
    }
    while (static_cast<int>(s.nodeLength.size()) < n) s.nodeLength.push_back(running);
    s.nodeLength.push_back(running);
    s.length = running;
    return s;
}

// Where a position (fraction of the length) lies on segment k: its parameter and point. Positions
// outside the segment are clamped to its ends.
struct Place {
    int segment;
    double t;
    Point point;
};

// Turns a length back into a curve parameter: it finds the first sample at or past the target and
// interpolates linearly from the one before. A target halfway between samples 8 and 9 gives t =
// 8.5 / 32 = 0.265625.
Place placeOnSegment(const Shape& s, int k, double position) {
    Point p[4];
    segmentPoints(s, k, p);
    const std::vector<double>& lengths = s.samples[k];
    // The clamp guarantees that the loop finds a sample, since the last length is then never below
    // the target.
    const double target = std::clamp(position * s.length, lengths.front(), lengths.back());
    double t = 0;
    for (int i = 1; i <= kSamplesPerSegment; ++i) {
        if (lengths[i] < target) continue;
        const double piece = lengths[i] - lengths[i - 1];
        // Coinciding samples make a piece of length 0, which must not be divided by.
        const double f = piece > 0 ? (target - lengths[i - 1]) / piece : 0;
        t = (i - 1 + f) / kSamplesPerSegment;
        break;
    }
    return Place{k, t, cubicAt(p, t)};
}

// The segment holding a position, the first on ties.
int segmentAtPosition(const Shape& s, double position) {
    // With node lengths 0, 100, 200 and position 0.5 the target is 100, and segment 0 is chosen
    // because its end already reaches it.
    const double target = position * s.length;
    for (int k = 0; k < s.segmentCount(); ++k)
        if (s.nodeLength[k + 1] >= target) return k;
    // Reached when rounding lifts the target above the total. With no segments at all the answer
    // is -1, so callers must rule that case out first.
    return s.segmentCount() - 1;
}

// Splits each planned place into a new corner node, from the last to the first so that the
// earlier segment numbers stay valid. Answers how many were inserted.
int insertNodes(ObjRef path, std::vector<Place> places) {
    // Within one segment the larger t must be split first: with places at 0.3 and 0.7 on segment
    // 2, splitting at 0.7 leaves the other place on the front part, which is still segment 2. The
    // parameter t serves only for this ordering; the split itself is given the point.
    std::sort(places.begin(), places.end(),
              [](const Place& a, const Place& b) { return a.segment != b.segment ? a.segment < b.segment : a.t < b.t; });
    for (auto it = places.rbegin(); it != places.rend(); ++it) {
        if (nodeCount(path) == 1) {
            // A lone node has no segment to split: the new nodes go on top of it.
            const Fixed x = doubleToFixed(it->point.x), y = doubleToFixed(it->point.y);
            NodePoints node{makePoint(x, y, kPointStraight), makePoint(x, y, kPointNode), makePoint(x, y, kPointStraight)};
            node[1].flags = kPointCorner;
            insertNodeAt(path, 0, false, node);
            continue;
        }
        HitRecord hit{};
        splitSegmentAtPoint(path, it->segment, doubleToFixed(it->point.x), doubleToFixed(it->point.y),
                            kInsertedNodeOptions, true, &hit);
    }
    return static_cast<int>(places.size());
}

bool isCubicContour(ObjRef m) { return m != kNullObject && isKindOf(m, cls::CubicPath); }

// ---- Feature words ----

enum : uint32_t {
    // The bit order carries meaning: a bit's number is its index into Match::weight, and
    // weighFeatures hands out weights by ranges of that number. Moving a feature to another bit
    // changes how much it counts.
    kTop = 0x1,
    kBottom = 0x2,
    kRightTurn = 0x4,
    kLeftTurn = 0x8,
    kAtTop = 0x10,
    kAtBottom = 0x20,
    kAtLeft = 0x40,
    kAtRight = 0x80,
    kTangentOut = 0x100,
    kTangentIn = 0x200,
    kFlat = 0x400,
    kUpright = 0x800,
    kReversal = 0x1000,
    kInDown = 0x2000,
    kOutUp = 0x4000,
    kInUp = 0x8000,
    kOutDown = 0x10000,
    kInLeft = 0x20000,
    kOutRight = 0x40000,
    kInRight = 0x80000,
    kOutLeft = 0x100000,
};
constexpr int kFeatureCount = 21;
constexpr int kWeightedShapeBits = 13;  // bits 1 .. 0x1000 can have their weight squared

// Builds one word per real node; for a closed contour prepare appends a copy of the first word for
// the closing node.
std::vector<uint32_t> featureWords(const Shape& s) {
    const int n = s.count();
    std::vector<uint32_t> words(n, 0);
    auto edge = [&](int k) {
        const int next = (k + 1) % n;
        return Point{s.nodes[next].at.x - s.nodes[k].at.x, s.nodes[next].at.y - s.nodes[k].at.y};
    };
    const int edges = s.segmentCount();
    for (int k = 0; k < n; ++k) {
        uint32_t& w = words[k];
        const Node& node = s.nodes[k];
        // Turns: the edge leaving node k against the one before it (the first edge against itself).
        if (k < edges) {
            const Point cur = edge(k);
            // Compared with itself, the first edge shows no change of sign, so node 0 gets a turn
            // bit only through the backward marking below.
            const Point prev = k == 0 ? cur : edge(k - 1);
            // Sets the bit on node k and on the unbroken run of nodes before it at the same height
            // (or the same x). With heights 100, 0, 0, 100 the bottom is noticed at node 2, where
            // the contour starts to rise, and node 1 is marked along with it.
            auto mark = [&](uint32_t bit, bool byY) {
                w |= bit;
                for (int j = k - 1; j >= 0; --j) {
                    const bool same = byY ? s.nodes[j].at.y == node.at.y : s.nodes[j].at.x == node.at.x;
                    if (!same) break;
                    words[j] |= bit;
                }
            };
            if (prev.y > 0 && cur.y <= 0) mark(kTop, true);
            if (prev.y <= 0 && cur.y > 0) mark(kBottom, true);
            if (prev.x >= 0 && cur.x < 0) mark(kRightTurn, false);
            if (prev.x < 0 && cur.x >= 0) mark(kLeftTurn, false);
        }
        // Several nodes can share a box edge and all get the bit. Where a curve bulges past its
        // nodes to reach the edge, none of them may have it.
        if (node.at.y >= s.ymax - kOneFixedUnit) w |= kAtTop;
        if (node.at.y <= s.ymin + kOneFixedUnit) w |= kAtBottom;
        if (node.at.x <= s.xmin + kOneFixedUnit) w |= kAtLeft;
        if (node.at.x >= s.xmax - kOneFixedUnit) w |= kAtRight;
        const bool inOnNode = node.in == node.at, outOnNode = node.out == node.at;
        // Exactly one control must lie on the tangent node: the bit tells which side is collapsed,
        // and a node with both or neither collapsed gets no bit.
        if (node.flags == kPointTangent && outOnNode && !inOnNode) w |= kTangentOut;
        if (node.flags == kPointTangent && inOnNode && !outOnNode) w |= kTangentIn;

        // Tangents: from the control, or from the neighbouring node when the control lies on the node.
        const bool hasBefore = s.closed || k > 0, hasAfter = s.closed || k + 1 < n;
        // At the ends of an open contour the side without a neighbour stays (0, 0), which rules
        // out the flat, upright and reversal bits but still lets the other side set its direction
        // bit.
        Point in{0, 0}, out{0, 0};
        if (hasBefore) {
            const Point from = inOnNode ? s.nodes[(k + n - 1) % n].at : node.in;
            in = Point{node.at.x - from.x, node.at.y - from.y};
        }
        if (hasAfter) {
            const Point to = outOnNode ? s.nodes[(k + 1) % n].at : node.out;
            out = Point{to.x - node.at.x, to.y - node.at.y};
        }
        const bool inZero = in.x == 0 && in.y == 0, outZero = out.x == 0 && out.y == 0;
        if (!inZero && !outZero) {
            // Flat means that both tangents rise at most 1 in 4: in (40, 10) with out (80, -20)
            // just qualifies. Upright is the same test with the axes swapped.
            if (4 * std::fabs(in.y) <= std::fabs(in.x) && 4 * std::fabs(out.y) <= std::fabs(out.x)) w |= kFlat;
            if (4 * std::fabs(in.x) <= std::fabs(in.y) && 4 * std::fabs(out.x) <= std::fabs(out.y)) w |= kUpright;
            const bool inAlongY = std::fabs(in.y) > std::fabs(in.x), outAlongY = std::fabs(out.y) > std::fabs(out.x);
            const bool inAlongX = std::fabs(in.x) > std::fabs(in.y), outAlongX = std::fabs(out.x) > std::fabs(out.y);
            // A reversal needs the same dominant axis on both sides with opposite signs, such as
            // in (0, 50) and out (10, -60).
            if ((inAlongY && outAlongY && in.y * out.y < 0) || (inAlongX && outAlongX && in.x * out.x < 0)) w |= kReversal;
        }
        // The comparisons are strict, so an exact diagonal or a zero tangent sets no direction bit
        // for its side.
        if (std::fabs(in.y) > std::fabs(in.x)) w |= in.y < 0 ? kInDown : kInUp;
        if (std::fabs(in.x) > std::fabs(in.y)) w |= in.x < 0 ? kInLeft : kInRight;
        if (std::fabs(out.y) > std::fabs(out.x)) w |= out.y > 0 ? kOutUp : kOutDown;
        if (std::fabs(out.x) > std::fabs(out.y)) w |= out.x > 0 ? kOutRight : kOutLeft;
    }
    return words;
}

// The argument must have exactly one bit set; with 0 the loop would find no match.
int bitIndex(uint32_t bit) {
    int k = 0;
    while ((1u << k) != bit) ++k;
    return k;
}

// ---- The match ----

struct Row {
    double position;  // the reference's position at this row
    bool inserted;    // a row for a node the reference lacks
    // Indices count match nodes, so in the closing row of a closed contour the entry equals
    // count(), meaning node 0 again.
    int match[kMaxContours];  // the matched node of each contour, -1 when none
};

struct Match {
    int count = 0;
    int reference = 0;
    std::vector<Shape> shapes;
    std::vector<std::vector<uint32_t>> features;   // per contour, per match node
    std::vector<std::vector<double>> positions;    // per contour, per match node
    std::vector<Row> rows;
    int weight[kFeatureCount] = {};
    int threshold = 0;
    int window = 9;
    // The highest score turned down during the current pass; runPasses derives the next threshold
    // from it.
    int bestRejected = 0;
    double step = 0, doubleStep = 0;

    double rowPosition(int r) const { return rows[r].position; }
    int closingRow() const { return static_cast<int>(rows.size()) - 1; }
    // An inserted row has -1 for the reference, which can't be used as an index, so it reports no
    // features.
    uint32_t referenceFeature(int r) const {
        return rows[r].inserted ? 0 : features[reference][rows[r].match[reference]];
    }
};

// The quadrant of node 0 around the centre of the contour's box (1 to 4 counter-clockwise from
// upper right).
int startQuadrant(const Shape& s) {
    const double cx = (s.xmin + s.xmax) / 2, cy = (s.ymin + s.ymax) / 2;
    // An offset of less than one fixed unit counts as left or below, so a node exactly at the
    // centre falls in quadrant 3.
    const bool right = s.nodes[0].at.x - cx >= kOneFixedUnit;
    const bool up = s.nodes[0].at.y - cy >= kOneFixedUnit;
    if (up) return right ? 1 : 2;
    return right ? 4 : 3;
}

bool quadrantsAgree(const std::vector<Shape>& shapes) {
    const int q = startQuadrant(shapes[0]);
    for (const Shape& s : shapes)
        if (startQuadrant(s) != q) return false;
    return true;
}

// Rotates every contour to start at the same kind of extreme, trying one direction after another
// until the starting quadrants agree. Each try begins from the rotation the last one left, and a
// failed search doesn't undo it. Open contours can't be rotated, so one of them with disagreeing
// quadrants ends the attempt at once.
bool alignStartPoints(std::vector<Shape>& shapes) {
    if (quadrantsAgree(shapes)) return true;
    for (const Shape& s : shapes)
        if (!s.closed) return false;
    for (int32_t d = kExtremeTop; d <= kExtremeRight; ++d) {
        for (Shape& s : shapes) {
            const int32_t k = findExtremePoint(s.path, d);
            if (k != 0) send(sel::CubicPath::MakeNodeFirst, s.path, k, static_cast<PointRecord*>(nullptr));
            // Rotation renumbers the nodes, so the old lengths and coordinates no longer belong to
            // their indices.
            s = loadShape(s.path);
        }
        if (quadrantsAgree(shapes)) return true;
    }
    return false;
}

// Feature weights: a shape feature that pairs up along all contours more than once weighs more.
void weighFeatures(Match& m) {
    // Bits 0 to 3 and 12 to 20 start at 10, bits 4 to 11 at 8.
    for (int k = 0; k < kFeatureCount; ++k) m.weight[k] = k < 4 ? 10 : k < 12 ? 8 : 10;
    for (int k = 0; k < kWeightedShapeBits; ++k) {
        const uint32_t bit = 1u << k;
        std::vector<std::vector<int>> occurrences(m.count);
        for (int c = 0; c < m.count; ++c)
            for (int j = 1; j < m.shapes[c].count(); ++j)
                if (m.features[c][j] & bit) occurrences[c].push_back(j);
        size_t longest = 0;
        for (const auto& o : occurrences) longest = std::max(longest, o.size());
        int pairs = 0;
        // Compares the i-th occurrence of the feature in each contour with the i-th in contour 0.
        // A missing occurrence, or one at least doubleStep away, discards all pairs counted so
        // far, so a feature gains weight only when its whole sequence agrees.
        for (size_t i = 0; i < longest; ++i) {
            bool mismatch = false;
            for (int c = 0; c < m.count && !mismatch; ++c) {
                if (i >= occurrences[c].size()) mismatch = true;
                else if (std::fabs(m.positions[c][occurrences[c][i]] - m.positions[0][occurrences[0].size() > i ? occurrences[0][i] : 0]) >= m.doubleStep)
                    mismatch = true;
            }
            if (mismatch) {
                pairs = 0;
                break;
            }
            ++pairs;
        }
        // Squaring takes a weight of 10 to 100 and one of 8 to 64.
        if (pairs > 1) m.weight[k] *= m.weight[k];
    }
    m.threshold = 0;
    // The sum of all weights is the starting point for the thresholds: 13 * 10 + 8 * 8 = 194 when
    // nothing was squared.
    for (int w : m.weight) m.threshold += w;
}

bool prepare(Match& m, ObjRef contours) {
    m.count = static_cast<int>(send(sel::MList::ObjectCount, contours));
    if (m.count > kMaxContours || m.count < 1) return false;
    for (int c = 0; c < m.count; ++c) {
        const ObjRef path = objectAt(contours, c);
        if (!isCubicContour(path)) return false;
        m.shapes.push_back(loadShape(path));
    }
    // At least two nodes are needed so that the step below doesn't divide by zero.
    for (const Shape& s : m.shapes)
        if (s.count() < 2 || s.closed != m.shapes[0].closed) return false;
    // Must come before the features and positions are taken, because aligning may renumber the
    // nodes.
    if (!alignStartPoints(m.shapes)) return false;
    m.reference = 0;
    // The strict comparison leaves the earliest contour as reference when several have the most
    // nodes.
    for (int c = 1; c < m.count; ++c)
        if (m.shapes[c].count() > m.shapes[m.reference].count()) m.reference = c;
    const int n = m.shapes[m.reference].count();
    // The mean spacing of the reference's nodes, used as the unit for every distance test: 5 nodes
    // give a step of 0.25 and a double step of 0.5.
    m.step = 1.0 / (n - 1);
    m.doubleStep = 2 * m.step;

    for (const Shape& s : m.shapes) {
        std::vector<double> positions;
        for (int k = 0; k < s.matchCount(); ++k) positions.push_back(s.position(k));
        m.positions.push_back(std::move(positions));
        std::vector<uint32_t> words = featureWords(s);
        // Keeps the words parallel to the positions, which already include the closing node.
        if (s.closed) words.push_back(words[0]);
        m.features.push_back(std::move(words));
    }
    weighFeatures(m);

    // Rows: one per match node of the reference. Row 0 and the closing row are matched in every
    // contour from the start.
    const Shape& ref = m.shapes[m.reference];
    // A closed reference with 4 nodes yields rows 0 to 4, the last one for node 0 again.
    for (int r = 0; r < ref.matchCount(); ++r) {
        Row row{m.positions[m.reference][r], false, {}};
        std::fill(std::begin(row.match), std::end(row.match), -1);
        row.match[m.reference] = r;
        m.rows.push_back(row);
    }
    for (int c = 0; c < m.count; ++c) {
        m.rows.front().match[c] = 0;
        m.rows.back().match[c] = m.shapes[c].matchCount() - 1;
        m.features[c][0] |= kMatchedNode;
        m.features[c].back() |= kMatchedNode;
    }
    for (uint32_t& w : m.features[m.reference]) w |= kMatchedNode;
    return true;
}

// The score of pairing node k of contour c with row r.
int scoreCandidate(const Match& m, int c, int k, int r, int prev) {
    const uint32_t mine = m.features[c][k], theirs = m.referenceFeature(r);
    int score = 0;
    static constexpr uint32_t kShapePairs[][2] = {{kTop, kBottom}, {kRightTurn, kLeftTurn}, {kAtTop, kAtBottom},
                                                  {kAtLeft, kAtRight}, {kTangentOut, kTangentIn}, {kFlat, kUpright}};
    for (const auto& pair : kShapePairs)
        for (int side = 0; side < 2; ++side) {
            const uint32_t bit = pair[side], partner = pair[1 - side];
            if (!(mine & bit)) continue;
            const int w = m.weight[bitIndex(bit)];
            // A shared bit wins even if the row has the opposite bit too. Otherwise opposites cost
            // far more than agreement earns: top against bottom at weight 10 costs 40, flat
            // against upright at weight 8 costs 80.
            if (theirs & bit) score += w;
            else if (theirs & partner) score -= (bit == kFlat || bit == kUpright ? 10 : 4) * w;
        }
    if ((mine & kReversal) && (theirs & kReversal)) score += m.weight[bitIndex(kReversal)];
    static constexpr uint32_t kDirectionPairs[][2] = {{kInDown, kInUp}, {kInLeft, kInRight}, {kOutUp, kOutDown},
                                                      {kOutRight, kOutLeft}};
    for (const auto& pair : kDirectionPairs)
        for (int side = 0; side < 2; ++side) {
            const uint32_t bit = pair[side], partner = pair[1 - side];
            if (!(mine & bit)) continue;
            const int w = m.weight[bitIndex(bit)];
            if (theirs & bit) score += w;
            else if (theirs & partner) score -= 2 * w;
        }
    const double referenceAdvance = m.rowPosition(r) - m.rowPosition(prev);
    const double advance = m.positions[c][k] - m.positions[c][m.rows[prev].match[c]];
    // Rates two distances alike: the advance from row prev compared with the reference's, and the
    // plain difference in position. With a step of 0.1, a difference of 0.03 earns 4 + 8 = 12 and
    // one of 0.25 costs 4 + 16 = 20, while -0.25 changes nothing, so only nodes too far ahead are
    // penalised.
    for (const double d : {advance - referenceAdvance, m.positions[c][k] - m.rowPosition(r)}) {
        if (std::fabs(d) < m.step) score += 4;
        else if (d > m.step) score -= 4;
        if (std::fabs(d) < m.step / 2) score += 8;
        else if (d > m.doubleStep) score -= 16;
    }
    return score;
}

// Walks the rows in order and gives each contour's empty cell the best-scoring node ahead of its
// last match. Accepted matches stay for later passes, which only try to fill what is left.
void matchPass(Match& m) {
    int lastMatched[kMaxContours] = {}, lastRow[kMaxContours] = {};
    for (int r = 1; r < m.closingRow(); ++r) {
        const double at = m.rowPosition(r);
        for (int c = 0; c < m.count; ++c) {
            if (c == m.reference) continue;
            Row& row = m.rows[r];
            if (row.match[c] >= 0) {
                lastRow[c] = r;
                lastMatched[c] = row.match[c];
                continue;
            }
            int prev = 0;
            for (int p = lastRow[c] - 1; p > 0; --p)
                if (m.rows[p].match[c] >= 0) {
                    prev = p;
                    break;
                }
            const int end = m.shapes[c].matchCount();
            // Starting after the last matched node keeps the matches in contour order; nodes two
            // steps or more behind the row are passed over.
            int k = lastMatched[c] + 1;
            while (k < end && at - m.positions[c][k] >= m.doubleStep) ++k;
            int best = 0, bestNode = -1;
            for (int examined = 0; k < end && examined < m.window; ++k, ++examined) {
                // A node matched in an earlier pass belongs to a later row, and going beyond it
                // would make the pairings cross.
                if (m.features[c][k] & kMatchedNode) break;
                if (m.positions[c][k] - at > m.doubleStep) break;
                const int score = scoreCandidate(m, c, k, r, prev);
                // Only a positive score can win, and on equal scores the earlier node stays.
                if (score > best) {
                    best = score;
                    bestNode = k;
                }
            }
            if (bestNode >= 0 && best > m.threshold) {
                m.features[c][bestNode] |= kMatchedNode;
                row.match[c] = bestNode;
                lastMatched[c] = bestNode;
                lastRow[c] = r;
            } else {
                m.bestRejected = std::max(m.bestRejected, best);
            }
        }
    }
}

// Pairs the clearest nodes first and lowers the bar from pass to pass. A threshold sum of 194
// starts at 48; if the best rejected score is 44, the next pass runs at 22.
void runPasses(Match& m) {
    m.window = 9;
    m.threshold /= 4;
    while (m.threshold > 20) {
        m.bestRejected = 0;
        matchPass(m);
        m.window = 4;
        // A rejected score never exceeds the threshold that rejected it, so the threshold at least
        // halves each time and the loop must end.
        m.threshold = m.bestRejected / 2;
    }
    // The last pass accepts any positive score, with the window as the loop left it.
    m.threshold = 0;
    m.bestRejected = 0;
    matchPass(m);
}

// Every node of contour c left unmatched between two matched rows gets a row: the free rows
// between them are paired with those nodes in order, nearest positions first, and a node beyond
// the free rows gets a new row of its own at its position mapped onto the reference.
void completeContour(Match& m, int c) {
    std::vector<int> matched;
    for (int r = 0; r < static_cast<int>(m.rows.size()); ++r)
        if (m.rows[r].match[c] >= 0) matched.push_back(r);
    // Gaps are handled from the last to the first because new rows shift only the rows behind
    // them. Row 0 and the closing row are matched in every contour, so each gap has a matched row
    // on both sides.
    for (int g = static_cast<int>(matched.size()) - 2; g >= 0; --g) {
        const int p = matched[g], q = matched[g + 1];
        const int bp = m.rows[p].match[c], bq = m.rows[q].match[c];
        // u counts the unmatched nodes in the gap and f the free rows: rows 3 and 6 holding nodes
        // 2 and 6 give u = 3 and f = 2, so one node will need a new row.
        const int u = bq - bp - 1, f = q - p - 1;
        if (u <= 0) continue;
        const std::vector<double>& pos = m.positions[c];
        const double span = pos[bq] - pos[bp];
        std::vector<double> mapped(u);
        for (int j = 0; j < u; ++j) {
            // Carries the node's share of the gap over to the reference's scale: a node at 0.3
            // between 0.2 and 0.6 has t = 0.25, which between rows at 0.4 and 0.8 maps to 0.5.
            const double t = span > 0 ? (pos[bp + 1 + j] - pos[bp]) / span : 0;
            mapped[j] = m.rowPosition(p) + (m.rowPosition(q) - m.rowPosition(p)) * std::clamp(t, 0.0, 1.0);
        }
        // Order-keeping pairing of min(u, f) nodes with rows at the least summed distance: the
        // longer side skips entries.
        const double kInf = 1e300;
        // cost[i][j] is the least total distance for the first i nodes and first j rows, infinite
        // where no allowed pairing exists. One node at distances 0.2 and 0.05 from two free rows
        // ends at 0.05, skipping the first row.
        std::vector<std::vector<double>> cost(u + 1, std::vector<double>(f + 1, kInf));
        cost[0][0] = 0;
        for (int i = 0; i <= u; ++i)
            for (int j = 0; j <= f; ++j) {
                if (i == 0 && j == 0) continue;
                double best = kInf;
                if (i > 0 && j > 0 && cost[i - 1][j - 1] < kInf)
                    best = cost[i - 1][j - 1] + std::fabs(mapped[i - 1] - m.rowPosition(p + j));
                if (u > f && i > 0) best = std::min(best, cost[i - 1][j]);
                if (u <= f && j > 0) best = std::min(best, cost[i][j - 1]);
                cost[i][j] = best;
            }
        // Walk back: pair, or skip a node (it gets a new row) or a row (it stays free).
        std::vector<int> rowOfNode(u, -1);
        for (int i = u, j = f; i > 0;) {
            // Repeats the expression that filled the cell, so exact equality tells whether this
            // pairing produced its cost. On a tie, pairing goes before skipping.
            const bool canPair = j > 0 && cost[i - 1][j - 1] < kInf &&
                                 cost[i][j] == cost[i - 1][j - 1] + std::fabs(mapped[i - 1] - m.rowPosition(p + j));
            if (canPair) {
                rowOfNode[i - 1] = p + j;
                --i;
                --j;
            } else if (u > f) {
                --i;
            } else {
                --j;
            }
        }
        for (int j = 0; j < u; ++j)
            if (rowOfNode[j] >= 0) m.rows[rowOfNode[j]].match[c] = bp + 1 + j;
        // New rows, from the last node back, each after the row of the node before it.
        for (int j = u - 1; j >= 0; --j) {
            if (rowOfNode[j] >= 0) continue;
            // The new row goes behind the nearest earlier node that has a row, or behind p when
            // there is none.
            int after = p;
            for (int i = j - 1; i >= 0; --i)
                if (rowOfNode[i] >= 0) {
                    after = rowOfNode[i];
                    break;
                }
            // Later unpaired nodes were inserted right after `after` already; this one goes first.
            const double low = m.rowPosition(after), high = m.rowPosition(after + 1);
            // Clamping between the neighbouring rows keeps row positions in ascending order, which
            // the interpolation in fillPosition relies on.
            Row row{std::clamp(mapped[j], std::min(low, high), std::max(low, high)), true, {}};
            std::fill(std::begin(row.match), std::end(row.match), -1);
            row.match[c] = bp + 1 + j;
            // For every other contour this is an empty cell: one completed later may still pair a
            // node with it, and the rest, the reference included, receive an inserted node there.
            m.rows.insert(m.rows.begin() + after + 1, row);
            // The insertion moved all later rows down by one, so the row numbers noted for this
            // gap must follow.
            for (int& r : rowOfNode)
                if (r > after) ++r;
        }
        for (int j = 0; j < u; ++j) m.features[c][bp + 1 + j] |= kMatchedNode;
    }
}

// The position contour c takes at row r, which it has no node for: interpolated between its nodes
// at the nearest matched rows around r. Answers the matched row before r too.
double fillPosition(const Match& m, int c, int r, int& before) {
    int p = r - 1, q = r + 1;
    while (p > 0 && m.rows[p].match[c] < 0) --p;
    while (q < m.closingRow() && m.rows[q].match[c] < 0) ++q;
    before = p;
    // Row positions are already on the reference's own scale and need no interpolation.
    if (c == m.reference) return m.rowPosition(r);
    const double pp = m.positions[c][m.rows[p].match[c]], pq = m.positions[c][m.rows[q].match[c]];
    const double span = m.rowPosition(q) - m.rowPosition(p);
    // With matched rows at 0.2 and 0.6, a row at 0.3 gives t = 0.25; if the contour's nodes there
    // lie at 0.1 and 0.5, the result is 0.2.
    const double t = span > 0 ? std::clamp((m.rowPosition(r) - m.rowPosition(p)) / span, 0.0, 1.0) : 0;
    return std::clamp(pp + t * (pq - pp), 0.0, 1.0);
}

// Inserts every missing node; answers which contours received nodes.
std::vector<bool> fillMissingNodes(Match& m) {
    std::vector<bool> changed(m.count, false);
    for (int c = 0; c < m.count; ++c) {
        const Shape& s = m.shapes[c];
        // All places of a contour are gathered before any is inserted, since their segment numbers
        // refer to the path as it was loaded.
        std::vector<Place> places;
        for (int r = 1; r < m.closingRow(); ++r) {
            if (m.rows[r].match[c] >= 0) continue;
            int before = 0;
            const double position = fillPosition(m, c, r, before);
            // Every node has a row by now, so the matched rows around r hold neighbouring nodes,
            // and the earlier one's index is also the number of the segment between them.
            const int segment = std::min(m.rows[before].match[c], s.segmentCount() - 1);
            places.push_back(placeOnSegment(s, segment, position));
        }
        if (insertNodes(s.path, places) > 0) changed[c] = true;
    }
    return changed;
}

}  // namespace

bool makeMastersCompatible(ObjRef contours, ObjRef characters) {
    if (contours == kNullObject) return false;
    Match m;
    if (!prepare(m, contours)) return false;
    runPasses(m);
    // The reference needs no completing: each of its nodes has had a row from the start.
    for (int c = 0; c < m.count; ++c)
        if (c != m.reference) completeContour(m, c);
    const std::vector<bool> changed = fillMissingNodes(m);
    // A null list counts as empty, and contours beyond the end of a shorter list are completed
    // without a report.
    const int32_t characterCount = characters != kNullObject ? send(sel::MList::ObjectCount, characters) : 0;
    for (int c = 0; c < m.count; ++c)
        if (changed[c] && c < characterCount) characterLookup().reportCharacterChanged(objectAt(characters, c));
    return true;
}

void equalizePathPointCounts(ObjRef a, ObjRef b) {
    if (!isCubicContour(a) || !isCubicContour(b)) return;
    // Both shapes are loaded before either path changes, so each contour receives only the other's
    // original nodes.
    const Shape sa = loadShape(a), sb = loadShape(b);
    const int na = sa.count(), nb = sb.count();
    if (na == nb || na < 1 || nb < 1) return;
    // Checked before any insertion, so an oversized contour leaves both paths as they were.
    if (sa.length > kLongestContour || sb.length > kLongestContour) {
        raiseError(kErrPathTooLarge, 0);
        return;
    }
    // The places on `into` of the nodes first..last of `from`, at the same fractions of the length.
    auto placesFor = [](const Shape& into, const Shape& from, int first, int last) {
        std::vector<Place> places;
        for (int k = first; k <= last; ++k) {
            if (into.count() == 1 || into.segmentCount() == 0) {
                // A contour without segments offers no length to measure along, so the new nodes
                // are placed on its first node.
                places.push_back(Place{0, 0, into.nodes[0].at});
                continue;
            }
            const double position = from.position(k);
            places.push_back(placeOnSegment(into, segmentAtPosition(into, position), position));
        }
        return places;
    };
    // End nodes are left out because both contours already have them: with 4 and 3 nodes, a gains
    // one and b gains two, and both end with 5. A lone node has only one end to offer, so the
    // other contour's node 0 is added as well.
    const std::vector<Place> intoA = placesFor(sa, sb, na == 1 ? 0 : 1, nb - 2);
    const std::vector<Place> intoB = placesFor(sb, sa, nb == 1 ? 0 : 1, na - 2);
    insertNodes(a, intoA);
    insertNodes(b, intoB);
}
