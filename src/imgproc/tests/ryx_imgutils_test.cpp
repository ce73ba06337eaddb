// General image utilities: fixed cases from their rules, oracles from their
// definitions, and OpenCV where its rules coincide.
#include "ryx_imgutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ryx_image.h"
#include "ryx_image_test_util.h"
#include "ryx_mem.h"
#include "ryx_test_library_image.h"
#include "ryx_test_support.h"

namespace {

// An image from the guarded heap, released (and its guards checked) at scope end.
struct Owned : ryxtest::OwnedImage {
  // Format 9 is the default because most helpers here want one byte per pixel: x then moves by one
  // byte and c stays 0.
  Owned(int w, int h, uint32_t fmt = 9) : OwnedImage(w, h, fmt) {}
  // Takes over an image that the code under test has filled in. Tests wrap each successful `out`
  // right after the call and before the assertions, so an ASSERT that returns early still releases
  // it.
  explicit Owned(const KImage& k) : OwnedImage(k) {}
  // Addresses plane 0 only. The row offset uses the stride in bytes, and x is scaled by the bytes
  // per pixel, so with the three-byte format 1 channel 2 of pixel x = 1 lies 1 * 3 + 2 = 5 bytes
  // into its row.
  uint8_t& at(int x, int y, int c = 0) {
    return im.data[0][static_cast<size_t>(y) * im.stride[0] + static_cast<size_t>(x) * ryxImageBpp(im.format) + c];
  }
  // Reads plane 0 as 32-bit labels, which suits format 21 with its four bytes per pixel. The
  // stride counts bytes, so it is added before the cast; x counts labels, so it is applied after
  // it.
  int32_t& label(int x, int y) {
    return reinterpret_cast<int32_t*>(im.data[0] + static_cast<size_t>(y) * im.stride[0])[x];
  }
  // Fills stride * height bytes of plane 0, so any padding at the row ends is random too. Further
  // planes of a multi-plane format are not touched.
  void Random(uint32_t seed) {
    const std::vector<uint8_t> r = ryxtest::RandomBytes(static_cast<size_t>(im.stride[0]) * im.height, seed);
    std::memcpy(im.data[0], r.data(), r.size());
  }
};

// ---- border padding -------------------------------------------------------------

std::vector<int> PaddedRow(int type, const std::vector<uint8_t>& row, int left, int right, const double* value) {
  // A one-row source with no top or bottom border isolates the column rule. The result comes back
  // as ints so that it compares directly with the literal vectors and prints as numbers.
  Owned src(static_cast<int>(row.size()), 1);
  std::memcpy(src.im.data[0], row.data(), row.size());
  KImage out;
  ryxCopyMakeBorder(src.im, out, 0, 0, left, right, type, value);
  Owned dst(out);
  std::vector<int> r;
  for (int x = 0; x < dst.im.width; ++x) r.push_back(dst.at(x, 0));
  return r;
}

// Types: 0 fills with a constant, 1 repeats the edge pixel, 2 mirrors including the edge pixel, 3
// wraps round, 4 mirrors without repeating the edge pixel. With a border of one pixel, types 1 and
// 2 give the same row; only a wider border tells them apart.
TEST(CopyMakeBorder, RulesOnOneRow) {
  const int a = 10, b = 20, c = 30;
  const double seven = 7;
  EXPECT_EQ((std::vector<int>{7, a, b, c, 7}), PaddedRow(0, {10, 20, 30}, 1, 1, &seven));
  EXPECT_EQ((std::vector<int>{a, a, b, c, c}), PaddedRow(1, {10, 20, 30}, 1, 1, nullptr));
  EXPECT_EQ((std::vector<int>{a, a, b, c, c}), PaddedRow(2, {10, 20, 30}, 1, 1, nullptr));
  EXPECT_EQ((std::vector<int>{c, a, b, c, a}), PaddedRow(3, {10, 20, 30}, 1, 1, nullptr));
  EXPECT_EQ((std::vector<int>{b, a, b, c, b}), PaddedRow(4, {10, 20, 30}, 1, 1, nullptr));
  // A null value pointer with type 0 fills with 0. The uneven borders of 2 and 1 also catch a swap
  // of left and right.
  EXPECT_EQ((std::vector<int>{0, 0, a, b, c, 0}), PaddedRow(0, {10, 20, 30}, 2, 1, nullptr));
}

// Borders wider than the image keep applying the rule.
TEST(CopyMakeBorder, BordersWiderThanTheImageRepeatTheRule) {
  const int a = 10, b = 20, c = 30;
  // Type 1 clamps the index: x = -4 to -1 all read column 0, and x = 3 to 6 all read column 2.
  EXPECT_EQ((std::vector<int>{a, a, a, a, a, b, c, c, c, c, c}), PaddedRow(1, {10, 20, 30}, 4, 4, nullptr));
  // Type 2 has a period of 2 * 3 = 6 columns. Going left from the image, x = -1, -2, -3, -4 read
  // columns 0, 1, 2, 2, so the left border reads c, c, b, a.
  EXPECT_EQ((std::vector<int>{c, c, b, a, a, b, c, c, b, a, a}), PaddedRow(2, {10, 20, 30}, 4, 4, nullptr));
  EXPECT_EQ((std::vector<int>{c, a, b, c, a, b, c, a, b, c, a}), PaddedRow(3, {10, 20, 30}, 4, 4, nullptr));
  // Type 4 has a period of 2 * (3 - 1) = 4 columns, so x = -1, -2, -3, -4 read columns 1, 2, 1, 0.
  // For a single column that period is 0, which is why the one-pixel row below is a case of its
  // own.
  EXPECT_EQ((std::vector<int>{a, b, c, b, a, b, c, b, a, b, c}), PaddedRow(4, {10, 20, 30}, 4, 4, nullptr));
  // A single column: every rule repeats it.
  for (int type = 1; type <= 4; ++type) EXPECT_EQ((std::vector<int>{a, a, a, a}), PaddedRow(type, {10}, 2, 1, nullptr));
}

// Rows and columns are mapped independently, so a corner is the source pixel at the mapped row and
// mapped column. For type 3 the top left corner maps to (2, 2), which holds 9; for type 4 it maps
// to (1, 1), which holds 5.
TEST(CopyMakeBorder, RowsFollowTheSameRulesAndCornersTheColumnRule) {
  // 3 x 3 source 1..9; a one-pixel border all round.
  Owned src(3, 3);
  // Every pixel gets a different value, so an expected number names exactly one source position.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.at(x, y) = static_cast<uint8_t>(1 + x + 3 * y);
  struct Case {
    int type;
    int top[5], bottom[5];
  };
  // Types 1 and 2 share their expected rows because the border is one pixel wide. Type 4 has equal
  // top and bottom rows, since rows -1 and 3 both mirror onto the middle row 4, 5, 6.
  const Case cases[] = {{1, {1, 1, 2, 3, 3}, {7, 7, 8, 9, 9}},
                        {2, {1, 1, 2, 3, 3}, {7, 7, 8, 9, 9}},
                        {3, {9, 7, 8, 9, 7}, {3, 1, 2, 3, 1}},
                        {4, {5, 4, 5, 6, 5}, {5, 4, 5, 6, 5}}};
  for (const Case& c : cases) {
    KImage out;
    ryxCopyMakeBorder(src.im, out, 1, 1, 1, 1, c.type, nullptr);
    Owned d(out);
    ASSERT_EQ(5, d.im.width);
    ASSERT_EQ(5, d.im.height);
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(c.top[x], d.at(x, 0)) << "type " << c.type << " x " << x;
      EXPECT_EQ(c.bottom[x], d.at(x, 4)) << "type " << c.type << " x " << x;
    }
    // The source reappears unchanged, shifted by the left and top border of one pixel each.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(src.at(x, y), d.at(x + 1, y + 1));
  }
}

// The borders are passed as top, bottom, left, right. Here they are 1, 0, 0, 2, so the 2 x 2
// source becomes 4 x 3 and any mix-up of the order changes the size or moves the pixels.
TEST(CopyMakeBorder, ConstantValueBytesAndThreeChannelPixels) {
  Owned src(2, 2, 1);
  src.Random(5);
  const double value[3] = {1.9, -1.0, 300.0};  // 1, 255 (low byte of -1), 44 (low byte of 300)
  KImage out;
  ryxCopyMakeBorder(src.im, out, 1, 0, 0, 2, 0, value);
  Owned d(out);
  ASSERT_EQ(4, d.im.width);
  ASSERT_EQ(3, d.im.height);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(1, d.at(x, 0, 0));
    EXPECT_EQ(255, d.at(x, 0, 1));
    EXPECT_EQ(44, d.at(x, 0, 2));
  }
  // Output rows 1 and 2 hold source rows 0 and 1. There is no left border, so x does not shift,
  // and columns 2 and 3 are constant fill.
  for (int y = 1; y < 3; ++y) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(src.at(0, y - 1, c), d.at(0, y, c));
      EXPECT_EQ(src.at(1, y - 1, c), d.at(1, y, c));
    }
    EXPECT_EQ(44, d.at(3, y, 2));
  }
  // Values that do not convert count as 0.
  const double odd[1] = {std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ((std::vector<int>{0, 5, 0}), PaddedRow(0, {5}, 1, 1, odd));
  // 1e300 is finite but far beyond any integer type, so it covers a different conversion failure
  // from the NaN above.
  const double huge[1] = {1e300};
  EXPECT_EQ((std::vector<int>{0, 5, 0}), PaddedRow(0, {5}, 1, 1, huge));
}

// Format 22 takes two bytes per pixel. With zero borders its pixels are copied, so all 5 * 2 * 3 =
// 30 bytes must match; with real borders only the size and the format of the result are checked,
// not its pixels.
TEST(CopyMakeBorder, NoBorderCopiesAndOtherCodesStayAsCreated) {
  Owned s16(5, 3, 22);
  s16.Random(3);
  KImage out;
  ryxCopyMakeBorder(s16.im, out, 0, 0, 0, 0, 2, nullptr);
  Owned copy(out);
  ASSERT_EQ(22u, copy.im.format);
  EXPECT_EQ(0, std::memcmp(s16.im.data[0], copy.im.data[0], 30));

  ryxCopyMakeBorder(s16.im, out, 1, 1, 1, 1, 1, nullptr);
  Owned padded(out);
  EXPECT_EQ(7, padded.im.width);
  EXPECT_EQ(5, padded.im.height);
  EXPECT_EQ(22u, padded.im.format);

  // `out` still describes the padded image from the call before. A null plane pointer therefore
  // shows that a negative border makes the call reset `out`, not merely return early.
  ryxCopyMakeBorder(s16.im, out, -1, 0, 0, 0, 1, nullptr);
  EXPECT_EQ(nullptr, out.data[0]);
}

// Without borders every plane of every laid-out format is copied row by row
// from a source whose rows are padded, and nothing is logged.
TEST(CopyMakeBorder, NoBorderCopiesEveryPlaneOfEveryFormat) {
  struct PlaneShape {
    int bytesPerRow, rows;  // for the 6 x 4 image below
  };
  struct Case {
    uint32_t fmt;
    std::vector<PlaneShape> planes;
  };
  const int w = 6, h = 4;
  // Each entry lists the planes in order, with the meaningful bytes per row and the number of
  // rows. Format 17, for example, has 6 bytes by 4 rows and then 6 bytes by 2 rows; format 8 has 6
  // by 4 followed by two planes of 3 by 2.
  const Case cases[] = {
      {9, {{w, h}}},           {22, {{2 * w, h}}},      {24, {{2 * w, h}}},      {44, {{2 * w, h}}},
      {1, {{3 * w, h}}},       {2, {{3 * w, h}}},       {33, {{3 * w, h}}},      {4, {{4 * w, h}}},
      {6, {{4 * w, h}}},       {7, {{4 * w, h}}},       {21, {{4 * w, h}}},      {23, {{4 * w, h}}},
      {25, {{4 * w, h}}},      {26, {{8 * w, h}}},      {52, {{8 * w, h}}},      {53, {{8 * w, h}}},
      {17, {{w, h}, {w, h / 2}}},                       {18, {{w, h}, {w, h / 2}}},
      {10, {{2 * w, h}, {2 * w, h / 2}}},               {11, {{2 * w, h}, {2 * w, h / 2}}},
      {8, {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}}},    {20, {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}}},
      {19, {{w, h}, {w, h}, {w, h}}},                   {34, {{w, h}, {w, h}, {w, h}}},
      {35, {{w, h}, {w, h}, {w, h}}},                   {50, {{w, h}, {w, h}}},
      {51, {{w, h}, {w, h}}},
  };
  // The seed moves on for each plane, so planes of equal shape get their own contents. Otherwise a
  // copy that swapped planes 1 and 2 of format 8 could still pass.
  uint32_t seed = 40;
  for (const Case& c : cases) {
    // The source over test memory: each plane its own buffer, rows padded by 3.
    std::vector<std::vector<uint8_t>> bufs;
    // Value initialisation leaves the pointers and strides of the unused planes null and zero.
    KImage src{};
    src.format = c.fmt;
    src.width = w;
    src.height = h;
    for (size_t i = 0; i < c.planes.size(); ++i) {
      // With three spare bytes per row, a copy that takes a plane as one solid block, or mixes up
      // source and destination strides, goes wrong from the second row on.
      const int stride = c.planes[i].bytesPerRow + 3;
      bufs.push_back(ryxtest::RandomBytes(static_cast<size_t>(stride) * c.planes[i].rows, seed++));
      // The pointer stays valid when `bufs` grows: the outer vector moves its elements, and a
      // moved vector keeps its heap buffer.
      src.data[i] = bufs.back().data();
      src.stride[i] = stride;
    }
    // Capture covers just the call under test. It starts right before the call and is stopped
    // before any assertion or image release can print something.
    ryxtest::LogCapture cap;
    KImage out;
    ryxCopyMakeBorder(src, out, 0, 0, 0, 0, 1, nullptr);
    cap.Stop();
    Owned dst(out);
    ASSERT_NE(nullptr, dst.im.data[0]) << c.fmt;
    EXPECT_EQ(c.fmt, dst.im.format);
    EXPECT_EQ(w, dst.im.width);
    EXPECT_EQ(h, dst.im.height);
    for (size_t i = 0; i < c.planes.size(); ++i) {
      ASSERT_NE(nullptr, dst.im.data[i]) << c.fmt << " plane " << i;
      int badRows = 0;
      // Each side advances by its own stride, and only the meaningful bytes are compared, so the
      // contents of the padding do not matter. Counting bad rows gives one message per plane
      // rather than one per byte.
      for (int r = 0; r < c.planes[i].rows; ++r)
        badRows += std::memcmp(dst.im.data[i] + static_cast<size_t>(r) * dst.im.stride[i],
                               src.data[i] + static_cast<size_t>(r) * src.stride[i],
                               static_cast<size_t>(c.planes[i].bytesPerRow)) != 0;
      EXPECT_EQ(0, badRows) << "format " << c.fmt << " plane " << i;
    }
    // The streamed message is evaluated only when the expectation fails, which means that there is
    // at least one line; lines()[0] is not reached on an empty list.
    EXPECT_TRUE(cap.lines().empty()) << c.fmt << ": " << cap.lines()[0].text;
    EXPECT_TRUE(cap.stdoutText().empty()) << c.fmt << ": " << cap.stdoutText();
  }
}

#if RYX_HAVE_OPENCV
// Type codes 0 to 4 have the same meaning as OpenCV's constant, replicate, reflect, wrap and
// reflect-101 borders, so `type` goes to both sides unchanged.
TEST(OpenCvReference, CopyMakeBorderAgrees) {
  const int sizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {16, 9}};
  // Order is top, bottom, left, right. The last set is at least as wide as most of the images, so
  // the rules must repeat, even on a 1 x 1 source.
  const int borders[][4] = {{1, 1, 1, 1}, {3, 0, 2, 5}, {9, 7, 11, 6}};
  for (uint32_t fmt : {9u, 1u})
    for (const auto& sz : sizes)
      for (const auto& bd : borders)
        for (int type = 0; type <= 4; ++type) {
          Owned src(sz[0], sz[1], fmt);
          src.Random(sz[0] * 7 + bd[0] + type);
          const double value[3] = {17, 99, 201};
          KImage out;
          ryxCopyMakeBorder(src.im, out, bd[0], bd[1], bd[2], bd[3], type, value);
          Owned d(out);
          const int cvType = fmt == 9 ? CV_8UC1 : CV_8UC3;
          // The Mat headers wrap the existing pixels with their strides and copy nothing, so `src`
          // and `d` must outlive them.
          cv::Mat s(sz[1], sz[0], cvType, src.im.data[0], src.im.stride[0]), ref;
          cv::copyMakeBorder(s, ref, bd[0], bd[1], bd[2], bd[3], type, cv::Scalar(17, 99, 201));
          cv::Mat got(d.im.height, d.im.width, cvType, d.im.data[0], d.im.stride[0]);
          // The infinity norm is the largest absolute difference, so 0 means that every byte is
          // equal.
          EXPECT_EQ(0, cv::norm(ref, got, cv::NORM_INF))
              << "fmt " << fmt << " " << sz[0] << "x" << sz[1] << " type " << type << " border " << bd[0];
        }
}
#endif

// ---- crop, histogram ------------------------------------------------------------

TEST(CropImageGray, CopiesInsideAndIgnoresWindowsThatLeaveTheSource) {
  // The position is passed as row, then column. A 4 x 3 window at row 5, column 6 ends exactly at
  // the source's limits, 5 + 3 = 8 and 6 + 4 = 10, which makes it the last position that is
  // accepted.
  Owned src(10, 8);
  src.Random(4);
  Owned dst(4, 3);
  ryxCropImage_Gray(src.im, dst.im, 5, 6);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(src.at(6 + x, 5 + y), dst.at(x, y));

  // The first two windows overshoot by one: 6 + 3 = 9 rows of 8, and 7 + 4 = 11 columns of 10. The
  // last two start before the image.
  const int outside[][2] = {{6, 6}, {5, 7}, {-1, 0}, {0, -1}};  // (y, x)
  for (const auto& o : outside) {
    // The marker bytes are set again for every case, so any write by a refused crop shows up.
    std::memset(dst.im.data[0], 0x5A, 12);
    ryxCropImage_Gray(src.im, dst.im, o[0], o[1]);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(0x5A, dst.im.data[0][i]) << o[0] << "," << o[1];
  }
}

// The divisor is the sample count plus one: four samples of 100 give 400 / 5 = 80. The extra one
// also keeps an empty image from dividing by zero, and the result is then 0.
TEST(CalcHistogram, MeanOverSamplesPlusOne) {
  int hist[256];
  const uint8_t four[4] = {100, 100, 100, 100};
  EXPECT_EQ(80, calcHistogram(four, 4, 1, 4, hist));
  EXPECT_EQ(4, hist[100]);

  // Filling the table with 9 first shows that the call clears all 256 bins even when there are no
  // rows to count.
  std::fill(hist, hist + 256, 9);
  EXPECT_EQ(0, calcHistogram(four, 4, 0, 4, hist));
  EXPECT_EQ(0, *std::max_element(hist, hist + 256));
}

TEST(CalcHistogram, WideImagesSampleEveryStepThRowAndColumn) {
  // 1280 wide: step 2. Even rows and columns hold 10, the others 200.
  const int w = 1280, h = 5;
  std::vector<uint8_t> img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[static_cast<size_t>(y) * w + x] = (y % 2 == 0 && x % 2 == 0) ? 10 : 200;
  int hist[256];
  // Rows 0, 2 and 4 are visited, with 640 columns each, making 1920 samples. The mean is 19200 /
  // 1921, which truncates to 9, and an empty bin 200 proves that no odd row or column was read.
  const int samples = 3 * 640;
  EXPECT_EQ(10 * samples / (samples + 1), calcHistogram(img.data(), w, h, w, hist));
  EXPECT_EQ(samples, hist[10]);
  EXPECT_EQ(0, hist[200]);
}

TEST(CalcHistogram, SumsPastThirtyTwoBits) {
  // 640 x 13200 samples of 255 sum to more than 2^31.
  const int w = 640, h = 13200;
  std::vector<uint8_t> img(static_cast<size_t>(w) * h, 255);
  int hist[256];
  // 8,448,000 samples sum to 2,154,240,000, just past the signed 32-bit limit of 2,147,483,647.
  // Dividing by 8,448,001 leaves slightly less than 255, hence 254. The full count in the bin also
  // shows that a width of 640 is sampled at every pixel.
  EXPECT_EQ(254, calcHistogram(img.data(), w, h, w, hist));
  EXPECT_EQ(w * h, hist[255]);
}

// ---- median filter on the byte run ---------------------------------------------

std::vector<uint8_t> RunMedianOracle(const std::vector<uint8_t>& s, int width, int height, int win) {
  // The oracle treats the image as one run of bytes, so windows near the end of a row continue
  // into the next one. `first` is the centre of the window that starts at byte 0.
  const int64_t n = static_cast<int64_t>(width) * height;
  const int r = win / 2;
  // For 7 x 3 with win 3, n = 21, first = 8 and tail = 11, so only bytes 8 and 9 are filtered. For
  // tiny images n - tail falls below `first`, or even below zero, and the loop does not run.
  const int64_t first = r * (width + 1), tail = win == 3 ? width + 4 : 2 * width + 6;
  // Starting from a copy gives every byte outside the filtered range its source value.
  std::vector<uint8_t> d = s;
  if (height < win) return d;
  for (int64_t i = first; i < n - tail; ++i) {
    std::vector<uint8_t> v;
    for (int a = 0; a < win; ++a)
      for (int b = 0; b < win; ++b) v.push_back(s[(i - first) + a * width + b]);
    // The window has an odd number of values, 9 or 25, so the median is the single middle element,
    // at index 4 or 12.
    std::sort(v.begin(), v.end());
    d[i] = v[v.size() / 2];
  }
  return d;
}

TEST(MedianFilter, MatchesTheRunDefinition) {
  // The small sizes sit on the limits of the run: 1 x 3 filters nothing, 6 x 3 exactly one byte
  // and 7 x 3 two with win 3. Heights of 3 and 4 are also below the window for win 5, which is the
  // plain copy.
  const int sizes[][2] = {{1, 1}, {1, 3}, {1, 5}, {2, 3}, {6, 3}, {7, 3}, {3, 4}, {9, 5}, {13, 6}, {40, 30}};
  for (int win : {3, 5})
    for (const auto& sz : sizes) {
      const std::vector<uint8_t> src = ryxtest::RandomBytes(static_cast<size_t>(sz[0]) * sz[1], sz[0] * 10 + win);
      // The output starts at zero, so bytes that the filter should copy but does not touch differ
      // from the oracle.
      std::vector<uint8_t> dst(src.size(), 0);
      ASSERT_EQ(0, medianFilter(src.data(), dst.data(), sz[0], sz[1], win));
      EXPECT_EQ(RunMedianOracle(src, sz[0], sz[1], win), dst) << sz[0] << "x" << sz[1] << " win " << win;
    }
}

TEST(MedianFilter, FewerRowsThanTheWindowCopies) {
  for (int win : {3, 5}) {
    const int h = win - 1;
    const std::vector<uint8_t> src = ryxtest::RandomBytes(static_cast<size_t>(50) * h, win);
    std::vector<uint8_t> dst(src.size(), 0);
    ASSERT_EQ(0, medianFilter(src.data(), dst.data(), 50, h, win));
    EXPECT_EQ(src, dst);
  }
}

TEST(MedianFilter, RefusesOtherWindows) {
  uint8_t s[16] = {}, d[16] = {};
  ryxtest::LogCapture cap;
  // Both an even window and an odd one that is too large are refused with code 3. Each refusal
  // gives one log line and the same text on stdout.
  EXPECT_EQ(3, medianFilter(s, d, 4, 4, 4));
  EXPECT_EQ(3, medianFilter(s, d, 4, 4, 7));
  ASSERT_EQ(2u, cap.lines().size());
  EXPECT_EQ("ERROR: winSize should be 3 or 5\n", cap.lines()[0].text);
  EXPECT_EQ("ERROR: winSize should be 3 or 5\nERROR: winSize should be 3 or 5\n", cap.stdoutText());
}

#if RYX_HAVE_OPENCV
// Away from the left and right edges the run's windows are the 2-D ones.
TEST(OpenCvReference, MedianFilterInteriorAgrees) {
  const int w = 64, h = 48;
  const std::vector<uint8_t> src = ryxtest::RandomBytes(static_cast<size_t>(w) * h, 77);
  for (int win : {3, 5}) {
    std::vector<uint8_t> dst(src.size());
    ASSERT_EQ(0, medianFilter(src.data(), dst.data(), w, h, win));
    cv::Mat ref;
    cv::medianBlur(cv::Mat(h, w, CV_8UC1, const_cast<uint8_t*>(src.data())), ref, win);
    const int r = win / 2;
    // The run ends partway through the last interior row, so that row is left out. For win 3, n =
    // 3072 and filtering stops before byte 3072 - 68 = 3004, which is row 46, column 60; the
    // comparison ends with row 45.
    for (int y = r; y < h - r - 1; ++y)
      for (int x = r; x < w - r; ++x)
        ASSERT_EQ(ref.at<uint8_t>(y, x), dst[static_cast<size_t>(y) * w + x]) << win << " (" << x << "," << y << ")";
  }
}
#endif

// ---- colour conversion, gradients, filtering -----------------------------------

TEST(Bgr2Nv21, GrayStaysGrayAndChromaIsClampedToAByte) {
  // The luma weights 1868 + 9617 + 4899 add up to 16384 = 2^14, so equal channels return exactly
  // v. With no colour difference the chroma is 2105344 >> 14 = 128, as 2105344 is 128 * 16384 plus
  // 8192 for rounding.
  for (int v : {0, 1, 77, 128, 254, 255}) {
    std::vector<uint8_t> bgr(2 * 2 * 3, static_cast<uint8_t>(v)), out(6, 0);
    BGR2NV21(bgr.data(), out.data(), 2, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v, out[i]) << v;
    EXPECT_EQ(128, out[4]) << v;
    EXPECT_EQ(128, out[5]) << v;
  }
  // Pure red: V = ((255 - 76) * 11682 + 2105344) >> 14 = 256 would wrap to 0.
  const uint8_t red[12] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255};
  uint8_t out[6];
  BGR2NV21(red, out, 2, 2);
  // Red alone gives (4899 * 255 + 8192) >> 14 = 76. V comes first in the pair and is held at 255;
  // the second byte, U, works out as 85 and needs no clamping.
  EXPECT_EQ(76, out[0]);
  EXPECT_EQ(255, out[4]);
  EXPECT_EQ(((0 - 76) * 9241 + 2105344) >> 14, out[5]);
}

TEST(Bgr2Nv21, MatchesTheFormulas) {
  const int w = 6, h = 4;
  const std::vector<uint8_t> bgr = ryxtest::RandomBytes(w * h * 3, 12);
  // There are w * h luma bytes followed by one V, U pair for each 2 x 2 block, so 24 + 12 = 36
  // bytes here.
  std::vector<uint8_t> out(w * h * 3 / 2);
  BGR2NV21(bgr.data(), out.data(), w, h);
  auto Y = [&](int x, int y) {
    const uint8_t* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
    return (1868 * p[0] + 9617 * p[1] + 4899 * p[2] + 8192) >> 14;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(Y(x, y), out[y * w + x]);
  for (int by = 0; by < h / 2; ++by)
    for (int bx = 0; bx < w / 2; ++bx) {
      // Chroma comes from the top left pixel of each block and that pixel's own luma, not from an
      // average over the four.
      const uint8_t* p = &bgr[(static_cast<size_t>(2 * by) * w + 2 * bx) * 3];
      const int yv = Y(2 * bx, 2 * by);
      const int v = ((p[2] - yv) * 11682 + 2105344) >> 14, u = ((p[0] - yv) * 9241 + 2105344) >> 14;
      // For block (2, 1) the pair lies at 24 + 1 * 6 + 2 * 2 = 34 for V and at 35 for U, the last
      // two bytes of the output.
      EXPECT_EQ(std::clamp(v, 0, 255), out[w * h + by * w + 2 * bx]);
      EXPECT_EQ(std::clamp(u, 0, 255), out[w * h + by * w + 2 * bx + 1]);
    }
}

// Type 0 is the absolute horizontal gradient, type 1 the vertical one and type 2 their magnitude.
// The step of 10 is weighted 1 + 2 + 1, giving 40 in columns 3 and 4, the two whose neighbours lie
// on both sides of it. The outer frame is written as 0.
TEST(SobelGradient, VerticalStep) {
  Owned src(8, 5), dst(8, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) src.at(x, y) = x < 4 ? 0 : 10;
  ASSERT_EQ(0, getGradientImgBySobel(&src.im, &dst.im, 0));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool frame = y == 0 || y == 4 || x == 0 || x == 7;
      EXPECT_EQ(!frame && (x == 3 || x == 4) ? 40 : 0, dst.at(x, y)) << x << "," << y;
    }
  ASSERT_EQ(0, getGradientImgBySobel(&src.im, &dst.im, 1));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(0, dst.at(x, y));
  ASSERT_EQ(0, getGradientImgBySobel(&src.im, &dst.im, 2));
  EXPECT_EQ(40, dst.at(3, 2));
  // An unknown type still returns 0 but leaves a cleared image; the 9s make sure that the zeros
  // come from this call and not from an earlier one.
  std::memset(dst.im.data[0], 9, 40);
  ASSERT_EQ(0, getGradientImgBySobel(&src.im, &dst.im, 5));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(0, dst.im.data[0][i]);
}

TEST(SobelGradient, MagnitudeIsTheFlooredRootAndSaturates) {
  Owned src(3, 3), dst(3, 3);
  const uint8_t px[3][3] = {{0, 0, 1}, {0, 0, 1}, {1, 1, 2}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.at(x, y) = px[y][x];
  // gx = (1-0) + 2(1-0) + (2-1) = 4; gy = (1 + 2 + 2) - (0 + 0 + 1) = 4; sqrt(32) = 5.65.
  ASSERT_EQ(0, getGradientImgBySobel(&src.im, &dst.im, 2));
  EXPECT_EQ(5, dst.at(1, 1));
  // A full step at the right column gives gx = 4 * 255 = 1020 and gy = 0, so both the plain
  // gradient and the magnitude must stop at 255.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.at(x, y) = x == 2 ? 255 : 0;
  for (int type : {0, 2}) {
    ASSERT_EQ(0, getGradientImgBySobel(&src.im, &dst.im, type));
    EXPECT_EQ(255, dst.at(1, 1)) << type;  // |gx| = 1020
  }
}

#if RYX_HAVE_OPENCV
TEST(OpenCvReference, SobelAgrees) {
  Owned src(41, 29), dst(41, 29);
  src.Random(31);
  cv::Mat s(29, 41, CV_8UC1, src.im.data[0], src.im.stride[0]), gx, gy;
  // The 16-bit signed output keeps the sign and the full range of -1020 to 1020, so taking the
  // absolute value and clamping is left to the comparison below.
  cv::Sobel(s, gx, CV_16S, 1, 0, 3);
  cv::Sobel(s, gy, CV_16S, 0, 1, 3);
  for (int type : {0, 1, 2}) {
    ASSERT_EQ(0, getGradientImgBySobel(&src.im, &dst.im, type));
    // The outer frame is skipped: OpenCV extrapolates the border there, while
    // getGradientImgBySobel writes zeros.
    for (int y = 1; y < 28; ++y)
      for (int x = 1; x < 40; ++x) {
        const int a = gx.at<int16_t>(y, x), b = gy.at<int16_t>(y, x);
        const int want = type == 0   ? std::min(std::abs(a), 255)
                         : type == 1 ? std::min(std::abs(b), 255)
                                     : std::min(static_cast<int>(std::sqrt(double(a * a + b * b))), 255);
        ASSERT_EQ(want, dst.at(x, y)) << type << " (" << x << "," << y << ")";
      }
  }
}

// Border type 3 is absent because cv::filter2D does not support wrapping; the Filter2D test covers
// it by hand. Size 4 checks where the anchor of an even kernel lies.
TEST(OpenCvReference, Filter2DAgrees) {
  for (int ksize : {1, 3, 4, 5})
    for (int type : {0, 1, 2, 4}) {
      Owned src(23, 17), dst(23, 17);
      src.Random(ksize * 10 + type);
      std::vector<int> kernel(ksize * ksize);
      const std::vector<uint8_t> r = ryxtest::RandomBytes(kernel.size(), ksize + type);
      // The weights run from -3 to 3, so sums can fall on either side of the byte range. They are
      // small integers, which the float copy for OpenCV holds exactly.
      for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = static_cast<int>(r[i] % 7) - 3;
      ASSERT_EQ(0, filter2D(src.im, dst.im, kernel.data(), ksize, type));
      cv::Mat k(ksize, ksize, CV_32F), ref;
      for (int i = 0; i < ksize * ksize; ++i) k.at<float>(i / ksize, i % ksize) = static_cast<float>(kernel[i]);
      // The anchor (-1, -1) means the kernel centre and the delta is 0. Neither side scales the
      // sum, and the CV_8U output saturates.
      cv::filter2D(cv::Mat(17, 23, CV_8UC1, src.im.data[0], src.im.stride[0]), ref, CV_8U, k, cv::Point(-1, -1), 0,
                   type);
      EXPECT_EQ(0, cv::norm(ref, cv::Mat(17, 23, CV_8UC1, dst.im.data[0], dst.im.stride[0]), cv::NORM_INF))
          << "ksize " << ksize << " border " << type;
    }
}
#endif

// Pixels are 50 * x + y. Tripled, column 1 gives 150 to 156 and survives, while columns 2 and 3
// exceed 255 and are clamped.
TEST(Filter2D, SumsAreClampedBothWays) {
  Owned src(4, 3), dst(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src.at(x, y) = static_cast<uint8_t>(50 * x + y);
  const int negate[1] = {-1}, triple[1] = {3}, identity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_EQ(0, filter2D(src.im, dst.im, negate, 1, 1));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(0, dst.im.data[0][i]) << i;  // negative sums stop at 0
  ASSERT_EQ(0, filter2D(src.im, dst.im, triple, 1, 1));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(std::min(3 * (50 * x + y), 255), dst.at(x, y));
  ASSERT_EQ(0, filter2D(src.im, dst.im, identity, 3, 3));
  EXPECT_EQ(0, std::memcmp(src.im.data[0], dst.im.data[0], 12));
  // A kernel of size 0 is accepted even with a null pointer: the sum has no terms, so every pixel
  // becomes 0. With a size of 3 a null kernel is refused.
  ASSERT_EQ(0, filter2D(src.im, dst.im, nullptr, 0, 1));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(0, dst.im.data[0][i]);
  // Wrap border: the 3-tap row kernel (1, 0, 0) reads the pixel to the left, which wraps at column 0.
  const int left[9] = {0, 0, 0, 1, 0, 0, 0, 0, 0};
  // The kernel is applied without being flipped, so the weight left of the centre picks the pixel
  // to the left. (x + 3) % 4 is x - 1 wrapped, so column 0 reads column 3.
  ASSERT_EQ(0, filter2D(src.im, dst.im, left, 3, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(src.at((x + 3) % 4, y), dst.at(x, y));
}

// Code 5 reports a failed allocation and code 3 refused arguments. The marker bytes prove that
// both allocations come before the first write to the output.
TEST(Filter2D, AllocationFailuresLeaveTheOutputAlone) {
  Owned src(6, 5), dst(6, 5);
  src.Random(2);
  std::memset(dst.im.data[0], 0x33, 30);
  const int k[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int nth : {1, 2}) {  // the padded image, then the window
    ryxTestSetAllocFailure(nth);
    EXPECT_EQ(5, filter2D(src.im, dst.im, k, 3, 1)) << nth;
    // The injected failure is switched off before the ASSERT below, which could leave the test
    // early and pass the failure on to later tests.
    ryxTestResetAllocFailure();
    for (int i = 0; i < 30; ++i) ASSERT_EQ(0x33, dst.im.data[0][i]) << nth;
  }
  // The three refusals are an output whose size differs from the source, a null kernel with a
  // nonzero size, and a negative size.
  Owned small(5, 5);
  EXPECT_EQ(3, filter2D(src.im, small.im, k, 3, 1));
  EXPECT_EQ(3, filter2D(src.im, dst.im, nullptr, 3, 1));
  EXPECT_EQ(3, filter2D(src.im, dst.im, k, -1, 1));
}

// ---- connected components -----------------------------------------------------

// True when both label images induce the same partition of the nonzero pixels.
::testing::AssertionResult SamePartition(Owned& a, Owned& b) {
  // Both directions are needed. If a has labels 1 and 2 where b has just 5, `ab` accepts 1 to 5
  // and 2 to 5; only `ba`, which already holds 5 to 1, notices the merge. The label numbers
  // themselves may differ. The loops follow a's size, so both images must have the same
  // dimensions.
  std::map<int32_t, int32_t> ab, ba;
  for (int y = 0; y < a.im.height; ++y)
    for (int x = 0; x < a.im.width; ++x) {
      const int32_t la = a.label(x, y), lb = b.label(x, y);
      if ((la == 0) != (lb == 0)) return ::testing::AssertionFailure() << "background differs at " << x << "," << y;
      if (la == 0) continue;
      // emplace keeps an existing entry and returns it, so the first meeting of a label records
      // its partner and every later one is checked against that.
      if (ab.emplace(la, lb).first->second != lb || ba.emplace(lb, la).first->second != la)
        return ::testing::AssertionFailure() << "labels split or merged at " << x << "," << y;
    }
  return ::testing::AssertionSuccess();
}

TEST(ConnectedComponents, RegionGrowingLabelsEightConnectedBlobsInScanOrder) {
  // Two diagonal-touching pixels are one component; labels follow the scan.
  Owned bin(6, 4), lab(6, 4, 21);
  std::memset(bin.im.data[0], 0, 24);
  bin.at(4, 0) = 255;
  bin.at(1, 1) = 255;
  bin.at(2, 2) = 255;
  bin.at(5, 3) = 255;
  bin.at(0, 3) = 7;  // not foreground
  // Starting at -1 shows that the call really writes the count.
  int count = -1;
  ASSERT_EQ(0, findConnectedComponentByRG(&bin.im, &lab.im, count));
  EXPECT_EQ(3, count);
  EXPECT_EQ(1, lab.label(4, 0));
  EXPECT_EQ(2, lab.label(1, 1));
  EXPECT_EQ(2, lab.label(2, 2));
  EXPECT_EQ(3, lab.label(5, 3));
  EXPECT_EQ(0, lab.label(0, 3));
  // This background pixel touches foreground pixels of two components diagonally and must still
  // stay 0.
  EXPECT_EQ(0, lab.label(3, 1));
}

TEST(ConnectedComponents, TwoPassJoinsLabelsAtTheirRootsUnderFourConnectivity) {
  Owned bin(7, 5), lab(7, 5, 21);
  // The picture holds a U shape, a vertical bar and three single pixels.
  const char* rows[5] = {".......", ".#.#.#.", ".###.#.", "....#..", ".#....#"};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) bin.at(x, y) = rows[y][x] == '#' ? 255 : 0;
  int count = -1;
  ASSERT_EQ(0, findConnectedComponentByTP(&bin.im, &lab.im, count));
  // Provisional labels 1 to 6 in scan order; at (3, 2) the left root 1 is
  // joined under the up root 2, so the U shape ends with label 2.
  EXPECT_EQ(6, count);
  for (auto p : {std::pair<int, int>{1, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}) EXPECT_EQ(2, lab.label(p.first, p.second));
  EXPECT_EQ(3, lab.label(5, 1));
  EXPECT_EQ(3, lab.label(5, 2));
  EXPECT_EQ(4, lab.label(4, 3));  // touches others only diagonally
  EXPECT_EQ(5, lab.label(1, 4));
  EXPECT_EQ(6, lab.label(6, 4));
  EXPECT_EQ(0, lab.label(2, 1));
}

TEST(ConnectedComponents, BothMethodsAgreeWhereBlobsAreApartDiagonallyToo) {
  // Blocks of 2 x 2 on a grid of pitch 3 with random bridges between
  // horizontal or vertical neighbours: no diagonal-only contacts.
  Owned bin(40, 31), rg(40, 31, 21), tp(40, 31, 21);
  std::memset(bin.im.data[0], 0, 40 * 31);
  const std::vector<uint8_t> r = ryxtest::RandomBytes(200, 3);
  int k = 0;
  for (int by = 1; by + 2 <= 31; by += 3)
    for (int bx = 1; bx + 2 <= 40; bx += 3) {
      for (int y = by; y < by + 2; ++y)
        for (int x = bx; x < bx + 2; ++x) bin.at(x, y) = 255;
      // A bridge is drawn only if the next block lies fully inside the image. It fills the
      // one-pixel gap over the full block width, so it joins its two blocks edge to edge and both
      // kinds of connectivity see the link.
      if (bx + 3 + 1 < 40 && r[k % 200] % 3 == 0)
        for (int y = by; y < by + 2; ++y) bin.at(bx + 2, y) = 255;
      if (by + 3 + 1 < 31 && r[(k + 7) % 200] % 3 == 0)
        for (int x = bx; x < bx + 2; ++x) bin.at(x, by + 2) = 255;
      ++k;
    }
  int nrg = 0, ntp = 0;
  ASSERT_EQ(0, findConnectedComponentByRG(&bin.im, &rg.im, nrg));
  ASSERT_EQ(0, findConnectedComponentByTP(&bin.im, &tp.im, ntp));
  // The two methods number their labels differently, and the two-pass count may include merged
  // labels, so the partitions are compared rather than the counts.
  EXPECT_TRUE(SamePartition(rg, tp));
  // Guards against a picture in which the bridges have joined nearly everything, where agreement
  // would mean little.
  EXPECT_GT(nrg, 20);
}

TEST(ConnectedComponents, TwoPassGrowsItsTablePastAThousandLabels) {
  // 2500 isolated pixels: one provisional label each.
  Owned bin(101, 101), lab(101, 101, 21);
  std::memset(bin.im.data[0], 0, 101 * 101);
  // Odd rows and columns alone are set, so 50 * 50 pixels each have background on all sides and
  // none can share a label.
  for (int y = 1; y < 101; y += 2)
    for (int x = 1; x < 101; x += 2) bin.at(x, y) = 255;
  int count = 0;
  ASSERT_EQ(0, findConnectedComponentByTP(&bin.im, &lab.im, count));
  EXPECT_EQ(2500, count);
  std::vector<int32_t> seen;
  for (int y = 1; y < 101; y += 2)
    for (int x = 1; x < 101; x += 2) seen.push_back(lab.label(x, y));
  std::sort(seen.begin(), seen.end());
  // No duplicates among 2500 labels, with 1 as the smallest and 2500 as the largest, means that
  // each number from 1 to 2500 is used exactly once.
  EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end()));
  EXPECT_EQ(1, seen.front());
  EXPECT_EQ(2500, seen.back());
}

// The pixel at (1, 1) has a left and an upper neighbour that are neither 0 nor 255. The call
// prints both bytes as characters, hence the readable 'P' and 'Q', on stdout and not in the log.
// It still returns 0, and the pixel gets no label.
TEST(ConnectedComponents, TwoPassReportsNonBinaryNeighbours) {
  Owned bin(3, 2), lab(3, 2, 21);
  const uint8_t px[2][3] = {{0, 'Q', 0}, {'P', 255, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) bin.at(x, y) = px[y][x];
  int count = 0;
  ryxtest::LogCapture cap;
  ASSERT_EQ(0, findConnectedComponentByTP(&bin.im, &lab.im, count));
  EXPECT_EQ(" p_binary[x-1] = P p_binary_up[x] = Q\n", cap.stdoutText());
  EXPECT_TRUE(cap.lines().empty());
  EXPECT_EQ(0, lab.label(1, 1));
  EXPECT_EQ(0, count);
}

#if RYX_HAVE_OPENCV
// Binary image of random blobs; rows and columns 0 stay background.
void RandomBlobs(Owned& bin, uint32_t seed, int density) {
  // `density` is a percentage: a pixel becomes foreground if its random byte modulo 100 is below
  // it.
  const std::vector<uint8_t> r = ryxtest::RandomBytes(static_cast<size_t>(bin.im.width) * bin.im.height, seed);
  for (int y = 0; y < bin.im.height; ++y)
    for (int x = 0; x < bin.im.width; ++x)
      bin.at(x, y) = (x > 0 && y > 0 && r[static_cast<size_t>(y) * bin.im.width + x] % 100 < density) ? 255 : 0;
}

TEST(OpenCvReference, ConnectedComponentsAgree) {
  for (int density : {20, 45, 60}) {
    Owned bin(64, 48), rg(64, 48, 21), tp(64, 48, 21);
    RandomBlobs(bin, density, density);
    cv::Mat b(48, 64, CV_8UC1, bin.im.data[0], bin.im.stride[0]), ref8, ref4;
    const int n8 = cv::connectedComponents(b, ref8, 8, CV_32S);
    const int n4 = cv::connectedComponents(b, ref4, 4, CV_32S);
    int nrg = 0, ntp = 0;
    ASSERT_EQ(0, findConnectedComponentByRG(&bin.im, &rg.im, nrg));
    ASSERT_EQ(0, findConnectedComponentByTP(&bin.im, &tp.im, ntp));
    // OpenCV counts the background as a component, so one is subtracted.
    EXPECT_EQ(n8 - 1, nrg);
    // The reference labels are copied into label images because SamePartition reads its arguments
    // through label(). Region growing is held against 8-connectivity and the two-pass method
    // against 4-connectivity.
    Owned cv8(64, 48, 21), cv4(64, 48, 21);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        cv8.label(x, y) = ref8.at<int>(y, x);
        cv4.label(x, y) = ref4.at<int>(y, x);
      }
    EXPECT_TRUE(SamePartition(rg, cv8)) << density;
    EXPECT_TRUE(SamePartition(tp, cv4)) << density;
    // Only a lower bound holds, as the two-pass count includes provisional labels that were merged
    // later.
    EXPECT_GE(ntp, n4 - 1);
  }
}
#endif

// ---- the exported surface -----------------------------------------------------

TEST(Exports, UtilitiesAreExportedAndKernelsHidden) {
  // The names are plain strings that the compiler does not tie to the functions, so renaming or
  // adding a utility or kernel means updating these two lists by hand.
  for (const char* name : {"ryxCopyMakeBorder", "ryxCropImage_Gray", "calcHistogram", "medianFilter", "BGR2NV21",
                           "getGradientImgBySobel", "filter2D", "findConnectedComponentByRG",
                           "findConnectedComponentByTP"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  for (const char* name : {"ryxRotate", "ryxRotateRows", "ryxRotatePlane90_u8", "ryxMedianBlur3x3",
                           "ryxMedianBlur3x3_u8", "ryxBoxBlur", "ryxBoxBlurRows", "ryxBoxBlurV1Rows",
                           "ryxBoxBlurPlane_u8", "ryxBoxBlurAddRow_u8", "ryxBoxBlurKernel_u16"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
