/*
 * Tests the code that turns a camera matrix and distortion vector into position maps, the remaps
 * that sample 8-bit planes through those maps, and the whole-image processes and 3x3 helpers. A
 * map is a pair of row-major float planes, x and y, with one position per output pixel; the lookup
 * table holds the same two planes back to back. Expected values come from hand-worked cases, from
 * OpenCV where it is built in, and from comparing the scalar and NEON forms bit for bit. Calls
 * return 0 on success, 3 for refused arguments and 5 for a failed allocation, and several tests
 * also check that a refused call leaves its output untouched. The allocation counter and failure
 * switch are shared between tests, so a test that sets the switch must reset it before going on.
 */
#include "ryx_distortion.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "calib_fixtures.h"
#include "ryx_mem.h"
#include "ryx_test_support.h"
#include "ryx_twin_test.h"

#if RYX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

// OpenCV's own worker threads are not instrumented for the thread sanitizer;
// the references run on the test's thread.
const int kOpenCvSerial = (cv::setNumThreads(0), 0);
#endif

namespace {

using ryxtest::CameraMatrix;
using ryxtest::Dist8;
using ryxtest::DistortionVector;
using ryxtest::Mat33;

struct Size {
  int w, h;
};
// The remap twin test runs these sizes too, ahead of its small ones.
const Size kDepthSizes[] = {{360, 270}, {432, 200}, {420, 236}, {272, 272}, {480, 204}};

// Puts the principal point in the middle of the pixel grid: 360x270 gives focal lengths 396 and
// 397.5 and a centre of (179.5, 134.5). The two focal lengths differ so that mixing up the axes
// changes the result.
Mat33 TypicalCamera(int w, int h) { return CameraMatrix(1.1 * w, 1.1 * w + 1.5, 0.5 * w - 0.5, 0.5 * h - 0.5); }
// All eight coefficients are nonzero, so a term that is dropped or read from the wrong slot shifts
// the positions.
const Dist8 kBarrel = DistortionVector(-0.18, 0.05, 0.001, -0.0008, -0.004, 0.002, 0.0005, -0.0002);
const Dist8 kZero{};

// Both sides are widened before the multiplication, so the product is formed in size_t. The sides
// must not be negative, since the cast would turn them into huge counts.
size_t Pixels(int w, int h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }

// ---- lookup table ----------------------------------------------------------------

TEST(DistortionLUT, ZeroDistortionGivesTheIdentityExactly) {
  for (const Size& s : kDepthSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const Mat33 K = TypicalCamera(s.w, s.h);
    // The x plane fills the first half and the y plane the second. No pixel index is negative, so
    // an entry left at -5 counts as a mismatch.
    std::vector<float> table(2 * Pixels(s.w, s.h), -5);
    ASSERT_EQ(calc_dist_undist_LUT(table.data(), s.w, s.h, K.data(), kZero.data(), K.data(), kZero.data()), 0);
    size_t bad = 0;
    for (int i = 0; i < s.h; ++i)
      for (int j = 0; j < s.w; ++j) {
        const size_t k = static_cast<size_t>(i) * s.w + j;
        // Exact comparison is intended: pixel indices this small have exact float values, so any
        // rounding left over in the zero-distortion path is counted.
        bad += table[k] != j || table[Pixels(s.w, s.h) + k] != i;
      }
    EXPECT_EQ(bad, 0u);
  }
}

TEST(DistortionLUT, ZeroSecondDistortionWritesTheInverseMap) {
  const int W = 97, H = 61;
  const Mat33 K = TypicalCamera(W, H);
  std::vector<float> table(2 * Pixels(W, H)), ix(Pixels(W, H)), iy(Pixels(W, H));
  ASSERT_EQ(calc_dist_undist_LUT(table.data(), W, H, K.data(), kBarrel.data(), K.data(), kZero.data()), 0);
  ASSERT_EQ(ryx_cal_invdistortion_map(W, H, K.data(), kBarrel.data(), 0, ix.data(), iy.data()), 0);
  // With the same camera and a zero second vector, the second stage must add nothing, not even
  // rounding. The two halves of the table are therefore compared exactly with the x and y maps of
  // the inverse function.
  EXPECT_EQ(std::vector<float>(table.begin(), table.begin() + Pixels(W, H)), ix);
  EXPECT_EQ(std::vector<float>(table.begin() + Pixels(W, H), table.end()), iy);
}

TEST(DistortionLUT, ComposedTableStaysInsideAtTheDepthSizes) {
  for (const Size& s : kDepthSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const Mat33 K = TypicalCamera(s.w, s.h);
    const Dist8 D2 = DistortionVector(-0.15, 0.03, -0.0006, 0.0009, 0.01);
    std::vector<float> table(2 * Pixels(s.w, s.h));
    ASSERT_EQ(calc_dist_undist_LUT(table.data(), s.w, s.h, K.data(), kBarrel.data(), K.data(), D2.data()), 0);
    const size_t n = Pixels(s.w, s.h);
    for (size_t k = 0; k < n; ++k) {
      // The last column and row are allowed, so the range is closed at both ends. A NaN fails as
      // well, because its comparisons are false.
      ASSERT_TRUE(table[k] >= 0 && table[k] <= s.w - 1) << k << " " << table[k];
      ASSERT_TRUE(table[n + k] >= 0 && table[n + k] <= s.h - 1) << k << " " << table[n + k];
    }
  }
}

TEST(DistortionLUT, FailuresLeaveTheTableAsItWas) {
  const int W = 64, H = 48;
  const Mat33 K = TypicalCamera(W, H);
  // The second row is 24 times the third, so the determinant is 0.
  const Mat33 singular = {400, 0, 32, 0, 0, 24, 0, 0, 1};
  const Dist8 wild = DistortionVector(5000, 0, 0, 0);  // reflection cannot bring it back
  // One table serves all the calls below and is never refilled, so a write by any failing call
  // stays visible in the later comparisons.
  std::vector<float> table(2 * Pixels(W, H), 123.0f);
  const std::vector<float> before = table;
  struct Case {
    const char* name;
    const double *k1, *d1, *k2, *d2;
    int w, h;
    int status;
  };
  // Each row spoils one argument of an otherwise valid call. A singular matrix is reported
  // differently by position: 3 for the first camera, -1 for the second.
  const Case cases[] = {
      {"wild distortion", K.data(), kBarrel.data(), K.data(), wild.data(), W, H, 18},
      {"singular second camera", K.data(), kBarrel.data(), singular.data(), kBarrel.data(), W, H, -1},
      {"singular first camera", singular.data(), kBarrel.data(), K.data(), kBarrel.data(), W, H, 3},
      {"zero width", K.data(), kBarrel.data(), K.data(), kBarrel.data(), 0, H, 3},
      {"negative height", K.data(), kBarrel.data(), K.data(), kBarrel.data(), W, -2, 3},
      {"null vector", K.data(), nullptr, K.data(), kBarrel.data(), W, H, 3},
      {"null second camera", K.data(), kBarrel.data(), nullptr, kBarrel.data(), W, H, 3},
      {"null second vector", K.data(), kBarrel.data(), K.data(), nullptr, W, H, 3},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps a message from one case out of the next.
    ryxtest::LogCapture cap;
    EXPECT_EQ(calc_dist_undist_LUT(table.data(), c.w, c.h, c.k1, c.d1, c.k2, c.d2), c.status) << c.name;
    EXPECT_EQ(table, before) << c.name;
    const char* kMessage = "KDCDP ----- calc_dist_undist_LUT() error, please check calibration data!\n";
    const bool logged = !cap.lines().empty() && cap.lines()[0].text == kMessage;
    // The message belongs to status 18 alone; the other failures must not log it first. The
    // emptiness test above has to come before lines()[0] is read.
    EXPECT_EQ(logged, c.status == 18) << c.name;
    if (logged) {
      // Standard output must hold the message and nothing else.
      EXPECT_EQ(cap.stdoutText(), cap.lines()[0].text);
    }
  }
  ryxTestResetAllocFailure();
  EXPECT_EQ(calc_dist_undist_LUT(table.data(), 0, H, K.data(), kBarrel.data(), K.data(), kBarrel.data()), 3);
  EXPECT_EQ(ryxTestAllocCount(), 0);  // refused before allocating
  // The arguments are valid here, so status 5 can only come from the failed allocation. The switch
  // is reset straight after the call to keep it from reaching later ones.
  ryxTestSetAllocFailure(1);
  EXPECT_EQ(calc_dist_undist_LUT(table.data(), W, H, K.data(), kBarrel.data(), K.data(), kBarrel.data()), 5);
  ryxTestResetAllocFailure();
  EXPECT_EQ(table, before);
  EXPECT_EQ(calc_dist_undist_LUT(nullptr, W, H, K.data(), kBarrel.data(), K.data(), kBarrel.data()), 3);
}

// ---- maps against OpenCV ---------------------------------------------------------

#if RYX_HAVE_OPENCV
TEST(DistortionMaps, ForwardMapMatchesOpenCvAndFoldsAtTheFarEdges) {
  const int W = 360, H = 270;
  const Mat33 K = TypicalCamera(W, H);
  // The bottom right corner shows the size of the effect: x = 179.5 / 396 = 0.453 and r squared =
  // 0.32 give a radial factor near 1.085, so u is about 374 while the last column is 359.
  const Dist8 D = DistortionVector(0.25, 0.05, 0.002, -0.001, 0.01, 0.001, 0.0005, 0.0001);  // pincushion
  std::vector<float> mx(Pixels(W, H)), my(Pixels(W, H));
  ASSERT_EQ(ryx_cal_distortion_map(K.data(), D.data(), mx.data(), my.data(), W, H, 0), 0);
  cv::Mat rx, ry;
  // The cv::Mat headers point at the caller's arrays without copying, and their constructor takes
  // a non-const pointer, hence the const_cast; OpenCV only reads them. Passing K again as the new
  // camera keeps the output in the same pixel grid.
  cv::initUndistortRectifyMap(cv::Mat(3, 3, CV_64F, const_cast<double*>(K.data())),
                              cv::Mat(1, 8, CV_64F, const_cast<double*>(D.data())), cv::noArray(),
                              cv::Mat(3, 3, CV_64F, const_cast<double*>(K.data())), cv::Size(W, H), CV_32FC1, rx, ry);
  int folded = 0;
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) {
      double u = rx.at<float>(i, j), v = ry.at<float>(i, j);
      // The fold rule is applied to the pair, not to each coordinate alone. If either value is
      // zero or negative, both become absolute and the far edges are not looked at; a position at
      // the bottom left with u = -15 and v = 280 becomes (15, 280). Otherwise each value past a
      // far edge is mirrored: u = 374 becomes 2 * 359 - 374 = 344.
      if (u <= 0 || v <= 0) {
        u = std::fabs(u), v = std::fabs(v);
      } else {
        // The comma puts the count under the same condition as the mirroring. It counts
        // coordinates, so one pixel can add two.
        if (u >= W - 1) u = 2.0 * (W - 1) - u, ++folded;
        if (v >= H - 1) v = 2.0 * (H - 1) - v, ++folded;
      }
      const size_t k = static_cast<size_t>(i) * W + j;
      ASSERT_NEAR(mx[k], u, 2e-3) << j << "," << i;
      ASSERT_NEAR(my[k], v, 2e-3) << j << "," << i;
    }
  EXPECT_GT(folded, 100);  // the corners do pass the far edges
}

TEST(DistortionMaps, InverseMapIsOneStepOfOpenCvUndistortPoints) {
  const int W = 420, H = 236;
  const Mat33 K = CameraMatrix(455.5, 452.25, 208.75, 119.5, 0.75);
  std::vector<float> mx(Pixels(W, H)), my(Pixels(W, H));
  ASSERT_EQ(ryx_cal_invdistortion_map(W, H, K.data(), kBarrel.data(), 0, mx.data(), my.data()), 0);
  // Points are added row by row, so index k means the same pixel here as in the maps.
  std::vector<cv::Point2f> pts;
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) pts.emplace_back(static_cast<float>(j), static_cast<float>(i));
  std::vector<cv::Point2f> ref;
  const cv::Mat cvK(3, 3, CV_64F, const_cast<double*>(K.data()));
  // The criteria ask for exactly one iteration with no accuracy test. The map does a single
  // correction step, so letting OpenCV converge further would give different positions.
  cv::undistortPoints(pts, ref, cvK, cv::Mat(1, 8, CV_64F, const_cast<double*>(kBarrel.data())), cv::noArray(), cvK,
                      cv::TermCriteria(cv::TermCriteria::COUNT, 1, 0));
  size_t compared = 0;
  for (size_t k = 0; k < pts.size(); ++k) {
    // Checked before the skip below, so folded points are still held to the valid range.
    ASSERT_TRUE(mx[k] >= 0 && mx[k] <= W - 1 && my[k] >= 0 && my[k] <= H - 1) << k;
    if (ref[k].x < 0 || ref[k].x > W - 1 || ref[k].y < 0 || ref[k].y > H - 1) continue;  // folded
    ASSERT_NEAR(mx[k], ref[k].x, 2e-3) << k;
    ASSERT_NEAR(my[k], ref[k].y, 2e-3) << k;
    ++compared;
  }
  // Guards the skip above: without it the test would pass even if nearly all the points were left
  // out.
  EXPECT_GT(compared, pts.size() / 2);
}
#endif

TEST(DistortionMaps, InverseMapFoldsEveryValueInside) {
  // Strong distortion sends many positions outside before the fold.
  const int W = 50, H = 40;
  // The short focal length makes the angles wide: the corners lie at 24.5 / 30 = 0.82 and 19.5 /
  // 30 = 0.65 from the axis, where the distortion terms are large.
  const Mat33 K = CameraMatrix(30, 30, 24.5, 19.5);
  const Dist8 D = DistortionVector(0.9, -0.3, 0.05, -0.04, 0.2);
  std::vector<float> mx(Pixels(W, H)), my(Pixels(W, H));
  ASSERT_EQ(ryx_cal_invdistortion_map(W, H, K.data(), D.data(), 0, mx.data(), my.data()), 0);
  for (size_t k = 0; k < mx.size(); ++k) {
    ASSERT_TRUE(mx[k] >= 0 && mx[k] <= W - 1) << k << " " << mx[k];
    ASSERT_TRUE(my[k] >= 0 && my[k] <= H - 1) << k << " " << my[k];
  }
}

TEST(DistortionMaps, InverseMapStoresZeroWhereTheProjectionHasNoFiniteValue) {
  // Third row (1, 0, 1): w = xu + 1 is 0 in column 15, where xu = (15 - 25) / 10.
  const int W = 40, H = 8;
  // The determinant is -150, so the singular-camera check lets this matrix through. In column 15
  // the projected x is 15 / 0, and in row 0 the y is 0 / 0, so both infinity and NaN have to end
  // up as 0.
  const Mat33 K = {10, 0, 25, 0, 10, 4, 1, 0, 1};
  std::vector<float> mx(Pixels(W, H)), my(Pixels(W, H));
  ASSERT_EQ(ryx_cal_invdistortion_map(W, H, K.data(), kZero.data(), 0, mx.data(), my.data()), 0);
  for (int i = 0; i < H; ++i) {
    EXPECT_EQ(mx[i * W + 15], 0.0f) << i;
    EXPECT_EQ(my[i * W + 15], 0.0f) << i;
  }
  // The neighbours of column 15 are covered too: column 14 projects to 14 / -0.1 = -140 and column
  // 16 to 16 / 0.1 = 160, and both must be brought back into 0..39.
  for (size_t k = 0; k < mx.size(); ++k) {
    ASSERT_TRUE(mx[k] >= 0 && mx[k] <= W - 1) << k;
    ASSERT_TRUE(my[k] >= 0 && my[k] <= H - 1) << k;
  }
}

TEST(DistortionMaps, ArgumentsAndSingularCameras) {
  const Mat33 K = TypicalCamera(20, 10);
  const Mat33 tiny = CameraMatrix(0.01, 0.01, 5, 5);  // determinant 1e-4
  Mat33 nan = K;
  // Element 4 is the second focal length, which makes the determinant NaN. A plain "smaller than
  // the limit" test is false for NaN, so the refusal has to cover it separately.
  nan[4] = std::numeric_limits<double>::quiet_NaN();
  std::vector<float> mx(200, 7), my(200, 7);
  // nan is not const, so its data() gives a non-const pointer; the cast makes both list elements
  // the same type, which the braced list needs.
  for (const double* k : {tiny.data(), static_cast<const double*>(nan.data())}) {
    EXPECT_EQ(ryx_cal_distortion_map(k, kBarrel.data(), mx.data(), my.data(), 20, 10, 0), 3);
    EXPECT_EQ(ryx_cal_invdistortion_map(20, 10, k, kBarrel.data(), 0, mx.data(), my.data()), 3);
  }
  EXPECT_EQ(ryx_cal_distortion_map(K.data(), kBarrel.data(), nullptr, my.data(), 20, 10, 0), 3);
  EXPECT_EQ(ryx_cal_distortion_map(K.data(), kBarrel.data(), mx.data(), my.data(), 0, 10, 0), 3);
  EXPECT_EQ(ryx_cal_invdistortion_map(20, -1, K.data(), kBarrel.data(), 0, mx.data(), my.data()), 3);
  // This must run before the accepted call below, which writes to the maps.
  EXPECT_EQ(mx, std::vector<float>(200, 7));
  const Mat33 small = CameraMatrix(0.02, 0.01, 5, 5);  // determinant 2e-4: accepted
  EXPECT_EQ(ryx_cal_invdistortion_map(20, 10, small.data(), kZero.data(), 0, mx.data(), my.data()), 0);
}

// ---- remaps ------------------------------------------------------------------------

TEST(Remap, BilinearValuesAndRowRange) {
  const int W = 20, H = 12;
  // The values run from 1 to 2 * 19 + 4 * 11 + 1 = 83. They fit a byte, and none is 0, the value
  // written for positions outside.
  std::vector<uint8_t> src(Pixels(W, H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) src[y * W + x] = static_cast<uint8_t>(2 * x + 4 * y + 1);
  std::vector<float> mx(Pixels(W, H)), my(Pixels(W, H));
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) {
      mx[i * W + j] = std::fmod(j * 1.5f, W - 1.0f) + 0.5f * (j % 2);
      my[i * W + j] = std::fmod(i * 0.75f + 0.25f, H - 1.0f);
    }
  // 200 cannot come out of this source, so a pixel the remap skipped is recognised.
  std::vector<uint8_t> dst(Pixels(W, H), 200);
  ASSERT_EQ(ryx_remap_bilinear_u8_bilinear(src.data(), dst.data(), mx.data(), my.data(), 0, H, W, H), 0);
  for (size_t k = 0; k < dst.size(); ++k) {
    const float x = mx[k], y = my[k];
    // The far limits are strict because sampling also uses the next column and row. For j = 1, i =
    // 2 the map gives x = 2, y = 1.75 and the pixel must be 4 + 7 + 1 = 12; the added 1e-4 stops a
    // sum just below a whole number from losing one.
    const bool inside = x >= 0 && x < W - 1 && y >= 0 && y < H - 1;
    // The source is linear, so bilinear sampling gives it back (truncated).
    EXPECT_EQ(dst[k], inside ? static_cast<int>(2 * x + 4 * y + 1 + 1e-4f) : 0) << k;
  }
  // The row range is half-open, so 3 to 5 writes rows 3 and 4. The output is addressed from the
  // top of the whole plane, not from the first row, so strips from separate calls fit together in
  // one buffer.
  std::vector<uint8_t> part(Pixels(W, H), 200);
  ASSERT_EQ(ryx_remap_bilinear_u8_bilinear(src.data(), part.data(), mx.data(), my.data(), 3, 5, W, H), 0);
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j)
      EXPECT_EQ(part[i * W + j], (i >= 3 && i < 5) ? dst[i * W + j] : 200) << j << "," << i;

  struct Range {
    int first, end, W, H;
  };
  // An empty range such as 4 to 4 is refused like a reversed one; it does not count as success
  // with nothing to do.
  for (const Range& r : {Range{4, 4, W, H}, Range{5, 4, W, H}, Range{-1, 4, W, H}, Range{0, H + 1, W, H},
                         Range{H + 1, H + 2, W, H}, Range{0, 0, W, H}, Range{0, 1, 0, H}, Range{0, 1, W, -1}})
    EXPECT_EQ(ryx_remap_bilinear_u8_bilinear(src.data(), part.data(), mx.data(), my.data(), r.first, r.end, r.W, r.H),
              3)
        << r.first << " " << r.end;
  EXPECT_EQ(ryx_remap_bilinear_u8_bilinear(nullptr, part.data(), mx.data(), my.data(), 0, 1, W, H), 3);
}

TEST(Remap, EdgeAndNonFinitePositionsNeverReadOutside) {
  // Exactly sized buffers: a read past the plane is caught by the sanitizers.
  const int W = 9, H = 7;
  std::vector<uint8_t> src(Pixels(W, H));
  for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(10 + k);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // The largest float below 8: the sample starts in column 7 with a weight close to 1 on column 8,
  // the last one, so a read one step further would leave the row.
  const float justBelow = std::nextafter(static_cast<float>(W - 1), 0.0f);
  struct Case {
    float x, y;
    int forward, back0, back1;  // expected pixel; -1: sampled (nonzero)
  };
  // The two directions disagree at zero: the forward remap accepts 0 and -0.0 and samples pixel 0,
  // value 10, while the back remap treats them as outside and writes 0 in mode 0 or 1 in mode 1.
  // NaN, infinite and huge values must be turned away before any conversion to int, which is
  // undefined for them. Position (1, 1) is pixel 10 of the plane, so it reads 10 + 9 + 1 = 20.
  const Case cases[] = {
      {0, 0, 10, 0, 1},     {-0.0f, 0, 10, 0, 1},    {W - 1.0f, 2, 0, 0, 1}, {3, H - 1.0f, 0, 0, 1},
      {justBelow, 2, -1, -1, -1}, {nan, 2, 0, 0, 1}, {2, nan, 0, 0, 1},      {inf, 2, 0, 0, 1},
      {-inf, 2, 0, 0, 1},   {1e30f, 2, 0, 0, 1},     {2, -1e30f, 0, 0, 1},   {1, 1, 10 + W + 1, 10 + W + 1, 10 + W + 1},
  };
  for (const Case& c : cases) {
    // The same position fills the whole map, so all output pixels ask for it and checking the
    // first one is enough.
    std::vector<float> mx(Pixels(W, H), c.x), my(Pixels(W, H), c.y);
    std::vector<uint8_t> f(Pixels(W, H)), b0(Pixels(W, H)), b1(Pixels(W, H));
    ASSERT_EQ(ryx_remap_bilinear_u8_bilinear(src.data(), f.data(), mx.data(), my.data(), 0, H, W, H), 0);
    ASSERT_EQ(ryx_remapback_bilinear_u8_bilinear(src.data(), b0.data(), mx.data(), my.data(), W, H, 0), 0);
    ASSERT_EQ(ryx_remapback_bilinear_u8_bilinear(src.data(), b1.data(), mx.data(), my.data(), W, H, 1), 0);
    const auto check = [&](const std::vector<uint8_t>& out, int expect, const char* which) {
      if (expect < 0) {
        EXPECT_GT(out[0], 0) << which << " x=" << c.x << " y=" << c.y;
      } else {
        EXPECT_EQ(out[0], expect) << which << " x=" << c.x << " y=" << c.y;
      }
    };
    check(f, c.forward, "forward");
    check(b0, c.back0, "back, mode 0");
    check(b1, c.back1, "back, mode 1");
  }
}

TEST(Remap, BackRemapTakesTheNearestNeighbourNextToAZeroPixel) {
  const int W = 6, H = 6;
  // Around (2, 2): a = 0 at (2, 2), b = 40 at (3, 2), c = 60 at (2, 3), d = 80 at (3, 3).
  std::vector<uint8_t> src(Pixels(W, H), 100);
  src[2 * W + 2] = 0, src[2 * W + 3] = 40, src[3 * W + 2] = 60, src[3 * W + 3] = 80;
  struct Case {
    float x, y;
    int expect;
  };
  // One zero among the four neighbours switches off averaging, so zero never blends into the
  // result. At (2.2, 2.9) bilinear sampling would give 58, but the nearest neighbour gives 60; at
  // (2.1, 2.2) it would give 15, but the result stays 0. The last two rows fix the order in which
  // equal distances are settled.
  const Case cases[] = {
      {2.9f, 2.1f, 40},  // nearest b
      {2.2f, 2.9f, 60},  // nearest c
      {2.8f, 2.7f, 80},  // nearest d
      {2.1f, 2.2f, 0},   // nearest a, itself 0
      {2.5f, 2.5f, 80},  // all equal: d first
      {2.5f, 2.2f, 40},  // b and a tie closest: b before a
  };
  for (const Case& c : cases) {
    std::vector<float> mx(Pixels(W, H), c.x), my(Pixels(W, H), c.y);
    std::vector<uint8_t> out(Pixels(W, H));
    ASSERT_EQ(ryx_remapback_bilinear_u8_bilinear(src.data(), out.data(), mx.data(), my.data(), W, H, 0), 0);
    EXPECT_EQ(out[0], c.expect) << c.x << "," << c.y;
  }
  // All four nonzero: bilinear, truncated.
  std::vector<float> mx(Pixels(W, H), 3.5f), my(Pixels(W, H), 3.25f);
  src[3 * W + 4] = 90, src[4 * W + 3] = 100, src[4 * W + 4] = 110;  // (3,3)=80 (4,3)=90 (3,4)=100 (4,4)=110
  std::vector<uint8_t> out(Pixels(W, H));
  ASSERT_EQ(ryx_remapback_bilinear_u8_bilinear(src.data(), out.data(), mx.data(), my.data(), W, H, 0), 0);
  EXPECT_EQ(out[0], 90);  // 85 * 0.75 + 105 * 0.25
  EXPECT_EQ(ryx_remapback_bilinear_u8_bilinear(src.data(), out.data(), mx.data(), nullptr, W, H, 0), 3);
  EXPECT_EQ(ryx_remapback_bilinear_u8_bilinear(src.data(), out.data(), mx.data(), my.data(), W, 0, 0), 3);
}

// ---- whole-image processes ---------------------------------------------------------

std::vector<uint8_t> SmoothImage(int W, int H) {
  std::vector<uint8_t> img(Pixels(W, H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      img[y * W + x] =
          static_cast<uint8_t>(128 + 60 * std::sin(x * 0.05) * std::cos(y * 0.04) + 30 * std::sin((x + y) * 0.02));
  return img;
}

// Largest difference over the image less a border of `border` pixels.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int W, int H, int border) {
  int d = 0;
  // The bytes are promoted to int before the subtraction, so a negative difference is kept for
  // abs.
  for (int y = border; y < H - border; ++y)
    for (int x = border; x < W - border; ++x) d = std::max(d, std::abs(a[y * W + x] - b[y * W + x]));
  return d;
}
// Drops a quarter of the height on every side, which leaves 100x60 of a 160x120 plane. Pixels
// pushed out of the frame by a first pass cannot be recovered by a second, so the borders are left
// out.
int CentralDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int W, int H) {
  return MaxDiff(a, b, W, H, H / 4);
}

TEST(DistortionProcesses, ZeroDistortionLeavesThePlaneAndRoundTripsRecoverIt) {
  const int W = 160, H = 120;
  const Mat33 K = TypicalCamera(W, H);
  const std::vector<uint8_t> orig = SmoothImage(W, H);
  std::vector<uint8_t> img = orig;
  // The counter is cleared so that the zero checked below covers just the next two calls: with a
  // zero vector both processes must finish without allocating and leave the plane byte for byte
  // the same.
  ryxTestResetAllocFailure();
  EXPECT_EQ(undistortion_process(img.data(), W, H, K.data(), kZero.data()), 0);
  EXPECT_EQ(distortion_process(img.data(), W, H, K.data(), kZero.data()), 0);
  EXPECT_EQ(ryxTestAllocCount(), 0);
  EXPECT_EQ(img, orig);

  // Distorting then undistorting gives the central part back.
  ASSERT_EQ(distortion_process(img.data(), W, H, K.data(), kBarrel.data()), 0);
  // Shows that the first pass really moved the picture; otherwise two calls that did nothing would
  // pass the round trip.
  EXPECT_GT(MaxDiff(img, orig, W, H, 0), 20);
  ASSERT_EQ(undistortion_process(img.data(), W, H, K.data(), kBarrel.data()), 0);
  EXPECT_LE(CentralDiff(img, orig, W, H), 4);

  // The combined process with the same lens twice is close to the identity.
  img = orig;
  ASSERT_EQ(distortion_undistrotion_process(img.data(), W, H, K.data(), kBarrel.data(), K.data(), kBarrel.data()), 0);
  EXPECT_LE(CentralDiff(img, orig, W, H), 4);
}

#if RYX_HAVE_OPENCV
TEST(DistortionProcesses, UndistortionMatchesOpenCvRemap) {
  const int W = 160, H = 120;
  const Mat33 K = TypicalCamera(W, H);
  const std::vector<uint8_t> orig = SmoothImage(W, H);
  std::vector<uint8_t> img = orig;
  ASSERT_EQ(undistortion_process(img.data(), W, H, K.data(), kBarrel.data()), 0);
  cv::Mat rx, ry, ref;
  const cv::Mat cvK(3, 3, CV_64F, const_cast<double*>(K.data()));
  cv::initUndistortRectifyMap(cvK, cv::Mat(1, 8, CV_64F, const_cast<double*>(kBarrel.data())), cv::noArray(), cvK,
                              cv::Size(W, H), CV_32FC1, rx, ry);
  cv::remap(cv::Mat(H, W, CV_8U, const_cast<uint8_t*>(orig.data())), ref, rx, ry, cv::INTER_LINEAR,
            cv::BORDER_CONSTANT, 0);
  int compared = 0;
  for (int y = 1; y < H - 1; ++y)
    for (int x = 1; x < W - 1; ++x) {
      const float u = rx.at<float>(y, x), v = ry.at<float>(y, x);
      // Only positions strictly inside are compared, because folded ones differ from OpenCV's
      // constant border. The negated form also skips NaN.
      if (!(u > 0 && u < W - 1 && v > 0 && v < H - 1)) continue;
      // One level of difference is allowed because OpenCV works with quantised fractions and
      // rounds its result.
      ASSERT_LE(std::abs(img[y * W + x] - ref.at<uint8_t>(y, x)), 1) << x << "," << y;
      ++compared;
    }
  EXPECT_GT(compared, W * H / 2);
}
#endif

TEST(DistortionProcesses, StatusCodes) {
  const int W = 32, H = 24;
  const Mat33 K = TypicalCamera(W, H);
  const Mat33 singular = {400, 0, 16, 0, 0, 12, 0, 0, 1};
  const std::vector<uint8_t> orig = SmoothImage(W, H);
  std::vector<uint8_t> img = orig;
  EXPECT_EQ(undistortion_process(nullptr, W, H, K.data(), kBarrel.data()), 3);
  EXPECT_EQ(distortion_process(img.data(), 0, H, K.data(), kBarrel.data()), 3);
  EXPECT_EQ(distortion_undistrotion_process(img.data(), W, H, K.data(), nullptr, K.data(), kBarrel.data()), 3);
  EXPECT_EQ(distortion_undistrotion_process(img.data(), W, H, K.data(), kBarrel.data(), nullptr, kBarrel.data()), 3);
  EXPECT_EQ(distortion_undistrotion_process(img.data(), W, H, K.data(), kBarrel.data(), K.data(), nullptr), 3);
  // A singular camera matrix is refused and the plane stays as it was.
  EXPECT_EQ(undistortion_process(img.data(), W, H, singular.data(), kBarrel.data()), 3);
  EXPECT_EQ(distortion_process(img.data(), W, H, singular.data(), kBarrel.data()), 3);
  EXPECT_EQ(distortion_undistrotion_process(img.data(), W, H, singular.data(), kBarrel.data(), K.data(), kZero.data()),
            3);
  // Only the second camera gives -1, the same split as in the lookup table function.
  EXPECT_EQ(
      distortion_undistrotion_process(img.data(), W, H, K.data(), kBarrel.data(), singular.data(), kBarrel.data()), -1);
  EXPECT_EQ(img, orig);
  // The switch is set again in each round because the round ends by resetting it. Case 2 passes a
  // zero second vector and still has to reach an allocation, so one zero vector alone does not
  // take a shortcut.
  for (int which = 0; which < 3; ++which) {
    ryxTestSetAllocFailure(1);
    int st = 0;
    if (which == 0) st = undistortion_process(img.data(), W, H, K.data(), kBarrel.data());
    if (which == 1) st = distortion_process(img.data(), W, H, K.data(), kBarrel.data());
    if (which == 2) {
      st = distortion_undistrotion_process(img.data(), W, H, K.data(), kBarrel.data(), K.data(), kZero.data());
    }
    ryxTestResetAllocFailure();
    EXPECT_EQ(st, 5) << which;
  }
  EXPECT_EQ(img, orig);
}

// ---- scalar and vector forms agree ----------------------------------------------------

#if defined(RYX_NEON)
// A byte plane that ends where an inaccessible page begins, so that a read
// past its end faults also where no sanitizer runs.
class GuardedPlane {
 public:
  explicit GuardedPlane(const std::vector<uint8_t>& bytes) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    // Rounds the plane up to whole pages and adds one guard page. With 4096-byte pages, 97200
    // bytes need 24 pages, so the span is 98304 + 4096 = 102400 and the data starts 98304 - 97200
    // = 1104 bytes in.
    span_ = (bytes.size() + page_ - 1) / page_ * page_ + page_;
    void* m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure data_ stays null, which the caller has to check before use.
    if (m == MAP_FAILED) return;
    // Stored before mprotect is tried, so the destructor releases the mapping even if protecting
    // the page fails.
    base_ = static_cast<uint8_t*>(m);
    if (mprotect(base_ + span_ - page_, page_, PROT_NONE) != 0) return;
    // The last byte of the plane lies directly before the guard page. The start address therefore
    // follows from the plane's size and has no particular alignment.
    data_ = base_ + span_ - page_ - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedPlane() {
    if (base_) munmap(base_, span_);
  }
  // A copy would unmap the same pages a second time.
  GuardedPlane(const GuardedPlane&) = delete;
  GuardedPlane& operator=(const GuardedPlane&) = delete;
  const uint8_t* data() const { return data_; }

 private:
  size_t page_, span_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

// One map coordinate for a plane side of n pixels: mostly inside, the rest
// on and next to the edges of the valid range, non-finite or huge.
float TwinPosition(std::mt19937& rng, int n) {
  const float inf = std::numeric_limits<float>::infinity(), edge = static_cast<float>(n - 1);
  std::uniform_real_distribution<float> inside(-0.5f, n - 0.5f);
  // Ten of the sixteen draws pick a special value; the rest are uniform and reach half a pixel
  // past either edge.
  switch (rng() % 16) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return edge;
    case 3: return std::nextafter(edge, 0.0f);
    // The negative value closest to zero. It truncates to index 0, so it is recognised as outside
    // only when the float itself is tested, not the index.
    case 4: return std::nextafter(0.0f, -1.0f);
    case 5: return static_cast<float>(rng() % static_cast<unsigned>(n));  // whole pixels, weights 0 and 1
    case 6: return std::numeric_limits<float>::quiet_NaN();
    case 7: return (rng() & 1) ? inf : -inf;
    // NEON conversion saturates here while the C++ conversion is undefined, so the two forms can
    // agree only if such positions are rejected by range.
    case 8: return (rng() & 1) ? 3e9f : -1e30f;  // beyond int32
    case 9: return std::nextafter(edge - 1.0f, 0.0f);
    default: return inside(rng);
  }
}
#endif

TEST(RemapTwin, AgreesWithTheScalarFormBitForBit) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::vector<Size> sizes(std::begin(kDepthSizes), std::end(kDepthSizes));
  // The run of widths covers all remainders left over by blocks of 8 or 16 pixels. With a width or
  // height of 1 no position is valid, since it would have to be both at least 0 and below 0.
  for (int w = 1; w <= 37; ++w)
    for (int h : {1, 2, 3, 6}) sizes.push_back({w, h});
  for (int w : ryxtest::kTwinWidths) sizes.push_back({w, 4});
  // A fixed seed makes a failing size repeatable.
  std::mt19937 rng(11);
  for (const Size& sz : sizes) {
    const int W = sz.w, H = sz.h;
    SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
    // Bright runs included so that sums reach 255.
    std::vector<uint8_t> src(Pixels(W, H));
    for (uint8_t& v : src) v = (rng() % 4 == 0) ? 255 : static_cast<uint8_t>(rng());
    const GuardedPlane guarded(src);
    ASSERT_NE(guarded.data(), nullptr);
    std::vector<float> mx(Pixels(W, H)), my(Pixels(W, H));
    for (size_t k = 0; k < mx.size(); ++k) {
      mx[k] = TwinPosition(rng, W);
      my[k] = TwinPosition(rng, H);
    }
    struct Rows {
      int first, end;
    };
    // Each range holds at least one row even when H is 1, as an empty one would be refused. That
    // is why the upper half ends at (H + 1) / 2: for H = 1 it gives 0 to 1, where H / 2 would give
    // 0 to 0.
    const Rows ranges[] = {{0, H}, {H / 2, H}, {0, (H + 1) / 2}, {H - 1, H}, {H / 3, H / 3 + 1}};
    for (const Rows& r : ranges) {
      SCOPED_TRACE("rows " + std::to_string(r.first) + ".." + std::to_string(r.end));
      // Both planes start with the same fill and are compared whole, so a write outside the row
      // range by one form alone is caught.
      std::vector<uint8_t> c(Pixels(W, H), 0x77), v(Pixels(W, H), 0x77);
      const int rc =
          ryx_remap_bilinear_u8_bilinear_C(guarded.data(), c.data(), mx.data(), my.data(), r.first, r.end, W, H);
      const int rv =
          ryx_remap_bilinear_u8_bilinear_NEON(guarded.data(), v.data(), mx.data(), my.data(), r.first, r.end, W, H);
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(rv, 0);
      ASSERT_EQ(c, v);
    }
  }
  // Refusals are the same and write nothing.
  const int W = 16, H = 4;
  std::vector<uint8_t> src(Pixels(W, H), 9), v(Pixels(W, H), 0x77);
  std::vector<float> m(Pixels(W, H), 1.0f);
  for (const auto& r : {std::make_pair(2, 2), std::make_pair(-1, 2), std::make_pair(0, H + 1), std::make_pair(3, 1)})
    EXPECT_EQ(ryx_remap_bilinear_u8_bilinear_NEON(src.data(), v.data(), m.data(), m.data(), r.first, r.second, W, H),
              3);
  EXPECT_EQ(ryx_remap_bilinear_u8_bilinear_NEON(src.data(), v.data(), nullptr, m.data(), 0, H, W, H), 3);
  EXPECT_EQ(v, std::vector<uint8_t>(Pixels(W, H), 0x77));
#endif
}

// ---- 3x3 helpers -------------------------------------------------------------------

TEST(Matrix3x3, DeterminantInverseProductTranspose) {
  const double A[9] = {2, -1, 0.5, 0.25, 3, -2, 1, 0.5, 4};
  // The cofactors of the first row written out: 26 + 3 - 1.4375 = 27.5625.
  EXPECT_DOUBLE_EQ(ryx_tof_det3(A), 2 * (12 + 1) + 1 * (1 + 2) + 0.5 * (0.125 - 3));
  double inv[9], prod[9];
  ASSERT_EQ(ryx_tof_inv3(A, inv), 0);
  ASSERT_EQ(ryx_3x3_martix_mul(prod, A, inv), 0);
  // In row-major order the diagonal elements are 0, 4 and 8.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(prod[i], i % 4 == 0 ? 1.0 : 0.0, 1e-15) << i;
  double t[9];
  ASSERT_EQ(ryx_tanpos(A, t), 0);
  EXPECT_EQ(t[1], A[3]);
  // Element 5 is row 1, column 2, so it must come from row 2, column 1, which is element 7.
  EXPECT_EQ(t[5], A[7]);
  // In place.
  double B[9];
  std::memcpy(B, A, sizeof A);
  ryx_tanpos(B, B);
  EXPECT_EQ(std::memcmp(B, t, sizeof B), 0);
  std::memcpy(B, A, sizeof A);
  // The output is also the left factor, so the product has to be complete before the first element
  // is stored.
  ryx_3x3_martix_mul(B, B, inv);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(B[i], i % 4 == 0 ? 1.0 : 0.0, 1e-15) << i;
  // The second row is twice the first, so the determinant is 0 and the first element becomes 4 /
  // 0. The inverse still returns 0, so a caller that must refuse singular matrices has to test the
  // determinant itself.
  const double S[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  ASSERT_EQ(ryx_tof_inv3(S, inv), 0);  // no test of the determinant
  EXPECT_FALSE(std::isfinite(inv[0]));
  EXPECT_EQ(ryx_3x3_martix_mul(nullptr, A, A), 3);
}

TEST(DistortionExports, NamedFunctionsAreExported) {
  // Names are looked up as strings, so renaming a function breaks this at run time and not at
  // compile time.
  for (const char* name :
       {"ryx_cal_distortion_map", "ryx_cal_invdistortion_map", "ryx_remap_bilinear_u8_bilinear",
        "ryx_remapback_bilinear_u8_bilinear", "undistortion_process", "distortion_process",
        "distortion_undistrotion_process", "calc_dist_undist_LUT", "ryx_tof_det3", "ryx_tof_inv3",
        "ryx_3x3_martix_mul", "ryx_tanpos"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  // The saturation helper and the two separate remap forms must stay internal; only the common
  // remap entry point is exported.
  EXPECT_FALSE(ryxtest::IsExported("ryxToFloatSat"));
  EXPECT_FALSE(ryxtest::IsExported("ryx_remap_bilinear_u8_bilinear_C"));
  EXPECT_FALSE(ryxtest::IsExported("ryx_remap_bilinear_u8_bilinear_NEON"));
}

}  // namespace
