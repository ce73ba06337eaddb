/* Live depth maps for the background-blur preview of a dual camera.
 *
 * Order of calls: KUZO_DualCam_Create_Preview, KUZO_Dualcam_depth_init_preview,
 * KUZO_Dualcam_depth_process_preview once per preview frame,
 * KUZO_Dualcam_depth_free_preview, KUZO_DualCam_Destroy_Preview.
 * The init record and every buffer it names must outlive the engine.
 *
 * Cameras. The main camera's image goes in pInImgL, the auxiliary camera's in
 * pInImgR, and the engine's geometry takes the main camera to be the
 * right-hand camera of the pair: in the images as the engine works on them
 * (as delivered for camera_structure 0, otherwise turned by the mounting
 * angle) the auxiliary camera sits to the left of the main camera, so a near
 * object lies further right in the auxiliary image than in the main one. A
 * pair handed over the other way round gives a wrong depth map, with no error.
 *
 * Threads. Init and destroy must not overlap any other call on the same
 * handle, and two frees must not overlap. Processing and the focal-length query
 * may run on any thread and may overlap each other and free: once free has
 * begun, a new call returns at once without touching the engine (processing
 * with 0 and its output untouched, the focal-length query with 1), and free
 * waits for the calls already inside before it releases anything; after free
 * has returned, calls see an empty handle (processing 3, the query 1).
 * Processing serves one call at a time per handle: a call that meets another
 * processing call on the same handle returns 3 at once and touches nothing.
 * The depth-size and state-size queries and the table export use no handle
 * and may run on any thread. */
#ifndef KUZO_DUALCAM_DEPTH_PREVIEW_H
#define KUZO_DUALCAM_DEPTH_PREVIEW_H

#include <stddef.h>
#include <stdint.h>

#include "ryx_calib_info.h"
#include "ryx_kimage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KUZO_DEPTH_EXPORT __attribute__((visibility("default")))

/* Inclusive corners in pixels. */
typedef struct KRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} KRect;

typedef struct KDCB_DEPTH_INIT_PARAMS {
  int32_t reserved0;
  int32_t srcImgW;          /* preview width */
  int32_t srcImgH;          /* preview height */
  int32_t camera_structure; /* mounting angle of the pair, degrees 0..359 */
  uint8_t* pCalibData;      /* calibration blob in stored form, or null: use sCalibInfo's file */
  uint8_t reserved1[8];
  uint8_t* pCalibState;     /* 6260-byte self-calibration state, rewritten by the engine */
  float* pfDistortLUT;      /* 2 x W x H floats from KUZO_SaveDistortionLUTPreview */
  DualCamCalibInfo sCalibInfo;
} KDCB_DEPTH_INIT_PARAMS;

typedef struct KDCB_DEPTH_INPUT_PARAM {
  int32_t reserved0;
  int32_t iRefPointX; /* reference point, preview pixels */
  int32_t iRefPointY;
  int32_t iRectNum;   /* above 100 counts as none; at most ten are read */
  uint8_t reserved1[8];
  void* reserved2;
  uint8_t reserved3[8];
  KRect* pRects;      /* preview pixels; may be null */
  uint8_t reserved4[136];
  int32_t anti_shake_mode;
} KDCB_DEPTH_INPUT_PARAM;

typedef struct Ryx_rectifyParasPreview_S {
  uint8_t reserved0[16];
  int32_t imgWidthL;
  int32_t imgHeightL;
  int32_t imgWidthR;
  int32_t imgHeightR;
  int32_t lutWidth;  /* 1..5000 */
  int32_t lutHeight; /* 1..5000 */
  int32_t rotation;  /* mounting angle in degrees */
} Ryx_rectifyParasPreview_S;

#ifdef __cplusplus
static_assert(offsetof(KDCB_DEPTH_INIT_PARAMS, pCalibData) == 16, "init record layout");
static_assert(offsetof(KDCB_DEPTH_INIT_PARAMS, pCalibState) == 32, "init record layout");
static_assert(offsetof(KDCB_DEPTH_INIT_PARAMS, pfDistortLUT) == 40, "init record layout");
static_assert(offsetof(KDCB_DEPTH_INIT_PARAMS, sCalibInfo) == 48, "init record layout");
static_assert(sizeof(KDCB_DEPTH_INIT_PARAMS) == 48 + 1056, "init record layout");
static_assert(offsetof(KDCB_DEPTH_INPUT_PARAM, pRects) == 40, "input record layout");
static_assert(offsetof(KDCB_DEPTH_INPUT_PARAM, anti_shake_mode) == 184, "input record layout");
static_assert(sizeof(KRect) == 16, "rectangle layout");
static_assert(offsetof(Ryx_rectifyParasPreview_S, imgWidthL) == 16, "table export record layout");
static_assert(sizeof(Ryx_rectifyParasPreview_S) == 44, "table export record layout");
static_assert(offsetof(KImage, data) == 16 && offsetof(KImage, stride) == 48 && sizeof(KImage) == 64,
              "image record layout");
#endif

KUZO_DEPTH_EXPORT void* KUZO_DualCam_Create_Preview(void);
KUZO_DEPTH_EXPORT int KUZO_Dualcam_depth_init_preview(void* handle, KDCB_DEPTH_INIT_PARAMS* params);
/* pInImgL: the main (right-hand) camera, luma and interleaved 4:2:0 chroma at the depth size;
 * pInImgR: the auxiliary camera's luma or null; pOutImgDepth: format 9 at the depth size.
 * One call at a time per handle (see Threads above). */
KUZO_DEPTH_EXPORT int KUZO_Dualcam_depth_process_preview(void* handle, KImage* pInImgL, KImage* pInImgR,
                                                         KImage* pOutImgDepth, KDCB_DEPTH_INPUT_PARAM* param,
                                                         int* piRightUpdate, int* piFocalLength);
KUZO_DEPTH_EXPORT int KUZO_Dualcam_depth_free_preview(void* handle);
KUZO_DEPTH_EXPORT int KUZO_DualCam_Destroy_Preview(void* handle);
KUZO_DEPTH_EXPORT int KUZO_Dualcam_depth_size_preview(int srcWidth, int srcHeight, int* depthWidth, int* depthHeight,
                                                      int unused);
KUZO_DEPTH_EXPORT int KUZO_SelfCalibSizePreview(void);
KUZO_DEPTH_EXPORT int KUZO_Dualcam_depth_Get_FocalLength(void* handle, int* focalLength);
KUZO_DEPTH_EXPORT int KUZO_SaveDistortionLUTPreview(Ryx_rectifyParasPreview_S params, uint8_t* pCalibData,
                                                    int unused, float* pfDistortLUT, DualCamCalibInfo* calibInfo);
KUZO_DEPTH_EXPORT int RYX_Dualcam_Handle_Create_preview(void* handle, int unused1, int unused2);
KUZO_DEPTH_EXPORT int RYX_Dualcam_Handle_Free_preview(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* KUZO_DUALCAM_DEPTH_PREVIEW_H */
