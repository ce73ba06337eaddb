/*
 * Checks an image resizer by running it on randomly filled or hand-made images and comparing the
 * bytes it writes. The expected values come from reference arithmetic in the tests, from a direct
 * call to one implementation, or from OpenCV when it is built in. Destination rows start as
 * sentinels, so a test can also tell which rows a call left alone. The expected results are 0 for
 * success, 3 for refused arguments, 4 for a format and mode that are not served, and 5 for a
 * failed allocation. Allocation failures are armed through global state that must be reset
 * straight after the call under test.
 */
#include "ryx_resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../ryxBase/tests/ryx_resize_testutil.h"
#include "ryx_mem.h"
#include "ryx_resizeTemplate.h"
#include "ryx_test_support.h"
#include "ryx_twin_test_local.h"

#if RYX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using rt::TImg;

// Holds when each row of the three planes still has its sentinel bytes. A plane with zero rows
// adds nothing to check.
bool Untouched(const TImg& im) {
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < im.rows[p]; ++r)
      if (!im.RowIsSentinel(p, r)) return false;
  return true;
}

// ---------------------------------------------------------------- entry
TEST(ResizeEntry, RefusalsAndTheirLogLines) {
  // The destination is 8 x 6, which makes 6 the largest row end the cases below may pass without
  // being refused.
  TImg s(9, 16, 12), d(9, 8, 6);
  s.Random(1);
  {
    ryxtest::LogCapture cap;
    // A null image is refused silently in both modes tried, unlike the malformed images and row
    // ranges further down, which log one line each.
    EXPECT_EQ(ryxResize(nullptr, d.k(), 2), 3);
    EXPECT_EQ(ryxResize(s.k(), nullptr, 5), 3);
    EXPECT_TRUE(cap.lines().empty());
  }
  // This copies only the image header. The plane pointers still lead to the pixels of s, and
  // zeroing the width here leaves s.im as it was.
  KImage bad = s.im;
  bad.width = 0;
  // Rows run from first up to but not including end. The refused ranges are empty (0 to 0, 4 to
  // 4), start below zero, or end beyond row 6. The number in the text tells which check fired:
  // 3386 for the source, 3387 for the destination, 3389 for the range.
  const struct {
    const KImage* src;
    KImage* dst;
    int first, end;
    const char* text;
  } cases[] = {
      {&bad, d.k(), 0, 6, "src/imgproc/ryx_resize 3386 ret=3\n"},
      {s.k(), &bad, 0, 6, "src/imgproc/ryx_resize 3387 ret=3\n"},
      {s.k(), d.k(), 0, 0, "src/imgproc/ryx_resize 3389 ret=3\n"},
      {s.k(), d.k(), 0, 7, "src/imgproc/ryx_resize 3389 ret=3\n"},
      {s.k(), d.k(), -1, 6, "src/imgproc/ryx_resize 3389 ret=3\n"},
      {s.k(), d.k(), 4, 4, "src/imgproc/ryx_resize 3389 ret=3\n"},
      {s.k(), d.k(), 0, 32761, "src/imgproc/ryx_resize 3389 ret=3\n"},
  };
  for (const auto& c : cases) {
    ryxtest::LogCapture cap;
    EXPECT_EQ(ryxResizeRows(c.src, c.dst, 2, c.first, c.end), 3) << c.text;
    ASSERT_EQ(cap.lines().size(), 1u) << c.text;
    EXPECT_EQ(cap.lines()[0].priority, 6);
    EXPECT_EQ(cap.lines()[0].tag, "LOG_DBG");
    EXPECT_EQ(cap.lines()[0].text, c.text);
    // The same text is expected on stdout as in the captured log entry, so a refusal is reported
    // twice.
    EXPECT_EQ(cap.stdoutText(), c.text);
  }
  EXPECT_TRUE(Untouched(d));
  EXPECT_EQ(ryxResizeDispatch(nullptr), 3);
  // The fields are source, destination, mode, first row and end row. Here the first row, 7, lies
  // past both the end and the height of 6.
  const StruResizeRequest beyond{s.k(), d.k(), 2, 7, 6};
  EXPECT_EQ(ryxResizeDispatch(&beyond), 3);
  const StruResizeRequest negativeEnd{s.k(), d.k(), 2, 0, -1};  // huge as unsigned
  EXPECT_EQ(ryxResizeDispatch(&negativeEnd), 3);
  EXPECT_TRUE(Untouched(d));
}

TEST(ResizeEntry, AreaModeRefusesOtherFormatsAndEmptyImages) {
  TImg s18(18, 16, 12), d18(18, 8, 6), g(9, 16, 12), gd(9, 8, 6);
  s18.Random(2);
  g.Random(3);
  // Mode 5 takes format 9 on both sides. The first call has format 18 on both, the second only as
  // its destination, and either is enough for a refusal.
  EXPECT_EQ(ryxResize(s18.k(), d18.k(), 5), 3);
  EXPECT_EQ(ryxResize(g.k(), d18.k(), 5), 3);
  EXPECT_TRUE(Untouched(d18));
  // Header copies again: noPlane keeps its size but has no pixels, and zero keeps its pixels but
  // has no rows.
  KImage noPlane = g.im, zero = gd.im;
  noPlane.data[0] = nullptr;
  zero.height = 0;
  EXPECT_EQ(ryxResize(&noPlane, gd.k(), 5), 3);
  EXPECT_EQ(ryxResize(g.k(), &zero, 5), 3);
  EXPECT_TRUE(Untouched(gd));
}

TEST(ResizeDispatch, TableOfFormatPairsAndModes) {
  struct Case {
    uint32_t sf, df;
    int mode, ret;
    // True where the call also prints "unsupported mode" to stdout. In this table those are pairs
    // of differing formats; a same-format case that returns 4 prints nothing.
    bool unsupported;
  };
  const Case cases[] = {
      {1, 1, 2, 0, false},      {1, 1, 3, 4, false},       {1, 1, 0, 0, false},      {2, 2, 3, 4, false},
      {2, 2, 4, 0, false},      {4, 4, 3, 4, false},       {6, 6, 2, 0, false},      {7, 7, 3, 4, false},
      {9, 9, 0, 0, false},      {9, 9, 1, 0, false},       {9, 9, 2, 0, false},      {9, 9, 3, 0, false},
      {9, 9, 4, 0, false},      {9, 9, 6, 0, false},       {17, 17, 0, 4, false},    {17, 17, 3, 0, false},
      {18, 18, 2, 0, false},    {18, 18, 4, 0, false},     {21, 21, 2, 0, false},    {21, 21, 3, 4, false},
      {22, 22, 3, 0, false},    {22, 22, 4, 0, false},     {23, 23, 3, 4, false},    {24, 24, 3, 0, false},
      {24, 24, 7, 0, false},    {38, 38, 2, 0, false},     {39, 39, 1, 0, false},    {52, 52, 3, 4, false},
      {53, 53, 2, 0, false},    {54, 54, 2, 0, false},     {55, 55, 3, 4, false},    {8193, 8193, 3, 4, false},
      {8194, 8194, 2, 0, false}, {25, 25, 2, 4, false},    {41, 41, 2, 4, false},    {9, 18, 2, 0, false},
      {9, 17, 4, 0, false},     {18, 9, 3, 3, false},      {17, 9, 2, 0, false},     {7, 1, 3, 0, false},
      {7, 1, 0, 0, false},      {7, 4, 2, 4, true},        {9, 22, 2, 4, true},      {17, 18, 2, 4, true},
      {1, 7, 2, 4, true},       {22, 24, 3, 4, true},
      // Every same-format row of the table in mode 2 and mode 3.
      {2, 2, 2, 0, false},      {4, 4, 2, 0, false},       {6, 6, 3, 4, false},      {7, 7, 2, 0, false},
      {17, 17, 2, 0, false},    {18, 18, 3, 0, false},     {22, 22, 2, 0, false},    {23, 23, 2, 0, false},
      {24, 24, 2, 0, false},    {38, 38, 3, 4, false},     {39, 39, 2, 0, false},    {39, 39, 3, 4, false},
      {52, 52, 2, 0, false},    {53, 53, 3, 4, false},     {54, 54, 3, 4, false},    {55, 55, 2, 0, false},
      {8193, 8193, 2, 0, false}, {8194, 8194, 3, 4, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.sf) + "->" + std::to_string(c.df) + " mode " + std::to_string(c.mode);
    TImg s(c.sf, 20, 12), d(c.df, 14, 6);
    s.Random(c.sf * 7 + c.mode);
    ryxtest::LogCapture cap;
    EXPECT_EQ(ryxResize(s.k(), d.k(), c.mode), c.ret) << what;
    // Even the cases that return 3 or 4 must leave the log empty here, so the printed text is the
    // only trace of an unsupported pair.
    EXPECT_TRUE(cap.lines().empty()) << what;
    EXPECT_EQ(cap.stdoutText(), c.unsupported ? "unsupported mode\n" : "") << what;
    // Only a result of 4 promises an untouched destination. The 18 to 9 case in mode 3 returns 3
    // after it has already written luma rows, so it is left out of this check.
    if (c.ret == 4) {
      EXPECT_TRUE(Untouched(d)) << what;
    }
    // One row is enough to show that something was written; the values themselves are checked in
    // the tests that follow.
    if (c.ret == 0) {
      EXPECT_FALSE(d.RowIsSentinel(0, 0)) << what;
    }
  }
}

TEST(ResizeDispatch, GrayAndTwoPlanePairsUsePlaneZeroOnly) {
  TImg g(9, 20, 12), nv(18, 14, 6), ref(9, 14, 6);
  g.Random(4);
  ASSERT_EQ(ryxResize(g.k(), nv.k(), 2), 0);
  ASSERT_EQ(ryxResize(g.k(), ref.k(), 2), 0);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(nv.RowBytes(0, r), ref.RowBytes(0, r));
  // A 14 x 6 image of format 18 has three rows in plane 1. They must keep their sentinels, because
  // a gray source has nothing to put there.
  for (int r = 0; r < 3; ++r) EXPECT_TRUE(nv.RowIsSentinel(1, r));

  TImg src18(18, 20, 12), gray(9, 14, 6), nearest(9, 14, 6);
  src18.Random(5);
  EXPECT_EQ(ryxResize(src18.k(), gray.k(), 3), 3);  // luma done, no chroma plane to write
  // Relabelling a header copy as format 9 makes the resizer read plane 0 of the same pixels as a
  // gray image. That gives the reference for the luma rows written before the call above returned
  // 3.
  KImage luma = src18.im;
  luma.format = 9;
  ASSERT_EQ(ryxResize(&luma, nearest.k(), 3), 0);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(gray.RowBytes(0, r), nearest.RowBytes(0, r));
}

TEST(ResizeDispatch, GrayModesChooseTheirImplementation) {
  TImg s(9, 23, 17);
  s.Random(6);
  TImg m2(9, 11, 9), m3(9, 11, 9), m4(9, 11, 9), direct3(9, 11, 9), direct4(9, 11, 9);
  ASSERT_EQ(ryxResize(s.k(), m2.k(), 2), 0);
  ASSERT_EQ(ryxResize(s.k(), m3.k(), 3), 0);
  ASSERT_EQ(ryxResize(s.k(), m4.k(), 4), 0);
  ASSERT_EQ(ryxResizeNearest(s.k(), direct3.k(), 0, 9), 0);
  ASSERT_EQ(ryxResizeBilinearQ12_u8(s.k(), direct4.k(), 0, 9), 0);
  EXPECT_EQ(m3.AllBytes(), direct3.AllBytes());
  EXPECT_EQ(m4.AllBytes(), direct4.AllBytes());
  // These two checks show that the chosen sizes and pixels tell the implementations apart. Without
  // them the equalities around them could hold even if the modes shared one kernel.
  EXPECT_NE(m2.AllBytes(), m3.AllBytes());
  EXPECT_NE(m2.AllBytes(), m4.AllBytes());
  // Modes without an implementation of their own for gray images must give the bytes of mode 2,
  // including a number as far out as 100.
  for (int mode : {0, 1, 6, 100}) {
    TImg o(9, 11, 9);
    ASSERT_EQ(ryxResize(s.k(), o.k(), mode), 0);
    EXPECT_EQ(o.AllBytes(), m2.AllBytes()) << mode;
  }
}

// ---------------------------------------------------------------- mode 4
int64_t Q12Ref(const TImg& s, int w, int h, int y, int x) {
  const int H = s.im.height;
  int x0, x1, wx;
  ryxResizeMapCoord(static_cast<float>(s.im.width) / w, x, s.im.width, &x0, &x1, &wx);
  // Rows are mapped with (H - 1) / h, not with the mapping used for columns. For 17 rows to 9 the
  // step is 16 / 9: row 1 lands at 1.778, so y0 is 1, y1 is 2 and wy is 0.778 * 4096 truncated to
  // 3185.
  const float r = static_cast<float>(H - 1) / static_cast<float>(h), p = r * y;
  // The upper limit matters when the source has one row: p is 0, and y1 would otherwise be row 1,
  // which does not exist.
  const int y0 = std::min(static_cast<int>(p), H - 1), y1 = std::min(static_cast<int>(p + 1.f), H - 1);
  const int wy = static_cast<int>(std::fabs(p - y0) * 4096.f);
  auto hor = [&](int row) {
    // The column weight comes in 256ths and is multiplied by 16, so that both axes work in
    // 4096ths. The sum is kept in 64 bits because 255 * 4096 * 4096 does not fit a signed 32-bit
    // integer.
    return static_cast<int64_t>(4096 - 16 * wx) * s.row(0, row)[x0] + static_cast<int64_t>(16 * wx) * s.row(0, row)[x1];
  };
  // The two 12-bit weights add up to 24 fraction bits, and the shift drops them without rounding.
  return std::min<int64_t>(255, ((4096 - wy) * hor(y0) + wy * hor(y1)) >> 24);
}

TEST(ResizeQ12, TwelveBitRowsWithScaledColumnWeights) {
  // The column weight of x = 1 is 64/256: a quarter of the way to 255.
  TImg a(9, 2, 1), b(9, 4, 1);
  a.row(0, 0)[0] = 0;
  a.row(0, 0)[1] = 255;
  ASSERT_EQ(ryxResize(a.k(), b.k(), 4), 0);
  // The scaled weight is 64 * 16 = 1024, and 255 * 1024 / 4096 is 63.75. Truncation gives 63 where
  // rounding would give 64.
  EXPECT_EQ(b.at<uint8_t>(0, 0, 1), 63);

  // The sizes cover a reduction, an enlargement and an unchanged width with fewer rows.
  for (auto sz : {std::array<int, 4>{23, 17, 11, 9}, std::array<int, 4>{30, 7, 61, 20}, {8, 8, 8, 5}}) {
    TImg s(9, sz[0], sz[1], 3), d(9, sz[2], sz[3], 1);
    s.Random(sz[0]);
    ASSERT_EQ(ryxResize(s.k(), d.k(), 4), 0);
    int bad = 0;
    for (int y = 0; y < sz[3]; ++y)
      for (int x = 0; x < sz[2]; ++x) bad += d.at<uint8_t>(0, y, x) != Q12Ref(s, sz[2], sz[3], y, x);
    EXPECT_EQ(bad, 0) << sz[0] << "x" << sz[1];
    EXPECT_TRUE(d.PaddingIntact());
  }
  // Odd row ranges redo the row before the last; the rows are the same.
  TImg s(9, 23, 17), whole(9, 11, 9), part(9, 11, 9);
  s.Random(7);
  ASSERT_EQ(ryxResizeBilinearQ12_u8(s.k(), whole.k(), 0, 9), 0);
  ASSERT_EQ(ryxResizeBilinearQ12_u8(s.k(), part.k(), 2, 7), 0);
  for (int y = 0; y < 9; ++y) {
    if (y >= 2 && y < 7) EXPECT_EQ(part.RowBytes(0, y), whole.RowBytes(0, y));
    else EXPECT_TRUE(part.RowIsSentinel(0, y));
  }
}

TEST(ResizeQ12, AllocationFailures) {
  // Source line numbers that the log reports for the first, second and third allocation. They have
  // to follow when code moves in the resizer.
  const int lines[] = {1488, 1507, 1508};
  for (int nth = 1; nth <= 3; ++nth) {
    TImg s(9, 23, 17), d(9, 11, 9);
    ryxtest::LogCapture cap;
    // The images and the log capture already exist at this point, so the count starts with the
    // allocations of the resize itself.
    ryxTestSetAllocFailure(nth);
    const int ret = ryxResize(s.k(), d.k(), 4);
    // The reset comes before the checks because a failing ASSERT leaves the test at once and would
    // otherwise leave the failure armed for later tests.
    ryxTestResetAllocFailure();
    EXPECT_EQ(ret, 5);
    ASSERT_EQ(cap.lines().size(), 1u);
    // rfind with position 0 tests for a prefix, so whatever follows "ptr=" is not compared.
    EXPECT_EQ(cap.lines()[0].text.rfind("src/imgproc/ryx_resize " + std::to_string(lines[nth - 1]) + " ptr=", 0), 0u);
    EXPECT_TRUE(Untouched(d));
  }
}

// ---------------------------------------------------------------- 7 -> 1
TEST(ResizeSwap, FourChannelsToThreeReversed) {
  // From a source of 7 rows, these heights give a single row, a reduction and an enlargement.
  for (int h : {1, 5, 8}) {
    TImg s(7, 13, 7, 4), d(1, 9, h, 5);
    s.Random(h);
    ASSERT_EQ(ryxResize(s.k(), d.k(), 2), 0);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 9; ++x)
        for (int k = 0; k < 3; ++k) {
          int y0, y1, wy, x0, x1, wx;
          ryxResizeMapCoord(7.f / h, y, 7, &y0, &y1, &wy);
          ryxResizeMapCoord(13.f / 9, x, 13, &x0, &x1, &wx);
          auto hor = [&](int r) {
            // Output channel k takes byte 2 - k of a four-byte pixel, which reverses the first
            // three bytes and never reads the fourth. With x0 = 2 and k = 0 the byte read is 4 * 2
            // + 2 = 10.
            return (256 - wx) * s.row(0, r)[4 * x0 + 2 - k] + wx * s.row(0, r)[4 * x1 + 2 - k];
          };
          // Both weights are in 256ths, so the product has 16 fraction bits, and adding 32768
          // rounds to nearest. Mode 4, by contrast, truncates.
          const int want = std::min(255, (hor(y0) * (256 - wy) + hor(y1) * wy + 32768) >> 16);
          bad += d.row(0, y)[3 * x + k] != want;
        }
    EXPECT_EQ(bad, 0) << h;
    EXPECT_TRUE(d.PaddingIntact());
  }
  const int lines[] = {426, 437, 438};
  for (int nth = 1; nth <= 3; ++nth) {
    TImg s(7, 13, 7), d(1, 9, 5);
    ryxtest::LogCapture cap;
    ryxTestSetAllocFailure(nth);
    const int ret = ryxResizeBilinearC4ToC3Swap_u8(s.k(), d.k(), 0, 5);
    ryxTestResetAllocFailure();
    EXPECT_EQ(ret, 5);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text.rfind("src/imgproc/ryx_resize " + std::to_string(lines[nth - 1]) + " ptr=", 0), 0u);
    EXPECT_TRUE(Untouched(d));
  }
}

// ---------------------------------------------------------------- area
std::vector<uint8_t> AreaOf(const std::vector<uint8_t>& px, int sw, int sh, int dw, int dh) {
  TImg s(9, sw, sh), d(9, dw, dh);
  // The input is packed with sw bytes to a row while the image has its own stride, so the rows are
  // copied one at a time.
  for (int r = 0; r < sh; ++r) std::memcpy(s.row(0, r), px.data() + r * sw, sw);
  // An ASSERT cannot be used here because it needs a function that returns void.
  EXPECT_EQ(ryxResize(s.k(), d.k(), 5), 0);
  std::vector<uint8_t> out;
  for (int r = 0; r < dh; ++r) {
    auto row = d.RowBytes(0, r);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

TEST(ResizeArea, HandFixtures) {
  // 2 x 2 blocks: (sum + 2) >> 2.
  std::vector<uint8_t> px(64, 0);
  // The sums are 7 and 5, so (7 + 2) >> 2 gives 2 and (5 + 2) >> 2 gives 1.
  const uint8_t b1[4] = {1, 2, 2, 2}, b2[4] = {1, 1, 1, 2};
  px[0] = b1[0], px[1] = b1[1], px[8] = b1[2], px[9] = b1[3];
  px[2] = b2[0], px[3] = b2[1], px[10] = b2[2], px[11] = b2[3];
  const auto out = AreaOf(px, 8, 8, 4, 4);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 1);
  // Fractional: weights 2/3 and 1/3 at scale 1.5.
  EXPECT_EQ(AreaOf({0, 30, 60, 90, 120, 150}, 6, 1, 4, 1), (std::vector<uint8_t>{10, 50, 100, 140}));
  // The sums are rounded half away from zero: 30 / 3 + 61 * 2 / 3 = 50 2/3 gives 51.
  EXPECT_EQ(AreaOf({0, 30, 61}, 3, 1, 2, 1), (std::vector<uint8_t>{10, 51}));
  // Enlargement: cell-aligned weights 2048 and 0 repeat every pixel.
  EXPECT_EQ(AreaOf({7, 200}, 2, 1, 4, 1), (std::vector<uint8_t>{7, 7, 200, 200}));
  EXPECT_EQ(AreaOf({7, 200, 33, 90}, 2, 2, 4, 4),
            (std::vector<uint8_t>{7, 7, 200, 200, 7, 7, 200, 200, 33, 33, 90, 90, 33, 33, 90, 90}));
  // Equal sizes copy.
  TImg s(9, 9, 5, 3), d(9, 9, 5, 1);
  s.Random(8);
  ASSERT_EQ(ryxResize(s.k(), d.k(), 5), 0);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(d.RowBytes(0, r), s.RowBytes(0, r));
}

TEST(ResizeArea, BoxMeansOfIntegralRatios) {
  const std::array<int, 4> sizes[] = {{74, 30, 37, 15}, {360, 270, 180, 135}, {9, 6, 3, 3}, {20, 9, 4, 9}, {36, 30, 4, 5}};
  for (const auto& z : sizes) {
    TImg s(9, z[0], z[1], 3), d(9, z[2], z[3], 1);
    s.Random(z[0] + z[1]);
    ASSERT_EQ(ryxResize(s.k(), d.k(), 5), 0);
    const int ix = z[0] / z[2], iy = z[1] / z[3];
    int bad = 0;
    for (int y = 0; y < z[3]; ++y)
      for (int x = 0; x < z[2]; ++x) {
        int sum = 0;
        for (int r = 0; r < iy; ++r)
          for (int c = 0; c < ix; ++c) sum += s.row(0, y * iy + r)[x * ix + c];
        // For areas that are not a power of two the reciprocal is itself rounded. The reference
        // therefore uses the same float product, as exact integer rounding could decide a tie
        // differently.
        const int want = ix * iy == 4 ? (sum + 2) >> 2 : static_cast<int>(std::lround(sum * (1.0f / (ix * iy))));
        bad += d.row(0, y)[x] != want;
      }
    EXPECT_EQ(bad, 0) << z[0] << "x" << z[1];
    EXPECT_TRUE(d.PaddingIntact());
  }
}

TEST(ResizeArea, FractionalRatiosAverageTheCoveredArea) {
  // Two of these sizes are whole along one axis only: 360 / 90 is 4 but 270 / 67 is not, and 10 /
  // 10 is 1 but 100 / 33 is not.
  const std::array<int, 4> sizes[] = {{37, 23, 29, 7}, {360, 270, 90, 67}, {100, 10, 33, 10}, {45, 45, 44, 13}};
  for (const auto& z : sizes) {
    TImg s(9, z[0], z[1], 3), d(9, z[2], z[3], 1);
    s.Random(z[0] * 3 + z[1]);
    ASSERT_EQ(ryxResize(s.k(), d.k(), 5), 0);
    // Exact area average in double precision.
    const double fx = static_cast<double>(z[0]) / z[2], fy = static_cast<double>(z[1]) / z[3];
    int worst = 0;
    for (int y = 0; y < z[3]; ++y)
      for (int x = 0; x < z[2]; ++x) {
        double acc = 0;
        for (int r = static_cast<int>(y * fy); r < z[1] && r < (y + 1) * fy; ++r) {
          // The weight is the length that source row r shares with the destination cell; columns
          // work the same way. With 37 columns to 29, cell 1 spans 1.276 to 2.552 and takes 0.724
          // of column 1 and 0.552 of column 2.
          const double wy = std::min<double>(r + 1, (y + 1) * fy) - std::max<double>(r, y * fy);
          for (int c = static_cast<int>(x * fx); c < z[0] && c < (x + 1) * fx; ++c) {
            const double wx = std::min<double>(c + 1, (x + 1) * fx) - std::max<double>(c, x * fx);
            acc += wx * wy * s.row(0, r)[c];
          }
        }
        const int want = static_cast<int>(std::lround(acc / (fx * fy)));
        worst = std::max(worst, std::abs(d.row(0, y)[x] - want));
      }
    // The reference sums in double precision, so a value next to a rounding boundary may fall one
    // level to either side.
    EXPECT_LE(worst, 1) << z[0] << "x" << z[1];
    EXPECT_TRUE(d.PaddingIntact());
  }
}

int64_t RoundAway(float v) { return std::lround(v); }

// Gives the source index s for destination position x, and the weights in 2048ths of s and s + 1.
// For 2 pixels to 3, x = 1 gives s = 0 and f = 2 - 1.5 = 0.5, hence 1024 and 1024; x = 0 gives f =
// -0.5, which becomes 0 and leaves pixel 0 alone.
void UpTap(int x, double scale, int sl, int dl, int& s, int& a0, int& a1) {
  s = static_cast<int>(x * scale);
  float f = static_cast<float>((x + 1) - (s + 1) * (static_cast<double>(dl) / sl));
  f = f <= 0 ? 0 : f - std::floor(f);
  // The weights are rounded separately. If f * 2048 ends in exactly one half, both round up and
  // their sum is 2049.
  a0 = static_cast<int>(RoundAway((1 - f) * 2048));
  a1 = static_cast<int>(RoundAway(f * 2048));
}

TEST(ResizeArea, EnlargementsFollowTheCellAlignedRule) {
  const std::array<int, 4> sizes[] = {{7, 5, 16, 11}, {5, 9, 5, 20}, {9, 4, 4, 9}, {13, 3, 40, 3}, {180, 135, 360, 270}};
  for (const auto& z : sizes) {
    const int sw = z[0], sh = z[1], dw = z[2], dh = z[3];
    TImg s(9, sw, sh, 2), d(9, dw, dh, 3);
    s.Random(sw * sh);
    ASSERT_EQ(ryxResize(s.k(), d.k(), 5), 0);
    // The scale is the reciprocal of the enlargement factor. Writing sw / dw instead could differ
    // in the last bit, and UpTap truncates x * scale to an index.
    const double sx = 1.0 / (static_cast<double>(dw) / sw), sy = 1.0 / (static_cast<double>(dh) / sh);
    // The first column whose right neighbour would lie outside the source. For 7 columns to 16 the
    // scale is 0.4375, so column 14 maps to 6.125 and columns 14 and 15 simply repeat the last
    // pixel.
    int firstSingle = dw;
    for (int x = 0; x < dw && firstSingle == dw; ++x)
      if (static_cast<int>(x * sx) + 1 >= sw) firstSingle = x;
    int bad = 0;
    for (int y = 0; y < dh; ++y) {
      int ys, b0, b1;
      UpTap(y, sy, sh, dh, ys, b0, b1);
      auto row = [&](int r) {
        // For the last source row, ys + 1 equals sh, so the lower row is clamped and the same row
        // is blended with itself.
        const uint8_t* p = s.row(0, std::min(std::max(r, 0), sh - 1));
        std::vector<int32_t> out(dw);
        for (int x = 0; x < dw; ++x) {
          int xs, a0, a1;
          UpTap(x, sx, sw, dw, xs, a0, a1);
          out[x] = x < firstSingle ? a0 * p[xs] + a1 * p[xs + 1] : p[sw - 1] * 2048;
        }
        return out;
      };
      const auto r0 = row(ys), r1 = row(ys + 1);
      for (int x = 0; x < dw; ++x) {
        // The shifts by 4, 16 and 2 remove the 22 fraction bits of the two weights, and each
        // product is truncated before the sum. A flat value of 200 with weights 2048 and 0 goes
        // 409600, 25600, 800, and (800 + 2) >> 2 is 200.
        const int want = (((b0 * (r0[x] >> 4)) >> 16) + ((b1 * (r1[x] >> 4)) >> 16) + 2) >> 2;
        bad += d.row(0, y)[x] != std::min(255, want);
      }
    }
    EXPECT_EQ(bad, 0) << sw << "x" << sh << "->" << dw << "x" << dh;
    EXPECT_TRUE(d.PaddingIntact());
  }
}

TEST(ResizeArea, RowRangesAndAllocationFailures) {
  // Each branch writes only the rows asked for.
  const std::array<int, 4> sizes[] = {{40, 30, 20, 15}, {37, 23, 29, 7}, {7, 5, 16, 11}, {9, 9, 3, 3}};
  for (const auto& z : sizes) {
    TImg s(9, z[0], z[1]), whole(9, z[2], z[3]), part(9, z[2], z[3]);
    s.Random(z[0]);
    ASSERT_EQ(ryxResizeArea_u8(s.k(), whole.k(), 0, z[3]), 0);
    ASSERT_EQ(ryxResizeArea_u8(s.k(), part.k(), 1, z[3] - 1), 0);
    for (int y = 0; y < z[3]; ++y) {
      // The range leaves out the first and last rows. For 9 x 9 to 3 x 3 only row 1 is asked for.
      if (y >= 1 && y < z[3] - 1) EXPECT_EQ(part.RowBytes(0, y), whole.RowBytes(0, y)) << z[0];
      else EXPECT_TRUE(part.RowIsSentinel(0, y)) << z[0];
    }
  }
  // Every block is obtained before anything is written; only the float rows log.
  const struct {
    std::array<int, 4> z;
    int nth;
    // Set only for the third allocation of the fractional reduction; the other failures return 5
    // and leave the log empty.
    bool logs;
  } fails[] = {{{40, 30, 20, 15}, 1, false}, {{37, 23, 29, 7}, 1, false}, {{37, 23, 29, 7}, 2, false},
               {{37, 23, 29, 7}, 3, true},   {{7, 5, 16, 11}, 1, false},  {{7, 5, 16, 11}, 2, false}};
  for (const auto& f : fails) {
    TImg s(9, f.z[0], f.z[1]), d(9, f.z[2], f.z[3]);
    ryxtest::LogCapture cap;
    ryxTestSetAllocFailure(f.nth);
    const int ret = ryxResize(s.k(), d.k(), 5);
    ryxTestResetAllocFailure();
    EXPECT_EQ(ret, 5) << f.z[0] << " " << f.nth;
    EXPECT_TRUE(Untouched(d));
    ASSERT_EQ(cap.lines().size(), f.logs ? 1u : 0u);
    if (f.logs) {
      EXPECT_EQ(cap.lines()[0].text.rfind("src/imgproc/ryx_resize 2666 ptr=", 0), 0u);
    }
  }
}

TEST(ResizeArea, TableEntries) {
  StruResizeAreaEntry t[12];
  // Each destination pixel covers 1.5 source pixels and so gets two entries. Pixel 1 covers 1.5 to
  // 3, which is half of source 1 and the whole of source 2, giving weights 1/3 and 2/3.
  ASSERT_EQ(ryxResizeAreaTable(6, 4, 1, t, 1.5), 8);
  const int src[8] = {0, 1, 1, 2, 3, 4, 4, 5}, dst[8] = {0, 0, 1, 1, 2, 2, 3, 3};
  const float w[8] = {2.f / 3, 1.f / 3, 1.f / 3, 2.f / 3, 2.f / 3, 1.f / 3, 1.f / 3, 2.f / 3};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(t[i].srcOffset, src[i]) << i;
    EXPECT_EQ(t[i].dstOffset, dst[i]) << i;
    EXPECT_FLOAT_EQ(t[i].weight, w[i]) << i;
  }
  ASSERT_EQ(ryxResizeAreaTable(6, 2, 3, t, 3.0), 6);  // three channels scale the offsets
  // Entry 3 is the first one for destination pixel 1. It starts at source pixel 3, so with three
  // channels the offsets are 9 and 3.
  EXPECT_EQ(t[3].srcOffset, 9);
  EXPECT_EQ(t[3].dstOffset, 3);
  EXPECT_FLOAT_EQ(t[3].weight, 1.f / 3);
}

TEST(ResizeAreaTwin, ScalarAndVectorAgreeBitForBit) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::mt19937 g(9);
  for (int n : ryxtest::TwinWidthsAnd({21})) {
    TImg s(9, 2 * n + 1, 6, 3);
    s.Random(n);
    std::vector<uint8_t> a(3 * n), b(3 * n);
    ryxResizeAreaBox2_u8_C(s.row(0, 0), s.im.stride[0], a.data(), n, n, 0, 3);
    ryxResizeAreaBox2_u8_NEON(s.row(0, 0), s.im.stride[0], b.data(), n, n, 0, 3);
    EXPECT_EQ(a, b) << n;
    std::vector<int32_t> r0(n), r1(n);
    for (int i = 0; i < n; ++i) {
      // The bound is 2049 rather than 2048 because a rounded pair of column weights can add up to
      // 2049.
      r0[i] = static_cast<int32_t>(g() % (255 * 2049));
      r1[i] = static_cast<int32_t>(g() % (255 * 2049));
    }
    for (auto bw : {std::array<int, 2>{2048, 0}, {1024, 1024}, {1365, 683}, {1, 2047}}) {
      std::vector<uint8_t> c(n), v(n);
      ryxResizeAreaUpRow_u8_C(r0.data(), r1.data(), bw[0], bw[1], c.data(), n);
      ryxResizeAreaUpRow_u8_NEON(r0.data(), r1.data(), bw[0], bw[1], v.data(), n);
      EXPECT_EQ(c, v) << n;
    }
    std::vector<float> acc(n), sc(n), sv(n);
    for (int i = 0; i < n; ++i) acc[i] = static_cast<float>(g() % 100000) / 391.f;
    // The order matters: the pass with add set works on the buffers left by the pass before it.
    for (bool add : {false, true}) {
      ryxResizeAreaAccum_C(sc.data(), acc.data(), 0.3719f, n, add);
      ryxResizeAreaAccum_NEON(sv.data(), acc.data(), 0.3719f, n, add);
      // The floats are compared exactly, so a version that fused the multiply and the add could
      // fail by its last bit.
      EXPECT_EQ(sc, sv) << n;
    }
    std::vector<float> vals(n);
    // The values run from -75 to 224.5 in steps of one half, so they cover rounding ties and
    // negative input.
    for (int i = 0; i < n; ++i) vals[i] = static_cast<float>(static_cast<int>(g() % 600) - 150) * 0.5f;
    // Both versions must turn a NaN into the same byte; which byte that is stays unchecked.
    vals[0] = std::nanf("");
    std::vector<uint8_t> c(n), v(n);
    ryxResizeAreaStore_C(vals.data(), c.data(), n);
    ryxResizeAreaStore_NEON(vals.data(), v.data(), n);
    EXPECT_EQ(c, v) << n;
  }
#endif
}

// ---------------------------------------------------------------- task wrapper
TEST(ResizeTask, GrayTaskMatchesTheEntry) {
  EXPECT_EQ(resizeBilinearGray_out(nullptr), 3);
  TImg s(9, 37, 21, 5), ref(9, 19, 13);
  s.Random(10);
  ASSERT_EQ(ryxResize(s.k(), ref.k(), 2), 0);
  std::vector<uint8_t> packed(19 * 13);
  // The task names the source height before its width, but the destination width before its
  // height. The destination is packed, with 19 bytes to a row.
  StruResizeGrayTask task{21, 37, s.im.stride[0], s.row(0, 0), packed.data(), 19, 13};
  ASSERT_EQ(resizeBilinearGray_out(&task), 0);
  for (int r = 0; r < 13; ++r)
    EXPECT_EQ(std::vector<uint8_t>(packed.begin() + r * 19, packed.begin() + r * 19 + 19), ref.RowBytes(0, r));
  // A null pixel pointer gets as far as the source image check and logs 3386, the line a source of
  // zero width also produces.
  StruResizeGrayTask empty{21, 37, s.im.stride[0], nullptr, packed.data(), 19, 13};
  ryxtest::LogCapture cap;
  EXPECT_EQ(resizeBilinearGray_out(&empty), 3);
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0].text, "src/imgproc/ryx_resize 3386 ret=3\n");
}

TEST(ResizeExports, OnlyTheTaskWrapperIsExported) {
  EXPECT_TRUE(ryxtest::IsExported("resizeBilinearGray_out"));
  // Internal names are checked one by one, so a new internal function is covered only once it is
  // added here.
  for (const char* name : {"ryxResize", "ryxResizeRows", "ryxResizeDispatch", "ryxResizeArea_u8", "ryxImageCopy",
                           "ryxImageCopyRows", "ryxResizeBilinear_u8", "ryxResizeNearest", "ryxResizeYuv420sp_u8",
                           "ryxResizeHalf_u8"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

// ---------------------------------------------------------------- OpenCV
#if RYX_HAVE_OPENCV
cv::Mat AsMat(TImg& im) { return cv::Mat(im.im.height, im.im.width, CV_8UC1, im.row(0, 0), im.im.stride[0]); }

// Largest absolute difference between two matrices of equal size and type. absdiff avoids the
// wrap-around or clipping of a plain 8-bit subtraction.
int MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double m = 0;
  cv::minMaxLoc(diff, nullptr, &m);
  return static_cast<int>(m);
}

// The library's 8-bit weights are truncated and its x2 kernel nests rounded
// averages, so values may differ by up to two levels; the exact 1/2 agrees
// exactly. The x2 kernel copies the first and last column of its pair rows
// without a vertical blend, so only the interior columns are compared.
TEST(ResizeOpenCv, BilinearAndAreaAgreeWithinTwoLevels) {
  cv::setNumThreads(0);  // OpenCV's own worker threads are not under test here
  const std::array<int, 4> work[] = {{360, 270, 90, 67}, {360, 270, 180, 135}, {480, 204, 120, 51},
                                     {180, 135, 360, 270}, {432, 200, 216, 100}, {420, 236, 105, 59},
                                     {272, 272, 77, 45}};
  for (const auto& z : work) {
    const std::string what = std::to_string(z[0]) + "x" + std::to_string(z[1]) + "->" + std::to_string(z[2]) + "x" +
                             std::to_string(z[3]);
    TImg s(9, z[0], z[1]), d(9, z[2], z[3]), a(9, z[2], z[3]);
    s.Random(z[0] + z[2]);
    // Smooth content: random pixels blurred, so that both sides interpolate.
    cv::Mat sm = AsMat(s);
    // The matrix is a view of the pixels of s, and the blur keeps its size and type, so the result
    // lands in s itself. Both resizers then read the same smoothed image.
    cv::GaussianBlur(sm.clone(), sm, cv::Size(5, 5), 1.5);
    ASSERT_EQ(ryxResize(s.k(), d.k(), 2), 0);
    cv::Mat ref;
    cv::resize(sm, ref, cv::Size(z[2], z[3]), 0, 0, cv::INTER_LINEAR);
    const bool exactHalf = z[0] == 2 * z[2] && z[1] == 2 * z[3];
    // For 180 columns to 360 this keeps columns 1 to 358; the other sizes are compared in full.
    const cv::Rect inner = z[2] == 2 * z[0] ? cv::Rect(1, 0, z[2] - 2, z[3]) : cv::Rect(0, 0, z[2], z[3]);
    EXPECT_LE(MaxDiff(AsMat(d)(inner), ref(inner)), exactHalf ? 0 : 2) << what;
    // Area mode is compared only where the width shrinks, because its enlargement follows the
    // cell-aligned rule tested above.
    if (z[2] < z[0]) {
      ASSERT_EQ(ryxResize(s.k(), a.k(), 5), 0);
      cv::resize(sm, ref, cv::Size(z[2], z[3]), 0, 0, cv::INTER_AREA);
      EXPECT_LE(MaxDiff(AsMat(a), ref), exactHalf ? 0 : 2) << "area " << what;
    }
  }
}
#endif

}  // namespace
