// Plane geometry on 16.16 values: ranges, line and segment intersection, drag constraints, unit
// vectors, a square root, vector angles and the small conversions of the curve fitter and the
// drawing device. Nothing here allocates, raises or keeps state.
#pragma once
#include <cstdint>

#include "runtime/core/fixed.h"

// value lies in the closed range between a and b, in either order.
bool isBetween(Fixed value, Fixed a, Fixed b);
// The closed ranges [a0, a1] and [b0, b1] (ends in either order) share a point.
bool rangesOverlap(Fixed a0, Fixed a1, Fixed b0, Fixed b1);

// Crossing point of the line through pointA along directionA and the line through pointB along
// directionB. A direction component below 0x80 (1/512 unit) in magnitude counts as zero. False
// for parallel lines and for a crossing outside the 32-bit range (out may then be unchanged).
bool intersectLines(FixedPoint pointA, FixedPoint directionA, FixedPoint pointB, FixedPoint directionB,
                    FixedPoint& out);
// The segments (x0, y0)-(x1, y1) and (x2, y2)-(x3, y3) cross; out (when given) receives the
// crossing of their lines, also when it lies outside the segments and the answer is false.
bool intersectSegments(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3,
                       FixedPoint* out);

// (x1, y1) moved to the nearest horizontal, vertical or diagonal direction from (x0, y0). The
// axis wins while the smaller extent is at most 25080/65536 (sin 22.5 degrees) of the larger;
// the diagonal keeps the larger extent.
void snapTo45Degrees(Fixed x0, Fixed y0, Fixed x1, Fixed y1, FixedPoint& out);

// A mouse drag handed to constrainDrag.
struct DragConstraint {
    Fixed startX, startY;  // the anchor
    Fixed endX, endY;      // the current mouse position
    bool square;           // with constrain: equal extents
    bool constrain;        // a constraining modifier is down
    bool fromCentre;       // the anchor is the centre: the start is mirrored
    bool axisOnly;         // with constrain and without square: horizontal or vertical only
    FixedPoint* startOut = nullptr;  // when set, receives the resulting start
    FixedPoint* endOut = nullptr;    // when set, receives the resulting end
};
void constrainDrag(DragConstraint drag);

// Unit direction from p0 to p1; false (out = p1 - p0) when the points coincide.
bool unitVector(FixedPoint p0, FixedPoint p1, FixedPoint& out);
// Halves both components together while either lies outside (-0x5A810000, 0x5A810000].
void scaleVectorForHypot(Fixed x, Fixed y, FixedPoint& out);
// Cosine of the angle between two vectors; 0 when the product of their lengths is too small.
Fixed vectorCosine(const FixedPoint& a, const FixedPoint& b);
// Square root of a 16.16 value (0 for v <= 0): a scaled integer estimate and one Newton step.
Fixed fixedSqrt(Fixed v);
// a * b / c in double precision, limited to +-32767.0.
Fixed fixedMulDiv(Fixed a, Fixed b, Fixed c);

// Direction of the vector, counter-clockwise from the positive x axis, in whole degrees:
// angleOfVector as a 16.16 value in -180..180, angleOfVectorInt (low 16 bits of each component,
// signed) as an integer, vectorAngle360 in 0..359.
Fixed angleOfVector(Fixed dx, Fixed dy);
int16_t angleOfVectorInt(int32_t dx, int32_t dy);
int16_t vectorAngle360(int32_t dx, int32_t dy);

// Points and directions packed as two signed 16-bit halves of one word (the toolbox's point
// packing): the point moved by length along the direction, each half wrapping in 16 bits.
// out receives the result, which is also returned.
uint32_t offsetPointAlong(uint32_t direction, int16_t length, uint32_t point, uint32_t& out);

// Rescales the curve fitter's settings (a record of 16-bit values in host order, at least 22
// bytes) by the ratio high / low of the two unsigned halves of ratio, rounded, when high < low;
// then raises the fields at byte offsets 0, 4, 6, 8, 10, 16, 20 and 12 to at least 1, and the
// field at 0 by one more.
void scaleAutoTraceSettings(uint8_t* settings, uint32_t ratio);

// Colours of the drawing device: 16-bit CMYK (0xFFFF full ink) and RGB.
struct CmykColor {
    uint16_t cyan, magenta, yellow, black;
};
struct RgbColor16 {
    uint16_t red, green, blue;
};
void cmykToRgb(const CmykColor& cmyk, RgbColor16& rgb);
