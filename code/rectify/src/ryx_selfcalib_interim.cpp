// INTERIM: stands in for the self-calibration engine until the engine itself
// is built, and is replaced by it as a whole. No engine is ever created, so
// every pass entry point reports the missing engine with 3; the depth engine
// then refuses each sparse pass at its own "no engine" check.
#include <cstdlib>

#include "ryx_selfcalib_preview.h"

int SelfCalibPreview_Init(DualcamSelfCalib* holder, uint8_t* calibData, uint8_t* calibState, float* distortLUT,
                          int width, int height, int /*camera_structure*/, DualCamCalibInfo* /*calibInfo*/) {
  if (!holder || !calibData || !calibState || !distortLUT || width == 0 || height == 0) return 3;
  holder->pEngine = nullptr;
  return 0;
}

int SelfCalibPreview_Uninit(DualcamSelfCalib* holder) {
  if (!holder) return 3;
  std::free(holder);
  return 0;
}

int RYX_SelfCalibPreview(uint8_t*, StruSelfCalibEngine*, Ryx_rectifyParasPreview_in*, float*, uint8_t*,
                         DualCamCalibInfo*) {
  return 3;
}

int RYX_SaveSelfCalibration(StruSelfCalibEngine*, uint8_t*) { return 3; }

int RYX_RectifyPreview(StruSelfCalibEngine*, Ryx_rectifyParasPreview_in*, uint8_t*) { return 3; }

int RYX_Inv_RectifyPreview(void*, StruSelfCalibEngine*, Ryx_rectifyParasPreview_in*, uint8_t*, int) { return 3; }

int RYX_GetSelfCalibSizePreview_in() { return kRyxSelfCalibStateSize; }

int RYX_SaveDistortionLUTPreview_in(Ryx_rectifyParasPreview_in* params, uint8_t* calibData, int /*unused*/,
                                    float* distortLUT, DualCamCalibInfo* calibInfo) {
  if (!params || !distortLUT || (!calibData && !calibInfo)) return 3;
  if (params->outWidth < 32 || params->outWidth > 5000 || params->outHeight < 32 || params->outHeight > 5000)
    return 3;
  return 3;
}
