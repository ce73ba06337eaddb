// The solver steps (float, integer and byte forms) and the start estimate.
#include "hfbs_internal.h"

using namespace ryxhfbs;

namespace {

// The momentum term A of one cell in 64 bits; M takes it saturated.
inline int64_t SolveTermFix(int32_t z, int32_t sumNZ, int32_t n, int32_t b, int32_t invDiag, int32_t* m) {
  // The shift rounds down while b / 8 below rounds toward zero; the vector form has to reproduce
  // both to give equal results.
  const int64_t s = sumNZ >> 10;
  const int64_t inner = static_cast<int64_t>(n) * s + b / 8;
  // invDiag carries a factor of 2^27. Removing 17 bits, with b already divided by 8, leaves the
  // pull in units of 1/128 of a Z step, the scale of a and M.
  const int64_t pull = (static_cast<int64_t>(invDiag) * inner) >> 17;
  // Momentum is fixed at 7/8 here. With z = 100, no neighbour sum, b = 800, invDiag = 131072 and M
  // = 0, the pull is 100 and a is 12700; the caller subtracts (12700 + 64) >> 7 = 99 and gets 1,
  // which is 800 / 1024 rounded.
  const int64_t a = 128 * static_cast<int64_t>(z) + ((7 * static_cast<int64_t>(*m)) >> 3) - pull;
  *m = Sat32(a);
  return a;
}

// Borrowed pointers for one fixed-point solve; the grids must outlive it. M is the one grid here
// that passes write, and the Z buffers stay outside because they swap roles between passes.
struct FixSolveGrids {
  Dims d;
  int32_t* M;
  const int16_t* n;
  const int32_t* B;
  const int32_t* invDiag;
};

// Checks the arguments for the byte and 32-bit solvers and fills g. p contributes just the grid
// size: lambda, momentum and step size play no part in the fixed-point passes.
template <typename T>
bool SolveArgs(const Array3D<T>* Z0, const Array3D<T>* Z1, Array3D<int32_t>* M, const Array3D<int16_t>* n,
               const Array3D<int32_t>* B, const Array3D<int32_t>* invDiag, const HFBSGridParams& p,
               FixSolveGrids* g) {
  if (!DimsOf(p, &g->d)) return false;
  const int32_t c = g->d.cells;
  // Z0 and Z1 must be different buffers, since a pass reads neighbours from one while writing the
  // other.
  if (!Holds(Z0, c) || !Holds(Z1, c) || !Holds(M, c) || !Holds(n, c) || !Holds(B, c) || !Holds(invDiag, c) ||
      Z0->mpData == Z1->mpData)
    return false;
  g->M = M->mpData;
  g->n = n->mpData;
  g->B = B->mpData;
  g->invDiag = invDiag->mpData;
  return true;
}

// One pass that reads old values from Z and writes new ones to Zo, so the order of cells does not
// matter. M is updated in place, which works because a cell touches just its own entry.
void SolvePassByteC(const uint8_t* Z, uint8_t* Zo, const FixSolveGrids& g) {
  ForEachCell(g.d, [&](const Nb& k) {
    // A neighbour is weighted by its own n. At the border the clamped index is the cell itself,
    // which then counts as its own neighbour. Six products of a 16-bit n and a byte stay within
    // about 50 million, so 32 bits suffice.
    const int32_t sum = g.n[k.xm] * Z[k.xm] + g.n[k.xp] * Z[k.xp] + g.n[k.ym] * Z[k.ym] + g.n[k.yp] * Z[k.yp] +
                        g.n[k.zm] * Z[k.zm] + g.n[k.zp] * Z[k.zp];
    const int64_t a = SolveTermFix(Z[k.c], sum, g.n[k.c], g.B[k.c], g.invDiag[k.c], &g.M[k.c]);
    // Adding 64 before the shift rounds a / 128 to nearest. The unsaturated a is used, not the
    // value stored in M.
    Zo[k.c] = ClampByte(Z[k.c] - ((a + 64) >> 7));
  });
}

#if defined(RYX_NEON)

inline int16x8_t WidenU8(uint8x8_t v) { return vreinterpretq_s16_u16(vmovl_u8(v)); }

// Four cells of step 9 from the neighbour sum, in 64-bit lanes.
inline uint16x4_t SolveLanes(int32x4_t sum, int32x4_t n32, int32x4_t z32, const int32_t* B, const int32_t* invDiag,
                             int32_t* M) {
  const int32x4_t s = vshrq_n_s32(sum, 10);
  const int32x4_t b = vld1q_s32(B);
  // b / 8 toward zero: add 7 to negative values first
  const int32x4_t bias = vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(vshrq_n_s32(b, 31)), 29));
  // 32-bit lanes are enough for byte input: n * s is at most 32768 * 48960 in magnitude, and b / 8
  // adds at most 2^28, which together stay below 2^31.
  const int32x4_t inner = vmlaq_s32(vshrq_n_s32(vaddq_s32(b, bias), 3), n32, s);
  const int32x4_t w = vld1q_s32(invDiag);
  const int64x2_t pullLo = vshrq_n_s64(vmull_s32(vget_low_s32(w), vget_low_s32(inner)), 17);
  const int64x2_t pullHi = vshrq_n_s64(vmull_high_s32(w, inner), 17);
  const int32x4_t m = vld1q_s32(M);
  // Seven times a 32-bit M may need more than 32 bits, so the product is widened before the shift.
  const int64x2_t mLo = vshrq_n_s64(vmull_n_s32(vget_low_s32(m), 7), 3);
  const int64x2_t mHi = vshrq_n_s64(vmull_high_n_s32(m, 7), 3);
  const int64x2_t aLo = vsubq_s64(vaddq_s64(vshlq_n_s64(vmovl_s32(vget_low_s32(z32)), 7), mLo), pullLo);
  const int64x2_t aHi = vsubq_s64(vaddq_s64(vshlq_n_s64(vmovl_high_s32(z32), 7), mHi), pullHi);
  // The narrowing saturates as Sat32 does in the scalar form; the step below still starts from the
  // full 64-bit values.
  vst1q_s32(M, vcombine_s32(vqmovn_s64(aLo), vqmovn_s64(aHi)));
  const int64x2_t half = vdupq_n_s64(64);
  const int32x4_t step =
      vcombine_s32(vqmovn_s64(vshrq_n_s64(vaddq_s64(aLo, half), 7)), vqmovn_s64(vshrq_n_s64(vaddq_s64(aHi, half), 7)));
  // This narrowing clamps negatives to 0 and the caller's narrowing to bytes clamps at 255;
  // together they equal ClampByte.
  return vqmovun_s32(vqsubq_s32(z32, step));
}

// Gives the same results as SolvePassByteC, taking eight cells of a line at a time. With D = 20,
// two vector rounds cover cells 0..15 and the scalar loop does 16..19; with D below 8 the scalar
// loop does the whole line.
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
      // The z neighbours come from the same line shifted by one cell. At either end the helpers
      // repeat the end cell, matching the clamped scalar indices without reading past the line.
      const int16x8_t n5 = PrevS16(nc, z, nv), z5 = WidenU8(PrevU8(zc, z, zv));
      const int16x8_t n6 = NextS16(nc, z, D, nv), z6 = WidenU8(NextU8(zc, z, D, zv));
      // Bytes widened to signed 16 bits stay non-negative, so the signed multiply is exact. The
      // low and high halves are summed separately in 32-bit lanes.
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
      const uint16x4_t rLo = SolveLanes(sLo, vmovl_s16(vget_low_s16(nv)), vmovl_s16(vget_low_s16(zw)), g.B + o,
                                        g.invDiag + o, g.M + o);
      // The high half starts four cells further on, so B, invDiag and M have to move by the same
      // 4.
      const uint16x4_t rHi = SolveLanes(sHi, vmovl_high_s16(nv), vmovl_high_s16(zw), g.B + o + 4,
                                        g.invDiag + o + 4, g.M + o + 4);
      vst1_u8(Zo + o, vqmovn_u16(vcombine_u16(rLo, rHi)));
    }
    for (; z < D; ++z) {
      // z0 may point at a cell the vector loop has already handled, but zc is the input buffer and
      // still holds its old value.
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

inline float NeighbourNZ(const float* n, const float* Z, const Nb& k) {
  return n[k.xm] * Z[k.xm] + n[k.xp] * Z[k.xp] + n[k.ym] * Z[k.ym] + n[k.yp] * Z[k.yp] + n[k.zm] * Z[k.zm] +
         n[k.zp] * Z[k.zp];
}

// One float momentum step of a cell; Z and n indexed by k, the plain grids
// by `i`.
inline void SolveCellFloat(const float* Z, float* Zo, float* D, const float* n, const float* B,
                           const float* invDiag, const Nb& k, int32_t i, const HFBSGridParams& p) {
  // The weight n of the cell itself multiplies the sum of its neighbours' n * Z.
  const float t = n[k.c] * NeighbourNZ(n, Z, k);
  // g is the current value minus the value that the cell's own equation gives with its neighbours
  // held fixed. For Z = 10, invDiag = 0.1, B = 80 and lambda * t = 40, that is 10 - 12 = -2.
  const float g = Z[k.c] - invDiag[i] * (B[i] + p.lambda * t);
  // D accumulates past differences and carries over from pass to pass, so its contents on entry
  // influence the result. From D = 0 the example stores -2, and a step size of 0.5 then moves Z
  // from 10 to 11.
  D[i] = p.momentum * D[i] + g;
  Zo[k.c] = Z[k.c] - p.stepSize * D[i];
}

// Runs the edge-grid passes for both iterating entries. Z0, Z1 and nEdge have D + 2 cells per line
// while D, B and invDiag are plain. The ends of Z0 and nEdge must be filled on entry, because the
// first pass reads them as z neighbours. The result ends in Z0, and zero iterations leave it as it
// was.
int SolveEdgeIterate(Array3D<float>* Z0, Array3D<float>* Z1, Array3D<float>* D, const Array3D<float>* nEdge,
                     const Array3D<float>* B, const Array3D<float>* invDiag, const HFBSGridParams& p,
                     const Dims& d) {
  if (!Holds(Z0, d.edgeCells) || !Holds(Z1, d.edgeCells) || !Holds(nEdge, d.edgeCells) || !Holds(D, d.cells) ||
      !Holds(B, d.cells) || !Holds(invDiag, d.cells) || Z0->mpData == Z1->mpData)
    return 1;
  Alternate(Z0->mpData, Z1->mpData, p.solverIters, d.edgeCells, [&](const float* src, float* dst) {
    ForEachEdgeCell(d, [&](const Nb& k, int32_t i) {
      SolveCellFloat(src, dst, D->mpData, nEdge->mpData, B->mpData, invDiag->mpData, k, i, p);
    });
    // The next pass reads these end cells from dst, so they have to be refreshed before the
    // buffers swap.
    RefreshEdges(dst, d);
  });
  return 0;
}

}  // namespace

int SolveHFBS(const Array3D<float>* Z, Array3D<float>* ZOut, Array3D<float>* D, const Array3D<float>* n,
              const Array3D<float>* B, const Array3D<float>* invDiag, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d)) return 1;
  const int32_t c = d.cells;
  if (!Holds(Z, c) || !Holds(ZOut, c) || !Holds(D, c) || !Holds(n, c) || !Holds(B, c) || !Holds(invDiag, c) ||
      Z->mpData == ZOut->mpData)
    return 1;
  ForEachCell(d, [&](const Nb& k) {
    SolveCellFloat(Z->mpData, ZOut->mpData, D->mpData, n->mpData, B->mpData, invDiag->mpData, k, k.c, p);
  });
  return 0;
}

namespace {

// One integer step without clamping; products of any 32-bit Z are exact in
// 128 bits.
void SolvePassIntC(const int32_t* Z, int32_t* Zo, const FixSolveGrids& g) {
  ForEachCell(g.d, [&](const Nb& k) {
    const int16_t* n = g.n;
    // Products are widened before they are added. Six of them stay below 2^49, so the sum fits 64
    // bits for whatever Z holds.
    const int64_t sum = static_cast<int64_t>(n[k.xm]) * Z[k.xm] + static_cast<int64_t>(n[k.xp]) * Z[k.xp] +
                        static_cast<int64_t>(n[k.ym]) * Z[k.ym] + static_cast<int64_t>(n[k.yp]) * Z[k.yp] +
                        static_cast<int64_t>(n[k.zm]) * Z[k.zm] + static_cast<int64_t>(n[k.zp]) * Z[k.zp];
    // After the shift the sum is below 2^39, so multiplying by a 16-bit n still fits 64 bits. The
    // next product, with invDiag, is the one that may not.
    const int64_t inner = n[k.c] * (sum >> 10) + g.B[k.c] / 8;
    const __int128 pull = (static_cast<__int128>(g.invDiag[k.c]) * inner) >> 17;
    const __int128 a =
        128 * static_cast<__int128>(Z[k.c]) + ((7 * static_cast<int64_t>(g.M[k.c])) >> 3) - pull;
    g.M[k.c] = Sat32(a);
    // Z saturates at the 32-bit limits but is not held to 0..255, so values may leave the byte
    // range between passes.
    Zo[k.c] = Sat32(static_cast<__int128>(Z[k.c]) - ((a + 64) >> 7));
  });
}

}  // namespace

// Runs a single pass and leaves the result in ZOut. To continue, the caller passes ZOut as the
// next Z and keeps M unchanged.
int SolveHFBS_fix(const Array3D<int32_t>* Z, Array3D<int32_t>* ZOut, Array3D<int32_t>* M, const Array3D<int16_t>* n,
                  const Array3D<int32_t>* B, const Array3D<int32_t>* invDiag, HFBSGridParams p) {
  FixSolveGrids g;
  if (!SolveArgs(Z, ZOut, M, n, B, invDiag, p, &g)) return 1;
  SolvePassIntC(Z->mpData, ZOut->mpData, g);
  return 0;
}

// Z1 is scratch space and the result ends in Z0. With three iterations the passes go Z0 to Z1,
// back, and to Z1 again, and a copy then brings the result home.
int SolveHFBS_fix_it(Array3D<int32_t>* Z0, Array3D<int32_t>* Z1, Array3D<int32_t>* M, const Array3D<int16_t>* n,
                     const Array3D<int32_t>* B, const Array3D<int32_t>* invDiag, HFBSGridParams p) {
  FixSolveGrids g;
  if (!SolveArgs(Z0, Z1, M, n, B, invDiag, p, &g)) return 1;
  Alternate(Z0->mpData, Z1->mpData, p.solverIters, g.d.cells,
            [&](const int32_t* in, int32_t* out) { SolvePassIntC(in, out, g); });
  return 0;
}

// Z is rounded and clamped to a byte after each pass, while M keeps the finer 1/128 units from one
// pass to the next.
int SolveHFBS_fix_it2(Array3D<uint8_t>* Z0, Array3D<uint8_t>* Z1, Array3D<int32_t>* M, const Array3D<int16_t>* n,
                      const Array3D<int32_t>* B, const Array3D<int32_t>* invDiag, HFBSGridParams p) {
  FixSolveGrids g;
  if (!SolveArgs(Z0, Z1, M, n, B, invDiag, p, &g)) return 1;
  Alternate(Z0->mpData, Z1->mpData, p.solverIters, g.d.cells,
                 [&](const uint8_t* in, uint8_t* out) { SolvePassByteC(in, out, g); });
  return 0;
}

// Without RYX_NEON this falls back to the scalar form, with the same checks and the same return
// values.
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
  return SolveHFBS_fix_it2(Z0, Z1, M, n, B, invDiag, p);
#endif
}

// One step on edge grids. The ends of ZEdge and nEdge must be valid on entry; those of ZOutEdge
// are refreshed, so it can serve directly as the next input.
int solveHfbsEdgeFill(const Array3D<float>* ZEdge, Array3D<float>* ZOutEdge, Array3D<float>* D,
                      const Array3D<float>* nEdge, const Array3D<float>* B, const Array3D<float>* invDiag,
                      HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(ZEdge, d.edgeCells) || !Holds(ZOutEdge, d.edgeCells) || !Holds(nEdge, d.edgeCells) ||
      !Holds(D, d.cells) || !Holds(B, d.cells) || !Holds(invDiag, d.cells) || ZEdge->mpData == ZOutEdge->mpData)
    return 1;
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

// Takes the grid size from B, and the edge grids must match it exactly. From p come the iteration
// count and the solver factors, not the dimensions.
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
  // The small constant keeps an empty cell, with B and C both 0, at 0 instead of NaN.
  for (int32_t i = 0; i < d.cells; ++i) Z->mpData[i] = B->mpData[i] / (C->mpData[i] + 1e-7f);
  return 0;
}

int initZLaplacianBlurEx2_edge(const Array3D<float>* B, const Array3D<float>* C, Array3D<float>* ZEdge,
                               HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(B, d.cells) || !Holds(C, d.cells) || !Holds(ZEdge, d.edgeCells)) return 1;
  ForEachEdgeCell(d, [&](const Nb& k, int32_t i) { ZEdge->mpData[k.c] = B->mpData[i] / (C->mpData[i] + 1e-7f); });
  // The solver reads the end cells as z neighbours, so the start estimate has to fill them too.
  RefreshEdges(ZEdge->mpData, d);
  return 0;
}

int initZLaplacianBlur_fix(const Array3D<int32_t>* B, const Array3D<int32_t>* D, Array3D<uint8_t>* Z,
                           HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(B, d.cells) || !Holds(D, d.cells) || !Holds(Z, d.cells)) return 1;
  for (int32_t i = 0; i < d.cells; ++i) {
    // Division in 64 bits stays defined even for the smallest 32-bit value divided by -1.
    const int64_t b = B->mpData[i], c = D->mpData[i];
    // The quotient drops its fraction, so 700 / 3 gives 233. With a zero divisor b itself is
    // clamped to a byte, and an empty cell with b = 0 stays 0.
    Z->mpData[i] = ClampByte(c != 0 ? b / c : b);
  }
  return 0;
}
