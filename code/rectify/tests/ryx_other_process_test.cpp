/*
 * Checks helpers that turn and shrink image planes, mostly against slow reference versions written
 * here from the rule itself. Land tells where a pixel goes under an orientation, and AreaMean and
 * FixedPointMean compute the mean of a source block. The two-job shrink is compared with the
 * one-job form, both with the job pool and with thread creation made to fail. Many destinations
 * are filled with a marker first, so that pixels left alone and refused calls can be told from
 * written results.
 */
#include "ryx_other_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "ryx_jobpool.h"
#include "ryx_test_support.h"

namespace {

using Plane = std::vector<uint8_t>;

// w is the row stride in elements, which for padded sources is larger than the image width.
uint8_t At(const Plane& p, int w, int x, int y) { return p[static_cast<size_t>(y) * w + x]; }

// ---- flips, transposition and the orientation step ----------------------------

// Where source pixel (x, y) of a w x h plane lands for each orientation, and
// the reported size.
struct Turned {
  int w, h, x, y;
};
Turned Land(int orientation, int w, int h, int x, int y) {
  switch (orientation) {
    case 1:
      // Mirrored left to right, with the size kept.
      return {w, h, w - 1 - x, y};
    case 2:
      // A quarter turn counter-clockwise. In the 4 x 2 plane the top right pixel (3, 0) lands at
      // (0, 0), and (0, 1) at (1, 3).
      return {h, w, y, w - 1 - x};
    case 3:
      // A plain transposition: in a 4 x 2 plane (3, 0) goes to (0, 3).
      return {h, w, y, x};
    default:
      return {w, h, x, y};
  }
}

TEST(RotationImg, QuarterTurnOfTheFourByTwoPlane) {
  Plane a = {1, 2, 3, 4, 5, 6, 7, 8};
  Plane b = {11, 12, 13, 14, 15, 16, 17, 18};
  // The filler does not occur in either plane, so a scratch byte left in a result would show.
  Plane scratch(8, 0xEE);
  int ow = -1, oh = -1;
  ASSERT_EQ(0, rotation_img(a.data(), b.data(), scratch.data(), 4, 2, ow, oh, 2));
  EXPECT_EQ(2, ow);
  EXPECT_EQ(4, oh);
  EXPECT_EQ((Plane{4, 8, 3, 7, 2, 6, 1, 5}), a);
  EXPECT_EQ((Plane{14, 18, 13, 17, 12, 16, 11, 15}), b);
}

// Every orientation against the landing rule, on sizes that include single
// rows and columns (a read outside shows under the address sanitizer).
TEST(RotationImg, EveryOrientationMovesPixelsWhereTheyBelong) {
  const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {5, 3}, {8, 8}, {13, 6}};
  for (const auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    const Plane srcA = ryxtest::RandomBytes(static_cast<size_t>(w) * h, 7u * w + h);
    const Plane srcB = ryxtest::RandomBytes(static_cast<size_t>(w) * h, 9u * w + h);
    for (int o = 0; o <= 3; ++o) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " orientation " << o);
      Plane a = srcA, b = srcB;
      // Exactly w * h bytes and not initialised, so the call can count on neither more room nor
      // known contents.
      std::unique_ptr<uint8_t[]> scratch(new uint8_t[static_cast<size_t>(w) * h]);
      int ow = -1, oh = -1;
      ASSERT_EQ(0, rotation_img(a.data(), b.data(), scratch.get(), w, h, ow, oh, o));
      // The size is the same for all pixels, so (0, 0) serves to fetch it.
      const Turned size = Land(o, w, h, 0, 0);
      ASSERT_EQ(size.w, ow);
      ASSERT_EQ(size.h, oh);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const Turned t = Land(o, w, h, x, y);
          ASSERT_EQ(At(srcA, w, x, y), At(a, ow, t.x, t.y)) << x << "," << y;
          ASSERT_EQ(At(srcB, w, x, y), At(b, ow, t.x, t.y)) << x << "," << y;
        }
    }
  }
}

TEST(RotationImg, UnknownOrientationChangesNothing) {
  Plane a = {1, 2, 3, 4, 5, 6}, b = a;
  Plane scratch(6);
  for (int o : {4, -1, 90}) {
    // An unknown orientation returns 0 without writing the size, so a caller has to set ow and oh
    // beforehand. rotation_img_msg differs: for -1 and 4 it does report the unturned size.
    int ow = -7, oh = -7;
    EXPECT_EQ(0, rotation_img(a.data(), b.data(), scratch.data(), 3, 2, ow, oh, o));
    EXPECT_EQ(-7, ow);
    EXPECT_EQ(-7, oh);
    EXPECT_EQ((Plane{1, 2, 3, 4, 5, 6}), a);
    EXPECT_EQ(a, b);
  }
}

TEST(RotationImg, RefusesMissingPlanesSizesAndScratch) {
  Plane a(12, 1), b(12, 2), s(12);
  struct Case {
    uint8_t *a, *b, *s;
    int w, h, o;
  } cases[] = {
      {nullptr, b.data(), s.data(), 4, 3, 0},   {a.data(), nullptr, s.data(), 4, 3, 1},
      {a.data(), b.data(), s.data(), 0, 3, 0},  {a.data(), b.data(), s.data(), 4, 0, 0},
      {a.data(), b.data(), s.data(), -4, 3, 1}, {a.data(), b.data(), nullptr, 4, 3, 2},
      {a.data(), b.data(), nullptr, 4, 3, 3},
  };
  for (const Case& c : cases) {
    int ow = -7, oh = -7;
    EXPECT_EQ(3, rotation_img(c.a, c.b, c.s, c.w, c.h, ow, oh, c.o)) << c.w << " " << c.h << " " << c.o;
    EXPECT_EQ(-7, ow);
  }
  // The cases share these planes, so one look after the loop covers all the refusals.
  EXPECT_EQ(Plane(12, 1), a);
  EXPECT_EQ(Plane(12, 2), b);
  // Orientations without a transposition need no scratch.
  int ow = 0, oh = 0;
  EXPECT_EQ(0, rotation_img(a.data(), b.data(), nullptr, 4, 3, ow, oh, 1));
}

TEST(RotationImgMsg, SwapsOnlyForTheTurns) {
  for (int o : {-1, 0, 1, 2, 3, 4}) {
    int w = 0, h = 0;
    EXPECT_EQ(0, rotation_img_msg(6, 4, w, h, o));
    const bool swapped = o == 2 || o == 3;
    EXPECT_EQ(swapped ? 4 : 6, w) << o;
    EXPECT_EQ(swapped ? 6 : 4, h) << o;
  }
}

// ---- area downscalers -----------------------------------------------------------

// The area mean from its definition, in double precision: block of fx x fy
// starting at (floor(j fx), floor(i fy)), the partial column and row weighted
// by the fractional parts.
double AreaMean(const Plane& src, int stride, double fx, double fy, int i, int j) {
  const int x0 = static_cast<int>(std::floor(j * fx)), y0 = static_cast<int>(std::floor(i * fy));
  // wx and wy count the whole pixels; the partial ones sit at c == wx and r == wy. Shrinking 50
  // columns to 16 gives fx = 3.125, so the columns weigh 1, 1, 1 and 0.125.
  const int wx = static_cast<int>(fx), wy = static_cast<int>(fy);
  double sum = 0;
  for (int r = 0; r <= wy; ++r)
    for (int c = 0; c <= wx; ++c) {
      const double weight = (c < wx ? 1.0 : fx - wx) * (r < wy ? 1.0 : fy - wy);
      // At a whole factor the partial row and column weigh 0. Skipping them keeps the read inside
      // the plane for the last block.
      if (weight > 0) sum += weight * src[static_cast<size_t>(y0 + r) * stride + x0 + c];
    }
  return std::min(255.0, sum / (fx * fy));
}

TEST(AreaShrink, WholeFactorsGiveTheBlockMeans) {
  Plane src(64);
  for (int i = 0; i < 64; ++i) src[i] = static_cast<uint8_t>(i * 3 + (i % 5));
  Plane dst(16, 0);
  ASSERT_EQ(0, resizeBilinearGray_OPTS(src.data(), 8, 8, 8, 4, 4, dst.data()));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const int sum = At(src, 8, 2 * j, 2 * i) + At(src, 8, 2 * j + 1, 2 * i) + At(src, 8, 2 * j, 2 * i + 1) +
                      At(src, 8, 2 * j + 1, 2 * i + 1);
      // The mean is cut down to an integer, not rounded. At whole factors the last row and column
      // are written too, unlike in the fractional case.
      EXPECT_EQ(sum / 4, At(dst, 4, j, i)) << i << "," << j;
    }
}

TEST(AreaShrink, ThirtyTwoBitSumsAreLimitedTo255) {
  // Blocks of 2 x 2 that sum to more than 4 * 255, and one that does not.
  std::vector<uint32_t> src = {300, 400, 10, 20, 500, 600, 30, 40};
  std::vector<uint32_t> dst(2, 7);
  ASSERT_EQ(0, resizeBilinearGray_OPT(src.data(), 4, 2, 4, 2, 1, dst.data()));
  // The first block is 1800 / 4 = 450 and is limited to 255; the second is 100 / 4 = 25.
  EXPECT_EQ(255u, dst[0]);
  EXPECT_EQ(25u, dst[1]);
}

TEST(AreaShrink, FractionalFactorsFollowTheAreaMeanAndSkipTheLastRowAndColumn) {
  struct Case {
    int sw, sh, stride, dw, dh;
  } cases[] = {{50, 37, 50, 16, 12}, {23, 19, 29, 7, 6}, {41, 40, 41, 40, 13}, {9, 9, 9, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const Plane src = ryxtest::RandomBytes(static_cast<size_t>(c.stride) * c.sh, c.sw * 31u + c.dw);
    Plane dst(static_cast<size_t>(c.dw) * c.dh, 0xA5);
    ASSERT_EQ(0, resizeBilinearGray_OPTS(src.data(), c.sw, c.sh, c.stride, c.dw, c.dh, dst.data()));
    const double fx = static_cast<float>(c.sw) / c.dw, fy = static_cast<float>(c.sh) / c.dh;
    for (int i = 0; i < c.dh; ++i)
      for (int j = 0; j < c.dw; ++j) {
        // A fractional shrink leaves these pixels as it found them, so a caller must fill them or
        // do without them. The marker shows that nothing was written.
        if (i == c.dh - 1 || j == c.dw - 1) {
          EXPECT_EQ(0xA5, At(dst, c.dw, j, i)) << i << "," << j;
          continue;
        }
        EXPECT_NEAR(AreaMean(src, c.stride, fx, fy, i, j), At(dst, c.dw, j, i), 1.0) << i << "," << j;
      }
  }
}

// Bilinear on the low byte: the upper bytes of every element are noise.
TEST(BilinearGray, BlendsTheLowBytesOfTheFourNeighbours) {
  const int sw = 11, sh = 9, stride = 13, dw = 5, dh = 4;
  std::vector<uint32_t> src(static_cast<size_t>(stride) * sh);
  const Plane low = ryxtest::RandomBytes(src.size(), 5);
  const Plane noise = ryxtest::RandomBytes(src.size(), 6);
  for (size_t k = 0; k < src.size(); ++k) src[k] = low[k] | (static_cast<uint32_t>(noise[k]) << 8) | 0xAB000000u;
  std::vector<uint32_t> dst(static_cast<size_t>(dw) * dh, 0);
  ASSERT_EQ(0, resizeBilinearGray(src.data(), sw, sh, stride, dw, dh, dst.data()));
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j) {
      // The step (sw - 1) / dw keeps the right and lower neighbours inside the source, because the
      // largest rx is (sw - 1)(dw - 1) / dw and so below sw - 1. Here rx is at most 8, and x0 + 1
      // = 9 stays within columns 0 to 10.
      const double ry = (sh - 1.0) / dh * i, rx = (sw - 1.0) / dw * j;
      const int y0 = static_cast<int>(ry), x0 = static_cast<int>(rx);
      const double fy = ry - y0, fx = rx - x0;
      const double v = (1 - fy) * ((1 - fx) * At(low, stride, x0, y0) + fx * At(low, stride, x0 + 1, y0)) +
                       fy * ((1 - fx) * At(low, stride, x0, y0 + 1) + fx * At(low, stride, x0 + 1, y0 + 1));
      EXPECT_NEAR(v, static_cast<double>(dst[static_cast<size_t>(i) * dw + j]), 1.0) << i << "," << j;
    }
}

TEST(BilinearGray, SingleRowAndColumnSourcesStayInside) {
  std::vector<uint32_t> row = {10, 20, 30, 40, 50};
  std::vector<uint32_t> out(5, 0);
  // A single row has no neighbour below and a single column none to the right, so the blend has to
  // manage without reading them.
  ASSERT_EQ(0, resizeBilinearGray(row.data(), 5, 1, 5, 5, 1, out.data()));
  EXPECT_EQ(10u, out[0]);
  std::vector<uint32_t> one = {77};
  ASSERT_EQ(0, resizeBilinearGray(one.data(), 1, 1, 1, 1, 1, out.data()));
  EXPECT_EQ(77u, out[0]);
  ASSERT_EQ(0, resizeBilinearGray(row.data(), 1, 5, 1, 1, 5, out.data()));
  EXPECT_EQ(10u, out[0]);
}

TEST(Downscalers, RefuseEnlargementsAndBadArguments) {
  // The destinations hold 256 pixels, more than the 9 x 8 of the largest request, and the source
  // is not 0. A call that ran by mistake would therefore show in the final comparison.
  Plane src8(64, 9), dst8(256, 0);
  std::vector<uint32_t> src32(64, 9), dst32(256, 0);
  // The stride counts elements and must reach the width, which the third case breaks with 7 under
  // a width of 8.
  struct Case {
    int sw, sh, stride, dw, dh;
  } cases[] = {{8, 8, 8, 9, 8}, {8, 8, 8, 8, 9}, {8, 8, 7, 4, 4}, {0, 8, 8, 4, 4}, {8, 8, 8, 0, 4}, {8, -1, 8, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << "/" << c.stride << " -> " << c.dw << "x" << c.dh);
    EXPECT_EQ(3, resizeBilinearGray_OPTS(src8.data(), c.sw, c.sh, c.stride, c.dw, c.dh, dst8.data()));
    EXPECT_EQ(3, resizeBilinearGray_OPTS_THREAD(src8.data(), c.sw, c.sh, c.stride, c.dw, c.dh, dst8.data()));
    EXPECT_EQ(3, resizeBilinearGray_OPT(src32.data(), c.sw, c.sh, c.stride, c.dw, c.dh, dst32.data()));
    EXPECT_EQ(3, resizeBilinearGray(src32.data(), c.sw, c.sh, c.stride, c.dw, c.dh, dst32.data()));
  }
  EXPECT_EQ(3, resizeBilinearGray_OPTS(nullptr, 8, 8, 8, 4, 4, dst8.data()));
  EXPECT_EQ(3, resizeBilinearGray_OPTS(src8.data(), 8, 8, 8, 4, 4, nullptr));
  EXPECT_EQ(3, resizeBilinearGray(nullptr, 8, 8, 8, 4, 4, dst32.data()));
  EXPECT_EQ(Plane(256, 0), dst8);
  EXPECT_EQ(std::vector<uint32_t>(256, 0), dst32);
}

// ---- two-job forms ------------------------------------------------------------------

TEST(TwoJobShrink, EqualsTheOneJobFormWithAndWithoutThreads) {
  const int sw = 97, sh = 61, dw = 30, dh = 17;
  const Plane src = ryxtest::RandomBytes(static_cast<size_t>(sw) * sh, 3);
  // All three start at 0, so edge pixels that the shrink leaves out compare equal. The 17 rows
  // cannot be split into equal halves, which puts the border between the jobs to the test as well.
  Plane one(static_cast<size_t>(dw) * dh, 0), two(one.size(), 0), inline_(one.size(), 0);
  ASSERT_EQ(0, resizeBilinearGray_OPTS(src.data(), sw, sh, sw, dw, dh, one.data()));
  ASSERT_EQ(0, resizeBilinearGray_OPTS_THREAD(src.data(), sw, sh, sw, dw, dh, two.data()));
  EXPECT_EQ(one, two);
  ryxTestSetThreadCreateFailure(1);  // the job pool cannot start: jobs run on the caller
  // EXPECT rather than ASSERT between the two switches: a fatal failure would leave the test with
  // thread creation still failing and upset later tests.
  EXPECT_EQ(0, resizeBilinearGray_OPTS_THREAD(src.data(), sw, sh, sw, dw, dh, inline_.data()));
  ryxTestSetThreadCreateFailure(0);
  EXPECT_EQ(one, inline_);
}

TEST(TwoJobShrink, AJobWritesOnlyItsRows) {
  const int sw = 40, sh = 40, dw = 10, dh = 10;
  const Plane src = ryxtest::RandomBytes(static_cast<size_t>(sw) * sh, 4);
  Plane whole(static_cast<size_t>(dw) * dh, 0), part(whole.size(), 0xCC);
  ASSERT_EQ(0, resizeBilinearGray_OPTS(src.data(), sw, sh, sw, dw, dh, whole.data()));
  // The job covers rows 3, 4 and 5, as the end is exclusive. The destination pointer is the start
  // of the whole image, and the job finds its rows by their absolute index.
  StruResizeGrayJob job{src.data(), sw, sh, sw, dw, dh, part.data(), 3, 6, 4.0f, 4.0f, 4, 4, 16.0f, 0.0f};
  EXPECT_EQ(nullptr, resize_inner_thread(&job));
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j)
      EXPECT_EQ(i >= 3 && i < 6 ? At(whole, dw, j, i) : 0xCC, At(part, dw, j, i)) << i << "," << j;
}

// The 12-bit fixed-point mean from its definition: whole pixels weigh 4096,
// the next row and column floor(q 4096), the corner floor(q^2 4096); the sum
// times floor(4096 / A), shifted right by 24.
int FixedPointMean(const Plane& src, int stride, float fx, float fy, float area, float q, int i, int j) {
  const int x0 = static_cast<int>(j * fx), y0 = static_cast<int>(i * fy);
  const int wx = static_cast<int>(fx), wy = static_cast<int>(fy);
  const int64_t edge = static_cast<int64_t>(q * 4096.0f), corner = static_cast<int64_t>(q * q * 4096.0f);
  int64_t sum = 0;
  for (int r = 0; r <= wy; ++r)
    for (int c = 0; c <= wx; ++c) {
      const int64_t weight = r < wy && c < wx ? 4096 : (r < wy || c < wx ? edge : corner);
      sum += weight * src[static_cast<size_t>(y0 + r) * stride + x0 + c];
    }
  // The shift removes the 12 bits of the weights and the 12 of the reciprocal. For 2592 to 816 the
  // weights add up to 9 * 4096 + 6 * 722 + 127 = 41323 and the reciprocal is 405, so a block of
  // 255 becomes 255 * 41323 * 405 / 2^24 = 254.4, cut to 254. That product is about 4.27e9, hence
  // the 64-bit arithmetic.
  return static_cast<int>(std::min<int64_t>((sum * static_cast<int64_t>(4096.0f / area)) >> 24, 255));
}

TEST(TabledShrink, FixedPointMeansOfTheSmallerSource) {
  const int sw = 2592, sh = 1944, dw = 816, dh = 612;
  const Plane src = ryxtest::RandomBytes(static_cast<size_t>(sw) * sh, 11);
  Plane dst(static_cast<size_t>(dw) * dh, 0);
  ASSERT_EQ(0, resizeBilinearGray_OPT_ARM(src.data(), sw, sh, sw, dw, dh, dst.data()));
  const float fx = static_cast<float>(sw) / dw, fy = static_cast<float>(sh) / dh;
  // The last row and column are left out because they follow another rule than the inner pixels.
  for (int i = 0; i < dh - 1; i += 7)
    for (int j = 0; j < dw - 1; j += 5)
      ASSERT_EQ(FixedPointMean(src, sw, fx, fy, 10.0899f, 0.1764f, i, j), At(dst, dw, j, i)) << i << "," << j;
  // The last column averages the source columns that remain.
  const int x0 = static_cast<int>((dw - 1) * fx), y0 = static_cast<int>(5 * fy);
  int64_t sum = 0;
  for (int r = y0; r < y0 + 3; ++r)
    for (int c = x0; c < sw; ++c) sum += At(src, sw, c, r);
  EXPECT_EQ(sum / (3 * (sw - x0)), At(dst, dw, dw - 1, 5));
}

TEST(TabledShrink, LargerSourceOnAFlatImageAndOnTheCallingThread) {
  const int sw = 4032, sh = 3024, dw = 816, dh = 612;
  const Plane src(static_cast<size_t>(sw) * sh, 200);
  Plane pooled(static_cast<size_t>(dw) * dh, 0), inline_(pooled.size(), 0);
  ASSERT_EQ(0, resizeBilinearGray_OPT_ARM(src.data(), sw, sh, sw, dw, dh, pooled.data()));
  const float fx = static_cast<float>(sw) / dw, fy = static_cast<float>(sh) / dh;
  // The source is flat, so one block stands for all inner pixels. Its weights add up to 16 * 4096
  // + 8 * 3854 + 3627 = 99995 and the reciprocal is 167, so 200 becomes 200 * 99995 * 167 / 2^24 =
  // 199.07, cut to 199.
  const int inner = FixedPointMean(src, sw, fx, fy, 24.4152f, 0.9411f, 0, 0);
  EXPECT_LT(inner, 200);  // the tabled area slightly exceeds the quantised weights
  EXPECT_GT(inner, 195);
  // The last row and column are plain means and return the exact 200, one level above the inner
  // pixels.
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j)
      ASSERT_EQ(i == dh - 1 || j == dw - 1 ? 200 : inner, At(pooled, dw, j, i)) << i << "," << j;
  ryxTestSetThreadCreateFailure(1);
  EXPECT_EQ(0, resizeBilinearGray_OPT_ARM(src.data(), sw, sh, sw, dw, dh, inline_.data()));
  ryxTestSetThreadCreateFailure(0);
  EXPECT_EQ(pooled, inline_);
}

TEST(TabledShrink, RefusesUntabledWidthsShortSourcesAndEnlargements) {
  Plane src(static_cast<size_t>(2600) * 1944, 1), dst(static_cast<size_t>(2600) * 1944, 0);
  // The first two calls are valid shrinks from source widths without a table. The third has a
  // tabled width but fewer than the 1944 rows that go with it, and the fourth asks for one column
  // more than the source has.
  EXPECT_EQ(3, resizeBilinearGray_OPT_ARM(src.data(), 2600, 1944, 2600, 816, 612, dst.data()));
  EXPECT_EQ(3, resizeBilinearGray_OPT_ARM(src.data(), 816, 612, 816, 408, 306, dst.data()));
  EXPECT_EQ(3, resizeBilinearGray_OPT_ARM(src.data(), 2592, 1900, 2592, 816, 612, dst.data()));
  EXPECT_EQ(3, resizeBilinearGray_OPT_ARM(src.data(), 2592, 1944, 2592, 2593, 612, dst.data()));
  EXPECT_EQ(3, resizeBilinearGray_OPT_ARM(nullptr, 2592, 1944, 2592, 816, 612, dst.data()));
  EXPECT_EQ(0, dst[0]);
}

}  // namespace

namespace {

// The names are given in source form with their namespace. Helpers in the unnamed namespace and
// the job pool's own functions must stay out of the exports.
TEST(OtherProcessExports, HelpersAreExportedAndInternalsHidden) {
  for (const char* name : {"flip_imp", "flip_impx", "tranpos_img", "rotation_img_msg", "rotation_img",
                           "resizeBilinearGray", "resizeBilinearGray_OPTS", "resizeBilinearGray_OPT", "resize_inner",
                           "resize_inner_thread", "resizeBilinearGray_OPT_ARM", "resizeBilinearGray_OPTS_THREAD"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  for (const char* name : {"(anonymous namespace)::RunTwoJobs", "(anonymous namespace)::SplitRows", "ryxJobPoolCreate"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
