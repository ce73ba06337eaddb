// Edge-preserving smoothing in a transformed domain: every line is mapped to
// a 1-D coordinate that grows by 1 + ratio * |intensity step| per pixel, and a
// box of fixed radius in that coordinate averages only samples of the same
// side of an edge. A horizontal and a vertical pass make one iteration.
#pragma once

#include <cstdint>

#include "ryx_dt_share.h"
#include "ryx_export.h"
#include "ryx_image.h"
#include "ryx_simd.h"

// Live filter on an 8-bit image, in place. 3 when sigma_s / sigma_r is not a
// whole finite number, else the status of filter_dt_int_opt. The first and
// last arguments are not read.
RYX_EXPORT int filter_dt(void* reserved, StruMemPool* pool, KImage& img, float sigma_s, float sigma_r,
                         int iterations, StruDtData* share, int flag);
// 0; 3 for a null share record or an image without a plane; 5 when a share
// image cannot be created (the image is then unchanged). Radius 20.
RYX_EXPORT int filter_dt_int_opt(void* reserved, StruMemPool* pool, KImage& img, float sigma_s, float sigma_r,
                                 int iterations, StruDtData* share, int flag);
// One iteration in place on the 8-bit image: horizontal pass into the
// transposed work image (h x w, 16-bit), vertical pass back into the image.
// Does nothing when a plane is missing or a size does not fit.
RYX_EXPORT void TransformedDomainBoxFilter_int_opt(KImage& img, KImage& imgTrans, KImage& horzCoord,
                                                   KImage& vertCoord, int radius);
// dst(row j, col i) = src(row i, col j) for 16-bit elements; 3 when a plane
// is missing, the formats differ, the elements are not 16-bit or dst is too
// small, else 0.
RYX_EXPORT int tranform_s16_opt(KImage& src, KImage& dst);

// Textbook form with its own work images and the classic radius schedule.
// 0; 3 for an image without a plane; 5 when a work image cannot be created.
RYX_EXPORT int filter_dt_int(void* reserved, KImage& img, float sigma_s, float sigma_r, int iterations);
// One horizontal pass on 16-bit samples, written transposed (16-bit).
RYX_EXPORT void TransformedDomainBoxFilter_int(KImage& src, KImage& dstTrans, KImage& coord, int radius);
// The same pass on floats (4-byte elements: source, destination, coordinates).
RYX_EXPORT void TransformedDomainBoxFilter(KImage& src, KImage& dstTrans, KImage& coord, float radius);
// Scalar transpose of elements of the format's size; 3 when the formats
// differ, a plane is missing or dst is too small, else 0.
RYX_EXPORT int tranform(KImage& src, KImage& dst);

// Kernels with a scalar and a NEON form (internal; the tests compare them).
namespace ryxdt {

// out[i] = (int16) trunc(fma(ratio, |cur[i] - prev[i]|, 1)), the float to int
// conversion saturating to 32 bits (NaN gives 0), then the low 16 bits.
void absDiffRow_C(const uint8_t* cur, const uint8_t* prev, int16_t* out, int n, float ratio);
// dst(j, i) = src(i, j) for one 4x4 block of 16-bit elements; strides in bytes.
void transpose4x4S16_C(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride);
// Whole transpose of a w x h 16-bit source, 4x4 blocks first.
void tranform_s16_opt_C(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride);
#if defined(RYX_NEON)
void absDiffRow_NEON(const uint8_t* cur, const uint8_t* prev, int16_t* out, int n, float ratio);
void transpose4x4S16_NEON(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride);
void tranform_s16_opt_NEON(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride);
#endif
void absDiffRow(const uint8_t* cur, const uint8_t* prev, int16_t* out, int n, float ratio);

}  // namespace ryxdt
