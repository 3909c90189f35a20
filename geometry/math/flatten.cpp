#include "geometry/math/flatten.h"

#include <cstdlib>

#include "runtime/core/fixed.h"

namespace {

constexpr int32_t kFlattenMaxDepth = 6;

struct Piece {
    Fixed x[4];
    Fixed y[4];
    int32_t depth;
};

// A 16.16 difference rounded to whole units, halves away from zero.
int64_t roundedUnits(int64_t d) { return wideRoundToInt(d); }

// Halves before the sum, so the midpoint never overflows.
Fixed halfSum(Fixed a, Fixed b) { return fixedShiftRight(a, 1) + fixedShiftRight(b, 1); }


// Both control points within about one unit of the chord, measured on whole-unit differences.
// The chord length is estimated as the larger extent plus half the smaller; a closed piece
// (start = end) is never flat unless its control points lie on its ends.
bool isFlat(const Piece& p) {
    int64_t d1x = roundedUnits(int64_t{fixedRaw(p.x[0])} - fixedRaw(p.x[1]));
    int64_t d1y = roundedUnits(int64_t{fixedRaw(p.y[0])} - fixedRaw(p.y[1]));
    int64_t d3x = roundedUnits(int64_t{fixedRaw(p.x[3])} - fixedRaw(p.x[2]));
    int64_t d3y = roundedUnits(int64_t{fixedRaw(p.y[3])} - fixedRaw(p.y[2]));
    if (d1x == 0 && d1y == 0 && d3x == 0 && d3y == 0) return true;
    int64_t cx = roundedUnits(int64_t{fixedRaw(p.x[0])} - fixedRaw(p.x[3]));
    int64_t cy = roundedUnits(int64_t{fixedRaw(p.y[0])} - fixedRaw(p.y[3]));
    int64_t ax = std::llabs(cx);
    int64_t ay = std::llabs(cy);
    int64_t limit;
    if (ax == 0 && ay == 0) limit = -1;
    else if (ax >= ay) limit = ax + ((ay + 1) >> 1);
    else limit = ay + (ax >> 1);
    int64_t d2x = roundedUnits(int64_t{fixedRaw(p.x[0])} - fixedRaw(p.x[2]));
    int64_t d2y = roundedUnits(int64_t{fixedRaw(p.y[0])} - fixedRaw(p.y[2]));
    // Coordinates of at most 2^16 units keep these products well inside 64 bits.
    int64_t cross1 = d1x * cy - d1y * cx;
    int64_t cross2 = d2x * cy - d2y * cx;
    return std::llabs(cross1) <= limit && std::llabs(cross2) <= limit;
}

// de Casteljau at t = 0.5 on one coordinate.
void splitCoordinate(const Fixed (&v)[4], Fixed (&first)[4], Fixed (&second)[4]) {
    Fixed v01 = halfSum(v[0], v[1]);
    Fixed v12 = halfSum(v[1], v[2]);
    Fixed v23 = halfSum(v[2], v[3]);
    Fixed v012 = halfSum(v01, v12);
    Fixed v123 = halfSum(v12, v23);
    Fixed mid = halfSum(v012, v123);
    second[0] = mid;
    second[1] = v123;
    second[2] = v23;
    second[3] = v[3];
    first[0] = v[0];
    first[1] = v01;
    first[2] = v012;
    first[3] = mid;
}

}  // namespace

int32_t flattenCubic(FixedPoint out[kFlattenMaxPoints], Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2,
                     Fixed y2, Fixed x3, Fixed y3) {
    // Pending second halves; each split pushes at most one, and depth grows by one per split.
    Piece stack[kFlattenMaxDepth];
    int32_t pending = 0;
    int32_t count = 0;
    Piece piece{{x0, x1, x2, x3}, {y0, y1, y2, y3}, 0};
    for (;;) {
        if (piece.depth >= kFlattenMaxDepth || isFlat(piece)) {
            out[count++] = FixedPoint{piece.x[3], piece.y[3]};
            if (pending == 0) break;
            piece = stack[--pending];
            continue;
        }
        Piece first;
        Piece& second = stack[pending++];
        splitCoordinate(piece.x, first.x, second.x);
        splitCoordinate(piece.y, first.y, second.y);
        first.depth = second.depth = piece.depth + 1;
        piece = first;
    }
    return count;
}
