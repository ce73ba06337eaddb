// One plausible calibration of the pair at 4000 x 3000, as the stored blob a
// caller hands to engine creation and init (2208 bytes, both appendices),
// and the per-pass adapter's crop of such a calibration to a 1440 x 1080 output.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ryx_calib_data.h"

namespace ryxfuzz {

inline std::vector<uint8_t> FixedCalibBlob() {
  _CALIBRATION_DATA c;
  std::memset(&c, 0, sizeof c);
  std::memcpy(c.version, "calibfile3.0", 12);
  const double KL[3][3] = {{3210.5, 0, 2004.75}, {0, 3208.25, 1497.125}, {0, 0, 1}};
  const double KR[3][3] = {{3190.25, 0, 1998.5}, {0, 3195.5, 1502.75}, {0, 0, 1}};
  const double DL[8] = {0.0625, -0.125, 0.0009765625, -0.00048828125, 0.03125, 0.0078125, -0.00390625, 0.001953125};
  const double DR[8] = {0.05, -0.1, -0.0015, 0.00075, 0.02, 0.004, -0.002, 0.001};
  const double PL[3][4] = {{3100, 0, 1990, 0}, {0, 3100, 1500, 0}, {0, 0, 1, 0}};
  const double PR[3][4] = {{3100, 0, 1990, -37200}, {0, 3100, 1500, 0}, {0, 0, 1, 0}};
  const double RL[3][3] = {{0.9999, -0.01, 0.005}, {0.01, 0.9999, -0.002}, {-0.005, 0.002, 0.99998}};
  const double RR[3][3] = {{0.99995, 0.008, -0.004}, {-0.008, 0.99996, 0.003}, {0.004, -0.003, 0.99999}};
  const double R2[3][3] = {{0.99998, -0.005, 0.003}, {0.005, 0.99998, -0.001}, {-0.003, 0.001, 0.99999}};
  std::memcpy(c.IntrinsicsL, KL, sizeof KL);
  std::memcpy(c.IntrinsicsR, KR, sizeof KR);
  std::memcpy(c.DistortionsL, DL, sizeof DL);
  std::memcpy(c.DistortionsR, DR, sizeof DR);
  std::memcpy(c.ProjectionL, PL, sizeof PL);
  std::memcpy(c.ProjectionR, PR, sizeof PR);
  std::memcpy(c.RectRotationL, RL, sizeof RL);
  std::memcpy(c.RectRotationR, RR, sizeof RR);
  std::memcpy(c.RotationMatrixL2R, R2, sizeof R2);
  c.RotationAngleL2R[0] = 0.25;
  c.RotationAngleL2R[1] = -0.5;
  c.RotationAngleL2R[2] = 0.125;
  c.TranslationL2R[0] = -12.0;
  c.TranslationL2R[1] = 0.125;
  c.TranslationL2R[2] = -0.0625;
  c.baselineLength = 12.00081377;
  c.CalibWidthL = c.CalibWidthR = 4000;
  c.CalibHeightL = c.CalibHeightR = 3000;

  std::vector<uint8_t> working(kCalibBlobSize3, 0);
  std::memcpy(working.data(), &c, sizeof c);
  // Appendix 2: no autofocus distances.
  _CALIB_DATA_APPENDENT2_ app2;
  std::memset(&app2, 0, sizeof app2);
  for (int i = 0; i < 6; ++i) app2.AFShotDistancesL[i] = app2.AFShotDistancesR[i] = -1.0f;
  std::memcpy(working.data() + kCalibBlobSize2, &app2, sizeof app2);
  std::vector<uint8_t> blob(kCalibBlobSize3);
  param_encryptb(working.data(), blob.data(), kCalibBlobSize3);
  return blob;
}

// The full 4000 x 3000 crop of both cameras scaled to 1440 x 1080; no path.
inline DualCamCalibInfo PassCalibInfo() {
  DualCamCalibInfo info;
  std::memset(&info, 0, sizeof info);
  info.cropWidthL = info.cropWidthR = 4000;
  info.cropHeightL = info.cropHeightR = 3000;
  info.outWidthL = info.outWidthR = 1440;
  info.outHeightL = info.outHeightR = 1080;
  return info;
}

}  // namespace ryxfuzz
