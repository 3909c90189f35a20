/*
 * Turns a fixed-point slope into whole degrees by way of the arctangent.
 */
#include "platform/base/tbxgeometry.h"

#include <cmath>

int16_t TbxAngleFromSlope(int32_t slope) {
    constexpr double kDegreesPerRadian = 57.29577951308232;
    double inclination = std::atan(static_cast<double>(slope) / 65536.0) * kDegreesPerRadian;
    // atan answers -90 to 90: slope -65536 gives -45, becomes 135, and 45 is returned.
    if (inclination < 0) inclination += 180.0;
    return static_cast<int16_t>(180 - static_cast<int>(std::lround(inclination)));
}
