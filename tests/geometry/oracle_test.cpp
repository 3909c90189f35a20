// The geometry against independent references: numpy for matrix products, inverses and
// determinants, fontTools' bezierTools for splits, bounds and roots. The cases are made here,
// answered by Debian's own Python (/usr/bin/python3; the first python3 on PATH may be another
// build that cannot import Debian's packages) and compared here with the tolerances of each
// operation. Without that interpreter or its packages the test is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/math/bezier.h"
#include "geometry/math/matrix3d.h"
#include "geometry/math/transform.h"

namespace {

// Each input line is a kind letter followed by its numbers, and each gives one output line at the
// same position, so answers are matched by order alone. An equation without real roots gives an
// empty line, which still holds its place. The affine layout keeps the translation in the bottom
// row, so points are row vectors and the product for 'M' applies the first matrix first. 'C' takes
// three coefficients because the leading one is fixed at 1.
constexpr const char* kOracleScript = R"PY(
import sys
import numpy as np
from fontTools.misc import bezierTools as bt

def affine(v):
    a, b, c, d, tx, ty = v
    return np.array([[a, b, 0.0], [c, d, 0.0], [tx, ty, 1.0]])

out = []
for line in open(sys.argv[1]):
    f = line.split()
    kind, v = f[0], [float(x) for x in f[1:]]
    if kind == 'M':
        p = affine(v[:6]) @ affine(v[6:])
        r = [p[0, 0], p[0, 1], p[1, 0], p[1, 1], p[2, 0], p[2, 1]]
    elif kind == 'I':
        p = np.linalg.inv(affine(v))
        r = [p[0, 0], p[0, 1], p[1, 0], p[1, 1], p[2, 0], p[2, 1]]
    elif kind == 'D':
        r = [np.linalg.det(np.array(v).reshape(4, 4))]
    elif kind == 'S':
        pts = [(v[0], v[1]), (v[2], v[3]), (v[4], v[5]), (v[6], v[7])]
        first, second = bt.splitCubicAtT(*pts, v[8])
        r = [c for p in first + second for c in p]
    elif kind == 'B':
        pts = [(v[0], v[1]), (v[2], v[3]), (v[4], v[5]), (v[6], v[7])]
        r = list(bt.calcCubicBounds(*pts))
    elif kind == 'Q':
        r = sorted(bt.solveQuadratic(v[0], v[1], v[2]))
    elif kind == 'C':
        r = sorted(bt.solveCubic(1.0, v[0], v[1], v[2]))
    out.append(' '.join(repr(float(x)) for x in r))
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY";

// Exact in a double: raw 98304 gives 1.5.
double units(Fixed v) { return fixedRaw(v) / 65536.0; }
// Rounds to the nearest raw step, so 0.1 becomes 6554 / 65536, about 0.100006. The argument must
// stay below 32768 in size for the result to fit 32 bits.
Fixed fixedOf(double units) { return fixedFromRaw(static_cast<int32_t>(std::lround(units * 65536))); }
// The raw 16.16 value, for comparisons in raw units.
double rawOf(Fixed v) { return fixedRaw(v); }

// One question for the script and the comparison to make with the numbers of its answer. The check
// runs long after the loop that made it, so what it needs must be captured by value.
struct Case {
    std::string line;
    std::function<void(const std::vector<double>&)> check;
};

class Oracle : public ::testing::Test {
protected:
    std::vector<Case> fCases;

    // Only queues the case; nothing is compared until run().
    void add(std::string line, std::function<void(const std::vector<double>&)> check) {
        fCases.push_back({std::move(line), std::move(check)});
    }

    // Answers the whole queue with a single Python process. It belongs at the end of a test, since
    // a skip or a fatal failure in here returns from run() only, not from its caller.
    void run() {
        // Tests of this file run as separate processes at once: each uses files of its own.
        const std::string dir = ::testing::TempDir() + "geometry_oracle_" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                                std::to_string(::getpid());
        const std::string script = dir + ".py", in = dir + ".in", out = dir + ".out";
        std::ofstream(script) << kOracleScript;
        {
            // The inner scope closes the stream, so all cases are on disk before Python opens the
            // file.
            std::ofstream input(in);
            for (const Case& c : fCases) input << c.line << '\n';
        }
        // Probing the imports separately keeps a missing package (a skip) apart from a script that
        // breaks on a case (a failure below).
        if (std::system("/usr/bin/python3 -c 'import numpy, fontTools' 2>/dev/null") != 0)
            GTEST_SKIP() << "/usr/bin/python3 with numpy and fontTools is not installed";
        const std::string command = "/usr/bin/python3 " + script + " " + in + " " + out;
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream answers(out);
        std::string text;
        size_t n = 0;
        // The bound on n keeps surplus output from indexing past the queue; too few lines show up
        // in the count after the loop.
        while (std::getline(answers, text) && n < fCases.size()) {
            std::istringstream fields(text);
            std::vector<double> values;
            for (double v; fields >> v;) values.push_back(v);
            // Names the question in any failure message, as the checks themselves don't know which
            // case they belong to.
            SCOPED_TRACE(fCases[n].line);
            // A fatal assertion inside a check leaves that check only, and the remaining cases are
            // still compared.
            fCases[n].check(values);
            ++n;
        }
        EXPECT_EQ(n, fCases.size());
    }
};

// Seventeen significant digits carry a double through text unchanged, so the script works on
// exactly the numbers used here.
std::string joined(std::initializer_list<double> values, const char* kind) {
    std::ostringstream s;
    s.precision(17);
    s << kind;
    for (double v : values) s << ' ' << v;
    return s.str();
}

// Accepts a record in either form. The float tolerance is relative above 1 and absolute below it:
// 500 allows 0.0005, 0.2 allows 0.000001. The fixed form allows two raw units.
void expectCoefficients(const TransformRecord& r, const std::vector<double>& expected) {
    ASSERT_EQ(expected.size(), 6u);
    for (int i = 0; i < kCoefficientCount; ++i) {
        if (r.isFloatForm()) EXPECT_NEAR(r.floatAt(i), expected[i], 1e-6 * std::max(1.0, std::abs(expected[i]))) << i;
        else EXPECT_NEAR(rawOf(r.fixedAt(i)), expected[i] * 65536, 2.0) << i;
    }
}

TEST_F(Oracle, MatricesAgainstNumpy) {
    // The fixed seed repeats the same cases on every run with a given standard library.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> coefficient(-4 * 65536, 4 * 65536);
    std::uniform_int_distribution<int32_t> translation(-1000 * 65536, 1000 * 65536);
    const auto randomMatrix = [&] {
        TransformRecord r = identityMatrix;
        // All six coefficients of the identity are overwritten before the flags are updated, so
        // the update sees the final values.
        for (int i = 0; i < 4; ++i) r.setFixed(i, fixedFromRaw(coefficient(rng)));
        r.setFixed(kCoefTx, fixedFromRaw(translation(rng)));
        r.setFixed(kCoefTy, fixedFromRaw(translation(rng)));
        updateMatrixFlags(r, true);
        return r;
    };
    const auto values = [](const TransformRecord& r) {
        std::vector<double> v;
        for (int i = 0; i < kCoefficientCount; ++i) v.push_back(units(r.fixedAt(i)));
        return v;
    };
    for (int n = 0; n < 1000; ++n) {
        const TransformRecord m = randomMatrix(), t = randomMatrix();
        const std::vector<double> mv = values(m), tv = values(t);
        // The second argument is also the result, so it starts as a copy of t. The expected value
        // is m times t, meaning m is applied first.
        TransformRecord product = t;
        concatMatrix(m, product);
        add(joined({mv[0], mv[1], mv[2], mv[3], mv[4], mv[5], tv[0], tv[1], tv[2], tv[3], tv[4], tv[5]}, "M"),
            [product](const std::vector<double>& e) { expectCoefficients(product, e); });

        TransformRecord inverse = identityMatrix;
        const bool invertible = invertMatrix(m, inverse);
        const double det = mv[0] * mv[3] - mv[1] * mv[2];
        // Dividing by a tiny determinant magnifies rounding, and an exactly singular matrix would
        // make numpy raise and lose the answers to every case. Only the inverse case is dropped;
        // the product is already queued. Even at 0.01 an inverse translation can reach about 8000
        // / 0.01 = 800000, beyond 16.16, so the check reads both forms.
        if (!invertible || std::abs(det) < 0.01) continue;
        add(joined({mv[0], mv[1], mv[2], mv[3], mv[4], mv[5]}, "I"), [inverse](const std::vector<double>& e) {
            ASSERT_EQ(e.size(), 6u);
            for (int i = 0; i < kCoefficientCount; ++i) {
                if (inverse.isFloatForm()) EXPECT_NEAR(inverse.floatAt(i), e[i], 1e-6 * std::max(1.0, std::abs(e[i])));
                else EXPECT_NEAR(rawOf(inverse.fixedAt(i)), e[i] * 65536, 1.0) << i;
            }
        });
    }
    std::uniform_real_distribution<double> element(-3, 3);
    for (int n = 0; n < 200; ++n) {
        TransformRecord r;
        makeIdentityMatrix3D(r);
        std::ostringstream line;
        line.precision(17);
        line << 'D';
        // Written row by row, the order in which reshape(4, 4) fills its array.
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) {
                const double v = element(rng);
                r.setElement(row, col, v);
                line << ' ' << v;
            }
        const double det = determinant3D(r);
        add(line.str(), [det](const std::vector<double>& e) { EXPECT_NEAR(det, e.at(0), 1e-9 * std::max(1.0, std::abs(e.at(0)))); });
    }
    run();
}

TEST_F(Oracle, CubicsAgainstBezierTools) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int32_t> coordinate(-4000 * 65536, 4000 * 65536);
    for (int n = 0; n < 2000; ++n) {
        CubicSegment s;
        for (FixedPoint& p : s.pts) p = {fixedFromRaw(coordinate(rng)), fixedFromRaw(coordinate(rng))};
        // Holds s by reference, so it may only build the question lines within this iteration; the
        // queued checks must not capture it.
        const auto c = [&](int i, bool y) { return units(y ? s.pts[i].y : s.pts[i].x); };
        for (Fixed t : {kFixedHalf, kFixedOne / 4, kFixedOne / 4 * 3}) {
            CubicSegment first, second;
            splitCubicAt(t, s, first, second);
            add(joined({c(0, 0), c(0, 1), c(1, 0), c(1, 1), c(2, 0), c(2, 1), c(3, 0), c(3, 1), units(t)}, "S"),
                [first, second, t](const std::vector<double>& e) {
                    ASSERT_EQ(e.size(), 16u);
                    // The answer lists four points of the first half, then four of the second, as
                    // x, y pairs. For i = 5 that is second.pts[1] against e[10] and e[11].
                    for (int i = 0; i < 8; ++i) {
                        const CubicSegment& half = i < 4 ? first : second;
                        // Halving rounds up three times; other parameters interpolate
                        // three times with fixedMul, each rounding down.
                        const double tolerance = t == kFixedHalf ? 2.0 : 3.0;
                        EXPECT_NEAR(rawOf(half.pts[i % 4].x), e[2 * i] * 65536, tolerance) << i;
                        EXPECT_NEAR(rawOf(half.pts[i % 4].y), e[2 * i + 1] * 65536, tolerance) << i;
                    }
                });
        }
        FixedRect bounds;
        cubicBounds(s, bounds, nullptr);
        add(joined({c(0, 0), c(0, 1), c(1, 0), c(1, 1), c(2, 0), c(2, 1), c(3, 0), c(3, 1)}, "B"),
            [bounds](const std::vector<double>& e) {
                ASSERT_EQ(e.size(), 4u);
                const double xmin = e[0] * 65536, ymin = e[1] * 65536, xmax = e[2] * 65536, ymax = e[3] * 65536;
                // Within 16 raw units, and inside the true box by no more than the rounding of
                // the 16.16 evaluation at an extreme (fixedMul rounds down).
                EXPECT_NEAR(rawOf(bounds.xmin), xmin, 16);
                EXPECT_NEAR(rawOf(bounds.ymin), ymin, 16);
                EXPECT_NEAR(rawOf(bounds.xmax), xmax, 16);
                EXPECT_NEAR(rawOf(bounds.ymax), ymax, 16);
                // Together with the checks above this makes the tolerance one-sided: for a true
                // xmin of 100 raw units, 84 to 104 passes.
                EXPECT_LE(rawOf(bounds.xmin), xmin + 4);
                EXPECT_LE(rawOf(bounds.ymin), ymin + 4);
                EXPECT_GE(rawOf(bounds.xmax), xmax - 4);
                EXPECT_GE(rawOf(bounds.ymax), ymax - 4);

            });
    }
    run();
}

TEST_F(Oracle, RootsAgainstBezierTools) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> lead(1, 4);
    // Odd n takes the narrow range: with a = 4 and roots near 5, b is about -40 and b^2 about
    // 1600. Even n takes the wide one: roots near 60 give b^2 = 480 * 480 = 230400, past the 32768
    // limit.
    for (int n = 0; n < 1000; ++n) {
        // a (t - r1)(t - r2) with roots at least 2 units apart (no near-double roots). Roots
        // within 5 units keep b^2 and 4ac within 16.16; within 60 units they leave it and take
        // the double-precision path.
        std::uniform_real_distribution<double> root(n % 2 ? -5.0 : -60.0, n % 2 ? 5.0 : 60.0);
        const double r1 = root(rng), r2 = root(rng);
        if (std::abs(r1 - r2) < 2) continue;
        // The sign changes every two cases, so each sign meets both root ranges.
        const double a = lead(rng) * (n % 4 < 2 ? 1 : -1);
        const Fixed fa = fixedOf(a), fb = fixedOf(-a * (r1 + r2)), fc = fixedOf(a * r1 * r2);
        Fixed q1 = 0, q2 = 0;
        const int16_t count = solveQuadratic(fa, fb, fc, q1, q2);
        // The question carries the rounded coefficients, so both solvers see the same equation.
        // Its discriminant, a^2 (r1 - r2)^2, is at least 4 before rounding, which leaves two real
        // roots on both sides.
        add(joined({units(fa), units(fb), units(fc)}, "Q"), [count, q1, q2](const std::vector<double>& e) {
            ASSERT_EQ(count, static_cast<int16_t>(e.size()));
            // The two roots are ordered here to match the sorted answer, so the solver may return
            // them either way round.
            const double lo = std::min(units(q1), units(q2)), hi = std::max(units(q1), units(q2));
            EXPECT_NEAR(lo, e[0], 1e-4 * std::max(1.0, std::abs(e[0])) + 4.0 / 65536);
            EXPECT_NEAR(hi, e[1], 1e-4 * std::max(1.0, std::abs(e[1])) + 4.0 / 65536);
        });
    }
    std::uniform_real_distribution<double> small(-3, 3);
    for (int n = 0; n < 1000; ++n) {
        double r[3] = {small(rng), small(rng), small(rng)};
        std::sort(r, r + 3);
        const bool threeRoots = n % 2 == 0;
        Fixed a, b, c;
        if (threeRoots) {
            // Roots closer than this could merge or vanish once the coefficients are rounded, and
            // the counts would then differ for no good reason.
            if (r[1] - r[0] < 0.3 || r[2] - r[1] < 0.3) continue;
            // Coefficients of the monic cubic from its roots: -1, 1 and 2 give a = -2, b = -1, c =
            // 2.
            a = fixedOf(-(r[0] + r[1] + r[2]));
            b = fixedOf(r[0] * r[1] + r[0] * r[2] + r[1] * r[2]);
            c = fixedOf(-r[0] * r[1] * r[2]);
        } else {  // (t - r0)(t^2 + p t + q) with no real roots in the quadratic
            // This q makes p^2 - 4q at most -2, so r[0] is the only real root.
            const double p = small(rng), q = p * p / 4 + 0.5 + std::abs(small(rng));
            a = fixedOf(p - r[0]);
            b = fixedOf(q - r[0] * p);
            c = fixedOf(-r[0] * q);
        }
        Fixed roots[3];
        const int16_t count = solveCubicFixed(a, b, c, roots);
        // The solver's roots are those of the cubic with its square term removed, offset from the
        // real ones by a / 3. With a = -2 the shift is 2/3, so a returned 1/3 stands for the root
        // 1.
        const double shift = -units(a) / 3;
        add(joined({units(a), units(b), units(c)}, "C"), [count, roots, shift](const std::vector<double>& e) {
            ASSERT_EQ(count, static_cast<int16_t>(e.size()));
            std::vector<double> mine;
            for (int i = 0; i < count; ++i) mine.push_back(units(roots[i]) + shift);
            // Sorted to pair with the sorted answer; the equal counts asserted above keep both
            // indexes in range.
            std::sort(mine.begin(), mine.end());
            for (int i = 0; i < count; ++i) EXPECT_NEAR(mine[i], e[i], 1e-3 * std::max(1.0, std::abs(e[i])));
        });
    }
    run();
}

}  // namespace
