// Resize of two-plane 4:2:0 images (formats 17, 18 and 8193, 8194) and the
// plane kernels of its exact ratios, built on the rules of the exact-ratio
// kernels (ryx_resize_bilinear.h).
#pragma once

#include <cstdint>

#include "ryx_kimage.h"
#include "ryx_simd.h"

// Formats 17, 18: exact 1/4, 1/2, 2, 4 paths for luma and chroma alike,
// otherwise bilinear luma and nearest chroma pairs. F, E are luma rows.
int ryxResizeYuv420sp_u8(const KImage* src, KImage* dst, int F, int E);
// Formats 8193, 8194: 16-bit samples.
int ryxResizeYuv420sp_u16(const KImage* src, KImage* dst, int F, int E);

// Plane kernels. The luma ones take the luma width W; the chroma ones take
// the luma width W as well and work on W / 2 interleaved pairs per row.
void ryxResizeHalfLuma_u8(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeQuarterLuma_u8(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfChroma_u8(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeQuarterChroma_u8(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeQuarterLuma_u8_C(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfChroma_u8_C(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeQuarterChroma_u8_C(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
#if defined(RYX_NEON)
void ryxResizeQuarterLuma_u8_NEON(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfChroma_u8_NEON(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeQuarterChroma_u8_NEON(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
#endif
// x2 and x4 of one 8-bit plane (W x H source) over destination rows [F, E).
// The luma form runs its pair rows through ryxResizeDoubleLumaPair_u8: in
// ryxResizeDoubleBlock_u8 blocks finished by ryxResizeDoubleBlockEdge_u8 where
// NEON is there (rows of at least 8), the scalar pair rule otherwise.
void ryxResizeDoubleLumaPair_u8(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W);
void ryxResizeDoubleLumaPair_u8_C(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W);
#if defined(RYX_NEON)
void ryxResizeDoubleLumaPair_u8_NEON(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W);
#endif
void ryxResizeDoubleLuma_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E);
void ryxResizeDoublePlane_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E);
void ryxResizeQuadPlane_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E);
// The same rules per sample kind of a chroma plane of Wc pairs x Hc rows,
// over destination chroma rows [F, E), two source rows at a time through
// small work images: 0, or 5 when the work memory cannot be had.
int ryxResizeDoubleChroma_u8(const uint8_t* src, uint8_t* dst, int Wc, int Hc, int ss, int ds, int F, int E);
int ryxResizeQuadChroma_u8(const uint8_t* src, uint8_t* dst, int Wc, int Hc, int ss, int ds, int F, int E);
