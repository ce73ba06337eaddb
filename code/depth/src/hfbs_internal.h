// Internal helpers shared by the stages of the hierarchical solver
// (hfbs_*.cpp): argument checks, grid neighbourhoods, the pass alternation
// and the pixel-to-cell walk of splat and slice. Not part of the exported
// surface.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "hfbs.h"
#include "ryx_simd.h"

namespace ryxhfbs {

// ---- conversions ------------------------------------------------------------

// Float to int32 toward zero, saturating, NaN to 0 (the vector conversion's
// rule), so no conversion is undefined.
inline int32_t SatTrunc(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

inline int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

inline int32_t Sat32(__int128 v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

inline uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline uint8_t FloatToByte(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// ---- argument checks ----------------------------------------------------------

struct Dims {
  int W = 0, H = 0, D = 0;
  int32_t cells = 0;
  int32_t edgeCells = 0;  // W * H * (D + 2)
};

inline bool DimsOf(int W, int H, int D, Dims* d) {
  if (W < 1 || H < 1 || D < 1) return false;
  const int64_t e = static_cast<int64_t>(W) * H * (static_cast<int64_t>(D) + 2);
  if (e > INT32_MAX) return false;
  d->W = W;
  d->H = H;
  d->D = D;
  d->cells = static_cast<int32_t>(static_cast<int64_t>(W) * H * D);
  d->edgeCells = static_cast<int32_t>(e);
  return true;
}

inline bool DimsOf(const HFBSGridParams& p, Dims* d) { return DimsOf(p.gridW, p.gridH, p.gridD, d); }

template <typename T>
bool Holds(const Array3D<T>* g, int64_t need) {
  return g && g->mpData && g->mSize >= need;
}

// Dimensions of a plain grid taken from the grid itself.
template <typename T>
bool OwnDims(const Array3D<T>* g, Dims* d) {
  return g && g->mpData && DimsOf(g->mDimX, g->mDimY, g->mDimZ, d) && g->mSize == d->cells;
}

// An edge grid that matches the plain dimensions d.
template <typename T>
bool EdgeMatches(const Array3D<T>* e, const Dims& d) {
  return e && e->mpData && e->mDimX == d.W && e->mDimY == d.H && e->mDimZ == d.D + 2 && e->mSize == d.edgeCells;
}

inline bool Gray(const KImage* im) {
  return im && im->data[0] && ryxImageBpp(im->format) == 1 && im->width >= 1 && im->height >= 1 &&
         im->stride[0] >= im->width;
}

inline bool GraySet(std::initializer_list<const KImage*> ims) {
  const KImage* first = *ims.begin();
  for (const KImage* im : ims)
    if (!Gray(im) || im->width != first->width || im->height != first->height) return false;
  return true;
}

inline const uint8_t* Row(const KImage* im, int y) {
  return im->data[0] + static_cast<ptrdiff_t>(y) * im->stride[0];
}
inline uint8_t* RowW(KImage* im, int y) { return im->data[0] + static_cast<ptrdiff_t>(y) * im->stride[0]; }

// Whole pixels per cell from a float sigma; 0 when unusable.
inline int CellPixels(float sigma) {
  if (!(sigma >= 1.0f) || sigma > 65536.0f) return 0;
  return static_cast<int>(sigma);
}

// The grid row of image row y is y / sigmaY in splat and slice alike.
inline bool RowsFit(const HFBSGridParams& p, int imageHeight, int gridH, int* sy) {
  *sy = CellPixels(p.sigmaY);
  return *sy > 0 && (imageHeight - 1) / *sy < gridH;
}

inline bool IntensityTableFits(const uint8_t* zTable, int D) {
  if (!zTable) return false;
  for (int v = 0; v < 256; ++v)
    if (zTable[v] >= D) return false;
  return true;
}

inline bool ColumnTableFits(const uint16_t* colTable, int colCount, int width, int W) {
  if (!colTable || colCount < width) return false;
  for (int x = 0; x < width; ++x)
    if (colTable[x] >= W) return false;
  return true;
}

// Cell columns of sx pixels counted along the row.
inline bool CountedColumnsFit(const HFBSGridParams& p, int width, int W, int* sx) {
  *sx = CellPixels(p.sigmaX);
  return *sx > 0 && (width - 1) / *sx < W;
}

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
  int32_t c, xm, xp, ym, yp, zm, zp;
};

// Plain grid of d: every cell with its clamped neighbours.
template <typename F>
void ForEachCell(const Dims& d, F f) {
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
  const int DE = d.D + 2;
  for (int32_t line = 0; line < d.W * d.H; ++line) {
    T* p = e + static_cast<ptrdiff_t>(line) * DE;
    p[0] = p[1];
    p[DE - 1] = p[DE - 2];
  }
}

template <typename T>
inline T Sum6(const T* v, const Nb& k) {
  return v[k.xm] + v[k.xp] + v[k.ym] + v[k.yp] + v[k.zm] + v[k.zp];
}

// ---- passes ---------------------------------------------------------------------

// `iters` passes between two buffers of `count` elements, starting from a;
// an odd count copies the result back, so it always ends in a.
template <typename T, typename Pass>
void Alternate(T* a, T* b, int iters, int32_t count, Pass pass) {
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
  return z == 0 ? vextq_s16(vdupq_n_s16(line[0]), v, 7) : vld1q_s16(line + z - 1);
}
inline int16x8_t NextS16(const int16_t* line, int z, int D, int16x8_t v) {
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

#endif  // RYX_NEON

// ---- splat and slice helpers ----------------------------------------------------

// Visits every pixel with its grid cell; the caller has checked that every
// cell lies inside a grid of d.
template <typename ColOf, typename F>
void ForEachPixelCell(const KImage* guide, const uint8_t* zTable, const Dims& d, int sy, ColOf colOf, F f) {
  for (int y = 0; y < guide->height; ++y) {
    const uint8_t* g = Row(guide, y);
    const int32_t rowBase = d.W * (y / sy);
    colOf(guide->width, [&](int x, int col) { f(x, y, zTable[g[x]] + d.D * (col + rowBase)); });
  }
}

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

}  // namespace ryxhfbs
