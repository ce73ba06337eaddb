// Conversion of grids to bytes, the slice back onto the image, the depth scale.
#include "hfbs_internal.h"

using namespace ryxhfbs;

namespace {

// Writes grid values back to image pixels and converts grids to bytes. A pixel takes the value of
// the one cell picked by its row, its column and its guide intensity, without interpolation;
// ForEachPixelCell supplies the index and conv makes the byte. The public slices differ in where
// the dimensions and columns come from, and they check tables and sizes first, since the walk
// itself has no bounds checks.
template <typename T, typename Conv, typename ColOf>
void SliceInto(const T* Z, const KImage* guide, KImage* out, const uint8_t* zTable, const Dims& d, int sy,
               ColOf colOf, Conv conv) {
  // With D = 16, W = 20 and sy = 8, a pixel in row 17, column cell 3 and intensity cell 5 reads
  // cell 5 + 16 * (3 + 20 * 2) = 693.
  ForEachPixelCell(guide, zTable, d, sy, colOf,
                   [&](int x, int y, int32_t cell) { RowW(out, y)[x] = conv(Z[cell]); });
}

inline uint8_t SameByte(uint8_t v) { return v; }

}  // namespace

int convertArray3DFloatToUchar(const Array3D<float>* in, Array3D<uint8_t>* out, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(in, d.cells) || !Holds(out, d.cells)) return 1;
  for (int32_t i = 0; i < d.cells; ++i) out->mpData[i] = FloatToByte(in->mpData[i]);
  return 0;
}

// The edge walk passes two indices: k.c addresses the D + 2 line and i the same cell in the plain
// output, so the repeated ends are skipped.
int convertEdgeArray3DFloatToUchar(const Array3D<float>* inEdge, Array3D<uint8_t>* out, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(inEdge, d.edgeCells) || !Holds(out, d.cells)) return 1;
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
  // FloatToByte drops the fraction, so 12.9 becomes 12; negative values and NaN become 0.
  SliceInto(Z->mpData, guide, out, intensityTable, d, sy, TableColumns{colTable}, FloatToByte);
  return 0;
}

// The grid's own dimensions are used and must match its size; p supplies just sigmaY.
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

// Needs no column table: columns are counted in runs of sigmaX cut to whole pixels. A width of 640
// at sigmaX 8.7 uses runs of 8 and needs at least 80 grid columns.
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
  // The product is formed in int, so it cannot wrap before the cap: 63 becomes 252 and 64 becomes
  // 255. It works in place, so a second call scales again.
  for (int32_t i = 0; i < d.cells; ++i) Z->mpData[i] = static_cast<uint8_t>(std::min(4 * Z->mpData[i], 255));
  return 0;
}
