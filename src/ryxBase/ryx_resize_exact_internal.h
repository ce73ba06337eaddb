// The pixel rules and row layouts of the exact-ratio resize kernels, shared
// by the per-type kernels (ryx_resize_bilinear.cpp) and the 4:2:0 plane
// kernels (ryx_resize_yuv420.cpp). Internal to the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ryx_resize_bilinear.h"

namespace ryxexact {

// Strides count bytes, so the step is taken through a byte pointer that keeps the constness of T.
// The row index is widened before the multiply, so a large offset does not overflow int.
template <typename T>
inline T* RowPtr(T* base, int r, int strideBytes) {
  using B = typename std::conditional<std::is_const<T>::value, const uint8_t, uint8_t>::type;
  return reinterpret_cast<T*>(reinterpret_cast<B*>(base) + static_cast<ptrdiff_t>(r) * strideBytes);
}

// Accumulator of each element type: 32-bit kernels work in 64 bits.
template <typename T> struct Acc;
// The widest sums here are four samples plus 2 and eight times a sample plus 4. For 16-bit input
// that is at most 8 * 65535 + 4, which fits in 32 bits.
template <> struct Acc<uint8_t> { using type = int32_t; };
template <> struct Acc<uint16_t> { using type = int32_t; };
template <> struct Acc<int16_t> { using type = int32_t; };
template <> struct Acc<int32_t> { using type = int64_t; };
template <> struct Acc<uint32_t> { using type = uint64_t; };

// ---------------------------------------------------------------- half
template <typename T>
void HalfRows(T* dst, const T* src, int W, int nSrcRows, int ss, int ds, int c, int j0 = 0) {
  using A = typename Acc<T>::type;
  // An odd last column has no partner and is dropped, as is an odd last row by the loop bound
  // below.
  const int w = W / 2;
  for (int i = 0; i < nSrcRows / 2; ++i) {
    const T* r0 = RowPtr(src, 2 * i, ss);
    const T* r1 = RowPtr(src, 2 * i + 1, ss);
    T* o = RowPtr(dst, i, ds);
    // j0 counts output pixels, so a nonzero value leaves the first j0 of each row untouched.
    for (int j = j0; j < w; ++j)
      for (int k = 0; k < c; ++k) {
        const int a = 2 * j * c + k, b = a + c;
        const A s = static_cast<A>(r0[a]) + static_cast<A>(r0[b]) + static_cast<A>(r1[a]) + static_cast<A>(r1[b]);
        // Adding 2 rounds halves up: 1, 2, 3, 4 sum to 10 and give 12 >> 2 = 3.
        o[j * c + k] = static_cast<T>((s + 2) >> 2);
      }
  }
}

// ---------------------------------------------------------------- double
template <typename A>
inline A Avg(A p, A q) {
  return (p + q + 1) >> 1;
}

// Fills output columns 1 .. 2W - 2 only; DoubleCorners supplies columns 0 and 2W - 1. A nonzero N
// fixes the channel count at compile time and cc is then ignored.
template <typename T, int N = 0>
void DoublePair(const T* U, const T* L, T* up, T* lo, int W, int cc, int x0 = 0) {
  using A = typename Acc<T>::type;
  const int c = N > 0 ? N : cc;
  for (int x = x0; x + 1 < W; ++x)
    for (int k = 0; k < c; ++k) {
      // The nesting is part of the result and cannot be folded into (3a + b + 2) >> 2: for a = 0,
      // b = 1 the averages give 1, the folded form 0.
      const A ua = U[x * c + k], ub = U[(x + 1) * c + k], um = Avg(ua, ub);
      const A la = L[x * c + k], lb = L[(x + 1) * c + k], lm = Avg(la, lb);
      const A hu1 = Avg(ua, um), hu2 = Avg(ub, um), hl1 = Avg(la, lm), hl2 = Avg(lb, lm);
      // The midpoint of both rows, averaged again with either row, gives the vertical 3:1 weights.
      // With U = 0, 100 and L = 100, 200: hu1 = 25, hl1 = 125, m1 = 75, so up gets 50 and lo gets
      // 100.
      const A m1 = Avg(hu1, hl1), m2 = Avg(hu2, hl2);
      if (up) {
        up[(2 * x + 1) * c + k] = static_cast<T>(Avg(hu1, m1));
        up[(2 * x + 2) * c + k] = static_cast<T>(Avg(hu2, m2));
      }
      if (lo) {
        lo[(2 * x + 1) * c + k] = static_cast<T>(Avg(hl1, m1));
        lo[(2 * x + 2) * c + k] = static_cast<T>(Avg(hl2, m2));
      }
    }
}

// The outer columns are plain copies with no vertical blend, unlike QuadCorners. With W = 1 they
// make up the whole row.
template <typename T>
void DoubleCorners(const T* U, const T* L, T* up, T* lo, int W, int c) {
  for (int k = 0; k < c; ++k) {
    if (up) {
      up[k] = U[k];
      up[(2 * W - 1) * c + k] = U[(W - 1) * c + k];
    }
    if (lo) {
      lo[k] = L[k];
      lo[(2 * W - 1) * c + k] = L[(W - 1) * c + k];
    }
  }
}

// Destination rows [F, E) of the x2 pair layout: row 0 and row 2H - 1 from
// one source row, rows 2k - 1 and 2k from source rows k - 1 and k.
template <typename T, typename EdgeFn, typename PairFn>
void DoubleRange(const T* src, T* dst, int H, int ss, int ds, int F, int E, EdgeFn edge, PairFn pair,
                 int dstRow0 = 0) {
  const int h = 2 * H;
  if (E > h) E = h;
  for (int r = F < 0 ? 0 : F; r < E; ++r) {
    // With H = 1 both destination rows are edge rows, so pair never runs and no second source row
    // is read.
    if (r == 0 || r == h - 1) {
      edge(RowPtr(src, r == 0 ? 0 : H - 1, ss), RowPtr(dst, r - dstRow0, ds));
      continue;
    }
    const int k = (r + 1) / 2;
    T* up = nullptr;
    T* lo = nullptr;
    // Odd r is the upper row of a pair. Its partner is produced in the same call if it lies inside
    // the range, and the extra increment skips it. An even r gets here only when the range starts
    // mid-pair, so up stays null.
    if (r & 1) {
      up = RowPtr(dst, r - dstRow0, ds);
      if (r + 1 < E) {
        lo = RowPtr(dst, r + 1 - dstRow0, ds);
        ++r;
      }
    } else {
      lo = RowPtr(dst, r - dstRow0, ds);
    }
    pair(RowPtr(src, k - 1, ss), RowPtr(src, k, ss), up, lo);
  }
}

// ---------------------------------------------------------------- quad
inline int PhaseA(int p) { return 7 - 2 * p; }
// The two weights add up to 8 for each phase 0 .. 3, so flat areas keep their value.
inline int PhaseB(int p) { return 2 * p + 1; }

// Rounding division by 8: a shift, or (signed 32-bit pair rows) a quotient.
template <typename A, bool Trunc>
inline A Div8(A x) {
  // The two forms differ only for negative sums: x = -9 gives -5 / 8 = 0 but -5 >> 3 = -1.
  return Trunc ? (x + 4) / 8 : (x + 4) >> 3;
}

// Writes one full row. The two outermost columns on each side copy the end pixels, and pair x
// fills columns 4x + 2 .. 4x + 5: a = 0, b = 80 gives 10, 30, 50, 70.
template <typename T>
void QuadEdge(const T* R, T* out, int W, int c) {
  using A = typename Acc<T>::type;
  for (int k = 0; k < c; ++k) {
    out[k] = out[c + k] = R[k];
    out[(4 * W - 2) * c + k] = out[(4 * W - 1) * c + k] = R[(W - 1) * c + k];
  }
  for (int x = 0; x + 1 < W; ++x)
    for (int k = 0; k < c; ++k) {
      const A a = R[x * c + k], b = R[(x + 1) * c + k];
      for (int q = 0; q < 4; ++q)
        out[(4 * x + 2 + q) * c + k] = static_cast<T>((PhaseA(q) * a + PhaseB(q) * b + 4) >> 3);
    }
}

// Blends vertically only, since these columns have a single source column. The rounding is a
// quotient for every type, whatever Trunc the matching QuadPair uses.
template <typename T>
void QuadCorners(const T* P, const T* Q, T* const out[4], int W, int c) {
  using A = typename Acc<T>::type;
  for (int p = 0; p < 4; ++p) {
    if (!out[p]) continue;
    for (int k = 0; k < c; ++k) {
      const A l = (PhaseA(p) * static_cast<A>(P[k]) + PhaseB(p) * static_cast<A>(Q[k]) + 4) / 8;
      const A r = (PhaseA(p) * static_cast<A>(P[(W - 1) * c + k]) + PhaseB(p) * static_cast<A>(Q[(W - 1) * c + k]) + 4) / 8;
      out[p][k] = out[p][c + k] = static_cast<T>(l);
      out[p][(4 * W - 2) * c + k] = out[p][(4 * W - 1) * c + k] = static_cast<T>(r);
    }
  }
}

// Rounds twice, first across each source row and then between the rows, so swapping the passes can
// change results. For P = 0, 80 and Q = 80, 160, q = 0 gives hp = 10, hq = 90, and p = 1 then
// gives 324 >> 3 = 40.
template <typename T, bool Trunc, int N = 0>
void QuadPair(const T* P, const T* Q, T* const out[4], int W, int cc, int x0 = 0) {
  using A = typename Acc<T>::type;
  const int c = N > 0 ? N : cc;
  for (int x = x0; x + 1 < W; ++x)
    for (int k = 0; k < c; ++k) {
      const A pa = P[x * c + k], pb = P[(x + 1) * c + k];
      const A qa = Q[x * c + k], qb = Q[(x + 1) * c + k];
      for (int q = 0; q < 4; ++q) {
        const A hp = Div8<A, Trunc>(PhaseA(q) * pa + PhaseB(q) * pb);
        const A hq = Div8<A, Trunc>(PhaseA(q) * qa + PhaseB(q) * qb);
        for (int p = 0; p < 4; ++p)
          if (out[p]) out[p][(4 * x + 2 + q) * c + k] = static_cast<T>(Div8<A, Trunc>(PhaseA(p) * hp + PhaseB(p) * hq));
      }
    }
}

// Destination rows [F, E) of the x4 pair layout: rows 0, 1 and 4H - 2,
// 4H - 1 from one source row, rows 4k + 2 .. 4k + 5 from rows k and k + 1.
template <typename T, typename EdgeFn, typename PairFn>
void QuadRange(const T* src, T* dst, int H, int ss, int ds, int F, int E, EdgeFn edge, PairFn pair,
               int dstRow0 = 0) {
  const int h = 4 * H;
  if (E > h) E = h;
  int r = F < 0 ? 0 : F;
  while (r < E) {
    // With H = 1 all four rows take this branch, so row k + 1 is never read past the image.
    if (r < 2 || r >= h - 2) {
      edge(RowPtr(src, r < 2 ? 0 : H - 1, ss), RowPtr(dst, r - dstRow0, ds));
      ++r;
      continue;
    }
    const int k = (r - 2) >> 2;
    T* out[4] = {nullptr, nullptr, nullptr, nullptr};
    // Gathers the rows of one source pair that fall in the range; the other slots stay null and
    // are skipped. For F = 4, E = 7, rows 4 and 5 fill slots 2 and 3 of k = 0, and row 6 starts k
    // = 1 at slot 0.
    for (; r < E && r < h - 2 && ((r - 2) >> 2) == k; ++r) out[(r - 2) & 3] = RowPtr(dst, r - dstRow0, ds);
    pair(RowPtr(src, k, ss), RowPtr(src, k + 1, ss), out);
  }
}

// The x2 range of 8-bit planes, any channel count; dst points at destination
// row dstRow0 (a window of a larger image).
inline void DoubleRangeU8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E, int c, int dstRow0) {
  DoubleRange(
      src, dst, H, ss, ds, F, E, [W, c](const uint8_t* R, uint8_t* o) { ryxResizeDoubleEdgeRow_u8(R, o, W, c); },
      [W, c](const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo) {
        if (c == 1) {
          ryxResizeDoubleC1_u8(U, L, up, lo, W);
        } else {
          // These two calls write disjoint columns and together complete the row; the
          // single-channel kernel above is the sole writer of its rows.
          DoublePair(U, L, up, lo, W, c);
          DoubleCorners(U, L, up, lo, W, c);
        }
      },
      dstRow0);
}

// The x4 range of 8-bit planes with any channel count; dst as above.
inline void QuadRangeU8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E, int c,
                 int dstRow0 = 0) {
  QuadRange(
      src, dst, H, ss, ds, F, E, [W, c](const uint8_t* R, uint8_t* o) { QuadEdge(R, o, W, c); },
      [W, c](const uint8_t* P, const uint8_t* Q, uint8_t* const out[4]) {
        if (c == 1) {
          ryxResizeQuadC1_u8(P, Q, out, W);
        } else {
          // Samples are unsigned, so shift and quotient agree here and the corner columns round
          // like the interior.
          QuadPair<uint8_t, false>(P, Q, out, W, c);
          QuadCorners(P, Q, out, W, c);
        }
      },
      dstRow0);
}

}  // namespace ryxexact
