// Tiled perspective warp: exact fixtures (identity, translations), the status
// table, reflection of the crops, the split form on threads, and OpenCV as the
// independent reference for general homographies.
#include "ryx_warp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ryx_image.h"
#include "ryx_mem.h"
#include "ryx_test_image.h"
#include "ryx_test_support.h"

#if RYX_HAVE_OPENCV && !defined(__SANITIZE_THREAD__)
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Dimension record passed with every matrix that is expected to be accepted; the tables pass 3x4
// and 4x3 instead and want status 4 for them.
const StruWarpMatSize k33{3, 3};

// An image whose planes are guarded blocks of their own, so any read or
// write past a plane is caught (at once under the address sanitizer).
std::vector<ryxtest::PlaneShape> WarpPlanes(uint32_t fmt, int w, int h, int pad) {
  // Formats 52 and 53 take 8 bytes per pixel, which the tests read as four 16-bit channels; the
  // other formats have one byte per pixel in plane 0.
  const int bpp = (fmt == 52 || fmt == 53) ? 8 : 1;
  // Each shape gives the bytes of a row, the number of rows and the stride, so pad only lengthens
  // the stride. With pad 0 a plane ends right behind its last pixel and has no slack to hide a
  // stray access.
  std::vector<ryxtest::PlaneShape> planes = {{w * bpp, h, w * bpp + pad}};
  // The chroma plane has half the rows but the same row length, since every two columns share a
  // pair of bytes: 360x270 gives 135 rows of 180 pairs.
  if (fmt == 17 || fmt == 18) planes.push_back({w, h / 2, w + pad});
  return planes;
}

struct Img : ryxtest::BufferImage {
  // Refers to the record held by the base part of the same object, so a test that changes a stride
  // or plane pointer through im changes what the warp sees and what row() computes.
  KImage& im = BufferImage::im();

  // The same format, size, pad and seed give the same bytes again. Tests use different seeds for
  // source and destination so that an untouched destination does not pass for a result, and equal
  // seeds where two destinations must start out alike.
  Img(uint32_t fmt, int w, int h, uint32_t seed = 1, int pad = 0)
      : BufferImage(fmt, w, h, WarpPlanes(fmt, w, h, pad)) {
    std::mt19937 g(seed);
    for (int p = 0; p < planes(); ++p)
      for (size_t i = 0; i < size(p); ++i) bytes(p)[i] = static_cast<uint8_t>(g());
  }
  // Written out so that im is bound by its default initialiser to the new object's own record. A
  // compiler-generated copy would bind the reference to the record of o instead.
  Img(const Img& o) : BufferImage(o) {}
  Img& operator=(const Img&) = delete;

  void Fill(uint8_t v) {
    for (int p = 0; p < planes(); ++p) std::fill_n(bytes(p), size(p), v);
  }
  // The row offset is computed in size_t, so it cannot overflow int. The stride and plane pointer
  // are read from im at each call, and y must not be negative.
  uint8_t* row(int y, int plane = 0) { return im.data[plane] + static_cast<size_t>(y) * im.stride[plane]; }
  const uint8_t* row(int y, int plane = 0) const {
    return im.data[plane] + static_cast<size_t>(y) * im.stride[plane];
  }
  // Bytes of plane 0 that hold pixels, without the padding; the stride may be larger.
  int rowBytes() const { return im.width * ((im.format == 52 || im.format == 53) ? 8 : 1); }
};

// Pixel bytes equal, plane by plane, ignoring row padding.
::testing::AssertionResult SamePixels(const Img& a, const Img& b) {
  // Format and size are taken from a alone, so b must have the same ones. The strides may differ,
  // as each image finds its own rows.
  for (int y = 0; y < a.im.height; ++y)
    if (std::memcmp(a.row(y), b.row(y), static_cast<size_t>(a.rowBytes())) != 0)
      return ::testing::AssertionFailure() << "luma row " << y << " differs";
  // A chroma row holds width / 2 pairs of two bytes, hence width bytes for half as many rows.
  if (a.im.format == 17 || a.im.format == 18)
    for (int y = 0; y < a.im.height / 2; ++y)
      if (std::memcmp(a.row(y, 1), b.row(y, 1), static_cast<size_t>(a.im.width)) != 0)
        return ::testing::AssertionFailure() << "chroma row " << y << " differs";
  return ::testing::AssertionSuccess();
}

// Mirrors an index into 0..n-1 with the border element repeated, so -1 gives 0 and n gives n - 1.
// It loops because one reflection may land beyond the other border: for n = 6, -14 becomes 13,
// then -2, then 1. n must be positive, or the loop never ends.
int Ref(int t, int n) {
  while (t < 0 || t >= n) t = t < 0 ? -1 - t : 2 * n - 1 - t;
  return t;
}

// Row-major matrix from source to destination. The warp samples through its inverse, so
// destination x reads source x - tx: a positive tx moves the picture to the right.
std::vector<double> Translation(double tx, double ty) { return {1, 0, tx, 0, 1, ty, 0, 0, 1}; }

// A rectifying homography: small rotation, zoom and perspective about the
// image centre, as the self-calibration produces them.
std::vector<double> NearIdentity(int w, int h, double deg, double zoom, double px, double py, double tx, double ty) {
  // The zoom is folded into the cosine and sine, so c and s already carry it in the matrix below.
  const double a = deg * M_PI / 180.0, c = std::cos(a) * zoom, s = std::sin(a) * zoom;
  const double cx = w / 2.0, cy = h / 2.0;
  // T(c) * P * R * T(-c), P adding the perspective row.
  double m[9] = {c, -s, cx - c * cx + s * cy + tx, s, c, cy - s * cx - c * cy + ty, px, py, 1.0};
  // Keep the centre fixed under the perspective term.
  const double wc = px * cx + py * cy + 1.0;
  // After the division the third row gives w = 1 at the image centre. For 360x270 with px = 2e-5
  // and py = -1e-5, wc is 1 + 0.0036 - 0.00135 = 1.00225. The perspective terms must be small
  // enough to keep wc away from 0.
  for (double& v : m) v /= wc;
  return std::vector<double>(m, m + 9);
}

// --- exact fixtures ----------------------------------------------------------------------

TEST(WarpPerspective, IdentityReproducesTheSourceBordersIncluded) {
  struct Case {
    uint32_t fmt;
    int w, h, interp;
  };
  // The sizes mix whole multiples of the 32-pixel tile with partial tiles, and very narrow images
  // with very flat ones. No side is below 12: the identity has margin 2, which must stay under a
  // quarter of the side, and the status table shows 11x11 refused.
  const Case cases[] = {
      {9, 32, 32, 0},   {9, 33, 35, 0},   {9, 16, 16, 0},   {9, 19, 13, 0},   {9, 12, 400, 0},  {9, 1000, 30, 0},
      {9, 360, 270, 0}, {9, 432, 200, 0}, {9, 420, 236, 0}, {9, 272, 272, 0}, {9, 480, 204, 0}, {18, 32, 32, 0},
      {18, 16, 16, 0},  {18, 12, 400, 0}, {18, 360, 270, 0}, {17, 480, 204, 0}, {17, 1000, 30, 0}, {52, 32, 32, 0},
      {52, 16, 16, 1},  {52, 12, 400, 1}, {53, 272, 272, 1}, {53, 420, 236, 0},
  };
  const std::vector<double> I = Translation(0, 0);
  for (const Case& c : cases) {
    // Four bytes of padding make the stride differ from the row length, so code that took one for
    // the other would shift the rows.
    const Img src(c.fmt, c.w, c.h, 3, 4);
    Img dst(c.fmt, c.w, c.h, 4, 4);
    // A constant fill makes a skipped tile or row stand out against the random source.
    dst.Fill(0xCD);
    ASSERT_EQ(ryxWarpPerspective(&src.im, k33, I.data(), &dst.im, c.interp), 0) << c.fmt << " " << c.w << "x" << c.h;
    EXPECT_TRUE(SamePixels(src, dst)) << c.fmt << " " << c.w << "x" << c.h << " interp " << c.interp;
  }
}

// A half-pixel shift gives both neighbours the same weight, so the expected value can be written
// in integers for each pixel, the reflected border included.
TEST(WarpPerspective, HalfPixelTranslationReflectsAtTheLeftBorder) {
  // Destination column 0 samples source x = -3.5, between the reflected
  // columns 3 and 2; every pixel is the rounded mean of its two neighbours.
  const int W = 360, H = 270;
  const std::vector<double> T = Translation(3.5, 0);
  int32_t b[4];
  ryxWarpSourceBounds(T.data(), 384, 288, b);  // sizes rounded up to 32-pixel tiles
  // The bounds are b = {x0, y0, x1, y1}. Column 0 maps to -3.5, which becomes -4; a half goes away
  // from zero here.
  EXPECT_EQ(b[0], -4);
  EXPECT_EQ(b[1], 0);
  // The right corner is taken at the tile edge 384 and not at the last column: 384 - 3.5 = 380.5,
  // which becomes 381. Column 383 would give only 380.
  EXPECT_EQ(b[2], 381);
  EXPECT_EQ(b[3], 288);  // margin max(4, 0) + 2 = 6
  const Img src(9, W, H, 5);
  Img dst(9, W, H, 6);
  ASSERT_EQ(ryxWarpPerspective(&src.im, k33, T.data(), &dst.im, 0), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The position x - 3.5 lies between columns x - 4 and x - 3. At x = 0 these are -4 and -3,
      // reflected to 3 and 2.
      const int t = src.row(y)[Ref(x - 4, W)], tr = src.row(y)[Ref(x - 3, W)];
      // Adding 1 before the shift rounds a half up: 10 and 11 give 22 >> 1 = 11.
      ASSERT_EQ(dst.row(y)[x], (t + tr + 1) >> 1) << x << "," << y;
    }
}

TEST(WarpPerspective, QuarterPixelTranslationIsExactInEveryFormat) {
  // Source position (x + 2.25, y - 1): a quarter between two columns of the
  // row above (reflected at the top and right borders); chroma takes the pair
  // nearest the luma position of its left pixel, once per row pair.
  const int W = 360, H = 270;
  // The signs are opposite to the sampling offsets: tx = -2.25 reads 2.25 columns to the right, ty
  // = 1 reads one row up.
  const std::vector<double> T = Translation(-2.25, 1);
  for (uint32_t fmt : {9u, 18u, 52u}) {
    const Img src(fmt, W, H, 7, 8);
    Img dst(fmt, W, H, 8, 8);
    ASSERT_EQ(ryxWarpPerspective(&src.im, k33, T.data(), &dst.im, 0), 0) << fmt;
    const int ch = fmt == 52 ? 4 : 1;
    for (int y = 0; y < H; ++y) {
      // Row 0 would need row -1, which reflects to row 0, so destination rows 0 and 1 both come
      // from source row 0.
      const int sy = Ref(y - 1, H);
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < ch; ++c) {
          int t, tr, got;
          if (fmt == 52) {
            // Reads channel c of one 8-byte pixel. The memcpy takes a 16-bit value out of a byte
            // buffer without alignment or aliasing trouble.
            auto px = [&](int col) {
              uint16_t v;
              std::memcpy(&v, src.row(sy) + 8 * Ref(col, W) + 2 * c, 2);
              return static_cast<int>(v);
            };
            t = px(x + 2);
            tr = px(x + 3);
            uint16_t v;
            std::memcpy(&v, dst.row(y) + 8 * x + 2 * c, 2);
            got = v;
          } else {
            t = src.row(sy)[Ref(x + 2, W)];
            tr = src.row(sy)[Ref(x + 3, W)];
            got = dst.row(y)[x];
          }
          // Fraction 1/4 weights the left pixel 3 and the right one 1, and the 2 rounds to nearest
          // with halves up: 10 and 20 give (30 + 20 + 2) >> 2 = 13 for an exact 12.5.
          ASSERT_EQ(got, (3 * t + tr + 2) >> 2) << fmt << " " << x << "," << y << " channel " << c;
        }
    }
    if (fmt != 18) continue;
    for (int yc = 0; yc < H / 2; ++yc) {
      // The odd luma row of the pair decides the chroma row. For yc = 3 it is row 7, which reads
      // source row 6 and so chroma row 3; the even row 6 would read row 5 and give chroma row 2.
      const int sr = (2 * yc + 1 - 1) >> 1;  // base luma row of the odd row, halved
      for (int x = 0; x < W; x += 2) {
        // Luma column x has base x + 2, hence pair x / 2 + 1. The last one, x = 358, asks for pair
        // 180 of 180, which reflects to 179.
        const int pair = Ref(x / 2 + 1, W / 2);
        // Chroma is copied from a single pair and not interpolated, so the bytes must match
        // exactly.
        ASSERT_EQ(dst.row(yc, 1)[x], src.row(sr, 1)[2 * pair]) << x << "," << yc;
        ASSERT_EQ(dst.row(yc, 1)[x + 1], src.row(sr, 1)[2 * pair + 1]) << x << "," << yc;
      }
    }
  }
}

// --- status table ------------------------------------------------------------------------

TEST(WarpPerspective, StatusTable) {
  const std::vector<double> I = Translation(0, 0);
  struct Case {
    const char* name;
    int want;
    // Each case builds its images when it is run, so a record damaged by one case never reaches
    // the next. The lambdas capture locals of this test by reference and must run before it
    // returns.
    std::function<int()> run;
  };
  auto gray = [](int w, int h) { return Img(9, w, h, 9); };
  // Source and destination share format and size here, so the status depends on the matrix, the
  // format, the size or the interpolation and not on a mismatch between the images.
  auto warp = [](uint32_t fmt, int w, int h, std::vector<double> H, int interp = 0) {
    const Img s(fmt, w, h, 10);
    Img d(fmt, w, h, 11);
    return ryxWarpPerspective(&s.im, k33, H.data(), &d.im, interp);
  };
  const int W = 64, H = 48;
  // The margin cases follow one rule: the rounded overshoot plus 2, made even upwards, must stay
  // below a quarter of the side. On height 24 the limit is 6. A shift of 2.4 rounds to 2 and gives
  // margin 4, which passes; 2.5 rounds to 3 and gives 5, raised to 6, which is refused.
  const std::vector<Case> cases = {
      {"null source", 5, [&] { Img d = gray(W, H); return ryxWarpPerspective(nullptr, k33, I.data(), &d.im, 0); }},
      {"null destination", 5, [&] { Img s = gray(W, H); return ryxWarpPerspective(&s.im, k33, I.data(), nullptr, 0); }},
      {"formats differ", 3,
       [&] {
         Img s = gray(W, H), d(18, W, H);
         return ryxWarpPerspective(&s.im, k33, I.data(), &d.im, 0);
       }},
      {"null matrix", 5,
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         return ryxWarpPerspective(&s.im, k33, nullptr, &d.im, 0);
       }},
      {"source without plane", 5,
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         s.im.data[0] = nullptr;
         return ryxWarpPerspective(&s.im, k33, I.data(), &d.im, 0);
       }},
      {"4:2:0 destination without chroma", 5,
       [&] {
         Img s(18, W, H), d(18, W, H);
         d.im.data[1] = nullptr;
         return ryxWarpPerspective(&s.im, k33, I.data(), &d.im, 0);
       }},
      {"matrix 3x4", 4,
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         return ryxWarpPerspective(&s.im, StruWarpMatSize{3, 4}, I.data(), &d.im, 0);
       }},
      {"widths differ", 4,
       [&] {
         Img s = gray(W, H), d = gray(W + 2, H);
         return ryxWarpPerspective(&s.im, k33, I.data(), &d.im, 0);
       }},
      {"heights differ", 4,
       [&] {
         Img s = gray(W, H), d = gray(W, H - 2);
         return ryxWarpPerspective(&s.im, k33, I.data(), &d.im, 0);
       }},
      {"width 0", 4,
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         // Both widths are cleared together, so the sizes still agree and the status comes from
         // the zero width itself.
         s.im.width = d.im.width = 0;
         return ryxWarpPerspective(&s.im, k33, I.data(), &d.im, 0);
       }},
      {"identity 8x8: margin 2 >= 8/4", 6, [&] { return warp(9, 8, 8, I); }},
      {"identity 11x11: margin 2 >= 11/4", 6, [&] { return warp(9, 11, 11, I); }},
      {"shift 3.5 on height 24: margin 6", 6, [&] { return warp(9, 40, 24, Translation(0, 3.5)); }},
      {"shift 2.5 on height 24: margin 5 rounds up to 6", 6, [&] { return warp(9, 40, 24, Translation(0, 2.5)); }},
      {"shift 2.4 on height 24: margin 4", 0, [&] { return warp(9, 40, 24, Translation(0, 2.4)); }},
      {"downscale by 2 reaches beyond the margin", 6, [&] { return warp(9, W, H, {0.5, 0, 0, 0, 0.5, 0, 0, 0, 1}); }},
      {"rotation by 180 degrees: reversed tiles", 3,
       [&] { return warp(9, W, H, {-1, 0, W - 1.0, 0, -1, H - 1.0, 0, 0, 1}); }},
      {"rotation by 90 degrees", 3, [&] { return warp(9, W, W, {0, -1, W - 1.0, 1, 0, 0, 0, 0, 1}); }},
      {"left-right mirror", 3, [&] { return warp(9, W, W, {-1, 0, W - 1.0, 0, 1, 0, 0, 0, 1}); }},
      // Scaling by -k keeps w (the adjugate scales by k^2) but flips det H, so
      // after the sign rule these are behind the horizon everywhere.
      {"left-right mirror scaled by -2", 6, [&] { return warp(9, W, W, {2, 0, -2 * (W - 1.0), 0, -2, 0, 0, 0, -2}); }},
      {"identity scaled by -1", 6, [&] { return warp(9, W, H, {-1, 0, 0, 0, -1, 0, 0, 0, -1}); }},
      {"in place", 3,
       [&] {
         Img s = gray(W, H);
         return ryxWarpPerspective(&s.im, k33, I.data(), &s.im, 0);
       }},
      {"records share plane 0", 3,
       [&] {
         Img s = gray(W, H);
         // A second record with the same plane pointers: comparing the addresses of the two
         // records would not notice that source and destination overlap.
         KImage d = s.im;
         return ryxWarpPerspective(&s.im, k33, I.data(), &d, 0);
       }},
      {"format 22", 3, [&] { return warp(22, W, H, I); }},
      {"source stride shorter than a row", 3,
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         // One byte short: a stride of 63 for rows of 64 bytes.
         s.im.stride[0] = W - 1;
         return ryxWarpPerspective(&s.im, k33, I.data(), &d.im, 0);
       }},
      {"destination chroma stride shorter than a row", 3,
       [&] {
         Img s(18, W, H), d(18, W, H);
         d.im.stride[1] = W - 2;
         return ryxWarpPerspective(&s.im, k33, I.data(), &d.im, 0);
       }},
      {"odd 4:2:0 width", 3, [&] { return warp(18, W + 1, H, I); }},
      {"odd 16-bit stride", 3,
       [&] {
         // Pad 1 gives the source a stride of 64 * 8 + 1 = 513 bytes, which would put every other
         // row at an odd address. The destination has 514, so only the source breaks the rule.
         Img s(52, W, H, 1, 1), d(52, W, H, 1, 2);
         return ryxWarpPerspective(&s.im, k33, I.data(), &d.im, 0);
       }},
      {"singular matrix", 5, [&] { return warp(9, W, H, {1, 2, 3, 2, 4, 6, 0, 0, 1}); }},
      {"NaN entry", 5, [&] { return warp(9, W, H, {1, 0, NAN, 0, 1, 0, 0, 0, 1}); }},
      {"infinite entry", 5, [&] { return warp(9, W, H, {1, 0, 0, 0, INFINITY, 0, 0, 0, 1}); }},
      {"horizon inside the image", 6, [&] { return warp(9, W, H, {1, 0, 0, 0, 1, 0, 0.03, 0, 1}); }},
      {"horizon just outside the image", 0,
       [&] { return warp(9, W, H, {1, 0, 0, 0, 1, 0, 0.0001, 0, 1}); }},
      {"huge source coordinates", 6, [&] { return warp(9, W, H, {1e-300, 0, 0, 0, 1, 0, 0, 0, 1}); }},
      {"16-bit bicubic identity", 0, [&] { return warp(53, W, H, I, 1); }},
  };
  // EXPECT and not ASSERT, so one wrong status does not hide the cases after it; the name tells
  // which case failed.
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.want) << c.name;
}

TEST(WarpPerspective, ReversedTilesWriteNothing) {
  const int W = 64;
  // The first matrix mirrors left and right only, the second mirrors both axes. Tiles run
  // backwards in x in both.
  for (const std::vector<double>& Hm : {std::vector<double>{-1, 0, W - 1.0, 0, 1, 0, 0, 0, 1},
                                        std::vector<double>{-1, 0, W - 1.0, 0, -1, W - 1.0, 0, 0, 1}}) {
    const Img src(9, W, W, 12);
    Img dst(9, W, W, 13);
    dst.Fill(0x77);
    // The status alone would not show whether some tiles were written before the refusal, so the
    // pixels are compared with this snapshot too.
    const Img before = dst;
    EXPECT_EQ(ryxWarpPerspective(&src.im, k33, Hm.data(), &dst.im, 0), 3);
    EXPECT_TRUE(SamePixels(before, dst));
  }
}

TEST(WarpPerspective, FallingOffsetOnColumnZeroStaysInsideThePlane) {
  // Source x = 63/64 x: the offset falls from exactly 0 at column 0, whose base
  // is then -1 (fraction 1). Sampled straight from the image that would read
  // the byte before row 0; the tile takes a crop instead (the address
  // sanitizer sees any stray read, the buffer being exactly the image).
  const int W = 360, H = 270;
  const std::vector<double> Hm = {64.0 / 63.0, 0, 0, 0, 1, 0, 0, 0, 1};
  for (uint32_t fmt : {9u, 18u}) {
    // No padding here: a read before row 0 leaves the plane, and so does one past the last row.
    const Img src(fmt, W, H, 23);
    Img dst(fmt, W, H, 24);
    ASSERT_EQ(ryxWarpPerspective(&src.im, k33, Hm.data(), &dst.im, 0), 0);
    // Column 0 maps to source x = 0 exactly. Base -1 with fraction 1 puts the whole weight on the
    // right neighbour, column 0, so the byte must come through unchanged.
    for (int y = 0; y < H; ++y) ASSERT_EQ(dst.row(y)[0], src.row(y)[0]) << y;
  }
  // 16-bit bicubic: source x = 1 + 63/64 x (exact, w = 63/64) starts exactly
  // on 1 with a falling offset, base 0 and taps from column -1; column 0 of
  // every row is source column 1 exactly.
  const std::vector<double> Hv = {1, 0, -1, 0, 63.0 / 64.0, 0, 0, 0, 63.0 / 64.0};
  const Img src(52, W, H, 25);
  Img dst(52, W, H, 26);
  ASSERT_EQ(ryxWarpPerspective(&src.im, k33, Hv.data(), &dst.im, 1), 0);
  // A pixel is 8 bytes, so the offset of 8 addresses source column 1 and the comparison covers its
  // four channels. Base 0 with fraction 1 leaves weight on column 1 alone, even with four bicubic
  // taps.
  for (int y = 0; y < H; ++y) ASSERT_EQ(std::memcmp(dst.row(y), src.row(y) + 8, 8), 0) << y;
}

TEST(WarpPerspective, AllocationFailuresReportFive) {
  const Img src(9, 360, 270, 14);
  Img dst(9, 360, 270, 15);
  const std::vector<double> I = Translation(0, 0);
  // The argument picks which allocation fails, so this test depends on the order in which the warp
  // allocates: first the task block, then the crops. A new allocation ahead of these would shift
  // the numbers.
  ryxTestSetAllocFailure(1);  // the task block
  EXPECT_EQ(ryxWarpPerspective(&src.im, k33, I.data(), &dst.im, 0), 5);
  ryxTestSetAllocFailure(2);  // the first crop (the first tile touches the border)
  EXPECT_EQ(ryxWarpPerspective(&src.im, k33, I.data(), &dst.im, 0), 5);
  // With the failure setting cleared, the same images must warp normally, which shows that the two
  // failed calls left nothing behind that blocks a later one.
  ryxTestResetAllocFailure();
  EXPECT_EQ(ryxWarpPerspective(&src.im, k33, I.data(), &dst.im, 0), 0);
}

// --- mirrored crops ---------------------------------------------------------------------------

TEST(WarpCopyRegionMirror, ReflectsRepeatedlyBeyondOneSize) {
  // A 6x5 source and a region reaching more than a size beyond every border:
  // ..., 1, 0 | 0, 1, ..., 5 | 5, 4, ... repeated.
  struct Case {
    // The region is half open, x0 <= x < x1 and y0 <= y < y1, in source coordinates that may be
    // negative; the crop has exactly x1 - x0 by y1 - y0 pixels.
    uint32_t fmt;
    int x0, y0, x1, y1;
  };
  // The cases cover a region larger than the source on all sides, a plain copy of the whole
  // source, and one that leaves only at the top and left. The format 18 region has even
  // coordinates, because chroma uses them halved.
  const Case cases[] = {{9, -14, -9, 20, 13}, {9, 0, 0, 6, 5}, {9, -2, -2, 4, 4}, {18, -14, -10, 20, 12},
                        {52, -8, -6, 14, 12}};
  for (const Case& c : cases) {
    // Format 18 needs an even height for its half-height chroma plane; the other formats keep an
    // odd one.
    const int Ws = 6, Hs = c.fmt == 18 ? 6 : 5;
    const Img src(c.fmt, Ws, Hs, 16);
    Img crop(c.fmt, c.x1 - c.x0, c.y1 - c.y0, 17);
    ryxWarpCopyRegionMirror(&crop.im, &src.im, c.x0, c.y0, c.x1, c.y1);
    const int bpp = c.fmt == 52 ? 8 : 1;
    for (int v = 0; v < crop.im.height; ++v)
      for (int u = 0; u < crop.im.width; ++u)
        ASSERT_EQ(std::memcmp(crop.row(v) + bpp * u, src.row(Ref(c.y0 + v, Hs)) + bpp * Ref(c.x0 + u, Ws), bpp), 0)
            << c.fmt << " at " << u << "," << v;
    if (c.fmt != 18) continue;
    for (int v = 0; v < crop.im.height / 2; ++v)
      for (int u = 0; u < crop.im.width / 2; ++u) {
        // Reflection works on chroma pairs, not on bytes, so the two bytes of a pair keep their
        // order. With 3 pairs, x0 = -14 starts at pair -7, which reflects to 6, -1 and then 0;
        // luma column -14 reflects to 1, which belongs to the same pair.
        const uint8_t* p = src.row(Ref(c.y0 / 2 + v, Hs / 2), 1) + 2 * Ref(c.x0 / 2 + u, Ws / 2);
        ASSERT_EQ(crop.row(v, 1)[2 * u], p[0]) << u << "," << v;
        ASSERT_EQ(crop.row(v, 1)[2 * u + 1], p[1]) << u << "," << v;
      }
  }
  // A region that does not match the crop's size leaves it alone.
  const Img src(9, 6, 5, 18);
  // The region asked for below is 9 wide while the crop is 8 wide; the heights agree, so the width
  // alone must stop the copy.
  Img crop(9, 8, 8, 19);
  const Img before = crop;
  ryxWarpCopyRegionMirror(&crop.im, &src.im, 0, 0, 9, 8);
  EXPECT_TRUE(SamePixels(before, crop));
}

// --- the split form ------------------------------------------------------------------------

TEST(WarpPerspectivePart, ArgumentFailuresAndTheirLogLines) {
  const std::vector<double> I = Translation(0, 0);
  struct Case {
    const char* name;
    int want;
    // The exact text, with its newline, is expected in the log and on standard output alike.
    const char* logged;  // nullptr: nothing logged
    std::function<int()> run;
  };
  auto gray = [](int w, int h) { return Img(9, w, h, 20); };
  const int W = 64, H = 48;
  const std::vector<Case> cases = {
      {"invalid source", 3, "src/imgproc/ryx_warp 7109 ret=3\n",
       [&] {
         // A missing source gives 3 in the split form, while the whole warp reports 5 for it.
         Img d = gray(W, H);
         return ryxWarpPerspectivePart(nullptr, k33, I.data(), &d.im, 2, 0, 0);
       }},
      {"invalid destination", 3, "src/imgproc/ryx_warp 7110 ret=3\n",
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         d.im.stride[0] = W - 1;
         return ryxWarpPerspectivePart(&s.im, k33, I.data(), &d.im, 2, 0, 0);
       }},
      {"index = parts", 5, "src/imgproc/ryx_warp 7112 val=0\n",
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         // Indices run from 0 to parts - 1, so 3 of 3 is the first one out of range.
         return ryxWarpPerspectivePart(&s.im, k33, I.data(), &d.im, 3, 3, 0);
       }},
      {"negative index", 5, "src/imgproc/ryx_warp 7112 val=0\n",
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         return ryxWarpPerspectivePart(&s.im, k33, I.data(), &d.im, 3, -1, 0);
       }},
      {"parts 0: no index fits", 5, "src/imgproc/ryx_warp 7112 val=0\n",
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         return ryxWarpPerspectivePart(&s.im, k33, I.data(), &d.im, 0, 0, 0);
       }},
      {"parts 9", 4, nullptr,
       [&] {
         // Index 0 would fit, so it is the part count that is refused; the thread test below runs
         // the accepted counts 1 to 8.
         Img s = gray(W, H), d = gray(W, H);
         return ryxWarpPerspectivePart(&s.im, k33, I.data(), &d.im, 9, 0, 0);
       }},
      {"formats differ", 3, nullptr,
       [&] {
         // Part 1 of 2 is used here and in the cases below, so an argument failure has to be
         // reported by a later part as well, not just by part 0.
         Img s = gray(W, H), d(18, W, H);
         return ryxWarpPerspectivePart(&s.im, k33, I.data(), &d.im, 2, 1, 0);
       }},
      {"null matrix", 5, nullptr,
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         return ryxWarpPerspectivePart(&s.im, k33, nullptr, &d.im, 2, 1, 0);
       }},
      {"matrix 4x3", 4, nullptr,
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         return ryxWarpPerspectivePart(&s.im, StruWarpMatSize{4, 3}, I.data(), &d.im, 2, 1, 0);
       }},
      {"sizes differ", 4, nullptr,
       [&] {
         Img s = gray(W, H), d = gray(W, H + 2);
         return ryxWarpPerspectivePart(&s.im, k33, I.data(), &d.im, 2, 1, 0);
       }},
      {"in place", 3, nullptr,
       [&] {
         Img s = gray(W, H);
         return ryxWarpPerspectivePart(&s.im, k33, I.data(), &s.im, 2, 1, 0);
       }},
      {"valid call", 0, nullptr,
       [&] {
         Img s = gray(W, H), d = gray(W, H);
         return ryxWarpPerspectivePart(&s.im, k33, I.data(), &d.im, 2, 1, 0);
       }},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the lines of one call from being counted for the next.
    ryxtest::LogCapture cap;
    EXPECT_EQ(c.run(), c.want) << c.name;
    cap.Stop();
    if (!c.logged) {
      EXPECT_TRUE(cap.lines().empty()) << c.name;
      EXPECT_EQ(cap.stdoutText(), "") << c.name;
      continue;
    }
    // ASSERT stops the test here, since the checks below read element 0 and an empty list has
    // none.
    ASSERT_EQ(cap.lines().size(), 1u) << c.name;
    EXPECT_EQ(cap.lines()[0].priority, 6) << c.name;
    EXPECT_EQ(cap.lines()[0].tag, "LOG_DBG") << c.name;
    EXPECT_EQ(cap.lines()[0].text, c.logged) << c.name;
    EXPECT_EQ(cap.stdoutText(), c.logged) << c.name;
  }
}

// Each part must write its own share and nothing else: a gap, a wrong seam or a write into another
// part's rows would make the result differ from the single call.
TEST(WarpPerspectivePart, PartsOnThreadsEqualTheWholeWarp) {
  struct Case {
    uint32_t fmt;
    int w, h, interp;
  };
  // Sizes keep several tile rows per part while staying quick under emulation.
  const Case cases[] = {{9, 360, 270, 0}, {18, 480, 204, 0}, {17, 160, 120, 0}, {52, 96, 80, 1}, {53, 120, 90, 0}};
  for (const Case& c : cases) {
    const std::vector<double> Hm = NearIdentity(c.w, c.h, 1.2, 1.01, 2e-5, -1e-5, 1.5, -0.75);
    const Img src(c.fmt, c.w, c.h, 21);
    // Whole and split start from the same random bytes, so a byte that neither call writes still
    // compares equal and the planes can be compared as a whole.
    Img whole(c.fmt, c.w, c.h, 22);
    ASSERT_EQ(ryxWarpPerspective(&src.im, k33, Hm.data(), &whole.im, c.interp), 0) << c.fmt;
    for (int parts = 1; parts <= 8; ++parts) {
      Img split(c.fmt, c.w, c.h, 22);  // same initial bytes as `whole`
      // Starting at -1 exposes a part that stored no status. Each thread writes only its own
      // element, so the vector needs no lock.
      std::vector<int> status(static_cast<size_t>(parts), -1);
      auto run = [&](int i) {
        status[static_cast<size_t>(i)] = ryxWarpPerspectivePart(&src.im, k33, Hm.data(), &split.im, parts, i, c.interp);
      };
      std::vector<std::thread> threads;
      // The index is copied into the thread, but run holds references to status, split and parts,
      // which live only for this round of the loop.
      for (int i = 0; i < parts; ++i) threads.emplace_back(run, i);
      // All threads must be joined before status and split are read, and before they go out of
      // scope at the end of the round.
      for (auto& t : threads) t.join();
      for (int i = 0; i < parts; ++i) EXPECT_EQ(status[static_cast<size_t>(i)], 0) << parts << " part " << i;
      for (int p = 0; p < whole.planes(); ++p)
        EXPECT_EQ(split.Bytes(p), whole.Bytes(p)) << "format " << c.fmt << ", " << parts << " parts, plane " << p;
    }
  }
}

TEST(WarpExports, WarpStaysInternal) {
  // The check covers just the names listed, so a new internal function is guarded only once it is
  // added here.
  for (const char* name : {"ryxWarpPerspective", "ryxWarpPerspectivePart", "ryxWarpRow_u8", "ryxWarpSpanBilinear_u8",
                           "ryxWarpCopyRegionMirror", "ryxWarpCubicTable"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

// --- OpenCV as the reference ------------------------------------------------------------------

// OpenCV's image reader and thread library are not built for ThreadSanitizer
// and report races of their own, so the TSan lane leaves this reference out.
#if RYX_HAVE_OPENCV && !defined(__SANITIZE_THREAD__)
cv::Mat LoadScene(const char* scene, int w, int h) {
  // Two directory layouts are tried in turn, and the first image that loads is used.
  for (const char* sub : {"/data/stereo/middlebury/", "/stereo/middlebury/"}) {
    // imread reports a missing or unreadable file by an empty matrix and does not throw, hence the
    // test for empty.
    cv::Mat im = cv::imread(ryxtest::SharedDir() + sub + scene + "/imL.png", cv::IMREAD_GRAYSCALE);
    if (!im.empty()) {
      cv::Mat out;
      cv::resize(im, out, cv::Size(w, h), 0, 0, cv::INTER_AREA);
      // A size of 0x0 lets OpenCV derive the kernel from sigma 1.0. Softer edges limit how much a
      // small difference in position can change a grey value, which the tight tolerances below
      // rely on.
      cv::GaussianBlur(out, out, cv::Size(0, 0), 1.0);
      return out;
    }
  }
  return cv::Mat();
}


// Bilinear value at the exact projective position, in double precision, with
// the source reflected at its border.
struct Adj {
  double m[9];
};
// Returns the adjugate, not the true inverse: the determinant is left in as a common factor, which
// cancels when ExactBilinear divides by w. For Translation(3.5, 0) it is {1, 0, -3.5, 0, 1, 0, 0,
// 0, 1}, so x maps to x - 3.5.
Adj Inverse(const std::vector<double>& h) {
  Adj a;
  a.m[0] = h[4] * h[8] - h[5] * h[7];
  a.m[1] = h[2] * h[7] - h[1] * h[8];
  a.m[2] = h[1] * h[5] - h[2] * h[4];
  a.m[3] = h[5] * h[6] - h[3] * h[8];
  a.m[4] = h[0] * h[8] - h[2] * h[6];
  a.m[5] = h[2] * h[3] - h[0] * h[5];
  a.m[6] = h[3] * h[7] - h[4] * h[6];
  a.m[7] = h[1] * h[6] - h[0] * h[7];
  a.m[8] = h[0] * h[4] - h[1] * h[3];
  return a;
}
int ExactBilinear(const cv::Mat& im, const Adj& a, int x, int y) {
  // w must not be 0 at any pixel; the near-identity matrices used here keep it well away from
  // that.
  const double w = a.m[6] * x + a.m[7] * y + a.m[8];
  const double sx = (a.m[0] * x + a.m[1] * y + a.m[2]) / w, sy = (a.m[3] * x + a.m[4] * y + a.m[5]) / w;
  // floor and not a plain cast, which truncates towards zero: -0.5 must give column -1 with
  // fraction 0.5, not column 0 with fraction -0.5.
  const int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
  const double fx = sx - ix, fy = sy - iy;
  // Takes column then row, while at() wants row then column. Both are reflected, as the right and
  // lower neighbours may lie outside even when the base does not.
  auto P = [&](int c, int r) { return static_cast<double>(im.at<uint8_t>(Ref(r, im.rows), Ref(c, im.cols))); };
  const double v = (1 - fy) * ((1 - fx) * P(ix, iy) + fx * P(ix + 1, iy)) +
                   fy * ((1 - fx) * P(ix, iy + 1) + fx * P(ix + 1, iy + 1));
  return static_cast<int>(std::floor(v + 0.5));
}

TEST(WarpPerspective, AgreesWithOpenCvAndExactBilinear) {
  struct Case {
    const char* scene;
    int w, h;
    double deg, zoom, px, py, tx, ty;
  };
  const Case cases[] = {
      {"teddy", 360, 270, 0.8, 1.0, 0.0, 0.0, 0.3, -0.6},   {"teddy", 480, 204, -1.5, 1.02, 1e-5, 2e-5, -2.2, 1.1},
      {"cones", 432, 200, 0.3, 0.985, -2e-5, 1e-5, 0.0, 0.0}, {"cones", 420, 236, -0.6, 1.0, 3e-5, 0.0, 3.1, 0.4},
      {"venus", 272, 272, 1.0, 1.01, 0.0, -2e-5, -0.5, -1.7},
  };
  for (const Case& c : cases) {
    const cv::Mat img = LoadScene(c.scene, c.w, c.h);
    // The skip leaves the whole test, so one missing scene also ends the cases after it.
    if (img.empty()) GTEST_SKIP() << "shared stereo scenes not found";
    const std::vector<double> Hm = NearIdentity(c.w, c.h, c.deg, c.zoom, c.px, c.py, c.tx, c.ty);
    Img src(9, c.w, c.h), dst(9, c.w, c.h);
    // Copied row by row, because the OpenCV matrix and the image may have different strides.
    for (int y = 0; y < c.h; ++y) std::memcpy(src.row(y), img.ptr(y), static_cast<size_t>(c.w));
    ASSERT_EQ(ryxWarpPerspective(&src.im, k33, Hm.data(), &dst.im, 0), 0) << c.scene;
    cv::Mat ref;
    // The matrix is passed in its source-to-destination form, since warpPerspective inverts it
    // itself unless told otherwise. The cv::Mat only wraps the data of Hm, which takes a non-const
    // pointer but copies nothing. BORDER_REFLECT repeats the border pixel just as Ref does.
    cv::warpPerspective(img, ref, cv::Mat(3, 3, CV_64F, const_cast<double*>(Hm.data())), img.size(),
                        cv::INTER_LINEAR, cv::BORDER_REFLECT);
    // OpenCV quantises positions to 1/32 pixel; the Q14 weights and the
    // truncating float rules of the kernels add their own half level. A few
    // pixels on steep edges therefore differ by 2; none by more.
    int worst = 0, worstExact = 0;
    long over1 = 0, over1Exact = 0;
    const Adj a = Inverse(Hm);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const int d = std::abs(dst.row(y)[x] - ref.at<uint8_t>(y, x));
        const int e = std::abs(dst.row(y)[x] - ExactBilinear(img, a, x, y));
        worst = std::max(worst, d);
        worstExact = std::max(worstExact, e);
        over1 += d > 1;
        over1Exact += e > 1;
      }
    const long n = static_cast<long>(c.w) * c.h;
    EXPECT_LE(worst, 2) << c.scene << " " << c.w << "x" << c.h;
    // The 0.1% limit in integers, without rounding: 360x270 has 97200 pixels, so at most 97 of
    // them may differ by more than 1.
    EXPECT_LE(over1 * 1000, n) << c.scene << ": more than 0.1% of pixels differ from OpenCV by more than 1";
    EXPECT_LE(worstExact, 2) << c.scene;
    EXPECT_LE(over1Exact * 1000, n) << c.scene << ": more than 0.1% of pixels off the exact bilinear value";
  }
}
#endif

}  // namespace
