/*
 * Loads the calibration record of a two-camera rig and fits it to the image sizes in use. A record
 * comes from a byte-swapped blob, a .bin file holding the same form, or a JSON file; calibLoad
 * picks the source, and records read from files then go through calibCropAdapt, while a blob
 * passed in memory is returned as stored. get_insparas_diff_size runs this load once per pass and
 * fills the pass parameters, changing the engine's angles for the duration of the call and
 * restoring them before it returns. The remaining functions adjust sizes, principal points and
 * distortion for crop and mounting angle, or measure how well matched points line up after
 * rectification.
 */
#include "ryx_calib_data.h"

#include <cjson/cJSON.h>

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>

#include "ryx_distortion.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_saturate.h"
#include "ryx_status.h"

namespace {

const char kReaderPath[] = "code/rectify/src/ryx_selfcalibration";
const char kAdaptPath[] = "code/rectify/src/ryx_other_process";

// Log lines of the readers and of the per-pass adapter.
constexpr RyxLogLine kLineBinNotNull = 1310;
constexpr RyxLogLine kLineBinOpen = 1317;
constexpr RyxLogLine kLineBinEmpty = 1325;
constexpr RyxLogLine kLineBinMalloc = 1332;
constexpr RyxLogLine kLineJsonOpen = 1360;
constexpr RyxLogLine kLineAdaptImages = 212;
constexpr RyxLogLine kLineAdaptBinRead = 236;
constexpr RyxLogLine kLineAdaptBinShort = 240;
constexpr RyxLogLine kLineAdaptJson = 251;
constexpr RyxLogLine kLineAdaptFormat = 256;
constexpr RyxLogLine kLineAdaptCrop = 262;
constexpr RyxLogLine kLineAdaptScale = 270;

// The adapter accepts any .bin file that holds the record.
constexpr CalibLoadRules kAdaptRules = {kAdaptPath, kLineAdaptBinRead, kLineAdaptBinShort, kLineAdaptJson,
                                        kLineAdaptFormat, kLineAdaptCrop, CalibLoadRules::SizeRule::kAtLeastTheRecord,
                                        CalibLoadRules::SizeLog::kRetLine, false, CalibLoadRules::CropLog::kRetLine};

// The character table of the calibration JSON files: (stored, JSON) pairs of
// the files' producer. It ships empty, so every character stands for itself
// and plain JSON files are read as written; files stored through a
// producer's table need that table's pairs here (and the array's size).
constexpr std::array<std::pair<char, char>, 0> kCalibCharPairs{};

// Pairs are inserted in order, so a stored character listed twice keeps its last mapping. With no
// pairs the map is empty and calibMapChars returns at once.
std::map<char, char> BuildCalibCharTable() {
  std::map<char, char> table;
  for (const auto& p : kCalibCharPairs) table[p.first] = p.second;
  return table;
}

// Built once at load time, read-only afterwards, released at exit.
const std::map<char, char> g_calibCharTable = BuildCalibCharTable();

// Even part of a truncated value: the lowest bit cleared.
bool EvenOf(double v, int& out) {
  if (!ryxTruncToIntChecked(v, &out)) return false;
  // For example 1001.7 truncates to 1001 and becomes 1000.
  out &= ~1;
  return true;
}

// The bound is exclusive, and a NaN ratio is near nothing because the comparison is then false.
bool Near(double r, double c, double tol) { return std::fabs(r - c) < tol; }

// ---- JSON -------------------------------------------------------------------

bool ReadNumbers(const cJSON* arr, double* out, int n) {
  // Longer arrays are accepted and their extra items ignored; a missing key arrives here as null
  // and fails the array test.
  if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) < n) return false;
  // Room for eight values, so n must not exceed 8; the callers pass 3 or 8.
  double tmp[8];
  for (int i = 0; i < n; ++i) {
    const cJSON* it = cJSON_GetArrayItem(arr, i);
    if (!cJSON_IsNumber(it)) return false;
    tmp[i] = it->valuedouble;
  }
  // Copying after the loop keeps out unchanged when a later item turns out not to be a number.
  std::memcpy(out, tmp, sizeof(double) * static_cast<size_t>(n));
  return true;
}

// Expects an array of row arrays: a flat list of nine numbers fails, since its first item is not
// an array. The rows are staged in tmp, so a bad third row leaves out untouched.
bool ReadMatrix33(const cJSON* arr, double (*out)[3]) {
  if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) < 3) return false;
  double tmp[3][3];
  for (int r = 0; r < 3; ++r)
    if (!ReadNumbers(cJSON_GetArrayItem(arr, r), tmp[r], 3)) return false;
  std::memcpy(out, tmp, sizeof tmp);
  return true;
}

bool ReadInt(const cJSON* it, int32_t& out) {
  if (!cJSON_IsNumber(it)) return false;
  out = it->valueint;  // cJSON clamps to the int range
  return true;
}

// Up to six floats from the start of the slots; an array with anything but
// numbers in those places counts as absent.
void ReadOptionalFloats(const cJSON* root, const char* key, float* slots) {
  const cJSON* arr = cJSON_GetObjectItem(root, key);
  if (!cJSON_IsArray(arr)) return;
  // A shorter array fills the leading slots and the rest keep what the caller put there, which is
  // -1 after calibAppendix2Defaults. With two numbers, slots 2 to 5 stay at -1.
  const int n = std::min(cJSON_GetArraySize(arr), 6);
  float tmp[6];
  for (int i = 0; i < n; ++i) {
    const cJSON* it = cJSON_GetArrayItem(arr, i);
    if (!cJSON_IsNumber(it)) return;
    tmp[i] = ryxToFloatInf(it->valuedouble);
  }
  std::memcpy(slots, tmp, sizeof(float) * static_cast<size_t>(n));
}

// Up to six rows of eight numbers; a short or non-numeric row makes the whole
// key count as absent.
void ReadOptionalRows(const cJSON* root, const char* key, double (*rows)[8]) {
  const cJSON* arr = cJSON_GetObjectItem(root, key);
  if (!cJSON_IsArray(arr)) return;
  // Rows past the sixth are ignored, and fewer rows leave the later ones at the caller's defaults.
  const int n = std::min(cJSON_GetArraySize(arr), 6);
  double tmp[6][8];
  for (int i = 0; i < n; ++i)
    if (!ReadNumbers(cJSON_GetArrayItem(arr, i), tmp[i], 8)) return;
  std::memcpy(rows, tmp, sizeof(double) * 8 * static_cast<size_t>(n));
}

// The required keys in the order they are read, with their log lines.
struct RequiredKey {
  const char* name;
  RyxLogLine line;
};
// The position in this table is the case number in ReadRequiredKey, so both must change together:
// entry 6 is TranslationL2R and case 6 reads it. The order also decides which missing key is
// reported first.
constexpr RequiredKey kRequiredKeys[] = {
    {"IntrinsicsL", 1384},       {"IntrinsicsR", 1398},      {"DistortionsL", 1412}, {"DistortionsR", 1422},
    {"RotationMatrixL2R", 1432}, {"RotationAngleL2R", 1446}, {"TranslationL2R", 1456}, {"CalibWidthL", 1467},
    {"CalibHeightL", 1474},      {"CalibWidthR", 1481},      {"CalibHeightR", 1488},
};

// Reads key k of kRequiredKeys into its field. Keys read earlier stay in c when a later one fails,
// so c is complete only after every index has returned true.
bool ReadRequiredKey(const cJSON* root, int k, _CALIBRATION_DATA& c) {
  const cJSON* it = cJSON_GetObjectItem(root, kRequiredKeys[k].name);
  switch (k) {
    case 0: return ReadMatrix33(it, c.IntrinsicsL);
    case 1: return ReadMatrix33(it, c.IntrinsicsR);
    case 2: return ReadNumbers(it, c.DistortionsL, 8);
    case 3: return ReadNumbers(it, c.DistortionsR, 8);
    case 4: return ReadMatrix33(it, c.RotationMatrixL2R);
    case 5: return ReadNumbers(it, c.RotationAngleL2R, 3);
    case 6:
      if (!ReadNumbers(it, c.TranslationL2R, 3)) return false;
      // The length is derived from the translation rather than read from the file: (3, 4, 0) gives
      // 5. Records from a blob keep the length stored in them.
      c.baselineLength = std::sqrt(c.TranslationL2R[0] * c.TranslationL2R[0] +
                                   c.TranslationL2R[1] * c.TranslationL2R[1] +
                                   c.TranslationL2R[2] * c.TranslationL2R[2]);
      return true;
    case 7: return ReadInt(it, c.CalibWidthL);
    case 8: return ReadInt(it, c.CalibHeightL);
    case 9: return ReadInt(it, c.CalibWidthR);
    default: return ReadInt(it, c.CalibHeightR);
  }
}

// parseCalibDataFromJson also calls this with k = 0 when the text does not parse at all, so that
// log line can mean a malformed file as well as an absent IntrinsicsL.
void LogMissingKey(int k) {
  ryxLogE("RECTIFY_LOG: [FATAL ERROR] no key %s! in file: %s in line %d.\n", kRequiredKeys[k].name, kReaderPath,
          kRequiredKeys[k].line);
}

// ---- adaptation ---------------------------------------------------------------

void CropAdaptCamera(double (*K)[3], int32_t& calibW, int32_t& calibH, int cropW, int cropH, int outW, int outH) {
  // Source pixels per output pixel. A crop 3000 wide shown at 1500 gives 2, so a focal length of
  // 3000 becomes 1500.
  const float qx = static_cast<float>(cropW) / static_cast<float>(outW);
  const float qy = static_cast<float>(cropH) / static_cast<float>(outH);
  // The crop is taken as centred: half the removed width comes off the principal point before
  // scaling. With a calibration width of 4000, a crop of 3000, an output of 1500 and cx = 2000,
  // this gives (2000 - 500) / 2 = 750.
  K[0][2] = (K[0][2] - (static_cast<double>(calibW) - cropW) * 0.5) / qx;
  K[1][2] = (K[1][2] - (static_cast<double>(calibH) - cropH) * 0.5) / qy;
  K[0][0] = K[0][0] / qx;
  K[1][1] = K[1][1] / qy;
  // The calibration size is replaced last because the shifts above need the old one. From here on
  // the record describes the output image.
  calibW = outW;
  calibH = outH;
}

// Carries the principal point's offset from the image centre over to a w by h image, leaving the
// focal lengths alone. For a calibration width of 4000 and an image of 1920 by 1080, cx = 2010
// becomes 2010 - 2000 + 960 = 970.
void FixPrincipalPointCamera(double (*K)[3], int calibW, int calibH, int w, int h) {
  const float ratio = static_cast<float>(w) / static_cast<float>(h);
  // Images within 0.1 of a 4:3 ratio keep their principal point as it is.
  if (!(std::fabs(ratio - 1.3333f) > 0.1f)) return;
  const float cx = ryxToFloatInf(K[0][2]) - static_cast<float>(calibW / 2) + static_cast<float>(w / 2);
  const float cy = ryxToFloatInf(K[1][2]) - static_cast<float>(calibH / 2) + static_cast<float>(h / 2);
  K[0][2] = cx;
  K[1][2] = cy;
}

// Turns one camera's flat row-major 3x3 intrinsics and its distortion by the nearest quarter turn;
// angles below 45 or above 314 change nothing. w and h are the sizes before rotation. The radial
// coefficients stay, because a rotation does not change the distance from the centre.
void RotateCameraIntrinsic(double* K, double* D, int w, int h, int angle) {
  // The old values are copied first because the branches swap entries in place.
  const double fx = K[0], cx = K[2], fy = K[4], cy = K[5], p1 = D[2], p2 = D[3];
  // A point (x, y) moves to (y, w - x), so with w = 4000 a cx of 1990 becomes a cy of 2010.
  // Putting x' = y and y' = -x into the tangential terms gives the new pair (-p2, p1).
  if (angle >= 45 && angle <= 134) {
    K[0] = fy;
    K[4] = fx;
    K[2] = cy;
    K[5] = w - cx;
    D[2] = -p2;
    D[3] = p1;
  } else if (angle >= 135 && angle <= 224) {
    K[2] = w - cx;
    K[5] = h - cy;
    D[2] = -p1;
    D[3] = -p2;
  } else if (angle >= 225 && angle <= 314) {
    K[0] = fy;
    K[4] = fx;
    K[2] = h - cy;
    K[5] = cx;
    D[2] = p2;
    D[3] = -p1;
  }
}

// The quarter-turn ranges, in which width and height trade places. A half turn keeps the sizes and
// is left out; the bounds match those in RotateCameraIntrinsic.
bool RotatedRange(int angle) { return (angle >= 45 && angle <= 134) || (angle >= 225 && angle <= 314); }

// Angle priors of the pass, from the engine's angles a (degrees) and the
// mounting angle m; results in radians.
void AnglePriors(const float* a, int m, double* rot) {
  const double kPi = 3.1415926;
  const int r = m % 90;
  // Distance in degrees to the nearest multiple of 90: both 80 and 100 give 10. The side on which
  // m lies is lost here and comes back as the sign of sp in each branch.
  const int t = std::abs(r < 45 ? r : 90 - r);
  const double theta = t * kPi / 180;
  const double s = std::sin(theta), c = std::cos(theta);
  const double a0 = a[0], a1 = a[1], a2 = a[2];
  double r0, r1;
  if (m >= 45 && m <= 134) {
    // At exactly 90 the sine is 0 and the cosine 1, so r0 = -a1 and r1 = a0: a pure exchange of
    // the two axes.
    const double sp = m <= 90 ? -s : s;
    r0 = sp * a0 - c * a1;
    r1 = c * a0 + sp * a1;
  } else if (m >= 135 && m <= 224) {
    const double sp = m <= 180 ? -s : s;
    r0 = c * a0 + sp * a1;
    r1 = c * a1 - sp * a0;
  } else if (m >= 225 && m <= 314) {
    const double sp = m <= 270 ? s : -s;
    r0 = c * a1 + sp * a0;
    r1 = sp * a1 - c * a0;
  } else {
    // This branch takes 0 to 44 and 315 upwards. For m = 350, t is 10 and sp is positive; for m =
    // 0 the results are simply -a0 and -a1.
    const double sp = m <= 44 ? -s : s;
    r0 = sp * a1 - c * a0;
    r1 = -c * a1 - sp * a0;
  }
  rot[0] = r0 * kPi / 180;
  rot[1] = r1 * kPi / 180;
  rot[2] = -a2 * kPi / 180;
}

// Steps of get_insparas_diff_size after the engine's angles were adjusted.
int InsParasBody(StruSelfCalibEngine* engine, uint8_t* blob, Ryx_rectifyParasPreview_in* params,
                 _CALIBRATION_DATA* calibOut, Ins_para_S* ins, DualCamCalibInfo* info) {
  if (!params->imgL || !params->imgR) return ryxLogRet(kAdaptPath, kLineAdaptImages, kRyxBadArgument);
  // Loading into a local record keeps *calibOut unchanged until both the load and the scaled sizes
  // have succeeded.
  _CALIBRATION_DATA calib;
  const int st = calibLoad(blob, info, kAdaptRules, calib);
  if (st != 0) return st;
  int scaledW = 0, scaledH = 0;
  // The scaled sizes are truncated, not rounded: a scale of 0.5 on a width of 4001 gives 2000.
  if (!ryxTruncToIntChecked(params->scale * params->srcWidthL, &scaledW) ||
      !ryxTruncToIntChecked(params->scale * params->srcHeightL, &scaledH)) {
    return ryxLogRet(kAdaptPath, kLineAdaptScale, kRyxBadArgument);
  }
  *calibOut = calib;
  ins->scaledWidth = scaledW;
  ins->scaledHeight = scaledH;
  for (int i = 0; i < 3; ++i) ins->baseline[i] = calib.TranslationL2R[i];

  const int m = params->camera_structure;
  // Uses the engine's angles as get_insparas_diff_size has adjusted them, so this has to run
  // before they are restored.
  AnglePriors(engine->RotationAngleL2R, m, ins->rotAngle);

  // The intrinsics are copied for mounting angles of exactly 0 or 180. The height tests keep the
  // two divisions below from dividing by zero.
  if ((m == 0 || m == 180) && params->imgHeightL > 0 && params->imgHeightR > 0) {
    const double rL = static_cast<double>(params->imgWidthL) / params->imgHeightL;
    const double rR = static_cast<double>(params->imgWidthR) / params->imgHeightR;
    double* KL = engine->IntrinsicsL;
    double* KR = engine->IntrinsicsR;
    // Both images have to fall in the same ratio band. When no band fits both, the intrinsic
    // fields of ins keep their earlier values and the call still succeeds.
    if (Near(rL, 1.3333, 0.05) && Near(rR, 1.3333, 0.05)) {
      ins->fxL = ryxToFloatInf(KL[0]);
      ins->fyL = ryxToFloatInf(KL[4]);
      ins->cxL = ryxToFloatInf(KL[2]);
      ins->cyL = ryxToFloatInf(KL[5]);
      ins->fxR = ryxToFloatInf(KR[0]);
      ins->fyR = ryxToFloatInf(KR[4]);
      ins->cxR = ryxToFloatInf(KR[2]);
      ins->cyR = ryxToFloatInf(KR[5]);
    } else if ((Near(rL, 2.1666, 0.1) && Near(rR, 2.1666, 0.1)) || (Near(rL, 1.7777, 0.1) && Near(rR, 1.7777, 0.1)) ||
               (Near(rL, 1.0, 0.05) && Near(rR, 1.0, 0.05))) {
      // For these ratios the vertical focal length is set equal to the horizontal one in the
      // engine itself. Unlike the angles, this change is not undone after the pass.
      KL[4] = KL[0];
      KR[4] = KR[0];
      ins->fxL = ins->fyL = ryxToFloatInf(KL[0]);
      ins->cxL = KL[2];
      ins->cyL = KL[5];
      ins->fxR = ins->fyR = ryxToFloatInf(KR[0]);
      ins->cxR = KR[2];
      ins->cyR = KR[5];
    }
  }
  return kRyxOk;
}

}  // namespace

// ---- stored form ----------------------------------------------------------------

void param_encryptt(const uint8_t* src, uint8_t* dst, int len) {
  // Swaps the two bytes of each pair, so applying it twice gives the input back. An odd last byte
  // is not written: {1, 2, 3, 4, 5} fills dst with {2, 1, 4, 3} and leaves dst[4] as it was.
  if (!src || !dst || len < 2) return;
  const int n = len & ~1;
  for (int i = 0; i < n; i += 2) {
    // Both bytes are read before either is written, which lets src and dst be the same buffer.
    const uint8_t a = src[i], b = src[i + 1];
    dst[i] = b;
    dst[i + 1] = a;
  }
}

// The swap is its own inverse, so both directions can share one implementation.
void param_encryptb(const uint8_t* src, uint8_t* dst, int len) { param_encryptt(src, dst, len); }

// The distances start at -1 and not 0, so a slot that the JSON file did not fill can be told from
// a stored zero.
void calibAppendix2Defaults(_CALIB_DATA_APPENDENT2_& app2) {
  std::memset(&app2, 0, sizeof app2);
  for (int i = 0; i < 6; ++i) app2.AFShotDistancesL[i] = app2.AFShotDistancesR[i] = -1.0f;
}

// The blob must hold at least sizeof(_CALIBRATION_DATA) bytes, since no length is passed. The
// bytes are copied as they lie in memory, so changing the field order or types of the struct
// changes what stored blobs mean.
void calibFromBlob(const uint8_t* blob, _CALIBRATION_DATA& calib) {
  uint8_t tmp[sizeof(_CALIBRATION_DATA)];
  param_encryptt(blob, tmp, static_cast<int>(sizeof tmp));
  std::memcpy(&calib, tmp, sizeof tmp);
}

// Classifies by the ending of the path, case-sensitively, without opening the file. The search for
// the terminator is bounded by the array, so a path that fills it without one is unsupported and
// never reaches the readers as a C string.
CalibPathKind calibPathKind(const DualCamCalibInfo& info) {
  const void* nul = std::memchr(info.calibPath, 0, sizeof info.calibPath);
  if (!nul) return CalibPathKind::Unsupported;
  const size_t len = static_cast<size_t>(static_cast<const char*>(nul) - info.calibPath);
  if (len >= 4 && std::memcmp(info.calibPath + len - 4, ".bin", 4) == 0) return CalibPathKind::Bin;
  if (len >= 5 && std::memcmp(info.calibPath + len - 5, ".json", 5) == 0) return CalibPathKind::Json;
  return CalibPathKind::Unsupported;
}

// Both cameras are checked before either is changed, so a refusal leaves the record as it was; the
// output sizes are later divisors and must not be zero. Run it once per loaded record, since a
// second run would crop and scale again.
int calibCropAdapt(_CALIBRATION_DATA& calib, const DualCamCalibInfo& info) {
  if (info.cropWidthL <= 0 || info.cropHeightL <= 0 || info.outWidthL <= 0 || info.outHeightL <= 0 ||
      info.cropWidthR <= 0 || info.cropHeightR <= 0 || info.outWidthR <= 0 || info.outHeightR <= 0)
    return kRyxBadArgument;
  CropAdaptCamera(calib.IntrinsicsL, calib.CalibWidthL, calib.CalibHeightL, info.cropWidthL, info.cropHeightL,
                  info.outWidthL, info.outHeightL);
  CropAdaptCamera(calib.IntrinsicsR, calib.CalibWidthR, calib.CalibHeightR, info.cropWidthR, info.cropHeightR,
                  info.outWidthR, info.outHeightR);
  return kRyxOk;
}

int calibLoad(const uint8_t* blob, const DualCamCalibInfo* info, const CalibLoadRules& rules,
              _CALIBRATION_DATA& calib) {
  using Rules = CalibLoadRules;
  std::memset(&calib, 0, sizeof calib);
  // A blob takes precedence over info and skips the crop step, so its intrinsics and sizes stay
  // those of the stored record.
  if (blob) {
    calibFromBlob(blob, calib);
    return kRyxOk;
  }
  if (!info) return kRyxBadArgument;
  switch (calibPathKind(*info)) {
    case CalibPathKind::Bin: {
      uint8_t* buf = nullptr;
      int size = 0;
      const int st = readCalibBinFile(info->calibPath, &buf, size);
      if (st != 0) {
        std::free(buf);
        ryxLogE("RECTIFY_LOG: [FATAL ERROR] readCalibBinFile failed! in file %s, in line %d.\n", rules.path,
                rules.lineBinRead);
        return st;
      }
      // The rules choose between a minimum size, where trailing bytes are ignored, and an exact
      // match with one of three known sizes.
      const bool sizeOk = rules.sizeRule == Rules::SizeRule::kAtLeastTheRecord
                              ? size >= kCalibBlobSize1
                              : size == kCalibBlobSize1 || size == kCalibBlobSize2 || size == kCalibBlobSize3;
      if (!sizeOk) {
        std::free(buf);
        if (rules.sizeLog == Rules::SizeLog::kFatalText)
          ryxLogE("RECTIFY_LOG: [FATAL ERROR] Wrong calib data size! in file %s, in line %d.\n", rules.path,
                  rules.lineBinSize);
        else
          ryxLogRet(rules.path, rules.lineBinSize, kRyxBadArgument);
        return kRyxBadArgument;
      }
      // The record is copied out of the buffer, which can then be freed straight away.
      calibFromBlob(buf, calib);
      std::free(buf);
      break;
    }
    case CalibPathKind::Json: {
      _CALIB_DATA_APPENDENT1_ app1;
      std::memset(&app1, 0, sizeof app1);
      _CALIB_DATA_APPENDENT2_ app2;
      calibAppendix2Defaults(app2);
      // The second appendix is local, so its optional distances and rows end with this case. On
      // failure calib may already hold the keys read before the bad one.
      const int st = parseCalibDataFromJson(info->calibPath, calib, rules.passZeroedAppendix1 ? &app1 : nullptr, app2);
      if (st != 0) {
        ryxLogE("RECTIFY_LOG: [FATAL ERROR] parseCalibDataFromJson failed! in file %s, in line %d.\n", rules.path,
                rules.lineJson);
        return st;
      }
      break;
    }
    case CalibPathKind::Unsupported:
      ryxLogE("RECTIFY_LOG: [FATAL ERROR] unsupported calibdata format! in file %s, in line %d.\n", rules.path,
              rules.lineFormat);
      return kRyxUnsupportedData;
  }
  // Reached for .bin and JSON records alike. A refusal here returns an error with calib loaded but
  // not adapted.
  const int st = calibCropAdapt(calib, *info);
  if (st != 0 && rules.cropLog == Rules::CropLog::kRetLine) ryxLogRet(rules.path, rules.lineCrop, st);
  return st;
}

void calibMapChars(std::string& text, const std::map<char, char>& table) {
  if (table.empty()) return;
  // Each character is looked up once in a single pass, so a table that exchanges two characters
  // works: with a to b and b to a, "ab" becomes "ba".
  for (char& ch : text) {
    const auto it = table.find(ch);
    if (it != table.end()) ch = it->second;
  }
}

void calibApplyCharTable(std::string& text) { calibMapChars(text, g_calibCharTable); }

// ---- readers ----------------------------------------------------------------------

int readCalibBinFile(const std::string& path, uint8_t** pdata, int& size) {
  // The caller passes the address of a null pointer; a pointer already set is refused, so an
  // existing buffer is not overwritten and leaked. On success the caller owns the buffer and
  // releases it with std::free.
  if (!pdata || *pdata) {
    ryxLogE("RECTIFY_LOG: [FATAL ERROR] *pdata is not null! in file: %s in line %d.\n", kReaderPath, kLineBinNotNull);
    return kRyxBadArgument;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  // One exit for the open, seek, size and read failures. It closes the file if it was opened but
  // does not free the data buffer, so the short-read path does that first.
  const auto unreadable = [&]() {
    if (f) std::fclose(f);
    ryxLogE("RECTIFY_LOG: [FATAL ERROR] open file failed! in file: %s in line %d.\n", kReaderPath, kLineBinOpen);
    return kRyxFileUnreadable;
  };
  if (!f) return unreadable();
  if (std::fseek(f, 0, SEEK_END) != 0) return unreadable();
  const long len = std::ftell(f);
  // The size is handed back as an int, so a longer file is refused instead of being narrowed.
  if (len < 0 || len > INT_MAX) return unreadable();
  // An empty file gets its own status, different from that of a file that cannot be read.
  if (len == 0) {
    std::fclose(f);
    ryxLogE("RECTIFY_LOG: [FATAL ERROR] dataSize is 0! in file: %s in line %d.\n", kReaderPath, kLineBinEmpty);
    return kRyxUnsupportedData;
  }
  if (std::fseek(f, 0, SEEK_SET) != 0) return unreadable();
  uint8_t* buf = ryxAllocThroughSeam([&] { return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len))); });
  if (!buf) {
    std::fclose(f);
    ryxLogE("RECTIFY_LOG: [FATAL ERROR] malloc failed! in file: %s in line %d.\n", kReaderPath, kLineBinMalloc);
    return kRyxNoMemory;
  }
  std::memset(buf, 0, static_cast<size_t>(len));
  const size_t got = std::fread(buf, 1, static_cast<size_t>(len), f);
  if (got != static_cast<size_t>(len)) {
    std::free(buf);
    return unreadable();
  }
  // Both outputs are set only once the whole file has been read, so on an error *pdata is still
  // null and size is unchanged.
  std::fclose(f);
  *pdata = buf;
  size = static_cast<int>(len);
  return kRyxOk;
}

int parseCalibDataFromJson(const std::string& path, _CALIBRATION_DATA& calib, _CALIB_DATA_APPENDENT1_*,
                           _CALIB_DATA_APPENDENT2_& app2) {
  std::string text;
  try {
    std::ifstream in(path);
    if (!in) {
      ryxLogE("RECTIFY_LOG: [FATAL ERROR] open file failed! in file: %s in line %d.\n", kReaderPath, kLineJsonOpen);
      return kRyxFileUnreadable;
    }
    std::string line;
    // getline drops the line break and it is added back, also after a last line that had none; in
    // JSON this is plain whitespace.
    while (std::getline(in, line)) {
      text += line;
      text += '\n';
    }
  } catch (const std::exception&) {
    return kRyxNoMemory;
  }
  // The mapping covers the whole text, keys and punctuation included, so it has to come before
  // parsing.
  calibApplyCharTable(text);

  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) {
    LogMissingKey(0);
    return kRyxFileUnreadable;
  }
  constexpr int kKeys = static_cast<int>(sizeof kRequiredKeys / sizeof kRequiredKeys[0]);
  for (int k = 0; k < kKeys; ++k) {
    // The first missing or malformed key ends the read. The tree belongs to this function and is
    // deleted on each path out from here.
    if (!ReadRequiredKey(root, k, calib)) {
      LogMissingKey(k);
      cJSON_Delete(root);
      return kRyxFileUnreadable;
    }
  }
  // Optional keys come after the required ones and cannot fail the call; an unusable one leaves
  // the caller's defaults in app2.
  ReadOptionalFloats(root, "AFShotDistancesL", app2.AFShotDistancesL);
  ReadOptionalFloats(root, "AFShotDistancesR", app2.AFShotDistancesR);
  ReadOptionalRows(root, "OptimizedDistortionsL", app2.OptimizedDistortionsL);
  ReadOptionalRows(root, "OptimizedDistortionsR", app2.OptimizedDistortionsR);
  cJSON_Delete(root);
  return kRyxOk;
}

// ---- per-pass reader and adapter ----------------------------------------------------

int get_insparas_diff_size(StruSelfCalibEngine* engine, uint8_t* blob, Ryx_rectifyParasPreview_in* params,
                           _CALIBRATION_DATA* calibOut, Ins_para_S* ins, DualCamCalibInfo* info) {
  // Either source of calibration is enough: a blob in memory or an info with a path.
  if (!engine || !params || !calibOut || !ins || (!blob && !info)) return kRyxBadArgument;
  float saved[3];
  std::memcpy(saved, engine->RotationAngleL2R, sizeof saved);
  bool smallTilt = true;
  // One reading of 5 or more in size turns the correction off for the whole pass. The negated test
  // makes a NaN reading do the same.
  for (float r : params->tiltReadings)
    if (!(std::fabs(r) < 5.0f)) smallTilt = false;
  if (smallTilt) {
    // Readings 8 and 0 correct the first two angles with opposite signs: a saved angle of 1.0 and
    // a reading 8 of 0.5 give 0.5. The third angle is not touched.
    engine->RotationAngleL2R[0] = saved[0] - params->tiltReadings[8];
    engine->RotationAngleL2R[1] = saved[1] + params->tiltReadings[0];
  }
  int st;
  try {
    // Catching here, for instance when building a string from the path runs out of memory, makes
    // sure the restore below still takes place.
    st = InsParasBody(engine, blob, params, calibOut, ins, info);
  } catch (const std::exception&) {
    st = kRyxNoMemory;
  }
  std::memcpy(engine->RotationAngleL2R, saved, sizeof saved);
  return st;
}

// ---- adaptation helpers --------------------------------------------------------------

int get_org_wh(_CALIBRATION_DATA* calib, int widthL, int heightL, int widthR, int heightR, int& wL, int& hL,
               int& wR, int& hR) {
  if (!calib || heightL <= 0 || widthR <= 0 || heightR <= 0) return kRyxBadArgument;
  // The left ratio r1 selects the branch for both cameras; r2 only scales the right camera's size.
  const float r1 = static_cast<float>(widthL) / static_cast<float>(heightL);
  const float r2 = static_cast<float>(widthR) / static_cast<float>(heightR);
  const int CWL = calib->CalibWidthL, CHL = calib->CalibHeightL;
  const int CWR = calib->CalibWidthR, CHR = calib->CalibHeightR;
  // Starting from the caller's sizes means that a ratio matching no branch hands them back
  // unchanged, provided they are positive.
  int oWL = wL, oHL = hL, oWR = wR, oHR = hR;
  bool ok = true;
  // Width kept, height cut to the ratio.
  const auto cutHeight = [&]() {
    oWL = CWL;
    oWR = CWR;
    // With a calibration width of 4000 and a ratio of 2.25, the height is 1777.8, truncated to
    // 1777 and made even as 1776.
    ok = ok && EvenOf(static_cast<float>(CWL) / r1, oHL) && EvenOf(static_cast<float>(CWR) / r2, oHR);
  };
  if (Near(r1, 1.33333, 0.1)) {
    oWL = CWL, oHL = CHL, oWR = CWR, oHR = CHR;
  } else if (Near(r1, 2.16667, 0.1)) {
    cutHeight();
  } else if (Near(r1, 1.77778, 0.1)) {
    cutHeight();
  } else if (Near(r1, 1.0, 0.1)) {
    oHL = CHL;
    oHR = CHR;
    ok = ok && EvenOf(r1 * static_cast<float>(CHL), oWL) && EvenOf(r2 * static_cast<float>(CHR), oWR);
  } else if (Near(r1, 2.35, 0.05)) {
    cutHeight();
  }
  // This second chain handles upright images and runs after the first, overriding it where both
  // match. That happens near 1.0, where the final result comes from the branch below.
  if (Near(r1, 0.75, 0.05)) {
    // An upright 3:4 image is the full calibration image turned, so width and height are
    // exchanged.
    oWL = CHL, oHL = CWL, oWR = CHR, oHR = CWR;
  } else if (Near(r1, 0.4615385, 0.03) || Near(r1, 0.5625, 0.05)) {
    // The calibration width becomes the height and the new width follows from the ratio: 4000 at
    // 0.5625 gives 2250 by 4000.
    oHL = CWL;
    oHR = CWR;
    ok = ok && EvenOf(r1 * static_cast<float>(CWL), oWL) && EvenOf(r2 * static_cast<float>(CWR), oWR);
  } else if (Near(r1, 1.0, 0.1)) {
    oWL = CHL;
    oWR = CHR;
    ok = ok && EvenOf(r1 * static_cast<float>(CHL), oHL) && EvenOf(r2 * static_cast<float>(CHR), oHR);
  } else if (Near(r1, 0.425, 0.02)) {
    oHL = CWL & ~1;
    oHR = CWR & ~1;
    ok = ok && ryxTruncToIntChecked(r1 * static_cast<float>(CWL), &oWL) &&
         ryxTruncToIntChecked(r2 * static_cast<float>(CWR), &oWR);
  }
  // The four sizes are written together or not at all. This test also catches a zero or negative
  // widthL, which the check at the top lets through.
  if (!ok || oWL <= 0 || oHL <= 0 || oWR <= 0 || oHR <= 0) return kRyxBadArgument;
  wL = oWL, hL = oHL, wR = oWR, hR = oHR;
  return kRyxOk;
}

// The calibration size serves as the reference centre and is not updated, so a second call would
// shift the principal points again.
int fix_principal_point(_CALIBRATION_DATA* calib, int wL, int hL, int wR, int hR) {
  if (!calib || wL <= 0 || hL <= 0 || wR <= 0 || hR <= 0) return kRyxBadArgument;
  FixPrincipalPointCamera(calib->IntrinsicsL, calib->CalibWidthL, calib->CalibHeightL, wL, hL);
  FixPrincipalPointCamera(calib->IntrinsicsR, calib->CalibWidthR, calib->CalibHeightR, wR, hR);
  return kRyxOk;
}

// The sizes are those before rotation. Call this before get_rotated_wh if the same variables are
// used, because that function exchanges them in place.
int cvtRotateImgIntrinsic(double* KL, double* KR, double* DL, double* DR, int wL, int hL, int wR, int hR,
                          int angle) {
  if (!KL || !KR || !DL || !DR || angle < 0 || angle > 359) return kRyxBadArgument;
  RotateCameraIntrinsic(KL, DL, wL, hL, angle);
  RotateCameraIntrinsic(KR, DR, wR, hR, angle);
  return kRyxOk;
}

int get_rotated_wh(Ryx_rectifyParasPreview_in* params, int& wL, int& hL, int& wR, int& hR, int& W, int& H) {
  if (!params) return kRyxBadArgument;
  const int angle = params->camera_structure;
  const int outW = params->outWidth, outH = params->outHeight;
  if (angle < 0 || angle > 359 || wL <= 0 || hL <= 0 || wR <= 0 || hR <= 0 || outW <= 0 || outH <= 0)
    return kRyxBadArgument;
  W = outW;
  H = outH;
  // For a mounting angle of 90, sizes of 4000 by 3000 become 3000 by 4000, and an output of 640 by
  // 480 becomes W = 480, H = 640. Calling it again on the same sizes swaps them back.
  if (RotatedRange(angle)) {
    std::swap(wL, hL);
    std::swap(wR, hR);
    std::swap(W, H);
  }
  return kRyxOk;
}

int set_matrix_data(double* out, ryxRectifBase::Homography& H) {
  if (!out || H.size() != 9) return kRyxBadArgument;
  std::memcpy(out, H.data, sizeof(double) * 9);
  return kRyxOk;
}

int set_Homography_data(ryxRectifBase::Homography& H, const double* in) {
  if (!in) return kRyxBadArgument;
  // setId runs just when H does not yet have nine elements; whatever it writes is replaced by the
  // copy below.
  if (H.size() != 9 && H.setId() != 0) return kRyxNoMemory;
  std::memcpy(H.data, in, sizeof(double) * 9);
  return kRyxOk;
}

bool stringEquals(const std::string& a, const char* b) {
  if (!b) return false;
  const size_t n = std::strlen(b);
  // Comparing lengths first means a string with an embedded null does not match its shorter
  // prefix.
  return a.size() == n && std::memcmp(a.data(), b, n) == 0;
}

// ---- undistortion and evaluation ------------------------------------------------------

int ryx_UndistortPoints(const std::vector<RyxPoint2f>& in, std::vector<RyxPoint2f>& out, const double* K,
                        const double* D, const double* R, const double* P) {
  if (!K || !D || !R || !P) return kRyxBadArgument;
  // The floor of 0.001 keeps a zero or negative focal length from reaching the division below.
  const double fx = std::max(K[0], 0.001), fy = std::max(K[4], 0.001), cx = K[2], cy = K[5];
  const double k1 = D[0], k2 = D[1], p1 = D[2], p2 = D[3], k3 = D[4], k4 = D[5], k5 = D[6], k6 = D[7];
  // M is the left 3x3 part of the 3x4 matrix P times R. The fourth column of P is not used, so any
  // offset stored there does not affect the points.
  double M[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) M[3 * r + c] = P[4 * r] * R[c] + P[4 * r + 1] * R[3 + c] + P[4 * r + 2] * R[6 + c];
  try {
    // Results are appended after what out already holds, one per input point and in the same
    // order, which cal_dxdy_data relies on for pairing.
    out.reserve(out.size() + in.size());
    for (const RyxPoint2f& pt : in) {
      const double x0 = (pt.x - cx) / fx, y0 = (pt.y - cy) / fy;
      double x = x0, y = y0;
      // Inverts the distortion by repeated substitution, as it has no closed form: each round
      // evaluates the distortion at the current guess and removes it from the observed point. With
      // k1 = 0.1, the other coefficients 0 and a start of (0.5, 0), x goes to 0.4878, then 0.4884,
      // and settles there. The count is fixed at ten, with no convergence test.
      for (int it = 0; it < 10; ++it) {
        const double r2 = x * x + y * y;
        const double num = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
        const double den = 1 + k4 * r2 + k5 * r2 * r2 + k6 * r2 * r2 * r2;
        const double f = num / den;
        const double dx = 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
        const double dy = p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
        const double nx = (x0 - dx) / f, ny = (y0 - dy) / f;
        x = nx;
        y = ny;
      }
      const double X = M[0] * x + M[1] * y + M[2];
      const double Y = M[3] * x + M[4] * y + M[5];
      const double Z = M[6] * x + M[7] * y + M[8];
      out.push_back(RyxPoint2f{ryxToFloatInf(X / Z), ryxToFloatInf(Y / Z)});
    }
  } catch (const std::exception&) {
    return kRyxNoMemory;
  }
  return kRyxOk;
}

int cal_dxdy_data(const std::vector<RyxPoint2f>& ptsL, const std::vector<RyxPoint2f>& ptsR, int width, int height,
                  double* out, const double* KL, const double* DL, const double* RL, const double* PL,
                  const double* KR, const double* DR, const double* RR, const double* PR) {
  if (!out) return kRyxBadArgument;
  std::vector<RyxPoint2f> uL, uR;
  int st = ryx_UndistortPoints(ptsL, uL, KL, DL, RL, PL);
  if (!st) st = ryx_UndistortPoints(ptsR, uR, KR, DR, RR, PR);
  if (st) return st;
  // Points are paired by index, and extra points in the longer list are left out of the
  // statistics.
  const size_t n = std::min(uL.size(), uR.size());
  // The minima start at the image size, so a smallest difference larger than that is reported as
  // the image size.
  double minX = width, minY = height, maxX = 0, maxY = 0;
  double sumX = 0, sumY = 0, rawX = 0, rawY = 0;
  for (size_t i = 0; i < n; ++i) {
    const double dx = std::fabs(static_cast<double>(uL[i].x) - uR[i].x);
    const double dy = std::fabs(static_cast<double>(uL[i].y) - uR[i].y);
    minX = std::min(minX, dx);
    maxX = std::max(maxX, dx);
    minY = std::min(minY, dy);
    maxY = std::max(maxY, dy);
    sumX += dx;
    sumY += dy;
    rawX += std::fabs(static_cast<double>(ptsL[i].x) - ptsR[i].x);
    rawY += std::fabs(static_cast<double>(ptsL[i].y) - ptsR[i].y);
  }
  // With no pairs the means stay at FLT_MAX, so an empty input returns {width, 0, FLT_MAX,
  // FLT_MAX} with a success status and looks like a very poor match.
  double meanX = FLT_MAX, meanY = FLT_MAX, rawMeanX = FLT_MAX, rawMeanY = FLT_MAX;
  if (n > 0) {
    meanX = sumX / n;
    meanY = sumY / n;
    rawMeanX = rawX / n;
    rawMeanY = rawY / n;
  }
  // The axis with the smaller mean difference is taken as the one on which rectified pairs should
  // agree, and the other as carrying the disparity. Means of 40 in x and 0.3 in y select y; a tie
  // selects x. The raw mean comes from the same axis, measured before undistortion.
  if (meanY < meanX) {
    out[0] = minY, out[1] = maxY, out[2] = meanY, out[3] = rawMeanY;
  } else {
    out[0] = minX, out[1] = maxX, out[2] = meanX, out[3] = rawMeanX;
  }
  return kRyxOk;
}

// Splits the matches into two lists of equal order and passes them to cal_dxdy_data. The four
// results are written only on success.
int product_match_evalute(const std::vector<Match>& matches, int width, int height, const double* KL,
                          const double* DL, const double* RL, const double* PL, const double* KR, const double* DR,
                          const double* RR, const double* PR, int, float& minimum, float& maximum, float& mean,
                          float& rawMean) {
  double res[4];
  int st;
  try {
    std::vector<RyxPoint2f> ptsL, ptsR;
    ptsL.reserve(matches.size());
    ptsR.reserve(matches.size());
    for (const Match& m : matches) {
      ptsL.push_back(RyxPoint2f{m.xL, m.yL});
      ptsR.push_back(RyxPoint2f{m.xR, m.yR});
    }
    st = cal_dxdy_data(ptsL, ptsR, width, height, res, KL, DL, RL, PL, KR, DR, RR, PR);
  } catch (const std::exception&) {
    return kRyxNoMemory;
  }
  if (st) return st;
  minimum = ryxToFloatInf(res[0]);
  maximum = ryxToFloatInf(res[1]);
  mean = ryxToFloatInf(res[2]);
  rawMean = ryxToFloatInf(res[3]);
  return kRyxOk;
}

// ---- helpers nothing in the library calls -----------------------------------------------

int cvtRotateImgWH(Ryx_rectifyParasPreview_in* params, int& wL, int& hL, int& wR, int& hR) {
  if (!params || !params->imgL || !params->imgR) return kRyxBadArgument;
  // Tests for exactly 90 or 270, unlike the ranges in get_rotated_wh: an angle of 91 swaps there
  // but not here.
  if (params->camera_structure == 90 || params->camera_structure == 270) {
    wL = params->imgHeightL, hL = params->imgWidthL, wR = params->imgHeightR, hR = params->imgWidthR;
  } else {
    wL = params->imgWidthL, hL = params->imgHeightL, wR = params->imgWidthR, hR = params->imgHeightR;
  }
  return kRyxOk;
}

// Moves the left camera's principal point for a centred crop to the ratio w:h; the right camera
// and the stored sizes stay as they are. Ratios outside the listed bands change nothing and still
// return success.
int get_croped_paras(_CALIBRATION_DATA* calib, int w, int h, int flagA, int flagB) {
  if (!calib || h == 0 || flagA == 0 || flagB == 0) return kRyxBadArgument;
  const float x = static_cast<float>(w) / static_cast<float>(h);
  const int CW = calib->CalibWidthL, CH = calib->CalibHeightL;
  if (Near(x, 1.3333, 0.05)) return kRyxOk;
  if (Near(x, 2.166667, 0.1) || Near(x, 1.777778, 0.1)) {
    // Half the height cut away: for a 4000 by 3000 calibration and a ratio near 1.7778, that is
    // 1500 - 1125 = 375.
    calib->IntrinsicsL[1][2] -= static_cast<float>(CH / 2) - static_cast<float>(CW) / (2 * x);
  } else if (Near(x, 1.0, 0.1)) {
    // Half the width cut away: for the same calibration and a square image, that is 2000 - 1500 =
    // 500.
    calib->IntrinsicsL[0][2] -= static_cast<float>(CW / 2) - x * static_cast<float>(CH) / 2;
  }
  return kRyxOk;
}

// Gives the part of the calibration image that has the ratio of the current images. When the
// ratios fit no band, the sizes are left as passed in and the status is still success, so
// initialise them first.
int get_croped_wh(Ryx_rectifyParasPreview_in* params, uint8_t* blob, int& wL, int& hL, int& wR, int& hR) {
  if (!params || !blob) return kRyxBadArgument;
  if (params->imgWidthL <= 0 || params->imgHeightL <= 0 || params->imgWidthR <= 0 || params->imgHeightR <= 0)
    return kRyxBadArgument;
  _CALIBRATION_DATA c;
  calibFromBlob(blob, c);
  const double rL = static_cast<double>(params->imgWidthL) / params->imgHeightL;
  const double rR = static_cast<double>(params->imgWidthR) / params->imgHeightR;
  if (Near(rL, 1.3333, 0.05) && Near(rR, 1.3333, 0.05)) {
    wL = c.CalibWidthL, hL = c.CalibHeightL, wR = c.CalibWidthR, hR = c.CalibHeightR;
  } else if ((Near(rL, 2.1666, 0.1) && Near(rR, 2.1666, 0.1)) || (Near(rL, 1.7777, 0.1) && Near(rR, 1.7777, 0.1))) {
    int h1 = 0, h2 = 0;
    // Both heights go into temporaries, so a failure on the right side does not leave the left
    // size half updated.
    if (!EvenOf(c.CalibWidthL / rL, h1) || !EvenOf(c.CalibWidthR / rR, h2)) return kRyxBadArgument;
    wL = c.CalibWidthL, hL = h1, wR = c.CalibWidthR, hR = h2;
  } else if (Near(rL, 1.0, 0.05) && Near(rR, 1.0, 0.05)) {
    wL = hL = c.CalibHeightL;
    wR = hR = c.CalibHeightR;
  }
  return kRyxOk;
}

int fix_croped_calibration_paras(int wL, int hL, int wR, int hR, _CALIBRATION_DATA* calib) {
  if (!calib || wL <= 0 || hL <= 0 || wR <= 0 || hR <= 0) return kRyxBadArgument;
  const auto fix = [](double (*K)[3], double (*P)[4], double CW, double CH, double w, double h) {
    // Sizes within 5 percent of the calibration in both directions count as uncropped: 4000 by
    // 2900 against 4000 by 3000 is left alone.
    if (std::fabs(w - CW) <= 0.05 * std::fabs(CW) && std::fabs(h - CH) <= 0.05 * std::fabs(CH)) return;
    // For 4000 by 2250 against 4000 by 3000, dx is 0 and dy is 375. The intrinsic and projection
    // matrices take the same shift so that their principal points stay in step.
    const double dx = (CW - w) / 2, dy = (CH - h) / 2;
    K[0][2] -= dx;
    P[0][2] -= dx;
    K[1][2] -= dy;
    P[1][2] -= dy;
  };
  fix(calib->IntrinsicsL, calib->ProjectionL, calib->CalibWidthL, calib->CalibHeightL, wL, hL);
  fix(calib->IntrinsicsR, calib->ProjectionR, calib->CalibWidthR, calib->CalibHeightR, wR, hR);
  return kRyxOk;
}

int ryx_3x3_martix_mulsx(double* out, const double* A, const double* B) { return ryx_3x3_martix_mul(out, A, B); }
