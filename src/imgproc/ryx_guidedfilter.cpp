/*
 * Smooths an 8-bit plane while keeping the edges of a guide plane. The entry function checks the
 * images, passes sizes too small to filter straight through, and sends the rest by format and mode
 * to the float, colour or fixed-point form; the fixed-point form is built here. That form shrinks
 * guide and input by s, takes box means in Q7 (value times 128), fits a slope a in Q11 and a
 * whole-number offset b per coarse pixel, enlarges both and applies a * guide + b at full size.
 * The kernels share these scales, so changing one means changing the others.
 */
#include "ryx_guidedfilter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "ryx_boxblurV1.h"
#include "ryx_copy.h"
#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_recip_estimate.h"
#include "ryx_resize.h"
#include "ryx_saturate.h"
#include "ryx_simd.h"
#include "ryx_status.h"

namespace {

constexpr const char* kSrcPath = "src/imgproc/ryx_guidedfilter";
// Scratch allocation failures: a "ptr" line, then a "ret" line.
constexpr RyxLogLine kLineMeanAccPtr = 412;
constexpr RyxLogLine kLineMeanAccRet = 413;
constexpr RyxLogLine kLineProductAccPtr = 471;
constexpr RyxLogLine kLineProductAccRet = 472;
constexpr RyxLogLine kLineResizeBlockPtr = 655;
constexpr RyxLogLine kLineResizeBlockRet = 656;
constexpr RyxLogLine kLineX4LinesPtr = 889;
constexpr RyxLogLine kLineX4LinesRet = 890;
constexpr RyxLogLine kLineColourPlanesPtr = 1007;
constexpr RyxLogLine kLineColourPlanesRet = 1008;
// Work images of the fixed-point form that could not be created.
constexpr RyxLogLine kLineWorkA = 712;
constexpr RyxLogLine kLineWorkB = 713;
constexpr RyxLogLine kLineWorkGuide = 714;
constexpr RyxLogLine kLineWorkInput = 716;
constexpr RyxLogLine kLineWorkMeanI = 719;
constexpr RyxLogLine kLineWorkMeanII = 721;
constexpr RyxLogLine kLineWorkMeanP = 725;
constexpr RyxLogLine kLineWorkMeanIP = 727;
constexpr RyxLogLine kLineWorkRawA = 729;
constexpr RyxLogLine kLineWorkRawB = 731;
constexpr RyxLogLine kLineWorkA2 = 771;
constexpr RyxLogLine kLineWorkB2 = 772;
constexpr RyxLogLine kLineWorkAFull = 801;
constexpr RyxLogLine kLineWorkBFull = 802;
constexpr RyxLogLine kLineWorkAStrip = 881;
constexpr RyxLogLine kLineWorkBStrip = 882;

// Strides count bytes, so the offset is added to the byte pointer before the cast to T. The
// ptrdiff_t factor keeps y * stride from overflowing int on large planes.
template <typename T>
T* Row(const KImage& im, int y) {
  return reinterpret_cast<T*>(im.data[0] + static_cast<ptrdiff_t>(y) * im.stride[0]);
}

// Plane 0 of an image seen as 8-bit gray.
KImage GrayView(const uint8_t* plane, int w, int h, int stride) {
  // The view only borrows the caller's plane, so it must not be passed to ryxImageFree. The
  // const_cast means it may serve as a source only.
  KImage v;
  std::memset(&v, 0, sizeof v);
  v.format = RYX_GRAY;
  v.width = w;
  v.height = h;
  v.data[0] = const_cast<uint8_t*>(plane);
  v.stride[0] = stride;
  return v;
}

// Work images of one filter call, released together whatever happens.
class WorkImages {
 public:
  // The early returns of the filter rely on this for their cleanup. Pass the object by reference:
  // a copy would hold the same planes and free them a second time.
  ~WorkImages() {
    for (int i = 0; i < n_; ++i)
      if (im_[i].data[0]) ryxImageFree(&im_[i]);
  }
  // Creates an image, logging a missing plane; null when it failed.
  KImage* Create(int w, int h, uint32_t f, RyxLogLine line) { return Keep(ryxImageCreate(w, h, f), line); }
  // Bordered image: the view is returned, the whole image is released later.
  KImage* CreateBorder(int w, int h, uint32_t f, int bx, RyxLogLine line) {
    // Two records are kept per slot: im_ holds the whole allocation that must be freed, views_ the
    // inner image the caller works on. Keep first stores the whole image in both, then the view
    // replaces the second.
    KImage whole;
    KImage view = ryxImageCreateBorder(w, h, f, bx, 0, &whole, nullptr, 0);
    KImage* kept = Keep(whole, line, view.data[0]);
    if (!kept) return nullptr;
    views_[n_ - 1] = view;
    return &views_[n_ - 1];
  }
  // Spare room: created larger, then given the working size.
  KImage* CreateRoomy(int w, int h, int wRoom, int hRoom, uint32_t f, RyxLogLine line) {
    // Only width and height are cut back. The stride stays that of the wider image, so rows must
    // be reached through stride[0] and not through the width.
    KImage* im = Create(w + wRoom, h + hRoom, f, line);
    if (!im) return nullptr;
    im->width = w;
    im->height = h;
    return im;
  }
  // Accepts a pointer from either Create or CreateBorder. The slot is not reused, so n_ stays as
  // it is and pointers to the other images remain valid.
  void Release(KImage* im) {
    for (int i = 0; i < n_; ++i)
      if (im == &im_[i] || im == &views_[i]) {
        if (im_[i].data[0]) ryxImageFree(&im_[i]);
        views_[i].data[0] = nullptr;
      }
  }

 private:
  // Takes over ownership even on failure: an image that cannot be kept, because its view has no
  // plane or the table is full, is freed here, and callers report the null as kRyxNoMemory.
  KImage* Keep(const KImage& im, RyxLogLine line, const uint8_t* viewPlane = nullptr) {
    const uint8_t* plane = viewPlane ? viewPlane : im.data[0];
    if (!plane || !im.data[0] || n_ == kMax) {
      ryxLogE("%s %d kuzoImage.data[0]=%p\n", kSrcPath, line, static_cast<const void*>(plane));
      if (im.data[0]) {
        KImage tmp = im;
        ryxImageFree(&tmp);
      }
      return nullptr;
    }
    im_[n_] = im;
    views_[n_] = im;
    return &im_[n_++];
  }
  // One filter call needs at most 12 slots: ten coarse images when guide and input differ, plus
  // two enlarged ones. The fixed arrays also keep the returned pointers stable, which a growing
  // container would not.
  static constexpr int kMax = 16;
  KImage im_[kMax]{};
  KImage views_[kMax]{};
  int n_ = 0;
};

// Mirror without repeating the edge on both sides (x[-j] = x[j]).
inline int MirrorIndex(int i, int n) {
  // A single reflection, so i must stay within n - 1 of the image on either side. With n = 32, -1
  // gives 1 and 32 gives 30.
  if (i < 0) return -i;
  if (i >= n) return 2 * n - 2 - i;
  return i;
}

// Row index of the Q7 means: above the image without repeating the edge,
// below it with the edge repeated (row h stands for row h - 1).
inline int MeanRowIndex(int i, int h) {
  // With h = 24, -1 gives row 1 but 24 gives row 23. RunMeans uses this same mapping for rows
  // entering and leaving the window; if the two differed, the running sums would drift.
  if (i < 0) return -i;
  if (i >= h) return 2 * h - 1 - i;
  return i;
}

// acc[k + 1] += sign * prefix sum over the mirrored row of f(x), k < w + 2U.
template <typename Sample>
void AddRowSums(uint32_t* acc, int w, int U, Sample sample) {
  // acc[0] is never written and stays 0, so acc[j] is the sum of the first j samples starting at
  // column -U. Hence acc[x + k] - acc[x] with k = 2U + 1 covers columns x - U to x + U.
  uint32_t* a = acc + 1;
  uint32_t run = 0;
  int k = 0;
  for (int x = -U; x < w + U; ++x) a[k++] += (run += sample(MirrorIndex(x, w)));
}

// The size limits are what keep the mirror functions in range: width >= k and more than k rows
// mean U is smaller than either dimension, so one reflection is enough. An empty or reversed row
// range also ends as kRyxUnsupported.
int CheckMeanArgs(const KImage* in, const KImage* out, int U, int rowStart, int rowEnd) {
  if (!in || !out || !in->data[0] || !out->data[0] || U < 0) return kRyxBadArgument;
  if (rowStart < 0 || rowEnd > in->height || rowEnd > out->height) return kRyxBadArgument;
  const int64_t k = 2 * static_cast<int64_t>(U) + 1;
  if (in->width < 32 || rowEnd - rowStart <= k || in->width < k || in->height < 24) return kRyxUnsupported;
  return kRyxOk;
}

// Cleared accumulator of a box mean; when it cannot be had, the null pointer
// and the status are logged with the caller's two lines.
uint32_t* AllocAcc(int w, int U, RyxLogLine ptrLine, RyxLogLine retLine) {
  // The size is worked out in 64 bits and compared with INT_MAX because ryxMalloc is given a
  // 32-bit count. The clearing below is needed since AddRowSums only adds.
  const int64_t n = static_cast<int64_t>(w) + 2 * static_cast<int64_t>(U) + 101;
  auto* acc = n * 4 > INT_MAX ? nullptr : static_cast<uint32_t*>(ryxMalloc(static_cast<int32_t>(n * 4)));
  if (!acc) {
    ryxLogPtr(kSrcPath, ptrLine, acc);
    ryxLogRet(kSrcPath, retLine, kRyxNoMemory);
    return nullptr;
  }
  std::memset(acc, 0, static_cast<size_t>(n) * 4);
  return acc;
}

// Running window sums of f over rows [rowStart, rowEnd) in an accumulator of
// their own (5 when it cannot be had, logged with the two lines); emit(y, acc)
// reads S = acc[x + k] - acc[x].
template <typename Sample, typename Emit>
int RunMeans(int w, int h, int U, int rowStart, int rowEnd, RyxLogLine ptrLine, RyxLogLine retLine, Sample rowSample,
             Emit emit) {
  uint32_t* acc = AllocAcc(w, U, ptrLine, retLine);
  if (!acc) return kRyxNoMemory;
  // The window of the first row is summed in full, 2U + 1 rows; later rows only exchange one row
  // for another. With U = 1, row 0 uses rows 1, 0, 1, and the step to row 1 adds row 2 and removes
  // the mirrored row 1.
  for (int i = rowStart - U; i <= rowStart + U; ++i) {
    const int src = MeanRowIndex(i, h);
    AddRowSums(acc, w, U, [&](int x) { return rowSample(src, x); });
  }
  for (int y = rowStart; y < rowEnd; ++y) {
    if (y > rowStart) {
      const int out = MeanRowIndex(y - 1 - U, h);
      const int in = MeanRowIndex(y + U, h);
      // Entering minus leaving row goes in as one pass. A negative difference wraps in uint32_t,
      // and so may the prefix sums, but the wraps cancel when two entries are subtracted, provided
      // the true window sum fits 32 bits.
      AddRowSums(acc, w, U, [&](int x) { return rowSample(in, x) - rowSample(out, x); });
    }
    emit(y, acc);
  }
  ryxFree(acc);
  return kRyxOk;
}

}  // namespace

// ============================================================ box means
void ryxGuidedAddRowSums_u8(uint32_t* acc, const uint8_t* row, int width, int U) {
  AddRowSums(acc, width, U, [row](int x) { return static_cast<uint32_t>(row[x]); });
}

int ryxGuidedBoxMean_u8(const KImage* in, KImage* out, int U, int rowStart, int rowEnd) {
  const int st = CheckMeanArgs(in, out, U, rowStart, rowEnd);
  if (st) return st;
  if (in->format != RYX_GRAY || out->format != RYX_U16 || in->width != out->width || in->height != out->height)
    return kRyxUnsupported;
  const int w = in->width, k = 2 * U + 1;
  // T is 2^22 / k^2 rounded down, so S * T >> 15 is the mean times 128. With U = 1 and a flat 100,
  // S = 900, T = 466033 and the result is 12800.
  const uint32_t T = (1u << 22) / static_cast<uint32_t>(k * k);
  return RunMeans(
      w, in->height, U, rowStart, rowEnd, kLineMeanAccPtr, kLineMeanAccRet,
      [in](int y, int x) { return static_cast<uint32_t>(Row<const uint8_t>(*in, y)[x]); },
      [&](int y, const uint32_t* a) {
        uint16_t* d = Row<uint16_t>(*out, y);
        for (int x = 0; x < w; ++x) {
          // The subtraction must happen in 32 bits, where wrapped prefix sums cancel, and only
          // then widen; the 64-bit S keeps S * T from overflowing.
          const uint64_t S = a[x + k] - a[x];
          d[x] = static_cast<uint16_t>(std::min<uint64_t>((S * T + (1u << 14)) >> 15, 65535));
        }
      });
}

int ryxGuidedBoxMeanProduct_u8(const KImage* x, const KImage* y, KImage* out, int U, int rowStart, int rowEnd) {
  // CheckMeanArgs covers only x and out, so y is tested here and its size is compared with x
  // below. Both lambdas read x and y with the same row and column.
  if (!y || !y->data[0]) return kRyxBadArgument;
  const int st = CheckMeanArgs(x, out, U, rowStart, rowEnd);
  if (st) return st;
  if (x->format != RYX_GRAY || y->format != RYX_GRAY || out->format != RYX_U32 || x->width != y->width ||
      x->height != y->height || x->width != out->width || x->height != out->height)
    return kRyxBadArgument;
  const int w = x->width, k = 2 * U + 1;
  const uint64_t T = (1u << 22) / static_cast<uint32_t>(k * k);
  return RunMeans(
      w, x->height, U, rowStart, rowEnd, kLineProductAccPtr, kLineProductAccRet,
      [x, y](int r, int c) {
        return static_cast<uint32_t>(Row<const uint8_t>(*x, r)[c]) * Row<const uint8_t>(*y, r)[c];
      },
      [&](int r, const uint32_t* a) {
        uint32_t* d = Row<uint32_t>(*out, r);
        for (int c = 0; c < w; ++c) {
          // The mean product is Q7 as well, not Q14, so that FitPixel can subtract mI * mI >> 7
          // from it. S, T and 128 together stay below 2^62.
          const uint64_t S = a[c + k] - a[c];
          d[c] = static_cast<uint32_t>(std::min<uint64_t>((S * T * 128 + (1u << 21)) >> 22, UINT32_MAX));
        }
      });
}

// ============================================================ resampling
void ryxGuidedCoeffTable(int sw, int sh, int dw, int dh, StruGuidedCoeff* t) {
  auto fill = [](int n, int m, int16_t* wts, int32_t* idx) {
    const float scale = static_cast<float>(n) / static_cast<float>(m);
    for (int i = 0; i < m; ++i) {
      // Maps the centre of destination sample i to the source. For 4 to 16 samples, i = 0 gives
      // -0.375 and is clamped to sample 0, while i = 2 gives 0.125 and weights 224 and 32.
      const float e = scale * (static_cast<float>(i) + 0.5f) - 0.5f;
      const int f = static_cast<int>(std::floor(e));
      if (n < 2) {
        // A single source sample: both taps on it.
        idx[i] = 0;
        wts[2 * i] = 256;
        wts[2 * i + 1] = 0;
      } else if (f < 0) {
        idx[i] = 0;
        wts[2 * i] = 256;
        wts[2 * i + 1] = 0;
      } else if (f >= n - 1) {
        // The index stops at n - 2 with the whole weight on the second tap, so a reader may always
        // fetch idx + 1. Storing n - 1 here would make it read past the row.
        idx[i] = n - 2;
        wts[2 * i] = 0;
        wts[2 * i + 1] = 256;
      } else {
        const int w0 = static_cast<int>(std::floor((static_cast<float>(f) - e + 1.0f) * 256.0f));
        // The second weight is taken as 256 minus the first, so each pair sums to exactly 256 and
        // a flat area passes through the >> 8 unchanged.
        idx[i] = f;
        wts[2 * i] = static_cast<int16_t>(w0);
        wts[2 * i + 1] = static_cast<int16_t>(256 - w0);
      }
    }
  };
  fill(sw, dw, t->colWeights, t->colIndex);
  fill(sh, dh, t->rowWeights, t->rowIndex);
}

namespace {

// The tables of a resize from (sw, sh) to (dw, dh) in one block, followed by
// `extraBytes` of work room (16-byte aligned); block null when it cannot be had.
struct CoeffBlock {
  void* block = nullptr;
  void* extra = nullptr;
  StruGuidedCoeff t{};
  CoeffBlock(int sw, int sh, int dw, int dh, int64_t extraBytes) {
    const int64_t tableBytes =
        ((2 * static_cast<int64_t>(dw) + 2 * dh) * 2 + (static_cast<int64_t>(dw) + dh) * 4 + 15) & ~int64_t{15};
    if (tableBytes + extraBytes > INT_MAX) return;
    block = ryxMalloc(static_cast<int32_t>(tableBytes + extraBytes));
    if (!block) return;
    auto* p = static_cast<uint8_t*>(block);
    // The 32-bit indices come first and the 16-bit weights after them, so each table is aligned
    // for its type without padding in between. The order must match the sizes added up in
    // tableBytes.
    t.colIndex = reinterpret_cast<int32_t*>(p);
    t.rowIndex = t.colIndex + dw;
    t.colWeights = reinterpret_cast<int16_t*>(t.rowIndex + dh);
    t.rowWeights = t.colWeights + 2 * dw;
    extra = p + tableBytes;
    ryxGuidedCoeffTable(sw, sh, dw, dh, &t);
  }
  ~CoeffBlock() {
    if (block) ryxFree(block);
  }
  CoeffBlock(const CoeffBlock&) = delete;
  CoeffBlock& operator=(const CoeffBlock&) = delete;
};

bool ResizeSizesOk(int sw, int sh, int dw, int dh) { return sw >= 1 && sh >= 1 && dw >= 1 && dh >= 1; }

}  // namespace

int ryxGuidedResizePlanes_s16(const int16_t* const* src, int count, int16_t* const* dst, int sw, int sh, int ss,
                              int dw, int dh, int ds) {
  if (!src || !dst || count < 0 || !ResizeSizesOk(sw, sh, dw, dh)) return kRyxBadArgument;
  if (sw == dw && sh == dh) {
    for (int c = 0; c < count; ++c) {
      const auto* s = reinterpret_cast<const uint8_t*>(src[c]);
      auto* d = reinterpret_cast<uint8_t*>(dst[c]);
      if (ss == ds) {
        // Equal strides allow one move that includes the row padding. The last row counts only its
        // sw * 2 bytes, so nothing beyond its final pixel is touched.
        std::memmove(d, s, static_cast<size_t>(ss) * (sh - 1) + static_cast<size_t>(sw) * 2);
      } else {
        for (int y = 0; y < sh; ++y)
          std::memmove(d + static_cast<ptrdiff_t>(y) * ds, s + static_cast<ptrdiff_t>(y) * ss,
                       static_cast<size_t>(sw) * 2);
      }
    }
    return kRyxOk;
  }
  // The work room holds sh rows of dw samples: each plane is first resized along its rows into it,
  // then between those rows into dst. All planes share one set of tables, so they must have the
  // same sizes and strides.
  CoeffBlock cb(sw, sh, dw, dh, static_cast<int64_t>(sh) * dw * 2);
  if (!cb.block) {
    ryxLogPtr(kSrcPath, kLineResizeBlockPtr, nullptr);
    return ryxLogRet(kSrcPath, kLineResizeBlockRet, kRyxNoMemory);
  }
  auto* tmp = static_cast<int16_t*>(cb.extra);
  const StruGuidedCoeff& t = cb.t;
  for (int c = 0; c < count; ++c) {
    for (int y = 0; y < sh; ++y) {
      const auto* s = reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(src[c]) +
                                                       static_cast<ptrdiff_t>(y) * ss);
      int16_t* o = tmp + static_cast<ptrdiff_t>(y) * dw;
      for (int x = 0; x < dw; ++x) {
        const int i = t.colIndex[x];
        const int i1 = i + (sw > 1);  // the tables keep i + 1 inside the row
        o[x] = ryxSatToI16((t.colWeights[2 * x] * s[i] + t.colWeights[2 * x + 1] * s[i1] + 128) >> 8);
      }
    }
    for (int y = 0; y < dh; ++y) {
      const int j = t.rowIndex[y];
      const int j1 = j + (sh > 1);
      const int16_t* r0 = tmp + static_cast<ptrdiff_t>(j) * dw;
      const int16_t* r1 = tmp + static_cast<ptrdiff_t>(j1) * dw;
      const int w0 = t.rowWeights[2 * y], w1 = t.rowWeights[2 * y + 1];
      auto* o = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(dst[c]) + static_cast<ptrdiff_t>(y) * ds);
      for (int x = 0; x < dw; ++x) o[x] = ryxSatToI16((w0 * r0[x] + w1 * r1[x] + 128) >> 8);
    }
  }
  return kRyxOk;
}

// ============================================================ kernels
namespace ryxgf {

float recipEstimate(float x) { return ryxRecipEstimate_C(x); }

float recipStep(float d, float e) { return ryxRecipStep_C(d, e); }

// Follows the reciprocal sequence of fitRow_NEON: one estimate, then two refinement steps. Number
// and order of steps must stay equal, or the scalar and vector results part.
float recipRefined(float d) {
  float e = recipEstimate(d);
  e = recipStep(d, e) * e;
  e = recipStep(d, e) * e;
  return e;
}

int32_t cvtS32(float v) { return ryxSatTruncToI32(v); }

namespace {

// One pixel of the fixed-point fit given the slope estimate's divisor rule.
template <bool kRefined>
inline void FitPixel(uint32_t mI, uint32_t mII, uint32_t mP, uint32_t mIP, float epsTerm, int16_t* a, int16_t* b) {
  // mI * mI is Q14 and is brought back to Q7 before the subtraction. It peaks at 32640 * 32640,
  // which still fits uint32_t. The rounded means can make var slightly negative: a flat 100 with U
  // = 1 gives 1279998 - 1280000 = -2.
  const int32_t var = static_cast<int32_t>(mII - ((mI * mI + 64) >> 7));
  const int32_t cov = static_cast<int32_t>(mIP - ((mI * mP + 64) >> 7));
  const float den = static_cast<float>(var) + epsTerm;
  const float num = static_cast<float>(cov) * 2048.0f;
  float ah = 0.0f;
  // With eps = 0 a flat window reaches den <= 0. The slope then stays 0 and b becomes the mean of
  // the input, where a division would give a meaningless slope.
  if (den > 0.0f) ah = kRefined ? num * recipRefined(den) : num / den;
  *a = ryxSatToI16(ryxSatTruncToI32(ah + 0.5f));
  const float t = static_cast<float>(mP) * 2048.0f;
  // Both terms are Q18, so dividing by 2^18 leaves b in pixel units. With mI = mP = 12800, var =
  // cov = 12800 and epsTerm = 12800, ah is 1024 (one half in Q11) and b is 50. The unrounded ah is
  // used here, not the stored a.
  const float u = ah * static_cast<float>(mI);
  *b = ryxSatToI16(ryxSatTruncToI32((t - u) * (1.0f / 262144.0f) + 0.5f));
}

}  // namespace

void fitRow_C(const uint16_t* mI, const uint32_t* mII, const uint16_t* mP, const uint32_t* mIP, int16_t* a,
              int16_t* b, int n, float epsTerm) {
  // The split copies the vector twin: whole groups of four use the refined reciprocal, the rest a
  // true division. With n = 10, eight pixels take the first way and two the second. Processing a
  // row in pieces can therefore change its last bits.
  const int n4 = n & ~3;
  int x = 0;
  for (; x < n4; ++x) FitPixel<true>(mI[x], mII[x], mP[x], mIP[x], epsTerm, a + x, b + x);
  for (; x < n; ++x) FitPixel<false>(mI[x], mII[x], mP[x], mIP[x], epsTerm, a + x, b + x);
}

void outputRow_C(const int16_t* a, const int16_t* b, const uint8_t* g, uint8_t* q, int n) {
  for (int x = 0; x < n; ++x) {
    // Continuing with a = 1024 and b = 50, a guide value of 120 gives 50 + (123904 >> 11) = 110.
    const int32_t v = b[x] + ((a[x] * static_cast<int32_t>(g[x]) + 1024) >> 11);
    q[x] = ryxClampToU8(v);
  }
}

#if defined(RYX_NEON)
void fitRow_NEON(const uint16_t* mI, const uint32_t* mII, const uint16_t* mP, const uint32_t* mIP, int16_t* a,
                 int16_t* b, int n, float epsTerm) {
  const int n4 = ryxVecEnd<4>(n);
  const float32x4_t vEps = vdupq_n_f32(epsTerm);
  const float32x4_t vZero = vdupq_n_f32(0.0f);
  const float32x4_t vHalf = vdupq_n_f32(0.5f);
  const uint32x4_t v64 = vdupq_n_u32(64);
  int x = 0;
  for (; x < n4; x += 4) {
    const uint32x4_t i = vmovl_u16(vld1_u16(mI + x));
    const uint32x4_t p = vmovl_u16(vld1_u16(mP + x));
    const int32x4_t var =
        vreinterpretq_s32_u32(vsubq_u32(vld1q_u32(mII + x), vshrq_n_u32(vaddq_u32(vmulq_u32(i, i), v64), 7)));
    const int32x4_t cov =
        vreinterpretq_s32_u32(vsubq_u32(vld1q_u32(mIP + x), vshrq_n_u32(vaddq_u32(vmulq_u32(i, p), v64), 7)));
    const float32x4_t den = vaddq_f32(vcvtq_f32_s32(var), vEps);
    const float32x4_t num = vmulq_n_f32(vcvtq_f32_s32(cov), 2048.0f);
    float32x4_t e = vrecpeq_f32(den);
    e = vmulq_f32(vrecpsq_f32(den, e), e);
    e = vmulq_f32(vrecpsq_f32(den, e), e);
    // The reciprocal of a zero denominator is not usable, but it is computed for all four lanes
    // anyway; the select then replaces lanes with den <= 0 by 0, as the scalar test does.
    const float32x4_t ah = vbslq_f32(vcgtq_f32(den, vZero), vmulq_f32(num, e), vZero);
    vst1_s16(a + x, vqmovn_s32(vcvtq_s32_f32(vaddq_f32(ah, vHalf))));
    const float32x4_t t = vmulq_n_f32(vcvtq_f32_u32(p), 2048.0f);
    const float32x4_t u = vmulq_f32(ah, vcvtq_f32_u32(i));
    const float32x4_t v = vaddq_f32(vmulq_n_f32(vsubq_f32(t, u), 1.0f / 262144.0f), vHalf);
    vst1_s16(b + x, vqmovn_s32(vcvtq_s32_f32(v)));
  }
  // Fewer than four pixels are left: the scalar twin divides them exactly.
  fitRow_C(mI + x, mII + x, mP + x, mIP + x, a + x, b + x, n - x, epsTerm);
}

void outputRow_NEON(const int16_t* a, const int16_t* b, const uint8_t* g, uint8_t* q, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    // The guide is shifted by 7 to at most 32640, which fits int16_t. The doubling high multiply
    // then yields a * g >> 8, and the rounded shift by 3 completes (a * g + 1024) >> 11 exactly as
    // in outputRow_C.
    const int16x8_t i128 = vreinterpretq_s16_u16(vshll_n_u8(vld1_u8(g + x), 7));
    const int16x8_t t = vrshrq_n_s16(vqdmulhq_s16(vld1q_s16(a + x), i128), 3);
    vst1_u8(q + x, vqmovun_s16(vqaddq_s16(vld1q_s16(b + x), t)));
  }
  outputRow_C(a + x, b + x, g + x, q + x, n - x);
}
#endif

void fitRow(const uint16_t* mI, const uint32_t* mII, const uint16_t* mP, const uint32_t* mIP, int16_t* a,
            int16_t* b, int n, float epsTerm) {
  RYX_TWIN(fitRow)(mI, mII, mP, mIP, a, b, n, epsTerm);
}

void outputRow(const int16_t* a, const int16_t* b, const uint8_t* g, uint8_t* q, int n) {
  RYX_TWIN(outputRow)(a, b, g, q, n);
}

namespace {
inline int16_t Mix(int w0, int x0, int w1, int x1) { return ryxSatToI16((w0 * x0 + w1 * x1 + 4) >> 3); }
}  // namespace

// Writes 4 * n samples, so d must not overlap s. The four outputs lie 3/8 and 1/8 before and after
// the coarse centre: neighbours 0, 800, 1600 give 500, 700, 900, 1100. At both ends the missing
// neighbour is the edge sample itself.
void interpX4Line(const int16_t* s, int n, int16_t* d) {
  for (int X = 0; X < n; ++X) {
    const int prev = s[X > 0 ? X - 1 : 0], cur = s[X], next = s[X + 1 < n ? X + 1 : n - 1];
    d[4 * X] = Mix(3, prev, 5, cur);
    d[4 * X + 1] = Mix(1, prev, 7, cur);
    d[4 * X + 2] = Mix(7, cur, 1, next);
    d[4 * X + 3] = Mix(5, cur, 3, next);
  }
}

void interpX4Rows(const int16_t* prev, const int16_t* cur, const int16_t* next, int n, int16_t* const out[4]) {
  for (int x = 0; x < n; ++x) {
    out[0][x] = Mix(3, prev[x], 5, cur[x]);
    out[1][x] = Mix(1, prev[x], 7, cur[x]);
    out[2][x] = Mix(7, cur[x], 1, next[x]);
    out[3][x] = Mix(5, cur[x], 3, next[x]);
  }
}

}  // namespace ryxgf

// ============================================================ fixed point
namespace {

// x4 path: strips of four output rows from the coarse a and b, consumed at
// once by the output step.
int UpsampleX4AndOutput(WorkImages& work, const KImage& A, const KImage& B, const uint8_t* guide, int gs, uint8_t* q,
                        int qs, int W, int wc, int hc) {
  KImage* sa = work.CreateBorder(W, 4, RYX_S16, 2, kLineWorkAStrip);
  if (!sa) return kRyxNoMemory;
  KImage* sb = work.CreateBorder(W, 4, RYX_S16, 2, kLineWorkBStrip);
  if (!sb) return kRyxNoMemory;
  // Column-interpolated coarse rows Y - 1, Y, Y + 1 of a and b, rolling.
  auto* lines = static_cast<int16_t*>(ryxMalloc(static_cast<int32_t>(6 * static_cast<int64_t>(W) * 2)));
  if (!lines) {
    ryxLogPtr(kSrcPath, kLineX4LinesPtr, lines);
    return ryxLogRet(kSrcPath, kLineX4LinesRet, kRyxNoMemory);
  }
  // Index 0 is the coarse row above, 1 the current one, 2 the one below. Each holds W samples,
  // which equals 4 * wc because the caller takes this path only when W and H divide by 4.
  int16_t* la[3] = {lines, lines + W, lines + 2 * W};
  int16_t* lb[3] = {lines + 3 * W, lines + 4 * W, lines + 5 * W};
  ryxgf::interpX4Line(Row<const int16_t>(A, 0), wc, la[1]);
  ryxgf::interpX4Line(Row<const int16_t>(B, 0), wc, lb[1]);
  // Row -1 repeats row 0, and the loop likewise repeats the last row below the image.
  std::memcpy(la[0], la[1], static_cast<size_t>(W) * 2);
  std::memcpy(lb[0], lb[1], static_cast<size_t>(W) * 2);
  int16_t* ra[4];
  int16_t* rb[4];
  for (int j = 0; j < 4; ++j) {
    ra[j] = Row<int16_t>(*sa, j);
    rb[j] = Row<int16_t>(*sb, j);
  }
  for (int Y = 0; Y < hc; ++Y) {
    if (Y + 1 < hc) {
      ryxgf::interpX4Line(Row<const int16_t>(A, Y + 1), wc, la[2]);
      ryxgf::interpX4Line(Row<const int16_t>(B, Y + 1), wc, lb[2]);
    } else {
      std::memcpy(la[2], la[1], static_cast<size_t>(W) * 2);
      std::memcpy(lb[2], lb[1], static_cast<size_t>(W) * 2);
    }
    ryxgf::interpX4Rows(la[0], la[1], la[2], W, ra);
    ryxgf::interpX4Rows(lb[0], lb[1], lb[2], W, rb);
    for (int j = 0; j < 4; ++j) {
      const int y = 4 * Y + j;
      ryxgf::outputRow(ra[j], rb[j], guide + static_cast<ptrdiff_t>(y) * gs, q + static_cast<ptrdiff_t>(y) * qs, W);
    }
    // Only pointers move: the current row becomes the upper one, the next becomes current, and the
    // old upper buffer is refilled in the next round.
    std::rotate(la, la + 1, la + 3);
    std::rotate(lb, lb + 1, lb + 3);
  }
  ryxFree(lines);
  return kRyxOk;
}

}  // namespace

int ryxFastGuidedFilterFixed(const uint8_t* guide, const uint8_t* p, uint8_t* q, int W, int H, int gs, int ps,
                             int qs, float eps, int r, int s, bool selfGuided) {
  if (!guide || !q || (!selfGuided && !p) || W < 1 || H < 1 || s < 1 || r < 0) return kRyxBadArgument;
  // With W = 1920, r = 16 and s = 4 this gives wc = 480, Rc = 4 and U = 2, a 5x5 window on the
  // coarse image. CheckMeanArgs later refuses coarse images under 32 columns or 24 rows with
  // kRyxUnsupported.
  const int wc = W / s, hc = H / s, Rc = r / s, U = Rc / 2;
  if (wc < 1 || hc < 1) return kRyxUnsupported;
  WorkImages work;
  const int wRoom = (Rc & ~1) + 2, hRoom = 2 * Rc + 2;
  KImage* A = work.CreateRoomy(wc, hc, wRoom, hRoom, RYX_S16, kLineWorkA);
  if (!A) return kRyxNoMemory;
  KImage* B = work.CreateRoomy(wc, hc, wRoom, hRoom, RYX_S16, kLineWorkB);
  if (!B) return kRyxNoMemory;
  KImage* C = work.CreateRoomy(wc, hc, wRoom, hRoom, RYX_GRAY, kLineWorkGuide);
  if (!C) return kRyxNoMemory;
  KImage* D = nullptr;
  if (!selfGuided) {
    D = work.CreateRoomy(wc, hc, wRoom, hRoom, RYX_GRAY, kLineWorkInput);
    if (!D) return kRyxNoMemory;
  }
  KImage* mI = work.Create(wc, hc, RYX_U16, kLineWorkMeanI);
  if (!mI) return kRyxNoMemory;
  KImage* mII = work.Create(wc, hc, RYX_U32, kLineWorkMeanII);
  if (!mII) return kRyxNoMemory;
  // In the self-guided case these names are aliases: covariance equals variance, and the fit
  // writes straight into A and B. Separate images are created only when guide and input differ.
  KImage* mP = mI;
  KImage* mIP = mII;
  KImage* a0 = A;
  KImage* b0 = B;
  if (!selfGuided) {
    if (!(mP = work.Create(wc, hc, RYX_U16, kLineWorkMeanP))) return kRyxNoMemory;
    if (!(mIP = work.Create(wc, hc, RYX_U32, kLineWorkMeanIP))) return kRyxNoMemory;
    if (!(a0 = work.Create(wc, hc, RYX_S16, kLineWorkRawA))) return kRyxNoMemory;
    if (!(b0 = work.Create(wc, hc, RYX_S16, kLineWorkRawB))) return kRyxNoMemory;
  }

  const KImage g = GrayView(guide, W, H, gs);
  int st = ryxResize(&g, C, 2);
  if (st) return st;
  if (!selfGuided) {
    const KImage pv = GrayView(p, W, H, ps);
    if ((st = ryxResize(&pv, D, 2))) return st;
  }

  if ((st = ryxGuidedBoxMean_u8(C, mI, U, 0, hc))) return st;
  if ((st = ryxGuidedBoxMeanProduct_u8(C, C, mII, U, 0, hc))) return st;
  if (!selfGuided) {
    if ((st = ryxGuidedBoxMean_u8(D, mP, U, 0, hc))) return st;
    if ((st = ryxGuidedBoxMeanProduct_u8(C, D, mIP, U, 0, hc))) return st;
  }

  const float epsTerm = eps * 128.0f;
  for (int y = 0; y < hc; ++y)
    ryxgf::fitRow(Row<const uint16_t>(*mI, y), Row<const uint32_t>(*mII, y), Row<const uint16_t>(*mP, y),
                  Row<const uint32_t>(*mIP, y), Row<int16_t>(*a0, y), Row<int16_t>(*b0, y), wc, epsTerm);

  if (!selfGuided) {
    // The fit went to a0 and b0 because the averaged coefficients need a destination of their own.
    // Self-guided calls skip this averaging and enlarge the raw fit.
    if ((st = ryxBoxBlurV1Rows(a0, A, U, 0, hc))) return st;
    if ((st = ryxBoxBlurV1Rows(b0, B, U, 0, hc))) return st;
    // These releases must stay inside the branch: when self-guided, a0 and b0 are A and B, which
    // are still needed below. Freeing the coarse means now lowers the peak before the larger
    // images are created.
    work.Release(mP);
    work.Release(mIP);
    work.Release(a0);
    work.Release(b0);
  }
  work.Release(mI);
  work.Release(mII);

  if (s == 2) {
    KImage* A2 = work.CreateBorder(2 * wc, 2 * hc, RYX_S16, 2, kLineWorkA2);
    if (!A2) return kRyxNoMemory;
    KImage* B2 = work.CreateBorder(2 * wc, 2 * hc, RYX_S16, 2, kLineWorkB2);
    if (!B2) return kRyxNoMemory;
    if ((st = ryxResize(A, A2, 2))) return st;
    if ((st = ryxResize(B, B2, 2))) return st;
    for (int y = 0; y < 2 * hc; ++y)
      ryxgf::outputRow(Row<const int16_t>(*A2, y), Row<const int16_t>(*B2, y), guide + static_cast<ptrdiff_t>(y) * gs,
                       q + static_cast<ptrdiff_t>(y) * qs, 2 * wc);
    // An odd size leaves a last column or row without coefficients: it keeps
    // the input there (nothing to do when filtering in place).
    if (p && p != q) {
      for (int y = 0; y < H; ++y) {
        // With W = 101 the coefficients cover columns 0 to 99, so rows below 2 * hc copy only
        // column 100, while a leftover last row is copied whole.
        const int x0 = y < 2 * hc ? 2 * wc : 0;
        if (x0 < W)
          std::memcpy(q + static_cast<ptrdiff_t>(y) * qs + x0, p + static_cast<ptrdiff_t>(y) * ps + x0,
                      static_cast<size_t>(W - x0));
      }
    }
    return kRyxOk;
  }
  if (s == 4 && W % 4 == 0 && H % 4 == 0) return UpsampleX4AndOutput(work, *A, *B, guide, gs, q, qs, W, wc, hc);

  KImage* Af = work.CreateBorder(W, H, RYX_S16, 2, kLineWorkAFull);
  if (!Af) return kRyxNoMemory;
  KImage* Bf = work.CreateBorder(W, H, RYX_S16, 2, kLineWorkBFull);
  if (!Bf) return kRyxNoMemory;
  // One stride is passed for each pair, which holds because A and B, like Af and Bf, are created
  // with identical sizes and format.
  const int16_t* srcs[2] = {Row<const int16_t>(*A, 0), Row<const int16_t>(*B, 0)};
  int16_t* dsts[2] = {Row<int16_t>(*Af, 0), Row<int16_t>(*Bf, 0)};
  if ((st = ryxGuidedResizePlanes_s16(srcs, 2, dsts, wc, hc, A->stride[0], W, H, Af->stride[0]))) return st;
  for (int y = 0; y < H; ++y)
    ryxgf::outputRow(Row<const int16_t>(*Af, y), Row<const int16_t>(*Bf, y), guide + static_cast<ptrdiff_t>(y) * gs,
                     q + static_cast<ptrdiff_t>(y) * qs, W);
  return kRyxOk;
}

// ============================================================ entry
namespace {

// Plane 0 read as 8-bit gray.
bool IsGrayInputCode(uint32_t f) { return f == RYX_I420 || f == RYX_GRAY || f == RYX_NV12 || f == RYX_NV21; }
bool IsGrayGuideCode(uint32_t f) { return IsGrayInputCode(f) || f == RYX_C1_4B; }
bool IsColourCode(uint32_t f) {
  return f == RYX_BGR || f == RYX_RGB || f == RYX_RGBA || f == RYX_ARGB || f == RYX_BGRA;
}

}  // namespace

int ryxFastGuidedFilter(const KImage* guide, const KImage* p, KImage* q, int r, int s, int mode, float eps) {
  if (!guide || !p || !q) return kRyxBadArgument;
  // Empty images count as done, and this comes before the plane test so that an empty image
  // without a plane is not an error.
  for (const KImage* im : {guide, p, static_cast<const KImage*>(q)})
    if (im->width < 1 || im->height < 1) return kRyxOk;
  if (!guide->data[0] || !p->data[0] || !q->data[0]) return kRyxBadArgument;
  const int W = guide->width, H = guide->height;
  if (p->width != W || p->height != H || q->width != W || q->height != H) return kRyxBadArgument;
  const int64_t guideRow = static_cast<int64_t>(W) * (IsColourCode(guide->format) ? ryxImageBpp(guide->format) : 1);
  if (guide->stride[0] < guideRow || p->stride[0] < W || q->stride[0] < W) return kRyxBadArgument;

  // s < 1 is tested first, which protects the divisions after it. The rest passes the input
  // through unfiltered: with s = 4, r = 7 gives r / s = 1 and is copied, while r = 8 is filtered.
  if (s < 1 || p->width < s || p->height / s < 8 || r / s <= 1) {
    if (p->data[0] == q->data[0]) return kRyxOk;
    return ryxImageCopy(q, p);
  }
  // eps is given for samples between 0 and 1; 255 * 255 converts it to squared 8-bit units, so
  // 0.01 becomes 650.25.
  const float epsScaled = eps * 65025.0f;
  if (IsGrayGuideCode(guide->format) && IsGrayGuideCode(p->format)) {
    // Mode 1 selects the float form, mode 2 the self-guided fixed form, where the input serves at
    // most to fill an odd edge; other values give the ordinary fixed form. Only plane 0 is handed
    // on, so the chroma of q is not written by these calls.
    if (mode == 1)
      return ryxFastGuidedFilterFloat(guide->data[0], p->data[0], q->data[0], W, H, guide->stride[0], p->stride[0],
                                      q->stride[0], epsScaled, r, s);
    return ryxFastGuidedFilterFixed(guide->data[0], p->data[0], q->data[0], W, H, guide->stride[0], p->stride[0],
                                    q->stride[0], epsScaled, r, s, mode == 2);
  }
  if (IsGrayInputCode(p->format) && IsColourCode(guide->format)) {
    const int64_t planeBytes = static_cast<int64_t>(W) * H;
    // The three planes are packed without padding, which is why W is passed as their stride below.
    // A size beyond the 32-bit allocation count returns before the allocation and is not logged.
    if (3 * planeBytes > INT_MAX) return kRyxNoMemory;
    auto* block = static_cast<uint8_t*>(ryxMalloc(static_cast<int32_t>(3 * planeBytes)));
    if (!block) {
      ryxLogPtr(kSrcPath, kLineColourPlanesPtr, block);
      return ryxLogRet(kSrcPath, kLineColourPlanesRet, kRyxNoMemory);
    }
    uint8_t* planes[3] = {block, block + planeBytes, block + 2 * planeBytes};
    ryxGuidedSplitChannels_u8(guide, planes);
    const uint8_t* cplanes[3] = {planes[0], planes[1], planes[2]};
    const int st = ryxFastGuidedFilterColor(cplanes, p->data[0], q->data[0], W, H, W, p->stride[0], epsScaled,
                                            q->stride[0], r, s);
    ryxFree(block);
    return st;
  }
  return kRyxUnsupported;
}
