/*
 * Checks the bilateral grid against a slow, plainly written rebuild of the same structure.
 * BruteForce turns a guide image into sorted vertex keys, a pixel-to-vertex table and blur rows,
 * and ExpectMatches compares these with the arrays that init_opt leaves in the grid, down to the
 * order of entries within a row. Snapshot records contents and addresses, so that tests of refused
 * or failed builds can show that nothing moved. The splat, slice and blur tests build a grid
 * first, since those calls work on its vertex table and blur matrix, then compare the results with
 * sums taken directly.
 */
#include "ryx_bilateral_grid.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ryx_dense_test_images.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

using ryxdense::Guide;
using ryxdense::Noisy;
using ryxdense::Random;
using ryxdense::Uniform;

// The expected grid in plain containers. Keys ascend, vertexOf follows the pixels in row order,
// and a blur row is a list of column and weight pairs; a vertex number is an index into keys and
// rows alike.
struct Reference {
  std::vector<int32_t> keys;
  std::vector<int32_t> vertexOf;
  std::vector<std::vector<std::pair<int32_t, float>>> rows;
};

// Vertex set from a map of keys, neighbours by lookup.
Reference BruteForce(Guide& g) {
  // The ordered map drops duplicate keys and yields the rest ascending, which fixes the vertex
  // numbering the grid has to reproduce.
  std::map<int64_t, int32_t> index;
  std::vector<int64_t> pixelKey(static_cast<size_t>(g.w) * g.h);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      // Both pixels of a horizontal pair read the same two chroma bytes: for x = 5, x0 is 4 and
      // bytes 4 and 5 are used.
      const int x0 = x & ~1;
      // Luma bins reach 15 and chroma bins 31, well inside the 64 slots each field has, so a step
      // of one in a field cannot land on a valid value of its neighbour field. For widths up to
      // 1008 the cell column ends at 62, and the unused 63 separates the end of one cell row from
      // the start of the next.
      const int64_t key = g.Y(x, y) / 16 + 64 * (g.C(x0, y) / 8) + 4096 * (g.C(x0 + 1, y) / 8) +
                          (int64_t{1} << 18) * (x / 16) + (int64_t{1} << 24) * (y / 16);
      pixelKey[static_cast<size_t>(y) * g.w + x] = key;
      index[key] = 0;
    }
  Reference r;
  for (auto& kv : index) {
    kv.second = static_cast<int32_t>(r.keys.size());
    r.keys.push_back(static_cast<int32_t>(kv.first));
  }
  for (int64_t k : pixelKey) r.vertexOf.push_back(index[k]);
  // This is also the order of entries in a blur row: key - 1, self, key + 1, then minus and plus
  // for each larger field. Columns within a row therefore need not ascend.
  const int64_t offsets[11] = {-1, 0, 1, -64, 64, -4096, 4096, -(1 << 18), 1 << 18, -(1 << 24), 1 << 24};
  for (size_t v = 0; v < r.keys.size(); ++v) {
    std::vector<std::pair<int32_t, float>> row;
    for (int64_t d : offsets) {
      if (d == 0) {
        row.push_back({static_cast<int32_t>(v), 10.0f});
        continue;
      }
      // Added in 64 bits, because the row offset on top of cell row 127 gives at least 2^31, too
      // large for an int32_t. An absent neighbour simply leaves the row shorter.
      auto it = index.find(r.keys[v] + d);
      if (it != index.end()) row.push_back({it->second, 1.0f});
    }
    r.rows.push_back(row);
  }
  return r;
}

// A failed ASSERT returns from this helper alone and the calling test carries on, so the text in
// what is needed to tell which case broke.
void ExpectMatches(const BilateralGrid& grid, const Reference& ref, const std::string& what) {
  const int V = static_cast<int>(ref.keys.size());
  ASSERT_EQ(grid.nVertices, V) << what;
  ASSERT_EQ(grid.nPixels, static_cast<int>(ref.vertexOf.size())) << what;
  for (int v = 0; v < V; ++v) ASSERT_EQ(grid.keys[v], ref.keys[v]) << what << " vertex " << v;
  for (size_t i = 0; i < ref.vertexOf.size(); ++i) ASSERT_EQ(grid.vertexOf[i], ref.vertexOf[i]) << what << " pixel " << i;
  ASSERT_EQ(grid.blur.rows, V) << what;
  ASSERT_EQ(grid.blur.cols, V) << what;
  // One running position checks row offsets, row and column arrays and the total count together; a
  // missing or extra entry shifts everything after it.
  int pos = 0;
  for (int v = 0; v < V; ++v) {
    ASSERT_EQ(grid.blur.rpos[v], pos) << what;
    for (const auto& e : ref.rows[v]) {
      ASSERT_EQ(grid.blur.ps32R[pos], v) << what;
      ASSERT_EQ(grid.blur.ps32C[pos], e.first) << what << " row " << v;
      ASSERT_EQ(grid.blur.pfV[pos], e.second) << what;
      ++pos;
    }
  }
  EXPECT_EQ(grid.blur.rpos[V], pos) << what;
  EXPECT_EQ(grid.blur.nzeroNums, pos) << what;
}

// Everything a build writes, to show that a refused build wrote nothing.
struct Snapshot {
  int32_t nVertices, nPixels, width, height;
  std::vector<int32_t> strides, keys, vertexOf, blurC;
  std::vector<float> blurV;
  // Addresses are kept beside the contents, so moving to a new array with equal values still
  // counts as a change.
  const void *pKeys, *pVertexOf, *pBlur;
  int32_t blurRows, blurNz;
  explicit Snapshot(const BilateralGrid& g)
      : nVertices(g.nVertices), nPixels(g.nPixels), width(g.width), height(g.height),
        strides(g.keyStrides, g.keyStrides + 5), pKeys(g.keys), pVertexOf(g.vertexOf), pBlur(g.blur.pfV),
        blurRows(g.blur.rows), blurNz(g.blur.nzeroNums) {
    if (g.keys) keys.assign(g.keys, g.keys + g.nVertices);
    if (g.vertexOf) vertexOf.assign(g.vertexOf, g.vertexOf + g.nPixels);
    if (g.blur.pfV) {
      blurV.assign(g.blur.pfV, g.blur.pfV + g.blur.nzeroNums);
      blurC.assign(g.blur.ps32C, g.blur.ps32C + g.blur.nzeroNums);
    }
  }
  bool operator==(const Snapshot& o) const {
    return nVertices == o.nVertices && nPixels == o.nPixels && width == o.width && height == o.height &&
           strides == o.strides && keys == o.keys && vertexOf == o.vertexOf && blurC == o.blurC &&
           blurV == o.blurV && pKeys == o.pKeys && pVertexOf == o.pVertexOf && pBlur == o.pBlur &&
           blurRows == o.blurRows && blurNz == o.blurNz;
  }
};

// --- build ------------------------------------------------------------------------

TEST(BilateralGrid, BuildMatchesABruteForceGridAsGuidesGrowAndShrink) {
  struct Case {
    const char* name;
    std::function<Guide()> make;
  };
  // Sizes rise and fall so that the shared grid must enlarge its arrays and also work in ones
  // longer than needed. The widest accepted row, a single pixel pair and sizes that are not
  // multiples of 16 are among them.
  const std::vector<Case> cases = {
      {"random 64x32", [] { return Random(64, 32, 1); }},
      {"noisy 360x270", [] { return Noisy(360, 270, 2); }},
      {"random 360x270", [] { return Random(360, 270, 3); }},
      {"padded random 94x37", [] { return Random(94, 37, 4, 6); }},
      {"noisy 1008x20", [] { return Noisy(1008, 20, 5); }},
      {"random 2x1", [] { return Random(2, 1, 6); }},
      {"noisy 432x200", [] { return Noisy(432, 200, 7); }},
      {"random 420x236", [] { return Random(420, 236, 8); }},
      {"noisy 272x272", [] { return Noisy(272, 272, 9); }},
      {"random 480x204", [] { return Random(480, 204, 10); }},
  };
  BilateralGrid grid(nullptr);  // one grid for all: arrays are reused and regrown
  for (const Case& c : cases) {
    Guide g = c.make();
    ASSERT_EQ(grid.init_opt(g.im, 16, 16, 8, nullptr), 0) << c.name;
    ExpectMatches(grid, BruteForce(g), c.name);
    if (std::string(c.name) == "random 360x270") {
      EXPECT_GT(grid.nVertices, 65536);  // beyond 16-bit vertex numbers
    }
  }
}

TEST(BilateralGrid, UniformGuideHasOneVertexPerCell) {
  Guide g = Uniform(360, 270);
  BilateralGrid grid(nullptr);
  ASSERT_EQ(grid.init_opt(g.im, 16, 16, 8, nullptr), 0);
  // 360 / 16 and 270 / 16 round up to 23 columns and 17 rows. With one colour throughout, cells
  // are numbered row by row, so the vertex is row * 23 + column.
  ASSERT_EQ(grid.nVertices, 23 * 17);
  for (int v = 1; v < grid.nVertices; ++v) EXPECT_LT(grid.keys[v - 1], grid.keys[v]);
  // The last column of cells is 8 pixels wide, the last row 14 high.
  EXPECT_EQ(grid.vertexOf[269 * 360 + 359], 390);
  EXPECT_EQ(grid.vertexOf[256 * 360 + 352], 390);
  EXPECT_EQ(grid.vertexOf[255 * 360 + 351], 15 * 23 + 21);
  const int interior = 5 * 23 + 7;
  EXPECT_EQ(grid.blur.rpos[interior + 1] - grid.blur.rpos[interior], 5);
  VectorXf x(grid.nVertices, nullptr), y(grid.nVertices, nullptr);
  // x is passed unfilled, as the result is that of a vector of ones. The interior row stores 10 +
  // 4, and the product adds a further 10 times the input, giving 24; the corner gives 10 + 2 + 10.
  grid.blur_ex_fullone(x, y);
  EXPECT_EQ(y.m_pfdata[interior], 24.0f);
  EXPECT_EQ(y.m_pfdata[0], 22.0f);  // a corner has two neighbours
}

TEST(BilateralGrid, LumaBinsOfOnePairAreNeighbours) {
  Guide g = Uniform(2, 2);
  // Luma 15 falls in bin 0 and 16 in bin 1, while the pair shares its chroma, so the keys differ
  // by one luma step.
  g.Y(0, 0) = g.Y(0, 1) = 15;
  g.Y(1, 0) = g.Y(1, 1) = 16;
  BilateralGrid grid(nullptr);
  ASSERT_EQ(grid.init_opt(g.im, 16, 16, 8, nullptr), 0);
  ASSERT_EQ(grid.nVertices, 2);
  EXPECT_EQ(grid.keys[1] - grid.keys[0], 1);
  EXPECT_EQ(grid.vertexOf[0], 0);
  EXPECT_EQ(grid.vertexOf[1], 1);
  ASSERT_EQ(grid.blur.nzeroNums, 4);
  const int32_t cols[4] = {0, 1, 0, 1};  // row 0: self, key + 1; row 1: key - 1, self
  const float vals[4] = {10, 1, 1, 10};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(grid.blur.ps32C[k], cols[k]);
    EXPECT_EQ(grid.blur.pfV[k], vals[k]);
  }
}

// A refusal returns 0 just as a success does, so only the snapshot can show that nothing was
// built.
TEST(BilateralGrid, RefusedGuidesLeaveTheGridWhollyUnchanged) {
  BilateralGrid grid(nullptr);
  Guide first = Noisy(64, 48, 9);
  ASSERT_EQ(grid.init_opt(first.im, 16, 16, 8, nullptr), 0);
  const Snapshot before(grid);

  // At 2049 rows the cell row reaches 128, and 128 * 2^24 = 2^31 no longer fits an int32_t key. At
  // width 1010 the cell column reaches 63, whose right-hand neighbour key would be column 0 of the
  // next cell row.
  Guide tall = Uniform(16, 2049), odd = Uniform(15, 8), wide = Uniform(1010, 4), ok = Noisy(32, 32, 10);
  KImage noChroma = ok.im, noLuma = ok.im, shortStride = ok.im;
  noChroma.data[1] = nullptr;
  noLuma.data[0] = nullptr;
  shortStride.stride[1] = 30;
  struct Case {
    const char* name;
    const KImage* im;
    unsigned s, l, c;
  };
  const Case cases[] = {
      {"2049 rows", &tall.im, 16, 16, 8},         {"odd width", &odd.im, 16, 16, 8},
      {"width 1010", &wide.im, 16, 16, 8},        {"spatial 8", &ok.im, 8, 16, 8},
      {"spatial 17", &ok.im, 17, 16, 8},          {"luma 8", &ok.im, 16, 8, 8},
      {"chroma 16", &ok.im, 16, 16, 16},          {"no chroma plane", &noChroma, 16, 16, 8},
      {"no luma plane", &noLuma, 16, 16, 8},      {"chroma stride below width", &shortStride, 16, 16, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grid.init_opt(*c.im, c.s, c.l, c.c, nullptr), 0) << c.name;
    EXPECT_EQ(grid.init_NoBlur_opt(*c.im, c.s, c.l, c.c), 0) << c.name;
    EXPECT_TRUE(Snapshot(grid) == before) << c.name;
  }
}

// With a non-zero flag the vertices follow the new guide while the blur stays that of the last
// full build, so blur.rows need not equal nVertices until the next one. A flag of 0 acts like a
// null pointer.
TEST(BilateralGrid, SkipFlagBuildsVerticesButKeepsTheBlur) {
  BilateralGrid grid(nullptr);
  Guide a = Noisy(64, 64, 11), b = Random(64, 64, 12);
  ASSERT_EQ(grid.init_opt(a.im, 16, 16, 8, nullptr), 0);
  const int oldRows = grid.blur.rows;
  const std::vector<int32_t> oldCols(grid.blur.ps32C, grid.blur.ps32C + grid.blur.nzeroNums);
  int skip = 1;
  ASSERT_EQ(grid.init_opt(b.im, 16, 16, 8, &skip), 0);
  const Reference ref = BruteForce(b);
  EXPECT_EQ(grid.nVertices, static_cast<int>(ref.keys.size()));
  EXPECT_EQ(grid.blur.rows, oldRows);
  EXPECT_EQ(std::vector<int32_t>(grid.blur.ps32C, grid.blur.ps32C + grid.blur.nzeroNums), oldCols);
  skip = 0;
  ASSERT_EQ(grid.init_opt(b.im, 16, 16, 8, &skip), 0);
  ExpectMatches(grid, ref, "skip 0");
  ASSERT_EQ(grid.init_NoBlur_opt(a.im, 16, 16, 8), 0);
  EXPECT_EQ(grid.blur.rows, static_cast<int>(ref.keys.size()));  // no blur build without blur
  EXPECT_EQ(grid._create_blur_matrices_opt(nullptr), 3);
}

TEST(BilateralGrid, AllocationFailureReportsFiveAndKeepsTheBuild) {
  Guide small = Noisy(64, 48, 13), large = Noisy(360, 270, 14);
  for (long nth = 1; nth <= 3; ++nth) {
    BilateralGrid fresh(nullptr);
    {
      const ryxtest::ScopedAllocFailure fail(nth);
      EXPECT_EQ(fresh.init_opt(small.im, 16, 16, 8, nullptr), 5) << nth;
    }
    EXPECT_EQ(fresh.nVertices, 0);
    EXPECT_EQ(fresh.nPixels, 0);
  }
  BilateralGrid grid(nullptr);
  ASSERT_EQ(grid.init_opt(small.im, 16, 16, 8, nullptr), 0);
  const Snapshot before(grid);
  for (long nth = 1; nth <= 2; ++nth) {  // keys, then vertex table, must grow for the larger guide
    {
      const ryxtest::ScopedAllocFailure fail(nth);
      EXPECT_EQ(grid.init_opt(large.im, 16, 16, 8, nullptr), 5) << nth;
    }
    EXPECT_TRUE(Snapshot(grid) == before) << nth;
  }
  // The blur build's own failure is not reported, and leaves no stale blur.
  {
    // The third allocation comes after keys and vertex table have grown, so the new vertices stand
    // and the call returns 0. A caller can recognise this state by blur.rows being 0 while
    // nVertices is not.
    const ryxtest::ScopedAllocFailure fail(3);
    EXPECT_EQ(grid.init_opt(large.im, 16, 16, 8, nullptr), 0);
  }
  EXPECT_EQ(grid.nPixels, 360 * 270);
  EXPECT_EQ(grid.blur.rows, 0);
  EXPECT_EQ(grid.blur.nzeroNums, 0);
  ASSERT_EQ(grid.init_opt(large.im, 16, 16, 8, nullptr), 0);
  ExpectMatches(grid, BruteForce(large), "after failures");
}

// --- splat, slice and blur ---------------------------------------------------------

TEST(BilateralGrid, SplatAndSliceRoundTrip) {
  Guide g = Noisy(96, 80, 15);
  BilateralGrid grid(nullptr);
  ASSERT_EQ(grid.init_opt(g.im, 16, 16, 8, nullptr), 0);
  const Reference ref = BruteForce(g);
  const int P = grid.nPixels, V = grid.nVertices;
  std::mt19937 rng(16);
  VectorXi pix(P, nullptr), sums(V, nullptr), sliced(P, nullptr);
  VectorXf fpix(P, nullptr), fsums(V, nullptr), isums(V, nullptr), fsliced(P, nullptr);
  std::vector<int64_t> want(V, 0);
  std::vector<double> fwant(V, 0.0);
  for (int i = 0; i < P; ++i) {
    // Values run from -5000 to 14999. A vertex gathers at most the 256 pixels of one cell, and 256
    // * 14999 = 3839744 is what keeps the float sums exact.
    pix.m_pidata[i] = static_cast<int32_t>(rng() % 20000) - 5000;
    fpix.m_pfdata[i] = static_cast<float>(pix.m_pidata[i]) * 0.25f;
    want[ref.vertexOf[i]] += pix.m_pidata[i];
    fwant[ref.vertexOf[i]] += fpix.m_pfdata[i];
  }
  grid.splat(pix, sums);
  grid.splat(pix, isums);
  grid.splat(fpix, fsums);
  for (int v = 0; v < V; ++v) {
    ASSERT_EQ(sums.m_pidata[v], want[v]);
    ASSERT_EQ(isums.m_pfdata[v], static_cast<float>(want[v]));  // exact: sums stay below 2^24
    ASSERT_NEAR(fsums.m_pfdata[v], fwant[v], 1e-3);
  }
  // slice(splat(ones)) gives every pixel the pixel count of its vertex.
  VectorXi ones(P, nullptr), count(V, nullptr);
  for (int i = 0; i < P; ++i) ones.m_pidata[i] = 1;
  grid.splat(ones, count);
  VectorXf fcount(V, nullptr);
  for (int v = 0; v < V; ++v) fcount.m_pfdata[v] = static_cast<float>(count.m_pidata[v]);
  grid.slice(fcount, sliced);
  grid.slice(fcount, fsliced);
  std::vector<int> perVertex(V, 0);
  for (int i = 0; i < P; ++i) ++perVertex[ref.vertexOf[i]];
  for (int i = 0; i < P; ++i) {
    ASSERT_EQ(sliced.m_pidata[i], perVertex[ref.vertexOf[i]]);
    ASSERT_EQ(fsliced.m_pfdata[i], static_cast<float>(perVertex[ref.vertexOf[i]]));
  }
  // A vertex vector shorter than the vertex count is refused.
  VectorXi shortV(V - 1, nullptr);
  // The marker 77 would be lost if a sum were stored before the length is checked.
  for (int v = 0; v < V - 1; ++v) shortV.m_pidata[v] = 77;
  grid.splat(pix, shortV);
  for (int v = 0; v < V - 1; ++v) ASSERT_EQ(shortV.m_pidata[v], 77);
}

TEST(BilateralGrid, IntegerSliceTruncatesTowardZeroAndChecksTheValue) {
  Guide g = Uniform(64, 16);  // four vertices, one per cell
  BilateralGrid grid(nullptr);
  ASSERT_EQ(grid.init_opt(g.im, 16, 16, 8, nullptr), 0);
  ASSERT_EQ(grid.nVertices, 4);
  VectorXf v(4, nullptr);
  // Converting NaN or 1e20 to an int is undefined in C++, so slice has to test for them: NaN
  // becomes 0 and too large a value INT32_MAX. Pixels 0, 16, 32 and 48 are the first of each cell.
  const float vals[4] = {-2.7f, 2.7f, std::nanf(""), 1e20f};
  std::memcpy(v.m_pfdata, vals, sizeof vals);
  VectorXi out(grid.nPixels, nullptr);
  grid.slice(v, out);
  EXPECT_EQ(out.m_pidata[0], -2);
  EXPECT_EQ(out.m_pidata[16], 2);
  EXPECT_EQ(out.m_pidata[32], 0);
  EXPECT_EQ(out.m_pidata[48], INT32_MAX);
}

TEST(BilateralGrid, BlurProductsMatchTheDenseBlur) {
  Guide g = Noisy(80, 64, 17);
  BilateralGrid grid(nullptr);
  ASSERT_EQ(grid.init_opt(g.im, 16, 16, 8, nullptr), 0);
  const Reference ref = BruteForce(g);
  const int V = grid.nVertices;
  std::vector<std::vector<double>> B(V, std::vector<double>(V, 0.0));
  for (int v = 0; v < V; ++v) {
    for (const auto& e : ref.rows[v]) B[v][e.first] += e.second;
    // The stored diagonal is 10 and the products add another 10 times the input, so the dense
    // diagonal is 20.
    B[v][v] += 10.0;
  }
  std::mt19937 rng(18);
  // Positive inputs keep the expected sums above zero, which a tolerance proportional to want
  // requires.
  std::uniform_real_distribution<float> val(0.1f, 2.0f);
  VectorXf x(V, nullptr), y(V, nullptr);
  for (int v = 0; v < V; ++v) x.m_pfdata[v] = val(rng);
  grid.blur_ex(x, y);
  for (int r = 0; r < V; ++r) {
    double want = 0.0;
    for (int c = 0; c < V; ++c) want += B[r][c] * x.m_pfdata[c];
    ASSERT_NEAR(y.m_pfdata[r], want, 1e-4 * want) << r;
  }
  // Matrix blur D (B + 10 I) for a diagonal D, in the blur's pattern.
  std::vector<int32_t> dr(V), dc(V), drp(V + 1);
  std::vector<float> dv(V);
  for (int v = 0; v < V; ++v) {
    dr[v] = dc[v] = drp[v] = v;
    dv[v] = val(rng);
  }
  drp[V] = V;
  RLSMatrix D{dr.data(), dc.data(), dv.data(), drp.data(), V, V, V, V};
  RLSMatrix out;
  // Scaling rows and raising an existing diagonal entry creates no new positions, so the blur's
  // entry count is enough room. The arrays reserved here are released by hand below.
  ASSERT_TRUE(ryxSMatrixReserve(out, grid.blur.nzeroNums, grid.blur.nzeroNums + 1, nullptr));
  grid.blur_ex(D, out);
  ASSERT_EQ(out.nzeroNums, grid.blur.nzeroNums);
  std::vector<std::vector<double>> got(V, std::vector<double>(V, 0.0));
  for (int r = 0; r < V; ++r)
    for (int k = out.rpos[r]; k < out.rpos[r + 1]; ++k) got[r][out.ps32C[k]] += out.pfV[k];
  for (int r = 0; r < V; ++r)
    for (int c = 0; c < V; ++c) ASSERT_NEAR(got[r][c], dv[r] * B[r][c], 1e-5) << r << "," << c;
  ryxSMatrixRelease(out, nullptr);

  VectorXf wrong(V + 1, nullptr);
  ryxtest::LogCapture cap;
  grid.blur_ex_fullone(wrong, y);
  EXPECT_EQ(cap.stdoutText(), "blur_ex_fullone Error-----!");
}

TEST(BilateralGrid, ExportedSurface) {
  // These names are plain strings, so the compiler does not check them against the class.
  for (const char* name : {"BilateralGrid::init_opt", "BilateralGrid::init_NoBlur_opt",
                           "BilateralGrid::_create_blur_matrices_opt", "BilateralGrid::splat", "BilateralGrid::slice",
                           "BilateralGrid::blur_ex_fullone", "BilateralGrid::blur_ex", "BilateralGrid::BilateralGrid"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
}

}  // namespace
