// Hierarchical fast bilateral solver: smooths an 8-bit sparse depth on a
// regular three-dimensional grid (cell column, cell row, guide intensity).
// The live chain works in integers (Q10 normalisation, byte estimates); the
// float and edge-grid members are kept beside it for callers that want them.
// The preview does not use this solver: only an outside caller of
// RYX_DualCamera_DsDepth runs it.
//
// Grid layout: element (x, y, z) lies at z + dimZ * (x + dimX * y). An edge
// grid has dimZ = gridD + 2 and repeats the first and last z cell at both
// ends, so z neighbours can be read without clamping.
//
// Free functions return 0 when done and 1 for a null grid or image or for
// arguments that do not fit together (a grid smaller than the parameters
// ask for, a table entry outside the grid); nothing is written then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "ryx_export.h"
#include "ryx_image.h"
#include "ryx_mem.h"
#include "ryx_simd.h"

struct ImageDim {
  int32_t width;
  int32_t height;
};

struct HFBSGridParams {
  float sigmaX = 8.0f;  // cell width in pixels
  float sigmaY = 8.0f;  // cell height in pixels
  float sigmaR = 4.0f;  // intensity cell size
  float lambda = 8.0f;
  float stepSize = 1.0f;
  float momentum = 0.9f;
  int32_t bistIters = 20;
  int32_t solverIters = 140;
  float sweepDecay = 0.9f;
  int32_t gridW = 1;
  int32_t gridH = 1;
  int32_t gridD = 1;
};

// A zero-filled three-dimensional array. One element or none gets no
// storage; a failed allocation leaves mpData null as well.
template <typename T>
class Array3D {
 public:
  T* mpData = nullptr;
  int32_t mSize = 0;
  int32_t mDimX = 0;
  int32_t mDimY = 0;
  int32_t mDimZ = 0;

  Array3D(int dimX, int dimY, int dimZ) {
    if (dimX < 0 || dimY < 0 || dimZ < 0) return;
    const int64_t n = static_cast<int64_t>(dimX) * dimY * dimZ;
    if (n > INT32_MAX) return;
    mDimX = dimX;
    mDimY = dimY;
    mDimZ = dimZ;
    mSize = static_cast<int32_t>(n);
    if (n > 1 && !ryxTestAllocShouldFail()) mpData = new (std::nothrow) T[static_cast<size_t>(n)]();
  }
  ~Array3D() { delete[] mpData; }
  Array3D(const Array3D&) = delete;
  Array3D& operator=(const Array3D&) = delete;

  int32_t index(int x, int y, int z) const { return z + mDimZ * (x + mDimX * y); }
  T& at(int x, int y, int z) { return mpData[index(x, y, z)]; }
  const T& at(int x, int y, int z) const { return mpData[index(x, y, z)]; }
};

// Float state. The tables map a column to its cell column (16-bit entries,
// so wide images cannot wrap) and an intensity to its cell, both clamped to
// the grid.
struct HFBSSolverImpl {
  Array3D<float>* pSplatSum = nullptr;     // C
  Array3D<float>* pSplatConf = nullptr;    // Cw, later the inverse diagonal
  Array3D<float>* pArray3Db = nullptr;     // B
  Array3D<float>* pBlurConf = nullptr;     // D
  Array3D<float>* pBlurWork = nullptr;
  Array3D<float>* pBistN = nullptr;        // n
  Array3D<float>* pZ = nullptr;
  Array3D<float>* pMomentum = nullptr;
  Array3D<uint8_t>* pZByte = nullptr;
  Array3D<float>* pEdgeN[2] = {nullptr, nullptr};
  Array3D<float>* pEdgeZ[2] = {nullptr, nullptr};
  uint16_t* pColTable = nullptr;
  int32_t colCount = 0;
  uint8_t* pIntensityTable = nullptr;  // 256 entries
};

// Fixed-point state, all grids of gridW * gridH * gridD cells.
struct HFBSSolverImplFix {
  Array3D<int32_t>* pSplatSum = nullptr;   // C, 1024 per pixel
  Array3D<int32_t>* pInvDiagA = nullptr;   // Cw = 4 * confidence, later 2^27 / diagonal
  Array3D<int32_t>* pArray3Db = nullptr;   // B = confidence * target
  Array3D<int32_t>* pConf = nullptr;       // D, the copy of Cw that is blurred
  Array3D<int32_t>* pMomentum = nullptr;   // M
  Array3D<int32_t>* pBlurB[2] = {nullptr, nullptr};
  Array3D<int32_t>* pBlurConf = nullptr;
  Array3D<int32_t>* pZInt[2] = {nullptr, nullptr};
  Array3D<int32_t>* pNInt[2] = {nullptr, nullptr};
  Array3D<int16_t>* pN[2] = {nullptr, nullptr};  // Q10 normalisation
  Array3D<uint8_t>* pZ[2] = {nullptr, nullptr};  // byte estimates
};

class RYX_EXPORT HFBS {
 public:
  // Width 1..1919 and height 1..1080, else the defaults stay and no state is
  // made. Sigmas outside 1..128 make all three 12, 12, 8.
  HFBS(const ImageDim& dim, int sigmaX, int sigmaY, int sigmaR);
  ~HFBS();
  HFBS(const HFBS&) = delete;
  HFBS& operator=(const HFBS&) = delete;

  // = depthOptimizeFix.
  int depthOptimize(KImage* out, KImage* guide, KImage* target, KImage* confidence, int* stop);
  // 0 (also when stopped, out then untouched), or 1 for missing state,
  // images that are not 8-bit, differ in size or from mImageDim, and for
  // missing or mismatched grids.
  int depthOptimizeFix(KImage* out, KImage* guide, KImage* target, KImage* confidence, int* stop);

  HFBSSolverImpl* mpSolverImpl = nullptr;
  HFBSSolverImplFix* mpSolverImplFix = nullptr;
  ImageDim mImageDim{360, 270};
  HFBSGridParams mGridParams;
};

// The whole exported dense pass on the depth object's three solver slots:
// creates missing slots at the guide's size with (12,12,8), (16,16,8) and
// (20,20,8), runs the first with 20 iterations and returns its status; 1 for
// a null slot array, an image without a plane or a slot that cannot be made.
// The three int arguments are not read.
RYX_EXPORT int RYX_DualCamera_DsDepth_slots(HFBS* slots[3], KImage& guide, KImage& target, KImage& out,
                                            KImage& confidence, int, int, int, int* stop);
// The same on the three slots of a depth object (StruDualcamDepth), which
// owns the solvers afterwards; 1 for a null depth object.
RYX_EXPORT int RYX_DualCamera_DsDepth(void* depthObject, void*, void*, KImage& guide, KImage& target, KImage& out,
                                      KImage& confidence, int, int, int, int* stop);

// ---- grid copies and fills ----------------------------------------------

// Copies n floats; 1 when n is negative or beyond either grid.
RYX_EXPORT int copyVariable3d(const Array3D<float>* src, Array3D<float>* dst, int n);
// Sets gridW * gridH * gridD elements (Ex: the grid's own count).
RYX_EXPORT int fillGrid(Array3D<float>* grid, float value, HFBSGridParams p);
RYX_EXPORT int fillGridEx(Array3D<float>* grid, float value);
// Byte fill (memset with the low byte of `byteValue`) of gridW*gridH*gridD.
RYX_EXPORT int fillGrid_fix(Array3D<int32_t>* grid, int byteValue, HFBSGridParams p);
RYX_EXPORT int fillGrid_fix_short(Array3D<int16_t>* grid, int byteValue, HFBSGridParams p);
// Edge grid interior to plain grid (Ex: dimensions from the grids).
RYX_EXPORT int copyFromEdgeArrayGrid(const Array3D<float>* edge, Array3D<float>* plain, HFBSGridParams p);
RYX_EXPORT int copyFromEdgeArrayGridEx(const Array3D<float>* edge, Array3D<float>* plain);
// Plain grid into an edge grid, repeating the first and last z cell.
RYX_EXPORT int copyToEdgeArrayGrid(const Array3D<float>* plain, Array3D<float>* edge, HFBSGridParams p);

// ---- splat ----------------------------------------------------------------
// Images are 8-bit and of one size; the cell of pixel (x, y) is
// intensity(guide) + gridD * (column(x) + gridW * (y / sigmaY)).

// Float: w = confidence / 255; C += 1, Cw += w, B += w * target.
RYX_EXPORT int splatBAndC_BistSetup(const KImage* guide, const KImage* target, const KImage* confidence,
                                    Array3D<float>* C, Array3D<float>* Cw, Array3D<float>* B,
                                    const uint16_t* colTable, int colCount, const uint8_t* intensityTable,
                                    HFBSGridParams p);
// The same with the cell column counted along the row, one step every
// sigmaX columns, instead of the column table.
RYX_EXPORT int splatBAndC_BistSetupEx(const KImage* guide, const KImage* target, const KImage* confidence,
                                      Array3D<float>* C, Array3D<float>* Cw, Array3D<float>* B,
                                      const uint8_t* intensityTable, HFBSGridParams p);
// Fixed point: Cw += 4 * confidence, B += confidence * target, C += 1024,
// three log lines per pixel, then D = Cw. A missing image or grid logs its
// failure and returns 3.
RYX_EXPORT int splatBAndC_BistSetup_fix(const KImage* guide, const KImage* target, const KImage* confidence,
                                        Array3D<int32_t>* C, Array3D<int32_t>* Cw, Array3D<int32_t>* B,
                                        Array3D<int32_t>* D, const uint16_t* colTable, int colCount,
                                        const uint8_t* intensityTable, HFBSGridParams p);

// ---- bistochastisation ------------------------------------------------------
// s = n(x-1) + n(x+1) + n(y-1) + n(y+1) + n(z-1) + n(z+1) + 2 n, neighbours
// clamped to the grid (on edge grids z reads the repeated cells).

// Float pass: n' = sqrt(n (C + 1e-5) / (s + 1e-5)).
RYX_EXPORT int bistochastasize(const Array3D<float>* n, Array3D<float>* nOut, const Array3D<float>* C,
                               HFBSGridParams p);
// Integer pass in double: n' = (int) sqrt((C + 1) n 1024 / (s + 1)).
RYX_EXPORT int bistochastasize_fix(const Array3D<int32_t>* n, Array3D<int32_t>* nOut, const Array3D<int32_t>* C,
                                   HFBSGridParams p);
// bistIters passes on 16-bit n with t = s ? n * 1024 / s : 0 and
// n' = min((int) sqrt(t + t C), 32767), n0 and n1 alternating; the result
// ends in n0 (an odd count copies it back).
RYX_EXPORT int bistochastasize_fix_it(Array3D<int16_t>* n0, Array3D<int16_t>* n1, const Array3D<int32_t>* C,
                                      HFBSGridParams p);
// The same, eight cells per vector step where available; equal bit for bit.
RYX_EXPORT int bistochastasize_fix_it_neon(Array3D<int16_t>* n0, Array3D<int16_t>* n1, const Array3D<int32_t>* C,
                                           HFBSGridParams p);
// Float passes on edge grids with the vector reciprocal and square-root
// estimates: n' = r * rsqrte(r), r = n (C + 1e-5) recpe(s + 1e-5), 0 for
// r <= 0; the output's repeated cells are refreshed. C is a plain grid.
RYX_EXPORT int bistochastasizeOptimize(const Array3D<float>* nEdge, Array3D<float>* nOutEdge,
                                       const Array3D<float>* C, HFBSGridParams p);
// Dimensions from C (the edge grids have C's dimZ + 2).
RYX_EXPORT int bistochastasizeOptimizeEx(const Array3D<float>* nEdge, Array3D<float>* nOutEdge,
                                         const Array3D<float>* C);
// bistIters Ex passes, alternating; the result ends in n0Edge.
RYX_EXPORT int bistochastasizeOptimizeExIt(Array3D<float>* n0Edge, Array3D<float>* n1Edge, const Array3D<float>* C,
                                           HFBSGridParams p);
// As ExIt with one Newton-Raphson step on each estimate.
RYX_EXPORT int bistochastasizeOptimizeExItEx2(Array3D<float>* n0Edge, Array3D<float>* n1Edge,
                                              const Array3D<float>* C, HFBSGridParams p);

// ---- inverse diagonal -------------------------------------------------------

// Float, in place on Cw: f = lambda (C - 2 n^2) + Cw; 999.99994 when
// f < 0.001, else 1 / f.
RYX_EXPORT int calcInvDiagA(const Array3D<float>* C, const Array3D<float>* n, Array3D<float>* Cw, HFBSGridParams p);
// Fixed point, in place on Cw: e = (int) fma(lambda, C - 2 n n / 1024, Cw)
// in single precision; Cw = 2^27 / max(e, 131).
RYX_EXPORT int calcInvDiagA_fix(const Array3D<int32_t>* C, const Array3D<int16_t>* n, Array3D<int32_t>* Cw,
                                HFBSGridParams p);
RYX_EXPORT int calcInvDiagA_fix_neon(const Array3D<int32_t>* C, const Array3D<int16_t>* n, Array3D<int32_t>* Cw,
                                     HFBSGridParams p);

// ---- solver -----------------------------------------------------------------
// Sigma = the six clamped neighbours' n * Z.

// Float momentum step: g = Z - invDiag (B + lambda n Sigma);
// D = momentum D + g; Z' = Z - stepSize D.
RYX_EXPORT int SolveHFBS(const Array3D<float>* Z, Array3D<float>* ZOut, Array3D<float>* D, const Array3D<float>* n,
                         const Array3D<float>* B, const Array3D<float>* invDiag, HFBSGridParams p);
// Fixed point: A = 128 Z + (7 M >> 3) - ((invDiag (n (Sigma >> 10) + B / 8)) >> 17)
// in 64 bits; M = A, Z' = Z - ((A + 64) >> 7), both stored saturated to
// 32 bits (integer Z, not clamped).
RYX_EXPORT int SolveHFBS_fix(const Array3D<int32_t>* Z, Array3D<int32_t>* ZOut, Array3D<int32_t>* M,
                             const Array3D<int16_t>* n, const Array3D<int32_t>* B, const Array3D<int32_t>* invDiag,
                             HFBSGridParams p);
// solverIters such steps, Z0 and Z1 alternating; the result ends in Z0.
RYX_EXPORT int SolveHFBS_fix_it(Array3D<int32_t>* Z0, Array3D<int32_t>* Z1, Array3D<int32_t>* M,
                                const Array3D<int16_t>* n, const Array3D<int32_t>* B,
                                const Array3D<int32_t>* invDiag, HFBSGridParams p);
// The same on byte Z with Z' clamped to 0..255.
RYX_EXPORT int SolveHFBS_fix_it2(Array3D<uint8_t>* Z0, Array3D<uint8_t>* Z1, Array3D<int32_t>* M,
                                 const Array3D<int16_t>* n, const Array3D<int32_t>* B,
                                 const Array3D<int32_t>* invDiag, HFBSGridParams p);
// Vector form of SolveHFBS_fix_it2, equal bit for bit.
RYX_EXPORT int SolveHFBS_fix_it2_neon(Array3D<uint8_t>* Z0, Array3D<uint8_t>* Z1, Array3D<int32_t>* M,
                                      const Array3D<int16_t>* n, const Array3D<int32_t>* B,
                                      const Array3D<int32_t>* invDiag, HFBSGridParams p);
// The float step on edge grids Z and n (D, B and invDiag plain); the
// output's repeated cells are refreshed. Equal to SolveHFBS on the interior.
RYX_EXPORT int solveHfbsEdgeFill(const Array3D<float>* ZEdge, Array3D<float>* ZOutEdge, Array3D<float>* D,
                                 const Array3D<float>* nEdge, const Array3D<float>* B,
                                 const Array3D<float>* invDiag, HFBSGridParams p);
// solverIters steps, alternating; the result ends in Z0Edge.
RYX_EXPORT int solveHfbsEdgeFillIt(Array3D<float>* Z0Edge, Array3D<float>* Z1Edge, Array3D<float>* D,
                                   const Array3D<float>* nEdge, const Array3D<float>* B,
                                   const Array3D<float>* invDiag, HFBSGridParams p);
// As It with the dimensions taken from B.
RYX_EXPORT int solveHfbsEdgeFillItEx(Array3D<float>* Z0Edge, Array3D<float>* Z1Edge, Array3D<float>* D,
                                     const Array3D<float>* nEdge, const Array3D<float>* B,
                                     const Array3D<float>* invDiag, HFBSGridParams p);

// ---- start estimate ---------------------------------------------------------

// Float: Z = B / (C + 1e-7).
RYX_EXPORT int initZLaplacianBlur(const Array3D<float>* B, const Array3D<float>* C, Array3D<float>* Z,
                                  HFBSGridParams p);
// The same into an edge grid.
RYX_EXPORT int initZLaplacianBlurEx2_edge(const Array3D<float>* B, const Array3D<float>* C, Array3D<float>* ZEdge,
                                          HFBSGridParams p);
// Z = D ? B / D : B (integer division), stored as a byte saturated to 0..255.
RYX_EXPORT int initZLaplacianBlur_fix(const Array3D<int32_t>* B, const Array3D<int32_t>* D, Array3D<uint8_t>* Z,
                                      HFBSGridParams p);

// ---- exponential sweeps -----------------------------------------------------
// Along each line p0..pN-1 of the axis, decay = sweepDecay: forward
// f0 = p0, fk = fma(decay, fk-1, pk), qk = fk; backward g = pN-1, then for
// k = N-2..0: qk = g decay + qk, g = g decay + pk. Integer forms truncate
// every stored q (saturating). Input and output must differ.

RYX_EXPORT int laplaceSweepX(const Array3D<float>* in, Array3D<float>* out, HFBSGridParams p);
RYX_EXPORT int laplaceSweepY(const Array3D<float>* in, Array3D<float>* out, HFBSGridParams p);
RYX_EXPORT int laplaceSweepZ(const Array3D<float>* in, Array3D<float>* out, HFBSGridParams p);
// Edge-grid forms; the Z sweep runs over the interior and refreshes the
// repeated cells.
RYX_EXPORT int laplaceSweepXEx3(const Array3D<float>* inEdge, Array3D<float>* outEdge, HFBSGridParams p);
RYX_EXPORT int laplaceSweepYEx2(const Array3D<float>* inEdge, Array3D<float>* outEdge, HFBSGridParams p);
RYX_EXPORT int laplaceSweepZEx2(const Array3D<float>* inEdge, Array3D<float>* outEdge, HFBSGridParams p);
RYX_EXPORT int laplaceSweepX_fix(const Array3D<int32_t>* in, Array3D<int32_t>* out, HFBSGridParams p);
RYX_EXPORT int laplaceSweepY_fix(const Array3D<int32_t>* in, Array3D<int32_t>* out, HFBSGridParams p);
RYX_EXPORT int laplaceSweepZ_fix(const Array3D<int32_t>* in, Array3D<int32_t>* out, HFBSGridParams p);

// ---- conversion and slice -----------------------------------------------------

// Clamp to 0..255 and truncate (NaN gives 0).
RYX_EXPORT int convertArray3DFloatToUchar(const Array3D<float>* in, Array3D<uint8_t>* out, HFBSGridParams p);
RYX_EXPORT int convertEdgeArray3DFloatToUchar(const Array3D<float>* inEdge, Array3D<uint8_t>* out,
                                              HFBSGridParams p);
// out(x, y) = Z at the cell of the guide pixel (the splat's cell).
// Float: truncated, 0..255.
RYX_EXPORT int sliceSolution(const Array3D<float>* Z, const KImage* guide, KImage* out, const uint16_t* colTable,
                             int colCount, const uint8_t* intensityTable, HFBSGridParams p);
// Byte grid with its own dimensions in place of gridW and gridD.
RYX_EXPORT int sliceSolutionEx(const Array3D<uint8_t>* Z, const KImage* guide, KImage* out,
                               const uint16_t* colTable, int colCount, const uint8_t* intensityTable,
                               HFBSGridParams p);
// Byte grid with cell columns of sigmaX pixels counted along the row.
RYX_EXPORT int sliceSolutionEx2(const Array3D<uint8_t>* Z, const KImage* guide, KImage* out,
                                const uint8_t* intensityTable, HFBSGridParams p);
RYX_EXPORT int sliceSolution_fix(const Array3D<uint8_t>* Z, const KImage* guide, KImage* out,
                                 const uint16_t* colTable, int colCount, const uint8_t* intensityTable,
                                 HFBSGridParams p);
// Every Z value v of the gridW * gridH * gridD cells becomes min(4 v, 255).
RYX_EXPORT int Array3D_depth_scale_fix(Array3D<uint8_t>* Z, HFBSGridParams p);

// Internal: the vector reciprocal and reciprocal-square-root estimates and
// their Newton-Raphson steps, reproduced in scalar code.
namespace ryxhfbs {
float recipEstimate_C(float x);
float rsqrtEstimate_C(float x);
float recipStep_C(float a, float b);  // 2 - a b, fused
float rsqrtStep_C(float a, float b);  // (3 - a b) / 2, fused
#if defined(RYX_NEON)
float recipEstimate_NEON(float x);
float rsqrtEstimate_NEON(float x);
float recipStep_NEON(float a, float b);
float rsqrtStep_NEON(float a, float b);
#endif
float recipEstimate(float x);
float rsqrtEstimate(float x);
float recipStep(float a, float b);
float rsqrtStep(float a, float b);
}  // namespace ryxhfbs
