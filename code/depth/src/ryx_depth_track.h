#pragma once
#include "ryx_bgrid_temporally.h"
#include "ryx_dualcam_depth.h"
int DepthTrack_process(StruMemPool* pool, TemporalSolverSlot* slot, const KImage& guide, KImage& out, KImage& a, KImage& b, KImage& full, int& f1, int& f2, int& score, int skipFilter, int skipHist);
int DepthFilter_process(StruMemPool* pool, StruDualcamDepth* depth, const KImage& guide, KImage& out, KImage& work);
