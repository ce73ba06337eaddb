/*
 * Computes square box means over planes of unsigned 8-bit, unsigned 16-bit and signed 16-bit
 * samples from a single row of prefix sums kept up to date while the window moves down. The
 * image-level calls check their arguments, the plane call allocates the accumulator, and the band
 * kernels run BlurBand, which seeds the sums with the 2r+1 rows around its first output row and
 * then slides. BlurBand gets its row steps from Ops_C or Ops_NEON, which must agree bit for bit.
 * Each band starts from a cleared accumulator and overwrites it throughout, so bands running at
 * the same time need one each.
 */
#include "ryx_boxblur.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ryx_image.h"
#include "ryx_image_check.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_saturate.h"
#include "ryx_simd.h"
#include "ryx_status.h"

namespace {

constexpr const char* kSrcPath = "src/ryxBase/ryx_boxblur";
// Fixed identifiers handed to the log and check helpers together with kSrcPath. They do not follow
// the position of the call that reports them.
constexpr RyxLogLine kLineAccPtr = 152;
constexpr RyxLogLine kLineAccRet = 153;
constexpr RyxLogLine kLineSrcInvalid = 218;
constexpr RyxLogLine kLineDstInvalid = 219;
constexpr RyxLogLine kLineRows = 223;

// Samples enter the sums as 32-bit two's complement, so every sum is exact
// modulo 2^32 whatever its order.
inline uint32_t Widen(uint8_t v) { return v; }
inline uint32_t Widen(uint16_t v) { return v; }
// Sign extension matters here: -1 becomes 0xFFFFFFFF, and adding that modulo 2^32 subtracts 1.
inline uint32_t Widen(int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }

// The r replicated edge samples: a[i] += (run += v) for i < n; returns the run.
inline uint32_t AddProgression_C(uint32_t* a, int n, uint32_t v, uint32_t run) {
  // With v = 5 and run = 0 the entries grow by 5, 10, 15 and so on; the returned run is where the
  // next part of the extended row carries on.
  for (int i = 0; i < n; ++i) a[i] += (run += v);
  return run;
}

// The row's own samples from column x0 on: a[x] += (run += row[x]); returns the run.
template <typename T>
uint32_t AddRun_C(uint32_t* a, const T* row, int x0, int w, uint32_t run) {
  // x0 lets a vector loop hand over its last columns: run must then hold the sum of all that came
  // before x0.
  for (int x = x0; x < w; ++x) a[x] += (run += Widen(row[x]));
  return run;
}

// The same for the differences of an incoming and an outgoing row.
template <typename T>
uint32_t SlideRun_C(uint32_t* a, const T* in, const T* out, int x0, int w, uint32_t run) {
  // A negative difference wraps, yet the entry still ends up right: adding 2^32 - 3 lowers it by
  // 3.
  for (int x = x0; x < w; ++x) a[x] += (run += Widen(in[x]) - Widen(out[x]));
  return run;
}

// Walks the extended row in three parts, left copies, own samples, right copies, with one run
// carried through. For the row 10, 20, 30 and r = 1 the extended row is 10, 10, 20, 30, 30, and a
// cleared accumulator becomes 0, 10, 20, 40, 70, 100.
template <typename T>
void AddRow_C(uint32_t* acc, const T* row, int w, int r) {
  // Skipping entry 0 keeps it at 0, the empty prefix that the window of column 0 subtracts.
  uint32_t* a = acc + 1;
  uint32_t run = AddProgression_C(a, r, Widen(row[0]), 0);
  a += r;
  run = AddRun_C(a, row, 0, w, run);
  AddProgression_C(a + w, r, Widen(row[w - 1]), run);
}

// Same three parts as AddRow_C, but on in minus out, so one pass both adds the row entering the
// window and removes the one leaving it.
template <typename T>
void SlideRow_C(uint32_t* acc, const T* in, const T* out, int w, int r) {
  uint32_t* a = acc + 1;
  uint32_t run = AddProgression_C(a, r, Widen(in[0]) - Widen(out[0]), 0);
  a += r;
  run = SlideRun_C(a, in, out, 0, w, run);
  AddProgression_C(a + w, r, Widen(in[w - 1]) - Widen(out[w - 1]), run);
}

// (S * Q + 2^30) >> 31 on a non-negative window sum.
inline uint32_t RoundedMean(uint32_t s, uint32_t q) {
  // The product needs 64 bits. For r = 1, q is 238609294: a sum of 4 gives 0, a sum of 5 gives 1,
  // and 900 gives 100.
  return static_cast<uint32_t>((static_cast<uint64_t>(s) * q + (1u << 30)) >> 31);
}

inline void OutRow_C(const uint32_t* acc, uint8_t* d, int w, int r, uint32_t q) {
  const int n = 2 * r + 1;
  // Entry x+n minus entry x covers the n extended samples centred on column x. In the row 10, 20,
  // 30 with r = 1, column 0 gives 40 - 0 = 10+10+20 and column 2 gives 100 - 20 = 20+30+30.
  for (int x = 0; x < w; ++x)
    d[x] = ryxClampToU8(RoundedMean(acc[x + n] - acc[x], q));
}

inline void OutRow_C(const uint32_t* acc, uint16_t* d, int w, int r, uint32_t q) {
  const int n = 2 * r + 1;
  for (int x = 0; x < w; ++x)
    d[x] = ryxSatToU16(RoundedMean(acc[x + n] - acc[x], q));
}

// Signed sums round half away from zero: the unsigned rule on |S|, sign restored.
inline void OutRow_C(const uint32_t* acc, int16_t* d, int w, int r, uint32_t q) {
  const int n = 2 * r + 1;
  for (int x = 0; x < w; ++x) {
    const uint32_t s = acc[x + n] - acc[x];
    // The top bit is the sign only while the magnitude of the window sum stays below 2^31.
    const bool neg = (s >> 31) != 0;
    // 0u - s is the magnitude in modular arithmetic. For r = 1 a sum of -5 has magnitude 5, mean 1
    // and result -1, while -4 gives 0.
    const uint32_t m = RoundedMean(neg ? 0u - s : s, q);
    // The negative side may reach 32768 and the positive one 32767, the same range the saturating
    // narrow of the vector version gives.
    const int32_t v = neg ? -static_cast<int32_t>(std::min<uint32_t>(m, 32768))
                          : static_cast<int32_t>(std::min<uint32_t>(m, 32767));
    d[x] = static_cast<int16_t>(v);
  }
}

// Row steps handed to BlurBand as a type, so the choice is made at compile time; the sample type T
// then selects the OutRow_C overload.
struct Ops_C {
  template <typename T>
  static void Add(uint32_t* acc, const T* row, int w, int r) {
    AddRow_C(acc, row, w, r);
  }
  template <typename T>
  static void Slide(uint32_t* acc, const T* in, const T* out, int w, int r) {
    SlideRow_C(acc, in, out, w, r);
  }
  template <typename T>
  static void Out(const uint32_t* acc, T* d, int w, int r, uint32_t q) {
    OutRow_C(acc, d, w, r, q);
  }
};

#if defined(RYX_NEON)

// Inclusive prefix sum of four lanes.
inline uint32x4_t Scan4(uint32x4_t v) {
  const uint32x4_t z = vdupq_n_u32(0);
  // Shifts in zeros from the left, by one lane and then by two: 1, 2, 3, 4 becomes 1, 3, 5, 7 and
  // then 1, 3, 6, 10.
  v = vaddq_u32(v, vextq_u32(z, v, 3));
  return vaddq_u32(v, vextq_u32(z, v, 2));
}

// a[i] += run + (i + 1) * v for i < n, four entries at a time (the closed
// form of the scalar running sum, equal modulo 2^32); returns the new run.
inline uint32_t AddProgression_NEON(uint32_t* a, int n, uint32_t v, uint32_t run) {
  const int end = ryxVecEnd<4>(n);
  if (end > 0) {
    static const uint32_t kOneToFour[4] = {1, 2, 3, 4};
    // First four terms at once: run + v, run + 2v, run + 3v, run + 4v. Each later group is the
    // previous one plus 4v in every lane.
    uint32x4_t cur = vmlaq_n_u32(vdupq_n_u32(run), vld1q_u32(kOneToFour), v);
    const uint32x4_t step = vdupq_n_u32(4u * v);
    for (int i = 0; i < end; i += 4) {
      vst1q_u32(a + i, vaddq_u32(vld1q_u32(a + i), cur));
      cur = vaddq_u32(cur, step);
    }
  }
  // The vector part has consumed end copies of v, so the scalar tail resumes from run + end * v;
  // with end = 0 this is the whole job.
  return AddProgression_C(a + end, n - end, v, run + static_cast<uint32_t>(end) * v);
}

// Eight samples (or sample differences) as two 4-lane modular values.
struct Lanes8 {
  uint32x4_t lo, hi;
};

inline Lanes8 Load8(const uint8_t* p) {
  const uint16x8_t v = vmovl_u8(vld1_u8(p));
  return {vmovl_u16(vget_low_u16(v)), vmovl_high_u16(v)};
}
inline Lanes8 Load8(const uint16_t* p) {
  const uint16x8_t v = vld1q_u16(p);
  return {vmovl_u16(vget_low_u16(v)), vmovl_high_u16(v)};
}
inline Lanes8 Load8(const int16_t* p) {
  const int16x8_t v = vld1q_s16(p);
  return {vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(v))), vreinterpretq_u32_s32(vmovl_high_s16(v))};
}
inline Lanes8 LoadDiff8(const uint8_t* a, const uint8_t* b) {
  // The 8-bit difference wraps in 16 bits, but as a signed value it is exact in -255..255: 3 - 5
  // is 65534, read as -2. It has to be sign-extended, since zero extension would add 65534 to the
  // sums.
  const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(a), vld1_u8(b)));
  return {vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(d))), vreinterpretq_u32_s32(vmovl_high_s16(d))};
}
inline Lanes8 LoadDiff8(const uint16_t* a, const uint16_t* b) {
  const uint16x8_t x = vld1q_u16(a), y = vld1q_u16(b);
  // Widening to 32 bits before subtracting gives the modular difference directly, so no sign step
  // is needed.
  return {vsubl_u16(vget_low_u16(x), vget_low_u16(y)), vsubl_high_u16(x, y)};
}
inline Lanes8 LoadDiff8(const int16_t* a, const int16_t* b) {
  const int16x8_t x = vld1q_s16(a), y = vld1q_s16(b);
  return {vreinterpretq_u32_s32(vsubl_s16(vget_low_s16(x), vget_low_s16(y))),
          vreinterpretq_u32_s32(vsubl_high_s16(x, y))};
}

// Adds the running sum of eight lanes (on top of *run) to a[0..7].
inline void AccumulateLanes(uint32_t* a, Lanes8 v, uint32x4_t* run) {
  const uint32x4_t lo = vaddq_u32(Scan4(v.lo), *run);
  // The upper four lanes continue from the last lane of the lower four, and the last lane of hi is
  // broadcast as the run for the next eight samples.
  const uint32x4_t hi = vaddq_u32(Scan4(v.hi), vdupq_laneq_u32(lo, 3));
  *run = vdupq_laneq_u32(hi, 3);
  vst1q_u32(a, vaddq_u32(vld1q_u32(a), lo));
  vst1q_u32(a + 4, vaddq_u32(vld1q_u32(a + 4), hi));
}

template <typename T>
void AddRow_NEON(uint32_t* acc, const T* row, int w, int r) {
  uint32_t* a = acc + 1;
  uint32_t run = AddProgression_NEON(a, r, Widen(row[0]), 0);
  a += r;
  uint32x4_t vrun = vdupq_n_u32(run);
  const int end = ryxVecEnd<8>(w);
  for (int x = 0; x < end; x += 8) AccumulateLanes(a + x, Load8(row + x), &vrun);
  // All lanes of vrun hold the same value, so lane 0 is the sum of everything up to column end;
  // the scalar code finishes the row from there.
  run = AddRun_C(a, row, end, w, vgetq_lane_u32(vrun, 0));
  AddProgression_NEON(a + w, r, Widen(row[w - 1]), run);
}

template <typename T>
void SlideRow_NEON(uint32_t* acc, const T* in, const T* out, int w, int r) {
  uint32_t* a = acc + 1;
  uint32_t run = AddProgression_NEON(a, r, Widen(in[0]) - Widen(out[0]), 0);
  a += r;
  uint32x4_t vrun = vdupq_n_u32(run);
  const int end = ryxVecEnd<8>(w);
  // Both rows are read at the same columns, so the run carries differences only and never the sum
  // of either row.
  for (int x = 0; x < end; x += 8) AccumulateLanes(a + x, LoadDiff8(in + x, out + x), &vrun);
  run = SlideRun_C(a, in, out, end, w, vgetq_lane_u32(vrun, 0));
  AddProgression_NEON(a + w, r, Widen(in[w - 1]) - Widen(out[w - 1]), run);
}

// Window sums of outputs x..x+7 as signed lanes.
inline int32x4x2_t WindowSums(const uint32_t* acc, int x, int n) {
  int32x4x2_t s;
  // The subtraction is modular, and the signed view is right because a window sum is smaller than
  // 2^31 in magnitude. The highest entry read is x+n+7, which for x+8 <= w is at most w+2r, the
  // last entry that AddRow fills.
  s.val[0] = vreinterpretq_s32_u32(vsubq_u32(vld1q_u32(acc + x + n), vld1q_u32(acc + x)));
  s.val[1] = vreinterpretq_s32_u32(vsubq_u32(vld1q_u32(acc + x + n + 4), vld1q_u32(acc + x + 4)));
  return s;
}

// The saturating rounding doubling multiply-high is (S * Q + 2^30) >> 31 for
// 0 <= S < 2^31 and Q < 2^31.
void OutRow_NEON(const uint32_t* acc, uint8_t* d, int w, int r, uint32_t q) {
  const int n = 2 * r + 1;
  const int32_t qs = static_cast<int32_t>(q);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const int32x4x2_t s = WindowSums(acc, x, n);
    // Two saturating narrows, first to 0..65535 and then to 0..255, clamp as the scalar version
    // does.
    const uint16x8_t m = vcombine_u16(vqmovun_s32(vqrdmulhq_n_s32(s.val[0], qs)),
                                      vqmovun_s32(vqrdmulhq_n_s32(s.val[1], qs)));
    vst1_u8(d + x, vqmovn_u16(m));
  }
  // Shifting acc and d by the same x keeps entry x+n paired with entry x, so the scalar code can
  // finish the last w-x columns.
  OutRow_C(acc + x, d + x, w - x, r, q);
}

void OutRow_NEON(const uint32_t* acc, uint16_t* d, int w, int r, uint32_t q) {
  const int n = 2 * r + 1;
  const int32_t qs = static_cast<int32_t>(q);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const int32x4x2_t s = WindowSums(acc, x, n);
    vst1q_u16(d + x, vcombine_u16(vqmovun_s32(vqrdmulhq_n_s32(s.val[0], qs)),
                                  vqmovun_s32(vqrdmulhq_n_s32(s.val[1], qs))));
  }
  OutRow_C(acc + x, d + x, w - x, r, q);
}

inline int32x4_t SignedMean(int32x4_t s, int32_t q) {
  // Rounding the magnitude and restoring the sign matches the scalar rule; multiplying the signed
  // sum directly would round halves upward instead of away from zero.
  const int32x4_t m = vqrdmulhq_n_s32(vabsq_s32(s), q);
  // The mask is all ones in lanes with a negative sum and picks the negated mean there.
  return vbslq_s32(vcltzq_s32(s), vnegq_s32(m), m);
}

void OutRow_NEON(const uint32_t* acc, int16_t* d, int w, int r, uint32_t q) {
  const int n = 2 * r + 1;
  const int32_t qs = static_cast<int32_t>(q);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const int32x4x2_t s = WindowSums(acc, x, n);
    vst1q_s16(d + x, vcombine_s16(vqmovn_s32(SignedMean(s.val[0], qs)), vqmovn_s32(SignedMean(s.val[1], qs))));
  }
  OutRow_C(acc + x, d + x, w - x, r, q);
}

// Vector counterpart of Ops_C with the same three steps, so BlurBand can take either.
struct Ops_NEON {
  template <typename T>
  static void Add(uint32_t* acc, const T* row, int w, int r) {
    AddRow_NEON(acc, row, w, r);
  }
  template <typename T>
  static void Slide(uint32_t* acc, const T* in, const T* out, int w, int r) {
    SlideRow_NEON(acc, in, out, w, r);
  }
  template <typename T>
  static void Out(const uint32_t* acc, T* d, int w, int r, uint32_t q) {
    OutRow_NEON(acc, d, w, r, q);
  }
};

#endif  // RYX_NEON

// Rows outside 0..h-1 stand for the edge rows. Strides in bytes.
template <typename Ops, typename T>
void BlurBand(uint32_t* acc, const T* src, int w, int h, int srcStride, T* dst, int dstStride, int y0, int y1,
              int r) {
  // The row steps add to what is there, so entries left from an earlier band or a fresh allocation
  // would end up in the means.
  std::memset(acc, 0, sizeof(uint32_t) * static_cast<size_t>(ryxBoxBlurAccLen(w, r)));
  const auto* sb = reinterpret_cast<const uint8_t*>(src);
  auto* db = reinterpret_cast<uint8_t*>(dst);
  auto row = [&](int y) {
    // Clamping the row number replicates the first and last row; the offset is computed in
    // ptrdiff_t because y times the stride may exceed an int.
    return reinterpret_cast<const T*>(sb + static_cast<ptrdiff_t>(std::clamp(y, 0, h - 1)) * srcStride);
  };
  // Seeds 2r+1 rows, repeats included: with y0 = 0 and r = 2, rows -2, -1 and 0 all read row 0,
  // which is therefore added three times.
  for (int y = y0 - r; y <= y0 + r; ++y) Ops::Add(acc, row(y), w, r);
  const uint32_t q = ryxBoxBlurReciprocal(r);
  for (int y = y0; y < y1; ++y) {
    if (y > y0) {
      const T* in = row(y + r);
      // The row leaving the window is read again long after it was first added, when the output
      // for that row number may already be written. Source and destination must therefore not
      // share memory.
      const T* out = row(y - r - 1);
      // Equal pointers mean the entering and leaving rows cancel out, so the sums already hold.
      if (in != out) Ops::Slide(acc, in, out, w, r);
    }
    Ops::Out(acc, reinterpret_cast<T*>(db + static_cast<ptrdiff_t>(y) * dstStride), w, r, q);
  }
}

}  // namespace

// Width + 2r + 1 entries carry sums and the other 100 are slack. Width 640 with r = 2 gives 745
// entries.
int ryxBoxBlurAccLen(int width, int r) { return width + 2 * r + 101; }

uint32_t ryxBoxBlurReciprocal(int r) {
  // r = 1 gives 2^31 / 9 = 238609294. r must be at least 1: for 0 the result is 2^31, which the
  // signed multiplier of the vector code cannot hold.
  const uint64_t side = 2 * static_cast<uint64_t>(r) + 1;
  return static_cast<uint32_t>((uint64_t{1} << 31) / (side * side));
}

void ryxBoxBlurAddRow_u8_C(uint32_t* acc, const uint8_t* row, int width, int r) { AddRow_C(acc, row, width, r); }

void ryxBoxBlurSlideRow_u8_C(uint32_t* acc, const uint8_t* in, const uint8_t* out, int width, int r) {
  SlideRow_C(acc, in, out, width, r);
}

// The band kernels check nothing. The caller provides a valid row range, separate planes and a
// radius that keeps window sums below 2^31; for 8-bit samples that allows r up to 1450.
void ryxBoxBlurKernel_u8_C(uint32_t* acc, const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                           int dstStride, int rowStart, int rowEnd, int r) {
  BlurBand<Ops_C>(acc, src, width, height, srcStride, dst, dstStride, rowStart, rowEnd, r);
}

// With full-range 16-bit samples the sum stays below 2^31 up to a side of 181, so r up to 90.
void ryxBoxBlurKernel_u16_C(uint32_t* acc, const uint16_t* src, int width, int height, int srcStride,
                            uint16_t* dst, int dstStride, int rowStart, int rowEnd, int r) {
  BlurBand<Ops_C>(acc, src, width, height, srcStride, dst, dstStride, rowStart, rowEnd, r);
}

// The magnitude of a sample is at most 32768, so a side of 255, r = 127, still keeps the sum below
// 2^31.
void ryxBoxBlurKernel_s16_C(uint32_t* acc, const int16_t* src, int width, int height, int srcStride, int16_t* dst,
                            int dstStride, int rowStart, int rowEnd, int r) {
  BlurBand<Ops_C>(acc, src, width, height, srcStride, dst, dstStride, rowStart, rowEnd, r);
}

#if defined(RYX_NEON)
void ryxBoxBlurAddRow_u8_NEON(uint32_t* acc, const uint8_t* row, int width, int r) {
  AddRow_NEON(acc, row, width, r);
}

void ryxBoxBlurSlideRow_u8_NEON(uint32_t* acc, const uint8_t* in, const uint8_t* out, int width, int r) {
  SlideRow_NEON(acc, in, out, width, r);
}

void ryxBoxBlurKernel_u8_NEON(uint32_t* acc, const uint8_t* src, int width, int height, int srcStride,
                              uint8_t* dst, int dstStride, int rowStart, int rowEnd, int r) {
  BlurBand<Ops_NEON>(acc, src, width, height, srcStride, dst, dstStride, rowStart, rowEnd, r);
}

void ryxBoxBlurKernel_u16_NEON(uint32_t* acc, const uint16_t* src, int width, int height, int srcStride,
                               uint16_t* dst, int dstStride, int rowStart, int rowEnd, int r) {
  BlurBand<Ops_NEON>(acc, src, width, height, srcStride, dst, dstStride, rowStart, rowEnd, r);
}

void ryxBoxBlurKernel_s16_NEON(uint32_t* acc, const int16_t* src, int width, int height, int srcStride,
                               int16_t* dst, int dstStride, int rowStart, int rowEnd, int r) {
  BlurBand<Ops_NEON>(acc, src, width, height, srcStride, dst, dstStride, rowStart, rowEnd, r);
}
#endif

void ryxBoxBlurAddRow_u8(uint32_t* acc, const uint8_t* row, int width, int r) {
  RYX_TWIN(ryxBoxBlurAddRow_u8)(acc, row, width, r);
}

void ryxBoxBlurSlideRow_u8(uint32_t* acc, const uint8_t* in, const uint8_t* out, int width, int r) {
  RYX_TWIN(ryxBoxBlurSlideRow_u8)(acc, in, out, width, r);
}

void ryxBoxBlurKernel_u8(uint32_t* acc, const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                         int dstStride, int rowStart, int rowEnd, int r) {
  RYX_TWIN(ryxBoxBlurKernel_u8)(acc, src, width, height, srcStride, dst, dstStride, rowStart, rowEnd, r);
}

void ryxBoxBlurKernel_u16(uint32_t* acc, const uint16_t* src, int width, int height, int srcStride, uint16_t* dst,
                          int dstStride, int rowStart, int rowEnd, int r) {
  RYX_TWIN(ryxBoxBlurKernel_u16)(acc, src, width, height, srcStride, dst, dstStride, rowStart, rowEnd, r);
}

void ryxBoxBlurKernel_s16(uint32_t* acc, const int16_t* src, int width, int height, int srcStride, int16_t* dst,
                          int dstStride, int rowStart, int rowEnd, int r) {
  RYX_TWIN(ryxBoxBlurKernel_s16)(acc, src, width, height, srcStride, dst, dstStride, rowStart, rowEnd, r);
}

// Leaves all argument checks to ryxBoxBlurRows. The accumulator lives only for this call, and when
// it cannot be had the destination is left untouched.
int ryxBoxBlurPlane_u8(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride,
                       int rowStart, int rowEnd, int r) {
  const int32_t accBytes = static_cast<int32_t>(sizeof(uint32_t)) * ryxBoxBlurAccLen(width, r);
  auto* acc = static_cast<uint32_t*>(ryxMalloc(accBytes));
  if (!acc) {
    ryxLogPtr(kSrcPath, kLineAccPtr, acc);
    return ryxLogRet(kSrcPath, kLineAccRet, kRyxNoMemory);
  }
  ryxBoxBlurKernel_u8(acc, src, width, height, srcStride, dst, dstStride, rowStart, rowEnd, r);
  ryxFree(acc);
  return kRyxOk;
}

int ryxBoxBlur(const KImage* src, KImage* dst, int r) {
  if (!src) {
    // The row count comes from the source; a missing one fails the validity test.
    return ryxBoxBlurRows(src, dst, r, 0, 0);
  }
  return ryxBoxBlurRows(src, dst, r, 0, src->height);
}

int ryxBoxBlurRows(const KImage* src, KImage* dst, int r, int rowStart, int rowEnd) {
  // Comes first because the tests below dereference both images; a nonzero result from either
  // check means rejection.
  if (ryxCheckImagePair(src, dst, kSrcPath, kLineSrcInvalid, kLineDstInvalid) ||
      ryxCheckRowBand(dst, rowStart, rowEnd, kSrcPath, kLineRows))
    return kRyxBadArgument;
  // Only an identical first-plane pointer is detected here; it is refused because the sliding
  // window rereads source rows after their output is written.
  if (r < 1 || src->data[0] == dst->data[0]) return kRyxBadArgument;
  // Kept in 64 bits so the squared side times 255 below cannot wrap for any int radius that the
  // size tests let through. Side 2901 gives 2146029255 and passes, side 2903 gives 2148989295 and
  // is refused.
  const int64_t side = 2 * static_cast<int64_t>(r) + 1;
  // The band must have more rows than the window, so r = 1 needs at least 4 rows. These size tests
  // run before the format test, so a small image of another format reports unsupported, not a bad
  // argument.
  if (src->width < 32 || rowEnd - rowStart <= side || src->width < side || src->height < 24) return kRyxUnsupported;
  if (src->format != RYX_GRAY || dst->format != RYX_GRAY || src->width != dst->width || src->height != dst->height)
    return kRyxBadArgument;
  // The window sum must stay below 2^31.
  if (side * side * 255 >= (int64_t{1} << 31)) return kRyxUnsupported;
  return ryxBoxBlurPlane_u8(src->data[0], src->width, src->height, src->stride[0], dst->data[0], dst->stride[0],
                            rowStart, rowEnd, r);
}
