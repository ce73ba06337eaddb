// The solver object: its grids and tables, and the fixed-point chain that
// depthOptimizeFix runs on them.
#include "hfbs_internal.h"

#include "ryx_log.h"

using namespace ryxhfbs;

namespace {

constexpr int kMaxWidth = 1919;
constexpr int kMaxHeight = 1080;
constexpr int kChainBistIters = 8;
constexpr int16_t kUnitN = 1024;

// Takes the pointer by reference so the member itself becomes null. Deleting a null grid does
// nothing, which lets the destructor run over members whose allocation failed.
template <typename T>
void Delete(T*& p) {
  delete p;
  p = nullptr;
}

// Failure comes back as null instead of an exception. That covers the Array3D object; whether its
// cell buffer exists is tested later through mpData.
template <typename T>
Array3D<T>* NewGrid(int W, int H, int D) {
  if (ryxTestAllocShouldFail()) return nullptr;
  return new (std::nothrow) Array3D<T>(W, H, D);
}

// A null pointer means the caller offers no way to cancel.
bool Stopped(const int* stop) { return stop && *stop; }

// A stop returns 0, the same value as a completed pass, so the caller has to look at its own flag
// to learn that out was not filled.
int StopResult() {
  ryxLogE("KUZO_Dualcam_depth_preview depthOptimizeFix stop");
  return 0;
}

}  // namespace

// ---- HFBS -----------------------------------------------------------------------

HFBS::HFBS(const ImageDim& dim, int sigmaX, int sigmaY, int sigmaR) {
  // The constructor has no return value to report failure with, so a size outside the limits ends
  // it before any allocation. depthOptimizeFix tests the solver pointers and its grids before
  // using them.
  if (dim.width < 1 || dim.width > kMaxWidth || dim.height < 1 || dim.height > kMaxHeight) return;
  // One sigma out of range replaces all three: (12, 200, 8) becomes (12, 12, 8). The cap of 128
  // also keeps the fixed-point splat sums inside int32_t, since 128 * 128 * 255 * 255 is
  // 1065369600.
  const auto inRange = [](int s) { return s >= 1 && s <= 128; };
  if (!inRange(sigmaX) || !inRange(sigmaY) || !inRange(sigmaR)) {
    sigmaX = 12;
    sigmaY = 12;
    sigmaR = 8;
  }
  mImageDim = dim;
  HFBSGridParams& p = mGridParams;
  p.sigmaX = static_cast<float>(sigmaX);
  p.sigmaY = static_cast<float>(sigmaY);
  p.sigmaR = static_cast<float>(sigmaR);
  // Rounding up gives a partly covered last cell its place: a 1280 x 720 image with sigmas 12, 12
  // and 8 makes a grid of 107 x 60 x 32.
  p.gridD = static_cast<int>(std::ceil(255.0 / sigmaR));
  p.gridW = static_cast<int>(std::ceil(static_cast<float>(dim.width) / p.sigmaX));
  p.gridH = static_cast<int>(std::ceil(static_cast<float>(dim.height) / p.sigmaY));
  const int W = p.gridW, H = p.gridH, D = p.gridD;

  mpSolverImpl = ryxTestAllocShouldFail() ? nullptr : new (std::nothrow) HFBSSolverImpl;
  if (HFBSSolverImpl* s = mpSolverImpl) {
    // The list holds the addresses of the members, so the loop assigns the pointers in the struct
    // itself. A grid that cannot be had stays null and construction goes on.
    for (Array3D<float>** g : {&s->pSplatSum, &s->pSplatConf, &s->pArray3Db, &s->pBlurConf, &s->pBlurWork,
                               &s->pBistN, &s->pZ, &s->pMomentum})
      *g = NewGrid<float>(W, H, D);
    s->pZByte = NewGrid<uint8_t>(W, H, D);
    // The two extra z cells hold the repeated ends of a line, the layout that the edge sweeps work
    // on.
    for (Array3D<float>** g : {&s->pEdgeN[0], &s->pEdgeN[1], &s->pEdgeZ[0], &s->pEdgeZ[1]})
      *g = NewGrid<float>(W, H, D + 2);
    s->pColTable = ryxTestAllocShouldFail() ? nullptr : new (std::nothrow) uint16_t[dim.width];
    if (s->pColTable) {
      s->colCount = dim.width;
      // Cutting off the fraction gives the cell column: with sigma 12, x = 35 gives 2. The clamp
      // to W - 1 keeps a product that rounds up from naming a column past the grid.
      const float inv = 1.0f / p.sigmaX;
      for (int x = 0; x < dim.width; ++x)
        s->pColTable[x] = static_cast<uint16_t>(std::min(static_cast<int>(static_cast<float>(x) * inv), W - 1));
    }
    s->pIntensityTable = ryxTestAllocShouldFail() ? nullptr : new (std::nothrow) uint8_t[256];
    if (s->pIntensityTable) {
      // Sigmas that divide 255 put 255 one past the last cell: it joins the last.
      const float inv = 1.0f / p.sigmaR;
      for (int v = 0; v < 256; ++v)
        s->pIntensityTable[v] = static_cast<uint8_t>(std::min(static_cast<int>(static_cast<float>(v) * inv), D - 1));
    }
  }
  mpSolverImplFix = ryxTestAllocShouldFail() ? nullptr : new (std::nothrow) HFBSSolverImplFix;
  if (HFBSSolverImplFix* f = mpSolverImplFix) {
    // pBlurB is a pair because the sweeps refuse to work in place and need a second grid to
    // alternate with.
    for (Array3D<int32_t>** g : {&f->pSplatSum, &f->pInvDiagA, &f->pArray3Db, &f->pConf, &f->pMomentum,
                                 &f->pBlurB[0], &f->pBlurB[1], &f->pBlurConf, &f->pZInt[0], &f->pZInt[1],
                                 &f->pNInt[0], &f->pNInt[1]})
      *g = NewGrid<int32_t>(W, H, D);
    f->pN[0] = NewGrid<int16_t>(W, H, D);
    f->pN[1] = NewGrid<int16_t>(W, H, D);
    f->pZ[0] = NewGrid<uint8_t>(W, H, D);
    f->pZ[1] = NewGrid<uint8_t>(W, H, D);
  }
  p.solverIters = 50;
  p.sweepDecay = 0.5f;
}

// The grids and tables go before the struct that holds their pointers; after that struct is
// deleted they could no longer be reached.
HFBS::~HFBS() {
  if (HFBSSolverImpl* s = mpSolverImpl) {
    for (Array3D<float>** g : {&s->pSplatSum, &s->pSplatConf, &s->pArray3Db, &s->pBlurConf, &s->pBlurWork,
                               &s->pBistN, &s->pZ, &s->pMomentum, &s->pEdgeN[0], &s->pEdgeN[1], &s->pEdgeZ[0],
                               &s->pEdgeZ[1]})
      Delete(*g);
    Delete(s->pZByte);
    delete[] s->pColTable;
    delete[] s->pIntensityTable;
    delete s;
    mpSolverImpl = nullptr;
  }
  if (HFBSSolverImplFix* f = mpSolverImplFix) {
    for (Array3D<int32_t>** g : {&f->pSplatSum, &f->pInvDiagA, &f->pArray3Db, &f->pConf, &f->pMomentum,
                                 &f->pBlurB[0], &f->pBlurB[1], &f->pBlurConf, &f->pZInt[0], &f->pZInt[1],
                                 &f->pNInt[0], &f->pNInt[1]})
      Delete(*g);
    Delete(f->pN[0]);
    Delete(f->pN[1]);
    Delete(f->pZ[0]);
    Delete(f->pZ[1]);
    delete f;
    mpSolverImplFix = nullptr;
  }
}

// This entry runs the fixed-point chain too. The float solver object must still exist, because the
// column and intensity tables live in it.
int HFBS::depthOptimize(KImage* out, KImage* guide, KImage* target, KImage* confidence, int* stop) {
  return depthOptimizeFix(out, guide, target, confidence, stop);
}

// Clears and splats, balances pN, derives pInvDiagA, blurs confidence and B along x, y and z,
// makes a first estimate in pZ[0], solves and slices it into out. The order matters because grids
// are reused: pConf holds splatted confidence until the y sweep overwrites it with a half-blurred
// result. Returns 1 when a check or stage refuses.
int HFBS::depthOptimizeFix(KImage* out, KImage* guide, KImage* target, KImage* confidence, int* stop) {
  if (Stopped(stop)) return StopResult();
  if (!mpSolverImpl) {
    ryxLogE("KDCDP depthOptimizeFix mpSolverImpl NULL");
    return 1;
  }
  if (!mpSolverImplFix) {
    ryxLogE("KDCDP depthOptimizeFix mpSolverImplFix NULL");
    return 1;
  }
  HFBSGridParams& p = mGridParams;
  for (const KImage* im : {out, guide, target, confidence})
    if (!Gray(im)) return 1;
  if (guide->width < p.gridW || guide->height < p.gridH) return 1;
  if (!GraySet({guide, out, target, confidence})) return 1;
  // The grids and the column table were sized for mImageDim, so an image of another size needs
  // another HFBS object.
  if (guide->width != mImageDim.width || guide->height != mImageDim.height) {
    ryxLogE("KDCDP mImageDim.width != pSrcImage->width || mImageDim.height != pSrcImage->height");
    return 1;
  }
  const HFBSSolverImpl& s = *mpSolverImpl;
  const HFBSSolverImplFix& f = *mpSolverImplFix;
  Dims d;
  if (!DimsOf(p, &d) || !s.pColTable || s.colCount < mImageDim.width || !s.pIntensityTable) return 1;
  // Exact sizes matter because the fill of pN[0] further down writes d.cells entries straight
  // through mpData, with no check of its own.
  bool gridsOk = true;
  for (const Array3D<int32_t>* g : {f.pSplatSum, f.pInvDiagA, f.pArray3Db, f.pConf, f.pMomentum, f.pBlurB[0],
                                    f.pBlurB[1], f.pBlurConf, f.pZInt[0], f.pZInt[1], f.pNInt[0], f.pNInt[1]})
    gridsOk = gridsOk && g && g->mpData && g->mSize == d.cells;
  for (const Array3D<int16_t>* g : {f.pN[0], f.pN[1]}) gridsOk = gridsOk && g && g->mpData && g->mSize == d.cells;
  for (const Array3D<uint8_t>* g : {f.pZ[0], f.pZ[1]}) gridsOk = gridsOk && g && g->mpData && g->mSize == d.cells;
  if (!gridsOk) return 1;

  // The checks above make every member accept its grids; should one refuse
  // all the same, the pass ends instead of slicing stale estimates.
  if (fillGrid_fix(f.pSplatSum, 0, p) || fillGrid_fix(f.pInvDiagA, 0, p) || fillGrid_fix(f.pArray3Db, 0, p) ||
      fillGrid_fix(f.pConf, 0, p))
    return 1;

  if (Stopped(stop)) return StopResult();
  if (splatBAndC_BistSetup_fix(guide, target, confidence, f.pSplatSum, f.pInvDiagA, f.pArray3Db, f.pConf,
                               s.pColTable, s.colCount, s.pIntensityTable, p) != 0)
    return 1;

  // p refers to mGridParams, so this replaces whatever count was set there and remains after the
  // call.
  p.bistIters = kChainBistIters;
  std::fill(f.pN[0]->mpData, f.pN[0]->mpData + d.cells, kUnitN);

  if (Stopped(stop)) return StopResult();
  if (bistochastasize_fix_it_neon(f.pN[0], f.pN[1], f.pSplatSum, p) ||
      calcInvDiagA_fix(f.pSplatSum, f.pN[0], f.pInvDiagA, p))
    return 1;

  // Blurred confidence ends in pBlurConf, blurred B in pBlurB[0]; B itself
  // stays for the solver.
  if (laplaceSweepX_fix(f.pConf, f.pBlurConf, p) || laplaceSweepY_fix(f.pBlurConf, f.pConf, p) ||
      laplaceSweepZ_fix(f.pConf, f.pBlurConf, p) || laplaceSweepX_fix(f.pArray3Db, f.pBlurB[0], p) ||
      laplaceSweepY_fix(f.pBlurB[0], f.pBlurB[1], p) || laplaceSweepZ_fix(f.pBlurB[1], f.pBlurB[0], p) ||
      initZLaplacianBlur_fix(f.pBlurB[0], f.pBlurConf, f.pZ[0], p) || fillGrid_fix(f.pMomentum, 0, p))
    return 1;

  // Last point at which a stop is noticed. The solver is not handed the flag, so from here the
  // pass runs until it finishes or a stage refuses.
  if (Stopped(stop)) return StopResult();
  if (SolveHFBS_fix_it2_neon(f.pZ[0], f.pZ[1], f.pMomentum, f.pN[0], f.pArray3Db, f.pInvDiagA, p) ||
      Array3D_depth_scale_fix(f.pZ[0], p) ||
      sliceSolution_fix(f.pZ[0], guide, out, s.pColTable, s.colCount, s.pIntensityTable, p))
    return 1;
  return 0;
}

// Fills the null slots and keeps existing ones, so after a failed allocation the next call tries
// just the missing ones. Kept slots also keep their image size: a guide of a new size is refused
// until the caller replaces them. All three must exist, although slot 0 alone does the solving.
int RYX_DualCamera_DsDepth_slots(HFBS* slots[3], KImage& guide, KImage& target, KImage& out, KImage& confidence,
                                 int, int, int, int* stop) {
  if (!slots) return 1;
  if (!guide.data[0] || !target.data[0] || !out.data[0] || !confidence.data[0]) return 1;
  static const int kSigmas[3][3] = {{12, 12, 8}, {16, 16, 8}, {20, 20, 8}};
  const ImageDim dim{guide.width, guide.height};
  bool made = true;
  for (int i = 0; i < 3; ++i) {
    if (!slots[i] && !ryxTestAllocShouldFail())
      slots[i] = new (std::nothrow) HFBS(dim, kSigmas[i][0], kSigmas[i][1], kSigmas[i][2]);
    made = made && slots[i];
  }
  if (!made) return 1;
  // Set on every call, in place of the 50 from the constructor.
  slots[0]->mGridParams.solverIters = 20;
  return slots[0]->depthOptimize(&out, &guide, &target, &confidence, stop);
}
