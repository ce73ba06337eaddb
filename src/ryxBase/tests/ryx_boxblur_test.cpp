// Box blurs (8-bit, unsigned and signed 16-bit) against an oracle built from
// an integral image of the edge-replicated source, OpenCV's box filter, and
// scalar against NEON.
#include "ryx_boxblur.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ryx_base_twin_test.h"
#include "ryx_boxblurV1.h"
#include "ryx_image.h"
#include "ryx_image_test_util.h"
#include "ryx_mem.h"
#include "ryx_test_support.h"

namespace {

// A single-plane image over test-owned memory with `pad` bytes after each row.
struct Plane {
  std::vector<uint8_t> buf;
  KImage im{};

  Plane() = default;
  Plane(const Plane& o) : buf(o.buf), im(o.im) { im.data[0] = buf.data(); }
  Plane& operator=(const Plane& o) {
    buf = o.buf;
    im = o.im;
    im.data[0] = buf.data();
    return *this;
  }

  int bpp() const { return im.format == 9 ? 1 : 2; }
  int64_t get(int x, int y) const {
    const uint8_t* p = buf.data() + static_cast<size_t>(y) * im.stride[0] + static_cast<size_t>(x) * bpp();
    if (im.format == 9) return *p;
    if (im.format == 24) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  void set(int x, int y, int64_t v) {
    uint8_t* p = buf.data() + static_cast<size_t>(y) * im.stride[0] + static_cast<size_t>(x) * bpp();
    if (im.format == 9) {
      *p = static_cast<uint8_t>(v);
    } else {
      const uint16_t u = static_cast<uint16_t>(v);
      std::memcpy(p, &u, 2);
    }
  }
  std::vector<uint8_t> row(int y) const {
    const uint8_t* p = buf.data() + static_cast<size_t>(y) * im.stride[0];
    return std::vector<uint8_t>(p, p + im.stride[0]);
  }
};

Plane MakePlane(uint32_t fmt, int w, int h, uint32_t seed, int pad = 6) {
  Plane p;
  p.im.format = fmt;
  p.im.width = w;
  p.im.height = h;
  p.im.stride[0] = w * (fmt == 9 ? 1 : 2) + pad;
  p.buf = ryxtest::RandomBytes(static_cast<size_t>(p.im.stride[0]) * h, seed);
  p.im.data[0] = p.buf.data();
  return p;
}

Plane Constant(uint32_t fmt, int w, int h, int64_t v) {
  Plane p = MakePlane(fmt, w, h, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.set(x, y, v);
  return p;
}

// Rounded mean of a window sum: (S * Q + 2^30) >> 31 with Q = floor(2^31 / n),
// on |S| with the sign put back.
int64_t RoundMean(int64_t s, int64_t n) {
  const int64_t q = (int64_t{1} << 31) / n;
  const int64_t m = ((s < 0 ? -s : s) * q + (int64_t{1} << 30)) >> 31;
  return s < 0 ? -m : m;
}

// Means of all windows of the edge-replicated source, from a 64-bit integral image.
std::vector<int64_t> OracleMeans(const Plane& s, int r) {
  const int w = s.im.width, h = s.im.height, ew = w + 2 * r, eh = h + 2 * r;
  std::vector<int64_t> I(static_cast<size_t>(ew + 1) * (eh + 1), 0);
  auto at = [&](int x, int y) -> int64_t& { return I[static_cast<size_t>(y) * (ew + 1) + x]; };
  for (int y = 0; y < eh; ++y)
    for (int x = 0; x < ew; ++x) {
      const int sx = std::min(std::max(x - r, 0), w - 1), sy = std::min(std::max(y - r, 0), h - 1);
      at(x + 1, y + 1) = s.get(sx, sy) + at(x, y + 1) + at(x + 1, y) - at(x, y);
    }
  const int n = 2 * r + 1;
  std::vector<int64_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int64_t sum = at(x + n, y + n) - at(x, y + n) - at(x + n, y) + at(x, y);
      out[static_cast<size_t>(y) * w + x] = RoundMean(sum, static_cast<int64_t>(n) * n);
    }
  return out;
}

::testing::AssertionResult RowsMatchOracle(const Plane& src, const Plane& dst, int r, int y0, int y1) {
  const std::vector<int64_t> want = OracleMeans(src, r);
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < src.im.width; ++x)
      if (dst.get(x, y) != want[static_cast<size_t>(y) * src.im.width + x])
        return ::testing::AssertionFailure() << "r=" << r << " at (" << x << "," << y << "): " << dst.get(x, y)
                                             << " != " << want[static_cast<size_t>(y) * src.im.width + x];
  return ::testing::AssertionSuccess();
}

int Blur(const Plane& s, Plane& d, int r, int y0, int y1) {
  return s.im.format == 9 ? ryxBoxBlurRows(&s.im, &d.im, r, y0, y1) : ryxBoxBlurV1Rows(&s.im, &d.im, r, y0, y1);
}

TEST(BoxBlur, RoundingOfSmallWindowSums) {
  EXPECT_EQ(238609294u, ryxBoxBlurReciprocal(1));
  EXPECT_EQ(85899345u, ryxBoxBlurReciprocal(2));
  EXPECT_EQ(4869577u, ryxBoxBlurReciprocal(10));
  // One pixel of value v in a zero field: every window around it sums to v.
  struct Case {
    uint32_t fmt;
    int v, mean;
  };
  const Case cases[] = {{9, 4, 0}, {9, 5, 1}, {9, 13, 1}, {9, 14, 2}, {24, 13, 1}, {24, 14, 2},
                        {22, 13, 1}, {22, 14, 2}, {22, -4, 0}, {22, -5, -1}, {22, -13, -1}, {22, -14, -2}};
  for (const Case& c : cases) {
    Plane s = Constant(c.fmt, 40, 30, 0);
    s.set(20, 15, c.v);
    Plane d = MakePlane(c.fmt, 40, 30, 2);
    ASSERT_EQ(0, Blur(s, d, 1, 0, 30));
    EXPECT_EQ(c.mean, d.get(19, 14)) << c.fmt << " v=" << c.v;
    EXPECT_EQ(c.mean, d.get(21, 16)) << c.fmt << " v=" << c.v;
    EXPECT_EQ(0, d.get(22, 15)) << c.fmt << " v=" << c.v;
  }
}

TEST(BoxBlur, ConstantImagesKeepTheirValue) {
  struct Case {
    uint32_t fmt;
    int64_t v;
    int r;
  };
  // Q is truncated, so at the largest signed windows the mean of -32768 comes
  // out as -32767; the radii here stay clear of that.
  const Case cases[] = {{9, 0, 1},       {9, 77, 1},      {9, 77, 2},      {9, 255, 10},
                        {24, 65535, 1},  {24, 65535, 90}, {24, 1234, 7},   {22, -32768, 20},
                        {22, 32767, 20}, {22, -1, 3},     {22, 32767, 1}};
  for (const Case& c : cases) {
    const int side = 2 * c.r + 1;
    const int w = std::max(32, side), h = std::max(24, side + 2);
    Plane s = Constant(c.fmt, w, h, c.v);
    Plane d = MakePlane(c.fmt, w, h, 3);
    ASSERT_EQ(0, Blur(s, d, c.r, 0, h)) << c.fmt << " r=" << c.r;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(c.v, d.get(x, y)) << c.fmt << " r=" << c.r << " (" << x << "," << y << ")";
  }
}

TEST(BoxBlur, MatchesOracleAcrossTypesSizesAndRadii) {
  struct Case {
    uint32_t fmt;
    int w, h, r;
  };
  const Case cases[] = {
      {9, 32, 24, 1},    {9, 33, 25, 2},   {9, 37, 40, 5},     {9, 45, 31, 10},  {9, 33, 36, 16},
      {9, 360, 270, 2},  {9, 61, 29, 3},   {24, 32, 24, 1},    {24, 39, 27, 4},  {24, 183, 185, 90},
      {24, 420, 236, 2}, {22, 35, 26, 1},  {22, 47, 30, 9},    {22, 257, 259, 127}, {22, 272, 272, 10},
  };
  for (const Case& c : cases) {
    Plane s = MakePlane(c.fmt, c.w, c.h, c.w * 131 + c.r);
    Plane d = MakePlane(c.fmt, c.w, c.h, 5);
    const Plane before = d;
    ASSERT_EQ(0, Blur(s, d, c.r, 0, c.h)) << c.fmt << " " << c.w << "x" << c.h << " r=" << c.r;
    EXPECT_TRUE(RowsMatchOracle(s, d, c.r, 0, c.h)) << c.fmt << " " << c.w << "x" << c.h;
    // Bytes between a row's end and the stride are not the blur's.
    for (int y = 0; y < c.h; ++y) {
      const std::vector<uint8_t> a = d.row(y), b = before.row(y);
      ASSERT_TRUE(std::equal(a.begin() + c.w * d.bpp(), a.end(), b.begin() + c.w * d.bpp())) << y;
    }
  }
}

// Prefix sums of wide, bright 16-bit rows pass 2^32 many times over; only the
// window differences must come out right.
TEST(BoxBlur, WrappingPrefixSumsStillGiveExactMeans) {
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

TEST(BoxBlur, BandsGiveTheWholeImageRowsAndTouchNothingElse) {
  for (uint32_t fmt : {9u, 24u, 22u}) {
    Plane s = MakePlane(fmt, 41, 50, fmt);
    Plane whole = MakePlane(fmt, 41, 50, 12);  // same padding bytes as the band image
    ASSERT_EQ(0, Blur(s, whole, 3, 0, 50));
    Plane band = MakePlane(fmt, 41, 50, 12);
    const Plane before = band;
    const int y0 = 13, y1 = 21;  // 8 rows > 2r + 1
    ASSERT_EQ(0, Blur(s, band, 3, y0, y1)) << fmt;
    for (int y = 0; y < 50; ++y)
      EXPECT_EQ(y >= y0 && y < y1 ? whole.row(y) : before.row(y), band.row(y)) << fmt << " row " << y;
  }
}

TEST(BoxBlur, V1PassesGrayToThe8BitBlur) {
  Plane s = MakePlane(9, 50, 40, 21);
  Plane a = MakePlane(9, 50, 40, 22), b = MakePlane(9, 50, 40, 22);
  ASSERT_EQ(0, ryxBoxBlurRows(&s.im, &a.im, 4, 5, 30));
  ASSERT_EQ(0, ryxBoxBlurV1Rows(&s.im, &b.im, 4, 5, 30));
  EXPECT_EQ(a.buf, b.buf);
  EXPECT_TRUE(RowsMatchOracle(s, a, 4, 5, 30));
}

// One call of a status table: the arguments and the status it must give.
struct StatusCase {
  const char* what;
  const KImage* src;
  KImage* dst;
  int r, y0, y1, status;
};

TEST(BoxBlur, StatusTable8Bit) {
  Plane g = MakePlane(9, 40, 30, 1), d = MakePlane(9, 40, 30, 2);
  Plane narrow = MakePlane(9, 31, 30, 1), narrowD = MakePlane(9, 31, 30, 1);
  Plane low = MakePlane(9, 40, 23, 1), lowD = MakePlane(9, 40, 23, 1);
  Plane u16 = MakePlane(24, 40, 30, 1), other = MakePlane(9, 40, 29, 1);
  Plane tall = MakePlane(9, 40, 100, 1), tallD = MakePlane(9, 40, 100, 2);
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

  Plane bad = MakePlane(9, 40, 30, 1);
  bad.im.stride[0] = 39;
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
  ASSERT_EQ(0u, texts[0].rfind(p, 0));
  EXPECT_EQ(texts[0], texts[5]);                // source check
  EXPECT_NE(texts[0], texts[1]);                // destination check
  EXPECT_NE(texts[1], texts[2]);                // row-range check
  EXPECT_EQ(texts[2], texts[3]);
  EXPECT_EQ(texts[2], texts[4]);
  for (const auto& t : texts) EXPECT_EQ(" ret=3\n", t.substr(t.size() - 7));
  std::string all;
  for (const auto& t : texts) all += t;
  EXPECT_EQ(all, cap.stdoutText());
}

TEST(BoxBlur, StatusTable16Bit) {
  Plane u = MakePlane(24, 40, 30, 1), ud = MakePlane(24, 40, 30, 2), s = MakePlane(22, 40, 30, 3);
  Plane sd = MakePlane(22, 40, 30, 4), g = MakePlane(9, 40, 30, 5), u21 = MakePlane(24, 40, 30, 6);
  u21.im.format = 21;  // 4 bytes per pixel would be needed: the stride fails the validity test
  Plane s32 = MakePlane(24, 40, 30, 6);
  s32.im.format = 23;
  s32.im.stride[0] = 160;
  s32.buf.resize(160 * 30);
  s32.im.data[0] = s32.buf.data();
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

TEST(BoxBlur, RadiusLimitsOfTheSampleRanges) {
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
  // 8-bit: 2901^2 * 255 < 2^31 <= 2903^2 * 255.
  Plane big = Constant(9, 2903, 2904, 255), bigD = MakePlane(9, 2903, 2904, 1, 0);
  EXPECT_EQ(4, ryxBoxBlurRows(&big.im, &bigD.im, 1451, 0, 2904));
  big.im.width = 2901;
  bigD.im.width = 2901;
  ASSERT_EQ(0, ryxBoxBlurRows(&big.im, &bigD.im, 1450, 0, 2904));
  for (int y : {0, 1451, 2903})
    for (int x : {0, 1000, 2900}) EXPECT_EQ(255, bigD.get(x, y)) << x << "," << y;
}

TEST(BoxBlur, AccumulatorAllocationFailure) {
  for (uint32_t fmt : {9u, 24u}) {
    Plane s = MakePlane(fmt, 40, 30, 1), d = MakePlane(fmt, 40, 30, 2);
    const Plane before = d;
    ryxtest::LogCapture cap;
    ryxTestSetAllocFailure(1);
    const int st = fmt == 9 ? ryxBoxBlur(&s.im, &d.im, 2) : ryxBoxBlurV1Rows(&s.im, &d.im, 2, 0, 30);
    ryxTestResetAllocFailure();
    EXPECT_EQ(5, st);
    EXPECT_EQ(before.buf, d.buf);
    const auto& lines = cap.lines();
    ASSERT_EQ(2u, lines.size()) << fmt;
    const std::string path = fmt == 9 ? "src/ryxBase/ryx_boxblur " : "src/imgproc/ryx_boxblurV1 ";
    EXPECT_EQ(0u, lines[0].text.rfind(path, 0));
    EXPECT_NE(std::string::npos, lines[0].text.find(" ptr=")) << lines[0].text;
    EXPECT_EQ(0u, lines[1].text.rfind(path, 0));
    EXPECT_EQ(" ret=5\n", lines[1].text.substr(lines[1].text.size() - 7));
    EXPECT_EQ(lines[0].text + lines[1].text, cap.stdoutText());
  }
}

// The log texts name the check that refused the call by fixed numbers.
TEST(BoxBlur, LogLinesAreFixedTexts) {
  Plane g = MakePlane(9, 40, 30, 1), d = MakePlane(9, 40, 30, 2), bad = MakePlane(9, 40, 30, 1);
  bad.im.stride[0] = 39;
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
  const std::vector<std::string> want = {"src/ryxBase/ryx_boxblur 218 ret=3\n", "src/ryxBase/ryx_boxblur 219 ret=3\n",
                                         "src/ryxBase/ryx_boxblur 223 ret=3\n",
                                         "src/ryxBase/ryx_boxblur 152 ptr=" + std::string(nullText) + "\n",
                                         "src/ryxBase/ryx_boxblur 153 ret=5\n"};
  ASSERT_EQ(want.size(), cap.lines().size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], cap.lines()[i].text);
}

#if RYX_HAVE_OPENCV
cv::Mat View(const Plane& p) {
  const int type = p.im.format == 9 ? CV_8UC1 : p.im.format == 24 ? CV_16UC1 : CV_16SC1;
  return cv::Mat(p.im.height, p.im.width, type, const_cast<uint8_t*>(p.buf.data()), p.im.stride[0]);
}

// OpenCV's unnormalised box filter gives the replicated-border window sums;
// its normalised blur rounds to nearest, which the means match per radius.
TEST(OpenCvReference, WindowSumsAndMeansAgree) {
  for (uint32_t fmt : {9u, 24u, 22u})
    for (int r = 1; r <= 12; ++r) {
      Plane s = MakePlane(fmt, 77, 53, fmt * 100 + r);
      Plane d = MakePlane(fmt, 77, 53, 1);
      ASSERT_EQ(0, Blur(s, d, r, 0, 53));
      const int n = 2 * r + 1;
      cv::Mat sums;
      cv::boxFilter(View(s), sums, CV_32S, cv::Size(n, n), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
      cv::Mat means(53, 77, CV_32S);
      for (int y = 0; y < 53; ++y)
        for (int x = 0; x < 77; ++x)
          means.at<int32_t>(y, x) = static_cast<int32_t>(RoundMean(sums.at<int32_t>(y, x), n * n));
      cv::Mat got;
      View(d).convertTo(got, CV_32S);
      EXPECT_EQ(0, cv::norm(means, got, cv::NORM_INF)) << fmt << " r=" << r;
    }
}

TEST(OpenCvReference, BlurAgreesPerRadius) {
  for (int r = 1; r <= 12; ++r) {
    Plane s = MakePlane(9, 360, 270, 40 + r);
    Plane d = MakePlane(9, 360, 270, 1);
    ASSERT_EQ(0, ryxBoxBlur(&s.im, &d.im, r));
    cv::Mat ref;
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
      const std::vector<uint8_t> a = ryxtest::RandomBytes(w, w * 10 + r), b = ryxtest::RandomBytes(w, w + r);
      const int len = ryxBoxBlurAccLen(w, r);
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
      const int w = sz.w, h = sz.h, y0 = 1, y1 = h - 1;
      std::vector<uint32_t> acc(ryxBoxBlurAccLen(w, r));
      for (uint32_t fmt : {9u, 24u, 22u}) {
        Plane s = MakePlane(fmt, w, h, w * h + r + fmt), a = MakePlane(fmt, w, h, 1), b = MakePlane(fmt, w, h, 1);
        if (fmt == 9) {
          ryxBoxBlurKernel_u8_C(acc.data(), s.buf.data(), w, h, s.im.stride[0], a.buf.data(), a.im.stride[0], y0,
                                y1, r);
          ryxBoxBlurKernel_u8_NEON(acc.data(), s.buf.data(), w, h, s.im.stride[0], b.buf.data(), b.im.stride[0], y0,
                                   y1, r);
        } else if (fmt == 24) {
          const auto* sp = reinterpret_cast<const uint16_t*>(s.buf.data());
          ryxBoxBlurKernel_u16_C(acc.data(), sp, w, h, s.im.stride[0], reinterpret_cast<uint16_t*>(a.buf.data()),
                                 a.im.stride[0], y0, y1, r);
          ryxBoxBlurKernel_u16_NEON(acc.data(), sp, w, h, s.im.stride[0], reinterpret_cast<uint16_t*>(b.buf.data()),
                                    b.im.stride[0], y0, y1, r);
        } else {
          const auto* sp = reinterpret_cast<const int16_t*>(s.buf.data());
          ryxBoxBlurKernel_s16_C(acc.data(), sp, w, h, s.im.stride[0], reinterpret_cast<int16_t*>(a.buf.data()),
                                 a.im.stride[0], y0, y1, r);
          ryxBoxBlurKernel_s16_NEON(acc.data(), sp, w, h, s.im.stride[0], reinterpret_cast<int16_t*>(b.buf.data()),
                                    b.im.stride[0], y0, y1, r);
        }
        EXPECT_EQ(a.buf, b.buf) << fmt << " " << w << "x" << h << " r=" << r;
      }
    }
#endif
}

}  // namespace
