// Entry points of the self-calibration engine that the depth engine calls:
// lifecycle, the per-pass estimate, the saved state, the rectifying warps
// and the distortion table export. The records they take are in
// ryx_selfcalib_types.h (Ryx_rectifyParasPreview_in, DualcamSelfCalib) and
// ryx_calib_data.h (DualCamCalibInfo).
#pragma once

#include <cstdint>

#include "ryx_calib_data.h"
#include "ryx_export.h"
#include "ryx_selfcalib_types.h"

// Size in bytes of the caller's saved self-calibration state buffer.
constexpr int kRyxSelfCalibStateSize = 6260;

// Builds the engine into holder->pEngine from the blob. 3 for a null holder,
// blob, state buffer or table, or a zero width or height; otherwise 0, also
// when no engine could be built (pEngine is then null).
RYX_EXPORT int SelfCalibPreview_Init(DualcamSelfCalib* holder, uint8_t* calibData, uint8_t* calibState,
                                     float* distortLUT, int width, int height, int camera_structure,
                                     DualCamCalibInfo* calibInfo);
// Destroys the engine with its pool and releases the holder: 3 for null, else 0.
RYX_EXPORT int SelfCalibPreview_Uninit(DualcamSelfCalib* holder);

// An engine for the record's sizes (it also receives the calibration's
// translation and the scale), restored from the state buffer when that holds
// a saved state; null when it cannot be built. Clears dumpCtrl[0]. The blob,
// state buffer and table must outlive the engine; the info is not used.
RYX_EXPORT StruSelfCalibEngine* RYX_SelfCalibPreview_CreateEngine(Ryx_rectifyParasPreview_in& params,
                                                                  uint8_t* calibData, uint8_t* calibState,
                                                                  float* distortLUT, uint8_t* dumpCtrl,
                                                                  DualCamCalibInfo* calibInfo);
// Frees an engine made by RYX_SelfCalibPreview_CreateEngine with its pool: 0;
// 3 for null arguments or an engine that a holder owns (its
// SelfCalibPreview_Uninit releases it).
RYX_EXPORT int RYX_SelfCalibPreview_DestroyEngine(StruSelfCalibEngine* engine, uint8_t* dumpCtrl);

// Per-pass estimate: eval receives four evaluation floats.
RYX_EXPORT int RYX_SelfCalibPreview(uint8_t* calibData, StruSelfCalibEngine* engine,
                                    Ryx_rectifyParasPreview_in* params, float* eval, uint8_t* dumpCtrl,
                                    DualCamCalibInfo* calibInfo);
// Rewrites the caller's 6260-byte state buffer from the engine.
RYX_EXPORT int RYX_SaveSelfCalibration(StruSelfCalibEngine* engine, uint8_t* calibState);
// Warps the pair at imgL / imgR into rectL / rectR.
RYX_EXPORT int RYX_RectifyPreview(StruSelfCalibEngine* engine, Ryx_rectifyParasPreview_in* params,
                                  uint8_t* dumpCtrl);
// Maps the plane at rectL back into the main camera's geometry at imgL.
// context: any non-null pointer; the last argument is not used.
RYX_EXPORT int RYX_Inv_RectifyPreview(void* context, StruSelfCalibEngine* engine,
                                      Ryx_rectifyParasPreview_in* params, uint8_t* dumpCtrl, int unused);
RYX_EXPORT int RYX_GetSelfCalibSizePreview_in();
// Writes the 2 x outWidth x outHeight distortion table (no engine needed);
// the int is not used.
RYX_EXPORT int RYX_SaveDistortionLUTPreview_in(Ryx_rectifyParasPreview_in* params, uint8_t* calibData, int unused,
                                               float* distortLUT, DualCamCalibInfo* calibInfo);
