// The census matcher on real rectified pairs with ground truth, at a depth
// size, beside OpenCV's block matcher on the same pixels and disparity range.
#include <gtest/gtest.h>

#if RYX_HAVE_OPENCV

#include <cstdio>
#include <ostream>
#include <string>

#include "ryx_stereobm_middlebury.h"

#if defined(__SANITIZE_THREAD__)
// OpenCV's image reader starts GDAL, which takes its two global mutexes in
// either order on one thread during its start-up; nothing of this library
// is involved, so that report is silenced for this program.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }
#endif

namespace {

using ryxmb::Score;

// Floors of the within-one-pixel share of scored pixels, about two points
// below what the matcher measured on each scene at 360 wide (tsukuba 0.6968,
// venus 0.9007, cones 0.8088, teddy 0.7499; OpenCV's StereoBM on the same
// pixels: 0.8674, 0.9126, 0.7729, 0.7254), so that a regression fails.
struct Floor {
  const char* scene;
  double census;
};
constexpr Floor kFloors[] = {
    {"tsukuba", 0.68},
    {"venus", 0.88},
    {"cones", 0.79},
    {"teddy", 0.73},
};

void PrintTo(const Floor& f, std::ostream* os) { *os << f.scene << " (floor " << f.census << ")"; }

// OpenCV runs sequentially here: its thread pool's internals are outside
// what the thread sanitizer lane can see, and the shares do not depend on it.
bool Load(const char* scene, ryxmb::Scene* s, std::string* why) {
  cv::setNumThreads(1);
  return ryxmb::LoadScene(scene, s, why);
}

class MiddleburyScenes : public ::testing::TestWithParam<Floor> {};

TEST_P(MiddleburyScenes, CensusMatcherKeepsItsMeasuredShareBesideOpenCv) {
  const Floor f = GetParam();
  ryxmb::Scene s;
  // The data is part of the test setup: a missing scene is a failure.
  std::string why;
  ASSERT_TRUE(Load(f.scene, &s, &why)) << why;
  ASSERT_GT(s.count, static_cast<int>(s.left.total() / 2)) << "most pixels of a scene are scored";

  const Score census = ryxmb::RunCensus(s);
  ASSERT_EQ(census.status, 0);
  const Score opencv = ryxmb::RunOpenCvBM(s);
  std::printf("%-8s %dx%d disparities %d..%d, %d scored pixels: census %.4f (%.4f valid), OpenCV StereoBM %.4f (%.4f valid)\n",
              f.scene, s.left.cols, s.left.rows, s.minDisparity, s.minDisparity + s.numberOfDisparities - 1, s.count,
              census.withinOne, census.valid, opencv.withinOne, opencv.valid);

  EXPECT_GE(census.withinOne, f.census);
  // A matcher that reports little but gets that right would pass a share
  // floor only by luck; most scored pixels get a disparity.
  EXPECT_GT(census.valid, 0.5);
  // The reference on the same pixels is a sanity check of the scoring itself.
  EXPECT_GT(opencv.withinOne, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Real, MiddleburyScenes, ::testing::ValuesIn(kFloors),
                         [](const ::testing::TestParamInfo<Floor>& i) { return std::string(i.param.scene); });

// The scoring itself: the ground truth scored against itself is all within
// one pixel, and shifted by two pixels none of it is.
TEST(MiddleburyScoring, GroundTruthScoresOneAndShiftedGroundTruthZero) {
  ryxmb::Scene s;
  std::string why;
  ASSERT_TRUE(Load("cones", &s, &why)) << why;
  cv::Mat exact(s.gt.size(), CV_16S), shifted(s.gt.size(), CV_16S);
  for (int y = 0; y < s.gt.rows; ++y)
    for (int x = 0; x < s.gt.cols; ++x) {
      const float d = s.gt.at<float>(y, x);
      exact.at<int16_t>(y, x) = static_cast<int16_t>(cvRound(-32.0f * d));
      shifted.at<int16_t>(y, x) = static_cast<int16_t>(cvRound(-32.0f * (d + 2.0f)));
    }
  EXPECT_DOUBLE_EQ(ryxmb::ScoreCensusOutput(s, exact).withinOne, 1.0);
  EXPECT_DOUBLE_EQ(ryxmb::ScoreCensusOutput(s, shifted).withinOne, 0.0);
  EXPECT_DOUBLE_EQ(ryxmb::ScoreCensusOutput(s, shifted).valid, 1.0);
  cv::Mat invalid(s.gt.size(), CV_16S, cv::Scalar(kRyxInvalidDisparity));
  EXPECT_DOUBLE_EQ(ryxmb::ScoreCensusOutput(s, invalid).valid, 0.0);
}

}  // namespace

#endif  // RYX_HAVE_OPENCV
