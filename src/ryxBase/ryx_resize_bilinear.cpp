/*
 * Fixed-ratio resize kernels: the 1/2 and 1/4 kernels shown average a 2x2 block of source samples,
 * and the x2 and x4 kernels interpolate between neighbouring source pixels and rows. Kernels with
 * a vector version come as a _C and _NEON pair behind one public name that goes through RYX_TWIN,
 * and a block-based NEON form hands its leftover columns to the scalar code. The ryxResize
 * functions that take a channel count pick a kernel by it and return a status. Nothing is kept
 * between calls, so a caller can process an image in separate row ranges. Border columns and rows,
 * which lack a neighbour on one side, are filled by separate steps or by repeating the border
 * pixel.
 */
#include "ryx_resize_bilinear.h"

#include <cstddef>
#include <cstring>

#include "ryx_resize_exact_internal.h"
#include "ryx_saturate.h"
#include "ryx_simd.h"
#include "ryx_status.h"

using namespace ryxexact;

namespace {

// Saturation to a 16-bit element type.
template <typename T>
T SatTo(int32_t v);
// The primary template has no body, so QuadRow16 can only be built for the two element types
// specialised here; another type needs its own saturation rule first.
template <>
inline uint16_t SatTo<uint16_t>(int32_t v) {
  return ryxSatToU16(v);
}
template <>
inline int16_t SatTo<int16_t>(int32_t v) {
  return ryxSatToI16(v);
}

// ---------------------------------------------------------------- quarter
template <typename T, bool Round>
void QuarterRows(const T* src, T* dst, int W, int ss, int ds, int F, int E, int c, int j0 = 0) {
  using A = typename Acc<T>::type;
  // The division drops a remainder: with W = 10, w is 2 and source columns 8 and 9 contribute to
  // nothing.
  const int w = W / 4;
  for (int i = F; i < E; ++i) {
    // With half-pixel centres, destination row i sits at source position 4i + 1.5, exactly between
    // rows 4i + 1 and 4i + 2. Both get weight 1/2, and rows 4i and 4i + 3 are never read.
    const T* r1 = RowPtr(src, 4 * i + 1, ss);
    const T* r2 = RowPtr(src, 4 * i + 2, ss);
    T* o = RowPtr(dst, i, ds);
    for (int j = j0; j < w; ++j)
      for (int k = 0; k < c; ++k) {
        // The same rule holds across: for c = 1 and j = 1 the centre is 5.5, so a = 5 and b = 6.
        // Adding c moves one pixel on within the same channel.
        const int a = (4 * j + 1) * c + k, b = a + c;
        const A s = static_cast<A>(r1[a]) + static_cast<A>(r1[b]) + static_cast<A>(r2[a]) + static_cast<A>(r2[b]);
        // A sum of 3 gives 1 when Round is set, as (3 + 2) >> 2, and 0 when it is not. Each vector
        // twin has to narrow with the same choice, or its block columns would differ from the
        // scalar tail.
        o[j * c + k] = static_cast<T>(Round ? (s + 2) >> 2 : s >> 2);
      }
  }
}

// Horizontal x2 of one row. Output columns 2x + 1 and 2x + 2 lie between source pixels x and x +
// 1, at 1/4 and 3/4 of the way, and the nested averages approach those weights without
// multiplying.
template <typename T>
void DoubleHStep(const T* R, T* out, int W, int c) {
  using A = typename Acc<T>::type;
  for (int k = 0; k < c; ++k) {
    // Columns 0 and 2W - 1 have their centres outside the first and last source centre, so they
    // copy the border pixel. For W = 1 these two copies are the whole output, as the loop below
    // has no pair to visit.
    out[k] = R[k];
    out[(2 * W - 1) * c + k] = R[(W - 1) * c + k];
  }
  for (int x = 0; x + 1 < W; ++x)
    for (int k = 0; k < c; ++k) {
      // m is shared by both outputs: averaging it again with a or with b pulls the result to about
      // 3:1 in favour of that pixel.
      const A a = R[x * c + k], b = R[(x + 1) * c + k], m = Avg(a, b);
      out[(2 * x + 1) * c + k] = static_cast<T>(Avg(a, m));
      out[(2 * x + 2) * c + k] = static_cast<T>(Avg(b, m));
    }
}

// Tells whether destination rows F..E-1 include one that lies between two source rows. In an x4
// image those are rows 2 to 4H - 3; the two rows above and the two below have a single source row.
// For H = 3 the span is 2..9, and for H = 1 it is empty.
inline bool RangeHasQuadPair(int H, int F, int E) {
  const int lo = F > 2 ? F : 2, hi = E < 4 * H - 2 ? E : 4 * H - 2;
  return lo < hi;
}

// Whole-image x4 of 16-bit gray: per source row with its neighbours.
template <typename T>
void QuadRow16(const T* R, const T* U, const T* D, T* const d[4], int W, int x0 = 0, int x1 = -1) {
  // Rows under 8 source pixels write nothing. The NEON forms test the same bound first, so both
  // twins agree on narrow rows.
  if (W < 8) return;
  // A negative x1 means up to the end of the row. The NEON forms pass 0 and 1 to do column 0
  // alone, then pass only a start column to finish the tail.
  if (x1 < 0) x1 = W;
  // Each source pixel owns four output columns, centred 3/8 and 1/8 to its left and 1/8 and 3/8 to
  // its right. The weights out of 8 follow from that: 3:5 and 1:7 with the left neighbour, 7:1 and
  // 5:3 with the right one.
  auto hor = [W](const T* X, int x, int32_t* h) {
    // At either end of the row the missing neighbour is the pixel itself, so the weights still sum
    // to 8 and a flat area keeps its value.
    const int32_t l = X[x > 0 ? x - 1 : 0], m = X[x], r = X[x + 1 < W ? x + 1 : W - 1];
    // With l = 0 and m = 80 this gives (400 + 4) >> 3 = 50, and the next phase gives (560 + 4) >>
    // 3 = 70.
    h[0] = SatTo<T>((3 * l + 5 * m + 4) >> 3);
    h[1] = SatTo<T>((1 * l + 7 * m + 4) >> 3);
    h[2] = SatTo<T>((7 * m + 1 * r + 4) >> 3);
    h[3] = SatTo<T>((5 * m + 3 * r + 4) >> 3);
  };
  for (int x = x0; x < x1; ++x) {
    int32_t hu[4], hr[4], hd[4];
    hor(U, x, hu);
    hor(R, x, hr);
    hor(D, x, hd);
    for (int q = 0; q < 4; ++q) {
      // The vertical step works on horizontal values that are already rounded. The vector form
      // rounds at the same two points, so merging the steps or swapping their order here would
      // make the twins differ.
      d[0][4 * x + q] = SatTo<T>((3 * hu[q] + 5 * hr[q] + 4) >> 3);
      d[1][4 * x + q] = SatTo<T>((1 * hu[q] + 7 * hr[q] + 4) >> 3);
      d[2][4 * x + q] = SatTo<T>((7 * hr[q] + 1 * hd[q] + 4) >> 3);
      d[3][4 * x + q] = SatTo<T>((5 * hr[q] + 3 * hd[q] + 4) >> 3);
    }
  }
}

// k0 and k1 are source rows, clamped to the image. Row k produces destination rows 4k to 4k + 3,
// so ranges that do not overlap in the source never write the same output row.
template <typename T, typename RowFn>
int QuadWhole16(const KImage* src, KImage* dst, int k0, int k1, RowFn row) {
  const int W = src->width, H = src->height;
  if (k1 > H) k1 = H;
  for (int k = k0 < 0 ? 0 : k0; k < k1; ++k) {
    const T* R = RowPtr(reinterpret_cast<const T*>(src->data[0]), k, src->stride[0]);
    // Row 0 is its own upper neighbour, and below the last row is its own lower one, so the outer
    // destination rows repeat the border and no row outside the image is read.
    const T* U = RowPtr(reinterpret_cast<const T*>(src->data[0]), k > 0 ? k - 1 : 0, src->stride[0]);
    const T* D = RowPtr(reinterpret_cast<const T*>(src->data[0]), k + 1 < H ? k + 1 : H - 1, src->stride[0]);
    T* d[4];
    for (int q = 0; q < 4; ++q) d[q] = RowPtr(reinterpret_cast<T*>(dst->data[0]), 4 * k + q, dst->stride[0]);
    row(R, U, D, d, W);
  }
  return kRyxOk;
}

// Whole-image x2 of 16-bit gray (the neighbour rule of format 24).
void DoubleRowC1u16_C(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0, uint16_t* d1,
                          int W, int x0) {
  // x0 is the first source pair to do; the vector form enters here with the pairs it left over.
  // The loop writes columns 2x + 1 and 2x + 2 only, leaving columns 0 and 2W - 1 to the corner
  // step.
  for (int x = x0; x + 1 < W; ++x) {
    int32_t h[3][2];
    const uint16_t* rows[3] = {R, U, D};
    for (int i = 0; i < 3; ++i) {
      const int32_t a = rows[i][x], b = rows[i][x + 1], m = Avg(a, b);
      // h[i][0] leans towards the left pixel and h[i][1] towards the right one. Index i follows
      // the order of rows: 0 is the row itself, 1 the upper and 2 the lower neighbour.
      h[i][0] = Avg(a, m);
      h[i][1] = Avg(b, m);
    }
    for (int j = 0; j < 2; ++j) {
      // The row itself enters twice, so it outweighs its neighbour by about 3:1. The upper output
      // row blends with the row above, the lower output row with the row below.
      d0[2 * x + 1 + j] = static_cast<uint16_t>(Avg(h[0][j], Avg(h[0][j], h[1][j])));
      d1[2 * x + 1 + j] = static_cast<uint16_t>(Avg(h[0][j], Avg(h[0][j], h[2][j])));
    }
  }
}

// First and last column: row 2k takes row k's, row 2k + 1 the lower neighbour's.
void DoubleRowC1u16Corners(const uint16_t* R, const uint16_t* D, uint16_t* d0, uint16_t* d1, int W) {
  // On the last source row DoubleWhole16 passes that same row as D, so both output rows take their
  // corners from it.
  d0[0] = R[0];
  d0[2 * W - 1] = R[W - 1];
  d1[0] = D[0];
  d1[2 * W - 1] = D[W - 1];
}

// 9:3:3:1 weights of four-channel 16-bit images, S the row, N its neighbour.
void DoubleRowC4u16_C(const uint16_t* S, const uint16_t* N, uint16_t* d, int W, int x0) {
  for (int x = x0; x + 1 < W; ++x)
    for (int k = 0; k < 4; ++k) {
      // The weights are the products of 3:1 across and 3:1 down and sum to 16. The largest sum, 16
      // * 65535 + 8, fits in 32 bits and shifts back to 65535, so the narrowing needs no clamp.
      const uint32_t s0 = S[4 * x + k], s1 = S[4 * x + 4 + k], n0 = N[4 * x + k], n1 = N[4 * x + 4 + k];
      d[(2 * x + 1) * 4 + k] = static_cast<uint16_t>((9 * s0 + 3 * s1 + 3 * n0 + n1 + 8) >> 4);
      d[(2 * x + 2) * 4 + k] = static_cast<uint16_t>((3 * s0 + 9 * s1 + n0 + 3 * n1 + 8) >> 4);
    }
}

// In the outer columns the horizontal neighbour would be the pixel itself, so 9 + 3 and 3 + 1 fold
// into 12:4, which is the 3:1 used here between the row and its vertical neighbour.
void DoubleRowC4u16Edges(const uint16_t* S, const uint16_t* N, uint16_t* d, int W) {
  for (int k = 0; k < 4; ++k) {
    d[k] = static_cast<uint16_t>((3u * S[k] + N[k] + 2) >> 2);
    d[(2 * W - 1) * 4 + k] = static_cast<uint16_t>((3u * S[(W - 1) * 4 + k] + N[(W - 1) * 4 + k] + 2) >> 2);
  }
}

// F and E are destination rows, but the work is done per source row and writes both of its output
// rows. The range is therefore widened to even bounds: F = 3, E = 5 visits k = 1 and k = 2 and
// writes rows 2 to 5.
template <typename T, typename RowFn>
int DoubleWhole16(const KImage* src, KImage* dst, int F, int E, RowFn row) {
  const int W = src->width, H = src->height;
  // Clamping to 2H keeps k at H - 1 or below, so the second row of the last pair, 2k + 1, stays
  // inside the destination.
  if (E > 2 * H) E = 2 * H;
  for (int k = (F < 0 ? 0 : F) / 2; 2 * k < E; ++k) {
    const uint16_t* base = reinterpret_cast<const uint16_t*>(src->data[0]);
    const uint16_t* R = RowPtr(base, k, src->stride[0]);
    const uint16_t* U = RowPtr(base, k > 0 ? k - 1 : 0, src->stride[0]);
    const uint16_t* D = RowPtr(base, k + 1 < H ? k + 1 : H - 1, src->stride[0]);
    uint16_t* d0 = RowPtr(reinterpret_cast<uint16_t*>(dst->data[0]), 2 * k, dst->stride[0]);
    uint16_t* d1 = RowPtr(reinterpret_cast<uint16_t*>(dst->data[0]), 2 * k + 1, dst->stride[0]);
    row(R, U, D, d0, d1, W);
  }
  return kRyxOk;
}

}  // namespace

// ============================================================== half
void ryxResizeHalfNeonC1_u8_C(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  // The half kernels take dst before src, while the quarter and double ones take src first; for
  // equal element types the compiler will not notice a swap. W and n are the source width and the
  // number of source rows, not output sizes.
  HalfRows(dst, src, W, n, ss, ds, 1);
}
void ryxResizeHalfNeonC1_u16_C(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds) {
  HalfRows(dst, src, W, n, ss, ds, 1);
}
void ryxResizeHalfNeonC1_s16_C(int16_t* dst, const int16_t* src, int W, int n, int ss, int ds) {
  HalfRows(dst, src, W, n, ss, ds, 1);
}
void ryxResizeHalfNeonC4_u16_C(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds) {
  HalfRows(dst, src, W, n, ss, ds, 4);
}

#if defined(RYX_NEON)
void ryxResizeHalfNeonC1_u8_NEON(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  // The loop relies on end being a multiple of 8 that does not exceed W / 2, since each round
  // stores 8 outputs and the scalar tail starts exactly at end.
  const int end = ryxVecEnd<8>(W / 2);
  for (int i = 0; i < n / 2; ++i) {
    // The row index is widened before the multiplication, so the offset of a far row in a large
    // image does not overflow int.
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(2 * i) * ss;
    const uint8_t* r1 = r0 + ss;
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ds;
    for (int j = 0; j < end; j += 8) {
      // Pairwise adds fold 16 pixels of each row into 8 sums of a 2x2 block. Four bytes add up to
      // at most 1020, which a 16-bit lane holds easily.
      const uint16x8_t s = vpadalq_u8(vpaddlq_u8(vld1q_u8(r0 + 2 * j)), vld1q_u8(r1 + 2 * j));
      // This is the rounding form of the shift: pixels 1, 2, 2, 2 sum to 7 and give (7 + 2) >> 2 =
      // 2.
      vst1_u8(o + j, vrshrn_n_u16(s, 2));
    }
  }
  // The tail starts 2 * end source pixels and end output pixels further on, with the width cut to
  // match. For W = 35 and end = 16, it gets a width of 3 and one output column is left to do.
  ryxResizeHalfNeonC1_u8_C(dst + end, src + 2 * end, W - 2 * end, n, ss, ds);
}

void ryxResizeHalfNeonC1_u16_NEON(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds) {
  const int end = ryxVecEnd<4>(W / 2);
  for (int i = 0; i < n / 2; ++i) {
    const uint16_t* r0 = RowPtr(src, 2 * i, ss);
    const uint16_t* r1 = RowPtr(src, 2 * i + 1, ss);
    uint16_t* o = RowPtr(dst, i, ds);
    for (int j = 0; j < end; j += 4) {
      // The same folding in 32-bit lanes, because four 16-bit samples can sum to 262140.
      const uint32x4_t s = vpadalq_u16(vpaddlq_u16(vld1q_u16(r0 + 2 * j)), vld1q_u16(r1 + 2 * j));
      vst1_u16(o + j, vrshrn_n_u32(s, 2));
    }
  }
  ryxResizeHalfNeonC1_u16_C(dst + end, src + 2 * end, W - 2 * end, n, ss, ds);
}

void ryxResizeHalfNeonC1_s16_NEON(int16_t* dst, const int16_t* src, int W, int n, int ss, int ds) {
  const int end = ryxVecEnd<4>(W / 2);
  for (int i = 0; i < n / 2; ++i) {
    const int16_t* r0 = RowPtr(src, 2 * i, ss);
    const int16_t* r1 = RowPtr(src, 2 * i + 1, ss);
    int16_t* o = RowPtr(dst, i, ds);
    for (int j = 0; j < end; j += 4) {
      const int32x4_t s = vpadalq_s16(vpaddlq_s16(vld1q_s16(r0 + 2 * j)), vld1q_s16(r1 + 2 * j));
      // Adding 2 before the arithmetic shift rounds to nearest with ties upwards: a sum of -3
      // gives -1 and a sum of -2 gives 0. The mean of four int16 values is always in int16 range,
      // so the plain narrowing loses nothing.
      vst1_s16(o + j, vmovn_s32(vshrq_n_s32(vaddq_s32(s, vdupq_n_s32(2)), 2)));
    }
  }
  ryxResizeHalfNeonC1_s16_C(dst + end, src + 2 * end, W - 2 * end, n, ss, ds);
}

void ryxResizeHalfNeonC4_u16_NEON(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds) {
  // One output pixel of four channels fills a whole vector, so the loop covers every column and no
  // scalar tail is needed.
  const int w = W / 2;
  for (int i = 0; i < n / 2; ++i) {
    const uint16_t* r0 = RowPtr(src, 2 * i, ss);
    const uint16_t* r1 = RowPtr(src, 2 * i + 1, ss);
    uint16_t* o = RowPtr(dst, i, ds);
    for (int j = 0; j < w; ++j) {
      // Output pixel j averages source pixels 2j and 2j + 1 of both rows, which start at elements
      // 8j and 8j + 4.
      const uint32x4_t s = vaddq_u32(vaddl_u16(vld1_u16(r0 + 8 * j), vld1_u16(r0 + 8 * j + 4)),
                                     vaddl_u16(vld1_u16(r1 + 8 * j), vld1_u16(r1 + 8 * j + 4)));
      vst1_u16(o + 4 * j, vrshrn_n_u32(s, 2));
    }
  }
}
#endif

// The drivers call this name, not a twin directly. Both twins must keep the same signature and
// rounding for it to stay interchangeable.
void ryxResizeHalfNeonC1_u8(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  RYX_TWIN(ryxResizeHalfNeonC1_u8)(dst, src, W, n, ss, ds);
}
void ryxResizeHalfNeonC1_u16(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds) {
  RYX_TWIN(ryxResizeHalfNeonC1_u16)(dst, src, W, n, ss, ds);
}
void ryxResizeHalfNeonC1_s16(int16_t* dst, const int16_t* src, int W, int n, int ss, int ds) {
  RYX_TWIN(ryxResizeHalfNeonC1_s16)(dst, src, W, n, ss, ds);
}
void ryxResizeHalfNeonC4_u16(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds) {
  RYX_TWIN(ryxResizeHalfNeonC4_u16)(dst, src, W, n, ss, ds);
}

// Any channel count but 1 is refused before dst is touched, which lets the caller take another
// path with the destination unchanged.
int ryxResizeHalf_u8(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds, int c) {
  if (c != 1) return kRyxUnsupported;
  ryxResizeHalfNeonC1_u8(dst, src, W, n, ss, ds);
  return kRyxOk;
}
// One and four channels have a kernel; other counts return kRyxUnsupported with nothing written.
int ryxResizeHalf_u16(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds, int c) {
  if (c == 1) ryxResizeHalfNeonC1_u16(dst, src, W, n, ss, ds);
  else if (c == 4) ryxResizeHalfNeonC4_u16(dst, src, W, n, ss, ds);
  else return kRyxUnsupported;
  return kRyxOk;
}
int ryxResizeHalf_u16b(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds, int c) {
  return ryxResizeHalf_u16(dst, src, W, n, ss, ds, c);
}
int ryxResizeHalf_s16(int16_t* dst, const int16_t* src, int W, int n, int ss, int ds, int c) {
  if (c != 1) return kRyxUnsupported;
  ryxResizeHalfNeonC1_s16(dst, src, W, n, ss, ds);
  return kRyxOk;
}
// The 32-bit types have no vector twin here. HalfRows gets the channel count at run time, so no
// count is refused.
int ryxResizeHalf_s32(int32_t* dst, const int32_t* src, int W, int n, int ss, int ds, int c) {
  HalfRows(dst, src, W, n, ss, ds, c);
  return kRyxOk;
}
int ryxResizeHalf_u32(uint32_t* dst, const uint32_t* src, int W, int n, int ss, int ds, int c) {
  HalfRows(dst, src, W, n, ss, ds, c);
  return kRyxOk;
}

// ============================================================== quarter
void ryxResizeQuarterNeonC1_u8_C(const uint8_t* src, uint8_t* dst, int W, int ss, int ds, int F, int E) {
  // The byte version truncates, unlike the 16-bit ones below, and its NEON twin uses a shift
  // without rounding to match.
  QuarterRows<uint8_t, false>(src, dst, W, ss, ds, F, E, 1);
}
void ryxResizeQuarterC1_u16_C(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E) {
  QuarterRows<uint16_t, true>(src, dst, W, ss, ds, F, E, 1);
}
void ryxResizeQuarterC1_s16_C(const int16_t* src, int16_t* dst, int W, int ss, int ds, int F, int E) {
  QuarterRows<int16_t, true>(src, dst, W, ss, ds, F, E, 1);
}
void ryxResizeQuarterNeonC4_u16_C(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E) {
  QuarterRows<uint16_t, true>(src, dst, W, ss, ds, F, E, 4);
}

#if defined(RYX_NEON)
void ryxResizeQuarterNeonC1_u8_NEON(const uint8_t* src, uint8_t* dst, int W, int ss, int ds, int F, int E) {
  const int end = ryxVecEnd<8>(W / 4);
  for (int i = F; i < E; ++i) {
    const uint8_t* r1 = src + static_cast<ptrdiff_t>(4 * i + 1) * ss;
    const uint8_t* r2 = r1 + ss;
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ds;
    for (int j = 0; j < end; j += 8) {
      // The load splits 32 pixels into four vectors by column modulo 4, so val[1] and val[2] hold
      // exactly the two middle columns 4j + 1 and 4j + 2 of eight output pixels.
      const uint8x8x4_t a = vld4_u8(r1 + 4 * j);
      const uint8x8x4_t b = vld4_u8(r2 + 4 * j);
      const uint16x8_t s = vaddq_u16(vaddl_u8(a.val[1], a.val[2]), vaddl_u8(b.val[1], b.val[2]));
      // No rounding here: a sum of 7 gives 1. A rounding shift would give 2 and disagree with the
      // scalar tail.
      vst1_u8(o + j, vshrn_n_u16(s, 2));
    }
  }
  // Only the columns move on. F and E stay as they are because the scalar code works out its rows
  // from the same image top.
  ryxResizeQuarterNeonC1_u8_C(src + 4 * end, dst + end, W - 4 * end, ss, ds, F, E);
}

void ryxResizeQuarterC1_u16_NEON(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E) {
  const int end = ryxVecEnd<4>(W / 4);
  for (int i = F; i < E; ++i) {
    const uint16_t* r1 = RowPtr(src, 4 * i + 1, ss);
    const uint16_t* r2 = RowPtr(src, 4 * i + 2, ss);
    uint16_t* o = RowPtr(dst, i, ds);
    for (int j = 0; j < end; j += 4) {
      const uint16x4x4_t a = vld4_u16(r1 + 4 * j);
      const uint16x4x4_t b = vld4_u16(r2 + 4 * j);
      const uint32x4_t s = vaddq_u32(vaddl_u16(a.val[1], a.val[2]), vaddl_u16(b.val[1], b.val[2]));
      // The rounding shift mirrors the Round = true of the scalar u16 version that finishes the
      // row.
      vst1_u16(o + j, vrshrn_n_u32(s, 2));
    }
  }
  ryxResizeQuarterC1_u16_C(src + 4 * end, dst + end, W - 4 * end, ss, ds, F, E);
}

void ryxResizeQuarterC1_s16_NEON(const int16_t* src, int16_t* dst, int W, int ss, int ds, int F, int E) {
  const int end = ryxVecEnd<4>(W / 4);
  const int32x4_t two = vdupq_n_s32(2);
  for (int i = F; i < E; ++i) {
    const int16_t* r1 = RowPtr(src, 4 * i + 1, ss);
    const int16_t* r2 = RowPtr(src, 4 * i + 2, ss);
    int16_t* o = RowPtr(dst, i, ds);
    for (int j = 0; j < end; j += 4) {
      const int16x4x4_t a = vld4_s16(r1 + 4 * j);
      const int16x4x4_t b = vld4_s16(r2 + 4 * j);
      const int32x4_t s = vaddq_s32(vaddl_s16(a.val[1], a.val[2]), vaddl_s16(b.val[1], b.val[2]));
      // Shifts after adding 2, as the scalar s16 version does, so negative sums round the same way
      // in both.
      vst1_s16(o + j, vmovn_s32(vshrq_n_s32(vaddq_s32(s, two), 2)));
    }
  }
  ryxResizeQuarterC1_s16_C(src + 4 * end, dst + end, W - 4 * end, ss, ds, F, E);
}

void ryxResizeQuarterNeonC4_u16_NEON(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E) {
  const int w = W / 4;
  for (int i = F; i < E; ++i) {
    const uint16_t* r1 = RowPtr(src, 4 * i + 1, ss);
    const uint16_t* r2 = RowPtr(src, 4 * i + 2, ss);
    uint16_t* o = RowPtr(dst, i, ds);
    for (int j = 0; j < w; ++j) {
      // Element offset of source pixel 4j + 1; the next pixel follows 4 elements later. For j = 1
      // that is element 20, with pixel 6 at element 24.
      const int a = (4 * j + 1) * 4;
      const uint32x4_t s = vaddq_u32(vaddl_u16(vld1_u16(r1 + a), vld1_u16(r1 + a + 4)),
                                     vaddl_u16(vld1_u16(r2 + a), vld1_u16(r2 + a + 4)));
      // The saturation never takes effect, since the rounded mean of four 16-bit values is at most
      // 65535.
      vst1_u16(o + 4 * j, vqrshrn_n_u32(s, 2));
    }
  }
}
#endif

void ryxResizeQuarterNeonC1_u8(const uint8_t* src, uint8_t* dst, int W, int ss, int ds, int F, int E) {
  RYX_TWIN(ryxResizeQuarterNeonC1_u8)(src, dst, W, ss, ds, F, E);
}
void ryxResizeQuarterC1_u16(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E) {
  RYX_TWIN(ryxResizeQuarterC1_u16)(src, dst, W, ss, ds, F, E);
}
void ryxResizeQuarterC1_s16(const int16_t* src, int16_t* dst, int W, int ss, int ds, int F, int E) {
  RYX_TWIN(ryxResizeQuarterC1_s16)(src, dst, W, ss, ds, F, E);
}
void ryxResizeQuarterNeonC4_u16(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E) {
  RYX_TWIN(ryxResizeQuarterNeonC4_u16)(src, dst, W, ss, ds, F, E);
}

// The unnamed int is the source height, kept so that the quarter functions share one signature. E
// is not checked against it: the last row read is 4E - 2, so the caller must keep that below the
// height.
int ryxResizeQuarter_u8(const uint8_t* src, uint8_t* dst, int W, int, int ss, int ds, int F, int E, int c) {
  if (c != 1) return kRyxUnsupported;
  ryxResizeQuarterNeonC1_u8(src, dst, W, ss, ds, F, E);
  return kRyxOk;
}
int ryxResizeQuarter_u16(const uint16_t* src, uint16_t* dst, int W, int, int ss, int ds, int F, int E, int c) {
  if (c == 1) ryxResizeQuarterC1_u16(src, dst, W, ss, ds, F, E);
  else if (c == 4) ryxResizeQuarterNeonC4_u16(src, dst, W, ss, ds, F, E);
  else return kRyxUnsupported;
  return kRyxOk;
}
int ryxResizeQuarter_u16b(const uint16_t* src, uint16_t* dst, int W, int H, int ss, int ds, int F, int E, int c) {
  return ryxResizeQuarter_u16(src, dst, W, H, ss, ds, F, E, c);
}
int ryxResizeQuarter_s16(const int16_t* src, int16_t* dst, int W, int, int ss, int ds, int F, int E, int c) {
  if (c != 1) return kRyxUnsupported;
  ryxResizeQuarterC1_s16(src, dst, W, ss, ds, F, E);
  return kRyxOk;
}
// Truncates instead of rounding, and the arithmetic shift floors negative sums: -3 becomes -1.
// Every channel count goes through the same template.
int ryxResizeQuarter_s32(const int32_t* src, int32_t* dst, int W, int, int ss, int ds, int F, int E, int c) {
  QuarterRows<int32_t, false>(src, dst, W, ss, ds, F, E, c);
  return kRyxOk;
}
int ryxResizeQuarter_u32(const uint32_t* src, uint32_t* dst, int W, int, int ss, int ds, int F, int E, int c) {
  QuarterRows<uint32_t, false>(src, dst, W, ss, ds, F, E, c);
  return kRyxOk;
}

// ============================================================== double
void ryxResizeDoubleEdgeRow_u8(const uint8_t* R, uint8_t* out, int W, int c) { DoubleHStep(R, out, W, c); }
void ryxResizeDoubleEdgeRow_u16(const uint16_t* R, uint16_t* out, int W, int c) { DoubleHStep(R, out, W, c); }
void ryxResizeDoubleEdgeRow_u16b(const uint16_t* R, uint16_t* out, int W, int c) { DoubleHStep(R, out, W, c); }
void ryxResizeDoubleEdgeRow_s16(const int16_t* R, int16_t* out, int W, int c) { DoubleHStep(R, out, W, c); }
void ryxResizeDoubleEdgeRow_s32(const int32_t* R, int32_t* out, int W, int c) { DoubleHStep(R, out, W, c); }
void ryxResizeDoubleEdgeRow_u32(const uint32_t* R, uint32_t* out, int W, int c) { DoubleHStep(R, out, W, c); }

void ryxResizeDoubleC1_u8_C(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W) {
  // The pair step fills columns 1 to 2W - 2 of both output rows; the corner step then adds the
  // first and last column, which have a source pixel on one side only.
  DoublePair<uint8_t, 1>(U, L, up, lo, W, 1);
  DoubleCorners(U, L, up, lo, W, 1);
}

#if defined(RYX_NEON)
namespace {
// Pair-row values of the 8 source pairs (x + i, x + i + 1), i = 0..7, from the
// upper and lower row's pixels x .. x + 7 (ua, la) and their right neighbours
// (ub, lb): val[0] holds the outputs at columns 2(x + i) + 1, val[1] those at
// 2(x + i) + 2.
inline void DoublePairVectors_NEON(uint8x8_t ua, uint8x8_t ub, uint8x8_t la, uint8x8_t lb, uint8x8x2_t* vu,
                              uint8x8x2_t* vl) {
  // Each rounding halving add stays in 8 bits and rounds up on ties. With ua = 10 and ub = 20, um
  // is 15, hu1 is 13 and hu2 is 18.
  const uint8x8_t um = vrhadd_u8(ua, ub), lm = vrhadd_u8(la, lb);
  const uint8x8_t hu1 = vrhadd_u8(ua, um), hu2 = vrhadd_u8(ub, um);
  const uint8x8_t hl1 = vrhadd_u8(la, lm), hl2 = vrhadd_u8(lb, lm);
  // The midpoint between the two rows serves both outputs. For hu1 = 13 and hl1 = 33 it is 23, and
  // the upper row gets 18, the lower one 28.
  const uint8x8_t m1 = vrhadd_u8(hu1, hl1), m2 = vrhadd_u8(hu2, hl2);
  vu->val[0] = vrhadd_u8(hu1, m1);
  vu->val[1] = vrhadd_u8(hu2, m2);
  vl->val[0] = vrhadd_u8(hl1, m1);
  vl->val[1] = vrhadd_u8(hl2, m2);
}
}  // namespace

// Reads source pixels x to x + 8, so x + 9 must not exceed W, and writes columns 2x + 1 to 2x +
// 16. A null up or lo skips that output row, for ranges that need only one row of the pair.
void ryxResizeDoubleBlock_u8(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int x) {
  uint8x8x2_t vu, vl;
  DoublePairVectors_NEON(vld1_u8(U + x), vld1_u8(U + x + 1), vld1_u8(L + x), vld1_u8(L + x + 1), &vu, &vl);
  if (up) vst2_u8(up + 2 * x + 1, vu);
  if (lo) vst2_u8(lo + 2 * x + 1, vl);
}

// Needs W of at least 8, because it starts at W - 8. It may redo columns an earlier block wrote,
// with the same values.
void ryxResizeDoubleBlockEdge_u8(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W) {
  // The last eight pixels; the right neighbour of the last one is itself, so
  // nothing past the row is read. Its pair is no pair: only the 14 columns of
  // the seven real pairs are stored.
  const int x = W - 8;
  const uint8x8_t ua = vld1_u8(U + x), la = vld1_u8(L + x);
  // Shifts the eight pixels left by one and fills the free last lane with the row's last pixel,
  // which gives the right neighbours without a ninth load.
  const uint8x8_t ub = vext_u8(ua, vdup_n_u8(U[W - 1]), 1), lb = vext_u8(la, vdup_n_u8(L[W - 1]), 1);
  uint8x8x2_t vu, vl;
  DoublePairVectors_NEON(ua, ub, la, lb, &vu, &vl);
  uint8_t tmp[16];
  if (up) {
    vst2_u8(tmp, vu);
    // The 14 bytes cover columns 2W - 15 to 2W - 2. Storing all 16 would also write column 2W - 1,
    // which is the corner step's, and column 2W, which is past the row.
    std::memcpy(up + 2 * x + 1, tmp, 14);
  }
  if (lo) {
    vst2_u8(tmp, vl);
    std::memcpy(lo + 2 * x + 1, tmp, 14);
  }
}

void ryxResizeDoubleC1_u8_NEON(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W) {
  // 8 source pairs give 16 output columns starting at 2x + 1; the pairs the
  // blocks leave take the scalar rule.
  int x = 0;
  // The ninth pixel is the right neighbour of the block's last pair. For W = 17 the blocks start
  // at 0 and 8 and leave no pair; for W = 16 one block runs and pairs 8 to 14 go to the scalar
  // code.
  for (; x + 9 <= W; x += 8) ryxResizeDoubleBlock_u8(U, L, up, lo, x);
  DoublePair<uint8_t, 1>(U, L, up, lo, W, 1, x);
  DoubleCorners(U, L, up, lo, W, 1);
}
#endif

void ryxResizeDoubleC1_u8(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W) {
  RYX_TWIN(ryxResizeDoubleC1_u8)(U, L, up, lo, W);
}

// C is passed both as a template argument and as the ordinary channel argument, and the two have
// to agree. Each function does a full row pair, corners included, so the driver needs no further
// step.
#define RYX_DOUBLE_PAIR_WIDE(name, T, C)                                 \
  void name(const T* U, const T* L, T* up, T* lo, int W) {               \
    DoublePair<T, C>(U, L, up, lo, W, C);                                \
    DoubleCorners(U, L, up, lo, W, C);                                   \
  }
RYX_DOUBLE_PAIR_WIDE(ryxResizeDoubleC1_s32, int32_t, 1)
RYX_DOUBLE_PAIR_WIDE(ryxResizeDoubleC3_s32, int32_t, 3)
RYX_DOUBLE_PAIR_WIDE(ryxResizeDoubleC4_s32, int32_t, 4)
RYX_DOUBLE_PAIR_WIDE(ryxResizeDoubleC1_u32, uint32_t, 1)
RYX_DOUBLE_PAIR_WIDE(ryxResizeDoubleC3_u32, uint32_t, 3)
RYX_DOUBLE_PAIR_WIDE(ryxResizeDoubleC4_u32, uint32_t, 4)
#undef RYX_DOUBLE_PAIR_WIDE

void ryxResizeDoubleRange_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E, int c) {
  DoubleRangeU8(src, dst, W, H, ss, ds, F, E, c, 0);
}

// Shared body of the two 32-bit x2 functions. DoubleRange is given two callbacks: one builds an
// output row from a single source row, the other builds the two output rows between a pair of
// source rows.
template <typename T, typename P1, typename P3, typename P4>
static int DoubleDriverWide(const T* src, T* dst, int W, int H, int ss, int ds, int F, int E, int c, P1 p1, P3 p3,
                            P4 p4) {
  DoubleRange(
      src, dst, H, ss, ds, F, E, [W, c](const T* R, T* o) { DoubleHStep(R, o, W, c); },
      [=](const T* U, const T* L, T* up, T* lo) {
        if (c == 1) p1(U, L, up, lo, W);
        else if (c == 3) p3(U, L, up, lo, W);
        else if (c == 4) p4(U, L, up, lo, W);
        else {
          // For channel counts without a kernel of their own the count is passed at run time only;
          // pair step and corner step are the same as in the fixed versions.
          DoublePair(U, L, up, lo, W, c);
          DoubleCorners(U, L, up, lo, W, c);
        }
      });
  return kRyxOk;
}

int ryxResizeDouble_s32(const int32_t* src, int32_t* dst, int W, int H, int ss, int ds, int F, int E, int c) {
  return DoubleDriverWide(src, dst, W, H, ss, ds, F, E, c, ryxResizeDoubleC1_s32, ryxResizeDoubleC3_s32,
                          ryxResizeDoubleC4_s32);
}
int ryxResizeDouble_u32(const uint32_t* src, uint32_t* dst, int W, int H, int ss, int ds, int F, int E, int c) {
  return DoubleDriverWide(src, dst, W, H, ss, ds, F, E, c, ryxResizeDoubleC1_u32, ryxResizeDoubleC3_u32,
                          ryxResizeDoubleC4_u32);
}

void ryxResizeDoubleRowC1_u16_C(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0, uint16_t* d1,
                                int W) {
  DoubleRowC1u16_C(R, U, D, d0, d1, W, 0);
  DoubleRowC1u16Corners(R, D, d0, d1, W);
}

void ryxResizeDoubleRowC4_u16_C(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0, uint16_t* d1,
                                int W) {
  // Each output row is made from R and one neighbour. When the neighbour is R itself, as at the
  // top and bottom of the image, 9:3:3:1 folds to 12:4 and the row gets horizontal interpolation
  // only.
  DoubleRowC4u16_C(R, U, d0, W, 0);
  DoubleRowC4u16Edges(R, U, d0, W);
  DoubleRowC4u16_C(R, D, d1, W, 0);
  DoubleRowC4u16Edges(R, D, d1, W);
}

#if defined(RYX_NEON)
void ryxResizeDoubleRowC1_u16_NEON(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0,
                                   uint16_t* d1, int W) {
  int x = 0;
  // Four pairs need five pixels, x to x + 4. For W = 9 the blocks at 0 and 4 cover all eight pairs
  // and the scalar call below finds nothing to do.
  for (; x + 5 <= W; x += 4) {
    uint16x4_t h[3][2];
    const uint16_t* rows[3] = {R, U, D};
    for (int i = 0; i < 3; ++i) {
      const uint16x4_t a = vld1_u16(rows[i] + x), b = vld1_u16(rows[i] + x + 1), m = vrhadd_u16(a, b);
      h[i][0] = vrhadd_u16(a, m);
      h[i][1] = vrhadd_u16(b, m);
    }
    uint16x4x2_t o0, o1;
    for (int j = 0; j < 2; ++j) {
      // Repeats the nested average of the scalar version step by step; a direct 3:1 weighting
      // would round differently and show a seam where the scalar tail begins.
      o0.val[j] = vrhadd_u16(h[0][j], vrhadd_u16(h[0][j], h[1][j]));
      o1.val[j] = vrhadd_u16(h[0][j], vrhadd_u16(h[0][j], h[2][j]));
    }
    // The interleaving store puts val[0] and val[1] alternately into columns 2x + 1 and 2x + 2,
    // eight columns in a row.
    vst2_u16(d0 + 2 * x + 1, o0);
    vst2_u16(d1 + 2 * x + 1, o1);
  }
  DoubleRowC1u16_C(R, U, D, d0, d1, W, x);
  DoubleRowC1u16Corners(R, D, d0, d1, W);
}

static void DoubleRowC4u16_NEON(const uint16_t* S, const uint16_t* N, uint16_t* d, int W) {
  // One vector is one pixel of four channels, so each pass does one pair and the condition x + 1 <
  // W keeps the second load inside the row.
  for (int x = 0; x + 1 < W; ++x) {
    const uint16x4_t s0 = vld1_u16(S + 4 * x), s1 = vld1_u16(S + 4 * x + 4);
    const uint16x4_t n0 = vld1_u16(N + 4 * x), n1 = vld1_u16(N + 4 * x + 4);
    uint32x4_t a = vmull_n_u16(s0, 9);
    a = vmlal_n_u16(a, s1, 3);
    a = vmlal_n_u16(a, n0, 3);
    a = vaddw_u16(a, n1);
    uint32x4_t b = vmull_n_u16(s0, 3);
    b = vmlal_n_u16(b, s1, 9);
    b = vaddw_u16(b, n0);
    b = vmlal_n_u16(b, n1, 3);
    // With s0 = 160 and the other three pixels 0, a is 1440 and gives 90, while b is 480 and gives
    // 30. The rounding shift equals the + 8 and >> 4 of the scalar code.
    vst1_u16(d + (2 * x + 1) * 4, vrshrn_n_u32(a, 4));
    vst1_u16(d + (2 * x + 2) * 4, vrshrn_n_u32(b, 4));
  }
  DoubleRowC4u16Edges(S, N, d, W);
}

void ryxResizeDoubleRowC4_u16_NEON(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0,
                                   uint16_t* d1, int W) {
  DoubleRowC4u16_NEON(R, U, d0, W);
  DoubleRowC4u16_NEON(R, D, d1, W);
}
#endif

void ryxResizeDoubleRowC1_u16(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0, uint16_t* d1,
                              int W) {
  RYX_TWIN(ryxResizeDoubleRowC1_u16)(R, U, D, d0, d1, W);
}
void ryxResizeDoubleRowC4_u16(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0, uint16_t* d1,
                              int W) {
  RYX_TWIN(ryxResizeDoubleRowC4_u16)(R, U, D, d0, d1, W);
}

// F and E are destination rows here, whereas the 16-bit x4 functions at the end take source rows.
int ryxResizeDoubleC1_u16(const KImage* src, KImage* dst, int F, int E) {
  return DoubleWhole16<uint16_t>(src, dst, F, E, ryxResizeDoubleRowC1_u16);
}
int ryxResizeDoubleC4_u16(const KImage* src, KImage* dst, int F, int E) {
  return DoubleWhole16<uint16_t>(src, dst, F, E, ryxResizeDoubleRowC4_u16);
}

// ============================================================== quad
void ryxResizeQuadEdgeRows_u8(const uint8_t* R, uint8_t* out, int W, int c) { QuadEdge(R, out, W, c); }
void ryxResizeQuadEdgeRows_s32(const int32_t* R, int32_t* out, int W, int c) { QuadEdge(R, out, W, c); }
void ryxResizeQuadEdgeRows_u32(const uint32_t* R, uint32_t* out, int W, int c) { QuadEdge(R, out, W, c); }
void ryxResizeQuadEdgeRows_u16(const uint16_t* R, uint16_t* out, int W, int c) { QuadEdge(R, out, W, c); }
void ryxResizeQuadEdgeRows_u16b(const uint16_t* R, uint16_t* out, int W, int c) { QuadEdge(R, out, W, c); }
void ryxResizeQuadEdgeRows_s16(const int16_t* R, int16_t* out, int W, int c) { QuadEdge(R, out, W, c); }

void ryxResizeQuadLeftCols_u8(const uint8_t* P, const uint8_t* Q, uint8_t* const out[4], int W, int c) {
  QuadCorners(P, Q, out, W, c);
}
void ryxResizeQuadLeftCols_s32(const int32_t* P, const int32_t* Q, int32_t* const out[4], int W, int c) {
  QuadCorners(P, Q, out, W, c);
}
void ryxResizeQuadLeftCols_u32(const uint32_t* P, const uint32_t* Q, uint32_t* const out[4], int W, int c) {
  QuadCorners(P, Q, out, W, c);
}
void ryxResizeQuadLeftCols_u16(const uint16_t* P, const uint16_t* Q, uint16_t* const out[4], int W, int c) {
  QuadCorners(P, Q, out, W, c);
}
void ryxResizeQuadLeftCols_u16b(const uint16_t* P, const uint16_t* Q, uint16_t* const out[4], int W, int c) {
  QuadCorners(P, Q, out, W, c);
}
void ryxResizeQuadLeftCols_s16(const int16_t* P, const int16_t* Q, int16_t* const out[4], int W, int c) {
  QuadCorners(P, Q, out, W, c);
}

void ryxResizeQuadC1_u8_C(const uint8_t* P, const uint8_t* Q, uint8_t* const out[4], int W) {
  QuadPair<uint8_t, false, 1>(P, Q, out, W, 1);
  ryxResizeQuadLeftCols_u8(P, Q, out, W, 1);
}

#if defined(RYX_NEON)
void ryxResizeQuadC1_u8_NEON(const uint8_t* P, const uint8_t* Q, uint8_t* const out[4], int W) {
  auto block = [&](int x) {
    // p0 and p1 are the left and right pixels of eight neighbouring pairs, so the block reads one
    // pixel beyond its eight, up to x + 8.
    const uint8x8_t p0 = vld1_u8(P + x), p1 = vld1_u8(P + x + 1);
    const uint8x8_t q0 = vld1_u8(Q + x), q1 = vld1_u8(Q + x + 1);
    uint8x8_t hp[4], hq[4];
    for (int q = 0; q < 4; ++q) {
      const uint8x8_t a = vdup_n_u8(static_cast<uint8_t>(PhaseA(q))), b = vdup_n_u8(static_cast<uint8_t>(PhaseB(q)));
      // The shift by 3 expects the two phase weights to sum to 8; the weighted sum then peaks at 8
      // * 255 = 2040, which fits a 16-bit lane.
      hp[q] = vrshrn_n_u16(vmlal_u8(vmull_u8(p0, a), p1, b), 3);
      hq[q] = vrshrn_n_u16(vmlal_u8(vmull_u8(q0, a), q1, b), 3);
    }
    for (int p = 0; p < 4; ++p) {
      // A null entry marks an output row that is not wanted, so a range may begin or end in the
      // middle of the four rows between two source rows.
      if (!out[p]) continue;
      const uint8x8_t a = vdup_n_u8(static_cast<uint8_t>(PhaseA(p))), b = vdup_n_u8(static_cast<uint8_t>(PhaseB(p)));
      uint8x8x4_t v;
      for (int q = 0; q < 4; ++q) v.val[q] = vqrshrn_n_u16(vmlal_u8(vmull_u8(hp[q], a), hq[q], b), 3);
      // Column 4x + 2 is the first whose centre lies to the right of source pixel x, by 1/8. The
      // store fills 32 columns from there, four per pair.
      vst4_u8(out[p] + 4 * x + 2, v);
    }
  };
  int x = 0;
  for (; x + 9 <= W; x += 8) block(x);
  QuadPair<uint8_t, false, 1>(P, Q, out, W, 1, x);  // the pairs the blocks leave
  // The pairs end at column 4W - 3, which leaves columns 0, 1, 4W - 2 and 4W - 1 for this call.
  ryxResizeQuadLeftCols_u8(P, Q, out, W, 1);
}
#endif

void ryxResizeQuadC1_u8(const uint8_t* P, const uint8_t* Q, uint8_t* const out[4], int W) {
  RYX_TWIN(ryxResizeQuadC1_u8)(P, Q, out, W);
}

#define RYX_QUAD_PAIR_WIDE(name, T, C, TRUNC)                        \
  void name(const T* P, const T* Q, T* const out[4], int W) {        \
    QuadPair<T, TRUNC, C>(P, Q, out, W, C);                          \
    QuadCorners(P, Q, out, W, C);                                    \
  }
// The signed kernels pass true and the unsigned ones false. QuadDriverWide gets the same flag for
// other channel counts, so change both places together or the result will depend on the number of
// channels.
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC1_s32, int32_t, 1, true)
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC3_s32, int32_t, 3, true)
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC4_s32, int32_t, 4, true)
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC1_u32, uint32_t, 1, false)
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC3_u32, uint32_t, 3, false)
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC4_u32, uint32_t, 4, false)
#undef RYX_QUAD_PAIR_WIDE

namespace {
// The x4 counterpart of DoubleDriverWide, with four output rows per source pair. Trunc only
// reaches the general branch, as p1, p3 and p4 already have their choice built in.
template <typename T, bool Trunc, typename P1, typename P3, typename P4>
int QuadDriverWide(const T* src, T* dst, int W, int H, int ss, int ds, int F, int E, int c, P1 p1, P3 p3, P4 p4) {
  QuadRange(
      src, dst, H, ss, ds, F, E, [W, c](const T* R, T* o) { QuadEdge(R, o, W, c); },
      [=](const T* P, const T* Q, T* const out[4]) {
        if (c == 1) p1(P, Q, out, W);
        else if (c == 3) p3(P, Q, out, W);
        else if (c == 4) p4(P, Q, out, W);
        else {
          QuadPair<T, Trunc>(P, Q, out, W, c);
          QuadCorners(P, Q, out, W, c);
        }
      });
  return kRyxOk;
}

template <typename T>
void QuadEdgeRangeT(const T* src, T* dst, int W, int ds, int F, int E, int c) {
  // src is one source row, which is why no source stride is taken: each output row is built from
  // that same row. No more than rows 0 to 3 are written, so F = 1, E = 9 fills rows 1, 2 and 3.
  for (int r = F < 0 ? 0 : F; r < E && r < 4; ++r) QuadEdge(src, RowPtr(dst, r, ds), W, c);
}
}  // namespace

int ryxResizeQuad_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E, int c) {
  // Three and four channels are served only when the range holds nothing but edge rows. For H =
  // 10, rows 0 and 1 pass, while a range reaching row 2 is refused before anything is written.
  if ((c == 3 || c == 4) && RangeHasQuadPair(H, F, E)) return kRyxUnsupported;
  QuadRangeU8(src, dst, W, H, ss, ds, F, E, c);
  return kRyxOk;
}
int ryxResizeQuad_s32(const int32_t* src, int32_t* dst, int W, int H, int ss, int ds, int F, int E, int c) {
  // The true here has to match the flag of the three s32 kernels passed along.
  return QuadDriverWide<int32_t, true>(src, dst, W, H, ss, ds, F, E, c, ryxResizeQuadC1_s32, ryxResizeQuadC3_s32,
                                       ryxResizeQuadC4_s32);
}
int ryxResizeQuad_u32(const uint32_t* src, uint32_t* dst, int W, int H, int ss, int ds, int F, int E, int c) {
  return QuadDriverWide<uint32_t, false>(src, dst, W, H, ss, ds, F, E, c, ryxResizeQuadC1_u32, ryxResizeQuadC3_u32,
                                         ryxResizeQuadC4_u32);
}

void ryxResizeQuadEdgeRange_u8(const uint8_t* src, uint8_t* dst, int W, int ds, int F, int E, int c) {
  QuadEdgeRangeT(src, dst, W, ds, F, E, c);
}
void ryxResizeQuadEdgeRange_u16(const uint16_t* src, uint16_t* dst, int W, int ds, int F, int E, int c) {
  QuadEdgeRangeT(src, dst, W, ds, F, E, c);
}
void ryxResizeQuadEdgeRange_u16b(const uint16_t* src, uint16_t* dst, int W, int ds, int F, int E, int c) {
  QuadEdgeRangeT(src, dst, W, ds, F, E, c);
}

void ryxResizeQuadRowC1_u16_C(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* const d[4], int W) {
  QuadRow16(R, U, D, d, W);
}
void ryxResizeQuadRowC1_s16_C(const int16_t* R, const int16_t* U, const int16_t* D, int16_t* const d[4], int W) {
  QuadRow16(R, U, D, d, W);
}

#if defined(RYX_NEON)
namespace {
// Horizontal phases of source columns x .. x + 3 (needs x >= 1, x + 4 < W).
inline void QuadHorU16_NEON(const uint16_t* X, int x, uint16x4_t h[4]) {
  const uint16x4_t l = vld1_u16(X + x - 1), m = vld1_u16(X + x), r = vld1_u16(X + x + 1);
  // Widening to 32 bits leaves room for 8 * 65535. The rounding shift matches the + 4 and >> 3 of
  // QuadRow16, and the saturating narrow matches its SatTo.
  h[0] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(l, 3), m, 5), 3);
  // Widening l alone stands for its weight of 1.
  h[1] = vqrshrn_n_u32(vmlal_n_u16(vmovl_u16(l), m, 7), 3);
  h[2] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(m, 7), r, 1), 3);
  h[3] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(m, 5), r, 3), 3);
}
inline void QuadHorS16_NEON(const int16_t* X, int x, int16x4_t h[4]) {
  const int16x4_t l = vld1_s16(X + x - 1), m = vld1_s16(X + x), r = vld1_s16(X + x + 1);
  h[0] = vqrshrn_n_s32(vmlal_n_s16(vmull_n_s16(l, 3), m, 5), 3);
  h[1] = vqrshrn_n_s32(vmlal_n_s16(vmovl_s16(l), m, 7), 3);
  h[2] = vqrshrn_n_s32(vmlal_n_s16(vmull_n_s16(m, 7), r, 1), 3);
  h[3] = vqrshrn_n_s32(vmlal_n_s16(vmull_n_s16(m, 5), r, 3), 3);
}
}  // namespace

void ryxResizeQuadRowC1_u16_NEON(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* const d[4],
                                 int W) {
  if (W < 8) return;
  QuadRow16(R, U, D, d, W, 0, 1);  // column 0 replicates its left pixel
  int x = 1;
  // The load of right neighbours reaches x + 4, so the last column never fits in a block. For W =
  // 8 one block does columns 1 to 4 and columns 5 to 7 remain.
  for (; x + 4 < W; x += 4) {
    uint16x4_t hu[4], hr[4], hd[4];
    QuadHorU16_NEON(U, x, hu);
    QuadHorU16_NEON(R, x, hr);
    QuadHorU16_NEON(D, x, hd);
    uint16x4x4_t o[4];
    for (int q = 0; q < 4; ++q) {
      o[0].val[q] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(hu[q], 3), hr[q], 5), 3);
      o[1].val[q] = vqrshrn_n_u32(vmlal_n_u16(vmovl_u16(hu[q]), hr[q], 7), 3);
      o[2].val[q] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(hr[q], 7), hd[q], 1), 3);
      o[3].val[q] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(hr[q], 5), hd[q], 3), 3);
    }
    // Outputs are grouped by source pixel here, not by pixel pair, so the 16 columns start at 4x
    // and not at 4x + 2 as in the byte version.
    for (int p = 0; p < 4; ++p) vst4_u16(d[p] + 4 * x, o[p]);
  }
  // At least one column is always left, the last one, whose missing right neighbour the scalar
  // code replaces by the pixel itself.
  QuadRow16(R, U, D, d, W, x);
}

void ryxResizeQuadRowC1_s16_NEON(const int16_t* R, const int16_t* U, const int16_t* D, int16_t* const d[4], int W) {
  if (W < 8) return;
  // Column 0 has no left pixel to load, so it goes to the scalar code, and the vector loop can
  // start at 1 and read x - 1.
  QuadRow16(R, U, D, d, W, 0, 1);
  int x = 1;
  for (; x + 4 < W; x += 4) {
    int16x4_t hu[4], hr[4], hd[4];
    QuadHorS16_NEON(U, x, hu);
    QuadHorS16_NEON(R, x, hr);
    QuadHorS16_NEON(D, x, hd);
    int16x4x4_t o[4];
    for (int q = 0; q < 4; ++q) {
      // Same weights as the unsigned form, with signed widening and an arithmetic rounding shift,
      // so negative samples follow the scalar rule.
      o[0].val[q] = vqrshrn_n_s32(vmlal_n_s16(vmull_n_s16(hu[q], 3), hr[q], 5), 3);
      o[1].val[q] = vqrshrn_n_s32(vmlal_n_s16(vmovl_s16(hu[q]), hr[q], 7), 3);
      o[2].val[q] = vqrshrn_n_s32(vmlal_n_s16(vmull_n_s16(hr[q], 7), hd[q], 1), 3);
      o[3].val[q] = vqrshrn_n_s32(vmlal_n_s16(vmull_n_s16(hr[q], 5), hd[q], 3), 3);
    }
    for (int p = 0; p < 4; ++p) vst4_s16(d[p] + 4 * x, o[p]);
  }
  QuadRow16(R, U, D, d, W, x);
}
#endif

void ryxResizeQuadRowC1_u16(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* const d[4], int W) {
  RYX_TWIN(ryxResizeQuadRowC1_u16)(R, U, D, d, W);
}
void ryxResizeQuadRowC1_s16(const int16_t* R, const int16_t* U, const int16_t* D, int16_t* const d[4], int W) {
  RYX_TWIN(ryxResizeQuadRowC1_s16)(R, U, D, d, W);
}

// k0 and k1 count source rows: k0 = 2, k1 = 3 writes destination rows 8 to 11. A caller that
// splits work by destination rows has to convert first.
int ryxResizeQuadC1_u16(const KImage* src, KImage* dst, int k0, int k1) {
  return QuadWhole16<uint16_t>(src, dst, k0, k1, ryxResizeQuadRowC1_u16);
}
int ryxResizeQuadC1_s16(const KImage* src, KImage* dst, int k0, int k1) {
  return QuadWhole16<int16_t>(src, dst, k0, k1, ryxResizeQuadRowC1_s16);
}

