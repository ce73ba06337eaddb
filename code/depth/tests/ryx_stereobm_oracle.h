// Brute-force block matching written straight from the matcher's rules, for
// bit-exact comparisons: census bytes, clamped window columns, window sums by
// summed-area tables, and the per-pixel decisions of the three searches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ryx_image.h"
#include "ryx_test_image.h"

namespace oracle {

// In LiveDecision's scale of 32 units per pixel this equals a disparity of 1000, so searched
// ranges must stay below that for the marker to be unambiguous.
constexpr int16_t kInvalid = -32000;

struct Gray {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// A KImage view over packed pixels (the record does not own them).
using ryxtest::View;

// Smooth random texture (contrast-stretched around 128, then mapped to
// lo..hi) and its partner: the left image shifted right by a disparity that
// changes across the image (-2 .. maxShift), plus noise of +-noise.
inline void TexturedPair(int w, int h, int maxShift, uint32_t seed, int contrast, int lo, int hi, int noise,
                         Gray* L, Gray* R) {
  std::mt19937 rng(seed);
  // Two extra columns and rows let the 2x3 averaging window below stay inside at the last pixel.
  std::vector<int> base(static_cast<size_t>(w + 2) * (h + 2));
  for (auto& v : base) v = static_cast<int>(rng() % 256);
  L->w = R->w = w;
  L->h = R->h = h;
  L->px.assign(static_cast<size_t>(w) * h, 0);
  R->px.assign(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 2; ++dx) s += base[static_cast<size_t>(y + dy) * (w + 2) + x + dx];
      const int v = std::min(255, std::max(0, (s / 6 - 128) * contrast + 128));
      L->px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(lo + v * (hi - lo) / 255);
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The shift steps every 37 columns and 23 rows; a maxShift of 5 gives (0..7) - 2. With shift
      // 5, right column 40 copies left column 35, which WindowCosts, taking left minus right, sees
      // as disparity -5.
      const int shift = (x / 37 + y / 23) % (maxShift + 3) - 2;
      const int sx = std::min(w - 1, std::max(0, x - shift));
      // Zero noise draws nothing from the generator. Otherwise the draws follow those of the base
      // texture, so their order is part of what a seed reproduces.
      const int n = noise ? static_cast<int>(rng() % (2 * noise + 1)) - noise : 0;
      R->px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::min(255, std::max(0, L->at(sx, y) + n)));
    }
}

// Census bytes; the outermost ring is 0.
inline Gray Census(const Gray& s) {
  Gray d;
  d.w = s.w;
  d.h = s.h;
  d.px.assign(s.px.size(), 0);
  const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  const int dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  for (int y = 1; y < s.h - 1; ++y)
    for (int x = 1; x < s.w - 1; ++x) {
      int b = 0;
      // Neighbours run row by row from the top left, which lands in bit 7. The comparison is
      // strict, so a flat area gives 0.
      for (int k = 0; k < 8; ++k)
        if (s.at(x + dx[k], y + dy[k]) < s.at(x, y)) b |= 1 << (7 - k);
      d.px[static_cast<size_t>(y) * s.w + x] = static_cast<uint8_t>(b);
    }
  return d;
}

// Normalized-response prefilter: clamped window sum, clamped cross of five.
inline Gray NormResponse(const Gray& s, int size, int cap) {
  const int h = size / 2;
  // A size of 9 gives g = 10, f = 1034 / 20 = 51, then g = 510. A size below 3 gives g = 0; the
  // guard then avoids dividing by zero and every response becomes cap.
  int g = size * size / 8;
  const int f = g ? (1024 + g) / (2 * g) : 0;
  g *= f;
  auto I = [&](int x, int y) {
    return static_cast<int>(s.at(std::min(std::max(x, 0), s.w - 1), std::min(std::max(y, 0), s.h - 1)));
  };
  Gray d;
  d.w = s.w;
  d.h = s.h;
  d.px.assign(s.px.size(), 0);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      int sum = 0;
      for (int v = -h; v <= h; ++v)
        for (int u = -h; u <= h; ++u) sum += I(x + u, y + v);
      const int cross = 4 * I(x, y) + I(x - 1, y) + I(x + 1, y) + I(x, y - 1) + I(x, y + 1);
      // The shift rounds down: at size 9 a flat 100 gives (800 * 510 - 8100 * 51) >> 10 = -5. The
      // result is clipped and moved to 0..2 * cap, so cap must not exceed 127 to fit a byte.
      const int r = (cross * g - sum * f) >> 10;
      d.px[static_cast<size_t>(y) * s.w + x] = static_cast<uint8_t>(r < -cap ? 0 : r > cap ? 2 * cap : r + cap);
    }
  return d;
}

enum class Cost { Hamming, AbsDiff };

// Window costs of every band pixel: c[((y - y0) * width1 + x) * n + i].
struct Costs {
  int n = 0, maxD = 0, lofs = 0, rofs = 0, width1 = 0, sw2 = 0, y0 = 0, y1 = 0;
  std::vector<int32_t> c;
  // Takes an image row inside the band and a column counted from lofs. Entry i of the n costs
  // belongs to disparity maxD - i, so index 0 is the largest disparity.
  const int32_t* at(int y, int x) const { return &c[(static_cast<size_t>(y - y0) * width1 + x) * n]; }
};

// Builds one summed-area table per disparity index and reads each window from four corners. Needs
// an odd win, at least win rows and a positive width1.
inline Costs WindowCosts(const Gray& Lp, const Gray& Rp, int minD, int n, int win, Cost kind) {
  Costs k;
  const int W = Lp.w, H = Lp.h;
  k.n = n;
  k.maxD = minD + n - 1;
  k.lofs = std::max(k.maxD, 0);
  k.rofs = -std::min(k.maxD, 0);
  // For W = 360, minD = 0 and n = 16, lofs is 15 and width1 is 345: the last output column
  // compares left 359 with right 344..359.
  k.width1 = std::min(W - k.rofs - n + 1, W - k.lofs);  // output columns stay inside the image
  k.sw2 = win / 2;
  k.y0 = k.sw2;
  k.y1 = H - k.sw2;
  const int cols = k.width1 + 2 * k.sw2;
  k.c.assign(static_cast<size_t>(k.y1 - k.y0) * k.width1 * n, 0);
  // Row 0 and column 0 stay zero, so windows at the border need no special case. The other entries
  // are rewritten for each i before they are read.
  std::vector<int64_t> sat(static_cast<size_t>(H + 1) * (cols + 1));
  for (int i = 0; i < n; ++i) {
    for (int r = 0; r < H; ++r)
      for (int j = 0; j < cols; ++j) {
        const int u = j - k.sw2;
        const int lc = k.lofs + std::min(std::max(u, -k.lofs), W - 1 - k.lofs);
        // The right column is clamped before i is added, so all disparities share one base column
        // in 0..W - n. Clamping after the addition would change the costs near the edges and break
        // bit-exactness.
        const int rc = k.rofs + std::min(std::max(u, -k.rofs), W - n - k.rofs) + i;
        const int a = Lp.at(lc, r), b = Rp.at(rc, r);
        const int64_t c = kind == Cost::Hamming ? __builtin_popcount(static_cast<unsigned>(a ^ b)) : std::abs(a - b);
        sat[static_cast<size_t>(r + 1) * (cols + 1) + j + 1] = c + sat[static_cast<size_t>(r) * (cols + 1) + j + 1] +
                                                                sat[static_cast<size_t>(r + 1) * (cols + 1) + j] -
                                                                sat[static_cast<size_t>(r) * (cols + 1) + j];
      }
    auto S = [&](int r, int j) { return sat[static_cast<size_t>(r) * (cols + 1) + j]; };
    for (int y = k.y0; y < k.y1; ++y)
      for (int x = 0; x < k.width1; ++x) {
        // Table column j holds u = j - sw2, so columns x to x + win - 1 are the window centred on
        // output column x.
        const int r0 = y - k.sw2, r1 = y + k.sw2 + 1, j0 = x, j1 = x + win;
        k.c[(static_cast<size_t>(y - k.y0) * k.width1 + x) * n + i] =
            static_cast<int32_t>(S(r1, j1) - S(r0, j1) - S(r1, j0) + S(r0, j0));
      }
  }
  return k;
}

// The values index Result::counts. FirstIndex comes only from LiveDecision and SecondBestFar only
// from ReferenceDecision.
enum class Outcome { Valid, Intensity, Ambiguous, FirstIndex, SecondBestFar };

// Live census rule.
inline int16_t LiveDecision(const int32_t* cost, int n, int maxD, int ratio, Outcome* why) {
  // Ties keep the lowest index, hence the largest disparity.
  int X = 0;
  for (int i = 1; i < n; ++i)
    if (cost[i] < cost[X]) X = i;
  const int32_t m = cost[X];
  // Single precision and truncation are part of the rule: m = 50 with ratio 10 gives 55. The best
  // index's direct neighbours are exempt from this threshold.
  const int T = static_cast<int>(static_cast<float>(m) * static_cast<float>(1.0 + ratio * 0.01));
  for (int i = 0; i < n; ++i)
    if (std::abs(i - X) > 1 && cost[i] <= T) {
      *why = Outcome::Ambiguous;
      return kInvalid;
    }
  // Checked after ambiguity, so a pixel failing both counts as Ambiguous. It also guarantees that
  // cost[X - 1] exists below.
  if (X == 0) {
    *why = Outcome::FirstIndex;
    return kInvalid;
  }
  // At the last index q mirrors p, which makes the offset zero.
  const int64_t p = cost[X - 1], q = X == n - 1 ? cost[n - 2] : cost[X + 1];
  // The offset is in 1/256 pixel, and the + 2 keeps the divisor positive. With p = 30 and q = 50
  // it is 5120 / 102 = 50; for A = 10 the result is -327, about -10.2 * 32.
  const int64_t o = ((q - p) * 256) / (p + q + std::llabs(q - p) + 2);
  const int64_t A = maxD - X;
  *why = Outcome::Valid;
  return static_cast<int16_t>(-(((A * 256 + o) * 8192 + 57344) >> 16));
}

// Rule of the reference census and absolute-difference searches.
inline int16_t ReferenceDecision(const int32_t* cost, int n, int maxD, int ratio, bool census, uint8_t* conf,
                                 Outcome* why) {
  *conf = 0;
  int X = 0;
  for (int i = 1; i < n; ++i)
    if (cost[i] < cost[X]) X = i;
  const int64_t m = cost[X];
  // Integer arithmetic, unlike LiveDecision: m = 50 with ratio 15 gives 57.
  const int64_t T = m + (m * ratio) / 100;
  int sb = -1;
  for (int i = 0; i < n; ++i) {
    if (std::abs(i - X) <= 1) continue;
    if (cost[i] <= T) {
      *why = Outcome::Ambiguous;
      return kInvalid;
    }
    if (cost[i] != m && (sb < 0 || cost[i] < cost[sb])) sb = i;
  }
  // The runner-up must lie two to four indexes from the best. None exists when n is too small,
  // which also keeps n = 1 from reaching the neighbour reads below. Confidence is ten times the
  // cost ratio, rounded: 60 against 40 gives 15.
  if (sb < 0 || std::abs(sb - X) >= 5) {
    *why = Outcome::SecondBestFar;
    return kInvalid;
  }
  *conf = m == 0 ? 255
                 : static_cast<uint8_t>(std::min(
                       255.0, static_cast<double>(10 * static_cast<float>(cost[sb]) / static_cast<float>(m)) + 0.5));
  const int64_t p = X == 0 ? cost[1] : cost[X - 1], q = X == n - 1 ? cost[n - 2] : cost[X + 1];
  // This is twice the larger neighbour's excess over m, and zero when both neighbours equal m.
  // With p = 30, q = 50 and m = 20 it is 60, so o = 85.
  const int64_t div = p + q - 2 * m + std::llabs(q - p);
  const int64_t o = div == 0 ? 0 : ((q - p) * 256) / div;
  const int64_t A = maxD - X;
  *why = Outcome::Valid;
  // Both forms round the same sum and differ only in sign: A = 10 and o = 85 give 2652 >> 3 = 331,
  // negated for census.
  return static_cast<int16_t>(census ? -((A * 256 + o + 7) >> 3) : ((A * 256 + 7) + o) >> 3);
}

struct Result {
  std::vector<int16_t> disp;
  std::vector<uint8_t> conf;
  // Includes pixels of row y0, whose output is later erased, but not pixels copied from the row
  // above.
  int counts[5] = {0, 0, 0, 0, 0};  // by Outcome
};

enum class Search { Live, RefCensus, Sad };

// Whole matcher output from the inputs and the prefiltered pair.
inline Result Match(const Gray& Lin, const Gray& Lp, const Gray& Rp, int minD, int n, int win, int ratio,
                    Search search, bool everyOtherRow) {
  const Costs k = WindowCosts(Lp, Rp, minD, n, win, search == Search::Sad ? Cost::AbsDiff : Cost::Hamming);
  const int W = Lin.w, H = Lin.h;
  Result res;
  // Columns left of lofs or beyond width1 are never visited and keep this value.
  res.disp.assign(static_cast<size_t>(W) * H, kInvalid);
  res.conf.assign(static_cast<size_t>(W) * H, 0);
  for (int y = k.y0; y < k.y1; ++y)
    for (int x = 0; x < k.width1; ++x) {
      const size_t at = static_cast<size_t>(y) * W + k.lofs + x;
      // Odd rows of the band repeat the row above, which is already final here. Row y0 + 1 thus
      // keeps y0's results, so y0 may be erased only after this loop.
      if (search == Search::Live && everyOtherRow && ((y - k.y0) & 1)) {
        res.disp[at] = res.disp[at - W];
        continue;
      }
      Outcome why;
      // The test reads the unfiltered left image; only 10..229 is matched, and other pixels keep
      // kInvalid.
      const uint8_t in = Lin.at(k.lofs + x, y);
      if (in <= 9 || in >= 230) {
        why = Outcome::Intensity;
      } else if (search == Search::Live) {
        res.disp[at] = LiveDecision(k.at(y, x), n, k.maxD, ratio, &why);
      } else {
        res.disp[at] = ReferenceDecision(k.at(y, x), n, k.maxD, ratio, search == Search::RefCensus, &res.conf[at], &why);
      }
      ++res.counts[static_cast<int>(why)];
    }
  // Row y0 is computed, then overwritten like the rows outside the band.
  for (int y = 0; y < H; ++y)
    if (y <= k.y0 || y >= k.y1)
      for (int x = 0; x < W; ++x) {
        res.disp[static_cast<size_t>(y) * W + x] = kInvalid;
        res.conf[static_cast<size_t>(y) * W + x] = 0;
      }
  return res;
}

// First differing pixel as "x,y: got vs want", or "" when equal.
template <class T>
std::string FirstDifference(const std::vector<T>& got, const std::vector<T>& want, int w) {
  // Walks want's length, so got must be at least as long.
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i])
      return std::to_string(i % w) + "," + std::to_string(i / w) + ": " + std::to_string(got[i]) + " vs " +
             std::to_string(want[i]);
  return "";
}

}  // namespace oracle
