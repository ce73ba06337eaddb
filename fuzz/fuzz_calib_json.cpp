// Calibration JSON files of any text: the reader and what it fills in.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz_fixed_calib.h"
#include "fuzz_input_file.h"
#include "ryx_calib_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ryxfuzz::GuardCheck guards;
  static ryxfuzz::InputFile file(".json");
  const std::string& path = file.Write(data, size);

  _CALIBRATION_DATA calib;
  // Zeroed so that a field the reader leaves unset is not stack garbage.
  std::memset(&calib, 0, sizeof calib);
  _CALIB_DATA_APPENDENT2_ app2;
  calibAppendix2Defaults(app2);
  const int st = parseCalibDataFromJson(path, calib, nullptr, app2);
  // Any text must end in one of these two states; after 18 the record is not looked at.
  RYX_FUZZ_CHECK(st == 0 || st == 18);
  if (st != 0) return 0;

  const double* t = calib.TranslationL2R;
  const double len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  // Bytes are compared because a NaN length would fail ==; the sum must therefore match to the
  // last bit.
  RYX_FUZZ_CHECK(std::memcmp(&len, &calib.baselineLength, sizeof len) == 0);

  const DualCamCalibInfo info = ryxfuzz::PassCalibInfo();
  // A copy, so the calls below still get the record as read.
  _CALIBRATION_DATA adapted = calib;
  RYX_FUZZ_CHECK(calibCropAdapt(adapted, info) == 0);
  int wL = 0, hL = 0, wR = 0, hR = 0;
  // A nonzero return is accepted; sizes must be positive only on success.
  if (get_org_wh(&calib, 1920, 1080, 1920, 1080, wL, hL, wR, hR) == 0)
    RYX_FUZZ_CHECK(wL > 0 && hL > 0 && wR > 0 && hR > 0);
  fix_principal_point(&calib, 1920, 1080, 1920, 1080);
  return 0;
}
