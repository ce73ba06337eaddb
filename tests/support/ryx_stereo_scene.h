// The tests' names for the kit's synthetic stereo pair (ryx_test_scene.h):
// 360 x 270 with a known misalignment (a small roll and a vertical shift of
// the auxiliary camera) and known disparities (a background plane and a
// nearer box), shared by the self-calibration and engine tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "calib_fixtures.h"
#include "ryx_test_scene.h"

namespace selfcalscene {

constexpr int kW = ryxtest::kSceneW, kH = ryxtest::kSceneH;
constexpr int kStateSize = 6260;
constexpr double kFocal = ryxtest::kSceneFocal;
constexpr double kRollDeg = ryxtest::kSceneRollDeg;
constexpr double kShiftY = ryxtest::kSceneShiftY;
constexpr double kFarD = ryxtest::kSceneFarD, kNearD = ryxtest::kSceneNearD;
constexpr int kBoxX0 = ryxtest::kSceneBox.x0, kBoxX1 = ryxtest::kSceneBox.x1;
constexpr int kBoxY0 = ryxtest::kSceneBox.y0, kBoxY1 = ryxtest::kSceneBox.y1;

inline double TrueDisparity(double x, double y) { return ryxtest::SceneSpec{}.DisparityAt(x, y); }

// The misalignment seen through a pinhole of focal kFocal at the centre of a
// w x h frame.
struct Misalignment : ryxtest::SceneMisalignment {
  explicit Misalignment(int w = kW, int h = kH) : SceneMisalignment(w, h, kFocal) {}
};

inline void Apply(const double* h, double x, double y, double& ox, double& oy) {
  ryxtest::ApplyHomography(h, x, y, ox, oy);
}

// Where the scene point seen at (x, y) in the main image appears in the
// auxiliary image.
inline void TruePartner(const Misalignment& mis, double x, double y, double& xr, double& yr) {
  Apply(mis.m, x + TrueDisparity(x, y), y, xr, yr);
}

// The texture of a frame of fw x fh with `margin` pixels around it.
struct Texture : ryxtest::SceneTexture {
  explicit Texture(int fw = kW, int fh = kH, int margin = 40)
      : SceneTexture(fw, fh, margin, ryxtest::BlobCount::kRounded) {}
};

// The pair in a frame of w x h (the box where it lies at 360 x 270), seen by
// cameras turned by turnDeg about the frame's centre.
struct Scene {
  int w, h;
  std::vector<uint8_t> imgL, imgR, nearMask;
  explicit Scene(int w_ = kW, int h_ = kH, double turnDeg = 0, int margin = 40) : w(w_), h(h_) {
    ryxtest::SceneSpec spec;
    spec.width = w_;
    spec.height = h_;
    spec.turnDeg = turnDeg;
    spec.margin = margin;
    ryxtest::StereoScene s(spec);
    imgL = std::move(s.imgL);
    imgR = std::move(s.imgR);
    nearMask = std::move(s.nearMask);
  }
};

inline const Scene& SharedScene() {
  static const Scene scene;
  return scene;
}

inline ryxtest::CalibFields SceneCalibFields() { return ryxtest::SceneCalibFields(); }

}  // namespace selfcalscene
