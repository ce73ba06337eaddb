// Library-internal helpers of the self-calibration engine, shared by its
// lifecycle and its per-pass estimate.
#pragma once

#include <cstdint>

// Mounting angles in 45..134 or 225..314 exchange width and height.
bool ryxSelfCalibSwapsSides(int angle);
// 0, 90, 180 or 270 degrees.
bool ryxSelfCalibIsQuarterAngle(int angle);
// Work size for the landscape ratio r (0 x 0 when no size fits), exchanged
// when `swapped`.
void ryxSelfCalibWorkSize(float r, bool swapped, int32_t* w, int32_t* h);

// Byte offsets inside the engine's work area for a work and output size:
// the two work planes, their 32-bit integral images (4-byte aligned) and the
// remap buffer; `total` is the bytes they need.
struct RyxSelfCalibArea {
  int64_t planeL, planeR, integralL, integralR, remap, total;
};
RyxSelfCalibArea ryxSelfCalibAreaLayout(int64_t workW, int64_t workH, int64_t outW, int64_t outH);
