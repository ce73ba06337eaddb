// Census block matching of a rectified gray pair into signed 16-bit
// disparities in 1/32 pixel (-32000 marks an invalid pixel).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "ryx_export.h"
#include "ryx_image.h"
#include "ryx_simd.h"

// Block matcher parameters, kept by the depth object between passes together
// with the prefiltered images and the work buffer the matcher creates.
struct stStereoBMPara {
  int32_t preFilterType;        // 1: census + Hamming search; 0: normalized response + absolute differences
  int32_t preFilterSize;        // window side of the normalized-response prefilter
  int32_t preFilterCap;         // output clamp of the normalized-response prefilter
  int32_t textureThreshold;     // not negative; no search reads it
  int32_t uniquenessRatio;      // uniqueness margin in percent
  int32_t minDisparity;         // smallest disparity searched
  int32_t numberOfDisparities;  // number of disparities searched
  int32_t SADWindowSize;        // odd side of the square matching window
  StruMemPool* pool;            // for the prefiltered images and the work buffer; null = guarded heap
  KImage left;                  // prefiltered left image (format 9)
  KImage right;                 // prefiltered right image (format 9)
  uint8_t* buf;                 // work buffer of the prefilter and the search
  int32_t i_buf_size;           // size of buf in bytes
};

namespace ryxbm {

// The live matcher's fixed settings as the stereo setup of the sparse pass
// gives them (census transform and Hamming search, window 13); the disparity
// range and the pool are set before every call. Tests and benchmarks that
// run the live matcher take its settings from here.
struct LiveSettings {
  int32_t preFilterType, preFilterSize, preFilterCap, textureThreshold, uniquenessRatio, SADWindowSize;
};
constexpr LiveSettings kLiveSettings{1, 9, 12, 10, 15, 13};

// Writes the six fixed settings into the record; nothing else changes.
inline void ApplyLiveSettings(stStereoBMPara& p) {
  const auto fields = [](auto& r) {
    return std::tie(r.preFilterType, r.preFilterSize, r.preFilterCap, r.textureThreshold, r.uniquenessRatio,
                    r.SADWindowSize);
  };
  fields(p) = fields(kLiveSettings);
}

}  // namespace ryxbm

// Start corner inclusive, end corner exclusive.
struct ryxBMRect {
  int32_t x0, y0, x1, y1;
};

constexpr int16_t kRyxInvalidDisparity = -32000;

// Live matcher: 0, 3 (bad parameters or images, nothing written) or 5
// (allocation failure). conf8U is read only by the absolute-difference type.
RYX_EXPORT int ryx_StereoBM_opt(stStereoBMPara& params, KImage* left, KImage* right, KImage* disparity,
                                KImage* conf8U, bool everyOtherRow);

// Number of set bits of the 32-bit word.
RYX_EXPORT int ryx_popcnt_u32(int value);

// Prefilters both inputs by params.preFilterType into outLeft / outRight
// (census for 1, normalized response for 0, nothing otherwise). `buf` holds
// the scratch of both normalized-response runs.
RYX_EXPORT void prefilterStereoPair(const stStereoBMPara& params, const KImage& left, const KImage& right,
                                    KImage& outLeft, KImage& outRight, uint8_t* buf);

// 3x3 census bytes for 1 <= y <= height-2, 1 <= x <= width-2; the outermost
// rows and columns of dst are left as they are.
RYX_EXPORT void census3x3(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height);

RYX_EXPORT ryxBMRect validDisparityRect(ryxBMRect r1, ryxBMRect r2, int minDisparity, int SADWindowSize);

// Search over the rows roi.y0 .. roi.y1-1 of the prefiltered pair; type 0
// hands the band to sadBlockSearch. `buf` must hold the matcher's need for
// this size (ryx_StereoBM_opt sizes it).
RYX_EXPORT void censusBlockSearch(const stStereoBMPara& params, const KImage& leftInput, const KImage& leftPre,
                                  const KImage& rightPre, KImage& disparity, KImage* conf8U, uint8_t* buf,
                                  ryxBMRect roi, bool everyOtherRow);

// Internal pieces shared by the census matcher and the reference matcher, and
// the kernels with their NEON twins. Hidden from the product's surface.
namespace ryxbm {

// The first index of the smallest of cost[0..n-1] (ties keep the lower
// index); the smallest cost in *m.
inline int FirstMinimum(const int32_t* cost, int n, int32_t* m) {
  int X = 0;
  *m = cost[0];
  for (int i = 1; i < n; ++i) {
    if (cost[i] < *m) {
      *m = cost[i];
      X = i;
    }
  }
  return X;
}

// Window geometry of one search: cost index i stands for disparity maxD - i;
// output columns lofs .. lofs+width1-1 are matched; window column j (0 ..
// cols-1) is the offset u = j - sw2 from the first matched column.
struct Geometry {
  int width, height;
  int n;       // numberOfDisparities
  int w, sw2;  // window side and half side
  int maxD, lofs, rofs, width1;
  int cols;  // width1 + 2*sw2
};

// False when the disparity range does not fit the width.
bool MakeGeometry(const stStereoBMPara& p, int width, int height, Geometry* g);

inline int LeftCol(const Geometry& g, int j) {
  const int u = j - g.sw2;
  return g.lofs + std::min(std::max(u, -g.lofs), g.width - 1 - g.lofs);
}
inline int RightCol(const Geometry& g, int j) {
  const int u = j - g.sw2;
  return g.rofs + std::min(std::max(u, -g.rofs), g.width - g.n - g.rofs);
}

// Inputs: non-null, with a plane, equal size and format, rows of at least
// the width.
bool InputPairValid(const KImage* left, const KImage* right);
// An output of the inputs' size and the given format, with a plane.
bool OutputValid(const KImage* im, uint32_t format, int width, int height);

// Work-buffer sections start on 16-byte boundaries (a pool block may not).
inline uint8_t* Align16(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 15) & ~static_cast<uintptr_t>(15));
}

inline void StoreS16(uint8_t* row, int x, int16_t v) { std::memcpy(row + 2 * static_cast<size_t>(x), &v, 2); }

// -32000 (and confidence 0) over rows 0..y0 and y1..height-1.
void FillOutsideBand(KImage& disparity, KImage* conf8U, int y0, int y1);
// -32000 (and confidence 0) over the columns outside lofs..lofs+width1-1 of row y.
void FillBorderColumns(const Geometry& g, KImage& disparity, KImage* conf8U, int y);

inline bool IntensityRejected(uint8_t v) { return v <= 9 || v >= 230; }

inline uint8_t CensusByte(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int x) {
  const uint8_t c = mid[x];
  return static_cast<uint8_t>((up[x - 1] < c) << 7 | (up[x] < c) << 6 | (up[x + 1] < c) << 5 |
                              (mid[x - 1] < c) << 4 | (mid[x + 1] < c) << 3 | (down[x - 1] < c) << 2 |
                              (down[x] < c) << 1 | (down[x + 1] < c));
}

// Number of set bits of the byte, in shifts and adds only: without a
// population-count instruction the compiler still runs it 16 bytes at a time.
inline uint8_t PopCount8(uint8_t x) {
  x = static_cast<uint8_t>(x - ((x >> 1) & 0x55));
  x = static_cast<uint8_t>((x & 0x33) + ((x >> 2) & 0x33));
  return static_cast<uint8_t>((x + (x >> 4)) & 0x0F);
}
inline uint8_t HammingByte(uint8_t a, uint8_t b) { return PopCount8(static_cast<uint8_t>(a ^ b)); }

// One window column of a search: the per-pixel costs of left byte `a`
// against right[0..n-1] replace the ring cell's old ones, and the running
// sums follow (sum += new - old, kept modulo 2^16). costFn is the Hamming
// distance (census searches) or the absolute difference.
template <class CostFn>
inline void UpdateCostCells(uint8_t a, const uint8_t* __restrict right, uint8_t* __restrict cell,
                            uint16_t* __restrict sums, int n, CostFn costFn) {
  for (int i = 0; i < n; ++i) {
    const uint8_t c = costFn(a, right[i]);
    sums[i] = static_cast<uint16_t>(sums[i] + c - cell[i]);
    cell[i] = c;
  }
}

// Single-precision uniqueness factor and threshold of the live search.
float UniquenessFactor(int uniquenessRatio);
int32_t UniquenessThreshold(int32_t m, float factor);

// Work-buffer need of ryx_StereoBM_opt in bytes (64-bit, may exceed INT_MAX).
int64_t CensusBufferNeed(const stStereoBMPara& p, int width, int height);

// Live decision on the window costs of one pixel (intensity test aside):
// the stored disparity, or -32000.
int16_t CensusPixelValue(const int32_t* cost, int n, int maxD, float factor);

// The stored value of best index X (> 0) with neighbour costs p and
// q (X+1, or n-2 for the last index).
inline int16_t CensusSubPixel(int32_t p, int32_t q, int X, int maxD) {
  const int32_t d = q - p;
  const int32_t o = (d * 256) / (p + q + std::abs(d) + 2);
  const int32_t A = maxD - X;
  return static_cast<int16_t>(-((A * 256 + o + 7) >> 3));
}

// Windows whose costs the search keeps in 16 bits: a window cost is at most
// 8*w*w and a sum on the way at most 8*w more, both below 2^15; the cost
// indices and their "none" mark (INT16_MAX) fit as well.
inline bool CensusFitsInt16(int w, int n) { return 8 * w * w + 8 * w < 32768 && n < INT16_MAX; }

// The same decision on 16-bit costs whose minimum m is known; index holds
// 0 .. n-1.
int16_t CensusPixelValue16(const int16_t* cost, const int16_t* index, int n, int maxD, int16_t m, float factor);

// Kernels. census3x3_*: as census3x3.
void census3x3_C(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height);
// Per-pixel Hamming costs of one row into ring (cols x n bytes), and
// vsum (cols x n) += new - old ring values.
void censusCostRow_C(const Geometry& g, const uint8_t* leftRow, const uint8_t* rightRow, uint8_t* ring,
                     uint16_t* vsum);
// cost[i] += add[i] - sub[i], i < n: the window slides by one column (live
// search) or one row (the reference searches, which take the scalar form).
void censusSlideSums_C(int32_t* cost, const uint16_t* add, const uint16_t* sub, int n);
// First index of the smallest cost, or -1 when another index outside
// X-1..X+1 has a cost at or below the uniqueness threshold.
int censusBestIndex_C(const int32_t* cost, int n, float factor);
// 16-bit search of narrow windows. censusSlideMin16_*: cost[i] += add[i] -
// sub[i] (modulo 2^16) and the smallest new cost. censusBestIndex16_*: with
// m the smallest cost and T the uniqueness threshold (costs at or below it
// count), the first index of m, or -1 when another index outside X-1..X+1
// counts.
int16_t censusSlideMin16_C(int16_t* cost, const uint16_t* add, const uint16_t* sub, int n);
int censusBestIndex16_C(const int16_t* cost, const int16_t* index, int n, int16_t m, int16_t T);
#if defined(RYX_NEON)
// The census transform hands the columns past its last vector step to
// census3x3_C. The search kernels have no tail: they take n (the
// geometry's numberOfDisparities) as a multiple of 8, which the matcher
// checks before any search.
void census3x3_NEON(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height);
void censusCostRow_NEON(const Geometry& g, const uint8_t* leftRow, const uint8_t* rightRow, uint8_t* ring,
                        uint16_t* vsum);
void censusSlideSums_NEON(int32_t* cost, const uint16_t* add, const uint16_t* sub, int n);
int censusBestIndex_NEON(const int32_t* cost, int n, float factor);
int16_t censusSlideMin16_NEON(int16_t* cost, const uint16_t* add, const uint16_t* sub, int n);
int censusBestIndex16_NEON(const int16_t* cost, const int16_t* index, int n, int16_t m, int16_t T);
#endif

}  // namespace ryxbm
