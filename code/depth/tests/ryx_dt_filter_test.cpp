/*
 * Checks an edge-keeping box filter for 8-bit images against a slow reference model built here,
 * plus its single passes, transposes and row kernels. An image goes through two passes: rows are
 * averaged into a transposed 16-bit buffer, then that buffer's rows, which are the image's
 * columns, are averaged back into place. The window is measured in coordinates that grow faster
 * across intensity steps, so strong edges end it. The live form keeps its work images in a
 * StruDtData, which needs initStruDtData before the first call and freeStruDtData after the last.
 * The textbook form takes no such struct and is run beside the live one where both must agree.
 */
#include "ryx_dt_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ryx_test_library_image.h"
#include "ryx_twin_test.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

// The test kit's image from the library's allocator (the guarded heap), with
// typed rows.
struct Img : ryxtest::OwnedImage {
  // The third argument is the pixel format; row<T> casts without checking that T fits it, so
  // callers must pair them, such as uint8_t with RYX_GRAY.
  Img(int w, int h, uint32_t f) : OwnedImage(w, h, f) {}
  template <typename T>
  T* row(int y) {
    return reinterpret_cast<T*>(Row(0, y));
  }
};

// v holds width * height bytes without gaps. Copying row by row keeps the helper independent of
// the image's own stride.
void PutGray(Img& img, const std::vector<uint8_t>& v) {
  for (int y = 0; y < img.im.height; ++y) std::memcpy(img.row<uint8_t>(y), &v[y * img.im.width], img.im.width);
}
std::vector<uint8_t> GetGray(Img& img) {
  std::vector<uint8_t> v(static_cast<size_t>(img.im.width) * img.im.height);
  for (int y = 0; y < img.im.height; ++y) std::memcpy(&v[y * img.im.width], img.row<uint8_t>(y), img.im.width);
  return v;
}

// ---- oracle written from the filter's definition --------------------------

// Domain coordinates of a line: 1 for the first sample, then running sums of
// 1 + r * |step| truncated. The oracle only takes lines that stay in range.
std::vector<int> LineCoords(const std::vector<int>& v, float r) {
  std::vector<int> c(v.size());
  int acc = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    // The fused multiply-add rounds once before the cast truncates. A separate multiply and add
    // could land on the other side of a whole number and shift a window by one sample.
    acc += i == 0 ? 1 : static_cast<int>(std::fmaf(r, static_cast<float>(std::abs(v[i] - v[i - 1])), 1.0f));
    c[i] = acc;
  }
  // The filter stores coordinates in 16 bits while this model uses int, so beyond 32767 the two
  // would differ for reasons the comparison is not about.
  EXPECT_LE(acc, 32767) << "oracle needs coordinates that do not wrap";
  return c;
}

// Up to 100 samples the mean uses the truncated reciprocal 32768 / n; above that it is a real
// division rounded half up. For 40 samples of 255 the reciprocal is 819, and 10200 * 819 >> 15
// gives 254, not 255.
int Normalise(long s, int n) { return n > 100 ? static_cast<int>((s + n / 2) / n) : static_cast<int>((s * (32768 / n)) >> 15); }

// Mean of the samples t with e - a <= c(t) < e + a (coordinates increase, so
// they form one run around x).
int BoxAt(const std::vector<int>& v, const std::vector<int>& c, int x, int a) {
  // The run starts at x itself, so it has at least one sample and n cannot be 0, even for a radius
  // of 0 or less.
  const int e = c[x];
  int lo = x, hi = x;
  while (lo > 0 && c[lo - 1] >= e - a) --lo;
  while (hi + 1 < static_cast<int>(c.size()) && c[hi + 1] < e + a) ++hi;
  // The window is half open: with unit steps and a = 20 it covers x - 20 to x + 19, which is 40
  // samples rather than 41.
  long s = 0;
  for (int t = lo; t <= hi; ++t) s += v[t];
  return Normalise(s, hi - lo + 1);
}

// Only the ratio r reaches the model; the radius stays at 20 whatever sigma is. Running sums are
// avoided on purpose of clarity: each output is summed afresh, at quadratic cost, which the small
// test sizes can bear.
std::vector<uint8_t> OracleLive(const std::vector<uint8_t>& in, int w, int h, float r, int iters, int a = 20) {
  // Both coordinate sets come from the unfiltered input and are reused in later iterations, so
  // smoothing never weakens the edges that limit the windows.
  std::vector<std::vector<int>> hc(h), vc(w);
  for (int y = 0; y < h; ++y) hc[y] = LineCoords(std::vector<int>(in.begin() + y * w, in.begin() + (y + 1) * w), r);
  for (int x = 0; x < w; ++x) {
    std::vector<int> col(h);
    for (int y = 0; y < h; ++y) col[y] = in[y * w + x];
    vc[x] = LineCoords(col, r);
  }
  std::vector<int> img(in.begin(), in.end());
  for (int it = 0; it < iters; ++it) {
    // The horizontal result is stored transposed, tr[x][y], so that the vertical pass can treat a
    // column as an ordinary line. It must be complete before the next loop starts, because a
    // column needs its value from each row.
    std::vector<std::vector<int>> tr(w, std::vector<int>(h));
    for (int y = 0; y < h; ++y) {
      std::vector<int> line(img.begin() + y * w, img.begin() + (y + 1) * w);
      for (int x = 0; x < w; ++x) tr[x][y] = BoxAt(line, hc[y], x, a);
    }
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) img[y * w + x] = BoxAt(tr[x], vc[x], y, a) & 0xFF;
  }
  return std::vector<uint8_t>(img.begin(), img.end());
}

// Smooth texture with small noise and one vertical and one horizontal edge:
// coordinates grow by at most a few dozen per pixel.
std::vector<uint8_t> Texture(int w, int h, uint32_t seed) {
  // A fixed seed makes the pixels repeatable, so a mismatch can be reproduced from the size in the
  // trace.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-3, 3);
  std::vector<uint8_t> v(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double f = 110 + 40 * std::sin(x / 7.0) * std::cos(y / 5.0) + noise(rng);
      if (x > w / 2) f += 50;
      if (y > h / 3) f -= 30;
      // Clamping comes before the cast, since converting a double outside 0..255 to uint8_t is
      // undefined.
      v[y * w + x] = static_cast<uint8_t>(std::clamp(f, 0.0, 255.0));
    }
  return v;
}

// ---- live filter ----------------------------------------------------------

TEST(DomainTransformLive, MatchesOracle) {
  struct Case {
    int w, h;
    float sigmaS, sigmaR;
    int iters;
  };
  // The sigma pairs give ratios 1, 2 and 3. The sizes include a single column and a single row,
  // where one of the passes sees lines of one sample, and 7x5, which is smaller than the window in
  // both directions.
  const Case cases[] = {{97, 61, 8, 8, 1}, {64, 33, 16, 8, 2}, {13, 120, 24, 8, 1}, {1, 50, 8, 8, 1},
                        {50, 1, 8, 8, 1},  {7, 5, 8, 8, 3},    {360, 270, 8, 8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::vector<uint8_t> in = Texture(c.w, c.h, 7u + c.w);
    Img img(c.w, c.h, RYX_GRAY);
    PutGray(img, in);
    StruDtData share;
    initStruDtData(&share);
    // A failure here ends the test at once, because the comparison below would only see unfiltered
    // pixels.
    ASSERT_EQ(0, filter_dt(nullptr, nullptr, img.im, c.sigmaS, c.sigmaR, c.iters, &share, 0));
    EXPECT_EQ(OracleLive(in, c.w, c.h, c.sigmaS / c.sigmaR, c.iters), GetGray(img));
    freeStruDtData(nullptr, &share);
  }
}

// One row: the vertical pass sees single samples and leaves them, so the
// output is the horizontal pass: the mean of samples x-20..x+19 that exist,
// normalised with floor(32768/n) >> 15, which biases flat 255 down to 254
// except where n divides 32768.
TEST(DomainTransformLive, FlatRowsGiveTheBiasedMeans) {
  // Widths 40 and 41 sit at the full window size: at 40 just x = 20 sees 40 samples, at 41 both x
  // = 20 and x = 21 do.
  for (int w : {1, 7, 40, 41, 100}) {
    for (int v : {0, 1, 100, 254, 255}) {
      Img img(w, 1, RYX_GRAY);
      PutGray(img, std::vector<uint8_t>(w, static_cast<uint8_t>(v)));
      StruDtData share;
      initStruDtData(&share);
      ASSERT_EQ(0, filter_dt(nullptr, nullptr, img.im, 8.0f, 8.0f, 1, &share, 0));
      const std::vector<uint8_t> out = GetGray(img);
      for (int x = 0; x < w; ++x) {
        // The window is clipped to the row. For w = 100, x = 0 sees samples 0 to 19, so n = 20,
        // and x = 12 sees 0 to 31, so n = 32. As n never exceeds 40 here, the reciprocal rule
        // applies throughout.
        const int n = std::min(x + 19, w - 1) - std::max(0, x - 20) + 1;
        EXPECT_EQ((v * n * (32768 / n)) >> 15, out[x]) << "w=" << w << " v=" << v << " x=" << x;
      }
      freeStruDtData(nullptr, &share);
    }
  }
  Img img(100, 1, RYX_GRAY);
  PutGray(img, std::vector<uint8_t>(100, 255));
  StruDtData share;
  initStruDtData(&share);
  ASSERT_EQ(0, filter_dt(nullptr, nullptr, img.im, 8.0f, 8.0f, 1, &share, 0));
  // For n = 20 the reciprocal is 1638 and 5100 * 1638 >> 15 is 254. For n = 32 it is exactly 1024,
  // nothing is lost and 255 survives.
  EXPECT_EQ(254, img.row<uint8_t>(0)[0]);   // n = 20
  EXPECT_EQ(255, img.row<uint8_t>(0)[12]);  // n = 32
  EXPECT_EQ(254, img.row<uint8_t>(0)[50]);  // n = 40
  freeStruDtData(nullptr, &share);
}

// Across an intensity step larger than (radius - 1) / r nothing is averaged,
// so filtering the joined image equals filtering each side alone.
TEST(DomainTransformLive, StepEdgeDoesNotMix) {
  // Runs one of the two forms on a copy of the pixels, so the joined image and its halves can be
  // filtered independently. The share is set up and released in both cases, though only the live
  // form is given it.
  auto run = [](bool textbook, const std::vector<uint8_t>& v, int w, int h) {
    Img img(w, h, RYX_GRAY);
    PutGray(img, v);
    StruDtData share;
    initStruDtData(&share);
    ryxtest::LogCapture quiet;  // the textbook form logs its releases
    const int st = textbook ? filter_dt_int(nullptr, img.im, 8.0f, 8.0f, 1)
                            : filter_dt(nullptr, nullptr, img.im, 8.0f, 8.0f, 1, &share, 0);
    EXPECT_EQ(0, st);
    freeStruDtData(nullptr, &share);
    return GetGray(img);
  };
  std::mt19937 rng(3);
  for (bool textured : {false, true}) {
    // The flat case has a step of 50, a coordinate gap of 51 at ratio 1. The textured case steps
    // from at most 10 to at least 100, a gap of at least 91. Both exceed the live radius of 20 and
    // the textbook radius of 14.
    const int h = textured ? 17 : 3, wl = 100, wr = 100, w = wl + wr;
    std::vector<uint8_t> left(wl * h), right(wr * h), both(w * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < wl; ++x) left[y * wl + x] = textured ? static_cast<uint8_t>(rng() % 11) : 0;
      for (int x = 0; x < wr; ++x) right[y * wr + x] = textured ? static_cast<uint8_t>(100 + rng() % 11) : 50;
      std::copy_n(&left[y * wl], wl, &both[y * w]);
      std::copy_n(&right[y * wr], wr, &both[y * w + wl]);
    }
    for (bool textbook : {false, true}) {
      SCOPED_TRACE(std::string(textured ? "textured" : "flat") + (textbook ? " textbook" : " live"));
      const std::vector<uint8_t> out = run(textbook, both, w, h), l = run(textbook, left, wl, h),
                                 r = run(textbook, right, wr, h);
      for (int y = 0; y < h; ++y) {
        EXPECT_TRUE(std::equal(l.begin() + y * wl, l.begin() + (y + 1) * wl, out.begin() + y * w)) << "row " << y;
        EXPECT_TRUE(std::equal(r.begin() + y * wr, r.begin() + (y + 1) * wr, out.begin() + y * w + wl)) << "row " << y;
      }
      // A side of zeros is checked against the constant as well, since comparing two filtered
      // images alone would miss an error made the same way in both.
      if (!textured) {
        EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](uint8_t p) { return p == 0; }));
      }
    }
  }
}

TEST(DomainTransformLive, RefusesRatiosAndArguments) {
  struct Case {
    float s, r;
    int status;
  };
  const float inf = INFINITY;
  // The ratio s / r decides: whole numbers pass, including 0 and -1, while 8 / 3 is refused with
  // 3. Infinite and NaN ratios are refused too, but r = infinity gives a ratio of 0 and is
  // accepted.
  const Case cases[] = {{8, 3, 3}, {8, 8, 0}, {16, 8, 0}, {0, 8, 0}, {-8, 8, 0},
                        {8, 0, 3}, {0, 0, 3}, {inf, 8, 3}, {8, inf, 0}, {NAN, 8, 3}};
  for (const Case& c : cases) {
    Img img(30, 20, RYX_GRAY);
    PutGray(img, Texture(30, 20, 1));
    StruDtData share;
    initStruDtData(&share);
    EXPECT_EQ(c.status, filter_dt(nullptr, nullptr, img.im, c.s, c.r, 1, &share, 0)) << c.s << "/" << c.r;
    freeStruDtData(nullptr, &share);
  }
  Img img(30, 20, RYX_GRAY);
  EXPECT_EQ(3, filter_dt(nullptr, nullptr, img.im, 8, 8, 1, nullptr, 0));
  StruDtData share;
  initStruDtData(&share);
  // The size and format are valid and only the plane pointer is null, so the status can come from
  // nothing else.
  KImage none{};
  none.format = RYX_GRAY;
  none.width = 30;
  none.height = 20;
  EXPECT_EQ(3, filter_dt(nullptr, nullptr, none, 8, 8, 1, &share, 0));
  EXPECT_EQ(3, filter_dt_int(nullptr, none, 8, 8, 1));
  freeStruDtData(nullptr, &share);
}

TEST(DomainTransformLive, AllocationFailureLeavesTheImage) {
  const std::vector<uint8_t> in = Texture(31, 23, 5);
  // One round for each of the four work images in the share. Whichever allocation fails, the
  // pixels must be unchanged and freeStruDtData must cope with a share that is only partly filled.
  for (long nth = 1; nth <= 4; ++nth) {
    Img img(31, 23, RYX_GRAY);
    PutGray(img, in);
    StruDtData share;
    initStruDtData(&share);
    {
      const ryxtest::ScopedAllocFailure fail(nth);
      EXPECT_EQ(5, filter_dt(nullptr, nullptr, img.im, 8, 8, 1, &share, 0)) << nth;
    }
    EXPECT_EQ(in, GetGray(img)) << nth;
    freeStruDtData(nullptr, &share);
  }
  // The textbook form allocates five images of its own, so there are five failure points, and none
  // of them leaves anything for the caller to release.
  for (long nth = 1; nth <= 5; ++nth) {
    Img img(31, 23, RYX_GRAY);
    PutGray(img, in);
    ryxtest::LogCapture quiet;
    {
      const ryxtest::ScopedAllocFailure fail(nth);
      EXPECT_EQ(5, filter_dt_int(nullptr, img.im, 8, 8, 1)) << nth;
    }
    EXPECT_EQ(in, GetGray(img)) << nth;
  }
}

TEST(DomainTransformLive, ShareImagesAreKeptPerSize) {
  StruDtData share;
  initStruDtData(&share);
  auto sizeIs = [](const KImage& im, int w, int h) {
    return im.data[0] && im.width == w && im.height == h && im.format == RYX_S16;
  };
  // The third image has the same number of pixels as the others but swapped sides, so a reuse test
  // based on area alone would wrongly keep the old buffers.
  Img a(40, 30, RYX_GRAY), b(40, 30, RYX_GRAY), c(30, 40, RYX_GRAY);
  PutGray(a, Texture(40, 30, 2));
  PutGray(b, Texture(40, 30, 3));
  PutGray(c, Texture(30, 40, 4));
  EXPECT_EQ(0, filter_dt(nullptr, nullptr, a.im, 8, 8, 1, &share, 0));
  {
    const ryxtest::ScopedAllocFailure count(0);  // counts only
    EXPECT_EQ(0, filter_dt(nullptr, nullptr, b.im, 8, 8, 1, &share, 0));
    EXPECT_EQ(0, count.consulted()) << "same size: nothing allocated again";
  }
  EXPECT_EQ(0, filter_dt(nullptr, nullptr, c.im, 8, 8, 1, &share, 0));
  // Horizontal coordinates and vertical steps have the image's shape. Vertical coordinates and the
  // intermediate image are transposed, so both passes walk along rows.
  EXPECT_TRUE(sizeIs(share.imgHorzCoord, 30, 40));
  EXPECT_TRUE(sizeIs(share.imgVertDiff, 30, 40));
  EXPECT_TRUE(sizeIs(share.imgVertCoord, 40, 30));
  EXPECT_TRUE(sizeIs(share.imgTrans, 40, 30));
  freeStruDtData(nullptr, &share);
}

// Coordinates that wrap in 16 bits (a huge ratio on a high-contrast image):
// every window stays inside its line, so every output lies within the range
// of the input values (less the rounding bias of two passes).
TEST(DomainTransformLive, WrappingCoordinatesStayInsideTheLine) {
  const int w = 97, h = 45;
  std::mt19937 rng(11);
  std::vector<uint8_t> in(w * h);
  for (auto& p : in) p = static_cast<uint8_t>(100 + rng() % 81);
  Img img(w, h, RYX_GRAY);
  PutGray(img, in);
  StruDtData share;
  initStruDtData(&share);
  // The ratio is 120, so a step of 80 adds 9601 to the coordinate and four such steps already pass
  // 32767.
  ASSERT_EQ(0, filter_dt(nullptr, nullptr, img.im, 960.0f, 8.0f, 2, &share, 0));
  // The upper limit needs no slack: lines are shorter than 101 samples, so the mean is truncated
  // and cannot rise above the largest input.
  for (uint8_t p : GetGray(img)) {
    EXPECT_GE(p, 98);
    EXPECT_LE(p, 180);
  }
  freeStruDtData(nullptr, &share);
}

// ---- one-pass forms and the normalisation rule ----------------------------

// A 16-bit line with coordinates 1, 2, 3, ... filtered by one pass.
std::vector<int> PassInt(const std::vector<int>& v, int radius) {
  const int w = static_cast<int>(v.size());
  // The destination has width and height swapped because a pass writes its result transposed;
  // sample x ends up in row x.
  Img src(w, 1, RYX_S16), dst(1, w, RYX_S16), coord(w, 1, RYX_S16);
  for (int x = 0; x < w; ++x) {
    src.row<int16_t>(0)[x] = static_cast<int16_t>(v[x]);
    coord.row<int16_t>(0)[x] = static_cast<int16_t>(x + 1);
  }
  TransformedDomainBoxFilter_int(src.im, dst.im, coord.im, radius);
  std::vector<int> out(w);
  for (int x = 0; x < w; ++x) out[x] = dst.row<int16_t>(x)[0];
  return out;
}

// The same line through the live form on one 8-bit row.
std::vector<int> PassLive(const std::vector<int>& v, int radius) {
  const int w = static_cast<int>(v.size());
  // img is both input and output. With a height of 1, each column is one sample whose coordinate
  // is 1, so the second pass returns its value and the result shows the horizontal pass alone.
  Img img(w, 1, RYX_GRAY), tr(1, w, RYX_S16), hc(w, 1, RYX_S16), vc(1, w, RYX_S16);
  for (int x = 0; x < w; ++x) {
    img.row<uint8_t>(0)[x] = static_cast<uint8_t>(v[x]);
    hc.row<int16_t>(0)[x] = static_cast<int16_t>(x + 1);
    vc.row<int16_t>(x)[0] = 1;
  }
  TransformedDomainBoxFilter_int_opt(img.im, tr.im, hc.im, vc.im, radius);
  return std::vector<int>(img.row<uint8_t>(0), img.row<uint8_t>(0) + w);
}

TEST(DomainTransformPass, NormalisationAtWindowCounts100And101) {
  struct Case {
    const char* what;
    std::vector<int> row;
    int radius, x, expected;
    bool live;
  };
  std::vector<int> tenAnd61(300, 10);
  // Index 100 is the last sample of a 101-wide window starting at 0. The sum 1061 plus 50 is 1111,
  // which divided by 101 is exactly 11; with 60 in its place it is 1110 and truncates to 10.
  tenAnd61[100] = 61;  // first 101 samples sum to 101*10 + 51
  std::vector<int> tenAnd60 = tenAnd61;
  tenAnd60[100] = 60;  // 101*10 + 50
  std::vector<int> three(10, 0);
  // These values exceed 8 bits, so this row suits only the 16-bit pass. The sum 1000 times 10922,
  // shifted by 15, gives 333.
  three[0] = 300, three[1] = 300, three[2] = 400;
  // At x = 0 the window is clipped on the left and reaches radius samples to the right, so the
  // radius equals the sample count. That puts the cases exactly on both sides of the change of
  // rule: 100 samples of 255 give 254, 101 give 255.
  const Case cases[] = {
      {"n=100 uses the table", std::vector<int>(300, 255), 100, 0, 254, false},
      {"n=101 divides with rounding", std::vector<int>(300, 255), 101, 0, 255, false},
      {"n=101 rounds half up", tenAnd61, 101, 0, 11, false},
      {"n=101 below half", tenAnd60, 101, 0, 10, false},
      {"s=1000, n=3", three, 3, 0, 333, false},
      {"live n=100", std::vector<int>(300, 255), 100, 0, 254, true},
      {"live n=101", std::vector<int>(300, 255), 101, 0, 255, true},
  };
  for (const Case& c : cases) {
    const std::vector<int> out = c.live ? PassLive(c.row, c.radius) : PassInt(c.row, c.radius);
    EXPECT_EQ(c.expected, out[c.x]) << c.what;
  }
}

// Radius 0 or below gives empty windows; each then keeps its centre sample.
TEST(DomainTransformPass, EmptyWindowsKeepTheCentreSample) {
  const std::vector<uint8_t> in = Texture(37, 29, 9);
  for (int radius : {0, -7, -100000}) {
    Img img(37, 29, RYX_GRAY);
    PutGray(img, in);
    StruDtData share;
    initStruDtData(&share);
    // Zero iterations fill the coordinate images and leave the pixels alone, so the pass below can
    // be run with a radius that the filter itself would not choose.
    ASSERT_EQ(0, filter_dt_int_opt(nullptr, nullptr, img.im, 8, 8, 0, &share, 0));  // coordinates only
    TransformedDomainBoxFilter_int_opt(img.im, share.imgTrans, share.imgHorzCoord, share.imgVertCoord, radius);
    EXPECT_EQ(in, GetGray(img)) << radius;
    freeStruDtData(nullptr, &share);

    std::vector<int> row(50);
    // The row includes negative values, down to -100, which must come through the 16-bit pass with
    // their sign.
    for (int x = 0; x < 50; ++x) row[x] = (x * 37) % 200 - 100;
    EXPECT_EQ(row, PassInt(row, radius)) << radius;
  }
}

TEST(DomainTransformPass, FloatPassAveragesWithinEachSide) {
  const int w = 300;
  // The RYX_S32 images serve as storage for 32-bit floats here; only the element size matters.
  Img src(w, 2, RYX_S32), dst(2, w, RYX_S32), coord(w, 2, RYX_S32);
  for (int x = 0; x < w; ++x) {
    src.row<float>(0)[x] = 3.25f;                                // flat
    src.row<float>(1)[x] = x < 150 ? 0.0f : 7.5f;                // step
    coord.row<float>(0)[x] = static_cast<float>(x + 1);
    // The extra 1000 opens a gap of 1001 between samples 149 and 150, far beyond the radius, so
    // the two halves must not mix.
    coord.row<float>(1)[x] = static_cast<float>(x + 1) + (x < 150 ? 0.0f : 1000.0f);
  }
  // With whole-number coordinates a radius of 60.5 takes 60 neighbours on each side plus the
  // centre. Windows near the ends and the step are shorter, so counts both above and below 100
  // occur.
  TransformedDomainBoxFilter(src.im, dst.im, coord.im, 60.5f);  // interior windows of 121 samples
  for (int x = 0; x < w; ++x) {
    EXPECT_NEAR(3.25f, dst.row<float>(x)[0], 1e-5f) << x;
    if (x < 150)
      EXPECT_EQ(0.0f, dst.row<float>(x)[1]) << x;
    else
      EXPECT_NEAR(7.5f, dst.row<float>(x)[1], 1e-5f) << x;
  }
  // n = 3 uses the table's 1/3.
  Img s3(3, 1, RYX_S32), d3(1, 3, RYX_S32), c3(3, 1, RYX_S32);
  for (int x = 0; x < 3; ++x) {
    s3.row<float>(0)[x] = static_cast<float>(x + 1);
    c3.row<float>(0)[x] = static_cast<float>(x);
  }
  TransformedDomainBoxFilter(s3.im, d3.im, c3.im, 5.0f);
  // Exact equality is intended: 6 times the rounded reciprocal is the expected operation, not 6 /
  // 3.
  EXPECT_EQ(6.0f * (1.0f / 3.0f), d3.row<float>(1)[0]);
}

// The textbook radius is floor(sigma_i * sqrt(3) + 0.5); one iteration has
// sigma_0 = sigma_s, so an impulse spreads over x - r + 1 .. x + r.
TEST(DomainTransformTextbook, RadiusFromSigmaAndReleaseLog) {
  struct Case {
    float sigmaS;
    int radius;
  };
  // 8 * 1.732 + 0.5 is 14.36, giving 14, and 4 * 1.732 + 0.5 is 7.43, giving 7.
  for (const Case& c : {Case{8.0f, 14}, Case{4.0f, 7}}) {
    const int w = 80, p = 40;
    Img img(w, 1, RYX_GRAY);
    std::vector<uint8_t> row(w, 0);
    // An impulse of 100 spread over the widest window of 28 samples still gives 3, so a zero
    // output reliably means the impulse lay outside the window.
    row[p] = 100;
    PutGray(img, row);
    ryxtest::LogCapture log;
    // The ratio of 8e-9 is far from a whole number, yet this form accepts it. Even the step of 100
    // adds less than one millionth, so truncation leaves steps of 1.
    ASSERT_EQ(0, filter_dt_int(nullptr, img.im, c.sigmaS, 1e9f, 1));  // ratio ~0: unit steps
    const std::vector<uint8_t> out = GetGray(img);
    for (int x = 0; x < w; ++x) {
      const bool inside = x > p - c.radius && x <= p + c.radius;
      EXPECT_EQ(inside, out[x] != 0) << "sigma " << c.sigmaS << " x " << x;
    }
    const auto& lines = log.lines();
    ASSERT_EQ(5u, lines.size());
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ("ryxImageFree kk" + std::to_string(i + 1) + " \n", lines[i].text);
      EXPECT_EQ(6, lines[i].priority);
    }
  }
}

// ---- transposes and derivative kernels ------------------------------------

struct Size {
  int w, h;
};
// Shapes around the 4 x 4 blocks, then the depth sizes.
const std::vector<Size> kSizes = [] {
  // Widths and heights below 4, equal to 4, and with remainders of 1 to 3 reach the block loop as
  // well as its leftover rows and columns.
  std::vector<Size> sizes = {{1, 1}, {1, 7}, {7, 1}, {3, 5}, {4, 4}, {5, 7}, {8, 3}, {13, 9}, {16, 12}, {17, 17}};
  for (const ryxtest::DepthSize& d : ryxtest::kDepthSizes) sizes.push_back({d.w, d.h});
  return sizes;
}();

void FillS16(Img& img, uint32_t seed) {
  std::mt19937 rng(seed);
  // The cast keeps the low 16 bits of the generator, so negative values occur and sign handling is
  // covered.
  for (int y = 0; y < img.im.height; ++y)
    for (int x = 0; x < img.im.width; ++x) img.row<int16_t>(y)[x] = static_cast<int16_t>(rng());
}

bool IsTransposeOf(Img& dst, Img& src) {
  for (int i = 0; i < src.im.height; ++i)
    for (int j = 0; j < src.im.width; ++j)
      if (dst.row<int16_t>(j)[i] != src.row<int16_t>(i)[j]) return false;
  return true;
}

TEST(DomainTransformTranspose, AgreesWithNaiveTranspose) {
  for (const Size& s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    Img src(s.w, s.h, RYX_S16);
    FillS16(src, s.w * 1000 + s.h);
    Img a(s.h, s.w, RYX_S16), b(s.h, s.w, RYX_S16), c(s.h, s.w, RYX_S16);
    EXPECT_EQ(0, tranform_s16_opt(src.im, a.im));
    EXPECT_TRUE(IsTransposeOf(a, src));
    EXPECT_EQ(0, tranform(src.im, b.im));
    EXPECT_TRUE(IsTransposeOf(b, src));
    // The scalar kernel is also called directly, because the public function may pick another
    // implementation on some builds.
    ryxdt::tranform_s16_opt_C(src.im.data[0], src.im.stride[0], s.w, s.h, c.im.data[0], c.im.stride[0]);
    EXPECT_TRUE(IsTransposeOf(c, src));
  }
  // 32-bit elements through the generic form.
  Img s32(5, 3, RYX_S32), d32(3, 5, RYX_S32);
  // The 15 values are written as one run, which counts on rows without padding. Most of them need
  // more than 16 bits, so a copy that moved half an element would show.
  for (int i = 0; i < 15; ++i) reinterpret_cast<int32_t*>(s32.im.data[0])[i] = 100000 * i - 7;
  ASSERT_EQ(0, tranform(s32.im, d32.im));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(s32.row<int32_t>(i)[j], d32.row<int32_t>(j)[i]);
}

TEST(DomainTransformTranspose, RefusesBadArguments) {
  // The images differ from a valid pair in one respect at a time: small is one column short of the
  // 4x6 that a 6x4 source needs.
  Img src(6, 4, RYX_S16), dst(4, 6, RYX_S16), gray(6, 4, RYX_GRAY), grayT(4, 6, RYX_GRAY), small(3, 6, RYX_S16);
  KImage none = dst.im;
  none.data[0] = nullptr;
  EXPECT_EQ(3, tranform_s16_opt(src.im, none));
  EXPECT_EQ(3, tranform_s16_opt(src.im, grayT.im));  // formats differ
  EXPECT_EQ(3, tranform(src.im, grayT.im));
  EXPECT_EQ(3, tranform_s16_opt(gray.im, grayT.im));  // not 16-bit
  EXPECT_EQ(3, tranform_s16_opt(src.im, small.im));   // too small
  EXPECT_EQ(3, tranform(src.im, small.im));
  // The generic form takes 8-bit images, which the 16-bit form has just refused.
  EXPECT_EQ(0, tranform(gray.im, grayT.im));
}

TEST(DomainTransformTwin, ScalarEqualsNeon) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  // The ratios go past what the filter accepts, to pin the conversion to 16 bits. With a
  // difference of 255, 128.5 gives 32768, one above the int16_t limit, and both kernels must turn
  // it into the same value.
  const float ratios[] = {0.0f, 1.0f, 2.0f, 3.0f, 128.5f, 200.0f, -3.0f, 1e10f, NAN};
  for (int n : ryxtest::kTwinWidths) {
    std::vector<uint8_t> a = ryxtest::RandomBytes(n, n), b = ryxtest::RandomBytes(n, n + 99);
    // Forces the largest possible difference into the first element, so that even a width of 1
    // exercises overflow.
    a[0] = 255;
    b[0] = 0;
    for (float r : ratios) {
      std::vector<int16_t> c(n), v(n);
      ryxdt::absDiffRow_C(a.data(), b.data(), c.data(), n, r);
      ryxdt::absDiffRow_NEON(a.data(), b.data(), v.data(), n, r);
      EXPECT_EQ(c, v) << "n=" << n << " r=" << r;
    }
  }
  for (const Size& s : kSizes) {
    Img src(s.w, s.h, RYX_S16), c(s.h, s.w, RYX_S16), v(s.h, s.w, RYX_S16);
    FillS16(src, s.w + s.h);
    ryxdt::tranform_s16_opt_C(src.im.data[0], src.im.stride[0], s.w, s.h, c.im.data[0], c.im.stride[0]);
    ryxdt::tranform_s16_opt_NEON(src.im.data[0], src.im.stride[0], s.w, s.h, v.im.data[0], v.im.stride[0]);
    // One compare over the whole plane works because the rows are expected to follow each other
    // without padding.
    EXPECT_EQ(0, std::memcmp(c.im.data[0], v.im.data[0], static_cast<size_t>(s.w) * s.h * 2)) << s.w << "x" << s.h;
  }
#endif
}

TEST(DomainTransformKernels, DerivativeIsTruncatedFusedStep) {
  const uint8_t cur[] = {0, 10, 255, 7, 200, 0, 0, 0, 9, 100};
  const uint8_t prev[] = {0, 3, 0, 7, 100, 255, 0, 1, 9, 0};
  std::vector<int16_t> out(10);
  ryxdt::absDiffRow_C(cur, prev, out.data(), 10, 2.5f);
  // 2.5 * 7 + 1 is 18.5 and becomes 18; 2.5 * 255 + 1 is 638.5 and becomes 638, whichever of the
  // two rows is larger.
  const std::vector<int16_t> expected = {1, 18, 638, 1, 251, 638, 1, 3, 1, 251};
  EXPECT_EQ(expected, out);
}

TEST(DomainTransformExports, SurfaceIsExported) {
  for (const char* name : {"filter_dt", "filter_dt_int_opt", "TransformedDomainBoxFilter_int_opt", "tranform_s16_opt",
                           "filter_dt_int", "TransformedDomainBoxFilter_int", "TransformedDomainBoxFilter",
                           "tranform", "initStruDtData", "freeStruDtData"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  // The kernels stay internal to the library, and tests reach them by other means than its
  // exported names.
  for (const char* name : {"ryxdt::absDiffRow_C", "ryxdt::absDiffRow", "ryxdt::tranform_s16_opt_C"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
