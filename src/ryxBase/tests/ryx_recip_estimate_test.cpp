// The reciprocal and reciprocal-square-root estimate emulation: values worked
// out by hand from the instructions' 8-bit tables, equality with the guided
// filter's former emulation over every float bit pattern, and on 64-bit Arm
// equality with the instructions.
#include "ryx_recip_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "ryx_float_bits_testutil.h"
// The emulation the shared one takes the place of.
#include "ryx_guidedfilter.h"

namespace {

using floatbits::Bits;
using floatbits::FromBits;

TEST(RecipEstimate, HandWorkedValues) {
  // 1.0: table entry of 513 is (2^19 / 513 + 1) / 2 = 511, so 0.5 * (1 + 255/256).
  EXPECT_EQ(ryxRecipEstimate_C(1.0f), 0.998046875f);
  EXPECT_EQ(ryxRecipEstimate_C(2.0f), 0.4990234375f);
  EXPECT_EQ(ryxRecipEstimate_C(-4.0f), -0.24951171875f);
  // 0.75: entry of 769 is (681 + 1) / 2 = 341, mantissa 85/256.
  EXPECT_EQ(ryxRecipEstimate_C(0.75f), 1.33203125f);
  // Bits below the table's eight are ignored.
  EXPECT_EQ(ryxRecipEstimate_C(FromBits(0x3F407FFFu)), 1.33203125f);
  EXPECT_EQ(Bits(ryxRecipEstimate_C(0.0f)), 0x7F800000u);
  EXPECT_EQ(Bits(ryxRecipEstimate_C(-0.0f)), 0xFF800000u);
  EXPECT_EQ(Bits(ryxRecipEstimate_C(INFINITY)), 0x00000000u);
  EXPECT_EQ(Bits(ryxRecipEstimate_C(-INFINITY)), 0x80000000u);
  EXPECT_EQ(Bits(ryxRecipEstimate_C(FromBits(0x7F800001u))), 0x7FC00001u);  // quietened, payload kept
  EXPECT_EQ(Bits(ryxRecipEstimate_C(FromBits(0xFFC01234u))), 0xFFC01234u);
  // Below 2^-128 the reciprocal overflows; the smallest subnormal too.
  EXPECT_EQ(Bits(ryxRecipEstimate_C(FromBits(0x001FFFFFu))), 0x7F800000u);
  EXPECT_EQ(Bits(ryxRecipEstimate_C(FromBits(0x80000001u))), 0xFF800000u);
  // FLT_MAX: entry of 1023 is 256, the result is the subnormal 2^-128.
  EXPECT_EQ(Bits(ryxRecipEstimate_C(FLT_MAX)), 0x00200000u);
  // 2^-127 (subnormal input): 2^128 * 0.998046875.
  EXPECT_EQ(ryxRecipEstimate_C(FromBits(0x00200000u)), std::ldexp(0.998046875f, 128));
}

TEST(RsqrtEstimate, HandWorkedValues) {
  // Odd exponent: entry of 128 is 511 (257 (b + 1)^2 >= 2^28 first at b = 1022).
  EXPECT_EQ(ryxRsqrtEstimate_C(1.0f), 0.998046875f);
  EXPECT_EQ(ryxRsqrtEstimate_C(4.0f), 0.4990234375f);
  // Even exponent: entry of 256 is 361 (514 (b + 1)^2 >= 2^28 first at b = 722).
  EXPECT_EQ(ryxRsqrtEstimate_C(2.0f), 0.705078125f);
  EXPECT_EQ(Bits(ryxRsqrtEstimate_C(0.0f)), 0x7F800000u);
  EXPECT_EQ(Bits(ryxRsqrtEstimate_C(-0.0f)), 0xFF800000u);
  EXPECT_EQ(Bits(ryxRsqrtEstimate_C(INFINITY)), 0x00000000u);
  EXPECT_EQ(Bits(ryxRsqrtEstimate_C(-1.0f)), 0x7FC00000u);  // the default NaN
  EXPECT_EQ(Bits(ryxRsqrtEstimate_C(-INFINITY)), 0x7FC00000u);
  EXPECT_EQ(Bits(ryxRsqrtEstimate_C(FromBits(0x7F800001u))), 0x7FC00001u);
  // The smallest subnormal, 2^-149 (even exponent once normalised): 2^75 * 0.705078125.
  EXPECT_EQ(ryxRsqrtEstimate_C(FromBits(1u)), std::ldexp(0.705078125f, 75));
}

TEST(RecipEstimate, StepsAreFused) {
  EXPECT_EQ(ryxRecipStep_C(2.0f, 0.5f), 1.0f);
  EXPECT_EQ(ryxRecipStep_C(INFINITY, 0.0f), 2.0f);
  EXPECT_EQ(ryxRecipStep_C(-0.0f, INFINITY), 2.0f);
  // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24: rounded first it would give 1 - 2^-11.
  const float a = 1.0f + std::ldexp(1.0f, -12);
  EXPECT_EQ(ryxRecipStep_C(a, a), 1.0f - std::ldexp(1.0f, -11) - std::ldexp(1.0f, -24));
  EXPECT_EQ(ryxRsqrtStep_C(2.0f, 1.0f), 0.5f);
  EXPECT_EQ(ryxRsqrtStep_C(0.0f, -INFINITY), 1.5f);
  EXPECT_EQ(ryxRsqrtStep_C(1.0f, 1.0f), 1.0f);
  // The step halves before it rounds: 3 - 2 FLT_MAX overflows, its half
  // (1.5 - FLT_MAX) rounds to -FLT_MAX; only 3 - 4 FLT_MAX halved overflows.
  EXPECT_EQ(ryxRsqrtStep_C(FLT_MAX, 2.0f), -FLT_MAX);
  EXPECT_EQ(ryxRsqrtStep_C(-FLT_MAX, 2.0f), FLT_MAX);
  EXPECT_EQ(ryxRsqrtStep_C(2.0f, FLT_MAX), -FLT_MAX);
  EXPECT_EQ(ryxRsqrtStep_C(FLT_MAX, 4.0f), -INFINITY);
  // A subnormal factor: 2^-149 * 1.5 * 2^127 = 1.5 * 2^-22, exactly.
  EXPECT_EQ(ryxRsqrtStep_C(std::ldexp(1.0f, -149), 1.5f * std::ldexp(1.0f, 127)), 1.5f - 0.75f * std::ldexp(1.0f, -22));
}

// Bit patterns [lo, hi) in steps of `step`, spread over a few threads; the
// first pattern where f differs is reported.
template <typename F>
uint64_t FirstMismatch(uint64_t lo, uint64_t hi, uint64_t step, F f) {
  const unsigned threads = 4;
  std::vector<uint64_t> found(threads, UINT64_MAX);
  std::vector<std::thread> pool;
  const uint64_t span = (hi - lo + threads - 1) / threads;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const uint64_t a = lo + t * span, b = std::min(hi, a + span);
      for (uint64_t u = a + (step - (a - lo) % step) % step; u < b; u += step)
        if (!f(static_cast<uint32_t>(u))) {
          found[t] = u;
          return;
        }
    });
  }
  for (auto& th : pool) th.join();
  uint64_t first = UINT64_MAX;
  for (uint64_t v : found) first = std::min(first, v);
  return first;
}

#if defined(__aarch64__)
// Emulated 64-bit Arm is slow: a prime stride through all patterns, plus
// every exponent with the patterns around the table's bits.
constexpr uint64_t kStride = 257;
#else
constexpr uint64_t kStride = 1;
#endif

TEST(RecipEstimate, EqualsTheFormerEmulationOnEveryPattern) {
  const uint64_t bad = FirstMismatch(0, uint64_t{1} << 32, kStride, [](uint32_t u) {
    const float x = FromBits(u);
    return Bits(ryxRecipEstimate_C(x)) == Bits(ryxgf::recipEstimate(x));
  });
  EXPECT_EQ(bad, UINT64_MAX) << "first differing pattern 0x" << std::hex << bad;
}

std::vector<float> StepOperands() {
  std::vector<float> v = {0.0f,    -0.0f,    INFINITY, -INFINITY,    NAN,
                          FLT_MAX, -FLT_MAX, FLT_MIN,  FromBits(1u), 1.0f,
                          -1.0f,   0.5f,     2.0f,     3.0f,         1.0f + std::ldexp(1.0f, -12)};
  std::mt19937 rng(77);
  for (int i = 0; i < 400; ++i) v.push_back(FromBits(rng()));
  return v;
}

// Bit for bit, except that a NaN result is only required to be a NaN: the
// compiler may rewrite -a * b + c as a * -b + c, which keeps the sign of a
// NaN operand instead of flipping it.
uint32_t StepBits(float v) { return std::isnan(v) ? 0x7FC00000u : Bits(v); }

TEST(RecipEstimate, StepsEqualTheFormerForms) {
  const std::vector<float> ops = StepOperands();
  for (float a : ops)
    for (float b : ops) {
      ASSERT_EQ(StepBits(ryxRecipStep_C(a, b)), StepBits(ryxgf::recipStep(a, b))) << a << " " << b;
    }
}

#if defined(RYX_NEON)
// The instructions themselves are the oracle on 64-bit Arm.
TEST(RecipEstimate, EqualsTheInstructions) {
  auto agree = [](uint32_t u) {
    const float x = FromBits(u);
    return Bits(ryxRecipEstimate_C(x)) == Bits(ryxRecipEstimate_NEON(x)) &&
           Bits(ryxRsqrtEstimate_C(x)) == Bits(ryxRsqrtEstimate_NEON(x));
  };
  uint64_t bad = FirstMismatch(0, uint64_t{1} << 32, kStride, agree);
  EXPECT_EQ(bad, UINT64_MAX) << "first differing pattern 0x" << std::hex << bad;
  // Every sign and exponent with the fraction's top ten bits and its low end.
  bad = FirstMismatch(0, 1u << 19, 1, [&](uint32_t k) {
    const uint32_t head = (k >> 10) << 23 | (k & 0x3FFu) << 13;
    for (uint32_t low : {0u, 1u, 0x1FFFu, 0x1000u})
      if (!agree(head | low)) return false;
    return true;
  });
  EXPECT_EQ(bad, UINT64_MAX) << "first differing head 0x" << std::hex << bad;
  const std::vector<float> ops = StepOperands();
  for (float a : ops)
    for (float b : ops) {
      ASSERT_EQ(StepBits(ryxRecipStep_C(a, b)), StepBits(ryxRecipStep_NEON(a, b))) << a << " " << b;
      ASSERT_EQ(StepBits(ryxRsqrtStep_C(a, b)), StepBits(ryxRsqrtStep_NEON(a, b))) << a << " " << b;
    }
}
#endif

}  // namespace
