// Square box means with replicated edges, by running sums: the cost per pixel
// does not depend on the radius. Each output is the mean of the (2r+1)^2
// window centred on it, rounded to nearest.
//
// The running-sum accumulator holds W + 2r + 101 unsigned 32-bit entries
// (entry 0 stays 0, the tail is slack for vector stores). Entry k holds, summed
// over the rows in the vertical window, the sum of the first k samples of each
// row extended by r copies of its first and last sample. The sums may wrap:
// only differences of entries are used, and a window sum always fits in 31 bits
// within the radius limits, so modular arithmetic gives the exact result.
#pragma once

#include <cstdint>

#include "ryx_kimage.h"
#include "ryx_simd.h"

// 8-bit gray (code 9). Status: 0 done, 3 bad argument, 4 image too small for
// the radius or radius too large, 5 accumulator allocation failed.
int ryxBoxBlur(const KImage* src, KImage* dst, int r);
// Writes destination rows [rowStart, rowEnd) only.
int ryxBoxBlurRows(const KImage* src, KImage* dst, int r, int rowStart, int rowEnd);
// The 8-bit plane kernel: allocates the accumulator and blurs the row band.
int ryxBoxBlurPlane_u8(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride,
                       int rowStart, int rowEnd, int r);

// Entries of the accumulator for width w and radius r.
int ryxBoxBlurAccLen(int width, int r);
// 2^31 / (2r+1)^2, truncated.
uint32_t ryxBoxBlurReciprocal(int r);

// Adds one extended row's prefix sums to the accumulator.
void ryxBoxBlurAddRow_u8(uint32_t* acc, const uint8_t* row, int width, int r);
// Adds the prefix sums of (incoming - outgoing) over the extended rows.
void ryxBoxBlurSlideRow_u8(uint32_t* acc, const uint8_t* in, const uint8_t* out, int width, int r);

// Band kernels over a caller-provided accumulator of ryxBoxBlurAccLen entries
// (cleared here). Strides in bytes. They allocate nothing.
void ryxBoxBlurKernel_u8(uint32_t* acc, const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                         int dstStride, int rowStart, int rowEnd, int r);
void ryxBoxBlurKernel_u16(uint32_t* acc, const uint16_t* src, int width, int height, int srcStride, uint16_t* dst,
                          int dstStride, int rowStart, int rowEnd, int r);
void ryxBoxBlurKernel_s16(uint32_t* acc, const int16_t* src, int width, int height, int srcStride, int16_t* dst,
                          int dstStride, int rowStart, int rowEnd, int r);

// Scalar and vector twins; identical results, the names above dispatch.
void ryxBoxBlurAddRow_u8_C(uint32_t* acc, const uint8_t* row, int width, int r);
void ryxBoxBlurSlideRow_u8_C(uint32_t* acc, const uint8_t* in, const uint8_t* out, int width, int r);
void ryxBoxBlurKernel_u8_C(uint32_t* acc, const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                           int dstStride, int rowStart, int rowEnd, int r);
void ryxBoxBlurKernel_u16_C(uint32_t* acc, const uint16_t* src, int width, int height, int srcStride,
                            uint16_t* dst, int dstStride, int rowStart, int rowEnd, int r);
void ryxBoxBlurKernel_s16_C(uint32_t* acc, const int16_t* src, int width, int height, int srcStride, int16_t* dst,
                            int dstStride, int rowStart, int rowEnd, int r);
#if defined(RYX_NEON)
void ryxBoxBlurAddRow_u8_NEON(uint32_t* acc, const uint8_t* row, int width, int r);
void ryxBoxBlurSlideRow_u8_NEON(uint32_t* acc, const uint8_t* in, const uint8_t* out, int width, int r);
void ryxBoxBlurKernel_u8_NEON(uint32_t* acc, const uint8_t* src, int width, int height, int srcStride,
                              uint8_t* dst, int dstStride, int rowStart, int rowEnd, int r);
void ryxBoxBlurKernel_u16_NEON(uint32_t* acc, const uint16_t* src, int width, int height, int srcStride,
                               uint16_t* dst, int dstStride, int rowStart, int rowEnd, int r);
void ryxBoxBlurKernel_s16_NEON(uint32_t* acc, const int16_t* src, int width, int height, int srcStride,
                               int16_t* dst, int dstStride, int rowStart, int rowEnd, int r);
#endif
