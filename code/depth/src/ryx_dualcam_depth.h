// The depth object kept by the sparse pass between passes (its record is in
// ryx_dualcam_depth_types.h), and the sparse pass itself: turn the pair into
// work orientation, rectify, match, code the disparities as 8-bit depth, map
// the depth back and derive the confidences of the dense pass.
#pragma once

#include <cstdint>

#include "ryx_bgrid_temporally.h"
#include "ryx_calib_data.h"
#include "ryx_dualcam_depth_types.h"
#include "ryx_export.h"
#include "ryx_image.h"
#include "ryx_selfcalib_types.h"
#include "ryx_stereobm.h"

struct KRect;

// Input record of one sparse pass, built by the worker.
struct SelfCalibInputParam {
  KImage* pImgL;  // main luma at the depth size (plane 0)
  KImage* pImgR;  // auxiliary luma at the depth size
  uint8_t* pCalibData;
  uint8_t* pCalibState;
  float* pfDistortLUT;
  DualCamCalibInfo* pCalibInfo;
  float readings[32];  // not read
  int32_t iFrame;
  int32_t camera_structure;  // mounting angle in degrees
  AntiShakeMode anti_shake_mode;
};

// 0; 3 for a null handle (stores null); 5 when the record or its parts cannot
// be allocated (stores null). A null first argument does nothing.
RYX_EXPORT int Dualcam_depth_init(StruDualcamDepth** ppDepth, void* handle);
// Releases everything but the temporal solver (released before, by the owner).
RYX_EXPORT void Dualcam_depth_free(StruDualcamDepth* depth, void* unused);
RYX_EXPORT int dualCam_getDsHandle(StruDualcamDepth* depth, BilateralSolverTemporally** solver);
RYX_EXPORT TemporalSolverSlot* getLastDenseDepthEngine(BilateralSolverTemporally* solver);
RYX_EXPORT int dualCam_temporally_Uninit(BilateralSolverTemporally* solver);

// The hierarchical dense pass (hfbs.h) on the three solver slots of a depth
// object, which owns the solvers afterwards and deletes them when it goes;
// 1 for a null depth object. The preview does not call it.
RYX_EXPORT int RYX_DualCamera_DsDepth(void* depthObject, void*, void*, KImage& guide, KImage& target, KImage& out,
                                      KImage& confidence, int, int, int, int* stop);

// Confidence per pixel: 1 for code 0, 4096 for 255, 16384 otherwise.
RYX_EXPORT void confFromSparseDepth(const KImage& depth, KImage& conf);

RYX_EXPORT void formatSparseTimingLabel(char* label, int unused, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The sparse pass: 0, 3, 5 or the status of a failed step. The unnamed
// arguments are not read; rectCount, pRects and iParam go to the stereo match,
// which does not read them either.
RYX_EXPORT int RYX_DualCamera_RectifyAndSpDepth(void* handle, SelfCalibInputParam& input, int unused1,
                                                int rectCount, int* unused2, KRect* pRects, KImage& depthOut,
                                                KImage& confOut, uint8_t* unused3, int& iParam,
                                                int& focalBaseline);

// Steps of the sparse pass, shared with the tests.
namespace ryxdepth {

// Turn (for ryxRotate) into work orientation and back; 0 means a plain copy.
int TurnIntoWork(int angle);
int TurnBack(int angle);
// Turns or copies plane 0 of src into dst: 0, or the failing status (3 for a
// copy between images of different sizes).
int TurnPlane(const KImage& src, KImage& dst, int turn);

// Disparity range, baseline length and focal-baseline product from the
// record as the estimate left it. A range bound that is not a finite number
// of moderate size disables the narrowing (both bounds 0).
struct EstimateRange {
  int dmin, dmax;
  float baseline;
  int focalBaseline;
};
EstimateRange RangeFromEstimate(const Ryx_rectifyParasPreview_in& rec, int angle);

}  // namespace ryxdepth
