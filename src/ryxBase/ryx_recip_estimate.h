// The vector unit's reciprocal and reciprocal-square-root estimates (8-bit
// tables) and their Newton steps, in single precision.
//
// The _C forms emulate the instructions bit for bit on every target (NaN
// payloads, infinities, zeros and subnormals included), so a scalar path that
// must match the vector path can use them anywhere; the _NEON forms are the
// instructions themselves. The steps are fused, as the instructions are.
#pragma once

#include "ryx_simd.h"

float ryxRecipEstimate_C(float x);
float ryxRsqrtEstimate_C(float x);
// 2 - a b, fused; 2 for 0 x inf.
float ryxRecipStep_C(float a, float b);
// (3 - a b) / 2, fused; 1.5 for 0 x inf.
float ryxRsqrtStep_C(float a, float b);

#if defined(RYX_NEON)
inline float ryxRecipEstimate_NEON(float x) { return vrecpes_f32(x); }
inline float ryxRsqrtEstimate_NEON(float x) { return vrsqrtes_f32(x); }
inline float ryxRecipStep_NEON(float a, float b) { return vrecpss_f32(a, b); }
inline float ryxRsqrtStep_NEON(float a, float b) { return vrsqrtss_f32(a, b); }
#endif
