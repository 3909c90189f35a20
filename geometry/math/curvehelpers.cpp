#include "geometry/math/curvehelpers.h"

namespace {

int signOf(__int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

}  // namespace

int16_t orientationSign(Fixed dx1, Fixed dy1, Fixed dx2, Fixed dy2) {
    return static_cast<int16_t>(signOf(static_cast<__int128>(fixedRaw(dx2)) * fixedRaw(dy1) -
                                       static_cast<__int128>(fixedRaw(dx1)) * fixedRaw(dy2)));

}

void cubicToPolynomial(const CubicSegment& segment, double (&x)[4], double (&y)[4]) {
    const auto form = [](Fixed q0, Fixed q1, Fixed q2, Fixed q3, double (&out)[4]) {
        const double d = fixedToDouble(q0);
        const double c = 3 * (fixedToDouble(q1) - d);
        const double b = 3 * (fixedToDouble(q2) - fixedToDouble(q1)) - c;
        out[3] = d;
        out[2] = c;
        out[1] = b;
        out[0] = fixedToDouble(q3) - c - d - b;
    };
    form(segment.pts[0].x, segment.pts[1].x, segment.pts[2].x, segment.pts[3].x, x);
    form(segment.pts[0].y, segment.pts[1].y, segment.pts[2].y, segment.pts[3].y, y);
}

void polyDerivative(const double (&poly)[4], double (&out)[3]) {
    out[0] = 3 * poly[0];
    out[1] = 2 * poly[1];
    out[2] = poly[2];
}
