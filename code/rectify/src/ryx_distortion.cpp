/*
 * Builds per-pixel coordinate maps for the rational lens model and resamples 8-bit, one-channel
 * images through them. A map is a pair of row-major float planes that give, for each output pixel,
 * the source position to read. One builder applies the lens model, one undoes it approximately,
 * and Compose chains the inverse map of one camera with the lens model of another. The remaps then
 * read such maps, in scalar code or with NEON. The whole-image processes put maps and output in
 * one scratch block, remap there and copy the result over the input once the maps have been built.
 */
#include "ryx_distortion.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_saturate.h"
#include "ryx_simd.h"
#include "ryx_status.h"

namespace {

// Serves both as the zero test for distortion coefficients and as the border margin of the map
// code. From n = 3 up, n - kEps rounds back to n in double, so the upper border tests then compare
// with n itself.
const double kEps = 2.220446049250313e-16;      // 2^-52
const double kTwoEps = 4.440892098500626e-16;   // 2^-51

// The negated comparison makes a NaN coefficient count as distortion, so it does not take the
// shortcuts meant for an ideal lens.
bool ZeroDistortion(const double* D) {
  for (int i = 0; i < 8; ++i)
    if (!(std::fabs(D[i]) <= kEps)) return false;
  return true;
}

// The limit is absolute, so it depends on the units of K: focal lengths of 500 pixels give a
// determinant of 250000, while normalised ones of 0.005 give 0.000025 and are refused.
bool SingularCamera(const double* K) {
  const double d = ryx_tof_det3(K);
  return !std::isfinite(d) || std::fabs(d) <= 1e-4;
}

// Bytes of a W x H block of perPixel bytes per pixel; 0 when it overflows.
size_t PlaneBytes(int W, int H, size_t perPixel) {
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  // Dividing the limit tests the product without forming it, so the test itself cannot wrap.
  if (n > SIZE_MAX / perPixel) return 0;
  return n * perPixel;
}

// Turns the 0 with which PlaneBytes reports an overflow into a null pointer, which callers treat
// as lack of memory. The block is released with std::free.
void* AllocScratch(size_t bytes) {
  if (bytes == 0) return nullptr;
  return ryxAllocThroughSeam([&] { return std::malloc(bytes); });
}

// Scratch of the two-camera builders, 18 bytes a pixel: the inverse map of
// the first camera, the composed map, and a byte plane.
struct PairScratch {
  size_t n;  // pixels of a plane
  // All five pointers lead into one block that starts at invx, so freeing invx releases everything
  // and the others must not be freed. The float planes come first, which keeps them aligned; the
  // byte plane needs no alignment.
  float *invx, *invy, *mapx, *mapy;
  uint8_t* plane;
};

// The argument test of the two-camera builders (3 for a null output, matrix
// or vector or a size below 1) and their scratch (5 when it cannot be had).
int TwoCameraScratch(const void* out, int W, int H, const double* K1, const double* D1, const double* K2,
                     const double* D2, PairScratch* s) {
  // Runs before the allocation, so with any non-zero status the caller has nothing to free.
  if (!out || !K1 || !D1 || !K2 || !D2 || W <= 0 || H <= 0) return kRyxBadArgument;
  const size_t bytes = PlaneBytes(W, H, 18);
  if (bytes == 0) return kRyxNoMemory;
  s->invx = static_cast<float*>(AllocScratch(bytes));
  if (!s->invx) return kRyxNoMemory;
  s->n = static_cast<size_t>(W) * static_cast<size_t>(H);
  // For 640 x 480, n is 307200: the four float planes fill the first 4915200 bytes and the byte
  // plane starts right behind them.
  s->invy = s->invx + s->n;
  s->mapx = s->invy + s->n;
  s->mapy = s->mapx + s->n;
  s->plane = reinterpret_cast<uint8_t*>(s->mapy + s->n);
  return kRyxOk;
}

// Rational lens model applied to a normalised point.
void Distort(const double* D, double x, double y, double& xd, double& yd) {
  const double k1 = D[0], k2 = D[1], p1 = D[2], p2 = D[3], k3 = D[4], k4 = D[5], k5 = D[6], k6 = D[7];
  // With k1 = 0.1, the other coefficients 0 and the point (0.5, 0), r2 is 0.25, num is 1.025 and
  // den is 1, so xd becomes 0.5125: the point moves outwards.
  const double r2 = x * x + y * y;
  const double num = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
  const double den = 1 + k4 * r2 + k5 * r2 * r2 + k6 * r2 * r2 * r2;
  xd = x * num / den + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
  yd = y * num / den + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
}

// Pixel (j, i) normalised through the inverse camera matrix Ki (divided by
// its third coordinate), then distorted with D.
void DistortPixel(const double* Ki, const double* D, int j, int i, double& xd, double& yd) {
  // j is the column and i the row. For a camera matrix whose last row is 0, 0, 1, Z comes out as 1
  // and the division changes nothing.
  const double X = Ki[0] * j + Ki[1] * i + Ki[2];
  const double Y = Ki[3] * j + Ki[4] * i + Ki[5];
  const double Z = Ki[6] * j + Ki[7] * i + Ki[8];
  Distort(D, X / Z, Y / Z, xd, yd);
}

// Reflection about 0 and n, then a clamp to n - 1; a non-finite value
// becomes 0.
double FoldInverse(double u, int n) {
  if (!std::isfinite(u)) return 0;
  if (u < 0) u = -u;
  // With n = 640, 650 folds to 630. A value past 2n turns negative here and is mirrored once more
  // below: 1300 gives -20, then 20.
  if (u > n - kEps) u = 2.0 * n - u - kTwoEps;
  if (u < 0) u = -u;
  // Catches what the folds leave above the last index, such as 639.5 or the 720 that 2000 folds to
  // when n = 640; both become 639.
  if (u > n - 1) u = n - 1;
  return u;
}

// Bilinear sample at (x, y), which the caller has checked to lie inside.
struct Cell {
  int x0, y0;
  float wx, wx1, wy, wy1;  // x - x0, x0 + 1 - x, y - y0, y0 + 1 - y
  uint8_t a, b, c, d;      // (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1)
};

// Needs 0 <= x < W - 1 and 0 <= y < H - 1. Truncation then equals floor, and the right and lower
// neighbours, up to p[W + 1], lie inside the plane.
Cell CellAt(const uint8_t* src, int W, float x, float y) {
  Cell k;
  k.x0 = static_cast<int>(x);
  k.y0 = static_cast<int>(y);
  k.wx = x - static_cast<float>(k.x0);
  k.wx1 = static_cast<float>(k.x0 + 1) - x;
  k.wy = y - static_cast<float>(k.y0);
  k.wy1 = static_cast<float>(k.y0 + 1) - y;
  const uint8_t* p = src + static_cast<size_t>(k.y0) * static_cast<size_t>(W) + static_cast<size_t>(k.x0);
  k.a = p[0];
  k.b = p[1];
  k.c = p[W];
  k.d = p[W + 1];
  return k;
}

// RemapFour repeats this exact grouping of products and sums. Regrouping the terms on one side can
// change the rounding, and the scalar and NEON results would no longer match.
float Bilinear(const Cell& k) {
  return (k.wx1 * k.a + k.wx * k.b) * k.wy1 + k.wy * (k.wx1 * k.c + k.wx * k.d);
}

// Composition of the inverse map of the first camera with the forward model
// of the second (the camera matrix already tested). With `strict`, an
// invalid position in the central part of the image fails the build.
bool Compose(const float* invx, const float* invy, int W, int H, const double* K2, const double* D2, float* outx,
             float* outy, bool strict) {
  double Ki[9];
  ryx_tof_inv3(K2, Ki);
  // Bounds of the central half in each direction. For W = 640 they are 160 and 480, and the strict
  // comparisons below select columns 161 to 479.
  const long qW = W / 4, tW = 3L * W / 4, qH = H / 4, tH = 3L * H / 4;
  const size_t w = static_cast<size_t>(W);
  for (int i = 0; i < H; ++i) {
    const size_t row = static_cast<size_t>(i) * w;
    for (int j = 0; j < W; ++j) {
      double xd, yd;
      DistortPixel(Ki, D2, j, i, xd, yd);
      double u = K2[0] * xd + K2[2];
      double v = K2[4] * yd + K2[5];

      // The inverse map's values at the two ends of this row and of this column serve as mirrors.
      // With L = 3, a position of 1 becomes 5; with R = 636, a position of 640 becomes 632.
      const double L = invx[row], R = invx[row + w - 1];
      const double T = invy[j], B = invy[static_cast<size_t>(H - 1) * w + j];
      if (u < L) u = 2 * L - u;
      if (u >= R) u = 2 * R - u;
      if (v < T) v = 2 * T - v;
      if (v >= B) v = 2 * B - v;

      // NaN fails these comparisons, and so does a position of exactly 0, which therefore counts
      // as invalid in the strict central test too.
      const bool okU = u >= kEps && u <= W - kEps;
      const bool okV = v >= kEps && v <= H - kEps;
      if (!okU || !okV) {
        // Leaves the output planes partly written, so a strict caller must discard them.
        if (strict && j > qW && j < tW && i > qH && i < tH) return false;
        // A finite overshoot goes to the last index; anything else, NaN and infinities included,
        // goes to 0. This keeps the integer conversions below defined.
        if (!okU) u = std::isfinite(u) && u > W - kEps ? W - 1 : 0;
        if (!okV) v = std::isfinite(v) && v > H - kEps ? H - 1 : 0;
      }
      // After the reflection u <= invx(i, W - 1) <= W - 1; the index clamp
      // keeps the samples inside whatever the map holds.
      if (u > W - 1) u = W - 1;
      if (v > H - 1) v = H - 1;
      // Two one-dimensional interpolations follow: x is read along output row i at column u, y
      // along output column j at row v. For u = 10.25, tx is 0.75 of entry 10 plus 0.25 of entry
      // 11.
      const double a = std::floor(u), b = std::floor(v);
      const int ia = static_cast<int>(a), ib = static_cast<int>(b);
      const double s = u - a, t = v - b;
      double tx = (1 - s) * invx[row + ia];
      // The last column has no right neighbour. Since u is at most W - 1, s is 0 there and the
      // skipped term would have had no weight.
      if (ia < W - 1) tx += s * invx[row + ia + 1];
      double ty = (1 - t) * invy[static_cast<size_t>(ib) * w + j];
      if (ib < H - 1) ty += t * invy[static_cast<size_t>(ib + 1) * w + j];

      float ftx = static_cast<float>(tx), fty = static_cast<float>(ty);
      // One coordinate at or below 0 sends both through the absolute value and skips the upper
      // mirror for this pixel.
      if (ftx <= 0 || fty <= 0) {
        ftx = std::fabs(ftx);
        fty = std::fabs(fty);
      } else {
        const float wm = static_cast<float>(W - 1), hm = static_cast<float>(H - 1);
        // Mirrors about the last index: with W = 640, 639 stays 639 and 640 would become 638.
        if (ftx >= wm) ftx = wm - (ftx - static_cast<float>(W) + 1.0f);
        if (fty >= hm) fty = hm - (fty - static_cast<float>(H) + 1.0f);
      }
      outx[row + j] = ftx;
      outy[row + j] = fty;
    }
  }
  return true;
}

}  // namespace

// ---- 3x3 helpers ----------------------------------------------------------------

double ryx_tof_det3(const double* a) {
  // NaN makes SingularCamera refuse a null matrix through its isfinite test.
  if (!a) return NAN;
  return a[0] * (a[4] * a[8] - a[7] * a[5]) - a[1] * (a[3] * a[8] - a[6] * a[5]) + a[2] * (a[3] * a[7] - a[6] * a[4]);
}

// Adjugate divided by the determinant. The determinant is not tested here, so the map code runs
// SingularCamera first. All entries are read before the first write, so out may be a itself. With
// fx = fy = 500, cx = 320, cy = 240 and no skew, the first row becomes 0.002, 0, -0.64.
int ryx_tof_inv3(const double* a, double* out) {
  if (!a || !out) return kRyxBadArgument;
  const double det = ryx_tof_det3(a);
  const double adj[9] = {
      a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
      a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
      a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3],
  };
  for (int i = 0; i < 9; ++i) out[i] = adj[i] / det;
  return kRyxOk;
}

// The product is collected in a local array, so out may be A or B.
int ryx_3x3_martix_mul(double* out, const double* A, const double* B) {
  if (!out || !A || !B) return kRyxBadArgument;
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
  std::memcpy(out, r, sizeof r);
  return kRyxOk;
}

// Also works in place, thanks to the local copy. For a rotation matrix the result is its inverse.
int ryx_tanpos(const double* A, double* out) {
  if (!A || !out) return kRyxBadArgument;
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * j + i] = A[3 * i + j];
  std::memcpy(out, r, sizeof r);
  return kRyxOk;
}

// ---- maps -------------------------------------------------------------------------

int ryx_cal_distortion_map(const double* K, const double* D, float* mapx, float* mapy, int W, int H, int) {
  // Each output pixel is an undistorted position, and the map tells where the distorted image
  // shows it. The unnamed last parameter has no effect.
  if (!K || !D || !mapx || !mapy || W <= 0 || H <= 0 || SingularCamera(K)) return kRyxBadArgument;
  double Ki[9];
  ryx_tof_inv3(K, Ki);
  for (double& k : Ki) k = ryxToFloatInf(k);
  const double fx = K[0], cx = K[2], fy = K[4], cy = K[5];
  const double wm = W - 1, hm = H - 1;
  for (int i = 0; i < H; ++i) {
    const size_t row = static_cast<size_t>(i) * static_cast<size_t>(W);
    for (int j = 0; j < W; ++j) {
      double xd, yd;
      DistortPixel(Ki, D, j, i, xd, yd);
      double u = fx * xd + cx, v = fy * yd + cy;
      // With W = 640 and H = 480, u = 645 mirrors to 633 and u = -3 becomes 3. If one coordinate
      // is at or below 0, the other is not mirrored at the far edge: (-3, 500) becomes (3, 500),
      // which the remap later fills with 0.
      if (u <= 0 || v <= 0) {
        u = std::fabs(u);
        v = std::fabs(v);
      } else {
        if (u >= wm) u = wm - (u - wm);
        if (v >= hm) v = hm - (v - hm);
      }
      mapx[row + j] = ryxToFloatInf(u);
      mapy[row + j] = ryxToFloatInf(v);
    }
  }
  return kRyxOk;
}

int ryx_cal_invdistortion_map(int W, int H, const double* K, const double* D, int, float* mapx, float* mapy) {
  if (!K || !D || !mapx || !mapy || W <= 0 || H <= 0 || SingularCamera(K)) return kRyxBadArgument;
  const double fx = K[0], cx = K[2], fy = K[4], cy = K[5];
  const double k1 = D[0], k2 = D[1], p1 = D[2], p2 = D[3], k3 = D[4], k4 = D[5], k5 = D[6], k6 = D[7];
  for (int i = 0; i < H; ++i) {
    const size_t row = static_cast<size_t>(i) * static_cast<size_t>(W);
    for (int j = 0; j < W; ++j) {
      const double x = (j - cx) / fx, y = (i - cy) / fy;
      const double r2 = x * x + y * y;
      const double num = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
      const double den = 1 + k4 * r2 + k5 * r2 * r2 + k6 * r2 * r2 * r2;
      const double xu = (x - 2 * p1 * x * y - p2 * (r2 + 2 * x * x)) * den / num;
      const double yu = (y - p1 * (r2 + 2 * y * y) - 2 * p2 * x * y) * den / num;
      const double w = K[6] * xu + K[7] * yu + K[8];
      const double u = (fx * xu + K[1] * yu + cx) / w;
      const double v = (K[3] * xu + fy * yu + cy) / w;
      // The fold keeps each entry within 0 and the last index, and Compose relies on this when it
      // uses the map's edge values as mirrors.
      mapx[row + j] = static_cast<float>(FoldInverse(u, W));
      mapy[row + j] = static_cast<float>(FoldInverse(v, H));
    }
  }
  return kRyxOk;
}

// table must hold 2 * W * H floats: the x plane, then the y plane. It is written after all checks
// have passed, so a failure leaves it unchanged.
int calc_dist_undist_LUT(float* table, int W, int H, const double* K1, const double* D1, const double* K2,
                         const double* D2) {
  PairScratch s;
  const int got = TwoCameraScratch(table, W, H, K1, D1, K2, D2, &s);
  if (got != 0) return got;
  const size_t n = s.n;
  const int st = ryx_cal_invdistortion_map(W, H, K1, D1, 0, s.invx, s.invy);
  if (st) {
    std::free(s.invx);
    return st;
  }
  // Tested before the camera matrix: without second-camera distortion the inverse map is the whole
  // answer, and K2 is neither inverted nor checked.
  if (ZeroDistortion(D2)) {
    std::memcpy(table, s.invx, n * sizeof(float));
    std::memcpy(table + n, s.invy, n * sizeof(float));
    std::free(s.invx);
    return kRyxOk;
  }
  if (SingularCamera(K2)) {
    std::free(s.invx);
    return kRyxNoSolution;
  }
  // The strict mode turns one invalid position in the central region into a failure of the whole
  // table, where the other two-camera caller accepts a substituted position.
  if (!Compose(s.invx, s.invy, W, H, K2, D2, s.mapx, s.mapy, true)) {
    ryxLogE("KDCDP ----- calc_dist_undist_LUT() error, please check calibration data!\n");
    std::free(s.invx);
    return kRyxFileUnreadable;
  }
  std::memcpy(table, s.mapx, n * sizeof(float));
  std::memcpy(table + n, s.mapy, n * sizeof(float));
  std::free(s.invx);
  return kRyxOk;
}

// ---- remaps -----------------------------------------------------------------------

namespace {

// An empty row range is refused, not treated as nothing to do. H bounds the rows of both planes,
// which share one size.
bool RemapArgumentsOk(const uint8_t* src, const uint8_t* dst, const float* mapx, const float* mapy, int rowStart,
                      int rowEnd, int W, int H) {
  if (!src || !dst || !mapx || !mapy || W <= 0 || H <= 0) return false;
  return rowStart >= 0 && rowStart <= H && rowEnd >= 0 && rowEnd <= H && rowStart < rowEnd;
}

// Columns firstCol..W-1 of rows [rowStart, rowEnd).
void RemapColumns(const uint8_t* src, uint8_t* dst, const float* mapx, const float* mapy, int rowStart, int rowEnd,
                  int firstCol, int W, int H) {
  const double wm = W - 1, hm = H - 1;
  for (int i = rowStart; i < rowEnd; ++i) {
    const size_t row = static_cast<size_t>(i) * static_cast<size_t>(W);
    for (int j = firstCol; j < W; ++j) {
      const float x = mapx[row + j], y = mapy[row + j];
      // A sample needs a right and a lower neighbour, so positions on the last column or row give
      // 0: with W = 640, x = 638.9 is sampled and x = 639 is not. NaN fails the comparisons and
      // also gives 0.
      if (y >= 0 && y < hm && x >= 0 && x < wm) {
        dst[row + j] = ryxSatTruncToU8(Bilinear(CellAt(src, W, x, y)));
      } else {
        dst[row + j] = 0;
      }
    }
  }
}

#if defined(RYX_NEON)
// Four pixels of the remap: the scalar's operations in its order, each a
// separately rounded multiply or add.
inline uint32x4_t RemapFour(const uint8_t* src, int W, float32x4_t x, float32x4_t y, float32x4_t wm, float32x4_t hm) {
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const uint32x4_t ok =
      vandq_u32(vandq_u32(vcgeq_f32(x, zero), vcltq_f32(x, wm)), vandq_u32(vcgeq_f32(y, zero), vcltq_f32(y, hm)));
  // Positions outside may convert to meaningless integers; the mask clears them before they can
  // form an address.
  const int32x4_t x0 = vcvtq_s32_f32(x), y0 = vcvtq_s32_f32(y);
  const float32x4_t wx = vsubq_f32(x, vcvtq_f32_s32(x0));
  const float32x4_t wx1 = vsubq_f32(vcvtq_f32_s32(vaddq_s32(x0, vdupq_n_s32(1))), x);
  const float32x4_t wy = vsubq_f32(y, vcvtq_f32_s32(y0));
  const float32x4_t wy1 = vsubq_f32(vcvtq_f32_s32(vaddq_s32(y0, vdupq_n_s32(1))), y);
  // Lanes outside read the first cell, which exists for H >= 2.
  const int32x4_t okS = vreinterpretq_s32_u32(ok);
  const int32x4_t offset = vmlaq_s32(vandq_s32(x0, okS), vandq_s32(y0, okS), vdupq_n_s32(W));
  int32_t off[4];
  // The four cells lie at unrelated addresses, so their bytes are loaded one lane at a time and
  // then returned to vectors.
  vst1q_s32(off, offset);
  uint32_t a[4], b[4], c[4], d[4];
  for (int l = 0; l < 4; ++l) {
    const uint8_t* p = src + off[l];
    a[l] = p[0], b[l] = p[1], c[l] = p[W], d[l] = p[W + 1];
  }
  const float32x4_t fa = vcvtq_f32_u32(vld1q_u32(a)), fb = vcvtq_f32_u32(vld1q_u32(b));
  const float32x4_t fc = vcvtq_f32_u32(vld1q_u32(c)), fd = vcvtq_f32_u32(vld1q_u32(d));
  const float32x4_t top = vmulq_f32(vaddq_f32(vmulq_f32(wx1, fa), vmulq_f32(wx, fb)), wy1);
  const float32x4_t bottom = vmulq_f32(wy, vaddq_f32(vmulq_f32(wx1, fc), vmulq_f32(wx, fd)));
  // Toward zero with NaN and negatives to 0, then capped: ryxSatTruncToU8.
  const uint32x4_t v = vminq_u32(vcvtq_u32_f32(vaddq_f32(top, bottom)), vdupq_n_u32(255));
  return vandq_u32(v, ok);
}
#endif

}  // namespace

int ryx_remap_bilinear_u8_bilinear_C(const uint8_t* src, uint8_t* dst, const float* mapx, const float* mapy,
                                     int rowStart, int rowEnd, int W, int H) {
  if (!RemapArgumentsOk(src, dst, mapx, mapy, rowStart, rowEnd, W, H)) return kRyxBadArgument;
  RemapColumns(src, dst, mapx, mapy, rowStart, rowEnd, 0, W, H);
  return kRyxOk;
}

#if defined(RYX_NEON)
int ryx_remap_bilinear_u8_bilinear_NEON(const uint8_t* src, uint8_t* dst, const float* mapx, const float* mapy,
                                        int rowStart, int rowEnd, int W, int H) {
  if (!RemapArgumentsOk(src, dst, mapx, mapy, rowStart, rowEnd, W, H)) return kRyxBadArgument;
  // The lanes compare in single precision and offset in 32 bits: exact only
  // while W - 1 and H - 1 are floats exactly and the plane has 2^31 bytes at
  // most. A single row has no pixel inside and no first cell to read.
  const bool lanesExact = W - 1 <= (1 << 24) && H - 1 <= (1 << 24) && static_cast<int64_t>(W) * H <= INT32_MAX;
  // vecEnd must be a multiple of 8 no greater than W, or the loads and the 8-byte store would run
  // past the row. With 0 the scalar code does all the columns.
  const int vecEnd = lanesExact && H >= 2 ? ryxVecEnd<8>(W) : 0;
  const float32x4_t wm = vdupq_n_f32(static_cast<float>(W - 1)), hm = vdupq_n_f32(static_cast<float>(H - 1));
  for (int i = rowStart; i < rowEnd; ++i) {
    const size_t row = static_cast<size_t>(i) * static_cast<size_t>(W);
    for (int j = 0; j < vecEnd; j += 8) {
      const uint32x4_t lo = RemapFour(src, W, vld1q_f32(mapx + row + j), vld1q_f32(mapy + row + j), wm, hm);
      const uint32x4_t hi = RemapFour(src, W, vld1q_f32(mapx + row + j + 4), vld1q_f32(mapy + row + j + 4), wm, hm);
      // Narrowing from 32 to 8 bits loses nothing, because RemapFour caps its lanes at 255.
      vst1_u8(dst + row + j, vmovn_u16(vcombine_u16(vmovn_u32(lo), vmovn_u32(hi))));
    }
  }
  // Completes the columns from vecEnd on, so a row may mix vector and scalar pixels; both must
  // round alike to avoid a visible seam.
  RemapColumns(src, dst, mapx, mapy, rowStart, rowEnd, vecEnd, W, H);
  return kRyxOk;
}
#endif

int ryx_remap_bilinear_u8_bilinear(const uint8_t* src, uint8_t* dst, const float* mapx, const float* mapy,
                                   int rowStart, int rowEnd, int W, int H) {
  return RYX_TWIN(ryx_remap_bilinear_u8_bilinear)(src, dst, mapx, mapy, rowStart, rowEnd, W, H);
}

int ryx_remapback_bilinear_u8_bilinear(const uint8_t* src, uint8_t* dst, const float* mapx, const float* mapy,
                                       int W, int H, int outsideMode) {
  if (!src || !dst || !mapx || !mapy || W <= 0 || H <= 0) return kRyxBadArgument;
  const double wm = W - 1, hm = H - 1;
  // Any mode other than 1 fills with 0.
  const uint8_t outside = outsideMode == 1 ? 1 : 0;
  for (int i = 0; i < H; ++i) {
    const size_t row = static_cast<size_t>(i) * static_cast<size_t>(W);
    for (int j = 0; j < W; ++j) {
      const float x = mapx[row + j], y = mapy[row + j];
      // The lower limit is 1, not 0, so positions that the inverse map set to 0 for want of a
      // finite value count as outside. Writing the test negated sends NaN here as well.
      if (!(x >= 1 && x < wm && y >= 1 && y < hm)) {
        dst[row + j] = outside;
        continue;
      }
      const Cell k = CellAt(src, W, x, y);
      if (k.a && k.b && k.c && k.d) {
        dst[row + j] = ryxSatTruncToU8(Bilinear(k));
        continue;
      }
      // A zero pixel holds no data: take the nearest neighbour by the sum
      // of the coordinate distances, d, c, b, a winning ties in that order.
      uint8_t best = k.d;
      // At fractions 0.25 and 0.25 the distances are 1.5 for d, 1 for c and b, and 0.5 for a, so a
      // wins. The chosen neighbour may itself be 0, and the hole then stays.
      float dist = k.wx1 + k.wy1;
      if (k.wx + k.wy1 < dist) best = k.c, dist = k.wx + k.wy1;
      if (k.wx1 + k.wy < dist) best = k.b, dist = k.wx1 + k.wy;
      if (k.wx + k.wy < dist) best = k.a;
      dst[row + j] = best;
    }
  }
  return kRyxOk;
}

// ---- whole-image processes ------------------------------------------------------------

namespace {

// One map pair and a plane of scratch: build the maps, remap the plane
// through them and copy the result back; the map builder's status.
template <typename BuildMaps, typename Remap>
int RemapInPlace(uint8_t* img, int W, int H, BuildMaps build, Remap remap) {
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  // Two float planes and one byte plane take 4 + 4 + 1 bytes a pixel.
  const size_t bytes = PlaneBytes(W, H, 9);
  if (bytes == 0) return kRyxNoMemory;
  float* mapx = static_cast<float*>(AllocScratch(bytes));
  if (!mapx) return kRyxNoMemory;
  float* mapy = mapx + n;
  uint8_t* plane = reinterpret_cast<uint8_t*>(mapy + n);
  const int st = build(mapx, mapy);
  if (st == 0) {
    // The remap needs a separate target: it reads source pixels at arbitrary positions, which
    // writing straight into img would already have overwritten. When the build fails, img keeps
    // its content.
    remap(plane, mapx, mapy);
    std::memcpy(img, plane, n);
  }
  std::free(mapx);
  return st;
}

}  // namespace

int undistortion_process(uint8_t* img, int W, int H, const double* K, const double* D) {
  if (!img || !K || !D || W <= 0 || H <= 0) return kRyxBadArgument;
  // An ideal lens leaves the image as it is, and K is then not tested for singularity.
  if (ZeroDistortion(D)) return kRyxOk;
  return RemapInPlace(
      img, W, H, [&](float* mx, float* my) { return ryx_cal_distortion_map(K, D, mx, my, W, H, 0); },
      [&](uint8_t* plane, float* mx, float* my) { ryx_remap_bilinear_u8_bilinear(img, plane, mx, my, 0, H, W, H); });
}

// The reverse of undistortion_process: it uses the approximate inverse map and the remap that
// treats 0 as absent data, so a cell touching a black pixel takes its nearest neighbour instead of
// a blend.
int distortion_process(uint8_t* img, int W, int H, const double* K, const double* D) {
  if (!img || !K || !D || W <= 0 || H <= 0) return kRyxBadArgument;
  if (ZeroDistortion(D)) return kRyxOk;
  return RemapInPlace(
      img, W, H, [&](float* mx, float* my) { return ryx_cal_invdistortion_map(W, H, K, D, 0, mx, my); },
      [&](uint8_t* plane, float* mx, float* my) { ryx_remapback_bilinear_u8_bilinear(img, plane, mx, my, W, H, 0); });
}

// Applies the first lens and removes the second in one resampling, which blurs less than two
// passes. Without first-camera distortion the work is still done; there is no early return as in
// the one-camera processes.
int distortion_undistrotion_process(uint8_t* img, int W, int H, const double* K1, const double* D1, const double* K2,
                                    const double* D2) {
  PairScratch s;
  const int got = TwoCameraScratch(img, W, H, K1, D1, K2, D2, &s);
  if (got != 0) return got;
  int st = ryx_cal_invdistortion_map(W, H, K1, D1, 0, s.invx, s.invy);
  if (st == 0) {
    const float* mapx = s.invx;
    const float* mapy = s.invy;
    if (!ZeroDistortion(D2)) {
      if (SingularCamera(K2)) {
        st = kRyxNoSolution;
      } else {
        // Without strict, Compose has no failing path, so its result need not be looked at.
        Compose(s.invx, s.invy, W, H, K2, D2, s.mapx, s.mapy, false);
        mapx = s.mapx;
        mapy = s.mapy;
      }
    }
    // img is overwritten after success alone; a singular matrix of either camera leaves it
    // untouched.
    if (st == 0) {
      ryx_remap_bilinear_u8_bilinear(img, s.plane, mapx, mapy, 0, H, W, H);
      std::memcpy(img, s.plane, s.n);
    }
  }
  std::free(s.invx);
  return st;
}
