// Row kernels of the perspective warp: the cubic table, the Q14 span, and a
// slow per-pixel reference compared exactly with every row entry.
#include "ryx_warp_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "ryx_twin_test.h"

namespace {

// --- reference ------------------------------------------------------------------
// Written per pixel from the kernels' rules: the offset of pixel k is
// o + k*s in single precision; its base is floor for a rising (or constant)
// offset, ceil - 1 for a falling one; a piece is the run of pixels around k
// whose x and y bases agree (found by scanning, not by the cut formulas).

float Off(float o, int k, float s) { return o + static_cast<float>(k) * s; }
// A falling offset that sits exactly on an integer takes the base below it, so its fraction is 1
// and not 0: q = 2.0 with s = -0.05 gives base 1, while a rising or constant 2.0 gives base 2.
// Fractions therefore lie in [0, 1) for rising offsets and in (0, 1] for falling ones.
int Base(float q, float s) {
  return s >= 0.0f ? static_cast<int>(std::floor(q)) : static_cast<int>(std::ceil(q)) - 1;
}
// The choice is made once for the whole row from its first and last pixel. An integer change of 2
// on both axes still stays on the span path, and 3 on either axis gathers. Plain floor is used
// here whatever the sign of the slope, unlike Base.
bool RowGathers(float ox, float oy, float dx, float dy, int n) {
  auto far = [n](float o, float s) {
    const int d = static_cast<int>(std::floor(o + static_cast<float>(n - 1) * s)) - static_cast<int>(std::floor(o));
    return std::abs(d) > 2;
  };
  return far(ox, dx) || far(oy, dy);
}

// ox and oy belong to pixel xs, not to x = 0. cx and cy are the source coordinates of the plane's
// first sample and are subtracted before indexing. Several tests brace-initialise a Row, so the
// field order matters.
struct Row {
  int y, xs, xe, cx, cy;
  float ox, oy, dx, dy;
  int n() const { return xe - xs; }
};

// bx and by are offsets from the destination position, so the source column of row pixel k in the
// piece is xs + k + bx - cx.
struct PieceOf {
  int p, e;  // row pixels [p, e)
  int bx, by;
};

// Needs 0 <= k < n. The offsets are evaluated from the row start for every pixel tested, which
// makes the result independent of any closed-form crossing and lets it check kernels that use one.
PieceOf FindPiece(const Row& r, int k) {
  auto same = [&](int a, int b) {
    return Base(Off(r.ox, a, r.dx), r.dx) == Base(Off(r.ox, b, r.dx), r.dx) &&
           Base(Off(r.oy, a, r.dy), r.dy) == Base(Off(r.oy, b, r.dy), r.dy);
  };
  // Starting with e = k + 1 makes a piece at least one pixel long, even when both neighbours have
  // other bases.
  int p = k, e = k + 1;
  while (p > 0 && same(p - 1, k)) --p;
  while (e < r.n() && same(e, k)) ++e;
  return {p, e, Base(Off(r.ox, p, r.dx), r.dx), Base(Off(r.oy, p, r.dy), r.dy)};
}

// Truncates, so callers that want rounding add 0.5 first: 127.5 + 0.5 gives 128. The limits are
// tested before the cast because converting an out-of-range float to an integer is undefined.
uint8_t SatU8(float v) {
  const float t = std::trunc(v);
  return t <= 0.0f ? 0 : t >= 255.0f ? 255 : static_cast<uint8_t>(t);
}
uint16_t SatU16(float v) {
  const float t = std::trunc(v);
  return t <= 0.0f ? 0 : t >= 65535.0f ? 65535 : static_cast<uint16_t>(t);
}

// Rows are packed, so w is also the row step handed to the kernels.
struct Plane8 {
  int w, h;
  std::vector<uint8_t> px;
  int at(int x, int y) const {
    EXPECT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << "reference read outside the plane " << x << "," << y;
    return px[static_cast<size_t>(y) * w + x];
  }
};

// The fraction is taken from the absolute position x + offset in single precision, which can round
// differently from the offset alone. That is why gather and span results for one pixel need not
// match, and why this has its own reference.
uint8_t RefGatherU8(const Plane8& s, const Row& r, int k) {
  const int x = r.xs + k;
  const float px = static_cast<float>(x) + Off(r.ox, k, r.dx), py = static_cast<float>(r.y) + Off(r.oy, k, r.dy);
  const int ix = static_cast<int>(std::floor(px)) - r.cx, iy = static_cast<int>(std::floor(py)) - r.cy;
  const float fx = px - std::floor(px), fy = py - std::floor(py);
  const float t = s.at(ix, iy), tr = s.at(ix + 1, iy), b = s.at(ix, iy + 1), br = s.at(ix + 1, iy + 1);
  // Each column is blended vertically before the two are blended horizontally. Float sums depend
  // on their grouping, and the rows are compared exactly, so the expression must keep this shape.
  return SatU8((1.0f - fx) * ((1.0f - fy) * t + fy * b) + fx * ((1.0f - fy) * tr + fy * br) + 0.5f);
}

// Two rules share a piece: the integer Q14 blend for its pixels, and a float blend for the last
// pixel once the piece has eight or more. In a piece of ten, pixels 0 to 8 use Q14 and pixel 9
// uses float; a piece of seven is Q14 throughout.
uint8_t RefSpanU8(const Plane8& s, const Row& r, int k) {
  const PieceOf pc = FindPiece(r, k);
  const int j = k - pc.p;
  // Inside a piece the bases are constant, so the source column moves by exactly one per
  // destination pixel and the row does not move.
  const int col = r.xs + k + pc.bx - r.cx, row = r.y + pc.by - r.cy;
  const int t = s.at(col, row), tr = s.at(col + 1, row), b = s.at(col, row + 1), br = s.at(col + 1, row + 1);
  if (pc.e - pc.p >= 8 && k == pc.e - 1) {
    // Offsets of the last pixel stepped from the piece start, against the
    // piece's bases.
    const float fx = Off(Off(r.ox, pc.p, r.dx), j, r.dx) - static_cast<float>(pc.bx);
    const float fy = Off(Off(r.oy, pc.p, r.dy), j, r.dy) - static_cast<float>(pc.by);
    // Both vertical blends drop their fraction before the horizontal one, and this shows in the
    // output: between 60 and 70 at fraction 0.55 the blend is about 65.5, cut to 65, and the
    // result is 65. Keeping the fraction would give 66.
    const float Lf = std::trunc(t + fy * static_cast<float>(b - t));
    const float Rf = std::trunc(tr + fy * static_cast<float>(br - tr));
    return SatU8(Lf + fx * (Rf - Lf) + 0.5f);
  }
  // These are the fractions at the piece start; the Q14 weights of all its pixels are stepped from
  // them.
  const float fx0 = Off(r.ox, pc.p, r.dx) - static_cast<float>(pc.bx);
  const float fy0 = Off(r.oy, pc.p, r.dy) - static_cast<float>(pc.by);
  // The start is rounded to the nearest Q14 unit but the step is truncated towards zero: 0.3
  // becomes 4915 (from 4915.2) and a slope of -0.05 becomes -819 (from -819.2). The step error is
  // multiplied by j, so the weight must be restarted at each piece.
  const int gx = static_cast<int>(std::floor(fx0 * 16384.0f + 0.5f)) + j * static_cast<int>(r.dx * 16384.0f);
  const int gy = static_cast<int>(std::floor(fy0 * 16384.0f + 0.5f)) + j * static_cast<int>(r.dy * 16384.0f);
  // L, R with six fraction bits; floor divisions written out.
  auto fdiv = [](long a, long d) { return a >= 0 ? a / d : -((-a + d - 1) / d); };
  // A Q14 weight times a difference, divided by 256, leaves the six fraction bits. At fraction 1
  // the weight is 16384 and L is exactly 64 * b.
  const long L = 64L * t + fdiv(static_cast<long>(gy) * (b - t), 256);
  // Floor matters when the right column falls: 9830 * -159 / 256 is -6105.35 and must become
  // -6106, where a plain C++ division would stop at -6105.
  const long R = 64L * tr + fdiv(static_cast<long>(gy) * (br - tr), 256);
  // Halving L and dividing the product by 32768 brings both terms to five fraction bits; 16 is
  // then one half, and the shift removes the fraction.
  const long v = (fdiv(L, 2) + fdiv((R - L) * gx, 32768) + 16) >> 5;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The gather decision holds for the whole row, so span and gather pixels do not mix within it.
std::vector<uint8_t> RefRowU8(const Plane8& s, const Row& r) {
  std::vector<uint8_t> out(static_cast<size_t>(r.n()));
  const bool gather = RowGathers(r.ox, r.oy, r.dx, r.dy, r.n());
  for (int k = 0; k < r.n(); ++k) out[static_cast<size_t>(k)] = gather ? RefGatherU8(s, r, k) : RefSpanU8(s, r, k);
  return out;
}

// Chroma pairs of an odd 4:2:0 row, indexed by destination byte from xs.
std::vector<uint8_t> RefRowChroma(const Plane8& uv, const Row& r, const std::vector<uint8_t>& before) {
  // Bytes that no pair covers must keep their old content. With an odd xs, the first byte belongs
  // to a pair that starts at xs - 1, outside the range, and stays as it was.
  std::vector<uint8_t> out = before;
  const bool gather = RowGathers(r.ox, r.oy, r.dx, r.dy, r.n());
  for (int k = 0; k < r.n(); ++k) {
    const int x = r.xs + k;
    // A chroma pair is written at its even x and covers x and x + 1, so odd pixels have nothing of
    // their own to do.
    if (x & 1) continue;
    int col, row;
    if (gather) {
      const float px = static_cast<float>(x) + Off(r.ox, k, r.dx), py = static_cast<float>(r.y) + Off(r.oy, k, r.dy);
      const int fx = static_cast<int>(std::floor(px));
      // Rounds an odd source column up to the next even one, so 5 becomes 6 and 4 stays 4, and the
      // read starts on the first byte of a pair. This relies on cx being even.
      col = ((fx + 1) & ~1) - r.cx;
      // Chroma has half the rows and is taken from the nearest pair without blending, hence the
      // halved row and no fraction.
      row = (static_cast<int>(std::floor(py)) - r.cy) >> 1;
    } else {
      const PieceOf pc = FindPiece(r, k);
      const int xe0 = r.xs + pc.p + ((r.xs + pc.p) & 1);  // first even pixel of the piece
      const int kk = xe0 - r.xs;
      const int f = static_cast<int>(std::floor(static_cast<float>(xe0) + Off(r.ox, kk, r.dx)));
      // The column is worked out once, at the first even pixel of the piece, and then advances
      // with x, so consecutive pairs of a piece are also consecutive in the source. As x is even
      // and inside the piece, xe0 is never beyond it.
      col = ((f + 1) & ~1) - r.cx + (x - xe0);
      row = (r.y + pc.by - r.cy) >> 1;
    }
    out[static_cast<size_t>(x - r.xs)] = static_cast<uint8_t>(uv.at(col, row));
    out[static_cast<size_t>(x - r.xs + 1)] = static_cast<uint8_t>(uv.at(col + 1, row));
  }
  return out;
}

// Pixels hold four interleaved samples. w counts pixels, while the kernels are given the row step
// in samples, hence s.w * 4 at the calls.
struct Plane16 {
  int w, h;  // pixels
  std::vector<uint16_t> px;
  // A float holds every 16-bit value exactly, so the conversion adds no rounding.
  float at(int x, int y, int c) const {
    EXPECT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << "reference read outside the plane " << x << "," << y;
    return px[(static_cast<size_t>(y) * w + x) * 4 + c];
  }
};

// col and row name the upper left of the four central samples. The cubic case also reads one
// column and row before them and one after, so callers need that margin around the position.
void RefPixelU16(const Plane16& s, int col, int row, float fx, float fy, bool cubic, uint16_t out[4]) {
  for (int c = 0; c < 4; ++c) {
    if (!cubic) {
      const float t = s.at(col, row, c), tr = s.at(col + 1, row, c);
      const float b = s.at(col, row + 1, c), br = s.at(col + 1, row + 1, c);
      // L and R keep their fractions here, unlike the last-pixel rule of the 8-bit span.
      const float L = t + fy * (b - t), R = tr + fy * (br - tr);
      out[c] = SatU16(L + fx * (R - L) + 0.5f);
      continue;
    }
    auto index = [](float f) {
      // The fraction is cut, not rounded, to steps of 1/1024, so 0.8 selects entry 819. Fraction
      // 1, which falling offsets reach, selects entry 1024; stepping error beyond either end is
      // clamped.
      const float v = f * 1024.0f;
      return v <= 0.0f ? 0 : v >= 1024.0f ? 1024 : static_cast<int>(v);
    };
    const float* wx = ryxWarpCubicTable[index(fx)];
    const float* wy = ryxWarpCubicTable[index(fy)];
    // Taps are summed left to right within a row, then the rows top to bottom. The order is part
    // of the exact comparison, because regrouping the float additions can change the last bits.
    float v = 0.0f;
    for (int i = 0; i < 4; ++i) {
      float h = 0.0f;
      for (int j = 0; j < 4; ++j) {
        const float term = wx[j] * s.at(col - 1 + j, row - 1 + i, c);
        h = j == 0 ? term : h + term;
      }
      v = i == 0 ? wy[0] * h : v + wy[i] * h;
    }
    // The cubic weights can be negative and overshoot near edges, so the result is held within the
    // range of the four central samples.
    const float lo = std::min(std::min(s.at(col, row, c), s.at(col + 1, row, c)),
                              std::min(s.at(col, row + 1, c), s.at(col + 1, row + 1, c)));
    const float hi = std::max(std::max(s.at(col, row, c), s.at(col + 1, row, c)),
                              std::max(s.at(col, row + 1, c), s.at(col + 1, row + 1, c)));
    // No 0.5 is added in the cubic case, so 34000.4 and 34000.9 both give 34000, whereas the
    // bilinear case rounds half up. The clamp has already put the value in range for the cast.
    out[c] = static_cast<uint16_t>(std::trunc(std::min(std::max(v, lo), hi)));
  }
}

// Same split as for 8 bits, but a piece has a single rule here: its last pixel is treated like the
// others.
std::vector<uint16_t> RefRowU16(const Plane16& s, const Row& r, bool cubic) {
  std::vector<uint16_t> out(static_cast<size_t>(r.n()) * 4);
  const bool gather = RowGathers(r.ox, r.oy, r.dx, r.dy, r.n());
  for (int k = 0; k < r.n(); ++k) {
    int col, row;
    float fx, fy;
    if (gather) {
      const int x = r.xs + k;
      const float px = static_cast<float>(x) + Off(r.ox, k, r.dx), py = static_cast<float>(r.y) + Off(r.oy, k, r.dy);
      col = static_cast<int>(std::floor(px)) - r.cx;
      row = static_cast<int>(std::floor(py)) - r.cy;
      fx = px - std::floor(px);
      fy = py - std::floor(py);
    } else {
      const PieceOf pc = FindPiece(r, k);
      const int j = k - pc.p;
      col = r.xs + k + pc.bx - r.cx;
      row = r.y + pc.by - r.cy;
      // The base is subtracted before stepping by j, while the float rule in RefSpanU8 subtracts
      // it afterwards. The two orders round differently, so they cannot share a helper.
      fx = Off(Off(r.ox, pc.p, r.dx) - static_cast<float>(pc.bx), j, r.dx);
      fy = Off(Off(r.oy, pc.p, r.dy) - static_cast<float>(pc.by), j, r.dy);
    }
    RefPixelU16(s, col, row, fx, fy, cubic, &out[static_cast<size_t>(k) * 4]);
  }
  return out;
}

// --- random rows -------------------------------------------------------------------
// The plane covers source coordinates [cx, cx + w) x [cy, cy + h); every row is
// drawn so that its reads (and the bicubic taps) stay well inside.
constexpr int kPW = 112, kPH = 48;

// Offsets start within 3 of zero and travel at most 6 over the row, so they stay within 9. With xs
// at least 12 columns inside the plane and y at least 18 rows inside, that leaves room for the
// falling base and the outer cubic taps. maxLen must not exceed kPW - 24 = 88 for the right side
// to hold.
Row RandomRow(std::mt19937& g, int maxLen) {
  std::uniform_int_distribution<int> len(1, maxLen), pick(0, 9);
  std::uniform_real_distribution<float> off(-3.0f, 3.0f);
  Row r;
  // Even origins keep chroma pairs and half-height rows aligned with the luma plane. The smallest
  // cx is -8, so xs is at least 4 and can index a destination directly.
  r.cx = 2 * std::uniform_int_distribution<int>(-4, 4)(g);
  r.cy = 2 * std::uniform_int_distribution<int>(-4, 4)(g);
  const int n = len(g);
  r.xs = r.cx + 12 + std::uniform_int_distribution<int>(0, kPW - 24 - n > 0 ? kPW - 24 - n : 0)(g);
  r.xe = r.xs + n;
  r.y = r.cy + kPH / 2 + std::uniform_int_distribution<int>(-6, 6)(g);
  // Mix of shapes: flat, integer starts, gentle slopes either way, steep rows.
  const int shape = pick(g);
  r.ox = off(g);
  r.oy = off(g);
  // The shape does not settle which path a row takes: a gentle travel of 2.9 from 0.0 changes the
  // integer by 2 and stays on spans, but from 0.5 it ends at 3.4, changes it by 3 and gathers.
  const float span = shape < 3 ? 0.0f : shape < 8 ? 2.9f : 6.0f;
  // Dividing the travel by n - 1 bounds it for any length; the 1 for a single pixel avoids a
  // division by zero.
  const float n1 = static_cast<float>(n > 1 ? n - 1 : 1);
  r.dx = std::uniform_real_distribution<float>(-span, span)(g) / n1;
  r.dy = std::uniform_real_distribution<float>(-span, span)(g) / n1;
  // Integer starts are what separate the two base rules, since floor(q) and ceil(q) - 1 agree
  // everywhere else.
  if (shape == 1 || shape == 4) r.ox = std::round(r.ox);
  if (shape == 2 || shape == 5) r.oy = std::round(r.oy);
  if (shape == 6) r.dx = 0.0f;
  if (shape == 7) r.dy = -std::abs(r.dy);
  return r;
}

// The seed is fixed, so a failure repeats with the same samples on each run.
Plane8 RandomPlane8(int w, int h, uint32_t seed) {
  Plane8 p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  std::mt19937 g(seed);
  for (auto& v : p.px) v = static_cast<uint8_t>(g());
  return p;
}

Plane16 RandomPlane16(int w, int h, uint32_t seed) {
  Plane16 p{w, h, std::vector<uint16_t>(static_cast<size_t>(w) * h * 4)};
  std::mt19937 g(seed);
  for (auto& v : p.px) v = static_cast<uint16_t>(g());
  return p;
}

// Nine significant digits are enough to restore a float exactly, so a failing row can be rebuilt
// from the message.
std::string Describe(const Row& r) {
  char b[200];
  std::snprintf(b, sizeof b, "y=%d xs=%d xe=%d c=(%d,%d) o=(%.9g,%.9g) d=(%.9g,%.9g)", r.y, r.xs, r.xe, r.cx, r.cy,
                r.ox, r.oy, r.dx, r.dy);
  return b;
}

// --- the table -------------------------------------------------------------------------

TEST(WarpCubicTable, MatchesItsDefinitionEntryForEntry) {
  const float A = -0.75f;
  // Both ends are included, making 1025 entries, because a falling offset can have a fraction of
  // exactly 1.
  for (int i = 0; i <= 1024; ++i) {
    const float x = static_cast<float>(i) / 1024.0f;
    const float x1 = x + 1.0f, y = 1.0f - x;
    float c[4];
    c[0] = ((A * x1 - 5.0f * A) * x1 + 8.0f * A) * x1 - 4.0f * A;
    c[1] = ((A + 2.0f) * x - (A + 3.0f)) * x * x + 1.0f;
    c[2] = ((A + 2.0f) * y - (A + 3.0f)) * y * y + 1.0f;
    // The last weight is the remainder to 1 instead of a polynomial of its own. It is taken before
    // the rounding to six decimals, so the stored four may miss a sum of 1 slightly.
    c[3] = ((1.0f - c[0]) - c[1]) - c[2];
    for (int j = 0; j < 4; ++j) {
      char text[32];
      // The table holds the weights as printed with six decimals and read back as float. Comparing
      // with the unrounded c[j] would fail for entries that need more digits.
      std::snprintf(text, sizeof text, "%.6f", static_cast<double>(c[j]));
      ASSERT_EQ(ryxWarpCubicTable[i][j], std::strtof(text, nullptr)) << "entry " << i << " tap " << j;
    }
  }
  const float e0[4] = {0, 1, 0, 0}, e512[4] = {-0.09375f, 0.59375f, 0.59375f, -0.09375f}, e1024[4] = {0, 0, 1, 0};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(ryxWarpCubicTable[0][j], e0[j]);
    EXPECT_EQ(ryxWarpCubicTable[512][j], e512[j]);
    EXPECT_EQ(ryxWarpCubicTable[1024][j], e1024[j]);
  }
}

// --- the Q14 span by hand ---------------------------------------------------------------

TEST(WarpSpanU8, HandTable) {
  // 2x2 source t t' / b b'; one pixel at the given offsets.
  struct Case {
    int t, tr, b, br;
    float qx, qy, dx, dy;
    int want;
  };
  const Case cases[] = {
      {10, 20, 30, 40, 0.5f, 0.5f, 0.0f, 0.0f, 25},    // bilinear mean: (640 + 160 + 16) >> 5
      {10, 20, 30, 40, 0.0f, 0.0f, 0.0f, 0.0f, 10},    // on the sample
      {10, 20, 30, 40, 0.25f, 0.0f, 0.0f, 0.0f, 13},   // (3*10 + 20 + 2) / 4
      {10, 20, 30, 40, 0.0f, 0.75f, 0.0f, 0.0f, 25},   // 10 + 0.75*20
      {10, 20, 30, 40, 1.0f, 1.0f, -0.1f, -0.1f, 40},  // falling offsets on integers: weight 16384, b'
      {10, 20, 30, 40, 1.0f, 0.5f, -0.1f, 0.0f, 30},   // falling x on an integer: the right column
      {0, 255, 0, 255, 0.5f, 0.0f, 0.0f, 0.0f, 128},   // rounds half up
      {255, 255, 255, 255, 0.9999f, 0.9999f, 0.0f, 0.0f, 255},
      // gx = 4915, gy = 9830: L = 448 + floor(9830*86/256) = 3750,
      // R = 12800 + floor(9830*-159/256) = 6694,
      // out = (1875 + floor(2944*4915/32768) + 16) >> 5 = (1875 + 441 + 16) >> 5.
      {7, 200, 93, 41, 0.3f, 0.6f, 0.0f, 0.0f, 72},
  };
  for (const Case& c : cases) {
    const uint8_t src[4] = {static_cast<uint8_t>(c.t), static_cast<uint8_t>(c.tr), static_cast<uint8_t>(c.b),
                            static_cast<uint8_t>(c.br)};
    uint8_t out[1] = {0};
    // The source pointer is at the piece's base pixel; for a falling offset on
    // an integer that base lies one below the offset.
    ryxWarpSpanBilinear_u8_C(src, 2, out, 0, 1, c.qx, c.qy, c.dx, c.dy);
    EXPECT_EQ(out[0], c.want) << c.qx << "," << c.qy;
  }
}

// --- rows against the reference ------------------------------------------------------------

TEST(WarpRowU8, MatchesPerPixelReferenceOnRandomRows) {
  const Plane8 s = RandomPlane8(kPW, kPH, 7);
  std::mt19937 g(11);
  int gathered = 0;
  for (int it = 0; it < 3000; ++it) {
    const Row r = RandomRow(g, 80);
    gathered += RowGathers(r.ox, r.oy, r.dx, r.dy, r.n());
    // The destination is indexed by absolute x. The bytes before xs and the eight after xe keep
    // the fill value and reveal a write outside the range.
    std::vector<uint8_t> dst(static_cast<size_t>(r.xe) + 8, 0xA5);
    // cx comes right after xe, but cy is last, behind the float offsets. A swapped int would
    // convert to float and still compile.
    ryxWarpRow_u8_C(s.px.data(), dst.data(), s.w, r.y, r.xs, r.xe, r.cx, r.ox, r.oy, r.dx, r.dy, r.cy);
    const std::vector<uint8_t> want = RefRowU8(s, r);
    for (int x = 0; x < static_cast<int>(dst.size()); ++x) {
      if (x < r.xs || x >= r.xe) {
        ASSERT_EQ(dst[static_cast<size_t>(x)], 0xA5) << "wrote outside the range, " << Describe(r);
      } else {
        ASSERT_EQ(dst[static_cast<size_t>(x)], want[static_cast<size_t>(x - r.xs)])
            << "pixel " << x << ", " << Describe(r);
      }
    }
  }
  EXPECT_GT(gathered, 100);  // both paths exercised
}

TEST(WarpRowYuv420sp, MatchesPerPixelReferenceOnRandomRows) {
  const Plane8 sy = RandomPlane8(kPW, kPH, 21);
  // Half the rows but the same width in bytes, since a pair of chroma bytes spans two luma
  // columns.
  const Plane8 suv = RandomPlane8(kPW, kPH / 2, 22);
  std::mt19937 g(23);
  for (int it = 0; it < 2000; ++it) {
    Row r = RandomRow(g, 80);
    r.y |= 1;  // odd rows carry the chroma
    std::vector<uint8_t> dy(static_cast<size_t>(r.xe) + 8, 0x5A), duv(static_cast<size_t>(r.xe) + 8, 0x3C);
    // The argument order differs from the other row entries: xe, cx and cy all follow the offsets
    // here.
    ryxWarpRow_yuv420sp_C(sy.px.data(), suv.px.data(), dy.data(), duv.data(), sy.w, suv.w, r.y, r.xs, r.ox, r.oy,
                          r.dx, r.dy, r.xe, r.cx, r.cy);
    const std::vector<uint8_t> wantY = RefRowU8(sy, r);
    // The additional byte takes the second half of a pair that starts on the last pixel of the
    // row; the comparison below covers only the n bytes of the row.
    std::vector<uint8_t> before(static_cast<size_t>(r.n()) + 1, 0x3C);
    const std::vector<uint8_t> wantUV = RefRowChroma(suv, r, before);
    for (int k = 0; k < r.n(); ++k) {
      ASSERT_EQ(dy[static_cast<size_t>(r.xs + k)], wantY[static_cast<size_t>(k)]) << "luma " << k << ", "
                                                                                  << Describe(r);
      ASSERT_EQ(duv[static_cast<size_t>(r.xs + k)], wantUV[static_cast<size_t>(k)]) << "chroma " << k << ", "
                                                                                    << Describe(r);
    }
    // Catches a pair written at xs - 1 when xs is odd.
    ASSERT_EQ(duv[static_cast<size_t>(r.xs) - 1], 0x3C) << Describe(r);
  }
}

TEST(WarpRowU16c4, MatchesPerPixelReferenceBilinearAndBicubic) {
  const Plane16 s = RandomPlane16(kPW, kPH, 31);
  std::mt19937 g(37);
  for (int interp : {0, 1}) {
    for (int it = 0; it < 1200; ++it) {
      const Row r = RandomRow(g, 70);
      std::vector<uint16_t> dst((static_cast<size_t>(r.xe) + 2) * 4, 0xBEEF);
      // The row step counts samples, while xs and xe count pixels.
      ryxWarpRow_u16c4_C(s.px.data(), dst.data(), s.w * 4, r.y, r.xs, r.xe, r.cx, r.ox, r.oy, r.dx, r.dy, r.cy,
                         interp);
      const std::vector<uint16_t> want = RefRowU16(s, r, interp != 0);
      for (int k = 0; k < r.n() * 4; ++k)
        ASSERT_EQ(dst[static_cast<size_t>(r.xs) * 4 + k], want[static_cast<size_t>(k)])
            << "interp " << interp << " sample " << k << ", " << Describe(r);
      // The first sample after the row must still hold the fill value.
      ASSERT_EQ(dst[static_cast<size_t>(r.xe) * 4], 0xBEEF);
    }
  }
}

// --- edge rows -------------------------------------------------------------------------------

TEST(WarpRowU8, ZeroOffsetsCopyTheSource) {
  const Plane8 s = RandomPlane8(kPW, kPH, 41);
  // 7, 8 and 9 lie around the length at which the last pixel changes to the float rule. Zero
  // fractions must return the sample under both rules.
  for (int n : {1, 7, 8, 9, 17, 64}) {
    std::vector<uint8_t> dst(static_cast<size_t>(kPW));
    ryxWarpRow_u8(s.px.data(), dst.data(), kPW, 10, 3, 3 + n, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    for (int x = 3; x < 3 + n; ++x) ASSERT_EQ(dst[static_cast<size_t>(x)], s.px[10 * kPW + x]) << n;
  }
  const Plane16 s16 = RandomPlane16(kPW, kPH, 42);
  for (int interp : {0, 1}) {
    std::vector<uint16_t> dst(static_cast<size_t>(kPW) * 4);
    ryxWarpRow_u16c4(s16.px.data(), dst.data(), kPW * 4, 10, 3, 40, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0, interp);
    for (int i = 3 * 4; i < 40 * 4; ++i) ASSERT_EQ(dst[static_cast<size_t>(i)], s16.px[10 * kPW * 4 + i]);
  }
}

TEST(WarpRowU8, FallingOffsetOnAnIntegerReadsThatRowFirst) {
  // Rows of constant value r*10 so the output shows the row read. The y
  // offset starts exactly on 2 and falls: pixel 0 reads row y + 2 itself
  // (base 1, weight 1), the next ones lie between rows y + 1 and y + 2.
  const int w = 40, h = 20, y = 5;
  std::vector<uint8_t> src(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) src[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(r * 10);
  std::vector<uint8_t> dst(static_cast<size_t>(w));
  ryxWarpRow_u8(src.data(), dst.data(), w, y, 4, 14, 0, 0.0f, 2.0f, 0.0f, -0.05f, 0);
  EXPECT_EQ(dst[4], 70);
  // At x = 8 the offset is 2 - 4 * 0.05 = 1.8, fraction 0.8 above row 6, which gives 60 + 8 = 68.
  for (int x = 5; x < 14; ++x) {
    EXPECT_LE(dst[static_cast<size_t>(x)], 70) << x;  // 69.5 rounds up at x = 5
    EXPECT_GE(dst[static_cast<size_t>(x)], 64) << x;
  }
  // The piece is ten pixels long: its last pixel goes through the float rule
  // and keeps fraction near 1 - 9*0.05 = 0.55 between rows 6 and 7.
  EXPECT_EQ(dst[13], 65);
}

TEST(WarpRowU8, RisingOffsetIsCutWhereItReachesTheNextInteger) {
  // x offset from 1.0 rising by 0.3: bases 1 for pixels 0..3, 2 for 4..6 and
  // 3 for 7..9. Over random columns a pixel read with a stale base would
  // extrapolate; each must lie between the two samples it straddles.
  const Plane8 s = RandomPlane8(64, 8, 45);
  std::vector<uint8_t> dst(64);
  ryxWarpRow_u8(s.px.data(), dst.data(), 64, 2, 10, 20, 0, 1.0f, 0.0f, 0.3f, 0.0f, 0);
  for (int k = 0; k < 10; ++k) {
    // The left sample each pixel should straddle: k = 3 has offset 1.9 and reads column 14, k = 4
    // has 2.2 and reads column 16.
    const int col = 10 + k + static_cast<int>(std::floor(1.0f + 0.3f * static_cast<float>(k)));
    const int a = s.px[2 * 64 + col], b = s.px[2 * 64 + col + 1];
    EXPECT_GE(dst[static_cast<size_t>(10 + k)], std::min(a, b)) << k;
    EXPECT_LE(dst[static_cast<size_t>(10 + k)], std::max(a, b)) << k;
  }
}

TEST(WarpRowU8, CutsFollowThePerPixelOffsetsWhereTheDivisionRoundsLate) {
  // Offsets for which the closed-form crossing ceil((limit - q) / s) lands one
  // pixel late; the pieces must still be the runs of equal per-pixel base.
  const float cases[][2] = {{1.38212395f, -0.0424582139f}, {-1.54612863f, 0.0130030606f},
                            {-2.51746869f, -0.0603163987f}};
  const Plane8 s = RandomPlane8(kPW, kPH, 47);
  const Plane16 s16 = RandomPlane16(kPW, kPH, 48);
  for (const auto& c : cases) {
    // Each pair is tried on x and then on y, with the other axis constant, so both cut
    // computations are covered. In the first, pixel 9 has 1.38212395 - 9 * 0.0424582139, which
    // single precision holds as 1; falling, its base is 0, so a new piece must start there.
    for (int axis = 0; axis < 2; ++axis) {
      Row r{24, 20, 64, 0, 0, 0.3f, 0.6f, 0.0f, 0.0f};
      (axis ? r.oy : r.ox) = c[0];
      (axis ? r.dy : r.dx) = c[1];
      std::vector<uint8_t> dst(static_cast<size_t>(kPW));
      ryxWarpRow_u8(s.px.data(), dst.data(), kPW, r.y, r.xs, r.xe, 0, r.ox, r.oy, r.dx, r.dy, 0);
      const std::vector<uint8_t> want = RefRowU8(s, r);
      for (int k = 0; k < r.n(); ++k) ASSERT_EQ(dst[static_cast<size_t>(r.xs + k)], want[static_cast<size_t>(k)]) << k;
      std::vector<uint16_t> d16(static_cast<size_t>(kPW) * 4);
      ryxWarpRow_u16c4(s16.px.data(), d16.data(), kPW * 4, r.y, r.xs, r.xe, 0, r.ox, r.oy, r.dx, r.dy, 0, 1);
      const std::vector<uint16_t> w16 = RefRowU16(s16, r, true);
      for (int k = 0; k < r.n() * 4; ++k) ASSERT_EQ(d16[static_cast<size_t>(r.xs) * 4 + k], w16[static_cast<size_t>(k)]) << k;
    }
  }
}

TEST(WarpRowU8, DownscalingRowGoesToTheGatherKernel) {
  // dx = 1 over eight pixels: the integer x changes by 7, beyond the span limit.
  const Plane8 s = RandomPlane8(kPW, kPH, 51);
  Row r{12, 16, 24, 0, 0, 0.25f, 0.5f, 1.0f, 0.0f};
  // Guards the test's premise: the expected values below come from the gather rule alone.
  ASSERT_TRUE(RowGathers(r.ox, r.oy, r.dx, r.dy, r.n()));
  std::vector<uint8_t> dst(static_cast<size_t>(kPW));
  ryxWarpRow_u8(s.px.data(), dst.data(), kPW, r.y, r.xs, r.xe, 0, r.ox, r.oy, r.dx, r.dy, 0);
  // The offset grows by one per pixel on top of x itself, so neighbouring outputs read source
  // columns two apart.
  for (int k = 0; k < r.n(); ++k) EXPECT_EQ(dst[static_cast<size_t>(r.xs + k)], RefGatherU8(s, r, k)) << k;
}

TEST(WarpRowU16c4, BicubicStaysWithinTheCentralSamples) {
  const int w = 16, h = 8;
  // Flat patch: the value comes back.
  std::vector<uint16_t> flat(static_cast<size_t>(w) * h * 4, 1234);
  std::vector<uint16_t> dst(static_cast<size_t>(w) * 4, 0);
  ryxWarpRow_u16c4(flat.data(), dst.data(), w * 4, 3, 2, 12, 0, 0.37f, 0.61f, 0.01f, -0.02f, 0, 1);
  // All central samples are equal, so the clamp returns 1234 even where the rounded weights do not
  // sum to exactly 1.
  for (int i = 8; i < 48; ++i) EXPECT_EQ(dst[static_cast<size_t>(i)], 1234) << i;
  // Step edge 0 | 60000 between columns 7 and 8: overshoot is clamped to the
  // four central samples, so no pixel leaves [0, 60000] and the ones whose
  // centrals lie on one side keep that side's value.
  std::vector<uint16_t> edge(static_cast<size_t>(w) * h * 4);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int ch = 0; ch < 4; ++ch) edge[(static_cast<size_t>(r) * w + c) * 4 + ch] = c < 8 ? 0 : 60000;
  ryxWarpRow_u16c4(edge.data(), dst.data(), w * 4, 3, 2, 13, 0, 0.5f, 0.25f, 0.0f, 0.0f, 0, 1);
  for (int x = 2; x < 13; ++x) {
    const int base = x;  // offset 0.5 rising: base column x
    const uint16_t v = dst[static_cast<size_t>(x) * 4];
    // Base 6 is the telling case: its outer right tap has weight -0.09375 on 60000, so the sum is
    // -5625 and only the clamp makes it 0.
    if (base + 1 < 8) {
      EXPECT_EQ(v, 0) << x;
    }
    // At base 8 the outer left tap reads 0 instead of 60000, which lifts the sum to 65625 before
    // the clamp brings it back.
    if (base >= 8) {
      EXPECT_EQ(v, 60000) << x;
    }
    // Here the centrals are 0 and 60000, so the clamp leaves the value alone: (0.59375 - 0.09375)
    // * 60000 = 30000.
    if (base == 7) {
      EXPECT_GT(v, 0);
      EXPECT_LT(v, 60000);
    }
  }
  // Centrals 30000 (left) and 35000 (right), outer taps 25000 and 40000, at
  // fraction 0.8: the cubic value 34000.4 lies inside the centrals and stays.
  std::vector<uint16_t> ramp(static_cast<size_t>(w) * h * 4);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int ch = 0; ch < 4; ++ch)
        ramp[(static_cast<size_t>(r) * w + c) * 4 + ch] =
            static_cast<uint16_t>(c <= 4 ? 25000 : c == 5 ? 30000 : c == 6 ? 35000 : 40000);
  ryxWarpRow_u16c4(ramp.data(), dst.data(), w * 4, 3, 5, 6, 0, 0.8f, 0.0f, 0.0f, 0.0f, 0, 1);
  // The same cut to entry 819 as the kernel's index; weights computed for 0.8 itself would give a
  // slightly different value.
  const float* wgt = ryxWarpCubicTable[static_cast<int>(0.8f * 1024.0f)];
  const float want = ((wgt[0] * 25000.0f + wgt[1] * 30000.0f) + wgt[2] * 35000.0f) + wgt[3] * 40000.0f;
  ASSERT_GT(want, 30000.0f);
  ASSERT_LT(want, 35000.0f);
  EXPECT_EQ(dst[5 * 4], static_cast<uint16_t>(want));
  EXPECT_NEAR(dst[5 * 4], 34000, 250);
}

TEST(WarpRowU16c4, FractionOneUsesTheLastTableEntry) {
  // A falling offset on an integer has fraction 1: index 1024, weights
  // (0, 0, 1, 0), so the pixel is the lower/right central sample exactly.
  const Plane16 s = RandomPlane16(24, 12, 61);
  std::vector<uint16_t> dst(24 * 4, 0);
  // The bases are 1 and 0, so the piece starts at column 6 + 1 = 7 and row 5. Weight 1 on the next
  // sample in both directions selects column 8, row 6.
  ryxWarpRow_u16c4(s.px.data(), dst.data(), 24 * 4, 5, 6, 7, 0, 2.0f, 1.0f, -0.01f, -0.01f, 0, 1);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(dst[6 * 4 + c], s.px[(static_cast<size_t>(6) * 24 + 8) * 4 + c]) << c;
}

// --- scalar and NEON agree bit for bit -------------------------------------------------------

TEST(WarpRowsTwin, AgreesWithScalarOnRandomRows) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  const Plane8 s8 = RandomPlane8(kPW, kPH, 71), suv = RandomPlane8(kPW, kPH / 2, 72);
  const Plane16 s16 = RandomPlane16(kPW, kPH, 73);
  std::mt19937 g(79);
  for (int it = 0; it < 1500; ++it) {
    Row r = RandomRow(g, 80);
    // All buffers start with the same fill and are compared whole, so a stray write by just one of
    // the two versions fails as well.
    std::vector<uint8_t> a(static_cast<size_t>(r.xe) + 8, 1), b = a, ua = a, ub = a;
    ryxWarpRow_u8_C(s8.px.data(), a.data(), kPW, r.y, r.xs, r.xe, r.cx, r.ox, r.oy, r.dx, r.dy, r.cy);
    ryxWarpRow_u8_NEON(s8.px.data(), b.data(), kPW, r.y, r.xs, r.xe, r.cx, r.ox, r.oy, r.dx, r.dy, r.cy);
    ASSERT_EQ(a, b) << Describe(r);
    // Called directly so that gentle rows, which the row entry would hand to spans, also go
    // through the gather kernels.
    ryxWarpRowGatherBilinear_u8_C(s8.px.data(), a.data(), kPW, r.y, r.xs, r.xe, r.cx, r.ox, r.oy, r.dx, r.dy, r.cy);
    ryxWarpRowGatherBilinear_u8_NEON(s8.px.data(), b.data(), kPW, r.y, r.xs, r.xe, r.cx, r.ox, r.oy, r.dx, r.dy,
                                     r.cy);
    ASSERT_EQ(a, b) << "gather " << Describe(r);
    // Chroma belongs to odd rows. The change comes after the 8-bit comparisons and stays in force
    // for the 16-bit ones below.
    r.y |= 1;
    ryxWarpRow_yuv420sp_C(s8.px.data(), suv.px.data(), a.data(), ua.data(), kPW, kPW, r.y, r.xs, r.ox, r.oy, r.dx,
                          r.dy, r.xe, r.cx, r.cy);
    ryxWarpRow_yuv420sp_NEON(s8.px.data(), suv.px.data(), b.data(), ub.data(), kPW, kPW, r.y, r.xs, r.ox, r.oy,
                             r.dx, r.dy, r.xe, r.cx, r.cy);
    ASSERT_EQ(a, b) << "4:2:0 luma " << Describe(r);
    ASSERT_EQ(ua, ub) << "4:2:0 chroma " << Describe(r);
    ryxWarpRowGatherBilinear_yuv420sp_C(s8.px.data(), suv.px.data(), a.data(), ua.data(), kPW, kPW, r.y, r.xs, r.ox,
                                        r.oy, r.dx, r.dy, r.xe, r.cx, r.cy);
    ryxWarpRowGatherBilinear_yuv420sp_NEON(s8.px.data(), suv.px.data(), b.data(), ub.data(), kPW, kPW, r.y, r.xs,
                                           r.ox, r.oy, r.dx, r.dy, r.xe, r.cx, r.cy);
    ASSERT_EQ(a, b) << "4:2:0 gather luma " << Describe(r);
    ASSERT_EQ(ua, ub) << "4:2:0 gather chroma " << Describe(r);
    for (int interp : {0, 1}) {
      std::vector<uint16_t> c((static_cast<size_t>(r.xe) + 2) * 4, 2), d = c;
      ryxWarpRow_u16c4_C(s16.px.data(), c.data(), kPW * 4, r.y, r.xs, r.xe, r.cx, r.ox, r.oy, r.dx, r.dy, r.cy,
                         interp);
      ryxWarpRow_u16c4_NEON(s16.px.data(), d.data(), kPW * 4, r.y, r.xs, r.xe, r.cx, r.ox, r.oy, r.dx, r.dy, r.cy,
                            interp);
      ASSERT_EQ(c, d) << "u16 interp " << interp << " " << Describe(r);
    }
    std::vector<uint16_t> c((static_cast<size_t>(r.xe) + 2) * 4, 2), d = c;
    ryxWarpRowGatherBilinear_u16c4_C(s16.px.data(), c.data(), kPW * 4, r.y, r.xs, r.xe, r.cx, r.ox, r.oy, r.dx, r.dy,
                                     r.cy, 0);
    ryxWarpRowGatherBilinear_u16c4_NEON(s16.px.data(), d.data(), kPW * 4, r.y, r.xs, r.xe, r.cx, r.ox, r.oy, r.dx,
                                        r.dy, r.cy, 0);
    ASSERT_EQ(c, d) << "u16 gather " << Describe(r);
  }
#endif
}

TEST(WarpRowsTwin, SpansAgreeAtTailsAndDepthWidths) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  // Long pieces with constant bases at the widths of the depth sizes and at
  // lengths around the vector steps.
  const int w = 520, h = 6;
  const Plane8 s8 = RandomPlane8(w, h, 81);
  const Plane16 s16 = RandomPlane16(w, h, 82);
  std::mt19937 g(83);
  for (int n : ryxtest::kTwinWidths) {
    for (int rep = 0; rep < 4; ++rep) {
      const float qx = std::uniform_real_distribution<float>(0.0f, 1.0f)(g);
      const float qy = std::uniform_real_distribution<float>(0.0f, 1.0f)(g);
      // The slopes keep the offsets inside one cell for the whole length, as a span call needs:
      // from qx = 0.5 with n = 10 the step is 0.045 and the last pixel is at 0.905. The two bits
      // of rep switch the slopes separately, so constant and sloped axes occur in all four
      // combinations.
      const float dx = rep & 1 ? 0.0f : (1.0f - qx) * 0.9f / static_cast<float>(n);
      const float dy = rep & 2 ? -qy * 0.9f / static_cast<float>(n) : 0.0f;
      std::vector<uint8_t> a(static_cast<size_t>(w), 0), b = a;
      ryxWarpSpanBilinear_u8_C(s8.px.data() + 1, w, a.data(), 0, n, qx, qy, dx, dy);
      ryxWarpSpanBilinear_u8_NEON(s8.px.data() + 1, w, b.data(), 0, n, qx, qy, dx, dy);
      ASSERT_EQ(a, b) << "u8 n=" << n;
      // The 16-bit spans start at column 1 and the cubic reads two columns beyond its last base,
      // so n = 512 reaches column 514 of 520.
      if (n > w - 8) continue;
      std::vector<uint16_t> c(static_cast<size_t>(w) * 4, 0), d = c;
      // The source pointer is at column 1 of row 1, which gives the cubic call below its tap
      // column to the left and tap row above.
      ryxWarpSpanBilinear_u16c4_C(s16.px.data() + 4 * w + 4, w * 4, c.data(), 0, n, qx, qy, dx, dy);
      ryxWarpSpanBilinear_u16c4_NEON(s16.px.data() + 4 * w + 4, w * 4, d.data(), 0, n, qx, qy, dx, dy);
      ASSERT_EQ(c, d) << "u16 bilinear n=" << n;
      ryxWarpSpanBicubic_u16c4_C(s16.px.data() + 4 * w + 4, w * 4, c.data(), 0, n, qx, qy, dx, dy);
      ryxWarpSpanBicubic_u16c4_NEON(s16.px.data() + 4 * w + 4, w * 4, d.data(), 0, n, qx, qy, dx, dy);
      ASSERT_EQ(c, d) << "u16 bicubic n=" << n;
    }
  }
#endif
}

}  // namespace
