// Floating-point and colour-guide forms of the fast guided filter, with the
// padded-plane helpers they share.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "ryx_guidedfilter.h"
#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_saturate.h"
#include "ryx_simd.h"
#include "ryx_status.h"

namespace {

// Smooths an 8-bit plane by fitting it as a linear function of a guide in small windows on a
// reduced grid, then applying the averaged, enlarged coefficients to the full-size guide. Both
// entry points follow one path: shrink the inputs, mirror their borders, sum windows strip by
// strip, fit, average the coefficients, enlarge them and evaluate the line per pixel. The float
// form keeps one slope and an offset in float, while the colour form solves for three slopes and
// stores 16-bit fixed point. Working planes are carved out of large heap blocks that the entry
// points free on their error paths too. Borders must be filled before the window sums and float
// means run, since those read outside the plane without checks.
constexpr const char* kSrcPath = "src/imgproc/ryx_guidedfilter_float";
// Allocation failures: a "ptr" line, then a "ret" line.
constexpr RyxLogLine kLineResizeTablesPtr = 188;
constexpr RyxLogLine kLineResizeTablesRet = 189;
constexpr RyxLogLine kLineResizeRowsPtr = 194;
constexpr RyxLogLine kLineResizeRowsRet = 195;
constexpr RyxLogLine kLineBoxMeanPtr = 291;
constexpr RyxLogLine kLineBoxMeanRet = 292;
constexpr RyxLogLine kLineFloatBlockPtr = 372;
constexpr RyxLogLine kLineFloatBlockRet = 373;
constexpr RyxLogLine kLineFloatTablesPtr = 439;
constexpr RyxLogLine kLineFloatTablesRet = 440;
constexpr RyxLogLine kLineColourBlockPtr = 520;
constexpr RyxLogLine kLineColourBlockRet = 521;

// Element x of row y of a plane whose stride is in bytes.
template <typename T>
T* At(T* plane, int stride, int y, int x) {
  using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
  // The row step is taken on a byte pointer because strides count bytes; only x is scaled by the
  // element size. Negative y and x are legal and reach the border of a padded plane.
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(plane) + static_cast<ptrdiff_t>(y) * stride) + x;
}

// Needs n < w and n < h, otherwise the mirrored source would itself lie outside the plane. With n
// = 2 the row 10 20 30 40 becomes 30 20 | 10 20 30 40 | 30 20.
template <typename T>
void MirrorBorders(T* plane, int w, int h, int stride, int n) {
  // Columns go first: the row copies below take the already filled side borders with them, which
  // is how the corners get their values.
  for (int y = 0; y < h; ++y) {
    T* row = At(plane, stride, y, 0);
    for (int j = 1; j <= n; ++j) {
      row[-j] = row[j];
      row[w - 1 + j] = row[w - 1 - j];
    }
  }
  const size_t bytes = static_cast<size_t>(w + 2 * n) * sizeof(T);
  for (int j = 1; j <= n; ++j) {
    std::memcpy(At(plane, stride, -j, -n), At(plane, stride, j, -n), bytes);
    std::memcpy(At(plane, stride, h - 1 + j, -n), At(plane, stride, h - 1 - j, -n), bytes);
  }
}

// Padded coarse planes: a border of U + 1 on every side, rows a multiple of 4.
struct Padded {
  // The border is at least as wide as the reach of a window of side R (U = R / 2 before, (R - 1) /
  // 2 after). For wc = 100 and U = 2 a row needs 106 elements and is rounded up to 108.
  int border, rowLen, rows;
  Padded(int wc, int hc, int U) : border(U + 1), rowLen((wc + 2 * (U + 1) + 3) & ~3), rows(hc + 2 * (U + 1)) {}
  int64_t Elements() const { return static_cast<int64_t>(rowLen) * rows; }
  template <typename T>
  T* Interior(T* base) const {
    // Skips the top border rows and the left border columns, so that index (0, 0) is the first
    // real pixel and negative indices land in the border.
    return base + static_cast<ptrdiff_t>(border) * rowLen + border;
  }
};

// Carves 32-byte-aligned regions out of one block.
class Carver {
 public:
  // The base must already be 32-byte aligned, because Take only rounds sizes. Nothing is owned or
  // bounds-checked here: the caller sizes the block beforehand and frees it.
  explicit Carver(uint8_t* base) : p_(base) {}
  template <typename T>
  T* Take(int64_t count) {
    T* r = reinterpret_cast<T*>(p_);
    p_ += (count * static_cast<int64_t>(sizeof(T)) + 31) & ~int64_t{31};
    return r;
  }
  // Uses the same rounding as Take, so a block sized by adding up Bytes holds exactly the regions
  // later taken. A new Take therefore needs a matching Bytes term in the size sum.
  static int64_t Bytes(int64_t count, int64_t size) { return (count * size + 31) & ~int64_t{31}; }

 private:
  uint8_t* p_;
};

// Moves the pointer forward by up to 31 bytes, which the caller must have allocated as slack. The
// pointer returned by ryxMalloc has to be kept for ryxFree.
uint8_t* Align32(void* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
}

// Chooses how many coarse rows are summed and fitted at a time, which bounds the size of the sum
// buffers. For wc = 160, hc = 120, R = 4 the first term is 32768 / 165 - 4 = 194 and hc / 8 = 15
// wins; grids under 8 rows fall back to one row.
int StripRows(int wc, int hc, int R) {
  const int g = 32768 / (R + wc + 1) - R;
  return std::max(1, std::min(g, hc / 8));
}

// Float bilinear tables as the Q8 ones: weights f - e + 1 and its complement.
void FloatTable(int n, int m, float* wts, int32_t* idx) {
  // Pixel centres are aligned: destination i maps to source position scale * (i + 0.5) - 0.5. For
  // n = 4, m = 8, i = 3 this gives 1.25, hence index 1 with weights 0.75 and 0.25.
  const float scale = static_cast<float>(n) / static_cast<float>(m);
  for (int i = 0; i < m; ++i) {
    const float e = scale * (static_cast<float>(i) + 0.5f) - 0.5f;
    const int f = static_cast<int>(std::floor(e));
    float w0;
    // Positions before the first centre take sample 0 alone. A single-sample source ends here too,
    // so its index stays 0 and the reader has to clamp index + 1.
    if (n < 2 || f < 0) {
      idx[i] = 0;
      w0 = 1.0f;
    } else if (f >= n - 1) {
      // Positions at or past the last centre use the pair (n - 2, n - 1) with all the weight on
      // the second sample, which keeps index + 1 inside the source.
      idx[i] = n - 2;
      w0 = 0.0f;
    } else {
      idx[i] = f;
      w0 = static_cast<float>(f) - e + 1.0f;
    }
    wts[2 * i] = w0;
    wts[2 * i + 1] = 1.0f - w0;
  }
}

}  // namespace

// ============================================================ helpers
void ryxGuidedSplitChannels_u8(const KImage* c, uint8_t* const planes[3]) {
  // On a null argument or an unlisted format the planes are left as they were, and no status tells
  // the caller.
  if (!c || !c->data[0] || !planes) return;
  int bpp, first;
  // clang-format off
  switch (c->format) {
    // Channels keep their order in memory, so plane 0 is blue for BGR and red for RGB. Only the
    // alpha byte is skipped, by starting at byte 1 for ARGB and by the pixel step of 4 for the
    // others.
    case RYX_BGR: case RYX_RGB: bpp = 3; first = 0; break;
    case RYX_RGBA: case RYX_BGRA: bpp = 4; first = 0; break;
    case RYX_ARGB: bpp = 4; first = 1; break;
    default: return;
  }
  // clang-format on
  for (int y = 0; y < c->height; ++y) {
    const uint8_t* s = c->data[0] + static_cast<ptrdiff_t>(y) * c->stride[0] + first;
    for (int ch = 0; ch < 3; ++ch) {
      uint8_t* d = planes[ch] + static_cast<ptrdiff_t>(y) * c->width;
      for (int x = 0; x < c->width; ++x) d[x] = s[x * bpp + ch];
    }
  }
}

int ryxGuidedResizePlanes_u8(const uint8_t* const* src, int count, uint8_t* const* dst, int sw, int sh,
                             const int* ss, int dw, int dh, int ds) {
  if (!src || !dst || !ss || count < 0 || sw < 1 || sh < 1 || dw < 1 || dh < 1) return kRyxBadArgument;
  // Equal sizes, as with a subsampling of 1, need no tables. memmove allows a plane to be copied
  // onto itself.
  if (sw == dw && sh == dh) {
    for (int c = 0; c < count; ++c)
      for (int y = 0; y < sh; ++y)
        std::memmove(dst[c] + static_cast<ptrdiff_t>(y) * ds, src[c] + static_cast<ptrdiff_t>(y) * ss[c],
                     static_cast<size_t>(sw));
    return kRyxOk;
  }
  const int64_t tableBytes = (2 * static_cast<int64_t>(dw) + 2 * dh) * 2 + (static_cast<int64_t>(dw) + dh) * 4;
  const int64_t tmpBytes = static_cast<int64_t>(sh) * dw;
  // ryxMalloc takes a 32-bit size, so the sizes are computed in 64 bits and anything larger is
  // reported as an allocation failure before the narrowing cast.
  if (tableBytes > INT_MAX || tmpBytes > INT_MAX) return kRyxNoMemory;
  auto* tables = static_cast<uint8_t*>(ryxMalloc(static_cast<int32_t>(tableBytes)));
  if (!tables) {
    ryxLogPtr(kSrcPath, kLineResizeTablesPtr, nullptr);
    return ryxLogRet(kSrcPath, kLineResizeTablesRet, kRyxNoMemory);
  }
  auto* tmp = static_cast<uint8_t*>(ryxMalloc(static_cast<int32_t>(tmpBytes)));
  if (!tmp) {
    ryxFree(tables);
    ryxLogPtr(kSrcPath, kLineResizeRowsPtr, nullptr);
    return ryxLogRet(kSrcPath, kLineResizeRowsRet, kRyxNoMemory);
  }
  StruGuidedCoeff t;
  // The 32-bit indices come first and the 16-bit weights after them, so both kinds stay aligned
  // within the one block.
  t.colIndex = reinterpret_cast<int32_t*>(tables);
  t.rowIndex = t.colIndex + dw;
  t.colWeights = reinterpret_cast<int16_t*>(t.rowIndex + dh);
  t.rowWeights = t.colWeights + 2 * dw;
  ryxGuidedCoeffTable(sw, sh, dw, dh, &t);
  for (int c = 0; c < count; ++c) {
    // Horizontal pass: each source row is resized to dw samples and rounded back to 8 bits. With
    // weights 192 and 64 on samples 10 and 20 the result is (1920 + 1280 + 128) >> 8 = 13.
    for (int y = 0; y < sh; ++y) {
      const uint8_t* s = src[c] + static_cast<ptrdiff_t>(y) * ss[c];
      uint8_t* o = tmp + static_cast<ptrdiff_t>(y) * dw;
      for (int x = 0; x < dw; ++x) {
        const int i = t.colIndex[x], i1 = i + (sw > 1);  // the tables keep i + 1 inside the row
        o[x] = ryxClampToU8((t.colWeights[2 * x] * s[i] + t.colWeights[2 * x + 1] * s[i1] + 128) >> 8);
      }
    }
    for (int y = 0; y < dh; ++y) {
      // With a single source row both taps read row 0, just as a single column does in the
      // horizontal pass.
      const int j = t.rowIndex[y], j1 = j + (sh > 1);
      const uint8_t* r0 = tmp + static_cast<ptrdiff_t>(j) * dw;
      const uint8_t* r1 = tmp + static_cast<ptrdiff_t>(j1) * dw;
      const int w0 = t.rowWeights[2 * y], w1 = t.rowWeights[2 * y + 1];
      uint8_t* o = dst[c] + static_cast<ptrdiff_t>(y) * ds;
      for (int x = 0; x < dw; ++x) o[x] = ryxClampToU8((w0 * r0[x] + w1 * r1[x] + 128) >> 8);
    }
  }
  ryxFree(tmp);
  ryxFree(tables);
  return kRyxOk;
}

void ryxGuidedMirrorBorders_u8(uint8_t* plane, int w, int h, int stride, int n) {
  MirrorBorders(plane, w, h, stride, n);
}
void ryxGuidedMirrorBorders_f32(float* plane, int w, int h, int stride, int n) {
  MirrorBorders(plane, w, h, stride, n);
}
void ryxGuidedMirrorBorders_s16(int16_t* plane, int w, int h, int stride, int n) {
  MirrorBorders(plane, w, h, stride, n);
}

void ryxGuidedBoxSumsSq_u8(const uint8_t* plane, int w, int rows, int stride, int window, int32_t* sum,
                           int32_t* sumSq, int sumStride) {
  // An even window reaches one sample further back than forward: side 4 covers -2..1, side 5
  // covers -2..2. The mirrored border has to be at least window / 2 wide.
  const int lo = -(window / 2), hi = (window - 1) / 2;
  for (int y = 0; y < rows; ++y) {
    int32_t* s = At(sum, sumStride, y, 0);
    int32_t* s2 = At(sumSq, sumStride, y, 0);
    for (int x = 0; x < w; ++x) {
      // Each window is summed afresh from the plane. The sum of squares fits an int32 for sides up
      // to 181, where the worst case is 181 * 181 * 65025 = 2130284025.
      int32_t a = 0, b = 0;
      for (int dy = lo; dy <= hi; ++dy) {
        const uint8_t* r = At(plane, stride, y + dy, x);
        for (int dx = lo; dx <= hi; ++dx) {
          a += r[dx];
          b += r[dx] * r[dx];
        }
      }
      s[x] = a;
      s2[x] = b;
    }
  }
}

namespace {

// Column sums of f(y, x) over the window rows into scratch (indexed from the
// window's left reach), then row sums of those.
template <typename T, typename F>
void WindowSums(int w, int rows, int window, T* scratch, F sample, T* out, int outStride) {
  // The scratch row needs w + window - 1 elements. The output must not overlap the sampled plane,
  // because later rows read earlier plane rows again.
  const int lo = -(window / 2), hi = (window - 1) / 2;
  for (int y = 0; y < rows; ++y) {
    for (int x = lo; x < w + hi; ++x) {
      T c = sample(y + lo, x);
      for (int dy = lo + 1; dy <= hi; ++dy) c += sample(y + dy, x);
      scratch[x - lo] = c;
    }
    T* o = At(out, outStride, y, 0);
    for (int x = 0; x < w; ++x) {
      // scratch[x] holds column x + lo, so the window of pixel x is scratch[x] to scratch[x +
      // window - 1]. Summing anew instead of sliding keeps rounding errors from carrying over
      // between pixels in the float case, and the fixed order of additions keeps its results
      // repeatable.
      T s = scratch[x];
      for (int k = 1; k < window; ++k) s += scratch[x + k];
      o[x] = s;
    }
  }
}

}  // namespace

void ryxGuidedBoxSums_u8(const uint8_t* plane, int w, int rows, int stride, int window, int32_t* scratch,
                         int32_t* sum, int sumStride) {
  WindowSums<int32_t>(
      w, rows, window, scratch, [&](int y, int x) { return static_cast<int32_t>(*At(plane, stride, y, x)); }, sum,
      sumStride);
}

void ryxGuidedBoxSumsProduct_u8(const uint8_t* xp, const uint8_t* yp, int w, int rows, int stride, int window,
                                int32_t* scratch, int32_t* sum, int sumStride) {
  WindowSums<int32_t>(
      w, rows, window, scratch,
      [&](int y, int x) { return static_cast<int32_t>(*At(xp, stride, y, x)) * *At(yp, stride, y, x); }, sum,
      sumStride);
}

void ryxGuidedBoxMean_f32(const float* plane, int w, int rows, int stride, float* scratch, int window,
                          float divisor, float* out, int outStride) {
  WindowSums<float>(w, rows, window, scratch, [&](int y, int x) { return *At(plane, stride, y, x); }, out,
                    outStride);
  // One refined reciprocal serves the whole plane in place of a division per pixel. The divisor
  // need not be the window area: the float filter passes the area squared for its offsets, which
  // still carry one factor of it.
  const float rcp = ryxgf::recipRefined(divisor);
  for (int y = 0; y < rows; ++y) {
    float* o = At(out, outStride, y, 0);
    for (int x = 0; x < w; ++x) o[x] = o[x] * rcp;
  }
}

// Keeps a running prefix sum over the columns of the current window rows, so the cost per pixel
// does not depend on the window. The output must be a separate buffer, since rows leaving the
// window are read from the plane a second time.
int ryxGuidedBoxMean_s16(const int16_t* plane, int w, int h, int stride, int window, int16_t* out, int outStride) {
  if (!plane || !out || w < 1 || h < 1 || window < 1) return kRyxBadArgument;
  // An even window shrinks to the next lower odd side: 4 gives rr = 1 and k = 3.
  const int rr = (window - 1) / 2, k = 2 * rr + 1;
  const int64_t n = static_cast<int64_t>(w) + 2 * rr + 101;
  auto* acc = n * 4 > INT_MAX ? nullptr : static_cast<uint32_t*>(ryxMalloc(static_cast<int32_t>(n * 4)));
  if (!acc) {
    ryxLogPtr(kSrcPath, kLineBoxMeanPtr, nullptr);
    return ryxLogRet(kSrcPath, kLineBoxMeanRet, kRyxNoMemory);
  }
  std::memset(acc, 0, static_cast<size_t>(n) * 4);
  // Clamping the coordinates repeats the edge, so no filled border is needed. Negative samples are
  // sign-extended and then kept modulo 2^32.
  auto sample = [&](int y, int x) {
    y = std::min(std::max(y, 0), h - 1);
    x = std::min(std::max(x, 0), w - 1);
    return static_cast<uint32_t>(static_cast<int32_t>(*At(plane, stride, y, x)));
  };
  // Adds to acc[i] the prefix sum of the entering row, minus that of the leaving row when sliding.
  // acc[0] is never written and stays 0, so acc[x + k] - acc[x] is the window sum for x = 0 as
  // well.
  auto addRow = [&](int yIn, int yOut, bool slide) {
    uint32_t run = 0;
    for (int x = -rr, i = 1; x < w + rr; ++x, ++i)
      acc[i] += (run += sample(yIn, x) - (slide ? sample(yOut, x) : 0u));
  };
  // Loads the window of row 0; the clamp makes row 0 count rr + 1 times. Later steps remove those
  // repeats one by one, since the leaving row is clamped in the same way.
  for (int dy = -rr; dy <= rr; ++dy) addRow(dy, 0, false);
  // Q31 reciprocal of the window area. For k = 3 it is 238609294, and a sum of 100 gives
  // (23860929400 + 2^30) >> 31 = 11.
  const uint64_t Q = (uint64_t{1} << 31) / static_cast<uint64_t>(k * k);
  for (int y = 0; y < h; ++y) {
    if (y > 0) addRow(y + rr, y - rr - 1, true);
    int16_t* o = At(out, outStride, y, 0);
    for (int x = 0; x < w; ++x) {
      // The accumulators may wrap, but the unsigned difference is still right modulo 2^32. The
      // cast recovers its sign as long as the true window sum fits an int32.
      const int64_t S = static_cast<int32_t>(acc[x + k] - acc[x]);
      const int64_t v = (S * static_cast<int64_t>(Q) + (int64_t{1} << 30)) >> 31;
      o[x] = ryxSatToI16(v);
    }
  }
  ryxFree(acc);
  return kRyxOk;
}

// ============================================================ float fit
namespace ryxgf {

namespace {
inline void FloatFitPixel(int32_t sI, int32_t sII, int32_t sP, int32_t sIP, float O, float epsO, float* a,
                          float* bO) {
  // Works on sums rather than means: den is O * (variance + eps) and num is O * covariance, so O
  // cancels in the slope. For I = P = 10, 10, 20, 20 with O = 4 and epsO = 100, den = 1000 + 100 -
  // 900 = 200, num = 100, a = 0.5 and bO = 60 - 30 = 30, so b is 7.5.
  const float fI = static_cast<float>(sI), fP = static_cast<float>(sP);
  const float den = (epsO + static_cast<float>(sII)) - (fI * fI) / O;
  const float num = static_cast<float>(sIP) - (fI * fP) / O;
  // A flat window with zero eps, or rounding, can leave den at or below 0. The slope is then 0 and
  // the offset becomes the plain mean of P.
  const float av = den > 0.0f ? num * recipRefined(den) : 0.0f;
  *a = av;
  *bO = fP - av * fI;
}
}  // namespace

void floatFitRow_C(const int32_t* sI, const int32_t* sII, const int32_t* sP, const int32_t* sIP, float* a,
                   float* bO, int n, float O, float epsO) {
  for (int x = 0; x < n; ++x) FloatFitPixel(sI[x], sII[x], sP[x], sIP[x], O, epsO, a + x, bO + x);
}

#if defined(RYX_NEON)
void floatFitRow_NEON(const int32_t* sI, const int32_t* sII, const int32_t* sP, const int32_t* sIP, float* a,
                      float* bO, int n, float O, float epsO) {
  const float32x4_t vO = vdupq_n_f32(O), vEps = vdupq_n_f32(epsO), vZero = vdupq_n_f32(0.0f);
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    const float32x4_t fI = vcvtq_f32_s32(vld1q_s32(sI + x));
    const float32x4_t fP = vcvtq_f32_s32(vld1q_s32(sP + x));
    // Keeps the scalar form's order of operations, with separate multiplies and subtractions,
    // because a fused or regrouped version could round differently from FloatFitPixel.
    const float32x4_t den =
        vsubq_f32(vaddq_f32(vEps, vcvtq_f32_s32(vld1q_s32(sII + x))), vdivq_f32(vmulq_f32(fI, fI), vO));
    const float32x4_t num = vsubq_f32(vcvtq_f32_s32(vld1q_s32(sIP + x)), vdivq_f32(vmulq_f32(fI, fP), vO));
    float32x4_t e = vrecpeq_f32(den);
    e = vmulq_f32(vrecpsq_f32(den, e), e);
    e = vmulq_f32(vrecpsq_f32(den, e), e);
    // The estimate is computed in all lanes, even where den is 0 and it is not usable; the select
    // then puts slope 0 into lanes whose den is not positive.
    const float32x4_t av = vbslq_f32(vcgtq_f32(den, vZero), vmulq_f32(num, e), vZero);
    vst1q_f32(a + x, av);
    vst1q_f32(bO + x, vsubq_f32(fP, vmulq_f32(av, fI)));
  }
  // The last n % 4 pixels go through the scalar form, which also handles rows shorter than four.
  floatFitRow_C(sI + x, sII + x, sP + x, sIP + x, a + x, bO + x, n - x, O, epsO);
}
#endif

void floatFitRow(const int32_t* sI, const int32_t* sII, const int32_t* sP, const int32_t* sIP, float* a, float* bO,
                 int n, float O, float epsO) {
  RYX_TWIN(floatFitRow)(sI, sII, sP, sIP, a, bO, n, O, epsO);
}

}  // namespace ryxgf

// ============================================================ float form
int ryxFastGuidedFilterFloat(const uint8_t* guide, const uint8_t* p, uint8_t* q, int W, int H, int gs, int ps,
                             int qs, float eps, int r, int s) {
  if (!guide || !p || !q || W < 1 || H < 1 || s < 1 || r < 0) return kRyxBadArgument;
  // The window side on the coarse grid is R itself, not 2R + 1. A 640 x 480 image with r = 16 and
  // s = 4 is fitted at 160 x 120 over 4 x 4 windows.
  const int wc = W / s, hc = H / s, R = r / s, U = R / 2;
  // A radius smaller than the subsampling leaves no window. Requiring both coarse sides to exceed
  // R also guarantees U < wc and U < hc, which the mirroring needs, and at least two samples per
  // axis for the enlargement.
  if (R < 1 || wc <= R || hc <= R) return kRyxUnsupported;
  const float O = static_cast<float>(R) * static_cast<float>(R);
  const Padded pad(wc, hc, U);
  const int strip = StripRows(wc, hc, R);
  const int64_t E = pad.Elements(), C = static_cast<int64_t>(wc) * hc;
  // These terms must follow the Take calls below one for one.
  const int64_t coarse = 2 * Carver::Bytes(E, 1) + 4 * Carver::Bytes(static_cast<int64_t>(strip) * wc, 4) +
                         Carver::Bytes(pad.rowLen, 4) + 2 * Carver::Bytes(E, 4) + 2 * Carver::Bytes(C, 4) +
                         Carver::Bytes(pad.rowLen, 4);
  // The first block is used twice: for the coarse planes now, and later for two full-size float
  // planes of 4 bytes per pixel each. It is sized for the larger use, and the extra 2048 bytes
  // cover the alignment shift.
  const int64_t full = 8 * static_cast<int64_t>(W) * H;
  const int64_t bytes1 = std::max(full, coarse) + 2048;
  void* block1 = bytes1 > INT_MAX ? nullptr : ryxMalloc(static_cast<int32_t>(bytes1));
  if (!block1) {
    ryxLogPtr(kSrcPath, kLineFloatBlockPtr, nullptr);
    return ryxLogRet(kSrcPath, kLineFloatBlockRet, kRyxNoMemory);
  }
  uint8_t* base = Align32(block1);
  Carver cv(base);
  uint8_t* pI = cv.Take<uint8_t>(E);
  uint8_t* pP = cv.Take<uint8_t>(E);
  int32_t* sums[4];
  for (auto& sp : sums) sp = cv.Take<int32_t>(static_cast<int64_t>(strip) * wc);
  int32_t* iscratch = cv.Take<int32_t>(pad.rowLen);
  float* aPl = cv.Take<float>(E);
  float* bPl = cv.Take<float>(E);
  float* meanA = cv.Take<float>(C);
  float* meanB = cv.Take<float>(C);
  float* fscratch = cv.Take<float>(pad.rowLen);

  const int PS = pad.rowLen;  // padded stride of the 8-bit planes, in bytes
  uint8_t* I0 = pad.Interior(pI);
  uint8_t* P0 = pad.Interior(pP);
  const uint8_t* srcs[2] = {guide, p};
  uint8_t* dsts[2] = {I0, P0};
  const int strides[2] = {gs, ps};
  int st = ryxGuidedResizePlanes_u8(srcs, 2, dsts, W, H, strides, wc, hc, PS);
  if (st) {
    ryxFree(block1);
    return st;
  }
  // Borders are filled for the whole plane before the strip loop. A strip reads up to U rows above
  // and below itself, so neighbouring strips see each other's rows and the strip height does not
  // change the result.
  ryxGuidedMirrorBorders_u8(I0, wc, hc, PS, U);
  ryxGuidedMirrorBorders_u8(P0, wc, hc, PS, U);

  float* A0 = pad.Interior(aPl);
  float* B0 = pad.Interior(bPl);
  const int FS = PS * 4;
  const int SS = wc * 4;
  for (int y0 = 0; y0 < hc; y0 += strip) {
    const int n = std::min(strip, hc - y0);
    const uint8_t* Ir = I0 + static_cast<ptrdiff_t>(y0) * PS;
    const uint8_t* Pr = P0 + static_cast<ptrdiff_t>(y0) * PS;
    ryxGuidedBoxSumsSq_u8(Ir, wc, n, PS, R, sums[0], sums[1], SS);
    ryxGuidedBoxSums_u8(Pr, wc, n, PS, R, iscratch, sums[2], SS);
    ryxGuidedBoxSumsProduct_u8(Ir, Pr, wc, n, PS, R, iscratch, sums[3], SS);
    for (int y = 0; y < n; ++y) {
      const ptrdiff_t o = static_cast<ptrdiff_t>(y) * wc;
      // eps is added to sums of squared 8-bit values, so here it has to be in squared 0..255
      // units; the factor O matches it to the sums.
      ryxgf::floatFitRow(sums[0] + o, sums[1] + o, sums[2] + o, sums[3] + o, At(A0, FS, y0 + y, 0),
                         At(B0, FS, y0 + y, 0), wc, O, O * eps);
    }
  }
  // Has to wait until the last strip is fitted, as the lower border copies the final rows.
  ryxGuidedMirrorBorders_f32(A0, wc, hc, FS, U);
  ryxGuidedMirrorBorders_f32(B0, wc, hc, FS, U);
  ryxGuidedBoxMean_f32(A0, wc, hc, FS, fscratch, R, O, meanA, SS);
  // The offset plane holds b * O and the window sum adds O terms, hence the division by O * O; the
  // slopes need O alone.
  ryxGuidedBoxMean_f32(B0, wc, hc, FS, fscratch, R, O * O, meanB, SS);

  // Tables and the horizontal pass of both planes; the vertical pass then
  // fills the full-size planes at the start of the first block.
  const int64_t bytes2 = Carver::Bytes(2 * static_cast<int64_t>(W) + 2 * H, 4) +
                         Carver::Bytes(static_cast<int64_t>(W) + H, 4) +
                         2 * Carver::Bytes(static_cast<int64_t>(hc) * W, 4) + 64;
  void* block2 = bytes2 > INT_MAX ? nullptr : ryxMalloc(static_cast<int32_t>(bytes2));
  if (!block2) {
    ryxFree(block1);
    ryxLogPtr(kSrcPath, kLineFloatTablesPtr, nullptr);
    return ryxLogRet(kSrcPath, kLineFloatTablesRet, kRyxNoMemory);
  }
  Carver cv2(Align32(block2));
  float* colW = cv2.Take<float>(2 * static_cast<int64_t>(W) + 2 * H);
  float* rowW = colW + 2 * W;
  int32_t* colI = cv2.Take<int32_t>(static_cast<int64_t>(W) + H);
  int32_t* rowI = colI + W;
  float* hA = cv2.Take<float>(static_cast<int64_t>(hc) * W);
  float* hB = cv2.Take<float>(static_cast<int64_t>(hc) * W);
  FloatTable(wc, W, colW, colI);
  FloatTable(hc, H, rowW, rowI);
  // The horizontal pass must finish for both planes before anything is written to the first block
  // again, since meanA and meanB live there. Its output goes to the second block for that reason.
  for (int y = 0; y < hc; ++y) {
    const float* ma = meanA + static_cast<ptrdiff_t>(y) * wc;
    const float* mb = meanB + static_cast<ptrdiff_t>(y) * wc;
    float* oa = hA + static_cast<ptrdiff_t>(y) * W;
    float* ob = hB + static_cast<ptrdiff_t>(y) * W;
    for (int x = 0; x < W; ++x) {
      const int i = colI[x], i1 = std::min(i + 1, wc - 1);
      oa[x] = colW[2 * x] * ma[i] + colW[2 * x + 1] * ma[i1];
      ob[x] = colW[2 * x] * mb[i] + colW[2 * x + 1] * mb[i1];
    }
  }
  // From here on the coarse planes are overwritten; only hA, hB and the tables in the second block
  // are still needed.
  auto* fullA = reinterpret_cast<float*>(base);
  float* fullB = fullA + static_cast<ptrdiff_t>(W) * H;
  for (int y = 0; y < H; ++y) {
    const int j = rowI[y], j1 = std::min(j + 1, hc - 1);
    const float w0 = rowW[2 * y], w1 = rowW[2 * y + 1];
    float* oa = fullA + static_cast<ptrdiff_t>(y) * W;
    float* ob = fullB + static_cast<ptrdiff_t>(y) * W;
    for (int x = 0; x < W; ++x) {
      oa[x] = w0 * hA[static_cast<ptrdiff_t>(j) * W + x] + w1 * hA[static_cast<ptrdiff_t>(j1) * W + x];
      ob[x] = w0 * hB[static_cast<ptrdiff_t>(j) * W + x] + w1 * hB[static_cast<ptrdiff_t>(j1) * W + x];
    }
  }
  for (int y = 0; y < H; ++y) {
    const uint8_t* g = guide + static_cast<ptrdiff_t>(y) * gs;
    uint8_t* o = q + static_cast<ptrdiff_t>(y) * qs;
    const float* fa = fullA + static_cast<ptrdiff_t>(y) * W;
    const float* fb = fullB + static_cast<ptrdiff_t>(y) * W;
    for (int x = 0; x < W; ++x) {
      // The 0.5 turns truncation into rounding: a = 0.5, b = 7.5 and g = 21 give 18.5, stored as
      // 18. Each guide pixel is read before its output is written and p is no longer used, so q
      // may be the guide or p if the strides agree.
      const int32_t v = ryxSatTruncToI32((fb[x] + 0.5f) + fa[x] * static_cast<float>(g[x]));
      o[x] = ryxClampToU8(v);
    }
  }
  ryxFree(block2);
  ryxFree(block1);
  return kRyxOk;
}

// ============================================================ colour form
namespace {

// 3 x 3 symmetric solve through the adjugate; a zero (or, from rounding,
// negative) determinant gives slopes 0. v: the 13 window sums I0, I1, I2,
// I0I0, I0I1, I0I2, I1I1, I1I2, I2I2, p, I0p, I1p, I2p.
void ColourFitPixel(const int32_t* v, float O, float epsO, int16_t* a3, int16_t* b) {
  const float I0 = static_cast<float>(v[0]), I1 = static_cast<float>(v[1]), I2 = static_cast<float>(v[2]);
  const float P = static_cast<float>(v[9]);
  // The matrix is O * (covariance of the guide channels + eps on the diagonal) and c is O times
  // their covariance with P. O cancels in the product of inverse and c, as in the one-channel fit.
  const float m00 = (static_cast<float>(v[3]) - (I0 * I0) / O) + epsO;
  const float m01 = static_cast<float>(v[4]) - (I0 * I1) / O;
  const float m02 = static_cast<float>(v[5]) - (I0 * I2) / O;
  const float m11 = (static_cast<float>(v[6]) - (I1 * I1) / O) + epsO;
  const float m12 = static_cast<float>(v[7]) - (I1 * I2) / O;
  const float m22 = (static_cast<float>(v[8]) - (I2 * I2) / O) + epsO;
  const float c[3] = {static_cast<float>(v[10]) - (I0 * P) / O, static_cast<float>(v[11]) - (I1 * P) / O,
                      static_cast<float>(v[12]) - (I2 * P) / O};
  // Only six cofactors are needed because the matrix is symmetric, and so is its adjugate. The
  // determinant reuses the three of the first row.
  const float c00 = m11 * m22 - m12 * m12, c01 = m02 * m12 - m01 * m22, c02 = m01 * m12 - m02 * m11;
  const float c11 = m00 * m22 - m02 * m02, c12 = m01 * m02 - m00 * m12, c22 = m00 * m11 - m01 * m01;
  const float det = (m00 * c00 + m01 * c01) + m02 * c02;
  float av[3] = {0.0f, 0.0f, 0.0f};
  if (det > 0.0f) {
    const float rd = ryxgf::recipRefined(det);
    const float inv[3][3] = {{c00 * rd, c01 * rd, c02 * rd}, {c01 * rd, c11 * rd, c12 * rd},
                             {c02 * rd, c12 * rd, c22 * rd}};
    // Slopes are scaled to Q10, so 0.5 is stored as 512. They saturate as int16 just below 32.
    for (int k = 0; k < 3; ++k) av[k] = 1024.0f * ((inv[k][0] * c[0] + inv[k][1] * c[1]) + inv[k][2] * c[2]);
  }
  for (int k = 0; k < 3; ++k) a3[k] = ryxSatToI16(ryxSatTruncToI32(av[k]));
  // Computed from the stored slopes, not from av, so the offset absorbs what truncation and
  // saturation took from them. Dividing by 256 * O leaves b in Q2: an offset of 7.5 is stored as
  // 30, whereas 255 in Q10 would not fit an int16.
  const float sum = 1024.0f * P - ((static_cast<float>(a3[0]) * I0 + static_cast<float>(a3[1]) * I1) +
                                   static_cast<float>(a3[2]) * I2);
  *b = ryxSatToI16(ryxSatTruncToI32(sum / (256.0f * O)));
}

}  // namespace

// Takes the guide as three separate planes sharing the stride gs. The steps follow the float form,
// but the coefficients are stored, averaged and enlarged as int16, and one block holds all planes
// at once without reuse.
int ryxFastGuidedFilterColor(const uint8_t* const guide[3], const uint8_t* p, uint8_t* q, int W, int H, int gs,
                             int ps, float eps, int qs, int r, int s) {
  if (!guide || !guide[0] || !guide[1] || !guide[2] || !p || !q || W < 1 || H < 1 || s < 1 || r < 0)
    return kRyxBadArgument;
  const int wc = W / s, hc = H / s, R = r / s, U = R / 2;
  if (R < 1 || wc <= R || hc <= R) return kRyxUnsupported;
  const float O = static_cast<float>(R) * static_cast<float>(R);
  const float epsO = O * eps;
  const Padded pad(wc, hc, U);
  const int strip = StripRows(wc, hc, R);
  const int64_t E = pad.Elements(), C = static_cast<int64_t>(wc) * hc;
  const int64_t stripN = static_cast<int64_t>(strip) * wc;
  const int64_t full = static_cast<int64_t>(W) * H;
  // One term per group of Take calls below, in the same order; the 2048 bytes cover the alignment
  // shift.
  const int64_t bytes = 4 * Carver::Bytes(E, 1) + 13 * Carver::Bytes(stripN, 4) + Carver::Bytes(pad.rowLen, 4) +
                        4 * Carver::Bytes(E, 2) + 4 * Carver::Bytes(C, 2) + 4 * Carver::Bytes(full, 2) + 2048;
  void* block = bytes > INT_MAX ? nullptr : ryxMalloc(static_cast<int32_t>(bytes));
  if (!block) {
    ryxLogPtr(kSrcPath, kLineColourBlockPtr, nullptr);
    return ryxLogRet(kSrcPath, kLineColourBlockRet, kRyxNoMemory);
  }
  Carver cv(Align32(block));
  uint8_t* planes[4];
  // Only the interior pointers are kept; the padded regions belong to the block and need no
  // release of their own.
  for (auto& pl : planes) pl = pad.Interior(cv.Take<uint8_t>(E));
  int32_t* sums[13];
  for (auto& sp : sums) sp = cv.Take<int32_t>(stripN);
  int32_t* scratch = cv.Take<int32_t>(pad.rowLen);
  int16_t* coef[4];
  for (auto& c : coef) c = pad.Interior(cv.Take<int16_t>(E));
  int16_t* avg[4];
  for (auto& c : avg) c = cv.Take<int16_t>(C);
  int16_t* fullPl[4];
  for (auto& c : fullPl) c = cv.Take<int16_t>(full);

  const int PS = pad.rowLen;
  const uint8_t* srcs[4] = {guide[0], guide[1], guide[2], p};
  const int strides[4] = {gs, gs, gs, ps};
  int st = ryxGuidedResizePlanes_u8(srcs, 4, planes, W, H, strides, wc, hc, PS);
  if (st) {
    ryxFree(block);
    return st;
  }
  for (auto* pl : planes) ryxGuidedMirrorBorders_u8(pl, wc, hc, PS, U);

  const int SS = wc * 4, CS = PS * 2;
  for (int y0 = 0; y0 < hc; y0 += strip) {
    const int n = std::min(strip, hc - y0);
    const uint8_t* rows[4];
    for (int c = 0; c < 4; ++c) rows[c] = planes[c] + static_cast<ptrdiff_t>(y0) * PS;
    // I0, I1, I2, I00, I01, I02, I11, I12, I22, P, I0P, I1P, I2P
    ryxGuidedBoxSumsSq_u8(rows[0], wc, n, PS, R, sums[0], sums[3], SS);
    ryxGuidedBoxSumsSq_u8(rows[1], wc, n, PS, R, sums[1], sums[6], SS);
    ryxGuidedBoxSumsSq_u8(rows[2], wc, n, PS, R, sums[2], sums[8], SS);
    ryxGuidedBoxSumsProduct_u8(rows[0], rows[1], wc, n, PS, R, scratch, sums[4], SS);
    ryxGuidedBoxSumsProduct_u8(rows[0], rows[2], wc, n, PS, R, scratch, sums[5], SS);
    ryxGuidedBoxSumsProduct_u8(rows[1], rows[2], wc, n, PS, R, scratch, sums[7], SS);
    ryxGuidedBoxSums_u8(rows[3], wc, n, PS, R, scratch, sums[9], SS);
    // Fills slots 10 to 12 with the products of each guide channel and P. The slot numbers here
    // have to match the order ColourFitPixel expects.
    for (int c = 0; c < 3; ++c) ryxGuidedBoxSumsProduct_u8(rows[c], rows[3], wc, n, PS, R, scratch, sums[10 + c], SS);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < wc; ++x) {
        const ptrdiff_t i = static_cast<ptrdiff_t>(y) * wc + x;
        int32_t v[13];
        for (int k = 0; k < 13; ++k) v[k] = sums[k][i];
        int16_t a3[3], b;
        ColourFitPixel(v, O, epsO, a3, &b);
        for (int c = 0; c < 3; ++c) At(coef[c], CS, y0 + y, 0)[x] = a3[c];
        At(coef[3], CS, y0 + y, 0)[x] = b;
      }
    }
  }
  // The largest odd side not above R: 4 gives 3, 5 gives 5. With an even R the coefficients are
  // thus averaged over a smaller window than they were fitted on.
  const int side = 2 * ((R - 1) / 2) + 1;
  for (int c = 0; c < 4; ++c) {
    ryxGuidedMirrorBorders_s16(coef[c], wc, hc, CS, U);
    if ((st = ryxGuidedBoxMean_s16(coef[c], wc, hc, CS, side, avg[c], wc * 2))) {
      ryxFree(block);
      return st;
    }
  }
  const int16_t* asrc[4] = {avg[0], avg[1], avg[2], avg[3]};
  if ((st = ryxGuidedResizePlanes_s16(asrc, 4, fullPl, wc, hc, wc * 2, W, H, W * 2))) {
    ryxFree(block);
    return st;
  }
  for (int y = 0; y < H; ++y) {
    uint8_t* o = q + static_cast<ptrdiff_t>(y) * qs;
    const ptrdiff_t row = static_cast<ptrdiff_t>(y) * W;
    const uint8_t* g0 = guide[0] + static_cast<ptrdiff_t>(y) * gs;
    const uint8_t* g1 = guide[1] + static_cast<ptrdiff_t>(y) * gs;
    const uint8_t* g2 = guide[2] + static_cast<ptrdiff_t>(y) * gs;
    for (int x = 0; x < W; ++x) {
      // The offset times 256 goes from Q2 to the Q10 of the slope products, and 512 rounds the
      // shift. An offset of 30 and a single slope of 512 at guide value 21 give (7680 + 10752 +
      // 512) >> 10 = 18. Even with all coefficients at their int16 limits the sum stays near 33.5
      // million, far inside an int32.
      const int32_t v = 256 * fullPl[3][row + x] + fullPl[0][row + x] * g0[x] + fullPl[1][row + x] * g1[x] +
                        fullPl[2][row + x] * g2[x] + 512;
      o[x] = ryxClampToU8(v >> 10);
    }
  }
  ryxFree(block);
  return kRyxOk;
}
