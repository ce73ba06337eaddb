// The synthetic stereo pair of the tests, the benchmarks and the depth tool:
// a textured background plane and a nearer box at known disparities, seen by
// an auxiliary camera with a known misalignment (a small roll, and the pitch
// that moves the image centre down), optionally through cameras turned by a
// mounting angle. Needs only the public headers and no test framework.
#pragma once

#include <cstdint>
#include <vector>

#include "ryx_test_calib.h"

namespace ryxtest {

// A rectangle [x0, x1) x [y0, y1) in frame pixels.
struct SceneBox {
  int x0, y0, x1, y1;
  bool Holds(double x, double y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

constexpr int kSceneW = 360, kSceneH = 270;
// Focal length of both cameras at the 360-pixel-wide frame.
constexpr double kSceneFocal = 400.0;
// The auxiliary camera's misalignment.
constexpr double kSceneRollDeg = 0.15;
constexpr double kSceneShiftY = 2.5;  // vertical offset at the centre, pixels
// Disparities in pixels of the background plane and of the nearer box.
constexpr double kSceneFarD = 5.0, kSceneNearD = 12.0;
// The near box of the 360 x 270 frame.
constexpr SceneBox kSceneBox = {140, 95, 230, 175};

// How the number of texture blobs follows the texture's area (the density of
// 1400 blobs on 440 x 350): rounded to the nearest, or truncated. Both are
// kept because recorded outputs depend on each (they differ for some areas).
enum class BlobCount { kRounded, kTruncated };

// Random soft blobs (seed 12345) on a mid-gray ground, a frame of fw x fh with
// `margin` pixels of texture around it, so that shifted or turned views
// never sample outside it.
struct SceneTexture {
  int margin;
  int w, h;
  std::vector<float> v;
  SceneTexture(int fw, int fh, int margin, BlobCount count);
  // Bilinear sample at frame coordinates (x, y); outside the texture the
  // edge pixels repeat.
  uint8_t At(double x, double y) const;
};

// The misalignment as a rotation seen through a pinhole of focal length
// `focal` at the centre of a w x h frame: m = K R K^-1 takes an aligned view
// to the auxiliary camera's, inv = K R^T K^-1 back.
struct SceneMisalignment {
  double m[9];
  double inv[9];
  SceneMisalignment(int w, int h, double focal);
  static void Mul(const double* a, const double* b, double* c);
};

// (ox, oy) = the homography h applied to (x, y).
void ApplyHomography(const double* h, double x, double y, double& ox, double& oy);

struct SceneSpec {
  int width = kSceneW, height = kSceneH;
  // The cameras turned by this angle about the frame's centre: pixel (x, y)
  // shows the scene at the turn of (x, y).
  double turnDeg = 0;
  int margin = 40;
  double focal = kSceneFocal;
  SceneBox nearBox = kSceneBox;
  BlobCount blobs = BlobCount::kRounded;
  // Disparity of the scene point at (x, y) of the unturned main view.
  double DisparityAt(double x, double y) const { return nearBox.Holds(x, y) ? kSceneNearD : kSceneFarD; }
};

// The scene drawn for any depth size, as the depth tool shows it: the focal
// length and the near box scale with the frame, and a turned view gets the
// margin of half a diagonal.
SceneSpec ScaledSceneSpec(int width, int height, int mountingDeg);

// The pair: the main image samples the texture directly; every auxiliary
// pixel looks back through the misalignment and the disparity (the near box
// wins where both could be seen). nearMask is 1 where the main image shows
// the box. Planes of width x height bytes, rows packed.
struct StereoScene {
  SceneSpec spec;
  std::vector<uint8_t> imgL, imgR, nearMask;
  explicit StereoScene(const SceneSpec& spec);
};

// A w x h plane turned clockwise by 90, 180 or 270 degrees (h x w for 90
// and 270).
std::vector<uint8_t> QuarterTurn(const std::vector<uint8_t>& plane, int w, int h, int angle);

// The pair as cameras mounted at `angle` deliver it, at width x height:
// at 0 and at angles that are no quarter turn, the scene seen through
// cameras turned by the angle (with a margin of 130 when turned); at a
// quarter turn, the scene of the engine's work frame (the other orientation
// for 90 and 270) turned back by the turn the engine undoes.
struct MountedPair {
  int w = 0, h = 0;
  std::vector<uint8_t> main, aux, nearMask;
};
MountedPair MountedScene(int width, int height, int angle);

// The 360 x 270 scene's cameras as a 4000 x 3000 calibration (0.09 depth
// pixels per calibration pixel): two equal distortion-free pinholes of focal
// length kSceneFocal at the depth size, centred, with no rotation between them.
CalibFields SceneCalibFields();
// The same cameras for the scene drawn at depthW x depthH (focal kSceneFocal
// there), calibrated at the preview size previewW x previewH.
CalibFields SceneCalibFieldsFor(int previewW, int previewH, int depthW, int depthH);

// The cameras of ScaledSceneSpec(width, height, ...) as a calibration made at
// that size: no distortion, identity rotations and a horizontal baseline of 12.
CalibFields ScaledSceneCalibFields(int width, int height);

}  // namespace ryxtest
