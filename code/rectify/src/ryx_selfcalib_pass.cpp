// The per-pass self-calibration: calibration, undistortion of the
// auxiliary plane, work planes, keypoints, descriptors and matching, the
// two rectification estimates, the disparity range, the match history and
// the evaluation. Matches are found on the planes as mounted and turned by
// the residual mounting angle before the estimates.
#include <algorithm>
#include <bitset>
#include <cstring>
#include <exception>
#include <vector>

#include "ryx_brief.h"
#include "ryx_calib_data.h"
#include "ryx_dual_rectif.h"
#include "ryx_other_process.h"
#include "ryx_distortion.h"
#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_resize.h"
#include "ryx_selfcalib_engine.h"
#include "ryx_selfcalib_preview.h"
#include "ryx_status.h"
#include "ryx_tilt_module.h"

namespace {

// Log lines of the pass: its preparation, then the steps from the keypoints
// to the evaluation.
constexpr RyxLogLine kLineWorkArea = 2218;
constexpr RyxLogLine kLinesHomographies[7] = {2221, 2222, 2223, 2224, 2225, 2226, 2227};
constexpr RyxLogLine kLineQ = 2214;
constexpr RyxLogLine kLineR = 2215;
constexpr RyxLogLine kLineBriefInit = 2229;
constexpr RyxLogLine kLineInsParas = 2236;
constexpr RyxLogLine kLineRotationAngle = 2241;
constexpr RyxLogLine kLineFullviewRatio = 2243;
constexpr RyxLogLine kLineFocalZoom = 2245;
constexpr RyxLogLine kLinePrincipalPoint = 2247;
constexpr RyxLogLine kLineRemapSize = 2256;
constexpr RyxLogLine kLineRemap = 2259;
constexpr RyxLogLine kLineRotateImage = 2277;
constexpr RyxLogLine kLineRotatedSize = 2279;
constexpr RyxLogLine kLineEvaluate = 2281;
constexpr RyxLogLine kLineSurfL = 2290;
constexpr RyxLogLine kLineSurfR = 2293;
constexpr RyxLogLine kLineKeypointsL = 2299;
constexpr RyxLogLine kLineKeypointsR = 2302;
constexpr RyxLogLine kLineBriefL = 2311;
constexpr RyxLogLine kLineBriefR = 2314;
constexpr RyxLogLine kLineMatch = 2318;
constexpr RyxLogLine kLineAffine = 2322;
constexpr RyxLogLine kLineRotatePoints = 2324;
constexpr RyxLogLine kLineDxDy = 2345;
constexpr RyxLogLine kLineDisparityRange = 2347;
constexpr RyxLogLine kLineListGrowth = 2380;

// Copies nine row-major doubles, 72 bytes, into one of the engine's 3x3 matrices.
void Store(const ryxRectifBase::Homography& h, double* out) { std::memcpy(out, h.data, 9 * sizeof(double)); }

// Everything of a pass that lives only for its duration.
struct PassObjects {
  // By index: 0 and 1 go to HomographyL and HomographyR on acceptance, 3 and 4 to the two
  // RectRotation matrices, and 2, 5 and 6 to EstimateMatrixA, B and C in calibration modes 1 and
  // 5.
  ryxRectifBase::Homography H[7];  // H1 main, H2 auxiliary, H3..H7 further
  ryxRectifBase::Homography Q, R;  // residual mounting-angle turns of the pair
  RYXBRIEF brief;
  // Its vKept list carries the matches out of each estimate: the first run's list is sorted into
  // inliers, the second run's becomes the new match history.
  RectifyOutputTestData_S test{};
  std::vector<Ipoint> pointsL, pointsR, selectedL, selectedR;
  std::vector<MyKeypoint> keysL, keysR;
  std::vector<std::bitset<64>> descL, descR;
  std::vector<Match> matches, emptyA, emptyB;
  // rawInliers outlives DetectAndEstimate, because Pass evaluates it afterwards. It is still empty
  // when detection was skipped or stopped early.
  std::vector<Match> rectified, rawInliers, rectInliers, rectOutliers, rawTight;
};

// Minimum number of selected keypoints, and of inliers, a pass works on.
constexpr size_t kMinPoints = 8;

// Steps from the keypoints to the acceptance. 0 with *rejected telling the
// outcome, or a callee's failing code.
int DetectAndEstimate(StruSelfCalibEngine* engine, Ryx_rectifyParasPreview_in* rec, const RyxSelfCalibArea& area,
                      int W, int H, int gate, float focal, const Ins_para_S& ins, int angle, double ratio,
                      PassObjects& o, bool* rejected) {
  *rejected = true;
  // The offsets were laid out before rotation_img ran. They still hold for the W and H given here,
  // because Pass refuses a turned size that covers more pixels than the old one.
  uint8_t* planeL = engine->pmem_fun + area.planeL;
  uint8_t* planeR = engine->pmem_fun + area.planeR;
  // Both integral offsets are multiples of four, which the cast to 32-bit words relies on.
  int* integralL = reinterpret_cast<int*>(engine->pmem_fun + area.integralL);
  int* integralR = reinterpret_cast<int*>(engine->pmem_fun + area.integralR);

  // The integral buffer passed here goes on to getBRIEF, so nothing may reuse that part of the
  // work area in between.
  int ret = surf_process(planeL, integralL, W, H, W, o.pointsL, 1, 4, 2, 50000.0f, &o.selectedL);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineSurfL, ret);
  ret = surf_process(planeR, integralR, W, H, W, o.pointsR, 1, 4, 2, 50000.0f, &o.selectedR);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineSurfR, ret);
  // Too few keypoints is a rejection and not an error: the return is 0 and *rejected stays true.
  // The test also has to come before the key lists are indexed at 0 below.
  if (o.selectedL.size() < kMinPoints || o.selectedR.size() < kMinPoints) return kRyxOk;

  ret = Ipoint2MyKeypoint(o.selectedL, o.keysL);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineKeypointsL, ret);
  ret = Ipoint2MyKeypoint(o.selectedR, o.keysR);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineKeypointsR, ret);
  // getBRIEF has no plane argument; the first key carries the plane pointer and its size instead.
  // The engine's work size equals W x H here, because Pass stores the turned size before calling.
  o.keysL[0].image = planeL;
  o.keysL[0].width = engine->workWidth;
  o.keysL[0].height = engine->workHeight;
  o.keysR[0].image = planeR;
  o.keysR[0].width = engine->workWidth;
  o.keysR[0].height = engine->workHeight;
  ret = o.brief.getBRIEF(o.keysL, o.descL, integralL);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineBriefL, ret);
  ret = o.brief.getBRIEF(o.keysR, o.descR, integralR);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineBriefR, ret);

  ret = matchLeftRight_chg(planeL, planeR, W, H, o.descL, o.descR, gate, o.selectedL, o.selectedR, o.matches);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineMatch, ret);
  // The camera values in ins already carry the zoom and the turned principal point that Pass
  // applied, so Q and R fit the residual angle and ratio.
  ret = getAffineHomography(rec->imgWidthL, rec->imgHeightL, ins, angle, ratio, o.Q, o.R);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineAffine, ret);
  ret = rotatePoint(W, H, angle, o.Q, o.R, o.matches);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineRotatePoints, ret);

  ryxRectifBase::Homography* h = o.H;
  // The record holds hundredths: the 600 and 230 that Pass sets become limits of 6.0 and 2.3.
  const float angleLimit = static_cast<float>(rec->angleLimit100) / 100.0f;
  const float fifthLimit = static_cast<float>(rec->fifthLimit100) / 100.0f;
  // First estimate, over the full match list. From here on a failing estimate only rejects the
  // pass, while a failing helper still returns its code.
  ret = GetRectifyInfo(W, H, W, o.matches, 0, focal, rec->clampFlag, angleLimit, fifthLimit, gate, true, h[0], h[1],
                       h[2], h[3], h[4], h[5], h[6], o.test, ins, o.emptyA, o.emptyB, rec->antiShakeMode);
  if (ret != 0) return kRyxOk;
  if (!RectifyFourCornerPoints(W, H, h[1]) || !RectifyFourCornerPoints(W, H, h[0])) return kRyxOk;

  float otherMin = 0, otherMax = 0, meanA = 0, meanRect = 0, twoStdB = 0;
  // Sorts the kept matches by the first pair of homographies. Only rawInliers is used afterwards,
  // and the result code is not looked at, since acceptance is decided by the second call below.
  RectifyPointPairs(W, H, o.test.vKept, h[0], h[1], 0, o.rectified, o.rawInliers, o.rectInliers, o.rectOutliers,
                    o.rawTight, otherMin, otherMax, meanA, meanRect, twoStdB);
  if (o.rawInliers.size() < kMinPoints) return kRyxOk;
  // Emptied so that the check after the second estimate, and the history, see only what that
  // estimate kept.
  o.test.vKept.clear();

  // Second estimate, from the inliers alone. It overwrites the seven homographies of the first
  // one.
  ret = GetRectifyInfo(W, H, W, o.rawInliers, 0, focal, rec->clampFlag, angleLimit, fifthLimit, gate, false, h[0],
                       h[1], h[2], h[3], h[4], h[5], h[6], o.test, ins, o.emptyA, o.emptyB, rec->antiShakeMode);
  if (ret != 0 || o.test.vKept.empty()) return kRyxOk;

  double maxValue = 0, mean = 0;
  std::vector<double> first, second;
  ret = calculatedxdy(W, H, 0, o.rawInliers, h[0], h[1], o.test, maxValue, mean, first, second);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineDxDy, ret);
  // The range is found from the second list of calculatedxdy and is in work pixels until the
  // division by the scale below.
  ret = find_minmaxdisparity(second, ins, rec->disparityMin, rec->disparityMax, rec->antiShakeMode);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineDisparityRange, ret);
  if (rec->antiShakeMode == 1 || rec->antiShakeMode == 2) {
    // Moves the auxiliary image so that the range starts at 0. A range of -3 to 12 adds 3 to the x
    // translation and becomes 0 to 15. The minimum is cleared last because both lines before it
    // still need it.
    h[1].data[2] -= rec->disparityMin;
    rec->disparityMax -= rec->disparityMin;
    rec->disparityMin = 0;
  }
  // From work pixels to source pixels: at a scale of 0.5 a disparity of 15 becomes 30. The shift
  // above has to come first, because h[1] works in work pixels.
  rec->disparityMin /= rec->scale;
  rec->disparityMax /= rec->scale;

  std::vector<Match> rect2, rawIn2, rectIn2, rectOut2, rawTight2;
  // Judges the final homographies, including any shift. The separate output lists leave
  // o.rawInliers as it is for the evaluation in Pass.
  const int good = RectifyPointPairs(W, H, o.rawInliers, h[0], h[1], 0, rect2, rawIn2, rectIn2, rectOut2, rawTight2,
                                     otherMin, otherMax, meanA, meanRect, twoStdB);

  // The last history moves to B before A is overwritten. This happens before the acceptance test,
  // so a pass that is turned down here still advances the history.
  std::memcpy(engine->MatchHistoryB, engine->MatchHistoryA, sizeof engine->MatchHistoryB);
  engine->historyCountB = engine->historyCountA;
  // The engine's arrays hold 180 matches; of 250 kept matches the first 180 are stored.
  const int kept = static_cast<int>(std::min<size_t>(o.test.vKept.size(), kRyxSelfCalibHistoryMax));
  std::copy(o.test.vKept.begin(), o.test.vKept.begin() + kept, engine->MatchHistoryA);
  engine->historyCountA = kept;

  // Until this point the engine keeps the homographies of the last accepted pass, and a rejection
  // leaves them in use. The disparity range in the record has already been replaced by then.
  if (good != 1) return kRyxOk;
  Store(h[0], engine->HomographyL);
  Store(h[1], engine->HomographyR);
  *rejected = false;
  return kRyxOk;
}

// Declared ahead so that the exported function can wrap the whole pass in one try block.
int Pass(uint8_t* calibData, StruSelfCalibEngine* engine, Ryx_rectifyParasPreview_in* rec, float* eval,
         DualCamCalibInfo* calibInfo);

}  // namespace

int RYX_SelfCalibPreview(uint8_t* calibData, StruSelfCalibEngine* engine, Ryx_rectifyParasPreview_in* rec,
                         float* eval, uint8_t* dumpCtrl, DualCamCalibInfo* calibInfo) {
  // The blob and the info are not tested here; they go on to get_insparas_diff_size. dumpCtrl must
  // be non-null although the pass does not use it.
  if (!engine || !rec || !eval || !dumpCtrl) return kRyxBadArgument;
  try {
    // Exceptions are turned into a return code here and do not cross the exported interface. The
    // record may already have been changed when that happens.
    return Pass(calibData, engine, rec, eval, calibInfo);
  } catch (const std::exception&) {
    // Lists that cannot grow end the pass like any failed allocation.
    return ryxLogRet(kRyxSelfCalibPath, kLineListGrowth, kRyxNoMemory);
  }
}

namespace {

int Pass(uint8_t* calibData, StruSelfCalibEngine* engine, Ryx_rectifyParasPreview_in* rec, float* eval,
         DualCamCalibInfo* calibInfo) {
  if (!rec->imgL || !rec->imgR) return kRyxNoMemory;
  if (rec->srcWidthL < 32 || rec->srcHeightL < 32 || rec->srcHeightR < 32 || rec->srcWidthR < 32)
    return kRyxBadArgument;
  // These settings replace whatever the caller put into the record: the fixed focal length of
  // 400.0 is used, rotation_img runs, and calibMode decides the course of the pass.
  rec->useFixedFocal = 1;
  rec->fixedFocal100 = 40000;
  rec->skipOrient = 0;
  rec->useCalibMode = 1;
  rec->clampFlag = 0;
  rec->angleLimit100 = 600;
  rec->fifthLimit100 = 230;
  if (!engine->pmem_fun) return kRyxNoMemory;

  // The work size comes from the engine and not from the record, because an earlier pass may have
  // stored a turned size there.
  int W = engine->workWidth, H = engine->workHeight;
  if (W <= 0 || H <= 0 || rec->outWidth <= 0 || rec->outHeight <= 0) return kRyxBadArgument;
  const RyxSelfCalibArea area = ryxSelfCalibAreaLayout(W, H, rec->outWidth, rec->outHeight);
  // The output size belongs to this pass's record, so it can ask for more room than the engine was
  // created with. This has to be settled before any offset is used.
  if (area.total > engine->workAreaSize) return ryxLogRet(kRyxSelfCalibPath, kLineWorkArea, kRyxBadArgument);

  PassObjects o;
  // A homography reports a failed construction through its status and does not throw, so the nine
  // objects are tested before use.
  for (int i = 0; i < 7; ++i)
    if (o.H[i].status != 0) return ryxLogVal(kRyxSelfCalibPath, kLinesHomographies[i], o.H[i].status);
  if (o.Q.status != 0) return ryxLogVal(kRyxSelfCalibPath, kLineQ, o.Q.status);
  if (o.R.status != 0) return ryxLogVal(kRyxSelfCalibPath, kLineR, o.R.status);
  int ret = o.brief.init();
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineBriefInit, ret);

  const int m = rec->calibMode;
  // In mode 2 detection is skipped; in mode 4 the evaluation runs even after a rejection.
  const int mE = rec->useCalibMode == 1 ? m : 0;

  Ins_para_S ins = ryxSelfCalibCameraValues(*engine);
  _CALIBRATION_DATA calib;
  std::memset(&calib, 0, sizeof calib);
  ret = get_insparas_diff_size(engine, calibData, rec, &calib, &ins, calibInfo);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineInsParas, ret);
  // Only valid after the call above, which fills the cleared calib record.
  std::memcpy(rec->translationL2R, calib.TranslationL2R, sizeof rec->translationL2R);

  int angle = 0;
  double ratio = 1.0;
  ret = ryxSelfCalibAngleAndRatio(rec, kLineRotationAngle, kLineFullviewRatio, angle, ratio);
  if (ret != 0) return ret;
  // Zoom, principal point and then getAffineHomography is the order used in RYX_RectifyPreview
  // too; both must agree, or the matches and the warped planes would be turned differently.
  ret = focalLengthZoom(ratio, &ins.fxL, &ins.fyL, &ins.fxR, &ins.fyR);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineFocalZoom, ret);
  ret = rotatePrincipalPoint(angle, ratio, rec->outWidth, rec->outHeight, &ins.cxL, &ins.cyL, &ins.cxR, &ins.cyR);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLinePrincipalPoint, ret);

  // Taken after the zoom, so the record receives the main camera's zoomed focal length, averaged
  // over both axes.
  rec->focalLength = (ins.fxL + ins.fyL) / 2;
  const int64_t outN = static_cast<int64_t>(rec->outWidth) * rec->outHeight;
  // Steps with the output area: 320 x 240 gives 76800 and so 64, while 400 x 300 gives exactly
  // 120000 and already falls into the 85 step. The value goes to the matching and to both
  // estimates.
  const int gate = outN < 120000 ? 64 : (outN < 270000 ? 85 : 128);
  const float focal = rec->useFixedFocal == 1
                          ? static_cast<float>(rec->fixedFocal100) / 100.0f
                          : static_cast<float>((engine->IntrinsicsL[0] + engine->IntrinsicsL[4]) / 2);

  uint8_t* planeL = engine->pmem_fun + area.planeL;
  uint8_t* planeR = engine->pmem_fun + area.planeR;
  uint8_t* remap = engine->pmem_fun + area.remap;
  // The distance between the two table pointers is the entry count per axis, fixed at creation as
  // outWidth x outHeight.
  if (m == 1) {
    // The auxiliary plane is read, and the table looked up, at the output
    // size; neither may be smaller than that.
    if (outN > static_cast<int64_t>(rec->srcWidthR) * rec->srcHeightR || outN > engine->pLutY - engine->pLutX)
      return ryxLogRet(kRyxSelfCalibPath, kLineRemapSize, kRyxBadArgument);
    // The result goes to the work area first and is then copied over imgR. The caller's auxiliary
    // plane is therefore changed, and the resize below reads the undistorted picture.
    ret = ryx_remap_bilinear_u8_bilinear(rec->imgR, remap, engine->pLutX, engine->pLutY, 0, rec->outHeight,
                                         rec->outWidth, rec->outHeight);
    if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineRemap, ret);
    std::memcpy(rec->imgR, remap, static_cast<size_t>(rec->outWidth) * static_cast<size_t>(rec->outHeight));
  }

  // These headers only point at the planes and take each row to be exactly as long as the width.
  KImage srcL = ryxSelfCalibGrayPlane(rec->imgL, rec->srcWidthL, rec->srcHeightL);
  KImage srcR = ryxSelfCalibGrayPlane(rec->imgR, rec->srcWidthR, rec->srcHeightR);
  KImage workL = ryxSelfCalibGrayPlane(planeL, W, H);
  KImage workR = ryxSelfCalibGrayPlane(planeR, W, H);
  ryxResize(&srcL, &workL, 2);
  ryxResize(&srcR, &workR, 2);

  bool rejected = false;
  if (mE != 2) {
    if (rec->skipOrient == 0) {
      int newW = W, newH = H;
      // The left integral's room is free to serve as scratch here, because it is not needed until
      // surf_process.
      ret = rotation_img(planeL, planeR, engine->pmem_fun + area.integralL, W, H, newW, newH, 0);
      if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineRotateImage, ret);
      // The planes were laid out for W x H; a larger report would overrun them.
      if (static_cast<int64_t>(newW) * newH > static_cast<int64_t>(W) * H)
        return ryxLogRet(kRyxSelfCalibPath, kLineRotatedSize, kRyxBadArgument);
      // Stored in the engine because the keypoint setup and the evaluation read the size from
      // there. The next pass also starts from it.
      engine->workWidth = W = newW;
      engine->workHeight = H = newH;
    }
    // Mode 7 stops after preparing the planes: no estimate, and no evaluation either.
    if (m == 7) {
      rejected = true;
    } else {
      ret = DetectAndEstimate(engine, rec, area, W, H, gate, focal, ins, angle, ratio, o, &rejected);
      if (ret != 0) return ret;
    }
  }

  // After a rejection eval keeps the caller's values while the return is still 0. In modes 2 and 4
  // the evaluation can run on an empty inlier list.
  if (!rejected || mE == 4) {
    float minimum = 0, maximum = 0, mean = 0, rawMean = 0;
    ret = product_match_evalute(o.rawInliers, engine->workWidth, engine->workHeight, engine->IntrinsicsL,
                                engine->DistortionsL, engine->RectRotationL, engine->ProjectionL, engine->IntrinsicsR,
                                engine->DistortionsR, engine->RectRotationR, engine->ProjectionR, m, minimum,
                                maximum, mean, rawMean);
    if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineEvaluate, ret);
    // The order differs from the callee's arguments: the mean comes first, then minimum, maximum
    // and raw mean.
    eval[0] = mean;
    eval[1] = minimum;
    eval[2] = maximum;
    eval[3] = rawMean;
  }
  if (m == 1 || m == 5) {
    // The evaluation above reads both RectRotation matrices, so they are replaced only after it.
    Store(o.H[3], engine->RectRotationL);
    Store(o.H[4], engine->RectRotationR);
    Store(o.H[2], engine->EstimateMatrixA);
    Store(o.H[5], engine->EstimateMatrixB);
    Store(o.H[6], engine->EstimateMatrixC);
  }
  return kRyxOk;
}

}  // namespace
