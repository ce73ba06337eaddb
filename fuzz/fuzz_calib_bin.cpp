// Calibration .bin files of any content: the file reader, the stored-form
// conversion of the record and the helpers that read the converted record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_fixed_calib.h"
#include "fuzz_input_file.h"
#include "ryx_calib_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ryxfuzz::GuardCheck guards;
  static ryxfuzz::InputFile file(".bin");
  const std::string& path = file.Write(data, size);

  uint8_t* buf = nullptr;
  int got = -1;
  const int st = readCalibBinFile(path, &buf, got);
  if (size == 0) {
    RYX_FUZZ_CHECK(st == 2 && buf == nullptr);
    return 0;
  }
  RYX_FUZZ_CHECK(st == 0 && buf != nullptr);
  RYX_FUZZ_CHECK(got == static_cast<int>(size) && std::memcmp(buf, data, size) == 0);

  if (got >= kCalibBlobSize1) {
    _CALIBRATION_DATA calib;
    calibFromBlob(buf, calib);
    // The working form is the stored form with every byte pair exchanged.
    const uint8_t* w = reinterpret_cast<const uint8_t*>(&calib);
    for (int i = 0; i < kCalibBlobSize1; i += 2) RYX_FUZZ_CHECK(w[i] == buf[i + 1] && w[i + 1] == buf[i]);
    uint8_t back[kCalibBlobSize1];
    param_encryptb(w, back, kCalibBlobSize1);
    RYX_FUZZ_CHECK(std::memcmp(back, buf, kCalibBlobSize1) == 0);

    // What the per-pass adapter does next with a record read from a file.
    const DualCamCalibInfo info = ryxfuzz::PassCalibInfo();
    _CALIBRATION_DATA adapted = calib;
    RYX_FUZZ_CHECK(calibCropAdapt(adapted, info) == 0);
    RYX_FUZZ_CHECK(adapted.CalibWidthL == 1440 && adapted.CalibHeightR == 1080);
    int wL = 0, hL = 0, wR = 0, hR = 0;
    for (int aspect = 0; aspect < 3; ++aspect) {
      const int W[] = {1440, 1920, 1080}, H[] = {1080, 1080, 1920};
      _CALIBRATION_DATA c = calib;
      if (get_org_wh(&c, W[aspect], H[aspect], W[aspect], H[aspect], wL, hL, wR, hR) == 0)
        RYX_FUZZ_CHECK(wL > 0 && hL > 0 && wR > 0 && hR > 0);
      fix_principal_point(&c, W[aspect], H[aspect], W[aspect], H[aspect]);
    }
  }
  std::free(buf);
  return 0;
}
