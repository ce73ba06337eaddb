// Tiled perspective warp by a 3x3 homography.
//
// H maps source to destination coordinates; every destination pixel takes the
// source value at H^-1 of its position. The exact projection is evaluated only
// at the corners of square tiles; inside a tile the source offset is linear,
// so each destination row runs along a straight line through the source (see
// ryx_warp_rows.h). Positions slightly outside the source read it reflected at
// its border (-1 reads column 0), served from a mirrored crop of the tile's
// source region. Formats 9, 17, 18 are sampled bilinearly; 52 and 53 bilinearly
// (interp 0) or bicubically (any other interp).
//
// Status: 0 done; 3 formats differ, in-place, unsupported format, short stride,
// odd 4:2:0 size, degenerate tile (mirror, rotation by 90 degrees or more);
// 4 matrix not 3x3, sizes below 1 or different, empty tile; 5 null image,
// plane or matrix, singular or non-finite matrix, allocation failure; 6 the
// warp reaches beyond its margin (or behind the projection's horizon).
#pragma once

#include <cstdint>

#include "ryx_kimage.h"

// Matrix size passed by value, {rows, cols}; the warp takes only {3, 3}.
struct StruWarpMatSize {
  int32_t rows;
  int32_t cols;
};

int ryxWarpPerspective(const KImage* src, StruWarpMatSize size, const double* H, KImage* dst, int interp);

// The same warp for the tile rows r with r % parts == index (parts 1..8), so
// that up to eight threads can share one warp; each call writes only the
// destination rows of its tile rows. Logs its argument failures.
int ryxWarpPerspectivePart(const KImage* src, StruWarpMatSize size, const double* H, KImage* dst, int parts,
                           int index, int interp);

// --- internals, exposed for the tests ------------------------------------------------

// The task of one row of tiles.
struct StruWarpTileRow {
  int32_t iStatus;
  const KImage* pSrc;
  KImage* pDst;
  int32_t iFirstCol;  // 0
  int32_t iFirstRow;  // 0
  int32_t iLastCol;
  int32_t iLastRow;
  int32_t iRow;  // the tile row of this task
  int32_t iShift;
  int32_t iClipLeft;  // 0
  int32_t iClipTop;   // 0
  int32_t iLastTileW;
  int32_t iLastTileH;
  // a00, a01, a10, a11, a02, a12, -a20, -a21, a22; w = a22 - (-a20)x - (-a21)y.
  double dAdj[9];
  int32_t iMargin[4];  // horizontal, vertical, horizontal, vertical
  int32_t iInterp;
};

// {min x, min y, max x, max y} of the image corners (0,0), (w,0), (0,h), (w,h)
// mapped through H^-1, rounded half away from zero and saturated.
void ryxWarpSourceBounds(const double* H, int32_t width, int32_t height, int32_t bounds[4]);

// Runs one tile row; leaves its status in the task.
void ryxWarpTileRow(StruWarpTileRow* task);

// Fills the crop with the source region [x0, x1) x [y0, y1) reflected at the
// source border (repeatedly, when the region is wider than the source). Does
// nothing for mismatched or missing images.
void ryxWarpCopyRegionMirror(KImage* crop, const KImage* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
