// Resize of two-plane 4:2:0 images.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "ryx_mem.h"
#include "ryx_resizeTemplate.h"
#include "ryx_resize_testutil.h"
#include "ryx_resize_yuv420.h"
#include "ryx_test_support.h"
#include "ryx_twin_test.h"

namespace {

using rt::TImg;

// One sample kind of a chroma plane as a gray image.
TImg Kind(const TImg& im, int k) {
  // Plane 1 holds byte pairs, so k = 0 or 1 selects one byte of each pair. The result is half the
  // image size in both directions and has no padding.
  TImg g(9, im.im.width / 2, im.im.height / 2);
  for (int r = 0; r < im.im.height / 2; ++r)
    for (int x = 0; x < im.im.width / 2; ++x) g.row(0, r)[x] = im.row(1, r)[2 * x + k];
  return g;
}

// Copies row by row because the strides differ: the source may be padded, the gray image is not.
// Only the visible width is taken, one byte per sample.
TImg Luma(const TImg& im) {
  TImg g(9, im.im.width, im.im.height);
  for (int r = 0; r < im.im.height; ++r) std::memcpy(g.row(0, r), im.row(0, r), im.im.width);
  return g;
}

// Counts differing rows, not pixels. Both images need the same height; rows of different widths
// count as different.
int Mismatches(const TImg& a, const TImg& b) {
  int bad = 0;
  for (int r = 0; r < a.im.height; ++r) bad += a.RowBytes(0, r) != b.RowBytes(0, r);
  return bad;
}

// Rounded mean of a 2 x 2 block in plane p. stepX is the distance in bytes between samples of one
// kind, 1 for luma and 2 for chroma pairs: with x = 1, k = 1 the chroma columns are bytes 5 and 7.
int Mean2x2(const TImg& g, int p, int r, int x, int stepX, int k) {
  return (g.row(p, 2 * r)[2 * x * stepX + k] + g.row(p, 2 * r)[(2 * x + 1) * stepX + k] +
          g.row(p, 2 * r + 1)[2 * x * stepX + k] + g.row(p, 2 * r + 1)[(2 * x + 1) * stepX + k] + 2) >>
         2;
}

TEST(ResizeYuv420, HalfIsTheRoundedMeanOfEachBlockInBothPlanes) {
  TImg s(18, 640, 480, 4), d(18, 320, 240, 2);
  s.Random(1);
  // The row range counts luma rows; the chroma plane's 120 rows follow from it.
  ASSERT_EQ(ryxResizeYuv420sp_u8(s.k(), d.k(), 0, 240), 0);
  int bad = 0;
  for (int r = 0; r < 240; ++r)
    for (int x = 0; x < 320; ++x) bad += d.row(0, r)[x] != Mean2x2(s, 0, r, x, 1, 0);
  for (int r = 0; r < 120; ++r)
    for (int x = 0; x < 160; ++x)
      for (int k = 0; k < 2; ++k) bad += d.row(1, r)[2 * x + k] != Mean2x2(s, 1, r, x, 2, k);
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(d.PaddingIntact());
}

TEST(ResizeYuv420, QuarterAveragesTheWholeBlockInTwoRoundedStages) {
  // A block of 0 .. 15: 2 x 2 means 3, 5, 11, 13 give 8; the gray 1/4 kernel
  // takes only the central 2 x 2 and truncates (7).
  TImg s(18, 64, 8), d(18, 16, 2), g(9, 64, 8), gd(9, 16, 2);
  // Clearing the images first leaves the block at the origin as the only non-zero content.
  s.SetAll(0);
  g.SetAll(0);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 4; ++x) s.row(0, r)[x] = g.row(0, r)[x] = static_cast<uint8_t>(4 * r + x);
  ASSERT_EQ(ryxResizeYuv420sp_u8(s.k(), d.k(), 0, 2), 0);
  // The first stage has sums 10, 18, 42 and 50, rounded to 3, 5, 11 and 13; the second gives (32 +
  // 2) >> 2 = 8.
  EXPECT_EQ(d.row(0, 0)[0], 8);
  ASSERT_EQ(ryxResizeBilinear_u8(g.k(), gd.k(), 0, 2, 1), 0);
  // The central samples 5, 6, 9, 10 add up to 30, and 30 >> 2 is 7; with rounding it would be 8
  // and no longer tell the two rules apart.
  EXPECT_EQ(gd.row(0, 0)[0], 7);

  for (auto z : {std::array<int, 2>{128, 64}, std::array<int, 2>{144, 80}, std::array<int, 2>{424, 56}}) {
    TImg a(18, z[0], z[1], 2), b(18, z[0] / 4, z[1] / 4, 6);
    a.Random(z[0]);
    ASSERT_EQ(ryxResizeYuv420sp_u8(a.k(), b.k(), 0, z[1] / 4), 0);
    int bad = 0;
    // m is the rounded mean of the 2 x 2 block whose top left sample is (rr, xx); two applies the
    // same rounding to the four means. Rounding once over all sixteen samples could differ in the
    // last bit.
    auto two = [&](int p, int r, int x, int step, int k) {
      auto m = [&](int rr, int xx) {
        return (a.row(p, rr)[xx * step + k] + a.row(p, rr)[(xx + 1) * step + k] + a.row(p, rr + 1)[xx * step + k] +
                a.row(p, rr + 1)[(xx + 1) * step + k] + 2) >> 2;
      };
      return (m(4 * r, 4 * x) + m(4 * r, 4 * x + 2) + m(4 * r + 2, 4 * x) + m(4 * r + 2, 4 * x + 2) + 2) >> 2;
    };
    for (int r = 0; r < z[1] / 4; ++r)
      for (int x = 0; x < z[0] / 4; ++x) bad += b.row(0, r)[x] != two(0, r, x, 1, 0);
    // Chroma has half the luma's size in both directions, so its quarter has z / 8 rows and pairs.
    for (int r = 0; r < z[1] / 8; ++r)
      for (int x = 0; x < z[0] / 8; ++x)
        for (int k = 0; k < 2; ++k) bad += b.row(1, r)[2 * x + k] != two(1, r, x, 2, k);
    EXPECT_EQ(bad, 0) << z[0];
    EXPECT_TRUE(b.PaddingIntact());
  }
}

// Enlargements: the luma follows the gray kernels, each chroma kind the
// plane kernel on its deinterleaved plane.
TEST(ResizeYuv420, EnlargementsFollowThePlaneKernels) {
  // Each entry is width, height and factor. The heights of 2 leave a single chroma row, where
  // there is nothing to blend vertically.
  for (auto z : {std::array<int, 3>{16, 16, 2}, std::array<int, 3>{38, 14, 2}, std::array<int, 3>{32, 2, 2},
                 std::array<int, 3>{16, 4, 2}, std::array<int, 3>{16, 8, 4}, std::array<int, 3>{42, 6, 4},
                 std::array<int, 3>{20, 2, 4}, std::array<int, 3>{16, 4, 4}}) {
    const int W = z[0], H = z[1], f = z[2];
    TImg s(18, W, H, 2), d(18, f * W, f * H, 4);
    s.Random(W * f);
    ASSERT_EQ(ryxResizeYuv420sp_u8(s.k(), d.k(), 0, f * H), 0);
    // The gray kernel gets a copy of the luma alone, so the two-plane result is compared with an
    // independent call.
    TImg gl = Luma(s), gd(9, f * W, f * H);
    ASSERT_EQ(ryxResizeBilinear_u8(gl.k(), gd.k(), 0, f * H, 1), 0);
    TImg dl = Luma(d);
    EXPECT_EQ(Mismatches(dl, gd), 0) << W << " x" << f;
    for (int k = 0; k < 2; ++k) {
      TImg plane = Kind(s, k), want(9, f * W / 2, f * H / 2);
      // The last two arguments are the destination row range. The enlarged chroma plane has f * H
      // / 2 rows, which is H for x2 and 2 * H for x4.
      if (f == 2)
        ryxResizeDoublePlane_u8(plane.row(0, 0), want.row(0, 0), W / 2, H / 2, plane.im.stride[0], want.im.stride[0], 0,
                                H);
      else
        ryxResizeQuadPlane_u8(plane.row(0, 0), want.row(0, 0), W / 2, H / 2, plane.im.stride[0], want.im.stride[0], 0,
                              2 * H);
      // Taking the same kind back out of the result also shows that the two kinds were not swapped
      // when they were interleaved again.
      TImg got = Kind(d, k);
      EXPECT_EQ(Mismatches(got, want), 0) << W << " x" << f << " kind " << k;
    }
    EXPECT_TRUE(d.PaddingIntact());
  }
}

// Other ratios, and exact ratios below the width limits: bilinear luma and
// nearest chroma pairs.
TEST(ResizeYuv420, GeneralPathBilinearLumaNearestChroma) {
  // The last entry is x2 in width but x4 in height, so it has no single exact ratio.
  for (auto z : {std::array<int, 4>{32, 32, 8, 8}, std::array<int, 4>{14, 14, 28, 28}, std::array<int, 4>{40, 30, 26, 12},
                 std::array<int, 4>{32, 32, 64, 128}}) {
    TImg s(17, z[0], z[1], 2), d(17, z[2], z[3], 2);
    s.Random(z[0] + z[2]);
    ASSERT_EQ(ryxResizeYuv420sp_u8(s.k(), d.k(), 0, z[3]), 0);
    int bad = 0;
    for (int y = 0; y < z[3]; ++y)
      for (int x = 0; x < z[2]; ++x) {
        int y0, y1, wy, x0, x1, wx;
        rt::Map(z[1], z[3], y, y0, y1, wy);
        rt::Map(z[0], z[2], x, x0, x1, wx);
        // The weights are in 1/256, so both passes together scale by 65536 and are rounded once at
        // the end. For 32 to 8, x = 0 maps to pixels 1 and 2 with weight 128, which makes the
        // result the rounded mean of the central 2 x 2.
        auto hor = [&](int r) { return (256 - wx) * s.row(0, r)[x0] + wx * s.row(0, r)[x1]; };
        bad += d.row(0, y)[x] != std::min(255, (hor(y0) * (256 - wy) + hor(y1) * wy + 32768) >> 16);
      }
    for (int y = 0; y < z[3] / 2; ++y)
      for (int x = 0; x < z[2] / 2; ++x) {
        int y0, y1, wy, x0, x1, wx;
        // The mapping is computed from the chroma plane's own size, not from the luma positions.
        rt::Map(z[1] / 2, z[3] / 2, y, y0, y1, wy);
        rt::Map(z[0] / 2, z[2] / 2, x, x0, x1, wx);
        // Reading a uint16_t compares a whole chroma pair at once. The nearer source position
        // wins, and a weight of exactly 128 goes to the second one.
        bad += s.at<uint16_t>(1, wy < 128 ? y0 : y1, wx < 128 ? x0 : x1) != d.at<uint16_t>(1, y, x);
      }
    EXPECT_EQ(bad, 0) << z[0] << "x" << z[1] << "->" << z[2] << "x" << z[3];
  }
}

TEST(ResizeYuv420, RowRangesWriteOnlyTheirRows) {
  for (auto z : {std::array<int, 4>{128, 64, 32, 16}, std::array<int, 4>{64, 32, 32, 16}, std::array<int, 4>{16, 16, 32, 32},
                 std::array<int, 4>{16, 8, 64, 32}, std::array<int, 4>{40, 30, 26, 12}}) {
    TImg s(18, z[0], z[1]), whole(18, z[2], z[3]), part(18, z[2], z[3]);
    s.Random(z[0] * 7);
    ASSERT_EQ(ryxResizeYuv420sp_u8(s.k(), whole.k(), 0, z[3]), 0);
    // Odd bounds are rounded down to even, so adjoining ranges meet without a gap or an overlap
    // and a chroma row falls in just one of them. With height 16 the range 3 .. 13 covers luma
    // rows 2 .. 11 and chroma rows 1 .. 5.
    const int F = 3, E = z[3] - 3;  // luma rows [2, h - 4), chroma rows [1, h/2 - 2)
    ASSERT_EQ(ryxResizeYuv420sp_u8(s.k(), part.k(), F, E), 0);
    for (int y = 0; y < z[3]; ++y) {
      if (y >= (F & ~1) && y < (E & ~1)) EXPECT_EQ(part.RowBytes(0, y), whole.RowBytes(0, y)) << z[0] << " " << y;
      else EXPECT_TRUE(part.RowIsSentinel(0, y)) << z[0] << " " << y;
    }
    for (int y = 0; y < z[3] / 2; ++y) {
      if (y >= F / 2 && y < E / 2) EXPECT_EQ(part.RowBytes(1, y), whole.RowBytes(1, y)) << z[0] << " c" << y;
      else EXPECT_TRUE(part.RowIsSentinel(1, y)) << z[0] << " c" << y;
    }
  }
}

TEST(ResizeYuv420, OddSizesAndMissingPlanesAreRefused) {
  TImg s(18, 32, 32), d(18, 16, 16);
  s.Random(3);
  struct Case {
    const char* what;
    KImage src, dst;
  };
  std::vector<Case> cases;
  // These copies share the pixel memory of s and d, so changing a field leaves the images intact,
  // and a stray write would land in d, which is checked below.
  KImage a = s.im, b = d.im;
  a.width = 31;
  cases.push_back({"odd source width", a, d.im});
  // The copy is taken afresh before each change, so a case has only one thing wrong with it.
  b = d.im;
  b.height = 15;
  cases.push_back({"odd destination height", s.im, b});
  a = s.im;
  a.data[1] = nullptr;
  cases.push_back({"no source chroma", a, d.im});
  b = d.im;
  b.data[1] = nullptr;
  cases.push_back({"no destination chroma", s.im, b});
  b = d.im;
  b.data[0] = nullptr;
  cases.push_back({"no destination luma", s.im, b});
  for (Case& c : cases) {
    // Status 3 must come before any output: the plane that is still valid has to stay untouched
    // too.
    EXPECT_EQ(ryxResizeYuv420sp_u8(&c.src, &c.dst, 0, 16), 3) << c.what;
    for (int r = 0; r < 16; ++r) EXPECT_TRUE(d.RowIsSentinel(0, r)) << c.what;
    for (int r = 0; r < 8; ++r) EXPECT_TRUE(d.RowIsSentinel(1, r)) << c.what;
  }
}

TEST(ResizeYuv420, SixteenBitSamples) {
  // 1/2: the luma through the 16-bit half kernel, chroma pairs copied whole.
  TImg s(8194, 64, 32, 8), d(8194, 32, 16, 8);
  // Different seeds for the two planes keep chroma from being a repeat of the luma.
  s.RandomValues<uint16_t>(4, 0, 65535, 0);
  s.RandomValues<uint16_t>(5, 0, 65535, 1);
  ASSERT_EQ(ryxResizeYuv420sp_u16(s.k(), d.k(), 0, 16), 0);
  int bad = 0;
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 32; ++x) {
      // Four 16-bit samples add up to at most 262140, which fits in an int.
      const int sum = s.at<uint16_t>(0, 2 * r, 2 * x) + s.at<uint16_t>(0, 2 * r, 2 * x + 1) +
                      s.at<uint16_t>(0, 2 * r + 1, 2 * x) + s.at<uint16_t>(0, 2 * r + 1, 2 * x + 1);
      bad += d.at<uint16_t>(0, r, x) != (sum + 2) >> 2;
    }
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 16; ++x) {
      int y0, y1, wy, x0, x1, wx;
      rt::Map(16, 8, r, y0, y1, wy);
      rt::Map(32, 16, x, x0, x1, wx);
      // A uint32_t is one pair of 16-bit samples. At 1/2 the weight is 128 in both directions, so
      // the second position is taken: output (r, x) is source pair (2r + 1, 2x + 1).
      bad += d.at<uint32_t>(1, r, x) != s.at<uint32_t>(1, wy < 128 ? y0 : y1, wx < 128 ? x0 : x1);
    }
  EXPECT_EQ(bad, 0);

  // Combined statuses: the first failure is reported, not a mix of both.
  TImg s2(8193, 40, 30), d2(8193, 26, 12);
  // A shallow copy without the chroma pointer: the luma can be resized, the chroma must fail.
  KImage noChroma = d2.im;
  noChroma.data[1] = nullptr;
  {
    ryxtest::LogCapture cap;
    ryxTestSetAllocFailure(1);  // the luma's column table
    const int ret = ryxResizeYuv420sp_u16(s2.k(), &noChroma, 0, 12);
    ryxTestResetAllocFailure();
    // The luma fails with 5 and the chroma would fail with 3; joining the two bitwise would give
    // 7.
    EXPECT_EQ(ret, 5);
    ASSERT_EQ(cap.lines().size(), 1u);
    // rfind from position 0 tests for a prefix, since the pointer value that follows changes from
    // run to run.
    EXPECT_EQ(cap.lines()[0].text.rfind("src/ryxBase/ryx_resizeTemplate 1524 ptr=", 0), 0u);
  }
  // With allocation working again the luma succeeds, and the chroma's own status comes through.
  EXPECT_EQ(ryxResizeYuv420sp_u16(s2.k(), &noChroma, 0, 12), 3);
}

TEST(ResizeYuv420, EnlargedChromaWorkMemoryFailures) {
  // x2: two work images (no line), then two row buffers (lines 931, 932);
  // x4: four work images (lines 1830 to 1833). The luma is written first.
  const struct {
    // Factor, and which allocation of the call is to fail, counted from 1. An allocation added or
    // moved in the kernels shifts these numbers.
    int f, nth;
    // Start of the expected log line, or null where the failure is not logged.
    const char* text;
  } cases[] = {{2, 1, nullptr},
               {2, 2, nullptr},
               {2, 3, "src/ryxBase/ryx_resize_bilinear 931 ptr="},
               {2, 4, "src/ryxBase/ryx_resize_bilinear 932 ptr="},
               {4, 1, "src/ryxBase/ryx_resize_bilinear 1830 kuzoImage.data[0]="},
               {4, 2, "src/ryxBase/ryx_resize_bilinear 1831 kuzoImage.data[0]="},
               {4, 3, "src/ryxBase/ryx_resize_bilinear 1832 kuzoImage.data[0]="},
               {4, 4, "src/ryxBase/ryx_resize_bilinear 1833 kuzoImage.data[0]="}};
  for (const auto& c : cases) {
    TImg s(18, 16, 8), d(18, 16 * c.f, 8 * c.f);
    s.Random(c.nth);
    // A new capture for each case, so the line count below belongs to this call alone.
    ryxtest::LogCapture cap;
    ryxTestSetAllocFailure(c.nth);
    const int ret = ryxResizeYuv420sp_u8(s.k(), d.k(), 0, 8 * c.f);
    // Reset before the checks, because a failed ASSERT leaves the test and would carry the setting
    // into the next one.
    ryxTestResetAllocFailure();
    EXPECT_EQ(ret, 5) << c.f << " " << c.nth;
    // The last luma row is written, so the luma was finished before the chroma failed; the chroma
    // plane must then hold nothing but the sentinel.
    EXPECT_FALSE(d.RowIsSentinel(0, 8 * c.f - 1));
    for (int r = 0; r < 4 * c.f; ++r) EXPECT_TRUE(d.RowIsSentinel(1, r)) << c.f << " " << c.nth;
    ASSERT_EQ(cap.lines().size(), c.text ? 1u : 0u) << c.f << " " << c.nth;
    if (c.text) {
      EXPECT_EQ(cap.lines()[0].text.rfind(c.text, 0), 0u) << cap.lines()[0].text;
    }
  }
}

TEST(ResizeYuv420, GeneralPathStatusIsTheFirstFailure) {
  TImg s(18, 40, 30), d(18, 26, 12);
  s.Random(6);
  ryxtest::LogCapture cap;
  ryxTestSetAllocFailure(1);  // luma: column table
  EXPECT_EQ(ryxResizeYuv420sp_u8(s.k(), d.k(), 0, 12), 5);
  ryxTestSetAllocFailure(4);  // chroma: its column table, after the luma's three blocks
  EXPECT_EQ(ryxResizeYuv420sp_u8(s.k(), d.k(), 0, 12), 5);
  ryxTestResetAllocFailure();
  // Both calls log into the same capture, one line each, in call order.
  ASSERT_EQ(cap.lines().size(), 2u);
  EXPECT_EQ(cap.lines()[0].text.rfind("src/ryxBase/ryx_resizeTemplate 1524 ptr=", 0), 0u);
  EXPECT_EQ(cap.lines()[1].text.rfind("src/ryxBase/ryx_resizeTemplate 112 ptr=", 0), 0u);
  EXPECT_FALSE(d.RowIsSentinel(0, 0));  // the luma of the second call stays written
}

// ---------------------------------------------------------------- NEON
TEST(ResizeYuv420Twin, PlaneKernelsAgreeBitForBit) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::vector<ryxtest::DepthSize> sizes(std::begin(ryxtest::kDepthSizes), std::end(ryxtest::kDepthSizes));
  sizes.insert(sizes.end(), {{180, 135}, {216, 100}, {210, 118}, {136, 136}, {240, 102}, {90, 67}, {108, 50},
                             {105, 59}, {68, 68}, {120, 51}, {37, 9}, {45, 7}, {23, 5}, {17, 3}, {9, 2}, {8, 2}});
  // Scalar first, then vector, on equally filled buffers, so a byte written by only one of them
  // shows as a difference.
  auto same = [](const std::string& what, int bytes, auto run) {
    std::vector<uint8_t> a(bytes, 0x5A), b(bytes, 0x5A);
    run(false, a.data());
    run(true, b.data());
    EXPECT_EQ(a, b) << what;
  };
  uint32_t seed = 100;
  for (const auto& z : sizes) {
    const std::string at = std::to_string(z.w) + "x" + std::to_string(z.h);
    TImg s(9, z.w, z.h, 3);  // an odd stride
    s.Random(seed++);
    const int ss = s.im.stride[0];
    // At height 2 the quarter has no rows; the spare bytes added to the sizes below keep those
    // buffers from being empty.
    const int hh = z.h / 2, qw = z.w / 4, qh = z.h / 4;
    same("quarter luma " + at, qw * qh + 1, [&](bool neon, uint8_t* d) {
      (neon ? ryxResizeQuarterLuma_u8_NEON : ryxResizeQuarterLuma_u8_C)(d, s.row(0, 0), z.w, 4 * qh, ss, qw);
    });
    // The gray image serves as a chroma plane here. z.w & ~1 drops an odd last byte so that only
    // whole pairs are read: width 45 gives 44 bytes, 22 pairs, and 11 output pairs of two bytes.
    same("half chroma " + at, (z.w / 4) * hh * 2 + 2, [&](bool neon, uint8_t* d) {
      (neon ? ryxResizeHalfChroma_u8_NEON : ryxResizeHalfChroma_u8_C)(d, s.row(0, 0), z.w & ~1, 2 * hh, ss, 2 * (z.w / 4));
    });
    // One output pair takes four source pairs, 8 bytes, hence z.w / 8 pairs per row.
    same("quarter chroma " + at, (z.w / 8) * qh * 2 + 2, [&](bool neon, uint8_t* d) {
      (neon ? ryxResizeQuarterChroma_u8_NEON : ryxResizeQuarterChroma_u8_C)(d, s.row(0, 0), z.w & ~1, 4 * qh, ss,
                                                                              2 * (z.w / 8));
    });
  }
#endif
}

// The luma's pair rows: blocks and the edge block on NEON, the scalar rule
// for rows below eight pixels; either output row may be left out.
TEST(ResizeYuv420Twin, DoubleLumaPairRowsAgree) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  uint32_t seed = 900;
  for (int W : ryxtest::kTwinWidths) {
    // A single pixel forms no horizontal pair.
    if (W < 2) continue;
    TImg s(9, W, 2, 3);
    s.Random(seed++);
    // rows is a bit mask: 1 asks for the upper output row, 2 for the lower, 3 for both. A row not
    // asked for is passed as null.
    for (int rows = 1; rows <= 3; ++rows) {
      std::vector<uint8_t> upC(2 * W, 0xA5), loC(2 * W, 0xA5), upV(2 * W, 0xA5), loV(2 * W, 0xA5);
      uint8_t* uc = rows & 1 ? upC.data() : nullptr;
      uint8_t* lc = rows & 2 ? loC.data() : nullptr;
      uint8_t* uv = rows & 1 ? upV.data() : nullptr;
      uint8_t* lv = rows & 2 ? loV.data() : nullptr;
      ryxResizeDoubleLumaPair_u8_C(s.row(0, 0), s.row(0, 1), uc, lc, W);
      ryxResizeDoubleLumaPair_u8_NEON(s.row(0, 0), s.row(0, 1), uv, lv, W);
      // Both rows are compared in full, so the edge columns and the sentinel of a row left out
      // have to agree as well.
      EXPECT_EQ(upC, upV) << "W " << W << " rows " << rows;
      EXPECT_EQ(loC, loV) << "W " << W << " rows " << rows;
    }
  }
#endif
}

}  // namespace
