/*
 * Smooths a plane line by line, averaging a sample with the neighbours that lie within a radius of
 * it along a running coordinate. Derivatives turns intensity steps into 16-bit increments,
 * PrefixRows sums them into coordinates, and WalkLine slides the averaging window along them. The
 * coordinates must be built before the image is overwritten, because they describe the unfiltered
 * picture and stay fixed for all iterations. Passes store their result transposed, so that columns
 * can be read as rows. filter_dt and filter_dt_int_opt work in images lent through StruDtData,
 * while filter_dt_int creates and frees its own.
 */
#include "ryx_dt_filter.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ryx_log.h"
#include "ryx_saturate.h"
#include "ryx_simd.h"
#include "ryx_status.h"

namespace {

// Radius in coordinate units, not pixels. Over flat intensity the coordinate grows by 1 per
// sample, so the window holds up to 40 samples there; intensity steps shrink it.
constexpr int kLiveRadius = 20;
// Largest window count served by the reciprocal tables. The count itself is the index, hence the +
// 1 in the table sizes; larger counts take the division branches of NormInt and NormFloat.
constexpr int kTableMax = 100;

// 1/n and floor(32768/n) for n = 0..100 (entry 0 holds 1 and 32768), fixed
// at compile time so that no load-time initialiser is needed.
constexpr std::array<float, kTableMax + 1> MakeRecipF() {
  std::array<float, kTableMax + 1> t{};
  t[0] = 1.0f;
  for (int n = 1; n <= kTableMax; ++n) t[n] = 1.0f / static_cast<float>(n);
  return t;
}
constexpr std::array<int32_t, kTableMax + 1> MakeRecipI() {
  std::array<int32_t, kTableMax + 1> t{};
  t[0] = 32768;
  for (int n = 1; n <= kTableMax; ++n) t[n] = 32768 / n;
  return t;
}
constexpr std::array<float, kTableMax + 1> kRecipF = MakeRecipF();
constexpr std::array<int32_t, kTableMax + 1> kRecipI = MakeRecipI();

// Keeps the low 16 bits, so a large increment wraps instead of clamping. With ratio 300 and an
// intensity step of 255, 76501 becomes 76501 - 65536 = 10965.
inline int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// 16-bit coordinates plus or minus any radius beyond 2^16 behave the same.
inline int ClampRadius(int a) { return a < -65536 ? -65536 : (a > 65536 ? 65536 : a); }

// Sums are kept in 64 bits so that very long lines of 16-bit samples cannot
// overflow; within 32 bits the results are the same.
inline int32_t NormInt(int64_t s, int n) {
  // Up to 100 samples the mean is a multiply and a shift, which rounds down and can land one below
  // the exact mean: 300 over 3 samples gives 300 * 10922 >> 15 = 99. Above 100 a non-negative sum
  // is rounded to nearest, so changing kTableMax changes output values as well as speed.
  return static_cast<int32_t>(n > kTableMax ? (s + n / 2) / n : (s * kRecipI[n]) >> 15);
}

inline float NormFloat(float s, int n) {
  return n > kTableMax ? s * (1.0f / static_cast<float>(n)) : s * kRecipF[n];
}

template <typename T>
inline T* Row(const KImage& im, int y) {
  // The stride counts bytes, so the offset is added before the cast to T. Widening y first keeps
  // the product out of int range limits on large images.
  return reinterpret_cast<T*>(im.data[0] + static_cast<ptrdiff_t>(y) * im.stride[0]);
}

// A plane of exactly w x h elements of `bpp` bytes.
bool PlaneFits(const KImage& im, int w, int h, int bpp) {
  // The size must match exactly because the passes take their loop limits from one image and index
  // the other planes with them. Only the stride may be larger than a row needs.
  return im.data[0] && im.width == w && im.height == h && ryxImageBpp(im.format) == bpp &&
         static_cast<int64_t>(im.stride[0]) >= static_cast<int64_t>(w) * bpp;
}

bool GrayUsable(const KImage& im) {
  return im.data[0] && im.width >= 1 && im.height >= 1 && ryxImageBpp(im.format) == 1 && im.stride[0] >= im.width;
}

// The window walk along one line of n samples. The window [g, k) only moves
// forward; a sample's value is the normalised sum of its window. With a
// radius of at least 1 the window always holds the centre sample, also where
// the 16-bit coordinates wrap; for smaller radii an empty window falls back
// to the centre sample alone, so the count stays inside the tables.
template <typename In, typename Coord, typename Bound, typename Acc, typename Store>
void WalkLine(const In* in, const Coord* c, int n, Bound a, Store store) {
  // Samples 10, 10, 40 with ratio 2 have increments 1, 1, 61 and coordinates 1, 2, 63. With radius
  // 20 the first two windows are [0, 2) with mean 10; at the third sample g moves up to 2 and the
  // mean is 40, so the edge stays sharp.
  int g = 0, k = 0;
  Acc s = 0;
  for (int x = 0; x < n; ++x) {
    // In the integer passes Bound is wider than Coord, so e - a and e + a do not wrap even when
    // the coordinate is near the 16-bit limits.
    const Bound e = c[x];
    const Bound lo = e - a, hi = e + a;
    // A sample exactly a below the centre stays in the window, while one exactly a above it is
    // left out by the strict test on hi. Stopping at n - 1 keeps g on a valid sample.
    while (g < n - 1 && c[g] < lo) {
      s -= in[g];
      ++g;
    }
    while (k < n && c[k] < hi) {
      s += in[k];
      ++k;
    }
    // With radius 0 both bounds equal the centre's coordinate, so the upper test stops before the
    // centre and the window is empty. g, k and s are reset together so that s remains the sum of
    // [g, k) for the next step.
    if (k - g < 1) {
      g = x;
      k = x + 1;
      s = in[x];
    }
    store(x, s, k - g);
  }
}

// Horizontal pass of the integer box filter: row y of `src` (In samples)
// becomes column y of the 16-bit `trans`.
template <typename In>
void HorzPassTransposed(const KImage& src, const KImage& coord, KImage& trans, int w, int h, int a) {
  for (int y = 0; y < h; ++y) {
    // tcol is element y of the first output row, and the store goes x rows down from it by the
    // byte stride. The following pass can then read this direction's neighbours from contiguous
    // memory.
    uint8_t* tcol = trans.data[0] + static_cast<ptrdiff_t>(y) * 2;
    const ptrdiff_t ts = trans.stride[0];
    WalkLine<In, int16_t, int, int64_t>(Row<const In>(src, y), Row<const int16_t>(coord, y), w, a,
                                        [&](int x, int64_t s, int n) {
                                          *reinterpret_cast<int16_t*>(tcol + x * ts) =
                                              static_cast<int16_t>(NormInt(s, n));
                                        });
  }
}

// Each row becomes its running sum, 16-bit and wrapping.
void PrefixRows(KImage& im) {
  for (int y = 0; y < im.height; ++y) {
    int16_t* p = Row<int16_t>(im, y);
    // The unsigned accumulator gives the wrap a defined result: an increment of 1 after 32767 is
    // stored as -32768.
    uint16_t acc = 0;
    for (int x = 0; x < im.width; ++x) {
      acc = static_cast<uint16_t>(acc + static_cast<uint16_t>(p[x]));
      p[x] = static_cast<int16_t>(acc);
    }
  }
}

// Horizontal derivatives of an 8-bit image into hc (w x h) and vertical ones
// into vd (w x h).
void Derivatives(const KImage& img, KImage& hc, KImage& vd, float ratio) {
  const int w = img.width, h = img.height;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = Row<const uint8_t>(img, y);
    int16_t* dh = Row<int16_t>(hc, y);
    // dh[x] holds the step from x - 1 to x. The first sample has no left neighbour and gets 1, the
    // increment of a zero step; the top row of vd is filled the same way.
    dh[0] = 1;
    if (w > 1) ryxdt::absDiffRow(src + 1, src, dh + 1, w - 1, ratio);
    int16_t* dv = Row<int16_t>(vd, y);
    if (y == 0) {
      for (int x = 0; x < w; ++x) dv[x] = 1;
    } else {
      ryxdt::absDiffRow(src, Row<const uint8_t>(img, y - 1), dv, w, ratio);
    }
  }
}

// Only images of the wrong size are given back, so a run of equally sized frames reuses its
// planes. EnsureS16 then creates an image just where the plane is null.
void ReleaseUnlessFits(StruMemPool* pool, KImage& im, int w, int h) {
  if (im.data[0] && !PlaneFits(im, w, h, 2)) ryxImageFreeToPool(pool, &im);
}

void EnsureS16(StruMemPool* pool, KImage& im, int w, int h) {
  if (!im.data[0]) im = ryxImageCreateFromPool(pool, w, h, RYX_S16, 0, 0, nullptr);
}

}  // namespace

namespace ryxdt {

void absDiffRow_C(const uint8_t* cur, const uint8_t* prev, int16_t* out, int n, float ratio) {
  for (int i = 0; i < n; ++i) {
    const int d = cur[i] > prev[i] ? cur[i] - prev[i] : prev[i] - cur[i];
    // fmaf rounds once, as the fused multiply-add of the NEON form does. A separate multiply and
    // add could truncate to a different integer when the product lies close to a whole number.
    out[i] = Low16(ryxSatTruncToI32(std::fmaf(ratio, static_cast<float>(d), 1.0f)));
  }
}

void transpose4x4S16_C(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride) {
  for (int i = 0; i < 4; ++i) {
    const int16_t* s = reinterpret_cast<const int16_t*>(src + static_cast<ptrdiff_t>(i) * srcStride);
    for (int j = 0; j < 4; ++j) reinterpret_cast<int16_t*>(dst + static_cast<ptrdiff_t>(j) * dstStride)[i] = s[j];
  }
}

namespace {
template <typename Block>
void TransposeS16(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride, Block block) {
  // Whole 4x4 blocks go through block and the edges are copied singly. For w = 10 and h = 6 that
  // is two blocks over rows 0 to 3, then columns 8 and 9 of those rows, then rows 4 and 5 in full.
  const int w4 = w & ~3, h4 = h & ~3;
  for (int i = 0; i < h4; i += 4) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(i) * srcStride;
    // j and i count elements, so the source advances 2 * j bytes along its row while the
    // destination goes down j rows and 2 * i bytes across.
    for (int j = 0; j < w4; j += 4) block(s + 2 * j, srcStride, dst + static_cast<ptrdiff_t>(j) * dstStride + 2 * i, dstStride);
    for (int j = w4; j < w; ++j)
      for (int ii = i; ii < i + 4; ++ii)
        reinterpret_cast<int16_t*>(dst + static_cast<ptrdiff_t>(j) * dstStride)[ii] =
            reinterpret_cast<const int16_t*>(src + static_cast<ptrdiff_t>(ii) * srcStride)[j];
  }
  for (int i = h4; i < h; ++i) {
    const int16_t* s = reinterpret_cast<const int16_t*>(src + static_cast<ptrdiff_t>(i) * srcStride);
    for (int j = 0; j < w; ++j) reinterpret_cast<int16_t*>(dst + static_cast<ptrdiff_t>(j) * dstStride)[i] = s[j];
  }
}
}  // namespace

void tranform_s16_opt_C(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride) {
  TransposeS16(src, srcStride, w, h, dst, dstStride, transpose4x4S16_C);
}

#if defined(RYX_NEON)
void absDiffRow_NEON(const uint8_t* cur, const uint8_t* prev, int16_t* out, int n, float ratio) {
  const float32x4_t one = vdupq_n_f32(1.0f);
  const float32x4_t r = vdupq_n_f32(ratio);
  // The scalar form finishes the n - end samples left after the vector loop, so lines shorter than
  // eight samples need no special case.
  const int end = ryxVecEnd<8>(n);
  for (int i = 0; i < end; i += 8) {
    const uint16x8_t d = vabdl_u8(vld1_u8(cur + i), vld1_u8(prev + i));
    const float32x4_t lo = vcvtq_f32_u32(vmovl_u16(vget_low_u16(d)));
    const float32x4_t hi = vcvtq_f32_u32(vmovl_u16(vget_high_u16(d)));
    // This conversion truncates toward zero, saturates to 32 bits and turns NaN into 0. The vmovn
    // below keeps the low halves, as Low16 does; a saturating narrow would give other results for
    // increments beyond 32767.
    const int32x4_t ilo = vcvtq_s32_f32(vfmaq_f32(one, r, lo));
    const int32x4_t ihi = vcvtq_s32_f32(vfmaq_f32(one, r, hi));
    vst1q_s16(out + i, vcombine_s16(vmovn_s32(ilo), vmovn_s32(ihi)));
  }
  absDiffRow_C(cur + end, prev + end, out + end, n - end, ratio);
}

void transpose4x4S16_NEON(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride) {
  const int16x4_t r0 = vld1_s16(reinterpret_cast<const int16_t*>(src));
  const int16x4_t r1 = vld1_s16(reinterpret_cast<const int16_t*>(src + srcStride));
  const int16x4_t r2 = vld1_s16(reinterpret_cast<const int16_t*>(src + 2 * static_cast<ptrdiff_t>(srcStride)));
  const int16x4_t r3 = vld1_s16(reinterpret_cast<const int16_t*>(src + 3 * static_cast<ptrdiff_t>(srcStride)));
  // Pairs up 16-bit elements: t01.val[0] is r0[0], r1[0], r0[2], r1[2], and val[1] holds the odd
  // columns in the same way.
  const int16x4x2_t t01 = vtrn_s16(r0, r1);
  const int16x4x2_t t23 = vtrn_s16(r2, r3);
  // Swapping 32-bit halves completes the columns. c02 holds source columns 0 and 2 and c13 holds 1
  // and 3, which is why the stores below alternate between them.
  const int32x2x2_t c02 = vtrn_s32(vreinterpret_s32_s16(t01.val[0]), vreinterpret_s32_s16(t23.val[0]));
  const int32x2x2_t c13 = vtrn_s32(vreinterpret_s32_s16(t01.val[1]), vreinterpret_s32_s16(t23.val[1]));
  vst1_s16(reinterpret_cast<int16_t*>(dst), vreinterpret_s16_s32(c02.val[0]));
  vst1_s16(reinterpret_cast<int16_t*>(dst + dstStride), vreinterpret_s16_s32(c13.val[0]));
  vst1_s16(reinterpret_cast<int16_t*>(dst + 2 * static_cast<ptrdiff_t>(dstStride)), vreinterpret_s16_s32(c02.val[1]));
  vst1_s16(reinterpret_cast<int16_t*>(dst + 3 * static_cast<ptrdiff_t>(dstStride)), vreinterpret_s16_s32(c13.val[1]));
}

void tranform_s16_opt_NEON(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride) {
  TransposeS16(src, srcStride, w, h, dst, dstStride, transpose4x4S16_NEON);
}
#endif

void absDiffRow(const uint8_t* cur, const uint8_t* prev, int16_t* out, int n, float ratio) {
  RYX_TWIN(absDiffRow)(cur, prev, out, n, ratio);
}

}  // namespace ryxdt

int tranform_s16_opt(KImage& src, KImage& dst) {
  if (!src.data[0] || !dst.data[0] || src.format != dst.format) return kRyxBadArgument;
  if (ryxImageBpp(src.format) != 2 || src.width < 1 || src.height < 1) return kRyxBadArgument;
  // dst may be larger than the transposed source; the surplus is not written. The strides are
  // checked in bytes, hence the factor 2.
  if (dst.width < src.height || dst.height < src.width || src.stride[0] < 2 * static_cast<int64_t>(src.width) ||
      dst.stride[0] < 2 * static_cast<int64_t>(src.height))
    return kRyxBadArgument;
  ryxdt::RYX_TWIN(tranform_s16_opt)(src.data[0], src.stride[0], src.width, src.height, dst.data[0], dst.stride[0]);
  return kRyxOk;
}

// Copies raw bytes per element, so it is not tied to 16-bit data. The formats must be equal
// because one element size serves both images.
int tranform(KImage& src, KImage& dst) {
  if (src.format != dst.format) return kRyxBadArgument;
  const int bpp = ryxImageBpp(src.format);
  if (!src.data[0] || !dst.data[0] || src.width < 1 || src.height < 1) return kRyxBadArgument;
  if (dst.width < src.height || dst.height < src.width ||
      static_cast<int64_t>(src.stride[0]) < static_cast<int64_t>(bpp) * src.width ||
      static_cast<int64_t>(dst.stride[0]) < static_cast<int64_t>(bpp) * src.height)
    return kRyxBadArgument;
  for (int i = 0; i < src.height; ++i) {
    const uint8_t* s = src.data[0] + static_cast<ptrdiff_t>(i) * src.stride[0];
    for (int j = 0; j < src.width; ++j)
      std::memcpy(dst.data[0] + static_cast<ptrdiff_t>(j) * dst.stride[0] + static_cast<ptrdiff_t>(i) * bpp,
                  s + static_cast<ptrdiff_t>(j) * bpp, bpp);
  }
  return kRyxOk;
}

void TransformedDomainBoxFilter_int_opt(KImage& img, KImage& imgTrans, KImage& horzCoord, KImage& vertCoord,
                                        int radius) {
  if (!GrayUsable(img)) return;
  const int w = img.width, h = img.height;
  if (!PlaneFits(imgTrans, h, w, 2) || !PlaneFits(horzCoord, w, h, 2) || !PlaneFits(vertCoord, h, w, 2)) return;
  const int a = ClampRadius(radius);
  HorzPassTransposed<uint8_t>(img, horzCoord, imgTrans, w, h, a);
  // Row x of imgTrans is column x of the image, and the result goes back down that column.
  // Overwriting img is possible here because the horizontal pass has already read all of it.
  for (int x = 0; x < w; ++x) {
    uint8_t* col = img.data[0] + x;
    const ptrdiff_t is = img.stride[0];
    WalkLine<int16_t, int16_t, int, int64_t>(Row<const int16_t>(imgTrans, x), Row<const int16_t>(vertCoord, x), h,
                                             a, [&](int y, int64_t s, int n) {
                                               // The mask does not cut anything off: the samples
                                               // start as 8-bit values and a mean never exceeds the
                                               // largest sample in its window.
                                               col[y * is] = static_cast<uint8_t>(NormInt(s, n) & 0xFF);
                                             });
  }
}

// Half an iteration. A second call with the transposed result as source and the vertical
// coordinates restores the orientation, as filter_dt_int does.
void TransformedDomainBoxFilter_int(KImage& src, KImage& dstTrans, KImage& coord, int radius) {
  const int w = src.width, h = src.height;
  if (w < 1 || h < 1 || !PlaneFits(src, w, h, 2) || !PlaneFits(dstTrans, h, w, 2) || !PlaneFits(coord, w, h, 2))
    return;
  const int a = ClampRadius(radius);
  HorzPassTransposed<int16_t>(src, coord, dstTrans, w, h, a);
}

// The window bounds are computed in float here, so the radius is used without ClampRadius.
void TransformedDomainBoxFilter(KImage& src, KImage& dstTrans, KImage& coord, float radius) {
  const int w = src.width, h = src.height;
  if (w < 1 || h < 1 || !PlaneFits(src, w, h, 4) || !PlaneFits(dstTrans, h, w, 4) || !PlaneFits(coord, w, h, 4))
    return;
  for (int y = 0; y < h; ++y) {
    uint8_t* tcol = dstTrans.data[0] + static_cast<ptrdiff_t>(y) * 4;
    const ptrdiff_t ts = dstTrans.stride[0];
    WalkLine<float, float, float, float>(Row<const float>(src, y), Row<const float>(coord, y), w, radius,
                                         [&](int x, float s, int n) {
                                           *reinterpret_cast<float*>(tcol + x * ts) = NormFloat(s, n);
                                         });
  }
}

int filter_dt_int_opt(void* /*reserved*/, StruMemPool* pool, KImage& img, float sigma_s, float sigma_r,
                      int iterations, StruDtData* share, int /*flag*/) {
  if (!share || !GrayUsable(img)) return kRyxBadArgument;
  const int w = img.width, h = img.height;
  const float ratio = sigma_s / sigma_r;

  ReleaseUnlessFits(pool, share->imgHorzCoord, w, h);
  ReleaseUnlessFits(pool, share->imgVertDiff, w, h);
  ReleaseUnlessFits(pool, share->imgVertCoord, h, w);
  ReleaseUnlessFits(pool, share->imgTrans, h, w);
  EnsureS16(pool, share->imgHorzCoord, w, h);
  EnsureS16(pool, share->imgVertDiff, w, h);
  if (!share->imgHorzCoord.data[0] || !share->imgVertDiff.data[0]) return kRyxNoMemory;

  Derivatives(img, share->imgHorzCoord, share->imgVertDiff, ratio);

  EnsureS16(pool, share->imgVertCoord, h, w);
  EnsureS16(pool, share->imgTrans, h, w);
  if (!share->imgVertCoord.data[0] || !share->imgTrans.data[0]) return kRyxNoMemory;

  // Until here imgHorzCoord holds plain increments. The vertical increments are transposed before
  // they are summed, because PrefixRows runs along rows and the sums must run down the image
  // columns.
  PrefixRows(share->imgHorzCoord);
  tranform_s16_opt(share->imgVertDiff, share->imgVertCoord);
  PrefixRows(share->imgVertCoord);

  // With iterations at 0 or below the image stays as it is and the call still succeeds.
  for (int i = 0; i < iterations; ++i)
    TransformedDomainBoxFilter_int_opt(img, share->imgTrans, share->imgHorzCoord, share->imgVertCoord, kLiveRadius);
  return kRyxOk;
}

int filter_dt(void* reserved, StruMemPool* pool, KImage& img, float sigma_s, float sigma_r, int iterations,
              StruDtData* share, int flag) {
  const float ratio = sigma_s / sigma_r;
  // A sigma_s of 8 with a sigma_r of 4 passes with ratio 2, while 5 with 2 gives 2.5 and is
  // refused. A zero sigma_r gives infinity or NaN and is refused as well.
  if (!std::isfinite(ratio) || ratio != floorf(ratio)) return kRyxBadArgument;
  return filter_dt_int_opt(reserved, pool, img, sigma_s, sigma_r, iterations, share, flag);
}

int filter_dt_int(void* /*reserved*/, KImage& img, float sigma_s, float sigma_r, int iterations) {
  if (!GrayUsable(img)) return kRyxBadArgument;
  const int w = img.width, h = img.height;
  const float ratio = sigma_s / sigma_r;

  // Order of release (and of the log lines): copy, horizontal coordinates,
  // vertical derivative, vertical coordinates, transposed work image.
  KImage ims[5] = {ryxImageCreate(w, h, RYX_S16), ryxImageCreate(w, h, RYX_S16), ryxImageCreate(w, h, RYX_S16),
                   ryxImageCreate(h, w, RYX_S16), ryxImageCreate(h, w, RYX_S16)};
  KImage& copy = ims[0];
  KImage& hc = ims[1];
  KImage& vd = ims[2];
  KImage& vc = ims[3];
  KImage& trans = ims[4];
  bool ok = true;
  // Failures are collected instead of returned at once, so that the loop at the end can still free
  // the images that were created.
  for (const KImage& im : ims) ok = ok && im.data[0] != nullptr;

  if (ok) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = Row<const uint8_t>(img, y);
      int16_t* d = Row<int16_t>(copy, y);
      for (int x = 0; x < w; ++x) d[x] = s[x];
    }
    Derivatives(img, hc, vd, ratio);
    PrefixRows(hc);
    tranform(vd, vc);
    PrefixRows(vc);

    const float sqrt3 = sqrtf(3.0f);
    const float denom = sqrtf(exp2f(2.0f * static_cast<float>(iterations)) - 1.0f);
    for (int i = 0; i < iterations; ++i) {
      // The radius roughly halves per iteration. With sigma_s = 20 and three iterations, denom is
      // sqrt(63) and sigma * sqrt3 is about 30.2, 15.1 and 7.6, which gives radii 30, 15 and 8.
      const float sigma = sigma_s * sqrt3 * exp2f(static_cast<float>(iterations - i - 1)) / denom;
      const int radius = ClampRadius(ryxSatTruncToI32(floorf(sigma * sqrt3 + 0.5f)));
      // The two calls swap source and destination, so copy is upright again after them and ready
      // for the next iteration or the final copy back.
      TransformedDomainBoxFilter_int(copy, trans, hc, radius);
      TransformedDomainBoxFilter_int(trans, copy, vc, radius);
    }
    for (int y = 0; y < h; ++y) {
      const int16_t* s = Row<const int16_t>(copy, y);
      uint8_t* d = Row<uint8_t>(img, y);
      for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(s[x] & 0xFF);
    }
  }

  static const char* const kFreed[5] = {"ryxImageFree kk1 \n", "ryxImageFree kk2 \n", "ryxImageFree kk3 \n",
                                        "ryxImageFree kk4 \n", "ryxImageFree kk5 \n"};
  // Runs on success and on failure alike. kFreed is indexed like ims, so reordering one array
  // requires reordering the other.
  for (int i = 0; i < 5; ++i) {
    if (!ims[i].data[0]) continue;
    ryxImageFree(&ims[i]);
    ryxLogE("%s", kFreed[i]);
  }
  return ok ? kRyxOk : kRyxNoMemory;
}
