/*
 * Smooths a gray depth map under the guidance of a gray image by solving in a coarse 3D grid whose
 * axes are column, row and guide brightness. Pixels are splatted into cells, the grid is
 * bistochastised into weights n, an inverse diagonal and a blurred start estimate are built,
 * momentum passes refine the estimate, and the slice writes one cell value back per pixel. The
 * full chain in depthOptimizeFix runs on integers, while float and edge-padded variants of the
 * steps stand beside it as separate functions. Steps share the caller's grids and change some in
 * place, so their order matters. Grid functions return 0 on success and nonzero when they refuse
 * their arguments.
 */
#include "hfbs.h"

#include "ryx_dualcam_depth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ryx_log.h"

#if defined(RYX_NEON)
#include <arm_neon.h>
#endif

namespace {

// The constructor returns before setting dimensions or allocating grids when the image exceeds
// these bounds, so a width of 1920 is already refused.
constexpr int kMaxWidth = 1919;
constexpr int kMaxHeight = 1080;
// Lower bound of the fixed-point diagonal. It keeps the divisor positive and caps the inverse at
// 2^27 / 131 = 1024562, which fits 32 bits.
constexpr int kMinDiag = 131;
// The fixed diagonal has scale 1024 = 2^10, so 2^27 divided by it leaves an inverse with 17
// fraction bits. The solver's shift by 17 removes exactly those bits, so the two numbers must
// change together.
constexpr int32_t kInvDiagScale = 1 << 27;
// An even count lets Alternate end in the first buffer without a copy.
constexpr int kChainBistIters = 8;
// The value 1.0 in the fixed scale of n, where 1024 stands for one.
constexpr int16_t kUnitN = 1024;

// ---- conversions ------------------------------------------------------------

// Float to int32 toward zero, saturating, NaN to 0 (the vector conversion's
// rule), so no conversion is undefined.
inline int32_t SatTrunc(float v) {
  if (std::isnan(v)) return 0;
  // INT32_MAX has no exact float and would round up to 2^31, so the test compares with 2^31 itself
  // and includes equality.
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The two overloads take 64-bit and 128-bit values. A plain int argument would be ambiguous
// between them, which is why callers widen one operand first; that also keeps the sum itself from
// overflowing before it is clamped.
inline int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

inline int32_t Sat32(__int128 v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

inline uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Truncates instead of rounding: 254.9 gives 254. The negated test sends NaN, zero and negative
// values to 0 before the cast, which would be undefined for them or for values out of range.
inline uint8_t FloatToByte(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// ---- argument checks ----------------------------------------------------------

struct Dims {
  // W, H and D count cells along columns, rows and brightness. For 160 x 90 x 32 there are 460800
  // plain cells and 489600 edge cells, as each z line gains one cell at both ends.
  int W = 0, H = 0, D = 0;
  int32_t cells = 0;
  int32_t edgeCells = 0;  // W * H * (D + 2)
};

bool DimsOf(int W, int H, int D, Dims* d) {
  if (W < 1 || H < 1 || D < 1) return false;
  // The edge grid is the larger of the two, so checking its count against INT32_MAX also covers
  // the plain count. Every later index can then be an int32_t. On refusal d keeps its old
  // contents.
  const int64_t e = static_cast<int64_t>(W) * H * (static_cast<int64_t>(D) + 2);
  if (e > INT32_MAX) return false;
  d->W = W;
  d->H = H;
  d->D = D;
  d->cells = static_cast<int32_t>(static_cast<int64_t>(W) * H * D);
  d->edgeCells = static_cast<int32_t>(e);
  return true;
}

bool DimsOf(const HFBSGridParams& p, Dims* d) { return DimsOf(p.gridW, p.gridH, p.gridD, d); }

// Tests capacity, not shape: a grid larger than needed is accepted and just its first `need`
// elements count. A null grid or one without storage is refused.
template <typename T>
bool Holds(const Array3D<T>* g, int64_t need) {
  return g && g->mpData && g->mSize >= need;
}

// Dimensions of a plain grid taken from the grid itself.
template <typename T>
bool OwnDims(const Array3D<T>* g, Dims* d) {
  // Demands an exact size match, unlike Holds, because here the grid's own fields are the sole
  // source of the dimensions.
  return g && g->mpData && DimsOf(g->mDimX, g->mDimY, g->mDimZ, d) && g->mSize == d->cells;
}

// An edge grid that matches the plain dimensions d.
template <typename T>
bool EdgeMatches(const Array3D<T>* e, const Dims& d) {
  return e && e->mpData && e->mDimX == d.W && e->mDimY == d.H && e->mDimZ == d.D + 2 && e->mSize == d.edgeCells;
}

// Accepts one byte per pixel with a stride of at least the width, which also rules out negative
// strides and overlapping rows.
bool Gray(const KImage* im) {
  return im && im->data[0] && ryxImageBpp(im->format) == 1 && im->width >= 1 && im->height >= 1 &&
         im->stride[0] >= im->width;
}

// Also requires equal sizes, so one (x, y) can address all the images. The list must not be empty.
// A null first image is caught by Gray before its width is read, which depends on the order of the
// tests.
bool GraySet(std::initializer_list<const KImage*> ims) {
  const KImage* first = *ims.begin();
  for (const KImage* im : ims)
    if (!Gray(im) || im->width != first->width || im->height != first->height) return false;
  return true;
}

// The row offset is computed in ptrdiff_t so that y times stride cannot overflow an int.
inline const uint8_t* Row(const KImage* im, int y) {
  return im->data[0] + static_cast<ptrdiff_t>(y) * im->stride[0];
}
inline uint8_t* RowW(KImage* im, int y) { return im->data[0] + static_cast<ptrdiff_t>(y) * im->stride[0]; }

// Whole pixels per cell from a float sigma; 0 when unusable.
int CellPixels(float sigma) {
  // The negated comparison also rejects NaN. A fractional sigma is truncated, so 12.7 counts as 12
  // pixels per cell.
  if (!(sigma >= 1.0f) || sigma > 65536.0f) return 0;
  return static_cast<int>(sigma);
}

// The grid row of image row y is y / sigmaY in splat and slice alike.
bool RowsFit(const HFBSGridParams& p, int imageHeight, int gridH, int* sy) {
  *sy = CellPixels(p.sigmaY);
  // Testing the last row is enough because y / sy never decreases. With 1080 rows and 12 per cell
  // the last one is 1079 / 12 = 89, so a grid of 90 rows fits.
  return *sy > 0 && (imageHeight - 1) / *sy < gridH;
}

// All 256 entries are checked because a guide pixel may hold any byte. This one scan lets the
// pixel loops index the grid without a test per pixel.
bool IntensityTableFits(const uint8_t* zTable, int D) {
  if (!zTable) return false;
  for (int v = 0; v < 256; ++v)
    if (zTable[v] >= D) return false;
  return true;
}

// Checks just the entries the image width will use; later entries may hold anything. Together with
// RowsFit and IntensityTableFits it proves every computed cell index lies inside the grid.
bool ColumnTableFits(const uint16_t* colTable, int colCount, int width, int W) {
  if (!colTable || colCount < width) return false;
  for (int x = 0; x < width; ++x)
    if (colTable[x] >= W) return false;
  return true;
}

// Cell columns of sx pixels counted along the row.
bool CountedColumnsFit(const HFBSGridParams& p, int width, int W, int* sx) {
  *sx = CellPixels(p.sigmaX);
  return *sx > 0 && (width - 1) / *sx < W;
}

// Calls f(x, col) with col equal to x / sx, but by counting instead of dividing. With sx = 12, x =
// 11 is still column 0 and x = 12 starts column 1. sx must be at least 1.
template <typename F>
void ForCountedColumns(int width, int sx, F f) {
  int col = 0, run = 0;
  for (int x = 0; x < width; ++x) {
    f(x, col);
    if (++run == sx) {
      run = 0;
      ++col;
    }
  }
}

// ---- neighbourhoods -------------------------------------------------------

// Indices of a cell and its six neighbours, clamped to the grid.
struct Nb {
  // At a border the missing neighbour is the cell itself, so each sum has six terms and flat
  // values stay flat up to the edge.
  int32_t c, xm, xp, ym, yp, zm, zp;
};

// Plain grid of d: every cell with its clamped neighbours.
template <typename F>
void ForEachCell(const Dims& d, F f) {
  // z runs fastest, then x, then y: the index is z + D * (x + W * y). With W = 160 and D = 32 the
  // cell x = 3, y = 2, z = 5 is 5 + 32 * 323 = 10341. Splat and slice use the same layout.
  const int W = d.W, H = d.H, D = d.D;
  for (int y = 0; y < H; ++y) {
    const int y0 = y > 0 ? y - 1 : y, y1 = y < H - 1 ? y + 1 : y;
    for (int x = 0; x < W; ++x) {
      const int x0 = x > 0 ? x - 1 : x, x1 = x < W - 1 ? x + 1 : x;
      const int32_t b = D * (x + W * y);
      const int32_t bxm = D * (x0 + W * y), bxp = D * (x1 + W * y);
      const int32_t bym = D * (x + W * y0), byp = D * (x + W * y1);
      for (int z = 0; z < D; ++z)
        f(Nb{b + z, bxm + z, bxp + z, bym + z, byp + z, b + (z > 0 ? z - 1 : z), b + (z < D - 1 ? z + 1 : z)});
    }
  }
}

// Interior of an edge grid of d: the edge indices (z neighbours read the
// repeated cells) and the index of the same cell in a plain grid.
template <typename F>
void ForEachEdgeCell(const Dims& d, F f) {
  const int W = d.W, H = d.H, D = d.D, DE = d.D + 2;
  for (int y = 0; y < H; ++y) {
    const int y0 = y > 0 ? y - 1 : y, y1 = y < H - 1 ? y + 1 : y;
    for (int x = 0; x < W; ++x) {
      const int x0 = x > 0 ? x - 1 : x, x1 = x < W - 1 ? x + 1 : x;
      const int32_t b = DE * (x + W * y);
      const int32_t bxm = DE * (x0 + W * y), bxp = DE * (x1 + W * y);
      const int32_t bym = DE * (x + W * y0), byp = DE * (x + W * y1);
      const int32_t plain = D * (x + W * y);
      for (int z = 1; z <= D; ++z)
        f(Nb{b + z, bxm + z, bxp + z, bym + z, byp + z, b + z - 1, b + z + 1}, plain + z - 1);
    }
  }
}

// Copies the first and last interior z cell of every line into the ends.
template <typename T>
void RefreshEdges(T* e, const Dims& d) {
  // Must run after each write to the interior of an edge grid; otherwise the next pass reads
  // outdated z neighbours at both ends. It also holds for D = 1, where both ends copy the single
  // cell.
  const int DE = d.D + 2;
  for (int32_t line = 0; line < d.W * d.H; ++line) {
    T* p = e + static_cast<ptrdiff_t>(line) * DE;
    p[0] = p[1];
    p[DE - 1] = p[DE - 2];
  }
}

// Leaves out the centre k.c, which the callers weight themselves.
template <typename T>
inline T Sum6(const T* v, const Nb& k) {
  return v[k.xm] + v[k.xp] + v[k.ym] + v[k.yp] + v[k.zm] + v[k.zp];
}

// ---- sweeps ---------------------------------------------------------------

template <typename T>
inline T Store(float v);
// Float grids keep the exact running value, while integer grids truncate toward zero with
// saturation.
template <>
inline float Store<float>(float v) {
  return v;
}
template <>
inline int32_t Store<int32_t>(float v) {
  return SatTrunc(v);
}

// Two-sided exponential sweep of one line of n samples `st` apart.
template <typename T>
void SweepLine(const T* p, T* q, int n, ptrdiff_t st, float decay) {
  // Each output is the sum of p[j] * decay^|k - j| over the line. With decay 0.5 the samples 1, 0,
  // 4 give 1, 0.5, 4.25 going forward and 2, 2.5, 4.25 after the way back. The line needs at least
  // one sample, and p and q must not overlap, since the backward loop reads the input again.
  float f = static_cast<float>(p[0]);
  q[0] = Store<T>(f);
  for (int k = 1; k < n; ++k) {
    f = std::fmaf(decay, f, static_cast<float>(p[k * st]));
    // The running sum stays in float and only the stored copy is truncated, so integer lines do
    // not pile up truncation errors from sample to sample along the line.
    q[k * st] = Store<T>(f);
  }
  float g = static_cast<float>(p[(n - 1) * st]);
  for (int k = n - 2; k >= 0; --k) {
    // g holds just the samples to the right of k at this point. Adding p[k] to it before this line
    // would count the centre sample twice, since the forward pass already included it.
    q[k * st] = Store<T>(g * decay + static_cast<float>(q[k * st]));
    g = g * decay + static_cast<float>(p[k * st]);
  }
}

enum class Axis { X, Y, Z };

// Sweeps every line of the axis over a grid with z extent dz (D, or D + 2
// for an edge grid).
template <typename T>
void SweepGrid(const T* in, T* out, const Dims& d, int dz, Axis axis, float decay) {
  // The axes differ only in the line start and the step between samples: dz for x, dz * W for y
  // and 1 for z.
  const int W = d.W, H = d.H;
  switch (axis) {
    case Axis::X:
      for (int y = 0; y < H; ++y)
        for (int z = 0; z < dz; ++z) {
          const ptrdiff_t o = z + static_cast<ptrdiff_t>(dz) * W * y;
          SweepLine(in + o, out + o, W, dz, decay);
        }
      break;
    case Axis::Y:
      for (int x = 0; x < W; ++x)
        for (int z = 0; z < dz; ++z) {
          const ptrdiff_t o = z + static_cast<ptrdiff_t>(dz) * x;
          SweepLine(in + o, out + o, H, static_cast<ptrdiff_t>(dz) * W, decay);
        }
      break;
    case Axis::Z:
      for (int32_t line = 0; line < W * H; ++line) {
        const ptrdiff_t o = static_cast<ptrdiff_t>(line) * dz;
        SweepLine(in + o, out + o, dz, 1, decay);
      }
      break;
  }
}

template <typename T>
int SweepPlain(const Array3D<T>* in, Array3D<T>* out, const HFBSGridParams& p, Axis axis) {
  Dims d;
  // Input and output must be distinct, as SweepLine returns to the input after it has written the
  // output.
  if (!DimsOf(p, &d) || !Holds(in, d.cells) || !Holds(out, d.cells) || in == out || in->mpData == out->mpData)
    return 1;
  SweepGrid(in->mpData, out->mpData, d, d.D, axis, p.sweepDecay);
  return 0;
}

int SweepEdge(const Array3D<float>* in, Array3D<float>* out, const HFBSGridParams& p, Axis axis) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(in, d.edgeCells) || !Holds(out, d.edgeCells) || in == out ||
      in->mpData == out->mpData)
    return 1;
  // A z sweep over the padding would count the first and last interior samples twice, so it starts
  // one cell in and covers D samples. The x and y sweeps can cover the padding as well, since a
  // padded cell's line is just another line.
  if (axis == Axis::Z) {
    // Interior of every line only; the repeated ends follow.
    for (int32_t line = 0; line < d.W * d.H; ++line) {
      const ptrdiff_t o = static_cast<ptrdiff_t>(line) * (d.D + 2) + 1;
      SweepLine(in->mpData + o, out->mpData + o, d.D, 1, p.sweepDecay);
    }
  } else {
    SweepGrid(in->mpData, out->mpData, d, d.D + 2, axis, p.sweepDecay);
  }
  // Rewrites the ends whichever axis ran, so the output can go straight into another edge-grid
  // pass.
  RefreshEdges(out->mpData, d);
  return 0;
}

// ---- fixed-point cells --------------------------------------------------------

// One bistochastisation cell: t = s ? n 1024 / s : 0, n' = sqrt(t + t C).
inline int16_t BistCell(int32_t n, int32_t s, int32_t c) {
  // With n 1024 everywhere and eight pixels in the cell (C = 8192), s is 8192, t is 128, v is
  // 1048704 and the result is 1024 again, a steady state. An empty cell (C = 0) gives sqrt(128) =
  // 11 instead of 0, because the term t without C remains.
  const int64_t t = s != 0 ? (static_cast<int64_t>(n) * 1024) / s : 0;
  const int64_t v = t + t * c;
  if (v <= 0) return 0;
  const double r = std::sqrt(static_cast<double>(v));
  // Caps the root at the int16_t limit before narrowing.
  return r >= 32767.0 ? static_cast<int16_t>(32767) : static_cast<int16_t>(static_cast<int32_t>(r));
}

inline int32_t InvDiagCell(int32_t c, int16_t n, int32_t cw, float lambda) {
  // The product n n has scale 1024 squared, and dividing by 1024 brings it to the scale of C. This
  // is the share of C that belongs to the doubled centre weight, so C - q is what the neighbours
  // hold.
  const int64_t q = (2 * static_cast<int64_t>(n) * n) / 1024;
  const int64_t diff = static_cast<int64_t>(c) - q;
  // SatTrunc turns NaN into 0, and the maximum then lifts zero, negative and tiny diagonals to
  // kMinDiag. With lambda 8, C 8192, n 1024 and cw 8160 this is 8 * 6144 + 8160 = 57312, and the
  // inverse is 2341.
  const int32_t e = std::max(SatTrunc(std::fmaf(lambda, static_cast<float>(diff), static_cast<float>(cw))), kMinDiag);
  return kInvDiagScale / e;
}

// The momentum term A of one cell in 64 bits; M takes it saturated.
inline int64_t SolveTermFix(int32_t z, int32_t sumNZ, int32_t n, int32_t b, int32_t invDiag, int32_t* m) {
  const int64_t s = sumNZ >> 10;
  const int64_t inner = static_cast<int64_t>(n) * s + b / 8;
  const int64_t pull = (static_cast<int64_t>(invDiag) * inner) >> 17;
  const int64_t a = 128 * static_cast<int64_t>(z) + ((7 * static_cast<int64_t>(*m)) >> 3) - pull;
  *m = Sat32(a);
  // The unsaturated value goes back to the caller, so the step is not affected by the clamp
  // applied to the stored momentum.
  return a;
}

struct FixSolveGrids {
  // Borrowed pointers for one solve, filled by SolveArgs; nothing here owns memory. M is the one
  // grid a pass changes through this record, so its contents carry over from pass to pass.
  Dims d;
  int32_t* M;
  const int16_t* n;
  const int32_t* B;
  const int32_t* invDiag;
};

// Refuses equal Z buffers because a pass must see the old estimate of all neighbours while it
// writes the new one. Fields of g other than d are set only on success.
template <typename T>
bool SolveArgs(const Array3D<T>* Z0, const Array3D<T>* Z1, Array3D<int32_t>* M, const Array3D<int16_t>* n,
               const Array3D<int32_t>* B, const Array3D<int32_t>* invDiag, const HFBSGridParams& p,
               FixSolveGrids* g) {
  if (!DimsOf(p, &g->d)) return false;
  const int32_t c = g->d.cells;
  if (!Holds(Z0, c) || !Holds(Z1, c) || !Holds(M, c) || !Holds(n, c) || !Holds(B, c) || !Holds(invDiag, c) ||
      Z0->mpData == Z1->mpData)
    return false;
  g->M = M->mpData;
  g->n = n->mpData;
  g->B = B->mpData;
  g->invDiag = invDiag->mpData;
  return true;
}

// Each product is at most 32767 * 255, so the six together stay below 50.2 million and fit 32
// bits. A cell touches only its own M entry, which makes updating M in place independent of the
// cell order.
void SolvePassByteC(const uint8_t* Z, uint8_t* Zo, const FixSolveGrids& g) {
  ForEachCell(g.d, [&](const Nb& k) {
    const int32_t sum = g.n[k.xm] * Z[k.xm] + g.n[k.xp] * Z[k.xp] + g.n[k.ym] * Z[k.ym] + g.n[k.yp] * Z[k.yp] +
                        g.n[k.zm] * Z[k.zm] + g.n[k.zp] * Z[k.zp];
    const int64_t a = SolveTermFix(Z[k.c], sum, g.n[k.c], g.B[k.c], g.invDiag[k.c], &g.M[k.c]);
    // Adding 64 before the shift by 7 rounds the 1/128 units to the nearest whole step: a = 63
    // moves nothing, a = 64 moves one down. The result is then clamped to a byte.
    Zo[k.c] = ClampByte(Z[k.c] - ((a + 64) >> 7));
  });
}

// The centre counts twice, so eight weights of at most 32767 are summed, which fits easily in 32
// bits.
void BistPassC(const int16_t* n, int16_t* o, const int32_t* C, const Dims& d) {
  ForEachCell(d, [&](const Nb& k) {
    const int32_t s = n[k.xm] + n[k.xp] + n[k.ym] + n[k.yp] + n[k.zm] + n[k.zp] + 2 * n[k.c];
    o[k.c] = BistCell(n[k.c], s, C[k.c]);
  });
}

bool BistArgs(const Array3D<int16_t>* n0, const Array3D<int16_t>* n1, const Array3D<int32_t>* C,
              const HFBSGridParams& p, Dims* d) {
  return DimsOf(p, d) && Holds(n0, d->cells) && Holds(n1, d->cells) && Holds(C, d->cells) &&
         n0->mpData != n1->mpData;
}

// `iters` passes between two buffers of `count` elements, starting from a;
// an odd count copies the result back, so it always ends in a.
template <typename T, typename Pass>
void Alternate(T* a, T* b, int iters, int32_t count, Pass pass) {
  // Even passes write b and odd ones write a, so b is scratch whose old contents do not matter.
  // Zero iterations leave a as it was. `count` must cover padding too when the buffers are edge
  // grids.
  for (int it = 0; it < iters; ++it) {
    if (it & 1)
      pass(b, a);
    else
      pass(a, b);
  }
  if (iters > 0 && (iters & 1)) std::memcpy(a, b, sizeof(T) * static_cast<size_t>(count));
}

#if defined(RYX_NEON)

// z - 1 and z + 1 neighbours of the eight cells line[z .. z + 7], the line's
// ends repeated.
inline int16x8_t PrevS16(const int16_t* line, int z, int16x8_t v) {
  // At the start of a line, loading from z - 1 would read the previous line. The shifted vector
  // instead takes line[0] once more, followed by lanes 0 to 6 of v.
  return z == 0 ? vextq_s16(vdupq_n_s16(line[0]), v, 7) : vld1q_s16(line + z - 1);
}
inline int16x8_t NextS16(const int16_t* line, int z, int D, int16x8_t v) {
  // The last block would read one cell past the line, so lanes 1 to 7 of v are followed by a
  // repeat of the last cell. This relies on blocks that begin at multiples of 8.
  return z + 8 == D ? vextq_s16(v, vdupq_n_s16(line[D - 1]), 1) : vld1q_s16(line + z + 1);
}
inline uint8x8_t PrevU8(const uint8_t* line, int z, uint8x8_t v) {
  return z == 0 ? vext_u8(vdup_n_u8(line[0]), v, 7) : vld1_u8(line + z - 1);
}
inline uint8x8_t NextU8(const uint8_t* line, int z, int D, uint8x8_t v) {
  return z + 8 == D ? vext_u8(v, vdup_n_u8(line[D - 1]), 1) : vld1_u8(line + z + 1);
}

// Line starts of a cell column (x, y) and of its four clamped neighbours.
struct Lines {
  // Holds indices at z = 0; the block loops add z themselves and handle the z neighbours
  // separately, because those lie within the same line.
  int32_t c, xm, xp, ym, yp;
};
template <typename F>
void ForEachLine(const Dims& d, F f) {
  const int W = d.W, H = d.H, D = d.D;
  for (int y = 0; y < H; ++y) {
    const int y0 = y > 0 ? y - 1 : y, y1 = y < H - 1 ? y + 1 : y;
    for (int x = 0; x < W; ++x) {
      const int x0 = x > 0 ? x - 1 : x, x1 = x < W - 1 ? x + 1 : x;
      f(Lines{D * (x + W * y), D * (x0 + W * y), D * (x1 + W * y), D * (x + W * y0), D * (x + W * y1)});
    }
  }
}

// Four cells of step 5: exact division and square root in double.
inline int16x4_t BistLanes(int32x4_t num, int32x4_t s, int32x4_t c) {
  // Both operands are 32-bit integers and so exact in double. Their quotient is precise enough
  // that truncating it gives the same result as the integer division in BistCell.
  const float64x2_t qLo = vdivq_f64(vcvtq_f64_s64(vmovl_s32(vget_low_s32(num))),
                                    vcvtq_f64_s64(vmovl_s32(vget_low_s32(s))));
  const float64x2_t qHi = vdivq_f64(vcvtq_f64_s64(vmovl_high_s32(num)), vcvtq_f64_s64(vmovl_high_s32(s)));
  int32x4_t t = vcombine_s32(vmovn_s64(vcvtq_s64_f64(qLo)), vmovn_s64(vcvtq_s64_f64(qHi)));
  // Lanes with s = 0 divided by zero above and hold a meaningless number; this puts in the 0 that
  // the scalar cell uses.
  t = vbslq_s32(vceqzq_s32(s), vdupq_n_s32(0), t);
  // t + t c is formed in 64-bit lanes since t times a 32-bit c can exceed 32 bits.
  const int64x2_t vLo = vmlal_s32(vmovl_s32(vget_low_s32(t)), vget_low_s32(t), vget_low_s32(c));
  const int64x2_t vHi = vmlal_high_s32(vmovl_high_s32(t), t, c);
  // sqrt of a value <= 0 is 0 or NaN, and NaN converts to 0.
  const int64x2_t rLo = vcvtq_s64_f64(vsqrtq_f64(vcvtq_f64_s64(vLo)));
  const int64x2_t rHi = vcvtq_s64_f64(vsqrtq_f64(vcvtq_f64_s64(vHi)));
  // Narrows with saturation first and then caps at 32767, so a huge root cannot wrap into a small
  // or negative weight.
  const int32x4_t r = vminq_s32(vcombine_s32(vqmovn_s64(rLo), vqmovn_s64(rHi)), vdupq_n_s32(32767));
  return vmovn_s32(r);
}

void BistPassNEON(const int16_t* n, int16_t* o, const int32_t* C, const Dims& d) {
  const int D = d.D;
  ForEachLine(d, [&](const Lines& l) {
    const int16_t *c = n + l.c, *xm = n + l.xm, *xp = n + l.xp, *ym = n + l.ym, *yp = n + l.yp;
    int z = 0;
    // Takes eight cells of a line at a time and leaves the rest to the scalar loop. With D = 32
    // there are four full blocks and no remainder; with D below 8 the scalar loop does everything.
    for (; z + 8 <= D; z += 8) {
      const int16x8_t v = vld1q_s16(c + z);
      const int16x8_t zm = PrevS16(c, z, v), zp = NextS16(c, z, D, v);
      const int16x8_t a = vld1q_s16(xm + z), b = vld1q_s16(xp + z), e = vld1q_s16(ym + z), f = vld1q_s16(yp + z);
      // Sums are widened to 32 bits from the first addition, since two int16_t weights can already
      // exceed 16 bits.
      int32x4_t sLo = vaddl_s16(vget_low_s16(a), vget_low_s16(b));
      int32x4_t sHi = vaddl_high_s16(a, b);
      sLo = vaddw_s16(sLo, vget_low_s16(e));
      sHi = vaddw_high_s16(sHi, e);
      sLo = vaddw_s16(sLo, vget_low_s16(f));
      sHi = vaddw_high_s16(sHi, f);
      sLo = vaddw_s16(sLo, vget_low_s16(zm));
      sHi = vaddw_high_s16(sHi, zm);
      sLo = vaddw_s16(sLo, vget_low_s16(zp));
      sHi = vaddw_high_s16(sHi, zp);
      sLo = vaddq_s32(sLo, vshll_n_s16(vget_low_s16(v), 1));
      sHi = vaddq_s32(sHi, vshll_high_n_s16(v, 1));
      // The shift by 10 is the factor 1024 of BistCell. A 16-bit weight times 1024 still fits a
      // 32-bit lane.
      const int16x4_t rLo = BistLanes(vshll_n_s16(vget_low_s16(v), 10), sLo, vld1q_s32(C + l.c + z));
      const int16x4_t rHi = BistLanes(vshll_high_n_s16(v, 10), sHi, vld1q_s32(C + l.c + z + 4));
      vst1q_s16(o + l.c + z, vcombine_s16(rLo, rHi));
    }
    for (; z < D; ++z) {
      // The remainder clamps its z neighbours by index, and these cells follow the same formula as
      // the blocks.
      const int z0 = z > 0 ? z - 1 : z, z1 = z < D - 1 ? z + 1 : z;
      const int32_t s = xm[z] + xp[z] + ym[z] + yp[z] + c[z0] + c[z1] + 2 * c[z];
      o[l.c + z] = BistCell(c[z], s, C[l.c + z]);
    }
  });
}

// Overwrites Cw with the inverse. Every block loads its four values before it stores them, so
// working in place is fine.
void InvDiagNEON(const int32_t* C, const int16_t* n, int32_t* Cw, int32_t cells, float lambda) {
  const float32x4_t lam = vdupq_n_f32(lambda);
  const float64x2_t scale = vdupq_n_f64(static_cast<double>(kInvDiagScale));
  int32_t i = 0;
  for (; i + 4 <= cells; i += 4) {
    const int32x4_t c = vld1q_s32(C + i);
    const int16x4_t nn = vld1_s16(n + i);
    // 2 n n / 1024 = n n >> 9 (n n fits 32 bits, the doubled value may not)
    const int32x4_t q = vshrq_n_s32(vmull_s16(nn, nn), 9);
    const int64x2_t dLo = vsubl_s32(vget_low_s32(c), vget_low_s32(q));
    const int64x2_t dHi = vsubl_high_s32(c, q);
    // 64-bit differences are exact in double, so one rounding to float
    const float32x4_t df = vcombine_f32(vcvt_f32_f64(vcvtq_f64_s64(dLo)), vcvt_f32_f64(vcvtq_f64_s64(dHi)));
    const float32x4_t e = vfmaq_f32(vcvtq_f32_s32(vld1q_s32(Cw + i)), lam, df);
    // The vector conversion truncates, saturates and maps NaN to 0 just like SatTrunc, so the
    // maximum sees the same values as in InvDiagCell.
    const int32x4_t ei = vmaxq_s32(vcvtq_s32_f32(e), vdupq_n_s32(kMinDiag));
    const float64x2_t rLo = vdivq_f64(scale, vcvtq_f64_s64(vmovl_s32(vget_low_s32(ei))));
    const float64x2_t rHi = vdivq_f64(scale, vcvtq_f64_s64(vmovl_high_s32(ei)));
    vst1q_s32(Cw + i, vcombine_s32(vmovn_s64(vcvtq_s64_f64(rLo)), vmovn_s64(vcvtq_s64_f64(rHi))));
  }
  for (; i < cells; ++i) Cw[i] = InvDiagCell(C[i], n[i], Cw[i], lambda);
}

// A byte widened to 16 bits is at most 255, so reading it as signed does not change its value.
inline int16x8_t WidenU8(uint8x8_t v) { return vreinterpretq_s16_u16(vmovl_u8(v)); }

// Four cells of step 9 from the neighbour sum, in 64-bit lanes.
inline uint16x4_t SolveLanes(int32x4_t sum, int32x4_t n32, int32x4_t z32, const int32_t* B, const int32_t* invDiag,
                             int32_t* M) {
  // The arithmetic shift rounds down, in the same way as the scalar sumNZ >> 10.
  const int32x4_t s = vshrq_n_s32(sum, 10);
  const int32x4_t b = vld1q_s32(B);
  // b / 8 toward zero: add 7 to negative values first
  const int32x4_t bias = vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(vshrq_n_s32(b, 31)), 29));
  // 32 bits are enough because the estimates are bytes: for weights from 0 to 32767, n * s is at
  // most 32767 * 48958 and b / 8 adds less than 2^28, together about 1.87 billion. A wider
  // estimate type would need 64-bit lanes here.
  const int32x4_t inner = vmlaq_s32(vshrq_n_s32(vaddq_s32(b, bias), 3), n32, s);
  const int32x4_t w = vld1q_s32(invDiag);
  const int64x2_t pullLo = vshrq_n_s64(vmull_s32(vget_low_s32(w), vget_low_s32(inner)), 17);
  const int64x2_t pullHi = vshrq_n_s64(vmull_high_s32(w, inner), 17);
  const int32x4_t m = vld1q_s32(M);
  const int64x2_t mLo = vshrq_n_s64(vmull_n_s32(vget_low_s32(m), 7), 3);
  const int64x2_t mHi = vshrq_n_s64(vmull_high_n_s32(m, 7), 3);
  const int64x2_t aLo = vsubq_s64(vaddq_s64(vshlq_n_s64(vmovl_s32(vget_low_s32(z32)), 7), mLo), pullLo);
  const int64x2_t aHi = vsubq_s64(vaddq_s64(vshlq_n_s64(vmovl_high_s32(z32), 7), mHi), pullHi);
  // The stored momentum is saturated, while aLo and aHi stay at full width for the step below,
  // matching SolveTermFix.
  vst1q_s32(M, vcombine_s32(vqmovn_s64(aLo), vqmovn_s64(aHi)));
  const int64x2_t half = vdupq_n_s64(64);
  const int32x4_t step =
      vcombine_s32(vqmovn_s64(vshrq_n_s64(vaddq_s64(aLo, half), 7)), vqmovn_s64(vshrq_n_s64(vaddq_s64(aHi, half), 7)));
  // The subtraction saturates and negative results become 0 on narrowing to 16 bits. The caller's
  // narrowing to 8 bits then cuts at 255, so the two stages together do the work of ClampByte.
  return vqmovun_s32(vqsubq_s32(z32, step));
}

void SolvePassByteNEON(const uint8_t* Z, uint8_t* Zo, const FixSolveGrids& g) {
  const int D = g.d.D;
  ForEachLine(g.d, [&](const Lines& l) {
    const uint8_t *zc = Z + l.c, *zxm = Z + l.xm, *zxp = Z + l.xp, *zym = Z + l.ym, *zyp = Z + l.yp;
    const int16_t *nc = g.n + l.c, *nxm = g.n + l.xm, *nxp = g.n + l.xp, *nym = g.n + l.ym, *nyp = g.n + l.yp;
    int z = 0;
    for (; z + 8 <= D; z += 8) {
      const uint8x8_t zv = vld1_u8(zc + z);
      const int16x8_t nv = vld1q_s16(nc + z);
      const int16x8_t n1 = vld1q_s16(nxm + z), z1 = WidenU8(vld1_u8(zxm + z));
      const int16x8_t n2 = vld1q_s16(nxp + z), z2 = WidenU8(vld1_u8(zxp + z));
      const int16x8_t n3 = vld1q_s16(nym + z), z3 = WidenU8(vld1_u8(zym + z));
      const int16x8_t n4 = vld1q_s16(nyp + z), z4 = WidenU8(vld1_u8(zyp + z));
      const int16x8_t n5 = PrevS16(nc, z, nv), z5 = WidenU8(PrevU8(zc, z, zv));
      const int16x8_t n6 = NextS16(nc, z, D, nv), z6 = WidenU8(NextU8(zc, z, D, zv));
      // Collects the six products n Z in the order x, y, z. The centre has no part in the sum; it
      // enters later through n32 and z32.
      int32x4_t sLo = vmull_s16(vget_low_s16(n1), vget_low_s16(z1));
      int32x4_t sHi = vmull_high_s16(n1, z1);
      sLo = vmlal_s16(sLo, vget_low_s16(n2), vget_low_s16(z2));
      sHi = vmlal_high_s16(sHi, n2, z2);
      sLo = vmlal_s16(sLo, vget_low_s16(n3), vget_low_s16(z3));
      sHi = vmlal_high_s16(sHi, n3, z3);
      sLo = vmlal_s16(sLo, vget_low_s16(n4), vget_low_s16(z4));
      sHi = vmlal_high_s16(sHi, n4, z4);
      sLo = vmlal_s16(sLo, vget_low_s16(n5), vget_low_s16(z5));
      sHi = vmlal_high_s16(sHi, n5, z5);
      sLo = vmlal_s16(sLo, vget_low_s16(n6), vget_low_s16(z6));
      sHi = vmlal_high_s16(sHi, n6, z6);
      const int16x8_t zw = WidenU8(zv);
      const int32_t o = l.c + z;
      // The low and high halves cover cells o to o + 3 and o + 4 to o + 7, so B, invDiag and M
      // must move by the same 4.
      const uint16x4_t rLo = SolveLanes(sLo, vmovl_s16(vget_low_s16(nv)), vmovl_s16(vget_low_s16(zw)), g.B + o,
                                        g.invDiag + o, g.M + o);
      const uint16x4_t rHi = SolveLanes(sHi, vmovl_high_s16(nv), vmovl_high_s16(zw), g.B + o + 4,
                                        g.invDiag + o + 4, g.M + o + 4);
      vst1_u8(Zo + o, vqmovn_u16(vcombine_u16(rLo, rHi)));
    }
    // Remaining cells use the scalar terms. M for these cells is updated here, so block and
    // remainder never touch the same entry.
    for (; z < D; ++z) {
      const int z0 = z > 0 ? z - 1 : z, z1 = z < D - 1 ? z + 1 : z;
      const int32_t sum = nxm[z] * zxm[z] + nxp[z] * zxp[z] + nym[z] * zym[z] + nyp[z] * zyp[z] +
                          nc[z0] * zc[z0] + nc[z1] * zc[z1];
      const int32_t o = l.c + z;
      const int64_t a = SolveTermFix(zc[z], sum, nc[z], g.B[o], g.invDiag[o], &g.M[o]);
      Zo[o] = ClampByte(zc[z] - ((a + 64) >> 7));
    }
  });
}

#endif  // RYX_NEON

// ---- float cells ----------------------------------------------------------------

inline float BistSum(const float* n, const Nb& k) { return Sum6(n, k) + 2.0f * n[k.c]; }

inline float NeighbourNZ(const float* n, const float* Z, const Nb& k) {
  return n[k.xm] * Z[k.xm] + n[k.xp] * Z[k.xp] + n[k.ym] * Z[k.ym] + n[k.yp] * Z[k.yp] + n[k.zm] * Z[k.zm] +
         n[k.zp] * Z[k.zp];
}

// One float momentum step of a cell; Z and n indexed by k, the plain grids
// by `i`.
inline void SolveCellFloat(const float* Z, float* Zo, float* D, const float* n, const float* B,
                           const float* invDiag, const Nb& k, int32_t i, const HFBSGridParams& p) {
  // The target of the step is invDiag (B + lambda n sum(n Z)), and g is the distance of Z from it.
  // With momentum 0 and step size 1 the cell would land on that value at once; the parameters
  // spread the move over several passes.
  const float t = n[k.c] * NeighbourNZ(n, Z, k);
  const float g = Z[k.c] - invDiag[i] * (B[i] + p.lambda * t);
  // D must be updated before Zo, since the new momentum already includes this pass's g.
  D[i] = p.momentum * D[i] + g;
  Zo[k.c] = Z[k.c] - p.stepSize * D[i];
}

// The estimate-based pass of one edge-grid cell.
inline float BistEstimateCell(float n, float s, float c, bool refine) {
  // The small constant keeps the reciprocal finite when the cell and its neighbours are all zero.
  const float x = s + 1e-5f;
  float rec = ryxhfbs::recipEstimate(x);
  // One Newton step, rec (2 - x rec), sharpens the coarse table value. Without it the error of the
  // estimate goes straight into the weight.
  if (refine) rec = rec * ryxhfbs::recipStep(x, rec);
  const float r = n * (c + 1e-5f) * rec;
  // For r = 0 the reciprocal root would be infinite and r * q would be NaN, so zero, negative and
  // NaN values end here.
  if (!(r > 0.0f)) return 0.0f;
  float q = ryxhfbs::rsqrtEstimate(r);
  if (refine) q = q * ryxhfbs::rsqrtStep(r * q, q);
  // Multiplying r by the estimate of 1 / sqrt(r) yields sqrt(r) without a root or a division.
  return r * q;
}

// n and o are edge grids and C is a plain one, hence the two indices. The input's padded ends must
// be current; those of the output are refreshed before returning.
void BistEstimatePass(const float* n, float* o, const float* C, const Dims& d, bool refine) {
  ForEachEdgeCell(d, [&](const Nb& k, int32_t i) { o[k.c] = BistEstimateCell(n[k.c], BistSum(n, k), C[i], refine); });
  RefreshEdges(o, d);
}

int BistEstimateIterate(Array3D<float>* n0, Array3D<float>* n1, const Array3D<float>* C, const HFBSGridParams& p,
                        bool refine) {
  Dims d;
  // The shape comes from C, not from p; p supplies just the iteration count. The result is left in
  // n0.
  if (!OwnDims(C, &d) || !EdgeMatches(n0, d) || !EdgeMatches(n1, d) || n0->mpData == n1->mpData) return 1;
  Alternate(n0->mpData, n1->mpData, p.bistIters, d.edgeCells,
            [&](const float* in, float* out) { BistEstimatePass(in, out, C->mpData, d, refine); });
  return 0;
}

int SolveEdgeIterate(Array3D<float>* Z0, Array3D<float>* Z1, Array3D<float>* D, const Array3D<float>* nEdge,
                     const Array3D<float>* B, const Array3D<float>* invDiag, const HFBSGridParams& p,
                     const Dims& d) {
  // The shape is the caller's responsibility. The estimates and nEdge are padded, while momentum,
  // B and the inverse diagonal are plain grids addressed by i.
  if (!Holds(Z0, d.edgeCells) || !Holds(Z1, d.edgeCells) || !Holds(nEdge, d.edgeCells) || !Holds(D, d.cells) ||
      !Holds(B, d.cells) || !Holds(invDiag, d.cells) || Z0->mpData == Z1->mpData)
    return 1;
  Alternate(Z0->mpData, Z1->mpData, p.solverIters, d.edgeCells, [&](const float* src, float* dst) {
    ForEachEdgeCell(d, [&](const Nb& k, int32_t i) {
      SolveCellFloat(src, dst, D->mpData, nEdge->mpData, B->mpData, invDiag->mpData, k, i, p);
    });
    // Belongs inside the pass: the next one reads dst as its source, padding included.
    RefreshEdges(dst, d);
  });
  return 0;
}

// ---- splat and slice helpers ----------------------------------------------------

// Visits every pixel with its grid cell; the caller has checked that every
// cell lies inside a grid of d.
template <typename ColOf, typename F>
void ForEachPixelCell(const KImage* guide, const uint8_t* zTable, const Dims& d, int sy, ColOf colOf, F f) {
  // The guide's brightness chooses z, so neighbouring pixels on two sides of a strong edge fall
  // into different cells and hardly mix. With cells of 12 x 12 x 8, W = 54 and D = 32, the pixel x
  // = 100, y = 50 of brightness 200 goes to 25 + 32 * (8 + 54 * 4) = 7193.
  for (int y = 0; y < guide->height; ++y) {
    const uint8_t* g = Row(guide, y);
    const int32_t rowBase = d.W * (y / sy);
    colOf(guide->width, [&](int x, int col) { f(x, y, zTable[g[x]] + d.D * (col + rowBase)); });
  }
}

// Interchangeable with CountedColumns as the column rule of ForEachPixelCell. Splat and slice of
// one solve need rules that agree, or pixels would read back from a cell other than the one they
// fed.
struct TableColumns {
  const uint16_t* table;
  template <typename F>
  void operator()(int width, F f) const {
    for (int x = 0; x < width; ++x) f(x, table[x]);
  }
};

struct CountedColumns {
  int sx;
  template <typename F>
  void operator()(int width, F f) const {
    ForCountedColumns(width, sx, f);
  }
};

// Adds to whatever the grids hold, so the caller clears them beforehand. C counts pixels, Cw sums
// confidence scaled to 0..1 and B sums confidence times target, so B / Cw is the weighted mean of
// a cell.
template <typename ColOf>
int SplatFloat(const KImage* guide, const KImage* target, const KImage* confidence, Array3D<float>* C,
               Array3D<float>* Cw, Array3D<float>* B, const uint8_t* zTable, const Dims& d, int sy, ColOf colOf) {
  if (!Holds(C, d.cells) || !Holds(Cw, d.cells) || !Holds(B, d.cells)) return 1;
  ForEachPixelCell(guide, zTable, d, sy, colOf, [&](int x, int y, int32_t cell) {
    const float w = static_cast<float>(Row(confidence, y)[x]) / 255.0f;
    C->mpData[cell] += 1.0f;
    Cw->mpData[cell] += w;
    B->mpData[cell] += w * static_cast<float>(Row(target, y)[x]);
  });
  return 0;
}

// Each pixel takes the value of its one cell without interpolating between cells. `conv` brings
// the cell type to a byte.
template <typename T, typename Conv, typename ColOf>
void SliceInto(const T* Z, const KImage* guide, KImage* out, const uint8_t* zTable, const Dims& d, int sy,
               ColOf colOf, Conv conv) {
  ForEachPixelCell(guide, zTable, d, sy, colOf,
                   [&](int x, int y, int32_t cell) { RowW(out, y)[x] = conv(Z[cell]); });
}

inline uint8_t SameByte(uint8_t v) { return v; }

// Deleting null does nothing, so grids whose allocation failed need no special case.
template <typename T>
void Delete(T*& p) {
  delete p;
  p = nullptr;
}

// Returns null on failure instead of throwing. Users check both the pointer and mpData before they
// touch the cells.
template <typename T>
Array3D<T>* NewGrid(int W, int H, int D) {
  if (ryxTestAllocShouldFail()) return nullptr;
  return new (std::nothrow) Array3D<T>(W, H, D);
}

// A null flag means the run cannot be stopped. The flag is read afresh at each call.
bool Stopped(const int* stop) { return stop && *stop; }

// A stop counts as success. It is honoured only at points ahead of the slice, so a caller that
// gets 0 after setting the flag must expect an output image that was not written.
int StopResult() {
  ryxLogE("KUZO_Dualcam_depth_preview depthOptimizeFix stop");
  return 0;
}

}  // namespace

// ---- estimates --------------------------------------------------------------------

namespace ryxhfbs {
namespace {

// Takes the middle of the input interval, 2a + 1, and rounds the halved quotient. For a = 256,
// 2^19 / 513 is 1022 and the result is 511; for a = 511 it is 256. The top bit is therefore set in
// each entry.
constexpr int RecipEstimateOf(int a) {  // 256 <= a < 512, result 256..511
  const int b = (1 << 19) / (a * 2 + 1);
  return (b + 1) / 2;
}

// Searches for the largest b with v * b * b below 2^28 and halves it with rounding. For a = 128, v
// is 257, b ends at 1022 and the result is 511. The integer search lets the compiler build the
// table without a square root.
constexpr int RSqrtEstimateOf(int a) {  // 128 <= a < 512, result 256..511
  int v = a < 256 ? a * 2 + 1 : ((a >> 1) << 1) * 2 + 2;
  int b = 512;
  while (static_cast<int64_t>(v) * (b + 1) * (b + 1) < (int64_t{1} << 28)) ++b;
  return (b + 1) / 2;
}

// Built at compile time. The indices are shifted by the smallest input: recip starts at a = 256
// and rsqrt at a = 128.
struct EstimateTables {
  uint16_t recip[256];
  uint16_t rsqrt[384];
  constexpr EstimateTables() : recip(), rsqrt() {
    for (int a = 0; a < 256; ++a) recip[a] = static_cast<uint16_t>(RecipEstimateOf(256 + a));
    for (int a = 0; a < 384; ++a) rsqrt[a] = static_cast<uint16_t>(RSqrtEstimateOf(128 + a));
  }
};
constexpr EstimateTables kEstimates;

// Copying the bytes avoids the undefined behaviour of reading a float through an integer pointer.
inline uint32_t Bits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}
inline float FromBits(uint32_t u) {
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// Fractions are handled as 52-bit values, so the 23 bits of a float are moved up by 29 and moved
// back down at the end.
constexpr uint64_t kFrac52 = (uint64_t{1} << 52) - 1;

}  // namespace

float recipEstimate_C(float x) {
  const uint32_t u = Bits(x);
  const uint32_t sign = u & 0x80000000u;
  const int exp = static_cast<int>((u >> 23) & 0xFF);
  const uint32_t frac = u & 0x7FFFFFu;
  // NaN stays NaN with its quiet bit set, infinity gives a zero of the same sign, and zero gives
  // an infinity of the same sign.
  if (exp == 255) return frac ? FromBits(u | 0x00400000u) : FromBits(sign);
  if (exp == 0 && frac == 0) return FromBits(sign | 0x7F800000u);
  if (exp == 0 && frac < (1u << 21)) return FromBits(sign | 0x7F800000u);  // below 2^-128: overflows
  uint64_t fraction = static_cast<uint64_t>(frac) << 29;
  int e = exp;
  // A denormal input has no implicit leading one. It is shifted until the leading one drops out of
  // the fraction, and e goes down to match; the earlier return guarantees that two shifts are
  // enough.
  if (e == 0) {
    if (!((fraction >> 51) & 1)) {
      e = -1;
      fraction = (fraction << 2) & kFrac52;
    } else {
      fraction = (fraction << 1) & kFrac52;
    }
  }
  // Leading one plus the top 8 fraction bits, hence 256 to 511. For x = 1 this is 256, the table
  // gives 511 and the exponent is 126, so the estimate is 0.998046875.
  const int scaled = 256 | static_cast<int>((fraction >> 44) & 0xFF);
  int resultExp = 253 - e;
  const int estimate = kEstimates.recip[scaled - 256];
  uint64_t rf = static_cast<uint64_t>(estimate & 0xFF) << 44;
  // For inputs from 2^126 upward the reciprocal is denormal. The implicit one must then be written
  // into the fraction, which moves right by one or two places.
  if (resultExp == 0) {
    rf = (uint64_t{1} << 51) | (rf >> 1);
  } else if (resultExp == -1) {
    rf = (uint64_t{1} << 50) | (rf >> 2);
    resultExp = 0;
  }
  return FromBits(sign | (static_cast<uint32_t>(resultExp & 0xFF) << 23) | static_cast<uint32_t>(rf >> 29));
}

float rsqrtEstimate_C(float x) {
  const uint32_t u = Bits(x);
  const int exp = static_cast<int>((u >> 23) & 0xFF);
  const uint32_t frac = u & 0x7FFFFFu;
  if (exp == 255 && frac) return FromBits(u | 0x00400000u);
  // Must come before the sign test, so that negative zero gives negative infinity and not the NaN
  // of other negative inputs.
  if (exp == 0 && frac == 0) return FromBits((u & 0x80000000u) | 0x7F800000u);
  if (u & 0x80000000u) return FromBits(0x7FC00000u);
  if (exp == 255) return 0.0f;
  uint64_t fraction = static_cast<uint64_t>(frac) << 29;
  int e = exp;
  if (e == 0) {
    // Ends because a zero fraction has already returned above. Each shift lowers the exponent by
    // one.
    while (!((fraction >> 51) & 1)) {
      fraction <<= 1;
      --e;
    }
    fraction = (fraction << 1) & kFrac52;
  }
  // Halving the exponent needs an even power of two, so the parity of e selects the table half:
  // 256 to 511 for even e and 128 to 255 for odd e. For x = 1, e is 127 and the entry is 128; for
  // x = 2 it is 256 and the estimate is 0.705078125.
  const int scaled = (e & 1) == 0 ? (256 | static_cast<int>((fraction >> 44) & 0xFF))
                                  : (128 | static_cast<int>((fraction >> 45) & 0x7F));
  const int resultExp = (380 - e) / 2;
  const int estimate = kEstimates.rsqrt[scaled - 128];
  return FromBits((static_cast<uint32_t>(resultExp & 0xFF) << 23) | (static_cast<uint32_t>(estimate & 0xFF) << 15));
}

float recipStep_C(float a, float b) {
  // Infinity times zero would be NaN; returning 2 treats the product as 0, so a Newton step on an
  // extreme estimate leaves it usable.
  if ((std::isinf(a) && b == 0.0f) || (a == 0.0f && std::isinf(b))) return 2.0f;
  return std::fmaf(-a, b, 2.0f);
}

float rsqrtStep_C(float a, float b) {
  // As in recipStep_C, infinity times zero counts as 0, which leaves 3 / 2.
  if ((std::isinf(a) && b == 0.0f) || (a == 0.0f && std::isinf(b))) return 1.5f;
  return std::fmaf(-a, b, 3.0f) * 0.5f;
}

#if defined(RYX_NEON)
float recipEstimate_NEON(float x) { return vrecpes_f32(x); }
float rsqrtEstimate_NEON(float x) { return vrsqrtes_f32(x); }
float recipStep_NEON(float a, float b) { return vrecpss_f32(a, b); }
float rsqrtStep_NEON(float a, float b) { return vrsqrtss_f32(a, b); }
// The names without a suffix forward to the instructions in a NEON build and to the C versions
// otherwise, so the cell code needs no conditional of its own.
float recipEstimate(float x) { return recipEstimate_NEON(x); }
float rsqrtEstimate(float x) { return rsqrtEstimate_NEON(x); }
float recipStep(float a, float b) { return recipStep_NEON(a, b); }
float rsqrtStep(float a, float b) { return rsqrtStep_NEON(a, b); }
#else
float recipEstimate(float x) { return recipEstimate_C(x); }
float rsqrtEstimate(float x) { return rsqrtEstimate_C(x); }
float recipStep(float a, float b) { return recipStep_C(a, b); }
float rsqrtStep(float a, float b) { return rsqrtStep_C(a, b); }
#endif

}  // namespace ryxhfbs

// ---- HFBS -----------------------------------------------------------------------

HFBS::HFBS(const ImageDim& dim, int sigmaX, int sigmaY, int sigmaR) {
  if (dim.width < 1 || dim.width > kMaxWidth || dim.height < 1 || dim.height > kMaxHeight) return;
  const auto inRange = [](int s) { return s >= 1 && s <= 128; };
  // One value out of range replaces all three, so a valid sigma can change as well. The limit of
  // 128 also bounds the pixels per cell on which the splat's 32-bit sums rest.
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
  // Rounding up gives a partly filled last cell its place: 255 / 8 = 31.875 becomes 32 and a width
  // of 640 at 12 per cell becomes 54. Even with sigmaR = 1 the depth is 255, so a cell index fits
  // the byte table.
  p.gridD = static_cast<int>(std::ceil(255.0 / sigmaR));
  p.gridW = static_cast<int>(std::ceil(static_cast<float>(dim.width) / p.sigmaX));
  p.gridH = static_cast<int>(std::ceil(static_cast<float>(dim.height) / p.sigmaY));
  const int W = p.gridW, H = p.gridH, D = p.gridD;

  // Failed allocations are not reported here. They leave null pointers behind, and
  // depthOptimizeFix checks what it needs before it starts.
  mpSolverImpl = ryxTestAllocShouldFail() ? nullptr : new (std::nothrow) HFBSSolverImpl;
  if (HFBSSolverImpl* s = mpSolverImpl) {
    for (Array3D<float>** g : {&s->pSplatSum, &s->pSplatConf, &s->pArray3Db, &s->pBlurConf, &s->pBlurWork,
                               &s->pBistN, &s->pZ, &s->pMomentum})
      *g = NewGrid<float>(W, H, D);
    s->pZByte = NewGrid<uint8_t>(W, H, D);
    // These four have two extra z cells per line for the variants that read padded ends.
    for (Array3D<float>** g : {&s->pEdgeN[0], &s->pEdgeN[1], &s->pEdgeZ[0], &s->pEdgeZ[1]})
      *g = NewGrid<float>(W, H, D + 2);
    // One entry per image column. The minimum guards against a float product that rounds up to W,
    // which would lie outside the grid.
    s->pColTable = ryxTestAllocShouldFail() ? nullptr : new (std::nothrow) uint16_t[dim.width];
    if (s->pColTable) {
      s->colCount = dim.width;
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
    for (Array3D<int32_t>** g : {&f->pSplatSum, &f->pInvDiagA, &f->pArray3Db, &f->pConf, &f->pMomentum,
                                 &f->pBlurB[0], &f->pBlurB[1], &f->pBlurConf, &f->pZInt[0], &f->pZInt[1],
                                 &f->pNInt[0], &f->pNInt[1]})
      *g = NewGrid<int32_t>(W, H, D);
    f->pN[0] = NewGrid<int16_t>(W, H, D);
    f->pN[1] = NewGrid<int16_t>(W, H, D);
    f->pZ[0] = NewGrid<uint8_t>(W, H, D);
    f->pZ[1] = NewGrid<uint8_t>(W, H, D);
  }
  // Default settings for an object used on its own; RYX_DualCamera_DsDepth_slots lowers the
  // iteration count for its first slot. bistIters is set by each run.
  p.solverIters = 50;
  p.sweepDecay = 0.5f;
}

HFBS::~HFBS() {
  // The grids and tables must go before the record that holds their pointers. Any of them may be
  // null after a failed allocation.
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

int HFBS::depthOptimize(KImage* out, KImage* guide, KImage* target, KImage* confidence, int* stop) {
  return depthOptimizeFix(out, guide, target, confidence, stop);
}

int HFBS::depthOptimizeFix(KImage* out, KImage* guide, KImage* target, KImage* confidence, int* stop) {
  // Looks at the stop flag before checking any argument, so a stopped call returns 0 even with
  // unusable images.
  if (Stopped(stop)) return StopResult();
  if (!mpSolverImpl) {
    ryxLogE("KDCDP depthOptimizeFix mpSolverImpl NULL");
    return 1;
  }
  if (!mpSolverImplFix) {
    ryxLogE("KDCDP depthOptimizeFix mpSolverImplFix NULL");
    return 1;
  }
  // A reference, so the run writes bistIters into the object. Together with the shared grids this
  // means one object can serve one call at a time.
  HFBSGridParams& p = mGridParams;
  for (const KImage* im : {out, guide, target, confidence})
    if (!Gray(im)) return 1;
  if (guide->width < p.gridW || guide->height < p.gridH) return 1;
  if (!GraySet({guide, out, target, confidence})) return 1;
  // Grids and column table were sized for the constructor's image; a new size needs a new object.
  if (guide->width != mImageDim.width || guide->height != mImageDim.height) {
    ryxLogE("KDCDP mImageDim.width != pSrcImage->width || mImageDim.height != pSrcImage->height");
    return 1;
  }
  const HFBSSolverImpl& s = *mpSolverImpl;
  const HFBSSolverImplFix& f = *mpSolverImplFix;
  Dims d;
  if (!DimsOf(p, &d) || !s.pColTable || s.colCount < mImageDim.width || !s.pIntensityTable) return 1;
  bool gridsOk = true;
  // All fixed grids must match the shape exactly, which lets the fills and passes below use
  // d.cells throughout.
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
  // Confidence goes into pInvDiagA and is copied to pConf. The first is later replaced by the
  // inverse diagonal and the second is consumed by the blur, so both copies are needed.
  if (splatBAndC_BistSetup_fix(guide, target, confidence, f.pSplatSum, f.pInvDiagA, f.pArray3Db, f.pConf,
                               s.pColTable, s.colCount, s.pIntensityTable, p) != 0)
    return 1;

  p.bistIters = kChainBistIters;
  // Bistochastisation starts from weights of one in each cell, so no weights are carried over from
  // an earlier frame. pN[1] needs no fill because the first pass writes it.
  std::fill(f.pN[0]->mpData, f.pN[0]->mpData + d.cells, kUnitN);

  if (Stopped(stop)) return StopResult();
  // The inverse diagonal needs the final weights, so this order is fixed. A refusal of the first
  // call skips the second.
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

  if (Stopped(stop)) return StopResult();
  // The solver leaves its result in pZ[0], which holds a quarter of the depth. Scaling by 4 must
  // therefore come after the last pass and before the slice. Momentum was cleared above, so no
  // motion from an earlier frame enters.
  if (SolveHFBS_fix_it2_neon(f.pZ[0], f.pZ[1], f.pMomentum, f.pN[0], f.pArray3Db, f.pInvDiagA, p) ||
      Array3D_depth_scale_fix(f.pZ[0], p) ||
      sliceSolution_fix(f.pZ[0], guide, out, s.pColTable, s.colCount, s.pIntensityTable, p))
    return 1;
  return 0;
}

int RYX_DualCamera_DsDepth_slots(HFBS* slots[3], KImage& guide, KImage& target, KImage& out, KImage& confidence,
                                 int, int, int, int* stop) {
  if (!slots) return 1;
  if (!guide.data[0] || !target.data[0] || !out.data[0] || !confidence.data[0]) return 1;
  // Cell sizes for x, y and brightness, one row for each slot.
  static const int kSigmas[3][3] = {{12, 12, 8}, {16, 16, 8}, {20, 20, 8}};
  const ImageDim dim{guide.width, guide.height};
  bool made = true;
  // Slots are created on first use and kept for later calls, even when another one fails, so a
  // retry builds just the missing ones. The objects are not freed here; that falls to the owner of
  // the array. Later calls with another image size are refused by depthOptimizeFix.
  for (int i = 0; i < 3; ++i) {
    if (!slots[i] && !ryxTestAllocShouldFail())
      slots[i] = new (std::nothrow) HFBS(dim, kSigmas[i][0], kSigmas[i][1], kSigmas[i][2]);
    made = made && slots[i];
  }
  if (!made) return 1;
  // Set on each call, because a newly made object starts with 50 iterations.
  slots[0]->mGridParams.solverIters = 20;
  return slots[0]->depthOptimize(&out, &guide, &target, &confidence, stop);
}

int RYX_DualCamera_DsDepth(void* depthObject, void*, void*, KImage& guide, KImage& target, KImage& out,
                           KImage& confidence, int a, int b, int c, int* stop) {
  // The pointer is cast without a check, so it must really point to a StruDualcamDepth. The two
  // unnamed pointers are ignored.
  if (!depthObject) return 1;
  return RYX_DualCamera_DsDepth_slots(static_cast<StruDualcamDepth*>(depthObject)->pHFBS, guide, target, out,
                                      confidence, a, b, c, stop);
}

// ---- copies and fills -----------------------------------------------------------

int copyVariable3d(const Array3D<float>* src, Array3D<float>* dst, int n) {
  // n counts elements, not bytes. memmove permits src and dst to share storage, and n = 0 copies
  // nothing and succeeds.
  if (!src || !dst || !src->mpData || !dst->mpData || n < 0 || n > src->mSize || n > dst->mSize) return 1;
  std::memmove(dst->mpData, src->mpData, sizeof(float) * static_cast<size_t>(n));
  return 0;
}

// Fills just the cells that p describes; a larger grid, such as a padded one, keeps its remaining
// elements. fillGridEx covers the whole storage instead.
int fillGrid(Array3D<float>* grid, float value, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(grid, d.cells)) return 1;
  std::fill(grid->mpData, grid->mpData + d.cells, value);
  return 0;
}

int fillGridEx(Array3D<float>* grid, float value) {
  if (!grid || !grid->mpData) return 1;
  std::fill(grid->mpData, grid->mpData + grid->mSize, value);
  return 0;
}

// The value is repeated in each byte, not in each cell: 0 clears the grid, but 1 would set the
// cells to 0x01010101 = 16843009.
int fillGrid_fix(Array3D<int32_t>* grid, int byteValue, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(grid, d.cells)) return 1;
  std::memset(grid->mpData, byteValue, sizeof(int32_t) * static_cast<size_t>(d.cells));
  return 0;
}

// Works by bytes as well, so 1 would give 0x0101 = 257 in each cell.
int fillGrid_fix_short(Array3D<int16_t>* grid, int byteValue, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(grid, d.cells)) return 1;
  std::memset(grid->mpData, byteValue, sizeof(int16_t) * static_cast<size_t>(d.cells));
  return 0;
}

namespace {

// Skips the first padded cell of each line and copies D values, which leaves out the last one too.
void EdgeToPlain(const float* e, float* plain, const Dims& d) {
  for (int32_t line = 0; line < d.W * d.H; ++line)
    std::memcpy(plain + static_cast<ptrdiff_t>(line) * d.D, e + static_cast<ptrdiff_t>(line) * (d.D + 2) + 1,
                sizeof(float) * static_cast<size_t>(d.D));
}

}  // namespace

int copyFromEdgeArrayGrid(const Array3D<float>* edge, Array3D<float>* plain, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(edge, d.edgeCells) || !Holds(plain, d.cells)) return 1;
  EdgeToPlain(edge->mpData, plain->mpData, d);
  return 0;
}

// Takes the shape from the plain grid and demands that the edge grid match it exactly, whereas the
// version with p accepts larger storage.
int copyFromEdgeArrayGridEx(const Array3D<float>* edge, Array3D<float>* plain) {
  Dims d;
  if (!OwnDims(plain, &d) || !EdgeMatches(edge, d)) return 1;
  EdgeToPlain(edge->mpData, plain->mpData, d);
  return 0;
}

int copyToEdgeArrayGrid(const Array3D<float>* plain, Array3D<float>* edge, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(edge, d.edgeCells) || !Holds(plain, d.cells)) return 1;
  // Lines are written one cell in. The padding gets its values from the refresh that follows, so
  // the result can be used by the edge passes at once.
  for (int32_t line = 0; line < d.W * d.H; ++line)
    std::memcpy(edge->mpData + static_cast<ptrdiff_t>(line) * (d.D + 2) + 1,
                plain->mpData + static_cast<ptrdiff_t>(line) * d.D, sizeof(float) * static_cast<size_t>(d.D));
  RefreshEdges(edge->mpData, d);
  return 0;
}

// ---- splat -----------------------------------------------------------------------

int splatBAndC_BistSetup(const KImage* guide, const KImage* target, const KImage* confidence, Array3D<float>* C,
                         Array3D<float>* Cw, Array3D<float>* B, const uint16_t* colTable, int colCount,
                         const uint8_t* intensityTable, HFBSGridParams p) {
  Dims d;
  int sy = 0;
  // These checks prove each cell index valid before a pixel is read. The grids themselves are
  // tested in SplatFloat, which both float splats share.
  if (!DimsOf(p, &d) || !GraySet({guide, target, confidence}) || !RowsFit(p, guide->height, d.H, &sy) ||
      !ColumnTableFits(colTable, colCount, guide->width, d.W) || !IntensityTableFits(intensityTable, d.D))
    return 1;
  return SplatFloat(guide, target, confidence, C, Cw, B, intensityTable, d, sy, TableColumns{colTable});
}

// Needs no column table: columns are counted in steps of sigmaX. Its counterpart on the way back
// is sliceSolutionEx2.
int splatBAndC_BistSetupEx(const KImage* guide, const KImage* target, const KImage* confidence, Array3D<float>* C,
                           Array3D<float>* Cw, Array3D<float>* B, const uint8_t* intensityTable, HFBSGridParams p) {
  Dims d;
  int sy = 0, sx = 0;
  if (!DimsOf(p, &d) || !GraySet({guide, target, confidence}) || !RowsFit(p, guide->height, d.H, &sy) ||
      !CountedColumnsFit(p, guide->width, d.W, &sx) || !IntensityTableFits(intensityTable, d.D))
    return 1;
  return SplatFloat(guide, target, confidence, C, Cw, B, intensityTable, d, sy, CountedColumns{sx});
}

int splatBAndC_BistSetup_fix(const KImage* guide, const KImage* target, const KImage* confidence,
                             Array3D<int32_t>* C, Array3D<int32_t>* Cw, Array3D<int32_t>* B, Array3D<int32_t>* D,
                             const uint16_t* colTable, int colCount, const uint8_t* intensityTable, HFBSGridParams p) {
  // Null images or grids return 3, while wrong sizes, formats or tables return 1.
  for (const KImage* im : {guide, target, confidence})
    if (!im || !im->data[0]) {
      ryxLogE("KDCDP : %s %d ret = %d\n", "code/depth/src/hfbs.cpp", 584, 3);
      return 3;
    }
  for (const Array3D<int32_t>* g : {C, Cw, B, D})
    if (!g || !g->mpData) {
      ryxLogE("KDCDP : %s %d ret = %d\n", "code/depth/src/hfbs.cpp", 584, 3);
      return 3;
    }
  Dims d;
  int sy = 0;
  if (!DimsOf(p, &d) || !GraySet({guide, target, confidence}) || !RowsFit(p, guide->height, d.H, &sy) ||
      !ColumnTableFits(colTable, colCount, guide->width, d.W) || !IntensityTableFits(intensityTable, d.D) ||
      !Holds(C, d.cells) || !Holds(Cw, d.cells) || !Holds(B, d.cells) || !Holds(D, d.cells))
    return 1;
  // Per-cell sums stay below 2^31: a cell holds at most 128 x 128 pixels of
  // at most 255 * 255 each.
  ForEachPixelCell(guide, intensityTable, d, sy, TableColumns{colTable}, [&](int x, int y, int32_t cell) {
    const int32_t conf = Row(confidence, y)[x];
    ryxLogE("KDCDP : pinvdiagA: %p, %d, %d \n", static_cast<const void*>(Cw), Cw->mSize, cell);
    ryxLogE("KDCDP : pArray3Db: %p, %d, %d \n", static_cast<const void*>(B), B->mSize, cell);
    ryxLogE("KDCDP : psplatSum: %p, %d, %d \n", static_cast<const void*>(C), C->mSize, cell);
    // A pixel with confidence 255 and target 200 adds 1020 here, 51000 to B and 1024 to C. Four
    // times the confidence nearly matches the 1024 per pixel of C, so the two can be added in the
    // diagonal; it also makes B / Cw a quarter of the target, here 50.
    Cw->mpData[cell] = Sat32(static_cast<int64_t>(Cw->mpData[cell]) + 4 * conf);
    B->mpData[cell] = Sat32(static_cast<int64_t>(B->mpData[cell]) + conf * Row(target, y)[x]);
    C->mpData[cell] = Sat32(static_cast<int64_t>(C->mpData[cell]) + 1024);
  });
  // Taken after the loop, when the sums are complete, because Cw is later overwritten by its
  // inverse.
  std::memcpy(D->mpData, Cw->mpData, sizeof(int32_t) * static_cast<size_t>(d.cells));
  ryxLogE("KDCDP : splatBAndC finish! \n");
  return 0;
}

// ---- bistochastisation ----------------------------------------------------------------

int bistochastasize(const Array3D<float>* n, Array3D<float>* nOut, const Array3D<float>* C, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(n, d.cells) || !Holds(nOut, d.cells) || !Holds(C, d.cells) ||
      n->mpData == nOut->mpData)
    return 1;
  // The steady state satisfies n * (neighbours + 2 n) = C, and the square root averages the old
  // weight with the corrected one, which damps the swings between passes. The small constants keep
  // an empty region from dividing by zero.
  const float* v = n->mpData;
  ForEachCell(d, [&](const Nb& k) {
    nOut->mpData[k.c] = std::sqrt(v[k.c] * (C->mpData[k.c] + 1e-5f) / (BistSum(v, k) + 1e-5f));
  });
  return 0;
}

int bistochastasize_fix(const Array3D<int32_t>* n, Array3D<int32_t>* nOut, const Array3D<int32_t>* C,
                        HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(n, d.cells) || !Holds(nOut, d.cells) || !Holds(C, d.cells) ||
      n->mpData == nOut->mpData)
    return 1;
  const int32_t* v = n->mpData;
  ForEachCell(d, [&](const Nb& k) {
    // Summed in double so that eight 32-bit weights cannot overflow. With n 1024 everywhere and C
    // 8192 the root is sqrt(8193 * 1024 * 1024 / 8193) = 1024, the same scale as the 16-bit
    // version.
    const double s = static_cast<double>(v[k.xm]) + v[k.xp] + v[k.ym] + v[k.yp] + v[k.zm] + v[k.zp] + 2.0 * v[k.c];
    const double r = std::sqrt((static_cast<double>(C->mpData[k.c]) + 1.0) * v[k.c] * 1024.0 / (s + 1.0));
    // The negated comparison turns the NaN of a negative root into 0.
    nOut->mpData[k.c] = !(r >= 0.0) ? 0 : (r >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(r));
  });
  return 0;
}

// Runs p.bistIters passes and leaves the weights in n0; n1 is overwritten as scratch.
int bistochastasize_fix_it(Array3D<int16_t>* n0, Array3D<int16_t>* n1, const Array3D<int32_t>* C,
                           HFBSGridParams p) {
  Dims d;
  if (!BistArgs(n0, n1, C, p, &d)) return 1;
  Alternate(n0->mpData, n1->mpData, p.bistIters, d.cells,
            [&](const int16_t* in, int16_t* out) { BistPassC(in, out, C->mpData, d); });
  return 0;
}

int bistochastasize_fix_it_neon(Array3D<int16_t>* n0, Array3D<int16_t>* n1, const Array3D<int32_t>* C,
                                HFBSGridParams p) {
#if defined(RYX_NEON)
  Dims d;
  if (!BistArgs(n0, n1, C, p, &d)) return 1;
  Alternate(n0->mpData, n1->mpData, p.bistIters, d.cells,
            [&](const int16_t* in, int16_t* out) { BistPassNEON(in, out, C->mpData, d); });
  return 0;
#else
  // Without NEON the scalar version runs, so callers can use this name on any platform.
  return bistochastasize_fix_it(n0, n1, C, p);
#endif
}

int bistochastasizeOptimize(const Array3D<float>* nEdge, Array3D<float>* nOutEdge, const Array3D<float>* C,
                            HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(nEdge, d.edgeCells) || !Holds(nOutEdge, d.edgeCells) || !Holds(C, d.cells) ||
      nEdge->mpData == nOutEdge->mpData)
    return 1;
  // A single pass with the raw estimates. The input's padded ends must be filled, for example by
  // copyToEdgeArrayGrid.
  BistEstimatePass(nEdge->mpData, nOutEdge->mpData, C->mpData, d, false);
  return 0;
}

int bistochastasizeOptimizeEx(const Array3D<float>* nEdge, Array3D<float>* nOutEdge, const Array3D<float>* C) {
  Dims d;
  if (!OwnDims(C, &d) || !EdgeMatches(nEdge, d) || !EdgeMatches(nOutEdge, d) || nEdge->mpData == nOutEdge->mpData)
    return 1;
  BistEstimatePass(nEdge->mpData, nOutEdge->mpData, C->mpData, d, false);
  return 0;
}

// Uses the raw estimates in each pass, while bistochastasizeOptimizeExItEx2 adds a Newton step to
// both the reciprocal and the root.
int bistochastasizeOptimizeExIt(Array3D<float>* n0Edge, Array3D<float>* n1Edge, const Array3D<float>* C,
                                HFBSGridParams p) {
  return BistEstimateIterate(n0Edge, n1Edge, C, p, false);
}

int bistochastasizeOptimizeExItEx2(Array3D<float>* n0Edge, Array3D<float>* n1Edge, const Array3D<float>* C,
                                   HFBSGridParams p) {
  return BistEstimateIterate(n0Edge, n1Edge, C, p, true);
}

// ---- inverse diagonal ----------------------------------------------------------------

int calcInvDiagA(const Array3D<float>* C, const Array3D<float>* n, Array3D<float>* Cw, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(C, d.cells) || !Holds(n, d.cells) || !Holds(Cw, d.cells)) return 1;
  for (int32_t i = 0; i < d.cells; ++i) {
    // Cw comes in as summed confidence and leaves as the inverse diagonal, so a second call would
    // invert an inverse. Diagonals below 0.001 give 1000, which bounds the step for cells with
    // little data.
    const float nn = 2.0f * n->mpData[i] * n->mpData[i];
    const float f = p.lambda * (C->mpData[i] - nn) + Cw->mpData[i];
    Cw->mpData[i] = f < 0.001f ? 1.0f / 0.001f : 1.0f / f;
  }
  return 0;
}

// Cw is input and output at once: it must still hold the confidence from the splat, and n must be
// the final weights.
int calcInvDiagA_fix(const Array3D<int32_t>* C, const Array3D<int16_t>* n, Array3D<int32_t>* Cw, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(C, d.cells) || !Holds(n, d.cells) || !Holds(Cw, d.cells)) return 1;
  for (int32_t i = 0; i < d.cells; ++i) Cw->mpData[i] = InvDiagCell(C->mpData[i], n->mpData[i], Cw->mpData[i], p.lambda);
  return 0;
}

int calcInvDiagA_fix_neon(const Array3D<int32_t>* C, const Array3D<int16_t>* n, Array3D<int32_t>* Cw,
                          HFBSGridParams p) {
#if defined(RYX_NEON)
  Dims d;
  if (!DimsOf(p, &d) || !Holds(C, d.cells) || !Holds(n, d.cells) || !Holds(Cw, d.cells)) return 1;
  InvDiagNEON(C->mpData, n->mpData, Cw->mpData, d.cells, p.lambda);
  return 0;
#else
  return calcInvDiagA_fix(C, n, Cw, p);
#endif
}

// ---- solver -----------------------------------------------------------------------------

int SolveHFBS(const Array3D<float>* Z, Array3D<float>* ZOut, Array3D<float>* D, const Array3D<float>* n,
              const Array3D<float>* B, const Array3D<float>* invDiag, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d)) return 1;
  const int32_t c = d.cells;
  if (!Holds(Z, c) || !Holds(ZOut, c) || !Holds(D, c) || !Holds(n, c) || !Holds(B, c) || !Holds(invDiag, c) ||
      Z->mpData == ZOut->mpData)
    return 1;
  // On plain grids both indices of SolveCellFloat are the same cell. D keeps the momentum between
  // calls, so it has to be cleared before the first one.
  ForEachCell(d, [&](const Nb& k) {
    SolveCellFloat(Z->mpData, ZOut->mpData, D->mpData, n->mpData, B->mpData, invDiag->mpData, k, k.c, p);
  });
  return 0;
}

namespace {

// One integer step without clamping; products of any 32-bit Z are exact in
// 128 bits.
void SolvePassIntC(const int32_t* Z, int32_t* Zo, const FixSolveGrids& g) {
  // The sum stays below 2^49 and inner below 2^55, so 64 bits hold them. Multiplying by a 32-bit
  // inverse can exceed that, hence the 128-bit pull. Results saturate at the 32-bit limits, not at
  // a byte.
  ForEachCell(g.d, [&](const Nb& k) {
    const int16_t* n = g.n;
    const int64_t sum = static_cast<int64_t>(n[k.xm]) * Z[k.xm] + static_cast<int64_t>(n[k.xp]) * Z[k.xp] +
                        static_cast<int64_t>(n[k.ym]) * Z[k.ym] + static_cast<int64_t>(n[k.yp]) * Z[k.yp] +
                        static_cast<int64_t>(n[k.zm]) * Z[k.zm] + static_cast<int64_t>(n[k.zp]) * Z[k.zp];
    const int64_t inner = n[k.c] * (sum >> 10) + g.B[k.c] / 8;
    const __int128 pull = (static_cast<__int128>(g.invDiag[k.c]) * inner) >> 17;
    const __int128 a =
        128 * static_cast<__int128>(Z[k.c]) + ((7 * static_cast<int64_t>(g.M[k.c])) >> 3) - pull;
    g.M[k.c] = Sat32(a);
    Zo[k.c] = Sat32(static_cast<__int128>(Z[k.c]) - ((a + 64) >> 7));
  });
}

}  // namespace

// One pass: the estimate goes to ZOut and M is updated in place, so a caller that loops must swap
// the estimates but keep passing the same M.
int SolveHFBS_fix(const Array3D<int32_t>* Z, Array3D<int32_t>* ZOut, Array3D<int32_t>* M, const Array3D<int16_t>* n,
                  const Array3D<int32_t>* B, const Array3D<int32_t>* invDiag, HFBSGridParams p) {
  FixSolveGrids g;
  if (!SolveArgs(Z, ZOut, M, n, B, invDiag, p, &g)) return 1;
  SolvePassIntC(Z->mpData, ZOut->mpData, g);
  return 0;
}

// Leaves the result in Z0 and uses Z1 as scratch. The weight of old momentum and the step size are
// built into the pass; p.momentum and p.stepSize are not read.
int SolveHFBS_fix_it(Array3D<int32_t>* Z0, Array3D<int32_t>* Z1, Array3D<int32_t>* M, const Array3D<int16_t>* n,
                     const Array3D<int32_t>* B, const Array3D<int32_t>* invDiag, HFBSGridParams p) {
  FixSolveGrids g;
  if (!SolveArgs(Z0, Z1, M, n, B, invDiag, p, &g)) return 1;
  Alternate(Z0->mpData, Z1->mpData, p.solverIters, g.d.cells,
            [&](const int32_t* in, int32_t* out) { SolvePassIntC(in, out, g); });
  return 0;
}

// Clamps to a byte after every pass, unlike SolveHFBS_fix_it, so an overshoot is cut off before
// the neighbours see it.
int SolveHFBS_fix_it2(Array3D<uint8_t>* Z0, Array3D<uint8_t>* Z1, Array3D<int32_t>* M, const Array3D<int16_t>* n,
                      const Array3D<int32_t>* B, const Array3D<int32_t>* invDiag, HFBSGridParams p) {
  FixSolveGrids g;
  if (!SolveArgs(Z0, Z1, M, n, B, invDiag, p, &g)) return 1;
  Alternate(Z0->mpData, Z1->mpData, p.solverIters, g.d.cells,
                 [&](const uint8_t* in, uint8_t* out) { SolvePassByteC(in, out, g); });
  return 0;
}

int SolveHFBS_fix_it2_neon(Array3D<uint8_t>* Z0, Array3D<uint8_t>* Z1, Array3D<int32_t>* M,
                           const Array3D<int16_t>* n, const Array3D<int32_t>* B, const Array3D<int32_t>* invDiag,
                           HFBSGridParams p) {
#if defined(RYX_NEON)
  FixSolveGrids g;
  if (!SolveArgs(Z0, Z1, M, n, B, invDiag, p, &g)) return 1;
  Alternate(Z0->mpData, Z1->mpData, p.solverIters, g.d.cells,
                 [&](const uint8_t* in, uint8_t* out) { SolvePassByteNEON(in, out, g); });
  return 0;
#else
  // Falls back to the scalar byte version when NEON is not available.
  return SolveHFBS_fix_it2(Z0, Z1, M, n, B, invDiag, p);
#endif
}

int solveHfbsEdgeFill(const Array3D<float>* ZEdge, Array3D<float>* ZOutEdge, Array3D<float>* D,
                      const Array3D<float>* nEdge, const Array3D<float>* B, const Array3D<float>* invDiag,
                      HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(ZEdge, d.edgeCells) || !Holds(ZOutEdge, d.edgeCells) || !Holds(nEdge, d.edgeCells) ||
      !Holds(D, d.cells) || !Holds(B, d.cells) || !Holds(invDiag, d.cells) || ZEdge->mpData == ZOutEdge->mpData)
    return 1;
  // Needs current padded ends in ZEdge and nEdge, as both are read through the z neighbours.
  ForEachEdgeCell(d, [&](const Nb& k, int32_t i) {
    SolveCellFloat(ZEdge->mpData, ZOutEdge->mpData, D->mpData, nEdge->mpData, B->mpData, invDiag->mpData, k, i, p);
  });
  RefreshEdges(ZOutEdge->mpData, d);
  return 0;
}

int solveHfbsEdgeFillIt(Array3D<float>* Z0Edge, Array3D<float>* Z1Edge, Array3D<float>* D,
                        const Array3D<float>* nEdge, const Array3D<float>* B, const Array3D<float>* invDiag,
                        HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d)) return 1;
  return SolveEdgeIterate(Z0Edge, Z1Edge, D, nEdge, B, invDiag, p, d);
}

// Takes the shape from B and requires the padded grids to match it exactly; solveHfbsEdgeFillIt
// relies on p and accepts larger storage.
int solveHfbsEdgeFillItEx(Array3D<float>* Z0Edge, Array3D<float>* Z1Edge, Array3D<float>* D,
                          const Array3D<float>* nEdge, const Array3D<float>* B, const Array3D<float>* invDiag,
                          HFBSGridParams p) {
  Dims d;
  if (!OwnDims(B, &d) || !EdgeMatches(Z0Edge, d) || !EdgeMatches(Z1Edge, d) || !EdgeMatches(nEdge, d)) return 1;
  return SolveEdgeIterate(Z0Edge, Z1Edge, D, nEdge, B, invDiag, p, d);
}

// ---- start estimate --------------------------------------------------------------------

int initZLaplacianBlur(const Array3D<float>* B, const Array3D<float>* C, Array3D<float>* Z, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(B, d.cells) || !Holds(C, d.cells) || !Holds(Z, d.cells)) return 1;
  // Blurred weighted depth over blurred weight is a local weighted mean. The constant makes cells
  // that no data reached 0 instead of NaN.
  for (int32_t i = 0; i < d.cells; ++i) Z->mpData[i] = B->mpData[i] / (C->mpData[i] + 1e-7f);
  return 0;
}

int initZLaplacianBlurEx2_edge(const Array3D<float>* B, const Array3D<float>* C, Array3D<float>* ZEdge,
                               HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(B, d.cells) || !Holds(C, d.cells) || !Holds(ZEdge, d.edgeCells)) return 1;
  ForEachEdgeCell(d, [&](const Nb& k, int32_t i) { ZEdge->mpData[k.c] = B->mpData[i] / (C->mpData[i] + 1e-7f); });
  // The loop writes just the interior, so the ends are filled here for the first solver pass.
  RefreshEdges(ZEdge->mpData, d);
  return 0;
}

int initZLaplacianBlur_fix(const Array3D<int32_t>* B, const Array3D<int32_t>* D, Array3D<uint8_t>* Z,
                           HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(B, d.cells) || !Holds(D, d.cells) || !Holds(Z, d.cells)) return 1;
  // Both grids must have gone through the same sweeps. A sweep is not normalised, and with decay
  // 0.5 it multiplies a flat interior by nearly 3 per axis, but the factor cancels in the
  // quotient. From the splat scales, 51000 / 1020 gives 50 for a target of 200.
  for (int32_t i = 0; i < d.cells; ++i) {
    const int64_t b = B->mpData[i], c = D->mpData[i];
    // An empty cell has no divisor and takes b itself, clamped to a byte.
    Z->mpData[i] = ClampByte(c != 0 ? b / c : b);
  }
  return 0;
}

// ---- sweeps ------------------------------------------------------------------------------

int laplaceSweepX(const Array3D<float>* in, Array3D<float>* out, HFBSGridParams p) {
  // Running the x, y and z sweeps one after the other gives the full 3D blur. Each needs an output
  // other than its input, so a chain alternates between two grids.
  return SweepPlain(in, out, p, Axis::X);
}
int laplaceSweepY(const Array3D<float>* in, Array3D<float>* out, HFBSGridParams p) {
  return SweepPlain(in, out, p, Axis::Y);
}
int laplaceSweepZ(const Array3D<float>* in, Array3D<float>* out, HFBSGridParams p) {
  return SweepPlain(in, out, p, Axis::Z);
}
// Padded grids in and out; the output's ends are refreshed, so the three edge sweeps can be
// chained directly.
int laplaceSweepXEx3(const Array3D<float>* inEdge, Array3D<float>* outEdge, HFBSGridParams p) {
  return SweepEdge(inEdge, outEdge, p, Axis::X);
}
int laplaceSweepYEx2(const Array3D<float>* inEdge, Array3D<float>* outEdge, HFBSGridParams p) {
  return SweepEdge(inEdge, outEdge, p, Axis::Y);
}
int laplaceSweepZEx2(const Array3D<float>* inEdge, Array3D<float>* outEdge, HFBSGridParams p) {
  return SweepEdge(inEdge, outEdge, p, Axis::Z);
}
// Stores truncated 32-bit values, so small contributions vanish at each sweep; inputs scaled by
// the splat are large enough to keep most of the detail.
int laplaceSweepX_fix(const Array3D<int32_t>* in, Array3D<int32_t>* out, HFBSGridParams p) {
  return SweepPlain(in, out, p, Axis::X);
}
int laplaceSweepY_fix(const Array3D<int32_t>* in, Array3D<int32_t>* out, HFBSGridParams p) {
  return SweepPlain(in, out, p, Axis::Y);
}
int laplaceSweepZ_fix(const Array3D<int32_t>* in, Array3D<int32_t>* out, HFBSGridParams p) {
  return SweepPlain(in, out, p, Axis::Z);
}

// ---- conversion and slice ----------------------------------------------------------------

int convertArray3DFloatToUchar(const Array3D<float>* in, Array3D<uint8_t>* out, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(in, d.cells) || !Holds(out, d.cells)) return 1;
  // Drops fractions and limits values to 0..255, which matches what sliceSolution does per pixel.
  for (int32_t i = 0; i < d.cells; ++i) out->mpData[i] = FloatToByte(in->mpData[i]);
  return 0;
}

int convertEdgeArray3DFloatToUchar(const Array3D<float>* inEdge, Array3D<uint8_t>* out, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(inEdge, d.edgeCells) || !Holds(out, d.cells)) return 1;
  // Reads the interior at the padded index and writes at the plain one, so the output has no
  // padding.
  ForEachEdgeCell(d, [&](const Nb& k, int32_t i) { out->mpData[i] = FloatToByte(inEdge->mpData[k.c]); });
  return 0;
}

int sliceSolution(const Array3D<float>* Z, const KImage* guide, KImage* out, const uint16_t* colTable, int colCount,
                  const uint8_t* intensityTable, HFBSGridParams p) {
  Dims d;
  int sy = 0;
  if (!DimsOf(p, &d) || !Holds(Z, d.cells) || !GraySet({guide, out}) || !RowsFit(p, guide->height, d.H, &sy) ||
      !ColumnTableFits(colTable, colCount, guide->width, d.W) || !IntensityTableFits(intensityTable, d.D))
    return 1;
  // guide, both tables and p should be those of the splat, so each pixel reads the cell it
  // contributed to.
  SliceInto(Z->mpData, guide, out, intensityTable, d, sy, TableColumns{colTable}, FloatToByte);
  return 0;
}

// Takes the grid shape from Z itself; p supplies just the row height.
int sliceSolutionEx(const Array3D<uint8_t>* Z, const KImage* guide, KImage* out, const uint16_t* colTable,
                    int colCount, const uint8_t* intensityTable, HFBSGridParams p) {
  Dims d;
  int sy = 0;
  if (!OwnDims(Z, &d) || !GraySet({guide, out}) || !RowsFit(p, guide->height, d.H, &sy) ||
      !ColumnTableFits(colTable, colCount, guide->width, d.W) || !IntensityTableFits(intensityTable, d.D))
    return 1;
  SliceInto(Z->mpData, guide, out, intensityTable, d, sy, TableColumns{colTable}, SameByte);
  return 0;
}

// Counts columns like splatBAndC_BistSetupEx and needs no column table.
int sliceSolutionEx2(const Array3D<uint8_t>* Z, const KImage* guide, KImage* out, const uint8_t* intensityTable,
                     HFBSGridParams p) {
  Dims d;
  int sy = 0, sx = 0;
  if (!DimsOf(p, &d) || !Holds(Z, d.cells) || !GraySet({guide, out}) || !RowsFit(p, guide->height, d.H, &sy) ||
      !CountedColumnsFit(p, guide->width, d.W, &sx) || !IntensityTableFits(intensityTable, d.D))
    return 1;
  SliceInto(Z->mpData, guide, out, intensityTable, d, sy, CountedColumns{sx}, SameByte);
  return 0;
}

// Copies the bytes as they are. In the integer chain Z must already be scaled up by
// Array3D_depth_scale_fix.
int sliceSolution_fix(const Array3D<uint8_t>* Z, const KImage* guide, KImage* out, const uint16_t* colTable,
                      int colCount, const uint8_t* intensityTable, HFBSGridParams p) {
  Dims d;
  int sy = 0;
  if (!DimsOf(p, &d) || !Holds(Z, d.cells) || !GraySet({guide, out}) || !RowsFit(p, guide->height, d.H, &sy) ||
      !ColumnTableFits(colTable, colCount, guide->width, d.W) || !IntensityTableFits(intensityTable, d.D))
    return 1;
  SliceInto(Z->mpData, guide, out, intensityTable, d, sy, TableColumns{colTable}, SameByte);
  return 0;
}

int Array3D_depth_scale_fix(Array3D<uint8_t>* Z, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(Z, d.cells)) return 1;
  // Undoes the quarter scale that comes from confidence being weighted by 4 in the splat. The
  // product is an int, so it can pass 255 before the minimum: 50 becomes 200, 63 becomes 252 and
  // 64 or more becomes 255. A second call would scale again.
  for (int32_t i = 0; i < d.cells; ++i) Z->mpData[i] = static_cast<uint8_t>(std::min(4 * Z->mpData[i], 255));
  return 0;
}
