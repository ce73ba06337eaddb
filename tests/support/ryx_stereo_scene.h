// A synthetic stereo pair at 360 x 270 with a known misalignment (a small
// roll and a vertical shift of the auxiliary camera) and known disparities
// (a background plane and a nearer box), shared by the self-calibration and
// engine tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "calib_fixtures.h"

namespace selfcalscene {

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
  // The pinhole's centre is the middle of a w x h frame.
  explicit Misalignment(int w = kW, int h = kH) {
    const double a = kRollDeg * M_PI / 180, p = std::atan(kShiftY / kFocal);
    const double ca = std::cos(a), sa = std::sin(a), cp = std::cos(p), sp = std::sin(p);
    // R = Rx(p) * Rz(a)
    const double R[9] = {ca, -sa, 0, cp * sa, cp * ca, -sp, sp * sa, sp * ca, cp};
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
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
  int margin;
  int w, h;
  std::vector<float> v;
  // A frame of fw x fh with `margin` pixels of texture around it.
  explicit Texture(int fw = kW, int fh = kH, int margin_ = 40)
      : margin(margin_), w(fw + 2 * margin_), h(fh + 2 * margin_), v(static_cast<size_t>(w) * h, 128.0f) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> ux(0, static_cast<float>(w)), uy(0, static_cast<float>(h));
    std::uniform_real_distribution<float> us(1.5f, 4.0f), ua(-90.0f, 90.0f);
    // The blob density of the 360 x 270 frame with its 40-pixel margin.
    const int blobs = static_cast<int>(1400.0 * w * h / ((kW + 80.0) * (kH + 80.0)) + 0.5);
    for (int b = 0; b < blobs; ++b) {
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
    x += margin;
    y += margin;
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
// box wins where both could be seen). A frame of w x h; with turnDeg the
// planes are the pair seen by cameras turned by that angle about the
// frame's centre: pixel (x, y) shows the scene at the turn of (x, y),
// (u, v) = (c dx + s dy, -s dx + c dy) + centre, the box mask alike.
struct Scene {
  int w, h;
  std::vector<uint8_t> imgL, imgR, nearMask;
  explicit Scene(int w_ = kW, int h_ = kH, double turnDeg = 0, int margin = 40)
      : w(w_), h(h_), imgL(static_cast<size_t>(w_) * h_), imgR(imgL.size()), nearMask(imgL.size()) {
    const Texture tex(w, h, margin);
    const Misalignment mis(w, h);
    const double t = turnDeg * M_PI / 180, c = std::cos(t), s = std::sin(t);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double u = x, v = y;
        if (turnDeg != 0) {
          const double dx = x - w * 0.5, dy = y - h * 0.5;
          u = c * dx + s * dy + w * 0.5;
          v = -s * dx + c * dy + h * 0.5;
        }
        const size_t i = static_cast<size_t>(y) * w + x;
        imgL[i] = tex.At(u, v);
        nearMask[i] = TrueDisparity(u, v) == kNearD;
        double ax, ay;
        Apply(mis.inv, u, v, ax, ay);
        double lx = ax - kNearD;
        if (TrueDisparity(lx, ay) != kNearD) lx = ax - kFarD;
        imgR[i] = tex.At(lx, ay);
      }
  }
};

const Scene& SharedScene() {
  static const Scene scene;
  return scene;
}

// The scene's cameras as a 4000 x 3000 calibration (0.09 depth pixels per
// calibration pixel): two equal distortion-free pinholes of focal kFocal at
// the depth size, centred, with no rotation between them.
inline ryxtest::CalibFields SceneCalibFields() {
  ryxtest::CalibFields f;
  f.distortionsL = f.distortionsR = ryxtest::DistortionVector(0, 0, 0, 0);
  const double s = 0.09;
  f.intrinsicsL = f.intrinsicsR = ryxtest::CameraMatrix(kFocal / s, kFocal / s, (kW - 1) / 2.0 / s, (kH - 1) / 2.0 / s);
  f.rotationMatrixL2R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  f.rotationAngleL2R = {0, 0, 0};
  return f;
}


}  // namespace selfcalscene
