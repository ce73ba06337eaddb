// Per-pass self-calibration on a synthetic stereo pair with a known
// misalignment (a small roll and a vertical shift of the auxiliary camera)
// and known disparities (a background plane and a nearer box): the estimate
// is accepted, rectifies the true pairs onto common rows and brackets the
// disparities; the match history moves pass by pass. Also the passes that
// end early, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "calib_fixtures.h"
#include "ryx_mem.h"
#include "ryx_selfcalib_preview.h"
#include "ryx_test_support.h"

namespace {

constexpr int kW = 360, kH = 270;
constexpr int kStateSize = 6260;
constexpr double kFocal = 400.0;
constexpr double kRollDeg = 0.15;
constexpr double kShiftY = 2.5;  // vertical offset at the centre, pixels
// Disparity of the background and of the near box (left-frame rectangle).
constexpr double kFarD = 5.0, kNearD = 12.0;
constexpr int kBoxX0 = 140, kBoxX1 = 230, kBoxY0 = 95, kBoxY1 = 175;

double TrueDisparity(double x, double y) {
  return (x >= kBoxX0 && x < kBoxX1 && y >= kBoxY0 && y < kBoxY1) ? kNearD : kFarD;
}

// The auxiliary camera's misalignment as a rotation seen through a pinhole
// of focal kFocal at the image centre: a roll about the axis and the pitch
// that moves the centre down by kShiftY. M = K R K^-1.
struct Misalignment {
  double m[9];
  double inv[9];
  Misalignment() {
    const double a = kRollDeg * M_PI / 180, p = std::atan(kShiftY / kFocal);
    const double ca = std::cos(a), sa = std::sin(a), cp = std::cos(p), sp = std::sin(p);
    // R = Rx(p) * Rz(a)
    const double R[9] = {ca, -sa, 0, cp * sa, cp * ca, -sp, sp * sa, sp * ca, cp};
    const double cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
    const double K[9] = {kFocal, 0, cx, 0, kFocal, cy, 0, 0, 1};
    const double Ki[9] = {1 / kFocal, 0, -cx / kFocal, 0, 1 / kFocal, -cy / kFocal, 0, 0, 1};
    double t[9];
    Mul(K, R, t);
    Mul(t, Ki, m);
    // R^T for the inverse.
    const double Rt[9] = {R[0], R[3], R[6], R[1], R[4], R[7], R[2], R[5], R[8]};
    Mul(K, Rt, t);
    Mul(t, Ki, inv);
  }
  static void Mul(const double* a, const double* b, double* c) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  }
};

void Apply(const double* h, double x, double y, double& ox, double& oy) {
  const double w = h[6] * x + h[7] * y + h[8];
  ox = (h[0] * x + h[1] * y + h[2]) / w;
  oy = (h[3] * x + h[4] * y + h[5]) / w;
}

// Where the scene point seen at (x, y) in the main image appears in the
// auxiliary image.
void TruePartner(const Misalignment& mis, double x, double y, double& xr, double& yr) {
  Apply(mis.m, x + TrueDisparity(x, y), y, xr, yr);
}

// Random blobs on a mid-gray ground, at twice the image size plus a margin
// so that the auxiliary view never samples outside it.
struct Texture {
  static constexpr int kMargin = 40;
  int w = kW + 2 * kMargin, h = kH + 2 * kMargin;
  std::vector<float> v;
  Texture() : v(static_cast<size_t>(w) * h, 128.0f) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> ux(0, static_cast<float>(w)), uy(0, static_cast<float>(h));
    std::uniform_real_distribution<float> us(1.5f, 4.0f), ua(-90.0f, 90.0f);
    for (int b = 0; b < 1400; ++b) {
      const float bx = ux(rng), by = uy(rng), s = us(rng), amp = ua(rng);
      const int r = static_cast<int>(3 * s) + 1;
      for (int y = std::max(0, static_cast<int>(by) - r); y < std::min(h, static_cast<int>(by) + r + 1); ++y)
        for (int x = std::max(0, static_cast<int>(bx) - r); x < std::min(w, static_cast<int>(bx) + r + 1); ++x) {
          const float d2 = (x - bx) * (x - bx) + (y - by) * (y - by);
          v[static_cast<size_t>(y) * w + x] += amp * std::exp(-d2 / (2 * s * s));
        }
    }
  }
  // Bilinear sample at image coordinates (x, y).
  uint8_t At(double x, double y) const {
    x += kMargin;
    y += kMargin;
    const int x0 = std::max(0, std::min(w - 2, static_cast<int>(std::floor(x))));
    const int y0 = std::max(0, std::min(h - 2, static_cast<int>(std::floor(y))));
    const double fx = x - x0, fy = y - y0;
    const float* p = &v[static_cast<size_t>(y0) * w + x0];
    const double val = (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * p[w] + fx * p[w + 1]);
    return static_cast<uint8_t>(std::max(0.0, std::min(255.0, std::round(val))));
  }
};

// The pair: the main image samples the texture directly; every auxiliary
// pixel looks back through the misalignment and the disparity (the near
// box wins where both could be seen).
struct Scene {
  std::vector<uint8_t> imgL, imgR;
  Scene() : imgL(kW * kH), imgR(kW * kH) {
    const Texture tex;
    const Misalignment mis;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        imgL[y * kW + x] = tex.At(x, y);
        double ax, ay;
        Apply(mis.inv, x, y, ax, ay);
        double lx = ax - kNearD;
        if (TrueDisparity(lx, ay) != kNearD) lx = ax - kFarD;
        imgR[y * kW + x] = tex.At(lx, ay);
      }
  }
};

const Scene& SharedScene() {
  static const Scene scene;
  return scene;
}

// An engine built by init from a distortion-free calibration, so that the
// undistortion of the auxiliary plane leaves it as it is.
struct Engine {
  std::vector<uint8_t> blob;
  std::vector<uint8_t> state = std::vector<uint8_t>(kStateSize, 0);
  std::vector<float> lut = std::vector<float>(2 * kW * kH, 0.0f);
  DualcamSelfCalib* holder = static_cast<DualcamSelfCalib*>(std::calloc(1, sizeof(DualcamSelfCalib)));

  Engine() {
    ryxtest::CalibFields f;
    f.distortionsL = ryxtest::DistortionVector(0, 0, 0, 0);
    f.distortionsR = ryxtest::DistortionVector(0, 0, 0, 0);
    // Both cameras the pinhole of the scene at the work size (a 4000 x 3000
    // calibration scaled by 0.09), and no stored rotation between them.
    const double s = 0.09;
    f.intrinsicsL = f.intrinsicsR = ryxtest::CameraMatrix(kFocal / s, kFocal / s, (kW - 1) / 2.0 / s, (kH - 1) / 2.0 / s);
    f.rotationMatrixL2R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    f.rotationAngleL2R = {0, 0, 0};
    blob = ryxtest::CalibBlob(f, 888);
    Ryx_rectifyParasPreview_in r;
    std::memset(&r, 0, sizeof r);
    r.outWidth = kW;
    r.outHeight = kH;
    EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, blob.data(), 0, lut.data(), nullptr), 0);
    EXPECT_EQ(SelfCalibPreview_Init(holder, blob.data(), state.data(), lut.data(), kW, kH, 0, nullptr), 0);
  }
  ~Engine() { EXPECT_EQ(SelfCalibPreview_Uninit(holder), 0); }
  StruSelfCalibEngine* e() const { return holder->pEngine; }
  int Pass(Ryx_rectifyParasPreview_in& r, float* eval) {
    return RYX_SelfCalibPreview(blob.data(), e(), &r, eval, holder->dumpCtrl, nullptr);
  }
};

struct Planes {
  std::vector<uint8_t> imgL, imgR, rectL, rectR;
  Planes(const std::vector<uint8_t>& l, const std::vector<uint8_t>& r)
      : imgL(l), imgR(r), rectL(kW * kH), rectR(kW * kH) {}
};

Ryx_rectifyParasPreview_in PassRecord(Planes& p, int calibMode) {
  Ryx_rectifyParasPreview_in r;
  std::memset(&r, 0, sizeof r);
  r.imgL = p.imgL.data();
  r.imgR = p.imgR.data();
  r.rectL = p.rectL.data();
  r.rectR = p.rectR.data();
  r.srcWidthL = r.srcWidthR = r.imgWidthL = r.imgWidthR = r.workWidth = r.outWidth = kW;
  r.srcHeightL = r.srcHeightR = r.imgHeightL = r.imgHeightR = r.workHeight = r.outHeight = kH;
  r.warpMode = 2;
  r.scale = 1.0;
  r.calibMode = calibMode;
  return r;
}

bool IsIdentity(const double* m) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  return std::memcmp(m, id, sizeof id) == 0;
}

}  // namespace

TEST(SelfCalibPassScene, AcceptsAnEstimateThatAlignsTheRowsAndBracketsTheDisparities) {
  Engine eng;
  ASSERT_NE(eng.e(), nullptr);
  const Scene& scene = SharedScene();
  Planes p(scene.imgL, scene.imgR);
  Ryx_rectifyParasPreview_in r = PassRecord(p, 1);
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
  const Misalignment mis;
  double worst = 0;
  int counted = 0;
  for (int y = 20; y < kH - 20; y += 6)
    for (int x = 20; x < kW - 30; x += 6) {
      if (std::abs(x - kBoxX0) < 16 || std::abs(x - kBoxX1) < 16) continue;
      double xr, yr, lx, ly, rx, ry;
      TruePartner(mis, x, y, xr, yr);
      Apply(e->HomographyL, x, y, lx, ly);
      Apply(e->HomographyR, xr, yr, rx, ry);
      worst = std::max(worst, std::abs(ly - ry));
      ++counted;
    }
  EXPECT_GT(counted, 1000);
  EXPECT_LT(worst, 0.5);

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
