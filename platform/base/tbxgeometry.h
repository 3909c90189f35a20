// Geometry calls of the toolbox layer.
#pragma once
#include <cstdint>

// 180 minus the inclination of a line of the given slope (16.16 dy/dx), in whole degrees. The
// inclination lies in 0..180 (a falling line has one above 90); it is rounded to the nearest
// whole degree, so the answer is 0..180.
int16_t TbxAngleFromSlope(int32_t slope);
