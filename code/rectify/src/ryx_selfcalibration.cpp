// The self-calibration engine: creation from the calibration blob and the
// saved state, the saved state itself, the rectifying warps of the pair, the
// distortion table export and release.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ryx_calib_data.h"
#include "ryx_distortion.h"
#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_saturate.h"
#include "ryx_selfcalib_engine.h"
#include "ryx_selfcalib_preview.h"
#include "ryx_status.h"
#include "ryx_threadpool.h"
#include "ryx_tilt_module.h"
#include "ryx_warp.h"
#include "ryx_warping.h"

namespace {

// Sits at offset 0 of the working form and tells a saved state from a fresh buffer. With another
// value here, states saved earlier would be ignored and the engine would start from identity.
constexpr int32_t kStateMagic = 159753;
constexpr int kHistoryMax = kRyxSelfCalibHistoryMax;

// Log lines of the rectifying warp, of its inverse and of the table export's
// file reading.
constexpr RyxLogLine kLineRectifyAngle = 1421;
constexpr RyxLogLine kLineRectifyRatio = 1426;
constexpr RyxLogLine kLineRectifyOutSize = 1460;
constexpr RyxLogLine kLineRectifyZoom = 1468;
constexpr RyxLogLine kLineRectifyPrincipal = 1470;
constexpr RyxLogLine kLineRectifyQ = 1472;
constexpr RyxLogLine kLineRectifyR = 1474;
constexpr RyxLogLine kLineRectifyAffine = 1476;
constexpr RyxLogLine kLineRectifyAux = 1478;
constexpr RyxLogLine kLineRectifyAuxR = 1481;
constexpr RyxLogLine kLineRectifyWarp = 1484;
constexpr RyxLogLine kLineInverseAngle = 1502;
constexpr RyxLogLine kLineInverseRatio = 1507;
constexpr RyxLogLine kLineInverseH1 = 1522;
constexpr RyxLogLine kLineInverseH2 = 1524;
constexpr RyxLogLine kLineInverseAffine = 1526;
constexpr RyxLogLine kLineInverseH1Inv = 1534;
constexpr RyxLogLine kLineInverseWarp = 1536;
constexpr RyxLogLine kLineReadBin = 912;
constexpr RyxLogLine kLineBinSize = 921;
constexpr RyxLogLine kLineReadJson = 930;
constexpr RyxLogLine kLineFormat = 936;
constexpr RyxLogLine kLineCrop = 941;

// The table export takes .bin files of the three blob sizes only.
constexpr CalibLoadRules kTableRules = {kRyxSelfCalibPath, kLineReadBin, kLineBinSize, kLineReadJson, kLineFormat,
                                        kLineCrop, CalibLoadRules::SizeRule::kExactlyTheThreeSizes,
                                        CalibLoadRules::SizeLog::kFatalText, false, CalibLoadRules::CropLog::kRetLine};

// Offsets of the saved state's working form.
constexpr int kOffHomographyL = 4;
// The five matrices follow each other in steps of 72 bytes, nine doubles each, from 4 to 364. They
// do not lie on multiples of eight, so they are reached through Put and Get and not through a cast
// pointer.
constexpr int kOffHomographyR = 76;
constexpr int kOffMatrixA = 148;
constexpr int kOffMatrixB = 220;
constexpr int kOffMatrixC = 292;
// Bytes 376 to 379 and 400 to 443 belong to no field; saving leaves them zero.
constexpr int kOffWord1 = 364;
constexpr int kOffWord2 = 372;
constexpr int kOffWord3 = 380;
constexpr int kOffWorkSize = 388;
constexpr int kOffWord0 = 396;
constexpr int kOffHistoryA = 444;
constexpr int kOffHistoryB = 3324;
constexpr int kOffCountA = 6204;
constexpr int kOffCountB = 6208;
constexpr int kOffBlock = 6212;
constexpr int kOffWord4 = 6252;
// 444 + 180 * 16 = 3324, and the same step again gives 6204. A change to the history length or to
// Match stops the build here before it can shift the fields of states already stored.
static_assert(kOffHistoryB == kOffHistoryA + kHistoryMax * 16, "state layout");
static_assert(kOffCountA == kOffHistoryB + kHistoryMax * 16, "state layout");
// The last field takes four bytes and is followed by four zero bytes, which brings the total to
// 6260.
static_assert(kOffWord4 + 8 == kRyxSelfCalibStateSize, "state layout");
static_assert(sizeof(Match) == 16, "a stored match is four floats");

// Room that the block keeps for the record in front of its work area.
constexpr int64_t kBlockHeaderRoom = 7148;
// Rounded up to a multiple of 16 so that the work area starts on such a step from the block's
// start: a record of 7000 bytes would take 7008.
constexpr int64_t kRecordBytes = (static_cast<int64_t>(sizeof(StruSelfCalibEngine)) + 15) / 16 * 16;
static_assert(kRecordBytes <= kBlockHeaderRoom, "engine record outgrew the block's header room");

void SetIdentity(double* m) {
  // Indices 0, 4 and 8 are the diagonal of a row-major 3x3 matrix.
  for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

template <class T>
void Put(uint8_t* buf, int off, const T& v) {
  // The byte count follows from the type of v, so changing a field's type in the engine record
  // changes the stored layout. A whole array is copied when v is one.
  std::memcpy(buf + off, &v, sizeof v);
}
template <class T>
void Get(const uint8_t* buf, int off, T& v) {
  std::memcpy(&v, buf + off, sizeof v);
}

// 0 for a count below 1, 180 above 180.
int ClampCount(int32_t n) { return n < 1 ? 0 : (n > kHistoryMax ? kHistoryMax : n); }

// Expects a record that was cleared and a buffer already turned into its working form. The saved
// work size is not read back, because BuildEngine sets it from the parameter record.
void RestoreState(StruSelfCalibEngine* e, const uint8_t* w) {
  Get(w, kOffHomographyL, e->HomographyL);
  Get(w, kOffHomographyR, e->HomographyR);
  Get(w, kOffMatrixA, e->EstimateMatrixA);
  Get(w, kOffMatrixB, e->EstimateMatrixB);
  Get(w, kOffMatrixC, e->EstimateMatrixC);
  Get(w, kOffWord1, e->stateWord1);
  Get(w, kOffWord2, e->stateWord2);
  Get(w, kOffWord3, e->stateWord3);
  Get(w, kOffWord0, e->stateWord0);
  Get(w, kOffBlock, e->stateBlock);
  Get(w, kOffWord4, e->stateWord4);
  int32_t countA = 0, countB = 0;
  Get(w, kOffCountA, countA);
  Get(w, kOffCountB, countB);
  // The counts are limited before they size the copies. A stored 500 copies 180 matches, and a
  // negative count copies none instead of turning into a huge size. Entries beyond the count stay
  // zero.
  e->historyCountA = ClampCount(countA);
  e->historyCountB = ClampCount(countB);
  std::memcpy(e->MatchHistoryA, w + kOffHistoryA, sizeof(Match) * static_cast<size_t>(e->historyCountA));
  std::memcpy(e->MatchHistoryB, w + kOffHistoryB, sizeof(Match) * static_cast<size_t>(e->historyCountB));
}

void StartState(StruSelfCalibEngine* e) {
  // With both homographies at identity, RYX_RectifyPreview gets an identity warp for the auxiliary
  // image until a pass has been accepted.
  SetIdentity(e->HomographyL);
  SetIdentity(e->HomographyR);
  SetIdentity(e->EstimateMatrixA);
  // Everything else is already zero in the cleared record.
}

// In place: camera matrix entries fx, cx by sx and fy, cy by sy; the
// projection's [0][0], [0][2] by sx and [1][1], [1][2] by sy.
void ScaleCamera(double (*K)[3], double (*P)[4], float sx, float sy) {
  // With sx = 0.5, fx goes from 1000 to 500 and cx from 640 to 320. Distortion coefficients are
  // not passed in and need no scaling for a change of size.
  K[0][0] *= sx;
  K[0][2] *= sx;
  K[1][1] *= sy;
  K[1][2] *= sy;
  P[0][0] *= sx;
  P[0][2] *= sx;
  P[1][1] *= sy;
  P[1][2] *= sy;
}

// The factor rounded to single precision; a zero divisor gives 0 rather
// than an undefined conversion.
float Factor(double num, int den) { return den != 0 ? ryxToFloatInf(num / den) : 0.0f; }

// The adaptation of creation and of the table export: reference sizes for
// the upright output size ow x oh, principal point, mounting angle and the
// rotated sizes. With `logFailures` every failing helper is logged; its code
// is returned.
int AdaptCalibration(_CALIBRATION_DATA& calib, Ryx_rectifyParasPreview_in& rec, int ow, int oh, bool logFailures,
                     int& wL, int& hL, int& wR, int& hR, int& W, int& H) {
  // Cleared first, so the sizes are defined even when a helper fails early.
  wL = hL = wR = hR = 0;
  W = H = 0;
  // Gives the reference sizes of both cameras, which the three steps after it take as input; the
  // order of the four cannot change.
  int ret = get_org_wh(&calib, ow, oh, ow, oh, wL, hL, wR, hR);
  if (ret != 0) {
    if (logFailures) ryxLogE("KDCDP ----- get_org_wh fail!\n");
    return ret;
  }
  // From here on calib is altered in place, so after a failure it may be half adapted and must not
  // be used.
  ret = fix_principal_point(&calib, wL, hL, wR, hR);
  if (ret != 0) {
    if (logFailures) ryxLogE("KDCDP ----- fix_principal_point fail!\n");
    return ret;
  }
  ret = cvtRotateImgIntrinsic(&calib.IntrinsicsL[0][0], &calib.IntrinsicsR[0][0], calib.DistortionsL, calib.DistortionsR,
                              wL, hL, wR, hR, rec.camera_structure);
  if (ret != 0) {
    if (logFailures) ryxLogE("KDCDP ----- cvtRotateImgIntrinsic fail!\n");
    return ret;
  }
  // Delivers the turned size W x H. The table export builds its table in that size, while creation
  // needs only the success of this step.
  ret = get_rotated_wh(&rec, wL, hL, wR, hR, W, H);
  if (ret != 0) {
    if (logFailures) ryxLogE("KDCDP ----- get_rotated_wh fail!\n");
    return ret;
  }
  return kRyxOk;
}

void DestroyPool(StruSelfCalibEngine* e) {
  // The pool is an object of its own and only its pointer lies in the engine block, so it has to
  // go before the block is freed.
  delete e->pPool;  // the destructor joins the threads
  e->pPool = nullptr;
}

}  // namespace

// Shared by the pass, the warp and its inverse, so that the three work with the same angle and
// ratio. The caller passes its own log lines, which keeps a failure traceable to the function it
// came from. The ratio depends on the angle, hence the order.
int ryxSelfCalibAngleAndRatio(Ryx_rectifyParasPreview_in* rec, RyxLogLine lineAngle, RyxLogLine lineRatio,
                              int& angle, double& ratio) {
  int ret = getRotationAngle(rec, angle);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, lineAngle, ret);
  ret = getFullviewRatio(angle, rec->outWidth, rec->outHeight, ratio);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, lineRatio, ret);
  return kRyxOk;
}

// Builds a header around the caller's memory without copying or owning it. The stride equals the
// width, so padded rows cannot be described this way.
KImage ryxSelfCalibGrayPlane(uint8_t* data, int w, int h) {
  KImage im;
  std::memset(&im, 0, sizeof im);
  im.format = RYX_GRAY;
  im.width = w;
  im.height = h;
  im.data[0] = data;
  im.stride[0] = w;
  return im;
}

// The limits belong to the bands: 45 and 134 swap, 44 and 135 do not. Angles are not wrapped, so
// -90 and 450 count as unswapped.
bool ryxSelfCalibSwapsSides(int angle) { return (angle >= 45 && angle <= 134) || (angle >= 225 && angle <= 314); }

// Picks fx, fy, cx and cy out of the row-major matrices at indices 0, 4, 2 and 5. The result is a
// copy, so callers can zoom and turn it without touching the engine.
Ins_para_S ryxSelfCalibCameraValues(const StruSelfCalibEngine& engine) {
  Ins_para_S ins;
  std::memset(&ins, 0, sizeof ins);
  ins.fxL = engine.IntrinsicsL[0];
  ins.fyL = engine.IntrinsicsL[4];
  ins.cxL = engine.IntrinsicsL[2];
  ins.cyL = engine.IntrinsicsL[5];
  ins.fxR = engine.IntrinsicsR[0];
  ins.fyR = engine.IntrinsicsR[4];
  ins.cxR = engine.IntrinsicsR[2];
  ins.cyR = engine.IntrinsicsR[5];
  return ins;
}

// Exact values only: 89 takes the tilt path, and so would 360 or -90.
bool ryxSelfCalibIsQuarterAngle(int angle) { return angle == 0 || angle == 90 || angle == 180 || angle == 270; }

void ryxSelfCalibWorkSize(float r, bool swapped, int32_t* w, int32_t* h) {
  // Remains 0 x 0 for a ratio outside the five bands, such as 1.25. BuildEngine accepts that size,
  // and the pass then refuses it as a bad argument.
  int32_t W = 0, H = 0;
  const double rd = r;
  // The ratio is that of the upright picture: 640 x 480 gives 1.3333 and picks 360 x 270. The
  // bands do not overlap, so the order of the tests does not matter.
  if (std::fabs(r - 1.33333f) < 0.05f) {
    W = 360, H = 270;
  } else if (std::fabs(rd - 2.16667) < 0.1) {
    W = 432, H = 200;
  } else if (std::fabs(rd - 1.77777) < 0.1) {
    W = 420, H = 236;
  } else if (std::fabs(rd - 1.0) < 0.05) {
    W = 272, H = 272;
  } else if (std::fabs(r - 2.35f) < 0.05f) {
    W = 480, H = 204;
  }
  *w = swapped ? H : W;
  *h = swapped ? W : H;
}

// The one place that fixes where the planes lie in the work area. For 360 x 270 the offsets are 0,
// 97200, 194400, 583200 and 972000, so ten bytes per work pixel come before the output-sized remap
// plane. The caller has to compare the total with workAreaSize before using an offset.
RyxSelfCalibArea ryxSelfCalibAreaLayout(int64_t workW, int64_t workH, int64_t outW, int64_t outH) {
  RyxSelfCalibArea a;
  const int64_t n = workW * workH;
  a.planeL = 0;
  a.planeR = n;
  // For an odd pixel count two planes end two bytes short of a multiple of four, and the rounding
  // closes that gap: 3 pixels give 6, which becomes 8.
  a.integralL = (2 * n + 3) / 4 * 4;  // the integrals are read as 32-bit words
  a.integralR = a.integralL + 4 * n;
  a.remap = a.integralR + 4 * n;
  a.total = a.remap + outW * outH;
  return a;
}

namespace {
// Engine creation; when it builds none, `cause` says why.
StruSelfCalibEngine* BuildEngine(Ryx_rectifyParasPreview_in& rec, uint8_t* calibData, uint8_t* calibState,
                                 float* distortLUT, uint8_t* dumpCtrl, const char*& cause);
}  // namespace

// Builds a parameter record from the depth size alone, with source, image and output sizes all
// equal, and hands it to BuildEngine. On the early returns holder->pEngine is not written.
int SelfCalibPreview_Init(DualcamSelfCalib* holder, uint8_t* calibData, uint8_t* calibState, float* distortLUT,
                          int width, int height, int camera_structure, DualCamCalibInfo* calibInfo) {
  // A depth engine without self-calibration never gives depth: every road
  // that builds no engine says why, once.
  const char* cause = !holder       ? "no holder"
                      : !calibData  ? "no calibration blob"
                      : !calibState ? "no state buffer"
                      : !distortLUT ? "no distortion table"
                      : width == 0 || height == 0 ? "zero depth size"
                                                  : nullptr;
  if (cause) {
    ryxLogE("SelfCalibPreview_Init: no self-calibration engine could be created (%s).\n", cause);
    return kRyxBadArgument;
  }
  // Taken before the sides are swapped, because ryxSelfCalibWorkSize expects the upright ratio and
  // does its own swap. At 90 degrees 640 x 480 becomes 480 x 640 here, and the work size becomes
  // 270 x 360.
  const float r = static_cast<float>(width) / static_cast<float>(height);
  const bool swapped = ryxSelfCalibSwapsSides(camera_structure);
  if (swapped) std::swap(width, height);
  Ryx_rectifyParasPreview_in rec;
  std::memset(&rec, 0, sizeof rec);
  rec.srcWidthL = rec.srcWidthR = rec.imgWidthL = rec.imgWidthR = rec.outWidth = width;
  rec.srcHeightL = rec.srcHeightR = rec.imgHeightL = rec.imgHeightR = rec.outHeight = height;
  rec.calibMode = 1;
  ryxSelfCalibWorkSize(r, swapped, &rec.workWidth, &rec.workHeight);
  rec.camera_structure = camera_structure;
  rec.warpMode = 2;
  (void)calibInfo;  // creation does not use it
  // On failure BuildEngine replaces the null cause with its reason, which the log line below
  // prints.
  holder->pEngine = BuildEngine(rec, calibData, calibState, distortLUT, holder->dumpCtrl, cause);
  if (!holder->pEngine) {
    ryxLogE("SelfCalibPreview_Init: no self-calibration engine could be created (%s).\n", cause);
  } else {
    // Marks the engine so that RYX_SelfCalibPreview_DestroyEngine turns it down; otherwise the
    // block could be freed twice.
    holder->pEngine->ownedByHolder = 1;
  }
  return kRyxOk;
}

namespace {

// Returns one heap block with the record in front and the work area behind it, plus a thread pool.
// A null return leaves nothing allocated. The record given in is changed too: it receives the
// translation and the scale.
StruSelfCalibEngine* BuildEngine(Ryx_rectifyParasPreview_in& rec, uint8_t* calibData, uint8_t* calibState,
                                 float* distortLUT, uint8_t* dumpCtrl, const char*& cause) {
  if (rec.srcWidthL < 33 || rec.srcHeightL < 33 || !calibState || !calibData || !dumpCtrl) {
    cause = rec.srcWidthL < 33 || rec.srcHeightL < 33 ? "depth size below 33" : "missing argument";
    return nullptr;
  }
  // Cleared as soon as the arguments allow it, so this happens even when a later step fails.
  dumpCtrl[0] = 0;
  // Sizes the block and the table pointers depend on; nothing else may
  // overflow or point outside them.
  if (!distortLUT || rec.workWidth < 0 || rec.workHeight < 0 || rec.outWidth <= 0 || rec.outHeight <= 0) {
    cause = distortLUT ? "unusable sizes" : "no distortion table";
    return nullptr;
  }

  // The appendices take no part, so only the record itself is read.
  _CALIBRATION_DATA calib;
  calibFromBlob(calibData, calib);

  // The record holds the output size in working orientation: turned back
  // for the turned mountings, it is the upright size the reference is for.
  const bool swapped = ryxSelfCalibSwapsSides(rec.camera_structure);
  // For example, an output of 480 x 640 at 90 degrees is turned back into 640 x 480.
  const int ow = swapped ? rec.outHeight : rec.outWidth;
  const int oh = swapped ? rec.outWidth : rec.outHeight;
  int wL, hL, wR, hR, W, H;
  // Runs without logging because the cause goes back to the caller. The turned size W x H is not
  // used any further here.
  if (AdaptCalibration(calib, rec, ow, oh, false, wL, hL, wR, hR, W, H) != 0) {
    cause = "calibration does not fit the depth size and mounting angle";
    return nullptr;
  }

  std::memcpy(rec.translationL2R, calib.TranslationL2R, sizeof rec.translationL2R);
  // Work pixels per source pixel, taken from the widths and applied to both axes: 420 / 840 gives
  // 0.5. The width is at least 33 here, so the division is defined.
  rec.scale = static_cast<double>(rec.workWidth) / rec.srcWidthL;
  const double s = rec.scale;
  // Takes the camera values from the reference size straight to the work size. With a reference
  // width of 1680 and 0.5 * 840 = 420 work pixels, the factor is 0.25.
  ScaleCamera(calib.IntrinsicsL, calib.ProjectionL, Factor(s * rec.srcWidthL, wL), Factor(s * rec.srcHeightL, hL));
  ScaleCamera(calib.IntrinsicsR, calib.ProjectionR, Factor(s * rec.srcWidthR, wR), Factor(s * rec.srcHeightR, hR));

  const int64_t workN = static_cast<int64_t>(rec.workWidth) * rec.workHeight;
  const int64_t srcN = static_cast<int64_t>(rec.srcWidthL) * rec.srcHeightL;
  // For a 360 x 270 work size and a 640 x 480 source this is 972000 + 3993600 + 7148 = 4972748
  // bytes. The first share covers the two planes and their integrals; the output plane of the
  // remap has to fit into the share of the source pixels.
  const int64_t blockSize = 10 * workN + 13 * srcN + kBlockHeaderRoom;
  uint8_t* block = nullptr;
  // ryxMalloc takes a 32-bit size, so a larger block is refused here instead of being cut to a
  // wrong size.
  if (blockSize <= INT32_MAX) block = static_cast<uint8_t*>(ryxMalloc(static_cast<int32_t>(blockSize)));
  if (!block) {
    ryxLogE("pmem malloc failed in RYX_SelfCalibPreview_CreateEngine().\n");
    cause = "out of memory";
    return nullptr;
  }
  StruSelfCalibEngine* e = reinterpret_cast<StruSelfCalibEngine*>(block);
  // Clears the record only; the work area keeps whatever the allocator left in it. RestoreState
  // and StartState both count on the zeros.
  std::memset(e, 0, sizeof *e);
  // The work area starts right behind the rounded record, so header room that the record does not
  // need is added to it.
  e->pmem_fun = block + kRecordBytes;
  e->workAreaSize = blockSize - kRecordBytes;

  uint8_t working[kRyxSelfCalibStateSize];
  // The same routine is used in both directions: here from the stored form to the working form, in
  // RYX_SaveSelfCalibration the other way. The caller's buffer is left as it is.
  param_encryptt(calibState, working, kRyxSelfCalibStateSize);
  int32_t magic = 0;
  Get(working, 0, magic);
  if (magic == kStateMagic) {
    RestoreState(e, working);
  } else {
    StartState(e);
  }

  // Calibration values come from the blob at each creation and are not part of the saved state.
  // Rectifying rotations that a pass wrote into the engine are therefore lost when it is built
  // again.
  std::memcpy(e->TranslationL2R, calib.TranslationL2R, sizeof e->TranslationL2R);
  std::memcpy(e->RotationMatrixL2R, calib.RotationMatrixL2R, sizeof e->RotationMatrixL2R);
  std::memcpy(e->IntrinsicsL, calib.IntrinsicsL, sizeof e->IntrinsicsL);
  std::memcpy(e->IntrinsicsR, calib.IntrinsicsR, sizeof e->IntrinsicsR);
  std::memcpy(e->RectRotationL, calib.RectRotationL, sizeof e->RectRotationL);
  std::memcpy(e->ProjectionL, calib.ProjectionL, sizeof e->ProjectionL);
  std::memcpy(e->DistortionsL, calib.DistortionsL, sizeof e->DistortionsL);
  std::memcpy(e->RectRotationR, calib.RectRotationR, sizeof e->RectRotationR);
  std::memcpy(e->ProjectionR, calib.ProjectionR, sizeof e->ProjectionR);
  std::memcpy(e->DistortionsR, calib.DistortionsR, sizeof e->DistortionsR);
  for (int i = 0; i < 3; ++i) e->RotationAngleL2R[i] = ryxToFloatInf(calib.RotationAngleL2R[i]);
  // Three copies with different uses: workWidth may be changed by a pass, createWidth stays for
  // the inverse warp, and stateWorkWidth is what the saved state receives.
  e->stateWorkWidth = e->workWidth = e->createWidth = rec.workWidth;
  e->stateWorkHeight = e->workHeight = e->createHeight = rec.workHeight;
  // The engine borrows the table and does not free it. The x half comes first and the y half
  // starts outWidth x outHeight floats later, at 307200 for 640 x 480.
  e->pLutX = distortLUT;
  e->pLutY = distortLUT + static_cast<int64_t>(rec.outWidth) * rec.outHeight;

  const unsigned char mask[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  e->pPool = ryxCvVer_3_0_2301_KuzoThreadPool::create(4, mask, 8, "calib_preview", 0, 0, 0);
  // The last step that can fail; the block is already allocated and has to be released here,
  // because the caller gets only a null pointer.
  if (!e->pPool) {
    ryxLogE("RYX_SelfCalibPreview_CreateEngine Err ! Memory Allocation Failed of 'ryxThreadPool'.\n");
    ryxFree(block);
    cause = "no thread pool";
    return nullptr;
  }
  cause = nullptr;
  return e;
}

}  // namespace

StruSelfCalibEngine* RYX_SelfCalibPreview_CreateEngine(Ryx_rectifyParasPreview_in& rec, uint8_t* calibData,
                                                       uint8_t* calibState, float* distortLUT, uint8_t* dumpCtrl,
                                                       DualCamCalibInfo* /*calibInfo*/) {
  // The reason for a failure is dropped, so the caller sees just null. ownedByHolder stays 0 from
  // the cleared record, which is what lets RYX_SelfCalibPreview_DestroyEngine release this engine.
  const char* cause = nullptr;
  return BuildEngine(rec, calibData, calibState, distortLUT, dumpCtrl, cause);
}

int RYX_GetSelfCalibSizePreview_in() { return kRyxSelfCalibStateSize; }

// The state is put together in a temporary buffer and reaches calibState only in the last step, so
// a failed allocation leaves the caller's old state intact.
int RYX_SaveSelfCalibration(StruSelfCalibEngine* engine, uint8_t* calibState) {
  if (!engine || !calibState) return kRyxBadArgument;
  uint8_t* w = static_cast<uint8_t*>(ryxMalloc(kRyxSelfCalibStateSize));
  if (!w) {
    ryxLogE("pdata_temp malloc failed in RYX_SaveSelfCalibration().\n");
    return kRyxNoMemory;
  }
  // Gives the gaps between the fields, and the history entries beyond each count, a fixed value.
  std::memset(w, 0, kRyxSelfCalibStateSize);
  // A count outside 1..180 cannot be trusted: it is saved, and kept, as 0.
  if (engine->historyCountA < 1 || engine->historyCountA > kHistoryMax) engine->historyCountA = 0;
  // Stricter than restoring: a count of 200 becomes 0 here, while RestoreState would cut it to
  // 180.
  if (engine->historyCountB < 1 || engine->historyCountB > kHistoryMax) engine->historyCountB = 0;
  Put(w, 0, kStateMagic);
  Put(w, kOffHomographyL, engine->HomographyL);
  Put(w, kOffHomographyR, engine->HomographyR);
  Put(w, kOffMatrixA, engine->EstimateMatrixA);
  Put(w, kOffMatrixB, engine->EstimateMatrixB);
  Put(w, kOffMatrixC, engine->EstimateMatrixC);
  Put(w, kOffWord1, engine->stateWord1);
  Put(w, kOffWord2, engine->stateWord2);
  Put(w, kOffWord3, engine->stateWord3);
  // Written for the layout only; restoring does not read these two values.
  Put(w, kOffWorkSize, engine->stateWorkWidth);
  Put(w, kOffWorkSize + 4, engine->stateWorkHeight);
  Put(w, kOffWord0, engine->stateWord0);
  std::memcpy(w + kOffHistoryA, engine->MatchHistoryA, sizeof(Match) * static_cast<size_t>(engine->historyCountA));
  std::memcpy(w + kOffHistoryB, engine->MatchHistoryB, sizeof(Match) * static_cast<size_t>(engine->historyCountB));
  Put(w, kOffCountA, engine->historyCountA);
  Put(w, kOffCountB, engine->historyCountB);
  Put(w, kOffBlock, engine->stateBlock);
  Put(w, kOffWord4, engine->stateWord4);
  param_encryptt(w, calibState, kRyxSelfCalibStateSize);
  ryxFree(w);
  return kRyxOk;
}

// Warps with the homographies of the last accepted pass. At quarter angles it writes rectR alone;
// at other angles it writes both planes.
int RYX_RectifyPreview(StruSelfCalibEngine* engine, Ryx_rectifyParasPreview_in* rec, uint8_t* dumpCtrl) {
  if (!engine || !rec || !dumpCtrl) return kRyxBadArgument;
  if (!rec->imgL || !rec->imgR) return kRyxNoMemory;
  if (rec->srcWidthL < 32 || rec->srcHeightL < 32 || rec->srcHeightR < 32 || rec->srcWidthR < 32)
    return kRyxBadArgument;
  // The auxiliary plane is read with the main plane's size.
  if (rec->srcWidthR != rec->srcWidthL || rec->srcHeightR != rec->srcHeightL) return kRyxBadArgument;
  const double s = rec->scale;
  // The scale is used as a divisor below, and a NaN would pass a plain comparison with 0, hence
  // the finite test.
  if (!std::isfinite(s) || s <= 0) return kRyxBadArgument;

  int angle = 0;
  double ratio = 1.0;
  // Comes before the test of the warp mode, so an angle that cannot be resolved is reported in the
  // other modes too.
  int ret = ryxSelfCalibAngleAndRatio(rec, kLineRectifyAngle, kLineRectifyRatio, angle, ratio);
  if (ret != 0) return ret;
  if (!engine->pmem_fun) {
    ryxLogE("pmem_fun is null in RYX_RectifyPreview().\n");
    return kRyxNoMemory;
  }
  // Only this mode warps; the matrices below serve nothing else.
  if (rec->warpMode != 2) return kRyxOk;

  // Work pixels to source pixels: D * H * D^-1 / H[2][2] with D = diag(1/s, 1/s, 1).
  double HL[9], HR[9];
  const double* src[2] = {engine->HomographyL, engine->HomographyR};
  double* dst[2] = {HL, HR};
  for (int k = 0; k < 2; ++k) {
    const double h22 = src[k][8];
    // Normalised to a last element of 1 before the scale is applied, which needs h22 to be
    // non-zero.
    for (int i = 0; i < 9; ++i) dst[k][i] = src[k][i] / h22;
    // At s = 0.5 a translation of 10 work pixels becomes 20 source pixels, while a perspective
    // term of 0.002 becomes 0.001. The upper left 2x2 part has no unit of length and stays.
    dst[k][2] /= s;
    dst[k][5] /= s;
    dst[k][6] *= s;
    dst[k][7] *= s;
    dst[k][8] = 1.0;
  }

  // The main image keeps the identity; the auxiliary image is brought onto
  // the main image's frame.
  double HLinv[9], A[9];
  ryx_tof_inv3(HL, HLinv);
  // HR acts first and the inverse of HL second. Two equal homographies therefore cancel to the
  // identity and leave the auxiliary image where it is.
  ryx_3x3_martix_mul(A, HLinv, HR);
  const double a22 = A[8];
  for (double& v : A) v /= a22;

  // Looks at the mounting angle in the record and not at the residual angle. In this branch rectL
  // is neither needed nor written.
  if (ryxSelfCalibIsQuarterAngle(rec->camera_structure)) {
    if (!rec->rectR) return kRyxNoMemory;
    // The main plane's size is right for imgR as well, since unequal sizes were refused above.
    KImage in = ryxSelfCalibGrayPlane(rec->imgR, rec->srcWidthL, rec->srcHeightL);
    KImage out = ryxSelfCalibGrayPlane(rec->rectR, rec->srcWidthR, rec->srcHeightR);
    return ryxWarpPerspective(&in, StruWarpMatSize{3, 3}, A, &out, 0);
  }

  // A residual angle: both planes turn by it about the image centre, the
  // auxiliary one after its rectification onto the main frame.
  if (!rec->rectL || !rec->rectR) return kRyxNoMemory;
  // Both warps read and write outWidth x outHeight planes.
  const int64_t outN = static_cast<int64_t>(rec->outWidth) * rec->outHeight;
  if (outN > static_cast<int64_t>(rec->srcWidthL) * rec->srcHeightL)
    return ryxLogRet(kRyxSelfCalibPath, kLineRectifyOutSize, kRyxBadArgument);
  Ins_para_S ins = ryxSelfCalibCameraValues(*engine);
  // Works on the local copy, so repeated calls do not add up their zoom in the engine.
  ret = focalLengthZoom(ratio, &ins.fxL, &ins.fyL, &ins.fxR, &ins.fyR);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineRectifyZoom, ret);
  ret = rotatePrincipalPoint(angle, ratio, rec->outWidth, rec->outHeight, &ins.cxL, &ins.cyL, &ins.cxR, &ins.cyR);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineRectifyPrincipal, ret);
  ryxRectifBase::Homography Q;
  if (Q.status != 0) return ryxLogVal(kRyxSelfCalibPath, kLineRectifyQ, Q.status);
  ryxRectifBase::Homography R;
  if (R.status != 0) return ryxLogVal(kRyxSelfCalibPath, kLineRectifyR, R.status);
  // Q is the turn for the main plane and R the one for the auxiliary plane.
  ret = getAffineHomography(rec->imgWidthL, rec->imgHeightL, ins, angle, ratio, Q, R);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineRectifyAffine, ret);
  ryxRectifBase::Homography Aux;
  if (Aux.status != 0) return ryxLogVal(kRyxSelfCalibPath, kLineRectifyAux, Aux.status);
  std::memcpy(Aux.data, A, sizeof A);
  // Joins both steps into one matrix, so the auxiliary plane is resampled once and not twice. The
  // product is an object of its own and can fail, hence its own status test.
  ryxRectifBase::Homography AR = Aux * R;
  if (AR.status != 0) return ryxLogVal(kRyxSelfCalibPath, kLineRectifyAuxR, AR.status);
  ret = warping_dual_tilt(rec->imgL, rec->rectL, rec->imgR, rec->rectR, rec->outWidth, rec->outHeight, Q, AR,
                          engine->pPool);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineRectifyWarp, ret);
  return kRyxOk;
}

int RYX_Inv_RectifyPreview(void* context, StruSelfCalibEngine* engine, Ryx_rectifyParasPreview_in* rec,
                           uint8_t* dumpCtrl, int /*unused*/) {
  // context and dumpCtrl are only tested for null.
  if (!context || !engine || !rec || !dumpCtrl) return kRyxBadArgument;
  if (!rec->imgL || !rec->imgR) return kRyxNoMemory;
  if (rec->imgWidthL < 32 || rec->imgHeightL < 32 || rec->imgHeightR < 32 || rec->imgWidthR < 32)
    return kRyxBadArgument;
  if (!rec->rectL) return kRyxNoMemory;
  int angle = 0;
  double ratio = 1.0;
  int ret = ryxSelfCalibAngleAndRatio(rec, kLineInverseAngle, kLineInverseRatio, angle, ratio);
  if (ret != 0) return ret;
  // The size is the engine's creation size, not one from the record, and is computed in 64 bits so
  // the product cannot overflow.
  const int64_t n = static_cast<int64_t>(engine->createWidth) * engine->createHeight;
  // The depth plane is read and written at the creation size; it may not run
  // past the main image it writes.
  if (engine->createWidth < 0 || engine->createHeight < 0 ||
      n > static_cast<int64_t>(rec->imgWidthL) * rec->imgHeightL)
    return kRyxBadArgument;
  if (ryxSelfCalibIsQuarterAngle(rec->camera_structure)) {
    // No turn is needed at these angles, so the plane is copied. memmove also permits rectL and
    // imgL to overlap or be the same buffer.
    std::memmove(rec->imgL, rec->rectL, static_cast<size_t>(n));
    return kRyxOk;
  }

  Ins_para_S ins = ryxSelfCalibCameraValues(*engine);
  ryxRectifBase::Homography H1;
  if (H1.status != 0) return ryxLogVal(kRyxSelfCalibPath, kLineInverseH1, H1.status);
  ryxRectifBase::Homography H2;
  if (H2.status != 0) return ryxLogVal(kRyxSelfCalibPath, kLineInverseH2, H2.status);
  // The turn is undone by the negated angle and the reciprocal ratio: 10 degrees at 1.25 becomes
  // -10 degrees at 0.8. The camera values are used without the zoom of the forward warp. H2 is
  // filled by the call but not needed.
  ret = getAffineHomography(rec->imgWidthL, rec->imgHeightL, ins, -angle, 1.0 / ratio, H1, H2);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineInverseAffine, ret);
  bool identity = true;
  // The limit is 2 to the power -52, so in effect only an exact identity passes. The warp and its
  // resampling are then replaced by a copy.
  for (int i = 0; i < 9; ++i) identity = identity && std::fabs(H1.data[i] - (i % 4 == 0 ? 1.0 : 0.0)) < 0x1p-52;
  if (identity) {
    std::memmove(rec->imgL, rec->rectL, static_cast<size_t>(n));
    return kRyxOk;
  }
  ryxRectifBase::Homography H1inv = H1.inverse();
  if (H1inv.status != 0) return ryxLogVal(kRyxSelfCalibPath, kLineInverseH1Inv, H1inv.status);
  // Runs on the engine's pool and takes the inverse matrix, so the inversion must have succeeded
  // first.
  ret = warping_left_inv_tilt(rec->rectL, rec->imgL, engine->createWidth, engine->createHeight, H1inv, engine->pPool);
  if (ret != 0) return ryxLogRet(kRyxSelfCalibPath, kLineInverseWarp, ret);
  return kRyxOk;
}

int RYX_SaveDistortionLUTPreview_in(Ryx_rectifyParasPreview_in* rec, uint8_t* calibData, int /*unused*/,
                                    float* distortLUT, DualCamCalibInfo* calibInfo) {
  if (!rec || !distortLUT || (!calibData && !calibInfo)) return kRyxBadArgument;
  if (rec->outWidth < 32 || rec->outWidth > 5000 || rec->outHeight < 32 || rec->outHeight > 5000)
    return kRyxBadArgument;

  _CALIBRATION_DATA calib;
  // Works on a local record, from the blob or the info, under the rules at the top; a failing load
  // ends the export before distortLUT is touched.
  const int st = calibLoad(calibData, calibInfo, kTableRules, calib);
  if (st != 0) return st;

  // The caller names the upright table size; the adaptation turns it for
  // the mounting, so the table of a turned mounting is the turned table.
  int wL, hL, wR, hR, Wt, Ht;
  // Logs its failures, unlike creation, because this function has no cause text to hand back.
  int ret = AdaptCalibration(calib, *rec, rec->outWidth, rec->outHeight, true, wL, hL, wR, hR, Wt, Ht);
  if (ret != 0) return ret;

  // Counts floats for the x and y halves together: 640 x 480 gives 614400 floats, or 2457600
  // bytes. distortLUT must have room for that many.
  const int64_t n = 2 * static_cast<int64_t>(Wt) * Ht;
  float* table = nullptr;
  if (n * static_cast<int64_t>(sizeof(float)) <= INT32_MAX)
    table = static_cast<float*>(ryxMalloc(static_cast<int32_t>(n * static_cast<int64_t>(sizeof(float)))));
  if (!table) {
    ryxLogE("KDCDP ----- RYX_SaveDistortionLUTPreview_in malloc pLUTdata buffer fail!\n");
    return kRyxNoMemory;
  }
  // Scales from the reference size directly to the table size; no work size is involved here.
  ScaleCamera(calib.IntrinsicsL, calib.ProjectionL, Factor(Wt, wL), Factor(Ht, hL));
  ScaleCamera(calib.IntrinsicsR, calib.ProjectionR, Factor(Wt, wR), Factor(Ht, hR));
  // Stored tables were made with the auxiliary camera matrix twice and the
  // main camera's distortion first; they stay comparable only so.
  ret = calc_dist_undist_LUT(table, Wt, Ht, &calib.IntrinsicsR[0][0], calib.DistortionsL, &calib.IntrinsicsR[0][0],
                             calib.DistortionsR);
  if (ret != 0) {
    ryxLogE("KDCDP ----- calc_dist_undist_LUT fail!\n");
  } else {
    // Copied only after success, so a failed calculation leaves the caller's table unchanged.
    std::memcpy(distortLUT, table, static_cast<size_t>(n) * sizeof(float));
  }
  // Reached on success and on failure alike, so the scratch table does not leak.
  ryxFree(table);
  return ret;
}

int RYX_SelfCalibPreview_DestroyEngine(StruSelfCalibEngine* engine, uint8_t* dumpCtrl) {
  if (!engine || !dumpCtrl) return kRyxBadArgument;
  // An engine of a holder is released, once, by SelfCalibPreview_Uninit.
  if (engine->ownedByHolder) return kRyxBadArgument;
  // The pool pointer is read from the block, so the pool is destroyed first. The caller's pointer
  // is dangling afterwards.
  DestroyPool(engine);
  ryxFree(engine);
  return kRyxOk;
}

int SelfCalibPreview_Uninit(DualcamSelfCalib* holder) {
  if (!holder) return kRyxBadArgument;
  // A holder without an engine is normal, since initialisation returns 0 even when none could be
  // built.
  if (holder->pEngine) {
    DestroyPool(holder->pEngine);
    ryxFree(holder->pEngine);
    holder->pEngine = nullptr;
  }
  // The engine block goes back through ryxFree but the holder through std::free, so the holder
  // must have come from malloc or calloc.
  std::free(holder);
  return kRyxOk;
}
