/*
 * Draws a repeatable stereo pair and the calibrations that go with it. A StereoScene first builds
 * the texture and the misalignment from its spec, then fills both images by asking, for every
 * output pixel, which texture point it shows. MountedScene picks between drawing through turned
 * cameras and turning a finished upright pair. The calibration builders share the scene's focal
 * length and centre conventions, so a change to either has to be made on both sides.
 */
#include "ryx_test_scene.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

namespace ryxtest {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

SceneTexture::SceneTexture(int fw, int fh, int margin_, BlobCount count)
    : margin(margin_), w(fw + 2 * margin_), h(fh + 2 * margin_), v(static_cast<size_t>(w) * h, 128.0f) {
  // The seed and the order of the draws (x, y, size, amplitude for each blob) fix the texture;
  // reordering them or adding a draw changes every image.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> ux(0, static_cast<float>(w)), uy(0, static_cast<float>(h));
  std::uniform_real_distribution<float> us(1.5f, 4.0f), ua(-90.0f, 90.0f);
  // A 360 x 270 frame with margin 40 gives 440 x 350 and so exactly 1400 blobs. A density of 700.6
  // would become 701 rounded and 700 truncated.
  const double density = 1400.0 * w * h / ((kSceneW + 80.0) * (kSceneH + 80.0));
  const int blobs = static_cast<int>(count == BlobCount::kRounded ? density + 0.5 : density);
  for (int b = 0; b < blobs; ++b) {
    const float bx = ux(rng), by = uy(rng), s = us(rng), amp = ua(rng);
    // Blobs are cut off a little beyond three sigma, where about 1% of the amplitude is left: s =
    // 2 gives r = 7.
    const int r = static_cast<int>(3 * s) + 1;
    for (int y = std::max(0, static_cast<int>(by) - r); y < std::min(h, static_cast<int>(by) + r + 1); ++y)
      for (int x = std::max(0, static_cast<int>(bx) - r); x < std::min(w, static_cast<int>(bx) + r + 1); ++x) {
        const float d2 = (x - bx) * (x - bx) + (y - by) * (y - by);
        v[static_cast<size_t>(y) * w + x] += amp * std::exp(-d2 / (2 * s * s));
      }
  }
}

uint8_t SceneTexture::At(double x, double y) const {
  x += margin;
  y += margin;
  // Stopping at w - 2 and h - 2 keeps the right and lower neighbours inside the texture. With w =
  // 440, a shifted x of 500 gives x0 = 438 and fx = 1, which is the last column, 439.
  const int x0 = std::clamp(static_cast<int>(std::floor(x)), 0, w - 2);
  const int y0 = std::clamp(static_cast<int>(std::floor(y)), 0, h - 2);
  const double fx = std::clamp(x - x0, 0.0, 1.0), fy = std::clamp(y - y0, 0.0, 1.0);
  const float* p = &v[static_cast<size_t>(y0) * w + x0];
  const double val = (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * p[w] + fx * p[w + 1]);
  return static_cast<uint8_t>(std::clamp(std::round(val), 0.0, 255.0));
}

SceneMisalignment::SceneMisalignment(int w, int h, double focal) {
  // Pitching by atan(shift / focal) displaces the centre by focal x tan(p), which is kSceneShiftY
  // pixels vertically at any focal length.
  const double a = kSceneRollDeg * kPi / 180, p = std::atan(kSceneShiftY / focal);
  const double ca = std::cos(a), sa = std::sin(a), cp = std::cos(p), sp = std::sin(p);
  // R = Rx(p) * Rz(a)
  const double R[9] = {ca, -sa, 0, cp * sa, cp * ca, -sp, sp * sa, sp * ca, cp};
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const double K[9] = {focal, 0, cx, 0, focal, cy, 0, 0, 1};
  const double Ki[9] = {1 / focal, 0, -cx / focal, 0, 1 / focal, -cy / focal, 0, 0, 1};
  double t[9];
  Mul(K, R, t);
  Mul(t, Ki, m);
  // The transpose of a rotation is its inverse, so no general matrix inversion is needed.
  const double Rt[9] = {R[0], R[3], R[6], R[1], R[4], R[7], R[2], R[5], R[8]};
  Mul(K, Rt, t);
  Mul(t, Ki, inv);
}

// Row-major 3 x 3 product c = a b. c must not overlap a or b, since it is written while they are
// still being read; hence the scratch matrix t in the constructor.
void SceneMisalignment::Mul(const double* a, const double* b, double* c) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

void ApplyHomography(const double* h, double x, double y, double& ox, double& oy) {
  const double w = h[6] * x + h[7] * y + h[8];
  ox = (h[0] * x + h[1] * y + h[2]) / w;
  oy = (h[3] * x + h[4] * y + h[5]) / w;
}

SceneSpec ScaledSceneSpec(int width, int height, int mountingDeg) {
  SceneSpec s;
  s.width = width;
  s.height = height;
  s.turnDeg = mountingDeg;
  // A turned view reaches up to half a diagonal beyond the frame.
  s.margin = mountingDeg == 0 ? 40 : (width + height) / 2 + 8;
  s.focal = kSceneFocal * width / 360.0;
  // Multiplying before dividing keeps the integer fractions accurate; at 360 x 270 they give back
  // kSceneBox: 140, 95, 230, 175.
  s.nearBox = {width * 7 / 18, height * 19 / 54, width * 23 / 36, height * 35 / 54};
  s.blobs = BlobCount::kTruncated;
  return s;
}

StereoScene::StereoScene(const SceneSpec& s)
    : spec(s),
      imgL(static_cast<size_t>(s.width) * s.height),
      imgR(imgL.size()),
      nearMask(imgL.size()) {
  const int w = s.width, h = s.height;
  const SceneTexture tex(w, h, s.margin, s.blobs);
  const SceneMisalignment mis(w, h, s.focal);
  const double t = s.turnDeg * kPi / 180, c = std::cos(t), sn = std::sin(t);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // (u, v) = (c dx + s dy, -s dx + c dy) + centre
      double u = x, v = y;
      if (s.turnDeg != 0) {
        const double dx = x - w * 0.5, dy = y - h * 0.5;
        u = c * dx + sn * dy + w * 0.5;
        v = -sn * dx + c * dy + h * 0.5;
      }
      const size_t i = static_cast<size_t>(y) * w + x;
      imgL[i] = tex.At(u, v);
      nearMask[i] = s.nearBox.Holds(u, v);
      // A scene point at main x appears at x + d in the aligned auxiliary view.
      double ax, ay;
      ApplyHomography(mis.inv, u, v, ax, ay);
      // The near disparity is tried first, so the box hides the background. At aligned x = 240,
      // 240 - 12 = 228 lies in the default box and is taken; at 245, 233 lies outside it, so the
      // background at 240 is sampled.
      double lx = ax - kSceneNearD;
      if (!s.nearBox.Holds(lx, ay)) lx = ax - kSceneFarD;
      imgR[i] = tex.At(lx, ay);
    }
}

std::vector<uint8_t> QuarterTurn(const std::vector<uint8_t>& src, int w, int h, int angle) {
  std::vector<uint8_t> dst(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = src[static_cast<size_t>(y) * w + x];
      // At 90 degrees, pixel (x, y) goes to row x, column h - 1 - y of an image h wide, so the top
      // left corner ends at the top right. Any angle other than 90 and 270 is handled as a half
      // turn.
      if (angle == 90)
        dst[static_cast<size_t>(x) * h + (h - 1 - y)] = v;
      else if (angle == 270)
        dst[static_cast<size_t>(w - 1 - x) * h + y] = v;
      else
        dst[static_cast<size_t>(h - 1 - y) * w + (w - 1 - x)] = v;
    }
  return dst;
}

MountedPair MountedScene(int width, int height, int angle) {
  MountedPair p;
  p.w = width;
  p.h = height;
  SceneSpec spec;
  if (angle % 90 != 0 || angle == 0) {
    spec.width = width;
    spec.height = height;
    spec.turnDeg = angle;
    spec.margin = angle == 0 ? 40 : 130;
    StereoScene s(spec);
    p.main = std::move(s.imgL);
    p.aux = std::move(s.imgR);
    p.nearMask = std::move(s.nearMask);
    return p;
  }
  // A quarter turn swaps the sides, so a 270 x 360 result at 90 degrees is drawn as 360 x 270
  // first and turned afterwards.
  const bool portrait = angle != 180;
  spec.width = portrait ? height : width;
  spec.height = portrait ? width : height;
  const StereoScene s(spec);
  p.main = QuarterTurn(s.imgL, spec.width, spec.height, angle);
  p.aux = QuarterTurn(s.imgR, spec.width, spec.height, angle);
  p.nearMask = QuarterTurn(s.nearMask, spec.width, spec.height, angle);
  return p;
}

CalibFields SceneCalibFields() {
  CalibFields f;
  f.distortionsL = f.distortionsR = DistortionVector(0, 0, 0, 0);
  const double s = 0.09;
  f.intrinsicsL = f.intrinsicsR =
      CameraMatrix(kSceneFocal / s, kSceneFocal / s, (kSceneW - 1) / 2.0 / s, (kSceneH - 1) / 2.0 / s);
  f.rotationMatrixL2R = IdentityMatrix();
  f.rotationAngleL2R = {0, 0, 0};
  return f;
}

CalibFields SceneCalibFieldsFor(int previewW, int previewH, int depthW, int depthH) {
  CalibFields f = SceneCalibFields();
  // Depth pixels per calibration pixel.
  const double s = static_cast<double>(depthW) / previewW;
  f.intrinsicsL = f.intrinsicsR =
      CameraMatrix(kSceneFocal / s, kSceneFocal / s, (depthW - 1) / 2.0 / s, (depthH - 1) / 2.0 / s);
  f.calibWidthL = f.calibWidthR = previewW;
  f.calibHeightL = f.calibHeightR = previewH;
  return f;
}

CalibFields ScaledSceneCalibFields(int width, int height) {
  const double f = kSceneFocal * width / 360.0;
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
  const double baseline = 12.0;
  CalibFields c;
  c.version = "calibfile1.0";
  c.intrinsicsL = c.intrinsicsR = CameraMatrix(f, f, cx, cy);
  c.distortionsL = c.distortionsR = DistortionVector(0, 0, 0, 0);
  c.projectionL = {f, 0, cx, 0, 0, f, cy, 0, 0, 0, 1, 0};
  // The fourth entry is the focal length times the shift of the right camera along x: at width
  // 360, -400 x 12 = -4800. It has to agree with translationL2R and baselineLength.
  c.projectionR = {f, 0, cx, -f * baseline, 0, f, cy, 0, 0, 0, 1, 0};
  c.rectRotationL = c.rectRotationR = c.rotationMatrixL2R = IdentityMatrix();
  c.rotationAngleL2R = {0, 0, 0};
  c.translationL2R = {-baseline, 0, 0};
  c.baselineLength = baseline;
  c.reservedWord = 0;
  c.calibWidthL = c.calibWidthR = width;
  c.calibHeightL = c.calibHeightR = height;
  return c;
}

}  // namespace ryxtest
