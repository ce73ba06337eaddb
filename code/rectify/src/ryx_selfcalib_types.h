// Records shared by the self-calibration engine and the calibration code:
// the parameter record of every engine call and the engine record itself.
// L is the main camera, R the auxiliary camera.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ryx_fasthessian.h"  // Match

class ryxCvVer_3_0_2301_KuzoThreadPool;

// Stabilisation mode of the current frame.
typedef int32_t AntiShakeMode;

// Parameter record of every engine call; built zero-filled on every pass.
struct Ryx_rectifyParasPreview_in {
  uint8_t* imgL;
  uint8_t* imgR;
  uint8_t* rectL;
  uint8_t* rectR;
  int32_t srcWidthL;
  int32_t srcHeightL;
  int32_t srcWidthR;
  int32_t srcHeightR;
  int32_t imgWidthL;
  int32_t imgHeightL;
  int32_t imgWidthR;
  int32_t imgHeightR;
  int32_t workWidth;
  int32_t workHeight;
  int32_t outWidth;
  int32_t outHeight;
  uint8_t reserved0[32];
  int32_t camera_structure;  // mounting angle in degrees
  int32_t warpMode;
  int32_t reserved1[3];
  int32_t useFixedFocal;
  int32_t fixedFocal100;
  int32_t reserved2;
  int32_t skipOrient;
  int32_t useCalibMode;
  int32_t calibMode;
  int32_t reserved3[8];
  int32_t clampFlag;
  int32_t angleLimit100;
  int32_t fifthLimit100;
  int32_t reserved4[18];
  double disparityMin;
  double disparityMax;
  double translationL2R[3];
  double focalLength;
  double scale;
  float tiltReadings[32];
  AntiShakeMode antiShakeMode;
};
static_assert(offsetof(Ryx_rectifyParasPreview_in, camera_structure) == 112, "record layout");
static_assert(offsetof(Ryx_rectifyParasPreview_in, disparityMin) == 272, "record layout");
static_assert(offsetof(Ryx_rectifyParasPreview_in, tiltReadings) == 328, "record layout");
static_assert(offsetof(Ryx_rectifyParasPreview_in, antiShakeMode) == 456, "record layout");

// The self-calibration engine record, at the start of one heap block that
// also holds its work area. Matrices are row-major doubles.
struct StruSelfCalibEngine {
  double TranslationL2R[3];
  double RotationMatrixL2R[9];
  double IntrinsicsL[9];
  double IntrinsicsR[9];
  double RectRotationL[9];
  double ProjectionL[12];
  double DistortionsL[8];
  double RectRotationR[9];
  double ProjectionR[12];
  double DistortionsR[8];
  float RotationAngleL2R[3];  // degrees
  int32_t stateWorkWidth;
  int32_t stateWorkHeight;
  int32_t stateWord0;
  int32_t workWidth;
  int32_t workHeight;
  uint8_t* pmem_fun;
  float* pLutX;
  float* pLutY;
  int32_t createWidth;
  int32_t createHeight;
  double HomographyL[9];
  double HomographyR[9];
  double EstimateMatrixA[9];
  double EstimateMatrixB[9];
  double EstimateMatrixC[9];
  uint8_t stateWord1[8];
  uint8_t stateWord2[4];
  uint8_t stateWord3[8];
  Match MatchHistoryA[180];
  Match MatchHistoryB[180];
  int32_t historyCountA;
  int32_t historyCountB;
  ryxCvVer_3_0_2301_KuzoThreadPool* pPool;
  uint8_t stateBlock[40];
  int32_t stateWord4;
};

// Holder of one engine, owned by the depth engine.
struct DualcamSelfCalib {
  uint8_t dumpCtrl[256];
  StruSelfCalibEngine* pEngine;
};
