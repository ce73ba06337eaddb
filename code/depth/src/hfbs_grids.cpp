// Grid copies and fills, and the moves between plain and edge grids.
#include "hfbs_internal.h"

using namespace ryxhfbs;

// Copies and fills grids and converts between plain lines of D cells and edge lines of D + 2,
// whose two end cells repeat their neighbours. Functions return 1 before writing anything when a
// grid is missing or too small, and 0 on success. Those taking HFBSGridParams accept larger
// buffers and touch just the cells the parameters describe.
int copyVariable3d(const Array3D<float>* src, Array3D<float>* dst, int n) {
  if (!src || !dst || !src->mpData || !dst->mpData || n < 0 || n > src->mSize || n > dst->mSize) return 1;
  std::memmove(dst->mpData, src->mpData, sizeof(float) * static_cast<size_t>(n));
  return 0;
}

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

// The value is set byte by byte, not per cell: 0 and -1 give cells of 0 and -1, but 1 gives
// 0x01010101.
int fillGrid_fix(Array3D<int32_t>* grid, int byteValue, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(grid, d.cells)) return 1;
  std::memset(grid->mpData, byteValue, sizeof(int32_t) * static_cast<size_t>(d.cells));
  return 0;
}

int fillGrid_fix_short(Array3D<int16_t>* grid, int byteValue, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(grid, d.cells)) return 1;
  std::memset(grid->mpData, byteValue, sizeof(int16_t) * static_cast<size_t>(d.cells));
  return 0;
}
namespace {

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

// Takes the dimensions from the plain grid itself, and both sizes must match exactly.
int copyFromEdgeArrayGridEx(const Array3D<float>* edge, Array3D<float>* plain) {
  Dims d;
  if (!OwnDims(plain, &d) || !EdgeMatches(edge, d)) return 1;
  EdgeToPlain(edge->mpData, plain->mpData, d);
  return 0;
}

int copyToEdgeArrayGrid(const Array3D<float>* plain, Array3D<float>* edge, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(edge, d.edgeCells) || !Holds(plain, d.cells)) return 1;
  for (int32_t line = 0; line < d.W * d.H; ++line)
    std::memcpy(edge->mpData + static_cast<ptrdiff_t>(line) * (d.D + 2) + 1,
                plain->mpData + static_cast<ptrdiff_t>(line) * d.D, sizeof(float) * static_cast<size_t>(d.D));
  // Has to follow the copy, because the end cells are taken from the interior just written.
  RefreshEdges(edge->mpData, d);
  return 0;
}
