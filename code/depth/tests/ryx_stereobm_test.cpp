/*
 * Tests the live matcher ryx_StereoBM_opt, its census transform and cost kernels, and the small
 * helpers beside them. Whole images are compared bit for bit with the brute-force oracle, while
 * tables and seeded random costs pin down the decision for one pixel in its 32-bit and 16-bit
 * forms. A Record carries the prefiltered images and the work buffer from one call to the next,
 * and several tests depend on that reuse to check growth, failed allocations and size changes. The
 * last group compares the plain C kernels with their NEON twins and is skipped where NEON is
 * absent.
 */
#include "ryx_stereobm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ryx_mem.h"
#include "ryx_saturate.h"
#include "ryx_stereobm_oracle.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"
#include "ryx_twin_test.h"

namespace {

using oracle::Gray;

// The matcher's record with the live settings, releasing what it holds.
struct Record {
  stStereoBMPara p{};
  Record(int n, int minD, int win = ryxbm::kLiveSettings.SADWindowSize) {
    // The live settings come first because they fill the whole parameter set; the lines below then
    // replace only what a case varies.
    ryxbm::ApplyLiveSettings(p);
    p.minDisparity = minD;
    p.numberOfDisparities = n;
    p.SADWindowSize = win;
  }
  ~Record() { Release(); }
  // Runs again from the destructor after an explicit call. Setting buf to null and the size to 0
  // keeps the block from being freed twice and leaves the record ready for a new first allocation.
  void Release() {
    if (p.left.data[0]) ryxImageFreeToPool(p.pool, &p.left);
    if (p.right.data[0]) ryxImageFreeToPool(p.pool, &p.right);
    ryxMemPoolFree(p.pool, p.buf);
    p.buf = nullptr;
    p.i_buf_size = 0;
  }
};

// A signed 16-bit image over a vector, prefilled with a sentinel.
struct S16 {
  // The image points into this vector, so an S16 must not be copied. The default fill has two
  // equal bytes, which lets the padding test compare single bytes with 0x5A. As a value it is
  // 23130, about 722 disparities in thirty-second steps, more than the widest image here could
  // produce.
  std::vector<uint8_t> bytes;
  KImage im;
  S16(int w, int h, int16_t fill = 0x5A5A, int padBytes = 0) {
    const int stride = 2 * w + padBytes;
    bytes.resize(static_cast<size_t>(stride) * h);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::memcpy(&bytes[i], &fill, 2);
    im = oracle::View(bytes, w, h, RYX_S16, 2);
    im.stride[0] = stride;
  }
  // Drops the row padding, so the result can be compared with the oracle's images, which have
  // none.
  std::vector<int16_t> Packed() const {
    std::vector<int16_t> v(static_cast<size_t>(im.width) * im.height);
    for (int y = 0; y < im.height; ++y)
      std::memcpy(&v[static_cast<size_t>(y) * im.width], &bytes[static_cast<size_t>(y) * im.stride[0]],
                  2 * static_cast<size_t>(im.width));
    return v;
  }
  bool AllSentinel(int16_t fill = 0x5A5A) const {
    for (int16_t v : Packed())
      if (v != fill) return false;
    return true;
  }
};

// Passes no confidence image. That is allowed for the census type only: type 0 without one is
// refused, as the argument table further down shows.
int RunLive(Record& rec, Gray& L, Gray& R, S16& disp, bool eor) {
  KImage l = oracle::View(L.px, L.w, L.h, RYX_GRAY, 1), r = oracle::View(R.px, R.w, R.h, RYX_GRAY, 1);
  return ryx_StereoBM_opt(rec.p, &l, &r, &disp.im, nullptr, eor);
}

// Expected size of the work buffer in bytes, the largest of three needs. For 16 disparities,
// window 13 and 360x270, K is 16 * 19 + 4 = 308 and the width term gives 375 * 308 + 128 + 272 =
// 115900. The height term wins for tall images, and the prefilter term only for a very large
// prefilter size. The sums are 64-bit because one test asks for more than 32 bits can hold.
int64_t Need(int n, int win, int w, int h, int preFilterSize = 9) {
  const int64_t K = static_cast<int64_t>(n) * (win + 6) + 4;
  return std::max({(win + w + 2) * K + 8 * n + 272, (win + h + 2) * K + 4 * n + 264,
                   2 * (4 * (static_cast<int64_t>(w) + preFilterSize) + 264)});
}

// A textured pair (full range, contrast 3, noise 2), the live record for 16
// disparities from -13 and a disparity image of the pair's size.
struct LiveCase {
  // The record is declared before the disparity image, and both live as long as the case, so a
  // test can change rec.p between runs and see what the next run does with the buffer it already
  // holds.
  Gray L, R;
  Record rec{16, -13};
  S16 disp;
  LiveCase(int w, int h, int maxShift, uint32_t seed) : disp(w, h) {
    oracle::TexturedPair(w, h, maxShift, seed, 3, 0, 255, 2, &L, &R);
  }
  int Run(bool eor = false) { return RunLive(rec, L, R, disp, eor); }
};

// A line counts only with exactly this text, priority and tag, including the trailing newline and
// blanks.
bool HasLine(const std::vector<ryxhost::LogLine>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.text == text && l.priority == 6 && l.tag == "LOG_DBG") return true;
  return false;
}

// The main check of the live search. The cases cover disparity counts that are and are not
// multiples of 16, ranges on either side of zero, images hardly larger than the window, and both
// widths of cost arithmetic.
TEST(CensusMatcher, MatchesBruteForceBitForBit) {
  struct Case {
    int w, h, n, minD, win, ratio = 15;
  };
  std::vector<Case> cases = {
      {360, 270, 8, -5, 13},  {360, 270, 16, -13, 13}, {360, 270, 24, -21, 13}, {360, 270, 56, -53, 13},
      {360, 270, 24, 4, 13},  {360, 270, 16, -30, 13}, {61, 37, 8, -5, 13},     {61, 37, 16, -13, 13},
      {61, 37, 24, -21, 13},  {61, 37, 56, -53, 13},   {61, 37, 16, 3, 13},     {61, 37, 8, -20, 13},
      {45, 23, 16, -13, 5},   {33, 9, 8, -5, 1},       {29, 14, 8, -5, 13},     {200, 40, 128, -125, 13},
      {170, 30, 120, -3, 7},
  };
  // Every window the 16-bit costs take, and the widest ones past them.
  for (int win = 1; win <= 63; win += 2) cases.push_back({win + 17, win + 9, 16, -13, win});
  // At window 65 a cost can reach 8 * 65 * 65 = 33800, which no longer fits 16 bits, so these
  // cases must take the 32-bit path.
  for (int win : {65, 67, 99}) cases.push_back({win + 30, win + 5, 24, -21, win});
  // Thresholds above the 16-bit range: m * 5 passes 32767 for the larger
  // costs of the widest narrow windows, and every index then counts.
  for (int win : {47, 61, 63}) cases.push_back({win + 30, win + 12, 8, -5, win, 400});
  for (const Case& c : cases) {
    Gray L, R;
    // For n = 8 the shift is held to 5, the largest one that minD = -5 can still find. From n = 16
    // on the cap of 12 applies.
    oracle::TexturedPair(c.w, c.h, std::min(c.n - 3, 12), 7u + c.n + c.win, 3, 0, 255, 2, &L, &R);
    const Gray Lc = oracle::Census(L), Rc = oracle::Census(R);
    Record rec(c.n, c.minD, c.win);
    rec.p.uniquenessRatio = c.ratio;
    // The record is kept between the two passes, so the every-other-row pass also shows that
    // images and buffer from an earlier call can be used again.
    for (bool eor : {false, true}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " n=" + std::to_string(c.n) +
                   " minD=" + std::to_string(c.minD) + " win=" + std::to_string(c.win) +
                   " ratio=" + std::to_string(c.ratio) + (eor ? " every other row" : ""));
      const oracle::Result want = oracle::Match(L, Lc, Rc, c.minD, c.n, c.win, c.ratio, oracle::Search::Live, eor);
      S16 disp(c.w, c.h);
      ASSERT_EQ(RunLive(rec, L, R, disp, eor), 0);
      EXPECT_EQ(oracle::FirstDifference(disp.Packed(), want.disp, c.w), "");
      // Only the four large cases whose range runs from -2 up to n - 3 are counted. Skipped rows
      // would lower the counts, so the every-other-row pass is left out.
      if (c.w == 360 && c.minD == 3 - c.n && !eor) {
        // The rules that decide are all exercised by this pair.
        EXPECT_GT(want.counts[static_cast<int>(oracle::Outcome::Valid)], 1000);
        EXPECT_GT(want.counts[static_cast<int>(oracle::Outcome::Intensity)], 100);
        EXPECT_GT(want.counts[static_cast<int>(oracle::Outcome::Ambiguous)], 100);
        EXPECT_GT(want.counts[static_cast<int>(oracle::Outcome::FirstIndex)], 10);
      }
    }
  }
}

TEST(CensusMatcher, ShiftedTextureGivesItsDisparityInThirtySecondths) {
  const int W = 360, H = 270;
  Gray L, R;
  // The values stay within 20 .. 220 and no noise is added, so neither the intensity limits nor a
  // real mismatch can reject a pixel.
  oracle::TexturedPair(W, H, 0, 99u, 2, 20, 220, 0, &L, &R);
  struct Case {
    int n, minD, shift;
  };
  for (const Case c : {Case{16, -13, 3}, Case{16, -13, 9}, Case{56, -53, 40}}) {
    // The right image is the left one moved right by the shift. Columns without a source repeat
    // column 0, which is why the left border cannot be judged.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) R.px[static_cast<size_t>(y) * W + x] = L.at(std::max(0, x - c.shift), y);
    for (bool eor : {false, true}) {
      SCOPED_TRACE("shift " + std::to_string(c.shift) + (eor ? " every other row" : ""));
      Record rec(c.n, c.minD);
      S16 disp(W, H);
      ASSERT_EQ(RunLive(rec, L, R, disp, eor), 0);
      const std::vector<int16_t> d = disp.Packed();
      // First column and number of columns searched. For 360 wide, n = 16 and minD = -13 the
      // offset is 2 and 345 columns remain. The 7 taken off at the sides below is half the window
      // of 13 plus the one-pixel border the census transform leaves unset.
      const int lofs = std::max(c.minD + c.n - 1, 0), width1 = W - c.n + 1;
      int valid = 0, total = 0, wrong = 0;
      for (int y = 7; y < H - 6; ++y)
        for (int x = lofs + 7; x < lofs + width1 - 7; ++x) {
          const int v = d[static_cast<size_t>(y) * W + x];
          ++total;
          if (v == oracle::kInvalid) continue;
          ++valid;
          // Half a disparity of tolerance: a shift of 9 should give 288, and values from 272 to
          // 304 pass.
          if (std::abs(v - 32 * c.shift) > 16) ++wrong;
        }
      EXPECT_GT(valid, total * 95 / 100);
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Intensities 10 to 229 are accepted, and 9 and 230 are the first values outside on each side.
// Only the left pixel at the centre of the window decides this, not its neighbours.
TEST(CensusMatcher, IntensityLimitsOfTheLeftPixel) {
  const int W = 90, H = 40, shift = 5;
  Gray L, R;
  oracle::TexturedPair(W, H, 0, 17u, 2, 20, 220, 0, &L, &R);
  // Exactly shifted pair, so every interior pixel is a clean match; the test
  // values are put into both images at matching places.
  const int xs[4] = {30, 40, 50, 60};
  const uint8_t values[4] = {9, 10, 229, 230};
  // The values have to go into the left image before the right one is derived from it. Otherwise
  // the pair would differ at these places and a rejection could come from the match instead of the
  // intensity.
  for (int k = 0; k < 4; ++k) L.px[static_cast<size_t>(20) * W + xs[k]] = values[k];
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) R.px[static_cast<size_t>(y) * W + x] = L.at(std::max(0, x - shift), y);
  Record rec(16, -13);
  S16 disp(W, H);
  ASSERT_EQ(RunLive(rec, L, R, disp, false), 0);
  const std::vector<int16_t> d = disp.Packed();
  for (int k = 0; k < 4; ++k) {
    const int v = d[static_cast<size_t>(20) * W + xs[k]];
    if (values[k] == 9 || values[k] == 230)
      EXPECT_EQ(v, oracle::kInvalid) << int(values[k]);
    else
      EXPECT_NEAR(v, 32 * shift, 16) << int(values[k]);
  }
}

// Unlike the reference decision, a minimum at index 0 is rejected here, and a distant second best
// is accepted as long as it lies above the threshold. The base value is 32 * (index - 2), and
// uneven neighbours pull it towards the cheaper side: 300 and 100 around index 5 turn 96 into 106,
// while 150 and 400 turn it into 86.
TEST(CensusMatcher, PixelDecisionTable) {
  const int n = 16, maxD = 2;
  const float f15 = ryxbm::UniquenessFactor(15), f0 = ryxbm::UniquenessFactor(0);
  struct Case {
    const char* what;
    std::vector<std::pair<int, int32_t>> costs;  // over a floor of 1000
    float factor;
    int16_t want;
  };
  const Case cases[] = {
      {"minimum at index 0", {{0, 100}}, f15, -32000},
      {"unique minimum, even neighbours", {{5, 100}}, f15, 96},
      {"equal minima two apart", {{5, 100}, {7, 100}}, f15, -32000},
      {"equal minima side by side keep the first", {{4, 300}, {5, 100}, {6, 100}}, f15, 106},
      {"ratio 0: one above the minimum passes", {{5, 100}, {10, 101}}, f0, 96},
      {"ratio 0: the minimum itself elsewhere fails", {{5, 100}, {10, 100}}, f0, -32000},
      {"single-precision threshold 115 rejects 115", {{5, 100}, {10, 115}}, f15, -32000},
      {"single-precision threshold 115 keeps 116", {{5, 100}, {10, 116}}, f15, 96},
      {"neighbours may be within the threshold", {{4, 101}, {5, 100}, {6, 101}}, f15, 96},
      {"last index mirrors its left neighbour", {{14, 200}, {15, 100}}, f15, 416},
      {"steeper right side moves the value down", {{4, 150}, {5, 100}, {6, 400}}, f15, 86},
  };
  // The 16-bit decision reads each position from this array, so it must hold 0 .. n - 1 in order.
  std::vector<int16_t> index(n);
  for (int i = 0; i < n; ++i) index[i] = static_cast<int16_t>(i);
  for (const Case& c : cases) {
    std::vector<int32_t> cost(n, 1000);
    for (auto [i, v] : c.costs) cost[i] = v;
    EXPECT_EQ(ryxbm::CensusPixelValue(cost.data(), n, maxD, c.factor), c.want) << c.what;
    // The same rules on the 16-bit costs of narrow windows.
    const std::vector<int16_t> cost16(cost.begin(), cost.end());
    // The 16-bit form takes the minimum as an argument instead of searching for it. In this file
    // the sliding step is what returns that minimum, so both forms must agree when it is computed
    // separately.
    const int16_t m = *std::min_element(cost16.begin(), cost16.end());
    EXPECT_EQ(ryxbm::CensusPixelValue16(cost16.data(), index.data(), n, maxD, m, c.factor), c.want) << c.what;
  }
  // A ratio of 15 gives a factor of 1.15, so 100 becomes 115, and costs up to and including 115
  // compete with the minimum. Ratio 0 leaves the minimum itself as the threshold.
  EXPECT_EQ(ryxbm::UniquenessThreshold(100, f15), 115);
  EXPECT_EQ(ryxbm::UniquenessThreshold(100, f0), 100);
  // A ratio so large that the product leaves the 32-bit range.
  EXPECT_EQ(ryxbm::UniquenessThreshold(500000, ryxbm::UniquenessFactor(INT_MAX)), INT32_MAX);
}

// Random costs of one pixel in 0 .. hi: a few distinct values close
// together (many ties), sometimes a clear minimum, sometimes the limits.
std::vector<int16_t> RandomCosts(std::mt19937& rng, int n, int hi) {
  // hi must be at least 40, or the range for base below would become empty. The plain values end
  // at hi - 1, and hi itself appears only through cases 2 and 3 of the switch.
  const int spread = 1 + static_cast<int>(rng() % 40);
  const int base = static_cast<int>(rng() % static_cast<uint32_t>(hi - spread + 1));
  std::vector<int16_t> cost(n);
  for (auto& v : cost) v = static_cast<int16_t>(base + static_cast<int>(rng() % spread));
  switch (rng() % 6) {
    case 0: cost[rng() % n] = static_cast<int16_t>(base / 2); break;  // a clear minimum
    case 1: cost[rng() % n] = 0; break;
    case 2: std::fill(cost.begin(), cost.end(), static_cast<int16_t>(hi)); break;
    case 3: cost[rng() % n] = static_cast<int16_t>(hi); break;
    // Two of the six draws end here and keep the closely packed values, where ties and near ties
    // decide the result.
    default: break;
  }
  return cost;
}

TEST(CensusMatcher, NarrowDecisionAgreesWithTheWideOne) {
  // The fixed seed gives the same sequence in every run, so the n and k printed on a failure are
  // enough to reproduce it.
  std::mt19937 rng(31);
  for (int n = 8; n <= 128; n += 8) {
    std::vector<int16_t> index(n);
    for (int i = 0; i < n; ++i) index[i] = static_cast<int16_t>(i);
    for (int k = 0; k < 2000; ++k) {
      // The largest cost of window 63, and the 16-bit limit itself.
      const int hi = k % 2 ? 8 * 63 * 63 : INT16_MAX;
      const std::vector<int16_t> cost16 = RandomCosts(rng, n, hi);
      const std::vector<int32_t> cost(cost16.begin(), cost16.end());
      const int16_t m = *std::min_element(cost16.begin(), cost16.end());
      // Every seventh round uses a factor of 5, which pushes the threshold of minima above 6553
      // past the 16-bit limit. The rest use ratios from 0 to 29.
      const int ratio = k % 7 == 0 ? 400 : static_cast<int>(rng() % 30);
      const float factor = ryxbm::UniquenessFactor(ratio);
      // Offsets run from -20 to 179, so disparities of both signs are converted.
      const int maxD = static_cast<int>(rng() % 200) - 20;
      ASSERT_EQ(ryxbm::CensusPixelValue16(cost16.data(), index.data(), n, maxD, m, factor),
                ryxbm::CensusPixelValue(cost.data(), n, maxD, factor))
          << "n=" << n << " k=" << k << " ratio=" << ratio;
    }
  }
}

TEST(CensusMatcher, SixteenBitCostsOnlyWhereEveryCostFits) {
  // Window 63: costs up to 8*63*63 = 31752, a sum on the way up to 32256.
  // Window 65: costs up to 33800, past INT16_MAX. The indices and their
  // "none" mark need fewer than INT16_MAX disparities.
  EXPECT_TRUE(ryxbm::CensusFitsInt16(1, 8));
  EXPECT_TRUE(ryxbm::CensusFitsInt16(63, 248));
  EXPECT_FALSE(ryxbm::CensusFitsInt16(65, 8));
  EXPECT_FALSE(ryxbm::CensusFitsInt16(255, 8));
  EXPECT_TRUE(ryxbm::CensusFitsInt16(13, 32760));
  EXPECT_FALSE(ryxbm::CensusFitsInt16(13, 32768));
}

// One slide of the window over costs that end anywhere in 0 .. INT16_MAX,
// both limits included (now and then all at the limit), with column sums
// of window 63 (0 .. 504).
struct SlideCase {
  // The three vectors belong together: for each index, cost + add - sub is the cost after the
  // slide and lies within 0 .. INT16_MAX. Adding first may pass the limit in between, for example
  // 32700 + 300 - 300.
  std::vector<int16_t> cost;
  std::vector<uint16_t> add, sub;
};
SlideCase RandomSlide(std::mt19937& rng, int n) {
  const int maxSum = 8 * 63;
  // In one slide out of ten every index ends at INT16_MAX, so the minimum that is returned is the
  // limit itself.
  const bool allAtLimit = rng() % 10 == 0;
  SlideCase c;
  for (int i = 0; i < n; ++i) {
    const int step = static_cast<int>(rng() % (maxSum + 1));
    // Each branch below sets the cost after the slide and keeps the change within 504 either way,
    // the most that one column sum can add or remove.
    int before = static_cast<int>(rng() % 32768), after;
    switch (allAtLimit ? 1 : rng() % 8) {
      case 0:  // ends at 0
        before = step;
        after = 0;
        break;
      case 1:  // ends at the limit
        before = INT16_MAX - step;
        after = INT16_MAX;
        break;
      case 2:  // equal sums in and out
        after = before;
        break;
      default:
        // 2 * step - 504 spreads the change over -504 .. 504, and clamping the result into range
        // can only make the change smaller.
        after = std::min(std::max(before + 2 * step - maxSum, 0), int{INT16_MAX});
        break;
    }
    const int delta = after - before;
    // Limits for sub that keep both sums within 0 .. 504. With a change of -100, sub lies in 100
    // .. 504 and add = sub - 100 in 0 .. 404; with +100, sub lies in 0 .. 404 and add in 100 ..
    // 504.
    const int subLo = std::max(0, -delta), subHi = maxSum - std::max(0, delta);
    const int sub = subLo + static_cast<int>(rng() % static_cast<uint32_t>(subHi - subLo + 1));
    c.cost.push_back(static_cast<int16_t>(before));
    c.sub.push_back(static_cast<uint16_t>(sub));
    c.add.push_back(static_cast<uint16_t>(sub + delta));
  }
  return c;
}

TEST(CensusMatcher, NarrowSlideAgreesWithTheWideOne) {
  std::mt19937 rng(32);
  for (int n = 8; n <= 128; n += 8) {
    for (int k = 0; k < 300; ++k) {
      SlideCase c = RandomSlide(rng, n);
      // The wide copy has to be taken before the narrow slide, because that one overwrites c.cost
      // in place.
      std::vector<int32_t> wide(c.cost.begin(), c.cost.end());
      ryxbm::censusSlideSums_C(wide.data(), c.add.data(), c.sub.data(), n);
      // The narrow step does two things in one pass, moving the costs and returning their minimum,
      // so both results are checked against the wide costs.
      const int16_t m = ryxbm::RYX_TWIN(censusSlideMin16)(c.cost.data(), c.add.data(), c.sub.data(), n);
      ASSERT_EQ(std::vector<int32_t>(c.cost.begin(), c.cost.end()), wide) << "n=" << n << " k=" << k;
      ASSERT_EQ(m, *std::min_element(wide.begin(), wide.end())) << "n=" << n << " k=" << k;
    }
  }
}

// A refusal must come before any allocation: the record still holds no image and no buffer
// afterwards, and the outputs keep their sentinels.
TEST(CensusMatcher, RefusesBadArgumentsWithoutTouchingAnything) {
  const int W = 40, H = 30;
  Gray L, R;
  oracle::TexturedPair(W, H, 4, 3u, 2, 0, 255, 1, &L, &R);
  Gray Lwide = L, Ltall = L;
  Lwide.w = W - 1;  // same pixels, other size
  Ltall.h = H - 1;
  // Shared by all rows and checked once after the loop, so a write in any of them would be noticed
  // there.
  std::vector<uint8_t> conf(static_cast<size_t>(W) * H, 0x77);
  struct Case {
    const char* what;
    void (*edit)(stStereoBMPara&);
    int which;  // 0 plain, 1 null left, 2 null right, 3 null disparity, 4 left without plane,
                // 5 other width, 6 other height, 7 other format, 8 disparity format 9,
                // 9 disparity other size, 10 conf8U null (type 0), 11 conf8U other size (type 0)
  };
  auto none = [](stStereoBMPara&) {};
  // The range rows sit on exact limits. With 16 disparities and width 40, minDisparity 25 makes
  // minDisparity + 15 equal to the width and is refused; -55 does the same on the other side. -40
  // leaves no column for the range. INT_MAX - 2 would overflow the sum itself. Window 31 is the
  // smallest odd size above the 30 rows.
  const Case cases[] = {
      {"null left", none, 1},
      {"null right", none, 2},
      {"null disparity", none, 3},
      {"left without plane", none, 4},
      {"widths differ", none, 5},
      {"heights differ", none, 6},
      {"formats differ", none, 7},
      {"disparity not signed 16-bit", none, 8},
      {"disparity of another size", none, 9},
      {"prefilter type 2", [](stStereoBMPara& p) { p.preFilterType = 2; }, 0},
      {"prefilter type -1", [](stStereoBMPara& p) { p.preFilterType = -1; }, 0},
      {"12 disparities", [](stStereoBMPara& p) { p.numberOfDisparities = 12; }, 0},
      {"0 disparities", [](stStereoBMPara& p) { p.numberOfDisparities = 0; }, 0},
      {"-8 disparities", [](stStereoBMPara& p) { p.numberOfDisparities = -8; }, 0},
      {"negative uniqueness", [](stStereoBMPara& p) { p.uniquenessRatio = -1; }, 0},
      {"negative texture threshold", [](stStereoBMPara& p) { p.textureThreshold = -1; }, 0},
      {"even window", [](stStereoBMPara& p) { p.SADWindowSize = 12; }, 0},
      {"window 0", [](stStereoBMPara& p) { p.SADWindowSize = 0; }, 0},
      {"window 257", [](stStereoBMPara& p) { p.SADWindowSize = 257; }, 0},
      {"window as tall as the image", [](stStereoBMPara& p) { p.SADWindowSize = 31; }, 0},
      {"left offset reaches the width", [](stStereoBMPara& p) { p.minDisparity = 25; }, 0},
      {"right offset reaches the width", [](stStereoBMPara& p) { p.minDisparity = -55; }, 0},
      {"too few columns left for the range", [](stStereoBMPara& p) { p.minDisparity = -40; }, 0},
      {"disparity sum overflows", [](stStereoBMPara& p) { p.minDisparity = INT_MAX - 2; }, 0},
      {"type 0, prefilter size 3", [](stStereoBMPara& p) { p.preFilterType = 0; p.preFilterSize = 3; }, 0},
      {"type 0, even prefilter size", [](stStereoBMPara& p) { p.preFilterType = 0; p.preFilterSize = 8; }, 0},
      {"type 0, prefilter size 257", [](stStereoBMPara& p) { p.preFilterType = 0; p.preFilterSize = 257; }, 0},
      {"type 0, cap 0", [](stStereoBMPara& p) { p.preFilterType = 0; p.preFilterCap = 0; }, 0},
      {"type 0, cap 64", [](stStereoBMPara& p) { p.preFilterType = 0; p.preFilterCap = 64; }, 0},
      {"type 0 without conf8U", [](stStereoBMPara& p) { p.preFilterType = 0; }, 10},
      {"type 0, conf8U of another size", [](stStereoBMPara& p) { p.preFilterType = 0; }, 11},
  };
  for (const Case& c : cases) {
    Record rec(16, -13, 13);
    c.edit(rec.p);
    S16 disp(c.which == 9 ? W - 2 : W, H);
    if (c.which == 8) disp.im.format = RYX_GRAY;
    // The pixels stay those of the left image and only the size given to the view changes, so the
    // size comparison alone can cause the refusal.
    KImage l = oracle::View(c.which == 5 ? Lwide.px : c.which == 6 ? Ltall.px : L.px,
                            c.which == 5 ? W - 1 : W, c.which == 6 ? H - 1 : H, RYX_GRAY, 1);
    if (c.which == 4) l.data[0] = nullptr;
    if (c.which == 7) l.format = RYX_NV21;
    KImage r = oracle::View(R.px, W, H, RYX_GRAY, 1);
    KImage cf = oracle::View(conf, c.which == 11 ? W - 1 : W, H, RYX_GRAY, 1);
    const int rc = ryx_StereoBM_opt(rec.p, c.which == 1 ? nullptr : &l, c.which == 2 ? nullptr : &r,
                                    c.which == 3 ? nullptr : &disp.im, c.which == 10 ? nullptr : &cf, false);
    EXPECT_EQ(rc, 3) << c.what;
    EXPECT_TRUE(disp.AllSentinel()) << c.what;
    EXPECT_EQ(rec.p.left.data[0], nullptr) << c.what;
    EXPECT_EQ(rec.p.right.data[0], nullptr) << c.what;
    EXPECT_EQ(rec.p.buf, nullptr) << c.what;
    EXPECT_EQ(rec.p.i_buf_size, 0) << c.what;
  }
  for (uint8_t v : conf) ASSERT_EQ(v, 0x77);

  // Limits that are accepted: 8 disparities, the widest range that fits.
  for (auto edit : {+[](stStereoBMPara& p) { p.numberOfDisparities = 8; p.minDisparity = -5; },
                    +[](stStereoBMPara& p) { p.minDisparity = 24; },
                    +[](stStereoBMPara& p) { p.minDisparity = -39; }}) {
    Record rec(16, -13, 13);
    edit(rec.p);
    S16 disp(W, H);
    EXPECT_EQ(RunLive(rec, L, R, disp, false), 0) << rec.p.minDisparity;
    EXPECT_FALSE(disp.AllSentinel());
  }
}

// The first allocation takes 2.5 times the need, and later calls keep the block while it suffices.
// Only a need beyond it leads to a new block, this time without headroom, and to a log line.
TEST(CensusMatcher, WorkBufferGrowsOnlyPastItsHeadroom) {
  const int W = 360, H = 270;
  LiveCase lc(W, H, 8, 5u);
  Record& rec = lc.rec;
  {
    ryxtest::LogCapture cap;
    ASSERT_EQ(lc.Run(), 0);
    // The first allocation is silent, because the line about the buffer size belongs to regrowing
    // only.
    EXPECT_TRUE(cap.lines().empty());
  }
  const int64_t first = Need(16, 13, W, H);
  ASSERT_EQ(first, 115900);
  EXPECT_EQ(rec.p.i_buf_size, 289750);  // 2.5 times the first need
  const uint8_t* buf = rec.p.buf;

  // 32 disparities need 230028 bytes: within the headroom, nothing changes.
  rec.p.numberOfDisparities = 32;
  rec.p.minDisparity = -29;
  {
    ryxtest::LogCapture cap;
    ASSERT_EQ(lc.Run(true), 0);
    EXPECT_TRUE(cap.lines().empty());
  }
  // The same address and the same size together show that the block was kept and not replaced by
  // an equal one.
  EXPECT_EQ(rec.p.buf, buf);
  EXPECT_EQ(rec.p.i_buf_size, 289750);

  // 56 disparities need more: one line, and exactly the need is allocated.
  rec.p.numberOfDisparities = 56;
  rec.p.minDisparity = -53;
  const int64_t third = Need(56, 13, W, H);
  // K is 56 * 19 + 4 = 1068 here, so the need is 375 * 1068 + 448 + 272 = 401220 bytes, well past
  // the 289750 at hand.
  ASSERT_GT(third, 289750);
  const std::string line = "KDCDP -------------bufSize:" + std::to_string(third) +
                           ", params.i_buf_size:289750 -------------------------------************ \n";
  {
    ryxtest::LogCapture cap;
    ASSERT_EQ(lc.Run(true), 0);
    EXPECT_TRUE(HasLine(cap.lines(), line));
    EXPECT_EQ(cap.lines().size(), 1u);
    // The message goes to the log and to standard output, and both are checked.
    EXPECT_NE(cap.stdoutText().find(line), std::string::npos);
  }
  EXPECT_EQ(rec.p.i_buf_size, third);

  // The search stayed inside the block: its guards are intact on release.
  ryxtest::LogCapture cap;
  rec.Release();
  EXPECT_TRUE(cap.lines().empty());
}

// The headroom of a first allocation would hide a search that writes slightly too far. The block
// is therefore put into the record by hand with exactly the needed size, and its guards are
// checked on release.
TEST(CensusMatcher, WorkBufferBoundsTheSearchAtExtremeShapes) {
  struct Case {
    int w, h, n, minD, win;
  };
  // The shapes make different terms large: a window of 255, 248 disparities, and a tall image
  // where the height term governs. For 20x300 with n = 8 and window 19 that term is 321 * 204 + 32
  // + 264 = 65780 against 8700 for the width.
  for (const Case c : {Case{300, 256, 8, -5, 255}, Case{257, 9, 248, -245, 7}, Case{20, 300, 8, -5, 19},
                       Case{64, 48, 8, 40, 3}}) {
    Gray L, R;
    oracle::TexturedPair(c.w, c.h, 3, 1u, 3, 0, 255, 2, &L, &R);
    Record rec(c.n, c.minD, c.win);
    // Exactly the need, as after a regrow.
    rec.p.i_buf_size = static_cast<int32_t>(Need(c.n, c.win, c.w, c.h));
    rec.p.buf = static_cast<uint8_t*>(ryxMalloc(rec.p.i_buf_size));
    S16 disp(c.w, c.h);
    ASSERT_EQ(RunLive(rec, L, R, disp, false), 0);
    ryxtest::LogCapture cap;
    rec.Release();
    EXPECT_TRUE(cap.lines().empty()) << c.w << "x" << c.h << " n=" << c.n << " win=" << c.win;
  }
}

TEST(CensusMatcher, AllocationFailuresReport5AndLeaveTheRecordUsable) {
  const int W = 61, H = 37;
  Gray L, R;
  oracle::TexturedPair(W, H, 5, 11u, 3, 0, 255, 2, &L, &R);
  const oracle::Result want = oracle::Match(L, oracle::Census(L), oracle::Census(R), -13, 16, 13, 15,
                                            oracle::Search::Live, false);
  struct Case {
    long nth;
    const char* line;
  };
  // The order of the allocations is fixed by these rows: left image, right image, then the work
  // buffer. Each failure has a line of its own.
  for (const Case c : {Case{1, "KDCDP --- params.left.data[0] == NULL BOPT.\n"},
                       Case{2, "KDCDP --- params.right.data[0] == NULL BOPT.\n"},
                       Case{3, "KDCDP --- _buf == NULL BOPT.\n"}}) {
    Record rec(16, -13);
    S16 disp(W, H);
    {
      ryxtest::LogCapture cap;
      {
        const ryxtest::ScopedAllocFailure fail(c.nth);
        EXPECT_EQ(RunLive(rec, L, R, disp, false), 5);
      }
      EXPECT_TRUE(HasLine(cap.lines(), c.line)) << c.line;
      EXPECT_NE(cap.stdoutText().find(c.line), std::string::npos);
    }
    EXPECT_TRUE(disp.AllSentinel());
    EXPECT_EQ(rec.p.buf, nullptr);
    EXPECT_EQ(rec.p.i_buf_size, 0);
    // The same record is used again without being reset. The second call has to obtain what is
    // still lacking and give the full result.
    ASSERT_EQ(RunLive(rec, L, R, disp, false), 0);
    EXPECT_EQ(oracle::FirstDifference(disp.Packed(), want.disp, W), "");
  }

  // A failed regrow leaves no stale size behind; the next call starts over.
  Record rec(8, -5);
  S16 disp(W, H);
  ASSERT_EQ(RunLive(rec, L, R, disp, false), 0);
  // 48 disparities need 76 * 916 + 384 + 272 = 70272 bytes, more than the 30480 the first call
  // allocated, so the buffer has to grow.
  rec.p.numberOfDisparities = 48;
  rec.p.minDisparity = -45;
  {
    // The image size has not changed, so the first allocation of this call is meant to be the work
    // buffer.
    const ryxtest::ScopedAllocFailure fail(1);
    EXPECT_EQ(RunLive(rec, L, R, disp, false), 5);
  }
  EXPECT_EQ(rec.p.buf, nullptr);
  EXPECT_EQ(rec.p.i_buf_size, 0);
  ASSERT_EQ(RunLive(rec, L, R, disp, false), 0);
  const int64_t need = Need(48, 13, W, H);
  // With the size back at 0 the next call counts as a first allocation and takes 2.5 times the
  // need again, here 175680 bytes.
  EXPECT_EQ(rec.p.i_buf_size, 2 * need + need / 2);
}

// Differs from a failed regrow: a need that does not fit is turned down before the old block is
// given up, so buffer and size survive.
TEST(CensusMatcher, NeedBeyond32BitsIs5AndKeepsTheBuffer) {
  LiveCase lc(61, 37, 5, 11u);
  Record& rec = lc.rec;
  ASSERT_EQ(lc.Run(), 0);
  uint8_t* buf = rec.p.buf;
  const int size = rec.p.i_buf_size;
  // The census type does not check the prefilter size, which still sizes the buffer.
  rec.p.preFilterSize = INT_MAX / 2;
  ryxtest::LogCapture cap;
  EXPECT_EQ(lc.Run(), 5);
  EXPECT_TRUE(HasLine(cap.lines(), "KDCDP --- _buf == NULL BOPT.\n"));
  EXPECT_EQ(rec.p.buf, buf);
  EXPECT_EQ(rec.p.i_buf_size, size);
}

TEST(CensusMatcher, UsesEachImagesOwnStrideAndFollowsASizeChange) {
  Gray L, R;
  oracle::TexturedPair(360, 270, 10, 21u, 3, 0, 255, 2, &L, &R);
  Gray Ls, Rs;
  oracle::TexturedPair(45, 31, 10, 22u, 3, 0, 255, 2, &Ls, &Rs);
  // One record serves both pairs, the larger first. The prefiltered images must follow the change
  // to 45x31, while the work buffer may stay larger than needed.
  Record rec(16, -13);
  for (const Gray* pair : {&L, &Ls}) {
    const Gray& l = pair == &L ? L : Ls;
    const Gray& r = pair == &L ? R : Rs;
    const int W = l.w, H = l.h;
    // Inputs with padded rows of different lengths, output with its own padding.
    std::vector<uint8_t> lpad(static_cast<size_t>(W + 7) * H, 0xEE), rpad(static_cast<size_t>(W + 12) * H, 0x11);
    for (int y = 0; y < H; ++y) {
      std::memcpy(&lpad[static_cast<size_t>(y) * (W + 7)], &l.px[static_cast<size_t>(y) * W], W);
      std::memcpy(&rpad[static_cast<size_t>(y) * (W + 12)], &r.px[static_cast<size_t>(y) * W], W);
    }
    KImage li = oracle::View(lpad, W, H, RYX_GRAY, 1), ri = oracle::View(rpad, W, H, RYX_GRAY, 1);
    li.stride[0] = W + 7;
    ri.stride[0] = W + 12;
    S16 disp(W, H, 0x5A5A, 6);
    ASSERT_EQ(ryx_StereoBM_opt(rec.p, &li, &ri, &disp.im, nullptr, false), 0);
    EXPECT_EQ(rec.p.left.width, W);
    EXPECT_EQ(rec.p.right.height, H);
    const oracle::Result want =
        oracle::Match(l, oracle::Census(l), oracle::Census(r), -13, 16, 13, 15, oracle::Search::Live, false);
    EXPECT_EQ(oracle::FirstDifference(disp.Packed(), want.disp, W), "") << W << "x" << H;
    for (int y = 0; y < H; ++y)  // the row padding is not written
      for (int k = 0; k < 6; ++k) ASSERT_EQ(disp.bytes[static_cast<size_t>(y) * (2 * W + 6) + 2 * W + k], 0x5A);
  }
}

// The transform writes interior pixels only. Interiors of 7, 8, 15 and 16 columns lie on both
// sides of full 8 and 16 byte steps, and 3x3 has a single interior pixel.
TEST(CensusTransform, BytesInsideAndRingUntouched) {
  for (int w : {3, 9, 10, 17, 18, 33, 360}) {
    for (int h : {3, 4, 11}) {
      Gray s;
      s.w = w;
      s.h = h;
      s.px = ryxtest::RandomBytes(static_cast<size_t>(w) * h, 100u + w * h);
      // Random bytes rarely tie, and a tie is where a strict and a non-strict comparison give
      // different census bits.
      for (size_t i = 0; i < s.px.size(); i += 5) s.px[i] = s.px[i / 2];  // some equal neighbours
      const Gray want = oracle::Census(s);
      const int ds = w + 3;
      std::vector<uint8_t> dst(static_cast<size_t>(ds) * h, 0xAB);
      census3x3(s.px.data(), w, dst.data(), ds, w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < ds; ++x) {
          // Everything else must keep 0xAB: the border ring of one pixel and the three padding
          // bytes of each row.
          const bool inside = y > 0 && y < h - 1 && x > 0 && x < w - 1;
          ASSERT_EQ(dst[static_cast<size_t>(y) * ds + x], inside ? want.at(x, y) : 0xAB)
              << w << "x" << h << " at " << x << "," << y;
        }
    }
  }
}

TEST(Popcount, CountsTheBitsOfEveryByte) {
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(ryxbm::PopCount8(static_cast<uint8_t>(v)), __builtin_popcount(static_cast<unsigned>(v))) << v;
    // The distance of a byte to 0 is its number of set bits, so the two helpers check each other.
    ASSERT_EQ(ryxbm::PopCount8(static_cast<uint8_t>(v)), ryxbm::HammingByte(static_cast<uint8_t>(v), 0)) << v;
  }
}

TEST(Popcount, CountsTheBitsOfTheWord) {
  // The argument is a signed int but its bit pattern is what counts, so -1 gives 32 and INT_MIN
  // gives 1.
  EXPECT_EQ(ryx_popcnt_u32(-1), 32);
  EXPECT_EQ(ryx_popcnt_u32(INT_MIN), 1);
  EXPECT_EQ(ryx_popcnt_u32(0), 0);
  EXPECT_EQ(ryx_popcnt_u32(0x12345678), 13);
  std::mt19937 rng(4);
  for (int k = 0; k < 1000; ++k) {
    const uint32_t v = rng();
    ASSERT_EQ(ryx_popcnt_u32(static_cast<int>(v)), __builtin_popcount(v)) << v;
  }
}

TEST(ValidDisparityRect, Table) {
  struct Case {
    ryxBMRect r1, r2;
    int minD, win;
    ryxBMRect want;
  };
  // The first rectangle shrinks by half the window, and a negative minD moves the left edge by a
  // further -minD - 1: for -13 and window 13 that is 12 + 6 = 18. The second rectangle only limits
  // the result and is not shrunk, as the third row shows with 9, 300 and 200. With INT_MIN the
  // left edge has to stop at INT_MAX instead of wrapping.
  const Case cases[] = {
      {{0, 0, 360, 270}, {0, 0, 360, 270}, -13, 13, {18, 6, 354, 264}},
      {{0, 0, 360, 270}, {0, 0, 360, 270}, 10, 13, {6, 6, 354, 264}},
      {{0, 0, 360, 270}, {2, 9, 300, 200}, 0, 13, {6, 9, 300, 200}},
      {{0, 0, 40, 30}, {0, 0, 40, 30}, -3, 1, {2, 0, 40, 30}},
      {{0, 0, 40, 30}, {0, 0, 40, 30}, INT_MIN, 5, {INT_MAX, 2, 38, 28}},
  };
  for (const Case& c : cases) {
    const ryxBMRect r = validDisparityRect(c.r1, c.r2, c.minD, c.win);
    EXPECT_EQ(r.x0, c.want.x0);
    EXPECT_EQ(r.y0, c.want.y0);
    EXPECT_EQ(r.x1, c.want.x1);
    EXPECT_EQ(r.y1, c.want.y1);
  }
}

TEST(CensusMatcherExports, NamedFunctionsAreExportedKernelsAreNot) {
  // Only the functions in this first list may be visible outside the library. The second list
  // names internal kernels and helpers that have to stay hidden.
  for (const char* name : {"ryx_StereoBM_opt", "ryx_popcnt_u32", "prefilterStereoPair", "census3x3",
                           "validDisparityRect", "censusBlockSearch"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  for (const char* name : {"ryxbm::census3x3_C", "ryxbm::censusCostRow_C", "ryxbm::censusBestIndex_C",
                           "ryxbm::censusSlideMin16_C", "ryxbm::censusBestIndex16_C", "ryxbm::MakeGeometry",
                           "ryxbm::CensusPixelValue", "ryxbm::CensusPixelValue16"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

TEST(CensusTwin, CensusTransformAgrees) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::vector<ryxtest::DepthSize> sizes = {{9, 5},  {10, 5}, {11, 4}, {16, 3}, {17, 6},
                                           {18, 7}, {23, 5}, {25, 3}, {31, 4}, {33, 5}};
  sizes.insert(sizes.end(), std::begin(ryxtest::kDepthSizes), std::end(ryxtest::kDepthSizes));
  for (int w : ryxtest::kTwinWidths) sizes.push_back({w, 4});
  for (const ryxtest::DepthSize& s : sizes) {
    const int w = s.w, h = s.h, ss = w + 5, ds = w + 2;
    std::vector<uint8_t> src = ryxtest::RandomBytes(static_cast<size_t>(ss) * h, 7u + w);
    for (size_t i = 0; i < src.size(); i += 3) src[i] = src[i / 3];
    // Both buffers start equal and are compared whole, so a vector store that runs into the border
    // ring or the row padding fails as well.
    std::vector<uint8_t> a(static_cast<size_t>(ds) * h, 0xCD), b = a;
    ryxbm::census3x3_C(src.data(), ss, a.data(), ds, w, h);
    ryxbm::census3x3_NEON(src.data(), ss, b.data(), ds, w, h);
    EXPECT_EQ(a, b) << w << "x" << h;
  }
#endif
}

TEST(CensusTwin, CostRowAndSlideAgree) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  struct Case {
    int width, n, minD, win;
  };
  std::vector<Case> cases = {{360, 56, -53, 13}, {61, 8, -5, 13}, {45, 24, 4, 5}, {100, 16, -30, 1}};
  // Every count of 16 disparities with and without the last 8, over narrow
  // and wide windows.
  for (int n = 8; n <= 128; n += 8)
    for (int win : {1, 13, 63, 65}) cases.push_back({n + 70, n, 3 - n, win});
  // Both kernels get the same ring and column sums and change them in place, so the copies are
  // made before either one runs.
  for (const Case& c : cases) {
    stStereoBMPara p{};
    p.numberOfDisparities = c.n;
    p.minDisparity = c.minD;
    p.SADWindowSize = c.win;
    ryxbm::Geometry g;
    ASSERT_TRUE(ryxbm::MakeGeometry(p, c.width, 20, &g));
    const std::vector<uint8_t> lrow = ryxtest::RandomBytes(c.width, 1u), rrow = ryxtest::RandomBytes(c.width, 2u);
    const size_t cells = static_cast<size_t>(g.cols) * c.n;
    std::vector<uint8_t> ringA = ryxtest::RandomBytes(cells, 3u);
    // The distance between two census bytes is at most 8, so larger ring values could not occur in
    // a real search.
    for (auto& v : ringA) v %= 9;  // earlier per-pixel costs
    std::vector<uint16_t> vsumA(cells);
    // Each sum starts no lower than the ring cost it contains, so taking that old cost out cannot
    // wrap the unsigned sum below zero.
    for (size_t i = 0; i < cells; ++i) vsumA[i] = static_cast<uint16_t>(ringA[i] + (i * 37) % 2000);
    std::vector<uint8_t> ringB = ringA;
    std::vector<uint16_t> vsumB = vsumA;
    ryxbm::censusCostRow_C(g, lrow.data(), rrow.data(), ringA.data(), vsumA.data());
    ryxbm::censusCostRow_NEON(g, lrow.data(), rrow.data(), ringB.data(), vsumB.data());
    EXPECT_EQ(ringA, ringB);
    EXPECT_EQ(vsumA, vsumB);

    std::vector<int32_t> costA(c.n), costB(c.n);
    // Costs from 50000 up do not fit 16 bits, which makes a truncation in the 32-bit slide
    // visible.
    for (int i = 0; i < c.n; ++i) costA[i] = costB[i] = 50000 + 97 * i;
    // Adds the second column's n sums and removes the first column's, as one step of the window to
    // the right does.
    ryxbm::censusSlideSums_C(costA.data(), vsumA.data() + c.n, vsumA.data(), c.n);
    ryxbm::censusSlideSums_NEON(costB.data(), vsumA.data() + c.n, vsumA.data(), c.n);
    EXPECT_EQ(costA, costB);
  }
#endif
}

TEST(CensusTwin, SlideMin16Agrees) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::mt19937 rng(13);
  for (int n = 8; n <= 128; n += 8) {
    for (int k = 0; k < 300; ++k) {
      SlideCase a = RandomSlide(rng, n);
      if (k % 10 == 0)  // any bits at all: both wrap modulo 2^16
        for (int i = 0; i < n; ++i) {
          a.cost[i] = static_cast<int16_t>(rng());
          a.add[i] = static_cast<uint16_t>(rng());
          a.sub[i] = static_cast<uint16_t>(rng());
        }
      // Copied before the first kernel runs, because each of them replaces the costs in its own
      // case.
      SlideCase b = a;
      const int16_t ma = ryxbm::censusSlideMin16_C(a.cost.data(), a.add.data(), a.sub.data(), n);
      const int16_t mb = ryxbm::censusSlideMin16_NEON(b.cost.data(), b.add.data(), b.sub.data(), n);
      ASSERT_EQ(a.cost, b.cost) << "n=" << n << " k=" << k;
      ASSERT_EQ(ma, mb) << "n=" << n << " k=" << k;
    }
  }
#endif
}

TEST(CensusTwin, BestIndex16Agrees) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::mt19937 rng(14);
  for (int n = 8; n <= 128; n += 8) {
    std::vector<int16_t> index(n);
    for (int i = 0; i < n; ++i) index[i] = static_cast<int16_t>(i);
    for (int k = 0; k < 2000; ++k) {
      // Alternates between costs up to 31752, the maximum of window 63, and costs up to the 16-bit
      // limit.
      const std::vector<int16_t> cost = RandomCosts(rng, n, k % 2 ? 8 * 63 * 63 : INT16_MAX);
      const int16_t m = *std::min_element(cost.begin(), cost.end());
      // Thresholds from the minimum itself to the 16-bit limit.
      const int16_t T = k % 5 == 0 ? int16_t{INT16_MAX}
                                   : ryxSatToI16(m + static_cast<int>(rng() % (k % 3 ? 60 : 5000)));
      ASSERT_EQ(ryxbm::censusBestIndex16_C(cost.data(), index.data(), n, m, T),
                ryxbm::censusBestIndex16_NEON(cost.data(), index.data(), n, m, T))
          << "n=" << n << " k=" << k << " T=" << T;
    }
  }
#endif
}

TEST(CensusTwin, BestIndexAgrees) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::mt19937 rng(12);
  for (int n : {8, 16, 24, 56}) {
    for (int k = 0; k < 3000; ++k) {
      std::vector<int32_t> cost(n);
      const int spread = 1 + static_cast<int>(rng() % 40);
      for (auto& v : cost) v = 200 + static_cast<int>(rng() % spread);
      // With 190 as the minimum the threshold stays below 200 for ratios up to 5, since 190 * 1.05
      // is 199.5, and nothing else competes. Larger ratios bring the other costs, which start at
      // 200, into reach, so both outcomes occur.
      if (k % 3 == 0) cost[rng() % n] = 190;  // a clear minimum somewhere
      const float factor = ryxbm::UniquenessFactor(static_cast<int>(rng() % 30));
      ASSERT_EQ(ryxbm::censusBestIndex_C(cost.data(), n, factor), ryxbm::censusBestIndex_NEON(cost.data(), n, factor))
          << "n=" << n << " k=" << k;
    }
  }
#endif
}

}  // namespace
