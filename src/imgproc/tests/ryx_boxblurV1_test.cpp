// The 16-bit box blur (unsigned and signed) against an oracle built from an
// integral image of the edge-replicated source and OpenCV's box filter; gray
// handed on to the 8-bit blur.
#include "ryx_boxblurV1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../ryxBase/tests/ryx_boxblur_testutil.h"
#include "ryx_boxblur.h"
#include "ryx_mem.h"
#include "ryx_test_support.h"

namespace {

using namespace boxblurtest;

TEST(BoxBlurV1, RoundingOfSmallWindowSums) {
  ExpectOnePixelMeans(ryxBoxBlurV1Rows, {{24, 13, 1}, {24, 14, 2}, {22, 13, 1}, {22, 14, 2}, {22, -4, 0},
                                         {22, -5, -1}, {22, -13, -1}, {22, -14, -2}});
}

TEST(BoxBlurV1, ConstantImagesKeepTheirValue) {
  // Q is truncated, so at the largest signed windows the mean of -32768 comes
  // out as -32767; the radii here stay clear of that.
  ExpectConstantsKept(ryxBoxBlurV1Rows, {{24, 65535, 1}, {24, 65535, 90}, {24, 1234, 7}, {22, -32768, 20},
                                         {22, 32767, 20}, {22, -1, 3}, {22, 32767, 1}});
}

TEST(BoxBlurV1, MatchesOracleAcrossTypesSizesAndRadii) {
  ExpectOracleMeans(ryxBoxBlurV1Rows, {{24, 32, 24, 1}, {24, 39, 27, 4}, {24, 183, 185, 90}, {24, 420, 236, 2},
                                       {22, 35, 26, 1}, {22, 47, 30, 9}, {22, 257, 259, 127}, {22, 272, 272, 10}});
}

// Prefix sums of wide, bright 16-bit rows pass 2^32 many times over; only the
// window differences must come out right.
TEST(BoxBlurV1, WrappingPrefixSumsStillGiveExactMeans) {
  Plane s = MakePlane(24, 1500, 190, 7);
  for (int y = 0; y < 190; ++y)
    for (int x = 0; x < 1500; ++x) s.set(x, y, 60000 + (s.get(x, y) % 5536));
  Plane d = MakePlane(24, 1500, 190, 8);
  ASSERT_EQ(0, ryxBoxBlurV1Rows(&s.im, &d.im, 90, 0, 190));
  EXPECT_TRUE(RowsMatchOracle(s, d, 90, 0, 190));

  Plane n = MakePlane(22, 1500, 260, 9);
  for (int y = 0; y < 260; ++y)
    for (int x = 0; x < 1500; ++x) n.set(x, y, -32768 + (n.get(x, y) & 1023) * (y % 3 == 0 ? 63 : 1));
  Plane nd = MakePlane(22, 1500, 260, 10);
  ASSERT_EQ(0, ryxBoxBlurV1Rows(&n.im, &nd.im, 127, 0, 260));
  EXPECT_TRUE(RowsMatchOracle(n, nd, 127, 0, 260));
}

TEST(BoxBlurV1, BandsGiveTheWholeImageRowsAndTouchNothingElse) {
  ExpectBandsMatchWholeImage(ryxBoxBlurV1Rows, {24u, 22u});
}

TEST(BoxBlurV1, PassesGrayToThe8BitBlur) {
  Plane s = MakePlane(9, 50, 40, 21);
  Plane a = MakePlane(9, 50, 40, 22), b = MakePlane(9, 50, 40, 22);
  ASSERT_EQ(0, ryxBoxBlurRows(&s.im, &a.im, 4, 5, 30));
  ASSERT_EQ(0, ryxBoxBlurV1Rows(&s.im, &b.im, 4, 5, 30));
  EXPECT_EQ(a.Bytes(0), b.Bytes(0));
  EXPECT_TRUE(RowsMatchOracle(s, a, 4, 5, 30));
}

TEST(BoxBlurV1, StatusTable) {
  Plane u = MakePlane(24, 40, 30, 1), ud = MakePlane(24, 40, 30, 2), s = MakePlane(22, 40, 30, 3);
  Plane sd = MakePlane(22, 40, 30, 4), g = MakePlane(9, 40, 30, 5), u21 = MakePlane(24, 40, 30, 6);
  u21.im.format = 21;  // 4 bytes per pixel would be needed: the stride fails the validity test
  Plane s32 = MakePlane(23, 40, 30, 6, 80);  // code 23 has 4 bytes a pixel: a stride of 160 fits
  Plane s32d = s32;
  const StatusCase cases[] = {
      {"null source", nullptr, &ud.im, 1, 0, 30, 3},
      {"null destination", &u.im, nullptr, 1, 0, 30, 3},
      {"r = 0", &u.im, &ud.im, 0, 0, 30, 3},
      {"same plane", &u.im, &u.im, 1, 0, 30, 3},
      {"unsigned into signed", &u.im, &sd.im, 1, 0, 30, 3},
      {"signed into unsigned", &s.im, &ud.im, 1, 0, 30, 3},
      {"gray into 16-bit", &g.im, &ud.im, 1, 0, 30, 3},
      {"code 23", &s32.im, &s32d.im, 1, 0, 30, 3},
      {"band of exactly 2r + 1 rows", &u.im, &ud.im, 1, 0, 3, 4},
      {"unsigned ok", &u.im, &ud.im, 1, 0, 30, 0},
      {"signed ok", &s.im, &sd.im, 1, 2, 30, 0},
  };
  for (const StatusCase& c : cases) EXPECT_EQ(c.status, ryxBoxBlurV1Rows(c.src, c.dst, c.r, c.y0, c.y1)) << c.what;

  ryxtest::LogCapture cap;
  EXPECT_EQ(3, ryxBoxBlurV1Rows(&u21.im, &ud.im, 1, 0, 30));
  EXPECT_EQ(3, ryxBoxBlurV1Rows(&u.im, &u21.im, 1, 0, 30));
  EXPECT_EQ(3, ryxBoxBlurV1Rows(&u.im, &ud.im, 1, 0, 31));
  const auto& lines = cap.lines();
  ASSERT_EQ(3u, lines.size());
  for (const auto& l : lines) EXPECT_EQ(0u, l.text.rfind("src/imgproc/ryx_boxblurV1 ", 0)) << l.text;
  EXPECT_NE(lines[0].text, lines[1].text);
  EXPECT_NE(lines[1].text, lines[2].text);
  EXPECT_NE(lines[0].text, lines[2].text);
}

TEST(BoxBlurV1, RadiusLimitsOfTheSampleRanges) {
  struct Case {
    uint32_t fmt;
    int r, status;
  };
  // (2r+1)^2 * max must stay below 2^31: 181 and 255 are the largest unsigned
  // and signed 16-bit windows.
  const Case cases[] = {{24, 90, 0}, {24, 91, 4}, {22, 127, 0}, {22, 128, 4}};
  for (const Case& c : cases) {
    const int n = 2 * c.r + 1;
    Plane s = MakePlane(c.fmt, n, n + 1, 3), d = MakePlane(c.fmt, n, n + 1, 4);
    EXPECT_EQ(c.status, ryxBoxBlurV1Rows(&s.im, &d.im, c.r, 0, n + 1)) << c.fmt << " r=" << c.r;
  }
}

TEST(BoxBlurV1, AccumulatorAllocationFailure) {
  ExpectAccumulatorFailure(24, "src/imgproc/ryx_boxblurV1 ",
                           [](const Plane& s, Plane& d) { return ryxBoxBlurV1Rows(&s.im, &d.im, 2, 0, 30); });
}

#if RYX_HAVE_OPENCV
TEST(OpenCvReference, WindowSumsAndMeansAgree) { ExpectOpenCvWindowMeans(ryxBoxBlurV1Rows, {24u, 22u}); }
#endif

}  // namespace
