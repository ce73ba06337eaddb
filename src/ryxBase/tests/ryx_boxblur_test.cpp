// The 8-bit box blur against an oracle built from an integral image of the
// edge-replicated source and OpenCV's box filter, and every kernel (8-bit,
// unsigned and signed 16-bit) scalar against NEON. The 16-bit entry point is
// tested with the image processing code (ryx_boxblurV1_test.cpp).
#include "ryx_boxblur.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ryx_boxblur_testutil.h"
#include "ryx_image.h"
#include "ryx_mem.h"
#include "ryx_test_support.h"
#include "ryx_twin_test.h"

namespace {

using namespace boxblurtest;

// The reciprocal is floor(2^31 / (2r + 1)^2): 2^31 / 9 = 238609294.2 gives 238609294. The
// one-pixel cases sit on both sides of a rounding step: 4 * 238609294 + 2^30 = 2028179000 stays
// below 2^31 and gives 0, while a sum of 5 gives 2266788294 and so 1. 13 and 14 do the same
// between 1 and 2.
TEST(BoxBlur, RoundingOfSmallWindowSums) {
  EXPECT_EQ(238609294u, ryxBoxBlurReciprocal(1));
  EXPECT_EQ(85899345u, ryxBoxBlurReciprocal(2));
  EXPECT_EQ(4869577u, ryxBoxBlurReciprocal(10));
  ExpectOnePixelMeans(ryxBoxBlurRows, {{9, 4, 0}, {9, 5, 1}, {9, 13, 1}, {9, 14, 2}});
}

// The reciprocal is rounded down, so a constant's scaled sum lands slightly below the constant;
// the added half must bring it back. Radius 10 with 255 has the largest sum here, 441 * 255 =
// 112455.
TEST(BoxBlur, ConstantImagesKeepTheirValue) {
  ExpectConstantsKept(ryxBoxBlurRows, {{9, 0, 1}, {9, 77, 1}, {9, 77, 2}, {9, 255, 10}});
}

// At 33 x 36 with r = 16 the window is exactly as wide as the image, so all columns but the middle
// one read replicated edges.
TEST(BoxBlur, MatchesOracleAcrossSizesAndRadii) {
  ExpectOracleMeans(ryxBoxBlurRows, {{9, 32, 24, 1}, {9, 33, 25, 2}, {9, 37, 40, 5}, {9, 45, 31, 10},
                                     {9, 33, 36, 16}, {9, 360, 270, 2}, {9, 61, 29, 3}});
}

// A band must still read source rows outside itself: with r = 3, row 13 averages rows 10 to 16.
// Replicating at the band's own edge instead would make it differ from the whole image.
TEST(BoxBlur, BandsGiveTheWholeImageRowsAndTouchNothingElse) { ExpectBandsMatchWholeImage(ryxBoxBlurRows, {9u}); }

// Status 3 stands for unusable arguments, 4 for an image, band or radius outside the supported
// sizes.
TEST(BoxBlur, StatusTable8Bit) {
  Plane g = MakePlane(9, 40, 30, 1), d = MakePlane(9, 40, 30, 2);
  Plane narrow = MakePlane(9, 31, 30, 1), narrowD = MakePlane(9, 31, 30, 1);
  Plane low = MakePlane(9, 40, 23, 1), lowD = MakePlane(9, 40, 23, 1);
  Plane u16 = MakePlane(24, 40, 30, 1), other = MakePlane(9, 40, 29, 1);
  Plane tall = MakePlane(9, 40, 100, 1), tallD = MakePlane(9, 40, 100, 2);
  // A band needs more than 2r + 1 rows: r = 2 refuses 5 and takes 6. On 40 columns, r = 20 needs
  // 41 and is refused, r = 19 needs 39 and passes. The last case breaks two rules at once, and its
  // 4 fixes which check comes first.
  const StatusCase cases[] = {
      {"r = 0", &g.im, &d.im, 0, 0, 30, 3},
      {"same plane", &g.im, &g.im, 1, 0, 30, 3},
      {"width 31", &narrow.im, &narrowD.im, 1, 0, 30, 4},
      {"height 23", &low.im, &lowD.im, 1, 0, 23, 4},
      {"band of exactly 2r + 1 rows", &g.im, &d.im, 2, 10, 15, 4},
      {"band of 2r + 2 rows", &g.im, &d.im, 2, 10, 16, 0},
      {"2r + 1 wider than the image", &tall.im, &tallD.im, 20, 0, 100, 4},
      {"2r + 1 as wide as the image", &tall.im, &tallD.im, 19, 0, 100, 0},
      {"destination of another code", &g.im, &u16.im, 1, 0, 30, 3},
      {"different heights", &g.im, &other.im, 1, 0, 29, 3},
      {"small size checked before the code", &narrow.im, &u16.im, 1, 0, 30, 4},
  };
  for (const StatusCase& c : cases) EXPECT_EQ(c.status, ryxBoxBlurRows(c.src, c.dst, c.r, c.y0, c.y1)) << c.what;
  EXPECT_EQ(3, ryxBoxBlur(&g.im, &g.im, 2));

  // A stride of 39 cannot hold a row of 40 one-byte pixels.
  Plane bad = MakePlane(9, 40, 30, 1);
  bad.im.stride[0] = 39;
  // The capture starts after the table, so it holds just the six refusals that follow, one line
  // each.
  ryxtest::LogCapture cap;
  EXPECT_EQ(3, ryxBoxBlurRows(&bad.im, &d.im, 1, 0, 30));
  EXPECT_EQ(3, ryxBoxBlurRows(&g.im, &bad.im, 1, 0, 30));
  EXPECT_EQ(3, ryxBoxBlurRows(&g.im, &d.im, 1, 0, 31));   // beyond the destination
  EXPECT_EQ(3, ryxBoxBlurRows(&g.im, &d.im, 1, -1, 20));  // negative start
  EXPECT_EQ(3, ryxBoxBlurRows(&g.im, &d.im, 1, 9, 9));    // empty band
  EXPECT_EQ(3, ryxBoxBlur(nullptr, &d.im, 1));
  const auto& lines = cap.lines();
  ASSERT_EQ(6u, lines.size());
  std::vector<std::string> texts;
  for (const auto& l : lines) {
    EXPECT_EQ(6, l.priority);
    EXPECT_EQ("LOG_DBG", l.tag);
    texts.push_back(l.text);
  }
  const std::string p = "src/ryxBase/ryx_boxblur ";
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  ASSERT_EQ(0u, texts[0].rfind(p, 0));
  EXPECT_EQ(texts[0], texts[5]);                // source check
  EXPECT_NE(texts[0], texts[1]);                // destination check
  EXPECT_NE(texts[1], texts[2]);                // row-range check
  EXPECT_EQ(texts[2], texts[3]);
  EXPECT_EQ(texts[2], texts[4]);
  for (const auto& t : texts) EXPECT_EQ(" ret=3\n", t.substr(t.size() - 7));
  std::string all;
  for (const auto& t : texts) all += t;
  // The same texts must also reach standard output, in the same order and without the tag.
  EXPECT_EQ(all, cap.stdoutText());
}

TEST(BoxBlur, RadiusLimitsOfTheSampleRange) {
  // 2901^2 * 255 < 2^31 <= 2903^2 * 255.
  Plane big = Constant(9, 2903, 2904, 255), bigD = MakePlane(9, 2903, 2904, 1, 0);
  // The height of 2904 is one more than the window of 2903, so neither the row count nor the width
  // refuses this call; the possible window sum does.
  EXPECT_EQ(4, ryxBoxBlurRows(&big.im, &bigD.im, 1451, 0, 2904));
  // Narrowing the header leaves the stride alone, so the rows stay where they are and the window
  // of 2901 just fits the width.
  big.im.width = 2901;
  bigD.im.width = 2901;
  ASSERT_EQ(0, ryxBoxBlurRows(&big.im, &bigD.im, 1450, 0, 2904));
  // Here the reciprocal is as coarse as 255, from 2^31 / 8415801 = 255.17. The full sum 2146029255
  // times 255, plus 2^30, shifted down by 31 is 255.3, which still truncates to 255.
  for (int y : {0, 1451, 2903})
    for (int x : {0, 1000, 2900}) EXPECT_EQ(255, bigD.get(x, y)) << x << "," << y;
}

TEST(BoxBlur, AccumulatorAllocationFailure) {
  ExpectAccumulatorFailure(9, "src/ryxBase/ryx_boxblur ",
                           [](const Plane& s, Plane& d) { return ryxBoxBlur(&s.im, &d.im, 2); });
}

// The log texts name the check that refused the call by fixed numbers.
TEST(BoxBlur, LogLinesAreFixedTexts) {
  Plane g = MakePlane(9, 40, 30, 1), d = MakePlane(9, 40, 30, 2), bad = MakePlane(9, 40, 30, 1);
  bad.im.stride[0] = 39;
  // How %p prints a null pointer depends on the C library, so the expected text is made at run
  // time.
  char nullText[32];
  std::snprintf(nullText, sizeof nullText, "%p", static_cast<void*>(nullptr));
  ryxtest::LogCapture cap;
  EXPECT_EQ(3, ryxBoxBlurRows(&bad.im, &d.im, 1, 0, 30));
  EXPECT_EQ(3, ryxBoxBlurRows(&g.im, &bad.im, 1, 0, 30));
  EXPECT_EQ(3, ryxBoxBlurRows(&g.im, &d.im, 1, 0, 31));
  ryxTestSetAllocFailure(1);
  EXPECT_EQ(5, ryxBoxBlur(&g.im, &d.im, 2));
  ryxTestResetAllocFailure();
  cap.Stop();
  // Four calls give five lines, since the failed allocation logs the pointer and then the status.
  const std::vector<std::string> want = {"src/ryxBase/ryx_boxblur 218 ret=3\n", "src/ryxBase/ryx_boxblur 219 ret=3\n",
                                         "src/ryxBase/ryx_boxblur 223 ret=3\n",
                                         "src/ryxBase/ryx_boxblur 152 ptr=" + std::string(nullText) + "\n",
                                         "src/ryxBase/ryx_boxblur 153 ret=5\n"};
  ASSERT_EQ(want.size(), cap.lines().size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], cap.lines()[i].text);
}

#if RYX_HAVE_OPENCV
TEST(OpenCvReference, WindowSumsAndMeansAgree) { ExpectOpenCvWindowMeans(ryxBoxBlurRows, {9u}); }

// Window areas are odd, so a mean is never exactly halfway and the rounding rule for ties cannot
// matter. At r = 12 a mean stays at least 1/1250 away from a half, far more than the truncated
// reciprocal can shift it, so the results must be equal.
TEST(OpenCvReference, BlurAgreesPerRadius) {
  for (int r = 1; r <= 12; ++r) {
    Plane s = MakePlane(9, 360, 270, 40 + r);
    Plane d = MakePlane(9, 360, 270, 1);
    ASSERT_EQ(0, ryxBoxBlur(&s.im, &d.im, r));
    cv::Mat ref;
    // The border mode has to be given, because OpenCV's default reflects the edge instead of
    // repeating it.
    cv::blur(View(s), ref, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    EXPECT_EQ(0, cv::norm(ref, View(d), cv::NORM_INF)) << "r=" << r;
  }
}
#endif

// Small sizes around the lane width and the tails, then the depth sizes.
const ryxtest::DepthSize kTwinSizes[] = {{32, 24}, {33, 25}, {39, 26}, {45, 30}, {61, 29}};

TEST(BoxBlurTwin, RowSumsAgree) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  for (int w : ryxtest::kTwinWidths)
    for (int r : {1, 2, 3, 4, 7, 10}) {
      // The kernels are called directly, so widths below the 32 that the entry point asks for, and
      // windows wider than the row, are covered too.
      const std::vector<uint8_t> a = ryxtest::RandomBytes(w, w * 10 + r), b = ryxtest::RandomBytes(w, w + r);
      const int len = ryxBoxBlurAccLen(w, r);
      // Both accumulators start from the same nonzero value and are compared in full, so a tail
      // element that one twin updates and the other leaves shows up.
      std::vector<uint32_t> c(len, 0xFFFF0000u), v(len, 0xFFFF0000u);
      ryxBoxBlurAddRow_u8_C(c.data(), a.data(), w, r);
      ryxBoxBlurAddRow_u8_NEON(v.data(), a.data(), w, r);
      ryxBoxBlurSlideRow_u8_C(c.data(), b.data(), a.data(), w, r);
      ryxBoxBlurSlideRow_u8_NEON(v.data(), b.data(), a.data(), w, r);
      EXPECT_EQ(c, v) << "w=" << w << " r=" << r;
    }
#endif
}

TEST(BoxBlurTwin, KernelsAgree) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::vector<ryxtest::DepthSize> sizes(std::begin(kTwinSizes), std::end(kTwinSizes));
  sizes.insert(sizes.end(), std::begin(ryxtest::kDepthSizes), std::end(ryxtest::kDepthSizes));
  for (const auto& sz : sizes)
    for (int r : {1, 2, 5, 11}) {
      // Leaving out the first and last row shows whether a twin writes outside its band.
      const int w = sz.w, h = sz.h, y0 = 1, y1 = h - 1;
      // The accumulator is shared by all calls for a size and radius and not cleared in between,
      // so a kernel must not depend on what it finds there.
      std::vector<uint32_t> acc(ryxBoxBlurAccLen(w, r));
      for (uint32_t fmt : {9u, 24u, 22u}) {
        // Both destinations come from one seed. Padding and the rows outside the band therefore
        // start equal, and the comparison of the whole buffers covers them as well.
        Plane s = MakePlane(fmt, w, h, w * h + r + fmt), a = MakePlane(fmt, w, h, 1), b = MakePlane(fmt, w, h, 1);
        if (fmt == 9) {
          ryxBoxBlurKernel_u8_C(acc.data(), s.bytes(0), w, h, s.im.stride[0], a.bytes(0), a.im.stride[0], y0,
                                y1, r);
          ryxBoxBlurKernel_u8_NEON(acc.data(), s.bytes(0), w, h, s.im.stride[0], b.bytes(0), b.im.stride[0], y0,
                                   y1, r);
        } else if (fmt == 24) {
          const auto* sp = reinterpret_cast<const uint16_t*>(s.bytes(0));
          ryxBoxBlurKernel_u16_C(acc.data(), sp, w, h, s.im.stride[0], reinterpret_cast<uint16_t*>(a.bytes(0)),
                                 a.im.stride[0], y0, y1, r);
          ryxBoxBlurKernel_u16_NEON(acc.data(), sp, w, h, s.im.stride[0], reinterpret_cast<uint16_t*>(b.bytes(0)),
                                    b.im.stride[0], y0, y1, r);
        } else {
          const auto* sp = reinterpret_cast<const int16_t*>(s.bytes(0));
          ryxBoxBlurKernel_s16_C(acc.data(), sp, w, h, s.im.stride[0], reinterpret_cast<int16_t*>(a.bytes(0)),
                                 a.im.stride[0], y0, y1, r);
          ryxBoxBlurKernel_s16_NEON(acc.data(), sp, w, h, s.im.stride[0], reinterpret_cast<int16_t*>(b.bytes(0)),
                                    b.im.stride[0], y0, y1, r);
        }
        EXPECT_EQ(a.Bytes(0), b.Bytes(0)) << fmt << " " << w << "x" << h << " r=" << r;
      }
    }
#endif
}

}  // namespace
