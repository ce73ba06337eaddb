// The depth tool's built-in stereo scene and the calibration that matches it,
// so that a first run needs nothing but the tool.
#pragma once

#include <cstdint>
#include <vector>

namespace depthtool {

// A rectangle [x0, x1) x [y0, y1) in depth pixels.
struct Box {
  int x0, y0, x1, y1;
};

// Focal length of both cameras at the 360-pixel-wide work size; other depth
// sizes scale it with their width.
constexpr double kSceneFocal360 = 400.0;
// Disparities in pixels of the background plane and of the nearer box.
constexpr double kSceneFarDisparity = 5.0;
constexpr double kSceneNearDisparity = 12.0;
// The auxiliary camera's misalignment: a roll and the pitch that moves the
// image centre down by the shift.
constexpr double kSceneRollDeg = 0.15;
constexpr double kSceneShiftY = 2.5;

struct Scene {
  int width = 0, height = 0;
  double focal = 0;
  Box nearBox{};
  std::vector<uint8_t> main, aux;  // gray, rows of `width` bytes
};

// The near box of a scene of this size.
Box SceneNearBox(int width, int height);
// Textured background at the far disparity, the near box in front of it, and
// the auxiliary view turned by the misalignment, as a camera pair mounted at
// mountingDeg sees it (the scene turned about the frame's centre; nearBox is
// where the box lies before that turn). Deterministic.
Scene MakeScene(int width, int height, int mountingDeg = 0);

// A calibration blob in stored form (888 bytes) for a scene of this size:
// both cameras with the scene's focal length and a centred principal point,
// no distortion, identity rotation and a horizontal baseline.
std::vector<uint8_t> SceneCalibBlob(int width, int height);

}  // namespace depthtool
