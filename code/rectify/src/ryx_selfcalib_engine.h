// Library-internal helpers of the self-calibration engine, shared by its
// lifecycle and its per-pass estimate.
#pragma once

#include <cstdint>

#include "ryx_calib_data.h"
#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_selfcalib_types.h"

// Matches each of the engine's two histories holds.
constexpr int kRyxSelfCalibHistoryMax =
    static_cast<int>(sizeof(StruSelfCalibEngine::MatchHistoryA) / sizeof(Match));

// Source path of the log lines of the engine and of its per-pass estimate.
inline constexpr char kRyxSelfCalibPath[] = "code/rectify/src/ryx_selfcalibration";

// The record's mounting angle (getRotationAngle) and the full-view ratio for
// it (getFullviewRatio); a failing step logs its line and gives its code.
int ryxSelfCalibAngleAndRatio(Ryx_rectifyParasPreview_in* rec, RyxLogLine lineAngle, RyxLogLine lineRatio,
                              int& angle, double& ratio);

// A gray plane of w x h bytes, rows w bytes apart.
KImage ryxSelfCalibGrayPlane(uint8_t* data, int w, int h);

// Mounting angles in 45..134 or 225..314 exchange width and height.
bool ryxSelfCalibSwapsSides(int angle);
// 0, 90, 180 or 270 degrees.
bool ryxSelfCalibIsQuarterAngle(int angle);
// The focal lengths and principal points of both engine cameras, the rest 0.
Ins_para_S ryxSelfCalibCameraValues(const StruSelfCalibEngine& engine);
// Work size for the landscape ratio r (0 x 0 when no size fits), exchanged
// when `swapped`.
void ryxSelfCalibWorkSize(float r, bool swapped, int32_t* w, int32_t* h);

// Byte offsets inside the engine's work area for a work and output size:
// the two work planes, their 32-bit integral images (4-byte aligned) and the
// remap buffer; `total` is the bytes they need.
struct RyxSelfCalibArea {
  int64_t planeL, planeR, integralL, integralR, remap, total;
};
RyxSelfCalibArea ryxSelfCalibAreaLayout(int64_t workW, int64_t workH, int64_t outW, int64_t outH);
