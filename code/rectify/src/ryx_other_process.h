// 8-bit plane helpers beside the calibration code: in-place mirroring and
// transposition, the orientation step of the self-calibration pass, and a
// family of gray downscalers (area means, one- and two-job forms).
//
// Planes are dense (row stride = width) unless a stride argument is named.
// The downscalers return 0, or 3 for a null plane, a size below 1, a stride
// shorter than the width or an enlargement (nothing is written then).
#pragma once

#include <cstdint>

#include "ryx_export.h"

// Mirrors every row in place (pixel j with pixel width - 1 - j).
RYX_EXPORT void flip_imp(void* unused, uint8_t* plane, int width, int height);
// Mirrors the plane top to bottom in place (row i with row height - 1 - i).
RYX_EXPORT void flip_impx(void* unused, uint8_t* plane, int width, int height);
// dst[j * height + i] = src[i * width + j]: dst is height wide, width tall.
RYX_EXPORT void tranpos_img(const uint8_t* src, uint8_t* dst, int width, int height);

// Size after rotation_img: (height, width) for orientations 2 and 3, else
// (width, height). Returns 0.
RYX_EXPORT int rotation_img_msg(int width, int height, int& outWidth, int& outHeight, int orientation);
// Applies one orientation to both planes (each width x height):
// 0 nothing; 1 rows mirrored; 2 a quarter turn (source (x, y) lands at
// (y, width - 1 - x)); 3 transposed. Orientations 2 and 3 go through the
// scratch plane (width x height bytes). Any other orientation changes
// nothing and leaves the size outputs unwritten. 0, or 3 for a null plane,
// a size below 1, or a null scratch plane for orientations 2 and 3.
RYX_EXPORT int rotation_img(uint8_t* planeA, uint8_t* planeB, uint8_t* scratch, int width, int height, int& outWidth,
                            int& outHeight, int orientation);

// Bilinear on the low byte of each 32-bit element (stride in elements),
// truncated into the dense 32-bit destination.
RYX_EXPORT int resizeBilinearGray(const uint32_t* src, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                                  int dstHeight, uint32_t* dst);
// Area means limited to 255. With whole factors every destination pixel is
// its block's truncated mean; otherwise the last destination row and column
// are not written.
RYX_EXPORT int resizeBilinearGray_OPTS(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                                       int dstHeight, uint8_t* dst);
// The same on 32-bit samples (stride in elements).
RYX_EXPORT int resizeBilinearGray_OPT(const uint32_t* src, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                                      int dstHeight, uint32_t* dst);

// One job of the two-job downscalers: destination rows [firstRow, endRow).
struct StruResizeGrayJob {
  const uint8_t* pSrc;
  int32_t iSrcWidth;
  int32_t iSrcHeight;
  int32_t iStride;
  int32_t iDstWidth;
  int32_t iDstHeight;
  uint8_t* pDst;
  int32_t iFirstRow;
  int32_t iEndRow;
  float fFactorX;
  float fFactorY;
  int32_t iWholeX;
  int32_t iWholeY;
  float fArea;  // block area the fixed-point weights were tabled for
  float fFrac;  // fractional part of the factor, both axes
};

// Area mean in 12-bit fixed point over the job's rows (job of
// resizeBilinearGray_OPT_ARM); the last destination row and column average
// the source pixels that remain. Returns null.
RYX_EXPORT void* resize_inner(void* job);
// resizeBilinearGray_OPTS over the job's rows only. Returns null.
RYX_EXPORT void* resize_inner_thread(void* job);

// Fixed-point area shrink, tabled for sources 4032 x 3024 and 2592 x 1944
// only (3 for any other width or a shorter source), on two jobs.
RYX_EXPORT int resizeBilinearGray_OPT_ARM(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                                          int dstHeight, uint8_t* dst);
// resizeBilinearGray_OPTS with its rows split over two jobs.
RYX_EXPORT int resizeBilinearGray_OPTS_THREAD(const uint8_t* src, int srcWidth, int srcHeight, int srcStride,
                                              int dstWidth, int dstHeight, uint8_t* dst);
