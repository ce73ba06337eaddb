#include "ryx_dual_rectif.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "ryx_mem.h"
#include "ryx_test_support.h"

namespace {

using ryxRectifBase::Homography;
namespace det = ryx_dual_rectif_detail;

constexpr int kW = 640, kH = 480;

// Focal lengths and centres differ between left and right, so the two cameras are not
// interchangeable. Scene reads only these intrinsics; it takes its rotation separately and has its
// own 0.02 offset.
Ins_para_S MakeIns(const double a[3]) {
  Ins_para_S ins{};
  ins.fxL = ins.fyL = 500;
  ins.cxL = 320;
  ins.cyL = 240;
  ins.fxR = ins.fyR = 505;
  ins.cxR = 318;
  ins.cyR = 242;
  ins.baseline[0] = 20;
  for (int i = 0; i < 3; ++i) ins.rotAngle[i] = a[i];
  return ins;
}

// Right camera 2 cm along x, turned by (Rz Ry Rx)^-1 of the angles; points
// at 0.5-5 m, coordinates with Gaussian noise of `noise` pixels (exact
// matches would let the sample consensus fit eight of them exactly).
std::vector<Match> Scene(const Ins_para_S& ins, const double a[3], int n, unsigned seed, double noise = 0.05) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> nz(0, noise);
  std::uniform_real_distribution<double> ux(40, kW - 40), uy(40, kH - 40), uz(0.5, 5.0);
  const double cx = std::cos(a[0]), sx = std::sin(a[0]), cy = std::cos(a[1]), sy = std::sin(a[1]),
               cz = std::cos(a[2]), sz = std::sin(a[2]);
  const double Rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx}, Ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy},
               Rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
  double t[9] = {}, R[9] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) t[3 * i + j] += Rz[3 * i + k] * Ry[3 * k + j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) R[3 * i + j] += t[3 * i + k] * Rx[3 * k + j];
  std::vector<Match> out;
  while (static_cast<int>(out.size()) < n) {
    const double xL = ux(rng), yL = uy(rng), z = uz(rng);
    // The left pixel is lifted to depth z and then moved to the right camera's origin. Without
    // rotation and with equal intrinsics the disparity would be 500 * 0.02 / z, so 20 px at 0.5 m
    // and 2 px at 5 m.
    const double X[3] = {(xL - ins.cxL) / ins.fxL * z - 0.02, (yL - ins.cyL) / ins.fyL * z, z};
    double XR[3];
    for (int i = 0; i < 3; ++i) XR[i] = R[i] * X[0] + R[3 + i] * X[1] + R[6 + i] * X[2];  // R^T X
    const double xR = ins.fxR * XR[0] / XR[2] + ins.cxR, yR = ins.fyR * XR[1] / XR[2] + ins.cyR;
    out.push_back({float(xL + nz(rng)), float(yL + nz(rng)), float(xR + nz(rng)), float(yR + nz(rng))});
  }
  return out;
}

struct Outs {
  Homography HL, HR, H3, H4, H5, H6, H7;
  RectifyOutputTestData_S test{};
};

// Fixes the arguments these tests do not vary. `maxShift` is the displacement gate in pixels and
// `orsaOn` switches the sample consensus; 0 means success and -1 too few usable matches.
int Info(const std::vector<Match>& m, const Ins_para_S& ins, bool orsaOn, Outs& o, int maxShift = 64) {
  return GetRectifyInfo(kW, kH, 0, m, 0, 0.f, 0, 6.0f, 2.3f, maxShift, orsaOn, o.HL, o.HR, o.H3, o.H4, o.H5, o.H6,
                        o.H7, o.test, ins, {}, {}, 0);
}

// Exact float comparison: kept matches are expected unchanged, and the mapped values checked with
// it are exact in binary.
bool SameMatch(const Match& a, const Match& b) {
  return a.xL == b.xL && a.yL == b.yL && a.xR == b.xR && a.yR == b.yR;
}

TEST(DualRectif, FiltersOutliersAndRectifiesTheRest) {
  // The prior handed to the routine is 0.001 rad off the truth on each axis. At a focal length of
  // 500 that is about 0.5 px, more than the 0.2 px mean row error allowed below, so the matches
  // have to correct it.
  const double truth[3] = {0.008, -0.01, 0.006};
  const double prior[3] = {0.007, -0.009, 0.005};
  const Ins_para_S ins = MakeIns(prior);
  std::vector<Match> good = Scene(MakeIns(truth), truth, 113, 17);
  std::vector<Match> m = good, bad;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-25, 25);
  for (int i = 0; i < 37; ++i) {  // 25 % outliers, inside the displacement gate
    // Sources are good matches 0, 3, 6 up to 108. One draw picks the sign and another the size of
    // a row error between 8 and 33 px, so an outlier cannot equal the match it came from.
    Match q = good[static_cast<size_t>(i) * 3];
    q.yR += u(rng) > 0 ? 8 + std::fabs(u(rng)) : -8 - std::fabs(u(rng));
    q.xR += u(rng);
    bad.push_back(q);
  }
  for (size_t i = 0; i < bad.size(); ++i) m.insert(m.begin() + static_cast<long>(i * 4 + 1), bad[i]);
  ASSERT_EQ(m.size(), 150u);

  Outs o;
  ASSERT_EQ(Info(m, ins, true, o), 0);
  // Survivors are required so that the loops below do not pass on an empty list and the mean does
  // not divide by zero.
  ASSERT_GT(o.test.vKept.size(), 30u);
  for (const Match& k : o.test.vKept)
    for (const Match& b : bad) EXPECT_FALSE(SameMatch(k, b));
  std::vector<Match> rect;
  RectifyPoints(kW, kH, o.test.vKept, rect, o.HL, o.HR, 0);
  ASSERT_EQ(rect.size(), o.test.vKept.size());
  double err = 0;
  for (const Match& r : rect) err += std::fabs(r.yL - r.yR);
  EXPECT_LT(err / rect.size(), 0.2);
  EXPECT_TRUE(RectifyFourCornerPoints(kW, kH, o.HL));
  EXPECT_TRUE(RectifyFourCornerPoints(kW, kH, o.HR));
}

TEST(DualRectif, TooFewMatchesAndTheDisplacementGate) {
  const double a[3] = {0.005, 0.0, 0.003};
  const Ins_para_S ins = MakeIns(a);
  const std::vector<Match> m = Scene(ins, a, 31, 5);
  Outs o;
  o.HL.data[2] = 9;
  // With the consensus on, 30 matches are refused and 31 accepted, which pins the limit from both
  // sides.
  EXPECT_EQ(Info({m.begin(), m.begin() + 30}, ins, true, o), -1);
  EXPECT_TRUE(o.test.vKept.empty());
  EXPECT_EQ(o.HL.data[2], 9);
  EXPECT_EQ(Info(m, ins, true, o), 0);

  // Without the consensus every gated match is kept; a displacement equal
  // to the gate stays, one just above it goes.
  std::vector<Match> g = Scene(ins, a, 20, 6);
  g.push_back({100, 100, 103, 104});      // 5 px
  g.push_back({200, 200, 203.01f, 204});  // above 5 px
  // Scene disparities can reach about 20 px, so matches beyond the gate are pulled back to a
  // displacement of 2. The test on xL exempts the match at 200, which has to stay outside.
  for (Match& q : g) {
    if (std::hypot(q.xL - q.xR, q.yL - q.yR) > 5.0 && q.xL != 200) {
      q.xR = q.xL - 2;
      q.yR = q.yL;
    }
  }
  Outs o2;
  ASSERT_EQ(Info(g, ins, false, o2, 5), 0);
  ASSERT_EQ(o2.test.vKept.size(), g.size() - 1);
  EXPECT_TRUE(SameMatch(o2.test.vKept.back(), g[20]));

  Outs o3;
  EXPECT_EQ(Info({{0, 0, 100, 0}}, ins, false, o3, 5), -1);  // nothing inside the gate
}

TEST(DualRectif, CentreSquareAndCutIndex) {
  const float cx = kW / 2.f, cy = kH / 2.f;
  // Both points must lie less than 1 px from the image centre in x and in y: 0.9 passes, 1 fails,
  // and a right point off by 5 fails even with the left one on the centre.
  EXPECT_TRUE(det::InCentreSquare(kW, kH, {cx + 0.9f, cy - 0.9f, cx, cy}));
  EXPECT_FALSE(det::InCentreSquare(kW, kH, {cx + 1, cy, cx, cy}));
  EXPECT_FALSE(det::InCentreSquare(kW, kH, {cx, cy, cx, cy - 1}));
  EXPECT_FALSE(det::InCentreSquare(kW, kH, {cx, cy, cx + 5, cy}));

  // For the listed sizes up to 60 the cut is n - 1; beyond that it steps through 59, 74, 79 and
  // 89. It is below n in all rows, so it is a valid zero-based index into n values.
  const struct {
    int n, cut;
  } table[] = {{1, 0}, {31, 30}, {60, 59}, {61, 59}, {80, 59}, {81, 74}, {100, 74},
               {101, 79}, {120, 79}, {121, 89}, {400, 89}};
  for (const auto& t : table) EXPECT_EQ(det::NeighbourCutIndex(t.n), t.cut) << t.n;
}

TEST(DualRectif, NeighbourTestKeepsOnlyStrictlyBelowTheThresholds) {
  std::vector<Match> out;
  EXPECT_EQ(det::NeighbourFilter(kW, kH, {}, out), -1);

  // 60 matches on a grid, displacements growing slowly with the index and
  // one turned the other way: the turned one and the ones at the top of
  // each deviation are dropped.
  std::vector<Match> in;
  for (int i = 0; i < 60; ++i) {
    const float x = 100 + (i % 10) * 30.f, y = 100 + (i / 10) * 30.f;
    in.push_back({x, y, x - 4 - 0.01f * i, y});
  }
  in[25].xR = in[25].xL + 4;  // opposite direction
  ASSERT_EQ(det::NeighbourFilter(kW, kH, in, out), 0);
  EXPECT_LT(out.size(), in.size());
  EXPECT_GT(out.size(), 40u);
  for (const Match& q : out) EXPECT_FALSE(SameMatch(q, in[25]));

  // Identical deviations everywhere: nothing is strictly below the largest.
  std::vector<Match> same(60, Match{300, 200, 296, 200}), none;
  // Success with an empty result is possible, so callers have to look at the output size as well
  // as the return value.
  ASSERT_EQ(det::NeighbourFilter(kW, kH, same, none), 0);
  EXPECT_TRUE(none.empty());

  // A lone match whose displacement exceeds the radius has no neighbour:
  // its length deviation is not a number and it never passes.
  std::vector<Match> lone = in;
  // The closest grid point is (370, 250), about 305 px away. Comparisons with a NaN are false, so
  // a "below the threshold" test rejects this match.
  lone.push_back({600, 450, 400, 450});
  std::vector<Match> kept;
  ASSERT_EQ(det::NeighbourFilter(kW, kH, lone, kept), 0);
  for (const Match& q : kept) EXPECT_FALSE(SameMatch(q, lone.back()));
  EXPECT_FALSE(kept.empty());
}

TEST(DualRectif, CornerCheck) {
  Homography id, shift, nan;
  EXPECT_TRUE(RectifyFourCornerPoints(kW, kH, id));
  // The limit on the x shift is 0.8 * 480 = 384, taken from the image height: 385 fails and 383
  // passes.
  shift.data[2] = 0.8 * kH + 1;
  EXPECT_FALSE(RectifyFourCornerPoints(kW, kH, shift));
  shift.data[2] = 0.8 * kH - 1;
  EXPECT_TRUE(RectifyFourCornerPoints(kW, kH, shift));
  nan.data[8] = 0;  // every corner maps to infinity
  EXPECT_FALSE(RectifyFourCornerPoints(kW, kH, nan));
}

TEST(DualRectif, RectifyPointsAndRawError) {
  Homography HL, HR;
  HR.data[5] = -0.5;  // right points up by half a pixel
  std::vector<Match> in = {{10, 20, 8, 21}, {30, 40, 27, 40.5f}, {50, 60, 45, 62}}, out;
  RectifyPoints(kW, kH, in, out, HL, HR, 0);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].yR, 40.f);
  EXPECT_EQ(out[2].xL, 50.f);

  float mA = 0, mB = 0, s2 = 0;
  ASSERT_EQ(CalcRectifyRawError(0, in, out, mA, mB, s2), 0);
  // Raw row errors are 1, 0.5 and 2; the half pixel shift turns them into 0.5, 0 and 1.5. The last
  // output is twice the population standard deviation of the rectified errors, dividing by 3 and
  // not by 2, here about 1.247.
  EXPECT_FLOAT_EQ(mA, (1 + 0.5f + 2) / 3);
  EXPECT_FLOAT_EQ(mB, (0.5f + 0 + 1.5f) / 3);
  const float mb = (0.5f + 1.5f) / 3;
  EXPECT_FLOAT_EQ(s2, 2 * std::sqrt(((0.5f - mb) * (0.5f - mb) + mb * mb + (1.5f - mb) * (1.5f - mb)) / 3));
  ASSERT_EQ(CalcRectifyRawError(1, in, out, mA, mB, s2), 0);
  EXPECT_FLOAT_EQ(mA, (2 + 3 + 5) / 3.f);

  std::vector<Match> empty, shorter(in.begin(), in.begin() + 2);
  // An empty raw list still returns 0, but with results that are not finite, so a zero status
  // alone does not make them usable.
  ASSERT_EQ(CalcRectifyRawError(0, empty, out, mA, mB, s2), 0);
  EXPECT_FALSE(std::isfinite(mA));
  EXPECT_FALSE(std::isfinite(s2));
  EXPECT_EQ(CalcRectifyRawError(0, in, shorter, mA, mB, s2), 3);

  ryxtest::LogCapture cap;
  ryxTestSetAllocFailure(1);
  EXPECT_EQ(CalcRectifyRawError(0, in, out, mA, mB, s2), 5);
  ryxTestSetAllocFailure(1);
  std::vector<Match> untouched;
  RectifyPoints(kW, kH, in, untouched, HL, HR, 0);
  ryxTestResetAllocFailure();
  EXPECT_TRUE(untouched.empty());
  cap.Stop();
  ASSERT_EQ(cap.lines().size(), 2u);
  EXPECT_EQ(cap.lines()[0].text, "pInitError resize failed in CalcRectifyRawError().\n");
  EXPECT_EQ(cap.lines()[1].text, "matchesRectified resize failed in RectifyPoints().\n");
}

TEST(DualRectif, RealErrorSplitsByTheRectifiedError) {
  // Rectified vertical errors 0.1, 0.2, 0.3, 0.4, 3: threshold 1 keeps
  // those below 0.5 as inliers and those below 0.25 as tight.
  std::vector<Match> raw, rect;
  const float ey[5] = {0.1f, 0.2f, 0.3f, 0.4f, 3.f};
  for (int i = 0; i < 5; ++i) {
    // Raw columns differ by a constant -10, while the rectified ones differ by -5, -7, -9, -11 and
    // -13. The range checked below therefore tells which list it was taken from.
    raw.push_back({100.f + i, 50, 90.f + i, 50 + 2 * ey[i]});
    rect.push_back({100.f + i, 50, 95.f - i, 50 + ey[i]});
  }
  std::vector<Match> rin, rcin, rcout, tight;
  float lo = 0, hi = 0, mRaw = 0, mRect = 0;
  CalcRectifyRealError(0, raw, rect, 1.0f, rin, rcin, rcout, tight, lo, hi, mRaw, mRect);
  ASSERT_EQ(rin.size(), 4u);
  ASSERT_EQ(rcout.size(), 1u);
  EXPECT_TRUE(SameMatch(rcout[0], rect[4]));
  ASSERT_EQ(tight.size(), 2u);
  // The tight list holds raw matches, whereas rcout above holds rectified ones.
  EXPECT_TRUE(SameMatch(tight[1], raw[1]));
  EXPECT_FLOAT_EQ(mRect, (0.1f + 0.2f + 0.3f + 0.4f) / 4);
  EXPECT_FLOAT_EQ(mRaw, 2 * (0.1f + 0.2f + 0.3f + 0.4f) / 5);  // over all raw matches
  // The band (mean +- 2 s) holds every inlier; its raw x differences -10.
  EXPECT_EQ(lo, -10.f);
  EXPECT_EQ(hi, -10.f);

  // Horizontal: strict threshold on |dx|, other difference y.
  std::vector<Match> r2 = {{0, 0, 1, 3}, {0, 0, 2, -1}, {0, 0, 5, 0}};
  CalcRectifyRealError(1, r2, r2, 2.0f, rin, rcin, rcout, tight, lo, hi, mRaw, mRect);
  // The previous call left four entries, so a successful call replaces the lists. Of |dx| = 1, 2
  // and 5 only 1 is below 2, and its y difference of 3 becomes both ends of the range.
  ASSERT_EQ(rin.size(), 1u);
  EXPECT_EQ(rcout.size(), 2u);
  EXPECT_EQ(lo, 3.f);
  EXPECT_EQ(hi, 3.f);

  // A shorter rectified list is refused without touching anything.
  rin = {{1, 1, 1, 1}};
  CalcRectifyRealError(0, raw, r2, 1.0f, rin, rcin, rcout, tight, lo, hi, mRaw, mRect);
  EXPECT_EQ(rin.size(), 1u);
}

// The band mean +- 2 s is judged on the inliers' rectified errors: nine at
// 0.01 and one at 0.45 give mean 0.054 and s = sqrt(9 * 0.044^2 + 0.396^2)
// / 10 = 0.042, so only the nine lie in the band and their raw x
// differences (-10) set both bounds. The raw errors (4 each) would put no
// match in the band and leave the bounds at the rectified 1.
TEST(DualRectif, RealErrorBandUsesTheRectifiedErrorsOfTheInliers) {
  std::vector<Match> raw, rect;
  for (int i = 0; i < 10; ++i) {
    const bool far = i == 9;
    raw.push_back({100, 50, far ? 107.f : 90.f, 54});
    rect.push_back({100, 50, 101, far ? 50.45f : 50.01f});
  }
  std::vector<Match> rin, rcin, rcout, tight;
  float lo = 0, hi = 0, mRaw = 0, mRect = 0;
  CalcRectifyRealError(0, raw, rect, 1.0f, rin, rcin, rcout, tight, lo, hi, mRaw, mRect);
  ASSERT_EQ(rin.size(), 10u);
  EXPECT_TRUE(rcout.empty());
  EXPECT_EQ(tight.size(), 9u);
  EXPECT_NEAR(mRect, 0.054f, 1e-5f);
  EXPECT_EQ(lo, -10.f);
  EXPECT_EQ(hi, -10.f);
}

TEST(DualRectif, DxDyThroughTheCombinedHomography) {
  Homography HL, HR;
  HR.data[2] = -3;
  HR.data[5] = 0.5;
  RectifyOutputTestData_S test{};
  // Left positions come from vKept and right positions from `m`, paired by index; the zeros on the
  // unused sides would show if the wrong one were read.
  test.vKept = {{10, 10, 0, 0}, {20, 20, 0, 0}, {30, 30, 0, 0}};
  const std::vector<Match> m = {{0, 0, 15, 10.25f}, {0, 0, 30, 19}, {0, 0, 38, 30.5f}};
  for (int mode : {0, 1}) {
    double mx = -100, mean = 0;
    std::vector<double> first, second;
    test.vMapped.clear();
    ASSERT_EQ(calculatedxdy(kW, kH, mode, m, HL, HR, test, mx, mean, first, second), 0);
    // Right points move by (-3, +0.5), so the first pair gives dx = 15 - 3 - 10 = 2 and dy = 10.25
    // + 0.5 - 10 = 0.75. Mode 1 puts dx in the first list, mode 0 puts |dy| there, and the maximum
    // and mean belong to that first list.
    const std::vector<double> dx = {2, 7, 5}, ady = {0.75, 0.5, 1.0};
    EXPECT_EQ(first, mode == 1 ? dx : ady);
    EXPECT_EQ(second, mode == 1 ? ady : dx);
    EXPECT_DOUBLE_EQ(mx, mode == 1 ? 7 : 1.0);
    EXPECT_DOUBLE_EQ(mean, mode == 1 ? 14 / 3.0 : 2.25 / 3);
    ASSERT_EQ(test.vMapped.size(), 3u);
    EXPECT_TRUE(SameMatch(test.vMapped[1], {20, 20, 27, 19.5f}));
  }
  double mx = 0, mean = 0;
  std::vector<double> f, s;
  EXPECT_EQ(calculatedxdy(0, kH, 0, m, HL, HR, test, mx, mean, f, s), 3);
  EXPECT_EQ(calculatedxdy(kW, kH, 0, {}, HL, HR, test, mx, mean, f, s), 3);
  RectifyOutputTestData_S shortKept{};
  shortKept.vKept = {{1, 1, 1, 1}};
  EXPECT_EQ(calculatedxdy(kW, kH, 0, m, HL, HR, shortKept, mx, mean, f, s), 3);
  EXPECT_TRUE(f.empty());
  EXPECT_TRUE(shortKept.vMapped.empty());
}

TEST(DualRectif, DisparityRange) {
  const double a[3] = {0, 0, 0};
  Ins_para_S ins = MakeIns(a);
  AntiShakeMode other = 1, zero = 0;
  double lo = 111, hi = 222;

  // Twenty values with a gap of 4 after the first: the first stays.
  std::vector<double> v20;
  // -4 followed by 0, 0.5 up to 9 makes 20 values. Adding 9.5 makes 21, and then the jump of 4 at
  // the low end is cut as an outlier.
  v20.push_back(-4);
  for (int i = 0; i < 19; ++i) v20.push_back(i * 0.5);
  ASSERT_EQ(find_minmaxdisparity(v20, ins, lo, hi, other), 0);
  EXPECT_EQ(lo, -4);
  EXPECT_EQ(hi, 9);
  std::vector<double> v21 = v20;
  v21.push_back(9.5);
  ASSERT_EQ(find_minmaxdisparity(v21, ins, lo, hi, other), 0);
  EXPECT_EQ(lo, 0);  // U[1] - U[0] > 3 with 21 values
  EXPECT_EQ(hi, 9.5);

  // A far outlier is cut by the first pass.
  std::vector<double> out = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -500};
  ASSERT_EQ(find_minmaxdisparity(out, ins, lo, hi, other), 0);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 12);

  // Mode 0: dmin limited to -15..0, dmax to dmin + floor(f) floor(|b|) / 150 - 2.
  ins.fxL = ins.fyL = 500.6;
  ins.baseline[0] = 20;
  ins.baseline[1] = 0.9;
  const struct {
    std::vector<double> d;
    double lo, hi;
  } table[] = {
      {{-20, -19, -18, -17, -16, 10, 40}, -15, 40},       // -20 -> -15; limit 49 above 40
      {{2.5, 3, 4, 5, 100, 101, 102}, 0, 64},             // 2.5 -> 0; limit 0 + 66 - 2
      {{-5, -4, 1, 2, 80, 90, 99}, -5, -5 + 66 - 2},      // limit below dmax
  };
  for (const auto& t : table) {
    ASSERT_EQ(find_minmaxdisparity(t.d, ins, lo, hi, zero), 0);
    EXPECT_EQ(lo, t.lo);
    EXPECT_EQ(hi, t.hi);
  }
  // The product of the floors does not overflow 32 bits.
  ins.fxL = ins.fyL = 3e6;
  // 3e6 * 3e3 = 9e9 does not fit 32 bits. Computed wide, the limit is about 6e7 and leaves dmax at
  // 2.
  ins.baseline[0] = 3e3;
  ASSERT_EQ(find_minmaxdisparity({-1, 0, 1, 2}, ins, lo, hi, zero), 0);
  EXPECT_EQ(hi, 2);

  lo = 111;
  hi = 222;
  EXPECT_EQ(find_minmaxdisparity({}, ins, lo, hi, other), 3);
  EXPECT_EQ(find_minmaxdisparity({0.1}, ins, lo, hi, other), 3);
  EXPECT_EQ(find_minmaxdisparity({7, 7, 7, 7}, ins, lo, hi, zero), 3);
  EXPECT_EQ(lo, 111);
  EXPECT_EQ(hi, 222);
}

// Two far outliers among 1..30 (mean -38.6, sigma about 210): the first pass
// cuts both at once, the second keeps all thirty, so dmin is 1 and dmax the
// largest value, 30, whatever order the values come in.
TEST(DualRectif, DisparityRangeCutsSeveralOutliersInOnePass) {
  const double a[3] = {0, 0, 0};
  const Ins_para_S ins = MakeIns(a);
  AntiShakeMode other = 1;
  std::vector<double> d;
  for (int i = 30; i >= 1; --i) d.push_back(i);
  d.insert(d.begin() + 7, -900);
  d.push_back(-800);
  double lo = 0, hi = 0;
  ASSERT_EQ(find_minmaxdisparity(d, ins, lo, hi, other), 0);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 30);
}

TEST(DualRectif, ShiftHomography) {
  Homography HL, HR, Hk;
  HR.data[2] = 2;  // right points move 2 px right
  const std::vector<Match> m = {{10, 10, 15, 10.5f}, {20, 20, 24, 20}, {30, 30, 29, 33}};
  double shift = 100;
  std::vector<double> d;
  // Disparities after HR are 15 + 2 - 10 = 7 and 24 + 2 - 20 = 6. The smaller becomes the shift:
  // Hk translates by -6 and HR is updated in place from 2 to -4, which brings the smallest
  // disparity to 0.
  ASSERT_EQ(calculateHk(kW, kH, m, HL, HR, Hk, shift, d), 0);
  EXPECT_EQ(d, (std::vector<double>{7, 6}));  // the third is off by 3 rows
  EXPECT_EQ(shift, 6);
  EXPECT_EQ(Hk.data[2], -6);
  EXPECT_EQ(HR.data[2], -4);
  EXPECT_EQ(HL.data[2], 0);
  EXPECT_EQ(calculateHk(kW, 0, m, HL, HR, Hk, shift, d), 3);
}

TEST(DualRectif, ExportedNamesAndHiddenHelpers) {
  for (const char* name : {"GetRectifyInfo", "RectifyPoints", "RectifyFourCornerPoints", "CalcRectifyRawError",
                           "CalcRectifyRealError", "calculatedxdy", "find_minmaxdisparity", "calculateHk"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  // The tests above call these helpers directly, yet they must not appear among the exported
  // names.
  for (const char* name : {"ryx_dual_rectif_detail::NeighbourFilter", "ryx_dual_rectif_detail::InCentreSquare"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
