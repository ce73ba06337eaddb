// Conversion of grids to bytes, the slice back onto the image, the depth scale.
#include "hfbs_internal.h"

using namespace ryxhfbs;

namespace {

template <typename T, typename Conv, typename ColOf>
void SliceInto(const T* Z, const KImage* guide, KImage* out, const uint8_t* zTable, const Dims& d, int sy,
               ColOf colOf, Conv conv) {
  ForEachPixelCell(guide, zTable, d, sy, colOf,
                   [&](int x, int y, int32_t cell) { RowW(out, y)[x] = conv(Z[cell]); });
}

inline uint8_t SameByte(uint8_t v) { return v; }

// The slice through the column table onto a grid of d.
template <typename T, typename Conv>
int SliceByTable(const T* Z, const Dims& d, const KImage* guide, KImage* out, const uint16_t* colTable, int colCount,
                 const uint8_t* intensityTable, const HFBSGridParams& p, Conv conv) {
  int sy = 0;
  if (!GraySet({guide, out}) || !RowsFit(p, guide->height, d.H, &sy) ||
      !ColumnTableFits(colTable, colCount, guide->width, d.W) || !IntensityTableFits(intensityTable, d.D))
    return kRyxFailed;
  SliceInto(Z, guide, out, intensityTable, d, sy, TableColumns{colTable}, conv);
  return kRyxOk;
}

}  // namespace

int convertArray3DFloatToUchar(const Array3D<float>* in, Array3D<uint8_t>* out, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(in, d.cells) || !Holds(out, d.cells)) return kRyxFailed;
  for (int32_t i = 0; i < d.cells; ++i) out->mpData[i] = ryxSatTruncToU8(in->mpData[i]);
  return kRyxOk;
}

int convertEdgeArray3DFloatToUchar(const Array3D<float>* inEdge, Array3D<uint8_t>* out, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(inEdge, d.edgeCells) || !Holds(out, d.cells)) return kRyxFailed;
  ForEachEdgeCell(d, [&](const Nb& k, int32_t i) { out->mpData[i] = ryxSatTruncToU8(inEdge->mpData[k.c]); });
  return kRyxOk;
}

int sliceSolution(const Array3D<float>* Z, const KImage* guide, KImage* out, const uint16_t* colTable, int colCount,
                  const uint8_t* intensityTable, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(Z, d.cells)) return kRyxFailed;
  return SliceByTable(Z->mpData, d, guide, out, colTable, colCount, intensityTable, p, ryxSatTruncToU8);
}

int sliceSolutionEx(const Array3D<uint8_t>* Z, const KImage* guide, KImage* out, const uint16_t* colTable,
                    int colCount, const uint8_t* intensityTable, HFBSGridParams p) {
  Dims d;
  if (!OwnDims(Z, &d)) return kRyxFailed;
  return SliceByTable(Z->mpData, d, guide, out, colTable, colCount, intensityTable, p, SameByte);
}

int sliceSolutionEx2(const Array3D<uint8_t>* Z, const KImage* guide, KImage* out, const uint8_t* intensityTable,
                     HFBSGridParams p) {
  Dims d;
  int sy = 0, sx = 0;
  if (!DimsOf(p, &d) || !Holds(Z, d.cells) || !GraySet({guide, out}) || !RowsFit(p, guide->height, d.H, &sy) ||
      !CountedColumnsFit(p, guide->width, d.W, &sx) || !IntensityTableFits(intensityTable, d.D))
    return kRyxFailed;
  SliceInto(Z->mpData, guide, out, intensityTable, d, sy, CountedColumns{sx}, SameByte);
  return kRyxOk;
}

int sliceSolution_fix(const Array3D<uint8_t>* Z, const KImage* guide, KImage* out, const uint16_t* colTable,
                      int colCount, const uint8_t* intensityTable, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(Z, d.cells)) return kRyxFailed;
  return SliceByTable(Z->mpData, d, guide, out, colTable, colCount, intensityTable, p, SameByte);
}

int Array3D_depth_scale_fix(Array3D<uint8_t>* Z, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(Z, d.cells)) return kRyxFailed;
  for (int32_t i = 0; i < d.cells; ++i) Z->mpData[i] = static_cast<uint8_t>(std::min(4 * Z->mpData[i], 255));
  return kRyxOk;
}
