// Real glyph outlines against fontTools: contour directions against the sign of AreaPen's area,
// and the quadratic conversion's error beside cu2qu's at the same tolerance. The outlines come
// from Debian's fonts-dejavu-core, fonts-urw-base35, fonts-texgyre, fonts-cantarell and
// fonts-noto-core through outlines_oracle.py (python3-fonttools); without them the test is
// skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "geometry/paths/quadconvert.h"
#include "curvedistance.h"
#include "geometry/math/transform.h"
#include "oracletesting.h"
#include "pathtesting.h"
#include "geometry/selectors.h"
#include "tests/support/sanitizers.h"

using namespace pathtesting;
using namespace curvedistance;

namespace {

// One contour as the script lists it: its drawing commands in order, each with only its new
// points, and the direction pathDirection should answer.
struct OracleContour {
    std::string name;
    // Must be 0 or 1, because the test expects 1 - expected once the contour is reversed.
    int32_t expected;
    std::vector<std::pair<char, std::vector<double>>> segments;
    // Set by any C segment; such a contour is built only as a CubicPath, never as a QuadPath.
    bool hasCubic = false;
};

struct OracleCubic {
    // Start, first control, second control and end, as x y pairs.
    double curve[8];
    std::vector<double> spline;  // cu2qu's points, x y pairs
};

// Runs the oracle script; answers false with the reason when it could not run.
bool runOracle(std::vector<OracleContour>& contours, std::vector<OracleCubic>& cubics, std::string& reason) {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("outlines_oracle.py", "oracle", lines, reason)) return false;
    // Segment lines do not name their contour, so each is filed under the latest contour line. The
    // order of the script's output therefore matters, and a segment before the first contour is
    // dropped.
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op == "contour") {
            contours.emplace_back();
            words >> contours.back().name >> contours.back().expected;
        } else if (op == "cubic") {
            OracleCubic c;
            for (double& v : c.curve) words >> v;
            int n = 0;
            words >> n;
            // The count is in points and the storage in doubles: 3 points make room for 6 numbers.
            c.spline.resize(2 * static_cast<size_t>(n));
            for (double& v : c.spline) words >> v;
            cubics.push_back(std::move(c));
        } else if (op.size() == 1 && op != "Z" && !contours.empty()) {
            std::vector<double> values;
            // Reads to the end of the line without checking the count. buildContour indexes these
            // values by command, so M and L need two numbers, Q four and C six.
            for (double v; words >> v;) values.push_back(v);
            contours.back().segments.emplace_back(op[0], values);
            if (op == "C") contours.back().hasCubic = true;
        } else if (op == "Z" && !contours.empty()) {
            contours.back().segments.emplace_back('Z', std::vector<double>{});
        }
    }
    return true;
}

// Rounds to the nearest 1/65536, so 0.25 becomes raw 16384. The scaled value has to fit int32_t,
// which limits units to magnitudes below about 32768.
Fixed toFixed(double units) { return fixedFromRaw(static_cast<int32_t>(std::lround(units * 65536.0))); }


// Replays the commands as appends. Each one sends only its new points, since the segment starts
// where the path already ends. The class has to suit the commands: C sends a CubicPath selector.
ObjRef buildContour(const OracleContour& c, ClassId id) {
    ObjRef path = newPath(id);
    for (const auto& [op, v] : c.segments) {
        switch (op) {
        case 'M': send(sel::PointArray::AddCornerPoint, path, toFixed(v[0]), toFixed(v[1])); break;
        case 'L': send(sel::PointArray::AddLineTo, path, toFixed(v[0]), toFixed(v[1])); break;
        case 'Q':
            send(sel::PointArray::AddQuadraticTo, path, toFixed(v[0]), toFixed(v[1]), toFixed(v[2]), toFixed(v[3]));
            break;
        case 'C':
            send(sel::CubicPath::AddCurveTo, path, toFixed(v[0]), toFixed(v[1]), toFixed(v[2]), toFixed(v[3]),
                 toFixed(v[4]), toFixed(v[5]));
            break;
        case 'Z': send(sel::GenericPath::SetClosed, path, true); break;
        }
    }
    return path;
}

// Takes a copy because it sorts. The vector must not be empty, as both size() - 1 and back() need
// an element; the caller's assertion on the number of cubics ensures that.
std::string spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Picks an existing value by rounding the rank down, without interpolating: among 5 values,
    // 0.9 gives 3.6 and so index 3.
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1)))]; };
    char text[160];
    std::snprintf(text, sizeof text, "median %.4f  90%% %.4f  99%% %.4f  max %.4f", at(0.5), at(0.9), at(0.99), v.back());
    return text;
}

TEST(RealOutlines, DirectionsAndQuadraticConversion) {
    std::vector<OracleContour> contours;
    std::vector<OracleCubic> cubics;
    std::string reason;
    if (!runOracle(contours, cubics, reason)) GTEST_SKIP() << reason;
    // An oracle that ran but printed little would let the loops below pass with hardly anything
    // compared, so a minimum of data is required.
    ASSERT_GT(contours.size(), 300u);
    ASSERT_GT(cubics.size(), 1000u);

    // Directions: as built (cubic and, for quadratic outlines, quadratic contours), reversed (the
    // cached answer flips) and mirrored (the cache must not survive the transform).
    TransformRecord mirror;
    makeScaleMatrix(mirror, -kFixedOne, kFixedOne);
    int checked = 0;
    std::vector<std::string> disagreements;
    for (const OracleContour& c : contours) {
        for (ClassId id : {cls::CubicPath, cls::QuadPath}) {
            if (id == cls::QuadPath && c.hasCubic) continue;
            Retained path(buildContour(c, id));
            ObjRef p = path.get();
            // The three queries act on one object and their order is the point of the test: each
            // change comes after an answer has been given. An expected 1 has to read 1, then 0
            // after reversal, then 1 after mirroring.
            int32_t direction = pathDirection(p);
            send(sel::GenericPath::ReverseDirection, p);
            int32_t reversed = pathDirection(p);
            send(sel::Atom::Transform, p, &mirror);
            int32_t mirrored = pathDirection(p);
            ++checked;
            if (direction != c.expected || reversed != 1 - c.expected || mirrored != c.expected)
                disagreements.push_back(c.name + (id == cls::QuadPath ? " (quadratic)" : "") + ": " +
                                        std::to_string(direction) + std::to_string(reversed) + std::to_string(mirrored) +
                                        " expected " + std::to_string(c.expected));
        }
    }
    std::string listed;
    // Ten lines at most are listed; the message still gives the full number of disagreements.
    for (size_t i = 0; i < std::min<size_t>(disagreements.size(), 10); ++i) listed += "\n  " + disagreements[i];
    EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " of " << checked << " contours disagree:" << listed;
    std::printf("directions: %d contours, %zu disagree with AreaPen\n", checked, disagreements.size());

    // The quadratic conversion at 0.25 unit, measured the same way for both converters.
    std::vector<double> ours, theirs;
    int oursPieces = 0, theirPieces = 0, lines = 0;
    for (const OracleCubic& c : cubics) {
        CubicSegment s{{{toFixed(c.curve[0]), toFixed(c.curve[1])},
                        {toFixed(c.curve[2]), toFixed(c.curve[3])},
                        {toFixed(c.curve[4]), toFixed(c.curve[5])},
                        {toFixed(c.curve[6]), toFixed(c.curve[7])}}};
        // Pieces share their end points, so k pieces take 2k + 1 points and seven slots hold three
        // pieces.
        FixedPoint out[7];
        int32_t n = cubicToQuadraticPieces(s, out);
        std::vector<Pt> chain;
        // A count of 0 means the cubic was taken as a line. Its chain gets the midpoint as
        // control, which makes a quadratic that runs straight from a to b, so chainError can
        // measure it like the others.
        if (n == 0) {
            ++lines;
            Pt a{c.curve[0], c.curve[1]}, b{c.curve[6], c.curve[7]};
            chain = {a, {(a.x + b.x) / 2, (a.y + b.y) / 2}, b};
        } else {
            for (int32_t i = 0; i < n; ++i) chain.push_back({units(out[i].x), units(out[i].y)});
        }
        // Five points are 2 pieces and seven are 3. For a line, (0 - 1) / 2 truncates to 0, and
        // max counts it as one piece.
        oursPieces += std::max(1, (n - 1) / 2);
        // Measured against the script's doubles, not the rounded segment, so our error includes
        // rounding the input to 16.16. The cu2qu chain below is measured against the same curve.
        ours.push_back(chainError(c.curve, chain));
        std::vector<Pt> cu = splineChain(c.spline);
        theirPieces += static_cast<int>((cu.size() - 1) / 2);
        theirs.push_back(chainError(c.curve, cu));
    }
    // These figures are printed and recorded but not asserted on; past the minimum counts, only
    // the directions can fail this test.
    std::printf("quadratic conversion of %zu cubics at 0.25 unit (125 units per em):\n", cubics.size());
    std::printf("  ours:  %d pieces (%d cubics taken as lines)  error %s\n", oursPieces, lines, spread(ours).c_str());
    std::printf("  cu2qu: %d pieces  error %s\n", theirPieces, spread(theirs).c_str());
    RecordProperty("quadratic_error_ours", spread(ours));
    RecordProperty("quadratic_error_cu2qu", spread(theirs));
}

// ---- Every glyph of three more fonts, in two sizes, plain and rotated ----

struct FontContour {
    std::string name;
    // The sign gives the expected direction and the size decides whether the contour is large
    // enough to check.
    double area;  // AreaPen's, in font units
    std::vector<std::pair<char, std::vector<double>>> segments;
};

// One placement of a font, with cu2qu's totals over that font's cubics to compare ours with.
struct FontVariant {
    double scale, degrees;
    long cu2quPieces, cu2quPoints, cubics;
    double cu2quSeconds;
};

struct OracleFont {
    std::string name;
    std::vector<FontContour> contours;
    std::vector<FontVariant> variants;
};

#if defined(FONTDESK_SANITIZER_BUILD)
constexpr bool kAllGlyphs = false;  // the sanitizer build checks every 16th glyph
#else
// The flag also selects the script's mode, the smallest number of contours accepted and whether
// the totals are compared with cu2qu's.
constexpr bool kAllGlyphs = true;
#endif

// Works like runOracle, with one more level: variants and contours go to the latest font, segments
// to that font's latest contour. A font line must therefore come before its variant and contour
// lines.
bool runFontsOracle(std::vector<OracleFont>& fonts, std::string& reason) {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("outlines_oracle.py", kAllGlyphs ? "fonts" : "fontssample", lines, reason))
        return false;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op == "font") {
            fonts.emplace_back();
            words >> fonts.back().name;
        } else if (op == "variant") {
            FontVariant v;
            words >> v.scale >> v.degrees >> v.cu2quPieces >> v.cu2quPoints >> v.cubics >> v.cu2quSeconds;
            fonts.back().variants.push_back(v);
        } else if (op == "contour") {
            fonts.back().contours.emplace_back();
            words >> fonts.back().contours.back().name >> fonts.back().contours.back().area;
        } else if (op == "end" || fonts.empty() || fonts.back().contours.empty()) {
            // Without this branch the word "end" would be stored as a segment with command 'e'. It
            // also drops segments that have no contour to go to.
            continue;
        } else {
            // Z comes through here too and is stored with an empty list, which place and the loops
            // over segments rely on.
            std::vector<double> values;
            for (double v; words >> v;) values.push_back(v);
            fonts.back().contours.back().segments.emplace_back(op[0], values);
        }
    }
    return true;
}

// The contour's points scaled and turned, on the 16.16 grid, as one list of segments.
struct PlacedContour {
    std::vector<std::pair<char, std::vector<FixedPoint>>> segments;
};

// Scales and turns about the origin: (100, 0) at scale 0.5 and 90 degrees lands on (0, 50). A
// positive scale and a rotation keep the orientation, so the sign of the font's area still holds.
// Rounding happens once, here, so the path and the direct conversion see identical coordinates.
PlacedContour place(const FontContour& c, double scale, double degrees) {
    double angle = degrees * M_PI / 180, cs = std::cos(angle) * scale, sn = std::sin(angle) * scale;
    PlacedContour out;
    for (const auto& [op, v] : c.segments) {
        std::vector<FixedPoint> pts;
        // Takes whole x y pairs only; an empty list gives a segment without points.
        for (size_t i = 0; i + 1 < v.size(); i += 2)
            pts.push_back({toFixed(v[i] * cs - v[i + 1] * sn), toFixed(v[i] * sn + v[i + 1] * cs)});
        out.segments.emplace_back(op, std::move(pts));
    }
    return out;
}

// Passes the raw 16.16 values on unchanged, so the path holds exactly the cubics that the test
// converts directly.
ObjRef buildPlaced(const PlacedContour& c) {
    ObjRef path = newPath(cls::CubicPath);
    for (const auto& [op, p] : c.segments) {
        if (op == 'M') send(sel::PointArray::AddCornerPoint, path, p[0].x, p[0].y);
        else if (op == 'L') send(sel::PointArray::AddLineTo, path, p[0].x, p[0].y);
        else if (op == 'C') send(sel::CubicPath::AddCurveTo, path, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
        else if (op == 'Z') send(sel::GenericPath::SetClosed, path, true);
    }
    return path;
}

// Whether the contour, flattened, crosses or touches itself (neighbouring edges aside).
bool crossesItself(const PlacedContour& c) {
    std::vector<Pt> pts;
    Pt current{0, 0};
    for (const auto& [op, p] : c.segments) {
        if (op == 'M' || op == 'L') {
            current = {units(p[0].x), units(p[0].y)};
            pts.push_back(current);
        } else if (op == 'C') {
            double cubic[8] = {current.x,     current.y,     units(p[0].x), units(p[0].y),
                               units(p[1].x), units(p[1].y), units(p[2].x), units(p[2].y)};
            // Starts at 1 because the cubic's start is already in the list; the point at 8/8
            // becomes the start of the next segment.
            for (int i = 1; i <= 8; ++i) pts.push_back(cubicAt(cubic, i / 8.0));
            current = pts.back();
        }
    }
    while (pts.size() > 1 && pts.front().x == pts.back().x && pts.front().y == pts.back().y) pts.pop_back();
    size_t n = pts.size();
    // With fewer than three points there are no two edges that are not neighbours.
    if (n < 3) return false;
    // Twice the signed area of the triangle o, a, b; the sign tells on which side of the line from
    // o to a the point b lies. For (0,0), (1,0), (0,1) it is 1.
    auto cross = [](Pt o, Pt a, Pt b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    auto meet = [&](Pt p, Pt q, Pt r, Pt s) {
        // Two edges meet when each one's ends lie on different sides of the other's line. A zero
        // means an end lies on that line and is let through, so touching counts as meeting.
        double d1 = cross(r, s, p), d2 = cross(r, s, q), d3 = cross(p, q, r), d4 = cross(p, q, s);
        if (!(((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) && ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0))) return false;
        // On one common line the side tests say nothing, so the extents decide: (0,0)-(2,0) and
        // (3,0)-(5,0) give four zeros, but 3 > 2 keeps them apart.
        if (d1 == 0 && d2 == 0 && d3 == 0 && d4 == 0)
            return std::min(p.x, q.x) <= std::max(r.x, s.x) && std::min(r.x, s.x) <= std::max(p.x, q.x) &&
                   std::min(p.y, q.y) <= std::max(r.y, s.y) && std::min(r.y, s.y) <= std::max(p.y, q.y);
        return true;
    };
    // Edges in order of their left ends: only those whose x extents overlap are compared.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    auto left = [&](size_t i) { return std::min(pts[i].x, pts[(i + 1) % n].x); };
    auto right = [&](size_t i) { return std::max(pts[i].x, pts[(i + 1) % n].x); };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return left(a) < left(b); });
    for (size_t a = 0; a < n; ++a) {
        size_t i = order[a];
        // The order by left end lets the scan stop at the first edge that starts beyond right(i).
        // With an extent of 0 to 10, an edge starting at 10 is still compared and one at 10.5 ends
        // the scan.
        for (size_t b = a + 1; b < n && left(order[b]) <= right(i); ++b) {
            size_t j = order[b];
            size_t lo = std::min(i, j), hi = std::max(i, j);
            // Neighbouring edges share a point and would always meet. The second condition covers
            // the closing pair: with n = 5, edges 4 and 0 share pts[0].
            if (hi == lo + 1 || (lo == 0 && hi == n - 1)) continue;
            if (meet(pts[i], pts[(i + 1) % n], pts[j], pts[(j + 1) % n])) return true;
        }
    }
    return false;
}

// Every simple contour's direction agrees with the sign of AreaPen's area, as built and after
// the quadratic conversion; every cubic's conversion lies within the tolerance, measured apart
// from the converter in double precision; the conversion's pieces stay within 1.1 times cu2qu's.
TEST(RealOutlines, ThreeFontsInTwoSizesPlainAndRotated) {
    std::vector<OracleFont> fonts;
    std::string reason;
    if (!runFontsOracle(fonts, reason)) GTEST_SKIP() << reason;
    ASSERT_EQ(fonts.size(), 3u);
    const double tolerance = units(kQuadraticTolerance);
    for (const OracleFont& font : fonts) {
        ASSERT_EQ(font.variants.size(), 4u) << font.name;
        ASSERT_GT(font.contours.size(), kAllGlyphs ? 1000u : 60u) << font.name;
        for (const FontVariant& variant : font.variants) {
            std::string where = font.name + " at scale " + std::to_string(variant.scale) + ", " +
                                std::to_string(static_cast<int>(variant.degrees)) + " degrees";
            int checked = 0;
            long pieces = 0, points = 0, cubics = 0;
            double worst = 0;
            std::vector<std::string> wrong, far;
            std::vector<QuadraticPiece> conversion;
            for (const FontContour& c : font.contours) {
                PlacedContour placed = place(c, variant.scale, variant.degrees);
                // Conversion of every cubic, as the contour holds it.
                FixedPoint current{0, 0};
                for (const auto& [op, p] : placed.segments) {
                    if (op == 'C') {
                        CubicSegment s{{current, p[0], p[1], p[2]}};
                        // The vector serves every cubic of the variant, so it is emptied to keep
                        // the previous cubic's pieces out of this chain.
                        conversion.clear();
                        cubicToQuadratics(s, conversion);
                        ++cubics;
                        // Taken from the rounded segment rather than the font's doubles, so the
                        // error below is the conversion's alone.
                        double curve[8];
                        for (int i = 0; i < 4; ++i) {
                            curve[2 * i] = units(s.pts[i].x);
                            curve[2 * i + 1] = units(s.pts[i].y);
                        }
                        std::vector<Pt> chain{{curve[0], curve[1]}};
                        for (const QuadraticPiece& q : conversion) {
                            Pt end{units(q.end.x), units(q.end.y)};
                            // A straight piece gets the midpoint as control so that the chain
                            // keeps its alternation of control and end.
                            Pt control = q.straight ? Pt{(chain.back().x + end.x) / 2, (chain.back().y + end.y) / 2}
                                                    : Pt{units(q.control.x), units(q.control.y)};
                            chain.push_back(control);
                            chain.push_back(end);
                            pieces += 1;
                            // A straight piece adds just its end, a curved one its control and
                            // end: one of each makes 2 pieces and 3 points.
                            points += q.straight ? 1 : 2;
                        }
                        double error = chainErrorScanned(curve, chain);
                        worst = std::max(worst, error);
                        if (error > tolerance && far.size() < 5)
                            far.push_back(c.name + " error " + std::to_string(error));
                    }
                    // Lines and moves also set the start of the next cubic; Z has no points and
                    // leaves it alone.
                    if (!p.empty()) current = p.back();
                }
                // Directions of simple contours of some area.
                double area = c.area * variant.scale * variant.scale;
                // Near zero area the sign could come from rounding. The skip stands after the
                // conversion loop, so the cubics of skipped contours still count in the totals and
                // the error check.
                if (std::fabs(area) < 0.01 || crossesItself(placed)) continue;
                // A negative area is direction 1, a positive one direction 0.
                int32_t expected = area < 0 ? 1 : 0;
                Retained path(buildPlaced(placed));
                int32_t direction = pathDirection(path.get());
                Retained quad(send(sel::GenericPath::ConvertToQuadratic, path.get()));
                int32_t converted = pathDirection(quad.get());
                ++checked;
                if ((direction != expected || converted != expected) && wrong.size() < 10)
                    wrong.push_back(c.name + ": " + std::to_string(direction) + "/" + std::to_string(converted) +
                                    " expected " + std::to_string(expected));
            }
            std::string listed;
            for (const std::string& w : wrong) listed += "\n  " + w;
            EXPECT_TRUE(wrong.empty()) << where << ":" << listed;
            listed.clear();
            for (const std::string& f : far) listed += "\n  " + f;
            EXPECT_TRUE(far.empty()) << where << ", tolerance " << tolerance << ":" << listed;
            // The plus sign is there because wrong stops growing at 10 entries; worst and the
            // totals cover every cubic.
            std::printf("%s: %d simple contours, %zu+ disagree; %ld cubics, %ld pieces (%ld points), worst error %.4f; "
                        "cu2qu %ld pieces (%ld points)\n",
                        where.c_str(), checked, wrong.size(), cubics, pieces, points, worst, variant.cu2quPieces,
                        variant.cu2quPoints);
            if (kAllGlyphs) {
                // Equal counts come first, since the ratios below mean something only if both
                // converters had the same number of cubics. At 1000 cu2qu pieces, up to 1100 of
                // ours pass.
                EXPECT_EQ(cubics, variant.cubics) << where;
                EXPECT_LE(pieces, 1.1 * variant.cu2quPieces) << where;
                // As written to a file: cu2qu's on-curve points between two controls are implied.
                EXPECT_LE(points, 1.1 * variant.cu2quPoints) << where;
            }
        }
    }
}

}  // namespace
