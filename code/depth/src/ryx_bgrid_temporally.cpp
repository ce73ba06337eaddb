/*
 * Smooths depth solutions over time with two bilateral solvers, a working one and a published one.
 * The working grid is built from a guide image, then a solve fills the working solution and mixes
 * in published values found by matching sorted vertex keys. A fetch copies the working keys and
 * solution to the published solver, which makes them the history for the next solve. The calls
 * therefore run in the order create, init, process, fetch. An atomic stop flag in the holder can
 * cut the work short.
 */
#include "ryx_bgrid_temporally.h"

#include <cstring>
#include <new>

#include "ryx_mem.h"
#include "ryx_status.h"

namespace {

// Until the solver exists nothing else holds the grid, so a failed solver allocation has to delete
// it here.
BilateralSolver* NewSolver(void* pool) {
  BilateralGrid* grid = ryxAllocThroughSeam([pool] { return new (std::nothrow) BilateralGrid(pool); });
  if (!grid) return nullptr;
  BilateralSolver* solver = ryxAllocThroughSeam([grid] { return new (std::nothrow) BilateralSolver(grid); });
  if (!solver) {
    delete grid;
    return nullptr;
  }
  solver->lambda = 1.0f;
  solver->pool = static_cast<StruMemPool*>(pool);
  return solver;
}

// The slot just points at the solver; Uninit deletes solvers and slots separately.
TemporalSolverSlot* NewSlot(BilateralSolver* solver) {
  TemporalSolverSlot* slot = ryxAllocThroughSeam([] { return new (std::nothrow) TemporalSolverSlot; });
  if (slot) slot->pSolver = solver;
  return slot;
}

// Relaxed order makes the read itself atomic but orders no other memory, so the flag must not be
// used to announce other data.
inline int32_t LoadStop(const BilateralSolverTemporally* h) {
  return __atomic_load_n(&h->iDenseStop, __ATOMIC_RELAXED);
}

}  // namespace

// Both key lists must be in ascending order, because k never moves back; that makes it one pass
// over both. Published keys 10, 20, 30 against 10, 14, 16, 40 give matches 0, 0, 1, -1 and return
// 1, the number of exact hits. A key below the first published one matches index 0.
int32_t ryxMatchGridKeys(const int32_t* pk, int32_t pn, const int32_t* tk, int32_t tn, int32_t* match) {
  for (int32_t j = 0; j < tn; ++j) match[j] = -1;
  int32_t exact = 0;
  int32_t k = 0;
  for (int32_t j = 0; j < tn; ++j) {
    const int32_t key = tk[j];
    while (k < pn && pk[k] < key) ++k;
    if (k == pn) break;  // this and every later vertex stay unmatched
    int32_t found = k;
    // pk[k] is now the first key not below the wanted one, so the nearest is either it or its left
    // neighbour. A tie goes to the upper key: 15 between 10 and 20 takes 20. The differences are
    // formed in 64 bits because two int32_t keys can lie further apart than int32_t holds.
    if (pk[k] == key) {
      ++exact;
    } else if (k > 0 && static_cast<int64_t>(key) - pk[k - 1] < static_cast<int64_t>(pk[k]) - key) {
      found = k - 1;
    }
    match[j] = found;
  }
  return exact;
}

BilateralSolverTemporally::BilateralSolverTemporally(void* pool) : pPool(static_cast<StruMemPool*>(pool)) {
  initStruDtData(&sDtShareMem);
}

// Frees the shared memory alone and merely drops the slot pointers. Solvers, slots and match
// buffers are released by BGrid_temporally_filter_Uninit, and the pool must still be alive here.
BilateralSolverTemporally::~BilateralSolverTemporally() {
  __atomic_store_n(&iDenseStop, 0, __ATOMIC_RELAXED);
  pWorkSlot = nullptr;
  pPublishedSlot = nullptr;
  freeStruDtData(pPool, &sDtShareMem);
}

// Both solvers are required, and a missing one undoes everything and returns null.
BilateralSolverTemporally* BGrid_temporally_filter_Init(void* /*unused*/, void* pool) {
  BilateralSolverTemporally* h =
      ryxAllocThroughSeam([pool] { return new (std::nothrow) BilateralSolverTemporally(pool); });
  if (!h) return nullptr;
  h->pWorkSolver = NewSolver(pool);
  h->pPublishedSolver = h->pWorkSolver ? NewSolver(pool) : nullptr;
  if (!h->pWorkSolver || !h->pPublishedSolver) {
    delete h->pWorkSolver;
    delete h->pPublishedSolver;
    delete h;
    return nullptr;
  }
  // A slot that cannot be had stays null; every function then finds the
  // holder incomplete.
  h->pWorkSlot = NewSlot(h->pWorkSolver);
  h->pPublishedSlot = NewSlot(h->pPublishedSolver);
  return h;
}

// The holder goes last, since its pPool is needed to give back the match buffers and its
// destructor still uses the pool. The pool itself stays with the caller.
void BGrid_temporally_filter_Uninit(BilateralSolverTemporally* h) {
  if (!h) return;
  delete h->pWorkSolver;
  delete h->pPublishedSolver;
  delete h->pTrackSolver;
  h->pWorkSolver = h->pPublishedSolver = h->pTrackSolver = nullptr;
  ryxMemPoolFree(h->pPool, h->pTrackMatch);
  ryxMemPoolFree(h->pPool, h->pBlendMatch);
  h->pTrackMatch = h->pBlendMatch = nullptr;
  delete h->pWorkSlot;
  delete h->pPublishedSlot;
  delete h;
}

int BGrid_temporally_filter_InitSingle(void* /*unused1*/, void* /*unused2*/, BilateralSolverTemporally* h,
                                       void* /*unused3*/, const KImage& guide, int sigma_s, int sigma_l, int sigma_c,
                                       float /*unused4*/) {
  if (!h || !h->pWorkSlot || !h->pWorkSolver) return kRyxBadArgument;
  BilateralSolver* w = h->pWorkSolver;
  if (!w->grid) return kRyxFailed;
  // The address of the stop flag goes in, not its value, so a stop raised while the grid is being
  // built can be seen.
  w->grid->init_opt(guide, static_cast<unsigned>(sigma_s), static_cast<unsigned>(sigma_l),
                    static_cast<unsigned>(sigma_c), &h->iDenseStop);
  // A stop skips this step, yet the function still returns kRyxOk.
  if (!LoadStop(h)) w->bistochastize_opt(*w->grid, 6);
  return kRyxOk;
}

// Uses fixed sigmas of 16, 16 and 8 and returns kRyxOk whatever the inner call reports.
int RYX_DualCamera_DsDepth_init(BilateralSolverTemporally* h, void* /*unused*/, KImage& guide, int /*unused1*/,
                                int /*unused2*/) {
  BGrid_temporally_filter_InitSingle(nullptr, nullptr, h, nullptr, guide, 16, 16, 8, 0.0f);
  return kRyxOk;
}

int BGrid_temporally_filter_process(BilateralSolverTemporally* h, void* /*unused*/, const KImage& confidence,
                                    KImage& target, int fastBlend, int frame, int frame2) {
  if (!h || !h->pWorkSlot || !h->pWorkSolver) return kRyxBadArgument;
  BilateralSolver* w = h->pWorkSolver;
  w->iSolveFrame = frame;
  w->iSolveFrame2 = frame2;
  if (LoadStop(h)) return kRyxUnsupportedData;
  // target is both input and output. The blend further down changes the working solution alone, so
  // the image keeps the unblended result.
  w->solve_c1(target, confidence, target, &h->iDenseStop);

  if (h->pPublishedSlot && h->pPublishedSlot->pSolver && w->grid) {
    const int64_t vertices = w->grid->nVertices;
    // Sizes are in bytes, 4 for each match entry. The first request allows one entry per pixel;
    // later ones add a quarter, so 1000 vertices ask for 5000 bytes and the buffer then serves up
    // to 1250. The last clamp keeps the request above zero.
    if (!h->pBlendMatch || h->iBlendMatchSize < 4 * vertices) {
      int64_t want = h->pBlendMatch ? 5 * vertices : 4 * static_cast<int64_t>(w->grid->nPixels);
      if (want < 4 * vertices) want = 5 * vertices;
      if (want < 1) want = 1;
      if (!ryxPoolBufferGrow(h->pPool, h->pBlendMatch, h->iBlendMatchSize, want)) return kRyxNoMemory;
    }
    // The result is not examined: when the published grid is unusable, the solution simply stays
    // unblended.
    BGrid_temporally_calulate_block(h->pPublishedSlot->pSolver, w, target, fastBlend, h->pBlendMatch, 0);
  }
  // Opens the way for BGrid_temporally_filter_GetDepthEngine. A stop or a failed buffer returns
  // earlier and leaves the previous value.
  h->iSolved = 1;
  return kRyxOk;
}

int RYX_DualCamera_DsDepth_solver(BilateralSolverTemporally* h, void* /*unused*/, KImage& target,
                                  KImage& confidence, KImage& /*unusedImage*/, int frame, int fastBlend) {
  BGrid_temporally_filter_process(h, nullptr, confidence, target, fastBlend, frame, frame);
  return kRyxOk;
}

// Writes the blend into W's solution and leaves P unchanged. match needs room for one entry per
// vertex of W, which the caller must ensure because it is not checked here.
int BGrid_temporally_calulate_block(BilateralSolver* P, BilateralSolver* W, KImage& /*unusedImage*/, int fastBlend,
                                    int32_t* match, int /*unused*/) {
  if (!P || !W || !match || !P->grid || !W->grid || !P->grid->keys || !W->grid->keys) return kRyxBadArgument;
  const int32_t pn = P->grid->nVertices, wn = W->grid->nVertices;
  if (pn < 2 || pn > 97200 || wn < 2 || wn > 97200) return kRyxFailed;
  if (P->grid->keysCapacity < pn || W->grid->keysCapacity < wn || !P->solution || !W->solution ||
      P->solutionBytes / 4 < pn || W->solutionBytes / 4 < wn)
    return kRyxBadArgument;

  ryxMatchGridKeys(P->grid->keys, pn, W->grid->keys, wn, match);

  float* ws = W->solution;
  const float* ps = P->solution;
  for (int32_t j = 0; j < wn; ++j) {
    // A vertex without a published partner keeps its new value. For the others, 10 with a
    // published 20 becomes 11 when fastBlend is set and 15 when it is not.
    if (match[j] < 0) continue;
    const float pv = ps[match[j]];
    if (fastBlend)
      ws[j] = static_cast<float>(static_cast<double>(ws[j]) * 0.9 + static_cast<double>(pv) * 0.1);
    else
      ws[j] = (ws[j] + pv) * 0.5f;
  }
  return kRyxOk;
}

// Publishes the working solution and returns its slot, or null before the first completed process
// call. The data is copied, so the working solver can move on to another frame while the published
// arrays stay as they are until the next fetch.
TemporalSolverSlot* BGrid_temporally_filter_GetDepthEngine(BilateralSolverTemporally* h, int /*unused*/) {
  if (!h || !h->iSolved || !h->pWorkSlot || !h->pPublishedSlot || !h->pWorkSolver || !h->pPublishedSolver)
    return nullptr;
  BilateralSolver* W = h->pWorkSolver;
  BilateralSolver* P = h->pPublishedSolver;
  if (!W->grid || !P->grid) return nullptr;
  BilateralGrid& wg = *W->grid;
  BilateralGrid& pg = *P->grid;
  const int32_t wn = wg.nVertices;
  if (wn < 0 || !wg.keys || wg.keysCapacity < wn || !W->solution || W->solutionBytes / 4 < wn) return nullptr;

  // The published arrays are checked against the vertex count on every
  // fetch: a larger working grid makes them grow.
  // Both are had from the working solver's pool and given back to the
  // published one's.
  if (!P->solution || P->solutionBytes / 4 < wn) {
    if (!ryxPoolBufferGrow(W->pool, P->pool, P->solution, W->solutionBytes)) return nullptr;
    P->solutionBytes = W->solutionBytes;
  }
  if (!pg.keys || pg.keysCapacity < wn) {
    // Room is taken for one key per pixel where that is more than wn, so later grids with more
    // vertices seldom need another growth.
    const int32_t count = wg.nPixels > wn ? wg.nPixels : (wn > 0 ? wn : 1);
    if (!ryxPoolBufferGrow(W->pool, pg.pool, pg.keys, 4 * static_cast<int64_t>(count))) return nullptr;
    pg.keysCapacity = count;
  }

  P->iSolveFrame = W->iSolveFrame;
  P->iSolveFrame2 = W->iSolveFrame2;
  pg.nPixels = wg.nPixels;
  pg.nVertices = wn;
  pg.width = wg.width;
  pg.height = wg.height;
  if (wn > 0) {
    std::memcpy(pg.keys, wg.keys, sizeof(int32_t) * static_cast<size_t>(wn));
    std::memcpy(P->solution, W->solution, sizeof(float) * static_cast<size_t>(wn));
  }
  // Lets BGrid_GetShareMem find its way from the slot back to this holder.
  h->pPublishedSlot->pOwner = h;
  return h->pPublishedSlot;
}

StruDtData* BGrid_GetShareMem(TemporalSolverSlot* slot, int* /*unused*/) {
  if (!slot || !slot->pOwner) return nullptr;
  return &slot->pOwner->sDtShareMem;
}

// A nonzero flag stops the work, despite the name. It stays set until a call with 0, so solving
// resumes only after that. A null holder is ignored and still gives kRyxOk.
int BGrid_denseEnable(BilateralSolverTemporally* h, int flag) {
  if (h) __atomic_store_n(&h->iDenseStop, flag ? 1 : 0, __ATOMIC_RELAXED);
  return kRyxOk;
}

int denseEnable(BilateralSolverTemporally* h, int flag) {
  BGrid_denseEnable(h, flag);
  return kRyxOk;
}
