/*
 * Checks a blob detector, its integral image, a 3x3 grid selection and some point conversions,
 * mostly against slow reference versions written here from the formulas. Blobs paints a repeatable
 * image, OracleDetect derives the wanted points from raw pixel sums, Detect runs surf_process on
 * its own copy, and ExpectSamePoints compares both lists in order and without tolerance. Later
 * tests use small hand-made inputs whose results can be worked out on paper. Allocation failures
 * and log capture act through the test support functions, so an armed failure has to be reset
 * right after the call under test.
 */
#include "ryx_fasthessian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ryx_mem.h"
#include "ryx_test_support.h"

namespace {

// Bright and dark Gaussian blobs of a few pixels on a noisy grey background.
std::vector<uint8_t> Blobs(int w, int h, uint32_t seed, int count) {
  // A fixed seed repeats the image from run to run. The standard leaves the distributions'
  // algorithms to the library, so the picture may differ between standard libraries; the tests
  // therefore compute their expected points from the image instead of storing them.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(0, w), uy(0, h), us(1.5, 5.0), ua(60, 140);
  std::vector<double> f(static_cast<size_t>(w) * h, 110.0);
  for (int i = 0; i < count; ++i) {
    // Declarators are evaluated left to right, so the draws come in the order x, y, size, sign,
    // amplitude. Reordering them changes the image for the same seed. The low bit of one draw
    // picks a bright or a dark blob.
    const double cx = ux(rng), cy = uy(rng), s = us(rng), a = (rng() & 1) ? ua(rng) : -ua(rng);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        // The blob is cut at four sigma to save time. There the factor is exp(-8), about 0.00034,
        // so even an amplitude of 140 loses less than 0.05 grey levels.
        if (d2 < 16 * s * s) f[y * w + x] += a * std::exp(-d2 / (2 * s * s));
      }
  }
  std::vector<uint8_t> v(f.size());
  for (size_t i = 0; i < f.size(); ++i)
    v[i] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(f[i] + static_cast<int>(rng() % 5) - 2))));
  return v;
}

// ---- brute-force oracle from the box formulas ------------------------------

long long PixelBox(const std::vector<uint8_t>& im, int w, int r0, int c0, int r1, int c1) {
  // Both corners belong to the box: rows y-3..y+3 and columns x-6..x+6 add 7 * 13 = 91 pixels.
  // There is no bounds check, so the caller has to keep the box inside the image.
  long long s = 0;
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) s += im[r * w + c];
  return s;
}

// Responses Dxx * Dyy (13-pixel filter: outer boxes 7x13 and 13x7, inner
// boxes 7x4 at columns x-2..x+1 and 4x7 at rows y-2..y+1, weight 3) on a
// layer sampled every `step` pixels, then the strict 8-neighbour maximum
// above the truncated threshold and the 2-D Newton step.
std::vector<Ipoint> OracleDetect(const std::vector<uint8_t>& im, int w, int h, int step, float thresh) {
  // Integer division drops leftover pixels at the right and bottom: 101 pixels at step 2 give 50
  // columns.
  const int lw = w / step, lh = h / step;
  std::vector<long long> R(static_cast<size_t>(lw) * lh, 0);
  // A margin of six layer cells keeps the boxes inside the image at any step from 1 up. The
  // smallest y is 6 * step, so y - 6 >= 0; the largest is at most h - 7 * step, so y + 6 < h.
  // Cells in the margin keep the response 0.
  for (int r = 6; r < lh - 6; ++r)
    for (int c = 6; c < lw - 6; ++c) {
      const int y = r * step, x = c * step;
      // The weights do not cancel on flat grey: 91 - 3 * 28 = 7, so a constant 110 gives 770 for
      // both filters and a response of 592900. That is already above 50000, which leaves the
      // strict maximum test to reject flat areas.
      const long long dxx = PixelBox(im, w, y - 3, x - 6, y + 3, x + 6) - 3 * PixelBox(im, w, y - 3, x - 2, y + 3, x + 1);
      const long long dyy = PixelBox(im, w, y - 6, x - 3, y + 6, x + 3) - 3 * PixelBox(im, w, y - 2, x - 3, y + 1, x + 3);
      // Each factor is at most 91 * 255 = 23205 in size, so the product stays below 538472026 and
      // fits an int. The cast to int when a point is stored therefore loses nothing.
      R[r * lw + c] = dxx * dyy;
    }
  // The scan margin shrinks as the step grows: 7 cells at step 1, 3 at step 2, 2 at step 3. The
  // lower bound of 1 keeps the neighbour reads inside the layer for large steps.
  const int s = std::max(1, 14 / (2 * step));
  const long long thr = static_cast<long long>(thresh);
  std::vector<Ipoint> out;
  for (int r = s; r < lh - s; ++r)
    for (int c = s; c < lw - s; ++c) {
      const long long v = R[r * lw + c];
      // Less-than makes the threshold inclusive. With a positive threshold this also skips the
      // zero cells of the uncomputed margin.
      if (v < thr) continue;
      bool max = true;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          if ((dr || dc) && R[(r + dr) * lw + c + dc] >= v) max = false;
      if (!max) continue;
      // Responses become float before they are subtracted. Above 2^24 the conversion can round, so
      // subtracting integers first could give another offset, and the points are compared exactly.
      auto at = [&](int rr, int cc) { return static_cast<float>(R[rr * lw + cc]); };
      const float dx = (at(r, c + 1) - at(r, c - 1)) / 2.0f, dy = (at(r + 1, c) - at(r - 1, c)) / 2.0f;
      const float dxx = at(r, c + 1) + at(r, c - 1) - 2.0f * at(r, c);
      const float dyy = at(r + 1, c) + at(r - 1, c) - 2.0f * at(r, c);
      const float dxy = (at(r + 1, c + 1) - at(r + 1, c - 1) - at(r - 1, c + 1) + at(r - 1, c - 1)) / 4.0f;
      // The fused form rounds once. Two separate roundings could change the last bits of the
      // offset, or turn a small determinant into zero.
      const float det = std::fmaf(dxx, dyy, -(dxy * dxy));
      // Solves the 2x2 system H * o = -g by Cramer's rule. A zero determinant has no unique
      // solution, so the point stays at its sample.
      const float ox = det == 0.0f ? 0.0f : (dxy * dy - dyy * dx) / det;
      const float oy = det == 0.0f ? 0.0f : (dxy * dx - dxx * dy) / det;
      // The half moves from the cell's corner to its centre before scaling to pixels: column 10
      // with an offset of 0.25 at step 2 gives (10 + 0.5 + 0.25) * 2 = 21.5.
      out.push_back({(c + 0.5f + ox) * step, (r + 0.5f + oy) * step, static_cast<int>(v)});
    }
  return out;
}

// Order matters as well as content. The size check leaves this helper on a mismatch, so the loop
// cannot index past the shorter list, but the calling test carries on.
void ExpectSamePoints(const std::vector<Ipoint>& want, const std::vector<Ipoint>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].response, got[i].response) << i;
    EXPECT_EQ(want[i].x, got[i].x) << i;
    EXPECT_EQ(want[i].y, got[i].y) << i;
  }
}

// Keeps the buffers of one run next to its results, so that a test can look at the integral image
// and call later stages with the same data. Detect fills it by position, so the order of the
// members matters.
struct Detection {
  std::vector<uint8_t> image;
  std::vector<int> integral;
  std::vector<Ipoint> points, selected;
  int status;
};

// Runs the whole chain on a tightly packed image (stride equal to the width) with four intervals.
// The image is copied into the result, so the caller's vector can be reused for the next run.
Detection Detect(const std::vector<uint8_t>& im, int w, int h, int octaves = 1, int step = 2,
                 float thresh = 50000.0f) {
  Detection d{im, std::vector<int>(static_cast<size_t>(w) * h), {}, {}, 0};
  d.status = surf_process(d.image.data(), d.integral.data(), w, h, w, d.points, octaves, 4, step, thresh, &d.selected);
  return d;
}

// The step changes both the layer size and the scan margin, so three steps are run on one image:
// 240 pixels become 120, 240 and 80 columns for steps 2, 1 and 3.
TEST(FastHessian, DetectsExactlyWhatTheBoxFormulasGive) {
  const int w = 240, h = 180;
  const std::vector<uint8_t> im = Blobs(w, h, 20240611u, 70);
  for (int step : {2, 1, 3}) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::vector<Ipoint> want = OracleDetect(im, w, h, step, 50000.0f);
    // Without this minimum, two empty lists would compare equal and the test would pass without
    // checking anything.
    ASSERT_GT(want.size(), 20u) << "the fixture must give the detector work";
    const Detection d = Detect(im, w, h, 1, step);
    EXPECT_EQ(0, d.status);
    ExpectSamePoints(want, d.points);
  }
}

// A response exactly at the threshold is accepted, one below is not.
TEST(FastHessian, ThresholdIsInclusive) {
  const int w = 240, h = 180;
  const std::vector<uint8_t> im = Blobs(w, h, 20240611u, 70);
  const std::vector<Ipoint> all = OracleDetect(im, w, h, 2, 50000.0f);
  // Takes the largest response below 2^22. Floats between 2^21 and 2^22 are 0.25 apart, so v +
  // 0.75 is not rounded up to the next integer. If no response fits, v stays 0 and the assertion
  // below stops the test.
  int v = 0;
  for (const Ipoint& p : all)
    if (p.response < (1 << 22) && p.response > v) v = p.response;  // v + 0.75 exact as a float
  ASSERT_GT(v, 50000);
  // Looks for the response alone, not the position. Should two points share it, the check still
  // holds, because a threshold of v + 1 has to remove both.
  auto contains = [&](const std::vector<Ipoint>& pts) {
    for (const Ipoint& p : pts)
      if (p.response == v) return true;
    return false;
  };
  EXPECT_TRUE(contains(Detect(im, w, h, 1, 2, static_cast<float>(v)).points));
  EXPECT_FALSE(contains(Detect(im, w, h, 1, 2, static_cast<float>(v + 1)).points));
  EXPECT_TRUE(contains(Detect(im, w, h, 1, 2, static_cast<float>(v) + 0.75f).points));  // truncated
}

// The same points must come back for each octave count in the list, including 0, which
// ParameterRules shows being replaced by 5. The check for a non-empty first run keeps an empty
// comparison from passing.
TEST(FastHessian, HigherOctavesScanOnlyTheBuiltLayer) {
  const int w = 160, h = 120;
  const std::vector<uint8_t> im = Blobs(w, h, 99u, 40);
  const Detection one = Detect(im, w, h, 1);
  ASSERT_FALSE(one.points.empty());
  for (int octaves : {2, 3, 4, 0, 9}) {
    const Detection d = Detect(im, w, h, octaves);
    EXPECT_EQ(0, d.status) << octaves;
    ExpectSamePoints(one.points, d.points);
  }
}

TEST(FastHessian, ParameterRules) {
  struct Case {
    int oct, intv, sample;
    float th;
    int wantOct, wantIntv, wantSample;
    float wantTh;
  };
  // Comparisons with NaN are false, so a plain "below zero" test would let it through as a
  // threshold. The table expects the default of 50000 instead.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each field falls back on its own: to 5 octaves, 4 intervals, sample step 2 and threshold
  // 50000. The rows sit at the edges: 4 intervals stay but 5 do not, step 6 stays but 7 does not,
  // and threshold 0 stays but -1 does not.
  const Case cases[] = {{0, 0, 0, -1.0f, 5, 4, 2, 50000.0f}, {1, 1, 1, 0.0f, 1, 1, 1, 0.0f},
                        {4, 4, 6, nan, 4, 4, 6, 50000.0f},   {5, 5, 7, 1e9f, 5, 4, 2, 1e9f},
                        {-3, -1, -2, 7.5f, 5, 4, 2, 7.5f}};
  std::vector<Ipoint> out;
  for (const Case& c : cases) {
    FastHessian a(nullptr, nullptr, 10, 10, out, c.oct, c.intv, c.sample, c.th);
    // This object starts with valid values of 1. Rejected parameters must overwrite them with the
    // defaults: zero octaves has to give 5, not leave the earlier 1.
    FastHessian b(out, 1, 1, 1, 1.0f);
    b.saveParameters(c.oct, c.intv, c.sample, c.th);
    for (const FastHessian* f : {&a, &b}) {
      EXPECT_EQ(c.wantOct, f->octaves);
      EXPECT_EQ(c.wantIntv, f->intervals);
      EXPECT_EQ(c.wantSample, f->initSample);
      EXPECT_EQ(c.wantTh, f->thresh);
    }
  }
  // Built without an image, the object holds a null pointer and zero width until setIntImage is
  // called. That call stores the pointer itself, so the caller's buffer has to outlive its use;
  // one int is enough here because nothing reads through it.
  FastHessian c(out, 1, 4, 2, 50000.0f);
  EXPECT_EQ(nullptr, c.iimg);
  EXPECT_EQ(0, c.width);
  int dummy = 0;
  c.setIntImage(&dummy, 30, 20);
  EXPECT_EQ(&dummy, c.iimg);
  EXPECT_EQ(30, c.width);
  EXPECT_EQ(20, c.height);
}

// The layer is w/step x h/step; the direct builder computes the same values,
// and a block whose layer does not fit the image computes nothing.
TEST(FastHessian, LayerShapeAndDirectBuild) {
  // Neither side is a multiple of 2, 3 or 6, so the layer size has to round down: 101 x 77 at step
  // 6 gives 16 x 12.
  const int w = 101, h = 77;
  std::vector<uint8_t> im = Blobs(w, h, 4u, 20);
  std::vector<int> ii(im.size());
  // The integral image has to be filled before any layer is built, since the responses are
  // computed from its sums.
  ASSERT_EQ(0, Integral(im.data(), w, h, w, ii.data()));
  std::vector<Ipoint> out;
  for (int step : {1, 2, 3, 6}) {
    FastHessian fh(im.data(), ii.data(), w, h, out, 1, 4, step, 50000.0f);
    ASSERT_EQ(0, fh.buildResponseMap_up());
    ASSERT_EQ(1u, fh.responseMap.size());
    const ResponseLayer& l = *fh.responseMap[0];
    EXPECT_EQ(w / step, l.width);
    EXPECT_EQ(h / step, l.height);
    EXPECT_EQ(step, l.step);
    EXPECT_EQ(13, l.filter);
    EXPECT_EQ(0, l.status);
    // Starts at zero because the whole layer is compared, including its uncomputed margin. Note
    // that the direct builder takes the height before the width.
    std::vector<int> direct(static_cast<size_t>(l.width) * l.height, 0);
    std::vector<unsigned char> lap(direct.size());
    fh.buildResponseLayer_C(direct.data(), lap.data(), step, 13, l.height, l.width);
    EXPECT_TRUE(std::equal(direct.begin(), direct.end(), l.responses)) << step;
    EXPECT_TRUE(std::all_of(l.laplacian, l.laplacian + direct.size(), [](unsigned char c) { return c == 0; }));
  }
  FastHessian fh(im.data(), ii.data(), w, h, out, 1, 4, 2, 50000.0f);
  // A 60 x 40 layer at step 2 would need 120 x 80 pixels, more than the 101 x 77 image has. The
  // fill value 7 makes any write visible, even a write of 0.
  std::vector<int> resp(60 * 40, 7);
  StruResponseLayerParam tooWide = {0, 40, 60, 40, w, h, 2, 13, ii.data(), resp.data(), nullptr};
  fh.response_layer(&tooWide);
  EXPECT_TRUE(std::all_of(resp.begin(), resp.end(), [](int v) { return v == 7; }));
}

// ---- interpolation ---------------------------------------------------------

TEST(FastHessian, InterpolationNewtonStep) {
  std::vector<Ipoint> out;
  FastHessian fh(out, 1, 4, 2, 50000.0f);

  // R = A - 4000 u^2 - 1600 v^2 + 320 u v with u = c - 10.25, v = r - 6.375:
  // integer everywhere, maximum at (10.25, 6.375), so the step from the
  // sample (6, 10) is exactly (+0.25, +0.375).
  ResponseLayer quad(21, 15, 2, 13);
  for (int r = 0; r < 15; ++r)
    for (int c = 0; c < 21; ++c) {
      const double u = c - 10.25, v = r - 6.375;
      // The cast drops no fraction. At row 6, column 10, u = -0.25 and v = -0.375 give 1000000 -
      // 250 - 225 + 30 = 999555. The values stay below 2^24, so they are also exact as floats.
      quad.responses[r * 21 + c] = static_cast<int>(1000000 - 4000 * u * u - 1600 * v * v + 320 * u * v);
    }

  // 3x3 neighbourhoods around (1, 1): {left..right} for rows 0..2.
  auto layer3 = [](std::initializer_list<int> v) {
    // The layer lives on the heap and the test deletes it at its end. The list must hold nine
    // values, written row by row.
    auto* l = new ResponseLayer(3, 3, 2, 13);
    int i = 0;
    for (int x : v) l->responses[i++] = x;
    return l;
  };
  // Constant along rows: dxx = dxy = 0, so det = 0 and no offset although
  // dy is not 0.
  ResponseLayer* flat = layer3({100, 100, 100, 200, 200, 200, 400, 400, 400});
  // dxx = dyy = dxy = 4097: the products round to the same float, so only
  // the fused determinant (the residual 1) gives a step.
  // Rows: {., q, .}, {b, 0, a}, {., p, 4 * 4097} with a + b = p + q = 4097,
  // so dx = (a - b) / 2 = 0.5 and dy = (p - q) / 2 = 1.5.
  ResponseLayer* fused = layer3({0, 2047, 0, 2048, 0, 2049, 0, 2050, 4 * 4097});

  struct Case {
    const char* what;
    ResponseLayer* layer;
    int row, col;
    float ox, oy, tol;
  };
  // In the fused case 4097 * 4097 = 16785409 rounds to 16785408 as a float, so the fused
  // determinant is 1 where a separately rounded one is 0. The offsets are then 4097 * (1.5 - 0.5)
  // = 4097 for x and -4097 for y.
  const Case cases[] = {{"quadratic", &quad, 6, 10, 0.25f, 0.375f, 1e-6f},
                        {"zero determinant", flat, 1, 1, 0.0f, 0.0f, 0.0f},
                        {"fused determinant", fused, 1, 1, 4097.0f, -4097.0f, 0.0f}};
  for (const Case& c : cases) {
    // The preset 99 shows whether both outputs are written, which matters most for the zero
    // determinant, where they must become 0. The call takes the y output before the x output.
    float x = 99.0f, y = 99.0f;
    fh.interpolateStep_2d(c.row, c.col, &y, &x, c.layer);
    EXPECT_NEAR(c.ox, x, c.tol) << c.what;
    EXPECT_NEAR(c.oy, y, c.tol) << c.what;
  }

  out.clear();
  // Points are appended to the list given to the constructor, which is why it is cleared first.
  // The last argument is stored as the response without being read from the layer: 1234 and 77
  // occur in neither.
  ASSERT_EQ(0, fh.interpolateExtremum_2d(6, 10, &quad, 1234));
  ASSERT_EQ(0, fh.interpolateExtremum_2d(1, 1, flat, 77));
  ASSERT_EQ(2u, out.size());
  EXPECT_NEAR((10 + 0.5f + 0.25f) * 2, out[0].x, 2e-6f);
  EXPECT_NEAR((6 + 0.5f + 0.375f) * 2, out[0].y, 2e-6f);
  EXPECT_EQ(1234, out[0].response);
  EXPECT_EQ(3.0f, out[1].x);  // (1 + 0.5) * 2
  EXPECT_EQ(3.0f, out[1].y);
  delete flat;
  delete fused;
}

TEST(FastHessian, MaximumTestForms) {
  std::vector<Ipoint> out;
  // The half separates the two forms: one compares with the truncated 50000 and accepts a centre
  // of 50000, the other compares with 50000.5 and rejects it.
  FastHessian fh(out, 1, 4, 2, 50000.5f);
  struct Case {
    const char* what;
    int centre, neighbour;
    int intForm, floatForm;
  };
  const Case cases[] = {{"at the truncated threshold", 50000, 49999, 1, 0},
                        {"above both", 50001, 49999, 1, 1},
                        {"equal neighbour", 60000, 60000, 0, 0},
                        {"below", 49999, 0, 0, 0}};
  for (const Case& c : cases) {
    // The other neighbours get half the value, so the corner in R[8] alone decides the result.
    // This also shows that diagonal neighbours are looked at.
    std::vector<int> R(9, c.neighbour / 2);
    R[4] = c.centre;
    R[8] = c.neighbour;
    int got = -1;
    EXPECT_EQ(c.intForm, fh.isExtremum_2d_simp_cg(1, 1, 0, 0, R.data(), 3, &got)) << c.what;
    if (c.intForm) {
      EXPECT_EQ(c.centre, got);
    }
    EXPECT_EQ(c.floatForm, fh.isExtremum_2d_simp_cg_check(1, 1, 0, 0, R.data(), 3, 0, &got)) << c.what;
  }
}

// ---- integral image ---------------------------------------------------------

TEST(Integral, SumsWithStrideAndRefusals) {
  // The stride leaves four padding bytes per row filled with random data. If they entered the
  // sums, the rows would differ from the direct count below.
  const int w = 37, h = 23, stride = 41;
  const std::vector<uint8_t> im = ryxtest::RandomBytes(static_cast<size_t>(stride) * h, 5);
  std::vector<int> ii(static_cast<size_t>(stride) * h, -1);
  ASSERT_EQ(0, Integral(im.data(), w, h, stride, ii.data()));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      long long s = 0;
      for (int r = 0; r <= y; ++r)
        for (int c = 0; c <= x; ++c) s += im[r * stride + c];
      ASSERT_EQ(s, ii[y * stride + x]) << y << "," << x;
    }
  EXPECT_EQ(3, Integral(nullptr, w, h, stride, ii.data()));
  EXPECT_EQ(3, Integral(im.data(), w, h, stride, nullptr));
  EXPECT_EQ(3, Integral(im.data(), 0, h, stride, ii.data()));
  EXPECT_EQ(3, Integral(im.data(), w, 0, stride, ii.data()));
  // A stride smaller than the width would make rows overlap, so it is refused with 3 like null
  // pointers and empty sizes.
  EXPECT_EQ(3, Integral(im.data(), w, h, w - 1, ii.data()));
}

// 255 * w * h exceeds 2^31: the sums wrap as unsigned values and box sums
// taken as differences stay exact.
TEST(Integral, BrightLargeImageWrapsWithoutOverflow) {
  // 255 * 2900 * 2905 = 2148247500, just above 2^31 = 2147483648, so a signed sum would overflow
  // near the last corner.
  const int w = 2900, h = 2905;
  const std::vector<uint8_t> im(static_cast<size_t>(w) * h, 255);
  std::vector<int> ii(im.size());
  ASSERT_EQ(0, Integral(im.data(), w, h, w, ii.data()));
  // The product is formed in 64 bits. It is below 2^32, so the unsigned reading of the last
  // element is still the true total.
  const uint32_t total = static_cast<uint32_t>(255ull * w * h);
  EXPECT_EQ(total, static_cast<uint32_t>(ii.back()));
  auto at = [&](int r, int c) { return static_cast<uint32_t>(ii[static_cast<size_t>(r) * w + c]); };
  const int r1 = h - 1, c1 = w - 1, r0 = r1 - 12, c0 = c1 - 12;
  // The last 13 x 13 box holds 169 pixels. Unsigned subtraction works modulo 2^32, so the four
  // corners give 255 * 169 = 43095 although the stored ints have turned negative.
  EXPECT_EQ(255u * 169u, at(r1, c1) - at(r0 - 1, c1) - at(r1, c0 - 1) + at(r0 - 1, c0 - 1));
}

// ---- chaining, selection and conversion ------------------------------------

TEST(SurfProcess, ChainsIntegralDetectionAndSelection) {
  const int w = 240, h = 180;
  const std::vector<uint8_t> im = Blobs(w, h, 7u, 90);
  Detection d = Detect(im, w, h);
  ASSERT_EQ(0, d.status);
  // The stages are run again one by one on fresh buffers, so equality shows that surf_process adds
  // nothing between them.
  std::vector<int> ii(im.size());
  Integral(im.data(), w, h, w, ii.data());
  EXPECT_EQ(ii, d.integral);
  std::vector<Ipoint> sel;
  ASSERT_EQ(0, SelectKeypointsGrid3x3Based_in(w, h, d.points, sel));
  ExpectSamePoints(sel, d.selected);

  // The thread entry does the same into the block's list.
  std::vector<Ipoint> fromThread;
  std::vector<int> ii2(im.size());
  StruKeypointThreadParam block = {d.image.data(), ii2.data(), w, h, nullptr, &fromThread};
  EXPECT_EQ(nullptr, getstablekeypoints_thread(&block));
  ExpectSamePoints(sel, fromThread);
}

TEST(SurfProcess, FailuresAndTheirLogLines) {
  {  // A 25x25 image has no computed samples: no point, selection refuses.
    // 25 / 2 = 12 layer cells per side, and a margin of six on each side leaves none. With 26
    // pixels there would be 13 cells and one sample.
    const std::vector<uint8_t> im = Blobs(25, 25, 1u, 3);
    ryxtest::LogCapture log;
    const Detection d = Detect(im, 25, 25);
    EXPECT_EQ(3, d.status);
    EXPECT_TRUE(d.points.empty());
    EXPECT_TRUE(d.selected.empty());
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("code/rectify/src/ryx_extract_corners 362 ret=3\n", log.lines()[0].text);
  }
  {  // Null arguments: 3 without a log line.
    std::vector<uint8_t> im(100, 0);
    std::vector<int> ii(100);
    std::vector<Ipoint> pts, sel;
    ryxtest::LogCapture log;
    EXPECT_EQ(3, surf_process(nullptr, ii.data(), 10, 10, 10, pts, 1, 4, 2, 50000, &sel));
    EXPECT_EQ(3, surf_process(im.data(), nullptr, 10, 10, 10, pts, 1, 4, 2, 50000, &sel));
    EXPECT_EQ(3, surf_process(im.data(), ii.data(), 0, 10, 10, pts, 1, 4, 2, 50000, &sel));
    EXPECT_EQ(3, surf_process(im.data(), ii.data(), 10, 0, 10, pts, 1, 4, 2, 50000, &sel));
    EXPECT_TRUE(log.lines().empty());
  }
  // The layer record, its responses, its laplacian: each failure gives 5.
  const std::vector<uint8_t> im = Blobs(64, 48, 3u, 10);
  for (long nth = 1; nth <= 3; ++nth) {
    // The entry already in the list must survive a failed run, so a caller keeps what was selected
    // before.
    std::vector<Ipoint> sel(1, Ipoint{1, 2, 3});
    std::vector<Ipoint> pts;
    std::vector<uint8_t> img = im;
    std::vector<int> ii(im.size());
    ryxtest::LogCapture log;
    // The inputs and the log capture are created before the failure is armed, and the reset
    // follows the call at once, so that the count covers surf_process and not the test's own
    // setup.
    ryxTestSetAllocFailure(nth);
    EXPECT_EQ(5, surf_process(img.data(), ii.data(), 64, 48, 64, pts, 1, 4, 2, 50000, &sel)) << nth;
    ryxTestResetAllocFailure();
    EXPECT_EQ(1u, sel.size());
    const auto& lines = log.lines();
    // The inner stage logs first and its caller second. The texts are compared whole, numbers
    // included, so a changed number in either message needs a change here too.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("code/rectify/src/ryx_fasthessian 104 ret=5\n", lines[0].text);
    EXPECT_EQ("code/rectify/src/ryx_extract_corners 360 ret=5\n", lines[1].text);
  }
}

TEST(GridSelection, BorderCellsAndLimits) {
  const int w = 300, h = 240;  // cells 100 x 80
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The response grows with each added point, so response - 1000 is the point's index in pts. That
  // is how the selection is traced back below.
  int resp = 1000;
  std::vector<Ipoint> pts;
  auto add = [&](float x, float y) {
    pts.push_back({x, y, resp++});
    return static_cast<int>(pts.size()) - 1;
  };
  // Border: (int)(x + 0.5) from 16 to width - 16 stays.
  const int keepL = add(15.5f, 40), keepR = add(283.9f, 200), keepT = add(150, 15.5f), keepB = add(150, 224.4f);
  // 15.49 + 0.5 truncates to 15, 284.5 + 0.5 to 285 and 224.5 + 0.5 to 225, each one past the
  // limits 16, 284 and 224. The kept partners just reach them, as 283.9 + 0.5 truncates to 284.
  add(15.49f, 40), add(284.5f, 200), add(150, 15.4f), add(150, 224.5f);
  // Not finite or far out: dropped before any conversion.
  add(nan, 50), add(50, nan), add(inf, 50), add(50, -inf), add(1e30f, 50), add(-1e30f, 50);
  // The cell comes from the truncated position: 99.7 is in column 0 even
  // though it rounds to 100; it is detected after the column-1 point.
  const int col1 = add(100.2f, 50), col0 = add(99.7f, 50);
  std::vector<Ipoint> sel(1, Ipoint{-1, -1, -1});
  ASSERT_EQ(0, SelectKeypointsGrid3x3Based_in(w, h, pts, sel));
  std::vector<int> got;
  for (size_t i = 1; i < sel.size(); ++i) got.push_back(sel[i].response - 1000);
  // Cells in order, detection order inside: 0 {keepL, col0}, 1 {keepT, col1},
  // 7 {keepB}, 8 {keepR}.
  const std::vector<int> want = {keepL, col0, keepT, col1, keepB, keepR};
  EXPECT_EQ(want, got);
  EXPECT_EQ(-1, sel[0].response) << "appends to the list";
}

TEST(GridSelection, TwentyPerCellStrongestFirstWithStableTies) {
  const int w = 300, h = 240;
  // Spreads points from 20 pixels into the cell, clear of the 16-pixel border, so none is lost
  // before the limit of 20 is applied. Callers replace the zero response.
  auto cellPoint = [](int cell, int k) {
    return Ipoint{20.0f + 100.0f * (cell % 3) + k, 20.0f + 80.0f * (cell / 3) + k % 7, 0};
  };
  // Cell 0: exactly 20 in ascending response: all kept in detection order.
  // Cell 4: 200 with five distinct responses: the 20 kept are the first 20
  // of the strongest, in detection order.
  // Cells 1-3, 5-8: 25 each: 20 kept. Total 20 + 20 + 7 * 20 = 180.
  std::vector<Ipoint> pts;
  for (int k = 0; k < 20; ++k) pts.push_back({cellPoint(0, k).x, cellPoint(0, k).y, 100 + k});
  std::vector<int> strongest;
  for (int k = 0; k < 200; ++k) {
    // Gives each response from 0 to 4 to 40 of the 200 points. Response 4 falls on k = 2, 7, 12
    // and so on, so the twenty kept must be k = 2 to 97.
    const int r = (k * 7) % 5;
    // The position encodes k: 60 points to a row, so k = 97 lies at (157, 101). The check further
    // down turns that back into 1 * 60 + 37 = 97.
    pts.push_back({120.0f + k % 60, 100.0f + k / 60, r});
    if (r == 4 && strongest.size() < 20) strongest.push_back(k);
  }
  for (int cell : {1, 2, 3, 5, 6, 7, 8})
    for (int k = 0; k < 25; ++k) pts.push_back({cellPoint(cell, k).x, cellPoint(cell, k).y, 1000 * cell + k});
  std::vector<Ipoint> sel;
  ASSERT_EQ(0, SelectKeypointsGrid3x3Based_in(w, h, pts, sel));
  ASSERT_EQ(180u, sel.size());
  // A cell with exactly 20 points is not sorted, so the weak ones still come first. One more point
  // would put the strongest first.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(100 + k, sel[k].response);
  // Cells 1..3 come next (20 each, strongest first), then cell 4.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(1000 + 24 - i, sel[20 + i].response);
  std::vector<int> cell4;  // detection index recovered from the position
  // Cell 4 starts at 80: 20 from cell 0 and 20 from each of cells 1 to 3.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(4, sel[80 + i].response);
    cell4.push_back(static_cast<int>(sel[80 + i].y - 100.0f) * 60 + static_cast<int>(sel[80 + i].x - 120.0f));
  }
  EXPECT_EQ(strongest, cell4) << "equal responses keep their detection order";
}

// The selection written the direct way (nine growing lists, each over twenty
// sorted with std::stable_sort): the oracle of the one-array form.
std::vector<Ipoint> SelectWithStableSort(int width, int height, const std::vector<Ipoint>& points) {
  const int cw = width / 3, ch = height / 3;
  std::vector<my_configdence> cells[9];
  for (size_t i = 0; i < points.size(); ++i) {
    const Ipoint& p = points[i];
    // The border test uses the rounded position, the cell number below the truncated one. Finite
    // input is assumed, since converting NaN or a huge float to int is undefined.
    const int rx = static_cast<int>(p.x + 0.5), ry = static_cast<int>(p.y + 0.5);
    if (rx < 16 || rx > width - 16 || ry < 16 || ry > height - 16) continue;
    cells[(static_cast<int>(p.y) / ch) * 3 + static_cast<int>(p.x) / cw].push_back({static_cast<int32_t>(i), p.response});
  }
  std::vector<Ipoint> out;
  for (auto& cell : cells) {
    // Lists of up to 20 stay in detection order. Only longer ones are sorted, and the stable sort
    // lets equal responses keep that order.
    if (cell.size() > 20) std::stable_sort(cell.begin(), cell.end(), GreaterSort_surf_in_p);
    for (size_t k = 0; k < std::min<size_t>(cell.size(), 20); ++k) out.push_back(points[cell[k].index]);
  }
  return out;
}

TEST(GridSelection, SameSelectionAsStableSortedCellLists) {
  // The cases vary crowding and ties: 2000 points with two responses, 181 with a single one, where
  // detection order alone decides, and 9 points, which cannot fill any cell past 20.
  const struct {
    int points;
    int responses;  // distinct response values: few means many ties
    unsigned seed;
  } kCases[] = {{2000, 2, 1}, {700, 5, 2}, {400, 100000, 3}, {150, 3, 4}, {9, 2, 5}, {181, 1, 6}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.points << " points, " << c.responses << " responses");
    std::mt19937 rng(c.seed);
    // Some points near and past the border, clustered so that cells fill unevenly.
    std::uniform_real_distribution<float> ux(0.0f, 300.0f), uy(0.0f, 240.0f), cluster(0.0f, 120.0f);
    std::uniform_int_distribution<int> ur(0, c.responses - 1);
    std::vector<Ipoint> pts;
    for (int i = 0; i < c.points; ++i) {
      const bool clustered = i % 3 == 0;
      // Elements of a braced list are evaluated left to right, so the draws for x, y and response
      // keep a fixed order.
      pts.push_back({clustered ? cluster(rng) : ux(rng), clustered ? cluster(rng) : uy(rng), 50000 + 7 * ur(rng)});
    }
    const std::vector<Ipoint> want = SelectWithStableSort(300, 240, pts);
    std::vector<Ipoint> got;
    ASSERT_EQ(0, SelectKeypointsGrid3x3Based_in(300, 240, pts, got));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(0, std::memcmp(&want[i], &got[i], sizeof(Ipoint))) << i;
  }
}

TEST(GridSelection, RefusesNothingToSelect) {
  std::vector<Ipoint> none, one(1, Ipoint{50, 50, 1}), sel(2, Ipoint{0, 0, 0});
  EXPECT_EQ(3, SelectKeypointsGrid3x3Based_in(300, 240, none, sel));
  EXPECT_EQ(3, SelectKeypointsGrid3x3Based_in(0, 240, one, sel));
  EXPECT_EQ(3, SelectKeypointsGrid3x3Based_in(300, 0, one, sel));
  EXPECT_EQ(2u, sel.size());
  EXPECT_TRUE(GreaterSort_surf_in_p({0, 5}, {1, 4}));
  // Equal responses must compare false. The sorting functions need a strict order, and ties have
  // to count as equivalent to keep their order.
  EXPECT_FALSE(GreaterSort_surf_in_p({0, 5}, {1, 5}));
}

TEST(GridCoverage, CountsCellsAboveTheMinimum) {
  const int w = 300, h = 240;
  // Places a match ten pixels into a cell; dx shifts a second match without leaving the cell.
  auto inCell = [](int cell, float dx) { return Match{10.0f + 100 * (cell % 3) + dx, 10.0f + 80 * (cell / 3), 0, 0}; };
  std::vector<Match> all;
  for (int c = 0; c < 9; ++c) all.push_back(inCell(c, 0));
  std::vector<Match> eight(all.begin(), all.end() - 1);
  std::vector<Match> fiveDouble;
  for (int c = 0; c < 5; ++c) fiveDouble.push_back(inCell(c, 0)), fiveDouble.push_back(inCell(c, 5));
  std::vector<Match> junk = eight;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // These three would matter if they were moved into the grid: the last has column 2 and a huge y,
  // so clamping it would fill cell 8, the one left empty, and the count would reach nine.
  junk.push_back({nan, 100, 0, 0});
  junk.push_back({1e30f, 100, 0, 0});
  junk.push_back({250, 1e20f, 0, 0});
  struct Case {
    const char* what;
    std::vector<Match>* m;
    int minPerCell, minCells, want;
  };
  // A cell counts when it holds more than minPerCell matches: with 0 a single match is enough,
  // with 1 it takes two. The number of such cells has to reach minCells.
  const Case cases[] = {{"every cell", &all, 0, 9, 1},        {"one cell empty", &eight, 0, 9, 0},
                        {"two in five cells", &fiveDouble, 1, 5, 1}, {"two in five, six wanted", &fiveDouble, 1, 6, 0},
                        {"junk is not counted", &junk, 0, 9, 0}, {"none needed", &eight, 0, 0, 1}};
  for (const Case& c : cases) EXPECT_EQ(c.want, checkKeypointsGrid3x3Based(w, h, *c.m, c.minPerCell, c.minCells)) << c.what;
  // A zero cell width puts every match in column 0.
  std::vector<Match> col0 = {{1, 10, 0, 0}, {1, 100, 0, 0}, {2, 200, 0, 0}};
  // 2 / 3 is 0, so dividing by the cell width has to be avoided. The rows still count: y = 10, 100
  // and 200 with cells 80 high give three cells, enough for 3 but not for 4.
  EXPECT_EQ(1, checkKeypointsGrid3x3Based(2, 240, col0, 0, 3));
  EXPECT_EQ(0, checkKeypointsGrid3x3Based(2, 240, col0, 0, 4));
}

TEST(Keypoints, ConversionTruncatesAndAppends) {
  // Truncation goes towards zero, so -1.7 becomes -1 and not -2.
  std::vector<Ipoint> pts = {{1.9f, 2.1f, 5}, {-1.7f, 3.99f, 6}, {0.0f, 0.0f, 7}};
  unsigned char plane = 0;
  std::vector<MyKeypoint> kps = {{9, 9, &plane, 4, 4}};
  ASSERT_EQ(0, Ipoint2MyKeypoint(pts, kps));
  ASSERT_EQ(4u, kps.size());
  const int want[3][2] = {{1, 2}, {-1, 3}, {0, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(want[i][0], kps[i + 1].x);
    EXPECT_EQ(want[i][1], kps[i + 1].y);
    EXPECT_EQ(nullptr, kps[i + 1].image);
    EXPECT_EQ(0, kps[i + 1].width);
    EXPECT_EQ(0, kps[i + 1].height);
  }
  std::vector<Ipoint> none;
  EXPECT_EQ(3, Ipoint2MyKeypoint(none, kps));
  // The valid first point must not be appended either, so the whole list has to be checked before
  // the output changes. The later 3e9 is finite but beyond the int range.
  std::vector<Ipoint> bad = {{1, 1, 0}, {std::numeric_limits<float>::quiet_NaN(), 1, 0}};
  EXPECT_EQ(3, Ipoint2MyKeypoint(bad, kps));
  bad[1] = {1, 3e9f, 0};
  EXPECT_EQ(3, Ipoint2MyKeypoint(bad, kps));
  EXPECT_EQ(4u, kps.size()) << "nothing appended on refusal";

  std::vector<MyKeypoint> one;
  ASSERT_EQ(0, pushBackMyKeypoint(one, MyKeypoint{3, 4, &plane, 7, 8}));
  EXPECT_EQ(3, one[0].x);
  EXPECT_EQ(4, one[0].y);
  EXPECT_EQ(&plane, one[0].image);
  EXPECT_EQ(0, one[0].width) << "only x, y and image are copied";
  EXPECT_EQ(0, one[0].height);
}

TEST(Keypoints, ExportedSurface) {
  // Names are given with their scope but without parameters. The second list makes sure that the
  // internal helpers stay hidden.
  for (const char* name :
       {"Integral", "surf_process", "SelectKeypointsGrid3x3Based_in", "GreaterSort_surf_in_p",
        "checkKeypointsGrid3x3Based", "Ipoint2MyKeypoint", "pushBackMyKeypoint", "getstablekeypoints_thread",
        "FastHessian::FastHessian", "FastHessian::getIpoints_up", "FastHessian::buildResponseMap_up",
        "FastHessian::response_layer", "FastHessian::interpolateStep_2d", "FastHessian::interpolateExtremum_2d",
        "FastHessian::isExtremum_2d_simp_cg", "FastHessian::buildResponseLayer_C", "ResponseLayer::ResponseLayer"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  for (const char* name : {"(anonymous namespace)::BoxSum", "(anonymous namespace)::ThresholdInt"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
