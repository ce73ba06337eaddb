// The twin tests of this folder follow the shared pattern (ryx_twin_test.h);
// some add widths of their own to kTwinWidths.
#pragma once

#include <initializer_list>
#include <iterator>
#include <vector>

#include "ryx_twin_test.h"

namespace ryxtest {

// kTwinWidths followed by a test's own widths.
inline std::vector<int> TwinWidthsAnd(std::initializer_list<int> extra) {
  std::vector<int> v(std::begin(kTwinWidths), std::end(kTwinWidths));
  v.insert(v.end(), extra);
  return v;
}

}  // namespace ryxtest
