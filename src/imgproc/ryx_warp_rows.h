// Row kernels of the tiled perspective warp.
//
// A destination row of a tile maps to a straight line through the source:
// pixel x = xs + k reads the source at (x + ox + k*dx, y + oy + k*dy). The
// kernels never check bounds; the warp driver hands a row over only when every
// position it needs lies inside the plane it passes (the image itself, or a
// mirrored crop of it whose origin (cx, cy) is subtracted from the positions).
//
// Every kernel with a NEON form exists as name_C (always compiled) and
// name_NEON (aarch64 only); the plain name picks one at build time. Both
// follow the same per-pixel arithmetic, so they agree bit for bit.
#pragma once

#include <cstdint>

#include "ryx_simd.h"

// Cubic convolution weights (A = -0.75) for the taps at distances 1 + x, x,
// 1 - x and 2 - x, x = i / 1024, i = 0..1024, each rounded to six decimals.
extern const float ryxWarpCubicTable[1025][4];

// --- row entries -------------------------------------------------------------
// 8-bit plane (gray, and the luma of 4:2:0 images on even rows).
void ryxWarpRow_u8(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe, int cx, float ox,
                   float oy, float dx, float dy, int cy);
// Odd rows of two-plane 4:2:0 images: the luma row and the chroma row y / 2.
void ryxWarpRow_yuv420sp(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY, uint8_t* dstRowUV,
                         int32_t strideY, int32_t strideUV, int y, int xs, float ox, float oy, float dx, float dy,
                         int xe, int cx, int cy);
// Four 16-bit channels per pixel; stride in 16-bit units; interp 0 bilinear,
// else bicubic.
void ryxWarpRow_u16c4(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe, int cx,
                      float ox, float oy, float dx, float dy, int cy, int interp);

void ryxWarpRow_u8_C(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe, int cx, float ox,
                     float oy, float dx, float dy, int cy);
void ryxWarpRow_yuv420sp_C(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY, uint8_t* dstRowUV,
                           int32_t strideY, int32_t strideUV, int y, int xs, float ox, float oy, float dx, float dy,
                           int xe, int cx, int cy);
void ryxWarpRow_u16c4_C(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe, int cx,
                        float ox, float oy, float dx, float dy, int cy, int interp);

// --- span kernels --------------------------------------------------------------
// One piece [x0, x1) of constant integer offsets; src points at the source
// pixel read (with its right and lower neighbours) by column x0; qx, qy are the
// offsets of pixel x0.
void ryxWarpSpanBilinear_u8(const uint8_t* src, int32_t stride, uint8_t* dstRow, int x0, int x1, float qx, float qy,
                            float dx, float dy);
void ryxWarpSpanBilinear_u16c4(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1, float qx,
                               float qy, float dx, float dy);
void ryxWarpSpanBicubic_u16c4(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1, float qx,
                              float qy, float dx, float dy);

void ryxWarpSpanBilinear_u8_C(const uint8_t* src, int32_t stride, uint8_t* dstRow, int x0, int x1, float qx,
                              float qy, float dx, float dy);
void ryxWarpSpanBilinear_u16c4_C(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1, float qx,
                                 float qy, float dx, float dy);
void ryxWarpSpanBicubic_u16c4_C(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1, float qx,
                                float qy, float dx, float dy);

// --- gather kernels (any row, pixel by pixel; row arguments unchanged) -------------
void ryxWarpRowGatherBilinear_u8(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe, int cx,
                                 float ox, float oy, float dx, float dy, int cy);
void ryxWarpRowGatherBilinear_yuv420sp(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY,
                                       uint8_t* dstRowUV, int32_t strideY, int32_t strideUV, int y, int xs, float ox,
                                       float oy, float dx, float dy, int xe, int cx, int cy);
void ryxWarpRowGatherBilinear_u16c4(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe,
                                    int cx, float ox, float oy, float dx, float dy, int cy, int interp);
// Scalar only; rows with interp 0 go to the bilinear gather.
void ryxWarpRowGatherBicubic_u16c4(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe,
                                   int cx, float ox, float oy, float dx, float dy, int cy, int interp);

void ryxWarpRowGatherBilinear_u8_C(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe,
                                   int cx, float ox, float oy, float dx, float dy, int cy);
void ryxWarpRowGatherBilinear_yuv420sp_C(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY,
                                         uint8_t* dstRowUV, int32_t strideY, int32_t strideUV, int y, int xs,
                                         float ox, float oy, float dx, float dy, int xe, int cx, int cy);
void ryxWarpRowGatherBilinear_u16c4_C(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe,
                                      int cx, float ox, float oy, float dx, float dy, int cy, int interp);

#if defined(RYX_NEON)
void ryxWarpRow_u8_NEON(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe, int cx,
                        float ox, float oy, float dx, float dy, int cy);
void ryxWarpRow_yuv420sp_NEON(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY, uint8_t* dstRowUV,
                              int32_t strideY, int32_t strideUV, int y, int xs, float ox, float oy, float dx,
                              float dy, int xe, int cx, int cy);
void ryxWarpRow_u16c4_NEON(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe, int cx,
                           float ox, float oy, float dx, float dy, int cy, int interp);
void ryxWarpSpanBilinear_u8_NEON(const uint8_t* src, int32_t stride, uint8_t* dstRow, int x0, int x1, float qx,
                                 float qy, float dx, float dy);
void ryxWarpSpanBilinear_u16c4_NEON(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1,
                                    float qx, float qy, float dx, float dy);
void ryxWarpSpanBicubic_u16c4_NEON(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1, float qx,
                                   float qy, float dx, float dy);
void ryxWarpRowGatherBilinear_u8_NEON(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe,
                                      int cx, float ox, float oy, float dx, float dy, int cy);
void ryxWarpRowGatherBilinear_yuv420sp_NEON(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY,
                                            uint8_t* dstRowUV, int32_t strideY, int32_t strideUV, int y, int xs,
                                            float ox, float oy, float dx, float dy, int xe, int cx, int cy);
void ryxWarpRowGatherBilinear_u16c4_NEON(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs,
                                         int xe, int cx, float ox, float oy, float dx, float dy, int cy, int interp);
#endif
