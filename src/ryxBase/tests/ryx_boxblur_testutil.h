// The box blur tests' images, their oracle (window means from an integral
// image of the edge-replicated source) and the case tables that the 8-bit
// blur and the 16-bit one (ryxBoxBlurV1Rows) both have to pass.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ryx_image_test_util.h"
#include "ryx_kimage.h"
#include "ryx_mem.h"
#include "ryx_test_image.h"
#include "ryx_test_support.h"

namespace boxblurtest {

// A single-plane image over a guarded buffer of the test kit, with `pad`
// bytes after each row; MakePlane fills rows and padding with random bytes.
struct Plane : ryxtest::BufferImage {
  KImage& im = BufferImage::im();

  Plane(uint32_t fmt, int w, int h, int pad)
      : BufferImage(fmt, w, h, {{int64_t{w} * Bpp(fmt), h, int64_t{w} * Bpp(fmt) + pad}}) {}
  Plane(const Plane& o) : BufferImage(o) {}
  Plane& operator=(const Plane& o) {
    BufferImage::operator=(o);
    return *this;
  }

  static int Bpp(uint32_t fmt) { return fmt == 9 ? 1 : 2; }
  int bpp() const { return Bpp(im.format); }
  int64_t get(int x, int y) const {
    const uint8_t* p = bytes(0) + static_cast<size_t>(y) * im.stride[0] + static_cast<size_t>(x) * bpp();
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
    uint8_t* p = bytes(0) + static_cast<size_t>(y) * im.stride[0] + static_cast<size_t>(x) * bpp();
    if (im.format == 9) {
      *p = static_cast<uint8_t>(v);
    } else {
      const uint16_t u = static_cast<uint16_t>(v);
      std::memcpy(p, &u, 2);
    }
  }
  std::vector<uint8_t> row(int y) const {
    const uint8_t* p = bytes(0) + static_cast<size_t>(y) * im.stride[0];
    return std::vector<uint8_t>(p, p + im.stride[0]);
  }
};

inline Plane MakePlane(uint32_t fmt, int w, int h, uint32_t seed, int pad = 6) {
  Plane p(fmt, w, h, pad);
  const std::vector<uint8_t> r = ryxtest::RandomBytes(p.size(0), seed);
  std::memcpy(p.bytes(0), r.data(), r.size());
  return p;
}

inline Plane Constant(uint32_t fmt, int w, int h, int64_t v) {
  Plane p = MakePlane(fmt, w, h, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.set(x, y, v);
  return p;
}

// Rounded mean of a window sum: (S * Q + 2^30) >> 31 with Q = floor(2^31 / n),
// on |S| with the sign put back.
inline int64_t RoundMean(int64_t s, int64_t n) {
  const int64_t q = (int64_t{1} << 31) / n;
  const int64_t m = ((s < 0 ? -s : s) * q + (int64_t{1} << 30)) >> 31;
  return s < 0 ? -m : m;
}

// Means of all windows of the edge-replicated source, from a 64-bit integral image.
inline std::vector<int64_t> OracleMeans(const Plane& s, int r) {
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

inline ::testing::AssertionResult RowsMatchOracle(const Plane& src, const Plane& dst, int r, int y0, int y1) {
  const std::vector<int64_t> want = OracleMeans(src, r);
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < src.im.width; ++x)
      if (dst.get(x, y) != want[static_cast<size_t>(y) * src.im.width + x])
        return ::testing::AssertionFailure() << "r=" << r << " at (" << x << "," << y << "): " << dst.get(x, y)
                                             << " != " << want[static_cast<size_t>(y) * src.im.width + x];
  return ::testing::AssertionSuccess();
}

// The banded blur under test: ryxBoxBlurRows or ryxBoxBlurV1Rows.
using BlurRows = int (*)(const KImage* src, KImage* dst, int r, int y0, int y1);

// One call of a status table: the arguments and the status it must give.
struct StatusCase {
  const char* what;
  const KImage* src;
  KImage* dst;
  int r, y0, y1, status;
};

// One pixel of value v in a zero field: every window around it sums to v.
struct OnePixelCase {
  uint32_t fmt;
  int v, mean;
};
inline void ExpectOnePixelMeans(BlurRows blur, std::initializer_list<OnePixelCase> cases) {
  for (const OnePixelCase& c : cases) {
    Plane s = Constant(c.fmt, 40, 30, 0);
    s.set(20, 15, c.v);
    Plane d = MakePlane(c.fmt, 40, 30, 2);
    ASSERT_EQ(0, blur(&s.im, &d.im, 1, 0, 30));
    EXPECT_EQ(c.mean, d.get(19, 14)) << c.fmt << " v=" << c.v;
    EXPECT_EQ(c.mean, d.get(21, 16)) << c.fmt << " v=" << c.v;
    EXPECT_EQ(0, d.get(22, 15)) << c.fmt << " v=" << c.v;
  }
}

struct ConstantCase {
  uint32_t fmt;
  int64_t v;
  int r;
};
inline void ExpectConstantsKept(BlurRows blur, std::initializer_list<ConstantCase> cases) {
  for (const ConstantCase& c : cases) {
    const int side = 2 * c.r + 1;
    const int w = std::max(32, side), h = std::max(24, side + 2);
    Plane s = Constant(c.fmt, w, h, c.v);
    Plane d = MakePlane(c.fmt, w, h, 3);
    ASSERT_EQ(0, blur(&s.im, &d.im, c.r, 0, h)) << c.fmt << " r=" << c.r;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(c.v, d.get(x, y)) << c.fmt << " r=" << c.r << " (" << x << "," << y << ")";
  }
}

struct OracleCase {
  uint32_t fmt;
  int w, h, r;
};
inline void ExpectOracleMeans(BlurRows blur, std::initializer_list<OracleCase> cases) {
  for (const OracleCase& c : cases) {
    Plane s = MakePlane(c.fmt, c.w, c.h, c.w * 131 + c.r);
    Plane d = MakePlane(c.fmt, c.w, c.h, 5);
    const Plane before = d;
    ASSERT_EQ(0, blur(&s.im, &d.im, c.r, 0, c.h)) << c.fmt << " " << c.w << "x" << c.h << " r=" << c.r;
    EXPECT_TRUE(RowsMatchOracle(s, d, c.r, 0, c.h)) << c.fmt << " " << c.w << "x" << c.h;
    // Bytes between a row's end and the stride are not the blur's.
    for (int y = 0; y < c.h; ++y) {
      const std::vector<uint8_t> a = d.row(y), b = before.row(y);
      ASSERT_TRUE(std::equal(a.begin() + c.w * d.bpp(), a.end(), b.begin() + c.w * d.bpp())) << y;
    }
  }
}

inline void ExpectBandsMatchWholeImage(BlurRows blur, std::initializer_list<uint32_t> formats) {
  for (uint32_t fmt : formats) {
    Plane s = MakePlane(fmt, 41, 50, fmt);
    Plane whole = MakePlane(fmt, 41, 50, 12);  // same padding bytes as the band image
    ASSERT_EQ(0, blur(&s.im, &whole.im, 3, 0, 50));
    Plane band = MakePlane(fmt, 41, 50, 12);
    const Plane before = band;
    const int y0 = 13, y1 = 21;  // 8 rows > 2r + 1
    ASSERT_EQ(0, blur(&s.im, &band.im, 3, y0, y1)) << fmt;
    for (int y = 0; y < 50; ++y)
      EXPECT_EQ(y >= y0 && y < y1 ? whole.row(y) : before.row(y), band.row(y)) << fmt << " row " << y;
  }
}

// An allocation failure of the accumulator: status 5, the destination
// untouched, and the pointer and status lines of the blur's own file.
template <typename Call>
void ExpectAccumulatorFailure(uint32_t fmt, const std::string& path, Call call) {
  Plane s = MakePlane(fmt, 40, 30, 1), d = MakePlane(fmt, 40, 30, 2);
  const Plane before = d;
  ryxtest::LogCapture cap;
  ryxTestSetAllocFailure(1);
  const int st = call(s, d);
  ryxTestResetAllocFailure();
  EXPECT_EQ(5, st);
  EXPECT_EQ(before.Bytes(0), d.Bytes(0));
  const auto& lines = cap.lines();
  ASSERT_EQ(2u, lines.size()) << fmt;
  EXPECT_EQ(0u, lines[0].text.rfind(path, 0));
  EXPECT_NE(std::string::npos, lines[0].text.find(" ptr=")) << lines[0].text;
  EXPECT_EQ(0u, lines[1].text.rfind(path, 0));
  EXPECT_EQ(" ret=5\n", lines[1].text.substr(lines[1].text.size() - 7));
  EXPECT_EQ(lines[0].text + lines[1].text, cap.stdoutText());
}

#if RYX_HAVE_OPENCV
inline cv::Mat View(const Plane& p) {
  const int type = p.im.format == 9 ? CV_8UC1 : p.im.format == 24 ? CV_16UC1 : CV_16SC1;
  return cv::Mat(p.im.height, p.im.width, type, const_cast<uint8_t*>(p.bytes(0)), p.im.stride[0]);
}

// OpenCV's unnormalised box filter gives the replicated-border window sums;
// its normalised blur rounds to nearest, which the means match per radius.
inline void ExpectOpenCvWindowMeans(BlurRows blur, std::initializer_list<uint32_t> formats) {
  for (uint32_t fmt : formats)
    for (int r = 1; r <= 12; ++r) {
      Plane s = MakePlane(fmt, 77, 53, fmt * 100 + r);
      Plane d = MakePlane(fmt, 77, 53, 1);
      ASSERT_EQ(0, blur(&s.im, &d.im, r, 0, 53));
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
#endif

}  // namespace boxblurtest
