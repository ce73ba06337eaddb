// The one place that decides between the scalar (_C) and the NEON (_NEON)
// twin of a kernel.
//
// RYX_NEON follows the compiler: it is defined on 64-bit Arm unless the build
// defines RYX_DISABLE_NEON, which gives a scalar build of the same target.
// Every file that tests RYX_NEON includes this header (directly or through a
// header that does), so that no file can silently compile its scalar path on
// Arm. A build that still passes -DRYX_NEON=1 on Arm is harmless here.
//
// Tail rule of the NEON twins: the vector part covers the largest multiple of
// the lane width (ryxVecEnd) and hands the remaining elements to the kernel's
// own _C twin on the advanced pointers, so each formula lives in one place.
//
// Calling the chosen twin: RYX_TWIN(name)(args) calls name_NEON or name_C; a
// namespace prefix goes in front: ryxbm::RYX_TWIN(census3x3)(...).
#pragma once

#if defined(__aarch64__) && !defined(RYX_DISABLE_NEON)
#ifndef RYX_NEON
#define RYX_NEON 1
#endif
#include <arm_neon.h>
#elif defined(RYX_NEON)
#error "RYX_NEON is derived in ryx_simd.h; define RYX_DISABLE_NEON for a scalar build instead"
#endif

#if defined(RYX_NEON)
#define RYX_TWIN(name) name##_NEON
#else
#define RYX_TWIN(name) name##_C
#endif

// End of the vector part of n elements processed Lanes at a time.
template <int Lanes>
constexpr int ryxVecEnd(int n) {
  static_assert(Lanes > 0 && (Lanes & (Lanes - 1)) == 0, "lane widths are powers of two");
  return n > 0 ? n & ~(Lanes - 1) : 0;
}
