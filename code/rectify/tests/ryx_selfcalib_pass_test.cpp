// Per-pass self-calibration on a synthetic stereo pair with a known
// misalignment (a small roll and a vertical shift of the auxiliary camera)
// and known disparities (a background plane and a nearer box): the estimate
// is accepted, rectifies the true pairs onto common rows and brackets the
// disparities; the match history moves pass by pass. Also the passes that
// end early, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calib_fixtures.h"
#include "ryx_stereo_scene.h"
#include "ryx_mem.h"
#include "ryx_selfcalib_preview.h"
#include "ryx_selfcalib_test_record.h"
#include "ryx_test_support.h"

namespace {

using namespace selfcalscene;

// An engine built by init from a distortion-free calibration, so that the
// undistortion of the auxiliary plane leaves it as it is.
struct Engine {
  std::vector<uint8_t> blob;
  std::vector<uint8_t> state = std::vector<uint8_t>(kStateSize, 0);
  std::vector<float> lut = std::vector<float>(2 * kW * kH, 0.0f);
  DualcamSelfCalib* holder = static_cast<DualcamSelfCalib*>(std::calloc(1, sizeof(DualcamSelfCalib)));

  explicit Engine(int mounting = 0) {
    blob = ryxtest::CalibBlob(SceneCalibFields(), 888);
    Ryx_rectifyParasPreview_in r;
    std::memset(&r, 0, sizeof r);
    r.outWidth = kW;
    r.outHeight = kH;
    EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, blob.data(), 0, lut.data(), nullptr), 0);
    EXPECT_EQ(SelfCalibPreview_Init(holder, blob.data(), state.data(), lut.data(), kW, kH, mounting, nullptr), 0);
  }
  ~Engine() { EXPECT_EQ(SelfCalibPreview_Uninit(holder), 0); }
  StruSelfCalibEngine* e() const { return holder->pEngine; }
  int Pass(Ryx_rectifyParasPreview_in& r, float* eval) {
    return RYX_SelfCalibPreview(blob.data(), e(), &r, eval, holder->dumpCtrl, nullptr);
  }
};

// A pair of the scene's size; the rectified planes zero.
struct Planes : selfcaltest::Planes {
  Planes(const std::vector<uint8_t>& l, const std::vector<uint8_t>& r)
      : selfcaltest::Planes{l, r, std::vector<uint8_t>(kW * kH), std::vector<uint8_t>(kW * kH)} {}
};

// A record over the planes at the scene's size, which is the work size too.
Ryx_rectifyParasPreview_in PassRecord(Planes& p, int calibMode) {
  Ryx_rectifyParasPreview_in r = selfcaltest::RecordOver(p, kW, kH, 1.0, calibMode);
  r.workWidth = kW;
  r.workHeight = kH;
  return r;
}

// A fresh copy of the shared scene's pair and a record over it.
struct ScenePass {
  Planes p{SharedScene().imgL, SharedScene().imgR};
  Ryx_rectifyParasPreview_in r;
  explicit ScenePass(int calibMode) : r(PassRecord(p, calibMode)) {}
};

bool IsIdentity(const double* m) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  return std::memcmp(m, id, sizeof id) == 0;
}

// The largest row difference the engine's homographies leave between true
// pairs on a 6-pixel grid of [x0, x1) x [y0, y1), away from the box's
// edges (where the auxiliary view is occluded).
struct RowGap {
  double worst = 0;
  int counted = 0;
};
RowGap WorstRowGap(const StruSelfCalibEngine& e, int x0, int x1, int y0, int y1) {
  const Misalignment mis;
  RowGap g;
  for (int y = y0; y < y1; y += 6)
    for (int x = x0; x < x1; x += 6) {
      if (std::abs(x - kBoxX0) < 16 || std::abs(x - kBoxX1) < 16) continue;
      double xr, yr, lx, ly, rx, ry;
      TruePartner(mis, x, y, xr, yr);
      Apply(e.HomographyL, x, y, lx, ly);
      Apply(e.HomographyR, xr, yr, rx, ry);
      g.worst = std::max(g.worst, std::abs(ly - ry));
      ++g.counted;
    }
  return g;
}

}  // namespace

TEST(SelfCalibPassScene, AcceptsAnEstimateThatAlignsTheRowsAndBracketsTheDisparities) {
  Engine eng;
  ASSERT_NE(eng.e(), nullptr);
  const Scene& scene = SharedScene();
  ScenePass pass(1);
  auto& [p, r] = pass;
  r.disparityMin = r.disparityMax = -1000;
  float eval[4] = {-1, -1, -1, -1};
  ASSERT_EQ(eng.Pass(r, eval), 0);
  StruSelfCalibEngine* e = eng.e();

  // Accepted: both homographies are new, and the further matrices are kept.
  EXPECT_FALSE(IsIdentity(e->HomographyL) && IsIdentity(e->HomographyR));
  EXPECT_GE(e->historyCountA, 8);
  EXPECT_LE(e->historyCountA, 180);
  EXPECT_EQ(e->historyCountB, 0);
  for (float v : eval) EXPECT_NE(v, -1.0f);
  // The undistortion through the identity table kept the auxiliary plane.
  // (The last row and column have no neighbour to interpolate with.)
  int changed = 0;
  for (int y = 0; y < kH - 1; ++y)
    for (int x = 0; x < kW - 1; ++x) changed += std::abs(p.imgR[y * kW + x] - scene.imgR[y * kW + x]) > 1;
  EXPECT_EQ(changed, 0);

  // Rows line up over the true pairs, away from the borders and the box's
  // edges (where the auxiliary view is occluded).
  const RowGap gap = WorstRowGap(*e, 20, kW - 30, 20, kH - 20);
  EXPECT_GT(gap.counted, 1000);
  EXPECT_LT(gap.worst, 0.5);

  // The range holds the true disparities of the pairs it kept, and no far
  // more (the minimum is clamped to 0 in the normal mode).
  ASSERT_GT(e->historyCountA, 0);
  for (int i = 0; i < e->historyCountA; ++i) {
    const Match& mm = e->MatchHistoryA[i];
    const double d = TrueDisparity(mm.xL, mm.yL);
    EXPECT_LE(r.disparityMin, d + 0.5) << i;
    EXPECT_GE(r.disparityMax, d - 0.5) << i;
  }
  EXPECT_GE(r.disparityMin, -15.0);
  EXPECT_LE(r.disparityMax, kNearD + 3);
  EXPECT_EQ(r.translationL2R[0], -12.0);
  EXPECT_GT(r.focalLength, 0.0);

  // A second pass moves the history: B holds the first pass's A.
  std::vector<Match> firstA(e->MatchHistoryA, e->MatchHistoryA + e->historyCountA);
  const int firstCount = e->historyCountA;
  Planes p2(scene.imgL, scene.imgR);
  Ryx_rectifyParasPreview_in r2 = PassRecord(p2, 1);
  ASSERT_EQ(eng.Pass(r2, eval), 0);
  ASSERT_EQ(e->historyCountB, firstCount);
  EXPECT_EQ(std::memcmp(e->MatchHistoryB, firstA.data(), firstA.size() * sizeof(Match)), 0);
  EXPECT_GE(e->historyCountA, 8);
}

// A pair mounted at 30 degrees: the matches turn by the residual before the
// estimates, so the homographies rectify the scene in the turned frame.
TEST(SelfCalibPassScene, ATiltedMountingEstimatesInTheTurnedFrame) {
  const Scene tilted(kW, kH, 30, 130);
  Engine eng(30);
  ASSERT_NE(eng.e(), nullptr);
  Planes p(tilted.imgL, tilted.imgR);
  Ryx_rectifyParasPreview_in r = PassRecord(p, 1);
  r.camera_structure = 30;
  float eval[4];
  ASSERT_EQ(eng.Pass(r, eval), 0);
  StruSelfCalibEngine* e = eng.e();
  ASSERT_FALSE(IsIdentity(e->HomographyL) && IsIdentity(e->HomographyR));
  // The kept matches lie in the turned frame: their true disparity there is
  // horizontal.
  ASSERT_GE(e->historyCountA, 8);
  const Misalignment mis;
  int onPairs = 0;
  for (int i = 0; i < e->historyCountA; ++i) {
    const Match& mm = e->MatchHistoryA[i];
    double xr, yr;
    TruePartner(mis, mm.xL, mm.yL, xr, yr);
    onPairs += std::hypot(xr - mm.xR, yr - mm.yR) < 1.5;
  }
  EXPECT_GT(onPairs, 0.8 * e->historyCountA);
  // Rows line up over the true pairs of the part of the scene in view.
  const RowGap gap = WorstRowGap(*e, 60, kW - 60, 40, kH - 40);
  EXPECT_GT(gap.counted, 500);
  EXPECT_LT(gap.worst, 0.5);
  // The range holds the true disparities of the kept pairs.
  for (int i = 0; i < e->historyCountA; ++i) {
    const double d = TrueDisparity(e->MatchHistoryA[i].xL, e->MatchHistoryA[i].yL);
    EXPECT_LE(r.disparityMin, d + 0.5) << i;
    EXPECT_GE(r.disparityMax, d - 0.5) << i;
  }
}

TEST(SelfCalibPassScene, AntiShakeMovesTheMinimumIntoTheAuxiliaryShift) {
  const Scene& scene = SharedScene();
  Engine plain, shaken;
  ASSERT_NE(plain.e(), nullptr);
  ASSERT_NE(shaken.e(), nullptr);
  Planes p1(scene.imgL, scene.imgR), p2(scene.imgL, scene.imgR);
  Ryx_rectifyParasPreview_in r1 = PassRecord(p1, 5), r2 = PassRecord(p2, 5);
  r2.antiShakeMode = 1;
  float eval[4];
  ASSERT_EQ(plain.Pass(r1, eval), 0);
  ASSERT_EQ(shaken.Pass(r2, eval), 0);
  ASSERT_FALSE(IsIdentity(shaken.e()->HomographyR));
  EXPECT_EQ(r2.disparityMin, 0.0);
  EXPECT_GT(r2.disparityMax, 0.0);
  // Without the clamp of mode 0 the range is the raw one; its minimum went
  // into the auxiliary homography's x shift.
  EXPECT_NEAR(shaken.e()->HomographyR[2], plain.e()->HomographyR[2], 16.0);
}

// The scene's pair with every disparity grown by `shift` pixels: the
// auxiliary view looks further along the texture.
struct ShiftedPair {
  std::vector<uint8_t> imgL, imgR;
  explicit ShiftedPair(int shift) : imgL(kW * kH), imgR(kW * kH) {
    const Texture tex(kW, kH, 40 + shift);
    const Misalignment mis;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        imgL[y * kW + x] = tex.At(x, y);
        double ax, ay;
        Apply(mis.inv, x, y, ax, ay);
        double lx = ax - kNearD - shift;
        if (TrueDisparity(lx, ay) != kNearD) lx = ax - kFarD - shift;
        imgR[y * kW + x] = tex.At(lx, ay);
      }
  }
};

// The matcher and the estimate only pair points closer than a gate that
// grows with the output area: 64 pixels below 120000 pixels, 85 below
// 270000, else 128. With every true pair 70 to 80 pixels apart (shift 63)
// or 100 to 110 (shift 95), the kept matches are true pairs only when the
// gate lets them through.
TEST(SelfCalibPassGate, TheOutputAreaSetsHowFarMatchesMayLie) {
  struct Case {
    int outW, outH;  // only the area counts
    int shift;
    bool matched;
  };
  const Case cases[] = {
      {11, 10909, 63, false},  // 119999: 64
      {400, 300, 63, true},    // 120000: 85
      {400, 300, 95, false},
      {83, 3253, 63, true},    // 269999: 85
      {83, 3253, 95, false},
      {600, 450, 95, true},    // 270000: 128
  };
  const Misalignment mis;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.outW) + "x" + std::to_string(c.outH) + ", shift " + std::to_string(c.shift));
    const ShiftedPair pair(c.shift);
    Engine eng;
    ASSERT_NE(eng.e(), nullptr);
    Planes p(pair.imgL, pair.imgR);
    Ryx_rectifyParasPreview_in rec = PassRecord(p, 5);
    rec.outWidth = c.outW;
    rec.outHeight = c.outH;
    float eval[4];
    EXPECT_EQ(eng.Pass(rec, eval), 0);
    const StruSelfCalibEngine* e = eng.e();
    int truePairs = 0;
    for (int i = 0; i < e->historyCountA; ++i) {
      const Match& mm = e->MatchHistoryA[i];
      double xr, yr;
      Apply(mis.m, mm.xL + TrueDisparity(mm.xL, mm.yL) + c.shift, mm.yL, xr, yr);
      truePairs += std::hypot(xr - mm.xR, yr - mm.yR) < 1.5;
    }
    if (c.matched) {
      EXPECT_GE(truePairs, 8);
      EXPECT_GT(truePairs, 0.8 * e->historyCountA);
    } else {
      EXPECT_EQ(truePairs, 0);
    }
  }
}

// The evaluation reports {mean, minimum, maximum, raw mean} of the
// coordinate differences of the pass's inliers after undistortion and
// projection, on the axis with the smaller mean. Mode 2 evaluates an empty
// list: minimum at the work width, maximum 0, both means the largest float.
// On the scene, with the auxiliary projection moved by (100, 50) pixels and
// nothing else between the raw and the projected points, the y axis is
// reported and every projected difference is 50 less the raw one: the
// vertical misalignment of 2.5 pixels gives every true pair's raw
// difference the same sign, so the mean lies as far from 50 as the raw mean.
TEST(SelfCalibPassEvaluation, ReportsMeanMinimumMaximumAndRawMeanInThatOrder) {
  {
    Engine eng;
    ASSERT_NE(eng.e(), nullptr);
    ScenePass pass(2);
    float eval[4] = {-1, -1, -1, -1};
    ASSERT_EQ(eng.Pass(pass.r, eval), 0);
    EXPECT_EQ(eval[0], FLT_MAX);
    EXPECT_EQ(eval[1], static_cast<float>(kW));
    EXPECT_EQ(eval[2], 0.0f);
    EXPECT_EQ(eval[3], FLT_MAX);
  }
  Engine eng;
  ASSERT_NE(eng.e(), nullptr);
  StruSelfCalibEngine* e = eng.e();
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memset(e->DistortionsL, 0, sizeof e->DistortionsL);
  std::memset(e->DistortionsR, 0, sizeof e->DistortionsR);
  std::memcpy(e->RectRotationL, id, sizeof id);
  std::memcpy(e->RectRotationR, id, sizeof id);
  const double* K[2] = {e->IntrinsicsL, e->IntrinsicsR};
  double* P[2] = {e->ProjectionL, e->ProjectionR};
  for (int c = 0; c < 2; ++c) {
    std::memset(P[c], 0, 12 * sizeof(double));
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) P[c][4 * row + col] = K[c][3 * row + col];
  }
  e->ProjectionR[2] += 100;
  e->ProjectionR[6] += 50;
  ScenePass pass(5);
  float eval[4] = {-1, -1, -1, -1};
  ASSERT_EQ(eng.Pass(pass.r, eval), 0);
  ASSERT_NE(eval[0], -1.0f);  // accepted, so evaluated
  const float mean = eval[0], minimum = eval[1], maximum = eval[2], raw = eval[3];
  EXPECT_NEAR(mean, 50 - raw, 1e-3);
  EXPECT_GT(raw, 1.5f);
  EXPECT_LT(raw, 3.5f);
  EXPECT_GT(minimum, 45.0f);
  EXPECT_LT(minimum, mean);
  EXPECT_LT(mean, maximum);
  EXPECT_LE(maximum, 50.0f);
}

TEST(SelfCalibPassEarlyEnds, FlatImagesStopAtTheKeypointsAndRejectionsKeepTheHomographies) {
  const Scene& scene = SharedScene();
  Engine eng;
  ASSERT_NE(eng.e(), nullptr);
  StruSelfCalibEngine* e = eng.e();
  // Put a known estimate in place first.
  {
    Planes p(scene.imgL, scene.imgR);
    Ryx_rectifyParasPreview_in r = PassRecord(p, 5);
    float eval[4];
    ASSERT_EQ(eng.Pass(r, eval), 0);
    ASSERT_FALSE(IsIdentity(e->HomographyR));
  }
  // Marks in the matrices that only modes 1 and 5 store.
  double* stored[5] = {e->RectRotationL, e->RectRotationR, e->EstimateMatrixA, e->EstimateMatrixB,
                       e->EstimateMatrixC};
  for (double* m : stored) m[1] = 0.125;
  double hl[9], hr[9];
  std::memcpy(hl, e->HomographyL, sizeof hl);
  std::memcpy(hr, e->HomographyR, sizeof hr);
  const int countA = e->historyCountA, countB = e->historyCountB;

  {
    // A flat plane holds no keypoint: the keypoint stage's code ends the pass.
    Planes p(std::vector<uint8_t>(kW * kH, 90), scene.imgR);
    Ryx_rectifyParasPreview_in r = PassRecord(p, 1);
    r.disparityMin = r.disparityMax = 77;
    float eval[4] = {-1, -1, -1, -1};
    EXPECT_EQ(eng.Pass(r, eval), 3);
    EXPECT_EQ(r.disparityMin, 77);
    EXPECT_EQ(r.translationL2R[0], -12.0);
    EXPECT_EQ(eval[0], -1.0f);
  }
  {
    // Mode 7 rejects after the orientation step: no evaluation, nothing kept.
    Planes p(scene.imgL, scene.imgR);
    Ryx_rectifyParasPreview_in r = PassRecord(p, 7);
    float eval[4] = {-1, -1, -1, -1};
    EXPECT_EQ(eng.Pass(r, eval), 0);
    EXPECT_EQ(eval[0], -1.0f);
  }
  {
    // Mode 4 evaluates a rejected pass too; with a plane that does not
    // match the main one nothing gets accepted, and mode 4 stores no matrices.
    Planes p(scene.imgL, ryxtest::RandomBytes(kW * kH, 9));
    Ryx_rectifyParasPreview_in r = PassRecord(p, 4);
    float eval[4] = {-1, -1, -1, -1};
    EXPECT_EQ(eng.Pass(r, eval), 0);
    EXPECT_NE(eval[0], -1.0f);
  }
  for (double* m : stored) EXPECT_EQ(m[1], 0.125);
  EXPECT_EQ(std::memcmp(e->HomographyL, hl, sizeof hl), 0);
  EXPECT_EQ(std::memcmp(e->HomographyR, hr, sizeof hr), 0);
  EXPECT_EQ(e->historyCountA, countA);
  EXPECT_EQ(e->historyCountB, countB);
}

TEST(SelfCalibPassEarlyEnds, FailedAllocationsEndThePassWithFive) {
  const Scene& scene = SharedScene();
  Engine eng;
  ASSERT_NE(eng.e(), nullptr);
  // The first guarded allocations of a pass: the homographies, then the
  // descriptor buffers.
  for (int nth : {1, 8, 10}) {
    SCOPED_TRACE(nth);
    Planes p(scene.imgL, scene.imgR);
    Ryx_rectifyParasPreview_in r = PassRecord(p, 5);
    float eval[4];
    ryxtest::LogCapture log;
    ryxTestSetAllocFailure(nth);
    EXPECT_EQ(eng.Pass(r, eval), 5);
    ryxTestResetAllocFailure();
    EXPECT_TRUE(IsIdentity(eng.e()->HomographyL));
    EXPECT_EQ(eng.e()->historyCountA, 0);
  }
}
