/*
 * Resizes images by the format pair and mode, filling a band [F, E) of destination rows so that a
 * caller can split an image into bands. ryxResize keeps mode 5 for the area resize and sends other
 * modes through ryxResizeRows to ryxResizeDispatch, which picks a kernel. The area resize chooses
 * between a box mean, a weighted fractional mean and a two-tap enlargement from the two size
 * ratios. The two-tap paths resample source rows horizontally into a cache of two rows, then blend
 * that pair vertically. The area, channel-reversing and 12-bit paths take and release their
 * working memory within the call.
 */
#include "ryx_resize.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ryx_copy.h"
#include "ryx_image.h"
#include "ryx_image_check.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_resizeTemplate.h"
#include "ryx_resize_bilinear.h"
#include "ryx_resize_yuv420.h"
#include "ryx_saturate.h"
#include "ryx_simd.h"
#include "ryx_status.h"

namespace {

const char* const kPath = "src/imgproc/ryx_resize";
constexpr RyxLogLine kLineCheckSrc = 3386;
constexpr RyxLogLine kLineCheckDst = 3387;
constexpr RyxLogLine kLineCheckRows = 3389;
constexpr RyxLogLine kLineAreaRows = 2666;
constexpr RyxLogLine kLineSwapTable = 426;
constexpr RyxLogLine kLineSwapRow0 = 437;
constexpr RyxLogLine kLineSwapRow1 = 438;
constexpr RyxLogLine kLineQ12Table = 1488;
constexpr RyxLogLine kLineQ12Row0 = 1507;
constexpr RyxLogLine kLineQ12Row1 = 1508;

// The row index is widened before the multiplication, so the byte offset is formed in ptrdiff_t
// and does not overflow int on a large plane.
inline const uint8_t* SrcRow(const KImage* im, int r) {
  return im->data[0] + static_cast<ptrdiff_t>(r) * im->stride[0];
}
inline uint8_t* DstRow(KImage* im, int r) { return im->data[0] + static_cast<ptrdiff_t>(r) * im->stride[0]; }

// Sizes are computed in 64 bits but ryxMalloc is handed an int32_t, so a count above 0x7fffffff
// has to be refused before the cast. Zero and negative counts are refused as well.
bool AllocTooLarge(int64_t bytes) { return bytes <= 0 || bytes > 0x7fffffff; }

// ---------------------------------------------------------------- area: box mean
int AreaBoxMean(const KImage* src, KImage* dst, int first, int end, int ix, int iy) {
  const int dw = dst->width;
  const int64_t cells = static_cast<int64_t>(ix) * iy;
  // One block serves both tables: cells sample offsets followed by dw column starts, four bytes
  // each, so there is a single pointer to release.
  const int64_t bytes = (cells + dw) * 4;
  if (AllocTooLarge(bytes)) return kRyxNoMemory;
  int32_t* block = static_cast<int32_t*>(ryxMalloc(static_cast<int32_t>(bytes)));
  if (!block) return kRyxNoMemory;
  int32_t* ofs = block;
  int32_t* xofs = block + cells;
  for (int r = 0, k = 0; r < iy; ++r)
    for (int c = 0; c < ix; ++c) ofs[k++] = r * src->stride[0] + c;
  // A destination pixel reads its box as p[ofs[k]] with p = row + xofs[x]. With ix = 3, iy = 2 and
  // a stride of 100, ofs holds 0, 1, 2, 100, 101, 102, and x = 4 starts at column 12.
  for (int x = 0; x < dw; ++x) xofs[x] = x * ix;
  if (ix == 2 && iy == 2) {
    ryxResizeAreaBox2_u8(src->data[0], src->stride[0], dst->data[0], dst->stride[0], dw, first, end);
  } else {
    const float inv = 1.0f / static_cast<float>(cells);
    // The ratios are whole here, so the source height is iy times the destination height, and the
    // last box ends exactly on the last source row. No clamping is needed as long as the band
    // stays within dst.
    for (int y = first; y < end; ++y) {
      const uint8_t* s = SrcRow(src, y * iy);
      uint8_t* d = DstRow(dst, y);
      for (int x = 0; x < dw; ++x) {
        const uint8_t* p = s + xofs[x];
        int64_t sum = 0;
        for (int64_t k = 0; k < cells; ++k) sum += p[ofs[k]];
        d[x] = ryxRoundSatToU8(static_cast<float>(sum) * inv);
      }
    }
  }
  ryxFree(block);
  return kRyxOk;
}

// ---------------------------------------------------------------- area: fractional
int AreaFractional(const KImage* src, KImage* dst, int first, int end, double sx, double sy) {
  const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  // With a ratio of at least 1, a source pixel overlaps at most two destination cells, so 2 * sw
  // column entries and 2 * sh row entries are enough. The row entries begin at tab + 2 * sw. A
  // ratio below 1 would break this bound, which is why enlargements take another path.
  const int64_t nTab = 2 * (static_cast<int64_t>(sw) + sh);
  if (AllocTooLarge(nTab * static_cast<int64_t>(sizeof(StruResizeAreaEntry)))) return kRyxNoMemory;
  StruResizeAreaEntry* tab =
      static_cast<StruResizeAreaEntry*>(ryxMalloc(static_cast<int32_t>(nTab * sizeof(StruResizeAreaEntry))));
  if (!tab) return kRyxNoMemory;
  int32_t* starts = static_cast<int32_t*>(ryxMalloc(static_cast<int32_t>((static_cast<int64_t>(dh) + 1) * 4)));
  if (!starts) {
    ryxFree(tab);
    return kRyxNoMemory;
  }
  float* rows = static_cast<float*>(ryxMalloc(static_cast<int32_t>(2 * static_cast<int64_t>(dw) * 4)));
  if (!rows) {
    ryxLogPtr(kPath, kLineAreaRows, nullptr);
    ryxFree(starts);
    ryxFree(tab);
    return kRyxNoMemory;
  }
  const StruResizeAreaEntry* col = tab;
  const int nCol = ryxResizeAreaTable(sw, dw, 1, tab, sx);
  const StruResizeAreaEntry* row = tab + 2 * static_cast<ptrdiff_t>(sw);
  const int nRow = ryxResizeAreaTable(sh, dh, 1, tab + 2 * static_cast<ptrdiff_t>(sw), sy);
  // starts[y]: first row entry of destination row y or later; starts[dh] = nRow.
  for (int y = 0, j = 0; y <= dh; ++y) {
    while (j < nRow && row[j].dstOffset < y) ++j;
    // A band finds its row entries through this index without walking those of earlier rows. For 5
    // source rows and 2 destination rows it holds 0, 3, 6, so the band [1, 2) uses entries 3 to 5.
    starts[y] = j;
  }
  float* acc = rows;
  float* sum = rows + dw;
  const int jBegin = starts[first], jEnd = starts[end];
  int prev = -1;
  // Entries are ordered by destination row. Each one resamples its source row into acc, then adds
  // it to sum with the row weight. A source row split between two destination rows has two entries
  // and is resampled for both: going from 5 rows to 2, source row 2 counts 0.2 in row 0 and 0.2 in
  // row 1.
  for (int j = jBegin; j < jEnd; ++j) {
    std::memset(acc, 0, static_cast<size_t>(dw) * sizeof(float));
    const uint8_t* s = SrcRow(src, row[j].srcOffset);
    for (int k = 0; k < nCol; ++k) acc[col[k].dstOffset] = acc[col[k].dstOffset] + col[k].weight * s[col[k].srcOffset];
    const bool same = j > jBegin && row[j].dstOffset == prev;
    // A change of destination row means sum is complete. It must be stored before the accumulation
    // below, which overwrites sum when same is false; that overwrite also spares clearing the
    // buffer.
    if (!same && j > jBegin) ryxResizeAreaStore(sum, DstRow(dst, prev), dw);
    ryxResizeAreaAccum(sum, acc, row[j].weight, dw, same);
    prev = row[j].dstOffset;
  }
  // No later entry triggers the store of the last row, so it is written here. The test keeps an
  // empty band from storing an unset sum to row -1.
  if (jEnd > jBegin) ryxResizeAreaStore(sum, DstRow(dst, prev), dw);
  ryxFree(rows);
  ryxFree(starts);
  ryxFree(tab);
  return kRyxOk;
}

// ---------------------------------------------------------------- area: enlargement
struct AreaTap {
  // Left source index of a destination position. The weights of that sample (a0) and of its right
  // or lower neighbour (a1) are scaled by 2048.
  int32_t s;
  int16_t a0, a1;
};

// f is the part of destination pixel x that reaches past the end of source cell s, measured in
// destination pixels. Going from 2 to 3, r is 1.5: x = 1 gives s = 0 and f = 2 - 1.5 = 0.5, so
// both weights are 1024, while x = 0 and x = 2 give f = 0 and copy one sample. Whole enlargement
// factors therefore repeat pixels instead of blending them.
void AreaTapFor(int x, double scale, int srcLen, int dstLen, AreaTap* t) {
  int s = static_cast<int>(x * scale);
  const double r = static_cast<double>(dstLen) / srcLen;
  float f = static_cast<float>((x + 1) - (s + 1) * r);
  f = f <= 0.f ? 0.f : f - static_cast<float>(static_cast<int>(f));
  t->s = s;
  t->a0 = ryxRoundSatToI16((1.f - f) * 2048.f);
  t->a1 = ryxRoundSatToI16(f * 2048.f);
}

int AreaEnlarge(const KImage* src, KImage* dst, int first, int end, double sx, double sy) {
  const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  AreaTap* taps = static_cast<AreaTap*>(ryxMalloc(static_cast<int32_t>((static_cast<int64_t>(dw) + dh) * sizeof(AreaTap))));
  if (!taps) return kRyxNoMemory;
  // Rounds up to a multiple of 16 strictly above dw: 15 becomes 16 and 16 becomes 32. The second
  // row buffer starts at this distance from the first.
  const int pitch = (dw + 16) & ~15;
  int32_t* sums = static_cast<int32_t*>(ryxMalloc(static_cast<int32_t>(2 * static_cast<int64_t>(pitch) * 4)));
  if (!sums) {
    ryxFree(taps);
    return kRyxNoMemory;
  }
  AreaTap* cx = taps;
  AreaTap* cy = taps + dw;
  int firstSingle = dw;
  for (int x = 0; x < dw; ++x) {
    AreaTapFor(x, sx, sw, dw, &cx[x]);
    // From firstSingle on, the right neighbour would lie outside the source row. Since s never
    // falls as x grows, one split point is enough: columns before it use two taps, columns from it
    // on use the last sample with the full weight 2048.
    if (firstSingle == dw && cx[x].s + 1 >= sw) firstSingle = x;
    if (x >= firstSingle && cx[x].s >= sw - 1) {
      cx[x].s = sw - 1;
      cx[x].a0 = 2048;
      cx[x].a1 = 0;
    }
  }
  for (int y = 0; y < dh; ++y) AreaTapFor(y, sy, sh, dh, &cy[y]);

  // Horizontal pass for one source row. Results carry the factor 2048, at most about 255 * 2048 =
  // 522240, and ryxResizeAreaUpRow_u8 expects exactly this scale. The second loop multiplies by
  // 2048 to stay on it.
  auto interp = [&](int sr, int32_t* out) {
    const uint8_t* s = SrcRow(src, sr);
    for (int x = 0; x < firstSingle; ++x) out[x] = cx[x].a0 * s[cx[x].s] + cx[x].a1 * s[cx[x].s + 1];
    for (int x = firstSingle; x < dw; ++x) out[x] = s[cx[x].s] * 2048;
  };
  StruResizeRowCache<int32_t> cache{sums, sums + pitch};
  for (int y = first; y < end; ++y) {
    int s0 = cy[y].s, s1 = cy[y].s + 1;
    // Vertical taps are clamped here, not when the table is built. At the bottom edge s0 and s1
    // become the same row, so the blend repeats the last row and does not read below the image.
    s0 = s0 < 0 ? 0 : s0 > sh - 1 ? sh - 1 : s0;
    s1 = s1 < 0 ? 0 : s1 > sh - 1 ? sh - 1 : s1;
    cache.Get(s0, s1, interp);
    ryxResizeAreaUpRow_u8(cache.b0, cache.b1, cy[y].a0, cy[y].a1, DstRow(dst, y), dw);
  }
  ryxFree(sums);
  ryxFree(taps);
  return kRyxOk;
}

// ---------------------------------------------------------------- swap and mode 4
// Column table of a row pass (ryxResizeCoeffTableEx: weights, left and right
// source columns) and the row cache over its two buffers. Each failure is
// logged with its line; everything held is released with the pass.
template <typename B>
class RowPass {
 public:
  // tab_ is left non-null only when the table and both row buffers were obtained, so ok() answers
  // for all three and the destructor can rely on the same test. The table holds three runs of
  // pitch entries: weights, left columns, right columns. wx, x0 and x1 point into it and must not
  // outlive the object.
  RowPass(int srcWidth, int dstWidth, int32_t rowBytes, RyxLogLine tableLine, RyxLogLine row0Line,
          RyxLogLine row1Line) {
    tab_ = ryxResizeCoeffTableExOrLog(srcWidth, dstWidth, kPath, tableLine);
    if (!tab_) return;
    if (!ryxResizeRowBuffers(rowBytes, kPath, row0Line, row1Line, &cache.b0, &cache.b1)) {
      ryxFree(tab_);
      tab_ = nullptr;
      return;
    }
    const int pitch = ryxResizeCoeffTableExPitch(dstWidth);
    wx = tab_;
    x0 = tab_ + pitch;
    x1 = tab_ + 2 * pitch;
  }
  ~RowPass() {
    if (!tab_) return;
    ryxFree(cache.b0);
    ryxFree(cache.b1);
    ryxFree(tab_);
  }
  // The object owns raw buffers that its destructor frees, so a copy would free them twice.
  RowPass(const RowPass&) = delete;
  RowPass& operator=(const RowPass&) = delete;
  bool ok() const { return tab_ != nullptr; }

  const uint16_t* wx = nullptr;
  const uint16_t* x0 = nullptr;
  const uint16_t* x1 = nullptr;
  StruResizeRowCache<B> cache{nullptr, nullptr};

 private:
  uint16_t* tab_ = nullptr;
};

// Rows two at a time; an odd count redoes the row before the last.
template <typename Fn>
void RowsInPairs(int F, int E, Fn one) {
  for (int y = F; y < E; y += 2) {
    if (y + 1 < E) {
      one(y);
      one(y + 1);
    } else if (E - F >= 2) {
      // For the band [0, 5) the order is 0, 1, 2, 3, 3, 4. The repeated row gets the same values
      // again. The length test keeps E - 2 inside the band; a band of a single row must not touch
      // the row above it, which may belong to another caller.
      one(E - 2);
      one(E - 1);
    } else {
      one(y);
    }
  }
}

}  // namespace

// ==================================================================== area
int ryxResizeAreaTable(int n, int d, int c, StruResizeAreaEntry* table, double scale) {
  int k = 0;
  // Lists, for each destination cell, the source pixels it covers and their shares, which add up
  // to about 1. For n = 5, d = 2, scale = 2.5, cell 0 spans 0 to 2.5 and gets pixels 0, 1, 2 with
  // 0.4, 0.4, 0.2; cell 1 gets pixels 2, 3, 4 with 0.2, 0.4, 0.4. Entries come out in rising
  // destination order, which AreaFractional depends on.
  for (int x = 0; x < d; ++x) {
    const double a = x * scale, b = a + scale;
    // Rounding can push the last cell slightly past n. Dividing by the width really inside the
    // source keeps the shares adding up to 1.
    const double w = std::fmin(scale, n - a);
    int s2 = static_cast<int>(b);
    if (s2 > n - 1) s2 = n - 1;
    int s1 = static_cast<int>(a) + 1;
    if (s1 > s2) s1 = s2;
    // s1 is one past the pixel that contains a, so this entry covers that first pixel, whole or in
    // part. Overlaps up to 0.001 are treated as rounding noise and dropped, here and at the right
    // end.
    if (s1 - a > 0.001) table[k++] = {(s1 - 1) * c, x * c, static_cast<float>((s1 - a) / w)};
    for (int s = s1; s < s2; ++s) table[k++] = {s * c, x * c, static_cast<float>(1.0 / w)};
    if (b - s2 > 0.001) table[k++] = {s2 * c, x * c, static_cast<float>(std::fmin(std::fmin(b - s2, 1.0), w) / w)};
  }
  return k;
}

// Adding 2 before the shift rounds halves up: 1 + 2 + 3 + 4 = 10 gives 12 >> 2 = 3. The NEON twin
// rounds in the same way.
void ryxResizeAreaBox2_u8_C(const uint8_t* src, int ss, uint8_t* dst, int ds, int dw, int F, int E) {
  for (int y = F; y < E; ++y) {
    const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * ss;
    const uint8_t* b = a + ss;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * ds;
    for (int x = 0; x < dw; ++x) d[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
  }
}

// The scale goes from 2^11 down to 2^7 by the first shift, up to 2^18 by the weight, down to 2^2,
// then to pixels with rounding. Samples 100 and 101 with weights of 1024 give 200 + 202 + 2 = 404,
// and 404 >> 2 = 101. The early >> 4 keeps the products within 32 bits. Each product is shifted on
// its own, so adding them first could change results.
void ryxResizeAreaUpRow_u8_C(const int32_t* r0, const int32_t* r1, int b0, int b1, uint8_t* d, int n) {
  for (int x = 0; x < n; ++x) {
    const int32_t v = (((b0 * (r0[x] >> 4)) >> 16) + ((b1 * (r1[x] >> 4)) >> 16) + 2) >> 2;
    d[x] = ryxClampToU8(v);
  }
}

void ryxResizeAreaAccum_C(float* sum, const float* acc, float w, int n, bool add) {
  if (add) {
    for (int i = 0; i < n; ++i) sum[i] = sum[i] + w * acc[i];
  } else {
    for (int i = 0; i < n; ++i) sum[i] = w * acc[i];
  }
}

void ryxResizeAreaStore_C(const float* sum, uint8_t* d, int n) {
  for (int i = 0; i < n; ++i) d[i] = ryxRoundSatToU8(sum[i]);
}

#if defined(RYX_NEON)
void ryxResizeAreaBox2_u8_NEON(const uint8_t* src, int ss, uint8_t* dst, int ds, int dw, int F, int E) {
  const int vecEnd = ryxVecEnd<16>(dw);
  for (int y = F; y < E; ++y) {
    const uint8_t* a = src + static_cast<ptrdiff_t>(2 * y) * ss;
    const uint8_t* b = a + ss;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * ds;
    for (int x = 0; x < vecEnd; x += 16) {
      // Pairwise widening adds put four bytes into a 16-bit lane, at most 1020, so nothing
      // overflows. The rounding narrow by 2 equals (sum + 2) >> 2. Sixteen results use 32 bytes of
      // each source row.
      const uint16x8_t lo = vpadalq_u8(vpaddlq_u8(vld1q_u8(a + 2 * x)), vld1q_u8(b + 2 * x));
      const uint16x8_t hi = vpadalq_u8(vpaddlq_u8(vld1q_u8(a + 2 * x + 16)), vld1q_u8(b + 2 * x + 16));
      vst1q_u8(d + x, vcombine_u8(vrshrn_n_u16(lo, 2), vrshrn_n_u16(hi, 2)));
    }
  }
  // Leftover columns go to the scalar twin for the whole band at once; source columns advance
  // twice as fast as destination columns.
  if (vecEnd < dw) ryxResizeAreaBox2_u8_C(src + 2 * vecEnd, ss, dst + vecEnd, ds, dw - vecEnd, F, E);
}

void ryxResizeAreaUpRow_u8_NEON(const int32_t* r0, const int32_t* r1, int b0, int b1, uint8_t* d, int n) {
  // Follows the scalar formula shift by shift so that both twins give equal pixels. Negative
  // values saturate to 0 here, and values above 255 are caught by the narrowing in the callers.
  auto four = [&](int x) {
    const int32x4_t p = vshrq_n_s32(vmulq_n_s32(vshrq_n_s32(vld1q_s32(r0 + x), 4), b0), 16);
    const int32x4_t q = vshrq_n_s32(vmulq_n_s32(vshrq_n_s32(vld1q_s32(r1 + x), 4), b1), 16);
    return vqmovun_s32(vshrq_n_s32(vaddq_s32(vaddq_s32(p, q), vdupq_n_s32(2)), 2));
  };
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8x8_t lo = vqmovn_u16(vcombine_u16(four(x), four(x + 4)));
    const uint8x8_t hi = vqmovn_u16(vcombine_u16(four(x + 8), four(x + 12)));
    vst1q_u8(d + x, vcombine_u8(lo, hi));
  }
  for (; x + 4 <= n; x += 4) {
    // The vector store writes 8 bytes but only 4 belong to this step, so it goes through tmp;
    // storing straight to d could write past the row.
    uint8_t tmp[8];
    vst1_u8(tmp, vqmovn_u16(vcombine_u16(four(x), vdup_n_u16(0))));
    std::memcpy(d + x, tmp, 4);
  }
  if (x < n) ryxResizeAreaUpRow_u8_C(r0 + x, r1 + x, b0, b1, d + x, n - x);
}

void ryxResizeAreaAccum_NEON(float* sum, const float* acc, float w, int n, bool add) {
  int i = 0;
  if (add) {
    for (; i + 4 <= n; i += 4) vst1q_f32(sum + i, vmlaq_n_f32(vld1q_f32(sum + i), vld1q_f32(acc + i), w));
  } else {
    for (; i + 4 <= n; i += 4) vst1q_f32(sum + i, vmulq_n_f32(vld1q_f32(acc + i), w));
  }
  if (i < n) ryxResizeAreaAccum_C(sum + i, acc + i, w, n - i, add);
}

void ryxResizeAreaStore_NEON(const float* sum, uint8_t* d, int n) {
  int i = 0;
  const float32x4_t lo = vdupq_n_f32(0.f), hi = vdupq_n_f32(255.f);
  for (; i + 8 <= n; i += 8) {
    // Clamp, then round half away from zero; NaN ends as 0 in both forms.
    const int32x4_t a = vcvtaq_s32_f32(vminq_f32(vmaxq_f32(vld1q_f32(sum + i), lo), hi));
    const int32x4_t b = vcvtaq_s32_f32(vminq_f32(vmaxq_f32(vld1q_f32(sum + i + 4), lo), hi));
    vst1_u8(d + i, vqmovn_u16(vcombine_u16(vqmovun_s32(a), vqmovun_s32(b))));
  }
  if (i < n) ryxResizeAreaStore_C(sum + i, d + i, n - i);
}
#endif

void ryxResizeAreaBox2_u8(const uint8_t* src, int ss, uint8_t* dst, int ds, int dw, int F, int E) {
  RYX_TWIN(ryxResizeAreaBox2_u8)(src, ss, dst, ds, dw, F, E);
}
void ryxResizeAreaUpRow_u8(const int32_t* r0, const int32_t* r1, int b0, int b1, uint8_t* d, int n) {
  RYX_TWIN(ryxResizeAreaUpRow_u8)(r0, r1, b0, b1, d, n);
}
void ryxResizeAreaAccum(float* sum, const float* acc, float w, int n, bool add) {
  RYX_TWIN(ryxResizeAreaAccum)(sum, acc, w, n, add);
}
void ryxResizeAreaStore(const float* sum, uint8_t* d, int n) { RYX_TWIN(ryxResizeAreaStore)(sum, d, n); }

// Equal sizes are a plain row copy. Both ratios must be at least 1 for a mean: 640 to 320 is a
// whole ratio and takes the box mean, 641 to 320 the fractional one. If either axis grows, as in
// 100 x 100 to 50 x 200, both axes use the two-tap path.
int ryxResizeArea_u8(const KImage* src, KImage* dst, int first, int end) {
  if (!src || !dst || !src->data[0] || !dst->data[0] || src->width < 1 || src->height < 1 || dst->width < 1 ||
      dst->height < 1)
    return kRyxBadArgument;
  if (src->width == dst->width && src->height == dst->height) return ryxImageCopyRows(dst, src, first, end);
  if (first < 0) first = 0;
  if (end > dst->height) end = dst->height;
  const double sx = 1.0 / (static_cast<double>(dst->width) / src->width);
  const double sy = 1.0 / (static_cast<double>(dst->height) / src->height);
  const int ix = static_cast<int>(sx + 0.5), iy = static_cast<int>(sy + 0.5);
  const bool integral = std::fabs(sx - ix) < DBL_EPSILON && std::fabs(sy - iy) < DBL_EPSILON;
  if (sx >= 1 && sy >= 1) {
    if (integral) return AreaBoxMean(src, dst, first, end, ix, iy);
    return AreaFractional(src, dst, first, end, sx, sy);
  }
  return AreaEnlarge(src, dst, first, end, sx, sy);
}

// ==================================================================== 7 -> 1
int ryxResizeBilinearC4ToC3Swap_u8(const KImage* src, KImage* dst, int F, int E) {
  if (!src || !dst || !src->data[0] || !dst->data[0]) return kRyxBadArgument;
  const int W = src->width, H = src->height, w = dst->width, h = dst->height;
  RowPass<uint16_t> pass(W, w, static_cast<int32_t>(3 * static_cast<int64_t>(w) * 2), kLineSwapTable, kLineSwapRow0,
                         kLineSwapRow1);
  if (!pass.ok()) return kRyxNoMemory;
  const uint16_t* wx = pass.wx;
  const uint16_t* x0 = pass.x0;
  const uint16_t* x1 = pass.x1;
  // wl + wr is 256, so a result is at most 255 * 256 = 65280 and fits 16 bits. Output bytes 0, 1,
  // 2 take source bytes 2, 1, 0, and the fourth source byte is dropped.
  auto row = [&](int y, uint16_t* out) {
    const uint8_t* s = SrcRow(src, y);
    for (int x = 0; x < w; ++x) {
      const uint16_t wr = wx[x], wl = static_cast<uint16_t>(256 - wr);
      for (int k = 0; k < 3; ++k)
        out[3 * x + k] = static_cast<uint16_t>(wl * s[4 * x0[x] + 2 - k] + wr * s[4 * x1[x] + 2 - k]);
    }
  };
  StruResizeRowCache<uint16_t>& cache = pass.cache;
  const float scale = static_cast<float>(H) / static_cast<float>(h);
  if (E > h) E = h;
  if (F < 0) F = 0;
  RowsInPairs(F, E, [&](int y) {
    int y0, y1, wy;
    ryxResizeMapCoord(scale, y, H, &y0, &y1, &wy);
    cache.Get(y0, y1, row);
    ryxResizeBlendRows_u8b(cache.b0, cache.b1, DstRow(dst, y), 3 * w, wy);
  });
  return kRyxOk;
}

// ==================================================================== mode 4
int ryxResizeBilinearQ12_u8(const KImage* src, KImage* dst, int F, int E) {
  if (!src || !dst || !src->data[0] || !dst->data[0]) return kRyxBadArgument;
  const int W = src->width, H = src->height, w = dst->width, h = dst->height;
  RowPass<uint32_t> pass(W, w, static_cast<int32_t>(static_cast<int64_t>(w) * 4), kLineQ12Table, kLineQ12Row0,
                         kLineQ12Row1);
  if (!pass.ok()) return kRyxNoMemory;
  auto row = [&](int y, uint32_t* out) {
    ryxResizeRowBilinearQ12_u8(SrcRow(src, y), out, w, pass.x0, pass.x1, pass.wx, 12);
  };
  StruResizeRowCache<uint32_t>& cache = pass.cache;
  // The step uses H - 1, so the last destination row stays above the last source row. For H = 5
  // and h = 8 the step is 0.5, and row 7 lands at 3.5: rows 3 and 4 with wy = 2048 out of 4096.
  const float r = static_cast<float>(H - 1) / static_cast<float>(h);
  if (E > h) E = h;
  if (F < 0) F = 0;
  RowsInPairs(F, E, [&](int y) {
    const float p = r * static_cast<float>(y);
    int y0 = static_cast<int>(p), y1 = static_cast<int>(p + 1.f);
    if (y0 > H - 1) y0 = H - 1;
    if (y1 > H - 1) y1 = H - 1;
    const int wy = static_cast<int>(std::fabs(p - static_cast<float>(y0)) * 4096.f);
    cache.Get(y0, y1, row);
    ryxResizeBlendRowsQ12_u8(cache.b0, cache.b1, DstRow(dst, y), w, wy);
  });
  return kRyxOk;
}

// ==================================================================== entry
int ryxResizeDispatch(const StruResizeRequest* rq) {
  if (!rq || !rq->src || !rq->dst) return kRyxBadArgument;
  const KImage* src = rq->src;
  KImage* dst = rq->dst;
  const uint32_t h = static_cast<uint32_t>(dst->height);
  // The cast turns a negative endRow into a huge value, so one comparison rejects both negative
  // and too large ends.
  if (rq->firstRow > h || static_cast<uint32_t>(rq->endRow) > h) return kRyxBadArgument;
  const int F = static_cast<int>(rq->firstRow), E = rq->endRow;
  const uint32_t m = rq->mode;
  using Impl = int (*)(const KImage*, KImage*, int, int);
  if (src->format == dst->format) {
    // Gray, signed and unsigned 16-bit: one table by format row and mode - 2.
    static const Impl kGray[3][3] = {
        {ryxResizeBilinearC1_u8, ryxResizeNearest, ryxResizeBilinearQ12_u8},
        {ryxResizeBilinearC1_s16, ryxResizeNearest, ryxResizeBilinearC1_s16},
        {ryxResizeBilinearC1_u16, ryxResizeNearest, ryxResizeBilinearC1_u16},
    };
    // Modes outside 2 to 4 fall back to column 0, bilinear. For the 16-bit gray formats, mode 4
    // has the same kernel as mode 2.
    const int col = (m >= 2 && m <= 4) ? static_cast<int>(m - 2) : 0;
    // clang-format off
    switch (src->format) {
      case RYX_GRAY: return kGray[0][col](src, dst, F, E);
      case RYX_S16: return kGray[1][col](src, dst, F, E);
      case RYX_U16: return kGray[2][col](src, dst, F, E);
      case RYX_BGR: return m == 3 ? kRyxUnsupported : ryxResizeBilinear_u8(src, dst, F, E, 3);
      case RYX_RGB: return m == 3 ? kRyxUnsupported : ryxResizeBilinearC3_u8(src, dst, F, E);
      case RYX_RGBA: case RYX_ARGB: case RYX_BGRA:
        return m == 3 ? kRyxUnsupported : ryxResizeBilinear_u8(src, dst, F, E, 4);
      case RYX_NV12: case RYX_NV21: return m == 0 ? kRyxUnsupported : ryxResizeYuv420sp_u8(src, dst, F, E);
      case RYX_S32: return m == 3 ? kRyxUnsupported : ryxResizeBilinear_s32(src, dst, F, E, 1);
      case RYX_U32: return m == 3 ? kRyxUnsupported : ryxResizeBilinear_u32(src, dst, F, E, 1);
      case RYX_S32C3: return m == 3 ? kRyxUnsupported : ryxResizeBilinear_s32(src, dst, F, E, 3);
      case RYX_S32C4: return m == 3 ? kRyxUnsupported : ryxResizeBilinear_s32(src, dst, F, E, 4);
      case RYX_U16C4: case RYX_S16C4: return m == 3 ? kRyxUnsupported : ryxResizeBilinear_u16(src, dst, F, E, 4);
      case RYX_U16C3: case RYX_S16C3: return m == 3 ? kRyxUnsupported : ryxResizeBilinear_u16b(src, dst, F, E, 3);
      case RYX_P016: case RYX_P016_VU: return m == 3 ? kRyxUnsupported : ryxResizeYuv420sp_u16(src, dst, F, E);
      default: return kRyxUnsupported;
    }
    // clang-format on
  }
  // Formats whose plane 0 is resized as gray against a gray image.
  auto grayFirst = [](uint32_t f) { return f == RYX_NV12 || f == RYX_NV21 || f == RYX_BGR_PLANAR || f == RYX_YV12; };
  if ((src->format == RYX_GRAY && grayFirst(dst->format)) || (grayFirst(src->format) && dst->format == RYX_GRAY)) {
    if (m == 3) return ryxResizeNearest(src, dst, F, E);
    if (m == 4) return ryxResizeBilinearQ12_u8(src, dst, F, E);
    return ryxResizeBilinearC1_u8(src, dst, F, E);
  }
  // Works in this direction only; a BGR source with a BGRA destination ends as unsupported below.
  if (src->format == RYX_BGRA && dst->format == RYX_BGR) return ryxResizeBilinearC4ToC3Swap_u8(src, dst, F, E);
  std::puts("unsupported mode");
  return kRyxUnsupported;
}

int ryxResizeRows(const KImage* src, KImage* dst, int mode, int first, int end) {
  if (ryxCheckImagePair(src, dst, kPath, kLineCheckSrc, kLineCheckDst) ||
      ryxCheckRowBand(dst, first, end, kPath, kLineCheckRows))
    return kRyxBadArgument;
  const StruResizeRequest rq{src, dst, static_cast<uint32_t>(mode), static_cast<uint32_t>(first), end};
  return ryxResizeDispatch(&rq);
}

// Mode 5 has to be taken out here, because the dispatcher has no entry for it and would resize a
// gray image bilinearly instead.
int ryxResize(const KImage* src, KImage* dst, int mode) {
  if (!src || !dst) return kRyxBadArgument;
  if (mode != 5) return ryxResizeRows(src, dst, mode, 0, dst->height);
  if (src->format != RYX_GRAY || dst->format != RYX_GRAY) return kRyxBadArgument;
  return ryxResizeArea_u8(src, dst, 0, dst->height);
}

int resizeBilinearGray_out(void* task) {
  if (!task) return kRyxBadArgument;
  const StruResizeGrayTask* t = static_cast<const StruResizeGrayTask*>(task);
  KImage s, d;
  // Clearing both images first leaves the plane pointers and strides that are not set below at
  // zero. The record is only read, and the const_cast merely fits the field type, as s is passed
  // on as a const image.
  std::memset(&s, 0, sizeof s);
  std::memset(&d, 0, sizeof d);
  s.format = RYX_GRAY;
  s.width = t->srcWidth;
  s.height = t->srcHeight;
  s.stride[0] = t->srcStride;
  s.data[0] = const_cast<uint8_t*>(t->src);
  d.format = RYX_GRAY;
  d.width = t->dstWidth;
  d.height = t->dstHeight;
  d.stride[0] = t->dstWidth;
  d.data[0] = t->dst;
  return ryxResize(&s, &d, 2);
}
