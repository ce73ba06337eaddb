/*
 * Checks the reference matcher ryx_StereoBM, its prefilter and its single-pixel decision against
 * the brute-force oracle and hand-worked tables. A synthetic pair is wrapped as image views and
 * matched into sentinel-filled outputs, which are then compared element by element with the
 * oracle's disparities and confidences. One test sends the absolute-difference search through
 * ryx_StereoBM_opt, whose record keeps its images and buffer between calls and has to be released
 * by hand. Refused arguments must return 3 and failed allocations 5, both with the outputs still
 * holding their sentinels.
 */
#include "ryx_stereobm_ref.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ryx_mem.h"
#include "ryx_stereobm_oracle.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

using oracle::Gray;

// The live matcher's texture threshold and uniqueness ratio with the type,
// range, window and prefilter of the case.
stStereoBMPara Params(int type, int n, int minD, int win, int size = 9, int cap = 31) {
  // Value initialization leaves the buffer and the plane pointers null, so a new record holds
  // nothing that would need releasing.
  stStereoBMPara p{};
  p.preFilterType = type;
  p.preFilterSize = size;
  p.preFilterCap = cap;
  p.textureThreshold = ryxbm::kLiveSettings.textureThreshold;
  p.uniquenessRatio = ryxbm::kLiveSettings.uniquenessRatio;
  p.minDisparity = minD;
  p.numberOfDisparities = n;
  p.SADWindowSize = win;
  return p;
}

// Disparity and confidence images over vectors, prefilled with sentinels.
struct Outputs {
  // The two images point into these vectors, so an Outputs must not be copied: the copy's images
  // would still write into the first object's memory. The disparity vector counts bytes, two for
  // each pixel.
  std::vector<uint8_t> d, c;
  KImage disp, conf;
  Outputs(int w, int h) : d(static_cast<size_t>(2 * w) * h, 0x5A), c(static_cast<size_t>(w) * h, 0x77) {
    disp = oracle::View(d, w, h, RYX_S16, 2);
    conf = oracle::View(c, w, h, RYX_GRAY, 1);
  }
  std::vector<int16_t> Disp() const {
    // The bytes are copied into real int16_t storage instead of being read through a cast pointer,
    // which keeps alignment and aliasing rules out of the comparison.
    std::vector<int16_t> v(d.size() / 2);
    std::memcpy(v.data(), d.data(), d.size());
    return v;
  }
  bool Untouched() const {
    for (uint8_t v : d)
      if (v != 0x5A) return false;
    for (uint8_t v : c)
      if (v != 0x77) return false;
    return true;
  }
};

// Both prefilter types run on the same pair: type 1 compares census codes, type 0 the normalized
// response. The sizes include images barely larger than the window, and ranges that lie wholly on
// one side of zero, such as minD 4 and minD -30.
TEST(ReferenceMatcher, MatchesBruteForceForBothTypes) {
  struct Case {
    int w, h, n, minD, win;
  };
  const Case cases[] = {{360, 270, 16, -13, 13}, {360, 270, 32, -29, 13}, {61, 37, 16, -13, 13},
                        {61, 37, 32, 4, 5},      {47, 21, 16, -30, 7}};
  for (const Case& c : cases) {
    Gray L, R;
    // The largest shift has to stay inside the searched range. With n = 16 and minD = -13 shifts
    // up to 13 can be found, and min(16 - 3, 12) gives 12.
    oracle::TexturedPair(c.w, c.h, std::min(c.n - 3, 12), 31u + c.n, 3, 0, 255, 2, &L, &R);
    KImage l = oracle::View(L.px, c.w, c.h, RYX_GRAY, 1), r = oracle::View(R.px, c.w, c.h, RYX_GRAY, 1);
    for (int type : {1, 0}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " n=" + std::to_string(c.n) +
                   " minD=" + std::to_string(c.minD) + " type " + std::to_string(type));
      stStereoBMPara p = Params(type, c.n, c.minD, c.win);
      // The oracle is given images it prefiltered itself, so an error in the matcher's prefilter
      // shows up here too. The 9 and 31 must equal the default size and cap of Params.
      const Gray Lp = type == 1 ? oracle::Census(L) : oracle::NormResponse(L, 9, 31);
      const Gray Rp = type == 1 ? oracle::Census(R) : oracle::NormResponse(R, 9, 31);
      // The literal 15 is the uniqueness ratio. Params copies the ratio from kLiveSettings, so the
      // two have to stay equal or the ambiguity rule would differ between matcher and oracle.
      const oracle::Result want = oracle::Match(L, Lp, Rp, c.minD, c.n, c.win, 15,
                                                type == 1 ? oracle::Search::RefCensus : oracle::Search::Sad, false);
      Outputs out(c.w, c.h);
      ASSERT_EQ(ryx_StereoBM(p, &l, &r, &out.disp, &out.conf), 0);
      EXPECT_EQ(oracle::FirstDifference(out.Disp(), want.disp, c.w), "");
      EXPECT_EQ(oracle::FirstDifference(out.c, want.conf, c.w), "");
      // The reference entry must leave no buffer and no left image in the record, which is why no
      // release follows here.
      EXPECT_EQ(p.buf, nullptr);
      EXPECT_EQ(p.left.data[0], nullptr);
      // Two images that agree could also agree on rejecting nearly everything. These counts make
      // sure the large pair reaches valid pixels as well as both kinds of rejection.
      if (c.w == 360 && c.n == 16) {
        EXPECT_GT(want.counts[static_cast<int>(oracle::Outcome::Valid)], 1000);
        EXPECT_GT(want.counts[static_cast<int>(oracle::Outcome::Ambiguous)], 100);
        EXPECT_GT(want.counts[static_cast<int>(oracle::Outcome::SecondBestFar)], 10);
      }
    }
  }
}

TEST(AbsoluteDifferenceSearch, LiveMatcherRunsItWithConfidence) {
  const int W = 120, H = 61;
  Gray L, R;
  oracle::TexturedPair(W, H, 10, 8u, 3, 0, 255, 2, &L, &R);
  KImage l = oracle::View(L.px, W, H, RYX_GRAY, 1), r = oracle::View(R.px, W, H, RYX_GRAY, 1);
  for (auto [size, cap] : {std::pair{9, 31}, std::pair{5, 1}, std::pair{21, 63}}) {
    stStereoBMPara p = Params(0, 24, -21, 11, size, cap);
    const oracle::Result want = oracle::Match(L, oracle::NormResponse(L, size, cap), oracle::NormResponse(R, size, cap),
                                              -21, 24, 11, 15, oracle::Search::Sad, false);
    // The record is shared by both passes, so the second one runs with the images and the buffer
    // the first one left in it.
    for (bool eor : {false, true}) {  // every-other-row belongs to the census search only
      Outputs out(W, H);
      ASSERT_EQ(ryx_StereoBM_opt(p, &l, &r, &out.disp, &out.conf, eor), 0);
      EXPECT_EQ(oracle::FirstDifference(out.Disp(), want.disp, W), "") << size << " " << cap;
      EXPECT_EQ(oracle::FirstDifference(out.c, want.conf, W), "") << size << " " << cap;
    }
    // Params returns a plain record without a destructor, so what ryx_StereoBM_opt stored in it is
    // given back here before the next size and cap start with a new one.
    ryxImageFreeToPool(p.pool, &p.left);
    ryxImageFreeToPool(p.pool, &p.right);
    ryxMemPoolFree(p.pool, p.buf);
  }
}

TEST(NormResponsePrefilter, MatchesTheClampedWindowFormula) {
  struct Case {
    int w, h, size, cap;
  };
  // The shapes put the clamping under strain: a single row, a width of 2, and a window of 255 on a
  // 23x17 image, where the window reaches past the borders at each pixel.
  for (const Case c : {Case{360, 270, 9, 31}, Case{37, 3, 9, 12}, Case{2, 5, 5, 63}, Case{5, 1, 7, 1},
                       Case{23, 17, 255, 20}, Case{64, 40, 21, 63}}) {
    Gray s;
    s.w = c.w;
    s.h = c.h;
    s.px = ryxtest::RandomBytes(static_cast<size_t>(c.w) * c.h, 9u + c.w);
    const Gray want = oracle::NormResponse(s, c.size, c.cap);
    // Source and destination have different strides. Source padding of 0xFF would change the
    // window sums if it were read, and destination padding of 0xAB must survive, which the loop
    // below checks by running x up to c.w + 5.
    std::vector<uint8_t> src(static_cast<size_t>(c.w + 3) * c.h, 0xFF), dst(static_cast<size_t>(c.w + 5) * c.h, 0xAB);
    for (int y = 0; y < c.h; ++y) std::memcpy(&src[static_cast<size_t>(y) * (c.w + 3)], &s.px[static_cast<size_t>(y) * c.w], c.w);
    KImage si = oracle::View(src, c.w, c.h, RYX_GRAY, 1), di = oracle::View(dst, c.w, c.h, RYX_GRAY, 1);
    si.stride[0] = c.w + 3;
    di.stride[0] = c.w + 5;
    // One scratch area takes 4 * (width + size) + 264 bytes, for example 4 * (360 + 9) + 264 =
    // 1740.
    std::vector<uint8_t> scratch(static_cast<size_t>(4 * (c.w + c.size) + 264));
    normResponsePrefilter(si, di, c.size, c.cap, scratch.data());
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w + 5; ++x)
        ASSERT_EQ(dst[static_cast<size_t>(y) * (c.w + 5) + x], x < c.w ? want.at(x, y) : 0xAB)
            << c.w << "x" << c.h << " s=" << c.size << " at " << x << "," << y;
  }
}

// The census value is 32 * (index - maxD) plus a sub-pixel offset: index 5 gives 32 * 3 = 96 and
// index 0 gives -64. The confidence is ten times second best over best, rounded and capped at 255,
// with the direct neighbours of the best left out. A best of 100 at index 0 with 150 at index 1
// and 180 at index 2 therefore gives 18, not 15.
TEST(ReferenceMatcher, PixelDecisionTable) {
  const int n = 16, maxD = 2;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int32_t>> costs;  // over a floor of 1000
    int16_t census;                             // the absolute-difference value is its negative
    uint8_t conf;
  };
  const Case cases[] = {
      {"minimum at index 0 is valid", {{0, 100}, {1, 150}, {2, 180}}, -64, 18},
      {"second best 5 away", {{5, 100}, {10, 200}}, -32000, 0},
      {"second best 4 away, twice the minimum", {{5, 100}, {9, 200}}, 96, 20},
      {"best cost 0", {{5, 0}, {8, 50}}, 96, 255},
      {"integer threshold 115 rejects 115", {{5, 100}, {9, 115}}, -32000, 0},
      {"integer threshold 115 keeps 116", {{5, 100}, {9, 116}}, 96, 12},
      {"flat bottom: divisor 0", {{0, 100}, {1, 100}, {2, 120}}, -64, 12},
      {"offset from uneven neighbours", {{4, 150}, {5, 100}, {6, 400}, {7, 500}}, 82, 50},
      {"confidence saturates", {{5, 1}, {7, 900}}, 96, 255},
      {"equal minima far apart", {{3, 100}, {12, 100}}, -32000, 0},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> cost(n, 1000);
    for (auto [i, v] : c.costs) cost[i] = v;
    uint8_t conf = 0xEE;
    EXPECT_EQ(ryxbm::ReferencePixelValue(cost.data(), n, maxD, 15, true, &conf), c.census) << c.what;
    EXPECT_EQ(conf, c.conf) << c.what;
    conf = 0xEE;
    const int16_t sad = ryxbm::ReferencePixelValue(cost.data(), n, maxD, 15, false, &conf);
    // The invalid mark keeps its sign in both searches, so only real disparities are negated.
    EXPECT_EQ(sad, c.census == -32000 ? -32000 : -c.census) << c.what;
    EXPECT_EQ(conf, c.conf) << c.what;
  }
}

TEST(ReferenceMatcher, RefusesBadArgumentsWithoutTouchingAnything) {
  const int W = 40, H = 30;
  Gray L, R;
  oracle::TexturedPair(W, H, 4, 3u, 2, 0, 255, 1, &L, &R);
  std::vector<uint8_t> shortRows = L.px;
  struct Case {
    const char* what;
    void (*edit)(stStereoBMPara&);
    int which;  // 0 plain, 1 null left, 2 null right, 3 null disparity, 4 null conf8U, 5 disparity format 9,
                // 6 disparity other size, 7 conf8U format 22, 8 conf8U other size, 9 heights differ, 10 right without plane
  };
  // For rows that spoil an image or a pointer instead of the parameters.
  auto none = [](stStereoBMPara&) {};
  const Case cases[] = {
      {"null left", none, 1},
      {"null right", none, 2},
      {"null disparity", none, 3},
      {"null conf8U", none, 4},
      {"disparity not signed 16-bit", none, 5},
      {"disparity of another size", none, 6},
      {"conf8U not 8-bit", none, 7},
      {"conf8U of another size", none, 8},
      {"heights differ", none, 9},
      {"right without plane", none, 10},
      {"8 disparities", [](stStereoBMPara& p) { p.numberOfDisparities = 8; p.minDisparity = -5; }, 0},
      {"24 disparities", [](stStereoBMPara& p) { p.numberOfDisparities = 24; }, 0},
      {"0 disparities", [](stStereoBMPara& p) { p.numberOfDisparities = 0; }, 0},
      {"cap 64", [](stStereoBMPara& p) { p.preFilterCap = 64; }, 0},
      {"cap 0", [](stStereoBMPara& p) { p.preFilterCap = 0; }, 0},
      {"prefilter size 3", [](stStereoBMPara& p) { p.preFilterSize = 3; }, 0},
      {"prefilter size 6", [](stStereoBMPara& p) { p.preFilterSize = 6; }, 0},
      {"prefilter size 257", [](stStereoBMPara& p) { p.preFilterSize = 257; }, 0},
      {"prefilter type 3", [](stStereoBMPara& p) { p.preFilterType = 3; }, 0},
      {"even window", [](stStereoBMPara& p) { p.SADWindowSize = 6; }, 0},
      {"window as tall as the image", [](stStereoBMPara& p) { p.SADWindowSize = 31; }, 0},
      {"negative uniqueness", [](stStereoBMPara& p) { p.uniquenessRatio = -1; }, 0},
      {"negative texture threshold", [](stStereoBMPara& p) { p.textureThreshold = -1; }, 0},
      {"range past the left edge", [](stStereoBMPara& p) { p.minDisparity = 25; }, 0},
      {"range past the right edge", [](stStereoBMPara& p) { p.minDisparity = -40; }, 0},
  };
  for (const Case& c : cases) {
    // Each row is tried under both types, because this entry checks prefilter size and cap for the
    // census type too. It also wants multiples of 16 disparities: 8 and 24 are refused here
    // although the live matcher accepts them.
    for (int type : {0, 1}) {
      stStereoBMPara p = Params(type, 16, -13, 13);
      c.edit(p);
      Outputs out(c.which == 6 ? W - 2 : W, H);
      // The confidence image comes from a second Outputs, so that its size or format can be
      // spoiled while the disparity image stays valid, and the other way round.
      Outputs out8(c.which == 8 ? W - 1 : W, H);
      if (c.which == 5) out.disp.format = RYX_GRAY;
      if (c.which == 7) out8.conf.format = RYX_S16;
      KImage l = oracle::View(L.px, W, H, RYX_GRAY, 1), r = oracle::View(R.px, W, H, RYX_GRAY, 1);
      if (c.which == 9) l.height = H - 1;
      if (c.which == 10) r.data[0] = nullptr;
      const int rc = ryx_StereoBM(p, c.which == 1 ? nullptr : &l, c.which == 2 ? nullptr : &r,
                                  c.which == 3 ? nullptr : &out.disp, c.which == 4 ? nullptr : &out8.conf);
      EXPECT_EQ(rc, 3) << c.what << " type " << type;
      EXPECT_TRUE(out.Untouched()) << c.what;
      EXPECT_TRUE(out8.Untouched()) << c.what;
    }
  }
}

TEST(ReferenceMatcher, AllocationFailureReleasesWhatWasObtained) {
  const int W = 40, H = 30;
  Gray L, R;
  oracle::TexturedPair(W, H, 4, 3u, 2, 0, 255, 1, &L, &R);
  KImage l = oracle::View(L.px, W, H, RYX_GRAY, 1), r = oracle::View(R.px, W, H, RYX_GRAY, 1);
  // The two images, then the block; the leak checker sees anything not released.
  for (long nth : {1, 2, 3}) {
    stStereoBMPara p = Params(1, 16, -13, 13);
    Outputs out(W, H);
    {
      const ryxtest::ScopedAllocFailure fail(nth);
      // The block limits the injected failure to this one call, so the checks after it and the
      // next round allocate normally.
      EXPECT_EQ(ryx_StereoBM(p, &l, &r, &out.disp, &out.conf), 5) << nth;
    }
    EXPECT_TRUE(out.Untouched());
  }
  stStereoBMPara p = Params(1, 16, -13, 13);
  Outputs out(W, H);
  ryxtest::LogCapture cap;
  EXPECT_EQ(ryx_StereoBM(p, &l, &r, &out.disp, &out.conf), 0);
  EXPECT_TRUE(cap.lines().empty());  // the prefiltered images' guards are intact
}

TEST(ReferenceMatcherExports, NamedFunctionsAreExported) {
  // The names are plain strings, so renaming one of these functions has to be carried over here by
  // hand.
  for (const char* name : {"ryx_StereoBM", "normResponsePrefilter", "censusBlockSearchRef", "sadBlockSearch"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  for (const char* name : {"ryxbm::ReferencePixelValue", "ryxbm::ReferenceBlockSize"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
