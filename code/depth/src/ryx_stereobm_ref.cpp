/*
 * Computes a disparity and a confidence for a rectified pair by plain integer window matching.
 * ryx_StereoBM checks its arguments, takes two prefiltered images and one work block, then runs
 * the prefilter and one of two searches. Both searches share ColumnSearch, which walks column by
 * column, keeps per-row sums over the last w columns and slides a window cost down them;
 * ReferencePixelValue turns the costs of a pixel into the stored value. The prefilter's scratch
 * and the search's arrays occupy the same block, so the prefilter has to finish before the search
 * starts.
 */
#include "ryx_stereobm_ref.h"

#include <climits>
#include <cstdlib>

#include "ryx_mem.h"
#include "ryx_status.h"

namespace ryxbm {

int64_t ReferenceBlockSize(const stStereoBMPara& p, int width, int height) {
  const int64_t n = p.numberOfDisparities, w = p.SADWindowSize;
  const int64_t rows = height + w + 2;
  // The factor w + 2 covers the cost ring (w bytes per row and disparity) and the 16-bit row sums
  // (2 more); the remainder holds the 32-bit window costs and the alignment gaps. A change to
  // ColumnSearch's layout must be carried over here.
  const int64_t search = rows * n * (w + 2) + 4 * (rows * (n + 1) + n) + 264;
  const int64_t prefilter = 2 * (4 * (static_cast<int64_t>(width) + p.preFilterSize) + 264);
  return std::max(search, prefilter);
}

int16_t ReferencePixelValue(const int32_t* cost, int n, int maxD, int uniquenessRatio, bool negate, uint8_t* conf) {
  *conf = 0;
  int32_t m;
  const int X = FirstMinimum(cost, n, &m);
  // Costs at or below T compete with the best one: m = 200 with a ratio of 15 gives T = 230, so a
  // cost of 230 outside X-1..X+1 rejects the pixel.
  const int64_t T = m + (static_cast<int64_t>(m) * uniquenessRatio) / 100;
  int second = -1;
  for (int i = 0; i < n; ++i) {
    if (i >= X - 1 && i <= X + 1) continue;
    if (cost[i] <= T) return kRyxInvalidDisparity;
    if (cost[i] != m && (second < 0 || cost[i] < cost[second])) second = i;
  }
  // The runner-up must lie two to four indices from X; one further away rejects the pixel even
  // when the best cost is unique.
  if (second < 0 || std::abs(second - X) >= 5) return kRyxInvalidDisparity;

  if (m == 0) {
    *conf = 255;
  } else {
    // Ten times the ratio of runner-up to best, rounded: 300 against 200 stores 15. The branch for
    // m = 0 avoids the division by zero.
    const double c = 10.0f * static_cast<float>(cost[second]) / static_cast<float>(m) + 0.5;
    *conf = c >= 255.0 ? 255 : static_cast<uint8_t>(c);
  }
  // At either end of the range the missing neighbour is replaced by the existing one, so p equals
  // q and the offset becomes 0.
  const int64_t p = X > 0 ? cost[X - 1] : cost[1];
  const int64_t q = X + 1 < n ? cost[X + 1] : cost[n - 2];
  const int64_t div = p + q - 2 * static_cast<int64_t>(m) + std::llabs(q - p);
  // div is twice the larger neighbour's excess over m, which keeps o within -128..128 (half a
  // pixel); it is 0 when both neighbours equal m. With p = 260, q = 220, m = 200 and A = 20: div =
  // 120, o = -85 and (5120 - 85 + 7) >> 3 = 630, or 19.7 pixels.
  const int64_t o = div ? ((q - p) * 256) / div : 0;
  const int64_t A = maxD - X;
  return static_cast<int16_t>(negate ? -((A * 256 + o + 7) >> 3) : ((A * 256 + 7) + o) >> 3);
}

}  // namespace ryxbm

namespace {

using ryxbm::Geometry;

inline uint8_t AbsDiff(uint8_t a, uint8_t b) { return static_cast<uint8_t>(a > b ? a - b : b - a); }

// Column-major search shared by the reference census search and the
// absolute-difference search: per window column the per-pixel costs of every
// row go into a ring of the last w columns, their row sums are kept per row,
// and a vertical running sum of those gives the window costs.
template <class CostFn>
void ColumnSearch(const Geometry& g, int uniquenessRatio, bool negate, const KImage& leftInput, const KImage& lp,
                  const KImage& rp, KImage& disparity, KImage* conf8U, uint8_t* buf, int y0, int y1,
                  CostFn costFn) {
  const int n = g.n, w = g.w, sw2 = g.sw2;
  const int rFirst = y0 - sw2;
  const int rows = y1 - y0 + 2 * sw2;
  const int64_t colCells = static_cast<int64_t>(rows) * n;
  uint8_t* ring = ryxbm::Align16(buf);
  // 16 bits hold a row sum: ryx_StereoBM limits w to 255, and 255 * 255 = 65025.
  uint16_t* hsum = reinterpret_cast<uint16_t*>(ryxbm::Align16(ring + colCells * w));
  int32_t* cost = reinterpret_cast<int32_t*>(hsum + colCells);
  // UpdateCostCells subtracts the cell it replaces, so ring and sums must start at zero for the
  // first w columns.
  std::memset(ring, 0, static_cast<size_t>(colCells * w));
  std::memset(hsum, 0, static_cast<size_t>(colCells) * sizeof(uint16_t));

  for (int y = y0; y < y1; ++y) ryxbm::FillBorderColumns(g, disparity, conf8U, y);
  for (int j = 0; j < g.cols; ++j) {
    // Slot j % w still holds column j - w, which drops out of the sums as column j enters.
    uint8_t* slot = ring + (j % w) * colCells;
    const int lc = ryxbm::LeftCol(g, j), rc = ryxbm::RightCol(g, j);
    for (int rr = 0; rr < rows; ++rr) {
      const int64_t r = rFirst + rr;
      ryxbm::UpdateCostCells(lp.data[0][r * lp.stride[0] + lc], rp.data[0] + r * rp.stride[0] + rc,
                             slot + static_cast<int64_t>(rr) * n, hsum + static_cast<int64_t>(rr) * n, n, costFn);
    }
    if (j < w - 1) continue;  // the first window is not complete yet

    const int x = j - w + 1;
    std::fill(cost, cost + n, 0);
    for (int rr = 0; rr < w; ++rr) {
      const uint16_t* hs = hsum + static_cast<int64_t>(rr) * n;
      for (int i = 0; i < n; ++i) cost[i] += hs[i];
    }
    for (int y = y0; y < y1; ++y) {
      // Runs before the intensity test, since a rejected pixel still has to move the cost on for
      // the row below. With y0 = 6 and sw2 = 6, row 7 adds sum row 13 and removes row 0.
      if (y > y0)
        ryxbm::censusSlideSums_C(cost, hsum + static_cast<int64_t>(y + sw2 - rFirst) * n,
                                 hsum + static_cast<int64_t>(y - sw2 - 1 - rFirst) * n, n);
      const int col = g.lofs + x;
      const uint8_t in = leftInput.data[0][static_cast<int64_t>(y) * leftInput.stride[0] + col];
      uint8_t conf = 0;
      const int16_t v = ryxbm::IntensityRejected(in)
                            ? kRyxInvalidDisparity
                            : ryxbm::ReferencePixelValue(cost, n, g.maxD, uniquenessRatio, negate, &conf);
      ryxbm::StoreS16(disparity.data[0] + static_cast<int64_t>(y) * disparity.stride[0], col, v);
      if (conf8U) conf8U->data[0][static_cast<int64_t>(y) * conf8U->stride[0] + col] = conf;
    }
  }
}

// The band clipped so that every window row lies inside the image; false when empty.
bool Band(const Geometry& g, ryxBMRect roi, int* y0, int* y1) {
  *y0 = std::max(roi.y0, g.sw2);
  *y1 = std::min(roi.y1, g.height - g.sw2);
  return *y0 < *y1;
}

}  // namespace

// dst must not share src's plane, because source rows above y are read again after their output is
// written. Arguments out of range return with dst unchanged.
void normResponsePrefilter(const KImage& src, KImage& dst, int preFilterSize, int preFilterCap, uint8_t* scratch) {
  const int s = preFilterSize, cap = preFilterCap;
  if (!src.data[0] || !dst.data[0] || !scratch) return;
  if (s < 5 || s > 255 || s % 2 == 0 || cap < 1 || cap > 63) return;
  const int W = src.width, H = src.height, h = s / 2;
  if (W < 2 || H < 1) return;

  constexpr int kOfs = 1280, kTab = 2816;
  uint8_t tab[kTab];
  for (int t = 0; t < kTab; ++t) {
    const int v = t - kOfs;
    tab[t] = static_cast<uint8_t>(v < -cap ? 0 : v > cap ? 2 * cap : v + cap);
  }
  // Window 9 gives g = 81 / 8 = 10, f = 1034 / 20 = 51 and then g = 510. The local term weighs 8 *
  // 510 = 4080 and the window term 81 * 51 = 4131 before the shift by 10.
  int g = s * s / 8;
  const int f = g ? (1024 + g) / (2 * g) : 0;
  g *= f;
  auto out = [&](int val) { return tab[std::min(std::max(val + kOfs, 0), kTab - 1)]; };

  const int64_t ss = src.stride[0];
  const uint8_t* sp = src.data[0];
  uintptr_t base = (reinterpret_cast<uintptr_t>(scratch) + 3) & ~static_cast<uintptr_t>(3);
  int* vsum = reinterpret_cast<int*>(base) + h + 1;  // h + 1 guards on each side

  // Row 0 enters h + 2 times because step y = 0 below removes it once. For h = 4 that leaves five
  // copies of row 0 plus rows 1..4, the nine rows of a window whose top row is repeated.
  for (int x = 0; x < W; ++x) vsum[x] = static_cast<uint16_t>(sp[x] * (h + 2));
  for (int y = 1; y < h; ++y) {
    const uint8_t* row = sp + std::min(y, H - 1) * ss;
    for (int x = 0; x < W; ++x) vsum[x] = static_cast<uint16_t>(vsum[x] + row[x]);
  }
  for (int y = 0; y < H; ++y) {
    const uint8_t* top = sp + std::max(y - h - 1, 0) * ss;
    const uint8_t* bottom = sp + std::min(y + h, H - 1) * ss;
    const uint8_t* prev = sp + std::max(y - 1, 0) * ss;
    const uint8_t* curr = sp + y * ss;
    const uint8_t* next = sp + std::min(y + 1, H - 1) * ss;
    uint8_t* dp = dst.data[0] + static_cast<int64_t>(y) * dst.stride[0];
    for (int x = 0; x < W; ++x) vsum[x] = static_cast<uint16_t>(vsum[x] + bottom[x] - top[x]);
    // The guards repeat the outermost column sums, so the running sum can pass the image border
    // without a test. They follow vsum and need renewing in each row.
    for (int x = 0; x <= h; ++x) {
      vsum[-x - 1] = vsum[0];
      vsum[W + x] = vsum[W - 1];
    }
    int sum = vsum[0] * (h + 1);
    for (int x = 1; x <= h; ++x) sum += vsum[x];
    dp[0] = out(((curr[0] * 5 + curr[1] + prev[0] + next[0]) * g - sum * f) >> 10);
    int x = 1;
    for (; x < W - 1; ++x) {
      sum += vsum[x + h] - vsum[x - h - 1];
      dp[x] = out(((curr[x] * 4 + curr[x - 1] + curr[x + 1] + prev[x] + next[x]) * g - sum * f) >> 10);
    }
    sum += vsum[x + h] - vsum[x - h - 1];
    dp[x] = out(((curr[x] * 5 + curr[x - 1] + prev[x] + next[x]) * g - sum * f) >> 10);
  }
}

void censusBlockSearchRef(const stStereoBMPara& params, const KImage& leftInput, const KImage& leftPre,
                          const KImage& rightPre, KImage& disparity, KImage* conf8U, uint8_t* buf, ryxBMRect roi) {
  Geometry g;
  int y0, y1;
  if (!ryxbm::MakeGeometry(params, leftPre.width, leftPre.height, &g) || !Band(g, roi, &y0, &y1)) return;
  ColumnSearch(g, params.uniquenessRatio, true, leftInput, leftPre, rightPre, disparity, conf8U, buf, y0, y1,
               ryxbm::HammingByte);
  ryxbm::FillOutsideBand(disparity, conf8U, y0, y1);
}

void sadBlockSearch(const stStereoBMPara& params, const KImage& leftInput, const KImage& leftPre,
                    const KImage& rightPre, KImage& disparity, KImage* conf8U, uint8_t* buf, ryxBMRect roi) {
  Geometry g;
  int y0, y1;
  if (!ryxbm::MakeGeometry(params, leftPre.width, leftPre.height, &g) || !Band(g, roi, &y0, &y1)) return;
  ColumnSearch(g, params.uniquenessRatio, false, leftInput, leftPre, rightPre, disparity, conf8U, buf, y0, y1,
               AbsDiff);
}

int ryx_StereoBM(stStereoBMPara& params, KImage* left, KImage* right, KImage* disparity, KImage* conf8U) {
  if (!ryxbm::InputPairValid(left, right)) return kRyxBadArgument;
  const int width = left->width, height = left->height;
  if (params.preFilterType != 0 && params.preFilterType != 1) return kRyxBadArgument;
  const int ps = params.preFilterSize, sw = params.SADWindowSize;
  if (ps < 5 || ps > 255 || ps % 2 == 0 || params.preFilterCap < 1 || params.preFilterCap > 63) return kRyxBadArgument;
  // A window smaller than the height leaves Band at least one row, sw2 .. height-sw2-1.
  if (sw < 1 || sw > 255 || sw % 2 == 0 || sw >= width || sw >= height) return kRyxBadArgument;
  if (params.numberOfDisparities <= 0 || params.numberOfDisparities % 16 != 0) return kRyxBadArgument;
  if (params.textureThreshold < 0 || params.uniquenessRatio < 0) return kRyxBadArgument;
  if (!ryxbm::OutputValid(disparity, RYX_S16, width, height) || !ryxbm::OutputValid(conf8U, RYX_GRAY, width, height))
    return kRyxBadArgument;
  Geometry g;
  if (!ryxbm::MakeGeometry(params, width, height, &g)) return kRyxBadArgument;

  // The census transform leaves the outer ring unwritten; zero it so that
  // the windows that read it give the same result on every call.
  KImage lp = ryxImageCreate(width, height, RYX_GRAY);
  KImage rp = ryxImageCreate(width, height, RYX_GRAY);
  const int64_t blockSize = ryxbm::ReferenceBlockSize(params, width, height);
  uint8_t* block = nullptr;
  // A need above INT_MAX is not tried: block stays null and leaves by the same path as a failed
  // allocation.
  if (blockSize <= INT_MAX)
    block = ryxAllocThroughSeam(
        [blockSize] { return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(blockSize))); });
  if (!lp.data[0] || !rp.data[0] || !block) {
    if (lp.data[0]) ryxImageFree(&lp);
    if (rp.data[0]) ryxImageFree(&rp);
    std::free(block);
    return kRyxNoMemory;
  }
  std::memset(lp.data[0], 0, static_cast<size_t>(lp.stride[0]) * height);
  std::memset(rp.data[0], 0, static_cast<size_t>(rp.stride[0]) * height);

  prefilterStereoPair(params, *left, *right, lp, rp, block);
  const ryxBMRect whole{0, 0, width, height};
  const ryxBMRect roi = validDisparityRect(whole, whole, params.minDisparity, params.SADWindowSize);
  if (params.preFilterType == 1) {
    censusBlockSearchRef(params, *left, lp, rp, *disparity, conf8U, block, roi);
  } else {
    sadBlockSearch(params, *left, lp, rp, *disparity, conf8U, block, roi);
    ryxbm::FillOutsideBand(*disparity, conf8U, roi.y0, roi.y1);
  }
  ryxImageFree(&lp);
  ryxImageFree(&rp);
  std::free(block);
  return kRyxOk;
}
