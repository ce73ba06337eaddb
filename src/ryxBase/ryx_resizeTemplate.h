// Bilinear and nearest resizes per element type: column tables, horizontal
// passes, vertical blends and the per-type instances over a range of
// destination rows. Half-pixel centres, 8-bit weights.
#pragma once

#include <cstdint>
#include <utility>

#include "ryx_kimage.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_simd.h"

// Source index pair and 8-bit weight of destination index x for a length
// S resized to D, with scale = (float)S / (float)D.
void ryxResizeMapCoord(float scale, int x, int S, int* x0, int* x1, int* w);

// Two-row cache of horizontally resized source rows: after Get, b0 holds
// row y0 and b1 row y1; `row(y, out)` fills a buffer. Moving down by one row
// reuses the row already made.
template <typename B>
struct StruResizeRowCache {
  B* b0;
  B* b1;
  int p0 = -1, p1 = -1;
  template <typename RowFn>
  void Get(int y0, int y1, RowFn& row) {
    if (y0 == p0 && y1 == p1) return;
    if (y0 == p1 && p1 >= 0) {
      std::swap(b0, b1);
      row(y1, b1);
    } else {
      row(y0, b0);
      row(y1, b1);
    }
    p0 = y0;
    p1 = y1;
  }
};

// The two buffers of a StruResizeRowCache, `bytes` each. On failure logs
// the null pointer with line0 or line1, keeps nothing and returns false.
template <typename B>
bool ryxResizeRowBuffers(int32_t bytes, const char* path, RyxLogLine line0, RyxLogLine line1, B** b0, B** b1) {
  *b0 = static_cast<B*>(ryxMalloc(bytes));
  if (!*b0) {
    ryxLogPtr(path, line0, nullptr);
    return false;
  }
  *b1 = static_cast<B*>(ryxMalloc(bytes));
  if (!*b1) {
    ryxLogPtr(path, line1, nullptr);
    ryxFree(*b0);
    return false;
  }
  return true;
}

// Plane 1 of a 4:2:0 image as a one-plane image of half its size and the
// given format (two samples per pixel).
KImage ryxResizeChromaView(const KImage* im, uint32_t format);

// Three arrays of D values in one ryxMalloc block: weights, x0, x1.
uint16_t* ryxResizeCoeffTable(int S, int D);
// The same arrays, each padded to ryxResizeCoeffTableExPitch(D) entries.
uint16_t* ryxResizeCoeffTableEx(int S, int D);
int ryxResizeCoeffTableExPitch(int D);
// The tables above; when the block cannot be had, logs the null pointer with
// `line` ("<path> <line> ptr=...") and returns null.
uint16_t* ryxResizeCoeffTableOrLog(int S, int D, const char* path, RyxLogLine line);
uint16_t* ryxResizeCoeffTableExOrLog(int S, int D, const char* path, RyxLogLine line);

// Horizontal passes: out[x*c+k] = ((1<<bits)-w[x])*s[x0[x]*c+k] + w[x]*s[x1[x]*c+k].
void ryxResizeRowBilinear_u8(const uint8_t* s, uint16_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                             const uint16_t* w, int bits, int c);
void ryxResizeRowBilinear_u16(const uint16_t* s, uint32_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                              const uint16_t* w, int bits, int c);
void ryxResizeRowBilinear_u16b(const uint16_t* s, uint32_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                               const uint16_t* w, int bits, int c);
void ryxResizeRowBilinear_s16(const int16_t* s, int32_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                              const uint16_t* w, int bits, int c);
void ryxResizeRowBilinear_s32(const int32_t* s, int64_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                              const uint16_t* w, int bits, int c);
void ryxResizeRowBilinear_u32(const uint32_t* s, int64_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                              const uint16_t* w, int bits, int c);
// Mode 4 horizontal pass: 12 weight bits, one channel, 32-bit sums.
void ryxResizeRowBilinearQ12_u8(const uint8_t* s, uint32_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                                const uint16_t* w, int bits);
void ryxResizeRowBilinearQ12_u8_C(const uint8_t* s, uint32_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                                  const uint16_t* w, int bits);

// Vertical blends of two row buffers with an 8-bit row weight wy.
void ryxResizeBlendRows_u8(const uint16_t* r0, const uint16_t* r1, uint8_t* d, int n, int wy);
void ryxResizeBlendRows_u8b(const uint16_t* r0, const uint16_t* r1, uint8_t* d, int n, int wy);
void ryxResizeBlendRows_u16(const uint32_t* r0, const uint32_t* r1, uint16_t* d, int n, int wy);
void ryxResizeBlendRows_s16(const int32_t* r0, const int32_t* r1, int16_t* d, int n, int wy);
// Mode 4 blend: (wy*r1 + (4096-wy)*r0) >> 24, 12-bit row weight.
void ryxResizeBlendRowsQ12_u8(const uint32_t* r0, const uint32_t* r1, uint8_t* d, int n, int wy);

void ryxResizeBlendRows_u8_C(const uint16_t* r0, const uint16_t* r1, uint8_t* d, int n, int wy);
void ryxResizeBlendRows_u16_C(const uint32_t* r0, const uint32_t* r1, uint16_t* d, int n, int wy);
void ryxResizeBlendRows_s16_C(const int32_t* r0, const int32_t* r1, int16_t* d, int n, int wy);
#if defined(RYX_NEON)
void ryxResizeBlendRows_u8_NEON(const uint16_t* r0, const uint16_t* r1, uint8_t* d, int n, int wy);
void ryxResizeBlendRows_u16_NEON(const uint32_t* r0, const uint32_t* r1, uint16_t* d, int n, int wy);
void ryxResizeBlendRows_s16_NEON(const int32_t* r0, const int32_t* r1, int16_t* d, int n, int wy);
void ryxResizeRowBilinearQ12_u8_NEON(const uint8_t* s, uint32_t* out, int dw, const uint16_t* x0,
                                     const uint16_t* x1, const uint16_t* w, int bits);
#endif

// Bilinear instances (source, destination, first row, end row, channels):
// exact ratios 1/2, 1/4, 2, 4 go to the exact-ratio kernels, the rest to the
// general path. 0, 3 (missing plane 0) or 5 (no memory).
int ryxResizeBilinear_u8(const KImage* src, KImage* dst, int F, int E, int c);
int ryxResizeBilinear_u16(const KImage* src, KImage* dst, int F, int E, int c);
int ryxResizeBilinear_u16b(const KImage* src, KImage* dst, int F, int E, int c);
int ryxResizeBilinear_s16(const KImage* src, KImage* dst, int F, int E, int c);
int ryxResizeBilinear_s32(const KImage* src, KImage* dst, int F, int E, int c);
int ryxResizeBilinear_u32(const KImage* src, KImage* dst, int F, int E, int c);
int ryxResizeBilinearC1_u8(const KImage* src, KImage* dst, int F, int E);
int ryxResizeBilinearC3_u8(const KImage* src, KImage* dst, int F, int E);
int ryxResizeBilinearC1_u16(const KImage* src, KImage* dst, int F, int E);
int ryxResizeBilinearC1_s16(const KImage* src, KImage* dst, int F, int E);

// Nearest neighbour on the same mapping (ties go right or down).
int ryxResizeNearest(const KImage* src, KImage* dst, int F, int E);
int ryxResizeNearest_u8(const KImage* src, KImage* dst, int F, int E);
int ryxResizeNearest_u16(const KImage* src, KImage* dst, int F, int E);
int ryxResizeNearest_s16(const KImage* src, KImage* dst, int F, int E);
int ryxResizeNearest_u32(const KImage* src, KImage* dst, int F, int E);
