// OpenCV helpers of the host-lane tests and benchmarks.
#pragma once

#if RYX_HAVE_OPENCV

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "ryx_kimage.h"
#include "ryx_test_support.h"

namespace ryxtest {

// A KImage record over the first plane of a matrix (no copy).
inline KImage WrapMat(const cv::Mat& m, uint32_t format) {
  KImage im;
  std::memset(&im, 0, sizeof im);
  im.format = format;
  im.width = m.cols;
  im.height = m.rows;
  im.data[0] = const_cast<uint8_t*>(m.ptr<uint8_t>(0));
  im.stride[0] = static_cast<int32_t>(m.step[0]);
  return im;
}

// One view ("imL.png" or "imR.png") of a Middlebury scene in gray,
// area-resized to w x h (empty when the shared data is missing).
inline cv::Mat LoadMiddleburyGray(const std::string& scene, const char* view, int w, int h) {
  const cv::Mat im = cv::imread(SharedDir() + "/data/stereo/middlebury/" + scene + "/" + view, cv::IMREAD_GRAYSCALE);
  if (im.empty()) return im;
  cv::Mat out;
  cv::resize(im, out, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  return out;
}

// The gray views of a Middlebury scene, area-resized to w x h (empty when
// the shared data is missing). `swap` exchanges the views.
struct GrayPair {
  cv::Mat left, right;
  bool ok = false;
};
inline GrayPair LoadMiddleburyPair(const std::string& scene, int w, int h, bool swap = false) {
  GrayPair p;
  cv::Mat l = LoadMiddleburyGray(scene, swap ? "imR.png" : "imL.png", w, h);
  cv::Mat r = LoadMiddleburyGray(scene, swap ? "imL.png" : "imR.png", w, h);
  if (l.empty() || r.empty()) return p;
  p.left = l;
  p.right = r;
  p.ok = true;
  return p;
}

}  // namespace ryxtest

#endif  // RYX_HAVE_OPENCV
