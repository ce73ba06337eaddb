#include "ryx_resize_bilinear.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_resizeTemplate.h"

#if defined(RYX_NEON)
#include <arm_neon.h>
#endif

namespace {

template <typename T>
inline T* RowPtr(T* base, int r, int strideBytes) {
  using B = typename std::conditional<std::is_const<T>::value, const uint8_t, uint8_t>::type;
  return reinterpret_cast<T*>(reinterpret_cast<B*>(base) + static_cast<ptrdiff_t>(r) * strideBytes);
}

// Accumulator of each element type: 32-bit kernels work in 64 bits.
template <typename T> struct Acc;
template <> struct Acc<uint8_t> { using type = int32_t; };
template <> struct Acc<uint16_t> { using type = int32_t; };
template <> struct Acc<int16_t> { using type = int32_t; };
template <> struct Acc<int32_t> { using type = int64_t; };
template <> struct Acc<uint32_t> { using type = uint64_t; };

// Saturation to a 16-bit element type.
template <typename T, typename A>
inline T Sat(A v) {
  if (v < static_cast<A>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v > static_cast<A>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// ---------------------------------------------------------------- half
template <typename T>
void HalfRows(T* dst, const T* src, int W, int nSrcRows, int ss, int ds, int c, int j0 = 0) {
  using A = typename Acc<T>::type;
  const int w = W / 2;
  for (int i = 0; i < nSrcRows / 2; ++i) {
    const T* r0 = RowPtr(src, 2 * i, ss);
    const T* r1 = RowPtr(src, 2 * i + 1, ss);
    T* o = RowPtr(dst, i, ds);
    for (int j = j0; j < w; ++j)
      for (int k = 0; k < c; ++k) {
        const int a = 2 * j * c + k, b = a + c;
        const A s = static_cast<A>(r0[a]) + static_cast<A>(r0[b]) + static_cast<A>(r1[a]) + static_cast<A>(r1[b]);
        o[j * c + k] = static_cast<T>((s + 2) >> 2);
      }
  }
}

// ---------------------------------------------------------------- quarter
template <typename T, bool Round>
void QuarterRows(const T* src, T* dst, int W, int ss, int ds, int F, int E, int c, int j0 = 0) {
  using A = typename Acc<T>::type;
  const int w = W / 4;
  for (int i = F; i < E; ++i) {
    const T* r1 = RowPtr(src, 4 * i + 1, ss);
    const T* r2 = RowPtr(src, 4 * i + 2, ss);
    T* o = RowPtr(dst, i, ds);
    for (int j = j0; j < w; ++j)
      for (int k = 0; k < c; ++k) {
        const int a = (4 * j + 1) * c + k, b = a + c;
        const A s = static_cast<A>(r1[a]) + static_cast<A>(r1[b]) + static_cast<A>(r2[a]) + static_cast<A>(r2[b]);
        o[j * c + k] = static_cast<T>(Round ? (s + 2) >> 2 : s >> 2);
      }
  }
}

// ---------------------------------------------------------------- double
template <typename A>
inline A Avg(A p, A q) {
  return (p + q + 1) >> 1;
}

template <typename T>
void DoubleHStep(const T* R, T* out, int W, int c) {
  using A = typename Acc<T>::type;
  for (int k = 0; k < c; ++k) {
    out[k] = R[k];
    out[(2 * W - 1) * c + k] = R[(W - 1) * c + k];
  }
  for (int x = 0; x + 1 < W; ++x)
    for (int k = 0; k < c; ++k) {
      const A a = R[x * c + k], b = R[(x + 1) * c + k], m = Avg(a, b);
      out[(2 * x + 1) * c + k] = static_cast<T>(Avg(a, m));
      out[(2 * x + 2) * c + k] = static_cast<T>(Avg(b, m));
    }
}

template <typename T, int N = 0>
void DoublePair(const T* U, const T* L, T* up, T* lo, int W, int cc, int x0 = 0) {
  using A = typename Acc<T>::type;
  const int c = N > 0 ? N : cc;
  for (int x = x0; x + 1 < W; ++x)
    for (int k = 0; k < c; ++k) {
      const A ua = U[x * c + k], ub = U[(x + 1) * c + k], um = Avg(ua, ub);
      const A la = L[x * c + k], lb = L[(x + 1) * c + k], lm = Avg(la, lb);
      const A hu1 = Avg(ua, um), hu2 = Avg(ub, um), hl1 = Avg(la, lm), hl2 = Avg(lb, lm);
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
    if (r == 0 || r == h - 1) {
      edge(RowPtr(src, r == 0 ? 0 : H - 1, ss), RowPtr(dst, r - dstRow0, ds));
      continue;
    }
    const int k = (r + 1) / 2;
    T* up = nullptr;
    T* lo = nullptr;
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
inline int PhaseB(int p) { return 2 * p + 1; }

// Rounding division by 8: a shift, or (signed 32-bit pair rows) a quotient.
template <typename A, bool Trunc>
inline A Div8(A x) {
  return Trunc ? (x + 4) / 8 : (x + 4) >> 3;
}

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
    if (r < 2 || r >= h - 2) {
      edge(RowPtr(src, r < 2 ? 0 : H - 1, ss), RowPtr(dst, r - dstRow0, ds));
      ++r;
      continue;
    }
    const int k = (r - 2) >> 2;
    T* out[4] = {nullptr, nullptr, nullptr, nullptr};
    for (; r < E && r < h - 2 && ((r - 2) >> 2) == k; ++r) out[(r - 2) & 3] = RowPtr(dst, r - dstRow0, ds);
    pair(RowPtr(src, k, ss), RowPtr(src, k + 1, ss), out);
  }
}

inline bool RangeHasQuadPair(int H, int F, int E) {
  const int lo = F > 2 ? F : 2, hi = E < 4 * H - 2 ? E : 4 * H - 2;
  return lo < hi;
}

// Whole-image x4 of 16-bit gray: per source row with its neighbours.
template <typename T>
void QuadRow16(const T* R, const T* U, const T* D, T* const d[4], int W, int x0 = 0, int x1 = -1) {
  if (W < 8) return;
  if (x1 < 0) x1 = W;
  auto hor = [W](const T* X, int x, int32_t* h) {
    const int32_t l = X[x > 0 ? x - 1 : 0], m = X[x], r = X[x + 1 < W ? x + 1 : W - 1];
    h[0] = Sat<T>((3 * l + 5 * m + 4) >> 3);
    h[1] = Sat<T>((1 * l + 7 * m + 4) >> 3);
    h[2] = Sat<T>((7 * m + 1 * r + 4) >> 3);
    h[3] = Sat<T>((5 * m + 3 * r + 4) >> 3);
  };
  for (int x = x0; x < x1; ++x) {
    int32_t hu[4], hr[4], hd[4];
    hor(U, x, hu);
    hor(R, x, hr);
    hor(D, x, hd);
    for (int q = 0; q < 4; ++q) {
      d[0][4 * x + q] = Sat<T>((3 * hu[q] + 5 * hr[q] + 4) >> 3);
      d[1][4 * x + q] = Sat<T>((1 * hu[q] + 7 * hr[q] + 4) >> 3);
      d[2][4 * x + q] = Sat<T>((7 * hr[q] + 1 * hd[q] + 4) >> 3);
      d[3][4 * x + q] = Sat<T>((5 * hr[q] + 3 * hd[q] + 4) >> 3);
    }
  }
}

template <typename T, typename RowFn>
int QuadWhole16(const KImage* src, KImage* dst, int k0, int k1, RowFn row) {
  const int W = src->width, H = src->height;
  if (k1 > H) k1 = H;
  for (int k = k0 < 0 ? 0 : k0; k < k1; ++k) {
    const T* R = RowPtr(reinterpret_cast<const T*>(src->data[0]), k, src->stride[0]);
    const T* U = RowPtr(reinterpret_cast<const T*>(src->data[0]), k > 0 ? k - 1 : 0, src->stride[0]);
    const T* D = RowPtr(reinterpret_cast<const T*>(src->data[0]), k + 1 < H ? k + 1 : H - 1, src->stride[0]);
    T* d[4];
    for (int q = 0; q < 4; ++q) d[q] = RowPtr(reinterpret_cast<T*>(dst->data[0]), 4 * k + q, dst->stride[0]);
    row(R, U, D, d, W);
  }
  return 0;
}

// Whole-image x2 of 16-bit gray (the neighbour rule of format 24).
void DoubleRowC1u16Scalar(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0, uint16_t* d1,
                          int W, int x0) {
  for (int x = x0; x + 1 < W; ++x) {
    int32_t h[3][2];
    const uint16_t* rows[3] = {R, U, D};
    for (int i = 0; i < 3; ++i) {
      const int32_t a = rows[i][x], b = rows[i][x + 1], m = Avg(a, b);
      h[i][0] = Avg(a, m);
      h[i][1] = Avg(b, m);
    }
    for (int j = 0; j < 2; ++j) {
      d0[2 * x + 1 + j] = static_cast<uint16_t>(Avg(h[0][j], Avg(h[0][j], h[1][j])));
      d1[2 * x + 1 + j] = static_cast<uint16_t>(Avg(h[0][j], Avg(h[0][j], h[2][j])));
    }
  }
}

// 9:3:3:1 weights of four-channel 16-bit images, S the row, N its neighbour.
void DoubleRowC4u16Scalar(const uint16_t* S, const uint16_t* N, uint16_t* d, int W, int x0) {
  for (int x = x0; x + 1 < W; ++x)
    for (int k = 0; k < 4; ++k) {
      const uint32_t s0 = S[4 * x + k], s1 = S[4 * x + 4 + k], n0 = N[4 * x + k], n1 = N[4 * x + 4 + k];
      d[(2 * x + 1) * 4 + k] = static_cast<uint16_t>((9 * s0 + 3 * s1 + 3 * n0 + n1 + 8) >> 4);
      d[(2 * x + 2) * 4 + k] = static_cast<uint16_t>((3 * s0 + 9 * s1 + n0 + 3 * n1 + 8) >> 4);
    }
}

void DoubleRowC4u16Edges(const uint16_t* S, const uint16_t* N, uint16_t* d, int W) {
  for (int k = 0; k < 4; ++k) {
    d[k] = static_cast<uint16_t>((3u * S[k] + N[k] + 2) >> 2);
    d[(2 * W - 1) * 4 + k] = static_cast<uint16_t>((3u * S[(W - 1) * 4 + k] + N[(W - 1) * 4 + k] + 2) >> 2);
  }
}

template <typename T, typename RowFn>
int DoubleWhole16(const KImage* src, KImage* dst, int F, int E, RowFn row) {
  const int W = src->width, H = src->height;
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
  return 0;
}

}  // namespace

// ============================================================== half
void ryxResizeHalfNeonC1_u8_C(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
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
  const int w = W / 2;
  if (w < 8) {
    HalfRows(dst, src, W, n, ss, ds, 1);
    return;
  }
  for (int i = 0; i < n / 2; ++i) {
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(2 * i) * ss;
    const uint8_t* r1 = r0 + ss;
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ds;
    auto block = [&](int j) {
      const uint16x8_t s = vpadalq_u8(vpaddlq_u8(vld1q_u8(r0 + 2 * j)), vld1q_u8(r1 + 2 * j));
      vst1_u8(o + j, vrshrn_n_u16(s, 2));
    };
    int j = 0;
    for (; j + 8 <= w; j += 8) block(j);
    if (j < w) block(w - 8);
  }
}

void ryxResizeHalfNeonC1_u16_NEON(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds) {
  const int w = W / 2;
  for (int i = 0; i < n / 2; ++i) {
    const uint16_t* r0 = RowPtr(src, 2 * i, ss);
    const uint16_t* r1 = RowPtr(src, 2 * i + 1, ss);
    uint16_t* o = RowPtr(dst, i, ds);
    int j = 0;
    for (; j + 4 <= w; j += 4) {
      const uint32x4_t s = vpadalq_u16(vpaddlq_u16(vld1q_u16(r0 + 2 * j)), vld1q_u16(r1 + 2 * j));
      vst1_u16(o + j, vrshrn_n_u32(s, 2));
    }
    for (; j < w; ++j)
      o[j] = static_cast<uint16_t>((static_cast<int32_t>(r0[2 * j]) + r0[2 * j + 1] + r1[2 * j] + r1[2 * j + 1] + 2) >> 2);
  }
}

void ryxResizeHalfNeonC1_s16_NEON(int16_t* dst, const int16_t* src, int W, int n, int ss, int ds) {
  const int w = W / 2;
  for (int i = 0; i < n / 2; ++i) {
    const int16_t* r0 = RowPtr(src, 2 * i, ss);
    const int16_t* r1 = RowPtr(src, 2 * i + 1, ss);
    int16_t* o = RowPtr(dst, i, ds);
    int j = 0;
    for (; j + 4 <= w; j += 4) {
      const int32x4_t s = vpadalq_s16(vpaddlq_s16(vld1q_s16(r0 + 2 * j)), vld1q_s16(r1 + 2 * j));
      vst1_s16(o + j, vmovn_s32(vshrq_n_s32(vaddq_s32(s, vdupq_n_s32(2)), 2)));
    }
    for (; j < w; ++j)
      o[j] = static_cast<int16_t>((static_cast<int32_t>(r0[2 * j]) + r0[2 * j + 1] + r1[2 * j] + r1[2 * j + 1] + 2) >> 2);
  }
}

void ryxResizeHalfNeonC4_u16_NEON(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds) {
  const int w = W / 2;
  for (int i = 0; i < n / 2; ++i) {
    const uint16_t* r0 = RowPtr(src, 2 * i, ss);
    const uint16_t* r1 = RowPtr(src, 2 * i + 1, ss);
    uint16_t* o = RowPtr(dst, i, ds);
    for (int j = 0; j < w; ++j) {
      const uint32x4_t s = vaddq_u32(vaddl_u16(vld1_u16(r0 + 8 * j), vld1_u16(r0 + 8 * j + 4)),
                                     vaddl_u16(vld1_u16(r1 + 8 * j), vld1_u16(r1 + 8 * j + 4)));
      vst1_u16(o + 4 * j, vrshrn_n_u32(s, 2));
    }
  }
}
#endif

void ryxResizeHalfNeonC1_u8(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
#if defined(RYX_NEON)
  ryxResizeHalfNeonC1_u8_NEON(dst, src, W, n, ss, ds);
#else
  ryxResizeHalfNeonC1_u8_C(dst, src, W, n, ss, ds);
#endif
}
void ryxResizeHalfNeonC1_u16(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds) {
#if defined(RYX_NEON)
  ryxResizeHalfNeonC1_u16_NEON(dst, src, W, n, ss, ds);
#else
  ryxResizeHalfNeonC1_u16_C(dst, src, W, n, ss, ds);
#endif
}
void ryxResizeHalfNeonC1_s16(int16_t* dst, const int16_t* src, int W, int n, int ss, int ds) {
#if defined(RYX_NEON)
  ryxResizeHalfNeonC1_s16_NEON(dst, src, W, n, ss, ds);
#else
  ryxResizeHalfNeonC1_s16_C(dst, src, W, n, ss, ds);
#endif
}
void ryxResizeHalfNeonC4_u16(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds) {
#if defined(RYX_NEON)
  ryxResizeHalfNeonC4_u16_NEON(dst, src, W, n, ss, ds);
#else
  ryxResizeHalfNeonC4_u16_C(dst, src, W, n, ss, ds);
#endif
}

int ryxResizeHalf_u8(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds, int c) {
  if (c != 1) return 4;
  ryxResizeHalfNeonC1_u8(dst, src, W, n, ss, ds);
  return 0;
}
int ryxResizeHalf_u16(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds, int c) {
  if (c == 1) ryxResizeHalfNeonC1_u16(dst, src, W, n, ss, ds);
  else if (c == 4) ryxResizeHalfNeonC4_u16(dst, src, W, n, ss, ds);
  else return 4;
  return 0;
}
int ryxResizeHalf_u16b(uint16_t* dst, const uint16_t* src, int W, int n, int ss, int ds, int c) {
  return ryxResizeHalf_u16(dst, src, W, n, ss, ds, c);
}
int ryxResizeHalf_s16(int16_t* dst, const int16_t* src, int W, int n, int ss, int ds, int c) {
  if (c != 1) return 4;
  ryxResizeHalfNeonC1_s16(dst, src, W, n, ss, ds);
  return 0;
}
int ryxResizeHalf_s32(int32_t* dst, const int32_t* src, int W, int n, int ss, int ds, int c) {
  HalfRows(dst, src, W, n, ss, ds, c);
  return 0;
}
int ryxResizeHalf_u32(uint32_t* dst, const uint32_t* src, int W, int n, int ss, int ds, int c) {
  HalfRows(dst, src, W, n, ss, ds, c);
  return 0;
}

// ============================================================== quarter
void ryxResizeQuarterNeonC1_u8_C(const uint8_t* src, uint8_t* dst, int W, int ss, int ds, int F, int E) {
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
  const int w = W / 4;
  for (int i = F; i < E; ++i) {
    const uint8_t* r1 = src + static_cast<ptrdiff_t>(4 * i + 1) * ss;
    const uint8_t* r2 = r1 + ss;
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ds;
    int j = 0;
    for (; j + 8 <= w; j += 8) {
      const uint8x8x4_t a = vld4_u8(r1 + 4 * j);
      const uint8x8x4_t b = vld4_u8(r2 + 4 * j);
      const uint16x8_t s = vaddq_u16(vaddl_u8(a.val[1], a.val[2]), vaddl_u8(b.val[1], b.val[2]));
      vst1_u8(o + j, vshrn_n_u16(s, 2));
    }
    for (; j < w; ++j)
      o[j] = static_cast<uint8_t>((r1[4 * j + 1] + r1[4 * j + 2] + r2[4 * j + 1] + r2[4 * j + 2]) >> 2);
  }
}

void ryxResizeQuarterC1_u16_NEON(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E) {
  const int w = W / 4;
  for (int i = F; i < E; ++i) {
    const uint16_t* r1 = RowPtr(src, 4 * i + 1, ss);
    const uint16_t* r2 = RowPtr(src, 4 * i + 2, ss);
    uint16_t* o = RowPtr(dst, i, ds);
    int j = 0;
    for (; j + 4 <= w; j += 4) {
      const uint16x4x4_t a = vld4_u16(r1 + 4 * j);
      const uint16x4x4_t b = vld4_u16(r2 + 4 * j);
      const uint32x4_t s = vaddq_u32(vaddl_u16(a.val[1], a.val[2]), vaddl_u16(b.val[1], b.val[2]));
      vst1_u16(o + j, vrshrn_n_u32(s, 2));
    }
    if (j < w) QuarterRows<uint16_t, true>(src, dst, W, ss, ds, i, i + 1, 1, j);
  }
}

void ryxResizeQuarterC1_s16_NEON(const int16_t* src, int16_t* dst, int W, int ss, int ds, int F, int E) {
  const int w = W / 4;
  const int32x4_t two = vdupq_n_s32(2);
  for (int i = F; i < E; ++i) {
    const int16_t* r1 = RowPtr(src, 4 * i + 1, ss);
    const int16_t* r2 = RowPtr(src, 4 * i + 2, ss);
    int16_t* o = RowPtr(dst, i, ds);
    int j = 0;
    for (; j + 4 <= w; j += 4) {
      const int16x4x4_t a = vld4_s16(r1 + 4 * j);
      const int16x4x4_t b = vld4_s16(r2 + 4 * j);
      const int32x4_t s = vaddq_s32(vaddl_s16(a.val[1], a.val[2]), vaddl_s16(b.val[1], b.val[2]));
      vst1_s16(o + j, vmovn_s32(vshrq_n_s32(vaddq_s32(s, two), 2)));
    }
    if (j < w) QuarterRows<int16_t, true>(src, dst, W, ss, ds, i, i + 1, 1, j);
  }
}

void ryxResizeQuarterNeonC4_u16_NEON(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E) {
  const int w = W / 4;
  for (int i = F; i < E; ++i) {
    const uint16_t* r1 = RowPtr(src, 4 * i + 1, ss);
    const uint16_t* r2 = RowPtr(src, 4 * i + 2, ss);
    uint16_t* o = RowPtr(dst, i, ds);
    for (int j = 0; j < w; ++j) {
      const int a = (4 * j + 1) * 4;
      const uint32x4_t s = vaddq_u32(vaddl_u16(vld1_u16(r1 + a), vld1_u16(r1 + a + 4)),
                                     vaddl_u16(vld1_u16(r2 + a), vld1_u16(r2 + a + 4)));
      vst1_u16(o + 4 * j, vqrshrn_n_u32(s, 2));
    }
  }
}
#endif

void ryxResizeQuarterNeonC1_u8(const uint8_t* src, uint8_t* dst, int W, int ss, int ds, int F, int E) {
#if defined(RYX_NEON)
  ryxResizeQuarterNeonC1_u8_NEON(src, dst, W, ss, ds, F, E);
#else
  ryxResizeQuarterNeonC1_u8_C(src, dst, W, ss, ds, F, E);
#endif
}
void ryxResizeQuarterC1_u16(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E) {
#if defined(RYX_NEON)
  ryxResizeQuarterC1_u16_NEON(src, dst, W, ss, ds, F, E);
#else
  ryxResizeQuarterC1_u16_C(src, dst, W, ss, ds, F, E);
#endif
}
void ryxResizeQuarterC1_s16(const int16_t* src, int16_t* dst, int W, int ss, int ds, int F, int E) {
#if defined(RYX_NEON)
  ryxResizeQuarterC1_s16_NEON(src, dst, W, ss, ds, F, E);
#else
  ryxResizeQuarterC1_s16_C(src, dst, W, ss, ds, F, E);
#endif
}
void ryxResizeQuarterNeonC4_u16(const uint16_t* src, uint16_t* dst, int W, int ss, int ds, int F, int E) {
#if defined(RYX_NEON)
  ryxResizeQuarterNeonC4_u16_NEON(src, dst, W, ss, ds, F, E);
#else
  ryxResizeQuarterNeonC4_u16_C(src, dst, W, ss, ds, F, E);
#endif
}

int ryxResizeQuarter_u8(const uint8_t* src, uint8_t* dst, int W, int, int ss, int ds, int F, int E, int c) {
  if (c != 1) return 4;
  ryxResizeQuarterNeonC1_u8(src, dst, W, ss, ds, F, E);
  return 0;
}
int ryxResizeQuarter_u16(const uint16_t* src, uint16_t* dst, int W, int, int ss, int ds, int F, int E, int c) {
  if (c == 1) ryxResizeQuarterC1_u16(src, dst, W, ss, ds, F, E);
  else if (c == 4) ryxResizeQuarterNeonC4_u16(src, dst, W, ss, ds, F, E);
  else return 4;
  return 0;
}
int ryxResizeQuarter_u16b(const uint16_t* src, uint16_t* dst, int W, int H, int ss, int ds, int F, int E, int c) {
  return ryxResizeQuarter_u16(src, dst, W, H, ss, ds, F, E, c);
}
int ryxResizeQuarter_s16(const int16_t* src, int16_t* dst, int W, int, int ss, int ds, int F, int E, int c) {
  if (c != 1) return 4;
  ryxResizeQuarterC1_s16(src, dst, W, ss, ds, F, E);
  return 0;
}
int ryxResizeQuarter_s32(const int32_t* src, int32_t* dst, int W, int, int ss, int ds, int F, int E, int c) {
  QuarterRows<int32_t, false>(src, dst, W, ss, ds, F, E, c);
  return 0;
}
int ryxResizeQuarter_u32(const uint32_t* src, uint32_t* dst, int W, int, int ss, int ds, int F, int E, int c) {
  QuarterRows<uint32_t, false>(src, dst, W, ss, ds, F, E, c);
  return 0;
}

// ============================================================== double
void ryxResizeDoubleEdgeRow_u8(const uint8_t* R, uint8_t* out, int W, int c) { DoubleHStep(R, out, W, c); }
void ryxResizeDoubleEdgeRow_u16(const uint16_t* R, uint16_t* out, int W, int c) { DoubleHStep(R, out, W, c); }
void ryxResizeDoubleEdgeRow_u16b(const uint16_t* R, uint16_t* out, int W, int c) { DoubleHStep(R, out, W, c); }
void ryxResizeDoubleEdgeRow_s16(const int16_t* R, int16_t* out, int W, int c) { DoubleHStep(R, out, W, c); }
void ryxResizeDoubleEdgeRow_s32(const int32_t* R, int32_t* out, int W, int c) { DoubleHStep(R, out, W, c); }
void ryxResizeDoubleEdgeRow_u32(const uint32_t* R, uint32_t* out, int W, int c) { DoubleHStep(R, out, W, c); }

void ryxResizeDoubleC1_u8_C(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W) {
  DoublePair<uint8_t, 1>(U, L, up, lo, W, 1);
  DoubleCorners(U, L, up, lo, W, 1);
}

#if defined(RYX_NEON)
namespace {
// Pair-row values of the 8 source pairs (x + i, x + i + 1), i = 0..7, from the
// upper and lower row's pixels x .. x + 7 (ua, la) and their right neighbours
// (ub, lb): val[0] holds the outputs at columns 2(x + i) + 1, val[1] those at
// 2(x + i) + 2.
inline void DoublePairVectors(uint8x8_t ua, uint8x8_t ub, uint8x8_t la, uint8x8_t lb, uint8x8x2_t* vu,
                              uint8x8x2_t* vl) {
  const uint8x8_t um = vrhadd_u8(ua, ub), lm = vrhadd_u8(la, lb);
  const uint8x8_t hu1 = vrhadd_u8(ua, um), hu2 = vrhadd_u8(ub, um);
  const uint8x8_t hl1 = vrhadd_u8(la, lm), hl2 = vrhadd_u8(lb, lm);
  const uint8x8_t m1 = vrhadd_u8(hu1, hl1), m2 = vrhadd_u8(hu2, hl2);
  vu->val[0] = vrhadd_u8(hu1, m1);
  vu->val[1] = vrhadd_u8(hu2, m2);
  vl->val[0] = vrhadd_u8(hl1, m1);
  vl->val[1] = vrhadd_u8(hl2, m2);
}
}  // namespace

void ryxResizeDoubleBlock_u8(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int x) {
  uint8x8x2_t vu, vl;
  DoublePairVectors(vld1_u8(U + x), vld1_u8(U + x + 1), vld1_u8(L + x), vld1_u8(L + x + 1), &vu, &vl);
  if (up) vst2_u8(up + 2 * x + 1, vu);
  if (lo) vst2_u8(lo + 2 * x + 1, vl);
}

void ryxResizeDoubleBlockEdge_u8(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W) {
  // The last eight pixels; the right neighbour of the last one is itself, so
  // nothing past the row is read. Its pair is no pair: only the 14 columns of
  // the seven real pairs are stored.
  const int x = W - 8;
  const uint8x8_t ua = vld1_u8(U + x), la = vld1_u8(L + x);
  const uint8x8_t ub = vext_u8(ua, vdup_n_u8(U[W - 1]), 1), lb = vext_u8(la, vdup_n_u8(L[W - 1]), 1);
  uint8x8x2_t vu, vl;
  DoublePairVectors(ua, ub, la, lb, &vu, &vl);
  uint8_t tmp[16];
  if (up) {
    vst2_u8(tmp, vu);
    std::memcpy(up + 2 * x + 1, tmp, 14);
  }
  if (lo) {
    vst2_u8(tmp, vl);
    std::memcpy(lo + 2 * x + 1, tmp, 14);
  }
}

void ryxResizeDoubleC1_u8_NEON(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W) {
  // 8 source pairs give 16 output columns starting at 2x + 1; the last block
  // overlaps the one before it.
  int x = 0;
  if (W >= 9) {
    for (; x + 9 <= W; x += 8) ryxResizeDoubleBlock_u8(U, L, up, lo, x);
    if (x + 1 < W) ryxResizeDoubleBlock_u8(U, L, up, lo, W - 9);
  } else {
    DoublePair(U, L, up, lo, W, 1);
  }
  DoubleCorners(U, L, up, lo, W, 1);
}
#endif

void ryxResizeDoubleC1_u8(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W) {
#if defined(RYX_NEON)
  ryxResizeDoubleC1_u8_NEON(U, L, up, lo, W);
#else
  ryxResizeDoubleC1_u8_C(U, L, up, lo, W);
#endif
}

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

namespace {
void DoubleRangeU8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E, int c, int dstRow0) {
  DoubleRange(
      src, dst, H, ss, ds, F, E, [W, c](const uint8_t* R, uint8_t* o) { ryxResizeDoubleEdgeRow_u8(R, o, W, c); },
      [W, c](const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo) {
        if (c == 1) {
          ryxResizeDoubleC1_u8(U, L, up, lo, W);
        } else {
          DoublePair(U, L, up, lo, W, c);
          DoubleCorners(U, L, up, lo, W, c);
        }
      },
      dstRow0);
}
}  // namespace

void ryxResizeDoubleRange_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E, int c) {
  DoubleRangeU8(src, dst, W, H, ss, ds, F, E, c, 0);
}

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
          DoublePair(U, L, up, lo, W, c);
          DoubleCorners(U, L, up, lo, W, c);
        }
      });
  return 0;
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
  DoubleRowC1u16Scalar(R, U, D, d0, d1, W, 0);
  d0[0] = R[0];
  d0[2 * W - 1] = R[W - 1];
  d1[0] = D[0];
  d1[2 * W - 1] = D[W - 1];
}

void ryxResizeDoubleRowC4_u16_C(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0, uint16_t* d1,
                                int W) {
  DoubleRowC4u16Scalar(R, U, d0, W, 0);
  DoubleRowC4u16Edges(R, U, d0, W);
  DoubleRowC4u16Scalar(R, D, d1, W, 0);
  DoubleRowC4u16Edges(R, D, d1, W);
}

#if defined(RYX_NEON)
void ryxResizeDoubleRowC1_u16_NEON(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0,
                                   uint16_t* d1, int W) {
  int x = 0;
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
      o0.val[j] = vrhadd_u16(h[0][j], vrhadd_u16(h[0][j], h[1][j]));
      o1.val[j] = vrhadd_u16(h[0][j], vrhadd_u16(h[0][j], h[2][j]));
    }
    vst2_u16(d0 + 2 * x + 1, o0);
    vst2_u16(d1 + 2 * x + 1, o1);
  }
  DoubleRowC1u16Scalar(R, U, D, d0, d1, W, x);
  d0[0] = R[0];
  d0[2 * W - 1] = R[W - 1];
  d1[0] = D[0];
  d1[2 * W - 1] = D[W - 1];
}

static void DoubleRowC4u16Neon(const uint16_t* S, const uint16_t* N, uint16_t* d, int W) {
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
    vst1_u16(d + (2 * x + 1) * 4, vrshrn_n_u32(a, 4));
    vst1_u16(d + (2 * x + 2) * 4, vrshrn_n_u32(b, 4));
  }
  DoubleRowC4u16Edges(S, N, d, W);
}

void ryxResizeDoubleRowC4_u16_NEON(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0,
                                   uint16_t* d1, int W) {
  DoubleRowC4u16Neon(R, U, d0, W);
  DoubleRowC4u16Neon(R, D, d1, W);
}
#endif

void ryxResizeDoubleRowC1_u16(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0, uint16_t* d1,
                              int W) {
#if defined(RYX_NEON)
  ryxResizeDoubleRowC1_u16_NEON(R, U, D, d0, d1, W);
#else
  ryxResizeDoubleRowC1_u16_C(R, U, D, d0, d1, W);
#endif
}
void ryxResizeDoubleRowC4_u16(const uint16_t* R, const uint16_t* U, const uint16_t* D, uint16_t* d0, uint16_t* d1,
                              int W) {
#if defined(RYX_NEON)
  ryxResizeDoubleRowC4_u16_NEON(R, U, D, d0, d1, W);
#else
  ryxResizeDoubleRowC4_u16_C(R, U, D, d0, d1, W);
#endif
}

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
    const uint8x8_t p0 = vld1_u8(P + x), p1 = vld1_u8(P + x + 1);
    const uint8x8_t q0 = vld1_u8(Q + x), q1 = vld1_u8(Q + x + 1);
    uint8x8_t hp[4], hq[4];
    for (int q = 0; q < 4; ++q) {
      const uint8x8_t a = vdup_n_u8(static_cast<uint8_t>(PhaseA(q))), b = vdup_n_u8(static_cast<uint8_t>(PhaseB(q)));
      hp[q] = vrshrn_n_u16(vmlal_u8(vmull_u8(p0, a), p1, b), 3);
      hq[q] = vrshrn_n_u16(vmlal_u8(vmull_u8(q0, a), q1, b), 3);
    }
    for (int p = 0; p < 4; ++p) {
      if (!out[p]) continue;
      const uint8x8_t a = vdup_n_u8(static_cast<uint8_t>(PhaseA(p))), b = vdup_n_u8(static_cast<uint8_t>(PhaseB(p)));
      uint8x8x4_t v;
      for (int q = 0; q < 4; ++q) v.val[q] = vqrshrn_n_u16(vmlal_u8(vmull_u8(hp[q], a), hq[q], b), 3);
      vst4_u8(out[p] + 4 * x + 2, v);
    }
  };
  if (W >= 9) {
    int x = 0;
    for (; x + 9 <= W; x += 8) block(x);
    if (x + 1 < W) block(W - 9);
  } else {
    QuadPair<uint8_t, false>(P, Q, out, W, 1);
  }
  ryxResizeQuadLeftCols_u8(P, Q, out, W, 1);
}
#endif

void ryxResizeQuadC1_u8(const uint8_t* P, const uint8_t* Q, uint8_t* const out[4], int W) {
#if defined(RYX_NEON)
  ryxResizeQuadC1_u8_NEON(P, Q, out, W);
#else
  ryxResizeQuadC1_u8_C(P, Q, out, W);
#endif
}

#define RYX_QUAD_PAIR_WIDE(name, T, C, TRUNC)                        \
  void name(const T* P, const T* Q, T* const out[4], int W) {        \
    QuadPair<T, TRUNC, C>(P, Q, out, W, C);                          \
    QuadCorners(P, Q, out, W, C);                                    \
  }
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC1_s32, int32_t, 1, true)
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC3_s32, int32_t, 3, true)
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC4_s32, int32_t, 4, true)
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC1_u32, uint32_t, 1, false)
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC3_u32, uint32_t, 3, false)
RYX_QUAD_PAIR_WIDE(ryxResizeQuadC4_u32, uint32_t, 4, false)
#undef RYX_QUAD_PAIR_WIDE

namespace {
// The x4 range of 8-bit planes with any channel count (2 for chroma pairs).
void QuadRangeU8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E, int c,
                 int dstRow0 = 0) {
  QuadRange(
      src, dst, H, ss, ds, F, E, [W, c](const uint8_t* R, uint8_t* o) { QuadEdge(R, o, W, c); },
      [W, c](const uint8_t* P, const uint8_t* Q, uint8_t* const out[4]) {
        if (c == 1) {
          ryxResizeQuadC1_u8(P, Q, out, W);
        } else {
          QuadPair<uint8_t, false>(P, Q, out, W, c);
          QuadCorners(P, Q, out, W, c);
        }
      },
      dstRow0);
}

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
  return 0;
}

template <typename T>
void QuadEdgeRangeT(const T* src, T* dst, int W, int ds, int F, int E, int c) {
  for (int r = F < 0 ? 0 : F; r < E && r < 4; ++r) QuadEdge(src, RowPtr(dst, r, ds), W, c);
}
}  // namespace

int ryxResizeQuad_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E, int c) {
  if ((c == 3 || c == 4) && RangeHasQuadPair(H, F, E)) return 4;
  QuadRangeU8(src, dst, W, H, ss, ds, F, E, c);
  return 0;
}
int ryxResizeQuad_s32(const int32_t* src, int32_t* dst, int W, int H, int ss, int ds, int F, int E, int c) {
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
inline void QuadHorU16(const uint16_t* X, int x, uint16x4_t h[4]) {
  const uint16x4_t l = vld1_u16(X + x - 1), m = vld1_u16(X + x), r = vld1_u16(X + x + 1);
  h[0] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(l, 3), m, 5), 3);
  h[1] = vqrshrn_n_u32(vmlal_n_u16(vmovl_u16(l), m, 7), 3);
  h[2] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(m, 7), r, 1), 3);
  h[3] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(m, 5), r, 3), 3);
}
inline void QuadHorS16(const int16_t* X, int x, int16x4_t h[4]) {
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
  for (; x + 4 < W; x += 4) {
    uint16x4_t hu[4], hr[4], hd[4];
    QuadHorU16(U, x, hu);
    QuadHorU16(R, x, hr);
    QuadHorU16(D, x, hd);
    uint16x4x4_t o[4];
    for (int q = 0; q < 4; ++q) {
      o[0].val[q] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(hu[q], 3), hr[q], 5), 3);
      o[1].val[q] = vqrshrn_n_u32(vmlal_n_u16(vmovl_u16(hu[q]), hr[q], 7), 3);
      o[2].val[q] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(hr[q], 7), hd[q], 1), 3);
      o[3].val[q] = vqrshrn_n_u32(vmlal_n_u16(vmull_n_u16(hr[q], 5), hd[q], 3), 3);
    }
    for (int p = 0; p < 4; ++p) vst4_u16(d[p] + 4 * x, o[p]);
  }
  QuadRow16(R, U, D, d, W, x);
}

void ryxResizeQuadRowC1_s16_NEON(const int16_t* R, const int16_t* U, const int16_t* D, int16_t* const d[4], int W) {
  if (W < 8) return;
  QuadRow16(R, U, D, d, W, 0, 1);
  int x = 1;
  for (; x + 4 < W; x += 4) {
    int16x4_t hu[4], hr[4], hd[4];
    QuadHorS16(U, x, hu);
    QuadHorS16(R, x, hr);
    QuadHorS16(D, x, hd);
    int16x4x4_t o[4];
    for (int q = 0; q < 4; ++q) {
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
#if defined(RYX_NEON)
  ryxResizeQuadRowC1_u16_NEON(R, U, D, d, W);
#else
  ryxResizeQuadRowC1_u16_C(R, U, D, d, W);
#endif
}
void ryxResizeQuadRowC1_s16(const int16_t* R, const int16_t* U, const int16_t* D, int16_t* const d[4], int W) {
#if defined(RYX_NEON)
  ryxResizeQuadRowC1_s16_NEON(R, U, D, d, W);
#else
  ryxResizeQuadRowC1_s16_C(R, U, D, d, W);
#endif
}

int ryxResizeQuadC1_u16(const KImage* src, KImage* dst, int k0, int k1) {
  return QuadWhole16<uint16_t>(src, dst, k0, k1, ryxResizeQuadRowC1_u16);
}
int ryxResizeQuadC1_s16(const KImage* src, KImage* dst, int k0, int k1) {
  return QuadWhole16<int16_t>(src, dst, k0, k1, ryxResizeQuadRowC1_s16);
}

// ============================================================== 4:2:0 planes
namespace {
// 4 x 4 mean in two rounded stages, C interleaved samples per pixel.
template <int C>
void Quarter2Stage(uint8_t* dst, const uint8_t* src, int Wpix, int n, int ss, int ds, int j0 = 0, int i0 = 0) {
  const int w = Wpix / 4;
  for (int i = i0; i < n / 4; ++i) {
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(4 * i) * ss;
    const uint8_t* r1 = r0 + ss;
    const uint8_t* r2 = r1 + ss;
    const uint8_t* r3 = r2 + ss;
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ds;
    for (int j = j0; j < w; ++j)
      for (int k = 0; k < C; ++k) {
        auto m = [k](const uint8_t* a, const uint8_t* b, int x) {
          return (a[x * C + k] + a[(x + 1) * C + k] + b[x * C + k] + b[(x + 1) * C + k] + 2) >> 2;
        };
        o[j * C + k] = static_cast<uint8_t>((m(r0, r1, 4 * j) + m(r0, r1, 4 * j + 2) + m(r2, r3, 4 * j) +
                                             m(r2, r3, 4 * j + 2) + 2) >> 2);
      }
  }
}
}  // namespace

void ryxResizeHalfLuma_u8(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  if (n < 2) return;
  ryxResizeHalfNeonC1_u8(dst, src, W, n, ss, ds);
}

void ryxResizeQuarterLuma_u8_C(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  Quarter2Stage<1>(dst, src, W, n, ss, ds);
}
void ryxResizeHalfChroma_u8_C(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  HalfRows(dst, src, W / 2, n, ss, ds, 2);
}
void ryxResizeQuarterChroma_u8_C(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  Quarter2Stage<2>(dst, src, W / 2, n, ss, ds);
}

#if defined(RYX_NEON)
namespace {
// Rounded 2 x 2 means of 32 samples of rows a and b: 16 means.
inline uint16x8x2_t Means2x2(uint8x16_t a0, uint8x16_t a1, uint8x16_t b0, uint8x16_t b1) {
  uint16x8x2_t m;
  m.val[0] = vrshrq_n_u16(vpadalq_u8(vpaddlq_u8(a0), b0), 2);
  m.val[1] = vrshrq_n_u16(vpadalq_u8(vpaddlq_u8(a1), b1), 2);
  return m;
}
// Second stage: 8 outputs from the 2 x 2 means of the upper and lower row pairs.
inline uint8x8_t Means4x4(uint16x8x2_t up, uint16x8x2_t lo) {
  const uint16x8_t s = vaddq_u16(vpaddq_u16(up.val[0], up.val[1]), vpaddq_u16(lo.val[0], lo.val[1]));
  return vrshrn_n_u16(s, 2);
}
}  // namespace

void ryxResizeQuarterLuma_u8_NEON(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  const int w = W / 4;
  for (int i = 0; i < n / 4; ++i) {
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(4 * i) * ss;
    const uint8_t* r1 = r0 + ss;
    const uint8_t* r2 = r1 + ss;
    const uint8_t* r3 = r2 + ss;
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ds;
    int j = 0;
    for (; j + 8 <= w; j += 8) {
      const int x = 4 * j;
      const uint16x8x2_t up = Means2x2(vld1q_u8(r0 + x), vld1q_u8(r0 + x + 16), vld1q_u8(r1 + x), vld1q_u8(r1 + x + 16));
      const uint16x8x2_t lo = Means2x2(vld1q_u8(r2 + x), vld1q_u8(r2 + x + 16), vld1q_u8(r3 + x), vld1q_u8(r3 + x + 16));
      vst1_u8(o + j, Means4x4(up, lo));
    }
    if (j < w) Quarter2Stage<1>(dst, src, W, 4 * i + 4, ss, ds, j, i);
  }
}

void ryxResizeHalfChroma_u8_NEON(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  const int w = W / 4;  // output pairs
  for (int i = 0; i < n / 2; ++i) {
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(2 * i) * ss;
    const uint8_t* r1 = r0 + ss;
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ds;
    int j = 0;
    for (; j + 16 <= w; j += 16) {
      const uint8x16x4_t a = vld4q_u8(r0 + 4 * j), b = vld4q_u8(r1 + 4 * j);
      uint8x16x2_t v;
      for (int k = 0; k < 2; ++k) {
        const uint16x8_t lo = vaddq_u16(vaddl_u8(vget_low_u8(a.val[k]), vget_low_u8(a.val[k + 2])),
                                        vaddl_u8(vget_low_u8(b.val[k]), vget_low_u8(b.val[k + 2])));
        const uint16x8_t hi = vaddq_u16(vaddl_high_u8(a.val[k], a.val[k + 2]), vaddl_high_u8(b.val[k], b.val[k + 2]));
        v.val[k] = vcombine_u8(vrshrn_n_u16(lo, 2), vrshrn_n_u16(hi, 2));
      }
      vst2q_u8(o + 2 * j, v);
    }
    if (j < w) HalfRows(RowPtr(dst, i, ds), RowPtr(src, 2 * i, ss), W / 2, 2, ss, ds, 2, j);
  }
}

void ryxResizeQuarterChroma_u8_NEON(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  const int w = W / 8;  // output pairs
  for (int i = 0; i < n / 4; ++i) {
    const uint8_t* r[4];
    r[0] = src + static_cast<ptrdiff_t>(4 * i) * ss;
    for (int k = 1; k < 4; ++k) r[k] = r[k - 1] + ss;
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ds;
    int j = 0;
    for (; j + 8 <= w; j += 8) {
      const int x = 8 * j;  // bytes: 8 per output pair
      uint8x16x2_t a[4][2];
      for (int k = 0; k < 4; ++k) {
        a[k][0] = vld2q_u8(r[k] + x);
        a[k][1] = vld2q_u8(r[k] + x + 32);
      }
      uint8x8x2_t v;
      for (int c = 0; c < 2; ++c) {
        const uint16x8x2_t up = Means2x2(a[0][0].val[c], a[0][1].val[c], a[1][0].val[c], a[1][1].val[c]);
        const uint16x8x2_t lo = Means2x2(a[2][0].val[c], a[2][1].val[c], a[3][0].val[c], a[3][1].val[c]);
        v.val[c] = Means4x4(up, lo);
      }
      vst2_u8(o + 2 * j, v);
    }
    if (j < w) Quarter2Stage<2>(dst, src, W / 2, 4 * i + 4, ss, ds, j, i);
  }
}
#endif

void ryxResizeQuarterLuma_u8(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
#if defined(RYX_NEON)
  ryxResizeQuarterLuma_u8_NEON(dst, src, W, n, ss, ds);
#else
  ryxResizeQuarterLuma_u8_C(dst, src, W, n, ss, ds);
#endif
}
void ryxResizeHalfChroma_u8(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
#if defined(RYX_NEON)
  ryxResizeHalfChroma_u8_NEON(dst, src, W, n, ss, ds);
#else
  ryxResizeHalfChroma_u8_C(dst, src, W, n, ss, ds);
#endif
}
void ryxResizeQuarterChroma_u8(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
#if defined(RYX_NEON)
  ryxResizeQuarterChroma_u8_NEON(dst, src, W, n, ss, ds);
#else
  ryxResizeQuarterChroma_u8_C(dst, src, W, n, ss, ds);
#endif
}

void ryxResizeDoubleLuma_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E) {
  DoubleRange(
      src, dst, H, ss, ds, F, E, [W](const uint8_t* R, uint8_t* o) { ryxResizeDoubleEdgeRow_u8(R, o, W, 1); },
      [W](const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo) {
#if defined(RYX_NEON)
        // Blocks of 16 output columns, then the edge block for the rest.
        if (W >= 8) {
          int x = 0;
          for (; x + 9 <= W; x += 8) ryxResizeDoubleBlock_u8(U, L, up, lo, x);
          if (x + 1 < W) ryxResizeDoubleBlockEdge_u8(U, L, up, lo, W);
          DoubleCorners(U, L, up, lo, W, 1);
          return;
        }
#endif
        ryxResizeDoubleC1_u8_C(U, L, up, lo, W);
      });
}
void ryxResizeDoublePlane_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E) {
  ryxResizeDoubleRange_u8(src, dst, W, H, ss, ds, F, E, 1);
}
void ryxResizeQuadPlane_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E) {
  QuadRangeU8(src, dst, W, H, ss, ds, F, E, 1);
}
namespace {
const char* const kPath = "src/ryxBase/ryx_resize_bilinear";

// The two sample kinds of n chroma rows from row k0 into two gray images.
void SplitKinds(const uint8_t* src, int ss, int k0, int n, int Wc, const KImage& a, const KImage& b) {
  for (int i = 0; i < n; ++i) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(k0 + i) * ss;
    uint8_t* pa = a.data[0] + static_cast<ptrdiff_t>(i) * a.stride[0];
    uint8_t* pb = b.data[0] + static_cast<ptrdiff_t>(i) * b.stride[0];
    for (int x = 0; x < Wc; ++x) {
      pa[x] = s[2 * x];
      pb[x] = s[2 * x + 1];
    }
  }
}

void MergeKinds(const uint8_t* a, const uint8_t* b, uint8_t* d, int n) {
  for (int x = 0; x < n; ++x) {
    d[2 * x] = a[x];
    d[2 * x + 1] = b[x];
  }
}

// First source row of the two-row window that destination row r of an
// enlargement by `f` (2 or 4) reads, Hc source rows.
int WindowStart(int r, int Hc, int f) {
  if (Hc < 2) return 0;
  if (f == 2) return r == 0 ? 0 : r == 2 * Hc - 1 ? Hc - 2 : (r + 1) / 2 - 1;
  return r < 2 ? 0 : r >= 4 * Hc - 2 ? Hc - 2 : (r - 2) >> 2;
}

// Runs the plane kernel of factor f per sample kind over two-row windows of
// the chroma plane: split, enlarge into the row buffers, interleave back.
// At most `cap` destination rows per window pass.
void ChromaWindows(const uint8_t* src, uint8_t* dst, int Wc, int Hc, int ss, int ds, int F, int E, int f,
                   const KImage& ka, const KImage& kb, uint8_t* ba, uint8_t* bb, int bs, int cap) {
  const int n = Hc < 2 ? Hc : 2, h = f * Hc;
  if (E > h) E = h;
  int r = F < 0 ? 0 : F;
  while (r < E) {
    const int k0 = WindowStart(r, Hc, f);
    int e = r + 1;
    while (e < E && e - r < cap && WindowStart(e, Hc, f) == k0) ++e;
    SplitKinds(src, ss, k0, n, Wc, ka, kb);
    const int a = r - f * k0, b = e - f * k0;  // rows of the window's own layout
    if (f == 2) {
      DoubleRangeU8(ka.data[0], ba, Wc, n, ka.stride[0], bs, a, b, 1, a);
      DoubleRangeU8(kb.data[0], bb, Wc, n, kb.stride[0], bs, a, b, 1, a);
    } else {
      QuadRangeU8(ka.data[0], ba, Wc, n, ka.stride[0], bs, a, b, 1, a);
      QuadRangeU8(kb.data[0], bb, Wc, n, kb.stride[0], bs, a, b, 1, a);
    }
    for (int i = 0; i < e - r; ++i)
      MergeKinds(ba + static_cast<ptrdiff_t>(i) * bs, bb + static_cast<ptrdiff_t>(i) * bs,
                 dst + static_cast<ptrdiff_t>(r + i) * ds, f * Wc);
    r = e;
  }
}

bool HasPixels(const KImage& im) { return im.data[0] && im.width >= 0 && im.height >= 0 && im.stride[0] >= im.width; }
}  // namespace

int ryxResizeDoubleChroma_u8(const uint8_t* src, uint8_t* dst, int Wc, int Hc, int ss, int ds, int F, int E) {
  KImage ka = ryxImageCreate(Wc, 2, 9), kb = ryxImageCreate(Wc, 2, 9);
  if (!ka.data[0] || !kb.data[0]) {
    ryxImageFree(&ka);
    ryxImageFree(&kb);
    return 5;
  }
  const int bs = 2 * Wc, rows = 4;
  uint8_t* ba = static_cast<uint8_t*>(ryxMalloc(bs * rows));
  if (!ba) ryxLogE("%s %d ptr=%p\n", kPath, 931, static_cast<void*>(ba));
  uint8_t* bb = ba ? static_cast<uint8_t*>(ryxMalloc(bs * rows)) : nullptr;
  if (ba && !bb) ryxLogE("%s %d ptr=%p\n", kPath, 932, static_cast<void*>(bb));
  int ret = 5;
  if (ba && bb) {
    ChromaWindows(src, dst, Wc, Hc, ss, ds, F, E, 2, ka, kb, ba, bb, bs, rows);
    ret = 0;
  }
  ryxFree(ba);
  ryxFree(bb);
  ryxImageFree(&ka);
  ryxImageFree(&kb);
  return ret;
}

int ryxResizeQuadChroma_u8(const uint8_t* src, uint8_t* dst, int Wc, int Hc, int ss, int ds, int F, int E) {
  KImage im[4] = {ryxImageCreate(Wc, 2, 9), ryxImageCreate(Wc, 2, 9), ryxImageCreate(4 * Wc, 6, 9),
                  ryxImageCreate(4 * Wc, 6, 9)};
  int ret = 0;
  for (int i = 0; i < 4 && ret == 0; ++i) {
    if (!HasPixels(im[i])) {
      ryxLogE("%s %d kuzoImage.data[0]=%p\n", kPath, 1830 + i, static_cast<void*>(im[i].data[0]));
      ret = 5;
    }
  }
  if (ret == 0)
    ChromaWindows(src, dst, Wc, Hc, ss, ds, F, E, 4, im[0], im[1], im[2].data[0], im[3].data[0], im[2].stride[0], 6);
  for (KImage& k : im) ryxImageFree(&k);
  return ret;
}

int ryxResizeYuv420sp_u8(const KImage* src, KImage* dst, int F, int E) {
  if (!src || !dst || !src->data[0] || !src->data[1] || !dst->data[0]) return 3;
  const int W = src->width, H = src->height, w = dst->width, h = dst->height;
  if ((W | H | w | h) & 1) return 3;
  if (!dst->data[1]) return 3;
  const int Fp = F & ~1, Ep = E & ~1, cf = F / 2, ce = E / 2;
  const uint8_t* sy = src->data[0];
  const uint8_t* sc = src->data[1];
  uint8_t* dy = dst->data[0];
  uint8_t* dc = dst->data[1];
  const int ss0 = src->stride[0], ss1 = src->stride[1], ds0 = dst->stride[0], ds1 = dst->stride[1];
  if (H == 4 * h && W == 4 * w && w >= 16) {
    if (Ep > Fp) ryxResizeQuarterLuma_u8(RowPtr(dy, Fp, ds0), RowPtr(sy, 4 * Fp, ss0), W, 4 * (Ep - Fp), ss0, ds0);
    if (ce > cf) ryxResizeQuarterChroma_u8(RowPtr(dc, cf, ds1), RowPtr(sc, 4 * cf, ss1), W, 4 * (ce - cf), ss1, ds1);
    return 0;
  }
  if (H == 2 * h && W == 2 * w && w >= 16) {
    if (Ep > Fp) ryxResizeHalfLuma_u8(RowPtr(dy, Fp, ds0), RowPtr(sy, 2 * Fp, ss0), W, 2 * (Ep - Fp), ss0, ds0);
    if (ce > cf) ryxResizeHalfChroma_u8(RowPtr(dc, cf, ds1), RowPtr(sc, 2 * cf, ss1), W, 2 * (ce - cf), ss1, ds1);
    return 0;
  }
  if (h == 2 * H && w == 2 * W && W >= 16) {
    ryxResizeDoubleLuma_u8(sy, dy, W, H, ss0, ds0, Fp, Ep);
    return ryxResizeDoubleChroma_u8(sc, dc, W / 2, H / 2, ss1, ds1, cf, ce);
  }
  if (h == 4 * H && w == 4 * W && W >= 16) {
    ryxResizeQuadPlane_u8(sy, dy, W, H, ss0, ds0, Fp, Ep);
    return ryxResizeQuadChroma_u8(sc, dc, W / 2, H / 2, ss1, ds1, cf, ce);
  }
  const int luma = ryxResizeBilinear_u8(src, dst, Fp, Ep, 1);
  const KImage sv = ryxResizeChromaView(src, 41);
  KImage dv = ryxResizeChromaView(dst, 41);
  const int chroma = ryxResizeNearest_u16(&sv, &dv, cf, ce);
  return luma != 0 ? luma : chroma;
}

int ryxResizeYuv420sp_u16(const KImage* src, KImage* dst, int F, int E) {
  if (!src || !dst) return 3;
  const KImage sv = ryxResizeChromaView(src, 43);
  KImage dv = ryxResizeChromaView(dst, 43);
  const int luma = ryxResizeBilinear_u16b(src, dst, F, E, 1);
  const int chroma = ryxResizeNearest_u32(&sv, &dv, F / 2, E / 2);
  return luma != 0 ? luma : chroma;
}
