// Exact-ratio resize kernels (1/2, 1/4, 2, 4) per element type. The resize
// of two-plane 4:2:0 images built on them is in ryx_resize_yuv420.h.
//
// Strides are in bytes for every element type. A kernel that returns int
// gives 0 when it wrote its rows and 4 when it declines (nothing written).
// Range drivers write exactly the destination rows [F, E) they are given;
// the row layout of the enlargements is fixed by the whole image (W x H
// source), so any sub-range gives the rows a whole-image call would give.
#pragma once

#include <cstdint>

#include "ryx_kimage.h"
#include "ryx_simd.h"

// ---- 1/2: (sum of the 2 x 2 block + 2) >> 2 -------------------------------
int ryxResizeHalf_u8(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds, int c);
int ryxResizeHalf_u16(uint16_t* dst, const uint16_t* src, int W, int nSrcRows, int ss, int ds, int c);
int ryxResizeHalf_u16b(uint16_t* dst, const uint16_t* src, int W, int nSrcRows, int ss, int ds, int c);
int ryxResizeHalf_s16(int16_t* dst, const int16_t* src, int W, int nSrcRows, int ss, int ds, int c);
int ryxResizeHalf_s32(int32_t* dst, const int32_t* src, int W, int nSrcRows, int ss, int ds, int c);
int ryxResizeHalf_u32(uint32_t* dst, const uint32_t* src, int W, int nSrcRows, int ss, int ds, int c);
void ryxResizeHalfNeonC1_u8(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfNeonC1_u16(uint16_t* dst, const uint16_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfNeonC1_s16(int16_t* dst, const int16_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfNeonC4_u16(uint16_t* dst, const uint16_t* src, int W, int nSrcRows, int ss, int ds);

// ---- 1/4: mean of the central 2 x 2 of each 4 x 4 block --------------------
// Source plane, destination plane, W, H, strides, destination rows [F, E).
int ryxResizeQuarter_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
int ryxResizeQuarter_u16(const uint16_t* src, uint16_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
int ryxResizeQuarter_u16b(const uint16_t* src, uint16_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
int ryxResizeQuarter_s16(const int16_t* src, int16_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
int ryxResizeQuarter_s32(const int32_t* src, int32_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
int ryxResizeQuarter_u32(const uint32_t* src, uint32_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
void ryxResizeQuarterNeonC1_u8(const uint8_t* src, uint8_t* dst, int W, int ss, int ds, int F, int E);
void ryxResizeQuarterC1_u16(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E);
void ryxResizeQuarterC1_s16(const int16_t* src, int16_t* dst, int W, int ss, int ds, int F, int E);
void ryxResizeQuarterNeonC4_u16(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E);

// ---- x2: 3:1 weights from nested rounding averages --------------------------
void ryxResizeDoubleEdgeRow_u8(const uint8_t* R, uint8_t* out, int W, int c);
void ryxResizeDoubleEdgeRow_u16(const uint16_t* R, uint16_t* out, int W, int c);
void ryxResizeDoubleEdgeRow_u16b(const uint16_t* R, uint16_t* out, int W, int c);
void ryxResizeDoubleEdgeRow_s16(const int16_t* R, int16_t* out, int W, int c);
void ryxResizeDoubleEdgeRow_s32(const int32_t* R, int32_t* out, int W, int c);
void ryxResizeDoubleEdgeRow_u32(const uint32_t* R, uint32_t* out, int W, int c);
// Pair rows from source rows U (above) and L (below); either output may be null.
void ryxResizeDoubleC1_u8(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W);
void ryxResizeDoubleC1_s32(const int32_t* U, const int32_t* L, int32_t* up, int32_t* lo, int W);
void ryxResizeDoubleC3_s32(const int32_t* U, const int32_t* L, int32_t* up, int32_t* lo, int W);
void ryxResizeDoubleC4_s32(const int32_t* U, const int32_t* L, int32_t* up, int32_t* lo, int W);
void ryxResizeDoubleC1_u32(const uint32_t* U, const uint32_t* L, uint32_t* up, uint32_t* lo, int W);
void ryxResizeDoubleC3_u32(const uint32_t* U, const uint32_t* L, uint32_t* up, uint32_t* lo, int W);
void ryxResizeDoubleC4_u32(const uint32_t* U, const uint32_t* L, uint32_t* up, uint32_t* lo, int W);
// Range drivers over destination rows [F, E) of a 2W x 2H destination.
void ryxResizeDoubleRange_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
int ryxResizeDouble_s32(const int32_t* src, int32_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
int ryxResizeDouble_u32(const uint32_t* src, uint32_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
// Whole-image forms, destination rows [F, E) rounded to pairs by the caller.
int ryxResizeDoubleC1_u16(const KImage* src, KImage* dst, int F, int E);
int ryxResizeDoubleC4_u16(const KImage* src, KImage* dst, int F, int E);
// Row kernels: source row R with its upper (Up) and lower (Dn) neighbour
// give destination rows d0 = 2k and d1 = 2k + 1.
void ryxResizeDoubleRowC1_u16(const uint16_t* R, const uint16_t* Up, const uint16_t* Dn, uint16_t* d0,
                              uint16_t* d1, int W);
void ryxResizeDoubleRowC4_u16(const uint16_t* R, const uint16_t* Up, const uint16_t* Dn, uint16_t* d0,
                              uint16_t* d1, int W);

// ---- x4: phases 7:1, 5:3, 3:5, 1:7 in eighths ------------------------------
void ryxResizeQuadEdgeRows_u8(const uint8_t* R, uint8_t* out, int W, int c);
void ryxResizeQuadEdgeRows_s32(const int32_t* R, int32_t* out, int W, int c);
void ryxResizeQuadEdgeRows_u32(const uint32_t* R, uint32_t* out, int W, int c);
void ryxResizeQuadEdgeRows_u16(const uint16_t* R, uint16_t* out, int W, int c);
void ryxResizeQuadEdgeRows_u16b(const uint16_t* R, uint16_t* out, int W, int c);
void ryxResizeQuadEdgeRows_s16(const int16_t* R, int16_t* out, int W, int c);
// Corner columns of pair rows: out[p] (null to skip) gets the two left
// columns from column 0 and the two right ones from column W - 1.
void ryxResizeQuadLeftCols_u8(const uint8_t* P, const uint8_t* Q, uint8_t* const out[4], int W, int c);
void ryxResizeQuadLeftCols_s32(const int32_t* P, const int32_t* Q, int32_t* const out[4], int W, int c);
void ryxResizeQuadLeftCols_u32(const uint32_t* P, const uint32_t* Q, uint32_t* const out[4], int W, int c);
void ryxResizeQuadLeftCols_u16(const uint16_t* P, const uint16_t* Q, uint16_t* const out[4], int W, int c);
void ryxResizeQuadLeftCols_u16b(const uint16_t* P, const uint16_t* Q, uint16_t* const out[4], int W, int c);
void ryxResizeQuadLeftCols_s16(const int16_t* P, const int16_t* Q, int16_t* const out[4], int W, int c);
// The four pair rows of source rows P (above) and Q (below), one channel.
void ryxResizeQuadC1_u8(const uint8_t* P, const uint8_t* Q, uint8_t* const out[4], int W);
void ryxResizeQuadC1_s32(const int32_t* P, const int32_t* Q, int32_t* const out[4], int W);
void ryxResizeQuadC3_s32(const int32_t* P, const int32_t* Q, int32_t* const out[4], int W);
void ryxResizeQuadC4_s32(const int32_t* P, const int32_t* Q, int32_t* const out[4], int W);
void ryxResizeQuadC1_u32(const uint32_t* P, const uint32_t* Q, uint32_t* const out[4], int W);
void ryxResizeQuadC3_u32(const uint32_t* P, const uint32_t* Q, uint32_t* const out[4], int W);
void ryxResizeQuadC4_u32(const uint32_t* P, const uint32_t* Q, uint32_t* const out[4], int W);
// Range drivers over destination rows [F, E) of a 4W x 4H destination.
int ryxResizeQuad_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
int ryxResizeQuad_s32(const int32_t* src, int32_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
int ryxResizeQuad_u32(const uint32_t* src, uint32_t* dst, int W, int H, int ss, int ds, int F, int E, int c);
// Edge rows only (a single source row): destination rows [F, E) of 4W x 4.
void ryxResizeQuadEdgeRange_u8(const uint8_t* src, uint8_t* dst, int W, int ds, int F, int E, int c);
void ryxResizeQuadEdgeRange_u16(const uint16_t* src, uint16_t* dst, int W, int ds, int F, int E, int c);
void ryxResizeQuadEdgeRange_u16b(const uint16_t* src, uint16_t* dst, int W, int ds, int F, int E, int c);
// Whole-image forms over source rows [k0, k1) (destination rows 4k .. 4k+3).
int ryxResizeQuadC1_u16(const KImage* src, KImage* dst, int k0, int k1);
int ryxResizeQuadC1_s16(const KImage* src, KImage* dst, int k0, int k1);
void ryxResizeQuadRowC1_u16(const uint16_t* R, const uint16_t* Up, const uint16_t* Dn, uint16_t* const d[4], int W);
void ryxResizeQuadRowC1_s16(const int16_t* R, const int16_t* Up, const int16_t* Dn, int16_t* const d[4], int W);

// ---- scalar twins of the vector kernels (always built) ----------------------
void ryxResizeHalfNeonC1_u8_C(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfNeonC1_u16_C(uint16_t* dst, const uint16_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfNeonC1_s16_C(int16_t* dst, const int16_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfNeonC4_u16_C(uint16_t* dst, const uint16_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeQuarterNeonC1_u8_C(const uint8_t* src, uint8_t* dst, int W, int ss, int ds, int F, int E);
void ryxResizeQuarterC1_u16_C(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E);
void ryxResizeQuarterC1_s16_C(const int16_t* src, int16_t* dst, int W, int ss, int ds, int F, int E);
void ryxResizeQuarterNeonC4_u16_C(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E);
void ryxResizeDoubleC1_u8_C(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W);
void ryxResizeDoubleRowC1_u16_C(const uint16_t* R, const uint16_t* Up, const uint16_t* Dn, uint16_t* d0,
                                uint16_t* d1, int W);
void ryxResizeDoubleRowC4_u16_C(const uint16_t* R, const uint16_t* Up, const uint16_t* Dn, uint16_t* d0,
                                uint16_t* d1, int W);
void ryxResizeQuadC1_u8_C(const uint8_t* P, const uint8_t* Q, uint8_t* const out[4], int W);
void ryxResizeQuadRowC1_u16_C(const uint16_t* R, const uint16_t* Up, const uint16_t* Dn, uint16_t* const d[4],
                              int W);
void ryxResizeQuadRowC1_s16_C(const int16_t* R, const int16_t* Up, const int16_t* Dn, int16_t* const d[4], int W);
#if defined(RYX_NEON)
void ryxResizeHalfNeonC1_u8_NEON(uint8_t* dst, const uint8_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfNeonC1_u16_NEON(uint16_t* dst, const uint16_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfNeonC1_s16_NEON(int16_t* dst, const int16_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeHalfNeonC4_u16_NEON(uint16_t* dst, const uint16_t* src, int W, int nSrcRows, int ss, int ds);
void ryxResizeQuarterNeonC1_u8_NEON(const uint8_t* src, uint8_t* dst, int W, int ss, int ds, int F, int E);
void ryxResizeQuarterC1_u16_NEON(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E);
void ryxResizeQuarterC1_s16_NEON(const int16_t* src, int16_t* dst, int W, int ss, int ds, int F, int E);
void ryxResizeQuarterNeonC4_u16_NEON(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E);
void ryxResizeDoubleC1_u8_NEON(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W);
// Pair-row blocks of the 4:2:0 luma enlargement (either output may be null):
// the 16 output columns 2x + 1 .. 2x + 16 of the source pairs x .. x + 7
// (needs x + 9 <= W), and the 14 columns 2W - 15 .. 2W - 2 of the pairs
// W - 8 .. W - 2, read from the row's last eight pixels (needs W >= 8).
void ryxResizeDoubleBlock_u8(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int x);
void ryxResizeDoubleBlockEdge_u8(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W);
void ryxResizeDoubleRowC1_u16_NEON(const uint16_t* R, const uint16_t* Up, const uint16_t* Dn, uint16_t* d0,
                                   uint16_t* d1, int W);
void ryxResizeDoubleRowC4_u16_NEON(const uint16_t* R, const uint16_t* Up, const uint16_t* Dn, uint16_t* d0,
                                   uint16_t* d1, int W);
void ryxResizeQuadC1_u8_NEON(const uint8_t* P, const uint8_t* Q, uint8_t* const out[4], int W);
void ryxResizeQuadRowC1_u16_NEON(const uint16_t* R, const uint16_t* Up, const uint16_t* Dn, uint16_t* const d[4],
                                 int W);
void ryxResizeQuadRowC1_s16_NEON(const int16_t* R, const int16_t* Up, const int16_t* Dn, int16_t* const d[4],
                                 int W);
#endif
