/*
 * Tests the solver from the inside out: first the conjugate gradient on small matrices with known
 * behaviour, then the clean-up passes on plain vectors, then whole solves on a grid. System and
 * RunCg feed hand-made matrices to conjugate_gradient, while DenseProblem runs the full path of
 * building the grid, bistochastising it and solving for a target weighted by a confidence plane.
 * That order matters, because each step uses what the one before left in the grid or solver.
 * Results are compared with double-precision references, exact hand-worked values or, for the
 * natural scene, depth that was held back.
 */
#include "ryx_bilateral_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ryx_dense_test_images.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

// OpenCV's decoders and worker threads are not built for the thread
// sanitizer, which reports their internals; the scene test stays out of it.
#if RYX_HAVE_OPENCV && !defined(__SANITIZE_THREAD__)
#define RYX_SCENE_TEST 1
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using ryxdense::Guide;
using ryxdense::Noisy;
using ryxdense::Plane;
using ryxdense::Uniform;

// --- conjugate gradient on hand-made systems --------------------------------------

struct System {
  std::vector<int32_t> R, C, rpos;
  std::vector<float> V;
  int n = 0;
  RLSMatrix A;
  void Add(int r, int c, float v) {
    R.push_back(r);
    C.push_back(c);
    V.push_back(v);
  }
  void StartRow() { rpos.push_back(static_cast<int32_t>(V.size())); }
  void Bind() {
    // The closing offset marks the end of the last row, giving n + 1 offsets for n rows.
    rpos.push_back(static_cast<int32_t>(V.size()));
    A = RLSMatrix{R.data(), C.data(), V.data(), rpos.data(), n, n, static_cast<int32_t>(V.size()),
                  static_cast<int32_t>(V.size())};
  }
};

struct CgRun {
  std::vector<float> x;
  int iters;
  float tol;
};

// Runs one solve on copies of the inputs. iters and tol go in as the step limit and threshold and
// come out as the steps taken and the residual reached, except where the solver returns without
// touching them. x0 and pre must not be longer than b, which sets the size of the vectors they are
// copied into.
CgRun RunCg(System& s, const std::vector<float>& b, std::vector<float> x0, std::vector<float> pre, int limit,
            float tol, int* stop = nullptr) {
  const int n = static_cast<int>(b.size());
  VectorXf vb(n, nullptr), vx(n, nullptr), vp(n, nullptr);
  std::copy(b.begin(), b.end(), vb.m_pfdata);
  std::copy(x0.begin(), x0.end(), vx.m_pfdata);
  std::copy(pre.begin(), pre.end(), vp.m_pfdata);
  BilateralSolver solver(nullptr);
  SolverCongradData data;
  CgRun r{{}, limit, tol};
  solver.conjugate_gradient(s.A, vb, vx, vp, r.iters, r.tol, stop, data, n, nullptr);
  r.x.assign(vx.m_pfdata, vx.m_pfdata + n);
  // The solver hangs its work vectors on data and leaves them there, so the caller has to delete
  // them.
  delete data.pR;
  delete data.pZ;
  delete data.pP;
  delete data.pQ;
  delete data.pG;
  return r;
}

TEST(ConjugateGradient, SolvesASmallSpdSystemLikeADenseSolve) {
  const int n = 12;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<double>> M(n, std::vector<double>(n)), A(n, std::vector<double>(n, 0.0));
  for (auto& row : M)
    for (double& v : row) v = u(rng);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // The product of M transposed and M has no negative eigenvalue, and adding 2 to the diagonal
      // lifts them to 2 or more, which makes A positive definite and well away from singular.
      for (int k = 0; k < n; ++k) A[i][j] += M[k][i] * M[k][j];
      if (i == j) A[i][j] += 2.0;
    }
  System s;
  s.n = n;
  std::vector<float> b(n), pre(n);
  for (int i = 0; i < n; ++i) {
    s.StartRow();
    for (int j = n - 1; j >= 0; --j) s.Add(i, j, static_cast<float>(A[i][j]));  // unsorted columns
    b[i] = static_cast<float>(u(rng));
    // The preconditioner is the inverse of the diagonal.
    pre[i] = 1.0f / static_cast<float>(A[i][i]);
  }
  s.Bind();
  // Dense reference: Gaussian elimination in double on the float matrix.
  std::vector<std::vector<double>> G(n, std::vector<double>(n + 1));
  for (int i = 0; i < n; ++i) {
    // The entries are rounded to float first, so that the reference solves the same system as the
    // solver rather than a slightly different one.
    for (int j = 0; j < n; ++j) G[i][j] = static_cast<float>(A[i][j]);
    G[i][n] = b[i];
  }
  for (int c = 0; c < n; ++c)
    for (int r = c + 1; r < n; ++r) {
      // No row exchange is needed, since the pivots of a positive definite matrix stay positive.
      const double f = G[r][c] / G[c][c];
      for (int k = c; k <= n; ++k) G[r][k] -= f * G[c][k];
    }
  std::vector<double> want(n);
  for (int r = n - 1; r >= 0; --r) {
    double acc = G[r][n];
    for (int k = r + 1; k < n; ++k) acc -= G[r][k] * want[k];
    want[r] = acc / G[r][r];
  }
  const CgRun r = RunCg(s, b, std::vector<float>(n, 0.0f), pre, 170, 1e-6f);
  EXPECT_GT(r.iters, 0);
  EXPECT_LT(r.iters, 170);
  EXPECT_LT(r.tol, 1e-6f);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(r.x[i], want[i], 1e-4 * (1.0 + std::fabs(want[i]))) << i;
}

System Diagonal(const std::vector<float>& d) {
  System s;
  s.n = static_cast<int>(d.size());
  for (int i = 0; i < s.n; ++i) {
    s.StartRow();
    s.Add(i, i, d[i]);
  }
  s.Bind();
  return s;
}

TEST(ConjugateGradient, EarlyReturns) {
  System s = Diagonal({2.0f, 4.0f});
  // Zero right-hand side: zero solution, nothing done.
  CgRun zero = RunCg(s, {0, 0}, {3, 3}, {1, 1}, 170, 5e-5f);
  EXPECT_EQ(zero.x, (std::vector<float>{0, 0}));
  EXPECT_EQ(zero.iters, 0);
  EXPECT_EQ(zero.tol, 0.0f);
  // An exact start returns at once.
  CgRun exact = RunCg(s, {2, 4}, {1, 1}, {0.5f, 0.25f}, 170, 5e-5f);
  EXPECT_EQ(exact.x, (std::vector<float>{1, 1}));
  EXPECT_EQ(exact.iters, 0);
  EXPECT_EQ(exact.tol, 0.0f);
  // A raised stop returns before the first step and keeps iters and tol.
  int stop = 1;
  CgRun stopped = RunCg(s, {2, 4}, {0, 0}, {0.5f, 0.25f}, 170, 5e-5f, &stop);
  EXPECT_EQ(stopped.x, (std::vector<float>{0, 0}));
  EXPECT_EQ(stopped.iters, 170);
  EXPECT_EQ(stopped.tol, 5e-5f);
  // A matrix whose size does not fit x is refused before any step.
  System wrong = Diagonal({2.0f, 4.0f, 1.0f});
  ryxtest::LogCapture cap;
  CgRun refused = RunCg(wrong, {2, 4}, {7, 7}, {1, 1}, 170, 5e-5f);
  EXPECT_EQ(refused.x, (std::vector<float>{7, 7}));
  EXPECT_EQ(refused.iters, 0);
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0].text, "MultVectorSMatrix Error ----- M.rows:3,M.cols:3,N.size:2,Q.size:2. \n");
}

TEST(ConjugateGradient, ANonFiniteStepEndsTheLoopKeepingX) {
  // diag(1, 0) with b in its null space: the second direction has p.q = 0.
  System s = Diagonal({1.0f, 0.0f});
  // Step one has p = (1, 1), q = (1, 0) and r.z = 2, so alpha is 2, x becomes (2, 2) and r becomes
  // (-1, 1). Its length equals that of b, hence tol 1. Then beta is 1 and p is (0, 2), for which q
  // is zero and the next alpha would be 2 / 0; x must stay as it was after step one.
  const CgRun r = RunCg(s, {1, 1}, {0, 0}, {1, 1}, 170, 5e-5f);
  EXPECT_EQ(r.x, (std::vector<float>{2, 2}));
  EXPECT_EQ(r.iters, 1);
  EXPECT_EQ(r.tol, 1.0f);
}

// Blocks [s k; -k s] never let the residual settle; `zeros` decoupled rows
// with b = 0 keep exact zeros in x and leave the dot products unchanged.
System NonConverging(int blocks, int zeros, std::vector<float>& b) {
  System s;
  s.n = 2 * blocks + zeros;
  std::mt19937 rng(blocks);
  std::uniform_real_distribution<float> u(0.5f, 3.0f);
  for (int blk = 0; blk < blocks; ++blk) {
    const float d = u(rng), k = 3.0f * u(rng);
    const int i = 2 * blk;
    s.StartRow();
    s.Add(i, i, d);
    s.Add(i, i + 1, k);
    s.StartRow();
    s.Add(i + 1, i, -k);
    s.Add(i + 1, i + 1, d);
  }
  for (int z = 0; z < zeros; ++z) {
    s.StartRow();
    s.Add(2 * blocks + z, 2 * blocks + z, 1.0f);
  }
  s.Bind();
  b.assign(s.n, 0.0f);
  for (int i = 0; i < 2 * blocks; ++i) b[i] = u(rng);
  return s;
}

TEST(ConjugateGradient, StagnationEndsAfter51StepsUnlessSixtyZerosRemain) {
  for (int blocks : {1, 3, 6}) {
    std::vector<float> b59, b60;
    // The two systems differ by a single decoupled row, which puts the count of exact zeros in x
    // just below and just at the limit of sixty.
    System s59 = NonConverging(blocks, 59, b59), s60 = NonConverging(blocks, 60, b60);
    const CgRun r59 = RunCg(s59, b59, std::vector<float>(s59.n, 0.0f), std::vector<float>(s59.n, 1.0f), 170, 5e-5f);
    const CgRun r60 = RunCg(s60, b60, std::vector<float>(s60.n, 0.0f), std::vector<float>(s60.n, 1.0f), 170, 5e-5f);
    EXPECT_EQ(r59.iters, 51) << blocks;
    EXPECT_EQ(r60.iters, 170) << blocks;  // the limit reached
    EXPECT_GT(r60.tol, 5e-5f);
  }
}

// --- clean-ups ------------------------------------------------------------------------

// Small values, in order, take the previous value when it is large, else the
// first large one after them.
std::vector<float> ZeroReference(std::vector<float> x) {
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    // Written as a negated comparison so that NaN, for which it is false, is skipped and kept.
    if (!(static_cast<double>(x[i]) <= 0.00001)) continue;
    if (i > 0 && static_cast<double>(x[i - 1]) > 0.00001) {
      x[i] = x[i - 1];
      continue;
    }
    for (size_t j = i + 1; j < n; ++j)
      if (static_cast<double>(x[j]) > 0.00001) {
        x[i] = x[j];
        break;
      }
  }
  return x;
}

std::vector<float> Apply(void (BilateralSolver::*fn)(VectorXf&), std::vector<float> v) {
  BilateralSolver s(nullptr);
  VectorXf x(static_cast<int>(v.size()), nullptr);
  std::copy(v.begin(), v.end(), x.m_pfdata);
  (s.*fn)(x);
  return std::vector<float>(x.m_pfdata, x.m_pfdata + v.size());
}

TEST(SolutionCleanUp, SmallValuesTakeTheirNeighboursFromOneHundredElements) {
  std::vector<float> v100(100, 9.0f), v99(99, 9.0f);
  const float head[5] = {0, 0, 5, 0, 7};
  std::copy(head, head + 5, v100.begin());
  std::copy(head, head + 5, v99.begin());
  v100[98] = v100[99] = 0.0f;  // a trailing run repeats the last large value
  const std::vector<float> z100 = Apply(&BilateralSolver::ZeroProcess, v100);
  EXPECT_EQ(std::vector<float>(z100.begin(), z100.begin() + 5), (std::vector<float>{5, 5, 5, 5, 7}));
  EXPECT_EQ(z100[98], 9.0f);
  EXPECT_EQ(z100[99], 9.0f);
  // One element below a hundred ZeroProcess changes nothing, whereas ZeroProcessv0 has no such
  // minimum and fills even five elements.
  EXPECT_EQ(Apply(&BilateralSolver::ZeroProcess, v99), v99);
  EXPECT_EQ(Apply(&BilateralSolver::ZeroProcessv0, {0, 0, 5, 0, 7}), (std::vector<float>{5, 5, 5, 5, 7}));
  // As a float, 0.00001 is slightly below the double of the same spelling, so in the double
  // comparison these values count as small, yet there is no large one to copy.
  const std::vector<float> tiny(120, 0.00001f);  // nothing above the threshold: unchanged
  EXPECT_EQ(Apply(&BilateralSolver::ZeroProcess, tiny), tiny);

  std::mt19937 rng(3);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<float> v(100 + rng() % 300);
    for (float& x : v) {
      const unsigned k = rng() % 10;
      x = k < 4 ? 0.0f : k == 4 ? 0.000001f : k == 5 ? -3.0f : k == 6 && trial % 5 == 0 ? std::nanf("") : (rng() % 3000) / 10.0f;
    }
    if (trial % 4 == 0) std::fill(v.begin(), v.begin() + v.size() / 2, 0.0f);  // a long leading run
    const std::vector<float> got = Apply(&BilateralSolver::ZeroProcess, v), want = ZeroReference(v);
    // Compared as bytes, because NaN is unequal to itself and would fail an ordinary comparison.
    ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * v.size()), 0) << trial;
  }
}

TEST(SolutionCleanUp, BigValuesBecome254FromOneHundredElements) {
  std::vector<float> v100(100, 300.0f), v99(99, 300.0f);
  // The limit itself is kept: 255 stays, while 300 becomes 254.
  v100[1] = v99[1] = 255.0f;
  const std::vector<float> b100 = Apply(&BilateralSolver::BigProcess, v100);
  EXPECT_EQ(b100[0], 254.0f);
  EXPECT_EQ(b100[1], 255.0f);
  EXPECT_EQ(Apply(&BilateralSolver::BigProcess, v99), v99);
}

// --- solving on a grid ------------------------------------------------------------------

struct DenseProblem {
  BilateralSolver solver{new BilateralGrid(nullptr)};
  DenseProblem() { solver.lambda = 1.0f; }
  // Builds and bistochastises the grid of the guide, then solves.
  void Solve(Guide& g, Plane& target, Plane& conf, int* stop = nullptr) {
    ASSERT_EQ(solver.grid->init_opt(g.im, 16, 16, 8, nullptr), 0);
    solver.bistochastize_opt(*solver.grid, 6);
    KImage unused{};
    solver.solve_c1(target.im, conf.im, unused, stop);
  }
  std::vector<float> Solution() const {
    return std::vector<float>(solver.solution, solver.solution + solver.grid->nVertices);
  }
  // The solution sliced back onto the guide's pixels.
  std::vector<int32_t> Sliced() {
    // The view borrows the solver's array without copying it, so it holds good only until the next
    // solve, which may replace that array. The integer slice truncates, so 99.9 reads as 99.
    VectorXf view;
    view.isView = 1;
    view.m_iSize = solver.grid->nVertices;
    view.m_pfdata = solver.solution;
    VectorXi out(solver.grid->nPixels, nullptr);
    solver.grid->slice(view, out);
    return std::vector<int32_t>(out.m_pidata, out.m_pidata + solver.grid->nPixels);
  }
};

TEST(BilateralSolver, BistochastisationFollowsItsFormulas) {
  Guide g = Noisy(96, 80, 20);
  DenseProblem p;
  BilateralGrid& grid = *p.solver.grid;
  ASSERT_EQ(grid.init_opt(g.im, 16, 16, 8, nullptr), 0);
  p.solver.bistochastize_opt(grid, 6);
  const int V = grid.nVertices;
  // The same iteration in double on the dense blur B + 10 I.
  std::vector<std::vector<double>> B(V, std::vector<double>(V, 0.0));
  for (int r = 0; r < V; ++r) {
    for (int k = grid.blur.rpos[r]; k < grid.blur.rpos[r + 1]; ++k) B[r][grid.blur.ps32C[k]] += grid.blur.pfV[k];
    B[r][r] += 10.0;
  }
  std::vector<double> m(V, 0.0), n(V);
  for (int i = 0; i < grid.nPixels; ++i) m[grid.vertexOf[i]] += 1.0;
  auto times = [&](const std::vector<double>& x) {
    std::vector<double> y(V, 0.0);
    for (int r = 0; r < V; ++r)
      for (int c = 0; c < V; ++c) y[r] += B[r][c] * x[c];
    return y;
  };
  const std::vector<double> rowSums = times(std::vector<double>(V, 1.0));
  // The first of the six iterations starts from n = 1, which makes the product the row sums of B;
  // the loop adds the other five. At a fixed point n * (B n) = m, so the rows of Dn B Dn sum to
  // the pixel counts.
  for (int v = 0; v < V; ++v) n[v] = std::sqrt(m[v] / rowSums[v]);
  for (int it = 1; it < 6; ++it) {
    const std::vector<double> t = times(n);
    for (int v = 0; v < V; ++v) n[v] = std::sqrt(n[v] * m[v] / t[v]);
  }
  ASSERT_EQ(p.solver.Dm.nzeroNums, V);
  ASSERT_EQ(p.solver.Dn.nzeroNums, V);
  for (int v = 0; v < V; ++v) {
    ASSERT_EQ(p.solver.Dm.pfV[v], m[v]);
    ASSERT_NEAR(p.solver.Dn.pfV[v], n[v], 1e-5 * n[v]) << v;
  }
  // S = Dm - Dn (B + 10 I) Dn, in the blur's pattern.
  const RLSMatrix& S = p.solver.S;
  ASSERT_EQ(S.rows, V);
  ASSERT_EQ(S.nzeroNums, grid.blur.nzeroNums);
  for (int r = 0; r < V; ++r)
    for (int k = S.rpos[r]; k < S.rpos[r + 1]; ++k) {
      const int c = S.ps32C[k];
      // The diagonal count is taken off once, where r equals c. As the rows then sum to nearly
      // zero, S hardly penalises a constant solution, which the constant-target test relies on.
      const double want = (r == c ? m[r] : 0.0) - n[r] * B[r][c] * n[c];
      ASSERT_NEAR(S.pfV[k], want, 1e-4 * (1.0 + std::fabs(want))) << r << "," << c;
    }
}

TEST(BilateralSolver, ConstantTargetStaysConstant) {
  for (auto size : {std::pair<int, int>{96, 80}, std::pair<int, int>{360, 270}}) {
    Guide g = Noisy(size.first, size.second, 21);
    Plane target(g.w, g.h, RYX_GRAY, 3), conf(g.w, g.h, RYX_S32, 8);
    target.FillU8(100);
    std::mt19937 rng(22);
    // The levels are all positive, so no vertex is left without weight, and a weighted mean of
    // equal values is 100 whatever the weights.
    const int32_t levels[3] = {1, 4096, 16384};
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x) *conf.S32(x, y) = levels[rng() % 3];
    DenseProblem p;
    p.Solve(g, target, conf);
    ASSERT_NE(p.solver.solution, nullptr);
    for (float v : p.Solution()) ASSERT_NEAR(v, 100.0f, 0.01f);
  }
}

TEST(BilateralSolver, AnEdgeInTheGuideKeepsTheStep) {
  // Depth 50 left of column 72, 200 right of it, with holes of no depth;
  // the guide has the same edge, or none.
  auto run = [](bool edge) {
    Guide g = Uniform(128, 64, 120);
    // Column 72 lies in the middle of the cell spanning 64 to 79. Luma 40 and 200 fall in bins 2
    // and 12, so that cell splits into two vertices, and since blur links join equal or adjacent
    // bins, no path leads across the edge. With a uniform guide both halves share one vertex and
    // mix.
    if (edge)
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) g.Y(x, y) = x < 72 ? 40 : 200;
    Plane target(128, 64, RYX_GRAY), conf(128, 64, RYX_S32);
    std::mt19937 rng(23);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 128; ++x) {
        const bool hole = rng() % 10 < 3;
        target.U8(x, y) = hole ? 0 : (x < 72 ? 50 : 200);
        *conf.S32(x, y) = hole ? 1 : 16384;
      }
    DenseProblem p;
    p.Solve(g, target, conf);
    return p.Sliced();
  };
  const std::vector<int32_t> withEdge = run(true), without = run(false);
  int blended = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) {
      const int v = withEdge[y * 128 + x];
      ASSERT_NEAR(v, x < 72 ? 50 : 200, 3) << x << "," << y;
      const int u = without[y * 128 + x];
      blended += u > 60 && u < 190;
    }
  // 64 rows by 16 columns is the area of one column of cells, the least that the shared vertices
  // cover.
  EXPECT_GE(blended, 64 * 16);  // without the edge in the guide the step is smoothed away
}

TEST(BilateralSolver, StopKeepsTheStartAndWeightlessVerticesStartAtZero) {
  Guide g = Noisy(96, 64, 24);
  for (int y = 0; y < 16; ++y)
    for (int x = 80; x < 96; ++x) g.Y(x, y) = 255;  // a cell of its own, given no weight
  Plane target(96, 64, RYX_GRAY), conf(96, 64, RYX_S32);
  std::mt19937 rng(25);
  const int32_t levels[4] = {0, 1, 4096, 16384};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      target.U8(x, y) = static_cast<uint8_t>(rng() >> 24);
      *conf.S32(x, y) = x >= 80 && y < 16 ? 0 : levels[rng() % 4];
    }
  DenseProblem p;
  // A stop raised beforehand ends the solve before its first step, which leaves the starting
  // values visible in the solution: weighted mean per vertex, or 0 where there is no weight.
  int stop = 1;
  p.Solve(g, target, conf, &stop);
  const BilateralGrid& grid = *p.solver.grid;
  std::vector<float> b(grid.nVertices, 0.0f);
  std::vector<int32_t> w(grid.nVertices, 0);
  for (int i = 0; i < grid.nPixels; ++i) {
    const int x = i % 96, y = i / 96;
    // Added in float and in pixel order. A cell's sum can pass 2^24, where float addition rounds,
    // so another order could give a slightly different value and break the exact comparison below.
    b[grid.vertexOf[i]] += static_cast<float>(*conf.S32(x, y) * target.U8(x, y));
    w[grid.vertexOf[i]] += *conf.S32(x, y);
  }
  const std::vector<float> got = p.Solution();
  int weightless = 0;
  for (int v = 0; v < grid.nVertices; ++v) {
    if (w[v] == 0) {
      ++weightless;
      EXPECT_EQ(got[v], 0.0f);
    } else {
      EXPECT_EQ(got[v], b[v] / static_cast<float>(w[v])) << v;
    }
  }
  EXPECT_GT(weightless, 0);
}

TEST(BilateralSolver, ZeroTargetGivesZeroSolution) {
  Guide g = Noisy(64, 48, 26);
  Plane target(64, 48, RYX_GRAY), conf(64, 48, RYX_S32);
  // With every product of weight and target zero, the right-hand side is zero too, the case in
  // which conjugate_gradient writes an exact zero solution.
  conf.FillS32(16384);
  DenseProblem p;
  p.Solve(g, target, conf);
  for (float v : p.Solution()) EXPECT_EQ(v, 0.0f);
}

TEST(BilateralSolver, ValuesAbove255Become254FromOneHundredVertices) {
  // Without smoothness the solution is splatB / splatW; a negative weight
  // lets one vertex reach 510.
  for (auto cells : {std::pair<int, int>{10, 10}, std::pair<int, int>{9, 11}}) {
    Guide g = Uniform(16 * cells.first, 16 * cells.second);
    Plane target(g.w, g.h, RYX_GRAY), conf(g.w, g.h, RYX_S32);
    target.FillU8(100);
    conf.FillS32(16384);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) *conf.S32(x, y) = 0;
    // Vertex 0 gets 2 * 255 + (-1) * 0 = 510 over a weight of 2 - 1 = 1. The 10 by 10 grid has 100
    // vertices, so 510 is replaced by 254; the 9 by 11 grid has 99 and keeps it.
    target.U8(0, 0) = 255;
    *conf.S32(0, 0) = 2;
    target.U8(1, 0) = 0;
    *conf.S32(1, 0) = -1;
    DenseProblem p;
    p.solver.lambda = 0.0f;
    p.Solve(g, target, conf);
    ASSERT_EQ(p.solver.grid->nVertices, cells.first * cells.second);
    EXPECT_EQ(p.solver.solution[0], p.solver.grid->nVertices >= 100 ? 254.0f : 510.0f);
    EXPECT_EQ(p.solver.solution[1], 100.0f);
  }
}

TEST(BilateralSolver, MismatchedImagesAreRefusedAndTheSolutionKept) {
  Guide g = Noisy(96, 64, 27);
  Plane target(96, 64, RYX_GRAY), conf(96, 64, RYX_S32);
  target.FillU8(80);
  conf.FillS32(16384);
  DenseProblem p;
  p.Solve(g, target, conf);
  const float* kept = p.solver.solution;
  const std::vector<float> before = p.Solution();
  // The transposed target has as many pixels as the grid, so comparing pixel counts alone would
  // let it through.
  Plane t16(96, 64, RYX_S16), narrow(94, 64, RYX_GRAY), conf8(96, 64, RYX_GRAY), shortConf(96, 62, RYX_S32), transposed(64, 96, RYX_GRAY);
  KImage noPlane = target.im;
  noPlane.data[0] = nullptr;
  const std::pair<const KImage*, const KImage*> cases[] = {
      {&t16.im, &conf.im},    {&narrow.im, &conf.im},     {&target.im, &conf8.im},
      {&target.im, &shortConf.im}, {&transposed.im, &conf.im}, {&noPlane, &conf.im},
  };
  // The target changes after the first solve, so a call that went ahead by mistake would move the
  // solution from 80 towards 200.
  target.FillU8(200);
  for (const auto& c : cases) {
    KImage unused{};
    p.solver.solve_c1(*c.first, *c.second, unused, nullptr);
    EXPECT_EQ(p.solver.solution, kept);
    EXPECT_EQ(p.Solution(), before);
  }
}

TEST(BilateralSolver, GrowsForALargerGridAndKeepsTheResultWhenMemoryFails) {
  DenseProblem p;
  Guide small = Noisy(64, 48, 28), large = Noisy(360, 270, 29);
  Plane ts(64, 48, RYX_GRAY), cs(64, 48, RYX_S32), tl(360, 270, RYX_GRAY), cl(360, 270, RYX_S32);
  ts.FillU8(60);
  cs.FillS32(16384);
  tl.FillU8(140);
  cl.FillS32(4096);
  p.Solve(small, ts, cs);
  const std::vector<float> before = p.Solution();
  const float* kept = p.solver.solution;

  // The grid is enlarged before any failure is injected, so the solver starts with a solution
  // sized for the small grid and has to grow it.
  ASSERT_EQ(p.solver.grid->init_opt(large.im, 16, 16, 8, nullptr), 0);
  const std::vector<ryxtest::AllocFailureRun> runs = ryxtest::ForEachAllocFailure(
      [&](ryxtest::FailNth& fail) {
        // Runs outside fail, so the injected failures hit allocations of solve_c1 and not those
        // made here.
        p.solver.bistochastize_opt(*p.solver.grid, 6);
        KImage unused{};
        fail([&] { p.solver.solve_c1(tl.im, cl.im, unused, nullptr); });
        // Holds when the chosen allocation was reached and refused. Otherwise the solve went
        // through, the solution may have moved, and kept must not be read any more.
        if (fail.consulted() >= fail.nth()) {
          EXPECT_EQ(p.solver.solution, kept) << fail.nth();
          // Sized by before, not by nVertices: the grid is already the large one while the kept
          // array holds the small grid's values.
          EXPECT_EQ(std::vector<float>(kept, kept + before.size()), before) << fail.nth();
        }
        return 0;
      },
      39);
  // the last run may be the one in which every allocation went through
  const long failures =
      std::count_if(runs.begin(), runs.end(), [](const ryxtest::AllocFailureRun& r) { return r.failed(); });
  EXPECT_GT(failures, 3);
  ASSERT_NE(p.solver.solution, kept);
  for (float v : p.Solution()) ASSERT_NEAR(v, 140.0f, 0.5f);
}

#if RYX_SCENE_TEST
TEST(BilateralSolver, FillsHeldOutDepthOfANaturalScene) {
  cv::Mat left, gt;
  for (const char* sub : {"/stereo/middlebury/cones/", "/data/stereo/middlebury/cones/"}) {
    const std::string dir = ryxtest::SharedDir() + sub;
    if (!std::ifstream(dir + "imL.png").good()) continue;
    left = cv::imread(dir + "imL.png", cv::IMREAD_COLOR);
    gt = cv::imread(dir + "groundtruth.png", cv::IMREAD_GRAYSCALE);
    if (!left.empty()) break;
  }
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(gt.empty());
  const int w = 360, h = 270;
  cv::Mat small, i420, depth;
  cv::resize(left, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  // Nearest-neighbour sampling keeps real depth values; averaging would blend both sides of an
  // edge, or known depth with the zeros that mean none.
  cv::resize(gt, depth, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
  cv::cvtColor(small, i420, cv::COLOR_BGR2YUV_I420);
  // Guide: the luma plane, then V and U interleaved.
  Guide g(w, h);
  std::memcpy(g.Luma(), i420.data, static_cast<size_t>(w) * h);
  const size_t quarter = static_cast<size_t>(w / 2) * (h / 2);
  for (size_t i = 0; i < quarter; ++i) {
    // I420 stores all of U and then all of V after the luma, so V begins a quarter plane later
    // than U. The guide takes them in pairs with V first.
    g.Chroma()[2 * i] = i420.data[static_cast<size_t>(w) * h + quarter + i];
    g.Chroma()[2 * i + 1] = i420.data[static_cast<size_t>(w) * h + i];
  }
  // Hold out 60% of the known depth; the rest is the sparse target.
  Plane target(w, h, RYX_GRAY), conf(w, h, RYX_S32);
  std::vector<bool> heldOut(static_cast<size_t>(w) * h, false);
  std::mt19937 rng(30);
  double known = 0.0, knownCount = 0.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t d = depth.at<uint8_t>(y, x);
      const bool hold = d != 0 && rng() % 10 < 6;
      heldOut[y * w + x] = hold;
      target.U8(x, y) = hold ? 0 : d;
      *conf.S32(x, y) = target.U8(x, y) == 0 ? 1 : 16384;
      if (!hold && d != 0) {
        known += d;
        ++knownCount;
      }
    }
  DenseProblem p;
  p.Solve(g, target, conf);
  const std::vector<int32_t> out = p.Sliced();
  // The baseline gives the mean of the kept depth to all held-out pixels; the solver's average
  // error must be under a tenth of that, besides being under 3 levels.
  const double mean = known / knownCount;
  double err = 0.0, meanErr = 0.0, n = 0.0;
  for (int i = 0; i < w * h; ++i) {
    if (!heldOut[i]) continue;
    const double d = depth.data[i];
    err += std::fabs(out[i] - d);
    meanErr += std::fabs(mean - d);
    ++n;
  }
  err /= n;
  meanErr /= n;
  EXPECT_LT(err, 3.0);
  EXPECT_LT(err, meanErr / 10.0);
}
#endif

TEST(BilateralSolver, ExportedSurface) {
  for (const char* name :
       {"BilateralSolver::BilateralSolver", "BilateralSolver::bistochastize_opt", "BilateralSolver::solve_c1",
        "BilateralSolver::conjugate_gradient", "BilateralSolver::ZeroProcess", "BilateralSolver::ZeroProcessv0",
        "BilateralSolver::BigProcess"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
}

}  // namespace
