// Row kernels of the pair warps: strips and bands, eight destination pixels
// per step (two sets of four single-precision lanes) and the columns after
// the last whole group one by one. Group positions are the double-precision
// map stored as floats (inv_mul4_in), single-column positions stay doubles
// (inv_mul_in); the per-lane rules below serve both, so the scalar form and
// the vector form give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ryx_saturate.h"
#include "ryx_simd.h"
#include "ryx_warping.h"

namespace {

// The result is truncated, not rounded. With a, b, c, d = 10, 20, 30, 40, fx = 0.25 and fy = 0.5,
// the rows give 12.5 and 32.5, v is 22.5 and the byte is 22. BilinearV repeats these operations in
// this order; regrouping or fusing them in one of the two could change the last bit and then the
// byte.
inline uint8_t Bilinear(float a, float b, float c, float d, float fx, float fy) {
  const float v = (1.0f - fy) * ((1.0f - fx) * a + fx * b) + fy * ((1.0f - fx) * c + fx * d);
  return static_cast<uint8_t>(std::min(static_cast<int>(v), 255));
}

// Folds once, not repeatedly. With bound 640, -3.5 becomes 3.5 and 640 becomes 1277 - 640 = 637. A
// far position such as 1300 becomes -23, and infinity becomes minus infinity; the caller's range
// test on the source must reject those. NaN passes through and fails the same test.
template <class T>
inline T FoldCoord(T v, int bound) {
  v = std::fabs(v);
  if (v > static_cast<T>(bound - 1)) v = static_cast<T>(2 * bound - 3) - v;
  return v;
}

// One strip pixel at source position (sx, sy); false leaves it unwritten.
template <class T>
bool StripSample(const StruWarpStripJob& j, T sx, T sy, bool group, uint8_t* out) {
  // T is float for columns done in groups and double for single columns, and `group` also selects
  // the rounding rule. The vector form handles groups only, so it must match the branches where
  // `group` is true.
  const bool nearest = j.iInterp == 1;
  if (!nearest && j.iInterp != 0) return false;
  // Groups add a half here and truncate later, while single columns use std::round. Both send 7.6
  // to 8, but the shift comes before the border test: at -0.3 a group sees 0.2 and may pass, where
  // a single column fails.
  if (nearest && group) {
    sx += static_cast<T>(0.5);
    sy += static_cast<T>(0.5);
  }
  // The test is written as a negated conjunction so that a NaN position is refused too.
  if (j.iFold == RYX_FOLD_NONE) {
    if (!(sx > 0 && sx < static_cast<T>(j.iBoundW - 1) && sy > 0 && sy < static_cast<T>(j.iBoundH - 1))) return false;
  } else {
    sx = FoldCoord(sx, j.iBoundW);
    sy = FoldCoord(sy, j.iBoundH);
    // Only an exact 0 after folding is refused; RYX_FOLD_ALL accepts it and samples the first row
    // or column.
    if (j.iFold == RYX_FOLD_REFLECT && (sx == 0 || sy == 0)) return false;
  }
  if (nearest) {
    const T rx = group ? std::trunc(sx) : std::round(sx);
    const T ry = group ? std::trunc(sy) : std::round(sy);
    // Checked against the source size, since the bounds used above can differ from it. It also
    // drops the negative values that a far position folds to, before the conversion to an unsigned
    // index.
    if (!(rx >= 0 && rx <= static_cast<T>(j.iSrcW - 1) && ry >= 0 && ry <= static_cast<T>(j.iSrcH - 1))) return false;
    *out = j.pSrc[static_cast<size_t>(ry) * j.iSrcW + static_cast<size_t>(rx)];
    return true;
  }
  // Positions up to the last row and column are accepted, which is why the neighbours below are
  // limited as well.
  if (!(sx >= 0 && sx < static_cast<T>(j.iSrcW) && sy >= 0 && sy < static_cast<T>(j.iSrcH))) return false;
  const T flx = std::floor(sx), fly = std::floor(sy);
  const int x0 = static_cast<int>(flx), y0 = static_cast<int>(fly);
  // In the last column or row the neighbour is the pixel itself. With a width of 640, x0 = 639
  // gives x1 = 639, so the sample repeats the edge pixel instead of reading into the next row.
  const int x1 = x0 < j.iSrcW - 1 ? x0 + 1 : x0, y1 = y0 < j.iSrcH - 1 ? y0 + 1 : y0;
  const uint8_t* r0 = j.pSrc + static_cast<size_t>(y0) * j.iSrcW;
  const uint8_t* r1 = j.pSrc + static_cast<size_t>(y1) * j.iSrcW;
  *out = Bilinear(r0[x0], r0[x1], r1[x0], r1[x1], static_cast<float>(sx - flx), static_cast<float>(sy - fly));
  return true;
}

// Band rules: the pool form (tilt) tests 0 < s < bound - 1, shifts nearest
// positions by one and applies the zero-neighbour rule everywhere; the
// job-pool form only keeps reads inside and applies the rule to single
// columns.
struct BandJob {
  // The job borrows its buffers and matrix. TiltBand and PoolBand fill it, and the row loops then
  // treat both band forms alike, with `tilt` choosing the rules.
  const uint8_t* src;
  uint8_t* dst;
  const double* M;
  int dstStride, srcStride;
  int firstRow, endRow, firstCol, endCol;
  int bw, bh;
  int interp;
  size_t limit;  // destination indices at or above it are not written
  bool tilt;
};

// Picks the pixel with the smallest sum of horizontal and vertical distance, even when that pixel
// is itself zero, so a "no data" value is never blended into a false one. Candidates are tried in
// the order d, c, b, a with strict comparisons, so a tie goes to the earlier one: at fractions
// 0.25 and 0.5 both a and c lie 0.75 away, and c is returned.
template <class T>
uint8_t NearestNonzeroRule(T sx, T sy, int x0, int y0, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const T dx0 = sx - static_cast<T>(x0), dy0 = sy - static_cast<T>(y0);
  const T dx1 = static_cast<T>(x0 + 1) - sx, dy1 = static_cast<T>(y0 + 1) - sy;
  T best = dx1 + dy1;
  uint8_t v = d;
  if (dx0 + dy1 < best) best = dx0 + dy1, v = c;
  if (dx1 + dy0 < best) best = dx1 + dy0, v = b;
  if (dx0 + dy0 < best) v = a;
  return v;
}

template <class T>
bool BandSample(const BandJob& j, T sx, T sy, bool group, uint8_t* out) {
  if (j.tilt) {
    // Only the pool form looks at interp; the job-pool form is bilinear whatever the field holds.
    const bool nearest = j.interp == 1;
    if (!nearest && j.interp != 0) return false;
    // A group moves the position before the range test, a single column moves the index after it.
    // Both read column 6 for 5.3. At the edges they differ: with bw = 640, position 638.5 becomes
    // 639.5 in a group and is refused, while a single column accepts it and reads column 639.
    if (nearest && group) {
      sx += 1;
      sy += 1;
    }
    if (!(sx > 0 && sx < static_cast<T>(j.bw - 1) && sy > 0 && sy < static_cast<T>(j.bh - 1))) return false;
    if (nearest) {
      // For a single column the floor is at most bw - 2, so the added one still stays within bw -
      // 1.
      const int x = static_cast<int>(std::floor(sx)) + (group ? 0 : 1);
      const int y = static_cast<int>(std::floor(sy)) + (group ? 0 : 1);
      *out = j.src[static_cast<size_t>(y) * j.srcStride + x];
      return true;
    }
  } else if (!(sx >= 0 && sx < static_cast<T>(j.bw - 1) && sy >= 0 && sy < static_cast<T>(j.bh - 1))) {
    return false;
  }
  // The range tests keep x0 at most bw - 2 and y0 at most bh - 2, so the right and lower
  // neighbours exist without the limiting that StripSample needs. Relaxing the upper limits would
  // make p[1] or the next row run past the bounds.
  const T flx = std::floor(sx), fly = std::floor(sy);
  const int x0 = static_cast<int>(flx), y0 = static_cast<int>(fly);
  const uint8_t* p = j.src + static_cast<size_t>(y0) * j.srcStride + x0;
  const uint8_t a = p[0], b = p[1], c = p[j.srcStride], d = p[j.srcStride + 1];
  // For the job-pool form this depends on whether a column falls into a group, so moving a band's
  // first or end column can change bytes near zero pixels.
  if ((j.tilt || !group) && (a == 0 || b == 0 || c == 0 || d == 0)) {
    *out = NearestNonzeroRule(sx, sy, x0, y0, a, b, c, d);
    return true;
  }
  *out = Bilinear(a, b, c, d, static_cast<float>(sx - flx), static_cast<float>(sy - fly));
  return true;
}

BandJob TiltBand(const double* M, int firstCol, int firstRow, int endCol, int endRow, int dstStride, int srcStride,
                 int bw, int bh, int interp, uint8_t* dst, const uint8_t* src) {
  BandJob j{};
  j.src = src, j.dst = dst, j.M = M;
  j.dstStride = dstStride, j.srcStride = srcStride;
  j.firstRow = firstRow, j.endRow = endRow, j.firstCol = firstCol, j.endCol = endCol;
  j.bw = bw, j.bh = bh, j.interp = interp;
  // A size below one gives a limit of 0, and then WriteBand stores nothing.
  j.limit = bw > 0 && bh > 0 ? static_cast<size_t>(bw) * static_cast<size_t>(bh) : 0;
  j.tilt = true;
  return j;
}

bool PoolBand(const void* arg, BandJob* j) {
  const StruWarpBand* b = static_cast<const StruWarpBand*>(arg);
  // A band without rows is turned away here. An empty column range needs no test, because the
  // column loops simply do not run.
  if (b == nullptr || b->pSrc == nullptr || b->pDst == nullptr || b->pM == nullptr || b->iEndRow <= b->iFirstRow)
    return false;
  *j = BandJob{};
  j->src = b->pSrc, j->dst = b->pDst, j->M = b->pM;
  j->dstStride = b->iDstStride, j->srcStride = b->iSrcStride;
  j->firstRow = b->iFirstRow, j->endRow = b->iEndRow, j->firstCol = b->iFirstCol, j->endCol = b->iEndCol;
  j->bw = b->iBoundWidth, j->bh = b->iBoundHeight, j->interp = 0;
  // No index reaches this limit in practice, so the bytes written are bounded by the row and
  // column ranges of the band alone; the caller must keep them within its destination.
  j->limit = SIZE_MAX;
  j->tilt = false;
  return true;
}

StruWarpStripJob BorderStrip(int dstStride, int firstRow, int endRow, int firstCol, int endCol, int borderMode,
                             int interp, int srcW, int srcH, int bw, int bh, const uint8_t* src, uint8_t* dst,
                             const double* M) {
  // A border mode can only select no fold or RYX_FOLD_REFLECT. RYX_FOLD_ALL has to be set by
  // building the job directly, as warping_process does.
  return StruWarpStripJob{src,       dst,      M,
                          dstStride, firstRow, endRow,
                          firstCol,  endCol,   borderMode == 0 ? RYX_FOLD_NONE : RYX_FOLD_REFLECT,
                          interp,    srcW,     srcH,
                          bw,        bh};
}

// The sizes must be positive because WriteStrip and the samplers convert them to unsigned or use
// them as row strides.
bool StripUsable(const StruWarpStripJob& j) {
  return j.pSrc != nullptr && j.pDst != nullptr && j.pM != nullptr && j.iSrcW > 0 && j.iSrcH > 0 && j.iDstStride > 0;
}

// The limit applies to the linear index, not to row and column separately. A 640 x 480 source
// gives 307200; in a destination 1280 wide that is reached at row 240, and the rows from there on
// keep their zeros.
inline void WriteStrip(const StruWarpStripJob& j, int row, int col, uint8_t v) {
  const size_t index = static_cast<size_t>(row) * j.iDstStride + col;
  if (index < static_cast<size_t>(j.iSrcW) * j.iSrcH) j.pDst[index] = v;
}

inline void WriteBand(const BandJob& j, int row, int col, uint8_t v) {
  const size_t index = static_cast<size_t>(row) * j.dstStride + col;
  if (index < j.limit) j.dst[index] = v;
}

// ---- scalar rows ----------------------------------------------------------------

void StripRows_C(const StruWarpStripJob& j) {
  // Rows are independent of each other, so splitting a strip by rows leaves the bytes unchanged.
  // Columns are grouped from iFirstCol, so a different first column changes which pixels use float
  // positions and the group rules.
  for (int y = j.iFirstRow; y < j.iEndRow; ++y) {
    int x = j.iFirstCol;
    float gx[4], gy[4];
    // Twenty columns from 0 make two groups, 0 to 7 and 8 to 15, and columns 16 to 19 go through
    // the single loop. StripRows_NEON must split at the same column to give the same bytes.
    for (; x + 8 <= j.iEndCol; x += 8)
      for (int set = 0; set < 2; ++set) {
        inv_mul4_in(j.pM, x + 4 * set, y, gx, gy, 0, 0);
        for (int l = 0; l < 4; ++l) {
          uint8_t v;
          // The value is set only when the sampler returns true, so the write has to depend on
          // that result.
          if (StripSample(j, gx[l], gy[l], true, &v)) WriteStrip(j, y, x + 4 * set + l, v);
        }
      }
    for (; x < j.iEndCol; ++x) {
      double sx, sy;
      uint8_t v;
      // The trailing zeros fill parameters that the map does not use.
      inv_mul_in(j.pM, x, y, &sx, &sy, 0, 0);
      if (StripSample(j, sx, sy, false, &v)) WriteStrip(j, y, x, v);
    }
  }
}

void BandRows_C(const BandJob& j) {
  // Same split into groups and single columns as StripRows_C, counted from the band's first
  // column; BandRows_NEON relies on it.
  for (int y = j.firstRow; y < j.endRow; ++y) {
    int x = j.firstCol;
    float gx[4], gy[4];
    for (; x + 8 <= j.endCol; x += 8)
      for (int set = 0; set < 2; ++set) {
        inv_mul4_in(j.M, x + 4 * set, y, gx, gy, 0, 0);
        for (int l = 0; l < 4; ++l) {
          uint8_t v;
          if (BandSample(j, gx[l], gy[l], true, &v)) WriteBand(j, y, x + 4 * set + l, v);
        }
      }
    for (; x < j.endCol; ++x) {
      double sx, sy;
      uint8_t v;
      inv_mul_in(j.M, x, y, &sx, &sy, 0, 0);
      if (BandSample(j, sx, sy, false, &v)) WriteBand(j, y, x, v);
    }
  }
}

#if defined(RYX_NEON)
// ---- vector rows ------------------------------------------------------------------

// inv_mul4_in for (fa + k, fb), k = 0..3, with the same operations in the
// same order.
inline void Positions4(const double* M, double fa, double fb, float32x4_t* xs, float32x4_t* ys) {
  const float64x2_t b = vdupq_n_f64(fb);
  float32x2_t px[2], py[2];
  // Each pass handles two columns, since a vector holds two doubles: h = 0 gives fa and fa + 1, h
  // = 1 gives fa + 2 and fa + 3.
  for (int h = 0; h < 2; ++h) {
    const float64x2_t a = {fa + 2 * h, fa + 2 * h + 1};
    // Multiply and add are kept as separate steps to round like the scalar expression. A fused
    // form would round once less and could shift a position.
    const float64x2_t d = vaddq_f64(vaddq_f64(vmulq_n_f64(a, M[6]), vmulq_n_f64(b, M[7])), vdupq_n_f64(M[8]));
    const float64x2_t X = vaddq_f64(vaddq_f64(vmulq_n_f64(a, M[0]), vmulq_n_f64(b, M[1])), vdupq_n_f64(M[2]));
    const float64x2_t Y = vaddq_f64(vaddq_f64(vmulq_n_f64(a, M[3]), vmulq_n_f64(b, M[4])), vdupq_n_f64(M[5]));
    px[h] = vcvt_f32_f64(vdivq_f64(X, d));
    py[h] = vcvt_f32_f64(vdivq_f64(Y, d));
  }
  *xs = vcombine_f32(px[0], px[1]);
  *ys = vcombine_f32(py[0], py[1]);
}

// The vector twin of Bilinear, grouped the same way: the two rows are blended horizontally first
// and the results vertically.
inline float32x4_t BilinearV(float32x4_t a, float32x4_t b, float32x4_t c, float32x4_t d, float32x4_t fx,
                             float32x4_t fy) {
  const float32x4_t one = vdupq_n_f32(1.0f);
  const float32x4_t gx = vsubq_f32(one, fx), gy = vsubq_f32(one, fy);
  const float32x4_t top = vaddq_f32(vmulq_f32(gx, a), vmulq_f32(fx, b));
  const float32x4_t bot = vaddq_f32(vmulq_f32(gx, c), vmulq_f32(fx, d));
  return vaddq_f32(vmulq_f32(gy, top), vmulq_f32(fy, bot));
}

// The conversion truncates toward zero like the scalar cast and turns NaN into 0. Lanes with an
// invalid position may yield any byte here, and the callers drop them through their mask.
inline uint32x4_t ToBytes(float32x4_t v) { return vminq_u32(vcvtq_u32_f32(v), vdupq_n_u32(255)); }

// Both ends are excluded, and a NaN lane compares false and so counts as outside.
inline uint32x4_t Inside(float32x4_t v, float lo, float hi) {
  return vandq_u32(vcgtq_f32(v, vdupq_n_f32(lo)), vcltq_f32(v, vdupq_n_f32(hi)));
}

// Both outcomes are computed and the comparison selects one per lane. NaN compares false and keeps
// its NaN, as in FoldCoord.
inline float32x4_t FoldV(float32x4_t v, int bound) {
  const float32x4_t a = vabsq_f32(v);
  const float32x4_t r = vsubq_f32(vdupq_n_f32(static_cast<float>(2 * bound - 3)), a);
  return vbslq_f32(vcgtq_f32(a, vdupq_n_f32(static_cast<float>(bound - 1))), r, a);
}

// Four strip lanes from column x of row y.
void StripSet(const StruWarpStripJob& j, int y, int x, float32x4_t sx, float32x4_t sy) {
  const bool nearest = j.iInterp == 1;
  if (!nearest && j.iInterp != 0) return;
  // Lanes here are always part of a group, so the half is added without a further test, and it
  // must come before the border test and the fold as in StripSample.
  if (nearest) {
    sx = vaddq_f32(sx, vdupq_n_f32(0.5f));
    sy = vaddq_f32(sy, vdupq_n_f32(0.5f));
  }
  uint32x4_t ok;
  if (j.iFold == RYX_FOLD_NONE) {
    ok = vandq_u32(Inside(sx, 0.0f, static_cast<float>(j.iBoundW - 1)),
                   Inside(sy, 0.0f, static_cast<float>(j.iBoundH - 1)));
  } else {
    sx = FoldV(sx, j.iBoundW);
    sy = FoldV(sy, j.iBoundH);
    // Starts with all lanes valid, since a fold has no border test of its own; the source range
    // tests below remove the rest.
    ok = vdupq_n_u32(~0u);
    if (j.iFold == RYX_FOLD_REFLECT) {
      const uint32x4_t zero = vorrq_u32(vceqq_f32(sx, vdupq_n_f32(0.0f)), vceqq_f32(sy, vdupq_n_f32(0.0f)));
      ok = vbicq_u32(ok, zero);
    }
  }
  uint32_t okl[4];
  if (nearest) {
    // Rounds toward zero, the counterpart of std::trunc in the group branch of StripSample.
    const float32x4_t rx = vrndq_f32(sx), ry = vrndq_f32(sy);
    ok = vandq_u32(
        ok, vandq_u32(vcgeq_f32(rx, vdupq_n_f32(0.0f)), vcleq_f32(rx, vdupq_n_f32(static_cast<float>(j.iSrcW - 1)))));
    ok = vandq_u32(
        ok, vandq_u32(vcgeq_f32(ry, vdupq_n_f32(0.0f)), vcleq_f32(ry, vdupq_n_f32(static_cast<float>(j.iSrcH - 1)))));
    // Lanes that failed are converted as well, and their indices may be meaningless. They must not
    // be used to read the source unless okl is set.
    const uint32x4_t ix = vcvtq_u32_f32(rx), iy = vcvtq_u32_f32(ry);
    uint32_t xl[4], yl[4];
    vst1q_u32(okl, ok);
    vst1q_u32(xl, ix);
    vst1q_u32(yl, iy);
    for (int l = 0; l < 4; ++l)
      if (okl[l]) WriteStrip(j, y, x + l, j.pSrc[static_cast<size_t>(yl[l]) * j.iSrcW + xl[l]]);
    return;
  }
  ok = vandq_u32(ok,
                 vandq_u32(vcgeq_f32(sx, vdupq_n_f32(0.0f)), vcltq_f32(sx, vdupq_n_f32(static_cast<float>(j.iSrcW)))));
  ok = vandq_u32(ok,
                 vandq_u32(vcgeq_f32(sy, vdupq_n_f32(0.0f)), vcltq_f32(sy, vdupq_n_f32(static_cast<float>(j.iSrcH)))));
  const float32x4_t flx = vrndmq_f32(sx), fly = vrndmq_f32(sy);
  uint32_t xl[4], yl[4];
  vst1q_u32(okl, ok);
  vst1q_u32(xl, vcvtq_u32_f32(flx));
  vst1q_u32(yl, vcvtq_u32_f32(fly));
  // Zeros stand in for the refused lanes, so the blend below has defined inputs without touching
  // the source for them.
  float a[4] = {}, b[4] = {}, c[4] = {}, d[4] = {};
  for (int l = 0; l < 4; ++l) {
    if (!okl[l]) continue;
    // The same limiting of neighbours at the last column and row as in StripSample.
    const int x0 = static_cast<int>(xl[l]), y0 = static_cast<int>(yl[l]);
    const int x1 = x0 < j.iSrcW - 1 ? x0 + 1 : x0, y1 = y0 < j.iSrcH - 1 ? y0 + 1 : y0;
    const uint8_t* r0 = j.pSrc + static_cast<size_t>(y0) * j.iSrcW;
    const uint8_t* r1 = j.pSrc + static_cast<size_t>(y1) * j.iSrcW;
    a[l] = r0[x0], b[l] = r0[x1], c[l] = r1[x0], d[l] = r1[x1];
  }
  uint32_t vl[4];
  vst1q_u32(vl, ToBytes(BilinearV(vld1q_f32(a), vld1q_f32(b), vld1q_f32(c), vld1q_f32(d), vsubq_f32(sx, flx),
                                  vsubq_f32(sy, fly))));
  for (int l = 0; l < 4; ++l)
    if (okl[l]) WriteStrip(j, y, x + l, static_cast<uint8_t>(vl[l]));
}

// Groups of eight columns per row; the columns after the last whole group
// (fewer than eight, which the scalar rows too take one by one) go to
// StripRows_C as a job of that part of the row.
void StripRows_NEON(const StruWarpStripJob& j) {
  // The split lies at a whole number of groups from the strip's first column: 20 columns give 16
  // in vectors and 4 for the tail. A strip narrower than eight columns is done by the tail alone.
  const int vecEnd = j.iFirstCol + ryxVecEnd<8>(j.iEndCol - j.iFirstCol);
  StruWarpStripJob tail = j;
  tail.iFirstCol = vecEnd;
  for (int y = j.iFirstRow; y < j.iEndRow; ++y) {
    // The row is rounded to single precision and then widened, matching what inv_mul4_in does to
    // its arguments; whole numbers are exact up to 2^24.
    const double fy = static_cast<float>(y);
    int x = j.iFirstCol;
    for (; x < vecEnd; x += 8)
      for (int set = 0; set < 2; ++set) {
        float32x4_t sx, sy;
        Positions4(j.pM, static_cast<float>(x + 4 * set), fy, &sx, &sy);
        StripSet(j, y, x + 4 * set, sx, sy);
      }
    // The tail job is narrowed to the current row each time, so StripRows_C finishes just that
    // row.
    tail.iFirstRow = y;
    tail.iEndRow = y + 1;
    StripRows_C(tail);
  }
}

// Four band lanes; lanes beside a zero source pixel (where the rule applies)
// take the per-lane path, whose arithmetic is the same.
void BandSet(const BandJob& j, int y, int x, float32x4_t sx, float32x4_t sy) {
  // Without the tilt flag the lanes are always sampled bilinearly, as in BandSample.
  const bool nearest = j.tilt && j.interp == 1;
  if (j.tilt && !nearest && j.interp != 0) return;
  if (nearest) {
    sx = vaddq_f32(sx, vdupq_n_f32(1.0f));
    sy = vaddq_f32(sy, vdupq_n_f32(1.0f));
  }
  // The pool form excludes position 0 and the job-pool form accepts it. Both stop below bound - 1,
  // which keeps the 2 x 2 read further down inside the bounds.
  uint32x4_t ok;
  if (j.tilt) {
    ok = vandq_u32(Inside(sx, 0.0f, static_cast<float>(j.bw - 1)), Inside(sy, 0.0f, static_cast<float>(j.bh - 1)));
  } else {
    ok = vandq_u32(
        vandq_u32(vcgeq_f32(sx, vdupq_n_f32(0.0f)), vcltq_f32(sx, vdupq_n_f32(static_cast<float>(j.bw - 1)))),
        vandq_u32(vcgeq_f32(sy, vdupq_n_f32(0.0f)), vcltq_f32(sy, vdupq_n_f32(static_cast<float>(j.bh - 1)))));
  }
  const float32x4_t flx = vrndmq_f32(sx), fly = vrndmq_f32(sy);
  uint32_t okl[4], xl[4], yl[4];
  vst1q_u32(okl, ok);
  vst1q_u32(xl, vcvtq_u32_f32(flx));
  vst1q_u32(yl, vcvtq_u32_f32(fly));
  // The shift by one was already applied to sx and sy, so the floored values are the final
  // indices.
  if (nearest) {
    for (int l = 0; l < 4; ++l)
      if (okl[l]) WriteBand(j, y, x + l, j.src[static_cast<size_t>(yl[l]) * j.srcStride + xl[l]]);
    return;
  }
  float a[4] = {}, b[4] = {}, c[4] = {}, d[4] = {};
  bool rule[4] = {};
  for (int l = 0; l < 4; ++l) {
    if (!okl[l]) continue;
    const uint8_t* p = j.src + static_cast<size_t>(yl[l]) * j.srcStride + xl[l];
    a[l] = p[0], b[l] = p[1], c[l] = p[j.srcStride], d[l] = p[j.srcStride + 1];
    // The job-pool form applies the zero rule to single columns only, and those go through
    // BandRows_C, so here the tilt flag alone decides.
    rule[l] = j.tilt && (p[0] == 0 || p[1] == 0 || p[j.srcStride] == 0 || p[j.srcStride + 1] == 0);
  }
  uint32_t vl[4];
  vst1q_u32(vl, ToBytes(BilinearV(vld1q_f32(a), vld1q_f32(b), vld1q_f32(c), vld1q_f32(d), vsubq_f32(sx, flx),
                                  vsubq_f32(sy, fly))));
  float sxl[4], syl[4];
  // The rule gets the same float positions the scalar group path would pass, so distances and ties
  // come out alike.
  vst1q_f32(sxl, sx);
  vst1q_f32(syl, sy);
  for (int l = 0; l < 4; ++l) {
    if (!okl[l]) continue;
    // The floats hold values loaded from bytes, so casting them back is exact.
    const uint8_t v = rule[l] ? NearestNonzeroRule(sxl[l], syl[l], static_cast<int>(xl[l]), static_cast<int>(yl[l]),
                                                   static_cast<uint8_t>(a[l]), static_cast<uint8_t>(b[l]),
                                                   static_cast<uint8_t>(c[l]), static_cast<uint8_t>(d[l]))
                              : static_cast<uint8_t>(vl[l]);
    WriteBand(j, y, x + l, v);
  }
}

// As StripRows_NEON, the rest of each row to BandRows_C.
void BandRows_NEON(const BandJob& j) {
  // The zero rule and the nearest shift depend on the group split, so this split must agree with
  // the loop in BandRows_C.
  const int vecEnd = j.firstCol + ryxVecEnd<8>(j.endCol - j.firstCol);
  BandJob tail = j;
  tail.firstCol = vecEnd;
  for (int y = j.firstRow; y < j.endRow; ++y) {
    const double fy = static_cast<float>(y);
    int x = j.firstCol;
    for (; x < vecEnd; x += 8)
      for (int set = 0; set < 2; ++set) {
        float32x4_t sx, sy;
        Positions4(j.M, static_cast<float>(x + 4 * set), fy, &sx, &sy);
        BandSet(j, y, x + 4 * set, sx, sy);
      }
    tail.firstRow = y;
    tail.endRow = y + 1;
    BandRows_C(tail);
  }
}
#endif

}  // namespace

// With rows {1, 0, 5}, {0, 1, -2} and {0.001, 0, 1}, the point (100, 50) has d = 1.1 and maps to
// about (95.45, 43.64). A zero d is not tested for: the division gives an infinity or NaN, which
// the range tests of the samplers refuse. A null pointer leaves the outputs unset.
void inv_mul_in(const double* M, double a, double b, double* x, double* y, int, int) {
  if (M == nullptr || x == nullptr || y == nullptr) return;
  const double fa = ryxToFloatAsHardware(a), fb = ryxToFloatAsHardware(b);
  const double d = M[6] * fa + M[7] * fb + M[8];
  *x = (M[0] * fa + M[1] * fb + M[2]) / d;
  *y = (M[3] * fa + M[4] * fb + M[5]) / d;
}

void inv_mul4_in(const double* M, double a, double b, float* x, float* y, int, int) {
  if (M == nullptr || x == nullptr || y == nullptr) return;
  const double fa = ryxToFloatAsHardware(a), fb = ryxToFloatAsHardware(b);
  for (int k = 0; k < 4; ++k) {
    // The start column is rounded once and k is added in double precision, so all four columns
    // share one rounding. Positions4 forms its columns the same way.
    const double ak = fa + k;
    const double d = M[6] * ak + M[7] * fb + M[8];
    x[k] = ryxToFloatAsHardware((M[0] * ak + M[1] * fb + M[2]) / d);
    y[k] = ryxToFloatAsHardware((M[3] * ak + M[4] * fb + M[5]) / d);
  }
}

// An unusable job is dropped silently and the destination keeps its contents; the caller gets no
// code to test.
void ryxWarpStripRows_C(const StruWarpStripJob& job) {
  if (StripUsable(job)) StripRows_C(job);
}

void warping_process_border_C(int dstStride, int firstRow, int endRow, int firstCol, int endCol, int borderMode,
                              int interp, int srcW, int srcH, int bw, int bh, const uint8_t* src, uint8_t* dst,
                              const double* M) {
  ryxWarpStripRows_C(
      BorderStrip(dstStride, firstRow, endRow, firstCol, endCol, borderMode, interp, srcW, srcH, bw, bh, src, dst, M));
}

void task_warpping_tilt_C(const double* M, int firstCol, int firstRow, int endCol, int endRow, int dstStride,
                          int srcStride, int bw, int bh, int interp, uint8_t* dst, const uint8_t* src) {
  // Only the pointers need a test here. Bounds of one or less leave no position that passes the
  // range test, so nothing is read or written.
  if (M == nullptr || dst == nullptr || src == nullptr) return;
  BandRows_C(TiltBand(M, firstCol, firstRow, endCol, endRow, dstStride, srcStride, bw, bh, interp, dst, src));
}

void* task_warpping_C(void* band) {
  BandJob j;
  // PoolBand fills j only when it returns true, so j must not be used otherwise. A refused band is
  // not reported, as the result is null in both cases.
  if (PoolBand(band, &j)) BandRows_C(j);
  return nullptr;
}

#if defined(RYX_NEON)
void ryxWarpStripRows_NEON(const StruWarpStripJob& job) {
  // The same guard as the scalar twin, so both forms refuse the same jobs.
  if (StripUsable(job)) StripRows_NEON(job);
}

void warping_process_border_NEON(int dstStride, int firstRow, int endRow, int firstCol, int endCol, int borderMode,
                                 int interp, int srcW, int srcH, int bw, int bh, const uint8_t* src, uint8_t* dst,
                                 const double* M) {
  ryxWarpStripRows_NEON(
      BorderStrip(dstStride, firstRow, endRow, firstCol, endCol, borderMode, interp, srcW, srcH, bw, bh, src, dst, M));
}

void task_warpping_tilt_NEON(const double* M, int firstCol, int firstRow, int endCol, int endRow, int dstStride,
                             int srcStride, int bw, int bh, int interp, uint8_t* dst, const uint8_t* src) {
  if (M == nullptr || dst == nullptr || src == nullptr) return;
  // Both twins build their job through TiltBand, which keeps the write limit and the flags
  // identical between them.
  BandRows_NEON(TiltBand(M, firstCol, firstRow, endCol, endRow, dstStride, srcStride, bw, bh, interp, dst, src));
}

void* task_warpping_NEON(void* band) {
  BandJob j;
  if (PoolBand(band, &j)) BandRows_NEON(j);
  return nullptr;
}
#endif

// These entry points add no checks of their own; each twin does its own testing. A rule changed in
// one twin has to be changed in the other, or the bytes would depend on which one runs.
void ryxWarpStripRows(const StruWarpStripJob& job) { RYX_TWIN(ryxWarpStripRows)(job); }

void warping_process_border(int dstStride, int firstRow, int endRow, int firstCol, int endCol, int borderMode,
                            int interp, int srcW, int srcH, int bw, int bh, const uint8_t* src, uint8_t* dst,
                            const double* M) {
  RYX_TWIN(warping_process_border)
  (dstStride, firstRow, endRow, firstCol, endCol, borderMode, interp, srcW, srcH, bw, bh, src, dst, M);
}

void task_warpping_tilt(const double* M, int firstCol, int firstRow, int endCol, int endRow, int dstStride,
                        int srcStride, int bw, int bh, int interp, uint8_t* dst, const uint8_t* src) {
  RYX_TWIN(task_warpping_tilt)
  (M, firstCol, firstRow, endCol, endRow, dstStride, srcStride, bw, bh, interp, dst, src);
}

// Keeps the void* signature because warping_process hands this function to the job pool by
// address.
void* task_warpping(void* band) { return RYX_TWIN(task_warpping)(band); }
