// Temporal bilateral-grid solver of the dense pass: the worker solves into
// the working solver and blends each vertex with the published result of the
// same (or nearest) key; processing publishes the working result by copying
// it into the published solver while the worker is idle.
#pragma once

#include <cstdint>

#include "ryx_bilateral_solver.h"
#include "ryx_dt_share.h"
#include "ryx_export.h"
#include "ryx_image.h"

struct BilateralSolverTemporally;

struct TemporalSolverSlot {
  BilateralSolver* pSolver = nullptr;
  BilateralSolverTemporally* pOwner = nullptr;  // set on the published slot by the first fetch
};

struct RYX_EXPORT BilateralSolverTemporally {
  TemporalSolverSlot* pWorkSlot = nullptr;
  TemporalSolverSlot* pPublishedSlot = nullptr;
  BilateralSolver* pTrackSolver = nullptr;  // created by the first tracking
  BilateralSolver* pWorkSolver = nullptr;
  BilateralSolver* pPublishedSolver = nullptr;
  // Non-zero: a running solve stops at its next check and dense passes do
  // nothing. Read and written only atomically: another thread may set it.
  int32_t iDenseStop = 0;
  int32_t iSolved = 0;  // 1 after the first dense pass that solved
  int32_t iTrackMatchSize = 0;  // bytes
  int32_t* pTrackMatch = nullptr;
  int32_t iBlendMatchSize = 0;  // bytes
  int32_t* pBlendMatch = nullptr;
  StruDtData sDtShareMem{};  // the domain-transform filter's work images
  StruMemPool* pPool = nullptr;

  explicit BilateralSolverTemporally(void* pool);
  ~BilateralSolverTemporally();
  BilateralSolverTemporally(const BilateralSolverTemporally&) = delete;
  BilateralSolverTemporally& operator=(const BilateralSolverTemporally&) = delete;
};

// A holder with both solvers (each over its own grid, lambda 1.0) and both
// slots, or null when a solver or grid cannot be had.
RYX_EXPORT BilateralSolverTemporally* BGrid_temporally_filter_Init(void* unused, void* pool);
RYX_EXPORT void BGrid_temporally_filter_Uninit(BilateralSolverTemporally* holder);

// Rebuilds the working grid from the guide and bistochastises it: 3 for a
// holder without working slot or solver, 1 when the solver has no grid, else 0.
RYX_EXPORT int BGrid_temporally_filter_InitSingle(void* unused1, void* unused2, BilateralSolverTemporally* holder,
                                                  void* unused3, const KImage& guide, int sigma_s, int sigma_l,
                                                  int sigma_c, float unused4);
RYX_EXPORT int RYX_DualCamera_DsDepth_init(BilateralSolverTemporally* holder, void* unused, KImage& guide,
                                           int unused1, int unused2);

// Solves and blends: 0, 2 (dense pass stopped), 3 (holder incomplete) or 5.
RYX_EXPORT int BGrid_temporally_filter_process(BilateralSolverTemporally* holder, void* unused,
                                               const KImage& confidence, KImage& target, int fastBlend, int frame,
                                               int frame2);
RYX_EXPORT int RYX_DualCamera_DsDepth_solver(BilateralSolverTemporally* holder, void* unused, KImage& target,
                                             KImage& confidence, KImage& unusedImage, int frame, int fastBlend);

// Blends every working vertex with the published vertex of the matching key:
// 0, 1 (a vertex count outside 2..97200) or 3 (a part missing). `match`
// must hold one entry per working vertex.
RYX_EXPORT int BGrid_temporally_calulate_block(BilateralSolver* published, BilateralSolver* working,
                                               KImage& unusedImage, int fastBlend, int32_t* match, int unused);

// Gives each of the tn ascending keys `tk` the index of the same key among the
// pn ascending keys `pk`, else of the nearer neighbour (the upper one on a
// tie); keys above the last of `pk` get -1. Returns the exact matches.
int32_t ryxMatchGridKeys(const int32_t* pk, int32_t pn, const int32_t* tk, int32_t tn, int32_t* match);

// Publishes the newest working result; null before the first solved pass.
RYX_EXPORT TemporalSolverSlot* BGrid_temporally_filter_GetDepthEngine(BilateralSolverTemporally* holder,
                                                                      int unused);
RYX_EXPORT StruDtData* BGrid_GetShareMem(TemporalSolverSlot* slot, int* unused);

RYX_EXPORT int BGrid_denseEnable(BilateralSolverTemporally* holder, int flag);
RYX_EXPORT int denseEnable(BilateralSolverTemporally* holder, int flag);
