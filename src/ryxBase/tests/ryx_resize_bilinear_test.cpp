/*
 * Checks the exact-ratio resize kernels (1/2, 1/4, x2 and x4) for 8-, 16- and 32-bit elements in
 * two ways. In the first, reference functions recompute an output element in 64-bit arithmetic:
 * RefFor picks the one that fits a case's format and ratio, RunInstance calls the kernel for the
 * same format, and CountMismatches compares the two. In the second, the twin tests run the scalar
 * and the NEON form of a kernel on the same input and compare the output bytes. Destinations start
 * filled with a known byte, so writes outside the requested rows or columns show up.
 */
#include "ryx_resize_bilinear.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

#include "ryx_resizeTemplate.h"
#include "ryx_resize_testutil.h"
#include "ryx_twin_test.h"

namespace {

using rt::TImg;

// ---------------------------------------------------------------- oracles
template <typename T>
int64_t Px(const TImg& s, int r, int x, int c, int k) {
  // Channels are interleaved, so channel k of pixel x is element x * c + k of the row. Widening to
  // 64 bits lets the callers add and weight full-range 32-bit elements without overflow.
  return static_cast<int64_t>(s.at<T>(0, r, x * c + k));
}
// Mean rounded half up, also for negative sums because the shift floors: Avg(11, 20) is 16 and
// Avg(-3, 0) is -1.
int64_t Avg(int64_t p, int64_t q) { return (p + q + 1) >> 1; }
// Weights in eighths for phase p = 0 .. 3 between two neighbouring pixels: PA gives 7, 5, 3, 1 to
// the first and PB gives 1, 3, 5, 7 to the second. They sum to 8, hence the + 4 and the division
// by 8 in QuadRef.
int PA(int p) { return 7 - 2 * p; }
int PB(int p) { return 2 * p + 1; }

// Narrows the expected value to the element type and widens it again, so it is compared in the
// form the image can hold. This wraps rather than saturates: 256 stored as uint8_t becomes 0.
template <typename T>
int64_t Store(int64_t v) {
  return static_cast<int64_t>(static_cast<T>(v));
}

template <typename T>
int64_t HalfRef(const TImg& s, int c, int i, int j, int k) {
  // Rounded mean of the 2 x 2 source block whose top left pixel is (2i, 2j). For 1, 2, 2, 2 the
  // sum is 7 and (7 + 2) >> 2 gives 2.
  const int64_t sum = Px<T>(s, 2 * i, 2 * j, c, k) + Px<T>(s, 2 * i, 2 * j + 1, c, k) +
                      Px<T>(s, 2 * i + 1, 2 * j, c, k) + Px<T>(s, 2 * i + 1, 2 * j + 1, c, k);
  return Store<T>((sum + 2) >> 2);
}

template <typename T>
int64_t QuarterRef(const TImg& s, int c, int i, int j, int k) {
  // Only the central 2 x 2 of the 4 x 4 block counts: for output (0, 0) these are rows 1 and 2,
  // columns 1 and 2.
  const int64_t sum = Px<T>(s, 4 * i + 1, 4 * j + 1, c, k) + Px<T>(s, 4 * i + 1, 4 * j + 2, c, k) +
                      Px<T>(s, 4 * i + 2, 4 * j + 1, c, k) + Px<T>(s, 4 * i + 2, 4 * j + 2, c, k);
  // The rounding term depends on the element size: two-byte types round, the others drop the
  // remainder. A sum of 7 gives 2 for 16-bit elements and 1 for 8-bit and 32-bit ones.
  const bool round = sizeof(T) == 2;
  return Store<T>(round ? (sum + 2) >> 2 : sum >> 2);
}

// x2 pair layout (8-bit and 32-bit elements).
template <typename T>
int64_t DoubleRef(const TImg& s, int c, int r, int col, int k) {
  const int W = s.im.width, H = s.im.height;
  // Horizontal step on one source row. The first and last columns copy the edge pixel; between
  // them, columns 2x + 1 and 2x + 2 lie between pixels x and x + 1, the odd one nearer to x. The
  // 3:1 weighting is made from two rounded means, so 11 and 20 give m = 16 and then 14, where a
  // single rounding of 13.25 would give 13.
  auto hor = [&](int row) {
    if (col == 0) return Px<T>(s, row, 0, c, k);
    if (col == 2 * W - 1) return Px<T>(s, row, W - 1, c, k);
    const int x = (col - 1) / 2;
    const int64_t a = Px<T>(s, row, x, c, k), b = Px<T>(s, row, x + 1, c, k), m = Avg(a, b);
    return col & 1 ? Avg(a, m) : Avg(b, m);
  };
  // The outermost rows have a source row on one side only, so they get the horizontal step alone.
  // With H = 1 these two tests cover both output rows and no row below is read.
  if (r == 0) return hor(0);
  if (r == 2 * H - 1) return hor(H - 1);
  // Rows 2kk - 1 and 2kk come from source rows kk - 1 and kk: r = 1 and r = 2 both give kk = 1.
  const int kk = (r + 1) / 2;
  // In the inner rows the edge columns are copied from the nearer source row without vertical
  // blending: r = 1 takes row 0, r = 2 takes row 1.
  if (col == 0 || col == 2 * W - 1) return Px<T>(s, r & 1 ? kk - 1 : kk, col == 0 ? 0 : W - 1, c, k);
  // The horizontal results are already rounded before the vertical means are taken; swapping the
  // passes could change the last bit.
  const int64_t hu = hor(kk - 1), hl = hor(kk), m = Avg(hu, hl);
  return Store<T>(r & 1 ? Avg(hu, m) : Avg(hl, m));
}

// x4 pair layout; signed 32-bit pair rows divide with truncation.
template <typename T>
int64_t QuadRef(const TImg& s, int c, int r, int col, int k) {
  const int W = s.im.width, H = s.im.height;
  // The two divisions differ only for negative values: for v = -13, (v + 4) / 8 gives -1 while (v
  // + 4) >> 3 gives -2.
  const bool trunc = std::is_same<T, int32_t>::value;
  auto div = [trunc](int64_t v) { return trunc ? (v + 4) / 8 : (v + 4) >> 3; };
  // Columns 2 .. 5 are the four phases between pixels 0 and 1, columns 6 .. 9 those between 1 and
  // 2. For col < 2 both values are meaningless, but the edge branches return before using them.
  const int q = (col - 2) & 3, x = (col - 2) >> 2;
  // The two outer rows at the top and at the bottom are built from a single source row. With H = 1
  // that covers all four output rows. The shift here floors for signed elements too, unlike div.
  if (r < 2 || r >= 4 * H - 2) {
    const int row = r < 2 ? 0 : H - 1;
    if (col < 2) return Px<T>(s, row, 0, c, k);
    if (col >= 4 * W - 2) return Px<T>(s, row, W - 1, c, k);
    return Store<T>((PA(q) * Px<T>(s, row, x, c, k) + PB(q) * Px<T>(s, row, x + 1, c, k) + 4) >> 3);
  }
  // The row test above keeps kk + 1 within the image: the last inner row r = 4H - 3 gives kk = H -
  // 2.
  const int kk = (r - 2) >> 2, p = (r - 2) & 3;
  if (col < 2 || col >= 4 * W - 2) {
    const int sx = col < 2 ? 0 : W - 1;
    // The two outer columns on each side blend vertically only. This division truncates for any
    // element type, which matters only when the values can be negative.
    return Store<T>((PA(p) * Px<T>(s, kk, sx, c, k) + PB(p) * Px<T>(s, kk + 1, sx, c, k) + 4) / 8);
  }
  // Both rows are blended horizontally and rounded first, then blended vertically with a second
  // rounding.
  const int64_t hp = div(PA(q) * Px<T>(s, kk, x, c, k) + PB(q) * Px<T>(s, kk, x + 1, c, k));
  const int64_t hq = div(PA(q) * Px<T>(s, kk + 1, x, c, k) + PB(q) * Px<T>(s, kk + 1, x + 1, c, k));
  return Store<T>(div(PA(p) * hp + PB(p) * hq));
}

// Whole-image x2 of gray 16-bit (format 24).
int64_t DoubleC1u16Ref(const TImg& s, int r, int col) {
  // Output row r belongs to source row k, and n is the neighbour on its side: below for odd r,
  // above for even r, clamped at the borders. So r = 1 has k = 0, n = 1 and r = 2 has k = 1, n =
  // 0.
  const int W = s.im.width, H = s.im.height, k = r / 2;
  const int n = r & 1 ? std::min(k + 1, H - 1) : std::max(k - 1, 0);
  // The edge columns are copied, but not by the rule of DoubleRef: an odd row takes n, so output
  // rows 1 and 2 both carry source row 1.
  if (col == 0 || col == 2 * W - 1) return Px<uint16_t>(s, r & 1 ? n : k, col == 0 ? 0 : W - 1, 1, 0);
  auto hor = [&](int row) {
    const int x = (col - 1) / 2;
    const int64_t a = Px<uint16_t>(s, row, x, 1, 0), b = Px<uint16_t>(s, row, x + 1, 1, 0), m = Avg(a, b);
    return col & 1 ? Avg(a, m) : Avg(b, m);
  };
  // In the first and last rows n equals k, and the mean of two equal values is that value, so they
  // need no branch of their own.
  return Avg(hor(k), Avg(hor(k), hor(n)));
}

// Whole-image x2 of four 16-bit channels (formats 52, 53).
int64_t DoubleC4u16Ref(const TImg& s, int r, int col, int ch) {
  const int W = s.im.width, H = s.im.height, k = r / 2;
  const int n = r & 1 ? std::min(k + 1, H - 1) : std::max(k - 1, 0);
  auto S = [&](int x) { return Px<uint16_t>(s, k, x, 4, ch); };
  auto N = [&](int x) { return Px<uint16_t>(s, n, x, 4, ch); };
  // Unlike the gray rule, the weighted sum is formed at full precision and rounded once. The edge
  // columns blend vertically at 3:1 instead of copying.
  if (col == 0) return (3 * S(0) + N(0) + 2) >> 2;
  if (col == 2 * W - 1) return (3 * S(W - 1) + N(W - 1) + 2) >> 2;
  const int x = (col - 1) / 2;
  // Weights 9, 3, 3, 1 are the product of 3:1 in both directions, in sixteenths. With 11 and 20 in
  // both rows the sum is 212, and (212 + 8) >> 4 gives 13, where the two-stage gray rule gives 14.
  if (col & 1) return (9 * S(x) + 3 * S(x + 1) + 3 * N(x) + N(x + 1) + 8) >> 4;
  return (3 * S(x) + 9 * S(x + 1) + N(x) + 3 * N(x + 1) + 8) >> 4;
}

// Whole-image x4 of gray 16-bit, signed or unsigned.
template <typename T>
int64_t QuadRow16Ref(const TImg& s, int r, int col) {
  // Here an output row or column is counted from the source pixel that contains it: col = 4 is x =
  // 1, q = 0, and reads pixels 0 and 1.
  const int W = s.im.width, H = s.im.height, k = r / 4, p = r & 3, x = col / 4, q = col & 3;
  auto sat = [](int64_t v) {
    return std::max<int64_t>(std::numeric_limits<T>::min(), std::min<int64_t>(std::numeric_limits<T>::max(), v));
  };
  // Clamping the coordinates repeats the border pixel, so the edges need no special case: at x =
  // 0, q = 0 the sum is 3a + 5a, which gives back a.
  auto at = [&](int row, int cx) {
    return Px<T>(s, std::min(std::max(row, 0), H - 1), std::min(std::max(cx, 0), W - 1), 1, 0);
  };
  auto hor = [&](int row) {
    // Phases 0 and 1 lean on the pixel to the left with 3 and 1 eighths, phases 2 and 3 on the one
    // to the right with 1 and 3 eighths. The shift floors, also for signed elements.
    if (q < 2) return sat(((q == 0 ? 3 : 1) * at(row, x - 1) + (q == 0 ? 5 : 7) * at(row, x) + 4) >> 3);
    return sat(((q == 2 ? 7 : 5) * at(row, x) + (q == 2 ? 1 : 3) * at(row, x + 1) + 4) >> 3);
  };
  if (p < 2) return sat(((p == 0 ? 3 : 1) * hor(k - 1) + (p == 0 ? 5 : 7) * hor(k) + 4) >> 3);
  return sat(((p == 2 ? 7 : 5) * hor(k) + (p == 2 ? 1 : 3) * hor(k + 1) + 4) >> 3);
}

// Draws from the full range of T, both limits included, so that sign handling and intermediate
// widths are exercised.
template <typename T>
void RandomFor(TImg& im, uint32_t seed, int p = 0) {
  im.RandomValues<T>(seed, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), p);
}

using Ref = std::function<int64_t(int r, int col, int k)>;

// Compares rows F up to but not including E, and returns the number of differing elements.
template <typename T>
int CountMismatches(const TImg& d, int c, int F, int E, const Ref& ref, std::string* first) {
  int bad = 0;
  for (int r = F; r < E; ++r)
    for (int x = 0; x < d.im.width; ++x)
      for (int k = 0; k < c; ++k) {
        const int64_t want = ref(r, x, k), got = d.at<T>(0, r, x * c + k);
        // The counter must be advanced before first is tested: with the operands swapped, a null
        // first would leave bad at zero. Only the first difference is written out.
        if (want != got && bad++ == 0 && first)
          *first = "(" + std::to_string(r) + "," + std::to_string(x) + "," + std::to_string(k) + ") got " +
                   std::to_string(got) + " want " + std::to_string(want);
      }
  return bad;
}

// ---------------------------------------------------------------- fixtures
TEST(ResizeExactKernels, HandFixturesPerType) {
  // Half: block 1, 2, 2, 2 gives 2 in every type.
  for (uint32_t f : {9u, 24u, 22u, 21u, 23u}) {
    TImg s(f, 16, 2), d(f, 8, 1);
    // Clears the sentinel from the upper bytes as well, so that writing the lowest byte of a
    // little-endian element sets its whole value.
    s.SetAll(0);
    const int bpp = ryxImageBpp(f);
    s.row(0, 0)[0] = 1;
    s.row(0, 0)[bpp] = 2;
    s.row(0, 1)[0] = 2;
    s.row(0, 1)[bpp] = 2;
    // A format without a call below keeps -1 and fails the assertion.
    int ret = -1;
    if (f == 9) ret = ryxResizeBilinear_u8(s.k(), d.k(), 0, 1, 1);
    if (f == 24) ret = ryxResizeBilinear_u16(s.k(), d.k(), 0, 1, 1);
    if (f == 22) ret = ryxResizeBilinear_s16(s.k(), d.k(), 0, 1, 1);
    if (f == 21) ret = ryxResizeBilinear_s32(s.k(), d.k(), 0, 1, 1);
    if (f == 23) ret = ryxResizeBilinear_u32(s.k(), d.k(), 0, 1, 1);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(d.row(0, 0)[0], 2) << f;
  }
  // Quarter: central 1, 2, 2, 2 (sum 7): 1 for 8-bit and 32-bit, 2 for
  // 16-bit; the outer twelve pixels are not read.
  for (uint32_t f : {9u, 24u, 22u, 21u, 23u}) {
    const int bpp = ryxImageBpp(f);
    TImg s(f, 16, 4), d(f, 4, 1);
    s.SetAll(0);
    // The 99s make a wrong footprint visible: a mean over all sixteen pixels would be about 74
    // instead of 1 or 2.
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x) s.row(0, r)[x * bpp] = 99;  // low byte: the value in every type
    s.row(0, 1)[1 * bpp] = 1;
    s.row(0, 1)[2 * bpp] = 2;
    s.row(0, 2)[1 * bpp] = 2;
    s.row(0, 2)[2 * bpp] = 2;
    int ret = -1;
    if (f == 9) ret = ryxResizeQuarter_u8(s.row(0, 0), d.row(0, 0), 16, 4, s.im.stride[0], d.im.stride[0], 0, 1, 1);
    if (f == 24)
      ret = ryxResizeQuarter_u16(reinterpret_cast<uint16_t*>(s.row(0, 0)), reinterpret_cast<uint16_t*>(d.row(0, 0)), 16,
                                 4, s.im.stride[0], d.im.stride[0], 0, 1, 1);
    if (f == 22)
      ret = ryxResizeQuarter_s16(reinterpret_cast<int16_t*>(s.row(0, 0)), reinterpret_cast<int16_t*>(d.row(0, 0)), 16, 4,
                                 s.im.stride[0], d.im.stride[0], 0, 1, 1);
    if (f == 21)
      ret = ryxResizeQuarter_s32(reinterpret_cast<int32_t*>(s.row(0, 0)), reinterpret_cast<int32_t*>(d.row(0, 0)), 16, 4,
                                 s.im.stride[0], d.im.stride[0], 0, 1, 1);
    if (f == 23)
      ret = ryxResizeQuarter_u32(reinterpret_cast<uint32_t*>(s.row(0, 0)), reinterpret_cast<uint32_t*>(d.row(0, 0)), 16,
                                 4, s.im.stride[0], d.im.stride[0], 0, 1, 1);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(d.row(0, 0)[0], bpp == 2 ? 2 : 1) << f;
  }
  // Double, horizontal step; Quad, the four phases.
  const uint8_t r1[2] = {11, 20}, r2[2] = {10, 20}, r3[2] = {0, 80};
  uint8_t o[8];
  ryxResizeDoubleEdgeRow_u8(r1, o, 2, 1);
  // The middle values follow the two rounded means: m = 16, then (11 + 16 + 1) >> 1 = 14 and (20 +
  // 16 + 1) >> 1 = 18.
  EXPECT_EQ(std::vector<uint8_t>(o, o + 4), (std::vector<uint8_t>{11, 14, 18, 20}));
  ryxResizeDoubleEdgeRow_u8(r2, o, 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(o, o + 4), (std::vector<uint8_t>{10, 13, 18, 20}));
  ryxResizeQuadEdgeRows_u8(r3, o, 2, 1);
  // An eighth of 80 is 10, so the phases 1, 3, 5 and 7 eighths read off directly as 10, 30, 50, 70
  // between the doubled edge pixels.
  EXPECT_EQ(std::vector<uint8_t>(o, o + 8), (std::vector<uint8_t>{0, 0, 10, 30, 50, 70, 80, 80}));

  // Gray 8 x 1 to 32 x 4: four rows, each the horizontal x4 of the source row.
  TImg s(9, 8, 1), d(9, 32, 4);
  s.Random(1);
  ASSERT_EQ(ryxResizeBilinear_u8(s.k(), d.k(), 0, 4, 1), 0);
  std::vector<uint8_t> row(32);
  ryxResizeQuadEdgeRows_u8(s.row(0, 0), row.data(), 8, 1);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(d.RowBytes(0, r), row) << r;
  // The two outer columns on each side have no second pixel to blend with and repeat the edge
  // pixel.
  EXPECT_EQ(row[0], s.row(0, 0)[0]);
  EXPECT_EQ(row[1], s.row(0, 0)[0]);
  EXPECT_EQ(row[30], s.row(0, 0)[7]);
  EXPECT_EQ(row[31], s.row(0, 0)[7]);
}

// ---------------------------------------------------------------- oracles
struct KernelCase {
  const char* name;
  uint32_t format;
  // Channel count handed to the kernel and the reference; it has to agree with the format's pixel
  // layout.
  int c;
  // Source and destination size. RefFor derives the ratio from the widths alone, so the heights
  // must be in the same ratio.
  int sw, sh, dw, dh;
};

// Chooses the kernel by the element type of the format and passes on its status; an unlisted
// format gives -1, which CheckCase reports as a failure.
int RunInstance(const KernelCase& k, TImg& s, TImg& d, int F, int E) {
  switch (k.format) {
    case 9: case 1: case 7: return ryxResizeBilinear_u8(s.k(), d.k(), F, E, k.c);
    case 24: case 52: return ryxResizeBilinear_u16(s.k(), d.k(), F, E, k.c);
    case 22: return ryxResizeBilinear_s16(s.k(), d.k(), F, E, k.c);
    case 21: case 38: case 39: return ryxResizeBilinear_s32(s.k(), d.k(), F, E, k.c);
    case 23: return ryxResizeBilinear_u32(s.k(), d.k(), F, E, k.c);
  }
  return -1;
}

// The returned function holds s by reference, so the image must outlive it and must not change
// before the comparison.
template <typename T>
Ref RefFor(const KernelCase& k, const TImg& s) {
  const bool half = k.dw * 2 == k.sw, quarter = k.dw * 4 == k.sw, dbl = k.dw == 2 * k.sw;
  const int c = k.c;
  if (half) return [&s, c](int r, int x, int ch) { return HalfRef<T>(s, c, r, x, ch); };
  if (quarter) return [&s, c](int r, int x, int ch) { return QuarterRef<T>(s, c, r, x, ch); };
  // These two formats have x2 rules of their own and must be tested before the general pair layout
  // below, which would otherwise take them.
  if (k.format == 24 && dbl) return [&s](int r, int x, int) { return DoubleC1u16Ref(s, r, x); };
  if (k.format == 52 && dbl) return [&s](int r, int x, int ch) { return DoubleC4u16Ref(s, r, x, ch); };
  // With 1/2 and 1/4 already returned, !dbl means x4. Four-channel 16-bit x4 is not caught here
  // and falls through to QuadRef.
  if ((k.format == 24 || k.format == 22) && !dbl) return [&s](int r, int x, int) { return QuadRow16Ref<T>(s, r, x); };
  if (dbl) return [&s, c](int r, int x, int ch) { return DoubleRef<T>(s, c, r, x, ch); };
  return [&s, c](int r, int x, int ch) { return QuadRef<T>(s, c, r, x, ch); };
}

template <typename T>
void CheckCase(const KernelCase& k, uint32_t seed) {
  // Source and destination get different paddings, so in gray 8-bit cases a mixed-up stride shows.
  // For pixels wider than one byte TImg rounds both up to 8.
  TImg s(k.format, k.sw, k.sh, 3), d(k.format, k.dw, k.dh, 5);
  RandomFor<T>(s, seed);
  ASSERT_EQ(RunInstance(k, s, d, 0, k.dh), 0) << k.name;
  std::string first;
  EXPECT_EQ(CountMismatches<T>(d, k.c, 0, k.dh, RefFor<T>(k, s), &first), 0) << k.name << " " << first;
  EXPECT_TRUE(d.PaddingIntact()) << k.name;
  // A sub-range writes exactly its rows, with the whole image's values.
  const int step = k.dw == 4 * k.sw ? 4 : 2;
  // The range starts and ends on multiples of the ratio, or at the image end: rows 2 .. 7 for x2,
  // rows 4 .. 15 for x4. Images with no rows beyond the first step, such as the one-row x4 cases,
  // skip this part.
  const int F = step, E = std::min(k.dh, 4 * step);
  if (E > F) {
    TImg part(k.format, k.dw, k.dh, 5);
    ASSERT_EQ(RunInstance(k, s, part, F, E), 0) << k.name;
    for (int r = 0; r < k.dh; ++r) {
      if (r >= F && r < E) EXPECT_EQ(part.RowBytes(0, r), d.RowBytes(0, r)) << k.name << " row " << r;
      else EXPECT_TRUE(part.RowIsSentinel(0, r)) << k.name << " row " << r;
    }
  }
}

TEST(ResizeExactKernels, MatchTheirRulesForEveryTypeAndChannelCount) {
  // Source widths such as 21, 42 and 9 are not multiples of 8, so row ends are covered too. The
  // one-row x4 cases reach only the single-row branch of QuadRef.
  const KernelCase cases[] = {
      {"u8 1/2", 9, 1, 42, 10, 21, 5},     {"u8 1/4", 9, 1, 76, 12, 19, 3},    {"u8 x2", 9, 1, 21, 7, 42, 14},
      {"u8 x4", 9, 1, 21, 5, 84, 20},      {"u8 x4 c3 one row", 1, 3, 9, 1, 36, 4},
      {"u8 x4 c4 one row", 7, 4, 9, 1, 36, 4},
      {"u16 1/2", 24, 1, 42, 10, 21, 5},   {"u16 1/4", 24, 1, 76, 12, 19, 3},  {"u16 x2", 24, 1, 21, 7, 42, 14},
      {"u16 x4", 24, 1, 21, 5, 84, 20},    {"u16 c4 1/2", 52, 4, 34, 6, 17, 3}, {"u16 c4 1/4", 52, 4, 36, 8, 9, 2},
      {"u16 c4 x2", 52, 4, 11, 5, 22, 10}, {"u16 c4 x4 one row", 52, 4, 9, 1, 36, 4},
      {"s16 1/2", 22, 1, 42, 10, 21, 5},   {"s16 1/4", 22, 1, 76, 12, 19, 3},  {"s16 x4", 22, 1, 21, 5, 84, 20},
      {"s32 1/2", 21, 1, 42, 10, 21, 5},   {"s32 c3 1/4", 38, 3, 40, 8, 10, 2}, {"s32 c4 x2", 39, 4, 9, 5, 18, 10},
      {"s32 x2", 21, 1, 21, 7, 42, 14},    {"s32 x4", 21, 1, 21, 5, 84, 20},   {"s32 c3 x4", 38, 3, 9, 4, 36, 16},
      {"u32 1/2", 23, 1, 42, 10, 21, 5},   {"u32 1/4", 23, 1, 76, 12, 19, 3},  {"u32 x2", 23, 1, 21, 7, 42, 14},
      {"u32 x4", 23, 1, 21, 5, 84, 20},
  };
  // Fixed seeds keep runs repeatable. They are handed out in table order, so a case inserted in
  // the middle changes the pixels of those after it.
  uint32_t seed = 10;
  for (const KernelCase& k : cases) {
    // T must be the element type that RunInstance's kernel writes for the format; a new format
    // needs an entry in both switches.
    switch (k.format) {
      case 9: case 1: case 7: CheckCase<uint8_t>(k, seed++); break;
      case 24: case 52: CheckCase<uint16_t>(k, seed++); break;
      case 22: CheckCase<int16_t>(k, seed++); break;
      case 21: case 38: case 39: CheckCase<int32_t>(k, seed++); break;
      case 23: CheckCase<uint32_t>(k, seed++); break;
    }
  }
}

TEST(ResizeExactKernels, DeclinesWriteNothing) {
  uint8_t buf[64 * 4 * 4] = {}, out[16 * 4] = {};
  // Status 4 is how these kernels decline a channel count. Mind the argument order: the half
  // kernels take the destination first, the quarter and quad kernels the source first.
  EXPECT_EQ(ryxResizeHalf_u8(out, buf, 32, 2, 96, 48, 3), 4);
  EXPECT_EQ(ryxResizeHalf_u8(out, buf, 32, 2, 128, 64, 4), 4);
  EXPECT_EQ(ryxResizeQuarter_u8(buf, out, 16, 4, 48, 12, 0, 1, 3), 4);
  // Two source rows here; the three-channel x4 case in the table above has one row and succeeds
  // through ryxResizeBilinear_u8.
  EXPECT_EQ(ryxResizeQuad_u8(buf, out, 2, 2, 6, 24, 0, 8, 3), 4);
  const uint16_t* s16 = reinterpret_cast<const uint16_t*>(buf);
  uint16_t* o16 = reinterpret_cast<uint16_t*>(out);
  EXPECT_EQ(ryxResizeHalf_u16(o16, s16, 16, 2, 96, 48, 3), 4);
  EXPECT_EQ(ryxResizeQuarter_u16b(s16, o16, 16, 4, 96, 24, 0, 1, 3), 4);
  EXPECT_EQ(ryxResizeHalf_s16(reinterpret_cast<int16_t*>(out), reinterpret_cast<const int16_t*>(buf), 16, 2, 128, 64, 4),
            4);
  for (uint8_t v : out) EXPECT_EQ(v, 0);
}

// ---------------------------------------------------------------- NEON
#if defined(RYX_NEON)
using Sz = ryxtest::DepthSize;
// The depth sizes, their halves and quarters, and narrow rows around the
// lane widths.
std::vector<Sz> TwinSizes() {
  std::vector<Sz> v(std::begin(ryxtest::kDepthSizes), std::end(ryxtest::kDepthSizes));
  // The added heights are at least 2, since the twin tests read row 1 as the lower source row.
  v.insert(v.end(), {{180, 135}, {216, 100}, {210, 118}, {136, 136}, {240, 102}, {90, 67}, {108, 50}, {105, 59},
                     {68, 68}, {120, 51}, {37, 9}, {45, 7}, {23, 5}, {17, 3}, {9, 2}, {8, 2}});
  return v;
}

// Runs the scalar form, then the vector form, on equal buffers. Bytes that neither writes stay
// 0x5A and match, while a stray write by one of them within dstBytes makes the comparison fail.
template <typename T, typename Fn>
void SameOutput(const std::string& what, int dstBytes, Fn run) {
  std::vector<uint8_t> a(dstBytes, 0x5A), b(dstBytes, 0x5A);
  run(false, a.data());
  run(true, b.data());
  EXPECT_EQ(a, b) << what;
}

#endif

TEST(ResizeExactKernelsTwin, ScalarAndVectorAgreeBitForBit) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  uint32_t seed = 100;
  for (const Sz& z : TwinSizes()) {
    const std::string at = std::to_string(z.w) + "x" + std::to_string(z.h);
    // 8-bit source planes of the size, with an odd stride.
    TImg s(9, z.w, z.h, 3);
    s.Random(seed++);
    const int ss = s.im.stride[0];
    // Odd sizes round down, so the last row or column is left out: a height of 135 gives hh = 67
    // and 134 source rows.
    const int hw = z.w / 2, hh = z.h / 2, qw = z.w / 4, qh = z.h / 4;
    SameOutput<uint8_t>("half u8 " + at, hw * hh + 1, [&](bool neon, uint8_t* d) {
      (neon ? ryxResizeHalfNeonC1_u8_NEON : ryxResizeHalfNeonC1_u8_C)(d, s.row(0, 0), z.w, 2 * hh, ss, hw);
    });
    // For a height of 2, qh is 0 and the row range is empty; the spare byte keeps the buffer from
    // being empty as well.
    SameOutput<uint8_t>("quarter u8 " + at, qw * qh + 1, [&](bool neon, uint8_t* d) {
      (neon ? ryxResizeQuarterNeonC1_u8_NEON : ryxResizeQuarterNeonC1_u8_C)(s.row(0, 0), d, z.w, ss, qw, 0, qh);
    });
    // Pair rows of the enlargements from rows 0 and 1.
    SameOutput<uint8_t>("double pair u8 " + at, 4 * z.w, [&](bool neon, uint8_t* d) {
      (neon ? ryxResizeDoubleC1_u8_NEON : ryxResizeDoubleC1_u8_C)(s.row(0, 0), s.row(0, 1), d, d + 2 * z.w, z.w);
    });
    SameOutput<uint8_t>("quad pair u8 " + at, 16 * z.w, [&](bool neon, uint8_t* d) {
      // Four output rows of 4 * z.w bytes, stored one after another in the one buffer.
      uint8_t* out[4] = {d, d + 4 * z.w, d + 8 * z.w, d + 12 * z.w};
      (neon ? ryxResizeQuadC1_u8_NEON : ryxResizeQuadC1_u8_C)(s.row(0, 0), s.row(0, 1), out, z.w);
    });

    // 16-bit planes.
    TImg u(24, z.w, z.h, 8), v(22, z.w, z.h, 8), u4(52, z.w / 4 + 1, 3, 8);
    // Full-range samples matter here: four of them can add up to 262140, so a vector form that
    // summed in 16-bit lanes would differ.
    u.RandomValues<uint16_t>(seed++, 0, 65535);
    v.RandomValues<int16_t>(seed++, -32768, 32767);
    u4.RandomValues<uint16_t>(seed++, 0, 65535);
    const uint16_t* up = reinterpret_cast<const uint16_t*>(u.row(0, 0));
    const int16_t* vp = reinterpret_cast<const int16_t*>(v.row(0, 0));
    // Also serves v, whose width, element size and padding are the same. Strides are in bytes,
    // hence the 2 * hw passed for the destination.
    const int us = u.im.stride[0];
    SameOutput<uint16_t>("half u16 " + at, 2 * hw * hh, [&](bool neon, uint8_t* d) {
      (neon ? ryxResizeHalfNeonC1_u16_NEON : ryxResizeHalfNeonC1_u16_C)(reinterpret_cast<uint16_t*>(d), up, z.w, 2 * hh,
                                                                        us, 2 * hw);
    });
    SameOutput<int16_t>("half s16 " + at, 2 * hw * hh, [&](bool neon, uint8_t* d) {
      (neon ? ryxResizeHalfNeonC1_s16_NEON : ryxResizeHalfNeonC1_s16_C)(reinterpret_cast<int16_t*>(d), vp, z.w, 2 * hh,
                                                                        us, 2 * hw);
    });
    SameOutput<uint16_t>("quarter u16 " + at, 2 * qw * qh + 2, [&](bool neon, uint8_t* d) {
      (neon ? ryxResizeQuarterC1_u16_NEON : ryxResizeQuarterC1_u16_C)(up, reinterpret_cast<uint16_t*>(d), z.w, us, 2 * qw,
                                                                      0, qh);
    });
    SameOutput<int16_t>("quarter s16 " + at, 2 * qw * qh + 2, [&](bool neon, uint8_t* d) {
      (neon ? ryxResizeQuarterC1_s16_NEON : ryxResizeQuarterC1_s16_C)(vp, reinterpret_cast<int16_t*>(d), z.w, us, 2 * qw,
                                                                      0, qh);
    });
    const uint16_t* u0 = up;
    const uint16_t* u1 = reinterpret_cast<const uint16_t*>(u.row(0, 1));
    // At height 2 row 1 stands in for the row below itself, the same clamping as at the bottom
    // border.
    const uint16_t* u2 = reinterpret_cast<const uint16_t*>(u.row(0, z.h > 2 ? 2 : 1));
    // The size is in bytes but the offsets from o are in elements: two rows of 2 * z.w samples
    // make 8 * z.w bytes. The centre row is passed first, then the one above and the one below.
    SameOutput<uint16_t>("double row u16 " + at, 8 * z.w, [&](bool neon, uint8_t* d) {
      uint16_t* o = reinterpret_cast<uint16_t*>(d);
      (neon ? ryxResizeDoubleRowC1_u16_NEON : ryxResizeDoubleRowC1_u16_C)(u1, u0, u2, o, o + 2 * z.w, z.w);
    });
    SameOutput<uint16_t>("quad row u16 " + at, 32 * z.w, [&](bool neon, uint8_t* d) {
      uint16_t* o = reinterpret_cast<uint16_t*>(d);
      uint16_t* out[4] = {o, o + 4 * z.w, o + 8 * z.w, o + 12 * z.w};
      (neon ? ryxResizeQuadRowC1_u16_NEON : ryxResizeQuadRowC1_u16_C)(u1, u0, u2, out, z.w);
    });
    const int16_t* v0 = vp;
    const int16_t* v1 = reinterpret_cast<const int16_t*>(v.row(0, 1));
    const int16_t* v2 = reinterpret_cast<const int16_t*>(v.row(0, z.h > 2 ? 2 : 1));
    SameOutput<int16_t>("quad row s16 " + at, 32 * z.w, [&](bool neon, uint8_t* d) {
      int16_t* o = reinterpret_cast<int16_t*>(d);
      int16_t* out[4] = {o, o + 4 * z.w, o + 8 * z.w, o + 12 * z.w};
      (neon ? ryxResizeQuadRowC1_s16_NEON : ryxResizeQuadRowC1_s16_C)(v1, v0, v2, out, z.w);
    });
    // Four channels: a narrow image so that the 4-channel rows stay small.
    const int w4 = u4.im.width;
    const uint16_t* a0 = reinterpret_cast<const uint16_t*>(u4.row(0, 0));
    const uint16_t* a1 = reinterpret_cast<const uint16_t*>(u4.row(0, 1));
    const uint16_t* a2 = reinterpret_cast<const uint16_t*>(u4.row(0, 2));
    // Two rows of 2 * w4 pixels at 8 bytes each make 32 * w4 bytes; the second row starts 8 * w4
    // samples in.
    SameOutput<uint16_t>("double row u16 c4 " + at, 32 * w4, [&](bool neon, uint8_t* d) {
      uint16_t* o = reinterpret_cast<uint16_t*>(d);
      (neon ? ryxResizeDoubleRowC4_u16_NEON : ryxResizeDoubleRowC4_u16_C)(a1, a0, a2, o, o + 8 * w4, w4);
    });
    SameOutput<uint16_t>("quarter u16 c4 " + at, 8 * (w4 / 4) + 8, [&](bool neon, uint8_t* d) {
      TImg q(52, 4 * (w4 / 4), 4, 8);
      // The source is rebuilt in both runs, so seed must not be advanced here: the scalar and
      // vector forms need the same pixels.
      q.RandomValues<uint16_t>(seed, 0, 65535);
      (neon ? ryxResizeQuarterNeonC4_u16_NEON : ryxResizeQuarterNeonC4_u16_C)(
          reinterpret_cast<const uint16_t*>(q.row(0, 0)), reinterpret_cast<uint16_t*>(d), q.im.width, q.im.stride[0],
          8 * (w4 / 4) + 8, 0, 1);
    });
    SameOutput<uint16_t>("half u16 c4 " + at, 8 * (w4 / 2) + 8, [&](bool neon, uint8_t* d) {
      (neon ? ryxResizeHalfNeonC4_u16_NEON : ryxResizeHalfNeonC4_u16_C)(reinterpret_cast<uint16_t*>(d), a0, w4, 2,
                                                                        u4.im.stride[0], 8 * (w4 / 2) + 8);
    });
  }
#endif
}

// The 4:2:0 luma's pair-row blocks: a block at x writes the 16 output columns
// of the source pairs x .. x + 7, the edge block those of the pairs W - 8 ..
// W - 2 from the row's last eight pixels; both as the scalar pair rows, and
// nothing else.
TEST(ResizeExactKernelsTwin, DoubleLumaBlocksWriteTheScalarPairColumns) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::vector<int> widths;
  // A run of consecutive widths covers each remainder modulo 8 several times, starting at the
  // eight pixels the edge block needs.
  for (int w = 8; w <= 41; ++w) widths.push_back(w);
  for (const Sz& z : TwinSizes()) widths.push_back(z.w);
  uint32_t seed = 500;
  for (int W : widths) {
    TImg s(9, W, 2, 3);
    s.Random(seed++);
    const uint8_t* U = s.row(0, 0);
    const uint8_t* L = s.row(0, 1);
    std::vector<uint8_t> upC(2 * W), loC(2 * W);
    ryxResizeDoubleC1_u8_C(U, L, upC.data(), loC.data(), W);
    // Runs one block into sentinel rows and compares columns from up to but not including to with
    // the scalar row. The 16 extra bytes catch writes past the row end; without a lower row the
    // function gets null and lo must stay untouched.
    auto check = [&](const std::string& what, int from, int to, bool withLower, auto run) {
      std::vector<uint8_t> up(2 * W + 16, 0xA5), lo(2 * W + 16, 0xA5);
      run(up.data(), withLower ? lo.data() : nullptr);
      for (int col = 0; col < 2 * W + 16; ++col) {
        const bool written = col >= from && col < to;
        ASSERT_EQ(written ? upC[col] : 0xA5, up[col]) << what << " W " << W << " upper column " << col;
        ASSERT_EQ(written && withLower ? loC[col] : 0xA5, lo[col]) << what << " W " << W << " lower column " << col;
      }
    };
    // A block's last pair reads pixel x + 8, so x + 9 must not exceed W: W = 17 allows blocks at 0
    // and 8, W = 16 only the one at 0.
    for (int x = 0; x + 9 <= W; x += 8)
      check("block at " + std::to_string(x), 2 * x + 1, 2 * x + 17, true,
            [&](uint8_t* up, uint8_t* lo) { ryxResizeDoubleBlock_u8(U, L, up, lo, x); });
    // Seven pairs make 14 columns, 2W - 15 .. 2W - 2. For W = 8 that is 1 .. 14; columns 0 and 2W
    // - 1 must be left alone.
    check("edge block", 2 * W - 15, 2 * W - 1, true,
          [&](uint8_t* up, uint8_t* lo) { ryxResizeDoubleBlockEdge_u8(U, L, up, lo, W); });
    check("edge block, upper row only", 2 * W - 15, 2 * W - 1, false,
          [&](uint8_t* up, uint8_t* lo) { ryxResizeDoubleBlockEdge_u8(U, L, up, lo, W); });
  }
#endif
}

}  // namespace
