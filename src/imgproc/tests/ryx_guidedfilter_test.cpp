// Fast guided filter: the fixed-point form against a brute-force oracle built
// from its definition (plain window sums, per-pixel interpolation weights),
// its pieces one by one, its fallbacks and refusals, the floating-point form,
// the colour-guide form and its helpers against an exact per-pixel model,
// scalar against NEON, and OpenCV's guided filter as a tolerance check on
// smooth images.
#include "ryx_guidedfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ryx_boxblurV1.h"
#include "ryx_image.h"
#include "ryx_image_test_util.h"
#include "ryx_mem.h"
#include "ryx_resize.h"
#include "ryx_test_image.h"
#include "ryx_test_library_image.h"
#include "ryx_test_support.h"
#include "ryx_twin_test_local.h"

#if RYX_HAVE_OPENCV
#include <opencv2/ximgproc.hpp>
#endif

namespace {

// Fills the rows of a fresh Plane, so an output that a refused call left alone can be compared
// against this one value.
constexpr uint8_t kCanary = 0x5A;

// An image over a guarded buffer of the test kit: rows start as kCanary, the
// bytes after each row hold the kit's pad byte (PaddingIntact checks them).
struct Plane : ryxtest::BufferImage {
  // Refers to the descriptor in this object's own base. The copy constructor relies on this
  // initialiser running again for the new object.
  KImage& im = BufferImage::im();
  int rowBytes = 0;
  // Rows are w times bytes per pixel long, followed by `pad` guard bytes. At least one row is
  // allocated, so an image of height 0 still has a valid plane.
  Plane(int w, int h, uint32_t fmt = RYX_GRAY, int pad = 5)
      : BufferImage(fmt, w, h, {{int64_t{w} * ryxImageBpp(fmt), std::max(h, 1), int64_t{w} * ryxImageBpp(fmt) + pad}},
                    kGuardBytes, kCanary),
        rowBytes(w * ryxImageBpp(fmt)) {}
  Plane(const Plane& o) : BufferImage(o), rowBytes(o.rowBytes) {}
  // Planes are copied only by construction, as in `Plane expect = q`; the reference member stands
  // in the way of a plain assignment.
  Plane& operator=(const Plane&) = delete;
  uint8_t* row(int y) { return bytes(0) + static_cast<size_t>(y) * im.stride[0]; }
  const uint8_t* row(int y) const { return bytes(0) + static_cast<size_t>(y) * im.stride[0]; }
  uint8_t& at(int x, int y) { return row(y)[x]; }
  uint8_t at(int x, int y) const { return row(y)[x]; }
  // Leaves the padding out and joins the rows, so planes with different strides compare equal when
  // their pixels do.
  std::vector<uint8_t> Pixels() const {
    std::vector<uint8_t> v;
    for (int y = 0; y < im.height; ++y) v.insert(v.end(), row(y), row(y) + rowBytes);
    return v;
  }
};

// f may return any number type. The cast to uint8_t truncates, so f has to stay within 0..255; the
// sine images of the OpenCV test depend on that.
template <typename F>
Plane Filled(int w, int h, F f) {
  Plane p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = static_cast<uint8_t>(f(x, y));
  return p;
}

Plane Noise(int w, int h, uint32_t seed) {
  std::vector<uint8_t> r = ryxtest::RandomBytes(static_cast<size_t>(w) * h, seed);
  return Filled(w, h, [&](int x, int y) { return r[static_cast<size_t>(y) * w + x]; });
}

// Depth-like content: smooth areas, steps, noise.
Plane DepthLike(int w, int h, uint32_t seed) {
  std::vector<uint8_t> r = ryxtest::RandomBytes(static_cast<size_t>(w) * h, seed);
  return Filled(w, h, [&](int x, int y) {
    // The ramp reaches at most 60 + 89 + 39 = 188 and the disc is 200. With noise of 0 to 8 the
    // content stays below 209, clear of the clamp.
    int v = 60 + (x * 90) / w + (y * 40) / h;
    if ((x - w / 2) * (x - w / 2) + (y - h / 3) * (y - h / 3) < (h / 4) * (h / 4)) v = 200;
    return std::min(255, v + r[static_cast<size_t>(y) * w + x] % 9);
  });
}

// Owns an image of the guarded heap, with typed rows.
struct Owned : ryxtest::OwnedImage {
  using OwnedImage::OwnedImage;
  template <typename T>
  T* row(int y) {
    // T has to match the format the image was made with; nothing checks it here.
    return reinterpret_cast<T*>(Row(0, y));
  }
};

// ============================================================ oracle
// Brute-force model of the fixed-point form, written from its definition.
namespace ref {

// The two ends differ: above the top the edge row is skipped, below the bottom it is repeated.
// With h = 24, row -1 reads 1 but row 24 reads 23. It folds once only, so the reach must stay
// smaller than the height.
int MeanRow(int i, int h) { return i < 0 ? -i : (i >= h ? 2 * h - 1 - i : i); }
// Skips the edge at both ends: with w = 32, column -1 reads 1 and column 32 reads 30. The colour
// and float models use it for rows as well.
int MirrorCol(int i, int w) { return i < 0 ? -i : (i >= w ? 2 * w - 2 - i : i); }

using Grid = std::vector<std::vector<int64_t>>;

// 64-bit cells keep the window sums and products below from overflowing.
Grid FromPlane(const KImage& im) {
  Grid g(im.height, std::vector<int64_t>(im.width));
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) g[y][x] = im.data[0][static_cast<size_t>(y) * im.stride[0] + x];
  return g;
}

// Passing a grid of ones as b turns the sum of products into a plain sum, so one routine serves
// both kinds of mean.
int64_t WindowSum(const Grid& a, const Grid& b, int U, int x, int y) {
  const int h = static_cast<int>(a.size()), w = static_cast<int>(a[0].size());
  int64_t s = 0;
  for (int dy = -U; dy <= U; ++dy)
    for (int dx = -U; dx <= U; ++dx) {
      const int yy = MeanRow(y + dy, h), xx = MirrorCol(x + dx, w);
      s += a[yy][xx] * b[yy][xx];
    }
  return s;
}

// Q7 means of a and of a * b.
Grid Mean(const Grid& a, int U) {
  const Grid one(a.size(), std::vector<int64_t>(a[0].size(), 1));
  // T is 2^22 / k^2 cut to an integer, and the shift by 15 leaves 7 fraction bits. For U = 1, T is
  // 466033; nine pixels of 10 give (90 * 466033 + 16384) >> 15 = 1280, which is 10 * 128.
  const int64_t k = 2 * U + 1, T = (int64_t{1} << 22) / (k * k);
  Grid m = a;
  for (size_t y = 0; y < a.size(); ++y)
    for (size_t x = 0; x < a[0].size(); ++x)
      m[y][x] = std::min<int64_t>((WindowSum(a, one, U, static_cast<int>(x), static_cast<int>(y)) * T + 16384) >> 15,
                                  65535);
  return m;
}
Grid MeanProduct(const Grid& a, const Grid& b, int U) {
  // The same truncated T, but the product mean is large enough for the lost fraction to show. At U
  // = 1 a constant 255 gives 8323186, where 65025 * 128 is 8323200.
  const int64_t k = 2 * U + 1, T = (int64_t{1} << 22) / (k * k);
  Grid m = a;
  for (size_t y = 0; y < a.size(); ++y)
    for (size_t x = 0; x < a[0].size(); ++x)
      m[y][x] = (WindowSum(a, b, U, static_cast<int>(x), static_cast<int>(y)) * T * 128 + (1 << 21)) >> 22;
  return m;
}

int16_t Sat16(int64_t v) { return static_cast<int16_t>(std::min<int64_t>(32767, std::max<int64_t>(-32768, v))); }
// Truncates toward zero after holding the range, since converting an out-of-range float to an
// integer is undefined. Callers add 0.5 first, so 1.6 becomes 2, but -1.2 becomes -0.7 and then 0.
// NaN gives 0.
int16_t ToS16(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

// Signed box mean with replicated edges, rounded half away from zero.
Grid BoxBlurS16(const Grid& a, int r) {
  const int h = static_cast<int>(a.size()), w = static_cast<int>(a[0].size());
  // The magnitude is rounded and the sign put back afterwards, so S and -S give opposite results:
  // at r = 1 a sum of -14 gives 14 / 9, rounded to 2, and then -2. r = 0 returns the input.
  const uint64_t k = 2 * r + 1, Q = (uint64_t{1} << 31) / (k * k);
  Grid o = a;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t s = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) s += a[std::clamp(y + dy, 0, h - 1)][std::clamp(x + dx, 0, w - 1)];
      const int64_t m = static_cast<int64_t>((static_cast<uint64_t>(std::llabs(s)) * Q + (1u << 30)) >> 31);
      o[y][x] = s < 0 ? -m : m;
    }
  return o;
}

// Enlargement by 4: output i sits at (i + 0.5) / 4 - 0.5 on the coarse axis,
// the edge repeated, weights in eighths.
Grid UpX4(const Grid& a) {
  const int h = static_cast<int>(a.size()), w = static_cast<int>(a[0].size());
  auto tap = [](int i, int n, int* i0, int* w1) {
    const int num = 2 * i + 1 - 4;  // 8 * position
    // Integer division rounds toward zero, so negative numerators are shifted by 7 first to get
    // the floor. Output 0 has num = -3, hence f = -1 and w1 = 5; output 2 has num = 1, hence f = 0
    // and weights 7:1.
    const int f = (num >= 0 ? num : num - 7) / 8;
    *w1 = num - 8 * f;
    *i0 = f;
    (void)n;
  };
  // Columns are enlarged and rounded before rows. Swapping the passes would round at other places
  // and lose exact equality with the filter.
  Grid cols(h, std::vector<int64_t>(4 * w));
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 4 * w; ++i) {
      int f, w1;
      tap(i, w, &f, &w1);
      const int64_t x0 = a[y][std::clamp(f, 0, w - 1)], x1 = a[y][std::clamp(f + 1, 0, w - 1)];
      // f can be -1 or the last index, so both taps are clamped; there they meet on the same pixel
      // and return it unchanged.
      cols[y][i] = Sat16(((8 - w1) * x0 + w1 * x1 + 4) >> 3);
    }
  Grid o(4 * h, std::vector<int64_t>(4 * w));
  for (int j = 0; j < 4 * h; ++j) {
    int f, w1;
    tap(j, h, &f, &w1);
    for (int i = 0; i < 4 * w; ++i) {
      const int64_t y0 = cols[std::clamp(f, 0, h - 1)][i], y1 = cols[std::clamp(f + 1, 0, h - 1)][i];
      o[j][i] = Sat16(((8 - w1) * y0 + w1 * y1 + 4) >> 3);
    }
  }
  return o;
}

// Q8 bilinear tap of destination index i (source n, destination m).
void Tap(int n, int m, int i, int* i0, int* w0) {
  // Evaluated in single precision and in this order, because the last bit can move a weight by one
  // step. For 4 to 8 pixels, index 1 gives e = 0.25, so it takes pixel 0 with weight 192 of 256.
  const float e = static_cast<float>(n) / static_cast<float>(m) * (static_cast<float>(i) + 0.5f) - 0.5f;
  const int f = static_cast<int>(std::floor(e));
  // At the far end the pair is moved back to n - 2 with weight 0, so i0 + 1 stays inside and
  // supplies the whole value. This needs n to be at least 2.
  if (f < 0) {
    *i0 = 0;
    *w0 = 256;
  } else if (f >= n - 1) {
    *i0 = n - 2;
    *w0 = 0;
  } else {
    *i0 = f;
    *w0 = static_cast<int>(std::floor((static_cast<float>(f) - e + 1.0f) * 256.0f));
  }
}

// The float form's taps: weight f - e + 1 unquantised.
void TapF(int n, int m, int i, int* i0, double* w0) {
  // The position is still computed in single precision, as in Tap; only the final rounding of the
  // weight down to 1/256 is left out.
  const float e = static_cast<float>(n) / static_cast<float>(m) * (static_cast<float>(i) + 0.5f) - 0.5f;
  const int f = static_cast<int>(std::floor(e));
  if (f < 0) {
    *i0 = 0;
    *w0 = 1.0;
  } else if (f >= n - 1) {
    *i0 = n - 2;
    *w0 = 0.0;
  } else {
    *i0 = f;
    *w0 = static_cast<double>(static_cast<float>(f) - e + 1.0f);
  }
}

Grid ResizeQ8(const Grid& a, int W, int H) {
  const int h = static_cast<int>(a.size()), w = static_cast<int>(a[0].size());
  Grid cols(h, std::vector<int64_t>(W));
  // The column pass runs first and is rounded to whole values before the row pass reads it. Only
  // the second pass saturates to 16 bits.
  for (int x = 0; x < W; ++x) {
    int i0, w0;
    Tap(w, W, x, &i0, &w0);
    for (int y = 0; y < h; ++y) cols[y][x] = (w0 * a[y][i0] + (256 - w0) * a[y][i0 + 1] + 128) >> 8;
  }
  Grid o(H, std::vector<int64_t>(W));
  for (int y = 0; y < H; ++y) {
    int j0, w0;
    Tap(h, H, y, &j0, &w0);
    for (int x = 0; x < W; ++x) o[y][x] = Sat16((w0 * cols[j0][x] + (256 - w0) * cols[j0 + 1][x] + 128) >> 8);
  }
  return o;
}

// Uses ryxResize itself, so on the s = 2 path the oracle checks the fit and the output step but
// takes the enlargement from the library. Values must already fit in signed 16 bits.
Grid ResizeLibrary(const Grid& a, int W, int H) {
  const int h = static_cast<int>(a.size()), w = static_cast<int>(a[0].size());
  Owned s(w, h, RYX_S16), d(W, H, RYX_S16);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.row<int16_t>(y)[x] = static_cast<int16_t>(a[y][x]);
  EXPECT_EQ(0, ryxResize(&s.im, &d.im, 2));
  Grid o(H, std::vector<int64_t>(W));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) o[y][x] = d.row<int16_t>(y)[x];
  return o;
}

Grid Coarse(const KImage& full, int wc, int hc) {
  Owned c(wc, hc, RYX_GRAY);
  // A copied descriptor with the format set to gray: the pixels are shared, and the caller's image
  // keeps its own code.
  KImage v = full;
  v.format = RYX_GRAY;
  EXPECT_EQ(0, ryxResize(&v, &c.im, 2));
  return FromPlane(c.im);
}

// The whole fixed-point form; q receives the covered area only.
void Fixed(const KImage& guide, const KImage& p, Plane& q, int r, int s, float epsScaled, bool self) {
  // Sizes round down: a width of 201 at s = 2 gives 100 coarse columns. r = 10 and s = 4 give R' =
  // 2 and U = 1, a coarse window of 3 x 3.
  const int W = guide.width, H = guide.height, wc = W / s, hc = H / s, U = (r / s) / 2;
  const Grid C = Coarse(guide, wc, hc);
  // In self-guided mode the input is never read. p's statistics become the guide's own, so
  // covariance equals variance.
  const Grid D = self ? C : Coarse(p, wc, hc);
  const Grid mI = Mean(C, U), mII = MeanProduct(C, C, U), mP = Mean(D, U), mIP = MeanProduct(C, D, U);
  Grid A(hc, std::vector<int64_t>(wc)), B = A;
  // Puts eps on the Q7 scale of the variance: 0.001 * 65025 * 128 = 8323.2, the figure used in the
  // kernel tests.
  const float epsTerm = epsScaled * 128.0f;
  for (int y = 0; y < hc; ++y)
    for (int x = 0; x < wc; ++x) {
      const uint32_t i = static_cast<uint32_t>(mI[y][x]), pp = static_cast<uint32_t>(mP[y][x]);
      // Subtracts in unsigned arithmetic and then reinterprets, so a mean square just below the
      // squared mean comes out as a small negative variance instead of a huge positive one.
      const int32_t var = static_cast<int32_t>(static_cast<uint32_t>(mII[y][x]) - ((i * i + 64) >> 7));
      const int32_t cov = static_cast<int32_t>(static_cast<uint32_t>(mIP[y][x]) - ((i * pp + 64) >> 7));
      const float den = static_cast<float>(var) + epsTerm, num = static_cast<float>(cov) * 2048.0f;
      float ah = 0.0f;
      // Whole groups of four columns use the refined reciprocal and the remainder divides. With 90
      // coarse columns, 0 to 87 are estimated and 88 and 89 divided. The oracle has to follow this
      // split because the two can differ in the last bit.
      if (den > 0.0f) ah = x < (wc & ~3) ? num * ryxgf::recipRefined(den) : num / den;
      A[y][x] = ToS16(ah + 0.5f);
      // pp and i are Q7 and the slope is Q11, so dividing by 2^18 brings the offset to whole pixel
      // values. It uses ah before rounding, not the stored A.
      B[y][x] = ToS16((static_cast<float>(pp) * 2048.0f - ah * static_cast<float>(i)) / 262144.0f + 0.5f);
    }
  // Self-guided mode skips this smoothing of the coefficients.
  if (!self) {
    A = BoxBlurS16(A, U);
    B = BoxBlurS16(B, U);
  }
  Grid Af, Bf;
  // Chooses the enlargement in the filter's own order: s = 2, then the fixed x4 weights when both
  // sides divide by 4, then the general Q8 tables. 360 x 270 at s = 4 takes the last, since 270
  // leaves a remainder of 2.
  if (s == 2) {
    Af = ResizeLibrary(A, 2 * wc, 2 * hc);
    Bf = ResizeLibrary(B, 2 * wc, 2 * hc);
  } else if (s == 4 && W % 4 == 0 && H % 4 == 0) {
    Af = UpX4(A);
    Bf = UpX4(B);
  } else {
    Af = ResizeQ8(A, W, H);
    Bf = ResizeQ8(B, W, H);
  }
  // Runs over the enlarged grid, not the image. At s = 2 a 201-wide image is covered only up to
  // column 199, and the caller fills in the rest.
  for (size_t y = 0; y < Af.size(); ++y)
    for (size_t x = 0; x < Af[0].size(); ++x) {
      // The Q11 product is rounded on its own before the whole-valued offset is added, and the sum
      // is clamped last.
      const int64_t I = guide.data[0][y * guide.stride[0] + x];
      q.at(static_cast<int>(x), static_cast<int>(y)) =
          static_cast<uint8_t>(std::clamp<int64_t>(Bf[y][x] + ((Af[y][x] * I + 1024) >> 11), 0, 255));
    }
}

}  // namespace ref

::testing::AssertionResult SamePixels(const Plane& a, const Plane& b) {
  // Takes the size from a and stops at the first difference, so b has to be at least as large.
  for (int y = 0; y < a.im.height; ++y)
    for (int x = 0; x < a.im.width; ++x)
      if (a.at(x, y) != b.at(x, y))
        return ::testing::AssertionFailure() << "(" << x << "," << y << "): " << int(a.at(x, y)) << " vs "
                                             << int(b.at(x, y));
  return ::testing::AssertionSuccess();
}

struct Size {
  int w, h;
};

// ============================================================ reciprocal
TEST(GuidedReciprocal, EstimateFollowsTheInstructionDefinition) {
  struct Case {
    float in, out;
  };
  const Case cases[] = {
      {1.0f, 0.998046875f},
      {2.0f, 0.4990234375f},
      {-1.0f, -0.998046875f},
      {1.5f, 0.666015625f},
      {3.0f, 0.3330078125f},
      {8323.2f, std::ldexp(0.982421875f, -13)},
      {std::ldexp(1.0f, 127), std::ldexp(0.998046875f, -127)},  // subnormal result
      {std::ldexp(1.0f, -127), std::ldexp(0.998046875f, 127)},  // subnormal input
  };
  // Compared for exact equality: the expected values are short binary fractions that a float holds
  // without rounding.
  for (const Case& c : cases) EXPECT_EQ(c.out, ryxgf::recipEstimate(c.in)) << c.in;
  EXPECT_EQ(INFINITY, ryxgf::recipEstimate(0.0f));
  // The sign of zero carries over to the infinity. The next check takes 2^-130, whose reciprocal
  // is too large for a float and becomes infinity too.
  EXPECT_EQ(-INFINITY, ryxgf::recipEstimate(-0.0f));
  EXPECT_EQ(INFINITY, ryxgf::recipEstimate(std::ldexp(1.0f, -130)));
  EXPECT_EQ(0.0f, ryxgf::recipEstimate(INFINITY));
  // -infinity gives a negative zero, which compares equal to 0, so the sign bit is read instead.
  EXPECT_TRUE(std::signbit(ryxgf::recipEstimate(-INFINITY)));
  EXPECT_TRUE(std::isnan(ryxgf::recipEstimate(NAN)));
  // Two refinement steps bring the 8-bit estimate to single precision.
  for (float d : {1.0f, 3.0f, 7.77f, 8323.2f, 65025.0f * 128.0f, 1e-20f, 1e20f})
    EXPECT_NEAR(1.0, ryxgf::recipRefined(d) * static_cast<double>(d), 4e-7) << d;
}

TEST(GuidedTwin, EstimateAndStepMatchTheHardware) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::mt19937 rng(7);
  // Zeros, infinities, the smallest subnormal and values on either side of range boundaries, which
  // 100000 random patterns would seldom hit.
  std::vector<uint32_t> bits = {0u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x00000001u, 0x001FFFFFu, 0x00200000u,
                                0x00400000u, 0x007FFFFFu, 0x7F7FFFFFu, 0x7E800000u, 0x7E7FFFFFu, 0x3F800000u};
  for (int i = 0; i < 100000; ++i) bits.push_back(rng());
  for (uint32_t b : bits) {
    float x;
    std::memcpy(&x, &b, 4);
    const float hw = vgetq_lane_f32(vrecpeq_f32(vdupq_n_f32(x)), 0);
    const float sw = ryxgf::recipEstimate(x);
    // NaN is checked only for being NaN; its payload bits are not compared.
    if (std::isnan(x)) {
      EXPECT_TRUE(std::isnan(sw));
      continue;
    }
    uint32_t hb, sb;
    std::memcpy(&hb, &hw, 4);
    std::memcpy(&sb, &sw, 4);
    // Compares bit patterns, since == would accept 0 for -0.
    ASSERT_EQ(hb, sb) << std::hex << b;
    // The refinement step is compared for finite pairs only; zero times infinity has no ordinary
    // product.
    if (!std::isfinite(x) || !std::isfinite(hw)) continue;
    const float step = vgetq_lane_f32(vrecpsq_f32(vdupq_n_f32(x), vdupq_n_f32(hw)), 0);
    ASSERT_EQ(step, ryxgf::recipStep(x, hw)) << std::hex << b;
  }
#endif
}

// ============================================================ box means
struct MeanCase {
  int w, h, U, rowStart, rowEnd;
};

TEST(GuidedBoxMean, MeansAndProductMeansMatchWindowSums) {
  // The last two numbers are the row band. U = 0 is a window of one pixel, and {50, 25, 1, 20, 25}
  // is a band that ends on the bottom edge, where rows repeat.
  const MeanCase cases[] = {{90, 67, 1, 0, 67}, {33, 24, 1, 0, 24}, {41, 30, 2, 0, 30},
                            {64, 40, 3, 5, 31}, {32, 26, 0, 0, 26}, {50, 25, 1, 20, 25}};
  for (const MeanCase& c : cases) {
    const Plane x = Noise(c.w, c.h, 11 + c.w), y = Noise(c.w, c.h, 12 + c.h);
    Owned m(c.w, c.h, RYX_U16), mp(c.w, c.h, RYX_U32);
    for (int r = 0; r < c.h; ++r) {
      // 0xBEEF is 48879. The largest Q7 mean is 255 * 128 = 32640, so this marker cannot be
      // mistaken for a written mean, and rows outside the band must still hold it.
      std::fill_n(m.row<uint16_t>(r), c.w, 0xBEEF);
      std::fill_n(mp.row<uint32_t>(r), c.w, 0xBEEFu);
    }
    ASSERT_EQ(0, ryxGuidedBoxMean_u8(&x.im, &m.im, c.U, c.rowStart, c.rowEnd));
    ASSERT_EQ(0, ryxGuidedBoxMeanProduct_u8(&x.im, &y.im, &mp.im, c.U, c.rowStart, c.rowEnd));
    const ref::Grid gx = ref::FromPlane(x.im), gy = ref::FromPlane(y.im);
    const ref::Grid em = ref::Mean(gx, c.U), ep = ref::MeanProduct(gx, gy, c.U);
    for (int r = 0; r < c.h; ++r)
      for (int col = 0; col < c.w; ++col) {
        const bool inBand = r >= c.rowStart && r < c.rowEnd;
        ASSERT_EQ(inBand ? em[r][col] : 0xBEEF, m.row<uint16_t>(r)[col]) << c.w << "x" << c.h << " " << col << "," << r;
        ASSERT_EQ(inBand ? ep[r][col] : 0xBEEFu, mp.row<uint32_t>(r)[col]) << col << "," << r;
      }
  }
}

TEST(GuidedBoxMean, TopMirrorsWithoutTheEdgeBottomRepeatsIt) {
  // Rows of 10 * y: the top window takes rows 1, 0, 1, the bottom one rows
  // h - 2, h - 1, h - 1.
  const int w = 32, h = 24;
  const Plane ramp = Filled(w, h, [](int, int y) { return 10 * y; });
  Owned m(w, h, RYX_U16);
  ASSERT_EQ(0, ryxGuidedBoxMean_u8(&ramp.im, &m.im, 1, 0, h));
  // The same constant as ref::Mean uses for U = 1. For the top row S = 3 * 20 = 60, a mean of 6.67
  // that is stored as 853. Mirroring the bottom like the top would read rows 22, 23, 22 and change
  // the second expectation.
  const uint32_t T = (1u << 22) / 9;
  auto q7 = [&](uint32_t S) { return static_cast<uint16_t>((static_cast<uint64_t>(S) * T + 16384) >> 15); };
  EXPECT_EQ(q7(3 * (10 + 0 + 10)), m.row<uint16_t>(0)[5]);
  EXPECT_EQ(q7(3 * (10 * 22 + 10 * 23 + 10 * 23)), m.row<uint16_t>(h - 1)[5]);
  EXPECT_EQ(q7(3 * (10 * 9 + 10 * 10 + 10 * 11)), m.row<uint16_t>(10)[5]);
}

TEST(GuidedBoxMean, StatusTable) {
  const Plane g = Noise(40, 30, 3);
  Owned u16(40, 30, RYX_U16), u32(40, 30, RYX_U32), small(31, 30, RYX_U16);
  // One below the accepted size each: 31 columns and 23 rows are refused, while 32 x 24 works in
  // the ramp test above.
  const Plane narrow = Noise(31, 30, 4), low = Noise(40, 23, 5);
  Owned u16low(40, 23, RYX_U16), u32n(31, 30, RYX_U32);
  EXPECT_EQ(4, ryxGuidedBoxMean_u8(&narrow.im, &small.im, 1, 0, 30));
  EXPECT_EQ(4, ryxGuidedBoxMean_u8(&low.im, &u16low.im, 1, 0, 23));
  // A band of 3 rows equals the 3-row window and is refused; 4 rows are enough.
  EXPECT_EQ(4, ryxGuidedBoxMean_u8(&g.im, &u16.im, 1, 0, 3));  // rows not more than the window
  EXPECT_EQ(0, ryxGuidedBoxMean_u8(&g.im, &u16.im, 1, 0, 4));
  // The two functions answer a wrong output format differently: 4 here, 3 from the product form
  // below.
  EXPECT_EQ(4, ryxGuidedBoxMean_u8(&g.im, &u32.im, 1, 0, 30));  // output code
  EXPECT_EQ(3, ryxGuidedBoxMean_u8(nullptr, &u16.im, 1, 0, 30));
  EXPECT_EQ(3, ryxGuidedBoxMean_u8(&g.im, &u16.im, 1, 0, 31));
  EXPECT_EQ(3, ryxGuidedBoxMeanProduct_u8(&g.im, &g.im, &u16.im, 1, 0, 30));  // output code
  EXPECT_EQ(3, ryxGuidedBoxMeanProduct_u8(&g.im, &narrow.im, &u32.im, 1, 0, 30));
  EXPECT_EQ(4, ryxGuidedBoxMeanProduct_u8(&narrow.im, &narrow.im, &u32n.im, 1, 0, 30));
  // Makes the first allocation fail. The setting outlives the call, so it has to be reset before
  // the next test allocates.
  ryxTestSetAllocFailure(1);
  {
    ryxtest::LogCapture cap;
    EXPECT_EQ(5, ryxGuidedBoxMeanProduct_u8(&g.im, &g.im, &u32.im, 1, 0, 30));
    // A failed allocation in this helper is reported with two lines, first the pointer and then
    // the status.
    ASSERT_EQ(2u, cap.lines().size());
    EXPECT_NE(std::string::npos, cap.lines()[0].text.find("ptr=")) << cap.lines()[0].text;
    EXPECT_NE(std::string::npos, cap.lines()[1].text.find("ret=5")) << cap.lines()[1].text;
  }
  ryxTestResetAllocFailure();
}

// ============================================================ resampling
TEST(GuidedResample, CoefficientTableTakesTheFarEdgePixel) {
  std::vector<int16_t> cw(16), rw(16);
  std::vector<int32_t> ci(8), ri(8);
  // The table only points into the vectors, which have to outlive it. Weights come in pairs per
  // output index, so cw[2 * i] and cw[2 * i + 1] belong to index ci[i].
  StruGuidedCoeff t{cw.data(), ci.data(), rw.data(), ri.data()};
  ryxGuidedCoeffTable(4, 3, 8, 5, &t);
  // Columns 4 -> 8: e = i / 2 - 0.25.
  const int expIdx[8] = {0, 0, 0, 1, 1, 2, 2, 2};
  // Index 7 lies at e = 3.25, beyond the last pair start, so it takes index 2 with weight 0, which
  // means pixel 3 alone. Index 6 at e = 2.75 keeps (2 - 2.75 + 1) * 256 = 64.
  const int expW0[8] = {256, 192, 64, 192, 64, 192, 64, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(expIdx[i], ci[i]) << i;
    EXPECT_EQ(expW0[i], cw[2 * i]) << i;
    EXPECT_EQ(256, cw[2 * i] + cw[2 * i + 1]) << i;
  }
  // Rows 3 -> 5: e = 0.6 (i + 0.5) - 0.5; the last row lands on source row 2.
  EXPECT_EQ(0, ri[0]);
  EXPECT_EQ(256, rw[0]);
  // Row 4 lies at 0.6 * 4.5 - 0.5 = 2.2, so it uses the pair starting at row 1 with weights 0 and
  // 256.
  EXPECT_EQ(1, ri[4]);
  EXPECT_EQ(0, rw[8]);
  EXPECT_EQ(256, rw[9]);
}

TEST(GuidedResample, PlanesMatchTheTablesAndCopyAtEqualSize) {
  const int sw = 23, sh = 17;
  std::mt19937 rng(5);
  std::vector<int16_t> a(static_cast<size_t>(sw) * sh), b(a.size());
  // Plane a spans the full signed range and b only 0 to 3999, so results that landed in the wrong
  // plane would stand out.
  for (auto& v : a) v = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
  for (auto& v : b) v = static_cast<int16_t>(rng() % 4000);
  ref::Grid ga(sh, std::vector<int64_t>(sw)), gb = ga;
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      ga[y][x] = a[static_cast<size_t>(y) * sw + x];
      gb[y][x] = b[static_cast<size_t>(y) * sw + x];
    }
  // Enlarging both ways by 4, widening while reducing the height, and equal size.
  for (Size d : {Size{92, 68}, Size{50, 9}, Size{sw, sh}}) {
    const int ds = d.w + 3;
    std::vector<int16_t> oa(static_cast<size_t>(ds) * d.h), ob(oa.size());
    const int16_t* src[2] = {a.data(), b.data()};
    int16_t* dst[2] = {oa.data(), ob.data()};
    // Sizes are in pixels and strides in bytes, hence the factor 2. The destination rows are three
    // values longer than needed, so a stride taken from the width would shift the rows.
    ASSERT_EQ(0, ryxGuidedResizePlanes_s16(src, 2, dst, sw, sh, sw * 2, d.w, d.h, ds * 2));
    const ref::Grid ea = d.w == sw ? ga : ref::ResizeQ8(ga, d.w, d.h);
    const ref::Grid eb = d.w == sw ? gb : ref::ResizeQ8(gb, d.w, d.h);
    for (int y = 0; y < d.h; ++y)
      for (int x = 0; x < d.w; ++x) {
        ASSERT_EQ(ea[y][x], oa[static_cast<size_t>(y) * ds + x]) << d.w << " " << x << "," << y;
        ASSERT_EQ(eb[y][x], ob[static_cast<size_t>(y) * ds + x]) << d.w << " " << x << "," << y;
      }
  }
}

TEST(GuidedResample, X4WeightsAreThreeFiveOneSeven) {
  // Ends with both extremes of the type side by side, where a 16-bit intermediate would overflow.
  const int16_t s[5] = {0, 800, -800, 32767, -32768};
  int16_t d[20];
  ryxgf::interpX4Line(s, 5, d);
  ref::Grid g(1, std::vector<int64_t>(s, s + 5));
  // UpX4 works in both directions. With three equal rows the vertical pass returns its input, (8v
  // + 4) >> 3 = v, so any output row shows the column pass alone.
  const ref::Grid e = ref::UpX4(ref::Grid{g[0], g[0], g[0]});  // three equal rows: columns only
  for (int i = 0; i < 20; ++i) EXPECT_EQ(e[5][i], d[i]) << i;
  // Written out: between 0 and 800 the four outputs sit at 1/8, 3/8, 5/8, 7/8.
  EXPECT_EQ(0, d[0]);
  EXPECT_EQ(0, d[1]);
  // Output 2 has weights 7:1, so (7 * 0 + 1 * 800 + 4) >> 3 = 100. Outputs 0 and 1 lie left of the
  // first pixel centre and repeat it.
  EXPECT_EQ(100, d[2]);   // 7:1
  EXPECT_EQ(300, d[3]);   // 5:3
  EXPECT_EQ(500, d[4]);   // 3:5
  EXPECT_EQ(700, d[5]);   // 1:7
  EXPECT_EQ(-32768, d[19]);  // edge repeated
  int16_t r0[3] = {0, 8, 16}, r1[3] = {800, 808, 816}, r2[3] = {-800, 0, 800};
  int16_t o[4][3];
  int16_t* outs[4] = {o[0], o[1], o[2], o[3]};
  // Makes the four output rows around r1: two between r0 and r1, then two between r1 and r2. The
  // first value of the third row is (7 * 800 - 800 + 4) >> 3 = 600.
  ryxgf::interpX4Rows(r0, r1, r2, 3, outs);
  EXPECT_EQ(500, o[0][0]);
  EXPECT_EQ(700, o[1][0]);
  EXPECT_EQ(600, o[2][0]);
  EXPECT_EQ(200, o[3][0]);
}

// ============================================================ whole filter
struct FilterCase {
  int w, h, r, s;
  bool inPlace;
};

TEST(GuidedFixed, MatchesTheOracleOnEveryPath) {
  std::vector<FilterCase> cases;
  // In place here means that input and output are the same image; the guide is still a separate
  // copy with the same content.
  for (const auto& sz : ryxtest::kDepthSizes) cases.push_back({sz.w, sz.h, 10, 4, true});  // the depth filter's call
  cases.push_back({360, 270, 10, 4, false});
  cases.push_back({432, 200, 12, 4, false});  // x4 path, U = 1 with R' = 3
  cases.push_back({201, 97, 8, 2, false});    // s = 2, odd sizes
  cases.push_back({200, 120, 9, 3, false});   // general path
  cases.push_back({256, 192, 20, 4, false});  // U = 2
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " r" << c.r << " s" << c.s);
    const Plane guide = DepthLike(c.w, c.h, 21 + c.w);
    const Plane p = c.inPlace ? guide : Noise(c.w, c.h, 22 + c.h);
    Plane q = c.inPlace ? guide : Noise(c.w, c.h, 23);
    // Starts as a copy of q, so pixels the oracle does not cover are expected to hold whatever the
    // output held before.
    Plane expect = q;
    ref::Fixed(guide.im, p.im, expect, c.r, c.s, 0.001f * 65025.0f, false);
    // 201 x 97 at s = 2 yields 200 x 96 enlarged pixels. The filter fills the last column and row
    // from p, not from q's old content.
    if (c.s == 2 && !c.inPlace) {
      // The column and row without coefficients keep the input.
      for (int y = 0; y < c.h; ++y) expect.at(c.w - 1, y) = p.at(c.w - 1, y);
      for (int x = 0; x < c.w; ++x) expect.at(x, c.h - 1) = p.at(x, c.h - 1);
    }
    KImage* pin = c.inPlace ? &q.im : const_cast<KImage*>(&p.im);
    ASSERT_EQ(0, ryxFastGuidedFilter(&guide.im, pin, &q.im, c.r, c.s, 0, 0.001f));
    EXPECT_TRUE(SamePixels(expect, q));
    EXPECT_TRUE(q.PaddingIntact());
  }
}

TEST(GuidedFixed, SelfGuidedModeMatchesTheOracle) {
  for (Size sz : {Size{420, 236}, Size{360, 270}}) {
    const Plane guide = DepthLike(sz.w, sz.h, 3);
    // Differs from the guide on purpose of the check: mode 2 must give the result for p = guide,
    // so any use of this plane would change pixels.
    const Plane ignored = Noise(sz.w, sz.h, 4);
    Plane q(sz.w, sz.h), expect(sz.w, sz.h);
    ref::Fixed(guide.im, guide.im, expect, 10, 4, 0.001f * 65025.0f, true);
    ASSERT_EQ(0, ryxFastGuidedFilter(&guide.im, &ignored.im, &q.im, 10, 4, 2, 0.001f));
    EXPECT_TRUE(SamePixels(expect, q));
  }
}

TEST(GuidedFixed, ConstantInputStaysConstant) {
  for (const auto& sz : ryxtest::kDepthSizes)
    for (int v : {0, 1, 128, 254, 255}) {
      Plane q = Filled(sz.w, sz.h, [v](int, int) { return v; });
      const Plane guide = q;
      ASSERT_EQ(0, ryxFastGuidedFilter(&guide.im, &q.im, &q.im, 10, 4, 0, 0.001f));
      for (uint8_t px : q.Pixels()) ASSERT_EQ(v, px) << sz.w << "x" << sz.h;
    }
}

TEST(GuidedFixed, FlatGuideGivesTheSmoothedInputWhateverItsValue) {
  // The truncated Q7 reciprocal leaves var and cov a few units off zero, so
  // the slope is at most one Q11 step and moves b by a fraction only.
  const Plane p = Filled(420, 236, [](int x, int y) { return 40 + x / 4 + y / 8; });
  std::vector<uint8_t> first;
  // For the guide value 255 the product mean is 8323186 and the squared mean 8323200, so var is
  // -14. eps adds 8323.2, which keeps the denominator positive and the slope close to 0.
  for (int g : {0, 77, 200, 255}) {
    const Plane guide = Filled(420, 236, [g](int, int) { return g; });
    Plane q(420, 236);
    ASSERT_EQ(0, ryxFastGuidedFilter(&guide.im, &p.im, &q.im, 10, 4, 0, 0.001f));
    const std::vector<uint8_t> px = q.Pixels();
    // The result for guide 0 becomes the reference for the other guide values.
    if (first.empty()) first = px;
    for (size_t i = 0; i < px.size(); ++i) ASSERT_NEAR(first[i], px[i], 1) << "guide " << g << " at " << i;
    // Checks only points at least 16 pixels from the sides, where windows and enlargement do not
    // reach the mirrored borders and smoothing a ramp gives the ramp back.
    for (int y = 16; y < 220; y += 7)
      for (int x = 16; x < 404; x += 5) ASSERT_NEAR(p.at(x, y), q.at(x, y), 2) << x << "," << y;
  }
}

TEST(GuidedFixed, ZeroEpsOnTextureReproducesTheGuide) {
  for (Size sz : {Size{432, 200}, Size{360, 270}}) {
    const Plane tex = Noise(sz.w, sz.h, 9);
    Plane q(sz.w, sz.h);
    // With p equal to the guide and eps 0, cov equals var, so the slope is 1 (2048 in Q11) and the
    // offset (P - I) is 0. Only rounding separates the output from the guide.
    ASSERT_EQ(0, ryxFastGuidedFilter(&tex.im, &tex.im, &q.im, 10, 4, 0, 0.0f));
    int worst = 0;
    for (int y = 0; y < sz.h; ++y)
      for (int x = 0; x < sz.w; ++x) worst = std::max(worst, std::abs(q.at(x, y) - tex.at(x, y)));
    EXPECT_LE(worst, 1);
  }
}

TEST(GuidedFixed, FallbacksCopyTheInput) {
  struct Case {
    int w, h, r, s;
  };
  // In order: R' = 1, a coarse grid of 7 rows, s of zero, a coarse width of 3 / 4 = 0, and a
  // negative s. All return 0 and copy p. A grid of 22 rows is instead refused with 4 in the next
  // test.
  const Case cases[] = {{360, 270, 4, 4}, {360, 28, 10, 4}, {360, 270, 10, 0}, {3, 270, 10, 4}, {360, 270, 10, -2}};
  for (const Case& c : cases) {
    const Plane p = Noise(c.w, c.h, 1), guide = Noise(c.w, c.h, 2);
    Plane q(c.w, c.h);
    EXPECT_EQ(0, ryxFastGuidedFilter(&guide.im, &p.im, &q.im, c.r, c.s, 0, 0.001f)) << c.w << " " << c.r << " " << c.s;
    EXPECT_EQ(p.Pixels(), q.Pixels());
    // In place the copy has to leave the image as it was, not fail because input and output are
    // one.
    Plane same = p;
    EXPECT_EQ(0, ryxFastGuidedFilter(&guide.im, &same.im, &same.im, c.r, c.s, 0, 0.001f));
    EXPECT_EQ(p.Pixels(), same.Pixels());
  }
  // The copy's own status is passed on: it refuses format 17.
  Plane p17(64, 64, 17), q17(64, 64, 17);
  const Plane guide = Noise(64, 64, 3);
  EXPECT_EQ(4, ryxFastGuidedFilter(&guide.im, &p17.im, &q17.im, 4, 4, 0, 0.001f));
}

TEST(GuidedFixed, RefusalsLeaveTheOutputAlone) {
  const Plane guide = Noise(360, 270, 1), p = Noise(360, 270, 2);
  Plane q = Noise(360, 270, 3);
  const std::vector<uint8_t> before = q.Pixels();
  Plane other(360, 269), shortStride(360, 270);
  // One byte short of the width of 360.
  shortStride.im.stride[0] = 359;
  const KImage noPlane = ryxtest::WithoutPlane(p.im);
  const KImage colour3 = ryxtest::WithFormat(guide.im, 3);
  // A width of 0 counts as nothing to do: status 0, with the output untouched.
  const KImage empty = ryxtest::WithSize(p.im, 0, p.im.height);
  // 120 / 4 = 30 and 88 / 4 = 22 fall below the 32 columns and 24 rows that the box means need, so
  // the status 4 comes from the coarse grid, not from the image size itself.
  const Plane narrowP = Noise(120, 270, 4), narrowG = Noise(120, 270, 5);
  Plane narrowQ(120, 270);
  const Plane lowP = Noise(360, 88, 4), lowG = Noise(360, 88, 5);
  Plane lowQ(360, 88);
  struct Case {
    const KImage *g, *p;
    KImage* q;
    int status;
  };
  const Case cases[] = {
      {nullptr, &p.im, &q.im, 3},         {&guide.im, nullptr, &q.im, 3},      {&guide.im, &p.im, nullptr, 3},
      {&guide.im, &noPlane, &q.im, 3},    {&guide.im, &other.im, &q.im, 3},    {&guide.im, &shortStride.im, &q.im, 3},
      {&colour3, &p.im, &q.im, 4},        {&guide.im, &empty, &q.im, 0},
      {&narrowG.im, &narrowP.im, &narrowQ.im, 4},  // coarse grid 30 wide
      {&lowG.im, &lowP.im, &lowQ.im, 4},           // coarse grid 22 high
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, ryxFastGuidedFilter(c.g, c.p, c.q, 10, 4, 0, 0.001f));
  EXPECT_EQ(before, q.Pixels());
  // These two outputs were never filled after construction, so all their pixels must still be
  // kCanary.
  EXPECT_EQ(std::vector<uint8_t>(120 * 270, kCanary), narrowQ.Pixels());
  EXPECT_EQ(std::vector<uint8_t>(360 * 88, kCanary), lowQ.Pixels());
}

// Every allocation of a call failing in turn: 5 with the output untouched,
// until the call needs no more allocations than that.
template <typename Call>
void EachAllocationFails(Call call, Plane& q) {
  // Taken before the loop, so a failed call that had already written part of q is caught. The
  // filter must therefore finish its allocations before it stores the first output pixel.
  const std::vector<uint8_t> before = q.Pixels();
  int n = 1;
  for (; n < 40; ++n) {
    // n is the number of the allocation to fail. Once n exceeds what the call uses, nothing fails,
    // the status is 0 and the loop ends.
    ryxTestSetAllocFailure(n);
    int st;
    {
      ryxtest::LogCapture quiet;
      st = call();
    }
    // Reset before the assertions, because a failing ASSERT returns from this function and would
    // leave the failure armed for other tests.
    ryxTestResetAllocFailure();
    if (st == 0) break;
    ASSERT_EQ(5, st) << "allocation " << n;
    ASSERT_EQ(before, q.Pixels()) << "allocation " << n;
  }
  // At least three different allocations must have failed in turn, and the call must have
  // succeeded before the limit of 40.
  EXPECT_GT(n, 3);
  EXPECT_LT(n, 40);
}

TEST(GuidedFixed, AllocationFailuresReportFive) {
  // One size for each enlargement: 420 x 236 divides by 4, 360 x 270 does not, and 201 x 97 uses s
  // = 2. The paths allocate different work buffers.
  for (FilterCase c : {FilterCase{420, 236, 10, 4, false}, FilterCase{360, 270, 10, 4, false},
                       FilterCase{201, 97, 8, 2, false}}) {
    const Plane guide = DepthLike(c.w, c.h, 1), p = Noise(c.w, c.h, 2);
    Plane q = Noise(c.w, c.h, 3);
    EachAllocationFails([&] { return ryxFastGuidedFilter(&guide.im, &p.im, &q.im, c.r, c.s, 0, 0.001f); }, q);
  }
}

TEST(GuidedFixed, MissingWorkImageIsLogged) {
  const Plane guide = DepthLike(420, 236, 1);
  Plane q = guide;
  ryxTestSetAllocFailure(1);
  ryxtest::LogCapture cap;
  EXPECT_EQ(5, ryxFastGuidedFilter(&guide.im, &q.im, &q.im, 10, 4, 0, 0.001f));
  ryxTestResetAllocFailure();
  // One line here, not the two that the box mean helpers write for their own failures.
  ASSERT_EQ(1u, cap.lines().size());
  EXPECT_NE(std::string::npos, cap.lines()[0].text.find("kuzoImage.data[0]=")) << cap.lines()[0].text;
  EXPECT_EQ(cap.lines()[0].text, cap.stdoutText());
}

// ============================================================ kernels
struct FitInputs {
  std::vector<uint16_t> mI, mP;
  std::vector<uint32_t> mII, mIP;
};

FitInputs RandomFit(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  FitInputs f;
  for (int i = 0; i < n; ++i) {
    // 32640 is 255 * 128, the largest possible Q7 mean, so the random means span the real range.
    const uint32_t I = rng() % 32641, P = rng() % 32641;
    f.mI.push_back(static_cast<uint16_t>(I));
    f.mP.push_back(static_cast<uint16_t>(P));
    // Around the products, so variances are small and sometimes negative.
    f.mII.push_back(static_cast<uint32_t>(std::max<int64_t>(0, (int64_t{I} * I >> 7) + int(rng() % 2001) - 1000)));
    f.mIP.push_back(static_cast<uint32_t>(std::max<int64_t>(0, (int64_t{I} * P >> 7) + int(rng() % 4001) - 2000)));
  }
  return f;
}

TEST(GuidedKernels, FitGivesZeroSlopeForNonPositiveDenominators) {
  // var = 0 and eps 0: a = 0 and b is the mean (no NaN).
  const uint16_t mI[5] = {128 * 50, 128 * 50, 128 * 50, 128 * 50, 0};
  const uint32_t mII[5] = {50u * 50 * 128, 50u * 50 * 128 - 3, 50u * 50 * 128, 50u * 50 * 128, 0};
  const uint16_t mP[5] = {128 * 90, 128 * 90, 128 * 90, 128 * 90, 128 * 7};
  const uint32_t mIP[5] = {50u * 90 * 128, 50u * 90 * 128 + 9, 50u * 90 * 128, 50u * 90 * 128, 0};
  int16_t a[5], b[5];
  ryxgf::fitRow_C(mI, mII, mP, mIP, a, b, 5, 0.0f);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(0, a[i]) << i;
    // With slope 0 the offset is just the mean of p: 90 * 128 or 7 * 128 in Q7, stored as 90 or 7.
    EXPECT_EQ(i == 4 ? 7 : 90, b[i]) << i;
  }
}

TEST(GuidedKernels, FitGroupsOfFourUseTheRefinedReciprocal) {
  // The same pixels divide exactly when they fall in the row's remainder;
  // the two agree to within one unit of a and b.
  const FitInputs f = RandomFit(7, 3);
  // Seven pixels make one group of four and a remainder of three. The second call passes only
  // those three, so they are a remainder there as well and must match exactly.
  int16_t a4[7], b4[7], a1[3], b1[3];
  ryxgf::fitRow_C(f.mI.data(), f.mII.data(), f.mP.data(), f.mIP.data(), a4, b4, 7, 8323.2f);
  ryxgf::fitRow_C(f.mI.data() + 4, f.mII.data() + 4, f.mP.data() + 4, f.mIP.data() + 4, a1, b1, 3, 8323.2f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a4[4 + i], a1[i]);  // the remainder of both calls divides exactly
    EXPECT_EQ(b4[4 + i], b1[i]);
  }
  for (int i = 0; i < 4; ++i) {
    const uint32_t I = f.mI[i], P = f.mP[i];
    const int32_t var = static_cast<int32_t>(f.mII[i] - ((I * I + 64) >> 7));
    const int32_t cov = static_cast<int32_t>(f.mIP[i] - ((I * P + 64) >> 7));
    // The slope in double precision, with no estimated reciprocal. A tolerance of one unit allows
    // for the estimate and for single-precision rounding.
    const double ah = 2048.0 * cov / (var + 8323.2);
    EXPECT_NEAR(std::trunc(ah + 0.5), a4[i], 1) << i;
    EXPECT_NEAR(std::trunc((P * 2048.0 - ah * I) / 262144 + 0.5), b4[i], 1) << i;
  }
}

TEST(GuidedTwin, KernelsMatchBitForBit) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  for (int n : ryxtest::TwinWidthsAnd({108, 120})) {
    // eps 0 lets zero and negative denominators through to the slope test, 8323.2 is the usual
    // setting, and 1e-30 is too small to change any nonzero variance.
    for (float eps : {0.0f, 8323.2f, 1e-30f}) {
      const FitInputs f = RandomFit(n, 100 + n);
      std::vector<int16_t> a0(n), b0(n), a1(n), b1(n);
      ryxgf::fitRow_C(f.mI.data(), f.mII.data(), f.mP.data(), f.mIP.data(), a0.data(), b0.data(), n, eps);
      ryxgf::fitRow_NEON(f.mI.data(), f.mII.data(), f.mP.data(), f.mIP.data(), a1.data(), b1.data(), n, eps);
      ASSERT_EQ(a0, a1) << n << " " << eps;
      ASSERT_EQ(b0, b1) << n << " " << eps;
    }
    std::mt19937 rng(n);
    std::vector<int16_t> a(n), b(n);
    std::vector<uint8_t> g(n), q0(n), q1(n);
    for (int i = 0; i < n; ++i) {
      a[i] = static_cast<int16_t>(rng());
      b[i] = static_cast<int16_t>(rng());
      g[i] = static_cast<uint8_t>(rng());
    }
    // Opposite extremes in one pixel put the saturation of the output kernels to the test.
    a[0] = -32768;
    b[0] = 32767;
    ryxgf::outputRow_C(a.data(), b.data(), g.data(), q0.data(), n);
    ryxgf::outputRow_NEON(a.data(), b.data(), g.data(), q1.data(), n);
    ASSERT_EQ(q0, q1) << n;
    std::vector<int32_t> sI(n), sII(n), sP(n), sIP(n);
    for (int i = 0; i < n; ++i) {
      // 1020 is the sum of four pixels of 255, so these are possible sums of a 2 x 2 window.
      // Squares divided by 4 plus a small excess keep the variance around or above zero.
      sI[i] = static_cast<int32_t>(rng() % 1021);
      sP[i] = static_cast<int32_t>(rng() % 1021);
      sII[i] = sI[i] * sI[i] / 4 + static_cast<int32_t>(rng() % 500);
      sIP[i] = sI[i] * sP[i] / 4 + static_cast<int32_t>(rng() % 500);
    }
    std::vector<float> fa0(n), fb0(n), fa1(n), fb1(n);
    ryxgf::floatFitRow_C(sI.data(), sII.data(), sP.data(), sIP.data(), fa0.data(), fb0.data(), n, 4.0f, 0.26f);
    ryxgf::floatFitRow_NEON(sI.data(), sII.data(), sP.data(), sIP.data(), fa1.data(), fb1.data(), n, 4.0f, 0.26f);
    // memcmp compares the float bits, so a zero with the wrong sign fails too. The length is n
    // floats of 4 bytes.
    ASSERT_EQ(0, std::memcmp(fa0.data(), fa1.data(), n * 4)) << n;
    ASSERT_EQ(0, std::memcmp(fb0.data(), fb1.data(), n * 4)) << n;
  }
#endif
}

// ============================================================ float and colour
// Double-precision model of the floating-point form (windows of side R',
// mirrored borders, 2 x 2 means of a and b), to within rounding.
std::vector<double> FloatModel(const Plane& guide, const Plane& p, int r, int s, double eps) {
  const int W = guide.im.width, H = guide.im.height, wc = W / s, hc = H / s, R = r / s;
  // The coarse images come from the Q8 tables here, not from ryxResize as in the fixed-point
  // oracle.
  const ref::Grid C = ref::ResizeQ8(ref::FromPlane(guide.im), wc, hc);
  const ref::Grid D = ref::ResizeQ8(ref::FromPlane(p.im), wc, hc);
  // An even side reaches one pixel further back than forward: R = 2 covers offsets -1 and 0, and R
  // = 4 covers -2 to 1.
  const int lo = -(R / 2), hi = (R - 1) / 2;
  auto at = [&](const std::vector<std::vector<double>>& g, int y, int x) {
    return g[ref::MirrorCol(y, hc)][ref::MirrorCol(x, wc)];
  };
  std::vector<std::vector<double>> c(hc, std::vector<double>(wc)), d = c, a = c, b = c;
  for (int y = 0; y < hc; ++y)
    for (int x = 0; x < wc; ++x) {
      c[y][x] = static_cast<double>(C[y][x]);
      d[y][x] = static_cast<double>(D[y][x]);
    }
  const double O = R * R;
  for (int y = 0; y < hc; ++y)
    for (int x = 0; x < wc; ++x) {
      double sI = 0, sII = 0, sP = 0, sIP = 0;
      for (int dy = lo; dy <= hi; ++dy)
        for (int dx = lo; dx <= hi; ++dx) {
          const double i = at(c, y + dy, x + dx), pp = at(d, y + dy, x + dx);
          sI += i;
          sII += i * i;
          sP += pp;
          sIP += i * pp;
        }
      // Variance and covariance are both left multiplied by O, so eps is multiplied by O as well
      // and the factor cancels in the quotient.
      const double den = O * eps + sII - sI * sI / O;
      a[y][x] = den > 0 ? (sIP - sI * sP / O) / den : 0;
      b[y][x] = (sP - a[y][x] * sI) / O;
    }
  // The averages go into separate grids: the windows must read unaveraged coefficients from their
  // neighbours.
  std::vector<std::vector<double>> ma = a, mb = b;
  for (int y = 0; y < hc; ++y)
    for (int x = 0; x < wc; ++x) {
      double sa = 0, sb = 0;
      for (int dy = lo; dy <= hi; ++dy)
        for (int dx = lo; dx <= hi; ++dx) {
          sa += at(a, y + dy, x + dx);
          sb += at(b, y + dy, x + dx);
        }
      ma[y][x] = sa / O;
      mb[y][x] = sb / O;
    }
  std::vector<double> out(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y) {
    int j0;
    double fy;
    ref::TapF(hc, H, y, &j0, &fy);
    for (int x = 0; x < W; ++x) {
      int i0;
      double fx;
      ref::TapF(wc, W, x, &i0, &fx);
      auto bil = [&](const std::vector<std::vector<double>>& g) {
        return fy * (fx * g[j0][i0] + (1 - fx) * g[j0][i0 + 1]) +
               (1 - fy) * (fx * g[j0 + 1][i0] + (1 - fx) * g[j0 + 1][i0 + 1]);
      };
      // Neither rounded nor clamped; the caller clamps to 0..255 before comparing.
      out[static_cast<size_t>(y) * W + x] = bil(mb) + bil(ma) * guide.at(x, y);
    }
  }
  return out;
}

TEST(GuidedFloat, FollowsTheModelToWithinRounding) {
  for (Size sz : {Size{360, 270}, Size{432, 200}}) {
    const Plane guide = DepthLike(sz.w, sz.h, 5), p = Noise(sz.w, sz.h, 6);
    Plane q(sz.w, sz.h);
    ASSERT_EQ(0, ryxFastGuidedFilter(&guide.im, &p.im, &q.im, 10, 4, 1, 0.001f));
    const std::vector<double> m = FloatModel(guide, p, 10, 4, 0.001 * 65025);
    for (int y = 0; y < sz.h; ++y)
      for (int x = 0; x < sz.w; ++x) {
        // q rounds the model half up; float rounding moves it by far less than
        // the margin.
        const double e = std::clamp(m[static_cast<size_t>(y) * sz.w + x], 0.0, 255.0);
        // Correct rounding alone can be off by 0.5, so only 0.02 is left for float error.
        ASSERT_NEAR(e, q.at(x, y), 0.52) << x << "," << y;
      }
    EXPECT_TRUE(q.PaddingIntact());
  }
}

TEST(GuidedFloat, ConstantInputStaysConstantInBothForms) {
  const int w = 360, h = 270;
  const Plane guide = DepthLike(w, h, 8);
  Plane colour(w, h, RYX_BGR);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) colour.row(y)[3 * x + c] = static_cast<uint8_t>(guide.at(x, y) + 20 * c);
  for (int v : {0, 93, 255}) {
    const Plane p = Filled(w, h, [v](int, int) { return v; });
    Plane q1(w, h), q2(w, h);
    // Mode 1 selects the floating-point form for a gray guide. The next call reaches the colour
    // form with mode 0, through the guide's format alone.
    ASSERT_EQ(0, ryxFastGuidedFilter(&guide.im, &p.im, &q1.im, 10, 4, 1, 0.001f));
    ASSERT_EQ(0, ryxFastGuidedFilter(&colour.im, &p.im, &q2.im, 10, 4, 0, 0.001f));
    for (uint8_t px : q1.Pixels()) ASSERT_NEAR(v, px, 1);
    for (uint8_t px : q2.Pixels()) ASSERT_NEAR(v, px, 1);
  }
}

TEST(GuidedColour, GrayColourGuideAgreesWithTheFloatForm) {
  // Three equal channels make the 3 x 3 system singular without eps; with it
  // the colour fit reduces to the gray one (a and b not averaged at R' = 2).
  const int w = 360, h = 270;
  const Plane guide = DepthLike(w, h, 4), p = Filled(w, h, [](int x, int y) { return 30 + x / 3 + y / 5; });
  for (uint32_t fmt : {1u, 2u, 4u, 6u, 7u}) {
    Plane colour(w, h, fmt);
    const int bpp = ryxImageBpp(fmt), first = fmt == 6 ? 1 : 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < bpp; ++c) colour.row(y)[bpp * x + c] = c >= first && c < first + 3 ? guide.at(x, y) : 0;
    Plane qc(w, h), qf(w, h);
    ASSERT_EQ(0, ryxFastGuidedFilter(&colour.im, &p.im, &qc.im, 10, 4, 0, 0.01f)) << fmt;
    // Equal channels: the colour slopes sum to cov / (var + eps' / 3).
    ASSERT_EQ(0, ryxFastGuidedFilter(&guide.im, &p.im, &qf.im, 10, 4, 1, 0.01f / 3));
    double sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) sum += std::abs(qc.at(x, y) - qf.at(x, y));
    // A mean difference, not a limit per pixel: the two forms differ in rounding and in whether a
    // and b are averaged.
    EXPECT_LT(sum / (w * h), 3.0) << fmt;
  }
}

TEST(GuidedColour, SignedBoxMeanMatchesWindowMeans) {
  const int w = 37, h = 29;
  std::mt19937 rng(3);
  std::vector<int16_t> a(static_cast<size_t>(w) * h);
  for (auto& v : a) v = static_cast<int16_t>(static_cast<int>(rng() % 20001) - 10000);
  for (int window : {1, 2, 3, 5, 6}) {
    std::vector<int16_t> o(a.size(), 0);
    ASSERT_EQ(0, ryxGuidedBoxMean_s16(a.data(), w, h, w * 2, window, o.data(), w * 2));
    // Even windows shrink to the next lower odd side: 2 becomes 1, and 6 becomes 5.
    const int rr = (window - 1) / 2, k = 2 * rr + 1;
    const int64_t Q = (int64_t{1} << 31) / (k * k);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int64_t S = 0;
        for (int dy = -rr; dy <= rr; ++dy)
          for (int dx = -rr; dx <= rr; ++dx)
            S += a[static_cast<size_t>(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)];
        // The signed sum is shifted directly, so halves go up for both signs, unlike
        // ref::BoxBlurS16, which rounds the magnitude.
        ASSERT_EQ((S * Q + (int64_t{1} << 30)) >> 31, o[static_cast<size_t>(y) * w + x]) << window;
      }
    if (k == 1) {
      EXPECT_EQ(a, o);
    }
  }
  // A marker of 7 shows that the function had written nothing when its allocation failed.
  std::vector<int16_t> o(a.size(), 7);
  ryxTestSetAllocFailure(1);
  {
    ryxtest::LogCapture cap;
    EXPECT_EQ(5, ryxGuidedBoxMean_s16(a.data(), w, h, w * 2, 3, o.data(), w * 2));
    EXPECT_EQ(2u, cap.lines().size());
  }
  ryxTestResetAllocFailure();
  EXPECT_EQ(std::vector<int16_t>(a.size(), 7), o);
}

TEST(GuidedColour, MirrorsFillRowsAndColumnsWithoutTheEdge) {
  const int w = 6, h = 4, n = 2, stride = w + 2 * n;
  std::vector<float> buf(static_cast<size_t>(stride) * (h + 2 * n), -1.0f);
  // Points at pixel (0, 0) inside the buffer, two rows and two columns in, so the function can
  // write its borders at negative offsets.
  float* plane = buf.data() + n * stride + n;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) plane[y * stride + x] = static_cast<float>(10 * y + x);
  // The stride is passed in bytes, 4 for each float. The check below includes the corners, which
  // mirror in both directions.
  ryxGuidedMirrorBorders_f32(plane, w, h, stride * 4, n);
  for (int y = -n; y < h + n; ++y)
    for (int x = -n; x < w + n; ++x) {
      const int yy = ref::MirrorCol(y, h), xx = ref::MirrorCol(x, w);
      ASSERT_EQ(static_cast<float>(10 * yy + xx), plane[y * stride + x]) << x << "," << y;
    }
}

// ============================================================ colour form, exactly
// A per-pixel model of the colour-guide form written from its definition:
// split, Q8 resampling, mirrored windows of side R', the single-precision
// 3 x 3 fit through the adjugate, Q10 slopes and a Q2 offset averaged over
// 2 ((R' - 1) / 2) + 1 with replicated edges, Q8 upsampling, and the output
// (256 b + sum a_c I_c + 512) >> 10.
namespace colourref {

using ref::Grid;

// Bytes per pixel and first colour byte of the packed guide codes.
void PackedLayout(uint32_t fmt, int* bpp, int* first) {
  // In code 6 the byte that is not a colour comes first, in 4 and 7 it comes last. Unlisted codes
  // give 0 bytes per pixel, so callers pass listed ones only.
  switch (fmt) {
    case 1: case 2: *bpp = 3; *first = 0; break;
    case 4: case 7: *bpp = 4; *first = 0; break;
    case 6: *bpp = 4; *first = 1; break;
    default: *bpp = 0; *first = 0; break;
  }
}

std::vector<Grid> Split(const Plane& colour) {
  int bpp, first;
  PackedLayout(colour.im.format, &bpp, &first);
  std::vector<Grid> g(3, Grid(colour.im.height, std::vector<int64_t>(colour.im.width)));
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < colour.im.height; ++y)
      for (int x = 0; x < colour.im.width; ++x) g[c][y][x] = colour.row(y)[bpp * x + first + c];
  return g;
}

// Q8 bilinear resampling of an 8-bit plane, both passes rounded and held to 0..255.
Grid ResizeU8(const Grid& a, int W, int H) {
  const int h = static_cast<int>(a.size()), w = static_cast<int>(a[0].size());
  // At equal size the planes are passed through without resampling.
  if (W == w && H == h) return a;
  auto u8 = [](int64_t v) { return std::clamp<int64_t>(v, 0, 255); };
  Grid cols(h, std::vector<int64_t>(W));
  for (int x = 0; x < W; ++x) {
    int i0, w0;
    ref::Tap(w, W, x, &i0, &w0);
    for (int y = 0; y < h; ++y) cols[y][x] = u8((w0 * a[y][i0] + (256 - w0) * a[y][i0 + 1] + 128) >> 8);
  }
  Grid o(H, std::vector<int64_t>(W));
  for (int y = 0; y < H; ++y) {
    int j0, w0;
    ref::Tap(h, H, y, &j0, &w0);
    for (int x = 0; x < W; ++x) o[y][x] = u8((w0 * cols[j0][x] + (256 - w0) * cols[j0 + 1][x] + 128) >> 8);
  }
  return o;
}

// Sum of a * b over the window of side R from R / 2 before to (R - 1) / 2
// after (x, y), rows and columns mirrored without repeating the edge.
int64_t WindowSum(const Grid& a, const Grid& b, int R, int x, int y) {
  // Differs from ref::WindowSum in two ways: the side may be even and then leans one pixel back (R
  // = 4 covers -2 to 1), and the bottom edge is mirrored, not repeated.
  const int h = static_cast<int>(a.size()), w = static_cast<int>(a[0].size());
  int64_t s = 0;
  for (int dy = -(R / 2); dy <= (R - 1) / 2; ++dy)
    for (int dx = -(R / 2); dx <= (R - 1) / 2; ++dx) {
      const int yy = ref::MirrorCol(y + dy, h), xx = ref::MirrorCol(x + dx, w);
      s += a[yy][xx] * b[yy][xx];
    }
  return s;
}

// The instruction's 8-bit reciprocal estimate of a positive normal value
// whose reciprocal is normal, and its two fused Newton-Raphson steps.
float RecipEstimate(float d) {
  uint32_t bits;
  std::memcpy(&bits, &d, 4);
  // The exponent has to lie in 1..252 so that both the input and its reciprocal, with exponent 253
  // - exp, are normal numbers.
  const int exp = static_cast<int>(bits >> 23) & 0xFF;
  EXPECT_TRUE(d > 0.0f && exp >= 1 && exp <= 252) << d;
  // The top nine mantissa bits, leading one included, give 256..511. For d = 1 that is 256, and
  // est = (524288 / 513 + 1) / 2 = 511. The exponent becomes 126 and the result 511 / 512 =
  // 0.998046875.
  const uint32_t scaled = 256u + ((bits & 0x7FFFFFu) >> 15);
  const uint32_t est = ((1u << 19) / (2 * scaled + 1) + 1) / 2;
  const uint32_t out = (static_cast<uint32_t>(253 - exp) << 23) | ((est & 0xFFu) << 15);
  float r;
  std::memcpy(&r, &out, 4);
  return r;
}
float Reciprocal(float d) {
  float e = RecipEstimate(d);
  // e * (2 - d * e) about doubles the number of correct bits, so two steps take 8 bits to single
  // precision. std::fma rounds once, like the fused instruction; a separate multiply and subtract
  // could differ in the last bit.
  e = e * std::fma(-d, e, 2.0f);
  e = e * std::fma(-d, e, 2.0f);
  return e;
}

// Toward zero, held to signed 16 bits.
int16_t TruncS16(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

// Slopes (Q10) and offset (Q2) of one coarse pixel from its 13 window sums.
void Fit(const int64_t sI[3], const int64_t sII[3][3], int64_t sP, const int64_t sIP[3], float O, float epsO,
         int16_t a[3], int16_t* b) {
  float m[3][3], c[3];
  const float P = static_cast<float>(sP);
  for (int i = 0; i < 3; ++i) {
    const float Ii = static_cast<float>(sI[i]);
    for (int j = 0; j < 3; ++j) {
      // The centred sum, left multiplied by the pixel count O. Operation order and float type are
      // part of the model: regrouping would change low bits and could move a truncated slope.
      m[i][j] = static_cast<float>(sII[i][j]) - (Ii * static_cast<float>(sI[j])) / O;
      // eps goes on the diagonal only. It keeps the system solvable when channels are equal or the
      // window is flat.
      if (i == j) m[i][j] = m[i][j] + epsO;
    }
    c[i] = static_cast<float>(sIP[i]) - (Ii * P) / O;
  }
  // Adjugate (the cofactors of the symmetric matrix) and determinant.
  float adj[3][3];
  // The matrix is symmetric, so six cofactors are computed and three are copied.
  adj[0][0] = m[1][1] * m[2][2] - m[1][2] * m[1][2];
  adj[0][1] = m[0][2] * m[1][2] - m[0][1] * m[2][2];
  adj[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
  adj[1][1] = m[0][0] * m[2][2] - m[0][2] * m[0][2];
  adj[1][2] = m[0][1] * m[0][2] - m[0][0] * m[1][2];
  adj[2][2] = m[0][0] * m[1][1] - m[0][1] * m[0][1];
  adj[1][0] = adj[0][1];
  adj[2][0] = adj[0][2];
  adj[2][1] = adj[1][2];
  // Expanded along the first row from cofactors already at hand, with the additions grouped as
  // shown.
  const float det = (m[0][0] * adj[0][0] + m[0][1] * adj[0][1]) + m[0][2] * adj[0][2];
  const float rd = Reciprocal(det);
  for (int k = 0; k < 3; ++k) {
    const float inv[3] = {adj[k][0] * rd, adj[k][1] * rd, adj[k][2] * rd};
    // The factor 1024 makes the slope Q10, and the cast then truncates toward zero.
    a[k] = TruncS16(1024.0f * ((inv[0] * c[0] + inv[1] * c[1]) + inv[2] * c[2]));
  }
  // Uses the stored integer slopes, so the offset makes up for their truncation. Numerator and
  // slopes are Q10; dividing by 256 * O leaves the mean offset in Q2.
  const float num = 1024.0f * P - ((static_cast<float>(a[0]) * static_cast<float>(sI[0]) +
                                    static_cast<float>(a[1]) * static_cast<float>(sI[1])) +
                                   static_cast<float>(a[2]) * static_cast<float>(sI[2]));
  *b = TruncS16(num / (256.0f * O));
}

// Mean over the odd square of side k with replicated edges, (S (2^31 / k^2) + 2^30) >> 31.
Grid BoxMean(const Grid& a, int k) {
  const int h = static_cast<int>(a.size()), w = static_cast<int>(a[0].size()), rr = k / 2;
  // For k = 1, Q is 2^31 and the input comes back unchanged. k must be odd, since the window
  // reaches k / 2 to both sides.
  const int64_t Q = (int64_t{1} << 31) / (k * k);
  Grid o = a;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t S = 0;
      for (int dy = -rr; dy <= rr; ++dy)
        for (int dx = -rr; dx <= rr; ++dx) S += a[std::clamp(y + dy, 0, h - 1)][std::clamp(x + dx, 0, w - 1)];
      o[y][x] = (S * Q + (int64_t{1} << 30)) >> 31;
    }
  return o;
}

struct Coefficients {
  Grid a[3], b;  // coarse, before averaging
};

// The fit on the coarse grid of the whole form.
Coefficients CoarseFit(const std::vector<Grid>& guide, const Grid& p, int r, int s, float eps) {
  const int W = static_cast<int>(p[0].size()), H = static_cast<int>(p.size());
  const int wc = W / s, hc = H / s, R = r / s;
  std::vector<Grid> I;
  for (const Grid& g : guide) I.push_back(ResizeU8(g, wc, hc));
  const Grid P = ResizeU8(p, wc, hc);
  const Grid one(hc, std::vector<int64_t>(wc, 1));
  const float O = static_cast<float>(R) * static_cast<float>(R);
  // eps is scaled to the 0..255 range squared first and multiplied by O second; this order fixes
  // the float result.
  const float epsO = O * (eps * 65025.0f);
  Coefficients k;
  for (auto& g : k.a) g = Grid(hc, std::vector<int64_t>(wc));
  k.b = Grid(hc, std::vector<int64_t>(wc));
  for (int y = 0; y < hc; ++y)
    for (int x = 0; x < wc; ++x) {
      int64_t sI[3], sII[3][3], sIP[3];
      for (int i = 0; i < 3; ++i) {
        sI[i] = WindowSum(I[i], one, R, x, y);
        sIP[i] = WindowSum(I[i], P, R, x, y);
        // All nine products are summed, though the matrix is symmetric, so Fit can index them
        // without sorting i and j.
        for (int j = 0; j < 3; ++j) sII[i][j] = WindowSum(I[i], I[j], R, x, y);
      }
      int16_t a[3], b;
      Fit(sI, sII, WindowSum(P, one, R, x, y), sIP, O, epsO, a, &b);
      for (int i = 0; i < 3; ++i) k.a[i][y][x] = a[i];
      k.b[y][x] = b;
    }
  return k;
}

// The whole form: q for every pixel.
Grid Filter(const std::vector<Grid>& guide, const Grid& p, int r, int s, float eps) {
  const int W = static_cast<int>(p[0].size()), H = static_cast<int>(p.size());
  // The averaging side is the largest odd number not above R': R' = 4 gives 3, R' = 5 gives 5, and
  // R' = 2 gives 1, meaning no averaging.
  const int R = r / s, side = 2 * ((R - 1) / 2) + 1;
  const Coefficients k = CoarseFit(guide, p, r, s, eps);
  Grid A[3], B;
  for (int c = 0; c < 3; ++c) A[c] = ref::ResizeQ8(BoxMean(k.a[c], side), W, H);
  B = ref::ResizeQ8(BoxMean(k.b, side), W, H);
  Grid q(H, std::vector<int64_t>(W));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The Q2 offset times 256 is Q10, the scale of slope times guide. 512 is half a unit for the
      // final shift by 10.
      const int64_t v =
          256 * B[y][x] + A[0][y][x] * guide[0][y][x] + A[1][y][x] * guide[1][y][x] + A[2][y][x] * guide[2][y][x] + 512;
      q[y][x] = std::clamp<int64_t>(v >> 10, 0, 255);
    }
  return q;
}

}  // namespace colourref

// A packed colour guide whose three colour channels differ from each other
// and from the byte that is not a colour (random), and an input that mixes
// the channels, so every slope and every byte position shows.
Plane ColourGuide(int w, int h, uint32_t fmt, uint32_t seed) {
  Plane g(w, h, fmt, 7);
  int bpp, first;
  colourref::PackedLayout(fmt, &bpp, &first);
  const std::vector<uint8_t> r = ryxtest::RandomBytes(static_cast<size_t>(w) * h * 4, seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Four random bytes per pixel: one for each channel, and the last for the byte outside the
      // colour.
      const uint8_t* n = &r[(static_cast<size_t>(y) * w + x) * 4];
      uint8_t* px = g.row(y) + bpp * x;
      // Fills the entire pixel first; the three colour bytes are then overwritten at their place
      // in this format.
      for (int b = 0; b < bpp; ++b) px[b] = n[3];  // bytes outside the colour
      // With noise this stays within a byte up to x = 50, and the next channel stays above 0 up to
      // y = 44. The test sizes are at most 45 x 41, so nothing wraps.
      px[first + 0] = static_cast<uint8_t>(30 + 4 * x + n[0] % 24);
      px[first + 1] = static_cast<uint8_t>(220 - 5 * y + n[1] % 16);
      px[first + 2] = static_cast<uint8_t>(60 + (x * y) % 90 + n[2] % 40);
    }
  return g;
}

Plane MixedInput(const Plane& colour, uint32_t seed) {
  const std::vector<uint8_t> r = ryxtest::RandomBytes(static_cast<size_t>(colour.im.width) * colour.im.height, seed);
  const std::vector<ref::Grid> ch = colourref::Split(colour);
  return Filled(colour.im.width, colour.im.height, [&](int x, int y) {
    // Roughly half of channel 0, a quarter of channel 2 and minus a fifth of channel 1, raised by
    // 70. The channels get slopes of different size and sign, so swapping two of them changes the
    // output.
    const int v = static_cast<int>((2 * ch[0][y][x] + ch[2][y][x]) / 4 - ch[1][y][x] / 5) + 70 +
                  r[static_cast<size_t>(y) * colour.im.width + x] % 12;
    return std::clamp(v, 0, 255);
  });
}

ref::Grid ToGrid(const Plane& p) { return ref::FromPlane(p.im); }

TEST(GuidedColour, SplitTakesTheColourBytesOfEachPackedCode) {
  const int w = 7, h = 3;
  for (uint32_t fmt : {1u, 2u, 4u, 6u, 7u}) {
    Plane g(w, h, fmt, 5);
    const std::vector<uint8_t> r = ryxtest::RandomBytes(g.size(0), fmt);
    std::copy(r.begin(), r.end(), g.bytes(0));
    // 0xEE marks the output planes, and the format 3 check below uses it to show that nothing was
    // written.
    std::vector<uint8_t> planes(3 * w * h, 0xEE);
    uint8_t* out[3] = {planes.data(), planes.data() + w * h, planes.data() + 2 * w * h};
    ryxGuidedSplitChannels_u8(&g.im, out);
    const int bpp = ryxImageBpp(fmt), first = fmt == 6 ? 1 : 0;
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(g.row(y)[bpp * x + first + c], out[c][y * w + x]) << fmt << " channel " << c << " at " << x;
  }
  // Other codes split nothing.
  Plane g3(w, h, 3);
  std::vector<uint8_t> planes(3 * w * h, 0xEE);
  uint8_t* out[3] = {planes.data(), planes.data() + w * h, planes.data() + 2 * w * h};
  ryxGuidedSplitChannels_u8(&g3.im, out);
  EXPECT_EQ(std::vector<uint8_t>(3 * w * h, 0xEE), planes);
}

TEST(GuidedColour, EightBitResamplingMatchesTheTables) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // Reduction by about 2 and 3, enlargement, and equal size, each from odd or uneven dimensions.
  for (const Case& c : {Case{45, 35, 22, 17}, Case{45, 35, 15, 11}, Case{22, 17, 45, 35}, Case{9, 5, 9, 5}}) {
    const Plane a = Noise(c.sw, c.sh, 31), b = DepthLike(c.sw, c.sh, 32);
    // The same pixels as b with a longer stride, so the two source planes need their own stride
    // each.
    Plane b2(c.sw, c.sh, RYX_GRAY, 11);  // a second source stride
    for (int y = 0; y < c.sh; ++y) std::memcpy(b2.row(y), b.row(y), static_cast<size_t>(c.sw));
    const int ds = c.dw + 3;
    std::vector<uint8_t> oa(static_cast<size_t>(ds) * c.dh, kCanary), ob(oa);
    const uint8_t* src[2] = {a.row(0), b2.row(0)};
    uint8_t* dst[2] = {oa.data(), ob.data()};
    const int strides[2] = {a.im.stride[0], b2.im.stride[0]};
    ASSERT_EQ(0, ryxGuidedResizePlanes_u8(src, 2, dst, c.sw, c.sh, strides, c.dw, c.dh, ds));
    const ref::Grid ea = colourref::ResizeU8(ToGrid(a), c.dw, c.dh), eb = colourref::ResizeU8(ToGrid(b), c.dw, c.dh);
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < ds; ++x) {
        const size_t i = static_cast<size_t>(y) * ds + x;
        // The three spare bytes after each row must still be kCanary.
        ASSERT_EQ(x < c.dw ? ea[y][x] : kCanary, oa[i]) << c.sw << "->" << c.dw << " at " << x << "," << y;
        ASSERT_EQ(x < c.dw ? eb[y][x] : kCanary, ob[i]) << c.sw << "->" << c.dw << " at " << x << "," << y;
      }
  }
}

TEST(GuidedColour, BoxSumsCoverTheWindowFromHalfBeforeToHalfAfter) {
  // A border of 3 is enough for the largest side tested: R = 6 reaches 3 back and 2 forward.
  const int w = 13, h = 9, n = 3, ps = w + 2 * n + 1;  // padded stride in bytes
  const Plane xs = Noise(w, h, 41), ys = Noise(w, h, 42);
  const ref::Grid gx = ToGrid(xs), gy = ToGrid(ys);
  const ref::Grid one(h, std::vector<int64_t>(w, 1));
  // Padded planes mirrored by hand.
  std::vector<uint8_t> px(static_cast<size_t>(ps) * (h + 2 * n)), py(px.size());
  for (int y = -n; y < h + n; ++y)
    for (int x = -n; x < w + n; ++x) {
      const size_t i = static_cast<size_t>(y + n) * ps + x + n;
      px[i] = static_cast<uint8_t>(gx[ref::MirrorCol(y, h)][ref::MirrorCol(x, w)]);
      py[i] = static_cast<uint8_t>(gy[ref::MirrorCol(y, h)][ref::MirrorCol(x, w)]);
    }
  const uint8_t* X = px.data() + n * ps + n;
  const uint8_t* Y = py.data() + n * ps + n;
  for (int R : {2, 3, 4, 5, 6}) {
    // A strip of rows 2 .. 6 and the whole plane.
    for (int y0 : {0, 2}) {
      // The strip starts in the middle of the plane, so the rows above it are real rows and not
      // mirrored ones. It checks that a call does not depend on starting at row 0.
      const int rows = y0 == 0 ? h : 5, ss = (w + 2) * 4;
      // Window sums are nonnegative, so -1 marks values not written, including the two spare ones
      // at the end of each output row.
      std::vector<int32_t> s(static_cast<size_t>(ss / 4) * rows, -1), s2(s), sp(s), sxy(s), scratch(ps + R, 0);
      const uint8_t* Xr = X + y0 * ps;
      const uint8_t* Yr = Y + y0 * ps;
      // This form gives the sum and the sum of squares in one pass without a scratch row; the two
      // below take one.
      ryxGuidedBoxSumsSq_u8(Xr, w, rows, ps, R, s.data(), s2.data(), ss);
      ryxGuidedBoxSums_u8(Yr, w, rows, ps, R, scratch.data(), sp.data(), ss);
      ryxGuidedBoxSumsProduct_u8(Xr, Yr, w, rows, ps, R, scratch.data(), sxy.data(), ss);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w + 2; ++x) {
          const size_t i = static_cast<size_t>(y) * (ss / 4) + x;
          const bool in = x < w;
          const int yy = y0 + y;
          ASSERT_EQ(in ? colourref::WindowSum(gx, one, R, x, yy) : -1, s[i]) << "R " << R << " at " << x << "," << yy;
          ASSERT_EQ(in ? colourref::WindowSum(gx, gx, R, x, yy) : -1, s2[i]) << "R " << R << " at " << x << "," << yy;
          ASSERT_EQ(in ? colourref::WindowSum(gy, one, R, x, yy) : -1, sp[i]) << "R " << R << " at " << x << "," << yy;
          ASSERT_EQ(in ? colourref::WindowSum(gx, gy, R, x, yy) : -1, sxy[i]) << "R " << R << " at " << x << "," << yy;
        }
    }
  }
}

TEST(GuidedColour, MirrorsOfEightAndSixteenBitPlanes) {
  const int w = 6, h = 4, n = 2, stride = w + 2 * n;
  std::vector<uint8_t> b8(static_cast<size_t>(stride) * (h + 2 * n), 0xEE);
  std::vector<int16_t> b16(b8.size(), -7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      b8[static_cast<size_t>(y + n) * stride + x + n] = static_cast<uint8_t>(10 * y + x);
      // Negative values, so a mirror that copied without the sign would show.
      b16[static_cast<size_t>(y + n) * stride + x + n] = static_cast<int16_t>(-100 * y - x);
    }
  // Both functions take a pointer to pixel (0, 0) and a stride in bytes: equal to the width of the
  // padded row here, twice that for the 16-bit plane.
  ryxGuidedMirrorBorders_u8(b8.data() + n * stride + n, w, h, stride, n);
  ryxGuidedMirrorBorders_s16(b16.data() + n * stride + n, w, h, stride * 2, n);
  for (int y = -n; y < h + n; ++y)
    for (int x = -n; x < w + n; ++x) {
      const size_t i = static_cast<size_t>(y + n) * stride + x + n;
      const int yy = ref::MirrorCol(y, h), xx = ref::MirrorCol(x, w);
      ASSERT_EQ(10 * yy + xx, b8[i]) << x << "," << y;
      // The averaging of the signed planes reads only their columns.
      if (y >= 0 && y < h) {
        ASSERT_EQ(-100 * y - xx, b16[i]) << x << "," << y;
      }
    }
}

TEST(GuidedColour, MatchesTheModelPixelForPixel) {
  struct Case {
    uint32_t fmt;
    int w, h, r, s;
    float eps;
  };
  const Case cases[] = {
      {6, 45, 35, 8, 2, 0.0004f},  // R' = 4: the coefficients are averaged over 3 x 3
      {6, 45, 35, 6, 3, 0.001f},   // R' = 2: not averaged
      {4, 45, 35, 8, 2, 0.0004f},
      {1, 38, 41, 15, 3, 0.002f},  // R' = 5: averaged over 5 x 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.fmt << " " << c.w << "x" << c.h << " r" << c.r << " s" << c.s);
    const Plane guide = ColourGuide(c.w, c.h, c.fmt, 50 + c.fmt);
    const Plane p = MixedInput(guide, 60 + c.r);
    const ref::Grid want = colourref::Filter(colourref::Split(guide), ToGrid(p), c.r, c.s, c.eps);
    // The fixture shows every stage: slopes of all three channels well off 0,
    // coefficients that the averaging changes (where it averages), outputs
    // off the clamps.
    const colourref::Coefficients k = colourref::CoarseFit(colourref::Split(guide), ToGrid(p), c.r, c.s, c.eps);
    // Slopes are Q10, so more than 100 means about a tenth of a unit. Without this check a model
    // with vanishing slopes could agree while testing little.
    for (int ch = 0; ch < 3; ++ch) {
      int64_t big = 0;
      for (const auto& row : k.a[ch])
        for (int64_t v : row) big = std::max(big, std::abs(v));
      ASSERT_GT(big, 100) << "channel " << ch;
    }
    const int side = 2 * ((c.r / c.s - 1) / 2) + 1;
    // With side 1 the average is the identity, and demanding a difference would fail.
    if (side > 1) {
      ASSERT_NE(k.a[0], colourref::BoxMean(k.a[0], side));
      ASSERT_NE(k.b, colourref::BoxMean(k.b, side));
    }
    int inside = 0;
    for (const auto& row : want)
      for (int64_t v : row) inside += v > 0 && v < 255;
    // More than nine tenths of the expected pixels must lie strictly between 0 and 255, since a
    // clamped pixel hides errors.
    ASSERT_GT(inside, c.w * c.h * 9 / 10);
    Plane q = Noise(c.w, c.h, 3);
    ASSERT_EQ(0, ryxFastGuidedFilter(&guide.im, &p.im, &q.im, c.r, c.s, 0, c.eps));
    int bad = 0;
    std::string first;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        if (q.at(x, y) != want[y][x] && bad++ == 0)
          first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(q.at(x, y)) + " vs " +
                  std::to_string(want[y][x]);
    EXPECT_EQ(0, bad) << "first at " << first;
    EXPECT_TRUE(q.PaddingIntact());
  }
}

TEST(GuidedFloat, AllocationFailuresReportFive) {
  const Plane guide = DepthLike(360, 270, 1), p = Noise(360, 270, 2);
  Plane colour(360, 270, RYX_RGBA);
  for (int y = 0; y < 270; ++y)
    for (int x = 0; x < 4 * 360; ++x) colour.row(y)[x] = static_cast<uint8_t>(x * 7 + y);
  Plane q = Noise(360, 270, 3);
  EachAllocationFails([&] { return ryxFastGuidedFilter(&guide.im, &p.im, &q.im, 10, 4, 1, 0.001f); }, q);
  // q now holds the result of the gray run; the helper takes a new snapshot, so no reset is needed
  // between the two.
  EachAllocationFails([&] { return ryxFastGuidedFilter(&colour.im, &p.im, &q.im, 10, 4, 0, 0.001f); }, q);
}

TEST(GuidedFloat, CoarseGridNoLargerThanTheWindowIsRefused) {
  const Plane g = Noise(64, 64, 1), p = Noise(64, 64, 2);
  Plane q = Noise(64, 64, 3);
  const std::vector<uint8_t> before = q.Pixels();
  // s = 2: the coarse grid is 32 x 32, the window 32 / 33.
  EXPECT_EQ(4, ryxFastGuidedFilter(&g.im, &p.im, &q.im, 64, 2, 1, 0.001f));
  EXPECT_EQ(0, ryxFastGuidedFilter(&g.im, &p.im, &q.im, 62, 2, 1, 0.001f));
  Plane q2 = Noise(64, 64, 3);
  // Calls the float form directly with window 66 / 2 = 33. The stride is 69, from 64 pixels and
  // the default pad of 5.
  EXPECT_EQ(4, ryxFastGuidedFilterFloat(g.row(0), p.row(0), q2.row(0), 64, 64, 69, 69, 69, 65.0f, 66, 2));
  EXPECT_EQ(before, q2.Pixels());
}

#if RYX_HAVE_OPENCV
TEST(OpenCvReference, SmoothImagesAgreeWithTheFullGuidedFilter) {
  const int w = 432, h = 200;
  // Only slow waves: the coarse fit stands in for the full-resolution one, and that holds closely
  // only where guide and input change little within a window.
  const Plane guide = Filled(w, h, [](int x, int y) {
    return 128 + 60 * std::sin(x * 0.02) * std::cos(y * 0.015);
  });
  const Plane p = Filled(w, h, [](int x, int y) { return 100 + 50 * std::cos(x * 0.013 + y * 0.01); });
  Plane q(w, h);
  ASSERT_EQ(0, ryxFastGuidedFilter(&guide.im, &p.im, &q.im, 10, 4, 0, 0.001f));
  cv::Mat g(h, w, CV_8UC1, const_cast<uint8_t*>(guide.row(0)), guide.im.stride[0]);
  cv::Mat src(h, w, CV_8UC1, const_cast<uint8_t*>(p.row(0)), p.im.stride[0]);
  cv::Mat dst;
  // The eps argument is in squared pixel units, so 0.001 is multiplied by 255 * 255; radius 10
  // matches r, and -1 keeps the depth of the input.
  cv::ximgproc::guidedFilter(g, src, dst, 10, 0.001 * 255 * 255, -1);
  double sum = 0;
  int worst = 0;
  // Leaves out 12 pixels on each side, since the two filters treat borders differently. The
  // divisor below counts exactly the pixels visited.
  for (int y = 12; y < h - 12; ++y)
    for (int x = 12; x < w - 12; ++x) {
      const int d = std::abs(q.at(x, y) - dst.at<uint8_t>(y, x));
      sum += d;
      worst = std::max(worst, d);
    }
  EXPECT_LT(sum / ((w - 24) * (h - 24)), 0.8);
  EXPECT_LE(worst, 3);
}
#endif

}  // namespace
