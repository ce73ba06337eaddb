// Fast guided filter of 8-bit images: q = a * I + b locally, with a and b
// fitted on a grid s times coarser than the image and averaged there, so only
// the final linear map runs at full resolution. Three forms: fixed point
// (the one the depth output uses), floating point, and a packed colour guide.
//
// Status codes: 0 done (also after a fallback copy or for an empty image),
// 3 bad argument or size mismatch, 4 unsupported formats or a coarse grid too
// small for the windows, 5 allocation failure.
#pragma once

#include <cstdint>

#include "ryx_kimage.h"
#include "ryx_simd.h"

// Entry. r: radius in image pixels, s: subsampling, mode 1 floating point,
// 2 fixed point guided by the guide alone, anything else fixed point. eps
// refers to intensities in [0, 1]. The output may be the input image.
int ryxFastGuidedFilter(const KImage* guide, const KImage* p, KImage* q, int r, int s, int mode, float eps);

// Fixed-point form on 8-bit planes (strides in bytes); eps already scaled by
// 255^2. With selfGuided the input plane is not read and the guide is its own
// input.
int ryxFastGuidedFilterFixed(const uint8_t* guide, const uint8_t* p, uint8_t* q, int width, int height,
                             int guideStride, int pStride, int qStride, float eps, int r, int s, bool selfGuided);

// Q7 box means with radius U over the coarse grid, rows [rowStart, rowEnd):
// in (code 9) -> out (code 24); x * y (code 9 each) -> out (code 23). Rows
// and columns are mirrored without repeating the edge, except that the row
// below the last stands for the last row.
int ryxGuidedBoxMean_u8(const KImage* in, KImage* out, int U, int rowStart, int rowEnd);
int ryxGuidedBoxMeanProduct_u8(const KImage* x, const KImage* y, KImage* out, int U, int rowStart, int rowEnd);
// Adds the prefix sums of one row mirrored by U samples on both sides:
// acc[k + 1] += sum of the first k + 1 extended samples, k < width + 2U.
void ryxGuidedAddRowSums_u8(uint32_t* acc, const uint8_t* row, int width, int U);

// Bilinear tables from a source of sw x sh to a destination of dw x dh: for
// each destination column (row) the first source index of its pair and the
// two Q8 weights.
struct StruGuidedCoeff {
  int16_t* colWeights;  // 2 * dw
  int32_t* colIndex;    // dw
  int16_t* rowWeights;  // 2 * dh
  int32_t* rowIndex;    // dh
};
void ryxGuidedCoeffTable(int srcWidth, int srcHeight, int dstWidth, int dstHeight, StruGuidedCoeff* table);

// Bilinear resize of `count` signed 16-bit planes sharing their sizes and
// strides (bytes). 0, 3 for bad sizes, 5 when the work block cannot be had.
int ryxGuidedResizePlanes_s16(const int16_t* const* src, int count, int16_t* const* dst, int srcWidth,
                              int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStride);

// ---- floating-point and colour-guide forms ---------------------------------

// Both fit on the coarse grid in single precision over windows of side r / s
// and return 0, 4 (coarse grid no larger than the window) or 5.
int ryxFastGuidedFilterFloat(const uint8_t* guide, const uint8_t* p, uint8_t* q, int width, int height,
                             int guideStride, int pStride, int qStride, float eps, int r, int s);
int ryxFastGuidedFilterColor(const uint8_t* const guide[3], const uint8_t* p, uint8_t* q, int width, int height,
                             int guideStride, int pStride, float eps, int qStride, int r, int s);

// Colour bytes of a packed guide (codes 1, 2, 4, 6, 7) into three planes of
// row length width.
void ryxGuidedSplitChannels_u8(const KImage* colour, uint8_t* const planes[3]);
// Bilinear resize of `count` 8-bit planes, each source with its own stride.
// 0, 3 for bad sizes, 5 when a work block cannot be had.
int ryxGuidedResizePlanes_u8(const uint8_t* const* src, int count, uint8_t* const* dst, int srcWidth,
                             int srcHeight, const int* srcStrides, int dstWidth, int dstHeight, int dstStride);
// Fill n columns left and right and n rows above and below by mirroring
// without repeating the edge (x[-j] = x[j]). Strides in bytes; n < size.
void ryxGuidedMirrorBorders_u8(uint8_t* plane, int width, int height, int stride, int n);
void ryxGuidedMirrorBorders_f32(float* plane, int width, int height, int stride, int n);
void ryxGuidedMirrorBorders_s16(int16_t* plane, int width, int height, int stride, int n);
// Integer sums over the window of side `window` reaching window / 2 samples
// before and (window - 1) / 2 after each pixel, for `rows` rows of a padded
// plane (the borders must be filled). Output strides in bytes.
void ryxGuidedBoxSumsSq_u8(const uint8_t* plane, int width, int rows, int stride, int window, int32_t* sum,
                           int32_t* sumSq, int sumStride);
void ryxGuidedBoxSums_u8(const uint8_t* plane, int width, int rows, int stride, int window, int32_t* scratch,
                         int32_t* sum, int sumStride);
void ryxGuidedBoxSumsProduct_u8(const uint8_t* x, const uint8_t* y, int width, int rows, int stride, int window,
                                int32_t* scratch, int32_t* sum, int sumStride);
// Float window means (same windows) of a padded plane: column sums top to
// bottom into the scratch row, then row sums left to right, times the refined
// reciprocal of the divisor.
void ryxGuidedBoxMean_f32(const float* plane, int width, int rows, int stride, float* scratch, int window,
                          float divisor, float* out, int outStride);
// Running-sum mean with replicated edges over the odd side 2 * ((window - 1) / 2) + 1:
// (S * (2^31 / k^2) + 2^30) >> 31. 0; 3 for bad arguments; 5 when the
// accumulator cannot be had (the output is then left as it was).
int ryxGuidedBoxMean_s16(const int16_t* plane, int width, int height, int stride, int window, int16_t* out,
                         int outStride);

// ---- kernels with a scalar and a NEON form (the tests compare them) ---------
namespace ryxgf {

// The hardware reciprocal estimate of single-precision values (8 bits), as
// the instruction defines it with flush-to-zero off and round to nearest, and
// the Newton-Raphson step factor 2 - d * e, fused: the library's emulation
// (ryx_recip_estimate.h), used on every target so that the scalar fit
// matches the vector one.
float recipEstimate(float x);
float recipStep(float d, float e);
// Estimate refined by two steps.
float recipRefined(float d);

// One row of the fixed-point fit: means in Q7 -> a (Q11) and b. Groups of
// four pixels use the refined reciprocal, the rest of the row divides.
void fitRow_C(const uint16_t* mI, const uint32_t* mII, const uint16_t* mP, const uint32_t* mIP, int16_t* a,
              int16_t* b, int n, float epsTerm);
// q = clamp(b + ((a * I + 1024) >> 11), 0, 255).
void outputRow_C(const int16_t* a, const int16_t* b, const uint8_t* guide, uint8_t* q, int n);
// One row of the floating-point fit: window sums -> a and b * O.
void floatFitRow_C(const int32_t* sI, const int32_t* sII, const int32_t* sP, const int32_t* sIP, float* a,
                   float* bO, int n, float O, float epsO);
#if defined(RYX_NEON)
void fitRow_NEON(const uint16_t* mI, const uint32_t* mII, const uint16_t* mP, const uint32_t* mIP, int16_t* a,
                 int16_t* b, int n, float epsTerm);
void outputRow_NEON(const int16_t* a, const int16_t* b, const uint8_t* guide, uint8_t* q, int n);
void floatFitRow_NEON(const int32_t* sI, const int32_t* sII, const int32_t* sP, const int32_t* sIP, float* a,
                      float* bO, int n, float O, float epsO);
#endif
void fitRow(const uint16_t* mI, const uint32_t* mII, const uint16_t* mP, const uint32_t* mIP, int16_t* a,
            int16_t* b, int n, float epsTerm);
void outputRow(const int16_t* a, const int16_t* b, const uint8_t* guide, uint8_t* q, int n);
void floatFitRow(const int32_t* sI, const int32_t* sII, const int32_t* sP, const int32_t* sIP, float* a, float* bO,
                 int n, float O, float epsO);

// x4 enlargement of one line with the edge repeated: output 4X + j sits at
// X + (2j - 3) / 8, weights 3:5, 1:7 toward X - 1 and 7:1, 5:3 toward X + 1,
// each (w0 * x0 + w1 * x1 + 4) >> 3.
void interpX4Line(const int16_t* src, int n, int16_t* dst);
// The same weights between rows: out[j] (j = 0..3) from the rows above, at
// and below the coarse row, n values each.
void interpX4Rows(const int16_t* prev, const int16_t* cur, const int16_t* next, int n, int16_t* const out[4]);

// Float-to-int32 as the vector conversion does it: toward zero, saturating,
// NaN to 0.
int32_t cvtS32(float v);

}  // namespace ryxgf
