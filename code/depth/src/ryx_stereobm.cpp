/*
 * Finds the horizontal shift at which small windows of a rectified pair agree best and stores it
 * as a 16-bit disparity. ryx_StereoBM_opt checks the settings, prepares the filtered images and
 * work buffer that params keeps between calls, filters both inputs and starts the search. Filter
 * type 1 compares 3x3 census codes by their differing bits; type 0 goes to the SAD search. The
 * census search lives on running sums: a new row updates the column sums, and a step to the right
 * adds one column and drops another. Its kernels come as scalar and NEON twins, so a change to one
 * needs the same change in the other.
 */
#include "ryx_stereobm.h"

#include <climits>
#include <cstdlib>

#include "ryx_log.h"
#include "ryx_saturate.h"
#include "ryx_status.h"
#include "ryx_stereobm_ref.h"

namespace ryxbm {

// Works out which left columns can be matched over the full disparity range. Width 420,
// minDisparity -29 and 32 disparities give maxD = 2, lofs = 2, rofs = 0 and width1 = min(389, 418)
// = 389. The tests that return false also guarantee width1 >= 1, and they leave g unwritten.
bool MakeGeometry(const stStereoBMPara& p, int width, int height, Geometry* g) {
  // 64-bit, so that extreme settings cannot overflow before they are refused.
  const int64_t maxD = static_cast<int64_t>(p.minDisparity) + p.numberOfDisparities - 1;
  const int64_t lofs = std::max<int64_t>(maxD, 0);
  // lofs and rofs take the positive and the negative part of maxD, so at least one of them is 0.
  const int64_t rofs = -std::min<int64_t>(maxD, 0);
  if (lofs >= width || rofs >= width || width - rofs < p.numberOfDisparities) return false;
  g->width = width;
  g->height = height;
  g->n = p.numberOfDisparities;
  g->w = p.SADWindowSize;
  g->sw2 = p.SADWindowSize / 2;
  g->maxD = static_cast<int>(maxD);
  g->lofs = static_cast<int>(lofs);
  g->rofs = static_cast<int>(rofs);
  // A positive minimum disparity would push the last matched columns past
  // the right edge; they are not matched.
  g->width1 = std::min(width - g->rofs - g->n + 1, width - g->lofs);
  // The windows of the first and last matched pixels reach sw2 columns further out: with a window
  // of 9, 389 matched columns need 397 cost columns.
  g->cols = g->width1 + 2 * g->sw2;
  return true;
}

bool InputPairValid(const KImage* left, const KImage* right) {
  if (!left || !right || !left->data[0] || !right->data[0]) return false;
  // With size and format equal, later code can take the left image's width and height for both.
  if (left->width != right->width || left->height != right->height || left->format != right->format) return false;
  return left->width > 0 && left->height > 0 && left->stride[0] >= left->width && right->stride[0] >= right->width;
}

// The row length is formed in 64 bits, so a large width cannot overflow before it is compared with
// the stride.
bool OutputValid(const KImage* im, uint32_t format, int width, int height) {
  return im && im->data[0] && im->format == format && im->width == width && im->height == height &&
         im->stride[0] >= static_cast<int64_t>(width) * ryxImageBpp(format);
}

void FillOutsideBand(KImage& disparity, KImage* conf8U, int y0, int y1) {
  for (int y = 0; y < disparity.height; ++y) {
    if (y > y0 && y < y1) continue;
    uint8_t* row = disparity.data[0] + static_cast<int64_t>(y) * disparity.stride[0];
    for (int x = 0; x < disparity.width; ++x) StoreS16(row, x, kRyxInvalidDisparity);
    if (conf8U) std::memset(conf8U->data[0] + static_cast<int64_t>(y) * conf8U->stride[0], 0, conf8U->width);
  }
}

void FillBorderColumns(const Geometry& g, KImage& disparity, KImage* conf8U, int y) {
  uint8_t* row = disparity.data[0] + static_cast<int64_t>(y) * disparity.stride[0];
  uint8_t* crow = conf8U ? conf8U->data[0] + static_cast<int64_t>(y) * conf8U->stride[0] : nullptr;
  for (int x = 0; x < g.width; ++x) {
    // With lofs = 2 and width1 = 389, columns 0, 1 and 391 onward get the invalid value.
    if (x >= g.lofs && x < g.lofs + g.width1) continue;
    StoreS16(row, x, kRyxInvalidDisparity);
    if (crow) crow[x] = 0;
  }
}

float UniquenessFactor(int uniquenessRatio) { return static_cast<float>(1.0 + uniquenessRatio * 0.01); }

// A ratio of 25 gives factor 1.25, and a best cost of 90 then gives 112.5, truncated to 112: a
// distant rival at 112 makes the pixel ambiguous, one at 113 does not.
int32_t UniquenessThreshold(int32_t m, float factor) {
  const float t = static_cast<float>(m) * factor;
  // A huge ratio would overflow the conversion; every cost is then within it.
  return t >= 2147483648.0f ? INT32_MAX : static_cast<int32_t>(t);
}

// The filter and the search use the buffer one after the other, so the largest need counts, not
// the sum. For 420 x 236, window 9 and 32 disparities, K is 32 x 15 + 4 = 484, byRows is 431 x 484
// + 528 = 209132 and byCols is 119940.
int64_t CensusBufferNeed(const stStereoBMPara& p, int width, int height) {
  const int64_t n = p.numberOfDisparities, w = p.SADWindowSize;
  const int64_t K = n * (w + 6) + 4;
  const int64_t byRows = (w + width + 2) * K + 8 * n + 272;
  const int64_t byCols = (w + height + 2) * K + 4 * n + 264;
  // Two equal halves, one per image. prefilterStereoPair uses the same half size as its offset, so
  // the two formulas must change together.
  const int64_t prefilter = 2 * (4 * (static_cast<int64_t>(width) + p.preFilterSize) + 264);
  return std::max(byRows, std::max(byCols, prefilter));
}

int16_t CensusPixelValue(const int32_t* cost, int n, int maxD, float factor) {
  const int X = RYX_TWIN(censusBestIndex)(cost, n, factor);
  if (X <= 0) return kRyxInvalidDisparity;  // ambiguous, or the search's first index
  // The last index has no right neighbour, so cost[n - 2] is used, which is then the same element
  // as cost[X - 1] and gives equal sides. X = 0 has been turned away above, which keeps cost[X -
  // 1] in range.
  return CensusSubPixel(cost[X - 1], X + 1 < n ? cost[X + 1] : cost[n - 2], X, maxD);
}

// The caller supplies m because the sliding step already finds it. It must be the minimum of these
// very costs, or the index search finds no match for it.
int16_t CensusPixelValue16(const int16_t* cost, const int16_t* index, int n, int maxD, int16_t m, float factor) {
  // Every cost is below INT16_MAX, so clamping the threshold there keeps
  // exactly the costs at or below it.
  const int16_t T = ryxSatToI16(UniquenessThreshold(m, factor));
  const int X = RYX_TWIN(censusBestIndex16)(cost, index, n, m, T);
  if (X <= 0) return kRyxInvalidDisparity;
  return CensusSubPixel(cost[X - 1], X + 1 < n ? cost[X + 1] : cost[n - 2], X, maxD);
}

namespace {

// X, or -1 when `within` (the count of costs at or below T) holds more than
// the ones at X-1, X and X+1.
inline int UniqueOrNone(const int16_t* cost, int n, int X, int16_t T, int within) {
  // The bounds keep k inside the array when X is at an end. For costs 9 4 5 9 and T = 5, within is
  // 2 and both belong to X = 1 and its neighbour, so 1 is returned; another 5 at index 4 would
  // leave one over and give -1.
  for (int k = std::max(X - 1, 0); k <= std::min(X + 1, n - 1); ++k) within -= cost[k] <= T;
  return within ? -1 : X;
}

}  // namespace

void census3x3_C(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height) {
  // The outermost rows and columns lack a full neighbourhood and are left unwritten. An image less
  // than 3 pixels wide or high writes nothing.
  for (int y = 1; y + 1 < height; ++y) {
    const uint8_t* up = src + static_cast<int64_t>(y - 1) * srcStride;
    const uint8_t* mid = up + srcStride;
    const uint8_t* down = mid + srcStride;
    uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
    for (int x = 1; x + 1 < width; ++x) out[x] = CensusByte(up, mid, down, x);
  }
}

void censusCostRow_C(const Geometry& g, const uint8_t* leftRow, const uint8_t* rightRow, uint8_t* ring,
                     uint16_t* vsum) {
  const int n = g.n;
  // Column j owns n cells in the ring row and n sums in vsum. Each new bit difference replaces the
  // one stored in the ring, and the sum changes by the gap between them.
  for (int j = 0; j < g.cols; ++j) {
    UpdateCostCells(leftRow[LeftCol(g, j)], rightRow + RightCol(g, j), ring + static_cast<int64_t>(j) * n,
                    vsum + static_cast<int64_t>(j) * n, n, HammingByte);
  }
}

void censusSlideSums_C(int32_t* cost, const uint16_t* add, const uint16_t* sub, int n) {
  // Both terms are widened to signed first, as a shrinking column sum gives a negative step.
  for (int i = 0; i < n; ++i) cost[i] += static_cast<int32_t>(add[i]) - static_cast<int32_t>(sub[i]);
}

int censusBestIndex_C(const int32_t* cost, int n, float factor) {
  int32_t m;
  const int X = FirstMinimum(cost, n, &m);
  const int32_t T = UniquenessThreshold(m, factor);
  for (int i = 0; i < n; ++i) {
    // The direct neighbours may cost as little as the minimum, since they belong to the same
    // valley; any other index at or below T makes the match ambiguous.
    if ((i < X - 1 || i > X + 1) && cost[i] <= T) return -1;
  }
  return X;
}

int16_t censusSlideMin16_C(int16_t* cost, const uint16_t* add, const uint16_t* sub, int n) {
  int16_t* __restrict c = cost;
  int16_t m = INT16_MAX;
  for (int i = 0; i < n; ++i) {
    // The arithmetic runs in int, so a partial result beyond 16 bits does no harm; only the final
    // cost has to fit.
    const int16_t v = static_cast<int16_t>(c[i] + add[i] - sub[i]);
    c[i] = v;
    m = v < m ? v : m;
  }
  return m;
}

int censusBestIndex16_C(const int16_t* cost, const int16_t* index, int n, int16_t m, int16_t T) {
  // Two plain loops, each a single reduction, so that both vectorise.
  int16_t first = INT16_MAX;
  for (int i = 0; i < n; ++i) {
    // Entries above the minimum turn into INT16_MAX and the others keep their index, so the
    // smallest v is the first index that holds m. Costs 7 3 3 give 32767, 1, 2 and so index 1.
    const int16_t v = static_cast<int16_t>(index[i] | (cost[i] == m ? 0 : INT16_MAX));
    first = v < first ? v : first;
  }
  int16_t within = 0;
  for (int i = 0; i < n; ++i) within = static_cast<int16_t>(within + (cost[i] <= T));
  return UniqueOrNone(cost, n, first, T, within);
}

#if defined(RYX_NEON)

void census3x3_NEON(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height) {
  // Fewer than 10 columns means fewer than 8 inner ones, too few for one vector step.
  if (width < 10) {
    census3x3_C(src, srcStride, dst, dstStride, width, height);
    return;
  }
  // A neighbour darker than the centre sets one bit, row by row from upper left (0x80) to lower
  // right (0x01). The scalar twin finishes the same rows, so both must use the same bit order.
  const uint8x16_t b7 = vdupq_n_u8(0x80), b6 = vdupq_n_u8(0x40), b5 = vdupq_n_u8(0x20), b4 = vdupq_n_u8(0x10);
  const uint8x16_t b3 = vdupq_n_u8(0x08), b2 = vdupq_n_u8(0x04), b1 = vdupq_n_u8(0x02), b0 = vdupq_n_u8(0x01);
  // Inner columns 1 .. width-2: 16 at a time, then 8, the rest by the scalar twin.
  const int inner = width - 2;
  // Width 420 has 418 inner columns: 416 go in sixteens, so x16 is 417, and the remaining 2 are
  // too few for a step of 8, so xEnd stays 417 and the scalar code does columns 417 and 418.
  const int x16 = 1 + ryxVecEnd<16>(inner);
  const int xEnd = x16 + ryxVecEnd<8>(inner - (x16 - 1));
  for (int y = 1; y + 1 < height; ++y) {
    const uint8_t* up = src + static_cast<int64_t>(y - 1) * srcStride;
    const uint8_t* mid = up + srcStride;
    const uint8_t* down = mid + srcStride;
    uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
    int x = 1;
    for (; x < x16; x += 16) {
      // The furthest load, at x + 1, ends at column x + 16, which is at most width - 1 within x16.
      const uint8x16_t c = vld1q_u8(mid + x);
      uint8x16_t r = vandq_u8(vcltq_u8(vld1q_u8(up + x - 1), c), b7);
      r = vorrq_u8(r, vandq_u8(vcltq_u8(vld1q_u8(up + x), c), b6));
      r = vorrq_u8(r, vandq_u8(vcltq_u8(vld1q_u8(up + x + 1), c), b5));
      r = vorrq_u8(r, vandq_u8(vcltq_u8(vld1q_u8(mid + x - 1), c), b4));
      r = vorrq_u8(r, vandq_u8(vcltq_u8(vld1q_u8(mid + x + 1), c), b3));
      r = vorrq_u8(r, vandq_u8(vcltq_u8(vld1q_u8(down + x - 1), c), b2));
      r = vorrq_u8(r, vandq_u8(vcltq_u8(vld1q_u8(down + x), c), b1));
      r = vorrq_u8(r, vandq_u8(vcltq_u8(vld1q_u8(down + x + 1), c), b0));
      vst1q_u8(out + x, r);
    }
    for (; x < xEnd; x += 8) {
      const uint8x8_t c = vld1_u8(mid + x);
      uint8x8_t r = vand_u8(vclt_u8(vld1_u8(up + x - 1), c), vget_low_u8(b7));
      r = vorr_u8(r, vand_u8(vclt_u8(vld1_u8(up + x), c), vget_low_u8(b6)));
      r = vorr_u8(r, vand_u8(vclt_u8(vld1_u8(up + x + 1), c), vget_low_u8(b5)));
      r = vorr_u8(r, vand_u8(vclt_u8(vld1_u8(mid + x - 1), c), vget_low_u8(b4)));
      r = vorr_u8(r, vand_u8(vclt_u8(vld1_u8(mid + x + 1), c), vget_low_u8(b3)));
      r = vorr_u8(r, vand_u8(vclt_u8(vld1_u8(down + x - 1), c), vget_low_u8(b2)));
      r = vorr_u8(r, vand_u8(vclt_u8(vld1_u8(down + x), c), vget_low_u8(b1)));
      r = vorr_u8(r, vand_u8(vclt_u8(vld1_u8(down + x + 1), c), vget_low_u8(b0)));
      vst1_u8(out + x, r);
    }
  }
  // Columns xEnd .. width-2 are the inner columns of the image that starts
  // one column before xEnd.
  census3x3_C(src + (xEnd - 1), srcStride, dst + (xEnd - 1), dstStride, width - (xEnd - 1), height);
}

void censusCostRow_NEON(const Geometry& g, const uint8_t* leftRow, const uint8_t* rightRow, uint8_t* ring,
                        uint16_t* vsum) {
  const int n = g.n;  // a multiple of 8
  const int n16 = ryxVecEnd<16>(n);
  for (int j = 0; j < g.cols; ++j) {
    const uint8_t a = leftRow[LeftCol(g, j)];
    const uint8_t* r = rightRow + RightCol(g, j);
    uint8_t* cell = ring + static_cast<int64_t>(j) * n;
    uint16_t* vs = vsum + static_cast<int64_t>(j) * n;
    const uint8x16_t a16 = vdupq_n_u8(a);
    int i = 0;
    for (; i < n16; i += 16) {
      // XOR leaves a 1 for each census bit that differs and vcnt counts them, so each candidate
      // costs 0 to 8.
      const uint8x16_t c = vcntq_u8(veorq_u8(a16, vld1q_u8(r + i)));
      const uint8x16_t old = vld1q_u8(cell + i);
      vst1q_u8(cell + i, c);
      // Each sum takes in the new cost and gives up the old one in the same pass. With the widest
      // window of 255 rows it settles at no more than 8 x 255 = 2040, far inside 16 bits.
      vst1q_u16(vs + i, vsubw_u8(vaddw_u8(vld1q_u16(vs + i), vget_low_u8(c)), vget_low_u8(old)));
      vst1q_u16(vs + i + 8, vsubw_high_u8(vaddw_high_u8(vld1q_u16(vs + i + 8), c), old));
    }
    if (i < n) {  // the last 8
      const uint8x8_t c = vcnt_u8(veor_u8(vget_low_u8(a16), vld1_u8(r + i)));
      const uint8x8_t old = vld1_u8(cell + i);
      vst1_u8(cell + i, c);
      vst1q_u16(vs + i, vsubw_u8(vaddw_u8(vld1q_u16(vs + i), c), old));
    }
  }
}

void censusSlideSums_NEON(int32_t* cost, const uint16_t* add, const uint16_t* sub, int n) {
  for (int i = 0; i < n; i += 8) {
    const uint16x8_t a = vld1q_u16(add + i), s = vld1q_u16(sub + i);
    // The unsigned subtraction wraps when a sum shrinks, and read as signed it is the right step:
    // 3 - 5 becomes 0xFFFFFFFE, which is -2.
    const int32x4_t dlo = vreinterpretq_s32_u32(vsubl_u16(vget_low_u16(a), vget_low_u16(s)));
    const int32x4_t dhi = vreinterpretq_s32_u32(vsubl_high_u16(a, s));
    vst1q_s32(cost + i, vaddq_s32(vld1q_s32(cost + i), dlo));
    vst1q_s32(cost + i + 4, vaddq_s32(vld1q_s32(cost + i + 4), dhi));
  }
}

int censusBestIndex_NEON(const int32_t* cost, int n, float factor) {
  // Reads eight costs before any loop test, so n must be at least 8.
  int32x4_t vmin = vminq_s32(vld1q_s32(cost), vld1q_s32(cost + 4));
  for (int i = 8; i < n; i += 8) vmin = vminq_s32(vmin, vminq_s32(vld1q_s32(cost + i), vld1q_s32(cost + i + 4)));
  const int32_t m = vminvq_s32(vmin);
  const int32x4_t vm = vdupq_n_s32(m);
  int X = 0;
  for (int i = 0; i < n; i += 8) {
    // The first group of eight that holds m is then walked one by one, so ties go to the lowest
    // index.
    const uint32x4_t eq = vorrq_u32(vceqq_s32(vld1q_s32(cost + i), vm), vceqq_s32(vld1q_s32(cost + i + 4), vm));
    if (vmaxvq_u32(eq)) {
      X = i;
      while (cost[X] != m) ++X;
      break;
    }
  }
  const int32_t T = UniquenessThreshold(m, factor);
  const int32x4_t vt = vdupq_n_s32(T);
  uint32x4_t count = vdupq_n_u32(0);
  for (int i = 0; i < n; i += 8) {
    // A true comparison is all ones, that is -1, so subtracting it counts one cost at or below T.
    count = vsubq_u32(count, vcleq_s32(vld1q_s32(cost + i), vt));
    count = vsubq_u32(count, vcleq_s32(vld1q_s32(cost + i + 4), vt));
  }
  uint32_t within = vaddvq_u32(count);
  // The 32-bit form of UniqueOrNone: whatever remains after X and its neighbours is a distant
  // rival.
  for (int k = std::max(X - 1, 0); k <= std::min(X + 1, n - 1); ++k) within -= cost[k] <= T;
  return within ? -1 : X;
}

int16_t censusSlideMin16_NEON(int16_t* cost, const uint16_t* add, const uint16_t* sub, int n) {
  int16x8_t m = vdupq_n_s16(INT16_MAX);
  for (int i = 0; i < n; i += 8) {
    // Wraparound in the difference cancels in the addition, provided the new cost itself fits 16
    // bits.
    const int16x8_t d = vreinterpretq_s16_u16(vsubq_u16(vld1q_u16(add + i), vld1q_u16(sub + i)));
    const int16x8_t c = vaddq_s16(vld1q_s16(cost + i), d);
    vst1q_s16(cost + i, c);
    m = vminq_s16(m, c);
  }
  return vminvq_s16(m);
}

int censusBestIndex16_NEON(const int16_t* cost, const int16_t* index, int n, int16_t m, int16_t T) {
  const int16x8_t vm = vdupq_n_s16(m), vt = vdupq_n_s16(T), none = vdupq_n_s16(INT16_MAX);
  int16x8_t first = none;
  uint16x8_t within = vdupq_n_u16(0);
  for (int i = 0; i < n; i += 8) {
    const int16x8_t c = vld1q_s16(cost + i);
    // Lanes equal to m keep their index and the rest become INT16_MAX, the same selection as the
    // scalar twin's mask.
    first = vminq_s16(first, vbslq_s16(vceqq_s16(c, vm), vld1q_s16(index + i), none));
    within = vsubq_u16(within, vcleq_s16(c, vt));
  }
  return UniqueOrNone(cost, n, vminvq_s16(first), T, static_cast<int>(vaddlvq_u16(within)));
}

#endif  // RYX_NEON

}  // namespace ryxbm

namespace {

using ryxbm::Geometry;

// Row-major live census search; the work buffer holds the ring of per-pixel
// costs of the last w rows, their column sums and the costs of one pixel.
void CensusRows(const Geometry& g, const stStereoBMPara& params, const KImage& leftInput, const KImage& lp,
                const KImage& rp, KImage& disparity, uint8_t* buf, int y0, int y1, bool everyOtherRow) {
  const int n = g.n, w = g.w, sw2 = g.sw2;
  const int64_t rowCells = static_cast<int64_t>(g.cols) * n;
  // The buffer holds w rows of cols x n byte costs, then cols x n 16-bit column sums, then the
  // costs of one pixel. CensusBufferNeed has to cover all three and the alignment gaps.
  uint8_t* ring = ryxbm::Align16(buf);
  uint16_t* vsum = reinterpret_cast<uint16_t*>(ryxbm::Align16(ring + rowCells * w));
  // The costs of one pixel: 32-bit for wide windows, else 16-bit with the
  // indices 0 .. n-1 beside them.
  int32_t* cost = reinterpret_cast<int32_t*>(vsum + rowCells);
  int16_t* cost16 = reinterpret_cast<int16_t*>(cost);
  // n 16-bit costs and n 16-bit indices take the same 4n bytes as n 32-bit costs, so either mode
  // fits the same space.
  int16_t* index = cost16 + n;
  // A window cost can reach 8 x w x w: 648 for a window of 9, but 33800 for one of 65, which 16
  // signed bits cannot hold.
  const bool narrow = ryxbm::CensusFitsInt16(w, n);
  // The first w rows replace these zeros and so subtract nothing; values left from an earlier call
  // would spoil every sum after them.
  std::memset(ring, 0, static_cast<size_t>(rowCells * w));
  std::memset(vsum, 0, static_cast<size_t>(rowCells) * sizeof(uint16_t));
  if (narrow)
    for (int i = 0; i < n; ++i) index[i] = static_cast<int16_t>(i);
  const float factor = ryxbm::UniquenessFactor(params.uniquenessRatio);

  // The windows reach sw2 rows beyond the band on both sides; the caller has clipped the band so
  // that these rows exist.
  const int rFirst = y0 - sw2, rLast = y1 - 1 + sw2;
  for (int r = rFirst; r <= rLast; ++r) {
    const uint8_t* lrow = lp.data[0] + static_cast<int64_t>(r) * lp.stride[0];
    const uint8_t* rrow = rp.data[0] + static_cast<int64_t>(r) * rp.stride[0];
    // The slot being overwritten holds the row that leaves the window: with w = 9 the tenth row
    // reuses slot 0 and takes the first row out of the sums. This has to run for each row, even
    // one whose output is copied, or the sums drift.
    ryxbm::RYX_TWIN(censusCostRow)(g, lrow, rrow, ring + ((r - rFirst) % w) * rowCells, vsum);
    if (r < y0 + sw2) continue;  // the first window is not complete yet

    const int y = r - sw2;
    ryxbm::FillBorderColumns(g, disparity, nullptr, y);
    uint8_t* out = disparity.data[0] + static_cast<int64_t>(y) * disparity.stride[0];
    // Counting from y0 makes the band's first row a matched one, so the row above a copied row is
    // always freshly computed.
    if (everyOtherRow && ((y - y0) & 1)) {
      std::memcpy(out + 2 * g.lofs, out - disparity.stride[0] + 2 * g.lofs, 2 * static_cast<size_t>(g.width1));
      continue;
    }
    // The rejection test reads the unfiltered left pixel, not its census code.
    const uint8_t* in = leftInput.data[0] + static_cast<int64_t>(y) * leftInput.stride[0] + g.lofs;
    if (narrow) {
      // The row's first pixel is summed in full from the first w columns; the pixels after it only
      // slide.
      std::fill(cost16, cost16 + n, int16_t{0});
      for (int j = 0; j < w; ++j) {
        const uint16_t* vs = vsum + static_cast<int64_t>(j) * n;
        for (int i = 0; i < n; ++i) cost16[i] = static_cast<int16_t>(cost16[i] + vs[i]);
      }
      int16_t m = *std::min_element(cost16, cost16 + n);
      for (int x = 0; x < g.width1; ++x) {
        // A step to x adds column x + w - 1 and drops column x - 1. At the last pixel the added
        // column is width1 + w - 2, which equals cols - 1 because w is odd. The slide also runs
        // for rejected pixels, since the next pixel builds on it.
        if (x > 0)
          m = ryxbm::RYX_TWIN(censusSlideMin16)(cost16, vsum + (x + w - 1) * static_cast<int64_t>(n),
                                                vsum + (x - 1) * static_cast<int64_t>(n), n);
        const int16_t v = ryxbm::IntensityRejected(in[x])
                              ? kRyxInvalidDisparity
                              : ryxbm::CensusPixelValue16(cost16, index, n, g.maxD, m, factor);
        ryxbm::StoreS16(out, g.lofs + x, v);
      }
      continue;
    }
    // The same walk for wide windows with 32-bit costs; here the minimum is searched afresh for
    // each pixel that is not rejected.
    std::fill(cost, cost + n, 0);
    for (int j = 0; j < w; ++j) {
      const uint16_t* vs = vsum + static_cast<int64_t>(j) * n;
      for (int i = 0; i < n; ++i) cost[i] += vs[i];
    }
    for (int x = 0; x < g.width1; ++x) {
      if (x > 0)
        ryxbm::RYX_TWIN(censusSlideSums)(cost, vsum + (x + w - 1) * static_cast<int64_t>(n),
                                         vsum + (x - 1) * static_cast<int64_t>(n), n);
      const int16_t v =
          ryxbm::IntensityRejected(in[x]) ? kRyxInvalidDisparity : ryxbm::CensusPixelValue(cost, n, g.maxD, factor);
      ryxbm::StoreS16(out, g.lofs + x, v);
    }
  }
}

// Creates a missing prefiltered image, or one whose size no longer matches
// the input. The census transform leaves the outer ring unwritten, so the
// image starts zeroed to keep that ring (and the output) deterministic.
void EnsurePrefiltered(StruMemPool* pool, KImage& im, int width, int height) {
  // The free has to leave data[0] null, because the next line returns while it is still set.
  if (im.data[0] && (im.width != width || im.height != height)) ryxImageFreeToPool(pool, &im);
  if (im.data[0]) return;
  im = ryxImageCreateFromPool(pool, width, height, RYX_GRAY, 0, 0, nullptr);
  if (im.data[0]) std::memset(im.data[0], 0, static_cast<size_t>(im.stride[0]) * static_cast<size_t>(height));
}

}  // namespace

// Adds neighbouring bit counts in fields that double in width at each step: 0xF0 becomes 0xA0,
// then 0x40, then 4. The unsigned copy keeps the shifts from dragging in sign bits, so -1 counts
// as 32.
int ryx_popcnt_u32(int value) {
  uint32_t v = static_cast<uint32_t>(value);
  v = (v & 0x55555555u) + ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v & 0x0F0F0F0Fu) + ((v >> 4) & 0x0F0F0F0Fu);
  v = (v & 0x00FF00FFu) + ((v >> 8) & 0x00FF00FFu);
  v = (v & 0x0000FFFFu) + (v >> 16);
  return static_cast<int>(v);
}

void census3x3(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height) {
  if (!src || !dst) return;
  ryxbm::RYX_TWIN(census3x3)(src, srcStride, dst, dstStride, width, height);
}

void prefilterStereoPair(const stStereoBMPara& params, const KImage& left, const KImage& right, KImage& outLeft,
                         KImage& outRight, uint8_t* buf) {
  if (params.preFilterType == 1) {
    census3x3(left.data[0], left.stride[0], outLeft.data[0], outLeft.stride[0], left.width, left.height);
    census3x3(right.data[0], right.stride[0], outRight.data[0], outRight.stride[0], right.width, right.height);
  } else if (params.preFilterType == 0) {
    const int64_t rightScratch = 4 * (static_cast<int64_t>(left.width) + params.preFilterSize) + 264;
    normResponsePrefilter(left, outLeft, params.preFilterSize, params.preFilterCap, buf);
    // The right image gets its own half of the scratch space, starting where the left one's ends.
    normResponsePrefilter(right, outRight, params.preFilterSize, params.preFilterCap, buf + rightScratch);
  }
}

// For a 420 x 236 image, minDisparity -29 and window 9, sw2 is 4, so x0 = max(4, 4 + 29 - 1) = 32,
// y0 = 4, x1 = 416 and y1 = 232. The terms are 64-bit and saturated at the end, so extreme
// rectangles clamp instead of wrapping.
ryxBMRect validDisparityRect(ryxBMRect r1, ryxBMRect r2, int minDisparity, int SADWindowSize) {
  const int64_t sw2 = SADWindowSize / 2;
  const int64_t x0 = std::max<int64_t>({r1.x0, r2.x0, sw2, sw2 - minDisparity - 1});
  const int64_t y0 = std::max<int64_t>({r1.y0, r2.y0, sw2});
  const int64_t x1 = std::min<int64_t>({r1.x1, r2.x1, r1.x1 - sw2});
  const int64_t y1 = std::min<int64_t>({r1.y1, r2.y1, r1.y1 - sw2});
  return ryxBMRect{ryxSatToI32(x0), ryxSatToI32(y0), ryxSatToI32(x1), ryxSatToI32(y1)};
}

void censusBlockSearch(const stStereoBMPara& params, const KImage& leftInput, const KImage& leftPre,
                       const KImage& rightPre, KImage& disparity, KImage* conf8U, uint8_t* buf, ryxBMRect roi,
                       bool everyOtherRow) {
  Geometry g;
  // This return and the one for an empty band leave the disparity image as it was and report
  // nothing to the caller.
  if (!ryxbm::MakeGeometry(params, leftPre.width, leftPre.height, &g)) return;
  // Every window row must lie inside the image.
  roi.y0 = std::max(roi.y0, g.sw2);
  roi.y1 = std::min(roi.y1, g.height - g.sw2);
  // Cannot happen through ryx_StereoBM_opt: a window smaller than the height leaves at least two
  // rows.
  if (roi.y0 >= roi.y1) return;
  if (params.preFilterType == 0) {
    sadBlockSearch(params, leftInput, leftPre, rightPre, disparity, conf8U, buf, roi);
    ryxbm::FillOutsideBand(disparity, conf8U, roi.y0, roi.y1);
    return;
  }
  // The census path takes only the rows of roi; its columns come from the geometry. It writes no
  // confidence.
  CensusRows(g, params, leftInput, leftPre, rightPre, disparity, buf, roi.y0, roi.y1, everyOtherRow);
  ryxbm::FillOutsideBand(disparity, nullptr, roi.y0, roi.y1);
}

// Every argument check comes before the first allocation, so a refused call changes neither params
// nor the outputs. The filtered images and the buffer stay in params for the next call and belong
// to params.pool, so the pool must not change while they are held.
int ryx_StereoBM_opt(stStereoBMPara& params, KImage* left, KImage* right, KImage* disparity, KImage* conf8U,
                     bool everyOtherRow) {
  if (!ryxbm::InputPairValid(left, right)) return kRyxBadArgument;
  const int width = left->width, height = left->height;
  if (params.preFilterType != 0 && params.preFilterType != 1) return kRyxBadArgument;
  // The NEON kernels step through the costs in eights with no tail for odd sizes, so another count
  // would make them run past the arrays.
  if (params.numberOfDisparities < 8 || params.numberOfDisparities % 8 != 0) return kRyxBadArgument;
  if (params.uniquenessRatio < 0 || params.textureThreshold < 0) return kRyxBadArgument;
  const int sw = params.SADWindowSize;
  // An odd window has a centre pixel, and one smaller than both sides leaves some rows to match.
  if (sw < 1 || sw > 255 || sw % 2 == 0 || sw >= width || sw >= height) return kRyxBadArgument;
  if (params.preFilterType == 0) {
    const int ps = params.preFilterSize;
    if (ps < 5 || ps > 255 || ps % 2 == 0 || params.preFilterCap < 1 || params.preFilterCap > 63)
      return kRyxBadArgument;
    // Required for type 0 alone, since the census search does not write confidence.
    if (!ryxbm::OutputValid(conf8U, RYX_GRAY, width, height)) return kRyxBadArgument;
  }
  if (!ryxbm::OutputValid(disparity, RYX_S16, width, height)) return kRyxBadArgument;
  Geometry g;
  // Checked here because censusBlockSearch has no status to return when the geometry fails.
  if (!ryxbm::MakeGeometry(params, width, height, &g)) return kRyxBadArgument;

  EnsurePrefiltered(params.pool, params.left, width, height);
  EnsurePrefiltered(params.pool, params.right, width, height);
  if (!params.left.data[0]) {
    ryxLogE("KDCDP --- params.left.data[0] == NULL BOPT.\n");
    return kRyxNoMemory;
  }
  if (!params.right.data[0]) {
    ryxLogE("KDCDP --- params.right.data[0] == NULL BOPT.\n");
    return kRyxNoMemory;
  }

  const int64_t need = ryxbm::CensusBufferNeed(params, width, height);
  // The pool and i_buf_size take 32-bit sizes, so a larger need is treated as out of memory.
  if (need > INT_MAX) {
    ryxLogE("KDCDP --- _buf == NULL BOPT.\n");
    return kRyxNoMemory;
  }
  if (params.buf && params.i_buf_size < need) {
    ryxLogE("KDCDP -------------bufSize:%d, params.i_buf_size:%d -------------------------------************ \n",
            static_cast<int>(need), params.i_buf_size);
    // The buffer is pure scratch, so nothing is copied over. If the new request fails, pointer and
    // size are both cleared and a later call starts again in the branch below.
    ryxMemPoolFree(params.pool, params.buf);
    params.buf = static_cast<uint8_t*>(ryxMemPoolMalloc(params.pool, static_cast<int32_t>(need)));
    params.i_buf_size = params.buf ? static_cast<int32_t>(need) : 0;
  } else if (!params.buf) {
    // Room for later growth; capped where the headroom would not fit 32 bits.
    const int64_t size = std::min<int64_t>(2 * need + need / 2, INT_MAX);
    // A first need of 209132 bytes requests 522830, so a moderately larger range or image later
    // fits without a new allocation.
    params.buf = static_cast<uint8_t*>(ryxMemPoolMalloc(params.pool, static_cast<int32_t>(size)));
    params.i_buf_size = params.buf ? static_cast<int32_t>(size) : 0;
  }
  if (!params.buf) {
    ryxLogE("KDCDP --- _buf == NULL BOPT.\n");
    return kRyxNoMemory;
  }

  // The filter uses params.buf as scratch and must be finished before the search, which takes over
  // the same memory.
  prefilterStereoPair(params, *left, *right, params.left, params.right, params.buf);
  const ryxBMRect whole{0, 0, width, height};
  const ryxBMRect roi = validDisparityRect(whole, whole, params.minDisparity, params.SADWindowSize);
  censusBlockSearch(params, *left, params.left, params.right, *disparity, conf8U, params.buf, roi, everyOtherRow);
  return kRyxOk;
}
