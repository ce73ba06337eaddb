/*
 * Turns a guide image into an ascending list of occupied grid vertices, links neighbouring
 * vertices in a sparse blur matrix, and moves data between pixels and vertices. BuildVertices
 * secures the arrays and walks the image cell by cell, BuildCell numbers the vertices and fills
 * `vertexOf`, and init_opt then derives `blur` from `keys`. splat sums pixels into vertices and
 * slice reads them back, both through `vertexOf`. The blur_ex calls add 10 times their operand to
 * its product with `blur`, so a build with blur must come first.
 */
#include "ryx_bilateral_grid.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ryx_mem.h"
#include "ryx_saturate.h"
#include "ryx_status.h"

namespace {

constexpr int kCellEntries = 289;     // per chroma cell in the bin table
constexpr int kLumaCount = 1;         // entries 1..16: pixels per luma bin
// The largest accepted guide has 1008 * 2048 = 2064384 pixels, so a vertex number may need more
// than 16 bits: 70000 is kept as low 4464 and high 1.
constexpr int kVertexLow = 33;        // entries 33..48: vertex number, low 16 bits
constexpr int kVertexHigh = 49;       // entries 49..64: vertex number, high 16 bits
// Each of the 11 blur offsets adds at most one entry per vertex, so 15 slots cannot be overrun.
constexpr int kEntriesPerVertex = 15;  // room per vertex in the blur scratch

struct BlurEntry {
  int32_t row;
  int32_t col;
  float value;
};

// The size limits keep keys unique and inside int32_t: 1008 / 16 gives 63 cell columns, below the
// 64 that fit between the column and row strides, and 2048 / 16 gives 128 rows, whose last one
// starts at 127 * 2^24. The sigmas are fixed because BuildCell shifts by 4 and 3 bits.
bool GuideAccepted(const KImage& g, unsigned s, unsigned l, unsigned c) {
  if (s != 16 || l != 16 || c != 8) return false;
  if (!g.data[0] || !g.data[1]) return false;
  if (g.width < 2 || g.width > 1008 || (g.width & 1)) return false;
  if (g.height < 1 || g.height > 2048) return false;
  return g.stride[0] >= g.width && g.stride[1] >= g.width;
}

// Valid just for a bin numbered in the current cell, because the number entries are not cleared
// and may still hold those of an earlier cell.
inline int32_t VertexAt(const uint16_t* cell, int lumaBin) {
  return static_cast<int32_t>(cell[kVertexLow + lumaBin] | (static_cast<uint32_t>(cell[kVertexHigh + lumaBin]) << 16));
}

// Counts, numbers and assigns the vertices of one cell; returns the next
// free vertex number.
int32_t BuildCell(BilateralGrid& g, const KImage& guide, int x0, int y0, int cw, int ch, int cellColumn,
                  int32_t next, int32_t* blockPairs) {
  uint16_t* bt = g.binTable;
  const uint8_t* luma = guide.data[0];
  const uint8_t* chroma = guide.data[1];
  const int w = guide.width;
  for (int y = y0; y < y0 + ch; ++y) {
    const uint8_t* L = luma + static_cast<int64_t>(y) * guide.stride[0];
    const uint8_t* C = chroma + static_cast<int64_t>(y / 2) * guide.stride[1];
    for (int x = x0; x < x0 + cw; x += 2) {
      const int b = C[x + 1] >> 3;
      uint16_t* cell = bt + (b * 32 + (C[x] >> 3)) * kCellEntries;
      ++cell[0];
      ++blockPairs[b];
      ++cell[kLumaCount + (L[x] >> 4)];
      ++cell[kLumaCount + (L[x + 1] >> 4)];
    }
  }
  const int32_t base = cellColumn * g.keyStrides[3] + (y0 / 16) * g.keyStrides[4];
  // Walking b, then c, then luma goes from the largest stride to the smallest, so keys ascend
  // without a sort. Across cells `base` grows too, as BuildVertices visits them row by row.
  for (int b = 0; b < 32; ++b) {
    if (!blockPairs[b]) continue;
    // Counters are zeroed as they are consumed, so the next cell finds them at 0 without clearing
    // the whole table.
    blockPairs[b] = 0;
    for (int c = 0; c < 32; ++c) {
      uint16_t* cell = bt + (b * 32 + c) * kCellEntries;
      if (!cell[0]) continue;
      cell[0] = 0;
      for (int l = 0; l < 16; ++l) {
        if (!cell[kLumaCount + l]) continue;
        cell[kLumaCount + l] = 0;
        // Luma bin 5, c = 3 and b = 2 in cell column 1, row 0 give 262144 + 5 + 192 + 8192 =
        // 270533.
        g.keys[next] = base + l + c * g.keyStrides[1] + b * g.keyStrides[2];
        cell[kVertexLow + l] = static_cast<uint16_t>(next & 0xFFFF);
        cell[kVertexHigh + l] = static_cast<uint16_t>(static_cast<uint32_t>(next) >> 16);
        ++next;
      }
    }
  }
  // The same pixels reach the same bins as in the counting pass, so the numbers read here were
  // written for this cell.
  for (int y = y0; y < y0 + ch; ++y) {
    const uint8_t* L = luma + static_cast<int64_t>(y) * guide.stride[0];
    const uint8_t* C = chroma + static_cast<int64_t>(y / 2) * guide.stride[1];
    int32_t* out = g.vertexOf + static_cast<int64_t>(y) * w;
    for (int x = x0; x < x0 + cw; x += 2) {
      const uint16_t* cell = bt + ((C[x + 1] >> 3) * 32 + (C[x] >> 3)) * kCellEntries;
      out[x] = VertexAt(cell, L[x] >> 4);
      out[x + 1] = VertexAt(cell, L[x + 1] >> 4);
    }
  }
  return next;
}

enum class BuildResult { Built, Refused, NoMemory };

BuildResult BuildVertices(BilateralGrid& g, const KImage& guide, unsigned sigmaSpatial, unsigned sigmaLuma,
                          unsigned sigmaChroma) {
  if (!GuideAccepted(guide, sigmaSpatial, sigmaLuma, sigmaChroma)) return BuildResult::Refused;
  const int w = guide.width, h = guide.height;
  // In the worst case each pixel has its own vertex, so P entries are enough for both arrays.
  const int32_t P = w * h;

  // Everything that must grow is had first, so a failure keeps the grid whole.
  int32_t* newKeys = g.keys && g.keysCapacity >= P ? nullptr : ryxPoolArray<int32_t>(g.pool, P);
  int32_t* newVertexOf = g.vertexOf && g.vertexOfCapacity >= P ? nullptr : ryxPoolArray<int32_t>(g.pool, P);
  uint16_t* newTable = g.binTable ? nullptr : ryxPoolArray<uint16_t>(g.pool, kBilateralBinTableBytes / 2);
  const bool keysOk = newKeys || (g.keys && g.keysCapacity >= P);
  const bool vertexOfOk = newVertexOf || (g.vertexOf && g.vertexOfCapacity >= P);
  if (!keysOk || !vertexOfOk || (!newTable && !g.binTable)) {
    ryxMemPoolFree(g.pool, newKeys);
    ryxMemPoolFree(g.pool, newVertexOf);
    ryxMemPoolFree(g.pool, newTable);
    return BuildResult::NoMemory;
  }
  if (newKeys) {
    ryxMemPoolFree(g.pool, g.keys);
    g.keys = newKeys;
    g.keysCapacity = P;
  }
  if (newVertexOf) {
    ryxMemPoolFree(g.pool, g.vertexOf);
    g.vertexOf = newVertexOf;
    g.vertexOfCapacity = P;
  }
  if (newTable) g.binTable = newTable;

  // The strides leave unused values between the axes: luma fills 16 of 64, each chroma axis 32 of
  // 64 and the column at most 63 of 64. A step past the end of an axis therefore hits a key no
  // vertex has, such as luma 15 + 1 = 16, and the blur needs no border test.
  g.keyStrides[0] = 1;
  g.keyStrides[1] = 64;
  g.keyStrides[2] = 4096;
  g.keyStrides[3] = 1 << 18;
  g.keyStrides[4] = 1 << 24;
  g.nPixels = P;
  g.width = w;
  g.height = h;

  int32_t blockPairs[32] = {0};
  for (int cell = 0; cell < 32 * 32; ++cell) {
    uint16_t* e = g.binTable + cell * kCellEntries;
    std::memset(e, 0, 17 * sizeof(uint16_t));  // pair counter and luma counters
  }
  // An even cell size keeps a chroma pair from being split between two cells.
  const int s = static_cast<int>(sigmaSpatial & ~1u);
  int32_t next = 0;
  for (int y0 = 0; y0 < h; y0 += s) {
    const int ch = h - y0 < s ? h - y0 : s;
    for (int x0 = 0; x0 < w; x0 += s) {
      const int cw = w - x0 < s ? w - x0 : s;
      next = BuildCell(g, guide, x0, y0, cw, ch, x0 / s, next, blockPairs);
    }
  }
  g.nVertices = next;
  return BuildResult::Built;
}


inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

BilateralGrid::BilateralGrid() = default;

BilateralGrid::BilateralGrid(void* p) : pool(static_cast<StruMemPool*>(p)) {}

BilateralGrid::~BilateralGrid() {
  ryxMemPoolFree(pool, vertexOf);
  ryxMemPoolFree(pool, keys);
  ryxMemPoolFree(pool, binTable);
  ryxMemPoolFree(pool, blurScratch);
  ryxMemPoolFree(pool, shareMem);
  vertexOf = keys = nullptr;
  binTable = nullptr;
  blurScratch = nullptr;
  shareMem = nullptr;
  ryxSMatrixRelease(blur, pool);
  ryxSMatrixRelease(work, pool);
}

int BilateralGrid::init_opt(const KImage& guide, unsigned sigmaSpatial, unsigned sigmaLuma, unsigned sigmaChroma,
                            int* skipBlur) {
  // A refused guide returns before the blur step, so `blur` stays with the vertices that were
  // kept.
  const BuildResult r = BuildVertices(*this, guide, sigmaSpatial, sigmaLuma, sigmaChroma);
  if (r == BuildResult::NoMemory) return kRyxNoMemory;
  if (r == BuildResult::Refused) return kRyxOk;
  // The skip flag may be raised from another thread.
  if (!(skipBlur && __atomic_load_n(skipBlur, __ATOMIC_RELAXED))) _create_blur_matrices_opt(keys);
  return kRyxOk;
}

int BilateralGrid::init_NoBlur_opt(const KImage& guide, unsigned sigmaSpatial, unsigned sigmaLuma,
                                   unsigned sigmaChroma) {
  return BuildVertices(*this, guide, sigmaSpatial, sigmaLuma, sigmaChroma) == BuildResult::NoMemory ? kRyxNoMemory : kRyxOk;
}

int BilateralGrid::_create_blur_matrices_opt(const int* k) {
  if (!k) return kRyxBadArgument;
  const int32_t V = nVertices;
  // A blur that cannot be rebuilt is emptied rather than left describing an
  // older build.
  auto fail = [this]() {
    blur.rows = blur.cols = blur.nzeroNums = 0;
    return kRyxNoMemory;
  };

  const int64_t first = static_cast<int64_t>(nPixels) * 84 + static_cast<int64_t>(V) * 32 + 32;
  const int64_t needed = (static_cast<int64_t>(kEntriesPerVertex) * V + kEntriesPerVertex) * 12 +
                         static_cast<int64_t>(V) * 32 + 32;
  if (!blurScratch || blurScratchSize < needed) {
    const int64_t want = blurScratch ? needed : (first < needed ? needed : first);
    if (!ryxPoolBufferGrow(pool, blurScratch, blurScratchSize, want)) return fail();
  }
  BlurEntry* entries = static_cast<BlurEntry*>(blurScratch);
  int32_t* counts = reinterpret_cast<int32_t*>(entries + (static_cast<int64_t>(kEntriesPerVertex) * V + kEntriesPerVertex));
  for (int32_t v = 0; v < V; ++v) counts[v] = 0;

  // Offsets come in plus and minus pairs, which makes the matrix symmetric, as conjugate gradients
  // require. The entries of a row follow this order, not ascending columns.
  static const int64_t kOffsets[11] = {-1, 0, 1, -64, 64, -4096, 4096, -(1 << 18), 1 << 18, -(1 << 24), 1 << 24};
  for (int stage = 0; stage < 11; ++stage) {
    const int64_t d = kOffsets[stage];
    if (d == 0) {
      for (int32_t v = 0; v < V; ++v)
        entries[static_cast<int64_t>(v) * kEntriesPerVertex + counts[v]++] = BlurEntry{v, v, 10.0f};
      continue;
    }
    // Keys and targets both ascend, so the cursor never moves back and a stage is linear in V.
    // Unsorted keys would make it miss neighbours.
    int32_t e = 0;
    for (int32_t v = 0; v < V; ++v) {
      // 64 bits are needed: a key in cell row 127 plus 2^24 reaches 2^31, which overflows int32_t.
      const int64_t target = static_cast<int64_t>(k[v]) + d;
      while (e < V - 1 && k[e] < target) ++e;
      if (k[e] == target) entries[static_cast<int64_t>(v) * kEntriesPerVertex + counts[v]++] = BlurEntry{v, e, 1.0f};
    }
  }
  int64_t total = 0;
  for (int32_t v = 0; v < V; ++v) total += counts[v];

  // The zero offset gives every vertex a diagonal entry, so total is at least V and cap + 1 covers
  // the V + 1 row starts.
  const int64_t cap = total > nPixels ? total : nPixels;
  if (!ryxSMatrixEnsure(blur, total, cap, cap + 1, pool)) return fail();
  int32_t pos = 0;
  for (int32_t v = 0; v < V; ++v) {
    blur.rpos[v] = pos;
    const BlurEntry* src = entries + static_cast<int64_t>(v) * kEntriesPerVertex;
    for (int32_t j = 0; j < counts[v]; ++j, ++pos) {
      blur.ps32R[pos] = src[j].row;
      blur.ps32C[pos] = src[j].col;
      blur.pfV[pos] = src[j].value;
    }
  }
  blur.rpos[V] = pos;
  blur.rows = blur.cols = V;
  blur.nzeroNums = pos;
  return kRyxOk;
}

// Adds each pixel to its vertex after clearing the whole output. A missing or too short vector
// leaves the output as it was; large sums wrap around.
void BilateralGrid::splat(VectorXi& pixels, VectorXi& vertices) {
  if (!vertexOf || !pixels.m_pidata || !vertices.m_pidata) return;
  if (pixels.m_iSize < nPixels || vertices.m_iSize < nVertices) return;
  int32_t* out = vertices.m_pidata;
  for (int32_t v = 0; v < vertices.m_iSize; ++v) out[v] = 0;
  for (int32_t i = 0; i < nPixels; ++i) out[vertexOf[i]] = WrapAdd(out[vertexOf[i]], pixels.m_pidata[i]);
}

// Sums in float, so nothing wraps, but totals above 2^24 may be rounded.
void BilateralGrid::splat(VectorXi& pixels, VectorXf& vertices) {
  if (!vertexOf || !pixels.m_pidata || !vertices.m_pfdata) return;
  if (pixels.m_iSize < nPixels || vertices.m_iSize < nVertices) return;
  float* out = vertices.m_pfdata;
  for (int32_t v = 0; v < vertices.m_iSize; ++v) out[v] = 0.0f;
  for (int32_t i = 0; i < nPixels; ++i) out[vertexOf[i]] = out[vertexOf[i]] + static_cast<float>(pixels.m_pidata[i]);
}

void BilateralGrid::splat(VectorXf& pixels, VectorXf& vertices) {
  if (!vertexOf || !pixels.m_pfdata || !vertices.m_pfdata) return;
  if (pixels.m_iSize < nPixels || vertices.m_iSize < nVertices) return;
  float* out = vertices.m_pfdata;
  for (int32_t v = 0; v < vertices.m_iSize; ++v) out[v] = 0.0f;
  for (int32_t i = 0; i < nPixels; ++i) out[vertexOf[i]] = out[vertexOf[i]] + pixels.m_pfdata[i];
}

void BilateralGrid::slice(VectorXf& vertices, VectorXi& pixels) {
  if (!vertexOf || !vertices.m_pfdata || !pixels.m_pidata) return;
  if (pixels.m_iSize < nPixels || vertices.m_iSize < nVertices) return;
  for (int32_t i = 0; i < nPixels; ++i) pixels.m_pidata[i] = ryxSatTruncToI32(vertices.m_pfdata[vertexOf[i]]);
}

void BilateralGrid::slice(VectorXf& vertices, VectorXf& pixels) {
  if (!vertexOf || !vertices.m_pfdata || !pixels.m_pfdata) return;
  if (pixels.m_iSize < nPixels || vertices.m_iSize < nVertices) return;
  for (int32_t i = 0; i < nPixels; ++i) pixels.m_pfdata[i] = vertices.m_pfdata[vertexOf[i]];
}

// Takes x as all ones, so its size is checked but its values are not read. A vertex with two
// neighbours gets 10 + 2 + 10 = 22. On a size mismatch y keeps its contents, which
// bistochastize_opt relies on.
void BilateralGrid::blur_ex_fullone(VectorXf& x, VectorXf& y) {
  if (x.size() != blur.cols) {
    std::fputs("blur_ex_fullone Error-----!", stdout);
    return;
  }
  if (!blur.pfV || !blur.rpos || !y.m_pfdata || y.m_iSize < blur.rows) return;
  for (int32_t r = 0; r < blur.rows; ++r) {
    float s = 0.0f;
    for (int32_t k = blur.rpos[r]; k < blur.rpos[r + 1]; ++k) s = s + blur.pfV[k];
    y.m_pfdata[r] = s + 10.0f;
  }
}

// x and y must be different vectors, because y is written before x is read for the second product.
void BilateralGrid::blur_ex(VectorXf& x, VectorXf& y) {
  axb(10.0f, x, y);
  VectorXf t(x.size(), x.m_pool);
  MultSMatrixByVector(blur, x, t);
  y += t;
}

// Keeps 10 * D in `work`, puts D * blur into `out` and adds the two. When memory cannot be had,
// `out` is left as it was.
void BilateralGrid::blur_ex(RLSMatrix& D, RLSMatrix& out) {
  // The first work matrix is sized for the pixels, later ones for twice the operand.
  const bool first = !work.pfV && static_cast<int64_t>(D.nzeroNums) <= 2 * static_cast<int64_t>(nPixels);
  const int64_t cap = first ? 2 * static_cast<int64_t>(nPixels) : 2 * static_cast<int64_t>(D.nzeroNums);
  const int64_t rows = first ? nPixels : static_cast<int64_t>(D.nzeroNums) + 1;
  if (!ryxSMatrixEnsure(work, D.nzeroNums, cap, rows, pool)) return;
  const int64_t need = 4 * static_cast<int64_t>(blur.cols);
  if (!shareMem || shareMemSize < need) {
    // The product needs 4 bytes per blur column. Regrowing takes 5, so 1000 columns need 4000
    // bytes and get 5000.
    int64_t want = shareMem ? 5 * static_cast<int64_t>(blur.cols) : 4 * static_cast<int64_t>(nPixels);
    if (want < need) want = 5 * static_cast<int64_t>(blur.cols);
    if (want < 1) want = 1;
    if (!ryxPoolBufferGrow(pool, shareMem, shareMemSize, want)) return;
  }
  MultSMatrixByConst(10.0f, D, work);
  MultSMatrix(D, blur, out, shareMem, shareMemSize);
  AddSMatrix(work, out);
}
