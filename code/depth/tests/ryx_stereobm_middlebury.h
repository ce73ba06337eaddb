// Middlebury scenes at a depth size for the census matcher's real-data test
// and benchmark: loading, running the census matcher and OpenCV's StereoBM
// on the same disparity range, and scoring both on the same pixels.
#pragma once

#if RYX_HAVE_OPENCV

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "ryx_mem.h"
#include "ryx_stereobm.h"
#include "ryx_test_matcher.h"
#include "ryx_cv_support.h"
#include "ryx_test_support.h"

namespace ryxmb {

constexpr int kDepthWidth = 360;
// The live matcher's window and uniqueness ratio, also given to OpenCV's matcher.
constexpr int kWindow = ryxbm::kLiveSettings.SADWindowSize;
constexpr int kUniquenessRatio = ryxbm::kLiveSettings.uniquenessRatio;

struct Scene {
  cv::Mat left, right;  // gray, kDepthWidth wide
  cv::Mat gt;           // CV_32F disparity in pixels at this size
  cv::Mat scored;       // 255 where the pixel is non-occluded with a known disparity
  int count = 0;        // number of scored pixels
  int minDisparity = 0, numberOfDisparities = 0;
};

struct Score {
  int status = 0;
  double withinOne = 0;  // share of scored pixels whose disparity is within 1 pixel of the truth
  double valid = 0;      // share of scored pixels that got a disparity at all
};

inline std::string SceneDir(const std::string& name) {
  return ryxtest::SharedDir() + "/data/stereo/middlebury/" + name + "/";
}

// Reads the scene, area-resizes the pair to kDepthWidth wide (aspect kept),
// and scales the ground truth by the same factor. The disparity range starts
// at 0 and is the smallest multiple of 16 (OpenCV's block matcher needs one)
// above the largest scaled disparity. False with the reason when a file is
// missing or unreadable.
inline bool LoadScene(const std::string& name, Scene* s, std::string* why) {
  const std::string dir = SceneDir(name);
  const cv::Mat l = cv::imread(dir + "imL.png", cv::IMREAD_GRAYSCALE);
  const cv::Mat r = cv::imread(dir + "imR.png", cv::IMREAD_GRAYSCALE);
  // Palette PNGs decode through their palette in grayscale mode.
  const cv::Mat gt8 = cv::imread(dir + "groundtruth.png", cv::IMREAD_GRAYSCALE);
  const cv::Mat nonocc = cv::imread(dir + "nonocc.png", cv::IMREAD_GRAYSCALE);
  std::ifstream info(dir + "info.txt");
  int scale = 0;
  if (l.empty() || r.empty() || gt8.empty() || nonocc.empty() || !(info >> scale) || scale <= 0) {
    *why = "Middlebury scene '" + name + "' missing or unreadable in " + dir;
    return false;
  }
  if (r.size() != l.size() || gt8.size() != l.size() || nonocc.size() != l.size()) {
    *why = "Middlebury scene '" + name + "': files of different sizes";
    return false;
  }
  const double factor = static_cast<double>(kDepthWidth) / l.cols;
  const cv::Size size(kDepthWidth, static_cast<int>(std::lround(l.rows * factor)));
  cv::resize(l, s->left, size, 0, 0, cv::INTER_AREA);
  cv::resize(r, s->right, size, 0, 0, cv::INTER_AREA);
  // Nearest neighbour: no disparity blended across an object's edge.
  cv::Mat gtSmall, maskSmall;
  cv::resize(gt8, gtSmall, size, 0, 0, cv::INTER_NEAREST);
  cv::resize(nonocc, maskSmall, size, 0, 0, cv::INTER_NEAREST);
  gtSmall.convertTo(s->gt, CV_32F, factor / scale);
  s->scored = (maskSmall == 255) & (gtSmall > 0);
  s->count = cv::countNonZero(s->scored);
  double maxD = 0;
  cv::minMaxLoc(s->gt, nullptr, &maxD, nullptr, nullptr, s->scored);
  s->minDisparity = 0;
  s->numberOfDisparities = 16 * (static_cast<int>(std::floor(maxD)) / 16 + 1);
  return true;
}

// Shares of the scored pixels with a disparity (`has`) and within one pixel
// of the ground truth (`decode` gives the disparity of an output value).
template <class Has, class Decode>
inline Score ScoreOutput(const Scene& s, const cv::Mat& disp, Has has, Decode decode) {
  Score sc;
  int good = 0, valid = 0;
  for (int y = 0; y < disp.rows; ++y)
    for (int x = 0; x < disp.cols; ++x) {
      if (!s.scored.at<uint8_t>(y, x)) continue;
      const int16_t v = disp.at<int16_t>(y, x);
      if (!has(v)) continue;
      ++valid;
      if (std::fabs(decode(v) - s.gt.at<float>(y, x)) <= 1.0) ++good;
    }
  sc.withinOne = static_cast<double>(good) / s.count;
  sc.valid = static_cast<double>(valid) / s.count;
  return sc;
}

// Census output: -32 times the disparity (the matcher reports how far the
// right pixel lies to the right), -32000 for none.
inline Score ScoreCensusOutput(const Scene& s, const cv::Mat& disp) {
  return ScoreOutput(s, disp, [](int16_t v) { return v != kRyxInvalidDisparity; },
                     [](int16_t v) { return -v / 32.0; });
}

// OpenCV output: 16 times the disparity, below 16 * minDisparity for none.
inline Score ScoreOpenCvOutput(const Scene& s, const cv::Mat& disp) {
  return ScoreOutput(s, disp, [&s](int16_t v) { return v >= 16 * s.minDisparity; },
                     [](int16_t v) { return v / 16.0; });
}

inline KImage Wrap(const cv::Mat& m, uint32_t format) { return ryxtest::WrapMat(m, format); }

// The census matcher's settings at the depth size, owning what it allocates.
struct CensusMatcher : ryxtest::LiveMatcher {
  explicit CensusMatcher(const Scene& s) : LiveMatcher(s.minDisparity, s.numberOfDisparities) {}
  int Run(const Scene& s, cv::Mat& disp) {
    disp.create(s.left.size(), CV_16S);
    KImage l = Wrap(s.left, RYX_GRAY), r = Wrap(s.right, RYX_GRAY), d = Wrap(disp, RYX_S16);
    return ryx_StereoBM_opt(p, &l, &r, &d, nullptr, false);
  }
};

inline cv::Ptr<cv::StereoBM> OpenCvMatcher(const Scene& s) {
  auto bm = cv::StereoBM::create(s.numberOfDisparities, kWindow);
  bm->setMinDisparity(s.minDisparity);
  bm->setUniquenessRatio(kUniquenessRatio);
  return bm;
}

inline Score RunCensus(const Scene& s) {
  CensusMatcher m(s);
  cv::Mat disp;
  const int rc = m.Run(s, disp);
  Score sc = rc == 0 ? ScoreCensusOutput(s, disp) : Score{};
  sc.status = rc;
  return sc;
}

inline Score RunOpenCvBM(const Scene& s) {
  cv::Mat disp;
  OpenCvMatcher(s)->compute(s.left, s.right, disp);
  return ScoreOpenCvOutput(s, disp);
}

}  // namespace ryxmb

#endif  // RYX_HAVE_OPENCV
