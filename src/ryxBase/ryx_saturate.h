// Saturating conversions shared by the whole library.
//
// A conversion whose source may be NaN or out of range is checked before the
// cast, so none is undefined. Each helper is one rule; a variant that differs
// on purpose carries its difference in its name (Pin30: pinned at +-2^30,
// Checked: refuses instead of saturating, AsHardware: the hardware's rounding
// of the overflow threshold).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

// ---- to 32-bit integers ----------------------------------------------------

// Toward zero, saturated to int32, NaN to 0: the vector conversion's rule.
inline int32_t ryxSatTruncToI32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

inline int32_t ryxSatTruncToI32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Floor, saturated to int32, NaN to 0.
inline int32_t ryxSatFloorToI32(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  if (f >= 2147483647.0) return INT32_MAX;
  if (f <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(f);
}

inline int32_t ryxSatToI32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

inline int32_t ryxSatToI32(__int128 v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

// True when v truncates to an int without leaving its range (false for NaN
// and infinities).
inline bool ryxTruncatesToInt(double v) { return v > -2147483649.0 && v < 2147483648.0; }

// Checked truncation: false, and *out untouched, where ryxTruncatesToInt is.
inline bool ryxTruncToIntChecked(double v, int* out) {
  if (!ryxTruncatesToInt(v)) return false;
  *out = static_cast<int>(v);
  return true;
}

// ---- to 16-bit integers ----------------------------------------------------

inline int16_t ryxSatToI16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

inline uint16_t ryxSatToU16(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }

// Toward zero; NaN and everything up to 0 give 0, 65535 and above give 65535.
inline uint16_t ryxSatTruncToU16(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<uint16_t>(v);
}

// Half away from zero; NaN and everything up to -32768 give -32768.
inline int16_t ryxRoundSatToI16(float v) {
  if (!(v > -32768.f)) return -32768;
  if (v >= 32767.f) return 32767;
  return static_cast<int16_t>(std::lround(v));
}

// ---- to 8-bit integers -----------------------------------------------------

inline uint8_t ryxClampToU8(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Toward zero; NaN and everything up to 0 give 0, 255 and above give 255.
inline uint8_t ryxSatTruncToU8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// Half away from zero; NaN and everything up to 0 give 0.
inline uint8_t ryxRoundSatToU8(float v) {
  if (!(v > 0.f)) return 0;
  if (v >= 255.f) return 255;
  return ryxClampToU8(std::lround(v));
}

// ---- double to float -------------------------------------------------------

// Beyond the float range gives the infinity of its sign; NaN stays NaN.
inline float ryxToFloatInf(double v) {
  if (v > FLT_MAX) return HUGE_VALF;
  if (v < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(v);
}

// As the hardware rounds: values that round to FLT_MAX stay finite, the rest
// beyond the range give the infinity of its sign.
inline float ryxToFloatAsHardware(double v) {
  if (v >= 0x1.ffffffp+127) return HUGE_VALF;
  if (v <= -0x1.ffffffp+127) return -HUGE_VALF;
  return static_cast<float>(v);
}

// ---- pinned at +-2^30 ------------------------------------------------------
// Coordinates of the warps: values far outside any image are pinned at 2^30,
// which keeps every later sum inside int32.

constexpr int32_t kRyxPin30 = int32_t{1} << 30;

// Toward zero, pinned at +-2^30, NaN to 0.
inline int32_t ryxPinTrunc30(float v) {
  if (!(v > -1073741824.0f)) return v != v ? 0 : -kRyxPin30;
  if (v > 1073741824.0f) return kRyxPin30;
  return static_cast<int32_t>(v);
}

// Toward zero, pinned at +-2^30; NaN is pinned high (+2^30).
inline int32_t ryxPinTrunc30NanHigh(float v) {
  if (v != v) return kRyxPin30;
  if (v <= -static_cast<float>(kRyxPin30)) return -kRyxPin30;
  if (v >= static_cast<float>(kRyxPin30)) return kRyxPin30;
  return static_cast<int32_t>(v);
}

// Half away from zero, pinned at +-2^30, NaN to the caller's value.
inline int32_t ryxPinRound30(double v, int32_t nanValue) {
  if (v != v) return nanValue;
  if (v <= -static_cast<double>(kRyxPin30)) return -kRyxPin30;
  if (v >= static_cast<double>(kRyxPin30)) return kRyxPin30;
  return static_cast<int32_t>(std::round(v));
}

// Floor, pinned at +-2^30, NaN to the caller's value.
inline int32_t ryxPinFloor30(float v, int32_t nanValue) {
  if (v != v) return nanValue;
  const float f = std::floor(v);
  if (f <= -static_cast<float>(kRyxPin30)) return -kRyxPin30;
  if (f >= static_cast<float>(kRyxPin30)) return kRyxPin30;
  return static_cast<int32_t>(f);
}
