/*
 * Takes a camera pair from rectification to 8-bit depth. rectifyImage fills a parameter record,
 * lets the self-calibration engine estimate from it and then warps with it; invRectifyImage maps
 * an image back using such a record. dualCamStereoMatch turns focal length, baseline and the
 * estimate's range into a search range, runs the block matcher into images kept in the handle, and
 * passes the disparities to convertDispS16ToDepthU8_opt, which codes them through a table built
 * per call. Matcher settings and the disparity image stay in the handle between passes, so passes
 * on one handle share state.
 */
#include "ryx_stereo_setup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ryx_dualcam_depth_types.h"
#include "ryx_dualcam_handle.h"
#include "ryx_log.h"
#include "ryx_selfcalib_preview.h"
#include "ryx_status.h"
#include "ryx_stereobm.h"

namespace ryxdepth {

// The tolerance windows do not overlap (the 2.16667 row ends near 2.267, the 2.35 row starts near
// 2.30), so the order of the tests does not matter. A quarter-turned 1080 x 1440 output has ratio
// 1.3333 and, with swapped set, gets work size 270 x 360. NaN fails every test and returns false.
bool WorkSizeForRatio(float r, bool swapped, int32_t* workWidth, int32_t* workHeight) {
  int w = 0, h = 0;
  if (std::fabs(r - 1.33333f) < 0.05) {
    w = 360, h = 270;
  } else if (std::fabs(static_cast<double>(r) - 2.16667) < 0.1) {
    w = 432, h = 200;
  } else if (std::fabs(static_cast<double>(r) - 1.77777) < 0.1) {
    w = 420, h = 236;
  } else if (std::fabs(static_cast<double>(r) - 1.0) < 0.05) {
    w = 272, h = 272;
  } else if (std::fabs(r - 2.35f) < 0.05) {
    w = 480, h = 204;
  } else {
    return false;
  }
  *workWidth = swapped ? h : w;
  *workHeight = swapped ? w : h;
  return true;
}

// With K = 160000, d = 64 gives m = 2500 and the middle piece 900 x 0.02014813 + 104.9639 = 123.1,
// stored as 123. Code 0 stays reserved for the invalid disparity: for positive K the nearest piece
// starts at about 1.9, which truncates to 1.
uint8_t DepthCode(int16_t d, float K) {
  if (d == kRyxInvalidDisparity) return 0;
  // Negative, zero and 1/32-pixel disparities share one far distance. This avoids a division by
  // zero and codes as 254 whatever K is.
  const float m = d < 2 ? 20000.0f : K / static_cast<float>(d);
  double code;
  if (m > 6000.0f) {
    code = 185.0 / (1.0 + std::exp(static_cast<double>(m - 5200.0f) * -0.0008)) + 70.0;
  } else if (m <= 1600.0f) {
    code = 108.0 / (1.0 + std::exp(static_cast<double>(m - 800.0f) * -0.005));
  } else {
    code = static_cast<double>(m - 1600.0f) * 0.02014813 + 104.9639;
  }
  // Every piece stays within 0..255 for any m, infinity included.
  return static_cast<uint8_t>(static_cast<int>(code) & 0xFF);
}

}  // namespace ryxdepth

int rectifyImage(KImage* imgL, KImage* imgR, uint8_t* calibData, uint8_t* calibState, float* distortLUT,
                 KImage& rectL, KImage& rectR, Ryx_rectifyParasPreview_in& params, DualcamSelfCalib* selfCalib,
                 DualCamCalibInfo* calibInfo) {
  if (!imgL || !imgR || !imgL->data[0] || !imgR->data[0] || !rectL.data[0] || !rectR.data[0]) return kRyxBadArgument;
  if (!distortLUT || !calibState || !calibData || !selfCalib || !selfCalib->pEngine) return kRyxBadArgument;
  if (imgL->format != RYX_GRAY || imgR->format != RYX_GRAY) return kRyxUnsupported;

  // The estimate's control words, reserved words among them, start cleared.
  uint8_t* controlFirst = reinterpret_cast<uint8_t*>(&params.useFixedFocal);
  // The clear covers the record from useFixedFocal through the whole of fifthLimit100, so it
  // depends on declaration order: a field placed between those two is zeroed on each call, and a
  // value the caller set there is lost.
  uint8_t* controlEnd = reinterpret_cast<uint8_t*>(&params.fifthLimit100 + 1);
  std::memset(controlFirst, 0, static_cast<size_t>(controlEnd - controlFirst));
  params.imgWidthL = imgL->width;
  params.imgHeightL = imgL->height;
  params.imgWidthR = imgR->width;
  params.imgHeightR = imgR->height;
  params.imgL = imgL->data[0];
  params.imgR = imgR->data[0];
  params.rectL = rectL.data[0];
  params.rectR = rectR.data[0];
  params.outWidth = rectR.width;
  params.outHeight = rectR.height;
  // Set before the engine call and read again after it: the state is saved only if the record
  // still says 1 by then.
  params.calibMode = 1;

  // The table expects a landscape ratio, so a quarter-turned output is divided the other way
  // round. An empty output, or a ratio without a row, leaves workWidth and workHeight as they
  // stand.
  if (params.outWidth > 0 && params.outHeight > 0) {
    const bool swapped = ryxdepth::IsQuarterAngle(params.camera_structure);
    const float ratio = swapped ? static_cast<float>(params.outHeight) / static_cast<float>(params.outWidth)
                                : static_cast<float>(params.outWidth) / static_cast<float>(params.outHeight);
    ryxdepth::WorkSizeForRatio(ratio, swapped, &params.workWidth, &params.workHeight);
  }
  params.scale = params.srcWidthL != 0 ? static_cast<double>(params.workWidth) / params.srcWidthL : 0.0;

  StruSelfCalibEngine* engine = selfCalib->pEngine;
  float eval[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // The first nonzero status ends the call, so a failed estimate is neither saved nor used for the
  // warp.
  int ret = RYX_SelfCalibPreview(calibData, engine, &params, eval, selfCalib->dumpCtrl, calibInfo);
  if (ret != 0) return ret;
  if (params.calibMode == 1) {
    ret = RYX_SaveSelfCalibration(engine, calibState);
    if (ret != 0) return ret;
  }
  return RYX_RectifyPreview(engine, &params, selfCalib->dumpCtrl);
}

// The warp writes to a scratch plane from the pool and dst is written only once it has succeeded,
// which is what allows dst and src to be the same image.
int invRectifyImage(void* handle, KImage& src, StruSelfCalibEngine* engine, Ryx_rectifyParasPreview_in& params,
                    uint8_t* ctrl, KImage& dst, int flag) {
  if (!handle || !ctrl || !src.data[0] || !dst.data[0]) return kRyxBadArgument;
  if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0) return kRyxBadArgument;
  // Multiplied in 64 bits, since two large sides could overflow an int before the limit is
  // checked.
  const int64_t scratchSize = static_cast<int64_t>(src.width) * src.height;
  // The copy back reads dst's size out of the scratch plane.
  if (scratchSize > INT_MAX || static_cast<int64_t>(dst.width) * dst.height > scratchSize) return kRyxBadArgument;

  StruMemPool* pool = static_cast<StruHandleEngine*>(handle)->pPoolEngine;
  uint8_t* scratch = static_cast<uint8_t*>(ryxMemPoolMalloc(pool, static_cast<int32_t>(scratchSize)));
  if (!scratch) {
    ryxLogE("Memory allocation failed in invRectifyImage().\n");
    return kRyxNoMemory;
  }
  // The record's roles are reversed here: rectL is the input and imgL receives the result.
  params.imgL = scratch;
  params.rectL = src.data[0];
  const int ret = RYX_Inv_RectifyPreview(handle, engine, &params, ctrl, flag);
  if (ret != 0) {
    ryxMemPoolFree(pool, scratch);
    return ret;
  }
  // Scratch rows are packed at dst.width bytes, while dst's rows are stride[0] apart, so each row
  // is copied on its own.
  for (int y = 0; y < dst.height; ++y)
    std::memcpy(dst.data[0] + static_cast<int64_t>(y) * dst.stride[0],
                scratch + static_cast<int64_t>(y) * dst.width, static_cast<size_t>(dst.width));
  ryxMemPoolFree(pool, scratch);
  return kRyxOk;
}

namespace {

// -32000 everywhere: a pass whose matcher fails before writing codes no depth.
void FillInvalid(KImage& disparity) {
  for (int y = 0; y < disparity.height; ++y) {
    uint8_t* row = disparity.data[0] + static_cast<int64_t>(y) * disparity.stride[0];
    for (int x = 0; x < disparity.width; ++x) ryxbm::StoreS16(row, x, kRyxInvalidDisparity);
  }
}

}  // namespace

int dualCamStereoMatch(void* handle, KImage& rectL, KImage& rectR, KImage* depth, KImage* conf, int frame, int dmin,
                       int dmax, float focal, float baseline, int& /*iParam*/, int scaleFlag, int /*rectCount*/,
                       KRect* /*pRects*/) {
  if (!handle || !depth || !conf) return kRyxBadArgument;
  if (!rectL.data[0] || !rectR.data[0] || !depth->data[0] || !conf->data[0]) return kRyxBadArgument;
  // Written as the accepted ranges so that NaN is refused too.
  if (!(baseline <= 50.0f && focal >= 50.0f && focal <= 1000.0f && baseline >= 5.0f)) {
    ryxLogE("dualCamStereoMatch --- focal_length : %f; baseline : %f \n", focal, baseline);
    return kRyxBadArgument;
  }
  // Focal length 500 and baseline 10 give 25, which nd rounds up to 32 because the matcher accepts
  // only multiples of 8. The accepted ranges cap maxDisp at 250 and so nd at 256.
  const int maxDisp = static_cast<int>(focal * baseline / 200.0f);
  if (maxDisp < 8 || maxDisp >= rectL.width) {
    ryxLogE("dualCamStereoMatch --- maxDisp_theory : %d;\n", maxDisp);
    return kRyxBadArgument;
  }
  StruHandleEngine* h = static_cast<StruHandleEngine*>(handle);
  StruDualcamDepth* dd = h->pDualcamdepth;
  if (!dd) return kRyxBadArgument;
  const int nd = ((maxDisp + 7) / 8) * 8;

  stStereoBMPara& bm = dd->sBMPara;
  // The general settings are applied once per handle; the pool and the search range are set again
  // on each pass.
  if (dd->iBuffersMade == 0) {
    ryxbm::ApplyLiveSettings(bm);
    dd->iBuffersMade = 1;
  }
  // An image that could not be had is tried again on the next pass.
  if (ryxImageEnsureFromPool(h->pPoolDepth, &dd->disparity, depth->width, depth->height, RYX_S16))
    FillInvalid(dd->disparity);
  ryxImageEnsureFromPool(h->pPoolDepth, &dd->conf8U, conf->width, conf->height, RYX_GRAY);
  bm.pool = h->pPoolDepth;
  if (!dd->disparity.data[0] || !dd->conf8U.data[0]) {
    ryxLogE("KDCDP conf8U.data[0] == NULL \n");
    return kRyxNoMemory;
  }

  int numberOfDisparities = nd;
  // The default range ends at (3 - nd) + nd - 1 = 2, so nd = 32 searches -29 to 2.
  int minDisparity = 3 - nd;
  bool everyOtherRow = false;
  // The estimate's range replaces the default only if it is not empty, lies strictly within the
  // limit set by maxDisp and is no wider than nd.
  if (dmin < dmax && dmax < maxDisp && -maxDisp < dmin && dmax - dmin <= nd) {
    if (dmin >= 0) {
      // dmax = 12 rounds up to 16, plus a margin of 8 makes 24 candidates, from -21 to 2.
      numberOfDisparities = ((dmax + 7) / 8) * 8 + 8;
      minDisparity = 3 - numberOfDisparities;
    } else {
      // A negative dmin raises the top of the range to 2 - dmin. With dmin = -5 and dmax = 10 the
      // span 15 rounds to 16, plus 8 is 24, and the search runs from -16 to 7.
      numberOfDisparities = ((dmax - dmin + 7) / 8) * 8 + 8;
      minDisparity = 3 - dmin - numberOfDisparities;
    }
    // 16 is the shortest range the two formulas can give, and it has every row matched; longer
    // ones match alternate rows and repeat them.
    everyOtherRow = numberOfDisparities > 16;
  }
  bm.numberOfDisparities = numberOfDisparities;
  bm.minDisparity = minDisparity;
  std::printf("dualCamStereoMatch --- nframe : %d; indisp : %d; iMindisp : %d; \n", frame, numberOfDisparities,
              minDisparity);

  const int ret = ryx_StereoBM_opt(bm, &rectL, &rectR, &dd->disparity, &dd->conf8U, everyOtherRow);
  // Runs even when the matcher has failed, so depth then shows what the disparity image holds: no
  // depth if it was just filled as invalid, otherwise what was last written there.
  convertDispS16ToDepthU8_opt(dd->disparity, depth, scaleFlag, focal, baseline);
  return ret;
}

namespace {

int16_t LoadS16(const uint8_t* row, int x) {
  int16_t d;
  std::memcpy(&d, row + 2 * static_cast<size_t>(x), 2);
  return d;
}

// Smallest and largest disparity of the width x height pixels coded.
void DisparityRange(const KImage& disparity, int width, int height, int* lo, int* hi) {
  // The extremes start crossed, so the result means something only for a nonempty area; the caller
  // returns earlier when there is none.
  int16_t mn = INT16_MAX, mx = INT16_MIN;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = disparity.data[0] + static_cast<int64_t>(y) * disparity.stride[0];
    for (int x = 0; x < width; ++x) {
      const int16_t d = LoadS16(src, x);
      mn = std::min(mn, d);
      mx = std::max(mx, d);
    }
  }
  *lo = mn;
  *hi = mx;
}

}  // namespace

void convertDispS16ToDepthU8_opt(KImage disparity, KImage* depth, int scaleFlag, float focal, float baseline) {
  if (!disparity.data[0] || !depth || !depth->data[0]) return;
  if (!(focal >= 0.01f) || !(baseline >= 0.01f)) {
    ryxLogE("convertDispS16ToDepthU8_opt baseline == 0 \n");
    return;
  }
  // Rows are read as 16-bit and written as 8-bit values.
  if (disparity.format != RYX_S16 || depth->format != RYX_GRAY) return;
  // The factor 32 matches disparities counted in 1/32 pixel, so K / d equals focal x baseline
  // divided by the disparity in pixels.
  float K = focal * baseline * 32.0f;
  if (scaleFlag == 1) K *= 2.0f;
  const int width = std::min(disparity.width, depth->width);
  const int height = std::min(disparity.height, depth->height);
  if (width <= 0 || height <= 0) return;

  // For one K the code depends on d alone, so each value the image holds is
  // coded once, by the per-pixel function itself. Only the range present is
  // built: a whole-domain table costs about as much as coding every pixel.
  int lo, hi;
  DisparityRange(disparity, width, height, &lo, &hi);
  // Left uninitialised: the lookups read the same pixels that were scanned for lo and hi, and the
  // steps below fill every entry between those two.
  uint8_t table[65536];
  // Points at the entry for 0, so a signed disparity can index it directly.
  uint8_t* code = table + 32768;
  // Every d below 2 but the invalid one codes the same constant distance.
  const int lastShared = std::min(hi, 1);
  // For lo = -32000 and hi = 100 this fills -32000 to 1 and the next loop fills 2 to 100.
  if (lo <= lastShared) std::memset(code + lo, ryxdepth::DepthCode(1, K), static_cast<size_t>(lastShared - lo + 1));
  for (int d = std::max(lo, 2); d <= hi; ++d) code[d] = ryxdepth::DepthCode(static_cast<int16_t>(d), K);
  // Has to follow the shared fill, which also covers the invalid value and would leave it coded as
  // a far distance.
  if (lo <= kRyxInvalidDisparity) code[kRyxInvalidDisparity] = ryxdepth::DepthCode(kRyxInvalidDisparity, K);

  for (int y = 0; y < height; ++y) {
    const uint8_t* src = disparity.data[0] + static_cast<int64_t>(y) * disparity.stride[0];
    uint8_t* dst = depth->data[0] + static_cast<int64_t>(y) * depth->stride[0];
    for (int x = 0; x < width; ++x) dst[x] = code[LoadS16(src, x)];
  }
}
