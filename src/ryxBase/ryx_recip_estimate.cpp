/*
 * Computes the vector unit's estimates and Newton steps in scalar code by working on the raw bits
 * of a float. Special values leave early, subnormals are normalised, and then the top fraction
 * bits pick an entry of kEstimates while the exponent is worked out separately. The tables are
 * filled at compile time, so no call order is needed.
 */
#include "ryx_recip_estimate.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// 2a + 1 is the midpoint of the interval a stands for. With a = 256, b is 1021 and the result 511;
// with a = 511, b is 512 and the result 256.
constexpr int RecipEstimateOf(int a) {  // 256 <= a < 512, result 256..511
  const int b = (1 << 19) / (a * 2 + 1);
  return (b + 1) / 2;
}

// Finds the largest b with v b b below 2^28, then rounds it to 9 bits: a = 128 gives v = 257, b =
// 1022 and the result 511.
constexpr int RSqrtEstimateOf(int a) {  // 128 <= a < 512, result 256..511
  int v = a < 256 ? a * 2 + 1 : ((a >> 1) << 1) * 2 + 2;
  int b = 512;
  while (static_cast<int64_t>(v) * (b + 1) * (b + 1) < (int64_t{1} << 28)) ++b;
  return (b + 1) / 2;
}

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

// The instructions work on a 52-bit fraction.
constexpr uint64_t kFrac52 = (uint64_t{1} << 52) - 1;

}  // namespace

float ryxRecipEstimate_C(float x) {
  const uint32_t u = Bits(x);
  const uint32_t sign = u & 0x80000000u;
  const int exp = static_cast<int>((u >> 23) & 0xFF);
  const uint32_t frac = u & 0x7FFFFFu;
  if (exp == 255) return frac ? FromBits(u | 0x00400000u) : FromBits(sign);  // NaN quietened; 1/inf = 0
  if (exp == 0 && frac < (1u << 21)) return FromBits(sign | 0x7F800000u);    // zero or below 2^-128
  uint64_t fraction = static_cast<uint64_t>(frac) << 29;
  int e = exp;
  if (e == 0) {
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
  // Inputs with exponent 253 or 254 have subnormal results, so the implied leading one is written
  // into the fraction and the rest moves down by one or two bits.
  if (resultExp == 0) {
    rf = (uint64_t{1} << 51) | (rf >> 1);
  } else if (resultExp == -1) {
    rf = (uint64_t{1} << 50) | (rf >> 2);
    resultExp = 0;
  }
  return FromBits(sign | (static_cast<uint32_t>(resultExp & 0xFF) << 23) | static_cast<uint32_t>(rf >> 29));
}

float ryxRsqrtEstimate_C(float x) {
  const uint32_t u = Bits(x);
  const int exp = static_cast<int>((u >> 23) & 0xFF);
  const uint32_t frac = u & 0x7FFFFFu;
  if (exp == 255 && frac) return FromBits(u | 0x00400000u);
  // Zero is tested before the sign, so -0 gives -infinity and not the NaN of other negative
  // inputs.
  if (exp == 0 && frac == 0) return FromBits((u & 0x80000000u) | 0x7F800000u);
  if (u & 0x80000000u) return FromBits(0x7FC00000u);
  if (exp == 255) return 0.0f;
  uint64_t fraction = static_cast<uint64_t>(frac) << 29;
  int e = exp;
  if (e == 0) {
    // Terminates because frac is nonzero here.
    while (!((fraction >> 51) & 1)) {
      fraction <<= 1;
      --e;
    }
    fraction = (fraction << 1) & kFrac52;
  }
  // The root halves the exponent, so its parity picks the part of the table: 1.0 (e = 127) reads
  // entry 0 and gives 511/512, 2.0 (e = 128) reads entry 128.
  const int scaled = (e & 1) == 0 ? (256 | static_cast<int>((fraction >> 44) & 0xFF))
                                  : (128 | static_cast<int>((fraction >> 45) & 0x7F));
  const int resultExp = (380 - e) / 2;
  const int estimate = kEstimates.rsqrt[scaled - 128];
  return FromBits((static_cast<uint32_t>(resultExp & 0xFF) << 23) | (static_cast<uint32_t>(estimate & 0xFF) << 15));
}

float ryxRecipStep_C(float a, float b) {
  // The fused product of zero and infinity would be NaN.
  if ((std::isinf(a) && b == 0.0f) || (a == 0.0f && std::isinf(b))) return 2.0f;
  return std::fmaf(-a, b, 2.0f);
}

float ryxRsqrtStep_C(float a, float b) {
  if ((std::isinf(a) && b == 0.0f) || (a == 0.0f && std::isinf(b))) return 1.5f;
  // (3 - a b) / 2 with one rounding, as the instruction does: halve a factor
  // first where that is exact, so a finite half of an overflowing 3 - a b
  // stays finite. When both are that small, a b is far below 3's last bit.
  const float kHalvesExactly = 0x1p-125f;
  if (std::fabs(a) >= kHalvesExactly) return std::fmaf(-(a * 0.5f), b, 1.5f);
  if (std::fabs(b) >= kHalvesExactly) return std::fmaf(-a, b * 0.5f, 1.5f);
  return std::fmaf(-a, b, 3.0f) * 0.5f;
}
