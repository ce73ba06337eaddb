// The per-pass self-calibration: calibration, undistortion of the
// auxiliary plane, work planes and the evaluation. The detection road
// (keypoints, descriptors, matching, the rectification estimate) and mounting
// angles other than quarter turns need stages this build does not hold yet;
// the pass refuses them with 3 instead of pretending a result.
#include <cstring>
#include <vector>

#include "ryx_calib_data.h"
#include "ryx_distortion.h"
#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_resize.h"
#include "ryx_selfcalib_engine.h"
#include "ryx_selfcalib_preview.h"

namespace {

constexpr const char* kSourcePath = "code/rectify/src/ryx_selfcalibration";

KImage GrayPlane(uint8_t* data, int w, int h) {
  KImage im;
  std::memset(&im, 0, sizeof im);
  im.format = RYX_GRAY;
  im.width = w;
  im.height = h;
  im.data[0] = data;
  im.stride[0] = w;
  return im;
}

int Fail(int line, int ret) {
  ryxLogE("%s %d ret=%d\n", kSourcePath, line, ret);
  return ret;
}

}  // namespace

int RYX_SelfCalibPreview(uint8_t* calibData, StruSelfCalibEngine* engine, Ryx_rectifyParasPreview_in* rec,
                         float* eval, uint8_t* dumpCtrl, DualCamCalibInfo* calibInfo) {
  if (!engine || !rec || !eval || !dumpCtrl) return 3;
  if (!rec->imgL || !rec->imgR) return 5;
  if (rec->srcWidthL < 32 || rec->srcHeightL < 32 || rec->srcHeightR < 32 || rec->srcWidthR < 32) return 3;
  rec->useFixedFocal = 1;
  rec->fixedFocal100 = 40000;
  rec->skipOrient = 0;
  rec->useCalibMode = 1;
  rec->clampFlag = 0;
  rec->angleLimit100 = 600;
  rec->fifthLimit100 = 230;
  if (!engine->pmem_fun) return 5;

  const int W = engine->workWidth, H = engine->workHeight;
  if (W <= 0 || H <= 0 || rec->outWidth <= 0 || rec->outHeight <= 0) return 3;
  const RyxSelfCalibArea area = ryxSelfCalibAreaLayout(W, H, rec->outWidth, rec->outHeight);
  if (area.total > engine->workAreaSize) return Fail(2218, 3);

  const int m = rec->calibMode;
  const int mE = rec->useCalibMode == 1 ? m : 0;

  Ins_para_S ins;
  std::memset(&ins, 0, sizeof ins);
  ins.fxL = engine->IntrinsicsL[0];
  ins.fyL = engine->IntrinsicsL[4];
  ins.cxL = engine->IntrinsicsL[2];
  ins.cyL = engine->IntrinsicsL[5];
  ins.fxR = engine->IntrinsicsR[0];
  ins.fyR = engine->IntrinsicsR[4];
  ins.cxR = engine->IntrinsicsR[2];
  ins.cyR = engine->IntrinsicsR[5];
  _CALIBRATION_DATA calib;
  std::memset(&calib, 0, sizeof calib);
  int ret = get_insparas_diff_size(engine, calibData, rec, &calib, &ins, calibInfo);
  if (ret != 0) return Fail(2236, ret);
  std::memcpy(rec->translationL2R, calib.TranslationL2R, sizeof rec->translationL2R);

  // At quarter turns nothing is left to rotate: the ratio is 1 and the
  // principal points only pass through single precision.
  if (!ryxSelfCalibIsQuarterAngle(rec->camera_structure)) return Fail(2243, 3);
  ins.cxL = static_cast<float>(ins.cxL);
  ins.cyL = static_cast<float>(ins.cyL);
  ins.cxR = static_cast<float>(ins.cxR);
  ins.cyR = static_cast<float>(ins.cyR);

  rec->focalLength = (ins.fxL + ins.fyL) / 2;

  uint8_t* planeL = engine->pmem_fun + area.planeL;
  uint8_t* planeR = engine->pmem_fun + area.planeR;
  uint8_t* remap = engine->pmem_fun + area.remap;
  if (m == 1) {
    // The auxiliary plane is read, and the table looked up, at the output
    // size; neither may be smaller than that.
    const int64_t outN = static_cast<int64_t>(rec->outWidth) * rec->outHeight;
    if (outN > static_cast<int64_t>(rec->srcWidthR) * rec->srcHeightR || outN > engine->pLutY - engine->pLutX)
      return Fail(2256, 3);
    ret = ryx_remap_bilinear_u8_bilinear(rec->imgR, remap, engine->pLutX, engine->pLutY, 0, rec->outHeight,
                                         rec->outWidth, rec->outHeight);
    if (ret != 0) return Fail(2259, ret);
    std::memcpy(rec->imgR, remap, static_cast<size_t>(rec->outWidth) * static_cast<size_t>(rec->outHeight));
  }

  KImage srcL = GrayPlane(rec->imgL, rec->srcWidthL, rec->srcHeightL);
  KImage srcR = GrayPlane(rec->imgR, rec->srcWidthR, rec->srcHeightR);
  KImage workL = GrayPlane(planeL, W, H);
  KImage workR = GrayPlane(planeR, W, H);
  ryxResize(&srcL, &workL, 2);
  ryxResize(&srcR, &workR, 2);

  if (mE != 2) {
    // Keypoints, descriptors, matching and the rectification estimate.
    return Fail(2271, 3);
  }

  // No detection: the empty match list is evaluated and no homography taken.
  const std::vector<Match> rawInliers;
  float minimum = 0, maximum = 0, mean = 0, rawMean = 0;
  ret = product_match_evalute(rawInliers, engine->workWidth, engine->workHeight, engine->IntrinsicsL,
                              engine->DistortionsL, engine->RectRotationL, engine->ProjectionL, engine->IntrinsicsR,
                              engine->DistortionsR, engine->RectRotationR, engine->ProjectionR, m, minimum, maximum,
                              mean, rawMean);
  if (ret != 0) return Fail(2281, ret);
  eval[0] = mean;
  eval[1] = minimum;
  eval[2] = maximum;
  eval[3] = rawMean;
  return 0;
}
