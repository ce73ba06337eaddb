/*
 * Resizes rows [F, E) of an image by bilinear or nearest-neighbour sampling, so a caller can split
 * the destination into bands. ryxResizeMapCoord turns a destination position into two source
 * indices and an 8-bit weight; a table holds these for all columns, while rows are mapped one by
 * one. Bilinear instances hand exact 2x and 4x ratios to dedicated kernels where they can.
 * Otherwise GeneralPath runs a row pass that scales samples by 256, then a blend that weights two
 * such rows and shifts by 16. No state is kept between calls.
 */
#include "ryx_resizeTemplate.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_resize_bilinear.h"
#include "ryx_saturate.h"
#include "ryx_simd.h"
#include "ryx_status.h"

namespace {

const char* const kPath = "src/ryxBase/ryx_resizeTemplate";
// These values go to the allocation helpers together with kPath, so that a logged failure tells
// which request it was: the nearest table, the general path's table, or one of its two row
// buffers.
constexpr RyxLogLine kLineNearestTable = 112;
constexpr RyxLogLine kLineTable = 1524;
constexpr RyxLogLine kLineRowBufferA = 1531;
constexpr RyxLogLine kLineRowBufferB = 1533;

// Strides count bytes, not elements, so the step is taken on a byte pointer. The row is widened
// before the multiplication, which keeps r * strideBytes from overflowing 32 bits on large images.
template <typename T>
inline T* RowPtr(T* base, int r, int strideBytes) {
  return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(base) + static_cast<ptrdiff_t>(r) * strideBytes);
}
template <typename T>
inline const T* RowPtr(const T* base, int r, int strideBytes) {
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(base) + static_cast<ptrdiff_t>(r) * strideBytes);
}

// Builds three consecutive rows of `pitch` entries: weights, left columns, right columns. Returns
// null for a size below 1, for a table over the allocator's 32-bit length, or when allocation
// fails. The caller owns the block and releases it with ryxFree.
uint16_t* CoeffTableImpl(int S, int D, int pitch) {
  if (S < 1 || D < 1) return nullptr;
  const int64_t bytes = 3 * static_cast<int64_t>(pitch) * 2;
  if (bytes > 0x7fffffff) return nullptr;
  uint16_t* t = static_cast<uint16_t*>(ryxMalloc(static_cast<int32_t>(bytes)));
  if (!t) return nullptr;
  // Only D entries of each row are filled below; clearing first gives the padding up to `pitch` a
  // defined value.
  std::memset(t, 0, static_cast<size_t>(bytes));
  const float scale = static_cast<float>(S) / static_cast<float>(D);
  for (int x = 0; x < D; ++x) {
    int x0, x1, w;
    ryxResizeMapCoord(scale, x, S, &x0, &x1, &w);
    // Weights lie in 0..255. Columns are stored in 16 bits, so the largest source index the table
    // can hold is 65535.
    t[x] = static_cast<uint16_t>(w);
    t[pitch + x] = static_cast<uint16_t>(x0);
    t[2 * pitch + x] = static_cast<uint16_t>(x1);
  }
  return t;
}

// Interpolates one row without shifting the result back: the output stays scaled by 2^bits, and
// the blend removes that scale later with a single rounding. Samples 100 and 200 with w = 64 and
// bits = 8 give 192 * 100 + 64 * 200 = 32000, which is 125 * 256. For 8-bit samples the maximum is
// 255 * 256 = 65280, so uint16_t is wide enough. C = 0 means the channel count comes from c.
template <typename T, typename B, int C>
void RowBilinearC(const T* s, B* out, int dw, const uint16_t* x0, const uint16_t* x1, const uint16_t* w, int bits,
                  int c) {
  const int n = C > 0 ? C : c;
  const B one = static_cast<B>(1) << bits;
  for (int x = 0; x < dw; ++x) {
    const B wr = w[x], wl = one - wr;
    // The table holds pixel indices, so they are multiplied by the channel count to reach the
    // first sample of a pixel.
    const T* a = s + x0[x] * n;
    const T* b = s + x1[x] * n;
    for (int k = 0; k < n; ++k) out[x * n + k] = wl * static_cast<B>(a[k]) + wr * static_cast<B>(b[k]);
  }
}

// Fixed channel counts keep the inner loop free of the channel test.
template <typename T, typename B>
void RowBilinear(const T* s, B* out, int dw, const uint16_t* x0, const uint16_t* x1, const uint16_t* w, int bits,
                 int c) {
  switch (c) {
    case 1: RowBilinearC<T, B, 1>(s, out, dw, x0, x1, w, bits, c); break;
    case 3: RowBilinearC<T, B, 3>(s, out, dw, x0, x1, w, bits, c); break;
    case 4: RowBilinearC<T, B, 4>(s, out, dw, x0, x1, w, bits, c); break;
    default: RowBilinearC<T, B, 0>(s, out, dw, x0, x1, w, bits, c); break;
  }
}

// Rounds halves away from zero by working on the magnitude. A sum of -32768, which is -0.5 after
// scaling, becomes -1; adding 32768 and shifting directly would give 0. The NEON form follows the
// same rule, so both must change together.
inline int16_t BlendS16One(int32_t a, int32_t b, int wy) {
  const int64_t v = static_cast<int64_t>(a) * (256 - wy) + static_cast<int64_t>(b) * wy;
  const int64_t q = v >= 0 ? (v + 32768) >> 16 : -((-v + 32768) >> 16);
  return ryxSatToI16(q);
}

// Used for signed and unsigned 32-bit samples, whose row sums need 64 bits. Halves round upwards
// here, unlike in BlendS16One: a sum of -32768 gives 0. The cast through unsigned types keeps the
// low 32 bits, which are the right pattern for either T.
template <typename T>
void Blend32(const int64_t* r0, const int64_t* r1, T* d, int n, int wy) {
  for (int i = 0; i < n; ++i) {
    const int64_t v = r0[i] * (256 - wy) + r1[i] * wy;
    d[i] = static_cast<T>(static_cast<uint32_t>(static_cast<uint64_t>((v + 32768) >> 16)));
  }
}

// General path of the bilinear instances over destination rows [F, E).
template <typename T, typename B, typename RowPass, typename Blend>
int GeneralPath(const KImage* src, KImage* dst, int F, int E, int c, RowPass rowPass, Blend blend) {
  const int W = src->width, H = src->height, w = dst->width, h = dst->height;
  // A null table also results from a source or destination width below 1, so such images come back
  // as kRyxNoMemory.
  uint16_t* tab = ryxResizeCoeffTableOrLog(W, w, kPath, kLineTable);
  if (!tab) return kRyxNoMemory;
  const int32_t bufBytes = static_cast<int32_t>(static_cast<int64_t>(c) * w * sizeof(B));
  B* b0 = nullptr;
  B* b1 = nullptr;
  if (!ryxResizeRowBuffers(bufBytes, kPath, kLineRowBufferA, kLineRowBufferB, &b0, &b1)) {
    // The table is already owned at this point and has to be released on this exit too.
    ryxFree(tab);
    return kRyxNoMemory;
  }
  const uint16_t* wx = tab;
  // These offsets hold because ryxResizeCoeffTable uses the destination width itself as pitch. A
  // table from the Ex variant would need its padded pitch here.
  const uint16_t* x0 = tab + w;
  const uint16_t* x1 = tab + 2 * w;
  const T* s = reinterpret_cast<const T*>(src->data[0]);
  T* d = reinterpret_cast<T*>(dst->data[0]);
  // Eight bits from this pass and eight from the row weight make up the 16 that the blends shift
  // out. Changing one side alone would scale every pixel wrongly.
  auto row = [&](int y, B* out) { rowPass(RowPtr(s, y, src->stride[0]), out, w, x0, x1, wx, 8, c); };
  StruResizeRowCache<B> cache{b0, b1};
  const float scale = static_cast<float>(H) / static_cast<float>(h);
  // Rows outside the image are clipped, so a range that is empty or lies wholly outside writes
  // nothing and still returns kRyxOk.
  if (E > h) E = h;
  for (int y = F < 0 ? 0 : F; y < E; ++y) {
    int y0, y1, wy;
    ryxResizeMapCoord(scale, y, H, &y0, &y1, &wy);
    // The cache is asked for source rows y0 and y1 and given `row` to compute them. From here on
    // the buffers are reached through cache.b0 and cache.b1, for the blend and for the final
    // release, so nothing depends on which allocation each member points to.
    cache.Get(y0, y1, row);
    blend(cache.b0, cache.b1, RowPtr(d, y, dst->stride[0]), c * w, wy);
  }
  ryxFree(cache.b0);
  ryxFree(cache.b1);
  ryxFree(tab);
  return kRyxOk;
}

// Destinations in these two formats take the general path even when the ratio is exactly 2 or 4.
bool ExactAllowed(const KImage* dst) { return dst->format != RYX_NV12 && dst->format != RYX_NV21; }

// Nearest neighbour for pixels of P bytes.
template <typename P>
int NearestImpl(const KImage* src, KImage* dst, int F, int E) {
  if (!src || !dst || !src->data[0] || !dst->data[0]) return kRyxBadArgument;
  const int W = src->width, H = src->height, w = dst->width, h = dst->height;
  uint16_t* tab = ryxResizeCoeffTableOrLog(W, w, kPath, kLineNearestTable);
  if (!tab) return kRyxNoMemory;
  const int32_t bufBytes = static_cast<int32_t>(static_cast<int64_t>(w) * sizeof(P));
  P* b0 = static_cast<P*>(ryxMalloc(bufBytes));
  P* b1 = b0 ? static_cast<P*>(ryxMalloc(bufBytes)) : nullptr;
  // b1 is also null when b0 failed, so this one test covers both allocations.
  if (!b1) {
    ryxFree(b0);
    ryxFree(tab);
    return kRyxNoMemory;
  }
  // Column choice: ties at exactly half go right.
  uint16_t* xs = tab;
  for (int x = 0; x < w; ++x) xs[x] = tab[x] < 128 ? tab[w + x] : tab[2 * w + x];
  const P* s = reinterpret_cast<const P*>(src->data[0]);
  auto row = [&](int y, P* out) {
    const P* r = RowPtr(s, y, src->stride[0]);
    for (int x = 0; x < w; ++x) out[x] = r[xs[x]];
  };
  StruResizeRowCache<P> cache{b0, b1};
  const float scale = static_cast<float>(H) / static_cast<float>(h);
  if (E > h) E = h;
  for (int y = F < 0 ? 0 : F; y < E; ++y) {
    int y0, y1, wy;
    ryxResizeMapCoord(scale, y, H, &y0, &y1, &wy);
    cache.Get(y0, y1, row);
    // Rows follow the same rule as columns: a weight of exactly 128 selects the lower row.
    std::memcpy(RowPtr(reinterpret_cast<P*>(dst->data[0]), y, dst->stride[0]), wy < 128 ? cache.b0 : cache.b1,
                static_cast<size_t>(w) * sizeof(P));
  }
  ryxFree(cache.b0);
  ryxFree(cache.b1);
  ryxFree(tab);
  return kRyxOk;
}

}  // namespace

// Presents the second plane as a single-plane image of half width and height. The view borrows the
// pixel memory of `im`, so it must not outlive it and nothing is to be freed through it.
KImage ryxResizeChromaView(const KImage* im, uint32_t format) {
  KImage v;
  // Clearing leaves the remaining planes and fields at zero, since only the first plane is set.
  std::memset(&v, 0, sizeof v);
  v.format = format;
  v.width = im->width / 2;
  v.height = im->height / 2;
  v.data[0] = im->data[1];
  v.stride[0] = im->stride[1];
  return v;
}

// Maps pixel centres. Both indices stay within 0..S-1 for x below the destination size, and the
// weight of x1 is in 0..255. With S = 4 and D = 8, x = 1 gives s = 0.75 and t = 0.25, hence x0 =
// 0, x1 = 1 and w = 64.
void ryxResizeMapCoord(float scale, int x, int S, int* x0, int* x1, int* w) {
  const float s = scale * (static_cast<float>(x) + 0.5f);
  const float t = s - 0.5f;
  // At the left edge t is negative and is held at 0. For S = 4, D = 8 and x = 0, t is -0.25 and
  // the weight becomes 64, but x0 and x1 are both 0, so the weight has no effect.
  const int i0 = static_cast<int>(t > 0.f ? t : 0.f);
  float u = s + 0.5f;
  const float last = static_cast<float>(S - 1);
  // Past the last centre the right index is held at S - 1, so both neighbours are the last pixel:
  // x = 7 of the same example gives 3 and 3.
  if (u > last) u = last;
  *x0 = i0;
  *x1 = static_cast<int>(u);
  *w = static_cast<int>(std::fabs(t - static_cast<float>(i0)) * 256.f);
}

uint16_t* ryxResizeCoeffTable(int S, int D) { return CoeffTableImpl(S, D, D); }
// Rounds up to a multiple of 16 entries. Readers of an Ex table must use this value for the
// offsets: with D = 20 the left columns start at 32 and the right columns at 64.
int ryxResizeCoeffTableExPitch(int D) { return (D + 15) & ~15; }
uint16_t* ryxResizeCoeffTableEx(int S, int D) { return CoeffTableImpl(S, D, ryxResizeCoeffTableExPitch(D)); }

// Logging does not replace the check: null is still returned and the caller has to handle it.
// Sizes below 1 are logged in the same way as a failed allocation.
uint16_t* ryxResizeCoeffTableOrLog(int S, int D, const char* path, RyxLogLine line) {
  uint16_t* t = ryxResizeCoeffTable(S, D);
  if (!t) ryxLogPtr(path, line, nullptr);
  return t;
}
uint16_t* ryxResizeCoeffTableExOrLog(int S, int D, const char* path, RyxLogLine line) {
  uint16_t* t = ryxResizeCoeffTableEx(S, D);
  if (!t) ryxLogPtr(path, line, nullptr);
  return t;
}

// ---------------------------------------------------------------- row passes
void ryxResizeRowBilinear_u8(const uint8_t* s, uint16_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                             const uint16_t* w, int bits, int c) {
  RowBilinear(s, out, dw, x0, x1, w, bits, c);
}
void ryxResizeRowBilinear_u16(const uint16_t* s, uint32_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                              const uint16_t* w, int bits, int c) {
  RowBilinear(s, out, dw, x0, x1, w, bits, c);
}
void ryxResizeRowBilinear_u16b(const uint16_t* s, uint32_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                               const uint16_t* w, int bits, int c) {
  RowBilinear(s, out, dw, x0, x1, w, bits, c);
}
void ryxResizeRowBilinear_s16(const int16_t* s, int32_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                              const uint16_t* w, int bits, int c) {
  RowBilinear(s, out, dw, x0, x1, w, bits, c);
}
// A 32-bit sample times 256 needs 40 bits, so the sums are 64 bits wide.
void ryxResizeRowBilinear_s32(const int32_t* s, int64_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                              const uint16_t* w, int bits, int c) {
  RowBilinear(s, out, dw, x0, x1, w, bits, c);
}
// The output is signed even though the samples are not; 40-bit values fit easily, and Blend32 can
// serve both 32-bit types.
void ryxResizeRowBilinear_u32(const uint32_t* s, int64_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                              const uint16_t* w, int bits, int c) {
  RowBilinear(s, out, dw, x0, x1, w, bits, c);
}

// The table holds 8-bit column weights; they are scaled to `bits` so that
// the horizontal pass interpolates fully against its 12-bit total.
void ryxResizeRowBilinearQ12_u8_C(const uint8_t* s, uint32_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                                  const uint16_t* w, int bits) {
  const uint32_t one = 1u << bits;
  for (int x = 0; x < dw; ++x) {
    // `bits` must be at least 8. With bits = 12 a table weight of 64 becomes 1024 out of 4096, the
    // same quarter.
    const uint32_t wr = static_cast<uint32_t>(w[x]) << (bits - 8);
    out[x] = (one - wr) * s[x0[x]] + wr * s[x1[x]];
  }
}

#if defined(RYX_NEON)
void ryxResizeRowBilinearQ12_u8_NEON(const uint8_t* s, uint32_t* out, int dw, const uint16_t* x0,
                                     const uint16_t* x1, const uint16_t* w, int bits) {
  const uint16x8_t one = vdupq_n_u16(static_cast<uint16_t>(1u << bits));
  const int16x8_t sh = vdupq_n_s16(static_cast<int16_t>(bits - 8));
  int x = 0;
  for (; x + 8 <= dw; x += 8) {
    // The columns are scattered, so the samples are collected one by one and only the arithmetic
    // is done eight at a time.
    uint16_t a[8], b[8];
    for (int i = 0; i < 8; ++i) {
      a[i] = s[x0[x + i]];
      b[i] = s[x1[x + i]];
    }
    const uint16x8_t wr = vshlq_u16(vld1q_u16(w + x), sh);
    const uint16x8_t wl = vsubq_u16(one, wr);
    const uint16x8_t va = vld1q_u16(a), vb = vld1q_u16(b);
    vst1q_u32(out + x, vmlal_u16(vmull_u16(vget_low_u16(wl), vget_low_u16(va)), vget_low_u16(wr), vget_low_u16(vb)));
    vst1q_u32(out + x + 4, vmlal_high_u16(vmull_high_u16(wl, va), wr, vb));
  }
  // s is not advanced with the other pointers, because x0 and x1 hold columns counted from the
  // start of the source row.
  if (x < dw) ryxResizeRowBilinearQ12_u8_C(s, out + x, dw - x, x0 + x, x1 + x, w + x, bits);
}
#endif

void ryxResizeRowBilinearQ12_u8(const uint8_t* s, uint32_t* out, int dw, const uint16_t* x0, const uint16_t* x1,
                                const uint16_t* w, int bits) {
  RYX_TWIN(ryxResizeRowBilinearQ12_u8)(s, out, dw, x0, x1, w, bits);
}

// ---------------------------------------------------------------- blends
void ryxResizeBlendRows_u8_C(const uint16_t* r0, const uint16_t* r1, uint8_t* d, int n, int wy) {
  // Both weights add up to 256 and the rows carry another factor of 256, hence the shift by 16.
  // Rows 25600 and 51200 with wy = 64 sum to 8192000, which gives 125.
  const uint32_t a = 256 - wy, b = wy;
  for (int i = 0; i < n; ++i) {
    const uint32_t v = (r0[i] * a + r1[i] * b + 32768) >> 16;
    d[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}
void ryxResizeBlendRows_u16_C(const uint32_t* r0, const uint32_t* r1, uint16_t* d, int n, int wy) {
  // The sum just fits in 32 bits: 65535 * 65536 + 32768 is 4294934528, below 2^32. Wider weights
  // or a larger rounding term would wrap.
  const uint32_t a = 256 - wy, b = wy;
  for (int i = 0; i < n; ++i) d[i] = static_cast<uint16_t>((r0[i] * a + r1[i] * b + 32768u) >> 16);
}
void ryxResizeBlendRows_s16_C(const int32_t* r0, const int32_t* r1, int16_t* d, int n, int wy) {
  for (int i = 0; i < n; ++i) d[i] = BlendS16One(r0[i], r1[i], wy);
}

#if defined(RYX_NEON)
void ryxResizeBlendRows_u8_NEON(const uint16_t* r0, const uint16_t* r1, uint8_t* d, int n, int wy) {
  const uint16x4_t a = vdup_n_u16(static_cast<uint16_t>(256 - wy)), b = vdup_n_u16(static_cast<uint16_t>(wy));
  auto eight = [&](int i) {
    const uint16x8_t p = vld1q_u16(r0 + i), q = vld1q_u16(r1 + i);
    const uint32x4_t lo = vmlal_u16(vmull_u16(vget_low_u16(p), a), vget_low_u16(q), b);
    const uint32x4_t hi = vmlal_u16(vmull_u16(vget_high_u16(p), a), vget_high_u16(q), b);
    // The narrowing shift rounds by adding 32768, as the scalar form does, and the saturating step
    // matches its limit of 255.
    return vqmovn_u16(vcombine_u16(vrshrn_n_u32(lo, 16), vrshrn_n_u32(hi, 16)));
  };
  int i = 0;
  for (; i + 16 <= n; i += 16) vst1q_u8(d + i, vcombine_u8(eight(i), eight(i + 8)));
  for (; i + 8 <= n; i += 8) vst1_u8(d + i, eight(i));
  // The last n - i samples go through the scalar form, so both must round alike or the right end
  // of a row would differ.
  if (i < n) ryxResizeBlendRows_u8_C(r0 + i, r1 + i, d + i, n - i, wy);
}

void ryxResizeBlendRows_u16_NEON(const uint32_t* r0, const uint32_t* r1, uint16_t* d, int n, int wy) {
  const uint32_t a = 256 - wy, b = wy;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint32x4_t v = vmlaq_n_u32(vmulq_n_u32(vld1q_u32(r0 + i), a), vld1q_u32(r1 + i), b);
    vst1_u16(d + i, vrshrn_n_u32(v, 16));
  }
  if (i < n) ryxResizeBlendRows_u16_C(r0 + i, r1 + i, d + i, n - i, wy);
}

void ryxResizeBlendRows_s16_NEON(const int32_t* r0, const int32_t* r1, int16_t* d, int n, int wy) {
  const int32_t a = 256 - wy, b = wy;
  auto four = [&](int i) {
    // The 32-bit sum cannot overflow for rows made from 16-bit samples: the extreme, -32768 *
    // 65536, is exactly INT32_MIN.
    const int32x4_t v = vmlaq_n_s32(vmulq_n_s32(vld1q_s32(r0 + i), a), vld1q_s32(r1 + i), b);
    // Half away from zero on the magnitude; |INT32_MIN| is exact as unsigned.
    const uint32x4_t neg = vcltq_s32(v, vdupq_n_s32(0));
    const int32x4_t q = vreinterpretq_s32_u32(vrshrq_n_u32(vreinterpretq_u32_s32(vabsq_s32(v)), 16));
    return vqmovn_s32(vbslq_s32(neg, vnegq_s32(q), q));
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) vst1q_s16(d + i, vcombine_s16(four(i), four(i + 4)));
  for (; i + 4 <= n; i += 4) vst1_s16(d + i, four(i));
  if (i < n) ryxResizeBlendRows_s16_C(r0 + i, r1 + i, d + i, n - i, wy);
}
#endif

void ryxResizeBlendRows_u8(const uint16_t* r0, const uint16_t* r1, uint8_t* d, int n, int wy) {
  RYX_TWIN(ryxResizeBlendRows_u8)(r0, r1, d, n, wy);
}
void ryxResizeBlendRows_u8b(const uint16_t* r0, const uint16_t* r1, uint8_t* d, int n, int wy) {
  ryxResizeBlendRows_u8(r0, r1, d, n, wy);
}
void ryxResizeBlendRows_u16(const uint32_t* r0, const uint32_t* r1, uint16_t* d, int n, int wy) {
  RYX_TWIN(ryxResizeBlendRows_u16)(r0, r1, d, n, wy);
}
void ryxResizeBlendRows_s16(const int32_t* r0, const int32_t* r1, int16_t* d, int n, int wy) {
  RYX_TWIN(ryxResizeBlendRows_s16)(r0, r1, d, n, wy);
}
// Takes rows scaled by 4096 and a weight in 0..4096, not the 256 of the other blends. The result
// is truncated without rounding: rows of 100 * 4096 and 101 * 4096 with wy = 2048 give 100. The
// largest sum, 255 * 2^24, still fits in 32 bits.
void ryxResizeBlendRowsQ12_u8(const uint32_t* r0, const uint32_t* r1, uint8_t* d, int n, int wy) {
  const uint32_t b = static_cast<uint32_t>(wy), a = 4096u - b;
  for (int i = 0; i < n; ++i) {
    const uint32_t v = (b * r1[i] + a * r0[i]) >> 24;
    d[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}

// ---------------------------------------------------------------- instances
int ryxResizeBilinear_u8(const KImage* src, KImage* dst, int F, int E, int c) {
  if (!src->data[0] || !dst->data[0]) return kRyxBadArgument;
  const int W = src->width, H = src->height, w = dst->width, h = dst->height;
  const uint8_t* s = src->data[0];
  uint8_t* d = dst->data[0];
  const int ss = src->stride[0], ds = dst->stride[0];
  // The exact kernels get F and E unclipped; only GeneralPath limits them to the image. Callers
  // must therefore pass a range inside the destination.
  if (ExactAllowed(dst)) {
    if (H == 2 * h && W == 2 * w && W >= 16) {
      // Destination row y is made from source rows 2y and 2y + 1, so the source starts at 2 * F
      // and spans twice the rows. An empty range counts as done, and a kernel that reports
      // anything but kRyxOk leaves the work to the general path.
      if (E <= F || ryxResizeHalf_u8(d + static_cast<ptrdiff_t>(F) * ds, s + static_cast<ptrdiff_t>(2 * F) * ss, W,
                                     2 * (E - F), ss, ds, c) == kRyxOk)
        return kRyxOk;
    } else if (H == 4 * h && W == 4 * w && W >= 16) {
      if (ryxResizeQuarter_u8(s, d, W, H, ss, ds, F, E, c) == kRyxOk) return kRyxOk;
    } else if (h == 2 * H && w == 2 * W && W >= 8) {
      // Rounding both ends down keeps neighbouring bands joined without gap or overlap: [0, 5) and
      // [5, 10) become [0, 4) and [4, 10). The rounded range also applies if the general path
      // takes over.
      F &= ~1;
      E &= ~1;
      if (c == 1) {
        ryxResizeDoubleRange_u8(s, d, W, H, ss, ds, F, E, 1);
        return kRyxOk;
      }
    } else if (h == 4 * H && w == 4 * W && W >= 8) {
      F &= ~3;
      E &= ~3;
      if (ryxResizeQuad_u8(s, d, W, H, ss, ds, F, E, c) == kRyxOk) return kRyxOk;
    }
  }
  return GeneralPath<uint8_t, uint16_t>(src, dst, F, E, c, ryxResizeRowBilinear_u8, ryxResizeBlendRows_u8);
}

namespace {
// Both unsigned 16-bit instances; `second` picks the copies of the kernels.
int Bilinear16u(const KImage* src, KImage* dst, int F, int E, int c, bool second) {
  if (!src->data[0] || !dst->data[0]) return kRyxBadArgument;
  const int W = src->width, H = src->height, w = dst->width, h = dst->height;
  const uint16_t* s = reinterpret_cast<const uint16_t*>(src->data[0]);
  uint16_t* d = reinterpret_cast<uint16_t*>(dst->data[0]);
  const int ss = src->stride[0], ds = dst->stride[0];
  const uint32_t f = src->format;
  if (ExactAllowed(dst)) {
    if (H == 2 * h && W == 2 * w && W >= 16) {
      auto half = second ? ryxResizeHalf_u16b : ryxResizeHalf_u16;
      if (E <= F || half(RowPtr(d, F, ds), RowPtr(s, 2 * F, ss), W, 2 * (E - F), ss, ds, c) == kRyxOk) return kRyxOk;
    } else if (H == 4 * h && W == 4 * w && W >= 16) {
      auto quarter = second ? ryxResizeQuarter_u16b : ryxResizeQuarter_u16;
      if (quarter(s, d, W, H, ss, ds, F, E, c) == kRyxOk) return kRyxOk;
    } else if (h == 2 * H && w == 2 * W && W >= 8) {
      F &= ~1;
      E &= ~1;
      // The status of this kernel and the next is returned directly, so a failure is not retried
      // on the general path.
      if (f == RYX_U16 && c == 1) return ryxResizeDoubleC1_u16(src, dst, F, E);
      if ((f == RYX_U16C4 || f == RYX_S16C4) && c == 4) return ryxResizeDoubleC4_u16(src, dst, F, E);
      // The edge kernel's first row is recomputed by the general path below.
      if (F == 0 && E > 0) (second ? ryxResizeDoubleEdgeRow_u16b : ryxResizeDoubleEdgeRow_u16)(s, d, W, c);
    } else if (h == 4 * H && w == 4 * W && W >= 8) {
      F &= ~3;
      E &= ~3;
      // This kernel counts in source rows, each giving four destination rows: [4, 12) becomes [1,
      // 3). The rounding above makes the shift exact.
      if (f == RYX_U16 && c == 1) return ryxResizeQuadC1_u16(src, dst, F >> 2, E >> 2);
      if (H == 1 && E == h) {
        (second ? ryxResizeQuadEdgeRange_u16b : ryxResizeQuadEdgeRange_u16)(s, d, W, ds, F, E, c);
        return kRyxOk;
      }
    }
  }
  return GeneralPath<uint16_t, uint32_t>(src, dst, F, E, c, second ? ryxResizeRowBilinear_u16b : ryxResizeRowBilinear_u16,
                                         ryxResizeBlendRows_u16);
}
}  // namespace

int ryxResizeBilinear_u16(const KImage* src, KImage* dst, int F, int E, int c) {
  return Bilinear16u(src, dst, F, E, c, false);
}
int ryxResizeBilinear_u16b(const KImage* src, KImage* dst, int F, int E, int c) {
  return Bilinear16u(src, dst, F, E, c, true);
}

int ryxResizeBilinear_s16(const KImage* src, KImage* dst, int F, int E, int c) {
  if (!src->data[0] || !dst->data[0]) return kRyxBadArgument;
  const int W = src->width, H = src->height, w = dst->width, h = dst->height;
  const int16_t* s = reinterpret_cast<const int16_t*>(src->data[0]);
  int16_t* d = reinterpret_cast<int16_t*>(dst->data[0]);
  const int ss = src->stride[0], ds = dst->stride[0];
  if (ExactAllowed(dst)) {
    if (H == 2 * h && W == 2 * w && W >= 16) {
      if (E <= F || ryxResizeHalf_s16(RowPtr(d, F, ds), RowPtr(s, 2 * F, ss), W, 2 * (E - F), ss, ds, c) == kRyxOk)
        return kRyxOk;
    } else if (H == 4 * h && W == 4 * w && W >= 16) {
      if (ryxResizeQuarter_s16(s, d, W, H, ss, ds, F, E, c) == kRyxOk) return kRyxOk;
    } else if (h == 2 * H && w == 2 * W && W >= 8) {
      // No return follows in this branch; the general path produces the rows of the rounded range.
      F &= ~1;
      E &= ~1;
      if (F == 0 && E > 0) ryxResizeDoubleEdgeRow_s16(s, d, W, c);
    } else if (h == 4 * H && w == 4 * W && W >= 8) {
      F &= ~3;
      E &= ~3;
      // The range is passed in source rows, as for the unsigned single-channel kernel.
      if (c == 1) return ryxResizeQuadC1_s16(src, dst, F >> 2, E >> 2);
    }
  }
  return GeneralPath<int16_t, int32_t>(src, dst, F, E, c, ryxResizeRowBilinear_s16, ryxResizeBlendRows_s16);
}

int ryxResizeBilinear_s32(const KImage* src, KImage* dst, int F, int E, int c) {
  if (!src->data[0] || !dst->data[0]) return kRyxBadArgument;
  const int W = src->width, H = src->height, w = dst->width, h = dst->height;
  const int32_t* s = reinterpret_cast<const int32_t*>(src->data[0]);
  int32_t* d = reinterpret_cast<int32_t*>(dst->data[0]);
  const int ss = src->stride[0], ds = dst->stride[0];
  if (ExactAllowed(dst)) {
    if (H == 2 * h && W == 2 * w && W >= 16) {
      // Unlike the 8-bit and 16-bit instances, the exact ratios here never fall back: this result
      // is not examined, and the three kernels below return their status straight to the caller.
      if (E > F) ryxResizeHalf_s32(RowPtr(d, F, ds), RowPtr(s, 2 * F, ss), W, 2 * (E - F), ss, ds, c);
      return kRyxOk;
    }
    if (H == 4 * h && W == 4 * w && W >= 16) return ryxResizeQuarter_s32(s, d, W, H, ss, ds, F, E, c);
    if (h == 2 * H && w == 2 * W && W >= 8) return ryxResizeDouble_s32(s, d, W, H, ss, ds, F & ~1, E & ~1, c);
    if (h == 4 * H && w == 4 * W && W >= 8) return ryxResizeQuad_s32(s, d, W, H, ss, ds, F & ~3, E & ~3, c);
  }
  return GeneralPath<int32_t, int64_t>(src, dst, F, E, c, ryxResizeRowBilinear_s32, Blend32<int32_t>);
}

int ryxResizeBilinear_u32(const KImage* src, KImage* dst, int F, int E, int c) {
  if (!src->data[0] || !dst->data[0]) return kRyxBadArgument;
  const int W = src->width, H = src->height, w = dst->width, h = dst->height;
  const uint32_t* s = reinterpret_cast<const uint32_t*>(src->data[0]);
  uint32_t* d = reinterpret_cast<uint32_t*>(dst->data[0]);
  const int ss = src->stride[0], ds = dst->stride[0];
  if (ExactAllowed(dst)) {
    if (H == 2 * h && W == 2 * w && W >= 16) {
      if (E > F) ryxResizeHalf_u32(RowPtr(d, F, ds), RowPtr(s, 2 * F, ss), W, 2 * (E - F), ss, ds, c);
      return kRyxOk;
    }
    if (H == 4 * h && W == 4 * w && W >= 16) return ryxResizeQuarter_u32(s, d, W, H, ss, ds, F, E, c);
    if (h == 2 * H && w == 2 * W && W >= 8) return ryxResizeDouble_u32(s, d, W, H, ss, ds, F & ~1, E & ~1, c);
    if (h == 4 * H && w == 4 * W && W >= 8) return ryxResizeQuad_u32(s, d, W, H, ss, ds, F & ~3, E & ~3, c);
  }
  return GeneralPath<uint32_t, int64_t>(src, dst, F, E, c, ryxResizeRowBilinear_u32, Blend32<uint32_t>);
}

// These wrappers fix the channel count, which gives them the same parameter list as the
// nearest-neighbour functions.
int ryxResizeBilinearC1_u8(const KImage* src, KImage* dst, int F, int E) {
  return ryxResizeBilinear_u8(src, dst, F, E, 1);
}
int ryxResizeBilinearC3_u8(const KImage* src, KImage* dst, int F, int E) {
  return ryxResizeBilinear_u8(src, dst, F, E, 3);
}
int ryxResizeBilinearC1_u16(const KImage* src, KImage* dst, int F, int E) {
  return ryxResizeBilinear_u16(src, dst, F, E, 1);
}
int ryxResizeBilinearC1_s16(const KImage* src, KImage* dst, int F, int E) {
  return ryxResizeBilinear_s16(src, dst, F, E, 1);
}

// ---------------------------------------------------------------- nearest
int ryxResizeNearest_u8(const KImage* src, KImage* dst, int F, int E) { return NearestImpl<uint8_t>(src, dst, F, E); }
int ryxResizeNearest_u16(const KImage* src, KImage* dst, int F, int E) {
  return NearestImpl<uint16_t>(src, dst, F, E);
}
// Pixels are copied and never calculated with, so the sign does not matter and the unsigned
// instance serves.
int ryxResizeNearest_s16(const KImage* src, KImage* dst, int F, int E) {
  return NearestImpl<uint16_t>(src, dst, F, E);
}
int ryxResizeNearest_u32(const KImage* src, KImage* dst, int F, int E) {
  return NearestImpl<uint32_t>(src, dst, F, E);
}

int ryxResizeNearest(const KImage* src, KImage* dst, int F, int E) {
  if (!src || !dst) return kRyxBadArgument;
  // Stricter than NearestImpl, which would clip such a range: here it is refused before anything
  // is written.
  if (F < 0 || E > dst->height) return kRyxBadArgument;
  switch (src->format) {
    case RYX_GRAY:
      return ryxResizeNearest_u8(src, dst, F, E);
    case RYX_NV12:
    case RYX_NV21: {
      // Both planes must cover the same band, so the luma range is rounded down to even rows. Rows
      // [5, 10) become luma [4, 10) and chroma [2, 5).
      const int luma = ryxResizeNearest_u8(src, dst, F & ~1, E & ~1);
      int chroma = kRyxBadArgument;
      if (src->data[1] && dst->data[1]) {
        const KImage sv = ryxResizeChromaView(src, RYX_UV);
        KImage dv = ryxResizeChromaView(dst, RYX_UV);
        // A chroma pair is moved as one 16-bit pixel, which keeps its two bytes together and in
        // order.
        chroma = ryxResizeNearest_u16(&sv, &dv, F / 2, E / 2);
      }
      // A missing chroma plane gives kRyxBadArgument although luma may already be written. When
      // both fail, the luma status is the one reported.
      return luma != 0 ? luma : chroma;
    }
    case RYX_S16:
      return ryxResizeNearest_s16(src, dst, F, E);
    case RYX_U16:
    case RYX_UV:
      return ryxResizeNearest_u16(src, dst, F, E);
    default:
      return kRyxUnsupported;
  }
}
