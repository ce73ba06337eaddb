// The vector unit's reciprocal and reciprocal-square-root estimates and their
// Newton-Raphson steps for the float bistochastisation passes.
#include "hfbs.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ryxhfbs {
namespace {

// Computes coarse estimates of 1/x and 1/sqrt(x) from two tables built at compile time, plus the
// step factors that refine them. The estimate functions split a float into sign, exponent and
// fraction, settle special values first, index a table by the top fraction bits and rebuild the
// result from its bits. The unsuffixed functions forward to the NEON instructions where RYX_NEON
// is defined and to the _C forms otherwise.
constexpr int RecipEstimateOf(int a) {  // 256 <= a < 512, result 256..511
  const int b = (1 << 19) / (a * 2 + 1);
  return (b + 1) / 2;
}

constexpr int RSqrtEstimateOf(int a) {  // 128 <= a < 512, result 256..511
  // From 256 up the low bit of a is dropped, so 256 and 257 both give v = 514. The loop finds the
  // largest b with v * b * b below 2^28: a = 128 gives v = 257, b = 1022 and the result 511.
  int v = a < 256 ? a * 2 + 1 : ((a >> 1) << 1) * 2 + 2;
  int b = 512;
  while (static_cast<int64_t>(v) * (b + 1) * (b + 1) < (int64_t{1} << 28)) ++b;
  return (b + 1) / 2;
}

// Entries lie in 256..511. Bit 8 is the implicit leading one of a float, so lookups keep the low
// eight bits.
struct EstimateTables {
  uint16_t recip[256];
  uint16_t rsqrt[384];
  constexpr EstimateTables() : recip(), rsqrt() {
    for (int a = 0; a < 256; ++a) recip[a] = static_cast<uint16_t>(RecipEstimateOf(256 + a));
    for (int a = 0; a < 384; ++a) rsqrt[a] = static_cast<uint16_t>(RSqrtEstimateOf(128 + a));
  }
};
constexpr EstimateTables kEstimates;

inline uint32_t Bits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}
inline float FromBits(uint32_t u) {
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

constexpr uint64_t kFrac52 = (uint64_t{1} << 52) - 1;

}  // namespace

float recipEstimate_C(float x) {
  const uint32_t u = Bits(x);
  const uint32_t sign = u & 0x80000000u;
  const int exp = static_cast<int>((u >> 23) & 0xFF);
  const uint32_t frac = u & 0x7FFFFFu;
  if (exp == 255) return frac ? FromBits(u | 0x00400000u) : FromBits(sign);
  if (exp == 0 && frac == 0) return FromBits(sign | 0x7F800000u);
  if (exp == 0 && frac < (1u << 21)) return FromBits(sign | 0x7F800000u);  // below 2^-128: overflows
  uint64_t fraction = static_cast<uint64_t>(frac) << 29;
  int e = exp;
  if (e == 0) {
    // Smaller subnormals have already returned, so a clear top bit means the leading one is the
    // next bit down. Two shifts drop it, and e = -1 accounts for the extra place.
    if (!((fraction >> 51) & 1)) {
      e = -1;
      fraction = (fraction << 2) & kFrac52;
    } else {
      fraction = (fraction << 1) & kFrac52;
    }
  }
  const int scaled = 256 | static_cast<int>((fraction >> 44) & 0xFF);
  int resultExp = 253 - e;
  const int estimate = kEstimates.recip[scaled - 256];
  uint64_t rf = static_cast<uint64_t>(estimate & 0xFF) << 44;
  // Inputs from 2^126 up have subnormal reciprocals, so the leading one must be written into the
  // fraction: bit 51 for e = 253, bit 50 for e = 254.
  if (resultExp == 0) {
    rf = (uint64_t{1} << 51) | (rf >> 1);
  } else if (resultExp == -1) {
    rf = (uint64_t{1} << 50) | (rf >> 2);
    resultExp = 0;
  }
  return FromBits(sign | (static_cast<uint32_t>(resultExp & 0xFF) << 23) | static_cast<uint32_t>(rf >> 29));
}

float rsqrtEstimate_C(float x) {
  const uint32_t u = Bits(x);
  const int exp = static_cast<int>((u >> 23) & 0xFF);
  const uint32_t frac = u & 0x7FFFFFu;
  if (exp == 255 && frac) return FromBits(u | 0x00400000u);
  if (exp == 0 && frac == 0) return FromBits((u & 0x80000000u) | 0x7F800000u);
  // Must follow the NaN and zero tests: a NaN keeps its payload and -0 gives minus infinity, while
  // minus infinity becomes NaN here.
  if (u & 0x80000000u) return FromBits(0x7FC00000u);
  if (exp == 255) return 0.0f;
  uint64_t fraction = static_cast<uint64_t>(frac) << 29;
  int e = exp;
  if (e == 0) {
    while (!((fraction >> 51) & 1)) {
      fraction <<= 1;
      --e;
    }
    fraction = (fraction << 1) & kFrac52;
  }
  // Halving the exponent depends on its parity, so odd and even e use separate table ranges. For x
  // = 1, e = 127 selects entry 0, estimate 511, and resultExp is 126, giving about 0.998.
  const int scaled = (e & 1) == 0 ? (256 | static_cast<int>((fraction >> 44) & 0xFF))
                                  : (128 | static_cast<int>((fraction >> 45) & 0x7F));
  const int resultExp = (380 - e) / 2;
  const int estimate = kEstimates.rsqrt[scaled - 128];
  return FromBits((static_cast<uint32_t>(resultExp & 0xFF) << 23) | (static_cast<uint32_t>(estimate & 0xFF) << 15));
}

float recipStep_C(float a, float b) {
  // Infinity times zero would turn the fused step into NaN; the product counts as zero instead,
  // leaving 2.
  if ((std::isinf(a) && b == 0.0f) || (a == 0.0f && std::isinf(b))) return 2.0f;
  return std::fmaf(-a, b, 2.0f);
}

float rsqrtStep_C(float a, float b) {
  if ((std::isinf(a) && b == 0.0f) || (a == 0.0f && std::isinf(b))) return 1.5f;
  return std::fmaf(-a, b, 3.0f) * 0.5f;
}

#if defined(RYX_NEON)
float recipEstimate_NEON(float x) { return vrecpes_f32(x); }
float rsqrtEstimate_NEON(float x) { return vrsqrtes_f32(x); }
float recipStep_NEON(float a, float b) { return vrecpss_f32(a, b); }
float rsqrtStep_NEON(float a, float b) { return vrsqrtss_f32(a, b); }
float recipEstimate(float x) { return recipEstimate_NEON(x); }
float rsqrtEstimate(float x) { return rsqrtEstimate_NEON(x); }
float recipStep(float a, float b) { return recipStep_NEON(a, b); }
float rsqrtStep(float a, float b) { return rsqrtStep_NEON(a, b); }
#else
float recipEstimate(float x) { return recipEstimate_C(x); }
float rsqrtEstimate(float x) { return rsqrtEstimate_C(x); }
float recipStep(float a, float b) { return recipStep_C(a, b); }
float rsqrtStep(float a, float b) { return rsqrtStep_C(a, b); }
#endif

}  // namespace ryxhfbs
