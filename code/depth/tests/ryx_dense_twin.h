// The twin-test pattern of the dense pass's tests: a suite of twin tests ends
// in "Twin", takes its row widths from kTwinWidths (or TwinWidths) and its
// image sizes from kDepthSizes, and starts with RYX_SKIP_WITHOUT_NEON(), its
// NEON body under #if defined(RYX_NEON). The names are those of the shared
// test kit, so that switching is a change of the include.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ryx_simd.h"

namespace ryxtest {

// Every tail of lanes up to 16 wide, then widths of the depth sizes and
// between them.
constexpr int kTwinWidths[] = {1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  12,  13,  14,  15,  16,  17,
                               23, 31, 33, 45, 61, 67, 90, 105, 135, 180, 270, 272, 360, 420, 432, 480};

// The five depth sizes of the engine.
struct DepthSize {
  int w, h;
};
constexpr DepthSize kDepthSizes[] = {{360, 270}, {432, 200}, {420, 236}, {272, 272}, {480, 204}};

// 1 .. upTo, then the table's widths above it.
inline std::vector<int> TwinWidths(int upTo) {
  std::vector<int> w;
  for (int n = 1; n <= upTo; ++n) w.push_back(n);
  for (int n : kTwinWidths)
    if (n > upTo) w.push_back(n);
  return w;
}

}  // namespace ryxtest

#if defined(RYX_NEON)
#define RYX_SKIP_WITHOUT_NEON() static_cast<void>(0)
#else
#define RYX_SKIP_WITHOUT_NEON() GTEST_SKIP() << "no NEON on this target"
#endif
