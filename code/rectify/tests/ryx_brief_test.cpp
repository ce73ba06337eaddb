/*
 * Checks binary descriptors and their matching, the judgement of rectified point pairs and the
 * drawing of match points. Most tests compare the library's output with an oracle written out here
 * from the rules, on images and points with fixed seeds, so runs repeat. Others make a chosen
 * allocation fail and check the status, the log text and that the caller's list is unchanged.
 * Lists often start with a marker entry, which shows whether a call appended, cleared or left them
 * alone.
 */
#include "ryx_brief.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ryx_mem.h"
#include "ryx_test_support.h"

namespace {

// ---- test table ------------------------------------------------------------

TEST(BriefTable, LoadedBeforeMainAsSignedOffsets) {
  // 64 tests of two points with two offsets each make 256 entries. They are read here without any
  // setup call, so the table has to be filled before main.
  ASSERT_EQ(256u, tests_LUT.size());
  // Test 0 compares a point with itself; the offsets are signed bytes.
  EXPECT_EQ(tests_LUT[0], tests_LUT[2]);
  EXPECT_EQ(tests_LUT[1], tests_LUT[3]);
  EXPECT_EQ(-14, tests_LUT[4]);
  EXPECT_EQ(12, tests_LUT[255]);
  int negatives = 0;
  for (int8_t v : tests_LUT) {
    EXPECT_LE(std::abs(int{v}), 14);
    negatives += v < 0;
  }
  // Both directions must be well represented among the offsets, not just a few negative ones.
  EXPECT_GT(negatives, 100);
}

// ---- descriptors -------------------------------------------------------------

struct Image {
  int w, h;
  std::vector<uint8_t> px;
  // One entry per pixel, without an extra zero row or column.
  std::vector<int> integral;
};

// The integral buffer is sized before Integral fills it. The check is an EXPECT because the ASSERT
// macros cannot be used in a function that returns a value.
Image RandomImage(int w, int h, uint32_t seed) {
  Image im{w, h, ryxtest::RandomBytes(static_cast<size_t>(w) * h, seed), std::vector<int>(static_cast<size_t>(w) * h)};
  EXPECT_EQ(0, Integral(im.px.data(), w, h, w, im.integral.data()));
  return im;
}

// Oracle from the pixels: each test compares the 2x2 pixel sums at its two
// points, each coordinate clamped to [1, W-2] x [1, H-2].
std::bitset<64> OracleDescriptor(const Image& im, int x, int y) {
  auto sum = [&](int px, int py) {
    // The upper limit is W - 2 because the sum also reads px + 1. In a 61 wide image, x = 60 with
    // offset 12 gives 72, is clamped to 59, and reads columns 59 and 60.
    px = std::min(std::max(px, 1), im.w - 2);
    py = std::min(std::max(py, 1), im.h - 2);
    return im.px[py * im.w + px] + im.px[py * im.w + px + 1] + im.px[(py + 1) * im.w + px] +
           im.px[(py + 1) * im.w + px + 1];
  };
  std::bitset<64> d;
  for (int i = 0; i < 64; ++i) {
    const int8_t* t = &tests_LUT[4 * i];
    // The comparison is strict, so equal sums give a 0 bit.
    d[i] = sum(x + t[0], y + t[1]) > sum(x + t[2], y + t[3]);
  }
  return d;
}

// Only keypoint 0 carries the image pointer and size. It points into im, so im must outlive the
// list, and xy must not be empty.
std::vector<MyKeypoint> Keypoints(Image& im, const std::vector<std::pair<int, int>>& xy) {
  std::vector<MyKeypoint> k;
  for (auto [x, y] : xy) k.push_back({x, y, nullptr, 0, 0});
  k[0].image = im.px.data();
  k[0].width = im.w;
  k[0].height = im.h;
  return k;
}

TEST(Brief, DescriptorsMatchThePixelSumOracle) {
  Image im = RandomImage(61, 47, 5u);
  // Besides an inner point these are corners, points near the borders and one outside the image,
  // (-5, 70), so each side of the clamp is exercised.
  std::vector<std::pair<int, int>> xy = {{30, 23}, {0, 0}, {60, 46}, {1, 45}, {59, 1}, {14, 14}, {13, 33}, {-5, 70}};
  std::mt19937 rng(9);
  while (xy.size() < 60) xy.emplace_back(static_cast<int>(rng() % 61), static_cast<int>(rng() % 47));
  std::vector<MyKeypoint> kp = Keypoints(im, xy);
  RYXBRIEF brief;
  ASSERT_EQ(0, brief.init());
  std::vector<std::bitset<64>> d;
  ASSERT_EQ(0, brief.getBRIEF(kp, d, im.integral.data()));
  ASSERT_EQ(xy.size(), d.size());
  int ones = 0;
  for (size_t i = 0; i < xy.size(); ++i) {
    EXPECT_EQ(OracleDescriptor(im, xy[i].first, xy[i].second), d[i]) << i;
    // Test 0 compares a point with itself, and a sum is never greater than itself.
    EXPECT_FALSE(d[i][0]) << i;
    ones += static_cast<int>(d[i].count());
  }
  // Guards against an oracle and a descriptor that agree only because nearly all bits are 0.
  EXPECT_GT(ones, static_cast<int>(xy.size()) * 20) << "random pixels set many bits";
}

// The integral image may wrap in 32 bits on a large bright image; the 2x2
// sums still come out right.
TEST(Brief, WrappedIntegralGivesTheSameBits) {
  Image im = RandomImage(64, 40, 6u);
  // The same constant is added to each entry, and unsigned arithmetic lets it wrap. A box sum adds
  // two corners and subtracts two, so the constant cancels modulo 2^32.
  std::vector<int> shifted(im.integral.size());
  for (size_t i = 0; i < shifted.size(); ++i)
    shifted[i] = static_cast<int>(static_cast<uint32_t>(im.integral[i]) + 0x7ffffff0u);
  std::vector<std::pair<int, int>> xy;
  for (int i = 0; i < 25; ++i) xy.emplace_back(2 + 2 * i, 5 + i);
  std::vector<MyKeypoint> kp = Keypoints(im, xy);
  // init is not called here: getBRIEF is expected to work without its buffers.
  RYXBRIEF brief;
  std::vector<std::bitset<64>> a, b;
  ASSERT_EQ(0, brief.getBRIEF(kp, a, im.integral.data()));
  ASSERT_EQ(0, brief.getBRIEF(kp, b, shifted.data()));
  EXPECT_EQ(a, b);
}

TEST(Brief, RefusedInputsLeaveTheListUnchanged) {
  Image im = RandomImage(40, 40, 7u);
  std::vector<std::pair<int, int>> xy(20, {20, 20});
  // A marker entry: after a refusal it must be the only one, after a success it must still come
  // first.
  const std::vector<std::bitset<64>> before = {std::bitset<64>(0xabcdefull)};
  RYXBRIEF brief;
  struct Case {
    const char* name;
    size_t count;
    bool nullIntegral, nullImage;
    int width;
    int want;
  };
  // The limit lies between 20 and 21 keypoints. The other refusals use 21, so that the count
  // cannot be what causes them.
  for (const Case& c :
       {Case{"20 keypoints", 20, false, false, 40, 3}, Case{"21 keypoints", 21, false, false, 40, 0},
        Case{"no integral image", 21, true, false, 40, 3}, Case{"no image on keypoint 0", 21, false, true, 40, 3},
        Case{"keypoint 0 two pixels wide", 21, false, false, 2, 3}}) {
    SCOPED_TRACE(c.name);
    std::vector<MyKeypoint> kp = Keypoints(im, std::vector<std::pair<int, int>>(c.count, {20, 20}));
    if (c.nullImage) kp[0].image = nullptr;
    kp[0].width = c.width;
    std::vector<std::bitset<64>> d = before;
    EXPECT_EQ(c.want, brief.getBRIEF(kp, d, c.nullIntegral ? nullptr : im.integral.data()));
    // An accepted call appends, giving 1 + 21 = 22 entries.
    EXPECT_EQ(c.want == 0 ? 1 + c.count : 1u, d.size());
    EXPECT_EQ(before[0], d[0]);
  }
}

TEST(Brief, ReserveFailureIsReported) {
  Image im = RandomImage(40, 40, 8u);
  std::vector<MyKeypoint> kp = Keypoints(im, std::vector<std::pair<int, int>>(21, {20, 20}));
  RYXBRIEF brief;
  std::vector<std::bitset<64>> d;
  ryxtest::LogCapture log;
  // The first allocation after this call fails. The hook is reset right after getBRIEF so that the
  // checks below run with normal allocation.
  ryxTestSetAllocFailure(1);
  const int st = brief.getBRIEF(kp, d, im.integral.data());
  ryxTestResetAllocFailure();
  EXPECT_EQ(5, st);
  EXPECT_TRUE(d.empty());
  ASSERT_EQ(1u, log.lines().size());
  EXPECT_EQ("res size reserve failed in getBRIEF().\n", log.lines()[0].text);
  EXPECT_EQ(6, log.lines()[0].priority);
  EXPECT_EQ("res size reserve failed in getBRIEF().\n", log.stdoutText());  // through puts
}

TEST(Brief, InitFailuresAreLoggedWithTheirLine) {
  // Line numbers expected in the log, in the order of init's five allocations: when the third
  // fails, 104 is expected.
  const int lines[] = {100, 102, 104, 106, 108};
  for (int nth = 1; nth <= 5; ++nth) {
    RYXBRIEF brief;
    ryxtest::LogCapture log;
    ryxTestSetAllocFailure(nth);
    const int st = brief.init();
    ryxTestResetAllocFailure();
    EXPECT_EQ(5, st);
    ASSERT_EQ(1u, log.lines().size()) << nth;
    char want[96];
    std::snprintf(want, sizeof want, "code/rectify/src/ryx_brief %d ptr=%p\n", lines[nth - 1], nullptr);
    EXPECT_EQ(want, log.lines()[0].text);
    EXPECT_EQ(want, log.stdoutText());
    // What was allocated stays with the object until it is destroyed.
    EXPECT_EQ(nth > 1, brief.m_pTests != nullptr);
  }
  RYXBRIEF brief;
  ASSERT_EQ(0, brief.init());
  ASSERT_EQ(0, brief.init());  // a second init releases the first buffers
  EXPECT_EQ(0, brief.uninit());
  EXPECT_EQ(nullptr, brief.m_pWork);
}

TEST(Brief, RotatedTestsStayWithinAPixelOfTheExactRotation) {
  RYXBRIEF brief;
  // Must return without touching the missing buffers; the test would crash here otherwise.
  brief.rotateTests_my(0.5f, true);  // before init: nothing to rotate
  ASSERT_EQ(0, brief.init());
  const double angle = 0.7;
  brief.rotateTests_my(static_cast<float>(angle), true);
  brief.rotateTests_my(static_cast<float>(angle), true);  // from the copy again: not cumulative
  // The 256 offsets are 128 points, each rotated on its own.
  for (int p = 0; p < 128; ++p) {
    const double dx = tests_LUT[2 * p], dy = tests_LUT[2 * p + 1];
    const double a = static_cast<float>(angle);
    const double rx = std::cos(a) * dx - std::sin(a) * dy, ry = std::sin(a) * dx + std::cos(a) * dy;
    EXPECT_LT(std::fabs(brief.m_pTests[2 * p] - rx), 1.0) << p;
    EXPECT_LT(std::fabs(brief.m_pTests[2 * p + 1] - ry), 1.0) << p;
    // Truncation toward zero: the magnitude never grows.
    EXPECT_LE(std::abs(brief.m_pTests[2 * p]), std::ceil(std::fabs(rx)));
    // The copy has to keep the table's values, since each rotation with true starts from it.
    EXPECT_EQ(tests_LUT[2 * p], brief.m_pTestsCopy[2 * p]);
  }
  // In place, a half turn twice comes back within truncation of the start.
  const std::vector<int8_t> start(brief.m_pTests, brief.m_pTests + 256);
  // Each turn truncates and can lose up to one unit, so two turns may lose two: 5 can become -4
  // and then 3.
  brief.rotateTests_my(static_cast<float>(M_PI), false);
  brief.rotateTests_my(static_cast<float>(M_PI), false);
  for (int i = 0; i < 256; ++i) EXPECT_LE(std::abs(brief.m_pTests[i] - start[i]), 2) << i;
}

// ---- matching --------------------------------------------------------------

std::bitset<64> Bits(int count, int offset = 0) {
  std::bitset<64> b;
  for (int i = 0; i < count; ++i) b.set(static_cast<size_t>((offset + i) % 64));
  return b;
}

// Point i belongs to descriptor i, so the two lists must keep the same length; Add extends both.
struct Side {
  std::vector<Ipoint> points;
  std::vector<std::bitset<64>> desc;
  void Add(float x, float y, std::bitset<64> d) {
    points.push_back({x, y, 0});
    desc.push_back(d);
  }
};

// The image arguments are null and zero: matching here rests on points and descriptors alone.
int Match2(Side& L, Side& R, int gate, std::vector<Match>& m) {
  return matchLeftRight_chg(nullptr, nullptr, 0, 0, L.desc, R.desc, gate, L.points, R.points, m);
}

// Each case: left and right points with descriptors, and the pairs expected.
TEST(BriefMatch, Rules) {
  struct Case {
    const char* name;
    Side L, R;
    int gate;
    std::vector<std::pair<int, int>> want;  // (left, right)
  };
  std::vector<Case> cases;
  {
    Case c{"a tie goes to the lower index", {}, {}, 10, {{0, 1}}};
    c.L.Add(50, 50, Bits(0));
    c.R.Add(50, 50, Bits(9));      // 9 bits away
    c.R.Add(51, 50, Bits(3));      // 3 bits away
    c.R.Add(50, 51, Bits(3, 10));  // 3 bits away too, higher index
    cases.push_back(c);
  }
  {
    // The coordinate distances are 2 and 1, well under the gate, so only the bit count decides.
    Case c{"a Hamming distance of 19 is accepted, 20 is not", {}, {}, 10, {{0, 0}}};
    c.L.Add(10, 10, Bits(0));
    c.R.Add(12, 10, Bits(19));
    c.L.Add(100, 100, Bits(0));
    c.R.Add(100, 101, Bits(20));
    cases.push_back(c);
  }
  {
    // Coordinate differences are truncated toward zero, not rounded or floored.
    Case c{"a spatial distance equal to the gate excludes", {}, {}, 10, {{1, 1}, {2, 2}}};
    // In single precision 10.9f - 0.9f rounds to exactly 10, so truncation leaves it at the gate
    // and not below it.
    c.L.Add(10.9f, 10.5f, Bits(0));
    c.R.Add(0.9f, 10.5f, Bits(0));  // 10 + 0: excluded
    c.L.Add(40, 40, Bits(0));
    c.R.Add(30.5f, 40, Bits(0));  // trunc(9.5) = 9
    c.L.Add(100, 100, Bits(0));
    c.R.Add(109.75f, 100, Bits(0));  // |trunc(-9.75)| = 9
    cases.push_back(c);
  }
  {
    // The right point is 5 bits from left 0 and 1 bit from left 1. It chooses left 1, and left 0
    // has no second choice.
    Case c{"a left point whose partner prefers another left point gets nothing", {}, {}, 20, {{1, 0}}};
    c.L.Add(10, 10, Bits(5));
    c.L.Add(12, 10, Bits(1));
    c.R.Add(11, 10, Bits(0));
    cases.push_back(c);
  }
  {
    Case c{"no candidate within the gate", {}, {}, 5, {}};
    c.L.Add(10, 10, Bits(0));
    c.R.Add(20, 10, Bits(0));
    cases.push_back(c);
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Match> m = {{-1, -2, -3, -4}};
    ASSERT_EQ(0, Match2(c.L, c.R, c.gate, m));
    ASSERT_EQ(1 + c.want.size(), m.size());
    EXPECT_EQ(-1.0f, m[0].xL);  // appended, never cleared
    // Checking by position also fixes the order: matches follow the left index.
    for (size_t k = 0; k < c.want.size(); ++k) {
      const Ipoint& l = c.L.points[c.want[k].first];
      const Ipoint& r = c.R.points[c.want[k].second];
      EXPECT_EQ(l.x, m[1 + k].xL);
      EXPECT_EQ(l.y, m[1 + k].yL);
      EXPECT_EQ(r.x, m[1 + k].xR);
      EXPECT_EQ(r.y, m[1 + k].yR);
    }
  }
}

// Brute force from the rules, on many points with random descriptors.
TEST(BriefMatch, AgreesWithABruteForceOracle) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(0, 200);
  Side L, R;
  std::vector<std::bitset<64>> base;
  for (int i = 0; i < 170; ++i) {
    std::bitset<64> d(static_cast<unsigned long long>(rng()) << 32 | rng());
    base.push_back(d);
    L.Add(u(rng), u(rng), d);
  }
  for (int j = 0; j < 160; ++j) {
    // Each right point is a left descriptor with up to 23 random flips, moved by less than about 5
    // in each axis. Some therefore exceed the limit of 19 bits and must stay unmatched.
    const int src = static_cast<int>(rng() % 170);
    std::bitset<64> d = base[src];
    for (int f = static_cast<int>(rng() % 24); f > 0; --f) d.flip(rng() % 64);
    R.Add(L.points[src].x + u(rng) / 20 - 5, L.points[src].y + u(rng) / 20 - 5, d);
  }
  const int gate = 12;
  // Each coordinate difference is truncated before its absolute value is taken, and the two are
  // then added.
  auto D = [&](int i, int j) {
    return std::abs(static_cast<int>(L.points[i].x - R.points[j].x)) +
           std::abs(static_cast<int>(L.points[i].y - R.points[j].y));
  };
  auto best = [&](int self, bool left) {
    // 65 is more than 64 bits can differ by, so the first candidate inside the gate is always
    // taken. If there is none, bh stays 65 and the result is -1. The strict comparison below
    // leaves ties to the lower index.
    int b = -1, bh = 65;
    const int n = left ? 160 : 170;
    for (int o = 0; o < n; ++o) {
      const int i = left ? self : o, j = left ? o : self;
      if (D(i, j) >= gate) continue;
      const int h = static_cast<int>((L.desc[i] ^ R.desc[j]).count());
      if (h < bh) {
        bh = h;
        b = o;
      }
    }
    return bh <= 19 ? b : -1;
  };
  std::vector<Match> want;
  for (int i = 0; i < 170; ++i) {
    const int j = best(i, true);
    // A pair counts only if each side is the other's best choice.
    if (j >= 0 && best(j, false) == i) want.push_back({L.points[i].x, L.points[i].y, R.points[j].x, R.points[j].y});
  }
  // Without this the comparison could pass on a fixture that produces hardly any matches.
  ASSERT_GT(want.size(), 50u) << "fixture: many true pairs";
  std::vector<Match> got;
  ASSERT_EQ(0, Match2(L, R, gate, got));
  ASSERT_EQ(want.size(), got.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(want[k].xL, got[k].xL) << k;
    EXPECT_EQ(want[k].xR, got[k].xR) << k;
    EXPECT_EQ(want[k].yR, got[k].yR) << k;
  }
}

TEST(BriefMatch, FailuresLeaveTheMatchesUnchanged) {
  Side L, R;
  for (int i = 0; i < 4; ++i) L.Add(10.0f * i, 0, Bits(i));
  for (int i = 0; i < 3; ++i) R.Add(10.0f * i, 1, Bits(i));
  const std::vector<Match> before = {{1, 2, 3, 4}};
  auto same = [&](const std::vector<Match>& m) { return m.size() == 1 && m[0].xL == 1 && m[0].yR == 4; };
  {
    SCOPED_TRACE("length mismatch");
    std::vector<Match> m = before;
    Side bad = L;
    // One descriptor fewer than points on the left side.
    bad.desc.pop_back();
    EXPECT_EQ(3, Match2(bad, R, 20, m));
    EXPECT_TRUE(same(m));
  }
  // The first five allocations log a line number, 465 to 469, when they fail. The sixth fails
  // without a log line but with the same status.
  for (int nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    std::vector<Match> m = before;
    ryxtest::LogCapture log;
    ryxTestSetAllocFailure(nth);
    const int st = Match2(L, R, 20, m);
    ryxTestResetAllocFailure();
    EXPECT_EQ(5, st);
    EXPECT_TRUE(same(m));
    if (nth <= 5) {
      char want[96];
      std::snprintf(want, sizeof want, "code/rectify/src/ryx_extract_corners %d ptr=%p\n", 464 + nth, nullptr);
      ASSERT_EQ(1u, log.lines().size());
      EXPECT_EQ(want, log.lines()[0].text);
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side ? "empty right side" : "empty left side");
    Side empty;
    std::vector<Match> m = before;
    ryxtest::LogCapture log;
    EXPECT_EQ(5, side ? Match2(L, empty, 20, m) : Match2(empty, R, 20, m));
    EXPECT_TRUE(same(m));
  }
  // The same input succeeds once nothing fails. Left 3 is nearest in bits to right 2, which
  // prefers left 2, so three pairs join the marker entry to make 4.
  std::vector<Match> m = before;
  EXPECT_EQ(0, Match2(L, R, 20, m));
  EXPECT_EQ(4u, m.size());
}

TEST(BriefExports, NamesAreExportedAndInternalsHidden) {
  // The first list must be visible from outside the library, the second must not.
  for (const char* name : {"initTestsLUT", "matchLeftRight_chg", "RYXBRIEF::init", "RYXBRIEF::uninit",
                           "RYXBRIEF::getBRIEF", "RYXBRIEF::rotateTests_my", "RYXBRIEF::RYXBRIEF"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  for (const char* name : {"tests_LUT", "ryxMalloc"}) EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace

namespace {

// Two matches on row 0 that the auxiliary homography's vertical shift t
// moves off by t, and one far outlier: the inliers are the first two, whose
// raw error is 0, so the judged gain is exactly t.
std::vector<Match> ShiftFixture() { return {{10, 0, 14, 0}, {50, 0, 55, 0}, {90, 0, 96, -100}}; }

}  // namespace

TEST(RectifyPointPairs, JudgesTheGainOfTheRectifiedErrorAgainstFourTenths) {
  struct Case {
    float shift;
    int want;
  };
  // 0.4f lies slightly above 0.4 in double precision, so it is refused.
  const Case cases[] = {{0.39f, 1}, {0.4f, 0}, {0.75f, 0}, {0.0f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    std::vector<Match> matches = ShiftFixture();
    ryxRectifBase::Homography HL, HR;
    // Only the right side is shifted, so a pair level in the raw points ends up off by exactly
    // c.shift.
    HR.setTrans(0, c.shift);
    // rawTight starts with a stale entry to show that the call replaces its content.
    std::vector<Match> rectified, rawInliers, rectInliers, rectOutliers, rawTight = {{1, 2, 3, 4}};
    float otherMin = 0, otherMax = 0, meanA = 0, meanRect = 0, twoStdB = 0;
    EXPECT_EQ(RectifyPointPairs(360, 270, matches, HL, HR, 0, rectified, rawInliers, rectInliers, rectOutliers,
                                rawTight, otherMin, otherMax, meanA, meanRect, twoStdB),
              c.want);
    ASSERT_EQ(rectified.size(), 3u);
    EXPECT_EQ(rectified[0].yR, c.shift);
    ASSERT_EQ(rawInliers.size(), 2u);
    EXPECT_EQ(rawInliers[1].xR, 55.0f);
    ASSERT_EQ(rectOutliers.size(), 1u);
    EXPECT_EQ(rectOutliers[0].xL, 90.0f);
    EXPECT_EQ(meanRect, c.shift);
    // The raw vertical errors are 0, 0 and 100, so the mean over all three is 100 / 3.
    EXPECT_NEAR(meanA, 100.0f / 3, 1e-4);
    // The stale entry of rawTight is gone; the tight inliers are added.
    for (const Match& m : rawTight) EXPECT_NE(m.xL, 1.0f);
  }
  // Nothing to judge: the raw mean is not finite, so the pair is refused.
  std::vector<Match> none, a, b, c2, d, e;
  float f1, f2, f3, f4, f5;
  ryxRectifBase::Homography HL, HR;
  EXPECT_EQ(RectifyPointPairs(360, 270, none, HL, HR, 0, a, b, c2, d, e, f1, f2, f3, f4, f5), 0);
}

TEST(DrawMatchPoints, SquaresOfTheChosenPointClippedToTheImage) {
  Ryx_rectifyParasPreview_in params;
  std::memset(&params, 0, sizeof params);
  const float nan = std::nanf("");
  // The second point touches the left edge when the left side is drawn and the lower right corner
  // (399, 99) when the right side is. The third has a NaN or a huge coordinate and must draw
  // nothing.
  std::vector<Match> matches = {{10.7f, 20.2f, 300, 5}, {0.5f, 1, 399, 99}, {nan, 1e20f, nan, nan}};
  struct Case {
    int width, minCount, useRight;
  };
  // In the fourth case minCount equals the number of matches, which is not enough to draw, and in
  // the last the width is negative. Both expect an untouched image.
  const Case cases[] = {{400, 2, 0}, {400, 2, 1}, {100, 0, 0}, {400, 3, 0}, {-400, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.minCount) + " " + std::to_string(c.useRight));
    const int w = std::abs(c.width), h = 100;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h, 0), want(img.size(), 0);
    // Half the side of a square: 2 for width 400, and at least 1 for narrow images, where the
    // squares are 2 x 2.
    const int half = w >= 200 ? w / 200 : 1;
    if (static_cast<int>(matches.size()) > c.minCount && c.width > 0)
      for (const Match& m : matches) {
        const float fx = c.useRight ? m.xR : m.xL, fy = c.useRight ? m.yR : m.yL;
        // The oracle skips these before the int casts below, which would be undefined for them.
        if (!std::isfinite(fx) || !std::isfinite(fy) || std::fabs(fy) > 1e9f) continue;
        const int x = static_cast<int>(fx), y = static_cast<int>(fy);
        for (int r = 0; r < h; ++r)
          for (int col = 0; col < w; ++col)
            if (col >= x - half && col < x + half && r >= y - half && r < y + half) want[r * w + col] = 255;
      }
    draw_match_points(matches, params, img.data(), c.width, h, c.minCount, c.useRight);
    EXPECT_EQ(img, want);
  }
  // A width of 400 draws 4 x 4 squares: columns 8..11 and rows 18..21 for (10.7, 20.2).
  std::vector<uint8_t> img(400 * 100, 0);
  draw_match_points(matches, params, img.data(), 400, 100, 0, 0);
  // The first two checks are opposite corners of the square; the next two lie one row below it and
  // one column to its right.
  EXPECT_EQ(img[18 * 400 + 8], 255);
  EXPECT_EQ(img[21 * 400 + 11], 255);
  EXPECT_EQ(img[22 * 400 + 11], 0);
  EXPECT_EQ(img[21 * 400 + 12], 0);
}
