// The per-frame call's smoothing of the output against the previous one, and
// the 5 x 5 median probe of its blend gate. Eight pixels per vector step on
// NEON; each row kernel has a scalar twin.
#pragma once

#include <cstdint>

#include "ryx_export.h"
#include "ryx_kimage.h"
#include "ryx_simd.h"

// out = (out + last) / 2, rounded down, over the rows and columns both have.
RYX_EXPORT int smoothDenseDisp(KImage& out, KImage& last);
// out = (out * k + last * (16 - k)) >> 4 with k = floor(w * 16 + 0.5),
// clamped to 0..16.
RYX_EXPORT int smoothDenseDispEx(KImage& out, KImage& last, float w);
// Median of the window of up to 5 x 5 pixels around (x, y) clipped to the
// image (the point itself clamped into it); with an even count the rounded
// mean of the two middle values.
RYX_EXPORT int medianDepthAt(const KImage& image, int x, int y);

// Row kernels of the smoothing helpers.
void smoothDenseDispRow_C(uint8_t* out, const uint8_t* last, int n);
void smoothDenseDispExRow_C(uint8_t* out, const uint8_t* last, int n, int k);
#if defined(RYX_NEON)
void smoothDenseDispRow_NEON(uint8_t* out, const uint8_t* last, int n);
void smoothDenseDispExRow_NEON(uint8_t* out, const uint8_t* last, int n, int k);
#endif
