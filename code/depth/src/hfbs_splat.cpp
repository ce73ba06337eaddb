// Splat: the guide, target and confidence images summed into the grid cells.
#include "hfbs_internal.h"

#include "ryx_log.h"

using namespace ryxhfbs;

namespace {

// Adds to whatever the grids already hold, so the caller must clear them first. ColOf supplies the
// column lookup, which lets the table and the counted variant share this loop.
template <typename ColOf>
int SplatFloat(const KImage* guide, const KImage* target, const KImage* confidence, Array3D<float>* C,
               Array3D<float>* Cw, Array3D<float>* B, const uint8_t* zTable, const Dims& d, int sy, ColOf colOf) {
  if (!Holds(C, d.cells) || !Holds(Cw, d.cells) || !Holds(B, d.cells)) return 1;
  ForEachPixelCell(guide, zTable, d, sy, colOf, [&](int x, int y, int32_t cell) {
    // Confidence becomes a weight from 0 to 1. A pixel with confidence 51 and target 100 adds 1 to
    // C, 0.2 to Cw and 20 to B.
    const float w = static_cast<float>(Row(confidence, y)[x]) / 255.0f;
    C->mpData[cell] += 1.0f;
    Cw->mpData[cell] += w;
    B->mpData[cell] += w * static_cast<float>(Row(target, y)[x]);
  });
  return 0;
}

}  // namespace

int splatBAndC_BistSetup(const KImage* guide, const KImage* target, const KImage* confidence, Array3D<float>* C,
                         Array3D<float>* Cw, Array3D<float>* B, const uint16_t* colTable, int colCount,
                         const uint8_t* intensityTable, HFBSGridParams p) {
  Dims d;
  int sy = 0;
  // The order of these tests counts: DimsOf fills d before d.H and d.W are compared, and the
  // images are tested before guide is read.
  if (!DimsOf(p, &d) || !GraySet({guide, target, confidence}) || !RowsFit(p, guide->height, d.H, &sy) ||
      !ColumnTableFits(colTable, colCount, guide->width, d.W) || !IntensityTableFits(intensityTable, d.D))
    return 1;
  return SplatFloat(guide, target, confidence, C, Cw, B, intensityTable, d, sy, TableColumns{colTable});
}

// Does the same sums without a column table: the column comes from counting sx pixels per cell,
// and CountedColumnsFit both checks that step and supplies it.
int splatBAndC_BistSetupEx(const KImage* guide, const KImage* target, const KImage* confidence, Array3D<float>* C,
                           Array3D<float>* Cw, Array3D<float>* B, const uint8_t* intensityTable, HFBSGridParams p) {
  Dims d;
  int sy = 0, sx = 0;
  if (!DimsOf(p, &d) || !GraySet({guide, target, confidence}) || !RowsFit(p, guide->height, d.H, &sy) ||
      !CountedColumnsFit(p, guide->width, d.W, &sx) || !IntensityTableFits(intensityTable, d.D))
    return 1;
  return SplatFloat(guide, target, confidence, C, Cw, B, intensityTable, d, sy, CountedColumns{sx});
}

// Fixed-point splat, which also adds to grids that must be cleared beforehand. Returns 3 for a
// null image or grid or one without data, and 1 for sizes or tables that do not fit together; in
// both cases no cell has been touched.
int splatBAndC_BistSetup_fix(const KImage* guide, const KImage* target, const KImage* confidence,
                             Array3D<int32_t>* C, Array3D<int32_t>* Cw, Array3D<int32_t>* B, Array3D<int32_t>* D,
                             const uint16_t* colTable, int colCount, const uint8_t* intensityTable, HFBSGridParams p) {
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
    // Confidence keeps its 0 to 255 scale here, without the division of the float version. With
    // confidence 51 and target 100, Cw gains 204, B gains 5100 and C gains 1024, so B / Cw is 25,
    // a quarter of the target.
    const int32_t conf = Row(confidence, y)[x];
    ryxLogE("KDCDP : pinvdiagA: %p, %d, %d \n", static_cast<const void*>(Cw), Cw->mSize, cell);
    ryxLogE("KDCDP : pArray3Db: %p, %d, %d \n", static_cast<const void*>(B), B->mSize, cell);
    ryxLogE("KDCDP : psplatSum: %p, %d, %d \n", static_cast<const void*>(C), C->mSize, cell);
    // The sum is formed in 64 bits and then saturated, so leftover values in a grid that was not
    // cleared cannot wrap it round.
    Cw->mpData[cell] = Sat32(static_cast<int64_t>(Cw->mpData[cell]) + 4 * conf);
    B->mpData[cell] = Sat32(static_cast<int64_t>(B->mpData[cell]) + conf * Row(target, y)[x]);
    C->mpData[cell] = Sat32(static_cast<int64_t>(C->mpData[cell]) + 1024);
  });
  // Two copies are needed because depthOptimizeFix blurs through D (its pConf) after Cw (its
  // pInvDiagA) has gone to calcInvDiagA_fix.
  std::memcpy(D->mpData, Cw->mpData, sizeof(int32_t) * static_cast<size_t>(d.cells));
  ryxLogE("KDCDP : splatBAndC finish! \n");
  return 0;
}
