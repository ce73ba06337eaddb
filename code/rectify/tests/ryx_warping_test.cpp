/*
 * Tests the perspective warps, largely by comparing them byte for byte with a slow per-pixel
 * model. Reference takes the library's inner rectangle, splits each row into spans and sends every
 * pixel to RefBand inside the rectangle or to RefStrip outside it, in float for columns that
 * belong to a group of eight and in double for the leftover ones. Fixtures of a few pixels pin the
 * rules first; whole warps, the pair and inverse wrappers, the helpers and the scalar against the
 * vector kernels follow. Whole-warp destinations start at 0xEE, because the warp has to clear
 * them, while bare kernels get zeroed planes, because they leave refused pixels alone. A test that
 * arms an allocation or thread failure must disarm it before it goes on.
 */
#include "ryx_warping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ryx_image.h"
#include "ryx_jobpool.h"
#include "ryx_test_library_image.h"
#include "ryx_mem.h"
#include "ryx_test_support.h"
#include "ryx_threadpool.h"
#include "ryx_twin_test.h"

#if RYX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

#if RYX_HAVE_OPENCV
// The comma expression runs during static initialisation, so OpenCV is already serial when the
// first test starts; the resulting true only gives the OpenCV test something to assert on.
const bool kOpenCvSerial = (cv::setNumThreads(0), true);
#endif

using Plane = std::vector<uint8_t>;
using Mat3 = std::vector<double>;

// Row-major, and read from destination to source: with tx = 0.5 destination column 2 samples
// source column 2.5.
Mat3 Translation(double tx, double ty) { return {1, 0, tx, 0, 1, ty, 0, 0, 1}; }

// Unique nonzero values: 1 + x + 16 y (for planes at most 16 wide).
Plane Numbered(int w, int h) {
  Plane p(static_cast<size_t>(w) * h);
  // The cast wraps from 256 on, so a 16-wide plane keeps its values unique and nonzero for 15 rows
  // at most. In a 12-wide plane (3, 2) holds 1 + 3 + 32 = 36.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(1 + x + 16 * y);
  return p;
}

// Random bytes with a share of zeros (holes).
Plane Holey(int w, int h, uint32_t seed) {
  Plane p = ryxtest::RandomBytes(static_cast<size_t>(w) * h, seed);
  // Multiples of seven become zero, about one byte in seven, so band pixels often meet a hole and
  // take the nearest-neighbour branch of RefBand.
  for (size_t k = 0; k < p.size(); ++k)
    if (p[k] % 7 == 0) p[k] = 0;
  return p;
}

// ---- reference from the rules -----------------------------------------------------

// Destination (x, y) to source, in double precision.
void Map(const Mat3& M, double x, double y, double* sx, double* sy) {
  // A zero denominator gives an infinity or a NaN rather than an error. The range tests in
  // RefStrip and RefBand are built to refuse both.
  const double d = M[6] * x + M[7] * y + M[8];
  *sx = (M[0] * x + M[1] * y + M[2]) / d;
  *sy = (M[3] * x + M[4] * y + M[5]) / d;
}

// Narrows a position the way a float lane sees it, without the undefined conversion of a double
// that float cannot hold.
float AsFloat(double v) {
  // The negated comparison is also true for NaN, which is then told apart from the two infinities.
  // A value such as 1e30 still fits and takes the plain cast.
  if (!(std::fabs(v) < 3e38)) return std::isnan(v) ? NAN : (v > 0 ? INFINITY : -INFINITY);
  return static_cast<float>(v);
}

// One warp job for the model and for RunTilt. The source plane is borrowed and must outlive the
// job, and M maps destination to source. A border of 0 refuses outside positions and 1 reflects
// them; interp 0 is bilinear, 1 is nearest, and other values write nothing.
struct Warp {
  const Plane* src;
  int sw, sh;
  Mat3 M;
  int dw, dh;
  int border, interp;
};

// The weights are float even for columns whose position is a double, and the sum is truncated, not
// rounded. Both matter, because results are compared for equality.
int Lerp(int a, int b, int c, int d, float fx, float fy) {
  return static_cast<int>((1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * c + fx * d));
}

// A strip pixel: -1 when it stays unwritten.
template <class T>
int RefStrip(const Warp& w, T sx, T sy, bool group, bool reflectAll) {
  // T is float for a column in a group and double for a leftover one. reflectAll selects the
  // job-pool form, which folds whatever the border setting says and also keeps positions that fold
  // to exactly 0.
  const Plane& s = *w.src;
  // A group adds its half before the range test and the folding and truncates later; a leftover
  // column is tested unshifted and rounded at the end. The two can therefore disagree near an
  // edge.
  if (w.interp == 1 && group) sx += T(0.5), sy += T(0.5);
  if (w.border == 0 && !reflectAll) {
    // Each comparison is negated so that a NaN is refused too. Both ends are strict, so positions
    // exactly on the first or last column or row stay unwritten.
    if (!(sx > 0) || !(sx < w.dw - 1) || !(sy > 0) || !(sy < w.dh - 1)) return -1;
  } else {
    // Folding happens once per side and uses the destination size, not the source size. With dw =
    // 12, 30 becomes 21 - 30 = -9, which is still outside and gets refused by the source test
    // further down.
    sx = std::fabs(sx), sy = std::fabs(sy);
    if (sx > w.dw - 1) sx = T(2 * w.dw - 3) - sx;
    if (sy > w.dh - 1) sy = T(2 * w.dh - 3) - sy;
    // Outside the job-pool form a coordinate of exactly 0 after folding counts as outside, which
    // matches the strict lower bound of the unreflected case.
    if (!reflectAll && (sx == 0 || sy == 0)) return -1;
  }
  if (w.interp == 1) {
    const T rx = group ? std::trunc(sx) : std::round(sx), ry = group ? std::trunc(sy) : std::round(sy);
    // Folding lets a NaN through, so this test has to stop it as well, before the conversion to an
    // index.
    if (!(rx >= 0 && rx < w.sw && ry >= 0 && ry < w.sh)) return -1;
    return s[static_cast<size_t>(ry) * w.sw + static_cast<size_t>(rx)];
  }
  if (w.interp != 0 || !(sx >= 0 && sx < w.sw && sy >= 0 && sy < w.sh)) return -1;
  const int fx0 = static_cast<int>(std::floor(sx)), fy0 = static_cast<int>(std::floor(sy));
  // On the last source column or row the second neighbour is the pixel itself, so the average
  // stays inside the plane: with sw = 12, sx = 11 uses column 11 twice.
  const int x0 = std::min(fx0, w.sw - 1), x1 = fx0 < w.sw - 1 ? fx0 + 1 : x0;
  const int y0 = std::min(fy0, w.sh - 1), y1 = fy0 < w.sh - 1 ? fy0 + 1 : y0;
  return Lerp(s[y0 * w.sw + x0], s[y0 * w.sw + x1], s[y1 * w.sw + x0], s[y1 * w.sw + x1], static_cast<float>(sx - x0),
              static_cast<float>(sy - y0));
}

// A band pixel of the pool form (tilt) or of the job-pool form.
template <class T>
int RefBand(const Warp& w, T sx, T sy, bool group, bool tilt) {
  const Plane& s = *w.src;
  // The valid area is the overlap of source and destination, so a smaller destination also narrows
  // what a band may sample.
  const int bw = std::min(w.dw, w.sw), bh = std::min(w.dh, w.sh);
  // The job-pool form has no nearest mode: its bands are bilinear whatever the job asks for.
  const int interp = tilt ? w.interp : 0;
  // The shift comes before the range test here, while a leftover column gets its plus one only
  // when the pixel is read. Both sample floor + 1 but accept different positions at the edges.
  if (interp == 1 && group) sx += 1, sy += 1;
  // The tilt form refuses exactly 0 and the job-pool form accepts it. The strict upper bound keeps
  // x0 + 1 and y0 + 1 inside both planes, so the four reads need no clamping.
  if (tilt && !(sx > 0 && sx < bw - 1 && sy > 0 && sy < bh - 1)) return -1;
  if (!tilt && !(sx >= 0 && sx < bw - 1 && sy >= 0 && sy < bh - 1)) return -1;
  const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
  if (interp == 1) return group ? s[y0 * w.sw + x0] : s[(y0 + 1) * w.sw + x0 + 1];
  if (interp != 0) return -1;
  const int a = s[y0 * w.sw + x0], b = s[y0 * w.sw + x0 + 1], c = s[(y0 + 1) * w.sw + x0],
            d = s[(y0 + 1) * w.sw + x0 + 1];
  // A zero neighbour means a hole, and averaging across it would invent a value. The tilt form
  // applies this to all columns, the job-pool form only to leftover ones; its groups average the
  // zeros in.
  if ((tilt || !group) && (a == 0 || b == 0 || c == 0 || d == 0)) {
    // Each distance is the sum of the horizontal and vertical offsets to that neighbour. At
    // fractions (0.5, 0.25) d and c are 1.25 away and b and a 0.75, so b wins.
    const T dd = (x0 + 1 - sx) + (y0 + 1 - sy), dc = (sx - x0) + (y0 + 1 - sy), db = (x0 + 1 - sx) + (sy - y0),
            da = (sx - x0) + (sy - y0);
    const T best = std::min(std::min(dd, dc), std::min(db, da));
    // The order of the comparisons is the tie rule: d, then c, then b, then a. The winner may
    // itself be the hole, and then the result is 0.
    return dd == best ? d : dc == best ? c : db == best ? b : a;
  }
  return Lerp(a, b, c, d, static_cast<float>(sx - x0), static_cast<float>(sy - y0));
}

// The whole warp: strips and bands of the library's rectangle, groups of
// eight from each span's first column, one by one after them.
Plane Reference(const Warp& w, bool jobPoolForm) {
  Plane out(static_cast<size_t>(w.dw) * w.dh, 0);
  // The rectangle comes from the library, so this model cannot notice a wrong one; the WarpRect
  // test checks it against fixed numbers.
  const StruTiltRect r = ryxTiltInnerRect(w.M.data(), w.dw, w.dh);
  for (int y = 0; y < w.dh; ++y)
    for (int x = 0; x < w.dw; ++x) {
      const bool band = y >= r.top && y < r.bottom && x >= r.left && x < r.right;
      // Finds the span this pixel belongs to: the whole row above and below the rectangle,
      // otherwise the part left of it, inside it or right of it. Groups are counted afresh from
      // the start of each span.
      int first = 0, end = w.dw;
      if (band)
        first = r.left, end = r.right;
      else if (y >= r.top && y < r.bottom && x < r.left)
        end = r.left;
      else if (y >= r.top && y < r.bottom)
        first = r.right;
      // For a span from 1 to 19 there are 18 columns, so columns 1 to 16 form two groups and 17
      // and 18 are done singly.
      const bool group = x - first < (end - first) / 8 * 8;
      double sx, sy;
      Map(w.M, x, y, &sx, &sy);
      int v;
      if (group) {
        // The position is computed in double and narrowed afterwards; computing it in float would
        // shift results by a step here and there.
        const float fx = AsFloat(sx), fy = AsFloat(sy);
        v = band ? RefBand<float>(w, fx, fy, true, !jobPoolForm) : RefStrip<float>(w, fx, fy, true, jobPoolForm);
      } else {
        v = band ? RefBand<double>(w, sx, sy, false, !jobPoolForm) : RefStrip<double>(w, sx, sy, false, jobPoolForm);
      }
      const size_t index = static_cast<size_t>(y) * w.dw + x;
      // The limit is on the linear index, not on the row. For a 16 x 12 source and a 31 x 19
      // destination it is 192, which is rows 0 to 5 and the first six columns of row 6. Bands of
      // the job-pool form have no such limit.
      const bool writable = band ? (jobPoolForm || index < static_cast<size_t>(std::min(w.dw, w.sw)) *
                                                               static_cast<size_t>(std::min(w.dh, w.sh)))
                                 : index < static_cast<size_t>(w.sw) * w.sh;
      if (v >= 0 && writable) out[index] = static_cast<uint8_t>(v);
    }
  return out;
}

// Runs the library's tilt warp into a plane of 0xEE, so a byte that the warp neither writes nor
// clears shows up against the model's zeros. A null pool gives the serial run.
Plane RunTilt(const Warp& w, ryxCvVer_3_0_2301_KuzoThreadPool* pool, int* status = nullptr) {
  Plane out(static_cast<size_t>(w.dw) * w.dh, 0xEE);
  const int s =
      warping_process_tilt(w.src->data(), w.sw, w.sh, w.M.data(), w.dw, w.dh, out.data(), w.border, w.interp, pool);
  if (status) *status = s;
  return out;
}

// The returned pointer takes over ownership and may be null, so tests that need a certain pool
// size assert on it first.
std::unique_ptr<ryxCvVer_3_0_2301_KuzoThreadPool> Pool(int n) {
  return std::unique_ptr<ryxCvVer_3_0_2301_KuzoThreadPool>(
      ryxCvVer_3_0_2301_KuzoThreadPool::create(n, nullptr, 0, "calib_preview", 0, 0, 0));
}

// ---- single pixels on small fixtures ------------------------------------------------

// One band pixel at destination (2, 1) of a 12 x 4 source whose neighbours
// a, b, c, d sit at (2, 1), (3, 1), (2, 2), (3, 2), reached by a translation;
// once as a single column and once as lane 0 of a group of eight.
int BandPixel(int a, int b, int c, int d, double fx, double fy, int interp, bool group) {
  // The background of 90 keeps other neighbours free of holes.
  Plane src(48, 90);
  src[1 * 12 + 2] = static_cast<uint8_t>(a), src[1 * 12 + 3] = static_cast<uint8_t>(b);
  src[2 * 12 + 2] = static_cast<uint8_t>(c), src[2 * 12 + 3] = static_cast<uint8_t>(d);
  Plane dst(48, 0);
  const Mat3 M = Translation(fx, fy);
  // The four numbers after the matrix are first column, first row, end column and end row, ends
  // exclusive. Columns 2 to 9 make exactly one group, and column 2 alone goes the leftover way.
  task_warpping_tilt(M.data(), 2, 1, group ? 10 : 3, 2, 12, 12, 12, 4, interp, dst.data(), src.data());
  return dst[1 * 12 + 2];
}

// With fractions (0.25, 0.5) and a hole at b, a and c are both 0.75 away and b and d 1.25; c comes
// first in the tie order, so 30 is expected.
TEST(WarpBand, ZeroNeighbourTakesTheNearestByCoordinateDistanceWithItsTieOrder) {
  struct Case {
    double fx, fy;
    int a, b, c, d, expected;
  } cases[] = {
      {0.5, 0.5, 10, 20, 30, 40, 25},    // no hole: bilinear
      {0.25, 0.75, 10, 20, 30, 40, 27},  // 27.5 truncated
      {0.5, 0.5, 0, 20, 30, 40, 40},     // four-way tie: d first
      {0.5, 0.5, 10, 20, 30, 0, 0},      // ... even when d is the hole
      {0.25, 0.25, 0, 20, 30, 40, 0},    // a nearest
      {0.75, 0.25, 0, 20, 30, 40, 20},   // b nearest
      {0.25, 0.75, 0, 20, 30, 40, 30},   // c nearest
      {0.5, 0.25, 10, 20, 30, 0, 20},    // b before a
      {0.25, 0.5, 10, 0, 30, 40, 30},    // c before a
      {0.5, 0.75, 10, 0, 30, 40, 40},    // d before c
  };
  // The fractions are exact in binary, so float groups and double columns see the same ties and
  // must give the same value.
  for (const Case& k : cases)
    for (bool group : {false, true})
      EXPECT_EQ(k.expected, BandPixel(k.a, k.b, k.c, k.d, k.fx, k.fy, 0, group))
          << k.fx << "," << k.fy << " " << k.a << k.b << k.c << k.d << (group ? " group" : " single");
}

TEST(WarpBand, NearestSamplesTheFloorPlusOne) {
  // (2.25, 1.25) samples (3, 2), which holds d.
  for (bool group : {false, true}) EXPECT_EQ(40, BandPixel(10, 20, 30, 40, 0.25, 0.25, 1, group));
  // A group adds the one before its validity test, a single column after it:
  // at x = 10.5 (beyond 11 once shifted) only the single column writes, at
  // x = -0.5 only the group does.
  const Plane src = Numbered(12, 4);
  const Mat3 right = Translation(0.5, 0.25), left = Translation(-0.5, 0.25);
  Plane single(48, 0), group(48, 0);
  // A span of one column takes the leftover way; starting the next one at column 3 makes column 10
  // the last lane of a full group.
  task_warpping_tilt(right.data(), 10, 1, 11, 2, 12, 12, 12, 4, 1, single.data(), src.data());
  task_warpping_tilt(right.data(), 3, 1, 11, 2, 12, 12, 12, 4, 1, group.data(), src.data());
  EXPECT_EQ(src[2 * 12 + 11], single[12 + 10]);
  EXPECT_EQ(0, group[12 + 10]);
  EXPECT_EQ(src[2 * 12 + 10], group[12 + 9]);  // 9.5 + 1 = 10.5 samples column 10
  single.assign(48, 0), group.assign(48, 0);
  task_warpping_tilt(left.data(), 0, 1, 1, 2, 12, 12, 12, 4, 1, single.data(), src.data());
  task_warpping_tilt(left.data(), 0, 1, 8, 2, 12, 12, 12, 4, 1, group.data(), src.data());
  EXPECT_EQ(0, single[12]);
  EXPECT_EQ(src[2 * 12 + 0], group[12]);
}

TEST(WarpBand, InvalidPositionsAndOtherInterpolationsLeaveZero) {
  const Plane src = Numbered(12, 4);
  // In turn: left of the source, below it, 0 / 0 everywhere, a zero denominator, and a position
  // that is huge yet still finite in float.
  for (const Mat3& M : {Translation(-3, 0), Translation(0, 2.5), Mat3{0, 0, 0, 0, 0, 0, 0, 0, 0},
                        Mat3{1, 0, 0, 0, 1, 0, 0, 0, 0}, Mat3{1, 0, 1e30, 0, 1, 0, 0, 0, 1}})
    for (int interp : {0, 1}) {
      Plane dst(48, 0);
      task_warpping_tilt(M.data(), 0, 1, 12, 3, 12, 12, 12, 4, interp, dst.data(), src.data());
      // Three columns are as far as the shift by -3 stays invalid: column 2 lands on -1, or on 0
      // once a nearest group has added one. Column 3 of such a group reaches 1 and is written.
      for (int x = 0; x < 3; ++x) EXPECT_EQ(0, dst[12 + x]) << M[2] << " " << M[5] << " " << x;
    }
  Plane dst(48, 0);
  const Mat3 id = Translation(0, 0);
  task_warpping_tilt(id.data(), 0, 1, 12, 3, 12, 12, 12, 4, 2, dst.data(), src.data());
  EXPECT_EQ(Plane(48, 0), dst);
}

// One strip pixel at destination (col, 1) of a 12 x 4 numbered source.
int StripPixel(const Mat3& M, int col, int border, int interp, bool group) {
  const Plane src = Numbered(12, 4);
  Plane dst(48, 0);
  // After the stride come the row range, the column range, border and interp, then the source size
  // and the destination size. Ending at col + 8 puts the wanted pixel in lane 0 of a group.
  warping_process_border(12, 1, 2, col, group ? col + 8 : col + 1, border, interp, 12, 4, 12, 4, src.data(), dst.data(),
                         M.data());
  return dst[12 + col];
}

TEST(WarpStrip, NearestRoundsDifferentlyInGroupsAndSingleColumns) {
  const int v0 = 1 + 0 + 16, v1 = 1 + 1 + 16, v11 = 1 + 11 + 16;  // (0, 1), (1, 1), (11, 1)
  struct Case {
    double tx;
    int border;
    int group, single;
  } cases[] = {
      {-1.25, 1, v0, v1},   // -0.75 folds to 0.75 and truncates; 1.25 rounds to 1
      {-0.5, 1, 0, v1},     // the group's 0 folds to exactly 0; 0.5 rounds away from zero
      {-0.5, 0, 0, 0},      // outside without reflection
      {-0.25, 0, v0, 0},    // the group tests 0.25, the single column -0.25
      {10.625, 0, 0, v11},  // the group tests 11.125 (beyond 11), the single column 10.625
  };
  // The numbered source holds no zero, so an expected 0 means that the pixel was left unwritten.
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "tx " << k.tx << " border " << k.border);
    EXPECT_EQ(k.group, StripPixel(Translation(k.tx, 0), 0, k.border, 1, true));
    EXPECT_EQ(k.single, StripPixel(Translation(k.tx, 0), 0, k.border, 1, false));
  }
}

// Columns 9 and 10 of row 1 hold 26 and 27. Their mean of 26.5 is truncated to 26, which the
// integer division in mid gives as well.
TEST(WarpStrip, BilinearAveragesHolesAndReflectsAtTheBorder) {
  // Beyond the right edge: 11.5 reflects to 2 * 12 - 3 - 11.5 = 9.5.
  const int mid = (1 + 9 + 16 + 1 + 10 + 16) / 2;
  for (bool group : {false, true}) {
    EXPECT_EQ(mid, StripPixel(Translation(11.5, 0), 0, 1, 0, group));
    EXPECT_EQ(0, StripPixel(Translation(11.5, 0), 0, 0, 0, group));  // no reflection: outside
    EXPECT_EQ(0, StripPixel(Translation(0, 0), 0, 1, 0, group));     // folds to exactly 0
    EXPECT_EQ(0, StripPixel(Translation(1, -1), 0, 1, 0, group));    // y folds to exactly 0
  }
  // Strips average zeros like any other value.
  Plane src(48, 0);
  // Column 3 samples x = 3.5, halfway between 40 and a zero, and gets 20. Under the band rule the
  // tie would go to the hole and leave 0.
  src[12 + 3] = 40;
  Plane dst(48, 0);
  const Mat3 M = Translation(0.5, 0);
  warping_process_border(12, 1, 2, 3, 4, 0, 0, 12, 4, 12, 4, src.data(), dst.data(), M.data());
  EXPECT_EQ(20, dst[12 + 3]);
}

TEST(WarpStrip, WritesOnlyBelowTheSourceArea) {
  // A 12 x 4 destination over a 12 x 2 source: rows 2 and 3 lie beyond 24.
  const Plane src = Numbered(12, 2);
  Plane dst(48, 0);
  const Mat3 M = Translation(0, -2);
  // Row 3 is the one that proves the limit: it samples source row 1, a valid position, but its
  // indices start at 36. Row 2 samples y = 0 and would stay empty without any limit.
  warping_process_border(12, 0, 4, 0, 12, 1, 0, 12, 2, 12, 4, src.data(), dst.data(), M.data());
  for (int x = 0; x < 12; ++x) {
    EXPECT_EQ(0, dst[x]) << x;                              // reflected to source row 2, which does not exist
    EXPECT_EQ(x == 0 ? 0 : src[12 + x], dst[12 + x]) << x;  // column 0 folds to exactly 0
    EXPECT_EQ(0, dst[2 * 12 + x]) << x;
    EXPECT_EQ(0, dst[3 * 12 + x]) << x;
  }
}

// ---- inner rectangle ----------------------------------------------------------------

TEST(WarpRect, WalksAndClamping) {
  // Right and bottom are exclusive, so {1, 1, 19, 9} on 20 x 10 leaves a frame one pixel wide.
  // Where top equals bottom the band is empty and Reference treats the whole image as strips.
  struct Case {
    Mat3 M;
    int W, H;
    StruTiltRect expected;
  } cases[] = {
      {Translation(0, 0), 20, 10, {1, 1, 19, 9}},
      {Translation(-1.5, -1.5), 10, 10, {3, 3, 7, 7}},        // three tries fail on three walks; bottom-right at once
      {Translation(-1.5, -1.5), 4, 4, {1, 1, 3, 3}},          // a width below 5 gives one try per walk
      {Translation(1000, 0), 20, 6, {5, 5, 15, 5}},           // no walk finds a corner: bottom clamped to top
      {Translation(1000, 0), 100, 6, {21, 6, 79, 6}},         // ... and top clamped to the height
      {Mat3{0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 3, {1, 1, 2, 2}},  // positions are not numbers
  };
  for (const Case& k : cases) {
    const StruTiltRect r = ryxTiltInnerRect(k.M.data(), k.W, k.H);
    EXPECT_EQ(k.expected.left, r.left) << k.W << "x" << k.H << " " << k.M[2];
    EXPECT_EQ(k.expected.top, r.top) << k.W << "x" << k.H << " " << k.M[2];
    EXPECT_EQ(k.expected.right, r.right) << k.W << "x" << k.H << " " << k.M[2];
    EXPECT_EQ(k.expected.bottom, r.bottom) << k.W << "x" << k.H << " " << k.M[2];
  }
}

// ---- whole warps ---------------------------------------------------------------------

const Mat3 kMild = {0.96, 0.12, 3.5, -0.09, 1.03, -2.25, 0.0004, -0.0003, 1.0};
const Mat3 kStrong = {0.7, 0.5, -10, -0.4, 1.2, 4, 0.02, 0.015, 0.3};  // horizon crosses the image

struct WarpCase {
  int sw, sh, dw, dh;
  Mat3 M;
};

// Both whole-warp tests run this list, so an entry added here is tried with four border and
// interpolation settings in the tilt form and once in the job-pool form.
std::vector<WarpCase> WarpCases() {
  const double c = std::cos(0.5), s = std::sin(0.5);
  return {
      {40, 30, 40, 30, kMild},
      {37, 21, 37, 21, {c, -s, 12, s, c, -8, 0, 0, 1}},
      {19, 5, 19, 5, kMild},                 // fewer than eight rows inside
      {4, 7, 4, 7, Translation(0.25, 0.5)},  // width below 5
      {3, 3, 3, 3, Translation(0, 0)},
      {33, 17, 33, 17, kStrong},
      {29, 13, 29, 13, Translation(500, -300)},       // every walk fails
      {25, 16, 25, 16, {3, 0, 0, 0, 3, 0, 0, 0, 1}},  // strong zoom out
      {25, 16, 25, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0}},  // no position is a number
      {30, 20, 24, 26, kMild},                        // source and destination differ
      {16, 12, 31, 19, kMild},
  };
}

TEST(WarpProcessTilt, MatchesTheRulesAndTheSerialResultOnEveryPool) {
  auto four = Pool(4), two = Pool(2), one = Pool(1);
  ASSERT_TRUE(four && two && one);
  int n = 0;
  for (const WarpCase& k : WarpCases())
    for (int border : {0, 1})
      for (int interp : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "case " << n << " " << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh
                                        << " border " << border << " interp " << interp);
        // The counter goes up after the trace has printed it, so a failing case number n leads to
        // seed 100 + n and the same plane can be built again.
        const Plane src = Holey(k.sw, k.sh, 100u + n++);
        const Warp w{&src, k.sw, k.sh, k.M, k.dw, k.dh, border, interp};
        int status = -1;
        const Plane serial = RunTilt(w, nullptr, &status);
        ASSERT_EQ(0, status);
        // Exact equality, and an assertion that ends the test: when one of the pool comparisons
        // below fails, the serial result is already known to follow the rules, which points to how
        // the work is split.
        ASSERT_EQ(Reference(w, false), serial);
        EXPECT_EQ(serial, RunTilt(w, four.get()));
        EXPECT_EQ(serial, RunTilt(w, two.get()));
        EXPECT_EQ(serial, RunTilt(w, one.get()));
      }
}

TEST(WarpProcessTilt, IdentityCopiesTheInteriorInsideAZeroFrame) {
  const int w = 23, h = 11;
  const Plane src = Holey(w, h, 3);
  auto pool = Pool(4);
  const Warp warp{&src, w, h, Translation(0, 0), w, h, 0, 0};
  const Plane out = RunTilt(warp, pool.get());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool frame = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      // At whole positions a lies at distance 0, so a pixel next to a hole, or a hole itself, is
      // copied unchanged. The frame is refused by the strict strip bounds and shows the cleared 0,
      // not the 0xEE it started with.
      ASSERT_EQ(frame ? 0 : src[y * w + x], out[y * w + x]) << x << "," << y;
    }
}

TEST(WarpProcessTilt, RefusesBadArgumentsWithoutWriting) {
  const Plane src(64, 5);
  Plane dst(64, 0xEE);
  const Mat3 M = Translation(0, 0);
  EXPECT_EQ(3, warping_process_tilt(nullptr, 8, 8, M.data(), 8, 8, dst.data(), 0, 0, nullptr));
  EXPECT_EQ(3, warping_process_tilt(src.data(), 8, 8, nullptr, 8, 8, dst.data(), 0, 0, nullptr));
  EXPECT_EQ(3, warping_process_tilt(src.data(), 8, 8, M.data(), 8, 8, nullptr, 0, 0, nullptr));
  for (int z = 0; z < 4; ++z) {
    int sz[4] = {8, 8, 8, 8};
    // Widths, at even places, become negative and heights become zero, so both kinds of bad size
    // are tried without a separate list.
    sz[z] = z % 2 ? 0 : -8;
    EXPECT_EQ(3, warping_process_tilt(src.data(), sz[0], sz[1], M.data(), sz[2], sz[3], dst.data(), 0, 0, nullptr));
    EXPECT_EQ(3, warping_process(src.data(), sz[0], sz[1], M.data(), sz[2], sz[3], dst.data()));
  }
  EXPECT_EQ(3, warping_process(nullptr, 8, 8, M.data(), 8, 8, dst.data()));
  // The working homography comes first: without it nothing is cleared.
  ryxtest::LogCapture log;
  // Makes the first allocation of the call fail. The reset comes right after the call, before the
  // log is examined.
  ryxTestSetAllocFailure(1);
  EXPECT_EQ(5, warping_process_tilt(src.data(), 8, 8, M.data(), 8, 8, dst.data(), 0, 0, nullptr));
  ryxTestResetAllocFailure();
  log.Stop();
  ASSERT_EQ(1u, log.lines().size());
  EXPECT_EQ("code/rectify/src/ryx_warping 1747 val=0\n", log.lines()[0].text);
  // The same plane was passed to the refused calls above, so this also shows that none of them
  // wrote to it.
  EXPECT_EQ(Plane(64, 0xEE), dst);
}

TEST(WarpProcessJobPool, MatchesTheRulesWithAndWithoutItsThreads) {
  int n = 0;
  for (const WarpCase& k : WarpCases()) {
    SCOPED_TRACE(testing::Message() << "case " << n << " " << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh);
    const Plane src = Holey(k.sw, k.sh, 200u + n++);
    // The model needs interp 0 to describe the job-pool form. The border value has no effect
    // there, since its strips always fold.
    const Warp w{&src, k.sw, k.sh, k.M, k.dw, k.dh, 1, 0};
    Plane pooled(static_cast<size_t>(k.dw) * k.dh, 0xEE), alone(pooled.size(), 0xEE);
    ASSERT_EQ(0, warping_process(src.data(), k.sw, k.sh, k.M.data(), k.dw, k.dh, pooled.data()));
    ASSERT_EQ(Reference(w, true), pooled);
    // With thread creation failing, the warp must still succeed and give the same bytes. The
    // switch is turned off before the next case, which needs real threads again.
    ryxTestSetThreadCreateFailure(1);
    EXPECT_EQ(0, warping_process(src.data(), k.sw, k.sh, k.M.data(), k.dw, k.dh, alone.data()));
    ryxTestSetThreadCreateFailure(0);
    EXPECT_EQ(pooled, alone);
  }
}

TEST(WarpProcessJobPool, ScratchAllocationFailureIsReported) {
  const Plane src(64, 5);
  Plane dst(64, 0xEE);
  const Mat3 M = Translation(0, 0);
  ryxTestSetAllocFailure(1, true);
  // The status is kept in a variable so that the failure can be disarmed before the checks run.
  const int status = warping_process(src.data(), 8, 8, M.data(), 8, 8, dst.data());
  ryxTestResetAllocFailure();
  EXPECT_EQ(5, status);
  EXPECT_EQ(Plane(64, 0xEE), dst);
}

#if RYX_HAVE_OPENCV
// A smooth texture without holes: the bilinear warp agrees with OpenCV's
// inverse-map warp away from the source border.
TEST(WarpProcessTilt, AgreesWithOpenCvInTheInterior) {
  ASSERT_TRUE(kOpenCvSerial);
  const int w = 160, h = 120;
  Plane src(static_cast<size_t>(w) * h);
  // The texture stays within 128 plus or minus 90, so no byte is 0 and the hole rule, which OpenCV
  // does not have, never comes into play.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      src[y * w + x] =
          static_cast<uint8_t>(128 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) + 30 * std::sin((x + y) * 0.05));
  const Mat3 M = kMild;
  auto pool = Pool(4);
  const Plane ours = RunTilt(Warp{&src, w, h, M, w, h, 0, 0}, pool.get());
  cv::Mat in(h, w, CV_8UC1, const_cast<uint8_t*>(src.data())), ref;
  cv::Mat H(3, 3, CV_64F, const_cast<double*>(M.data()));
  // WARP_INVERSE_MAP makes OpenCV read the matrix from destination to source, as the tilt warp
  // does; without it OpenCV would invert the matrix first.
  cv::warpPerspective(in, ref, H, in.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
  int compared = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sx, sy;
      Map(M, x, y, &sx, &sy);
      // Positions within two pixels of the source edge are left out, because there the strip rules
      // and OpenCV's constant border differ by design.
      if (sx < 2 || sy < 2 || sx > w - 3 || sy > h - 3) continue;
      ++compared;
      // One grey level is allowed: the warp truncates its average, while OpenCV rounds and works
      // with coarser weights.
      ASSERT_NEAR(ref.at<uint8_t>(y, x), ours[y * w + x], 1) << x << "," << y;
    }
  // Keeps the loop from passing with hardly anything compared: more than 9600 of the 19200 pixels
  // must have been checked.
  EXPECT_GT(compared, w * h / 2);
}
#endif

// ---- pair and inverse wrappers -----------------------------------------------------------

using ryxRectifBase::Homography;

// Copies nine row-major values; Rows goes the other way, so tests can keep plain vectors and still
// pass or invert a Homography.
Homography FromRows(const Mat3& m) {
  Homography h;
  for (int k = 0; k < 9; ++k) h.data[k] = m[k];
  return h;
}

Mat3 Rows(const Homography& h) { return Mat3(h.data, h.data + 9); }

// Looks for one whole line, trailing newline included, among all captured lines, so further
// messages do not disturb the check.
bool Logged(ryxtest::LogCapture& log, const std::string& text) {
  for (const auto& l : log.lines())
    if (l.text == text) return true;
  return false;
}

// Fresh planes for each call. The two sources use different seeds, so mixed-up planes show, and 41
// and 23 in the initialisers must stay in step with w and h.
struct Pair {
  int w = 41, h = 23;
  Plane srcL = Holey(41, 23, 31), srcR = Holey(41, 23, 32);
  Plane dstL = Plane(41 * 23, 0xEE), dstR = Plane(41 * 23, 0xEE);
};

TEST(WarpPair, IdentityCopiesTheMainPlaneAndFramesTheAuxiliaryOne) {
  Pair p;
  auto pool = Pool(4);
  ASSERT_EQ(0, warping_dual_tilt(p.srcL.data(), p.dstL.data(), p.srcR.data(), p.dstR.data(), p.w, p.h, Homography(),
                                 Homography(), pool.get()));
  // Equality includes the frame, which a warp would have zeroed, so the main plane must have been
  // copied. The auxiliary plane goes through the warp even for an identity.
  EXPECT_EQ(p.srcL, p.dstL);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const bool frame = x == 0 || y == 0 || x == p.w - 1 || y == p.h - 1;
      ASSERT_EQ(frame ? 0 : p.srcR[y * p.w + x], p.dstR[y * p.w + x]) << x << "," << y;
    }
  Pair q;
  ASSERT_EQ(0, warping_dual(q.srcL.data(), q.dstL.data(), q.srcR.data(), q.dstR.data(), q.w, q.h, Homography(),
                            Homography()));
  EXPECT_EQ(q.srcL, q.dstL);
  // The job-pool form reflects every strip pixel, the frame included.
  EXPECT_EQ(Reference(Warp{&q.srcR, q.w, q.h, Translation(0, 0), q.w, q.h, 1, 0}, true), q.dstR);
}

TEST(WarpPair, WarpsBothPlanesThroughTheInverses) {
  const Mat3 hl = {1.01, 0.02, -2, -0.015, 0.99, 1.5, 1e-5, 0, 1}, hr = {0.98, -0.03, 3, 0.02, 1.02, -1, 0, 2e-5, 1};
  const Homography HL = FromRows(hl), HR = FromRows(hr);
  // The wrappers take source-to-destination matrices and invert them. Using the same inverse()
  // here keeps the expected matrix equal to the last bit, which exact comparison needs.
  const Mat3 il = Rows(HL.inverse()), ir = Rows(HR.inverse());
  auto pool = Pool(4);
  Pair p;
  ASSERT_EQ(
      0, warping_dual_tilt(p.srcL.data(), p.dstL.data(), p.srcR.data(), p.dstR.data(), p.w, p.h, HL, HR, pool.get()));
  EXPECT_EQ(RunTilt(Warp{&p.srcL, p.w, p.h, il, p.w, p.h, 0, 0}, nullptr), p.dstL);
  EXPECT_EQ(RunTilt(Warp{&p.srcR, p.w, p.h, ir, p.w, p.h, 0, 0}, nullptr), p.dstR);
  Pair q;
  ASSERT_EQ(0, warping_dual(q.srcL.data(), q.dstL.data(), q.srcR.data(), q.dstR.data(), q.w, q.h, HL, HR));
  EXPECT_EQ(Reference(Warp{&q.srcL, q.w, q.h, il, q.w, q.h, 1, 0}, true), q.dstL);
  EXPECT_EQ(Reference(Warp{&q.srcR, q.w, q.h, ir, q.w, q.h, 1, 0}, true), q.dstR);

  // Within 2^-52 of the identity the main plane is copied; further away it is warped.
  Mat3 near = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // 1e-17 lies below 2^-52, about 2.2e-16, so this still counts as the identity; 1e-9 further down
  // does not.
  near[2] = 1e-17;
  Pair c;
  ASSERT_EQ(0, warping_dual_tilt(c.srcL.data(), c.dstL.data(), c.srcR.data(), c.dstR.data(), c.w, c.h, FromRows(near),
                                 FromRows(near), pool.get()));
  EXPECT_EQ(c.srcL, c.dstL);
  EXPECT_EQ(0, c.dstR[0]);
  near[2] = 1e-9;
  ASSERT_EQ(0, warping_dual_tilt(c.srcL.data(), c.dstL.data(), c.srcR.data(), c.dstR.data(), c.w, c.h, FromRows(near),
                                 FromRows(near), pool.get()));
  // With the shift of 1e-9 inverted, pixel (0, 0) samples x of about -1e-9, which the strip bounds
  // refuse, so the cleared 0 stays.
  EXPECT_EQ(0, c.dstL[0]);
}

TEST(WarpPair, DepthGoesBackNearestWithTheMatrixAsGiven) {
  const Mat3 hm = {0.97, 0.2, -3, -0.2, 0.97, 6, 0, 1e-5, 1};
  auto pool = Pool(4);
  Pair p;
  // No inversion here: the expected run uses hm itself, with nearest sampling so that depths are
  // not blended. The job-pool form below has no nearest mode, hence interp 0 in its reference;
  // dstR merely serves as a second output plane.
  ASSERT_EQ(0, warping_left_inv_tilt(p.srcL.data(), p.dstL.data(), p.w, p.h, FromRows(hm), pool.get()));
  EXPECT_EQ(RunTilt(Warp{&p.srcL, p.w, p.h, hm, p.w, p.h, 0, 1}, nullptr), p.dstL);
  ASSERT_EQ(0, warping_left_inv(p.srcL.data(), p.dstR.data(), p.w, p.h, FromRows(hm)));
  EXPECT_EQ(Reference(Warp{&p.srcL, p.w, p.h, hm, p.w, p.h, 1, 0}, true), p.dstR);
}

TEST(WarpPair, RefusalsAndWorkingHomographyFailures) {
  Pair p;
  auto pool = Pool(2);
  const Homography I;
  EXPECT_EQ(3, warping_dual_tilt(nullptr, p.dstL.data(), p.srcR.data(), p.dstR.data(), p.w, p.h, I, I, pool.get()));
  EXPECT_EQ(3, warping_dual_tilt(p.srcL.data(), p.dstL.data(), p.srcR.data(), nullptr, p.w, p.h, I, I, pool.get()));
  EXPECT_EQ(3, warping_dual_tilt(p.srcL.data(), p.dstL.data(), p.srcR.data(), p.dstR.data(), 0, p.h, I, I, nullptr));
  EXPECT_EQ(3, warping_dual(p.srcL.data(), p.dstL.data(), p.srcR.data(), p.dstR.data(), p.w, -1, I, I));
  EXPECT_EQ(3, warping_left_inv_tilt(p.srcL.data(), nullptr, p.w, p.h, I, pool.get()));
  EXPECT_EQ(3, warping_left_inv(p.srcL.data(), p.dstL.data(), 0, p.h, I));
  // None of the refused calls above may have touched the output.
  EXPECT_EQ(Plane(p.dstL.size(), 0xEE), p.dstL);

  // Allocations in order: the two by-value copies, the two working
  // homographies, the inverses, then one working homography per warp.
  struct Case {
    long nth;  // 0: the last allocation of a full run; -1: the one before it
    const char* line;
    bool leftWritten;
  } cases[] = {{3, "code/rectify/src/ryx_warping 2175 val=0\n", false},
               {4, "code/rectify/src/ryx_warping 2176 val=0\n", false},
               {-1, "code/rectify/src/ryx_warping 1747 val=0\n", false},
               {0, "code/rectify/src/ryx_warping 1747 val=0\n", true}};
  // Not an identity, so the main plane is warped rather than copied and needs a working homography
  // of its own.
  const Mat3 tilt = {0.99, 0.05, 1, -0.05, 0.99, 2, 0, 0, 1};
  const Homography HL = FromRows(tilt), HR = FromRows(tilt);
  ryxTestResetAllocFailure();
  ASSERT_EQ(0, warping_dual_tilt(p.srcL.data(), p.dstL.data(), p.srcR.data(), p.dstR.data(), p.w, p.h, HL, HR,
                                 pool.get()));
  // A run without failures gives the number of allocations. Counting back from it reaches the last
  // two without knowing how many the inverses make in between.
  const long total = ryxTestAllocCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Pair q;
    ryxtest::LogCapture log;
    // Armed only after the planes and the log exist, so that the count starts with the call under
    // test. An entry of 0 fails allocation number total, and -1 the one before it.
    ryxTestSetAllocFailure(c.nth > 0 ? c.nth : total + c.nth);
    const int status =
        warping_dual_tilt(q.srcL.data(), q.dstL.data(), q.srcR.data(), q.dstR.data(), q.w, q.h, HL, HR, pool.get());
    ryxTestResetAllocFailure();
    EXPECT_EQ(5, status);
    EXPECT_TRUE(Logged(log, c.line));
    // The main plane is warped before the auxiliary warp asks for its homography, so a failure of
    // the very last allocation leaves the left output finished although the call returns 5.
    EXPECT_EQ(c.leftWritten, q.dstL != Plane(q.dstL.size(), 0xEE));
    EXPECT_EQ(Plane(q.dstR.size(), 0xEE), q.dstR);  // the auxiliary plane is never touched
  }
  // Each pair holds the number expected in the log line and whether to call the tilt form. An
  // identity is enough, since the failure comes before any warping.
  for (const auto& inv : {std::make_pair(2240, false), std::make_pair(2278, true)}) {
    Pair q;
    ryxtest::LogCapture log;
    ryxTestSetAllocFailure(2);  // the by-value copy, then the working copy
    const int status = inv.second ? warping_left_inv_tilt(q.srcL.data(), q.dstL.data(), q.w, q.h, I, pool.get())
                                  : warping_left_inv(q.srcL.data(), q.dstL.data(), q.w, q.h, I);
    ryxTestResetAllocFailure();
    EXPECT_EQ(5, status);
    EXPECT_TRUE(Logged(log, "code/rectify/src/ryx_warping " + std::to_string(inv.first) + " val=0\n"));
    EXPECT_EQ(Plane(q.dstL.size(), 0xEE), q.dstL);
  }
}

// ---- helpers -------------------------------------------------------------------------

TEST(WarpHelpers, MapsRoundTheirInputsToSinglePrecision) {
  const Mat3 M = {1.5, 0.25, 3, -0.5, 2, 1, 0.001, 0.002, 1};
  double x, y;
  inv_mul_in(M.data(), 0.1, 0.2, &x, &y, 0, 0);
  // The float literals are widened to double on purpose: 0.1f differs from 0.1 by about 1.5e-9,
  // which would break the exact comparison.
  const double a = 0.1f, b = 0.2f, d = 0.001 * a + 0.002 * b + 1;
  EXPECT_EQ((1.5 * a + 0.25 * b + 3) / d, x);
  EXPECT_EQ((-0.5 * a + 2 * b + 1) / d, y);
  float xs[4], ys[4];
  inv_mul4_in(M.data(), 10.1, 7.3, xs, ys, 0, 0);
  for (int k = 0; k < 4; ++k) {
    // The lane number is added after the start column has been rounded to float, and the quotient
    // is narrowed only at the end; another order could change the last bit.
    const double ak = static_cast<double>(10.1f) + k, bk = 7.3f, dk = 0.001 * ak + 0.002 * bk + 1;
    EXPECT_EQ(static_cast<float>((1.5 * ak + 0.25 * bk + 3) / dk), xs[k]) << k;
    EXPECT_EQ(static_cast<float>((-0.5 * ak + 2 * bk + 1) / dk), ys[k]) << k;
  }
}

TEST(WarpHelpers, ThreadWrapperRunsThePartialWarp) {
  const int w = 48, h = 32;
  ryxtest::OwnedImage src(w, h, RYX_GRAY), viaWrapper(w, h, RYX_GRAY), direct(w, h, RYX_GRAY);
  ASSERT_EQ(1, ryxImageIsValid(src.k()));
  src.Set(0, ryxtest::RandomBytes(static_cast<size_t>(w) * h, 8));
  // Both outputs start equal, so pixels that neither call writes cannot cause a difference.
  viaWrapper.Fill(0, 0);
  direct.Fill(0, 0);
  const Mat3 H = {1.02, 0.03, -1, -0.02, 0.99, 1.5, 0, 0, 1};
  // Carries the same kernel size, matrix and last two numbers as the direct call below; the matrix
  // and the images are passed as pointers and must live until the wrapper returns.
  StruWarpThreadArg arg{src.k(), {3, 3}, H.data(), viaWrapper.k(), 2, 1};
  ASSERT_EQ(0, ryxWarpPerspectivePart(src.k(), {3, 3}, H.data(), direct.k(), 2, 1, 0));
  EXPECT_EQ(0, ryxwarp_thread(&arg));
  for (int y = 0; y < h; ++y) ASSERT_TRUE(std::equal(direct.Row(0, y), direct.Row(0, y) + w, viaWrapper.Row(0, y))) << y;
  EXPECT_EQ(3, ryxwarp_thread(nullptr));
}

// Guards the public symbol list in both directions. Several of the hidden names are called
// directly in these tests, so they must stay linkable here without being exported.
TEST(WarpExports, EntryPointsAreExportedAndKernelTwinsHidden) {
  for (const char* name : {"warping_dual_tilt", "warping_dual", "warping_left_inv_tilt", "warping_left_inv",
                           "warping_process_tilt", "warping_process", "warping_process_border", "task_warpping_tilt",
                           "task_warpping", "ryxwarp_thread", "inv_mul_in", "inv_mul4_in"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  for (const char* name : {"warping_process_border_C", "task_warpping_tilt_C", "task_warpping_C", "ryxTiltInnerRect",
                           "ryxWarpStripRows", "ryxWarpStripRows_C"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

// ---- scalar and vector forms agree ----------------------------------------------------

#if defined(RYX_NEON)
std::vector<Mat3> RandomHomographies(uint32_t seed, int w, int h) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Mat3> out;
  for (int i = 0; i < 4; ++i) {
    // s takes 0, 0.5, 1 and 1.5. The first matrix is thus the identity, with exact whole
    // positions, and the last bends the plane by up to 0.006 per pixel in the denominator.
    const double s = 0.5 * i;  // from near-identity to strong
    out.push_back({1 + 0.2 * s * u(rng), 0.3 * s * u(rng), w * 0.2 * s * u(rng), 0.3 * s * u(rng), 1 + 0.2 * s * u(rng),
                   h * 0.2 * s * u(rng), 0.004 * s * u(rng), 0.004 * s * u(rng), 1});
  }
  return out;
}
#endif

TEST(WarpKernelsTwin, AgreeWithTheScalarFormBitForBit) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  // The depth sizes, two odd ones, then planes whose spans (columns 1 to
  // w - 3) are each twin width long.
  std::vector<ryxtest::DepthSize> sizes(std::begin(ryxtest::kDepthSizes), std::end(ryxtest::kDepthSizes));
  // With spans from 1 to w - 3 these two give 33 columns, four groups and one left over, and 9
  // columns, one group and one left over.
  sizes.push_back({37, 9});
  sizes.push_back({13, 5});
  for (int n : ryxtest::kTwinWidths) sizes.push_back({n + 4, 9});
  uint32_t seed = 1;
  for (const ryxtest::DepthSize& sz : sizes) {
    const int w = sz.w, h = sz.h;
    const Plane src = Holey(w, h, seed);
    const int rows = std::min(h, 6), bandRows = std::min(h, 16), first = 1, end = w - 3;  // spans end in a tail
    // The range expression is evaluated once, so the seed rises by one per size and the four
    // matrices share one source plane.
    for (const Mat3& M : RandomHomographies(seed++, w, h)) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " m6 " << M[6]);
      for (int interp : {0, 1}) {
        for (int border : {0, 1}) {
          // Both outputs start at zero, so a pixel that only one form writes shows up unless its
          // value is 0.
          Plane c(src.size(), 0), v(src.size(), 0);
          warping_process_border_C(w, 0, rows, first, end, border, interp, w, h, w, h, src.data(), c.data(), M.data());
          warping_process_border_NEON(w, 0, rows, first, end, border, interp, w, h, w, h, src.data(), v.data(),
                                      M.data());
          ASSERT_EQ(c, v) << "strip border " << border << " interp " << interp;
        }
        Plane c(src.size(), 0), v(src.size(), 0);
        task_warpping_tilt_C(M.data(), first, 0, end, bandRows, w, w, w, h, interp, c.data(), src.data());
        task_warpping_tilt_NEON(M.data(), first, 0, end, bandRows, w, w, w, h, interp, v.data(), src.data());
        ASSERT_EQ(c, v) << "band interp " << interp;
      }
      Plane c(src.size(), 0), v(src.size(), 0);
      StruWarpStripJob job{src.data(), c.data(), M.data(), w, 0, rows, first, end, RYX_FOLD_ALL, 0, w, h, w, h};
      ryxWarpStripRows_C(job);
      // Only the destination changes between the two runs, so both forms get the same input; the
      // band below is reused in the same way.
      job.pDst = v.data();
      ryxWarpStripRows_NEON(job);
      ASSERT_EQ(c, v) << "job-pool strip";
      // The strip kernel has just written to both planes, and old bytes would hide pixels that the
      // band kernels skip.
      c.assign(src.size(), 0), v.assign(src.size(), 0);
      StruWarpBand band{w, M.data(), first, 0, end, bandRows, w, h, w, src.data(), c.data()};
      task_warpping_C(&band);
      band.pDst = v.data();
      task_warpping_NEON(&band);
      ASSERT_EQ(c, v) << "job-pool band";
    }
  }
#endif
}

}  // namespace
