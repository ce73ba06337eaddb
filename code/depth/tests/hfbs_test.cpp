/*
 * Checks the grid-based depth solver from construction to exported names. Scenes with fixed seeds
 * go through the slots entry or HFBS::depthOptimize, and the output bytes must equal those of
 * OracleChain, which repeats the fixed-point arithmetic in 64-bit integers straight from the
 * formulas. Single passes are tested apart against closed forms, hand-worked numbers, their float
 * or edge-grid relatives and the NEON versions. Several passes work in place or leave their result
 * in the first of two grids, so tests copy or refill inputs before comparing. LogCapture collects
 * the log lines that some tests compare.
 */
#include "hfbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ryx_test_library_image.h"
#include "ryx_twin_test.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

// ---- fixtures ---------------------------------------------------------------

// The test kit's image from the library's allocator, with the 8-bit row
// helpers of these tests.
struct Img : ryxtest::OwnedImage {
  Img(int w, int h, uint32_t f = RYX_GRAY) : OwnedImage(w, h, f) {}
  uint8_t* row(int y) { return Row(0, y); }
  void put(const std::vector<uint8_t>& v) { Set(0, v); }
  std::vector<uint8_t> get() const { return Packed(0); }
  void fill(uint8_t v) { Fill(0, v); }
};

// Owns the three solver slots the depth object would hold.
struct Slots {
  // Null marks an empty slot: the entry creates a solver there and later calls reuse it. A new
  // Slots therefore gives a test fresh solvers, while a shared one keeps the size of the first
  // guide.
  HFBS* s[3] = {nullptr, nullptr, nullptr};
  ~Slots() {
    for (HFBS*& p : s) {
      delete p;
      p = nullptr;
    }
  }
};

// A guide of flat blocks with a little noise, a target that follows it, and
// a confidence with holes and full-confidence pixels.
struct Scene {
  // Three packed planes of w * h bytes in row order; pixel (x, y) sits at y * w + x, the layout
  // that put() and get() exchange with an image.
  int w, h;
  std::vector<uint8_t> guide, target, conf;
};

// The same arguments give the same scene, because the draws of a pixel come in a fixed order:
// guide noise, target noise, the confidence class and, for classes 4 to 9, one more raw value.
// Adding or moving a draw changes the pixels after it and with them the data of the tests.
Scene MakeScene(int w, int h, uint32_t seed, bool withWhite = false) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6), pick(0, 9);
  Scene s{w, h, {}, {}, {}};
  const size_t n = static_cast<size_t>(w) * h;
  s.guide.resize(n);
  s.target.resize(n);
  s.conf.resize(n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Thirds of the width and halves of the height give blocks 0, 1, 2 above and 2, 3, 0 below
      // (2 + 2 wraps to 0). Guide levels are 40, 100, 160 and 220, so a noise of 6 leaves the
      // blocks well apart in intensity.
      const int block = ((x * 3 / w) + 2 * (y * 2 / h)) % 4;
      int g = 40 + 60 * block + noise(rng);
      // White replaces the guide value after its noise is drawn, so target and confidence are the
      // same with and without it. The plain guide ends at 226; the 255 pixels reach the clamp to
      // the last intensity cell when sigmaR divides 255.
      if (withWhite && (x + y) % 5 == 0) g = 255;
      const size_t i = static_cast<size_t>(y) * w + x;
      s.guide[i] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      s.target[i] = static_cast<uint8_t>(std::clamp(30 + 50 * block + noise(rng), 0, 255));
      // One draw in ten makes a hole, three in ten full confidence, and the other six a random
      // byte.
      const int r = pick(rng);
      s.conf[i] = r == 0 ? 0 : (r < 4 ? 255 : static_cast<uint8_t>(rng() & 0xFF));
    }
  return s;
}

// A scene's guide, target and confidence in images, and an output image of
// their size.
struct SceneImages {
  // sc is declared before the images, so it is complete when the constructor body copies its
  // planes. The output o gets no content here; a test that looks for an untouched output fills it
  // first.
  const Scene sc;
  Img g, t, c, o;
  SceneImages(int w, int h, uint32_t seed, bool withWhite = false)
      : sc(MakeScene(w, h, seed, withWhite)), g(w, h), t(w, h), c(w, h), o(w, h) {
    g.put(sc.guide);
    t.put(sc.target);
    c.put(sc.conf);
  }
};

// ---- oracle: the fixed-point chain from its formulas ----------------------------

struct OracleGrid {
  int W, H, D;
  // Clamping turns a neighbour beyond the border into the border cell itself. Intensity runs
  // fastest, then column, then row: in a 3 x 4 x 5 grid, cell (2, 3, 4) is 4 + 5 * (2 + 3 * 3) =
  // 59, the last of 60.
  int idx(int x, int y, int z) const {
    x = std::clamp(x, 0, W - 1);
    y = std::clamp(y, 0, H - 1);
    z = std::clamp(z, 0, D - 1);
    return z + D * (x + W * y);
  }
  int size() const { return W * H * D; }
  // Every cell in memory order: f(x, y, z, index).
  template <typename F>
  void forEach(F f) const {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int z = 0; z < D; ++z) f(x, y, z, idx(x, y, z));
  }
};

template <typename V>
int64_t SixNeighbours(const OracleGrid& g, const V& v, int x, int y, int z) {
  // Widening the first term makes the whole sum run in 64 bits, also for 32-bit grids. Along an
  // axis of one cell the cell adds itself twice.
  return static_cast<int64_t>(v[g.idx(x - 1, y, z)]) + v[g.idx(x + 1, y, z)] + v[g.idx(x, y - 1, z)] +
         v[g.idx(x, y + 1, z)] + v[g.idx(x, y, z - 1)] + v[g.idx(x, y, z + 1)];
}

// Two-sided sweep of one line: forward fused, backward plain, each stored
// value truncated.
std::vector<int64_t> OracleSweepLine(const std::vector<int64_t>& p, float d) {
  const int n = static_cast<int>(p.size());
  std::vector<int64_t> q(n);
  // The running value f keeps its fraction and only the copy stored in q is truncated, so the loss
  // in one cell does not pass on to the next.
  float f = static_cast<float>(p[0]);
  q[0] = static_cast<int64_t>(f);
  for (int k = 1; k < n; ++k) {
    f = std::fmaf(d, f, static_cast<float>(p[k]));
    q[k] = static_cast<int64_t>(f);
  }
  // g gathers the cells after k and takes in p[k] only once q[k] is stored, so the cell itself,
  // already in the forward value, is not counted twice. For {8, 4, 16} and 0.5 the forward run
  // stores {8, 8, 20}; then q[1] = 16 * 0.5 + 8 = 16, g = 12 and q[0] = 12 * 0.5 + 8 = 14.
  float g = static_cast<float>(p[n - 1]);
  for (int k = n - 2; k >= 0; --k) {
    q[k] = static_cast<int64_t>(g * d + static_cast<float>(q[k]));
    g = g * d + static_cast<float>(p[k]);
  }
  return q;
}

void OracleSweep(const OracleGrid& g, std::vector<int64_t>& v, int axis, float d) {
  // len is the cell count along the axis, and i and j run over the other two: (y, z) for axis 0,
  // (x, z) for axis 1, (x, y) for axis 2. A line is copied out before its sweep, so the result can
  // go straight back into v.
  const int len = axis == 0 ? g.W : (axis == 1 ? g.H : g.D);
  const int a = axis == 0 ? g.H : g.W, b = axis == 2 ? g.H : g.D;
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < b; ++j) {
      std::vector<int64_t> line(len);
      auto at = [&](int k) {
        return axis == 0 ? g.idx(k, i, j) : (axis == 1 ? g.idx(i, k, j) : g.idx(i, j, k));
      };
      for (int k = 0; k < len; ++k) line[k] = v[at(k)];
      const std::vector<int64_t> q = OracleSweepLine(line, d);
      for (int k = 0; k < len; ++k) v[at(k)] = q[k];
    }
}

// Runs splat, scaling passes, inverse diagonal, start estimate, solver and slice in that order.
// Its integers are wider than the solver's grids, so explicit clamps stand where the narrower
// types saturate. The scene must not be empty and the sigmas must be positive.
std::vector<uint8_t> OracleChain(const Scene& s, int sx, int sy, int sr, int iters) {
  // Partial cells count: 40 columns at sigma 12 give 4 cells, and 255 / 8 = 31.9 gives 32 bins.
  const int W = static_cast<int>(std::ceil(static_cast<float>(s.w) / sx));
  const int H = static_cast<int>(std::ceil(static_cast<float>(s.h) / sy));
  const int D = static_cast<int>(std::ceil(255.0 / sr));
  const OracleGrid g{W, H, D};
  const int N = g.size();
  // Column and bin multiply by a float reciprocal while the row uses an integer division. The
  // minimum folds an index equal to the count back into the grid: 255 at sigma 5 is 51, one past
  // the last of 51 bins.
  auto col = [&](int x) { return std::min(static_cast<int>(static_cast<float>(x) * (1.0f / sx)), W - 1); };
  auto bin = [&](int v) { return std::min(static_cast<int>(static_cast<float>(v) * (1.0f / sr)), D - 1); };
  auto cellOf = [&](int x, int y) { return g.idx(col(x), y / sy, bin(s.guide[static_cast<size_t>(y) * s.w + x])); };

  std::vector<int64_t> C(N), Cw(N), B(N);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const size_t i = static_cast<size_t>(y) * s.w + x;
      const int c = cellOf(x, y);
      // B over Cw is a quarter of the target: confidence 255 and target 200 add 51000 and 1020,
      // and the quotient is 50. The slice at the end multiplies by 4 again.
      C[c] += 1024;
      Cw[c] += 4 * s.conf[i];
      B[c] += s.conf[i] * s.target[i];
    }

  std::vector<int64_t> n(N, 1024);
  for (int pass = 0; pass < 8; ++pass) {
    // Results go to a second vector, so a cell's neighbours come from the previous pass whatever
    // the visiting order.
    std::vector<int64_t> next(N);
    g.forEach([&](int x, int y, int z, int c) {
      const int64_t sum = SixNeighbours(g, n, x, y, z) + 2 * n[c];
      // t is the cell's share of its neighbourhood at scale 1024; a uniform field has sum = 8 n
      // and so t = 128. A zero sum gives 0 instead of a division by zero. The root of t * (1 + C)
      // is capped at 32767, the most a 16-bit grid can hold.
      const int64_t t = sum ? n[c] * 1024 / sum : 0;
      const int64_t v = t + t * C[c];
      next[c] = v > 0 ? std::min<int64_t>(static_cast<int64_t>(std::sqrt(static_cast<double>(v))), 32767) : 0;
    });
    n = next;
  }

  std::vector<int64_t> inv(N);
  for (int c = 0; c < N; ++c) {
    // e is the diagonal 8 * (C - 2 n n / 1024) + Cw, with the integer division done before the
    // float step. The floor of 131 covers empty cells and negative values, and it bounds the
    // inverse at 2^27 / 131 = 1024562.
    const float e = std::fmaf(8.0f, static_cast<float>(C[c] - 2 * n[c] * n[c] / 1024), static_cast<float>(Cw[c]));
    inv[c] = (int64_t{1} << 27) / std::max<int64_t>(static_cast<int64_t>(e), 131);
  }

  // The sweeps work on copies, since the solver's pull below needs B as it was splatted. Weight
  // and weighted target spread alike, so cells without pixels get a usable quotient from their
  // surroundings.
  std::vector<int64_t> bd = Cw, bb = B;
  for (int axis = 0; axis < 3; ++axis) {
    OracleSweep(g, bd, axis, 0.5f);
    OracleSweep(g, bb, axis, 0.5f);
  }
  std::vector<int64_t> Z(N), M(N, 0);
  // A cell whose blurred weight is zero takes the blurred B itself; 255 is the top of a byte grid.
  for (int c = 0; c < N; ++c) Z[c] = std::min<int64_t>(255, bd[c] ? bb[c] / bd[c] : bb[c]);

  for (int it = 0; it < iters; ++it) {
    std::vector<int64_t> nz(N), next(N);
    // The products are formed for the whole grid before a cell moves, so one iteration reads a
    // single state of Z.
    for (int c = 0; c < N; ++c) nz[c] = n[c] * Z[c];
    g.forEach([&](int x, int y, int z, int c) {
      const int64_t sum = SixNeighbours(g, nz, x, y, z);
      // Up to truncation, pull is 128 times (8 * n * sum / 1024 + B) / e, the value the cell would
      // take with its neighbours held still: 2^27 / 2^17 = 1024, and 1024 * B / 8 = 128 * B.
      const int64_t pull = (inv[c] * (n[c] * (sum >> 10) + B[c] / 8)) >> 17;
      // a is 128 times the distance to that value plus seven eighths of the previous step, which M
      // remembers. Adding 64 before the shift rounds to the nearest step: a = 12 leaves Z alone
      // (76 >> 7 = 0), a = 64 lowers it by one.
      const int64_t a = 128 * Z[c] + ((7 * M[c]) >> 3) - pull;
      M[c] = std::clamp<int64_t>(a, INT32_MIN, INT32_MAX);
      next[c] = std::clamp<int64_t>(Z[c] - ((a + 64) >> 7), 0, 255);
    });
    Z = next;
  }

  // A pixel takes its cell's value without interpolation. A cell at 63 gives 252, and 64 or more
  // saturates at 255.
  std::vector<uint8_t> out(static_cast<size_t>(s.w) * s.h);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      out[static_cast<size_t>(y) * s.w + x] = static_cast<uint8_t>(std::min<int64_t>(4 * Z[cellOf(x, y)], 255));
  return out;
}

// Sets grid size and decay of a bare parameter record; the other fields keep their defaults, so a
// test that depends on an iteration count has to set it afterwards.
HFBSGridParams Params(int W, int H, int D, float decay = 0.5f) {
  HFBSGridParams p;
  p.gridW = W;
  p.gridH = H;
  p.gridD = D;
  p.sweepDecay = decay;
  return p;
}

// Draws from the closed range lo..hi in 64 bits and narrows afterwards, because the standard
// integer distribution is not defined for 8-bit types. Both ends must fit T.
template <typename T>
void FillRandom(Array3D<T>& a, std::mt19937& rng, int64_t lo, int64_t hi) {
  std::uniform_int_distribution<int64_t> dist(lo, hi);
  for (int i = 0; i < a.mSize; ++i) a.mpData[i] = static_cast<T>(dist(rng));
}

void FillRandomF(Array3D<float>& a, std::mt19937& rng, float lo, float hi) {
  std::uniform_real_distribution<float> dist(lo, hi);
  for (int i = 0; i < a.mSize; ++i) a.mpData[i] = dist(rng);
}

// The two overloads let OnePass fill integer and float grids with the same call.
void FillRange(Array3D<int32_t>& a, std::mt19937& rng, int64_t lo, int64_t hi) { FillRandom(a, rng, lo, hi); }
void FillRange(Array3D<float>& a, std::mt19937& rng, float lo, float hi) { FillRandomF(a, rng, lo, hi); }

// The inputs of a one-pass check against its formula: n and C of one shape
// drawn at random (C first when cFirst), and the pass's output.
template <typename T>
struct OnePass {
  OracleGrid g;
  HFBSGridParams p;
  Array3D<T> n, C, out;
  // The order of the draws decides which numbers a seed yields, so cFirst is part of a test's
  // data. The ranges are passed as n, then C, in either case. p is built from g, which has to stay
  // declared before it.
  OnePass(const OracleGrid& shape, uint32_t seed, T nLo, T nHi, T cLo, T cHi, bool cFirst)
      : g(shape), p(Params(g.W, g.H, g.D)), n(g.W, g.H, g.D), C(g.W, g.H, g.D), out(g.W, g.H, g.D) {
    std::mt19937 rng(seed);
    FillRange(cFirst ? C : n, rng, cFirst ? cLo : nLo, cFirst ? cHi : nHi);
    FillRange(cFirst ? n : C, rng, cFirst ? nLo : cLo, cFirst ? nHi : cHi);
  }
};

// Copies the cells so that two grids compare by content. The array needs storage, which a grid of
// one cell does not have.
template <typename T>
std::vector<T> Values(const Array3D<T>& a) {
  return std::vector<T>(a.mpData, a.mpData + a.mSize);
}

// ---- construction -----------------------------------------------------------------

TEST(HfbsConstruct, SizesSigmasAndGrid) {
  // state says whether the object gets its solver records; ex, ey and er are the sigmas it ends
  // with, W, H and D its grid, iters and decay its solver settings. Grid sides round up: 270 / 12
  // = 22.5 gives 23.
  struct Case {
    int w, h, sx, sy, sr;
    bool state;
    float ex, ey, er;
    int W, H, D, iters;
    float decay;
  };
  // One sigma out of range (0, 129 or -1 here, while 1 and 128 pass) brings back the whole triple
  // 12, 12, 8. A size out of range (1920 wide, 1081 high, zero or negative) gives an object
  // without solver records and with its own set of defaults.
  const Case cases[] = {
      {360, 270, 12, 12, 8, true, 12, 12, 8, 30, 23, 32, 50, 0.5f},
      {360, 270, 0, 12, 8, true, 12, 12, 8, 30, 23, 32, 50, 0.5f},     // fallback
      {360, 270, 12, 129, 8, true, 12, 12, 8, 30, 23, 32, 50, 0.5f},   // fallback
      {360, 270, 12, 12, -1, true, 12, 12, 8, 30, 23, 32, 50, 0.5f},   // fallback
      {432, 200, 16, 16, 8, true, 16, 16, 8, 27, 13, 32, 50, 0.5f},
      {420, 236, 20, 20, 8, true, 20, 20, 8, 21, 12, 32, 50, 0.5f},
      {1, 1, 1, 1, 1, true, 1, 1, 1, 1, 1, 255, 50, 0.5f},
      {1919, 1080, 128, 128, 128, true, 128, 128, 128, 15, 9, 2, 50, 0.5f},
      {37, 11, 5, 3, 5, true, 5, 3, 5, 8, 4, 51, 50, 0.5f},
      {20, 20, 7, 7, 7, true, 7, 7, 7, 3, 3, 37, 50, 0.5f},
      {1920, 1080, 12, 12, 8, false, 8, 8, 4, 1, 1, 1, 140, 0.9f},
      {100, 1081, 12, 12, 8, false, 8, 8, 4, 1, 1, 1, 140, 0.9f},
      {0, 10, 12, 12, 8, false, 8, 8, 4, 1, 1, 1, 140, 0.9f},
      {10, 0, 12, 12, 8, false, 8, 8, 4, 1, 1, 1, 140, 0.9f},
      {-5, 10, 12, 12, 8, false, 8, 8, 4, 1, 1, 1, 140, 0.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " sigmas " + std::to_string(c.sx) + "," +
                 std::to_string(c.sy) + "," + std::to_string(c.sr));
    HFBS h(ImageDim{c.w, c.h}, c.sx, c.sy, c.sr);
    const HFBSGridParams& p = h.mGridParams;
    EXPECT_EQ(c.state, h.mpSolverImpl != nullptr);
    EXPECT_EQ(c.state, h.mpSolverImplFix != nullptr);
    // Without state the object reports 360 x 270 whatever size was asked for.
    EXPECT_EQ(c.state ? c.w : 360, h.mImageDim.width);
    EXPECT_EQ(c.state ? c.h : 270, h.mImageDim.height);
    EXPECT_EQ(c.ex, p.sigmaX);
    EXPECT_EQ(c.ey, p.sigmaY);
    EXPECT_EQ(c.er, p.sigmaR);
    EXPECT_EQ(c.W, p.gridW);
    EXPECT_EQ(c.H, p.gridH);
    EXPECT_EQ(c.D, p.gridD);
    EXPECT_EQ(c.iters, p.solverIters);
    EXPECT_EQ(c.decay, p.sweepDecay);
    EXPECT_EQ(8.0f, p.lambda);
    if (!c.state) continue;
    const HFBSSolverImpl& s = *h.mpSolverImpl;
    const HFBSSolverImplFix& f = *h.mpSolverImplFix;
    // The twelve 32-bit grids of the fixed-point chain share one cell count. The edge grids
    // further down have two more cells in depth, one at either end.
    const int cells = c.W * c.H * c.D;
    for (const Array3D<int32_t>* g : {f.pSplatSum, f.pInvDiagA, f.pArray3Db, f.pConf, f.pMomentum, f.pBlurB[0],
                                      f.pBlurB[1], f.pBlurConf, f.pZInt[0], f.pZInt[1], f.pNInt[0], f.pNInt[1]}) {
      ASSERT_TRUE(g && g->mpData);
      EXPECT_EQ(cells, g->mSize);
    }
    EXPECT_EQ(c.D, f.pZ[0]->mDimZ);
    EXPECT_EQ(c.W, f.pN[1]->mDimX);
    EXPECT_EQ(c.D + 2, s.pEdgeZ[1]->mDimZ);
    EXPECT_EQ(c.W * c.H * (c.D + 2), s.pEdgeN[0]->mSize);
    // Tables stay inside the grid; 255 joins the last cell when sigmaR divides it.
    ASSERT_EQ(c.w, s.colCount);
    EXPECT_EQ(0, s.pColTable[0]);
    EXPECT_EQ(c.W - 1, s.pColTable[c.w - 1]);
    EXPECT_EQ(c.D - 1, s.pIntensityTable[255]);
    // Intensity 254 needs no clamp in these cases: sigmaR 5 gives 50.8, cut to 50, the last of 51
    // bins, and sigmaR 1 gives 254, the last of 255.
    EXPECT_EQ(static_cast<int>(254 / c.er), s.pIntensityTable[254]);
  }
}

TEST(HfbsConstruct, ArraysAreZeroFilledAndTinyOnesHaveNoStorage) {
  Array3D<int32_t> a(3, 4, 5);
  ASSERT_NE(nullptr, a.mpData);
  EXPECT_EQ(60, a.mSize);
  EXPECT_TRUE(std::all_of(a.mpData, a.mpData + 60, [](int32_t v) { return v == 0; }));
  // The accessor and the raw index must agree, because tests and oracle address mpData directly.
  a.at(2, 3, 4) = 7;
  EXPECT_EQ(7, a.mpData[4 + 5 * (2 + 3 * 3)]);
  // A single cell gets no storage, just like a zero or negative side, so a fill has to report
  // failure instead of writing.
  Array3D<float> one(1, 1, 1), none(0, 4, 4), neg(-1, 2, 2);
  EXPECT_EQ(nullptr, one.mpData);
  EXPECT_EQ(nullptr, none.mpData);
  EXPECT_EQ(nullptr, neg.mpData);
  EXPECT_EQ(1, fillGridEx(&one, 1.0f));
}

// ---- the entry -------------------------------------------------------------------------

TEST(HfbsEntry, StopOnEntryLeavesTheOutput) {
  // A stop flag that is already set ends the call after the slots are made and before output is
  // written, and the call still returns 0. The fill of 77 shows whether a pixel was touched.
  SceneImages in(48, 36, 3);
  Img &guide = in.g, &target = in.t, &conf = in.c, &out = in.o;
  out.fill(77);
  Slots slots;
  int stop = 1;
  ryxtest::LogCapture cap;
  EXPECT_EQ(0, RYX_DualCamera_DsDepth_slots(slots.s, guide.im, target.im, out.im, conf.im, 0, 0, 0, &stop));
  cap.Stop();
  ASSERT_EQ(1u, cap.lines().size());
  EXPECT_EQ("KUZO_Dualcam_depth_preview depthOptimizeFix stop", cap.lines()[0].text);
  EXPECT_EQ(6, cap.lines()[0].priority);
  EXPECT_EQ("KUZO_Dualcam_depth_preview depthOptimizeFix stop", cap.stdoutText());
  const std::vector<uint8_t> o = out.get();
  EXPECT_TRUE(std::all_of(o.begin(), o.end(), [](uint8_t v) { return v == 77; }));
  // The three slots exist, the first set to 20 iterations.
  const int sig[3] = {12, 16, 20};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(nullptr, slots.s[i]);
    EXPECT_EQ(static_cast<float>(sig[i]), slots.s[i]->mGridParams.sigmaX);
    EXPECT_EQ(8.0f, slots.s[i]->mGridParams.sigmaR);
    EXPECT_EQ(48, slots.s[i]->mImageDim.width);
  }
  // The entry runs its first slot with 20 iterations in place of the constructor's 50; the second
  // slot keeps 50.
  EXPECT_EQ(20, slots.s[0]->mGridParams.solverIters);
  EXPECT_EQ(50, slots.s[1]->mGridParams.solverIters);
}

// Refusals come in two kinds: missing or ill-matched images return 1 silently, while a solver
// without state, or one made for another size, logs its reason.
TEST(HfbsEntry, RefusalsAndTheirMessages) {
  Img g(48, 36), t(48, 36), c(48, 36), o(48, 36);
  KImage none{};
  Slots slots;
  {
    // These calls must fail before a solver is created; the null check on the first slot after
    // this block confirms it.
    ryxtest::LogCapture cap;
    EXPECT_EQ(1, RYX_DualCamera_DsDepth_slots(nullptr, g.im, t.im, o.im, c.im, 0, 0, 0, nullptr));
    EXPECT_EQ(1, RYX_DualCamera_DsDepth_slots(slots.s, g.im, t.im, o.im, none, 0, 0, 0, nullptr));
    EXPECT_EQ(1, RYX_DualCamera_DsDepth_slots(slots.s, none, t.im, o.im, c.im, 0, 0, 0, nullptr));
    EXPECT_TRUE(cap.lines().empty());
  }
  EXPECT_EQ(nullptr, slots.s[0]);

  // A guide too wide for a grid: objects without state.
  {
    // 1920 columns are one more than the constructor accepts, so the slot receives an object
    // without solver records. The entry and the direct call then return 1 and log two lines
    // between them, and the last output pixel still holds 9.
    Img wide(1920, 4), wt(1920, 4), wc(1920, 4), wo(1920, 4);
    wo.fill(9);
    Slots w;
    ryxtest::LogCapture cap;
    EXPECT_EQ(1, RYX_DualCamera_DsDepth_slots(w.s, wide.im, wt.im, wo.im, wc.im, 0, 0, 0, nullptr));
    EXPECT_EQ(1, w.s[0]->depthOptimize(&wo.im, &wide.im, &wt.im, &wc.im, nullptr));
    cap.Stop();
    ASSERT_EQ(2u, cap.lines().size());
    EXPECT_EQ("KDCDP depthOptimizeFix mpSolverImpl NULL", cap.lines()[1].text);
    EXPECT_EQ(0u, cap.stdoutText().find("KDCDP depthOptimizeFix mpSolverImpl NULL"));
    EXPECT_EQ(9, wo.row(3)[1919]);
  }

  // Images of other sizes, formats or strides, and a second guide size.
  Img small(40, 36), s16(48, 36, RYX_S16), other(32, 24), ot(32, 24), oc(32, 24), oo(32, 24);
  // This copy of the image record shares t's plane. Only the stride differs, and 20 bytes cannot
  // hold a row of 48 pixels.
  KImage narrow = t.im;
  narrow.stride[0] = 20;
  struct Refusal {
    // The fields follow the argument order of depthOptimize, output first; the entry takes the
    // output third. A null message means a silent refusal.
    KImage *out, *guide, *target, *conf;
    const char* message;
  } refusals[] = {
      {&o.im, &g.im, &small.im, &c.im, nullptr},
      {&small.im, &g.im, &t.im, &c.im, nullptr},
      {&o.im, &g.im, &t.im, &s16.im, nullptr},
      {&o.im, &g.im, &narrow, &c.im, nullptr},
      {&oo.im, &other.im, &ot.im, &oc.im,
       "KDCDP mImageDim.width != pSrcImage->width || mImageDim.height != pSrcImage->height"},
  };
  // Make the slots at 48x36 first.
  int stop = 1;
  {
    ryxtest::LogCapture cap;
    // With the stop flag set this creates the slots without running the chain. They now belong to
    // 48 x 36 guides, so the 32 x 24 set, consistent in itself, fails on its size alone.
    ASSERT_EQ(0, RYX_DualCamera_DsDepth_slots(slots.s, g.im, t.im, o.im, c.im, 0, 0, 0, &stop));
  }
  for (const Refusal& r : refusals) {
    ryxtest::LogCapture cap;
    EXPECT_EQ(1, RYX_DualCamera_DsDepth_slots(slots.s, *r.guide, *r.target, *r.out, *r.conf, 0, 0, 0, nullptr));
    cap.Stop();
    if (r.message) {
      ASSERT_EQ(1u, cap.lines().size());
      EXPECT_EQ(r.message, cap.lines()[0].text);
    } else {
      EXPECT_TRUE(cap.lines().empty());
    }
  }
}

// Fails one allocation per run and moves on to the next, with a limit of 200. A failing call must
// return 1 and leave the output as it was; a run that returns 0 must produce the same bytes as the
// undisturbed call.
TEST(HfbsEntry, AllocationFailuresReportOneAndLeaveTheOutput) {
  SceneImages in(16, 12, 5);
  Img &g = in.g, &t = in.t, &c = in.c, &o = in.o;
  std::vector<uint8_t> reference;
  {
    Slots s;
    ryxtest::LogCapture cap;
    ASSERT_EQ(0, RYX_DualCamera_DsDepth_slots(s.s, g.im, t.im, o.im, c.im, 0, 0, 0, nullptr));
    reference = o.get();
  }
  const std::vector<ryxtest::AllocFailureRun> runs = ryxtest::ForEachAllocFailure(
      [&](ryxtest::FailNth& fail) {
        SCOPED_TRACE(fail.nth());
        // Output and slots are renewed in each run: slots kept from an earlier run would already
        // hold solvers, and the allocations that make them would no longer be reached.
        o.fill(3);
        Slots s;
        ryxtest::LogCapture cap;
        const int r = fail([&] { return RYX_DualCamera_DsDepth_slots(s.s, g.im, t.im, o.im, c.im, 0, 0, 0, nullptr); });
        cap.Stop();
        if (r == 0) {
          EXPECT_EQ(reference, o.get());
        } else {
          const std::vector<uint8_t> v = o.get();
          EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](uint8_t x) { return x == 3; }));
        }
        // Losing the second allocation leaves a solver object without its first state record, so
        // the call gets as far as the message about the missing state.
        if (fail.nth() == 2) {
          EXPECT_FALSE(cap.lines().empty());
          if (!cap.lines().empty()) {
            EXPECT_EQ("KDCDP depthOptimizeFix mpSolverImpl NULL", cap.lines().back().text);
          }
        }
        return r;
      },
      200);
  // The count expected below is 37: the object, two records, two tables, and a record plus storage
  // for each of 16 grids. It is a lower bound, so further allocations do not break the test.
  int failures = 0;
  for (const ryxtest::AllocFailureRun& run : runs) {
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.nth;
    if (run.status != 0) ++failures;
  }
  ASSERT_GE(runs.size(), 2u);
  // The first slot, its two state records, its tables and its 16 chain
  // grids (record and storage) are each needed.
  EXPECT_GE(failures, 1 + 2 + 2 + 32);
  Slots s;
  const ryxtest::ScopedAllocFailure always(1, true);
  EXPECT_EQ(1, RYX_DualCamera_DsDepth_slots(s.s, g.im, t.im, o.im, c.im, 0, 0, 0, nullptr));
}

// ---- the chain -------------------------------------------------------------------------

TEST(HfbsChain, MatchesOracle) {
  // white adds 255 pixels to the guide. The case with sigma 12 and 20 iterations matches the
  // entry's first slot and goes through the entry; the others build an HFBS and set the iteration
  // count themselves.
  struct Case {
    int w, h, sx, sy, sr, iters;
    bool white;
  };
  // Entry (12,12,8, 20 iterations) and direct objects with grids whose
  // depth is not a multiple of eight, an odd iteration count and 255 pixels
  // with sigmas that divide 255.
  const Case cases[] = {{40, 30, 12, 12, 8, 20, false}, {64, 48, 16, 16, 8, 50, false}, {37, 29, 5, 5, 5, 50, true},
                        {23, 17, 7, 9, 7, 7, true},     {50, 20, 20, 20, 8, 50, false}, {30, 9, 3, 4, 15, 3, true},
                        {9, 31, 1, 2, 17, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " sigmas " + std::to_string(c.sx) + "," +
                 std::to_string(c.sy) + "," + std::to_string(c.sr));
    // The width is part of the seed, so cases differ in their noise, and a single case can be
    // repeated with the same data.
    SceneImages in(c.w, c.h, 11u + c.w, c.white);
    const Scene& sc = in.sc;
    Img &g = in.g, &t = in.t, &conf = in.c, &o = in.o;
    ryxtest::LogCapture cap;
    if (c.sx == 12 && c.iters == 20) {
      Slots s;
      ASSERT_EQ(0, RYX_DualCamera_DsDepth_slots(s.s, g.im, t.im, o.im, conf.im, 0, 0, 0, nullptr));
    } else {
      HFBS h(ImageDim{c.w, c.h}, c.sx, c.sy, c.sr);
      h.mGridParams.solverIters = c.iters;
      ASSERT_EQ(0, h.depthOptimize(&o.im, &g.im, &t.im, &conf.im, nullptr));
      // The oracle has its eight scaling passes written in, so another default here would make the
      // outputs drift apart.
      EXPECT_EQ(8, h.mGridParams.bistIters);
    }
    cap.Stop();
    // Equality holds to the byte because both sides truncate at the same places; a step rounded
    // differently in either one would show here.
    EXPECT_EQ(OracleChain(sc, c.sx, c.sy, c.sr, c.iters), o.get());
  }
}

// Worked by hand: the solver's data term is the splatted B, not the blurred
// B that only seeds the start estimate. The oracle above cannot tell, it
// follows the same formula.
TEST(HfbsChain, SolverReadsTheUnblurredRightHandSide) {
  // 2 x 1 guide {0, 255} with sigmas (2, 1, 128): one column, one row,
  // ceil(255 / 128) = 2 intensity bins, so pixel 0 lands in cell 0 and pixel
  // 1 (255 / 128 = 1.99) in cell 1. Pixel 0: target 200, confidence 255;
  // pixel 1: confidence 0 (its target 90 is weighted away).
  //   C  = {1024, 1024}, Cw = D = {4 * 255, 0} = {1020, 0},
  //   B  = {255 * 200, 0} = {51000, 0}.
  // Bistochastise: the four x and y neighbours and the outer z neighbour
  // clamp to the cell itself, so s = 5 n + n(other) + 2 n = 8 n while both n
  // are equal; t = 1024 n / 8 n
  // = 128 and n' = (int)sqrt(128 + 128 * 1024) = (int)362.2 = 362, the same
  // on each of the 8 passes: n = {362, 362}.
  // Inverse diagonal: 2 * 362 * 362 / 1024 = 255, e = 8 * (1024 - 255) + Cw
  //   = {7172, 6152}, Cw' = 2^27 / e = {18714, 21816}.
  // Sweeps (decay 0.5) of a 1 x 1 x 2 grid act along z only:
  //   q = {p0 + p1 / 2, p1 + p0 / 2}, so blurred D = {1020, 510} and
  //   blurred B = {51000, 25500}; start Z = {51000 / 1020, 25500 / 510}
  //   = {50, 50}.
  // One iteration, M = 0: the six neighbours of either cell are 362 * 50
  // each, (6 * 18100) >> 10 = 106, n * 106 = 38372.
  //   cell 0: B / 8 = 6375, pull = (18714 * 44747) >> 17 = 6388,
  //           A = 6400 - 6388 = 12, Z' = 50 - (76 >> 7) = 50.
  //   cell 1: B / 8 = 0, pull = (21816 * 38372) >> 17 = 6386,
  //           A = 14, Z' = 50.
  // Output 4 * Z = {200, 200}. Reading the blurred B in cell 1 instead
  // (25500 / 8 = 3187) gives pull 6917, A = -517, Z' = 50 - (-453 >> 7)
  // = 54 and an output of 216 there.
  Img g(2, 1), t(2, 1), c(2, 1), o(2, 1);
  g.put({0, 255});
  t.put({200, 90});
  c.put({255, 0});
  // 7 cannot come out of the chain, whose outputs are multiples of 4 or 255, so a call that writes
  // nothing is noticed.
  o.fill(7);
  HFBS h(ImageDim{2, 1}, 2, 1, 128);
  ASSERT_EQ(1, h.mGridParams.gridW);
  ASSERT_EQ(1, h.mGridParams.gridH);
  ASSERT_EQ(2, h.mGridParams.gridD);
  // One iteration is enough to tell the two right-hand sides apart in cell 1, and short enough to
  // follow by hand.
  h.mGridParams.solverIters = 1;
  ryxtest::LogCapture cap;
  ASSERT_EQ(0, h.depthOptimize(&o.im, &g.im, &t.im, &c.im, nullptr));
  cap.Stop();
  EXPECT_EQ((std::vector<uint8_t>{200, 200}), o.get());
}

TEST(HfbsChain, SplatLogsThreeLinesPerPixel) {
  // 13 * 7 = 91 pixels with three lines each, plus one closing line, make 274.
  SceneImages in(13, 7, 21);
  const Scene& sc = in.sc;
  Img &g = in.g, &t = in.t, &c = in.c, &o = in.o;
  HFBS h(ImageDim{13, 7}, 4, 4, 8);
  ryxtest::LogCapture cap;
  ASSERT_EQ(0, h.depthOptimize(&o.im, &g.im, &t.im, &c.im, nullptr));
  cap.Stop();
  const auto& lines = cap.lines();
  ASSERT_EQ(3u * 13 * 7 + 1, lines.size());
  EXPECT_EQ("KDCDP : splatBAndC finish! \n", lines.back().text);
  // Last pixel (12, 6): column 3, row 1, intensity bin guide / 8.
  const int cell = sc.guide.back() / 8 + 32 * (3 + 4 * 1);
  // The tail holds the cell count of the grid, 4 * 2 * 32 = 256, and the pixel's cell index. The
  // number between name and tail is not compared.
  const std::string tail = ", " + std::to_string(4 * 2 * 32) + ", " + std::to_string(cell) + " \n";
  const char* names[3] = {"KDCDP : pinvdiagA: ", "KDCDP : pArray3Db: ", "KDCDP : psplatSum: "};
  for (int k = 0; k < 3; ++k) {
    // The last pixel's three lines stand directly before the closing line, hence size - 4 + k.
    const std::string& text = lines[lines.size() - 4 + k].text;
    EXPECT_EQ(0u, text.find(names[k])) << text;
    EXPECT_EQ(text.size() - tail.size(), text.rfind(tail)) << text;
  }
}

TEST(HfbsChain, ConstantTargetWithFullConfidence) {
  // The start estimate keeps a constant target exactly (4 * floor(T / 4), so
  // 255 gives 252) under any guide. The solver then settles slightly low: a
  // full 12 x 12 cell has an inverse diagonal of 2^27 / e = 143.8, truncated
  // to 143, which pulls its fixed point down by a few percent.
  const int w = 48, h = 36;
  const Scene blocks = MakeScene(w, h, 8, true);
  const std::vector<uint8_t> noise = ryxtest::RandomBytes(static_cast<size_t>(w) * h, 5);
  Img g(w, h), t(w, h), c(w, h), o(w, h);
  c.fill(255);
  for (int kind = 0; kind < 3; ++kind) {
    // The guides are one flat level, blocks with white pixels, and pure noise. The start estimate
    // is checked under all three, the solver under the flat one alone.
    if (kind == 0) g.fill(100);
    if (kind == 1) g.put(blocks.guide);
    if (kind == 2) g.put(noise);
    // -1 lets the first target pass the check that results never fall; that check needs the
    // targets in rising order.
    int previous = -1;
    for (int value : {0, 1, 17, 100, 128, 200, 254, 255}) {
      SCOPED_TRACE("guide " + std::to_string(kind) + " target " + std::to_string(value));
      t.fill(static_cast<uint8_t>(value));
      {
        HFBS start(ImageDim{w, h}, 12, 12, 8);
        // Zero iterations make the start estimate the result: a target of 17 gives 4 * (17 / 4) =
        // 16.
        start.mGridParams.solverIters = 0;
        ryxtest::LogCapture cap;
        ASSERT_EQ(0, start.depthOptimize(&o.im, &g.im, &t.im, &c.im, nullptr));
      }
      const std::vector<uint8_t> v0 = o.get();
      EXPECT_TRUE(std::all_of(v0.begin(), v0.end(), [&](uint8_t x) { return x == 4 * (value / 4); }));
      if (kind != 0) continue;
      Slots s;
      {
        ryxtest::LogCapture cap;
        ASSERT_EQ(0, RYX_DualCamera_DsDepth_slots(s.s, g.im, t.im, o.im, c.im, 0, 0, 0, nullptr));
      }
      const std::vector<uint8_t> v = o.get();
      EXPECT_TRUE(std::all_of(v.begin(), v.end(), [&](uint8_t x) { return x == v[0]; }));
      // Outputs move in steps of 4, so the bounds are tight for small targets: 17 allows 14.3 to
      // 17, which only 16 meets. A target of 200 allows 179 to 200.
      EXPECT_LE(v[0], value);
      EXPECT_GE(v[0], 0.9 * value - 1);
      EXPECT_GE(v[0], previous);
      previous = v[0];
    }
  }
}

// Columns 24 to 35 share one cell in x and the step at 29 splits it, so the sides are kept apart
// by the intensity axis alone: 30 / 8 = 3 and 220 / 8 = 27. The pixels without confidence take
// their value from the cell they share with others.
TEST(HfbsChain, StepInGuideAndTargetSurvivesAtTheEdge) {
  const int w = 60, h = 36, edge = 29;  // the edge falls inside a 12-pixel cell
  Img g(w, h), t(w, h), c(w, h), o(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      g.row(y)[x] = x < edge ? 30 : 220;
      t.row(y)[x] = x < edge ? 40 : 200;
      c.row(y)[x] = (x + y) % 3 ? 255 : 0;  // holes too
    }
  Slots s;
  ryxtest::LogCapture cap;
  ASSERT_EQ(0, RYX_DualCamera_DsDepth_slots(s.s, g.im, t.im, o.im, c.im, 0, 0, 0, nullptr));
  cap.Stop();
  // Checks both sides of the step and both image borders in each row, with a tolerance of one
  // output step.
  for (int y = 0; y < h; ++y) {
    EXPECT_NEAR(40, o.row(y)[edge - 1], 4) << y;
    EXPECT_NEAR(200, o.row(y)[edge], 4) << y;
    EXPECT_NEAR(40, o.row(y)[0], 4) << y;
    EXPECT_NEAR(200, o.row(y)[w - 1], 4) << y;
  }
}

// ---- members of the chain -----------------------------------------------------------------

TEST(HfbsSweep, ShortLinesAgainstTheClosedForm) {
  // p is one line and fix the expected integer result. For {3, 0, 3} the forward run passes 3,
  // 1.5, 3.75 and stores 3, 1, 3; on the way back 1.5 + 1 is stored as 2 and 0.75 + 3 as 3.
  struct Case {
    std::vector<int> p;
    float decay;
    std::vector<int> fix;  // with truncation at every store
  };
  const Case cases[] = {
      {{8, 4, 16}, 0.5f, {14, 16, 20}},  // exact: q_k = sum_j d^|j-k| p_j
      {{1, 0, 0}, 0.5f, {1, 0, 0}},
      {{3, 0, 3}, 0.5f, {3, 2, 3}},
      {{100}, 0.5f, {100}},
      {{0, 0, 64, 0, 0}, 0.5f, {16, 32, 64, 32, 16}},
  };
  for (int axis = 0; axis < 3; ++axis)
    for (const Case& c : cases) {
      SCOPED_TRACE("axis " + std::to_string(axis) + " length " + std::to_string(c.p.size()));
      // The swept axis gets the length of the line and the others 2 or 3 cells, so several lines
      // lie side by side and a wrong stride would mix them.
      const int n = static_cast<int>(c.p.size());
      const int W = axis == 0 ? n : 2, H = axis == 1 ? n : 3, D = axis == 2 ? n : 2;
      const HFBSGridParams p = Params(W, H, D, c.decay);
      Array3D<int32_t> in(W, H, D), out(W, H, D);
      Array3D<float> fin(W, H, D), fout(W, H, D);
      // every line along the axis carries the case, scaled by its line number
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int z = 0; z < D; ++z) {
            const int k = axis == 0 ? x : (axis == 1 ? y : z);
            // Lines are numbered over the two other axes and scaled by number + 1, so a value
            // taken from a neighbouring line is noticed.
            const int line = axis == 0 ? y * D + z : (axis == 1 ? x * D + z : y * W + x);
            in.at(x, y, z) = c.p[k] * (line + 1);
            fin.at(x, y, z) = static_cast<float>(in.at(x, y, z));
          }
      using FixSweep = int (*)(const Array3D<int32_t>*, Array3D<int32_t>*, HFBSGridParams);
      using FloatSweep = int (*)(const Array3D<float>*, Array3D<float>*, HFBSGridParams);
      const FixSweep fix[3] = {laplaceSweepX_fix, laplaceSweepY_fix, laplaceSweepZ_fix};
      const FloatSweep flt[3] = {laplaceSweepX, laplaceSweepY, laplaceSweepZ};
      ASSERT_EQ(0, fix[axis](&in, &out, p));
      ASSERT_EQ(0, flt[axis](&fin, &fout, p));
      // Input and output must be different grids; the sweep answers the same one with 1.
      EXPECT_EQ(1, fix[axis](&in, &in, p));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int z = 0; z < D; ++z) {
            const int k = axis == 0 ? x : (axis == 1 ? y : z);
            const int line = axis == 0 ? y * D + z : (axis == 1 ? x * D + z : y * W + x);
            // The definition of the two-sided sweep: an input counts with the decay raised to its
            // distance, and the cell itself counts once.
            double closed = 0;
            for (int j = 0; j < n; ++j) closed += std::pow(c.decay, std::abs(j - k)) * c.p[j] * (line + 1);
            EXPECT_FLOAT_EQ(static_cast<float>(closed), fout.at(x, y, z));
            // The integer result is compared for the unscaled line alone, because truncation does
            // not scale: twice {3, 0, 3} gives 6 in the middle, not twice 2.
            if (line == 0) {
              EXPECT_EQ(c.fix[k], out.at(x, y, z)) << "k=" << k;
            }
          }
    }
}

TEST(HfbsSweep, LongLinesRoundLikeTheDefinition) {
  // At decays other than 0.5 the products round: forward fused, backward
  // not, every stored value truncated.
  std::mt19937 rng(3);
  // Inputs up to 5000000 convert to float exactly, but running sums at 0.9 can pass 2^24, where a
  // float no longer holds each integer. Both sides then have to round at the same points.
  for (float decay : {0.9f, 0.3f, 0.77f}) {
    SCOPED_TRACE(decay);
    const int W = 37, H = 2, D = 3;
    Array3D<int32_t> in(W, H, D), out(W, H, D);
    FillRandom(in, rng, 0, 5000000);
    ASSERT_EQ(0, laplaceSweepX_fix(&in, &out, Params(W, H, D, decay)));
    for (int y = 0; y < H; ++y)
      for (int z = 0; z < D; ++z) {
        std::vector<int64_t> line(W);
        for (int x = 0; x < W; ++x) line[x] = in.at(x, y, z);
        const std::vector<int64_t> q = OracleSweepLine(line, decay);
        for (int x = 0; x < W; ++x) ASSERT_EQ(q[x], out.at(x, y, z)) << x;
      }
  }
}

TEST(HfbsInvDiag, FloorAndValues) {
  // Cw is the weight before the call and expected the value that replaces it, 2^27 / e: a weight
  // of 262 alone gives 512281.
  struct Case {
    int32_t C;
    int16_t n;
    int32_t Cw;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0, 1024562},                    // e = 0: floor 131
      {0, 0, 130, 1024562},                  // just below the floor
      {0, 0, 131, 1024562},
      {0, 0, 262, 512281},
      {0, 1000, 0, 1024562},                 // negative e
      {1024, 0, 0, 16384},                   // e = 8 * 1024
      {100, 10, 5, 166730},                  // 2 n n / 1024 truncates to 0: e = 805
      {147456, 4345, 146880, 130},           // a 144-pixel cell at its fixed point
      {INT32_MAX, 0, INT32_MAX, 0},          // e saturates
      {INT32_MIN, 32767, INT32_MIN, 1024562},
      {INT32_MAX, -32768, 0, 0},
  };
  const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
  // One column with a cell per case. That works because this pass reads a cell's own values and no
  // neighbours.
  const HFBSGridParams p = Params(1, 1, n);
  using Fn = int (*)(const Array3D<int32_t>*, const Array3D<int16_t>*, Array3D<int32_t>*, HFBSGridParams);
  for (Fn fn : {calcInvDiagA_fix, calcInvDiagA_fix_neon}) {
    // Cw is input and output at once, so the grids are set up anew for each of the two functions.
    Array3D<int32_t> C(1, 1, n), Cw(1, 1, n);
    Array3D<int16_t> nn(1, 1, n);
    for (int i = 0; i < n; ++i) {
      C.mpData[i] = cases[i].C;
      nn.mpData[i] = cases[i].n;
      Cw.mpData[i] = cases[i].Cw;
    }
    ASSERT_EQ(0, fn(&C, &nn, &Cw, p));
    for (int i = 0; i < n; ++i) EXPECT_EQ(cases[i].expected, Cw.mpData[i]) << "case " << i;
    // These parameters ask for twice the cells the grids have, which must be refused rather than
    // read past the end.
    EXPECT_EQ(1, fn(&C, &nn, &Cw, Params(1, 2, n)));
  }
}

TEST(HfbsBistochastise, IntegerPassesAgainstTheirFormulas) {
  // n stays at or below 30000, so its copy in a 16-bit grid is exact.
  OnePass<int32_t> in({3, 2, 5}, 7, 0, 30000, 0, 200000, true);
  const OracleGrid& g = in.g;
  const int W = g.W, H = g.H, D = g.D;
  HFBSGridParams& p = in.p;
  Array3D<int32_t>&C = in.C, &n = in.n, &nOut = in.out;
  ASSERT_EQ(0, bistochastasize_fix(&n, &nOut, &C, p));
  Array3D<int16_t> s0(W, H, D), s1(W, H, D);
  for (int i = 0; i < s0.mSize; ++i) s0.mpData[i] = static_cast<int16_t>(n.mpData[i]);
  // With one pass requested, the iterated form still returns its result in the first grid; s1
  // serves as scratch.
  p.bistIters = 1;
  ASSERT_EQ(0, bistochastasize_fix_it(&s0, &s1, &C, p));
  g.forEach([&](int x, int y, int z, int c) {
    // The two integer forms round differently. The plain one takes a single root of the full
    // quotient, with 1 added to C and to the sum; the iterated one truncates t first and caps the
    // root. Hence a separate formula for each.
    const int64_t s = SixNeighbours(g, Values(n), x, y, z) + 2 * n.mpData[c];
    const double r = std::sqrt((C.mpData[c] + 1.0) * n.mpData[c] * 1024.0 / (s + 1.0));
    EXPECT_EQ(static_cast<int32_t>(r), nOut.mpData[c]);
    const int64_t t = n.mpData[c] * 1024 / s;
    EXPECT_EQ(std::min<int64_t>(32767, static_cast<int64_t>(std::sqrt(double(t + t * C.mpData[c])))), s0.mpData[c]);
  });
  // A zero n gives zero, a huge count saturates at 32767, an all-zero
  // neighbourhood (s = 0) gives zero.
  Array3D<int16_t> z0(2, 1, 2), z1(2, 1, 2);
  // In the second column s = 7 * 32767, so t = 1024 / 7 = 146, and the root of 146 * 2^31 is about
  // 560000, far above the cap. The first column has n = 0 and stays 0 whatever its count.
  Array3D<int32_t> big(2, 1, 2);
  std::fill(big.mpData, big.mpData + 4, INT32_MAX);
  const int16_t start[4] = {0, 0, 32767, 32767};
  std::memcpy(z0.mpData, start, sizeof start);
  HFBSGridParams q = Params(2, 1, 2);
  q.bistIters = 1;
  ASSERT_EQ(0, bistochastasize_fix_it(&z0, &z1, &big, q));
  EXPECT_EQ(0, z0.mpData[0]);
  EXPECT_EQ(32767, z0.mpData[2]);
  std::fill(z0.mpData, z0.mpData + 4, 0);
  ASSERT_EQ(0, bistochastasize_fix_it(&z0, &z1, &big, q));
  EXPECT_EQ(std::vector<int16_t>(4, 0), Values(z0));
  // Even and odd counts both end in the first grid.
  for (int iters : {2, 3}) {
    // a goes through its passes in one call, ref through one call per pass. A slip in switching
    // grids between passes would make them differ.
    Array3D<int16_t> a(W, H, D), b(W, H, D), ref(W, H, D), tmp(W, H, D);
    std::fill(a.mpData, a.mpData + a.mSize, 1024);
    std::fill(ref.mpData, ref.mpData + ref.mSize, 1024);
    p.bistIters = iters;
    ASSERT_EQ(0, bistochastasize_fix_it(&a, &b, &C, p));
    p.bistIters = 1;
    for (int i = 0; i < iters; ++i) ASSERT_EQ(0, bistochastasize_fix_it(&ref, &tmp, &C, p));
    EXPECT_EQ(Values(ref), Values(a)) << iters;
  }
  // Source and scratch must differ, since a pass reads neighbours it would otherwise have
  // overwritten.
  EXPECT_EQ(1, bistochastasize_fix_it(&s0, &s0, &C, p));
}

TEST(HfbsSolve, IntegerAndByteStepsAgree) {
  // With every estimate inside 0..255 the unclamped integer step equals the
  // byte step; a pull past 0 is clamped only in the byte form.
  std::mt19937 rng(9);
  const int W = 4, H = 3, D = 10;
  const HFBSGridParams p = Params(W, H, D);
  Array3D<int16_t> n(W, H, D);
  Array3D<int32_t> B(W, H, D), inv(W, H, D), M(W, H, D), M2(W, H, D), zi(W, H, D), zo(W, H, D);
  Array3D<uint8_t> zb(W, H, D), zb1(W, H, D);
  FillRandom(n, rng, 3000, 5000);
  FillRandom(zi, rng, 20, 40);
  for (int i = 0; i < n.mSize; ++i) {
    zb.mpData[i] = static_cast<uint8_t>(zi.mpData[i]);
    // B is what 144 fully confident pixels with target 4 z would splat, and inv comes to 130, the
    // inverse diagonal of such a cell. Together they keep the estimates within the byte range.
    B.mpData[i] = 255 * 4 * zi.mpData[i] * 144;
    inv.mpData[i] = (1 << 27) / (7164 * 144);
  }
  // The plain step writes to its second grid, while the iterated byte form returns in its first;
  // hence zo is compared with zb.
  ASSERT_EQ(0, SolveHFBS_fix(&zi, &zo, &M, &n, &B, &inv, p));
  HFBSGridParams one = p;
  one.solverIters = 1;
  ASSERT_EQ(0, SolveHFBS_fix_it2(&zb, &zb1, &M2, &n, &B, &inv, one));
  for (int i = 0; i < n.mSize; ++i) {
    ASSERT_GE(zo.mpData[i], 0);
    ASSERT_LE(zo.mpData[i], 255);
    EXPECT_EQ(zo.mpData[i], zb.mpData[i]);
    EXPECT_EQ(M.mpData[i], M2.mpData[i]);
  }
  // A cell pulled far below zero: -B.
  B.mpData[5] = -200000000;
  // The first step changed momentum and bytes, so both return to their start. For cell 5 the
  // altered B alone gives (-25000000 * 130) >> 17 = -24796, about -194 after division by 128; the
  // neighbours add less than 46, so the result is negative.
  std::fill(M.mpData, M.mpData + M.mSize, 0);
  std::fill(M2.mpData, M2.mpData + M2.mSize, 0);
  for (int i = 0; i < n.mSize; ++i) zb.mpData[i] = static_cast<uint8_t>(zi.mpData[i]);
  ASSERT_EQ(0, SolveHFBS_fix(&zi, &zo, &M, &n, &B, &inv, p));
  ASSERT_EQ(0, SolveHFBS_fix_it2(&zb, &zb1, &M2, &n, &B, &inv, one));
  // The clamp applies to the stored estimate and not to the momentum, which therefore agrees even
  // in this cell.
  EXPECT_LT(zo.mpData[5], 0);
  EXPECT_EQ(0, zb.mpData[5]);
  EXPECT_EQ(M.mpData[5], M2.mpData[5]);
  // Iterated integer form: odd counts end in the first grid too.
  Array3D<int32_t> a(W, H, D), b(W, H, D), r(W, H, D), tmp(W, H, D), ma(W, H, D), mr(W, H, D);
  // r advances by single steps, and swapping the data pointers makes the newest estimate the next
  // input. Both momenta start at zero because new grids are zero-filled.
  for (int i = 0; i < a.mSize; ++i) a.mpData[i] = r.mpData[i] = zi.mpData[i];
  HFBSGridParams three = p;
  three.solverIters = 3;
  ASSERT_EQ(0, SolveHFBS_fix_it(&a, &b, &ma, &n, &B, &inv, three));
  for (int it = 0; it < 3; ++it) {
    ASSERT_EQ(0, SolveHFBS_fix(&r, &tmp, &mr, &n, &B, &inv, p));
    std::swap(r.mpData, tmp.mpData);
  }
  EXPECT_EQ(Values(r), Values(a));
  // The first call uses one grid for input and output; the second asks for one more depth cell
  // than the grids have.
  EXPECT_EQ(1, SolveHFBS_fix(&zi, &zi, &M, &n, &B, &inv, p));
  EXPECT_EQ(1, SolveHFBS_fix_it2_neon(&zb, &zb1, &M, &n, &B, &inv, Params(W, H, D + 1)));
}

TEST(HfbsStart, ByteStartSaturatesAndFallsBackToB) {
  struct Case {
    // z is b / d cut to 0..255, or b cut the same way when d is 0. INT32_MIN / -1 is 2^31, which
    // does not fit 32 bits and has to end at 255.
    int32_t b, d;
    uint8_t z;
  };
  const Case cases[] = {{100, 4, 25}, {300, 0, 255}, {1000, 3, 255}, {0, 0, 0}, {-5, 0, 0}, {-40, -8, 5},
                        {INT32_MIN, -1, 255}, {77, 0, 77}};
  const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
  Array3D<int32_t> B(1, 1, n), D(1, 1, n);
  Array3D<uint8_t> Z(1, 1, n);
  for (int i = 0; i < n; ++i) {
    B.mpData[i] = cases[i].b;
    D.mpData[i] = cases[i].d;
  }
  ASSERT_EQ(0, initZLaplacianBlur_fix(&B, &D, &Z, Params(1, 1, n)));
  for (int i = 0; i < n; ++i) EXPECT_EQ(cases[i].z, Z.mpData[i]) << i;
  // Scale: 63 -> 252, 64 and above -> 255.
  Array3D<uint8_t> s(1, 1, 5);
  const uint8_t in[5] = {0, 1, 63, 64, 255};
  const uint8_t want[5] = {0, 4, 252, 255, 255};
  std::memcpy(s.mpData, in, 5);
  ASSERT_EQ(0, Array3D_depth_scale_fix(&s, Params(1, 1, 5)));
  EXPECT_EQ(0, std::memcmp(want, s.mpData, 5));
}

// ---- fills, copies and edge grids ----------------------------------------------------------

TEST(HfbsGrids, FillsAndCopiesRespectTheirCounts) {
  // The parameters ask for 12 cells while f has 16: fillGrid stops at the parameters' count,
  // fillGridEx goes to the end of the array.
  const HFBSGridParams p = Params(2, 2, 3);  // 12 cells
  Array3D<float> f(2, 2, 4);                 // 16 cells
  ASSERT_EQ(0, fillGrid(&f, 2.5f, p));
  EXPECT_EQ(2.5f, f.mpData[11]);
  EXPECT_EQ(0.0f, f.mpData[12]);
  ASSERT_EQ(0, fillGridEx(&f, -1.0f));
  EXPECT_EQ(-1.0f, f.mpData[15]);
  Array3D<int32_t> i(2, 2, 4), tiny(2, 2, 2);
  // The integer fills set bytes, not elements: the low byte of 0x101 repeated is 0x01010101, and
  // 0xFF in both bytes of a short is -1. Grids smaller than the count are refused.
  ASSERT_EQ(0, fillGrid_fix(&i, 0x101, p));
  EXPECT_EQ(0x01010101, i.mpData[11]);
  EXPECT_EQ(0, i.mpData[12]);
  EXPECT_EQ(1, fillGrid_fix(&tiny, 0, p));
  Array3D<int16_t> s(2, 2, 3), stiny(1, 2, 3);
  ASSERT_EQ(0, fillGrid_fix_short(&s, 0xFF, p));
  EXPECT_EQ(-1, s.mpData[11]);
  EXPECT_EQ(1, fillGrid_fix_short(&stiny, 0, p));
  EXPECT_EQ(1, fillGrid_fix(nullptr, 0, p));
  Array3D<float> g(2, 2, 3);
  // The count comes from the caller and is checked against both arrays: 12 fits, 13 is too many
  // for g although f has 16 cells.
  ASSERT_EQ(0, copyVariable3d(&f, &g, 12));
  EXPECT_EQ(-1.0f, g.mpData[11]);
  EXPECT_EQ(1, copyVariable3d(&f, &g, 13));
  EXPECT_EQ(1, copyVariable3d(&f, &g, -1));
  EXPECT_EQ(1, copyVariable3d(nullptr, &g, 1));
}

TEST(HfbsGrids, EdgeFormsEqualPlainForms) {
  std::mt19937 rng(12);
  const int W = 5, H = 4, D = 6;
  HFBSGridParams p = Params(W, H, D, 0.75f);
  // In an edge grid, depth cell z sits at z + 1 and the two outermost cells repeat the first and
  // the last. A pass can then read z - 1 and z + 1 without a clamp.
  Array3D<float> plain(W, H, D), edge(W, H, D + 2), edgeOut(W, H, D + 2), back(W, H, D), ref(W, H, D);
  FillRandomF(plain, rng, 0.0f, 100.0f);
  ASSERT_EQ(0, copyToEdgeArrayGrid(&plain, &edge, p));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      EXPECT_EQ(plain.at(x, y, 0), edge.at(x, y, 0));
      EXPECT_EQ(plain.at(x, y, D - 1), edge.at(x, y, D + 1));
      for (int z = 0; z < D; ++z) EXPECT_EQ(plain.at(x, y, z), edge.at(x, y, z + 1));
    }
  ASSERT_EQ(0, copyFromEdgeArrayGridEx(&edge, &back));
  EXPECT_EQ(Values(plain), Values(back));
  // A plain grid as source lacks the two extra depth cells and is refused.
  EXPECT_EQ(1, copyFromEdgeArrayGridEx(&plain, &back));

  // Sweeps.
  using Sweep = int (*)(const Array3D<float>*, Array3D<float>*, HFBSGridParams);
  const Sweep plainSweeps[3] = {laplaceSweepX, laplaceSweepY, laplaceSweepZ};
  const Sweep edgeSweeps[3] = {laplaceSweepXEx3, laplaceSweepYEx2, laplaceSweepZEx2};
  for (int a = 0; a < 3; ++a) {
    SCOPED_TRACE(a);
    ASSERT_EQ(0, plainSweeps[a](&plain, &ref, p));
    ASSERT_EQ(0, edgeSweeps[a](&edge, &edgeOut, p));
    ASSERT_EQ(0, copyFromEdgeArrayGrid(&edgeOut, &back, p));
    EXPECT_EQ(Values(ref), Values(back));
    // A sweep has to renew the end copies as well, or the next edge pass would read old neighbours
    // there.
    EXPECT_EQ(edgeOut.at(2, 1, 1), edgeOut.at(2, 1, 0));
    EXPECT_EQ(edgeOut.at(2, 1, D), edgeOut.at(2, 1, D + 1));
  }

  // Start estimate and conversion.
  Array3D<float> B(W, H, D), C(W, H, D);
  FillRandomF(B, rng, 0.0f, 300.0f);
  FillRandomF(C, rng, 0.5f, 2.0f);
  // One zero denominator: the start estimate must stay finite in that cell, and the edge form must
  // still give the same value.
  C.mpData[3] = 0.0f;
  ASSERT_EQ(0, initZLaplacianBlur(&B, &C, &ref, p));
  EXPECT_TRUE(std::isfinite(ref.mpData[3]));
  EXPECT_FLOAT_EQ(B.mpData[4] / C.mpData[4], ref.mpData[4]);
  ASSERT_EQ(0, initZLaplacianBlurEx2_edge(&B, &C, &edgeOut, p));
  ASSERT_EQ(0, copyFromEdgeArrayGrid(&edgeOut, &back, p));
  EXPECT_EQ(Values(ref), Values(back));
  Array3D<uint8_t> u1(W, H, D), u2(W, H, D);
  ASSERT_EQ(0, convertArray3DFloatToUchar(&ref, &u1, p));
  ASSERT_EQ(0, convertEdgeArray3DFloatToUchar(&edgeOut, &u2, p));
  EXPECT_EQ(Values(u1), Values(u2));

  // Solver steps: one, and iterated with an odd count.
  Array3D<float> n(W, H, D), inv(W, H, D), Z(W, H, D), Dm(W, H, D), Dm2(W, H, D);
  FillRandomF(n, rng, 0.5f, 1.5f);
  FillRandomF(inv, rng, 0.01f, 0.1f);
  FillRandomF(Z, rng, 0.0f, 64.0f);
  FillRandomF(Dm, rng, -1.0f, 1.0f);
  // A solver step updates the momentum in place, so the edge form gets its own copy of the same
  // start.
  std::memcpy(Dm2.mpData, Dm.mpData, sizeof(float) * Dm.mSize);
  Array3D<float> nEdge(W, H, D + 2), zEdge(W, H, D + 2), zEdge1(W, H, D + 2);
  ASSERT_EQ(0, copyToEdgeArrayGrid(&n, &nEdge, p));
  ASSERT_EQ(0, copyToEdgeArrayGrid(&Z, &zEdge, p));
  ASSERT_EQ(0, SolveHFBS(&Z, &ref, &Dm, &n, &B, &inv, p));
  ASSERT_EQ(0, solveHfbsEdgeFill(&zEdge, &edgeOut, &Dm2, &nEdge, &B, &inv, p));
  ASSERT_EQ(0, copyFromEdgeArrayGrid(&edgeOut, &back, p));
  EXPECT_EQ(Values(ref), Values(back));
  EXPECT_EQ(Values(Dm), Values(Dm2));

  p.solverIters = 3;
  using It = int (*)(Array3D<float>*, Array3D<float>*, Array3D<float>*, const Array3D<float>*,
                     const Array3D<float>*, const Array3D<float>*, HFBSGridParams);
  for (It it : {solveHfbsEdgeFillIt, solveHfbsEdgeFillItEx}) {
    // zr goes step by step with swapped buffers from zero momentum. zEdge is refilled for each
    // function, because the iterated forms leave their result in it.
    Array3D<float> zr(W, H, D), zt(W, H, D), dr(W, H, D), de(W, H, D);
    std::memcpy(zr.mpData, Z.mpData, sizeof(float) * Z.mSize);
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(0, SolveHFBS(&zr, &zt, &dr, &n, &B, &inv, p));
      std::swap(zr.mpData, zt.mpData);
    }
    ASSERT_EQ(0, copyToEdgeArrayGrid(&Z, &zEdge, p));
    ASSERT_EQ(0, it(&zEdge, &zEdge1, &de, &nEdge, &B, &inv, p));
    ASSERT_EQ(0, copyFromEdgeArrayGrid(&zEdge, &back, p));
    EXPECT_EQ(Values(zr), Values(back));
  }
  EXPECT_EQ(1, solveHfbsEdgeFillItEx(&zEdge, &zEdge1, &Dm, &n, &B, &inv, p));  // n not an edge grid
}

// ---- float members -----------------------------------------------------------------------

TEST(HfbsFloat, SplatsAgreeWithTheFixedSplat) {
  SceneImages in(40, 30, 13, true);
  Img &g = in.g, &t = in.t, &c = in.c;
  HFBS h(ImageDim{40, 30}, 8, 8, 8);
  const HFBSSolverImpl& s = *h.mpSolverImpl;
  const HFBSGridParams p = h.mGridParams;
  const int W = p.gridW, H = p.gridH, D = p.gridD;
  // C, Cw and B come from the splat with a column table, the second three from the one without,
  // and they must agree exactly.
  Array3D<float> C(W, H, D), Cw(W, H, D), B(W, H, D), C2(W, H, D), Cw2(W, H, D), B2(W, H, D);
  Array3D<int32_t> Ci(W, H, D), Cwi(W, H, D), Bi(W, H, D), Di(W, H, D);
  ASSERT_EQ(0, splatBAndC_BistSetup(&g.im, &t.im, &c.im, &C, &Cw, &B, s.pColTable, s.colCount, s.pIntensityTable, p));
  ASSERT_EQ(0, splatBAndC_BistSetupEx(&g.im, &t.im, &c.im, &C2, &Cw2, &B2, s.pIntensityTable, p));
  {
    ryxtest::LogCapture cap;
    ASSERT_EQ(0, splatBAndC_BistSetup_fix(&g.im, &t.im, &c.im, &Ci, &Cwi, &Bi, &Di, s.pColTable, s.colCount,
                                          s.pIntensityTable, p));
  }
  EXPECT_EQ(Values(C), Values(C2));
  EXPECT_EQ(Values(Cw), Values(Cw2));
  EXPECT_EQ(Values(B), Values(B2));
  // The fixed-point splat delivers the weight twice. calcInvDiagA_fix overwrites the weight grid
  // it is given, so a second copy is what preserves the weight.
  EXPECT_EQ(Values(Cwi), Values(Di));
  double total = 0;
  for (int i = 0; i < C.mSize; ++i) {
    // The scales differ: a pixel counts 1 against 1024, full confidence 1 against 1020, and with a
    // target of 200 B grows by 200 against 51000. Counts match exactly; the weights get a relative
    // tolerance for float rounding.
    EXPECT_EQ(Ci.mpData[i], static_cast<int32_t>(C.mpData[i]) * 1024);
    EXPECT_NEAR(Cwi.mpData[i] / 1020.0, Cw.mpData[i], 1e-3 * (1 + Cw.mpData[i]));
    EXPECT_NEAR(Bi.mpData[i] / 255.0, B.mpData[i], 1e-3 * (1 + B.mpData[i]));
    total += C.mpData[i];
  }
  // Each pixel is counted once, holes included.
  EXPECT_EQ(40.0 * 30.0, total);
  // A table entry outside the grid or a missing grid is refused.
  std::vector<uint16_t> bad(s.pColTable, s.pColTable + s.colCount);
  // W is one past the last grid column, and entry 39 belongs to the last image column, so a check
  // of the first entries alone would miss it. The second call passes 39 entries for 40 columns.
  bad[39] = static_cast<uint16_t>(W);
  EXPECT_EQ(1, splatBAndC_BistSetup(&g.im, &t.im, &c.im, &C, &Cw, &B, bad.data(), 40, s.pIntensityTable, p));
  EXPECT_EQ(1, splatBAndC_BistSetup(&g.im, &t.im, &c.im, &C, &Cw, &B, s.pColTable, 39, s.pIntensityTable, p));
  ryxtest::LogCapture cap;
  EXPECT_EQ(3, splatBAndC_BistSetup_fix(&g.im, &t.im, &c.im, &Ci, nullptr, &Bi, &Di, s.pColTable, s.colCount,
                                        s.pIntensityTable, p));
  cap.Stop();
  ASSERT_EQ(1u, cap.lines().size());
  EXPECT_EQ("KDCDP : code/depth/src/hfbs.cpp 584 ret = 3\n", cap.lines()[0].text);
}

// Four ways of reading the grid back into pixels must give one image: three from bytes, one of
// these without the column table, and one from floats.
TEST(HfbsFloat, SlicesAgree) {
  const Scene sc = MakeScene(44, 26, 17, true);
  Img g(44, 26), a(44, 26), b(44, 26), c(44, 26), d(44, 26);
  g.put(sc.guide);
  HFBS h(ImageDim{44, 26}, 8, 8, 5);
  const HFBSSolverImpl& s = *h.mpSolverImpl;
  const HFBSGridParams p = h.mGridParams;
  Array3D<uint8_t> zb(p.gridW, p.gridH, p.gridD);
  Array3D<float> zf(p.gridW, p.gridH, p.gridD);
  for (int i = 0; i < zb.mSize; ++i) {
    // Steps of 7 give adjacent cells different bytes, so a read from the wrong cell shows. The
    // float grid holds 0.75 more, which the slice must cut off and not round up.
    zb.mpData[i] = static_cast<uint8_t>(i * 7);
    zf.mpData[i] = static_cast<float>(zb.mpData[i]) + 0.75f;
  }
  zf.mpData[0] = 1000.0f;
  zf.mpData[1] = -3.0f;
  zb.mpData[0] = 255;
  zb.mpData[1] = 0;
  ASSERT_EQ(0, sliceSolution_fix(&zb, &g.im, &a.im, s.pColTable, s.colCount, s.pIntensityTable, p));
  ASSERT_EQ(0, sliceSolutionEx(&zb, &g.im, &b.im, s.pColTable, s.colCount, s.pIntensityTable, p));
  ASSERT_EQ(0, sliceSolutionEx2(&zb, &g.im, &c.im, s.pIntensityTable, p));
  ASSERT_EQ(0, sliceSolution(&zf, &g.im, &d.im, s.pColTable, s.colCount, s.pIntensityTable, p));
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), c.get());
  EXPECT_EQ(a.get(), d.get());
  for (int y = 0; y < 26; ++y)
    for (int x = 0; x < 44; ++x) {
      const int v = g.row(y)[x];
      // Sigma 5 gives 51 bins, so 255 / 5 = 51 folds into bin 50, and 44 columns at sigma 8 give
      // the 6 cells of a row. The slice copies the cell as it is; the factor of 4 belongs to
      // Array3D_depth_scale_fix.
      const int cell = std::min(v / 5, 50) + 51 * (x / 8 + 6 * (y / 8));
      ASSERT_EQ(zb.mpData[cell], a.row(y)[x]) << x << "," << y;
    }
  // A grid one cell short in depth would shift the index of later columns, so the slices refuse
  // it.
  Array3D<uint8_t> wrong(p.gridW, p.gridH, p.gridD - 1);
  EXPECT_EQ(1, sliceSolutionEx(&wrong, &g.im, &b.im, s.pColTable, s.colCount, s.pIntensityTable, p));
  EXPECT_EQ(1, sliceSolution_fix(&wrong, &g.im, &b.im, s.pColTable, s.colCount, s.pIntensityTable, p));
  // Conversion: clamp and truncate.
  Array3D<float> f(1, 1, 6);
  // NaN compares false with both limits, so its way to 0 depends on how the clamp is written.
  const float in[6] = {-5.0f, NAN, 3.7f, 254.9f, 300.0f, INFINITY};
  const uint8_t want[6] = {0, 0, 3, 254, 255, 255};
  std::memcpy(f.mpData, in, sizeof in);
  Array3D<uint8_t> u(1, 1, 6);
  ASSERT_EQ(0, convertArray3DFloatToUchar(&f, &u, Params(1, 1, 6)));
  EXPECT_EQ(0, std::memcmp(want, u.mpData, 6));
}

TEST(HfbsFloat, BistochastiseAndSolveFormulas) {
  // n is at least 0.5, which keeps the neighbour sums away from zero, and it is drawn before C
  // here.
  OnePass<float> in({4, 3, 5}, 19, 0.5f, 3.0f, 0.0f, 50.0f, false);
  Array3D<float>&n = in.n, &C = in.C, &out = in.out;
  HFBSGridParams& p = in.p;
  const int W = in.g.W, H = in.g.H, D = in.g.D;
  ASSERT_EQ(0, bistochastasize(&n, &out, &C, p));
  in.g.forEach([&](int x, int y, int z, int c) {
    // The reference is computed in double with 1e-5 added to the count and to the sum, which
    // leaves the tolerance to float rounding.
    double s = 2.0 * n.mpData[c];
    for (int k : {in.g.idx(x - 1, y, z), in.g.idx(x + 1, y, z), in.g.idx(x, y - 1, z), in.g.idx(x, y + 1, z),
                  in.g.idx(x, y, z - 1), in.g.idx(x, y, z + 1)})
      s += n.mpData[k];
    EXPECT_NEAR(std::sqrt(n.mpData[c] * (C.mpData[c] + 1e-5) / (s + 1e-5)), out.mpData[c], 1e-5);
  });

  // The estimate forms follow the plain pass, the refined one closely.
  Array3D<float> e0(W, H, D + 2), e1(W, H, D + 2), back(W, H, D), ref(W, H, D), tmp(W, H, D);
  ASSERT_EQ(0, copyToEdgeArrayGrid(&n, &e0, p));
  ASSERT_EQ(0, bistochastasizeOptimize(&e0, &e1, &C, p));
  Array3D<float> e2(W, H, D + 2);
  ASSERT_EQ(0, bistochastasizeOptimizeEx(&e0, &e2, &C));
  EXPECT_EQ(Values(e1), Values(e2));
  ASSERT_EQ(0, copyFromEdgeArrayGrid(&e1, &back, p));
  // One pass with the coarse estimates may be off by 1 percent.
  for (int i = 0; i < out.mSize; ++i) EXPECT_NEAR(out.mpData[i], back.mpData[i], 0.01 * out.mpData[i]) << i;
  p.bistIters = 3;
  std::memcpy(ref.mpData, n.mpData, sizeof(float) * n.mSize);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(0, bistochastasize(&ref, &tmp, &C, p));
    std::swap(ref.mpData, tmp.mpData);
  }
  for (bool refined : {false, true}) {
    ASSERT_EQ(0, copyToEdgeArrayGrid(&n, &e0, p));
    ASSERT_EQ(0, refined ? bistochastasizeOptimizeExItEx2(&e0, &e1, &C, p) : bistochastasizeOptimizeExIt(&e0, &e1, &C, p));
    ASSERT_EQ(0, copyFromEdgeArrayGrid(&e0, &back, p));
    // Errors of the coarse estimates can build up over three passes, hence 3 percent; the refined
    // form must stay within 0.01 percent over the same passes.
    const double tol = refined ? 1e-4 : 0.03;
    for (int i = 0; i < ref.mSize; ++i) EXPECT_NEAR(ref.mpData[i], back.mpData[i], tol * ref.mpData[i]) << i;
  }
  // The count grid must be a plain one; an edge grid has two depth cells too many.
  EXPECT_EQ(1, bistochastasizeOptimizeEx(&e0, &e1, &e0));

  // Inverse diagonal: floor and reciprocal.
  Array3D<float> Cd(1, 1, 3), nd(1, 1, 3), Cwd(1, 1, 3);
  // By hand, e = 8 * (C - 2 n n) + Cw. The first cell gives 0 and is raised to a floor near 0.001;
  // the third gives 8 * 2 + 4 = 20.
  const float cs[3] = {0.0f, 1.0f, 2.0f}, ns[3] = {0.0f, 0.5f, 0.0f}, cws[3] = {0.0f, 0.0f, 4.0f};
  std::memcpy(Cd.mpData, cs, sizeof cs);
  std::memcpy(nd.mpData, ns, sizeof ns);
  std::memcpy(Cwd.mpData, cws, sizeof cws);
  ASSERT_EQ(0, calcInvDiagA(&Cd, &nd, &Cwd, Params(1, 1, 3)));
  EXPECT_EQ(999.99994f, Cwd.mpData[0]);
  EXPECT_EQ(0.25f, Cwd.mpData[1]);  // 8 (1 - 0.5) = 4
  EXPECT_EQ(1.0f / 20.0f, Cwd.mpData[2]);

  // A uniform field at its fixed point stays: n^2 = C / 8, B = T Cw.
  const float T = 37.0f;
  Array3D<float> Cu(W, H, D), nu(W, H, D), cwu(W, H, D), Bu(W, H, D), Zu(W, H, D), Zo(W, H, D), Du(W, H, D);
  // By hand, with n n = 2: the diagonal is 8 * (16 - 4) + 3 = 99, the six neighbours bring 8 * 6 *
  // 2 * T = 96 T and B brings 3 T, so the balance (96 T + 3 T) / 99 is T itself.
  fillGridEx(&Cu, 16.0f);
  fillGridEx(&nu, std::sqrt(2.0f));
  fillGridEx(&cwu, 3.0f);
  fillGridEx(&Bu, T * 3.0f);
  fillGridEx(&Zu, T);
  ASSERT_EQ(0, calcInvDiagA(&Cu, &nu, &cwu, p));
  p.momentum = 0.9f;
  p.stepSize = 1.0f;
  ASSERT_EQ(0, SolveHFBS(&Zu, &Zo, &Du, &nu, &Bu, &cwu, p));
  for (int i = 0; i < Zo.mSize; ++i) EXPECT_NEAR(T, Zo.mpData[i], 1e-3);
  // Away from it the step moves toward it.
  fillGridEx(&Zu, T + 8.0f);
  // Momentum left by the first call is cleared, so the second step starts at rest. From 45 the
  // same balance gives (96 * 45 + 111) / 99 = 44.8, a small move toward 37.
  fillGridEx(&Du, 0.0f);
  ASSERT_EQ(0, SolveHFBS(&Zu, &Zo, &Du, &nu, &Bu, &cwu, p));
  for (int i = 0; i < Zo.mSize; ++i) {
    EXPECT_LT(Zo.mpData[i], T + 8.0f);
    EXPECT_GT(Zo.mpData[i], T - 8.0f);
  }
}

// ---- estimates ------------------------------------------------------------------------------

TEST(HfbsEstimates, KnownValuesAndAccuracy) {
  using ryxhfbs::recipEstimate_C;
  using ryxhfbs::rsqrtEstimate_C;
  // The estimates are coarse: the reciprocal of 1 comes out as 511 / 512. The exact values are
  // pinned because the scalar form has to return the same bits as the vector instruction.
  EXPECT_EQ(0.998046875f, recipEstimate_C(1.0f));
  EXPECT_EQ(0.4990234375f, recipEstimate_C(2.0f));
  EXPECT_EQ(-0.998046875f, recipEstimate_C(-1.0f));
  EXPECT_EQ(0.998046875f, rsqrtEstimate_C(1.0f));
  EXPECT_EQ(1.99609375f, rsqrtEstimate_C(0.25f));
  EXPECT_EQ(0.4990234375f, rsqrtEstimate_C(4.0f));
  EXPECT_TRUE(std::isinf(recipEstimate_C(0.0f)));
  EXPECT_EQ(0.0f, recipEstimate_C(INFINITY));
  EXPECT_TRUE(std::isinf(rsqrtEstimate_C(0.0f)));
  EXPECT_TRUE(std::isnan(rsqrtEstimate_C(-2.0f)));
  EXPECT_EQ(0.0f, rsqrtEstimate_C(INFINITY));
  // Infinity times zero would be NaN; the steps count the product as 0, which leaves 2 - 0 and (3
  // - 0) / 2.
  EXPECT_EQ(2.0f, ryxhfbs::recipStep_C(INFINITY, 0.0f));
  EXPECT_EQ(1.5f, ryxhfbs::rsqrtStep_C(0.0f, INFINITY));
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> mant(1.0f, 2.0f);
  std::uniform_int_distribution<int> ex(-100, 100);
  for (int i = 0; i < 20000; ++i) {
    // Exponents from -100 to 100 keep x and its estimates inside the normal float range.
    const float x = std::ldexp(mant(rng), ex(rng));
    EXPECT_LT(std::fabs(static_cast<double>(recipEstimate_C(x)) * x - 1.0), 1.0 / 256) << x;
    const double r = rsqrtEstimate_C(x);
    // r enters squared, which doubles its relative error: 1 / 256 becomes 1 / 128.
    EXPECT_LT(std::fabs(r * r * x - 1.0), 1.0 / 128) << x;
    // one Newton-Raphson step each brings them near float precision
    const float e = recipEstimate_C(x);
    // A step squares the relative error, and (1 / 256)^2 is about 1.5e-5, well under the limit.
    EXPECT_LT(std::fabs(static_cast<double>(e * ryxhfbs::recipStep_C(x, e)) * x - 1.0), 1e-4) << x;
  }
}

TEST(HfbsKernels, FullRangeInputsStayInTheirRanges) {
  // Any 32-bit counts, weights and momenta: the 64-bit intermediates keep
  // every step defined (the sanitizer lanes check) and the stores saturate.
  std::mt19937 rng(29);
  const int W = 6, H = 5, D = 13;
  HFBSGridParams p = Params(W, H, D);
  p.bistIters = 2;
  p.solverIters = 3;
  Array3D<int32_t> C(W, H, D), B(W, H, D), inv(W, H, D), M(W, H, D), cw(W, H, D), zi0(W, H, D), zi1(W, H, D);
  Array3D<int16_t> n(W, H, D), n1(W, H, D);
  Array3D<uint8_t> z0(W, H, D), z1(W, H, D);
  for (int round = 0; round < 4; ++round) {
    FillRandom(C, rng, INT32_MIN, INT32_MAX);
    FillRandom(B, rng, INT32_MIN, INT32_MAX);
    FillRandom(inv, rng, INT32_MIN, INT32_MAX);
    FillRandom(M, rng, INT32_MIN, INT32_MAX);
    FillRandom(cw, rng, INT32_MIN, INT32_MAX);
    FillRandom(zi0, rng, INT32_MIN, INT32_MAX);
    FillRandom(n, rng, INT16_MIN, INT16_MAX);
    FillRandom(z0, rng, 0, 255);
    // The scaling passes work in place, and the steps below still need n as drawn, negative values
    // included.
    Array3D<int16_t> nb(W, H, D);
    std::memcpy(nb.mpData, n.mpData, 2 * n.mSize);
    ASSERT_EQ(0, bistochastasize_fix_it(&nb, &n1, &C, p));
    EXPECT_TRUE(std::all_of(nb.mpData, nb.mpData + nb.mSize, [](int16_t v) { return v >= 0; }));
    ASSERT_EQ(0, calcInvDiagA_fix(&C, &n, &cw, p));
    // 1024562 is 2^27 / 131, reached through the floor on e. A negative inverse would reverse the
    // direction of the solver's pull.
    EXPECT_TRUE(std::all_of(cw.mpData, cw.mpData + cw.mSize, [](int32_t v) { return v >= 0 && v <= 1024562; }));
    // From here on the return codes alone are compared. M passes from the first solver into the
    // second with whatever extremes it has gathered.
    ASSERT_EQ(0, SolveHFBS_fix_it2(&z0, &z1, &M, &n, &B, &inv, p));
    ASSERT_EQ(0, SolveHFBS_fix_it(&zi0, &zi1, &M, &n, &B, &inv, p));
    Array3D<int32_t> bx(W, H, D);
    ASSERT_EQ(0, laplaceSweepX_fix(&B, &bx, p));
    ASSERT_EQ(0, initZLaplacianBlur_fix(&B, &C, &z1, p));
  }
}

// ---- scalar and vector agree ------------------------------------------------------------------

TEST(HfbsTwin, ScalarEqualsNeon) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  struct Dim {
    int W, H, D;
  };
  std::vector<Dim> dims;
  // The width list goes to the depth axis, because cells with consecutive z lie next to each other
  // in memory and a vector loop over them meets its remainders there.
  for (int D : ryxtest::kTwinWidths) dims.push_back({3, 2, D});
  for (Dim d : {Dim{1, 1, 32}, Dim{2, 1, 51}, Dim{1, 3, 37}, Dim{5, 4, 85}, Dim{3, 3, 255}}) dims.push_back(d);
  // the five depth sizes with the entry's first slot: cells of 12 x 12 pixels, 32 intensities
  for (const ryxtest::DepthSize& s : ryxtest::kDepthSizes) dims.push_back({(s.w + 11) / 12, (s.h + 11) / 12, 32});
  std::mt19937 rng(31);
  for (const Dim& d : dims) {
    SCOPED_TRACE(std::to_string(d.W) + "x" + std::to_string(d.H) + "x" + std::to_string(d.D));
    HFBSGridParams p = Params(d.W, d.H, d.D);
    for (int range = 0; range < 2; ++range) {
      // The first round draws non-negative counts, weights and inverses in moderate ranges. The
      // second uses the full range of the types, where widening, saturation and signs have to
      // agree too.
      const bool wide = range == 1;
      Array3D<int32_t> C(d.W, d.H, d.D), B(d.W, d.H, d.D), inv(d.W, d.H, d.D);
      Array3D<int16_t> n(d.W, d.H, d.D);
      Array3D<uint8_t> z(d.W, d.H, d.D);
      Array3D<int32_t> m(d.W, d.H, d.D);
      FillRandom(C, rng, wide ? INT32_MIN : 0, wide ? INT32_MAX : 300000);
      FillRandom(B, rng, wide ? INT32_MIN : 0, wide ? INT32_MAX : 20000000);
      FillRandom(inv, rng, wide ? INT32_MIN : 1, wide ? INT32_MAX : 1024562);
      FillRandom(n, rng, wide ? INT16_MIN : 0, wide ? INT16_MAX : 20000);
      FillRandom(z, rng, 0, 255);
      FillRandom(m, rng, wide ? INT32_MIN : -100000, wide ? INT32_MAX : 100000);
      if (C.mSize < 2) continue;  // no storage
      // bistochastisation, three passes
      {
        Array3D<int16_t> a0(d.W, d.H, d.D), a1(d.W, d.H, d.D), b0(d.W, d.H, d.D), b1(d.W, d.H, d.D);
        // Both forms start from equal copies, and n itself stays intact for the solver further
        // down. Three passes are an odd count, so the result has to be brought back to the first
        // grid.
        std::memcpy(a0.mpData, n.mpData, 2 * n.mSize);
        std::memcpy(b0.mpData, n.mpData, 2 * n.mSize);
        p.bistIters = 3;
        ASSERT_EQ(0, bistochastasize_fix_it(&a0, &a1, &C, p));
        ASSERT_EQ(0, bistochastasize_fix_it_neon(&b0, &b1, &C, p));
        EXPECT_EQ(Values(a0), Values(b0)) << "bist wide=" << wide;
      }
      // inverse diagonal
      {
        Array3D<int32_t> a(d.W, d.H, d.D), b(d.W, d.H, d.D);
        // B's values serve as the weight here, copied for either form because the pass replaces
        // them with the inverse.
        std::memcpy(a.mpData, B.mpData, 4 * B.mSize);
        std::memcpy(b.mpData, B.mpData, 4 * B.mSize);
        ASSERT_EQ(0, calcInvDiagA_fix(&C, &n, &a, p));
        ASSERT_EQ(0, calcInvDiagA_fix_neon(&C, &n, &b, p));
        EXPECT_EQ(Values(a), Values(b)) << "invdiag wide=" << wide;
      }
      // solver, four iterations
      {
        Array3D<uint8_t> a0(d.W, d.H, d.D), a1(d.W, d.H, d.D), b0(d.W, d.H, d.D), b1(d.W, d.H, d.D);
        Array3D<int32_t> ma(d.W, d.H, d.D), mb(d.W, d.H, d.D);
        std::memcpy(a0.mpData, z.mpData, z.mSize);
        std::memcpy(b0.mpData, z.mpData, z.mSize);
        std::memcpy(ma.mpData, m.mpData, 4 * m.mSize);
        std::memcpy(mb.mpData, m.mpData, 4 * m.mSize);
        // Over four iterations a small difference in the momentum can reach the estimate; both are
        // compared afterwards.
        p.solverIters = 4;
        ASSERT_EQ(0, SolveHFBS_fix_it2(&a0, &a1, &ma, &n, &B, &inv, p));
        ASSERT_EQ(0, SolveHFBS_fix_it2_neon(&b0, &b1, &mb, &n, &B, &inv, p));
        EXPECT_EQ(Values(a0), Values(b0)) << "solve wide=" << wide;
        EXPECT_EQ(Values(ma), Values(mb)) << "momentum wide=" << wide;
      }
    }
  }
#endif
}

TEST(HfbsTwin, EstimateEmulationEqualsTheVectorInstructions) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  // Bits are compared instead of floats because NaN equals nothing under == while -0 equals 0, so
  // a float comparison would fail on the first and miss the second.
  auto bitsOf = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
  };
  auto fromBits = [](uint32_t u) {
    float v;
    std::memcpy(&v, &u, 4);
    return v;
  };
  // A stride through every exponent and sign, subnormals included.
  for (uint64_t u = 0; u <= 0xFFFFFFFFu; u += 40961) {
    // The 64-bit counter matters: a 32-bit one would wrap before passing 0xFFFFFFFF and the loop
    // would not end. The odd stride also varies the low bits and lands about 204 times in each
    // exponent.
    const float x = fromBits(static_cast<uint32_t>(u));
    ASSERT_EQ(bitsOf(ryxhfbs::recipEstimate_NEON(x)), bitsOf(ryxhfbs::recipEstimate_C(x))) << std::hex << u;
    ASSERT_EQ(bitsOf(ryxhfbs::rsqrtEstimate_NEON(x)), bitsOf(ryxhfbs::rsqrtEstimate_C(x))) << std::hex << u;
  }
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> a(0.01f, 100.0f);
  for (int i = 0; i < 20000; ++i) {
    // The steps get the arguments a refinement gives them, x with e or x * r with r, so the
    // products lie near 1.
    const float x = a(rng), e = ryxhfbs::recipEstimate_C(x), r = ryxhfbs::rsqrtEstimate_C(x);
    ASSERT_EQ(bitsOf(ryxhfbs::recipStep_NEON(x, e)), bitsOf(ryxhfbs::recipStep_C(x, e))) << x;
    ASSERT_EQ(bitsOf(ryxhfbs::rsqrtStep_NEON(x * r, r)), bitsOf(ryxhfbs::rsqrtStep_C(x * r, r))) << x;
  }
#endif
}

// ---- exported surface ---------------------------------------------------------------------------

TEST(HfbsExports, SurfaceIsExported) {
  // A name that is not listed here can vanish from the exports unnoticed, so a new public function
  // needs an entry.
  for (const char* name :
       {"RYX_DualCamera_DsDepth_slots", "HFBS::HFBS", "HFBS::~HFBS", "HFBS::depthOptimize", "HFBS::depthOptimizeFix",
        "copyVariable3d", "fillGrid", "fillGridEx", "fillGrid_fix", "fillGrid_fix_short", "copyFromEdgeArrayGrid",
        "copyFromEdgeArrayGridEx", "copyToEdgeArrayGrid", "splatBAndC_BistSetup", "splatBAndC_BistSetupEx",
        "splatBAndC_BistSetup_fix", "bistochastasize", "bistochastasize_fix", "bistochastasize_fix_it",
        "bistochastasize_fix_it_neon", "bistochastasizeOptimize", "bistochastasizeOptimizeEx",
        "bistochastasizeOptimizeExIt", "bistochastasizeOptimizeExItEx2", "calcInvDiagA", "calcInvDiagA_fix",
        "calcInvDiagA_fix_neon", "SolveHFBS", "SolveHFBS_fix", "SolveHFBS_fix_it", "SolveHFBS_fix_it2",
        "SolveHFBS_fix_it2_neon", "solveHfbsEdgeFill", "solveHfbsEdgeFillIt", "solveHfbsEdgeFillItEx",
        "initZLaplacianBlur", "initZLaplacianBlurEx2_edge", "initZLaplacianBlur_fix", "laplaceSweepX",
        "laplaceSweepXEx3", "laplaceSweepY", "laplaceSweepYEx2", "laplaceSweepZ", "laplaceSweepZEx2",
        "laplaceSweepX_fix", "laplaceSweepY_fix", "laplaceSweepZ_fix", "convertArray3DFloatToUchar",
        "convertEdgeArray3DFloatToUchar", "sliceSolution", "sliceSolutionEx", "sliceSolutionEx2",
        "sliceSolution_fix", "Array3D_depth_scale_fix", "RYX_DualCamera_DsDepth"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  // The estimate helpers are internal: they must not appear among the exports, although the tests
  // above call them directly.
  for (const char* name : {"ryxhfbs::recipEstimate_C", "ryxhfbs::recipEstimate", "ryxhfbs::rsqrtStep_C"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
