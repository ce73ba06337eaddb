// 64-bit binary descriptors of keypoints (each bit compares two 2x2 box sums
// read off the integral image) and the left-right matcher that pairs
// keypoints by mutual nearest descriptor among spatially close candidates.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "ryx_export.h"
#include "ryx_fasthessian.h"
#include "ryx_homography.h"
#include "ryx_selfcalib_types.h"

// 64 tests of four offsets (dx1, dy1, dx2, dy2) in pixels; test i at entries
// 4i..4i+3. Filled at load time by initTestsLUT, read-only afterwards.
extern std::vector<int8_t> tests_LUT;
// Fills tests_LUT from the fixed table (run once at load time).
RYX_EXPORT void initTestsLUT();

class RYX_EXPORT RYXBRIEF {
 public:
  RYXBRIEF();
  ~RYXBRIEF();
  RYXBRIEF(const RYXBRIEF&) = delete;
  RYXBRIEF& operator=(const RYXBRIEF&) = delete;

  // Takes the five buffers from the guarded heap (buffers of an earlier init
  // are released first); both test buffers start as copies of tests_LUT.
  // 0, or 5 on the first failed allocation.
  int init();
  // Releases every buffer; 0.
  int uninit();
  // Appends one descriptor per keypoint, in keypoint order. The image size
  // comes from keypoint 0; the integral image has that row stride. 0; 3 for
  // a null integral image, fewer than 21 keypoints, or a keypoint 0 without
  // an image or narrower or lower than 3 pixels; 5 when the list cannot grow.
  int getBRIEF(std::vector<MyKeypoint>& keypoints, std::vector<std::bitset<64>>& descriptors, int* integral);
  // Rotates the (dx, dy) pairs of the second test buffer (fromCopy) or of the
  // first by `angle` radians into the first. Nothing happens before init.
  void rotateTests_my(float angle, bool fromCopy);

  int8_t* m_pTests;      // 256 bytes
  int8_t* m_pTestsCopy;  // 256 bytes
  uint8_t* m_pBuf0;      // 784 bytes
  uint8_t* m_pBuf1;      // 784 bytes
  int* m_pIntegral;      // borrowed, valid during getBRIEF only
  uint8_t* m_pWork;      // 262144 bytes
};

// Appends the mutual nearest-descriptor matches to `matches`: a right point
// is a candidate of a left point (and the reverse) when the truncated
// coordinate differences sum to less than `gate` pixels; the best candidate
// is the first of smallest Hamming distance, accepted at 19 or less. The
// images, width and height are not read. 0; 3 when a descriptor list and its
// point list differ in length or a list is too long for 16-bit indices; 5
// when a work buffer cannot be had (an empty side among them).
RYX_EXPORT int matchLeftRight_chg(unsigned char* imageL, unsigned char* imageR, int width, int height,
                                  std::vector<std::bitset<64>> descriptorsL, std::vector<std::bitset<64>> descriptorsR,
                                  int gate, std::vector<Ipoint>& pointsL, std::vector<Ipoint>& pointsR,
                                  std::vector<Match>& matches);

// Judges HL and HR by the matches: rectifies them, measures the raw and the
// rectified errors (x with useX nonzero, else y) and splits them into
// inliers and outliers (the lists and floats are those outputs). 1 when the
// mean rectified inlier error exceeds the mean raw error by less than 0.4
// pixel, else 0 (also when the error statistics cannot be computed).
RYX_EXPORT int RectifyPointPairs(int width, int height, std::vector<Match>& matches, ryxRectifBase::Homography HL,
                                 ryxRectifBase::Homography HR, int useX, std::vector<Match>& rectified,
                                 std::vector<Match>& rawInliers, std::vector<Match>& rectInliers,
                                 std::vector<Match>& rectOutliers, std::vector<Match>& rawTight, float& otherMin,
                                 float& otherMax, float& meanA, float& meanRect, float& twoStdB);

// Debug drawing: a 255 square of half-size width / 200 (at least 1) at the
// left (or, with useRight, the right) point of every match when the list
// holds more than minCount matches. params is not read; points that are not
// finite or outside int range are skipped.
RYX_EXPORT void draw_match_points(std::vector<Match>& matches, Ryx_rectifyParasPreview_in params,
                                  unsigned char* image, int width, int height, int minCount, int useRight);
