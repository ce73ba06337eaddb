// How the scalar-against-NEON tests of this folder are written: suites named
// <Subject>Twin, the widths of kTwinWidths (plus a test's own extra cases) and
// one skip, RYX_SKIP_WITHOUT_NEON() at the top of the test with the NEON body
// under #if defined(RYX_NEON). Kept in this folder until the shared test
// support carries the same names; moving there then changes only the include.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <vector>

#include "ryx_simd.h"

namespace ryxtest {

// Every tail of 4-, 8- and 16-lane steps (1..17), odd widths, and the widths
// of the depth sizes.
inline constexpr int kTwinWidths[] = {1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  12,  13,  14,  15,  16, 17,
                                      23, 31, 33, 45, 61, 67, 90, 105, 135, 180, 270, 272, 360, 420, 432, 480};

struct TwinSize {
  int w, h;
};
// The five depth sizes of the product.
inline constexpr TwinSize kDepthSizes[] = {{360, 270}, {432, 200}, {420, 236}, {272, 272}, {480, 204}};

// kTwinWidths followed by a test's own widths.
inline std::vector<int> TwinWidthsAnd(std::initializer_list<int> extra) {
  std::vector<int> v(std::begin(kTwinWidths), std::end(kTwinWidths));
  v.insert(v.end(), extra);
  return v;
}

}  // namespace ryxtest

#if defined(RYX_NEON)
#define RYX_SKIP_WITHOUT_NEON() static_cast<void>(0)
#else
#define RYX_SKIP_WITHOUT_NEON() GTEST_SKIP() << "no NEON on this target"
#endif
