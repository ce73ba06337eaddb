/*
 * Warps an image into another of the same size and format through a 3 x 3 homography, one square
 * tile after another. Both entries check their arguments and let PrepareWarp choose the tile size,
 * invert the matrix and fill a task template; RunTileRows then copies the template for each tile
 * row it owns and stops at the first failure. Within a tile the inverse projection is computed
 * exactly at the four corners only, and source offsets between them are interpolated linearly. The
 * row kernels sample the source directly, or a mirrored crop of it near the borders. A failing
 * call can leave earlier tiles already written.
 */
#include "ryx_warp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "ryx_image.h"
#include "ryx_image_check.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_saturate.h"
#include "ryx_status.h"
#include "ryx_warp_rows.h"

namespace {

const char kWarpSource[] = "src/imgproc/ryx_warp";
constexpr RyxLogLine kLinePartSrc = 7109;
constexpr RyxLogLine kLinePartDst = 7110;
constexpr RyxLogLine kLinePartIndex = 7112;

inline bool Is420(uint32_t f) { return f == RYX_NV12 || f == RYX_NV21; }
inline bool IsFormat8(uint32_t f) { return f == RYX_GRAY || Is420(f); }
// Four 16-bit samples make a pixel of 8 bytes, the factor used wherever byte sizes are computed
// for these formats.
inline bool IsFormat16(uint32_t f) { return f == RYX_U16C4 || f == RYX_S16C4; }
inline bool IsSupported(uint32_t f) { return IsFormat8(f) || IsFormat16(f); }

// Coordinates are converted to integers pinned at +-2^30 (ryxPinRound30 and
// its kin): a pinned value always ends in status 6, since no image side
// reaches four times it.

// Double to float without leaving the float range (NaN becomes a huge value,
// which the margin tests then reject).
inline float ToFloatClamp1e30(double v) {
  if (v != v) return 1e30f;
  if (v > 1e30) return 1e30f;
  if (v < -1e30) return -1e30f;
  return static_cast<float>(v);
}

// Rounds up to an even number for non-negative margins: 9 becomes 10, and 10 stays.
inline int64_t EvenUp(int64_t v) { return (v + 1) & ~int64_t(1); }

// Picks the smallest tile side 2^s that covers the longer side m with at most 22 tiles, up to s =
// 10. For m = 1920, 44 * 32 - 1 = 1407 is too small and 44 * 64 - 1 = 2815 is enough, so s = 7 and
// tiles are 128 wide. Sides below 20 get a single tile of 1024. s is never 0, so tile sides are
// even and the two luma rows of a chroma row fall into the same tile.
int TileShift(int32_t m) {
  if (m < 20) return 10;
  int s = 1;
  while (s < 10 && m > 44 * (1 << (s - 1)) - 1) ++s;
  return s;
}

// MakeAdjugate walks these nine values as an array starting at a00, so they must all stay doubles,
// in this order, with nothing between them.
struct Adjugate {
  double a00, a01, a02, a10, a11, a12, a20, a21, a22;
};

// The adjugate scaled by the sign of det H, so that w > 0 wherever the
// homography keeps orientation; a mirror then shows up as reversed tiles.
// False for a non-finite or singular matrix.
bool MakeAdjugate(const double* h, Adjugate* a) {
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(h[i])) return false;
  Adjugate m;
  m.a00 = h[4] * h[8] - h[5] * h[7];
  m.a01 = h[2] * h[7] - h[1] * h[8];
  m.a02 = h[1] * h[5] - h[2] * h[4];
  m.a10 = h[5] * h[6] - h[3] * h[8];
  m.a11 = h[0] * h[8] - h[2] * h[6];
  m.a12 = h[2] * h[3] - h[0] * h[5];
  m.a20 = h[3] * h[7] - h[4] * h[6];
  m.a21 = h[1] * h[6] - h[0] * h[7];
  m.a22 = h[0] * h[4] - h[1] * h[3];
  // Dividing by the determinant is not needed: x and y are divided by w later, which cancels any
  // common factor. Only its sign matters, and zero means there is no inverse.
  const double det = h[0] * m.a00 + h[1] * m.a10 + h[2] * m.a20;
  const double* v = &m.a00;
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(v[i])) return false;
  if (!std::isfinite(det) || det == 0.0) return false;
  if (det < 0.0) {
    double* p = &m.a00;
    for (int i = 0; i < 9; ++i) p[i] = -p[i];
  }
  *a = m;
  return true;
}

// Corners of one tile, in the order TL, TR, BL, BR.
struct TileCorners {
  int64_t X[4], Y[4];   // destination positions
  float sx[4], sy[4];   // source positions
  float ox[4], oy[4];   // offsets, source minus destination
  int32_t box[4];       // floored source box of the corners clamped to the image
};

// Exact projection at the four corners. 6 when a corner lies on or behind the
// projection's horizon (w <= 0), where no source position exists.
int ryxWarpProjectTileCorners(int32_t W, int32_t H, int32_t col, int32_t row, int32_t s, const double* adj,
                              TileCorners* out) {
  const int64_t T = int64_t(1) << s;
  const int64_t X0 = col * T, Y0 = row * T;
  int32_t bx[4], by[4];
  for (int i = 0; i < 4; ++i) {
    // Bit 0 of i selects the right edge and bit 1 the bottom edge, which gives the order TL, TR,
    // BL, BR.
    const int64_t X = X0 + (i & 1) * T, Y = Y0 + (i >> 1) * T;
    const double xd = static_cast<double>(X), yd = static_cast<double>(Y);
    // The minus signs belong to the layout PrepareWarp stores, where the first two coefficients of
    // w are negated. Changing the sign in one place only would warp wrongly.
    const float w = ToFloatClamp1e30(adj[8] - adj[6] * xd - adj[7] * yd);
    if (!(w > 0.0f)) return kRyxBeyondMargin;
    const double wd = w;
    out->X[i] = X;
    out->Y[i] = Y;
    out->sx[i] = ToFloatClamp1e30((adj[0] * xd + adj[1] * yd + adj[4]) / wd);
    out->sy[i] = ToFloatClamp1e30((adj[2] * xd + adj[3] * yd + adj[5]) / wd);
    out->ox[i] = out->sx[i] - static_cast<float>(X);
    out->oy[i] = out->sy[i] - static_cast<float>(Y);
    // Tiles in the last column or row can stick out of the image. Their corners are pulled back to
    // the image edge for the box, so that the margin test does not count area without pixels.
    const double xc = static_cast<double>(std::min<int64_t>(X, W));
    const double yc = static_cast<double>(std::min<int64_t>(Y, H));
    const int32_t big = kRyxPin30;
    bx[i] = ryxPinFloor30(ToFloatClamp1e30((adj[0] * xc + adj[1] * yc + adj[4]) / wd), big);
    by[i] = ryxPinFloor30(ToFloatClamp1e30((adj[2] * xc + adj[3] * yc + adj[5]) / wd), big);
  }
  out->box[0] = std::min(std::min(bx[0], bx[1]), std::min(bx[2], bx[3]));
  out->box[1] = std::min(std::min(by[0], by[1]), std::min(by[2], by[3]));
  out->box[2] = std::max(std::max(bx[0], bx[1]), std::max(bx[2], bx[3]));
  out->box[3] = std::max(std::max(by[0], by[1]), std::max(by[2], by[3]));
  return kRyxOk;
}

// First index along a tile edge (value a at 0, c at T) at which the edge
// reaches -q.
inline int32_t EdgeEntry(float a, float c, int32_t q, int64_t T) {
  // The edge already starts inside the allowed margin, so the tile is used from its first row or
  // column.
  if (a >= -static_cast<float>(q)) return 0;
  // Solves a + i * (c - a) / T >= -q for the smallest whole i; the term (c - a) - 1 makes the
  // truncation round up. For a = -10, c = 22, q = 6, T = 32 this is (31 + 128) / 32 = 4.97, so 4,
  // where the edge is exactly at -6. The caller has already made sure that c > a, which keeps the
  // divisor positive.
  return ryxPinTrunc30NanHigh(((c - a) - 1.0f - (a + static_cast<float>(q)) * static_cast<float>(T)) / (c - a));
}

// Valid rectangle {J, I, tw, th} of a tile in tile-local columns and rows;
// 3 for a reversed tile, 4 when nothing of it can be sampled.
int ryxWarpTileValidRect(int32_t col, int32_t row, int32_t W, int32_t H, int32_t s, const TileCorners& k,
                         const int32_t* margins, int32_t rect[4]) {
  const int64_t T = int64_t(1) << s;
  const int64_t X0 = col * T, Y0 = row * T;
  // The last tile of a row or column is cut to the part inside the image, while the corners still
  // describe the full tile.
  const int64_t tw = std::min<int64_t>(T, W - X0), th = std::min<int64_t>(T, H - Y0);
  const float tlx = k.ox[0] + static_cast<float>(X0), trx = k.ox[1] + static_cast<float>(X0 + T);
  const float blx = k.ox[2] + static_cast<float>(X0), brx = k.ox[3] + static_cast<float>(X0 + T);
  const float tly = k.oy[0] + static_cast<float>(Y0), try_ = k.oy[1] + static_cast<float>(Y0);
  const float bly = k.oy[2] + static_cast<float>(Y0 + T), bry = k.oy[3] + static_cast<float>(Y0 + T);
  // Source positions must grow from left to right and from top to bottom along all four edges. A
  // mirroring matrix fails here, and so does a tile squeezed to no extent.
  if (tlx >= trx || try_ >= bry || tly >= bly || blx >= brx) return kRyxBadArgument;
  const int32_t J = std::max({0, EdgeEntry(tlx, trx, margins[0], T), EdgeEntry(blx, brx, margins[0], T)});
  const int32_t I = std::max({0, EdgeEntry(tly, bly, margins[1], T), EdgeEntry(try_, bry, margins[1], T)});
  if (J >= tw || I >= th) return kRyxUnsupported;
  rect[0] = J;
  rect[1] = I;
  rect[2] = static_cast<int32_t>(tw);
  rect[3] = static_cast<int32_t>(th);
  return kRyxOk;
}

// Floored source box {min x, min y, max x, max y} of the rectangle
// [colFirst, colEnd] x [rowFirst, rowEnd] by the row model (end points one past
// the last pixel); left and right offsets are those of rowFirst.
void ryxWarpRectSourceBox(int32_t jLocal, int64_t colFirst, int64_t rowFirst, int64_t colEnd, int64_t rowEnd,
                          int32_t s, int32_t box[4], const float left[2], const float right[2], const float incL[2],
                          const float incR[2]) {
  const float T = static_cast<float>(int64_t(1) << s);
  // The edge offsets belong to the full tile, so u counts from the left column of the tile and not
  // from the first valid column. Measuring it from colFirst would shift the samples.
  const int64_t X0 = colFirst - jLocal;
  int32_t xs[4], ys[4];
  int n = 0;
  // Position is linear in the column for a fixed row and linear in the row for a fixed column, so
  // its extremes over the rectangle lie at the corners. Four evaluations therefore bound all
  // samples of the tile up to rounding.
  for (int64_t rowv : {rowFirst, rowEnd}) {
    const float dv = static_cast<float>(rowv - rowFirst);
    const float lx = left[0] + dv * incL[0], ly = left[1] + dv * incL[1];
    const float rx = right[0] + dv * incR[0], ry = right[1] + dv * incR[1];
    const float stx = (rx - lx) / T, sty = (ry - ly) / T;
    for (int64_t colv : {colFirst, colEnd}) {
      const float u = static_cast<float>(colv - X0);
      xs[n] = ryxPinFloor30(static_cast<float>(colv) + (lx + u * stx), kRyxPin30);
      ys[n] = ryxPinFloor30(static_cast<float>(rowv) + (ly + u * sty), kRyxPin30);
      ++n;
    }
  }
  box[0] = std::min(std::min(xs[0], xs[1]), std::min(xs[2], xs[3]));
  box[1] = std::min(std::min(ys[0], ys[1]), std::min(ys[2], ys[3]));
  box[2] = std::max(std::max(xs[0], xs[1]), std::max(xs[2], xs[3]));
  box[3] = std::max(std::max(ys[0], ys[1]), std::max(ys[2], ys[3]));
}

// Reflection at the border, repeated for coordinates farther than one size
// away: ..., 1, 0 | 0, 1, ..., N-1 | N-1, N-2, ...
inline int64_t Reflect(int64_t t, int64_t n) {
  if (t >= 0 && t < n) return t;
  // The pattern repeats every 2n, and the remainder is made non-negative because % keeps the sign
  // of t. For n = 4, t = -1 gives 7 and then 0, t = 4 gives 3, and t = 9 gives 1.
  const int64_t p = 2 * n;
  int64_t r = t % p;
  if (r < 0) r += p;
  return r < n ? r : p - 1 - r;
}

// Widens the box to the crop region (5 pixels, even corners), allocates the
// crop and fills it. A crop that cannot be allocated has no planes.
void ryxWarpCropSource(int32_t box[4], const KImage* src, KImage* crop) {
  // Clearing the low bit rounds down for negative values too: a box from 0 to 10 becomes -6 to 14,
  // with the end exclusive. Even corners keep chroma pairs whole and make the 4:2:0 size an exact
  // 3/2 of the luma plane. box is updated because the caller takes the origin of the crop from it.
  const int32_t x0 = (box[0] - 5) & ~1, y0 = (box[1] - 5) & ~1;
  const int32_t x1 = (box[2] + 5) & ~1, y1 = (box[3] + 5) & ~1;
  box[0] = x0;
  box[1] = y0;
  box[2] = x1;
  box[3] = y1;
  std::memset(crop, 0, sizeof *crop);
  crop->format = src->format;
  crop->width = x1 - x0;
  crop->height = y1 - y0;
  const int64_t stride = ((static_cast<int64_t>(crop->width) + 3) & ~int64_t(3)) * (IsFormat16(src->format) ? 8 : 1);
  int64_t bytes = stride * crop->height;
  if (Is420(src->format)) bytes = bytes * 3 / 2;
  // Returning without planes is how failure is reported; TileRowRun turns an empty data[0] into
  // kRyxNoMemory.
  if (stride > INT32_MAX || bytes > INT32_MAX) return;
  uint8_t* block = static_cast<uint8_t*>(ryxMalloc(static_cast<int32_t>(bytes)));
  if (!block) return;
  crop->data[0] = block;
  crop->stride[0] = static_cast<int32_t>(stride);
  if (Is420(src->format)) {
    // The chroma rows follow the luma rows in the same block, so there is only one allocation to
    // release.
    crop->data[1] = block + stride * crop->height;
    crop->stride[1] = static_cast<int32_t>(stride);
  }
  ryxWarpCopyRegionMirror(crop, src, x0, y0, x1, y1);
}

int TileRowRun(const StruWarpTileRow* t) {
  const KImage* src = t->pSrc;
  KImage* dst = t->pDst;
  const int32_t W = dst->width, H = dst->height;
  const int32_t Ws = src->width, Hs = src->height;
  const uint32_t fmt = src->format;
  const int32_t s = t->iShift;
  const int64_t T = int64_t(1) << s;
  const int32_t r = t->iRow;
  const int64_t Y0 = r * T;
  const int32_t mx = t->iMargin[0], my = t->iMargin[1];
  // A tile may reach outside the image by at most a quarter of the shorter side.
  const int32_t mLimit = std::min(W / 4, H / 4);

  for (int32_t c = t->iFirstCol; c <= t->iLastCol; ++c) {
    const int64_t X0 = c * T;
    TileCorners k;
    int st = ryxWarpProjectTileCorners(W, H, c, r, s, t->dAdj, &k);
    if (st) return st;

    // Finds how far the corner box leaves the image on its worst side, adds 2 and rounds up to
    // even. A box reaching 7 pixels past the left edge gives 9 and then 10, which is accepted only
    // if both sides are at least 40.
    int64_t mt = std::max<int64_t>({-int64_t(k.box[0]), -int64_t(k.box[1]), int64_t(k.box[2]) - W,
                                    int64_t(k.box[3]) - H});
    mt = EvenUp(std::max<int64_t>(0, mt + 2));
    if (mt > mLimit) return kRyxBeyondMargin;

    int32_t rect[4];
    st = ryxWarpTileValidRect(c, r, W, H, s, k, t->iMargin, rect);
    if (st) return st;
    const int32_t J = rect[0], I = rect[1], tw = rect[2], th = rect[3];

    // Row model in single precision (the gray path runs it again in double).
    const float Tf = static_cast<float>(T);
    // Change of the left and right edge offsets per destination row. The offsets at row v are
    // start + v * inc, and the pixels between the edges are interpolated from the pair.
    const float incL[2] = {(k.ox[2] - k.ox[0]) / Tf, (k.oy[2] - k.oy[0]) / Tf};
    const float incR[2] = {(k.ox[3] - k.ox[1]) / Tf, (k.oy[3] - k.oy[1]) / Tf};
    const float If = static_cast<float>(I);
    const float left[2] = {k.ox[0] + If * incL[0], k.oy[0] + If * incL[1]};
    const float right[2] = {k.ox[1] + If * incR[0], k.oy[1] + If * incR[1]};

    int32_t box[4];
    ryxWarpRectSourceBox(J, X0 + J, Y0 + I, X0 + tw, Y0 + th, s, box, left, right, incL, incR);

    // Direct sampling keeps a pixel of slack towards every border beyond the
    // taps: a falling offset on an integer reads one pixel lower, and the chroma
    // pairs of 4:2:0 rows reach up to two bytes past the luma taps.
    bool direct;
    if (IsFormat16(fmt))
      direct = box[0] >= 2 && box[2] <= Ws - 4 && box[1] >= 2 && box[3] <= Hs - 4;
    else
      direct = box[0] >= 1 && box[2] <= Ws - (Is420(fmt) ? 5 : 3) && box[1] >= 1 && box[3] <= Hs - 3;

    KImage crop;
    std::memset(&crop, 0, sizeof crop);
    const KImage* plane = src;
    int32_t cx = 0, cy = 0;
    if (!direct) {
      // Mirroring is allowed only up to the margin fixed for the whole image; a sample box that
      // goes farther ends the warp.
      if (box[0] < -mx || box[2] >= Ws + mx || box[1] < -my || box[3] >= Hs + my) return kRyxBeyondMargin;
      ryxWarpCropSource(box, src, &crop);
      if (!crop.data[0]) return kRyxNoMemory;
      plane = &crop;
      // The kernels receive the crop origin along with the plane, so positions can stay in
      // full-image coordinates. For direct sampling the origin is 0, 0.
      cx = box[0];
      cy = box[1];
    }

    const int xs = static_cast<int>(X0 + J), xe = static_cast<int>(X0 + tw);
    const uint8_t* sp0 = plane->data[0];
    const int32_t ss0 = plane->stride[0];
    if (fmt == RYX_GRAY) {
      const double Td = static_cast<double>(T);
      const double iLx = (static_cast<double>(k.ox[2]) - k.ox[0]) / Td, iLy = (static_cast<double>(k.oy[2]) - k.oy[0]) / Td;
      const double iRx = (static_cast<double>(k.ox[3]) - k.ox[1]) / Td, iRy = (static_cast<double>(k.oy[3]) - k.oy[1]) / Td;
      double Lx = k.ox[0] + I * iLx, Ly = k.oy[0] + I * iLy;
      double Rx = k.ox[1] + I * iRx, Ry = k.oy[1] + I * iRy;
      for (int32_t v = I; v < th; ++v) {
        const int y = static_cast<int>(Y0 + v);
        const double stx = (Rx - Lx) / Td, sty = (Ry - Ly) / Td;
        ryxWarpRow_u8(sp0, dst->data[0] + static_cast<int64_t>(y) * dst->stride[0], ss0, y, xs, xe, cx,
                      ToFloatClamp1e30(Lx + J * stx), ToFloatClamp1e30(Ly + J * sty), ToFloatClamp1e30(stx),
                      ToFloatClamp1e30(sty), cy);
        Lx += iLx;
        Ly += iLy;
        Rx += iRx;
        Ry += iRy;
      }
    } else {
      float Lx = left[0], Ly = left[1], Rx = right[0], Ry = right[1];
      const float Jf = static_cast<float>(J);
      for (int32_t v = I; v < th; ++v) {
        const int y = static_cast<int>(Y0 + v);
        const float stx = (Rx - Lx) / Tf, sty = (Ry - Ly) / Tf;
        const float ox = Lx + Jf * stx, oy = Ly + Jf * sty;
        uint8_t* drow = dst->data[0] + static_cast<int64_t>(y) * dst->stride[0];
        if (IsFormat16(fmt)) {
          // This kernel works on 16-bit samples, so the byte stride is halved. StrideOk has
          // already refused odd strides.
          ryxWarpRow_u16c4(reinterpret_cast<const uint16_t*>(sp0), reinterpret_cast<uint16_t*>(drow), ss0 / 2, y, xs,
                           xe, cx, ox, oy, stx, sty, cy, t->iInterp);
        } else if (!(y & 1)) {
          ryxWarpRow_u8(sp0, drow, ss0, y, xs, xe, cx, ox, oy, stx, sty, cy);
        } else {
          // Even rows write luma only, and the odd row of each pair is also given chroma row y /
          // 2, so a chroma row is visited once per tile. The image height is even for these
          // formats, so the last row has its partner.
          ryxWarpRow_yuv420sp(sp0, plane->data[1], drow, dst->data[1] + static_cast<int64_t>(y / 2) * dst->stride[1],
                              ss0, plane->stride[1], y, xs, ox, oy, stx, sty, xe, cx, cy);
        }
        Lx += incL[0];
        Ly += incL[1];
        Rx += incR[0];
        Ry += incR[1];
      }
    }
    // Nothing between the allocation of the crop and this point returns early. A new exit in
    // between would have to free the crop first.
    if (crop.data[0]) ryxImageFree(&crop);
  }
  return kRyxOk;
}

// The 16-bit formats need 8 bytes per pixel in a row. A 4:2:0 chroma row holds width / 2 pairs of
// bytes, hence the same minimum as luma.
bool StrideOk(const KImage* im) {
  const uint32_t f = im->format;
  const int64_t row = static_cast<int64_t>(im->width) * (IsFormat16(f) ? 8 : 1);
  if (im->stride[0] < row) return false;
  if (Is420(f) && im->stride[1] < im->width) return false;
  if (IsFormat16(f)) {
    // The 16-bit kernels read whole samples: planes and rows must stay aligned.
    if ((im->stride[0] & 1) || (reinterpret_cast<uintptr_t>(im->data[0]) & 1)) return false;
  }
  return true;
}

// Steps shared by both entries once the arguments are checked: tile grid,
// margin, the remaining argument tests and the task template.
int PrepareWarp(const KImage* src, const double* H, const KImage* dst, int interp, StruWarpTileRow* tmpl) {
  const int32_t W = src->width, Hh = src->height;
  // Grid arithmetic stays in 32 bits below this; larger images cannot be
  // addressed by one plane anyway.
  if (W > (1 << 30) || Hh > (1 << 30)) return kRyxUnsupported;
  const int s = TileShift(std::max(W, Hh));
  const int32_t T = 1 << s;
  // Rounds the image up to whole tiles, since tile corners lie on that grid: with T = 128, a
  // height of 1080 becomes 1152.
  const int32_t Wr = static_cast<int32_t>((static_cast<int64_t>(W) + T - 1) / T * T);
  const int32_t Hr = static_cast<int32_t>((static_cast<int64_t>(Hh) + T - 1) / T * T);
  Adjugate a;
  if (!MakeAdjugate(H, &a)) return kRyxNoMemory;
  int32_t b[4];
  ryxWarpSourceBounds(H, Wr, Hr, b);
  // Margin for the whole image, from the projected grid corners. A shift of 10 pixels to the right
  // gives b[0] = -10 and m = 12, which passes only if width and height are both at least 52.
  int64_t m = std::max<int64_t>({-int64_t(b[0]), -int64_t(b[1]), int64_t(b[2]) - Wr, int64_t(b[3]) - Hr});
  m = EvenUp(std::max<int64_t>(0, m + 2));
  if (m >= W / 4 || m >= Hh / 4) return kRyxBeyondMargin;
  // Source pixels are read while destination rows are being written, so warping in place would
  // sample results instead of input.
  if (src == dst || src->data[0] == dst->data[0]) return kRyxBadArgument;
  if (!IsSupported(src->format)) return kRyxBadArgument;
  if (Is420(src->format) && ((W & 1) || (Hh & 1))) return kRyxBadArgument;
  if (!StrideOk(src) || !StrideOk(dst)) return kRyxBadArgument;

  std::memset(tmpl, 0, sizeof *tmpl);
  tmpl->pSrc = src;
  // The callers hold dst as a non-const image; const is removed only to store the pointer whose
  // pixels the tile rows write.
  tmpl->pDst = const_cast<KImage*>(dst);
  // For W = 1920 and T = 128 the last column is 14 and 128 wide; for a height of 1080 the last row
  // is 8 and 56 high.
  tmpl->iLastCol = (W - 1) >> s;
  tmpl->iLastRow = (Hh - 1) >> s;
  tmpl->iShift = s;
  tmpl->iLastTileW = W - tmpl->iLastCol * T;
  tmpl->iLastTileH = Hh - tmpl->iLastRow * T;
  // Order expected by ryxWarpProjectTileCorners: entries 0, 1 and 4 give x, entries 2, 3 and 5
  // give y, and w is entry 8 minus entries 6 and 7 times the position.
  const double adj[9] = {a.a00, a.a01, a.a10, a.a11, a.a02, a.a12, -a.a20, -a.a21, a.a22};
  std::memcpy(tmpl->dAdj, adj, sizeof adj);
  for (int i = 0; i < 4; ++i) tmpl->iMargin[i] = static_cast<int32_t>(m);
  tmpl->iInterp = interp;
  return kRyxOk;
}

StruWarpTileRow* AllocTasks(int32_t rows) {
  const int64_t bytes = static_cast<int64_t>(rows) * static_cast<int64_t>(sizeof(StruWarpTileRow));
  if (bytes > INT32_MAX) return nullptr;
  return static_cast<StruWarpTileRow*>(ryxMalloc(static_cast<int32_t>(bytes)));
}

// Runs the tile rows r with r % parts == index; the first failure ends it.
int RunTileRows(const StruWarpTileRow& tmpl, int parts, int index) {
  StruWarpTileRow* tasks = AllocTasks(tmpl.iLastRow + 1);
  if (!tasks) return kRyxNoMemory;
  int status = kRyxOk;
  for (int32_t r = 0; r <= tmpl.iLastRow; ++r) {
    // With parts = 3, index 1 takes rows 1, 4, 7 and so on. The indexes 0 to parts - 1 together
    // cover each tile row once and write separate destination rows.
    if (r % parts != index) continue;
    tasks[r] = tmpl;
    tasks[r].iRow = r;
    ryxWarpTileRow(&tasks[r]);
    if (tasks[r].iStatus) {
      status = tasks[r].iStatus;
      break;
    }
  }
  ryxFree(tasks);
  return status;
}

}  // namespace

// Projects the corners of a width x height area back into the source. A matrix without an inverse
// yields the widest box, so a margin computed from it is far too large to pass.
void ryxWarpSourceBounds(const double* H, int32_t width, int32_t height, int32_t bounds[4]) {
  const int32_t big = kRyxPin30;
  Adjugate a;
  if (!MakeAdjugate(H, &a)) {
    bounds[0] = bounds[1] = -big;
    bounds[2] = bounds[3] = big;
    return;
  }
  const double cxs[4] = {0.0, static_cast<double>(width), 0.0, static_cast<double>(width)};
  const double cys[4] = {0.0, 0.0, static_cast<double>(height), static_cast<double>(height)};
  int32_t px[4], py[4];
  for (int i = 0; i < 4; ++i) {
    const double x = cxs[i], y = cys[i];
    const double w = a.a20 * x + a.a21 * y + a.a22;
    if (w == 0.0) {
      px[i] = ryxPinRound30(x, 0);
      py[i] = ryxPinRound30(y, 0);
    } else if (!(w > 0.0)) {
      // Behind the horizon: the projection has no finite source there.
      px[i] = (i & 1) ? big : -big;
      py[i] = (i >> 1) ? big : -big;
    } else {
      px[i] = ryxPinRound30((a.a00 * x + a.a01 * y + a.a02) / w, (i & 1) ? big : -big);
      py[i] = ryxPinRound30((a.a10 * x + a.a11 * y + a.a12) / w, (i >> 1) ? big : -big);
    }
  }
  // Each bound uses only the two corners on its own side, for example top left and bottom left for
  // the minimum x. The result is a proper box only while the sides keep their order, so callers
  // should not expect min <= max for a mirroring matrix.
  bounds[0] = std::min(px[0], px[2]);
  bounds[1] = std::min(py[0], py[1]);
  bounds[2] = std::max(px[1], px[3]);
  bounds[3] = std::max(py[2], py[3]);
}

void ryxWarpCopyRegionMirror(KImage* crop, const KImage* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!crop || !src || !crop->data[0] || !src->data[0]) return;
  // The rectangle must match the crop size exactly. This and the other checks return without a
  // status and leave the crop as it was.
  if (static_cast<int64_t>(x1) - x0 != crop->width || static_cast<int64_t>(y1) - y0 != crop->height) return;
  const uint32_t f = src->format;
  if (crop->format != f || !IsSupported(f)) return;
  if (Is420(f) && (!crop->data[1] || !src->data[1])) return;
  if (src->width < 1 || src->height < 1 || crop->width < 1 || crop->height < 1) return;
  const int64_t Ws = src->width, Hs = src->height;
  const int64_t bpp = IsFormat16(f) ? 8 : 1;
  const int64_t w = crop->width, h = crop->height;
  const bool inside = x0 >= 0 && x1 <= Ws;
  for (int64_t v = 0; v < h; ++v) {
    const uint8_t* srow = src->data[0] + Reflect(y0 + v, Hs) * src->stride[0];
    uint8_t* drow = crop->data[0] + v * crop->stride[0];
    // inside concerns columns only. Rows are reflected in either case, so a crop reaching above or
    // below the image can still copy whole rows at once.
    if (inside) {
      std::memcpy(drow, srow + x0 * bpp, static_cast<size_t>(w * bpp));
    } else {
      for (int64_t u = 0; u < w; ++u)
        std::memcpy(drow + u * bpp, srow + Reflect(x0 + u, Ws) * bpp, static_cast<size_t>(bpp));
    }
  }
  if (Is420(f)) {
    const int64_t Wc = Ws / 2, Hc = Hs / 2;
    if (Wc < 1 || Hc < 1) return;
    for (int64_t v = 0; v < h / 2; ++v) {
      // Chroma is reflected in units of byte pairs, so the two components keep their order.
      // Halving y0 and x0 relies on even corners: -6 / 2 is exactly -3, whereas -5 / 2 would
      // truncate to -2 and shift chroma against luma.
      const uint8_t* srow = src->data[1] + Reflect(y0 / 2 + v, Hc) * src->stride[1];
      uint8_t* drow = crop->data[1] + v * crop->stride[1];
      for (int64_t u = 0; u < w / 2; ++u) {
        const uint8_t* p = srow + 2 * Reflect(x0 / 2 + u, Wc);
        drow[2 * u] = p[0];
        drow[2 * u + 1] = p[1];
      }
    }
  }
}

// The result is left in the task record, where RunTileRows reads it after the call.
void ryxWarpTileRow(StruWarpTileRow* task) { task->iStatus = TileRowRun(task); }

int ryxWarpPerspective(const KImage* src, StruWarpMatSize size, const double* H, KImage* dst, int interp) {
  if (!src || !dst) return kRyxNoMemory;
  if (src->format != dst->format) return kRyxBadArgument;
  if (!src->data[0] || !H || !dst->data[0]) return kRyxNoMemory;
  if (Is420(src->format) && (!src->data[1] || !dst->data[1])) return kRyxNoMemory;
  if (size.rows != 3 || size.cols != 3) return kRyxUnsupported;
  if (src->height < 1 || src->width < 1 || dst->height < 1 || src->width != dst->width ||
      src->height != dst->height || dst->width < 1)
    return kRyxUnsupported;
  StruWarpTileRow tmpl;
  const int st = PrepareWarp(src, H, dst, interp, &tmpl);
  if (st) return st;
  // One part with index 0 matches every tile row, so the whole image is done in this call.
  return RunTileRows(tmpl, 1, 0);
}

// Warps only the tile rows that belong to index. Each call works out the grid and margin again and
// keeps its own tasks, so calls for different indexes depend on each other only through the
// images. For a complete dst, every index below parts has to run with the same matrix and
// arguments and return kRyxOk.
int ryxWarpPerspectivePart(const KImage* src, StruWarpMatSize size, const double* H, KImage* dst, int parts,
                           int index, int interp) {
  if (ryxCheckImagePair(src, dst, kWarpSource, kLinePartSrc, kLinePartDst)) return kRyxBadArgument;
  if (index < 0 || index >= parts) return ryxLogVal(kWarpSource, kLinePartIndex, 0);
  if (src->format != dst->format) return kRyxBadArgument;
  if (!src->data[0] || !H || !dst->data[0]) return kRyxNoMemory;
  if (size.rows != 3 || size.cols != 3 || src->width != dst->width || src->height != dst->height || parts < 1 ||
      parts > 8)
    return kRyxUnsupported;
  StruWarpTileRow tmpl;
  const int st = PrepareWarp(src, H, dst, interp, &tmpl);
  if (st) return st;
  return RunTileRows(tmpl, parts, index);
}
