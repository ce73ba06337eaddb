// The shared saturating conversions: hand-worked values at the edges, and
// equality with each of the local forms they take the place of, over edge
// values (NaN, infinities, the range limits and their neighbouring floats,
// half steps) and random bit patterns.
#include "ryx_saturate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ryx_float_bits_testutil.h"

namespace {

// ---- the local forms as the library had them -----------------------------

namespace was {

// hfbs.cpp SatTrunc, ryx_dt_filter.cpp SatTrunc, ryx_guidedfilter.cpp cvtS32
inline int32_t SatTruncF(float v) {
  // NaN has to leave first. It compares false with both limits, so it would otherwise reach the
  // cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  // The float limit is 2^31, because INT32_MAX itself is not a float. The next float below is
  // 2147483520, so whatever passes this test fits the cast.
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}
// ryx_bilateral_grid.cpp TruncToInt(float): "<" at -2^31
inline int32_t GridTruncToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  // Here -2^31 itself falls through to the cast, which is exact and yields INT32_MIN, the same
  // answer as a "<=" test.
  if (v < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}
// ryx_dualcam_depth_preview.cpp TruncToInt(double): ">= 2^31 - 1"
inline int PreviewTruncToInt(double v) {
  if (std::isnan(v)) return 0;
  // A double can hold 2^31 - 1 exactly. Cutting there changes nothing, since 2147483647.5 would
  // truncate to INT32_MAX anyway.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(v);
}
// ryx_dual_rectif.cpp FloorToInt32
inline int32_t FloorToInt32(double v) {
  if (std::isnan(v)) return 0;
  // The floor is taken before the limits are tested, so they see a whole number: -2147483647.5
  // becomes -2147483648 and is returned by the lower test.
  const double f = std::floor(v);
  if (f >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (f <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(f);
}
// hfbs.cpp Sat32 (both widths), ryx_stereobm.cpp clamp32, inline clamps
inline int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}
// The comparisons run in 128 bits and the narrowing happens last, so a value such as 2^100 is
// clamped rather than cut to its low bits.
inline int32_t Sat32(__int128 v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}
inline int32_t Clamp32(int64_t v) {
  // The explicit int64_t is needed because v and the int limits differ in type, and std::min and
  // std::max could not deduce one from the pair.
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}
// ryx_fasthessian.cpp TruncatesToInt, ryx_calib_data.cpp TruncToInt(double, int&)
inline bool TruncatesToInt(double v) { return std::isfinite(v) && v > -2147483649.0 && v < 2147483648.0; }
inline bool CalibTruncToInt(double v, int& out) {
  // The interval is open and reaches almost one below INT32_MIN, because truncation goes towards
  // zero: -2147483648.9 becomes -2147483648. The test is negated so that NaN is refused too, and
  // out is left untouched on refusal.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  out = static_cast<int>(v);
  return true;
}
// ryx_guidedfilter(_float).cpp Sat16, ryx_resizeTemplate.cpp SatS16
inline int16_t Sat16(int32_t v) { return static_cast<int16_t>(std::min(32767, std::max(-32768, v))); }
inline int16_t SatS16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
// ryx_resize_bilinear.cpp Sat<T>
template <typename T, typename A>
inline T Sat(A v) {
  // Both limits of T are converted to A before comparing, so A must be able to hold them. With T =
  // uint16_t and A = int64_t, -1 gives 0 and 65536 gives 65535.
  if (v < static_cast<A>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v > static_cast<A>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}
// ryx_resize.cpp ClampU8, RoundClampU8, RoundSat16; hfbs.cpp ClampByte
inline uint8_t ClampU8(long v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline uint8_t RoundClampU8(float v) {
  // Written as a negated ">" so that NaN joins zero and the negatives here and never reaches
  // lround.
  if (!(v > 0.f)) return 0;
  if (v >= 255.f) return 255;
  // lround takes halves away from zero, so 0.5 gives 1 and 254.5 gives 255. Values here lie
  // strictly between 0 and 255, so the rounded result already fits a byte.
  return ClampU8(std::lround(v));
}
inline int16_t RoundSat16(float v) {
  // The negated test sends NaN to the lower limit, -32768, not to 0 as the unsigned forms do.
  if (!(v > -32768.f)) return -32768;
  if (v >= 32767.f) return 32767;
  // Rounding cannot leave the range at this point: the extremes are 32766.5, which gives 32767,
  // and -32767.5, which gives -32768.
  return static_cast<int16_t>(std::lround(v));
}
// hfbs.cpp FloatToByte, ryx_distortion.cpp TruncU8, ryx_warp_rows.cpp SatU8 / SatU16
inline uint8_t FloatToByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}
inline uint8_t TruncU8(float v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);
}
inline uint8_t SatU8(float v) {
  // Truncating before the tests moves 0.7 to 0 and 254.99 to 254, and NaN stays NaN and fails the
  // next test. The results therefore match the forms that truncate in the final cast.
  const float t = std::trunc(v);
  if (!(t > 0.0f)) return 0;
  if (t >= 255.0f) return 255;
  return static_cast<uint8_t>(t);
}
inline uint16_t SatU16(float v) {
  const float t = std::trunc(v);
  if (!(t > 0.0f)) return 0;
  if (t >= 65535.0f) return 65535;
  return static_cast<uint16_t>(t);
}
// ryx_boxblur.cpp output clamps of the unsigned means
inline uint8_t MinU8(uint32_t m) { return static_cast<uint8_t>(std::min<uint32_t>(m, 255)); }
inline uint16_t MinU16(uint32_t m) { return static_cast<uint16_t>(std::min<uint32_t>(m, 65535)); }
// ryx_dualcam_depth.cpp ToFloat, ryx_distortion.cpp ryxToFloatSat
inline float DepthToFloat(double v) {
  // The comparison is made in double, so anything above FLT_MAX becomes infinity, even a value
  // whose nearest float would be FLT_MAX. NaN fails both tests and goes through the cast.
  if (v > FLT_MAX) return INFINITY;
  if (v < -FLT_MAX) return -INFINITY;
  return static_cast<float>(v);
}
inline float ToFloatSat(double v) {
  if (v > FLT_MAX) return HUGE_VALF;
  if (v < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(v);
}
// ryx_warping_kernels.cpp ToFloat
inline float WarpingToFloat(double v) {
  // The threshold is the midpoint between FLT_MAX (0x1.fffffep+127) and 2^128.
  // Round-to-nearest-even sends the midpoint itself upwards, hence ">="; anything smaller still
  // rounds to FLT_MAX in the cast.
  if (v >= 0x1.ffffffp+127) return HUGE_VALF;
  if (v <= -0x1.ffffffp+127) return -HUGE_VALF;
  return static_cast<float>(v);
}
// ryx_warp_rows.cpp SatTrunc; ryx_warp.cpp RoundSat, FloorSat, TruncSat
inline int WarpRowsSatTrunc(float v) {
  // One negated test catches both NaN and the low side, and v != v then tells them apart: NaN
  // gives 0, the rest are pinned at -2^30.
  if (!(v > -1073741824.0f)) return v != v ? 0 : -1073741824;
  if (v > 1073741824.0f) return 1073741824;
  return static_cast<int>(v);
}
// As a power of two, 2^30 is exact in float and in double, so the casts of kSat below lose
// nothing.
constexpr int64_t kSat = int64_t(1) << 30;
inline int32_t RoundSat(double v, int32_t nanValue) {
  // The caller chooses the result for NaN, and it is returned as given, without being pinned.
  if (v != v) return nanValue;
  if (v <= -static_cast<double>(kSat)) return static_cast<int32_t>(-kSat);
  if (v >= static_cast<double>(kSat)) return static_cast<int32_t>(kSat);
  // Testing the limits before rounding is enough: 1073741823.5 passes the tests and rounds to
  // 2^30, which is the pinned value itself. Halves go away from zero, so -2.5 gives -3.
  return static_cast<int32_t>(std::round(v));
}
inline int32_t FloorSat(float v, int32_t nanValue) {
  if (v != v) return nanValue;
  const float f = std::floor(v);
  if (f <= -static_cast<float>(kSat)) return static_cast<int32_t>(-kSat);
  if (f >= static_cast<float>(kSat)) return static_cast<int32_t>(kSat);
  return static_cast<int32_t>(f);
}
inline int32_t TruncSat(float v) {
  // NaN goes to the upper pin here, while WarpRowsSatTrunc gives 0 for it. This is why the shared
  // header is tested with two truncating forms.
  if (v != v) return static_cast<int32_t>(kSat);
  if (v <= -static_cast<float>(kSat)) return static_cast<int32_t>(-kSat);
  if (v >= static_cast<float>(kSat)) return static_cast<int32_t>(kSat);
  return static_cast<int32_t>(v);
}

}  // namespace was

// ---- edge values ----------------------------------------------------------

template <typename T>
void AddWithNeighbours(std::vector<T>& out, T v) {
  // Each call adds six values: v, -v and the next representable value on either side of both. For
  // 0 that brings in -0.0 and the smallest subnormals of both signs, and for FLT_MAX it reaches
  // infinity.
  out.push_back(v);
  out.push_back(std::nextafter(v, static_cast<T>(INFINITY)));
  out.push_back(std::nextafter(v, static_cast<T>(-INFINITY)));
  out.push_back(-v);
  out.push_back(std::nextafter(-v, static_cast<T>(INFINITY)));
  out.push_back(std::nextafter(-v, static_cast<T>(-INFINITY)));
}

// n values of random bit patterns, drawn from a generator as wide as T.
template <typename T, typename Bits, typename Rng>
void AddRandomPatterns(std::vector<T>& out, Rng rng, int n) {
  static_assert(sizeof(Bits) == sizeof(T), "one pattern per value");
  for (int i = 0; i < n; ++i) {
    // The generator must fill all of Bits. A 32-bit one behind a uint64_t would leave the upper
    // half zero, and with it the sign and exponent of every double.
    const Bits bits = static_cast<Bits>(rng());
    T v;
    // Copying the bytes keeps the pattern as drawn, so NaNs, infinities and subnormals occur too;
    // a cast would convert the number instead.
    std::memcpy(&v, &bits, sizeof v);
    out.push_back(v);
  }
}

// The list is built on the first call and then shared by reference. It holds about 760,000 values,
// most of them quarter steps.
const std::vector<float>& FloatEdges() {
  static const std::vector<float> v = [] {
    std::vector<float> e = {NAN, -NAN, INFINITY, -INFINITY};
    for (float x :
         {0.0f,     FLT_MIN,  FLT_TRUE_MIN, FLT_MAX,  0.5f,     1.0f,          1.5f,          2.5f,          127.5f,
          128.0f,   254.5f,   255.0f,       255.5f,   256.0f,   32766.5f,      32767.0f,      32767.5f,      32768.0f,
          32768.5f, 65534.5f, 65535.0f,     65535.5f, 65536.0f, 1073741824.0f, 2147483648.0f, 4294967296.0f, 1e30f})
      AddWithNeighbours(e, x);
    // Half and quarter steps over the 16-bit range and a little beyond.
    for (int i = -4 * 70000; i <= 4 * 70000; ++i) e.push_back(0.25f * static_cast<float>(i));
    // The seed is fixed and the generator is passed by value, so each run sees the same patterns
    // and a failure can be repeated.
    AddRandomPatterns<float, uint32_t>(e, std::mt19937(20240611), 200000);
    return e;
  }();
  return v;
}

const std::vector<double>& DoubleEdges() {
  static const std::vector<double> v = [] {
    std::vector<double> e = {NAN, -NAN, INFINITY, -INFINITY};
    for (double x : {0.0,
                     DBL_MIN,
                     0.5,
                     1.5,
                     2.5,
                     255.5,
                     32767.5,
                     65535.5,
                     1073741823.5,
                     1073741824.0,
                     1073741824.5,
                     2147483646.5,
                     2147483647.0,
                     2147483647.5,
                     2147483648.0,
                     2147483648.5,
                     2147483649.0,
                     4294967296.0,
                     1e30,
                     static_cast<double>(FLT_MAX),
                     0x1.ffffffp+127,
                     0x1.fffffe8p+127,
                     0x1.0p+128,
                     1e300,
                     DBL_MAX})
      AddWithNeighbours(e, x);
    // Quarter steps are exact in double and cover the halves, where rounding rules differ, and the
    // fractions on either side of them, from -3000 to 3000.
    for (int i = -4 * 3000; i <= 4 * 3000; ++i) e.push_back(0.25 * i);
    // The direct neighbours of 2^31 and 2^30 lie a tiny fraction away. These steps go 16 to each
    // side in quarters, so whole numbers and fractions around each limit are covered as well.
    for (int i = -64; i <= 64; ++i) {
      e.push_back(2147483648.0 + 0.25 * i);
      e.push_back(-2147483648.0 + 0.25 * i);
      e.push_back(1073741824.0 + 0.25 * i);
      e.push_back(-1073741824.0 + 0.25 * i);
    }
    AddRandomPatterns<double, uint64_t>(e, std::mt19937_64(20240612), 200000);
    return e;
  }();
  return v;
}

const std::vector<int64_t>& IntEdges() {
  static const std::vector<int64_t> v = [] {
    // The extremes of int64_t are listed by hand, because stepping two to each side of them, as
    // the loop below does, would overflow.
    std::vector<int64_t> e = {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 1};
    for (int64_t x : {int64_t{0}, int64_t{1}, int64_t{255}, int64_t{256}, int64_t{32767}, int64_t{32768},
                      int64_t{65535}, int64_t{65536}, int64_t{INT32_MAX}, int64_t{1} << 31, int64_t{1} << 32})
      for (int64_t d = -2; d <= 2; ++d) {
        // Steps of two on both sides of x and -x cross each limit. For 32768 the negative half
        // gives -32770 to -32766, which straddles INT16_MIN. Some values occur twice, which only
        // repeats a check.
        e.push_back(x + d);
        e.push_back(-x + d);
      }
    return e;
  }();
  return v;
}

// Bit-exact float comparison (NaN payloads included).
using floatbits::Bits;

// ---- hand-worked values ---------------------------------------------------

TEST(Saturate, ToInt32) {
  EXPECT_EQ(ryxSatTruncToI32(NAN), 0);
  EXPECT_EQ(ryxSatTruncToI32(INFINITY), INT32_MAX);
  EXPECT_EQ(ryxSatTruncToI32(-INFINITY), INT32_MIN);
  EXPECT_EQ(ryxSatTruncToI32(2147483648.0f), INT32_MAX);
  EXPECT_EQ(ryxSatTruncToI32(2147483520.0f), 2147483520);  // the float below 2^31
  EXPECT_EQ(ryxSatTruncToI32(-2147483648.0f), INT32_MIN);
  EXPECT_EQ(ryxSatTruncToI32(-2.5f), -2);
  EXPECT_EQ(ryxSatTruncToI32(2.99f), 2);
  // Without the f suffix these are doubles. The fraction matters: 2147483647.9 is below 2^31 and
  // truncates to INT32_MAX, but as a float it would already be 2^31.
  EXPECT_EQ(ryxSatTruncToI32(2147483647.9), INT32_MAX);
  EXPECT_EQ(ryxSatTruncToI32(-2147483648.9), INT32_MIN);
  EXPECT_EQ(ryxSatTruncToI32(-7.75), -7);
  EXPECT_EQ(ryxSatFloorToI32(-7.25), -8);
  EXPECT_EQ(ryxSatFloorToI32(NAN), 0);
  EXPECT_EQ(ryxSatFloorToI32(1e300), INT32_MAX);
  // The floor is -2147483649, one below the range, so this result comes from the pin and not from
  // the cast.
  EXPECT_EQ(ryxSatFloorToI32(-2147483648.5), INT32_MIN);
  EXPECT_EQ(ryxSatToI32(int64_t{1} << 40), INT32_MAX);
  EXPECT_EQ(ryxSatToI32(-(int64_t{1} << 31) - 1), INT32_MIN);
  EXPECT_EQ(ryxSatToI32(int64_t{-5}), -5);
  EXPECT_EQ(ryxSatToI32(static_cast<__int128>(1) << 100), INT32_MAX);
  EXPECT_EQ(ryxSatToI32(-(static_cast<__int128>(1) << 100)), INT32_MIN);
}

TEST(Saturate, CheckedTruncation) {
  // The value 17 is a marker: the four refused inputs must leave it as it is, which is checked
  // before the first accepted one.
  int out = 17;
  EXPECT_FALSE(ryxTruncToIntChecked(NAN, &out));
  EXPECT_FALSE(ryxTruncToIntChecked(2147483648.0, &out));
  EXPECT_FALSE(ryxTruncToIntChecked(-2147483649.0, &out));
  EXPECT_FALSE(ryxTruncToIntChecked(INFINITY, &out));
  EXPECT_EQ(out, 17);
  // This lies below INT32_MIN and is still accepted, as dropping the fraction brings it back into
  // range. At -2147483649.0 there is no fraction to drop, so it is refused.
  EXPECT_TRUE(ryxTruncToIntChecked(-2147483648.9, &out));
  EXPECT_EQ(out, INT32_MIN);
  EXPECT_TRUE(ryxTruncToIntChecked(2147483647.9, &out));
  EXPECT_EQ(out, INT32_MAX);
  EXPECT_TRUE(ryxTruncToIntChecked(-3.5, &out));
  EXPECT_EQ(out, -3);
}

TEST(Saturate, ToSmallIntegers) {
  EXPECT_EQ(ryxSatToI16(int64_t{40000}), 32767);
  EXPECT_EQ(ryxSatToI16(int64_t{-40000}), -32768);
  EXPECT_EQ(ryxSatToI16(int64_t{-32768}), -32768);
  EXPECT_EQ(ryxSatToU16(int64_t{-1}), 0);
  EXPECT_EQ(ryxSatToU16(int64_t{65536}), 65535);
  EXPECT_EQ(ryxClampToU8(int64_t{-1}), 0);
  EXPECT_EQ(ryxClampToU8(int64_t{256}), 255);
  EXPECT_EQ(ryxClampToU8(int64_t{200}), 200);
  EXPECT_EQ(ryxSatTruncToU8(NAN), 0);
  EXPECT_EQ(ryxSatTruncToU8(-0.5f), 0);
  EXPECT_EQ(ryxSatTruncToU8(254.99f), 254);
  EXPECT_EQ(ryxSatTruncToU8(1e9f), 255);
  EXPECT_EQ(ryxSatTruncToU16(65534.75f), 65534);
  EXPECT_EQ(ryxSatTruncToU16(INFINITY), 65535);
  EXPECT_EQ(ryxRoundSatToU8(0.5f), 1);
  // Halves go away from zero. Rounding to even would give 2 here, so this line tells the two rules
  // apart.
  EXPECT_EQ(ryxRoundSatToU8(2.5f), 3);
  EXPECT_EQ(ryxRoundSatToU8(254.5f), 255);
  EXPECT_EQ(ryxRoundSatToU8(NAN), 0);
  EXPECT_EQ(ryxRoundSatToI16(-2.5f), -3);
  EXPECT_EQ(ryxRoundSatToI16(32766.5f), 32767);
  // The signed form sends NaN to its lower limit, whereas the unsigned rounding form above gives
  // 0.
  EXPECT_EQ(ryxRoundSatToI16(NAN), -32768);
  EXPECT_EQ(ryxRoundSatToI16(-1e9f), -32768);
}

TEST(Saturate, ToFloat) {
  EXPECT_EQ(ryxToFloatInf(1e300), INFINITY);
  EXPECT_EQ(ryxToFloatInf(-1e300), -INFINITY);
  EXPECT_EQ(ryxToFloatInf(static_cast<double>(FLT_MAX)), FLT_MAX);
  // Between FLT_MAX and the rounding threshold: the plain form says infinity,
  // the hardware rounds down to FLT_MAX.
  EXPECT_EQ(ryxToFloatInf(0x1.fffffe8p+127), INFINITY);
  // This value lies between FLT_MAX and the midpoint to 2^128, the only stretch where the two
  // conversions disagree for finite input.
  EXPECT_EQ(ryxToFloatAsHardware(0x1.fffffe8p+127), FLT_MAX);
  EXPECT_EQ(ryxToFloatAsHardware(0x1.ffffffp+127), INFINITY);
  EXPECT_EQ(ryxToFloatAsHardware(-0x1.ffffffp+127), -INFINITY);
  EXPECT_TRUE(std::isnan(ryxToFloatInf(NAN)));
  EXPECT_EQ(ryxToFloatInf(0.1), 0.1f);
}

TEST(Saturate, PinnedAtTwoToThe30) {
  EXPECT_EQ(ryxPinTrunc30(NAN), 0);
  EXPECT_EQ(ryxPinTrunc30(3e9f), 1 << 30);
  EXPECT_EQ(ryxPinTrunc30(-3e9f), -(1 << 30));
  EXPECT_EQ(ryxPinTrunc30(-1.5f), -1);
  EXPECT_EQ(ryxPinTrunc30NanHigh(NAN), 1 << 30);
  EXPECT_EQ(ryxPinTrunc30NanHigh(-1.5f), -1);
  // The second argument is what NaN returns. The next two calls pass 7 as well, to show that it
  // has no effect on ordinary or pinned values.
  EXPECT_EQ(ryxPinRound30(NAN, 7), 7);
  EXPECT_EQ(ryxPinRound30(-2.5, 7), -3);
  EXPECT_EQ(ryxPinRound30(1e12, 7), 1 << 30);
  EXPECT_EQ(ryxPinFloor30(NAN, -9), -9);
  EXPECT_EQ(ryxPinFloor30(-2.25f, 0), -3);
  EXPECT_EQ(ryxPinFloor30(-1e12f, 0), -(1 << 30));
}

// ---- equality with the forms they replace ---------------------------------

TEST(Saturate, FloatRulesEqualTheLocalForms) {
  for (float v : FloatEdges()) {
    // The bit pattern is printed because neighbouring floats can look alike in decimal, and NaNs
    // differ only in their bits.
    SCOPED_TRACE(testing::Message() << "v = " << v << " (bits " << std::hex << Bits(v) << ")");
    // ASSERT stops at the first value that differs, which keeps a broken rule from printing a
    // failure for each of the many inputs.
    ASSERT_EQ(ryxSatTruncToI32(v), was::SatTruncF(v));
    ASSERT_EQ(ryxSatTruncToI32(v), was::GridTruncToInt(v));
    ASSERT_EQ(ryxSatTruncToU8(v), was::FloatToByte(v));
    ASSERT_EQ(ryxSatTruncToU8(v), was::TruncU8(v));
    ASSERT_EQ(ryxSatTruncToU8(v), was::SatU8(v));
    ASSERT_EQ(ryxSatTruncToU16(v), was::SatU16(v));
    ASSERT_EQ(ryxRoundSatToU8(v), was::RoundClampU8(v));
    ASSERT_EQ(ryxRoundSatToI16(v), was::RoundSat16(v));
    ASSERT_EQ(ryxPinTrunc30(v), was::WarpRowsSatTrunc(v));
    ASSERT_EQ(ryxPinTrunc30NanHigh(v), was::TruncSat(v));
    ASSERT_EQ(ryxPinFloor30(v, -5), was::FloorSat(v, -5));
    // A second NaN value, equal to the upper pin, shows that the argument is passed through and
    // that -5 is not built in.
    ASSERT_EQ(ryxPinFloor30(v, 1 << 30), was::FloorSat(v, 1 << 30));
  }
}

TEST(Saturate, DoubleRulesEqualTheLocalForms) {
  for (double v : DoubleEdges()) {
    SCOPED_TRACE(testing::Message() << "v = " << v);
    ASSERT_EQ(ryxSatTruncToI32(v), was::PreviewTruncToInt(v));
    ASSERT_EQ(ryxSatFloorToI32(v), was::FloorToInt32(v));
    ASSERT_EQ(ryxTruncatesToInt(v), was::TruncatesToInt(v));
    // Both outputs start from the same marker, so comparing them afterwards also proves that a
    // refused value left a unwritten.
    int a = 12345, b = 12345;
    ASSERT_EQ(ryxTruncToIntChecked(v, &a), was::CalibTruncToInt(v, b));
    ASSERT_EQ(a, b);
    // Bits are compared because NaN never equals itself and 0.0 equals -0.0, so a plain comparison
    // would fail on the first and miss a lost sign on the second.
    ASSERT_EQ(Bits(ryxToFloatInf(v)), Bits(was::DepthToFloat(v)));
    ASSERT_EQ(Bits(ryxToFloatInf(v)), Bits(was::ToFloatSat(v)));
    ASSERT_EQ(Bits(ryxToFloatAsHardware(v)), Bits(was::WarpingToFloat(v)));
    ASSERT_EQ(ryxPinRound30(v, -5), was::RoundSat(v, -5));
  }
}

TEST(Saturate, IntegerRulesEqualTheLocalForms) {
  for (int64_t v : IntEdges()) {
    SCOPED_TRACE(testing::Message() << "v = " << v);
    ASSERT_EQ(ryxSatToI32(v), was::Sat32(v));
    ASSERT_EQ(ryxSatToI32(v), was::Clamp32(v));
    // The product is formed in 128 bits, where it cannot overflow: INT64_MIN * 4 is -2^65. This
    // gives the wide overload inputs that no int64_t could hold.
    const __int128 wide = static_cast<__int128>(v) * 4;
    ASSERT_EQ(ryxSatToI32(wide), was::Sat32(wide));
    ASSERT_EQ(ryxSatToI16(v), was::SatS16(v));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument list.
    ASSERT_EQ(ryxSatToI16(v), (was::Sat<int16_t, int64_t>(v)));
    ASSERT_EQ(ryxSatToU16(v), (was::Sat<uint16_t, int64_t>(v)));
    ASSERT_EQ(ryxClampToU8(v), was::ClampByte(v));
    ASSERT_EQ(ryxClampToU8(v), was::ClampU8(static_cast<long>(v)));
    // The narrow overloads are compared only where the cast keeps the value; 2^32 would otherwise
    // turn into 0 and test something else.
    if (v >= INT32_MIN && v <= INT32_MAX) {
      const int32_t v32 = static_cast<int32_t>(v);
      ASSERT_EQ(ryxSatToI16(v32), was::Sat16(v32));
      ASSERT_EQ(ryxSatToI16(v32), (was::Sat<int16_t, int32_t>(v32)));
      ASSERT_EQ(ryxSatToU16(v32), (was::Sat<uint16_t, int32_t>(v32)));
    }
    // The unsigned overloads get values above INT32_MAX as well. For 2147483648 the byte must be
    // 255, which a detour through a signed 32-bit value would turn into 0.
    if (v >= 0 && v <= UINT32_MAX) {
      const uint32_t u = static_cast<uint32_t>(v);
      ASSERT_EQ(ryxClampToU8(u), was::MinU8(u));
      ASSERT_EQ(ryxSatToU16(u), was::MinU16(u));
    }
  }
}

}  // namespace
