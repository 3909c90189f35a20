#include "geometry/math/curvehelpers.h"

namespace {

int signOf(__int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

}  // namespace

int16_t orientationSign(Fixed dx1, Fixed dy1, Fixed dx2, Fixed dy2) {
    return static_cast<int16_t>(signOf(static_cast<__int128>(fixedRaw(dx2)) * fixedRaw(dy1) -
                                       static_cast<__int128>(fixedRaw(dx1)) * fixedRaw(dy2)));

}

void cubicToPolynomial(const CubicSegment& segment, double (&x)[4], double (&y)[4]) {
    // The words are scaled here as fixedToDouble scales them (exactly: by a power of two), without
    // a call for each of the eight: the overlap pass forms these for every pair it refines.
    const auto value = [](Fixed q) { return fixedRaw(q) / 65536.0; };
    const auto form = [&value](Fixed q0, Fixed q1, Fixed q2, Fixed q3, double (&out)[4]) {
        const double d = value(q0);
        const double c = 3 * (value(q1) - d);
        const double b = 3 * (value(q2) - value(q1)) - c;
        out[3] = d;
        out[2] = c;
        out[1] = b;
        out[0] = value(q3) - c - d - b;
    };
    form(segment.pts[0].x, segment.pts[1].x, segment.pts[2].x, segment.pts[3].x, x);
    form(segment.pts[0].y, segment.pts[1].y, segment.pts[2].y, segment.pts[3].y, y);
}

void polyDerivative(const double (&poly)[4], double (&out)[3]) {
    out[0] = 3 * poly[0];
    out[1] = 2 * poly[1];
    out[2] = poly[2];
}
