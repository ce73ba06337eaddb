// Lens distortion of the camera pair: forward and inverse per-pixel maps of
// the rational lens model, the distortion lookup table, the 8-bit remaps
// that consume the maps, three whole-image processes and 3x3 helpers.
//
// K is a camera matrix of nine row-major doubles (fx, skew, cx; ., fy, cy;
// ., ., .), D a distortion vector k1, k2, p1, p2, k3, k4, k5, k6. Maps and
// planes are W x H, row-major without padding. A map gives, for each
// destination pixel, the (column, row) position in the source it samples.
//
// Status: 0 done, 3 bad argument (also a camera matrix whose determinant is
// not finite or at most 1e-4 in magnitude), 5 memory, 18 unusable
// calibration, -1 refused second camera matrix.
#pragma once

#include <cstdint>

#include "ryx_export.h"
#include "ryx_simd.h"

// Destination undistorted, source distorted. The last argument is not read.
RYX_EXPORT int ryx_cal_distortion_map(const double* K, const double* D, float* mapx, float* mapy, int W, int H,
                                      int unused);
// Destination distorted, source undistorted (one correction step); every
// value lies within 0..W-1 and 0..H-1. The int argument is not read.
RYX_EXPORT int ryx_cal_invdistortion_map(int W, int H, const double* K, const double* D, int unused, float* mapx,
                                         float* mapy);

// Bilinear remap of rows [rowStart, rowEnd); 0 outside 0 <= x < W-1,
// 0 <= y < H-1 (also for non-finite positions).
RYX_EXPORT int ryx_remap_bilinear_u8_bilinear(const uint8_t* src, uint8_t* dst, const float* mapx, const float* mapy,
                                              int rowStart, int rowEnd, int W, int H);
// Its scalar and NEON twins (bit-identical; hidden).
int ryx_remap_bilinear_u8_bilinear_C(const uint8_t* src, uint8_t* dst, const float* mapx, const float* mapy,
                                     int rowStart, int rowEnd, int W, int H);
#if defined(RYX_NEON)
int ryx_remap_bilinear_u8_bilinear_NEON(const uint8_t* src, uint8_t* dst, const float* mapx, const float* mapy,
                                        int rowStart, int rowEnd, int W, int H);
#endif
// Remap in which a zero pixel means no data: next to one, the nearest
// neighbour's value is taken. Outside 1 <= x < W-1, 1 <= y < H-1 the pixel is
// 1 when outsideMode is 1, else 0.
RYX_EXPORT int ryx_remapback_bilinear_u8_bilinear(const uint8_t* src, uint8_t* dst, const float* mapx,
                                                  const float* mapy, int W, int H, int outsideMode);

// In-place processes of an 8-bit plane.
RYX_EXPORT int undistortion_process(uint8_t* img, int W, int H, const double* K, const double* D);
RYX_EXPORT int distortion_process(uint8_t* img, int W, int H, const double* K, const double* D);
RYX_EXPORT int distortion_undistrotion_process(uint8_t* img, int W, int H, const double* K1, const double* D1,
                                               const double* K2, const double* D2);

// Distortion lookup table of 2 * W * H floats: all x positions, then all y
// positions. Written only on success.
RYX_EXPORT int calc_dist_undist_LUT(float* table, int W, int H, const double* K1, const double* D1, const double* K2,
                                    const double* D2);

RYX_EXPORT double ryx_tof_det3(const double* A);
// out = adj(A) / det(A), with no test of the determinant.
RYX_EXPORT int ryx_tof_inv3(const double* A, double* out);
RYX_EXPORT int ryx_3x3_martix_mul(double* out, const double* A, const double* B);
RYX_EXPORT int ryx_tanpos(const double* A, double* out);
