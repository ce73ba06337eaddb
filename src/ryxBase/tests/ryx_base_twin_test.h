// The pattern of the tests that compare a kernel's scalar and NEON twins bit
// for bit: the suite is named after the kernel with the suffix Twin, widths
// come from kTwinWidths (every tail of a lane loop, a few odd sizes and the
// depth widths) and sizes from kDepthSizes, and the test starts with
// RYX_SKIP_WITHOUT_NEON(), its NEON body under #if defined(RYX_NEON).
//
// Kept here until the shared test kit offers the same names; then the base
// tests include the kit's header instead and this one goes.
#pragma once

#include <gtest/gtest.h>

#include "ryx_simd.h"

namespace ryxtest {

constexpr int kTwinWidths[] = {1,  2,  3,  4,  5,  6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16, 17,
                               23, 31, 33, 45, 61, 67, 90, 105, 135, 180, 270, 272, 360, 420, 432, 480};

struct DepthSize {
  int w, h;
};

// The five depth sizes the engine works at, in the order of its size table.
constexpr DepthSize kDepthSizes[5] = {{360, 270}, {432, 200}, {420, 236}, {272, 272}, {480, 204}};

}  // namespace ryxtest

#if defined(RYX_NEON)
#define RYX_SKIP_WITHOUT_NEON() static_cast<void>(0)
#else
#define RYX_SKIP_WITHOUT_NEON() GTEST_SKIP() << "no NEON on this target"
#endif
