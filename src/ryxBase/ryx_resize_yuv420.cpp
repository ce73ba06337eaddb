/*
 * Resizes a band of destination rows of two-plane 4:2:0 images, the size ratio choosing the path.
 * For 8-bit images, reductions by 2 and 4 average blocks of luma samples and of interleaved chroma
 * pairs; an output row needs just its own source rows, so the band becomes shifted plane pointers.
 * Enlargements by 2 and 4 get the whole plane plus the row range; their chroma is split by sample
 * kind, enlarged as gray planes and interleaved again. Other ratios, and 16-bit images, use
 * bilinear luma and nearest chroma. The NEON twins leave row ends to scalar or edge kernels.
 */
#include "ryx_resize_yuv420.h"

#include <cstddef>
#include <cstring>

#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_resizeTemplate.h"
#include "ryx_resize_bilinear.h"
#include "ryx_resize_exact_internal.h"
#include "ryx_simd.h"
#include "ryx_status.h"

using namespace ryxexact;

namespace {
// 4 x 4 mean in two rounded stages, C interleaved samples per pixel.
template <int C>
void Quarter2Stage(uint8_t* dst, const uint8_t* src, int Wpix, int n, int ss, int ds, int j0 = 0, int i0 = 0) {
  // The division rounds down, so trailing columns and rows that fill no 4 x 4 block are ignored.
  // i0 and j0 let the NEON twins resume at an output row and column while dst and src stay the
  // plane origins.
  const int w = Wpix / 4;
  for (int i = i0; i < n / 4; ++i) {
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(4 * i) * ss;
    const uint8_t* r1 = r0 + ss;
    const uint8_t* r2 = r1 + ss;
    const uint8_t* r3 = r2 + ss;
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ds;
    for (int j = j0; j < w; ++j)
      for (int k = 0; k < C; ++k) {
        // Rounding twice differs from one rounded mean of 16: 2 x 2 sums of 2, 2, 0, 0 give means
        // 1, 1, 0, 0 and then (2 + 2) >> 2 = 1, where (4 + 8) >> 4 would give 0. The NEON twins
        // round at the same two points, so both forms must change together.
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
  // W counts luma columns; a chroma row holds W / 2 pairs, hence half the width with two samples
  // per pixel.
  HalfRows(dst, src, W / 2, n, ss, ds, 2);
}
void ryxResizeQuarterChroma_u8_C(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  Quarter2Stage<2>(dst, src, W / 2, n, ss, ds);
}

#if defined(RYX_NEON)
namespace {
// Rounded 2 x 2 means of 32 samples of rows a and b: 16 means.
inline uint16x8x2_t Means2x2_NEON(uint8x16_t a0, uint8x16_t a1, uint8x16_t b0, uint8x16_t b1) {
  uint16x8x2_t m;
  // Neighbouring samples of row a are summed into 16-bit lanes, those of row b are added on top,
  // and the rounding shift computes (sum + 2) >> 2. Four samples reach at most 1020, so no lane
  // overflows.
  m.val[0] = vrshrq_n_u16(vpadalq_u8(vpaddlq_u8(a0), b0), 2);
  m.val[1] = vrshrq_n_u16(vpadalq_u8(vpaddlq_u8(a1), b1), 2);
  return m;
}
// Second stage: 8 outputs from the 2 x 2 means of the upper and lower row pairs.
inline uint8x8_t Means4x4_NEON(uint16x8x2_t up, uint16x8x2_t lo) {
  // The pairwise adds join horizontally adjacent means in output order, so each lane ends up with
  // the four means of one 4 x 4 block. The rounded quotient is at most 255 and survives the
  // narrowing.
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
    // A step turns 32 source columns into 8 outputs and runs only while j + 8 <= W / 4, which
    // keeps the loads inside the row.
    for (; j + 8 <= w; j += 8) {
      const int x = 4 * j;
      const uint16x8x2_t up = Means2x2_NEON(vld1q_u8(r0 + x), vld1q_u8(r0 + x + 16), vld1q_u8(r1 + x), vld1q_u8(r1 + x + 16));
      const uint16x8x2_t lo = Means2x2_NEON(vld1q_u8(r2 + x), vld1q_u8(r2 + x + 16), vld1q_u8(r3 + x), vld1q_u8(r3 + x + 16));
      vst1_u8(o + j, Means4x4_NEON(up, lo));
    }
    // Start row i with a source row count of 4 * i + 4 makes the scalar loop handle exactly this
    // row: for i = 3 the count is 16, and 16 / 4 = 4 ends it after row 3.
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
      // vld4q separates two neighbouring pairs: val[0] and val[2] hold the first sample kind,
      // val[1] and val[3] the second. Adding val[k] and val[k + 2] thus averages across pairs
      // without mixing kinds.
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
    // Here the pointers are moved to the current rows and two source rows are passed, with j as
    // the first output pair still to do.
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
        // Two 32-byte loads cover the 64 bytes behind 8 output pairs. vld2q puts each sample kind
        // in its own vector, so the luma averaging helpers work per kind unchanged.
        a[k][0] = vld2q_u8(r[k] + x);
        a[k][1] = vld2q_u8(r[k] + x + 32);
      }
      uint8x8x2_t v;
      for (int c = 0; c < 2; ++c) {
        const uint16x8x2_t up = Means2x2_NEON(a[0][0].val[c], a[0][1].val[c], a[1][0].val[c], a[1][1].val[c]);
        const uint16x8x2_t lo = Means2x2_NEON(a[2][0].val[c], a[2][1].val[c], a[3][0].val[c], a[3][1].val[c]);
        v.val[c] = Means4x4_NEON(up, lo);
      }
      vst2_u8(o + 2 * j, v);
    }
    if (j < w) Quarter2Stage<2>(dst, src, W / 2, 4 * i + 4, ss, ds, j, i);
  }
}
#endif

void ryxResizeQuarterLuma_u8(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  RYX_TWIN(ryxResizeQuarterLuma_u8)(dst, src, W, n, ss, ds);
}
void ryxResizeHalfChroma_u8(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  RYX_TWIN(ryxResizeHalfChroma_u8)(dst, src, W, n, ss, ds);
}
void ryxResizeQuarterChroma_u8(uint8_t* dst, const uint8_t* src, int W, int n, int ss, int ds) {
  RYX_TWIN(ryxResizeQuarterChroma_u8)(dst, src, W, n, ss, ds);
}

void ryxResizeDoubleLumaPair_u8_C(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W) {
  ryxResizeDoubleC1_u8_C(U, L, up, lo, W);
}

#if defined(RYX_NEON)
void ryxResizeDoubleLumaPair_u8_NEON(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W) {
  if (W < 8) {
    ryxResizeDoubleLumaPair_u8_C(U, L, up, lo, W);
    return;
  }
  // Blocks of 16 output columns, then the edge block for the rest.
  int x = 0;
  // The bound asks for nine source columns from x, one more than the step. W = 16 runs the block
  // at 0 and leaves x = 8 to the edge block; W = 17 runs 0 and 8 and skips the edge block, since x
  // + 1 == W.
  for (; x + 9 <= W; x += 8) ryxResizeDoubleBlock_u8(U, L, up, lo, x);
  if (x + 1 < W) ryxResizeDoubleBlockEdge_u8(U, L, up, lo, W);
  DoubleCorners(U, L, up, lo, W, 1);
}
#endif

void ryxResizeDoubleLumaPair_u8(const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo, int W) {
  RYX_TWIN(ryxResizeDoubleLumaPair_u8)(U, L, up, lo, W);
}

void ryxResizeDoubleLuma_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E) {
  // The first callback makes one output row from a single source row, the second makes two output
  // rows from the source rows U and L.
  DoubleRange(
      src, dst, H, ss, ds, F, E, [W](const uint8_t* R, uint8_t* o) { ryxResizeDoubleEdgeRow_u8(R, o, W, 1); },
      [W](const uint8_t* U, const uint8_t* L, uint8_t* up, uint8_t* lo) { ryxResizeDoubleLumaPair_u8(U, L, up, lo, W); });
}
void ryxResizeDoublePlane_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E) {
  ryxResizeDoubleRange_u8(src, dst, W, H, ss, ds, F, E, 1);
}
void ryxResizeQuadPlane_u8(const uint8_t* src, uint8_t* dst, int W, int H, int ss, int ds, int F, int E) {
  QuadRangeU8(src, dst, W, H, ss, ds, F, E, 1);
}
namespace {
// The 4:2:0 kernels log under the path of the file they came from.
const char* const kPath = "src/ryxBase/ryx_resize_bilinear";
constexpr RyxLogLine kLineDoubleRowsA = 931;
constexpr RyxLogLine kLineDoubleRowsB = 932;
// Indexed by the position of the work image in ryxResizeQuadChroma_u8, so its order must match the
// array there.
constexpr RyxLogLine kLineQuadWork[4] = {1830, 1831, 1832, 1833};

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
  // A plane of one row has no second row to pair with; ChromaWindows then uses a one-row window.
  if (Hc < 2) return 0;
  // With Hc = 4, rows 0 to 2 use window 0, rows 3 and 4 window 1, and rows 5 to 7 window 2. The
  // last row is held at Hc - 2 so that the window never passes the plane's end.
  if (f == 2) return r == 0 ? 0 : r == 2 * Hc - 1 ? Hc - 2 : (r + 1) / 2 - 1;
  // With Hc = 3, rows 0 to 5 use window 0 and rows 6 to 11 window 1; the two outermost rows at
  // either end share their neighbour's window.
  return r < 2 ? 0 : r >= 4 * Hc - 2 ? Hc - 2 : (r - 2) >> 2;
}

// Runs the plane kernel of factor f per sample kind over two-row windows of
// the chroma plane: split, enlarge into the row buffers, interleave back.
// At most `cap` destination rows per window pass.
void ChromaWindows(const uint8_t* src, uint8_t* dst, int Wc, int Hc, int ss, int ds, int F, int E, int f,
                   const KImage& ka, const KImage& kb, uint8_t* ba, uint8_t* bb, int bs, int cap) {
  const int n = Hc < 2 ? Hc : 2, h = f * Hc;
  // The range is cut to the enlarged plane, so an empty plane or an empty range does no work.
  if (E > h) E = h;
  int r = F < 0 ? 0 : F;
  while (r < E) {
    const int k0 = WindowStart(r, Hc, f);
    // Extends the pass while the rows share a window and the buffers have room. For f = 4 and Hc =
    // 2 all 8 rows share window 0, so a cap of 6 splits them into passes of 6 and 2.
    int e = r + 1;
    while (e < E && e - r < cap && WindowStart(e, Hc, f) == k0) ++e;
    SplitKinds(src, ss, k0, n, Wc, ka, kb);
    // The window is enlarged as if it were a whole image, so its border rows must coincide with
    // the plane's. For f = 2 and Hc = 4, row 3 in window 1 becomes inner row 1, while the last row
    // 7 in window 2 becomes row 3, the last of four.
    const int a = r - f * k0, b = e - f * k0;  // rows of the window's own layout
    if (f == 2) {
      // The final argument is the pass's first row: the merge below expects row r + i of the
      // destination at row i of the buffers.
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
  KImage ka = ryxImageCreate(Wc, 2, RYX_GRAY), kb = ryxImageCreate(Wc, 2, RYX_GRAY);
  if (!ka.data[0] || !kb.data[0]) {
    ryxImageFree(&ka);
    ryxImageFree(&kb);
    return kRyxNoMemory;
  }
  // Four rows suffice for x2, since a two-row window enlarges to no more than four; this is also
  // the cap handed to ChromaWindows.
  const int bs = 2 * Wc, rows = 4;
  uint8_t* ba = static_cast<uint8_t*>(ryxMalloc(bs * rows));
  if (!ba) ryxLogPtr(kPath, kLineDoubleRowsA, ba);
  uint8_t* bb = ba ? static_cast<uint8_t*>(ryxMalloc(bs * rows)) : nullptr;
  if (ba && !bb) ryxLogPtr(kPath, kLineDoubleRowsB, bb);
  // Failure is the default, replaced only after the windows have run. The frees below are shared
  // by both outcomes and get null for a buffer that was not obtained.
  int ret = kRyxNoMemory;
  if (ba && bb) {
    ChromaWindows(src, dst, Wc, Hc, ss, ds, F, E, 2, ka, kb, ba, bb, bs, rows);
    ret = kRyxOk;
  }
  ryxFree(ba);
  ryxFree(bb);
  ryxImageFree(&ka);
  ryxImageFree(&kb);
  return ret;
}

int ryxResizeQuadChroma_u8(const uint8_t* src, uint8_t* dst, int Wc, int Hc, int ss, int ds, int F, int E) {
  // The first two images hold the split source window, the last two the enlarged rows, six per
  // pass. The stride of im[2] is used for im[3] as well, so both must be created alike.
  KImage im[4] = {ryxImageCreate(Wc, 2, RYX_GRAY), ryxImageCreate(Wc, 2, RYX_GRAY),
                  ryxImageCreate(4 * Wc, 6, RYX_GRAY), ryxImageCreate(4 * Wc, 6, RYX_GRAY)};
  int ret = kRyxOk;
  // Stops at the first unusable image and logs only that one; all four are still freed at the end.
  for (int i = 0; i < 4 && ret == kRyxOk; ++i) {
    if (!HasPixels(im[i])) {
      ryxLogE("%s %d kuzoImage.data[0]=%p\n", kPath, kLineQuadWork[i], static_cast<void*>(im[i].data[0]));
      ret = kRyxNoMemory;
    }
  }
  if (ret == kRyxOk)
    ChromaWindows(src, dst, Wc, Hc, ss, ds, F, E, 4, im[0], im[1], im[2].data[0], im[3].data[0], im[2].stride[0], 6);
  for (KImage& k : im) ryxImageFree(&k);
  return ret;
}

int ryxResizeYuv420sp_u8(const KImage* src, KImage* dst, int F, int E) {
  if (!src || !dst || !src->data[0] || !src->data[1] || !dst->data[0]) return kRyxBadArgument;
  const int W = src->width, H = src->height, w = dst->width, h = dst->height;
  // The OR has its lowest bit set if at least one size is odd; halved chroma sizes would not be
  // whole then.
  if ((W | H | w | h) & 1) return kRyxBadArgument;
  if (!dst->data[1]) return kRyxBadArgument;
  // Luma bounds round down to even so that both planes cover the same band. F = 5, E = 9 gives
  // luma rows [4, 8) and chroma rows [2, 4); a next band starting at 9 begins at luma 8 and chroma
  // 4, leaving no gap.
  const int Fp = F & ~1, Ep = E & ~1, cf = F / 2, ce = E / 2;
  const uint8_t* sy = src->data[0];
  const uint8_t* sc = src->data[1];
  uint8_t* dy = dst->data[0];
  uint8_t* dc = dst->data[1];
  const int ss0 = src->stride[0], ss1 = src->stride[1], ds0 = dst->stride[0], ds1 = dst->stride[1];
  if (H == 4 * h && W == 4 * w && w >= 16) {
    // Destination rows [4, 10) read 24 luma source rows from row 16; the matching chroma rows [2,
    // 5) read 12 from row 8. The band is not clamped here, so it must lie within the destination.
    if (Ep > Fp) ryxResizeQuarterLuma_u8(RowPtr(dy, Fp, ds0), RowPtr(sy, 4 * Fp, ss0), W, 4 * (Ep - Fp), ss0, ds0);
    if (ce > cf) ryxResizeQuarterChroma_u8(RowPtr(dc, cf, ds1), RowPtr(sc, 4 * cf, ss1), W, 4 * (ce - cf), ss1, ds1);
    return kRyxOk;
  }
  if (H == 2 * h && W == 2 * w && w >= 16) {
    if (Ep > Fp) ryxResizeHalfLuma_u8(RowPtr(dy, Fp, ds0), RowPtr(sy, 2 * Fp, ss0), W, 2 * (Ep - Fp), ss0, ds0);
    if (ce > cf) ryxResizeHalfChroma_u8(RowPtr(dc, cf, ds1), RowPtr(sc, 2 * cf, ss1), W, 2 * (ce - cf), ss1, ds1);
    return kRyxOk;
  }
  if (h == 2 * H && w == 2 * W && W >= 16) {
    ryxResizeDoubleLuma_u8(sy, dy, W, H, ss0, ds0, Fp, Ep);
    // Luma is already written when chroma reports a lack of work memory, so a failed call can
    // leave the destination half done.
    return ryxResizeDoubleChroma_u8(sc, dc, W / 2, H / 2, ss1, ds1, cf, ce);
  }
  if (h == 4 * H && w == 4 * W && W >= 16) {
    ryxResizeQuadPlane_u8(sy, dy, W, H, ss0, ds0, Fp, Ep);
    return ryxResizeQuadChroma_u8(sc, dc, W / 2, H / 2, ss1, ds1, cf, ce);
  }
  const int luma = ryxResizeBilinear_u8(src, dst, Fp, Ep, 1);
  const KImage sv = ryxResizeChromaView(src, RYX_UV);
  KImage dv = ryxResizeChromaView(dst, RYX_UV);
  // Each chroma pair moves as one 16-bit unit, which keeps its two samples together. Chroma runs
  // even if luma failed; the luma status then takes precedence.
  const int chroma = ryxResizeNearest_u16(&sv, &dv, cf, ce);
  return luma != 0 ? luma : chroma;
}

int ryxResizeYuv420sp_u16(const KImage* src, KImage* dst, int F, int E) {
  if (!src || !dst) return kRyxBadArgument;
  const KImage sv = ryxResizeChromaView(src, RYX_U16C2);
  KImage dv = ryxResizeChromaView(dst, RYX_U16C2);
  const int luma = ryxResizeBilinear_u16b(src, dst, F, E, 1);
  // Two 16-bit chroma samples form one 32-bit unit here. The exact-ratio paths are not used for
  // this depth.
  const int chroma = ryxResizeNearest_u32(&sv, &dv, F / 2, E / 2);
  return luma != 0 ? luma : chroma;
}
