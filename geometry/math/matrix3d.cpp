/*
 * Builds, combines, compares and inverts 4x4 matrices of doubles held in transform records, and
 * maps points and vectors through them. Code that computes a new matrix works in a plain Matrix4,
 * runs clean on it and stores the elements together with the mask clean returned. The pairing
 * matters because the mask is relied on later: concatMatrix3D takes shortcuts on its identity bit,
 * and isTranslationOnly3D and equalMatrix3D read it. The translation, rotation and perspective
 * builders start from one shared identity record.
 */
#include "geometry/math/matrix3d.h"

#include <cmath>
#include <initializer_list>

#include "geometry/math/tolerances.h"

namespace {

struct Matrix4 {
    double m[4][4];
};

Matrix4 load(const TransformRecord& record) {
    Matrix4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[r][c] = record.element(r, c);
    return out;
}

void store(const Matrix4& matrix, uint32_t mask, TransformRecord& record) {
    record.setMaskWord(mask);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) record.setElement(r, c, matrix.m[r][c]);
}

// Both bounds are strict, so a difference of exactly epsilon3D is not near. A NaN is near nothing,
// so clean keeps it and sets its mask bit.
bool near(double e, double value) { return e - value > -epsilon3D && e - value < epsilon3D; }

// Steps of the clean-up: near-zero elements become +0.0 and the rest set their mask bits; a
// diagonal mask has its diagonal snapped to 1.0 in order until an element is not that close,
// and the identity bit when all four are. The marker is always set.
uint32_t clean(Matrix4& matrix) {
    uint32_t mask = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            if (near(matrix.m[r][c], 0.0)) matrix.m[r][c] = 0.0;
            else mask |= 1u << (4 * r + c);
        }
    // 0x8421 is bits 0, 5, 10 and 15, the four diagonal elements. A diagonal of 1, 2, 1, 1 passes
    // this test, but the loop stops at its second element and no identity bit is set.
    if (mask == 0x8421) {
        bool identity = true;
        for (int i = 0; i < 4 && identity; ++i) {
            if (near(matrix.m[i][i], 1.0)) matrix.m[i][i] = 1.0;
            else identity = false;
        }
        if (identity) mask |= kFullFormIdentity;
    }
    return mask | kFullFormMarker;
}

// Divides by [3][3] unless it lies within epsilon3D of 1 or of 0.
bool divideByHomogeneous(Matrix4& matrix) {
    // A divisor near 0 would blow up the elements, so the matrix is then left as it is. The
    // reciprocal is taken before the loop because the loop scales [3][3] too.
    const double w = matrix.m[3][3];
    if (near(w, 1.0) || near(w, 0.0)) return false;
    const double r = 1.0 / w;
    for (auto& row : matrix.m)
        for (double& e : row) e *= r;
    return true;
}

struct Identity3D {
    TransformRecord record;
    double pi;
};

// Built on first use, with pi = 2 asin(1).
const Identity3D& identity3D() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const Identity3D identity = [] {
        Identity3D built{};
        Matrix4 m{};
        for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0;
        store(m, kFullIdentityMaskWord, built.record);
        built.pi = 2.0 * std::asin(1.0);
        return built;
    }();
    return identity;
}

void radiansOf(double degrees, double& c, double& s) {
    // The factor is 1/180. The cosine of 90 degrees comes out as a tiny residue rather than 0,
    // which makeRotation leaves to clean.
    const double theta = identity3D().pi * degrees * 0.005555555555555556;
    c = std::cos(theta);
    s = std::sin(theta);
}

enum class Axis { X, Y, Z };

void makeRotation(TransformRecord& out, Axis axis, double degrees) {
    double c, s;
    radiansOf(degrees, c, s);
    // Rows are the images of the axes, so only four elements of the identity change. For 90
    // degrees about Z row 0 becomes (0, 1, 0, 0), which takes (1, 0, 0) to (0, 1, 0). Y carries
    // its minus sign in the upper row because its positive turn runs from z to x.
    Matrix4 m = load(identity3D().record);
    switch (axis) {
    case Axis::X: m.m[1][1] = c; m.m[1][2] = s; m.m[2][1] = -s; m.m[2][2] = c; break;
    case Axis::Y: m.m[0][0] = c; m.m[0][2] = -s; m.m[2][0] = s; m.m[2][2] = c; break;
    case Axis::Z: m.m[0][0] = c; m.m[0][1] = s; m.m[1][0] = -s; m.m[1][1] = c; break;
    }
    const uint32_t mask = clean(m);
    store(m, mask, out);
}

// The 3x3 determinant of m without row skipRow and column skipCol.
long double minor3(const Matrix4& m, int skipRow, int skipCol) {
    int rows[3], cols[3];
    for (int i = 0, r = 0; i < 4; ++i)
        if (i != skipRow) rows[r++] = i;
    for (int i = 0, c = 0; i < 4; ++i)
        if (i != skipCol) cols[c++] = i;
    // Maps indices of the 3x3 minor to the kept rows and columns, and widens each element before
    // it is multiplied.
    auto e = [&](int r, int c) -> long double { return m.m[rows[r]][cols[c]]; };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

}  // namespace

void copyIdentityMatrix3D(TransformRecord& out) { out = identity3D().record; }

void makeIdentityMatrix3D(TransformRecord& out) {
    Matrix4 m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0;
    store(m, kFullIdentityMaskWord, out);
}

void makeTranslateMatrix3D(TransformRecord& out, const double (&xyz)[3]) {
    Matrix4 m = load(identity3D().record);
    for (int c = 0; c < 3; ++c) m.m[3][c] = xyz[c];
    // When all three moves are within epsilon3D of 0, this yields the identity with its bit set.
    const uint32_t mask = clean(m);
    store(m, mask, out);
}

void makeTranslateMatrix3DFixed(TransformRecord& out, Fixed x, Fixed y, Fixed z) {
    const double xyz[3] = {fixedToDouble(x), fixedToDouble(y), fixedToDouble(z)};
    makeTranslateMatrix3D(out, xyz);
}

void makeRotationXMatrix3D(TransformRecord& out, double degrees) { makeRotation(out, Axis::X, degrees); }
void makeRotationYMatrix3D(TransformRecord& out, double degrees) { makeRotation(out, Axis::Y, degrees); }

void makeRotationXYZMatrix3D(TransformRecord& out, double angle1, double angle2, double angle3) {
    copyIdentityMatrix3D(out);
    const struct {
        Axis axis;
        double degrees;
    } turns[] = {{Axis::Z, angle1}, {Axis::Y, angle2}, {Axis::X, angle3}};
    for (const auto& turn : turns) {
        if (turn.degrees == 0.0) continue;  // +0 and -0
        TransformRecord rotation;
        makeRotation(rotation, turn.axis, turn.degrees);
        // The new rotation goes on the left, and with row vectors the leftmost factor acts first,
        // so the last table entry is the first to turn a point. While out is still the identity
        // this call just copies the rotation.
        concatMatrix3D(rotation, out);
    }
}

void makePerspectiveMatrix(TransformRecord& out, double distance) {
    Matrix4 m = load(identity3D().record);
    // With distance 100, (10, 10, 100) gets W = 1 + 100 * 0.01 = 2 and lands on (5, 5, 0). For a
    // distance so large that its reciprocal is under epsilon3D, clean drops the perspective but
    // the flattening of z stays.
    if (!near(distance, 0.0)) {
        m.m[2][2] = 0.0;
        m.m[2][3] = 1.0 / distance;
    }
    const uint32_t mask = clean(m);
    store(m, mask, out);
}

void concatMatrix3D(const TransformRecord& m, TransformRecord& target) {
    // Both shortcuts go by the mask word alone, so it must match the elements. They also skip
    // clean: the surviving matrix keeps its elements and mask as they were.
    if (m.maskWord() & kFullFormIdentity) return;
    if (target.maskWord() & kFullFormIdentity) {
        target = m;
        return;
    }
    // Both operands are loaded before anything is stored, so m and target may be the same record.
    const Matrix4 a = load(m);
    const Matrix4 t = load(target);
    Matrix4 product;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a.m[r][k] * t.m[k][c];
            product.m[r][c] = sum;
        }
    const uint32_t mask = clean(product);
    store(product, mask, target);
}

void cleanFullTransform(TransformRecord& record) {
    Matrix4 m = load(record);
    const uint32_t mask = clean(m);
    store(m, mask, record);
}

bool normalizeHomogeneous(TransformRecord& record) {
    Matrix4 m = load(record);
    if (!divideByHomogeneous(m)) return false;
    const uint32_t mask = clean(m);
    store(m, mask, record);
    return true;
}

bool normalizeHomogeneous(const TransformRecord& source, TransformRecord& destination) {
    destination = source;
    return normalizeHomogeneous(destination);
}

bool elementNearValue3D(TransformRecord& record, int16_t row, int16_t col, double value, bool snap) {
    if (!near(record.element(row, col), value)) return false;
    if (snap) record.setElement(row, col, value);
    return true;
}

bool isTranslationOnly3D(TransformRecord& record, bool normalise) {
    if (normalise) {
        Matrix4 m = load(record);
        // The answer is ignored because clean has to run whether or not a division took place.
        divideByHomogeneous(m);
        const uint32_t mask = clean(m);
        store(m, mask, record);
    }
    // Off-diagonal elements are judged by their mask bits, so without normalise the mask must
    // already be current. Column 3 is included, which rejects perspective; the moves in row 3 are
    // not looked at.
    const uint32_t mask = record.maskWord();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            if (r == c) {
                if (!near(record.element(r, c), 1.0)) return false;
            } else if (mask & (1u << (4 * r + c))) {
                return false;
            }
        }
    return near(record.element(3, 3), 1.0);
}

bool equalMatrix3D(TransformRecord& a, TransformRecord& b, bool normalise) {
    if (normalise) {
        for (TransformRecord* record : {&a, &b}) {
            Matrix4 m = load(*record);
            divideByHomogeneous(m);
            const uint32_t mask = clean(m);
            store(m, mask, *record);
        }
    }
    // This can separate matrices that are close element by element: 0 and 1.2 epsilon3D against
    // 0.5 epsilon3D stored as 0 differ in their mask bits.
    if (a.maskWord() != b.maskWord()) return false;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!near(a.element(r, c), b.element(r, c))) return false;
    return true;
}

// Leibniz: the sum over the 24 column permutations p of sign(p) * m[0][p0] m[1][p1] m[2][p2] m[3][p3].
double determinant3D(const TransformRecord& record) {
    const Matrix4 m = load(record);
    int p[4] = {0, 1, 2, 3};
    long double sum = 0;
    // Heap's algorithm: each step is one transposition, so the sign alternates.
    int counters[4] = {0, 0, 0, 0};
    int sign = 1;
    auto term = [&] {
        long double product = sign;
        for (int r = 0; r < 4; ++r) product *= m.m[r][p[r]];
        sum += product;
    };
    term();
    // The orders begin 0123 (+), 1023 (-), 2013 (+). One term before the loop and 23 swaps give
    // all 24 permutations.
    for (int i = 1; i < 4;) {
        if (counters[i] < i) {
            std::swap(p[i % 2 == 0 ? 0 : counters[i]], p[i]);
            sign = -sign;
            term();
            ++counters[i];
            i = 1;
        } else {
            // This position has used up its swaps: its counter restarts and the next position
            // takes a turn, after which i drops back to 1.
            counters[i] = 0;
            ++i;
        }
    }
    return static_cast<double>(sum);
}

// inverse[i][j] = (-1)^(i + j) * minor(row j, column i) / det.
bool invertMatrix3D(const TransformRecord& source, TransformRecord& destination) {
    const double det = determinant3D(source);
    // The limit is absolute. A uniform scale s of x, y and z has determinant s cubed, so small
    // scales are refused well before s itself nears epsilon3D.
    if (near(det, 0.0)) return false;
    const Matrix4 m = load(source);
    Matrix4 inverse;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Row and column are passed swapped, which transposes the cofactors. The source was
            // loaded beforehand, so destination may be the same record.
            const long double cofactor = ((i + j) % 2 == 0 ? 1 : -1) * minor3(m, j, i);
            inverse.m[i][j] = static_cast<double>(cofactor / det);
        }
    const uint32_t mask = clean(inverse);
    store(inverse, mask, destination);
    return true;
}

void mapPoint3D(const TransformRecord& record, const double (&point)[3], double (&out)[3]) {
    const Matrix4 m = load(record);
    double v[4];
    for (int c = 0; c < 4; ++c)
        v[c] = point[0] * m.m[0][c] + point[1] * m.m[1][c] + point[2] * m.m[2][c] + m.m[3][c];
    // All sums are finished before out is written, so out may be the array passed as point. A W of
    // 0 gives infinities or NaN, not a failure.
    for (int c = 0; c < 3; ++c) out[c] = v[c] / v[3];
}

void mapVector3D(const TransformRecord& record, const double (&vector)[3], double (&out)[3]) {
    const Matrix4 m = load(record);
    double v[4];
    for (int c = 0; c < 3; ++c) v[c] = vector[0] * m.m[0][c] + vector[1] * m.m[1][c] + vector[2] * m.m[2][c];
    // A pure translation has [3][3] = 1 and zeros above it, so W is 1 and the vector comes back
    // unchanged.
    v[3] = vector[0] * m.m[0][3] + vector[1] * m.m[1][3] + vector[2] * m.m[2][3] + m.m[3][3];
    for (int c = 0; c < 3; ++c) out[c] = v[c] / v[3];
}
