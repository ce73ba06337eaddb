/*
 * Finds one value per grid vertex that balances closeness to the confidence-weighted target
 * against smoothness over the grid. bistochastize_opt builds the smoothness matrix S from the
 * grid's blur; solve_c1 splats target and confidence onto the vertices, scales S and adds the
 * weights to it, and lets conjugate_gradient refine `solution` from the weighted means before tiny
 * and large values are replaced. As solve_c1 changes S in place, bistochastize_opt has to run
 * again before the next solve.
 */
#include "ryx_bilateral_solver.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "ryx_mem.h"

namespace {

constexpr double kSmall = 0.00001;

// Small values take the previous value when it is large enough, else the
// next large one after them; a forward cursor keeps this linear.
void FillSmall(float* x, int n) {
  int next = 0;
  // Filled values serve as the previous value in turn: 0, 0, 5, 0, 7 becomes 5, 5, 5, 5, 7.
  // Negative values count as small, and without any large value nothing changes.
  for (int i = 0; i < n; ++i) {
    if (!(static_cast<double>(x[i]) <= kSmall)) continue;
    if (i > 0 && static_cast<double>(x[i - 1]) > kSmall) {
      x[i] = x[i - 1];
      continue;
    }
    if (next <= i) next = i + 1;
    while (next < n && !(static_cast<double>(x[next]) > kSmall)) ++next;
    if (next < n) x[i] = x[next];
  }
}

// 255 itself stays, while 255.5 becomes 254.
void ClampBig(float* x, int n) {
  for (int i = 0; i < n; ++i)
    if (x[i] > 255.0f) x[i] = 254.0f;
}

// Room for `need` entries (and need + 1 row starts); `first` is the size of
// the first allocation.
bool EnsureMatrix(RLSMatrix& M, int32_t need, int32_t first, StruMemPool* pool) {
  int64_t cap = M.pfV ? need : (first > need ? first : need);
  if (cap < 1) cap = 1;
  return ryxSMatrixEnsure(M, need, cap, cap + 1, pool);
}

// Writes the pattern and sizes but no values, so callers fill pfV themselves. M must already have
// room for V entries and V + 1 row starts.
void SetDiagonal(RLSMatrix& M, int32_t V) {
  for (int32_t v = 0; v < V; ++v) {
    M.ps32R[v] = v;
    M.ps32C[v] = v;
    M.rpos[v] = v;
  }
  M.rpos[V] = V;
  M.rows = M.cols = M.nzeroNums = V;
}

inline bool StopRaised(const int* stop) { return stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0; }

}  // namespace

BilateralSolver::BilateralSolver(BilateralGrid* g) : grid(g) {}

// Six iterations mean the first estimate plus five refinements, as the loop in bistochastize_opt
// starts at 1.
BilateralSolver::BilateralSolver(BilateralGrid* g, void* /*pool*/, float l) : grid(g), lambda(l) {
  if (grid) bistochastize_opt(*grid, 6);
}

// The solver owns its grid, so two solvers must not share one.
BilateralSolver::~BilateralSolver() {
  ryxSMatrixRelease(Dm, pool);
  ryxSMatrixRelease(Dn, pool);
  ryxSMatrixRelease(S, pool);
  ryxSMatrixRelease(W, pool);
  ryxMemPoolFree(pool, solution);
  solution = nullptr;
  delete splatB;
  delete splatW;
  delete pixelWT;
  delete pixelW;
  if (Dw) {
    ryxSMatrixRelease(*Dw, pool);
    delete Dw;
  }
  delete precond;
  delete data.pR;
  delete data.pZ;
  delete data.pP;
  delete data.pQ;
  delete data.pG;
  delete ones;
  delete m;
  delete n;
  delete blurN;
  ryxMemPoolFree(pool, shareMem);
  ryxMemPoolFree(pool, m_pYtacking);
  ryxMemPoolFree(pool, m_pTackingSlice);
  delete grid;
}

// Builds S = Dm - Dn (B + 10 I) Dn, where m counts the pixels of a vertex and n is sought so that
// the rows of the product sum to m. The rows of S then sum to about 0, and a constant solution
// carries no smoothness cost.
void BilateralSolver::bistochastize_opt(BilateralGrid& g, int iterations) {
  const int32_t V = g.nVertices, P = g.nPixels;
  // An early return leaves no system of an older build behind.
  S.rows = S.cols = S.nzeroNums = 0;
  if (V < 1 || P < 1 || !g.vertexOf) return;
  if (!ryxVectorEnsure(ones, P, P, pool) || !ryxVectorEnsure(m, V, P, pool) || !ryxVectorEnsure(n, V, P, pool) ||
      !ryxVectorEnsure(blurN, V, P, pool))
    return;
  for (int32_t i = 0; i < P; ++i) ones->m_pidata[i] = 1;
  g.splat(*ones, *m);

  float* nv = n->m_pfdata;
  float* bn = blurN->m_pfdata;
  const int32_t* mv = m->m_pidata;
  for (int32_t v = 0; v < V; ++v) bn[v] = 10.0f;  // row sums without a blur matrix
  g.blur_ex_fullone(*n, *blurN);
  for (int32_t v = 0; v < V; ++v) nv[v] = std::sqrt(static_cast<float>(mv[v]) / bn[v]);

  const RLSMatrix& B = g.blur;
  if (!B.pfV || B.nzeroNums <= 0 || B.rows != V || B.cols != V) return;
  // Each pass sets n = sqrt(n * m / (10 n + B n)). A lone vertex with 8 pixels starts at sqrt(8 /
  // 20) and stays there, since its divisor is 20 n.
  for (int it = 1; it < iterations; ++it) {
    MultSMatrixByVector(g.blur, *n, *blurN);
    for (int32_t v = 0; v < V; ++v)
      nv[v] = std::sqrt(nv[v] * static_cast<float>(mv[v]) / std::fmaf(10.0f, nv[v], bn[v]));
  }

  if (!EnsureMatrix(Dm, V, P, pool) || !EnsureMatrix(Dn, V, P, pool)) return;
  SetDiagonal(Dm, V);
  SetDiagonal(Dn, V);
  for (int32_t v = 0; v < V; ++v) {
    Dm.pfV[v] = static_cast<float>(mv[v]);
    Dn.pfV[v] = nv[v];
  }

  // Scaling by diagonal matrices keeps the blur's pattern, so its entry count is enough for S and
  // W. Without neighbours that count equals V, and 15 per vertex is taken.
  const int64_t G64 = V < B.nzeroNums ? static_cast<int64_t>(B.nzeroNums) : 15 * static_cast<int64_t>(V);
  if (G64 + 1 > INT32_MAX) return;
  const int32_t G = static_cast<int32_t>(G64);
  if (!EnsureMatrix(S, G, G, pool) || !EnsureMatrix(W, G, P, pool)) return;
  W.rows = W.cols = V;
  g.blur_ex(Dn, W);

  if (!shareMem || shareMemSize < 4 * static_cast<int64_t>(V)) {
    const int64_t want = shareMem ? 4 * static_cast<int64_t>(V) : 4 * static_cast<int64_t>(P > V ? P : V);
    if (!ryxPoolBufferGrow(pool, shareMem, shareMemSize, want)) return;
  }
  MultSMatrixEx(W, Dn, S, shareMem, shareMemSize);
  SubSMatrix(Dm, S);
}

// Images that do not match the grid's size or the expected formats leave `solution` untouched.
// Strides are in bytes, hence 4 * w for the confidence.
void BilateralSolver::solve_c1(const KImage& target, const KImage& confidence, KImage& /*output*/, int* stop) {
  if (!grid) return;
  BilateralGrid& g = *grid;
  const int32_t V = g.nVertices, P = g.nPixels;
  const int w = g.width, h = g.height;
  if (V < 1 || P < 1 || !g.vertexOf) return;
  if (target.format != RYX_GRAY || confidence.format != RYX_S32 || target.width != w || target.height != h ||
      confidence.width != w || confidence.height != h || !target.data[0] || !confidence.data[0] ||
      target.stride[0] < w || confidence.stride[0] < 4 * w)
    return;

  if (!ryxVectorEnsure(pixelW, P, P, nullptr) || !ryxVectorEnsure(pixelWT, P, P, nullptr)) return;
  int32_t* pw = pixelW->m_pidata;
  int32_t* pwt = pixelWT->m_pidata;
  for (int y = 0; y < h; ++y) {
    const uint8_t* t = target.data[0] + static_cast<int64_t>(y) * target.stride[0];
    const uint8_t* c = confidence.data[0] + static_cast<int64_t>(y) * confidence.stride[0];
    for (int x = 0; x < w; ++x) {
      int32_t cv;
      std::memcpy(&cv, c + 4 * x, 4);
      const int64_t i = static_cast<int64_t>(y) * w + x;
      pw[i] = cv;
      // The unsigned product wraps on overflow, where a signed one would be undefined.
      pwt[i] = static_cast<int32_t>(static_cast<uint32_t>(cv) * t[x]);
    }
  }
  if (!ryxVectorEnsure(splatW, V, P, pool) || !ryxVectorEnsure(splatB, V, P, pool)) return;
  g.splat(*pixelW, *splatW);
  g.splat(*pixelWT, *splatB);

  // Everything the solve needs is had before `solution` is written, so a
  // failure leaves the last result in place.
  if (!ryxVectorEnsure(precond, V, P, pool) || !ryxVectorEnsure(data.pR, V, P, pool) ||
      !ryxVectorEnsure(data.pZ, V, P, pool) || !ryxVectorEnsure(data.pP, V, P, pool) ||
      !ryxVectorEnsure(data.pQ, V, P, pool) || !ryxVectorEnsure(data.pG, V, P, pool))
    return;
  if (!Dw) {
    Dw = ryxAllocThroughSeam([] { return new (std::nothrow) RLSMatrix; });
    if (!Dw) return;
  }
  const int64_t dwCap = Dw->pfV ? 2 * static_cast<int64_t>(V) : (P > V ? P : V);
  if (!ryxSMatrixEnsure(*Dw, V, dwCap, dwCap + 1, pool)) return;
  if (!solution || solutionBytes < 4 * static_cast<int64_t>(P)) {
    if (!ryxPoolBufferGrow(pool, solution, solutionBytes, 4 * static_cast<int64_t>(P))) return;
  }
  // A view on `solution`, so the solve refines the stored result directly.
  VectorXf x;
  x.isView = 1;
  x.m_iSize = V;
  x.m_pfdata = solution;
  x.m_pool = pool;

  SetDiagonal(*Dw, V);
  const int32_t* sw = splatW->m_pidata;
  const float* sb = splatB->m_pfdata;
  for (int32_t v = 0; v < V; ++v) {
    const float wv = static_cast<float>(sw[v]);
    Dw->pfV[v] = wv;
    // Starts from the weighted mean: confidences 100 and 300 on targets 40 and 80 give 28000 / 400
    // = 70.
    solution[v] = sw[v] != 0 ? sb[v] / wv : 0.0f;  // a vertex without weight starts at 0
  }

  MultSMatrixByConst(lambda * 16384.0f, S);
  AddSMatrix(*Dw, S);

  float* pc = precond->m_pfdata;
  for (int32_t v = 0; v < V; ++v) pc[v] = 0.0f;  // rows without a diagonal take no step
  // The preconditioner is the reciprocal diagonal, so it has to be taken after the weights are
  // added to S.
  for (int32_t k = 0; k < S.nzeroNums; ++k) {
    const int32_t r = S.ps32R[k];
    if (r == S.ps32C[k] && r >= 0 && r < V) pc[r] = 1.0f / S.pfV[k];
  }

  // Stopping here leaves the weighted means in `solution`. A stop inside the loop keeps the steps
  // taken so far, and the value fixes below still run.
  if (StopRaised(stop)) return;
  int iters = 170;
  float tol = 5e-5f;
  conjugate_gradient(S, *splatB, x, *precond, iters, tol, stop, data, P, pool);
  ZeroProcess(x);
  if (V >= 100) ClampBig(solution, V);
}

// Solves A x = b from the given x. `iters` and `tol` carry the limits in and, unless stopped, the
// step count and relative residual out.
void BilateralSolver::conjugate_gradient(RLSMatrix& A, const VectorXf& b, VectorXf& x, const VectorXf& pre,
                                         int& iters, float& tol, int* stop, SolverCongradData& d, int size,
                                         void* p) {
  VectorXf& bb = const_cast<VectorXf&>(b);
  const float r2b = bb.dot(bb);
  const int nb = b.size();
  if (nb <= 0 || r2b == 0.0f) {
    if (x.m_pfdata)
      for (int i = 0; i < x.m_iSize; ++i) x.m_pfdata[i] = 0.0f;
    iters = 0;
    tol = 0.0f;
    return;
  }
  StruMemPool* mp = static_cast<StruMemPool*>(p);
  if (!ryxVectorEnsure(d.pR, nb, size, mp) || !ryxVectorEnsure(d.pZ, nb, size, mp) ||
      !ryxVectorEnsure(d.pP, nb, size, mp) || !ryxVectorEnsure(d.pQ, nb, size, mp) ||
      !ryxVectorEnsure(d.pG, nb, size, mp)) {
    iters = 0;
    return;
  }
  VectorXf& r = *d.pR;
  VectorXf& z = *d.pZ;
  VectorXf& pv = *d.pP;
  VectorXf& q = *d.pQ;
  VectorXf& g = *d.pG;
  // An unusable matrix keeps the start.
  if (!CheckSMatrix(A, x, g)) {
    iters = 0;
    return;
  }
  MultVectorSMatrix(A, x, g);
  asubb(b, g, r);
  float r2 = r.dot(r);
  // Squared norms are compared, so the tolerance is squared as well and no root is needed per
  // step.
  const float threshold = (tol * tol) * r2b;
  if (r2 < threshold) {
    iters = 0;
    tol = std::sqrt(r2 / r2b);
    return;
  }
  axb(pre, r, pv);
  float absNew = r.dot(pv);

  const int limit = iters;
  int k = 0;
  int run = 0;
  float prevR2 = 0.0f;
  // A step that would not be finite ends the loop with x as it stands.
  if (std::isfinite(absNew)) {
    while (k < limit) {
      if (StopRaised(stop)) return;
      MultVectorSMatrix(A, pv, q);
      float alpha = absNew / pv.dot(q);
      if (!std::isfinite(alpha)) break;
      aAddSinglexC(x, alpha, pv);
      aSubBxC(r, alpha, q);
      r2 = r.dot(r);
      // Counts steps in a row that cut the squared residual by less than about 9 percent: after
      // 100, a value of 95 counts (104.5) and 90 does not (99). From k = 51 on, the fourth such
      // step ends the loop, unless x still holds 60 or more exact zeros.
      if (static_cast<double>(r2) * 1.1 > static_cast<double>(prevR2)) {
        if (run >= 3 && k >= 51) {
          int zeros = 0;
          for (int i = 0; i < x.m_iSize; ++i) zeros += x.m_pfdata[i] == 0.0f;
          if (zeros < 60) break;
        }
        ++run;
      } else {
        run = 0;
      }
      if (r2 < threshold) break;
      axb(pre, r, z);
      const float absOld = absNew;
      absNew = r.dot(z);
      float beta = absNew / absOld;
      if (!std::isfinite(beta)) break;
      aAddBxC(pv, z, beta, pv);
      if (k + 1 == limit) {
        k = limit;
        break;
      }
      prevR2 = r2;
      ++k;
    }
  }
  tol = std::sqrt(r2 / r2b);
  // A break leaves the step in progress uncounted, except at the limit.
  iters = k;
}

void BilateralSolver::ZeroProcess(VectorXf& x) {
  if (!x.m_pfdata || x.m_iSize < 100) return;
  FillSmall(x.m_pfdata, x.m_iSize);
}

// Fills vectors of any length, where ZeroProcess skips those under 100 entries.
void BilateralSolver::ZeroProcessv0(VectorXf& x) {
  if (!x.m_pfdata) return;
  FillSmall(x.m_pfdata, x.m_iSize);
}

void BilateralSolver::BigProcess(VectorXf& x) {
  if (!x.m_pfdata || x.m_iSize < 100) return;
  ClampBig(x.m_pfdata, x.m_iSize);
}
