// Quarter turns and the 3x3 median, against brute-force oracles written from
// the definitions, OpenCV where its rules coincide, and scalar against NEON.
#include "ryx_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ryx_image.h"
#include "ryx_image_test_util.h"
#include "ryx_test_image.h"
#include "ryx_test_support.h"
#include "ryx_twin_test.h"

namespace {

// Must equal the kit's pad byte: Make rewrites the padding with this value, and PaddingIntact
// would report damage if the two differed.
constexpr uint8_t kCanary = ryxtest::BufferImage::kPadByte;

// An image over the test kit's guarded planes: random rows with `pad` canary
// bytes after each, so writes past a row's end show up. Copies own their planes.
struct TestImage : ryxtest::BufferImage {
  // Bound by this initialiser to the object's own base. The copy constructor below leaves it out
  // of its list for that reason; a member-wise copy would bind the new object's reference to the
  // source's descriptor.
  KImage& im = BufferImage::im();

  TestImage(uint32_t fmt, int w, int h, const std::vector<ryxtest::PlaneShape>& shapes)
      : BufferImage(fmt, w, h, shapes) {}
  TestImage(const TestImage& o) : BufferImage(o) {}
  // A reference member removes the implicit assignment, so the base is assigned by hand and im
  // goes on naming this object's descriptor.
  TestImage& operator=(const TestImage& o) {
    BufferImage::operator=(o);
    return *this;
  }

  // x counts bytes, not pixels. In the interleaved chroma plane of format 18, bytes 2 and 3 are
  // the two samples of pair 1.
  uint8_t& at(int plane, int x, int y) { return bytes(plane)[static_cast<size_t>(y) * im.stride[plane] + x]; }
  uint8_t at(int plane, int x, int y) const { return bytes(plane)[static_cast<size_t>(y) * im.stride[plane] + x]; }
  // Strides are in bytes and may be odd: a 9-pixel row with pad 3 has stride 21, so row 1 starts
  // at an odd offset. memcpy reads the value without needing alignment.
  uint16_t at16(int x, int y) const {
    uint16_t v;
    std::memcpy(&v, bytes(0) + static_cast<size_t>(y) * im.stride[0] + 2 * x, 2);
    return v;
  }
  // Every plane's bytes, padding included.
  std::vector<std::vector<uint8_t>> AllPlanes() const {
    std::vector<std::vector<uint8_t>> all;
    for (int p = 0; p < planes(); ++p) all.push_back(Bytes(p));
    return all;
  }
};

// Builds a random image whose rows are followed by `pad` canary bytes. Stride is row bytes plus
// pad, so Make(18, 7, 5) has a luma plane of 7 bytes by 5 rows with stride 10, and a chroma plane
// of 6 by 2 with stride 9. Formats without a case of their own get one plane of one byte per
// pixel.
TestImage Make(uint32_t fmt, int w, int h, int pad = 3, uint32_t seed = 1) {
  std::vector<std::pair<int, int>> shape;  // row bytes, rows
  switch (fmt) {
    case 8: shape = {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}}; break;
    case 17: case 18: shape = {{w, h}, {w & ~1, h / 2}}; break;
    case 19: shape = {{w, h}, {w, h}, {w, h}}; break;
    case 1: shape = {{3 * w, h}}; break;
    case 21: shape = {{4 * w, h}}; break;
    case 22: case 24: shape = {{2 * w, h}}; break;
    default: shape = {{w, h}}; break;
  }
  std::vector<ryxtest::PlaneShape> shapes;
  // The row count is held to at least 1: a two-plane image of height 1 would otherwise ask for a
  // chroma plane of 1 / 2 = 0 rows.
  for (const auto& sh : shape) shapes.push_back({sh.first, std::max(sh.second, 1), sh.first + pad});
  TestImage t(fmt, w, h, shapes);
  for (int p = 0; p < t.planes(); ++p) {
    // The plane number is part of the seed, so the planes of one image differ and a mix-up between
    // them shows. The same arguments reproduce the same image, which the scalar and NEON
    // comparisons below depend on.
    const std::vector<uint8_t> rnd = ryxtest::RandomBytes(t.size(p), seed * 31 + p);
    std::memcpy(t.bytes(p), rnd.data(), rnd.size());
    // Has to follow the memcpy, which also covers the padding with random bytes.
    for (int y = 0; y < t.shape(p).rows; ++y) std::memset(t.Row(p, y) + shape[p].first, kCanary, pad);
  }
  return t;
}

// Values limited to a few levels, so that medians meet many ties.
void Quantise(TestImage& t, int levels) {
  // Stops at rowBytes, so the canaries survive. levels must be at least 2, since the step divides
  // by levels - 1; with 3 the step is 127 and the values are 0, 127 and 254.
  for (int p = 0; p < t.planes(); ++p)
    for (int y = 0; y < t.shape(p).rows; ++y)
      for (int x = 0; x < t.shape(p).rowBytes; ++x) {
        uint8_t& v = t.bytes(p)[static_cast<size_t>(y) * t.im.stride[p] + x];
        v = static_cast<uint8_t>((v % levels) * (255 / (levels - 1)));
      }
}

// dst(X, Y) from the definition of the turns.
uint8_t TurnOracle(const TestImage& s, int angle, int X, int Y) {
  // Inverse mapping: for a destination pixel it returns the source pixel that lands there. For the
  // 4 x 2 example at 90 degrees, dst(0, 0) reads source (0, 2 - 1 - 0), the start of the bottom
  // row.
  const int ws = s.im.width, hs = s.im.height;
  // 90 and -270 name one turn, as do 270 and -90. Anything else falls to the half turn, so callers
  // pass only the six supported angles.
  switch (angle) {
    case 90: case -270: return s.at(0, Y, hs - 1 - X);
    case 270: case -90: return s.at(0, ws - 1 - Y, X);
    default: return s.at(0, ws - 1 - X, hs - 1 - Y);
  }
}

// Quarter turns swap width and height; the tests use this to pick the destination's size.
bool IsQuarter(int angle) { return angle == 90 || angle == -90 || angle == 270 || angle == -270; }

::testing::AssertionResult TurnedAsDefined(const TestImage& s, const TestImage& d, int angle, int first, int end) {
  // Compares rows [first, end) only, so band tests must check the other rows themselves. The
  // padding check covers the whole image, whatever the band.
  for (int y = first; y < end; ++y)
    for (int x = 0; x < d.im.width; ++x)
      if (d.at(0, x, y) != TurnOracle(s, angle, x, y))
        return ::testing::AssertionFailure() << "angle " << angle << " at (" << x << "," << y << ")";
  if (!d.PaddingIntact()) return ::testing::AssertionFailure() << "wrote past a row";
  return ::testing::AssertionSuccess();
}

TEST(Rotate, FourByTwoExample) {
  TestImage s = Make(9, 4, 2);
  const uint8_t px[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) s.at(0, x, y) = px[y][x];
  // A quarter turn of 4 x 2 needs a destination 2 wide and 4 high; the unturned size is refused,
  // as StatusTable shows.
  TestImage cw = Make(9, 2, 4), ccw = Make(9, 2, 4);
  ASSERT_EQ(0, ryxRotate(&s.im, &cw.im, 90));
  ASSERT_EQ(0, ryxRotate(&s.im, &ccw.im, -90));
  // Top row of the clockwise turn: source column 0 from bottom to top.
  EXPECT_EQ(5, cw.at(0, 0, 0));
  EXPECT_EQ(1, cw.at(0, 1, 0));
  // The last row is source column 3 from bottom to top: 8, then 4.
  EXPECT_EQ(8, cw.at(0, 0, 3));
  EXPECT_EQ(4, cw.at(0, 1, 3));
  // Top row of the counter-clockwise turn: source column 3 from top to bottom.
  EXPECT_EQ(4, ccw.at(0, 0, 0));
  EXPECT_EQ(8, ccw.at(0, 1, 0));
  EXPECT_EQ(1, ccw.at(0, 0, 3));
  EXPECT_EQ(5, ccw.at(0, 1, 3));
}

TEST(Rotate, MatchesDefinitionAtEverySizeAndAngle) {
  // One-pixel widths and heights, exact multiples of 8, and sizes just off them, so whole blocks
  // as well as leftover rows and columns get turned.
  std::vector<std::array<int, 2>> sizes = {{1, 1},  {1, 9},  {7, 1},   {3, 5},  {8, 8},
                                           {9, 17}, {17, 9}, {16, 24}, {33, 20}};
  for (const auto& d : ryxtest::kDepthSizes) sizes.push_back({d.w, d.h});
  for (const auto& sz : sizes) {
    TestImage s = Make(9, sz[0], sz[1], 5, sz[0] * 7 + sz[1]);
    for (int angle : {90, -270, 180, -180, 270, -90}) {
      const bool q = IsQuarter(angle);
      // The source has pad 5 and this one pad 3, so even an 8 x 8 image has different strides, 13
      // and 11, and using one for the other shows.
      TestImage d = q ? Make(9, sz[1], sz[0], 3) : Make(9, sz[0], sz[1], 3);
      ASSERT_EQ(0, ryxRotate(&s.im, &d.im, angle)) << sz[0] << "x" << sz[1] << " angle " << angle;
      EXPECT_TRUE(TurnedAsDefined(s, d, angle, 0, d.im.height)) << sz[0] << "x" << sz[1];
    }
  }
}

TEST(Rotate, TurnsComposeToIdentity) {
  TestImage s = Make(9, 37, 23, 2, 9);
  TestImage a = Make(9, 37, 23), b = Make(9, 37, 23);
  ASSERT_EQ(0, ryxRotate(&s.im, &a.im, 180));
  ASSERT_EQ(0, ryxRotate(&a.im, &b.im, -180));
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(s.at(0, x, y), b.at(0, x, y));

  TestImage q1 = Make(9, 23, 37), q2 = Make(9, 37, 23), q3 = Make(9, 23, 37), q4 = Make(9, 37, 23);
  ASSERT_EQ(0, ryxRotate(&s.im, &q1.im, 90));
  ASSERT_EQ(0, ryxRotate(&q1.im, &q2.im, 90));
  // -270 stands in for 90 here, so the four calls still add up to a full clockwise circle while a
  // second spelling of the angle gets tested.
  ASSERT_EQ(0, ryxRotate(&q2.im, &q3.im, -270));
  ASSERT_EQ(0, ryxRotate(&q3.im, &q4.im, 90));
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(s.at(0, x, y), q4.at(0, x, y));
}

TEST(Rotate, RowBandsWriteOnlyTheirRows) {
  TestImage s = Make(9, 29, 19, 1, 4);
  for (int angle : {90, 180, -90}) {
    const bool q = IsQuarter(angle);
    // Seed 77 gives the destination random bytes of its own. Saved in `before`, they show any
    // write outside the band.
    TestImage d = q ? Make(9, 19, 29, 2, 77) : Make(9, 29, 19, 2, 77);
    const TestImage before = d;
    // Neither end is a multiple of 4 or 8, so the band starts and stops inside a block, not on its
    // boundary.
    const int first = 3, end = 14;
    ASSERT_EQ(0, ryxRotateRows(&s.im, &d.im, angle, first, end));
    EXPECT_TRUE(TurnedAsDefined(s, d, angle, first, end));
    for (int y = 0; y < d.im.height; ++y) {
      if (y >= first && y < end) continue;
      for (int x = 0; x < d.im.width; ++x) ASSERT_EQ(before.at(0, x, y), d.at(0, x, y)) << angle << " row " << y;
    }
    // An empty band is accepted and writes nothing.
    const TestImage mid = d;
    EXPECT_EQ(0, ryxRotateRows(&s.im, &d.im, angle, 5, 5));
    EXPECT_EQ(mid.AllPlanes(), d.AllPlanes());
  }
}

TEST(Rotate, OnlyPlaneZeroIsTurned) {
  for (uint32_t fmt : {8u, 17u, 18u, 19u}) {
    TestImage s = Make(fmt, 12, 8, 2, 3);
    // The destination's seed differs from the source's. Chroma planes that stay equal to `before`
    // were therefore left alone, not filled from the source.
    TestImage d = Make(fmt, 8, 12, 2, 5);
    const TestImage before = d;
    ASSERT_EQ(0, ryxRotate(&s.im, &d.im, 90)) << fmt;
    EXPECT_TRUE(TurnedAsDefined(s, d, 90, 0, 12)) << fmt;
    for (int p = 1; p < d.planes(); ++p) EXPECT_EQ(before.Bytes(p), d.Bytes(p)) << fmt;
  }
}

TEST(Rotate, StatusTable) {
  TestImage g = Make(9, 10, 20), gq = Make(9, 20, 10), gsame = Make(9, 10, 20);
  TestImage nv = Make(18, 20, 10), u16 = Make(24, 10, 20), u16q = Make(24, 20, 10);
  TestImage nv2 = Make(18, 10, 20);
  KImage noPlane = gq.im;
  noPlane.data[0] = nullptr;
  struct Case {
    const char* what;
    const KImage* src;
    KImage* dst;
    int angle, first, end;
    int status;
  };
  // A square passes the size check for quarter and half turns alike, so the two in-place cases can
  // fail only on the shared plane.
  TestImage sq = Make(9, 12, 12);
  // The table also fixes the order of checks. A bad angle with formats 9 and 18 gives 3, not -2,
  // so the angle is tested first; format 24 against 18 gives 4, so an unsupported format outranks
  // a mismatch. The unturned destination passes end = 20, which is its own height, leaving the
  // size as the only reason to refuse.
  const Case cases[] = {
      {"angle 0", &g.im, &gq.im, 0, 0, 10, 3},
      {"angle 45", &g.im, &gq.im, 45, 0, 10, 3},
      {"angle 360", &g.im, &gq.im, 360, 0, 10, 3},
      {"angle -180 on a quarter-turn destination", &g.im, &gq.im, -180, 0, 10, 3},
      {"unturned destination size", &g.im, &gsame.im, 90, 0, 20, 3},
      {"formats 9 and 18", &g.im, &nv.im, 90, 0, 10, -2},
      {"formats differ but angle is bad", &g.im, &nv.im, 45, 0, 10, 3},
      {"format 24", &u16.im, &u16q.im, 90, 0, 10, 4},
      {"format 24 destination", &nv2.im, &u16q.im, 90, 0, 10, 4},
      {"end beyond height", &g.im, &gq.im, 90, 0, 11, 3},
      {"negative first", &g.im, &gq.im, 90, -1, 5, 3},
      {"end before first", &g.im, &gq.im, 90, 6, 5, 3},
      {"quarter turn onto its own plane", &sq.im, &sq.im, 90, 0, 12, 3},
      {"half turn onto its own plane", &sq.im, &sq.im, 180, 0, 12, 3},
      {"quarter turn ok", &g.im, &gq.im, -270, 0, 10, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, ryxRotateRows(c.src, c.dst, c.angle, c.first, c.end)) << c.what;

  // Opened after the table so that its refusals are not captured. The four calls below leave two
  // lines, whose order and numbers are both checked.
  ryxtest::LogCapture cap;
  EXPECT_EQ(3, ryxRotate(nullptr, &gq.im, 90));
  EXPECT_EQ(3, ryxRotate(&g.im, nullptr, 90));
  EXPECT_EQ(3, ryxRotate(&g.im, &noPlane, 90));
  EXPECT_EQ(3, ryxRotate(&noPlane, &g.im, 90));
  const auto& lines = cap.lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("src/imgproc/ryx_filter 1266 ret=3\n", lines[0].text);
  EXPECT_EQ("src/imgproc/ryx_filter 1265 ret=3\n", lines[1].text);
  EXPECT_EQ(6, lines[0].priority);
  EXPECT_EQ("LOG_DBG", lines[0].tag);
  // The same lines also reach standard output, in the same order.
  EXPECT_EQ("src/imgproc/ryx_filter 1266 ret=3\nsrc/imgproc/ryx_filter 1265 ret=3\n", cap.stdoutText());
}

// ---- median -------------------------------------------------------------------

template <typename Get>
int Median9Oracle(Get get, int x, int y, int step) {
  // step is the distance in bytes or samples to the neighbour of the same channel: 1 for luma and
  // 16-bit data, 2 for interleaved chroma. v[4] after sorting is the fifth smallest of nine, so a
  // value needs at least five places in the window to be sure of winning.
  int v[9], k = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) v[k++] = get(x + dx * step, y + dy);
  std::sort(v, v + 9);
  return v[4];
}

// Plane 0 of an 8-bit image: border copied, inner pixels the median of nine.
::testing::AssertionResult LumaMedianAsDefined(const TestImage& s, const TestImage& d) {
  // Border pixels are decided first, so the oracle's window stays inside the image. With a width
  // or height of 2 everything is border and the expected result is a plain copy.
  const int w = s.im.width, h = s.im.height;
  auto get = [&](int x, int y) { return static_cast<int>(s.at(0, x, y)); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool border = y == 0 || y == h - 1 || x == 0 || x == w - 1;
      const int want = border ? s.at(0, x, y) : Median9Oracle(get, x, y, 1);
      if (d.at(0, x, y) != want)
        return ::testing::AssertionFailure() << w << "x" << h << " at (" << x << "," << y << ")";
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ChromaMedianAsDefined(const TestImage& s, const TestImage& d) {
  // cw counts bytes, two per chroma pair, so the border is two bytes on each side. A 4-wide image
  // is all border; a 6-wide one has inner bytes 2 and 3, provided there are at least three chroma
  // rows.
  const int cw = s.im.width & ~1, ch = s.im.height / 2;
  auto get = [&](int x, int y) { return static_cast<int>(s.at(1, x, y)); };
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const bool border = y == 0 || y == ch - 1 || x < 2 || x >= cw - 2;
      const int want = border ? s.at(1, x, y) : Median9Oracle(get, x, y, 2);
      if (d.at(1, x, y) != want) return ::testing::AssertionFailure() << "chroma at (" << x << "," << y << ")";
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult U16MedianAsDefined(const TestImage& s, const TestImage& d) {
  // The same border rule as for luma, but read through at16, since x here counts 16-bit pixels and
  // not bytes.
  const int w = s.im.width, h = s.im.height;
  auto get = [&](int x, int y) { return static_cast<int>(s.at16(x, y)); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool border = y == 0 || y == h - 1 || x == 0 || x == w - 1;
      const int want = border ? s.at16(x, y) : Median9Oracle(get, x, y, 1);
      if (d.at16(x, y) != want) return ::testing::AssertionFailure() << "at (" << x << "," << y << ")";
    }
  return ::testing::AssertionSuccess();
}

// 2 x 2 is all border and 3 x 3 has one inner pixel. The widths from 9 to 19 lie close to 8 and
// 16, where vector loops leave short tails.
const int kMedianSizes[][2] = {{2, 2}, {3, 3}, {2, 7}, {9, 2}, {10, 5}, {11, 4}, {12, 3}, {17, 6}, {18, 9},
                               {19, 8}, {37, 11}, {64, 5}, {360, 270}, {480, 204}};

TEST(Median3x3, GrayMatchesDefinition) {
  for (const auto& sz : kMedianSizes)
    for (int levels : {3, 256}) {
      TestImage s = Make(9, sz[0], sz[1], 4, sz[0] + 100 * sz[1] + levels);
      // 256 levels would change nothing (v % 256 is v and the step is 1), so that run keeps the
      // raw random values while the run with 3 levels supplies the ties.
      if (levels < 256) Quantise(s, levels);
      TestImage d = Make(9, sz[0], sz[1], 2, 99);
      ASSERT_EQ(0, ryxMedianBlur3x3(&s.im, &d.im));
      EXPECT_TRUE(LumaMedianAsDefined(s, d)) << "levels " << levels;
      EXPECT_TRUE(d.PaddingIntact());
    }
}

TEST(Median3x3, ThinShapes) {
  struct Case {
    const char* what;
    int x0, x1;  // bright columns [x0, x1) over rows 2..12; -1: a single pixel at (8, 7)
    bool survives;
  };
  // Seen from (8, 7), the window holds one bright pixel, then three of nine for the thin line,
  // then six of nine for the double line. Only the last passes the five that the median needs.
  const Case cases[] = {{"single bright pixel", -1, -1, false},
                        {"line one pixel wide", 8, 9, false},
                        {"line two pixels wide", 8, 10, true}};
  for (const Case& c : cases) {
    TestImage s = Make(9, 20, 15, 0);
    // pad is 0 here, so filling the whole plane destroys no canary.
    std::fill_n(s.bytes(0), s.size(0), 10);
    if (c.x0 < 0) {
      s.at(0, 8, 7) = 250;
    } else {
      for (int y = 2; y <= 12; ++y)
        for (int x = c.x0; x < c.x1; ++x) s.at(0, x, y) = 250;
    }
    TestImage d = Make(9, 20, 15, 0);
    ASSERT_EQ(0, ryxMedianBlur3x3(&s.im, &d.im));
    EXPECT_EQ(c.survives ? 250 : 10, d.at(0, 8, 7)) << c.what;
  }
}

TEST(Median3x3, TwoPlaneChromaMatchesDefinition) {
  // A 4 x 4 image has chroma of 4 bytes by 2 rows, all border. 6 x 8 is the smallest listed size
  // with inner chroma samples.
  const int sizes[][2] = {{4, 4}, {6, 8}, {20, 6}, {22, 10}, {36, 12}, {38, 14}, {360, 270}, {272, 272}};
  for (uint32_t fmt : {17u, 18u})
    for (const auto& sz : sizes) {
      TestImage s = Make(fmt, sz[0], sz[1], 3, sz[0] * 3 + sz[1]);
      TestImage d = Make(fmt, sz[0], sz[1], 1, 5);
      ASSERT_EQ(0, ryxMedianBlur3x3(&s.im, &d.im)) << sz[0] << "x" << sz[1];
      EXPECT_TRUE(LumaMedianAsDefined(s, d));
      EXPECT_TRUE(ChromaMedianAsDefined(s, d)) << sz[0] << "x" << sz[1];
      EXPECT_TRUE(d.PaddingIntact());
    }
}

TEST(Median3x3, TinyTwoPlaneImageFiltersLumaThenFailsOnChroma) {
  // Luma is written before chroma is found too small, so a caller that gets -1 may hold a partly
  // filled destination. pad 0 on both images lets the whole planes be compared directly.
  TestImage s = Make(18, 2, 2, 0, 3);
  TestImage d = Make(18, 2, 2, 0, 4);
  const std::vector<uint8_t> chromaBefore = d.Bytes(1);
  EXPECT_EQ(-1, ryxMedianBlur3x3(&s.im, &d.im));
  EXPECT_EQ(s.Bytes(0), d.Bytes(0));  // a 2x2 luma is all border
  EXPECT_EQ(chromaBefore, d.Bytes(1));
}

TEST(Median3x3, Unsigned16MatchesDefinition) {
  for (const auto& sz : kMedianSizes) {
    TestImage s = Make(24, sz[0], sz[1], 2, sz[0] * 11 + sz[1]);
    TestImage d = Make(24, sz[0], sz[1], 4, 2);
    ASSERT_EQ(0, ryxMedianBlur3x3(&s.im, &d.im));
    EXPECT_TRUE(U16MedianAsDefined(s, d)) << sz[0] << "x" << sz[1];
    EXPECT_TRUE(d.PaddingIntact());
  }
}

TEST(Median3x3, StatusTable) {
  TestImage g = Make(9, 8, 6), g2 = Make(9, 8, 6), gOther = Make(9, 8, 7), nv = Make(18, 8, 6);
  TestImage nv2 = Make(17, 8, 6), u16 = Make(24, 8, 6), s16 = Make(22, 8, 6), one = Make(9, 1, 6);
  TestImage one2 = Make(9, 1, 6), u16one = Make(24, 1, 5), u16one2 = Make(24, 1, 5), bgr = Make(1, 8, 6);
  TestImage bgr2 = Make(1, 8, 6), s32 = Make(21, 8, 6);
  KImage overlap = g.im;  // destination one row below the source, same memory
  overlap.data[0] += g.im.stride[0];
  // Starting one row down, five rows end exactly at the last row of g. gShort has the same height,
  // so the sizes agree and only the overlap can cause the refusal.
  overlap.height = 5;
  KImage gShort = g.im;
  gShort.height = 5;
  struct Case {
    const char* what;
    const KImage* src;
    KImage* dst;
    int status;
  };
  const Case cases[] = {
      {"different heights", &g.im, &gOther.im, 3},
      {"gray into two-plane", &g.im, &nv.im, 3},
      {"two-plane into gray", &nv.im, &g2.im, 3},
      {"17 into 18", &nv2.im, &nv.im, 3},
      {"16-bit into gray", &u16.im, &g.im, 3},
      {"signed 16-bit", &s16.im, &s16.im, 3},
      {"format 21", &s32.im, &s32.im, 3},
      {"format 1 (below 9)", &bgr.im, &bgr2.im, 3},
      {"shared plane", &g.im, &g.im, 3},
      {"overlapping plane", &gShort, &overlap, 3},
      {"one pixel wide gray", &one.im, &one2.im, -1},
      {"one pixel wide 16-bit", &u16one.im, &u16one2.im, -1},
      {"gray ok", &g.im, &g2.im, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, ryxMedianBlur3x3(c.src, c.dst)) << c.what;

  KImage bad = g.im;
  // One byte less than the 8-pixel width. A null source is expected to log the same text as a
  // source with this stride, and a bad destination logs its own.
  bad.stride[0] = 7;
  ryxtest::LogCapture cap;
  EXPECT_EQ(3, ryxMedianBlur3x3(&bad, &g2.im));
  EXPECT_EQ(3, ryxMedianBlur3x3(&g.im, &bad));
  EXPECT_EQ(3, ryxMedianBlur3x3(nullptr, &g2.im));
  const auto& lines = cap.lines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("src/imgproc/ryx_filter 2565 ret=3\n", lines[0].text);
  EXPECT_EQ("src/imgproc/ryx_filter 2566 ret=3\n", lines[1].text);
  EXPECT_EQ("src/imgproc/ryx_filter 2565 ret=3\n", lines[2].text);
  EXPECT_EQ(3u, static_cast<size_t>(std::count(cap.stdoutText().begin(), cap.stdoutText().end(), '\n')));
}

#if RYX_HAVE_OPENCV
// A header over plane 0, not a copy: the image must outlive the cv::Mat. The const_cast is there
// because the constructor takes a writable pointer; the tests below only read through it.
cv::Mat View(const TestImage& t, int type) {
  return cv::Mat(t.im.height, t.im.width, type, const_cast<uint8_t*>(t.bytes(0)), t.im.stride[0]);
}

TEST(OpenCvReference, RotateAgrees) {
  TestImage s = Make(9, 123, 77, 3, 21);
  const struct {
    int angle;
    int code;
  } turns[] = {{90, cv::ROTATE_90_CLOCKWISE}, {-90, cv::ROTATE_90_COUNTERCLOCKWISE}, {180, cv::ROTATE_180}};
  for (const auto& t : turns) {
    TestImage d = t.angle == 180 ? Make(9, 123, 77) : Make(9, 77, 123);
    ASSERT_EQ(0, ryxRotate(&s.im, &d.im, t.angle));
    cv::Mat ref;
    cv::rotate(View(s, CV_8UC1), ref, t.code);
    // NORM_INF is the largest absolute difference, so 0 means that all pixels are equal.
    EXPECT_EQ(0, cv::norm(ref, View(d, CV_8UC1), cv::NORM_INF)) << t.angle;
  }
}

TEST(OpenCvReference, MedianInteriorAgrees) {
  for (const auto& sz : {std::pair<int, int>{360, 270}, {37, 11}}) {
    TestImage s = Make(9, sz.first, sz.second, 1, 8);
    TestImage d = Make(9, sz.first, sz.second, 1);
    ASSERT_EQ(0, ryxMedianBlur3x3(&s.im, &d.im));
    cv::Mat ref;
    cv::medianBlur(View(s, CV_8UC1), ref, 3);
    // OpenCV repeats the edge pixels and filters the border, while this filter copies it, so only
    // the area one pixel in from each side can be compared.
    const cv::Rect inner(1, 1, sz.first - 2, sz.second - 2);
    EXPECT_EQ(0, cv::norm(ref(inner), View(d, CV_8UC1)(inner), cv::NORM_INF));

    TestImage s16 = Make(24, sz.first, sz.second, 2, 9);
    TestImage d16 = Make(24, sz.first, sz.second, 2);
    ASSERT_EQ(0, ryxMedianBlur3x3(&s16.im, &d16.im));
    cv::medianBlur(View(s16, CV_16UC1), ref, 3);
    EXPECT_EQ(0, cv::norm(ref(inner), View(d16, CV_16UC1)(inner), cv::NORM_INF));
  }
}
#endif

// Sizes that leave vector tails in both directions, every twin width at a
// height of 11, and the depth sizes.
[[maybe_unused]] std::vector<std::array<int, 2>> TwinSizes() {
  // Called only from bodies compiled under RYX_NEON; maybe_unused keeps a build without it free of
  // a warning.
  std::vector<std::array<int, 2>> v = {{7, 5}, {9, 9}, {11, 6}, {13, 10}, {19, 17}, {23, 8}, {31, 12}, {45, 33}};
  for (int w : ryxtest::kTwinWidths) v.push_back({w, 11});
  for (const auto& d : ryxtest::kDepthSizes) v.push_back({d.w, d.h});
  return v;
}

TEST(FilterTwin, RotateMatchesScalar) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  for (const auto& sz : TwinSizes())
    for (int angle : {90, 180, -90}) {
      TestImage s = Make(9, sz[0], sz[1], 3, sz[0] + sz[1]);
      const bool q = IsQuarter(angle);
      TestImage a = q ? Make(9, sz[1], sz[0]) : Make(9, sz[0], sz[1]);
      // A copy, so both outputs start with equal bytes. Rows outside the band and padding then
      // compare equal unless one kernel writes there.
      TestImage b = a;
      // first depends on the source height and end on the destination height. For 13 x 10 turned
      // by 90 degrees the destination has 13 rows and the band is [1, 11).
      const int first = sz[1] > 4 ? 1 : 0, end = a.im.height - (a.im.height > 9 ? 2 : 0);
      // These row kernels take the destination first, the reverse of ryxRotate.
      ASSERT_EQ(0, ryxRotatePlane_u8_C(&a.im, &s.im, angle, first, end));
      ASSERT_EQ(0, ryxRotatePlane_u8_NEON(&b.im, &s.im, angle, first, end));
      EXPECT_EQ(a.Bytes(0), b.Bytes(0)) << sz[0] << "x" << sz[1] << " angle " << angle;
    }
#endif
}

TEST(FilterTwin, MediansMatchScalar) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  for (const auto& sz : TwinSizes()) {
    const int w = sz[0], h = sz[1];
    if (w < 2) continue;  // the two-plane image needs a chroma pair
    TestImage s = Make(18, w & ~1, h & ~1, 3, w * h);
    // Both outputs use Make's default seed, so they start identical and whole planes can be
    // compared, padding included.
    TestImage a = Make(18, w & ~1, h & ~1), b = Make(18, w & ~1, h & ~1);
    const int ew = w & ~1, eh = h & ~1;
    ASSERT_EQ(0, ryxMedianBlur3x3_u8_C(s.bytes(0), a.bytes(0), ew, eh, s.im.stride[0],
                                       a.im.stride[0]));
    ASSERT_EQ(0, ryxMedianBlur3x3_u8_NEON(s.bytes(0), b.bytes(0), ew, eh, s.im.stride[0],
                                          b.im.stride[0]));
    EXPECT_EQ(a.Bytes(0), b.Bytes(0)) << w << "x" << h;
    // The chroma kernels receive the luma width and height, together with the strides of plane 1.
    ryxMedianBlur3x3Chroma_u8_C(s.bytes(1), a.bytes(1), ew, eh, s.im.stride[1], a.im.stride[1]);
    ryxMedianBlur3x3Chroma_u8_NEON(s.bytes(1), b.bytes(1), ew, eh, s.im.stride[1], b.im.stride[1]);
    EXPECT_EQ(a.Bytes(1), b.Bytes(1)) << "chroma " << w << "x" << h;

    TestImage s16 = Make(24, w, h, 2, w + h), a16 = Make(24, w, h), b16 = Make(24, w, h);
    const auto* sp = reinterpret_cast<const uint16_t*>(s16.bytes(0));
    // Strides stay in bytes although the pointers are to 16-bit values.
    ryxMedianBlur3x3_u16_C(sp, reinterpret_cast<uint16_t*>(a16.bytes(0)), w, h, s16.im.stride[0],
                           a16.im.stride[0]);
    ryxMedianBlur3x3_u16_NEON(sp, reinterpret_cast<uint16_t*>(b16.bytes(0)), w, h, s16.im.stride[0],
                              b16.im.stride[0]);
    EXPECT_EQ(a16.Bytes(0), b16.Bytes(0)) << "16-bit " << w << "x" << h;
  }
#endif
}

}  // namespace
