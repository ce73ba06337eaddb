// Stereo calibration of the camera pair: the stored byte format, its readers
// (blob, .bin file, .json file) and the helpers that adapt a calibration to a
// crop, an aspect ratio and a mounting angle; point undistortion and the
// match evaluation of a self-calibration pass.
//
// L is the main camera, R the auxiliary camera. Camera matrices are nine
// row-major doubles (fx, skew, cx; 0, fy, cy; 0, 0, 1), distortion vectors
// eight doubles k1, k2, p1, p2, k3, k4, k5, k6 (rational model).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ryx_calib_info.h"
#include "ryx_export.h"
#include "ryx_homography.h"
#include "ryx_log.h"
#include "ryx_selfcalib_types.h"

// Main calibration record, 888 bytes, little-endian.
struct _CALIBRATION_DATA {
  uint8_t reserved0[16];
  char version[16];  // "calibfile2.0" / "calibfile3.0" announce appendices
  double IntrinsicsL[3][3];
  double DistortionsL[8];
  double ProjectionL[3][4];
  double RectRotationL[3][3];
  double IntrinsicsR[3][3];
  double DistortionsR[8];
  double ProjectionR[3][4];
  double RectRotationR[3][3];
  double RotationMatrixL2R[3][3];
  double RotationAngleL2R[3];  // degrees
  double TranslationL2R[3];
  double baselineLength;
  int32_t reserved1;
  int32_t CalibWidthL;
  int32_t CalibHeightL;
  int32_t CalibWidthR;
  int32_t CalibHeightR;
  uint8_t reserved2[100];
};
static_assert(sizeof(_CALIBRATION_DATA) == 888, "calibration record is 888 bytes");
static_assert(offsetof(_CALIBRATION_DATA, version) == 16, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, IntrinsicsL) == 32, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, DistortionsL) == 104, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, ProjectionL) == 168, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, RectRotationL) == 264, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, IntrinsicsR) == 336, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, DistortionsR) == 408, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, ProjectionR) == 472, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, RectRotationR) == 568, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, RotationMatrixL2R) == 640, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, RotationAngleL2R) == 712, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, TranslationL2R) == 736, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, baselineLength) == 760, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, reserved1) == 768, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, CalibWidthL) == 772, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, CalibHeightR) == 784, "calibration layout");
static_assert(offsetof(_CALIBRATION_DATA, reserved2) == 788, "calibration layout");

// First appendix, 472 bytes; carried but never read.
struct _CALIB_DATA_APPENDENT1_ {
  uint8_t data[472];
};
static_assert(sizeof(_CALIB_DATA_APPENDENT1_) == 472, "appendix 1 is 472 bytes");

// Second appendix, 848 bytes; read and kept, used by no computation.
struct _CALIB_DATA_APPENDENT2_ {
  uint8_t reserved[32];
  float AFShotDistancesL[6];
  float AFShotDistancesR[6];
  double OptimizedDistortionsL[6][8];
  double OptimizedDistortionsR[6][8];
};
static_assert(sizeof(_CALIB_DATA_APPENDENT2_) == 848, "appendix 2 is 848 bytes");
static_assert(offsetof(_CALIB_DATA_APPENDENT2_, AFShotDistancesL) == 32, "appendix 2 layout");
static_assert(offsetof(_CALIB_DATA_APPENDENT2_, AFShotDistancesR) == 56, "appendix 2 layout");
static_assert(offsetof(_CALIB_DATA_APPENDENT2_, OptimizedDistortionsL) == 80, "appendix 2 layout");
static_assert(offsetof(_CALIB_DATA_APPENDENT2_, OptimizedDistortionsR) == 464, "appendix 2 layout");

// Sizes of a blob or .bin file: the record alone, with appendix 1, with both.
constexpr int kCalibBlobSize1 = 888;
constexpr int kCalibBlobSize2 = 888 + 472;
constexpr int kCalibBlobSize3 = 888 + 472 + 848;


// Intrinsics pair of a self-calibration pass, in work pixels.
struct Ins_para_S {
  double fxL, fyL, cxL, cyL;
  double fxR, fyR, cxR, cyR;
  double baseline[3];
  int32_t scaledWidth;
  int32_t scaledHeight;
  uint8_t reserved[16];
  double rotAngle[3];  // radians
};
static_assert(offsetof(Ins_para_S, baseline) == 64, "intrinsics layout");
static_assert(offsetof(Ins_para_S, rotAngle) == 112, "intrinsics layout");
static_assert(sizeof(Ins_para_S) == 136, "intrinsics layout");

// A point of ryx_UndistortPoints and cal_dxdy_data.
struct RyxPoint2f {
  float x;
  float y;
};

// Stored form <-> working form: every adjacent pair of bytes exchanged (an
// odd last byte is not written). Its own inverse; works in place.
RYX_EXPORT void param_encryptt(const uint8_t* src, uint8_t* dst, int len);
RYX_EXPORT void param_encryptb(const uint8_t* src, uint8_t* dst, int len);

// Reads a whole file into a new malloc'ed buffer (the caller frees it with
// free). *pdata must be null. 0; 3 non-null *pdata; 18 unreadable; 2 empty;
// 5 memory.
RYX_EXPORT int readCalibBinFile(const std::string& path, uint8_t** pdata, int& size);

// Reads a calibration JSON file (through the character table) into calib and
// app2; app1 is not touched and may be null. 0; 18 for an unreadable file,
// unparsable text or a missing or malformed key; 5 memory.
RYX_EXPORT int parseCalibDataFromJson(const std::string& path, _CALIBRATION_DATA& calib,
                                      _CALIB_DATA_APPENDENT1_* app1, _CALIB_DATA_APPENDENT2_& app2);

// Per-pass reader and adapter of the calibration (blob, or the file named in
// info), completing ins. 0, 2, 3 or a reader's code.
RYX_EXPORT int get_insparas_diff_size(StruSelfCalibEngine* engine, uint8_t* blob, Ryx_rectifyParasPreview_in* params,
                                      _CALIBRATION_DATA* calibOut, Ins_para_S* ins, DualCamCalibInfo* info);

RYX_EXPORT int get_org_wh(_CALIBRATION_DATA* calib, int widthL, int heightL, int widthR, int heightR, int& wL,
                          int& hL, int& wR, int& hR);
RYX_EXPORT int fix_principal_point(_CALIBRATION_DATA* calib, int wL, int hL, int wR, int hR);
RYX_EXPORT int cvtRotateImgIntrinsic(double* KL, double* KR, double* DL, double* DR, int wL, int hL, int wR, int hR,
                                     int angle);
// W and H start from the record's output size.
RYX_EXPORT int get_rotated_wh(Ryx_rectifyParasPreview_in* params, int& wL, int& hL, int& wR, int& hR, int& W,
                              int& H);
RYX_EXPORT int set_matrix_data(double* out, ryxRectifBase::Homography& H);
RYX_EXPORT int set_Homography_data(ryxRectifBase::Homography& H, const double* in);
RYX_EXPORT bool stringEquals(const std::string& a, const char* b);

// Appends one undistorted point per input point: ten fixed-point iterations
// of the lens model, then the rectifying rotation and projection.
RYX_EXPORT int ryx_UndistortPoints(const std::vector<RyxPoint2f>& in, std::vector<RyxPoint2f>& out, const double* K,
                                   const double* D, const double* R, const double* P);
// out = {minimum, maximum, mean, raw mean} of the undistorted differences of
// the axis with the smaller mean.
RYX_EXPORT int cal_dxdy_data(const std::vector<RyxPoint2f>& ptsL, const std::vector<RyxPoint2f>& ptsR, int width,
                             int height, double* out, const double* KL, const double* DL, const double* RL,
                             const double* PL, const double* KR, const double* DR, const double* RR,
                             const double* PR);
RYX_EXPORT int product_match_evalute(const std::vector<Match>& matches, int width, int height, const double* KL,
                                     const double* DL, const double* RL, const double* PL, const double* KR,
                                     const double* DR, const double* RR, const double* PR, int mode, float& minimum,
                                     float& maximum, float& mean, float& rawMean);

// Helpers nothing in the library calls.
RYX_EXPORT int cvtRotateImgWH(Ryx_rectifyParasPreview_in* params, int& wL, int& hL, int& wR, int& hR);
RYX_EXPORT int get_croped_paras(_CALIBRATION_DATA* calib, int w, int h, int flagA, int flagB);
RYX_EXPORT int get_croped_wh(Ryx_rectifyParasPreview_in* params, uint8_t* blob, int& wL, int& hL, int& wR, int& hR);
RYX_EXPORT int fix_croped_calibration_paras(int wL, int hL, int wR, int hR, _CALIBRATION_DATA* calib);
RYX_EXPORT int ryx_3x3_martix_mulsx(double* out, const double* A, const double* B);

// ---- library-internal helpers (not exported) --------------------------------

// AF distances -1.0, optimised distortions 0: what callers set before a reader.
void calibAppendix2Defaults(_CALIB_DATA_APPENDENT2_& app2);
// The working form of a blob's first 888 bytes.
void calibFromBlob(const uint8_t* blob, _CALIBRATION_DATA& calib);

enum class CalibPathKind { Bin, Json, Unsupported };
// ".bin" (4 or more characters) or ".json" (5 or more), case-sensitive; a
// path without a NUL within its 1024 characters is unsupported.
CalibPathKind calibPathKind(const DualCamCalibInfo& info);

// Adapts each camera's intrinsics to its centred crop scaled to the output
// size; the calibration size becomes the output size. 3 when a crop or
// output size is 0 or below (nothing changed).
int calibCropAdapt(_CALIBRATION_DATA& calib, const DualCamCalibInfo& info);

// How one caller reads its calibration through calibLoad: the source path and
// line numbers of its log lines, and the rules on which the callers differ.
struct CalibLoadRules {
  enum class SizeRule { kExactlyTheThreeSizes, kAtLeastTheRecord };
  enum class SizeLog { kFatalText, kRetLine };
  enum class CropLog { kSilent, kRetLine };

  const char* path;
  RyxLogLine lineBinRead;  // "readCalibBinFile failed!"
  RyxLogLine lineBinSize;  // a .bin file of a refused size
  RyxLogLine lineJson;     // "parseCalibDataFromJson failed!"
  RyxLogLine lineFormat;   // "unsupported calibdata format!"
  RyxLogLine lineCrop;     // a crop that cannot be adapted (CropLog::kRetLine)
  // Accepted .bin sizes: 888, 1360 or 2208 bytes, or any size from 888 on.
  SizeRule sizeRule;
  // A refused size logs "Wrong calib data size!" or "<path> <line> ret=3".
  SizeLog sizeLog;
  // The JSON reader is handed a zeroed appendix 1 (it does not read it)
  // rather than none.
  bool passZeroedAppendix1;
  CropLog cropLog;
};

// The calibration of init, of the per-pass adapter and of the table export,
// into calib (zero-filled first): the working form of the blob's first 888
// bytes when there is a blob, without adaptation; otherwise the .bin or .json
// file that info names, adapted to the info's crop (calibCropAdapt). 0, or
// the status the caller returns: a reader's code, 3 for a refused .bin size
// or a crop that cannot be adapted, 2 for any other file name; 3 without
// blob and info.
int calibLoad(const uint8_t* blob, const DualCamCalibInfo* info, const CalibLoadRules& rules,
              _CALIBRATION_DATA& calib);

// Maps every character of text that is a key of table to its value, in one
// pass (a value is not mapped again).
void calibMapChars(std::string& text, const std::map<char, char>& table);
// The same through the calibration character table, applied to the JSON text
// of calibration files before parsing.
void calibApplyCharTable(std::string& text);
