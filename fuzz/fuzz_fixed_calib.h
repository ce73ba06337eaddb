// One plausible calibration of the pair at 4000 x 3000, as the stored blob a
// caller hands to engine creation and init (2208 bytes, both appendices),
// and the per-pass adapter's crop of such a calibration to a 1440 x 1080
// output. Both come from the test kit.
#pragma once

#include <cstdint>
#include <vector>

#include "ryx_calib_data.h"
#include "ryx_test_calib.h"

namespace ryxfuzz {

// The kit's default pair; no reserved word, appendix 1 zero, appendix 2
// without autofocus distances.
inline std::vector<uint8_t> FixedCalibBlob() {
  ryxtest::CalibFields f;
  f.reservedWord = 0;
  f.zeroAppendix1 = true;
  return ryxtest::CalibBlob(f, kCalibBlobSize3);
}

// The full 4000 x 3000 crop of both cameras scaled to 1440 x 1080; no path.
inline DualCamCalibInfo PassCalibInfo() { return ryxtest::CalibInfo("", 4000, 3000, 1440, 1080); }

}  // namespace ryxfuzz
