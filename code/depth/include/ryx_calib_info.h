/* Calibration file and crop of each camera, embedded in the init record. */
#ifndef RYX_CALIB_INFO_H
#define RYX_CALIB_INFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DualCamCalibInfo {
  char calibPath[1024]; /* a .bin or .json file, NUL-terminated */
  int32_t cropWidthL;   /* main camera: crop and output size */
  int32_t cropHeightL;
  int32_t outWidthL;
  int32_t outHeightL;
  int32_t cropWidthR;   /* auxiliary camera: crop and output size */
  int32_t cropHeightR;
  int32_t outWidthR;
  int32_t outHeightR;
} DualCamCalibInfo;

#ifdef __cplusplus
}
#endif

#endif /* RYX_CALIB_INFO_H */
