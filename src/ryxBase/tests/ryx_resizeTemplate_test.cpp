/*
 * Checks bilinear and nearest-neighbour scaling against a slow model of the same arithmetic. Map
 * turns a destination coordinate into two source indices and a weight out of 256; Bilinear blends
 * four samples with these and Final rounds the sum for the element type, while ExpectNearest picks
 * one sample by comparing the weights with 128. A table of entry points lets one helper fill, run
 * and compare the element types. The remaining tests pin what the model does not describe:
 * exact-ratio routes, refusals, allocation failures, and scalar against NEON results.
 */
#include "ryx_resizeTemplate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "ryx_mem.h"
#include "ryx_resize_testutil.h"
#include "ryx_test_support.h"
#include "ryx_twin_test.h"

namespace {

using rt::TImg;

using rt::Map;

// Turns a blended sum, which is the value times 65536, into the expected element. Only the five
// specialisations below have a body, so a further element type needs its own rounding rule before
// it links.
template <typename T>
int64_t Final(int64_t v);
template <>
int64_t Final<uint8_t>(int64_t v) {
  return std::min<int64_t>(255, (v + 32768) >> 16);
}
template <>
int64_t Final<uint16_t>(int64_t v) {
  return (v + 32768) >> 16;
}
template <>
int64_t Final<int16_t>(int64_t v) {
  // Integer division truncates towards zero, so the magnitude is rounded and the sign put back:
  // halves move away from zero. For -2.5, v = -163840, (163840 + 32768) / 65536 = 3, and the
  // result is -3.
  const int64_t q = v >= 0 ? (v + 32768) / 65536 : -((-v + 32768) / 65536);
  return std::max<int64_t>(-32768, std::min<int64_t>(32767, q));
}
template <>
int64_t Final<int32_t>(int64_t v) {
  // The shift rounds halves upward: for -2.5, -163840 + 32768 = -131072, which shifts to -2 where
  // the 16-bit rule gives -3. The casts keep the low 32 bits and do not clamp.
  return static_cast<int32_t>(static_cast<uint32_t>((v + 32768) >> 16));
}
template <>
int64_t Final<uint32_t>(int64_t v) {
  return static_cast<uint32_t>((v + 32768) >> 16);
}

// Bilinear value of destination (y, x, k) by the per-type formulas.
template <typename T>
int64_t Bilinear(const TImg& s, int w, int h, int c, int y, int x, int k) {
  int y0, y1, wy, x0, x1, wx;
  Map(s.im.height, h, y, y0, y1, wy);
  Map(s.im.width, w, x, x0, x1, wx);
  // The horizontal blend scales by 256 and the vertical one by 256 again, which makes the 65536
  // that Final divides out. A 32-bit sample then needs about 48 bits, so samples are widened
  // before they are multiplied.
  auto hor = [&](int r) {
    return (256 - wx) * static_cast<int64_t>(s.at<T>(0, r, x0 * c + k)) +
           wx * static_cast<int64_t>(s.at<T>(0, r, x1 * c + k));
  };
  return Final<T>(hor(y0) * (256 - wy) + hor(y1) * wy);
}

// Compares rows F to E - 1 of plane 0 only; rows outside that range and a second plane are left to
// the caller. c is the number of interleaved elements per pixel.
template <typename T>
void ExpectBilinear(const TImg& s, const TImg& d, int c, int F, int E, const std::string& what) {
  const int w = d.im.width, h = d.im.height;
  int bad = 0;
  for (int y = F; y < E; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        const int64_t want = Bilinear<T>(s, w, h, c, y, x, k);
        const int64_t got = d.at<T>(0, y, x * c + k);
        // bad grows only on a mismatch, because && stops first when the values agree. The first
        // five are printed one by one, and the check after the loops reports the total.
        if (want != got && bad++ < 5) ADD_FAILURE() << what << " at (" << y << "," << x << "," << k << "): " << got << " != " << want;
      }
  EXPECT_EQ(bad, 0) << what;
}

TEST(ResizeMapping, ThreeToFiveTableAndOutputs) {
  // Each row holds first index, second index and weight. The values match (x + 0.5) * 0.6 - 0.5: x
  // = 3 gives 1.6, so indices 1 and 2 with 0.6 * 256 = 153. At both ends the two indices coincide,
  // so the weight 51 there has no effect on the pixel.
  const int want[5][3] = {{0, 0, 51}, {0, 1, 102}, {1, 2, 0}, {1, 2, 153}, {2, 2, 51}};
  for (int x = 0; x < 5; ++x) {
    int x0, x1, w;
    ryxResizeMapCoord(0.6f, x, 3, &x0, &x1, &w);
    EXPECT_EQ(x0, want[x][0]) << x;
    EXPECT_EQ(x1, want[x][1]) << x;
    EXPECT_EQ(w, want[x][2]) << x;
  }
  uint16_t* tab = ryxResizeCoeffTable(3, 5);
  ASSERT_NE(tab, nullptr);
  // The table is three runs of five entries: weights, first indices, second indices. The checks in
  // this loop are non-fatal, so a mismatch still reaches ryxFree.
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(tab[x], want[x][2]);
    EXPECT_EQ(tab[5 + x], want[x][0]);
    EXPECT_EQ(tab[10 + x], want[x][1]);
  }
  ryxFree(tab);
  TImg s(9, 3, 1), d(9, 5, 1);
  const uint8_t px[3] = {0, 100, 200};
  // Filling source row 0 is enough: destination row 0 maps to it twice, as x = 0 does above. Pixel
  // 1 is then (154 * 0 + 102 * 100) / 256 = 39.8, so 40, and pixel 3 is (103 * 100 + 153 * 200) /
  // 256 = 159.8, so 160.
  std::memcpy(s.row(0, 0), px, 3);
  ASSERT_EQ(ryxResizeBilinearC1_u8(s.k(), d.k(), 0, 1), 0);
  EXPECT_EQ(d.RowBytes(0, 0), (std::vector<uint8_t>{0, 40, 100, 160, 200}));
}

struct Instance {
  const char* name;
  uint32_t format;
  int c;
  int elem;  // bytes per element
  int (*fn)(const KImage*, KImage*, int, int, int);
  // Inclusive range of the random samples. The sign of lo also tells FillAndCheck whether the
  // element type is signed.
  int64_t lo, hi;
};

const Instance kInstances[] = {
    {"u8 c1", 9, 1, 1, ryxResizeBilinear_u8, 0, 255},
    {"u8 c3", 1, 3, 1, ryxResizeBilinear_u8, 0, 255},
    {"u8 c4", 7, 4, 1, ryxResizeBilinear_u8, 0, 255},
    {"u16 c1", 24, 1, 2, ryxResizeBilinear_u16, 0, 65535},
    {"u16 c4", 52, 4, 2, ryxResizeBilinear_u16, 0, 65535},
    {"u16b c3", 54, 3, 2, ryxResizeBilinear_u16b, 0, 65535},
    {"s16 c1", 22, 1, 2, ryxResizeBilinear_s16, -32768, 32767},
    {"s32 c1", 21, 1, 4, ryxResizeBilinear_s32, INT32_MIN, INT32_MAX},
    {"s32 c3", 38, 3, 4, ryxResizeBilinear_s32, INT32_MIN, INT32_MAX},
    {"s32 c4", 39, 4, 4, ryxResizeBilinear_s32, INT32_MIN, INT32_MAX},
    {"u32 c1", 23, 1, 4, ryxResizeBilinear_u32, 0, UINT32_MAX},
};

// Fills the source, scales rows F to E - 1 and compares them with the model. The ASSERT leaves
// only this helper, so a caller's later checks still run after a failed call.
void FillAndCheck(const Instance& in, TImg& s, TImg& d, int F, int E, uint32_t seed, const std::string& what) {
  // Element size, negated for signed types, selects the C++ type: "s16 c1" has elem 2 and lo
  // -32768, giving -2. A value without a case would be neither filled nor compared, so a new kind
  // of element needs a case in both switches.
  switch (in.elem * (in.lo < 0 ? -1 : 1)) {
    case 1: s.RandomValues<uint8_t>(seed, in.lo, in.hi); break;
    case 2: s.RandomValues<uint16_t>(seed, in.lo, in.hi); break;
    case -2: s.RandomValues<int16_t>(seed, in.lo, in.hi); break;
    case 4: s.RandomValues<uint32_t>(seed, in.lo, in.hi); break;
    case -4: s.RandomValues<int32_t>(seed, in.lo, in.hi); break;
  }
  ASSERT_EQ(in.fn(s.k(), d.k(), F, E, in.c), 0) << what;
  switch (in.elem * (in.lo < 0 ? -1 : 1)) {
    case 1: ExpectBilinear<uint8_t>(s, d, in.c, F, E, what); break;
    case 2: ExpectBilinear<uint16_t>(s, d, in.c, F, E, what); break;
    case -2: ExpectBilinear<int16_t>(s, d, in.c, F, E, what); break;
    case 4: ExpectBilinear<uint32_t>(s, d, in.c, F, E, what); break;
    case -4: ExpectBilinear<int32_t>(s, d, in.c, F, E, what); break;
  }
  EXPECT_TRUE(d.PaddingIntact()) << what;
}

TEST(ResizeBilinear, GeneralPathFollowsTheFormulasForEveryType) {
  struct Size {
    int sw, sh, dw, dh;
  };
  // None of these pairs is an exact 1/4, 1/2 or x2 ratio, which could take another route. They
  // cover mixed up and down scaling, shrinking, equal sizes, and a source one pixel wide, where
  // both columns are the same sample.
  const Size sizes[] = {{37, 23, 29, 41}, {50, 30, 17, 12}, {9, 9, 9, 9}, {1, 7, 5, 3}};
  uint32_t seed = 1;
  for (const Instance& in : kInstances)
    for (const Size& z : sizes) {
      TImg s(in.format, z.sw, z.sh, 5), d(in.format, z.dw, z.dh, 3);
      FillAndCheck(in, s, d, 0, z.dh, seed++,
                   std::string(in.name) + " " + std::to_string(z.sw) + "x" + std::to_string(z.sh) + "->" +
                       std::to_string(z.dw) + "x" + std::to_string(z.dh));
    }
}

TEST(ResizeBilinear, PartialRowRangesWriteOnlyTheirRows) {
  for (const Instance& in : kInstances) {
    TImg s(in.format, 23, 19, 2), d(in.format, 31, 13, 2);
    FillAndCheck(in, s, d, 4, 9, 77, in.name);
    // The range is half open, so row 9 must stay untouched along with rows 0 to 3 and 10 to 12.
    for (int y : {0, 1, 2, 3, 9, 10, 11, 12}) EXPECT_TRUE(d.RowIsSentinel(0, y)) << in.name << " row " << y;
  }
}

TEST(ResizeBilinear, BlendRoundingPerType) {
  // Column [-3; -2] to one pixel: row weight exactly 128, v = -2.5 * 65536.
  TImg s16(22, 1, 2), d16(22, 1, 1);
  s16.set<int16_t>(0, 0, 0, -3);
  s16.set<int16_t>(0, 1, 0, -2);
  ASSERT_EQ(ryxResizeBilinear_s16(s16.k(), d16.k(), 0, 1, 1), 0);
  EXPECT_EQ(d16.at<int16_t>(0, 0, 0), -3);  // half away from zero
  TImg s32(21, 1, 2), d32(21, 1, 1);
  s32.set<int32_t>(0, 0, 0, -3);
  s32.set<int32_t>(0, 1, 0, -2);
  ASSERT_EQ(ryxResizeBilinear_s32(s32.k(), d32.k(), 0, 1, 1), 0);
  EXPECT_EQ(d32.at<int32_t>(0, 0, 0), -2);  // arithmetic shift: halves upward

  // Vector and scalar parts of the blends alike: extremes neither wrap nor saturate early.
  std::vector<uint16_t> a8(37, 65280), b8(37, 65280);
  // 65280 is 255 * 256, the largest row value 8-bit samples can give. The length 37 is no multiple
  // of 8 or 16, so a loop over such blocks leaves a tail of five elements.
  std::vector<uint8_t> o8(37);
  ryxResizeBlendRows_u8(a8.data(), b8.data(), o8.data(), 37, 77);
  for (uint8_t v : o8) EXPECT_EQ(v, 255);
  // The tightest unsigned case: 65535 * 256 * 256 + 32768 = 4294934528 still fits in 32 unsigned
  // bits, but would not fit in a signed 32-bit integer.
  std::vector<uint32_t> a16(37, 65535u * 256), b16(37, 65535u * 256);
  std::vector<uint16_t> o16(37);
  ryxResizeBlendRows_u16(a16.data(), b16.data(), o16.data(), 37, 128);
  for (uint16_t v : o16) EXPECT_EQ(v, 65535);
  std::vector<int32_t> as(37, -32768 * 256), bs(37, 32767 * 256);
  std::vector<int16_t> os(37);
  ryxResizeBlendRows_s16(as.data(), as.data(), os.data(), 37, 0);
  for (int16_t v : os) EXPECT_EQ(v, -32768);
  ryxResizeBlendRows_s16(bs.data(), bs.data(), os.data(), 37, 200);
  for (int16_t v : os) EXPECT_EQ(v, 32767);
  // The halves nearly cancel: (-32768 + 32767) * 256 * 128 = -32768, which is -0.5 in units of
  // 65536.
  ryxResizeBlendRows_s16(as.data(), bs.data(), os.data(), 37, 128);
  for (int16_t v : os) EXPECT_EQ(v, -1);  // -0.5 rounds away from zero
}

TEST(ResizeBilinear, ExactRatioRouting) {
  // 1/4: the kernel truncates the central 2 x 2 (sum 7 -> 1); below width 16
  // the general path rounds it (7 / 4 -> 2).
  for (int n : {28, 12}) {
    TImg s(9, n, n), d(9, n / 4, n / 4);
    s.SetAll(0);
    s.row(0, 1)[1] = 1;
    s.row(0, 1)[2] = 2;
    s.row(0, 2)[1] = 2;
    s.row(0, 2)[2] = 2;
    // A mean over the whole 4 x 4 block would be (7 + 255) / 16, about 16, so this pixel exposes a
    // kernel that reads more than the centre.
    s.row(0, 0)[0] = 255;  // outside the central 2 x 2
    ASSERT_EQ(ryxResizeBilinearC1_u8(s.k(), d.k(), 0, n / 4), 0);
    EXPECT_EQ(d.at<uint8_t>(0, 0, 0), n == 28 ? 1 : 2) << n;
  }
  // x2: neighbours 11 and 20 give 14 (nested averages) on the exact path
  // (width 8 suffices) and 13 on the general path (width 7).
  for (int n : {8, 7}) {
    TImg s(9, n, n), d(9, 2 * n, 2 * n);
    for (int r = 0; r < n; ++r)
      for (int x = 0; x < n; ++x) s.row(0, r)[x] = x % 2 ? 20 : 11;
    ASSERT_EQ(ryxResizeBilinearC1_u8(s.k(), d.k(), 0, 2 * n), 0);
    // Column 1 maps to 0.25, so the general path gives (192 * 11 + 64 * 20) / 256 = 13.25, hence
    // 13. Nested averages round up twice: 11 and 20 give 16, then 11 and 16 give 14. The source
    // rows are identical, so the choice of row 5 does not affect the value.
    EXPECT_EQ(d.at<uint8_t>(0, 5, 1), n == 8 ? 14 : 13) << n;
    if (n == 7) ExpectBilinear<uint8_t>(s, d, 1, 0, 2 * n, "7x7 x2");
  }
  // A 4:2:0 destination never takes an exact-ratio kernel.
  {
    TImg s(18, 32, 32), d(18, 8, 8);
    s.Random(3);
    ASSERT_EQ(ryxResizeBilinear_u8(s.k(), d.k(), 0, 8, 1), 0);
    ExpectBilinear<uint8_t>(s, d, 1, 0, 8, "4:2:0 destination at 1/4");
  }
  // Three channels at 1/2: the half kernel declines, the general path runs.
  {
    TImg s(1, 32, 32), d(1, 16, 16);
    s.Random(4);
    ASSERT_EQ(ryxResizeBilinearC3_u8(s.k(), d.k(), 0, 16), 0);
    ExpectBilinear<uint8_t>(s, d, 3, 0, 16, "3 channels at 1/2");
  }
  // x2 first pixel of destination row 1: source row 1 for gray 16-bit,
  // source row 0 for gray 8-bit.
  {
    TImg s(24, 8, 4), d(24, 16, 8);
    s.RandomValues<uint16_t>(5, 0, 65535);
    ASSERT_EQ(ryxResizeBilinearC1_u16(s.k(), d.k(), 0, 8), 0);
    EXPECT_EQ(d.at<uint16_t>(0, 1, 0), s.at<uint16_t>(0, 1, 0));
    TImg s8(9, 8, 4), d8(9, 16, 8);
    s8.Random(6);
    ASSERT_EQ(ryxResizeBilinearC1_u8(s8.k(), d8.k(), 0, 8), 0);
    EXPECT_EQ(d8.at<uint8_t>(0, 1, 0), s8.at<uint8_t>(0, 0, 0));
  }
  // x2 on signed 16-bit and on the second unsigned 16-bit copy: general path.
  for (uint32_t f : {22u, 54u}) {
    const int c = f == 54 ? 3 : 1;
    TImg s(f, 9, 5), d(f, 18, 10);
    if (f == 22) s.RandomValues<int16_t>(7, -32768, 32767);
    else s.RandomValues<uint16_t>(7, 0, 65535);
    ASSERT_EQ((f == 22 ? ryxResizeBilinear_s16 : ryxResizeBilinear_u16b)(s.k(), d.k(), 0, 10, c), 0);
    if (f == 22) ExpectBilinear<int16_t>(s, d, c, 0, 10, "s16 x2");
    else ExpectBilinear<uint16_t>(s, d, c, 0, 10, "u16b x2");
  }
}

TEST(ResizeBilinear, MissingPlaneIsRefused) {
  for (const Instance& in : kInstances) {
    TImg s(in.format, 8, 8), d(in.format, 5, 5);
    // These copies share the pixel buffers of s and d; clearing a pointer in a copy leaves the
    // original image usable for the other call and for the sentinel check.
    KImage noSrc = s.im, noDst = d.im;
    noSrc.data[0] = nullptr;
    noDst.data[0] = nullptr;
    EXPECT_EQ(in.fn(&noSrc, d.k(), 0, 5, in.c), 3) << in.name;
    EXPECT_EQ(in.fn(s.k(), &noDst, 0, 5, in.c), 3) << in.name;
    EXPECT_TRUE(d.RowIsSentinel(0, 0)) << in.name;
  }
}

TEST(ResizeBilinear, AllocationFailuresLogAndWriteNothing) {
  // nth selects which allocation fails, and text is the start of the log line expected for it. The
  // numbers are part of that text, so a change to them in the library's messages must be repeated
  // here.
  const struct {
    int nth;
    const char* text;
  } cases[] = {{1, "src/ryxBase/ryx_resizeTemplate 1524 ptr="},
               {2, "src/ryxBase/ryx_resizeTemplate 1531 ptr="},
               {3, "src/ryxBase/ryx_resizeTemplate 1533 ptr="}};
  for (const auto& c : cases) {
    TImg s(9, 30, 20), d(9, 17, 11);
    s.Random(8);
    ryxtest::LogCapture cap;
    // Armed directly before the call and reset directly after it, so that the injected failure is
    // confined to the scaling call and cannot reach the checks.
    ryxTestSetAllocFailure(c.nth);
    const int ret = ryxResizeBilinearC1_u8(s.k(), d.k(), 0, 11);
    ryxTestResetAllocFailure();
    EXPECT_EQ(ret, 5);
    // Fatal on purpose, since the next line reads the first entry. That line tests for a prefix
    // only, because the pointer printed after "ptr=" varies.
    ASSERT_EQ(cap.lines().size(), 1u) << c.nth;
    EXPECT_EQ(cap.lines()[0].text.rfind(c.text, 0), 0u) << cap.lines()[0].text;
    for (int y = 0; y < 11; ++y) EXPECT_TRUE(d.RowIsSentinel(0, y));
  }
  for (int nth : {1, 2, 3}) {
    TImg s(9, 30, 20), d(9, 17, 11);
    ryxtest::LogCapture cap;
    ryxTestSetAllocFailure(nth);
    const int ret = ryxResizeNearest(s.k(), d.k(), 0, 11);
    ryxTestResetAllocFailure();
    EXPECT_EQ(ret, 5) << nth;
    // Only the table failure has a line.
    ASSERT_EQ(cap.lines().size(), nth == 1 ? 1u : 0u) << nth;
    if (nth == 1) {
      EXPECT_EQ(cap.lines()[0].text.rfind("src/ryxBase/ryx_resizeTemplate 112 ptr=", 0), 0u);
    }
    for (int y = 0; y < 11; ++y) EXPECT_TRUE(d.RowIsSentinel(0, y));
  }
}

// P spans a whole pixel, so x is not multiplied by a channel count. Samples are copied and not
// blended, hence an unsigned type of the right size will do for signed data too.
template <typename P>
void ExpectNearest(const TImg& s, const TImg& d, int F, int E, const std::string& what) {
  int bad = 0;
  for (int y = F; y < E; ++y)
    for (int x = 0; x < d.im.width; ++x) {
      int y0, y1, wy, x0, x1, wx;
      Map(s.im.height, d.im.height, y, y0, y1, wy);
      Map(s.im.width, d.im.width, x, x0, x1, wx);
      // A weight of exactly 128 takes the second index, which is the lower row or the right
      // column.
      const P want = s.at<P>(0, wy < 128 ? y0 : y1, wx < 128 ? x0 : x1);
      if (d.at<P>(0, y, x) != want) ++bad;
    }
  EXPECT_EQ(bad, 0) << what;
}

TEST(ResizeNearest, PicksTheNearerSampleWithTiesGoingRightAndDown) {
  TImg s(9, 2, 2), d(9, 1, 1);
  const uint8_t px[4] = {10, 20, 30, 40};
  std::memcpy(s.row(0, 0), px, 2);
  std::memcpy(s.row(0, 1), px + 2, 2);
  ASSERT_EQ(ryxResizeNearest(s.k(), d.k(), 0, 1), 0);
  // Two samples to one map to 0.5, weight 128 on both axes, so the tie selects row 1, column 1.
  EXPECT_EQ(d.at<uint8_t>(0, 0, 0), 40);

  const struct {
    uint32_t f;
    int bytes;
  } cases[] = {{9, 1}, {22, 2}, {24, 2}, {41, 2}};
  for (const auto& c : cases) {
    TImg a(c.f, 29, 17, 3), b(c.f, 41, 9, 1);
    a.Random(c.f);
    ASSERT_EQ(ryxResizeNearest(a.k(), b.k(), 0, 9), 0) << c.f;
    if (c.bytes == 1) ExpectNearest<uint8_t>(a, b, 0, 9, std::to_string(c.f));
    else ExpectNearest<uint16_t>(a, b, 0, 9, std::to_string(c.f));
    EXPECT_TRUE(b.PaddingIntact());
  }
  TImg a(23, 13, 11), b(23, 6, 20);
  a.Random(23);
  ASSERT_EQ(ryxResizeNearest_u32(a.k(), b.k(), 2, 15), 0);
  ExpectNearest<uint32_t>(a, b, 2, 15, "4-byte pixels");
  // Rows 1 and 15 are the neighbours just outside the half-open range 2 to 15.
  EXPECT_TRUE(b.RowIsSentinel(0, 1));
  EXPECT_TRUE(b.RowIsSentinel(0, 15));
}

TEST(ResizeNearest, TwoPlaneSourcesAndRefusals) {
  TImg s(18, 16, 12), gray(9, 8, 6);
  s.Random(9);
  // The return value 3 does not mean an untouched destination here: the luma rows are complete
  // before the absent chroma plane is noticed.
  EXPECT_EQ(ryxResizeNearest(s.k(), gray.k(), 0, 6), 3);  // luma written, no chroma plane
  ExpectNearest<uint8_t>(s, gray, 0, 6, "luma of 18 to gray");

  TImg d(18, 8, 6);
  ASSERT_EQ(ryxResizeNearest(s.k(), d.k(), 0, 6), 0);
  ExpectNearest<uint8_t>(s, d, 0, 6, "luma of 18");
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      int y0, y1, wy, x0, x1, wx;
      Map(6, 3, y, y0, y1, wy);
      Map(8, 4, x, x0, x1, wx);
      // The second plane has half the size in both directions, 8 x 6 to 4 x 3, and its two-byte
      // pairs must move as one unit. At this ratio each weight is 128, so destination (0, 0) comes
      // from source (1, 1).
      EXPECT_EQ(d.at<uint16_t>(1, y, x), s.at<uint16_t>(1, wy < 128 ? y0 : y1, wx < 128 ? x0 : x1));
    }

  TImg other(21, 8, 6);
  // Return values differ by cause: 4 for a format that is not handled, 3 for a row range past the
  // six destination rows, a null image or a missing plane.
  EXPECT_EQ(ryxResizeNearest(other.k(), other.k(), 0, 6), 4);
  EXPECT_EQ(ryxResizeNearest(s.k(), d.k(), 0, 7), 3);
  EXPECT_EQ(ryxResizeNearest(nullptr, d.k(), 0, 6), 3);
  KImage noChroma = s.im;
  noChroma.data[1] = nullptr;
  TImg d2(18, 8, 6);
  EXPECT_EQ(ryxResizeNearest(&noChroma, d2.k(), 0, 6), 3);
  // Only the chroma plane is claimed to be untouched; as with the gray destination above, nothing
  // is said about luma.
  EXPECT_TRUE(d2.RowIsSentinel(1, 0));
}

TEST(ResizeBlendsTwin, ScalarAndVectorAgreeBitForBit) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::vector<int> widths(std::begin(ryxtest::kTwinWidths), std::end(ryxtest::kTwinWidths));
  widths.insert(widths.end(), {210, 1440});
  std::mt19937 g(42);
  for (int n : widths) {
    std::vector<uint16_t> a8(n), b8(n);
    std::vector<uint32_t> a16(n), b16(n);
    std::vector<int32_t> as(n), bs(n);
    for (int i = 0; i < n; ++i) {
      // The moduli keep the inputs within what a horizontal pass can yield: 0 to 255 * 256 for 8
      // bits and 0 to 65535 * 256 for 16 bits.
      a8[i] = static_cast<uint16_t>(g() % 65281);
      b8[i] = static_cast<uint16_t>(g() % 65281);
      a16[i] = g() % (65535u * 256 + 1);
      b16[i] = g() % (65535u * 256 + 1);
      // Reaches from -32768 * 256 to 32767 * 256 + 255. The top end lies slightly above a real row
      // value, so a blend can round to 32768 and must be clamped alike in both versions.
      as[i] = static_cast<int32_t>(g() % (65536 * 256)) - 32768 * 256;
      bs[i] = static_cast<int32_t>(g() % (65536 * 256)) - 32768 * 256;
    }
    for (int wy : {0, 1, 77, 128, 255}) {
      std::vector<uint8_t> c8(n), v8(n);
      ryxResizeBlendRows_u8_C(a8.data(), b8.data(), c8.data(), n, wy);
      ryxResizeBlendRows_u8_NEON(a8.data(), b8.data(), v8.data(), n, wy);
      EXPECT_EQ(c8, v8) << n << " " << wy;
      std::vector<uint16_t> c16(n), v16(n);
      ryxResizeBlendRows_u16_C(a16.data(), b16.data(), c16.data(), n, wy);
      ryxResizeBlendRows_u16_NEON(a16.data(), b16.data(), v16.data(), n, wy);
      EXPECT_EQ(c16, v16) << n << " " << wy;
      std::vector<int16_t> cs(n), vs(n);
      ryxResizeBlendRows_s16_C(as.data(), bs.data(), cs.data(), n, wy);
      ryxResizeBlendRows_s16_NEON(as.data(), bs.data(), vs.data(), n, wy);
      EXPECT_EQ(cs, vs) << n << " " << wy;
    }
    // Mode-4 horizontal pass over a column table of a source row.
    const int sw = n + 13;
    // The source has exactly the width the table is built for, since the table's indices refer to
    // positions in it.
    std::vector<uint8_t> src(sw);
    for (auto& v : src) v = static_cast<uint8_t>(g());
    uint16_t* tab = ryxResizeCoeffTableEx(sw, n);
    ASSERT_NE(tab, nullptr);
    // The runs of this table lie pitch entries apart; the distance is asked for and not taken to
    // be n, as it is for the plain table in the first test.
    const int pitch = ryxResizeCoeffTableExPitch(n);
    std::vector<uint32_t> cq(n), vq(n);
    ryxResizeRowBilinearQ12_u8_C(src.data(), cq.data(), n, tab + pitch, tab + 2 * pitch, tab, 12);
    ryxResizeRowBilinearQ12_u8_NEON(src.data(), vq.data(), n, tab + pitch, tab + 2 * pitch, tab, 12);
    EXPECT_EQ(cq, vq) << n;
    ryxFree(tab);
  }
#endif
}

}  // namespace
