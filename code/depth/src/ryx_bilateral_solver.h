// Edge-aware solver on a bilateral grid: bistochastises the grid, then solves
// lambda * 16384 * (Dm - Dn (B + 10 I) Dn) + diag(w) = splat(w * target) by
// Jacobi-preconditioned conjugate gradient, one value per grid vertex.
#pragma once

#include <cstdint>

#include "ryx_bilateral_grid.h"
#include "ryx_export.h"
#include "ryx_image.h"
#include "ryx_smatrix.h"

class RYX_EXPORT BilateralSolver {
 public:
  BilateralGrid* grid = nullptr;  // owned
  float lambda = 0.0f;
  RLSMatrix Dm;  // diag(pixels per vertex)
  RLSMatrix Dn;  // diag(bistochastisation vector)
  RLSMatrix S;   // Dm - Dn (B + 10 I) Dn; solve_c1 turns it into the system matrix
  RLSMatrix W;   // Dn (B + 10 I)
  float* solution = nullptr;  // one value per vertex
  int32_t solutionBytes = 0;
  int32_t iSolveFrame = -1;
  int32_t iSolveFrame2 = 0;
  StruMemPool* pool = nullptr;
  VectorXf* splatB = nullptr;   // per vertex: sum of confidence * target
  VectorXi* splatW = nullptr;   // per vertex: sum of confidences
  VectorXi* pixelWT = nullptr;  // per pixel: confidence * target
  VectorXi* pixelW = nullptr;   // per pixel: confidence
  RLSMatrix* Dw = nullptr;      // diag(splatW)
  VectorXf* precond = nullptr;  // 1 / diagonal of the system matrix
  SolverCongradData data;
  VectorXi* ones = nullptr;  // per pixel: 1
  VectorXi* m = nullptr;     // per vertex: pixel count
  VectorXf* n = nullptr;     // per vertex: bistochastisation vector
  VectorXf* blurN = nullptr;  // per vertex: scratch
  unsigned char* shareMem = nullptr;
  int32_t shareMemSize = 0;
  // Kept here for the tracking: the values to slice (one float per vertex)
  // and the sliced values (one int per pixel); the solver only frees them.
  float* m_pYtacking = nullptr;
  int32_t m_iYtackingSize = 0;
  int32_t* m_pTackingSlice = nullptr;
  int32_t m_iTackingSliceSize = 0;

  explicit BilateralSolver(BilateralGrid* grid);
  BilateralSolver(BilateralGrid* grid, void* pool, float lambda);
  ~BilateralSolver();
  BilateralSolver(const BilateralSolver&) = delete;
  BilateralSolver& operator=(const BilateralSolver&) = delete;

  void bistochastize_opt(BilateralGrid& grid, int iterations);
  // target: 8-bit (format 9), confidence: 32-bit (format 21), both of the
  // grid's guide size; anything else is refused and `solution` kept. `output`
  // is not used. A non-zero *stop skips or ends the solve.
  void solve_c1(const KImage& target, const KImage& confidence, KImage& output, int* stop);
  void conjugate_gradient(RLSMatrix& A, const VectorXf& b, VectorXf& x, const VectorXf& precond, int& iters,
                          float& tol, int* stop, SolverCongradData& data, int size, void* pool);
  void ZeroProcess(VectorXf& x);
  void ZeroProcessv0(VectorXf& x);
  void BigProcess(VectorXf& x);
};
