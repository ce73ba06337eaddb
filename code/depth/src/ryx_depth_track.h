// Tracking of the published dense result onto the current frame, and the
// output filters of the caller's thread. Tracking builds a bilateral grid of
// the current main image (no blur matrices), gives each of its vertices the
// depth of the published vertex with the same key (or the nearest key), and
// slices the values back to pixels; the share of exactly matched vertices is
// the tracking score.
#pragma once

#include <cstdint>

#include "ryx_bgrid_temporally.h"
#include "ryx_export.h"
#include "ryx_image.h"

struct StruDualcamDepth;

// Tracks onto `out` (8-bit, the guide's size) and, unless skipFilter, filters
// it: at width 420 a 3x3 median and the domain-transform filter at full size
// (through `full`), else both at half size (through halfA and halfB); then,
// unless skipHist, the histogram clamp. 0; 3 for a guide without luma or
// chroma or an output without plane; 5 without share memory. Tracking
// failures are not passed on.
RYX_EXPORT int DepthTrack_process(StruMemPool* pool, TemporalSolverSlot* slot, const KImage& guide, KImage& out,
                                  KImage& halfA, KImage& halfB, KImage& full, int& frame, int& frame2, int& score,
                                  int skipFilter, int skipHist);

// One tracking: 0; 1 for a missing slot, solver or owner, or a guide whose
// width and height both differ from the output's; 3 when the tracking solver
// cannot be had; 5 when the match buffer cannot be had. score = exact matches
// in percent of the tracking grid's vertices.
RYX_EXPORT int BGrid_DepthTrack_process_block(TemporalSolverSlot* slot, StruMemPool* pool, const KImage& guide,
                                              KImage& out, int& frame, int& frame2, int& score, int sigma_s,
                                              int sigma_l, int sigma_c);

// Matches the tracking grid's vertices to the published ones and writes the
// sliced depth into `out`. 0; 1 when refused (solvers, grids or keys missing,
// fewer than 2 vertices, an output over 2048 pixels in either direction or
// not of the tracking grid's size); 5 when a buffer cannot be had. `match`
// holds one entry per tracking vertex.
RYX_EXPORT int BGrid_temporally_calulate_tracking(BilateralSolver* published, BilateralSolver* tracking, KImage& out,
                                                  int& vertices, int& exact, int& good, int32_t* match, int unused);

// Builds the solver's grid without blur matrices: 1 for a missing solver or
// grid or a failed build, else 0.
RYX_EXPORT int DepthTrack_BGrid_Init(BilateralSolver* solver, void* unused1, void* unused2, const KImage& guide,
                                     int sigma_s, int sigma_l, int sigma_c);

// Self-guided fixed-point guided filter of the depth, in place, with `work`
// as the guide's copy (their strides may differ). 0, or 3 when an image has
// no plane or the two differ in size or format.
RYX_EXPORT int DepthFilter_process(StruMemPool* pool, StruDualcamDepth* depth, const KImage& guide, KImage& img,
                                   KImage& work);

// Clamps an 8-bit image into the range of its well-populated histogram bins
// (counted on every second row). 0, or 3 without plane.
RYX_EXPORT int removeSmallRegionsByHist(KImage& img);

// hist[v] += 1 for each of the eight bytes.
RYX_EXPORT void calcHist(const uint8_t* bytes, uint32_t* hist);
