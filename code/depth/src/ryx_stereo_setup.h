// Stereo setup of the sparse pass: the rectification calls into the
// self-calibration engine, the block matcher's disparity range, and the
// coding of 1/32-pixel disparities as 8-bit depth.
#pragma once

#include <cstdint>

#include "ryx_calib_data.h"
#include "ryx_export.h"
#include "ryx_image.h"
#include "ryx_selfcalib_types.h"

struct KRect;

// Fills the record and runs the engine on the turned pair: estimate, save the
// state (calibMode 1), warp. 0, 3 (missing argument or engine), 4 (a turned
// image not 8-bit gray) or the engine's status.
RYX_EXPORT int rectifyImage(KImage* imgL, KImage* imgR, uint8_t* calibData, uint8_t* calibState, float* distortLUT,
                            KImage& rectL, KImage& rectR, Ryx_rectifyParasPreview_in& params,
                            DualcamSelfCalib* selfCalib, DualCamCalibInfo* calibInfo);

// Maps src back from the rectified frame into dst (which may be src): 0, 3,
// 5 or the inverse warp's status (dst then untouched). The int is handed on.
RYX_EXPORT int invRectifyImage(void* handle, KImage& src, StruSelfCalibEngine* engine,
                               Ryx_rectifyParasPreview_in& params, uint8_t* ctrl, KImage& dst, int flag);

// Sets the block matcher's range from focal length, baseline and the
// estimate's range, matches the pair and codes the depth: 0, 3, 5 or the
// matcher's status. iParam, rectCount and pRects are not read.
RYX_EXPORT int dualCamStereoMatch(void* handle, KImage& rectL, KImage& rectR, KImage* depth, KImage* conf,
                                  int frame, int dmin, int dmax, float focal, float baseline, int& iParam,
                                  int scaleFlag, int rectCount, KRect* pRects);

// Disparities (format 22, 1/32 pixel) into the three-piece 8-bit depth code.
RYX_EXPORT void convertDispS16ToDepthU8_opt(KImage disparity, KImage* depth, int scaleFlag, float focal,
                                            float baseline);

namespace ryxdepth {

// Work size of the estimate by the aspect table; false (sizes untouched) when
// no row matches. ratio: landscape width / height.
bool WorkSizeForRatio(float ratio, bool swapped, int32_t* workWidth, int32_t* workHeight);

// The depth code of one disparity for K = focal x baseline x 32 (doubled for
// scale flag 1).
uint8_t DepthCode(int16_t d, float K);

}  // namespace ryxdepth
