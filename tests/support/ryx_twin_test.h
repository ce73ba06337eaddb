// The tests that compare a kernel's scalar and NEON twins bit for bit follow
// one pattern: the suite is named after the kernel with the suffix Twin, the
// widths come from kTwinWidths and the sizes from kDepthSizes
// (ryx_test_sizes.h), and the test starts
// with RYX_SKIP_WITHOUT_NEON(), its NEON body under #if defined(RYX_NEON):
//
//   TEST(BoxBlurTwin, RowsAgree) {
//     RYX_SKIP_WITHOUT_NEON();
//   #if defined(RYX_NEON)
//     for (int w : ryxtest::kTwinWidths) ...
//   #endif
//   }
#pragma once

#include <gtest/gtest.h>

#include "ryx_simd.h"
#include "ryx_test_sizes.h"

namespace ryxtest {

// 1 to 33 reach every tail of a 4-, 8- or 16-lane loop alone and after a
// whole block; then odd sizes and the depth widths.
constexpr int kTwinWidths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,  14,  15,  16,  17,
                               18, 19, 20, 21, 22, 23, 24, 25, 26, 27,  28,  29,  30,  31,  32,  33,
                               45, 61, 67, 90, 105, 135, 180, 270, 272, 360, 420, 432, 480};

}  // namespace ryxtest

#if defined(RYX_NEON)
#define RYX_SKIP_WITHOUT_NEON() static_cast<void>(0)
#else
#define RYX_SKIP_WITHOUT_NEON() GTEST_SKIP() << "no NEON on this target"
#endif
