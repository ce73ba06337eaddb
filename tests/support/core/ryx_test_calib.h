// Calibration blobs in stored form, .json calibration text and calibration
// info records, built from named fields. Needs only the public headers.
//
// Blobs are assembled byte by byte at the offsets of the stored format (not
// through the library's records), so that tests of the readers check the
// layout independently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ryx_calib_info.h"

namespace ryxtest {

using Mat33 = std::array<double, 9>;
using Mat34 = std::array<double, 12>;
using Dist8 = std::array<double, 8>;

// (fx, skew, cx; 0, fy, cy; 0, 0, 1).
Mat33 CameraMatrix(double fx, double fy, double cx, double cy, double skew = 0);
Dist8 DistortionVector(double k1, double k2, double p1, double p2, double k3 = 0, double k4 = 0, double k5 = 0,
                       double k6 = 0);
Mat33 IdentityMatrix();

// Every field of a calibration blob. The defaults describe a plausible pair
// calibrated at 4000 x 3000; all values are distinct so that a field read
// from the wrong place shows.
struct CalibFields {
  std::string version = "calibfile3.0";
  Mat33 intrinsicsL = CameraMatrix(3210.5, 3208.25, 2004.75, 1497.125);
  Dist8 distortionsL = DistortionVector(0.0625, -0.125, 0.0009765625, -0.00048828125, 0.03125, 0.0078125, -0.00390625,
                                        0.001953125);
  Mat34 projectionL = {3100, 0, 1990, 0, 0, 3100, 1500, 0, 0, 0, 1, 0};
  Mat33 rectRotationL = {0.9999, -0.01, 0.005, 0.01, 0.9999, -0.002, -0.005, 0.002, 0.99998};
  Mat33 intrinsicsR = CameraMatrix(3190.25, 3195.5, 1998.5, 1502.75);
  Dist8 distortionsR = DistortionVector(0.05, -0.1, -0.0015, 0.00075, 0.02, 0.004, -0.002, 0.001);
  Mat34 projectionR = {3100, 0, 1990, -37200, 0, 3100, 1500, 0, 0, 0, 1, 0};
  Mat33 rectRotationR = {0.99995, 0.008, -0.004, -0.008, 0.99996, 0.003, 0.004, -0.003, 0.99999};
  Mat33 rotationMatrixL2R = {0.99998, -0.005, 0.003, 0.005, 0.99998, -0.001, -0.003, 0.001, 0.99999};
  std::array<double, 3> rotationAngleL2R = {0.25, -0.5, 0.125};
  std::array<double, 3> translationL2R = {-12.0, 0.125, -0.0625};
  double baselineLength = 12.00081377;
  int32_t reservedWord = 0x01020304;  // the i32 at byte 768
  int32_t calibWidthL = 4000, calibHeightL = 3000, calibWidthR = 4000, calibHeightR = 3000;
  // Appendix 2 of the longest blob.
  std::array<float, 6> afShotDistancesL = {-1, -1, -1, -1, -1, -1};
  std::array<float, 6> afShotDistancesR = {-1, -1, -1, -1, -1, -1};
  std::array<Dist8, 6> optimizedDistortionsL{};
  std::array<Dist8, 6> optimizedDistortionsR{};
  // Appendix 1 is opaque: a fixed pattern, or all zeros.
  bool zeroAppendix1 = false;
};

// The working form of the 888-byte record, built at the format's offsets.
std::vector<uint8_t> CalibRecordBytes(const CalibFields& f);
// The working form of appendix 2 (848 bytes).
std::vector<uint8_t> CalibAppendix2Bytes(const CalibFields& f);
// A blob in stored form of 888, 1360 or 2208 bytes (any other size: the
// record padded with zeros or cut).
std::vector<uint8_t> CalibBlob(const CalibFields& f, size_t size);
// Every adjacent pair of bytes exchanged (the kit's own conversion).
std::vector<uint8_t> SwapPairs(std::vector<uint8_t> bytes);

// JSON text of the fields. `omit` drops a key; `raw` replaces the value text
// of a key (or adds a key); `optionalArrays` writes the appendix arrays.
struct CalibJsonOptions {
  bool optionalArrays = false;
  std::string omit;
  std::map<std::string, std::string> raw;
};
std::string CalibJson(const CalibFields& f, const CalibJsonOptions& options = {});

// Calibration info naming `path`, with each camera's crop and output size.
DualCamCalibInfo CalibInfo(const std::string& path, int cropW = 4000, int cropH = 3000, int outW = 4000,
                           int outH = 3000);

}  // namespace ryxtest
