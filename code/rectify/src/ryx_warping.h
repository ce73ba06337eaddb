// Projective warps of the 8-bit pair for mounting angles that are not
// multiples of 90 degrees: the rectifying warp of both planes and the warp of
// the depth plane back into the main camera's geometry.
//
// Matrices here are nine doubles row by row that map a destination pixel to
// its source position. A destination starts as zeros and a pixel value 0
// means "no data". Each warp finds a rectangle inside the valid area of the
// destination, warps the four strips around it and then the rectangle in four
// bands; on the engine's thread pool each phase is one batch, on a job pool
// the bands are four jobs. Every source read is bounds-checked: positions
// outside the source, or not a number, leave their pixel 0.
#pragma once

#include <cstdint>

#include "ryx_export.h"
#include "ryx_homography.h"
#include "ryx_kimage.h"
#include "ryx_simd.h"
#include "ryx_warp.h"

class ryxCvVer_3_0_2301_KuzoThreadPool;

// Band of the job-pool form. The bounds are the destination size limited to
// the source size; reads stay inside them.
struct StruWarpBand {
  int32_t iDstStride;
  const double* pM;
  int32_t iFirstCol;
  int32_t iFirstRow;
  int32_t iEndCol;  // excluded
  int32_t iEndRow;  // excluded
  int32_t iBoundWidth;
  int32_t iBoundHeight;
  int32_t iSrcStride;
  const uint8_t* pSrc;
  uint8_t* pDst;
};

// Record of ryxwarp_thread.
struct StruWarpThreadArg {
  const KImage* pSrc;
  StruWarpMatSize size;
  const double* pMatrix;
  KImage* pDst;
  int32_t iParts;
  int32_t iIndex;
};

// Rectifies both planes (w x h each). HL and HR map source to destination;
// an HL whose inverse is the identity within 2^-52 copies the main plane.
// 0, 3 (null plane, size below 1), 5 (working homography), or the warp's code;
// a failed main warp is returned before the auxiliary plane is touched.
RYX_EXPORT int warping_dual_tilt(const uint8_t* srcL, uint8_t* dstL, const uint8_t* srcR, uint8_t* dstR, int w, int h,
                                 ryxRectifBase::Homography HL, ryxRectifBase::Homography HR,
                                 ryxCvVer_3_0_2301_KuzoThreadPool* pool);
// The same on the job-pool warp.
RYX_EXPORT int warping_dual(const uint8_t* srcL, uint8_t* dstL, const uint8_t* srcR, uint8_t* dstR, int w, int h,
                            ryxRectifBase::Homography HL, ryxRectifBase::Homography HR);
// Warps the depth plane with Hm as given (already destination to source):
// nearest sampling on the pool; the job-pool form samples bilinearly.
RYX_EXPORT int warping_left_inv_tilt(const uint8_t* src, uint8_t* dst, int w, int h, ryxRectifBase::Homography Hm,
                                     ryxCvVer_3_0_2301_KuzoThreadPool* pool);
RYX_EXPORT int warping_left_inv(const uint8_t* src, uint8_t* dst, int w, int h, ryxRectifBase::Homography Hm);

// The warp on the engine's pool. borderMode 0 leaves strip pixels that fall
// outside unwritten, any other value reflects them; interp 0 bilinear, 1
// nearest, others write nothing. Without a usable pool the batches run on the
// calling thread with the same result. 0, 3 or 5.
RYX_EXPORT int warping_process_tilt(const uint8_t* src, int srcW, int srcH, const double* M, int dstW, int dstH,
                                    uint8_t* dst, int borderMode, int interp, ryxCvVer_3_0_2301_KuzoThreadPool* pool);
// The same warp, always bilinear, strips reflected and bands on a pinned
// job pool of four threads (or the calling thread when none starts). 0, 3, 5.
RYX_EXPORT int warping_process(const uint8_t* src, int srcW, int srcH, const double* M, int dstW, int dstH,
                               uint8_t* dst);

// Strip pixels: rows [firstRow, endRow) and columns [firstCol, endCol), bounds
// bw x bh for the border test and the reflection; the source is srcW wide.
RYX_EXPORT void warping_process_border(int dstStride, int firstRow, int endRow, int firstCol, int endCol,
                                       int borderMode, int interp, int srcW, int srcH, int bw, int bh,
                                       const uint8_t* src, uint8_t* dst, const double* M);
// Band pixels of the pool form: valid positions lie strictly inside bw x bh;
// a bilinear sample beside a zero source pixel takes its nearest neighbour.
RYX_EXPORT void task_warpping_tilt(const double* M, int firstCol, int firstRow, int endCol, int endRow, int dstStride,
                                   int srcStride, int bw, int bh, int interp, uint8_t* dst, const uint8_t* src);
// Band pixels of the job-pool form (a StruWarpBand). Returns null.
RYX_EXPORT void* task_warpping(void* band);

// Runs ryxWarpPerspectivePart on a StruWarpThreadArg with bilinear sampling;
// 3 for a null record.
RYX_EXPORT int ryxwarp_thread(void* arg);
// Maps (a, b), both first rounded to single precision, in double precision.
RYX_EXPORT void inv_mul_in(const double* M, double a, double b, double* x, double* y, int, int);
// The maps of (a + k, b), k = 0..3, stored as floats.
RYX_EXPORT void inv_mul4_in(const double* M, double a, double b, float* x, float* y, int, int);

// ---- internals, exposed for the tests -------------------------------------------

// The rectangle inside the valid area, right and bottom excluded, clamped so
// that 0 <= left <= right <= W and 0 <= top <= bottom <= H.
struct StruTiltRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
StruTiltRect ryxTiltInnerRect(const double* M, int W, int H);

// Strip rows with a chosen reflection: none (outside stays unwritten),
// reflect (a folded coordinate of exactly 0 stays unwritten) or reflect all
// (the job-pool form). The source is srcW wide; a destination index at or
// above srcW * srcH is not written.
enum RyxStripFold { RYX_FOLD_NONE = 0, RYX_FOLD_REFLECT = 1, RYX_FOLD_ALL = 2 };
struct StruWarpStripJob {
  const uint8_t* pSrc;
  uint8_t* pDst;
  const double* pM;
  int32_t iDstStride;
  int32_t iFirstRow;
  int32_t iEndRow;
  int32_t iFirstCol;
  int32_t iEndCol;
  int32_t iFold;
  int32_t iInterp;
  int32_t iSrcW;
  int32_t iSrcH;
  int32_t iBoundW;
  int32_t iBoundH;
};
void ryxWarpStripRows(const StruWarpStripJob& job);

// Scalar and vector twins of the row kernels; they give identical results.
void warping_process_border_C(int dstStride, int firstRow, int endRow, int firstCol, int endCol, int borderMode,
                              int interp, int srcW, int srcH, int bw, int bh, const uint8_t* src, uint8_t* dst,
                              const double* M);
void task_warpping_tilt_C(const double* M, int firstCol, int firstRow, int endCol, int endRow, int dstStride,
                          int srcStride, int bw, int bh, int interp, uint8_t* dst, const uint8_t* src);
void* task_warpping_C(void* band);
void ryxWarpStripRows_C(const StruWarpStripJob& job);
#if defined(RYX_NEON)
void warping_process_border_NEON(int dstStride, int firstRow, int endRow, int firstCol, int endCol, int borderMode,
                                 int interp, int srcW, int srcH, int bw, int bh, const uint8_t* src, uint8_t* dst,
                                 const double* M);
void task_warpping_tilt_NEON(const double* M, int firstCol, int firstRow, int endCol, int endRow, int dstStride,
                             int srcStride, int bw, int bh, int interp, uint8_t* dst, const uint8_t* src);
void* task_warpping_NEON(void* band);
void ryxWarpStripRows_NEON(const StruWarpStripJob& job);
#endif
