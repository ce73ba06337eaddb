/*
 * Turns keypoints into 64-bit descriptors, pairs left and right points by them, and judges a pair
 * of homographies from the resulting matches. The offset table is copied into tests_LUT while the
 * program loads, and getBRIEF reads it from there, so describing keypoints does not depend on
 * init. The class otherwise owns heap buffers, which init takes, rotateTests_my writes and uninit
 * gives back. matchLeftRight_chg takes descriptors in the same order as their points and appends
 * Match entries, the type that RectifyPointPairs and draw_match_points consume. Failures come back
 * as status codes, with allocation exceptions caught next to the call that can raise them.
 */
#include "ryx_brief.h"

#include <algorithm>
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "ryx_dual_rectif.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_status.h"

namespace {

constexpr const char* kBriefSrc = "code/rectify/src/ryx_brief";
constexpr const char* kCornersSrc = "code/rectify/src/ryx_extract_corners";
constexpr int kTestCount = 64;
constexpr int kTestBytes = 4 * kTestCount;
constexpr int kSmallBuf = 784;
constexpr int kWorkBuf = 262144;
constexpr size_t kMinKeypoints = 21;
constexpr int kMaxHamming = 19;

// (dx1, dy1, dx2, dy2) per test. Test 0 compares a point with itself, so
// bit 0 of every descriptor is 0.
// clang-format off
const int8_t kTests[kTestBytes] = {
     -2,   9,  -2,   9,  -14,  -8,   9,  -4,    7,   3,   7,   1,    9,  -7,   0,  13,  // 0-3
     -6,   9,  -1,  -1,   13,   3,   2,  -6,  -12,  14,   7,  -3,   13, -13,  10,  -9,  // 4-7
     -4,  11,  -1,   4,  -12,  11,  -2,  -9,    8, -12, -12,  14,   -2,  10, -11,  12,  // 8-11
     -7,  10,  13,  -7,   -6,   2,  13,  -2,    9,  12,  -6,  10,    6,   5,  -9,   1,  // 12-15
     13, -10,   7,  -4,   -6,  14,  -2,  11,   13, -13,  -4,  -5,   -1,  -1, -10,  -4,  // 16-19
     11,  -6,   0, -12,    8,  -6,  -7,  -4,   -3,  -9,  -6,   3,   -9,  -1,  13,   6,  // 20-23
      9,   9,   5,  -3,    5,  13,  14,   6,   12,  -2,  14,   1,   -9,  13, -10,  -8,  // 24-27
     -2,   5,  -8, -14,   -4, -14,   8,  -3,  -11,  -6,  12,   4,   11, -13,   6, -13,  // 28-31
    -14,   3, -11,   5,   -9, -11,   3,  -6,    5, -12,  13,  13,  -14,   6, -14, -13,  // 32-35
     -4,  -8,   5,   0,   -8,  14,  -1,  -8,    0,  -5,  14,   9,  -13,  10,  14, -12,  // 36-39
     -4,  -6,   2,  -9,  -13,   2,   2,  -4,   -8,   5,  11,  -5,   -7, -14,   0,  -5,  // 40-43
    -13,  14,  -8,  -6,    2,  -7,  10,  13,   14,  -3,  13,   4,  -12, -11,   2,   2,  // 44-47
     13,  -6, -13,   0,   -1,  -9,   5, -12,   -2,   4,  13,   8,   -4, -14,   4, -10,  // 48-51
    -10,  13,   4,   3,    1,  -1,  11,   5,   -9,  -3,   5,   3,    1,   7,  10,   6,  // 52-55
     10,  14, -12,  -8,    5,   4,  -6,  13,    0,  -9,  10,  -1,   13,   2,  -7,  11,  // 56-59
     -8,   8,  -7,   5,   -2,   0,  -6,  -7,    2,  13,   6,  10,   14,   2,  14,  12,  // 60-63
};
// clang-format on

// Sum of the 2x2 pixels with top-left corner (px, py), 1 <= px <= W-2 and
// 1 <= py <= H-2. The integral image is read as unsigned 32-bit values: its
// sums may wrap, the differences of four of them do not.
inline int32_t Box2x2(const uint32_t* ii, size_t stride, size_t px, size_t py) {
  // Entries include their own pixel, so the box needs the sums one column and one row before it.
  // For px = 1 the columns read are 0 and 2, which is why px may be neither 0 nor W-1; the same
  // holds for rows.
  const uint32_t* above = ii + (py - 1) * stride;
  const uint32_t* below = ii + (py + 1) * stride;
  return static_cast<int32_t>(below[px + 1] + above[px - 1] - above[px + 1] - below[px - 1]);
}

// At least 1, then at most `hi`, in 64 bits so that no offset overflows.
inline size_t ClampCoord(int64_t v, int64_t hi) {
  // The lower bound is applied first, so hi must itself be at least 1 for the result to stay in
  // range. getBRIEF ensures this by refusing images under 3 pixels wide or high.
  return static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(v, 1), hi));
}

// |trunc(a1 - b1)| + |trunc(a2 - b2)| in 16 bits; distances that do not fit
// (or are not numbers) saturate at INT16_MAX, which is never a candidate.
int16_t SpatialDistance(float a1, float a2, float b1, float b2) {
  // Each difference is truncated before the sum: differences of 3.9 and -2.7 give 3 + 2 = 5, not
  // 6.
  const float d1 = a1 - b1, d2 = a2 - b2;
  // The comparisons are negated so that a NaN, for which any ordering test is false, also takes
  // this exit. It must come before the casts to int, which are undefined for such values.
  if (!(std::fabs(d1) < 32767.0f) || !(std::fabs(d2) < 32767.0f)) return INT16_MAX;
  const int s = std::abs(static_cast<int>(d1)) + std::abs(static_cast<int>(d2));
  // Two accepted differences can add up to 65532, so the sum is formed in int and capped before it
  // is narrowed.
  return static_cast<int16_t>(std::min(s, static_cast<int>(INT16_MAX)));
}

// Truncation toward zero; not a number gives 0.
inline int TruncOffset(double v) { return std::isnan(v) ? 0 : static_cast<int>(v); }

struct TestsLUTLoader {
  TestsLUTLoader() { initTestsLUT(); }
};

}  // namespace

// ---------------------------------------------------------------- test table

std::vector<int8_t> tests_LUT;

// An exception leaving a load-time initialiser would end the program, so an allocation failure is
// recorded as an empty table instead.
void initTestsLUT() {
  try {
    tests_LUT.assign(std::begin(kTests), std::end(kTests));
  } catch (const std::bad_alloc&) {
    tests_LUT.clear();  // getBRIEF then refuses with 5
  }
}

namespace {
// The load-time initialiser; defined after tests_LUT so that it runs after
// the vector's own construction.
TestsLUTLoader g_testsLUTLoader;
}  // namespace

// ---------------------------------------------------------------- descriptor

RYXBRIEF::RYXBRIEF()
    : m_pTests(nullptr),
      m_pTestsCopy(nullptr),
      m_pBuf0(nullptr),
      m_pBuf1(nullptr),
      m_pIntegral(nullptr),
      m_pWork(nullptr) {}

RYXBRIEF::~RYXBRIEF() { uninit(); }

int RYXBRIEF::init() {
  // Lets init be called repeatedly without leaking. It relies on the constructor having set the
  // pointers to null, since on first use they go straight to ryxFree.
  uninit();
  struct Slot {
    void** ptr;
    int len;
    RyxLogLine line;
  };
  // Pairs each member's address with its size and the line code logged on failure, so one loop can
  // fill them all.
  const Slot slots[] = {{reinterpret_cast<void**>(&m_pTests), kTestBytes, 100},
                        {reinterpret_cast<void**>(&m_pTestsCopy), kTestBytes, 102},
                        {reinterpret_cast<void**>(&m_pBuf0), kSmallBuf, 104},
                        {reinterpret_cast<void**>(&m_pBuf1), kSmallBuf, 106},
                        {reinterpret_cast<void**>(&m_pWork), kWorkBuf, 108}};
  for (const Slot& s : slots) {
    *s.ptr = ryxMalloc(s.len);
    if (!*s.ptr) {
      ryxLogPtr(kBriefSrc, s.line, *s.ptr);
      // Buffers obtained before the failure stay in their members; the next init, uninit or the
      // destructor releases them.
      return kRyxNoMemory;
    }
  }
  std::memcpy(m_pTests, kTests, kTestBytes);
  std::memcpy(m_pTestsCopy, kTests, kTestBytes);
  return kRyxOk;
}

int RYXBRIEF::uninit() {
  ryxFree(m_pTests);
  ryxFree(m_pTestsCopy);
  ryxFree(m_pBuf0);
  ryxFree(m_pBuf1);
  ryxFree(m_pWork);
  // Nulling the pointers makes a second uninit harmless to the released blocks, which matters
  // because the destructor calls it again. m_pIntegral is left alone because the caller owns that
  // memory.
  m_pTests = m_pTestsCopy = nullptr;
  m_pBuf0 = m_pBuf1 = m_pWork = nullptr;
  return kRyxOk;
}

int RYXBRIEF::getBRIEF(std::vector<MyKeypoint>& keypoints, std::vector<std::bitset<64>>& descriptors, int* integral) {
  if (!integral || keypoints.size() < kMinKeypoints) return kRyxBadArgument;
  const MyKeypoint& first = keypoints[0];
  if (!first.image || first.width < 3 || first.height < 3) return kRyxBadArgument;
  // An empty table means the load-time copy failed, hence the out-of-memory code rather than a
  // bad-argument one.
  if (tests_LUT.size() != static_cast<size_t>(kTestBytes)) return kRyxNoMemory;
  m_pIntegral = integral;
  // Growing the list up front means the push_back calls below cannot reallocate or throw, so on
  // failure no descriptor has been appended.
  const bool reserved = ryxAllocThroughSeam([&] {
    try {
      descriptors.reserve(descriptors.size() + keypoints.size());
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
  if (!reserved) {
    ryxLogEPuts("res size reserve failed in getBRIEF().\n");
    return kRyxNoMemory;
  }
  // int and unsigned int may alias: the sums are read as unsigned.
  const uint32_t* ii = reinterpret_cast<const uint32_t*>(integral);
  // Keypoint 0 sets the stride and limits for the whole list, so the keypoints must all belong to
  // the image that the integral was built from.
  const size_t stride = static_cast<size_t>(first.width);
  const int64_t maxX = first.width - 2, maxY = first.height - 2;
  const int8_t* t = tests_LUT.data();
  for (const MyKeypoint& kp : keypoints) {
    std::bitset<64> d;
    for (int i = 0; i < kTestCount; ++i) {
      const int8_t* o = t + 4 * i;
      // For a keypoint at (10, 20) in a 640x480 image, test 1 has offsets (-14, -8) and (9, -4).
      // The first box would start at (-4, 12) and is moved to (1, 12); the second starts at (19,
      // 16).
      const int32_t s1 =
          Box2x2(ii, stride, ClampCoord(int64_t{kp.x} + o[0], maxX), ClampCoord(int64_t{kp.y} + o[1], maxY));
      const int32_t s2 =
          Box2x2(ii, stride, ClampCoord(int64_t{kp.x} + o[2], maxX), ClampCoord(int64_t{kp.y} + o[3], maxY));
      // The comparison is strict, so equal sums, as in a flat region, leave the bit at 0.
      if (s1 > s2) d.set(static_cast<size_t>(i));
    }
    descriptors.push_back(d);
  }
  return kRyxOk;
}

// Goes through polar form: the length of the offset is kept and the angle is added to its
// direction. With fromCopy the source is never written, so the angle is absolute; without it the
// first buffer is rotated in place and truncation losses build up over repeated calls.
void RYXBRIEF::rotateTests_my(float angle, bool fromCopy) {
  const int8_t* src = fromCopy ? m_pTestsCopy : m_pTests;
  if (!m_pTests || !src) return;
  for (int p = 0; p < kTestBytes / 2; ++p) {
    // Both coordinates are read before either is written, as source and destination may be the
    // same buffer.
    const double dx = src[2 * p], dy = src[2 * p + 1];
    const double r = std::sqrt(dx * dx + dy * dy);
    const double theta = std::atan2(dy, dx) + static_cast<double>(angle);
    // Table offsets lie within 14 on each axis, so the length is below 20 and the result fits
    // int8_t at any angle. Truncation can only shorten it: 8.99 is stored as 8.
    m_pTests[2 * p] = static_cast<int8_t>(TruncOffset(std::cos(theta) * r));
    m_pTests[2 * p + 1] = static_cast<int8_t>(TruncOffset(std::sin(theta) * r));
  }
}

// ---------------------------------------------------------------- matching

namespace {

// First candidate of smallest Hamming distance; -1 without a candidate or
// when that distance is above the limit.
int16_t BestCandidate(const int16_t* dist, const int16_t* idx, size_t count) {
  if (count == 0) return -1;
  size_t best = 0;
  // The strict comparison keeps the earlier of equal distances: 12, 7, 7 selects the second entry.
  // A winner at 19 is accepted, one at 20 is not.
  for (size_t c = 1; c < count; ++c)
    if (dist[c] < dist[best]) best = c;
  return dist[best] <= kMaxHamming ? idx[best] : static_cast<int16_t>(-1);
}

}  // namespace

int matchLeftRight_chg(unsigned char* /*imageL*/, unsigned char* /*imageR*/, int /*width*/, int /*height*/,
                       std::vector<std::bitset<64>> descriptorsL, std::vector<std::bitset<64>> descriptorsR, int gate,
                       std::vector<Ipoint>& pointsL, std::vector<Ipoint>& pointsR, std::vector<Match>& matches) {
  const size_t nL = descriptorsL.size(), nR = descriptorsR.size();
  if (nL != pointsL.size() || nR != pointsR.size()) return kRyxBadArgument;
  // Indices are stored as int16_t with -1 meaning no match, so positions must stay within 0 to
  // 32766.
  if (nL > static_cast<size_t>(INT16_MAX) || nR > static_cast<size_t>(INT16_MAX)) return kRyxBadArgument;
  const size_t nMax = std::max(nL, nR);
  // Every request fits in 32 bits: at most 2 * 32767 * 32767 bytes.
  struct Slot {
    int16_t* ptr;
    size_t count;
    RyxLogLine line;
  } slots[] = {
      {nullptr, nMax, 465}, {nullptr, nMax, 466}, {nullptr, nL, 467}, {nullptr, nR, 468}, {nullptr, nL * nR, 469}};
  // Pointers start as null, so this also serves when only some of the slots have been filled.
  auto release = [&]() {
    for (Slot& s : slots) ryxFree(s.ptr);
  };
  for (Slot& s : slots) {
    s.ptr = static_cast<int16_t*>(ryxMalloc(static_cast<int32_t>(s.count * sizeof(int16_t))));
    if (!s.ptr) {
      ryxLogPtr(kCornersSrc, s.line, s.ptr);
      release();
      return kRyxNoMemory;
    }
  }
  int16_t* candDist = slots[0].ptr;
  int16_t* candIdx = slots[1].ptr;
  int16_t* bestRight = slots[2].ptr;
  int16_t* bestLeft = slots[3].ptr;
  int16_t* table = slots[4].ptr;
  // Capping at INT16_MAX makes the saturated distance fail the gate test however large gate is. A
  // gate of 0 or less admits nothing, because distances are not negative.
  const int limit = std::min(gate, static_cast<int>(INT16_MAX));

  for (size_t i = 0; i < nL; ++i)
    for (size_t j = 0; j < nR; ++j)
      table[i * nR + j] = SpatialDistance(pointsL[i].x, pointsL[i].y, pointsR[j].x, pointsR[j].y);

  // For each point of one side, the best of the other side's points within
  // the gate (left to right, then right to left).
  const auto bestOfOtherSide = [&](bool fromLeft, int16_t* best) {
    const size_t nOwn = fromLeft ? nL : nR, nOther = fromLeft ? nR : nL;
    for (size_t a = 0; a < nOwn; ++a) {
      size_t count = 0;
      for (size_t b = 0; b < nOther; ++b) {
        // Maps the own and other positions back to left and right, so one distance table serves
        // both directions.
        const size_t i = fromLeft ? a : b, j = fromLeft ? b : a;
        if (table[i * nR + j] >= limit) continue;
        candIdx[count] = static_cast<int16_t>(b);
        candDist[count] = static_cast<int16_t>((descriptorsL[i] ^ descriptorsR[j]).count());
        ++count;
      }
      best[a] = BestCandidate(candDist, candIdx, count);
    }
  };
  bestOfOtherSide(true, bestRight);
  bestOfOtherSide(false, bestLeft);

  // Counting first gives the exact growth needed, so the later push_back calls cannot throw past
  // release(). If left 4 picks right 7 but right 7 picks left 2, left 4 is dropped; a point
  // therefore appears in at most one new match.
  size_t mutual = 0;
  for (size_t i = 0; i < nL; ++i)
    if (bestRight[i] >= 0 && bestLeft[bestRight[i]] == static_cast<int16_t>(i)) ++mutual;
  const bool grown = ryxAllocThroughSeam([&] {
    try {
      matches.reserve(matches.size() + mutual);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
  if (grown) {
    for (size_t i = 0; i < nL; ++i) {
      const int16_t j = bestRight[i];
      if (j >= 0 && bestLeft[j] == static_cast<int16_t>(i))
        matches.push_back({pointsL[i].x, pointsL[i].y, pointsR[j].x, pointsR[j].y});
    }
  }
  release();
  return grown ? kRyxOk : kRyxNoMemory;
}

int RectifyPointPairs(int width, int height, std::vector<Match>& matches, ryxRectifBase::Homography HL,
                      ryxRectifBase::Homography HR, int useX, std::vector<Match>& rectified,
                      std::vector<Match>& rawInliers, std::vector<Match>& rectInliers,
                      std::vector<Match>& rectOutliers, std::vector<Match>& rawTight, float& otherMin,
                      float& otherMax, float& meanA, float& meanRect, float& twoStdB) {
  float meanB = FLT_MAX, meanRaw = FLT_MAX;
  // The lists are emptied before anything can fail, so a result of 0 never leaves entries from an
  // earlier call in the four split lists.
  rectified.clear();
  rawInliers.clear();
  rectInliers.clear();
  rectOutliers.clear();
  rawTight.clear();
  RectifyPoints(width, height, matches, rectified, HL, HR, useX);
  // Without the error statistics there is no threshold to split by: the
  // pair is not judged good.
  if (CalcRectifyRawError(useX, matches, rectified, meanA, meanB, twoStdB) != 0) return 0;
  CalcRectifyRealError(useX, matches, rectified, twoStdB, rawInliers, rectInliers, rectOutliers, rawTight, otherMin,
                       otherMax, meanRaw, meanRect);
  const float gain = meanRect - meanRaw;
  // Means of 0.5 raw and 0.8 rectified pass, while 0.5 and 1.0 do not. A NaN gain compares false
  // and gives 0.
  return static_cast<double>(gain) < 0.4 ? 1 : 0;
}

void draw_match_points(std::vector<Match>& matches, Ryx_rectifyParasPreview_in /*params*/, unsigned char* image,
                       int width, int height, int minCount, int useRight) {
  const int64_t n = static_cast<int64_t>(matches.size());
  if (!image || n == 0 || n <= minCount) return;
  // A width of 640 gives 3. The upper bounds below are exclusive, so the square then covers x-3 to
  // x+2, six pixels a side.
  const int64_t half = (width >= 200 || width <= -200) ? width / 200 : 1;
  for (const Match& m : matches) {
    const float fx = useRight ? m.xR : m.xL;
    const float fy = useRight ? m.yR : m.yL;
    // Truncation is defined only for finite values inside int range.
    if (!(std::fabs(fx) < 2147483520.0f) || !(std::fabs(fy) < 2147483520.0f)) continue;
    const int64_t x = static_cast<int>(fx), y = static_cast<int>(fy);
    // Clipping to the image keeps the writes inside a buffer of width * height bytes. A point far
    // outside yields an empty range and draws nothing.
    const int64_t c0 = std::max<int64_t>(x - half, 0), c1 = std::min<int64_t>(x + half, width);
    const int64_t r0 = std::max<int64_t>(y - half, 0), r1 = std::min<int64_t>(y + half, height);
    for (int64_t r = r0; r < r1; ++r)
      for (int64_t c = c0; c < c1; ++c) image[r * width + c] = 255;
  }
}
