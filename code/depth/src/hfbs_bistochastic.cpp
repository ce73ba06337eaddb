// Bistochastisation: the normalisation n of the grid, integer and float forms.
#include "hfbs_internal.h"

using namespace ryxhfbs;

namespace {

// One bistochastisation cell: t = s ? n 1024 / s : 0, n' = sqrt(t + t C).
inline int16_t BistCell(int32_t n, int32_t s, int32_t c) {
  // With non-negative n, s is at least 2 n, so t is at most 512; s is 0 only when the cell and its
  // neighbours are all 0. Example: n and its neighbours all 1024 give s = 8192 and t = 128; with C
  // = 1024, v = 128 * 1025 = 131200 and the result is 362.
  const int64_t t = s != 0 ? (static_cast<int64_t>(n) * 1024) / s : 0;
  // The product needs 64 bits: C grows by 1024 per pixel, so at t = 512 a cell of 4096 pixels
  // already reaches 2^31.
  const int64_t v = t + t * c;
  if (v <= 0) return 0;
  const double r = std::sqrt(static_cast<double>(v));
  // The cap is tested on the double, before the narrowing cast could wrap a large root to a
  // negative number.
  return r >= 32767.0 ? static_cast<int16_t>(32767) : static_cast<int16_t>(static_cast<int32_t>(r));
}

// Reads only n and writes only o, so every cell sees its neighbours' values from the previous
// pass; the two buffers must therefore differ.
void BistPassC(const int16_t* n, int16_t* o, const int32_t* C, const Dims& d) {
  ForEachCell(d, [&](const Nb& k) {
    const int32_t s = n[k.xm] + n[k.xp] + n[k.ym] + n[k.yp] + n[k.zm] + n[k.zp] + 2 * n[k.c];
    o[k.c] = BistCell(n[k.c], s, C[k.c]);
  });
}

// Checked once ahead of the passes, which do no bounds checks of their own. Equal buffers are
// refused because a cell would then read neighbours already overwritten in the same pass.
bool BistArgs(const Array3D<int16_t>* n0, const Array3D<int16_t>* n1, const Array3D<int32_t>* C,
              const HFBSGridParams& p, Dims* d) {
  return DimsOf(p, d) && Holds(n0, d->cells) && Holds(n1, d->cells) && Holds(C, d->cells) &&
         n0->mpData != n1->mpData;
}

#if defined(RYX_NEON)

// Four cells of step 5: exact division and square root in double.
inline int16x4_t BistLanes(int32x4_t num, int32x4_t s, int32x4_t c) {
  // Double holds 32-bit operands exactly and has enough spare bits that the truncated quotient
  // equals the scalar integer division.
  const float64x2_t qLo = vdivq_f64(vcvtq_f64_s64(vmovl_s32(vget_low_s32(num))),
                                    vcvtq_f64_s64(vmovl_s32(vget_low_s32(s))));
  const float64x2_t qHi = vdivq_f64(vcvtq_f64_s64(vmovl_high_s32(num)), vcvtq_f64_s64(vmovl_high_s32(s)));
  int32x4_t t = vcombine_s32(vmovn_s64(vcvtq_s64_f64(qLo)), vmovn_s64(vcvtq_s64_f64(qHi)));
  // Lanes with s = 0 were divided by zero and hold a converted infinity or NaN, so they are set to
  // 0 here, as BistCell does.
  t = vbslq_s32(vceqzq_s32(s), vdupq_n_s32(0), t);
  const int64x2_t vLo = vmlal_s32(vmovl_s32(vget_low_s32(t)), vget_low_s32(t), vget_low_s32(c));
  const int64x2_t vHi = vmlal_high_s32(vmovl_high_s32(t), t, c);
  // sqrt of a value <= 0 is 0 or NaN, and NaN converts to 0.
  const int64x2_t rLo = vcvtq_s64_f64(vsqrtq_f64(vcvtq_f64_s64(vLo)));
  const int64x2_t rHi = vcvtq_s64_f64(vsqrtq_f64(vcvtq_f64_s64(vHi)));
  // The cap must come before the final narrowing, which keeps just the low 16 bits: 40000 would
  // turn into -25536.
  const int32x4_t r = vminq_s32(vcombine_s32(vqmovn_s64(rLo), vqmovn_s64(rHi)), vdupq_n_s32(32767));
  return vmovn_s32(r);
}

// Cells along z are contiguous in memory, so each line is handled eight cells at a time, with the
// four x and y neighbours read from parallel lines at the same z.
void BistPassNEON(const int16_t* n, int16_t* o, const int32_t* C, const Dims& d) {
  const int D = d.D;
  ForEachLine(d, [&](const Lines& l) {
    const int16_t *c = n + l.c, *xm = n + l.xm, *xp = n + l.xp, *ym = n + l.ym, *yp = n + l.yp;
    int z = 0;
    for (; z + 8 <= D; z += 8) {
      const int16x8_t v = vld1q_s16(c + z);
      // zm and zp are the line shifted by one cell either way, with the end cell repeated at the
      // borders like z0 and z1 in the scalar loop below.
      const int16x8_t zm = PrevS16(c, z, v), zp = NextS16(c, z, D, v);
      const int16x8_t a = vld1q_s16(xm + z), b = vld1q_s16(xp + z), e = vld1q_s16(ym + z), f = vld1q_s16(yp + z);
      // Sums are widened to 32 bits because eight 16-bit terms can reach 262136.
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
      // The widening shift by 10 forms n * 1024 in 32 bits, the numerator of BistCell.
      const int16x4_t rLo = BistLanes(vshll_n_s16(vget_low_s16(v), 10), sLo, vld1q_s32(C + l.c + z));
      const int16x4_t rHi = BistLanes(vshll_high_n_s16(v, 10), sHi, vld1q_s32(C + l.c + z + 4));
      vst1q_s16(o + l.c + z, vcombine_s16(rLo, rHi));
    }
    // Finishes the D % 8 cells left over, or the whole line when D is below 8; D = 34 leaves two.
    for (; z < D; ++z) {
      const int z0 = z > 0 ? z - 1 : z, z1 = z < D - 1 ? z + 1 : z;
      const int32_t s = xm[z] + xp[z] + ym[z] + yp[z] + c[z0] + c[z1] + 2 * c[z];
      o[l.c + z] = BistCell(c[z], s, C[l.c + z]);
    }
  });
}

#endif  // RYX_NEON

inline float BistSum(const float* n, const Nb& k) { return Sum6(n, k) + 2.0f * n[k.c]; }

// The estimate-based pass of one edge-grid cell.
inline float BistEstimateCell(float n, float s, float c, bool refine) {
  const float x = s + 1e-5f;
  float rec = ryxhfbs::recipEstimate(x);
  // One Newton-Raphson step: for x = 4 and an estimate of 0.24, 0.24 * (2 - 0.96) = 0.2496, closer
  // to 0.25.
  if (refine) rec = rec * ryxhfbs::recipStep(x, rec);
  const float r = n * (c + 1e-5f) * rec;
  // Written as a negated comparison so that NaN also gives 0. Zero must not go on, since its
  // reciprocal root is infinite and 0 times infinity is NaN.
  if (!(r > 0.0f)) return 0.0f;
  float q = ryxhfbs::rsqrtEstimate(r);
  if (refine) q = q * ryxhfbs::rsqrtStep(r * q, q);
  // r times 1 / sqrt(r) is sqrt(r), so no true square root or division is needed.
  return r * q;
}

// k.c indexes the edge grids and i the plain grid C, which has no repeated z cells. The repeated
// cells of o are refreshed last, because the next pass reads them as z neighbours.
void BistEstimatePass(const float* n, float* o, const float* C, const Dims& d, bool refine) {
  ForEachEdgeCell(d, [&](const Nb& k, int32_t i) { o[k.c] = BistEstimateCell(n[k.c], BistSum(n, k), C[i], refine); });
  RefreshEdges(o, d);
}

// Dimensions come from C; p supplies only the iteration count, so its gridW, gridH and gridD have
// no effect here.
int BistEstimateIterate(Array3D<float>* n0, Array3D<float>* n1, const Array3D<float>* C, const HFBSGridParams& p,
                        bool refine) {
  Dims d;
  if (!OwnDims(C, &d) || !EdgeMatches(n0, d) || !EdgeMatches(n1, d) || n0->mpData == n1->mpData) return 1;
  Alternate(n0->mpData, n1->mpData, p.bistIters, d.edgeCells,
            [&](const float* in, float* out) { BistEstimatePass(in, out, C->mpData, d, refine); });
  return 0;
}

}  // namespace

int bistochastasize(const Array3D<float>* n, Array3D<float>* nOut, const Array3D<float>* C, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(n, d.cells) || !Holds(nOut, d.cells) || !Holds(C, d.cells) ||
      n->mpData == nOut->mpData)
    return 1;
  const float* v = n->mpData;
  ForEachCell(d, [&](const Nb& k) {
    // The small constants keep the quotient defined where a cell and its neighbours are all 0; the
    // result is then 0.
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
    // The first cast makes the whole sum run in double, so large 32-bit values cannot overflow it.
    const double s = static_cast<double>(v[k.xm]) + v[k.xp] + v[k.ym] + v[k.yp] + v[k.zm] + v[k.zp] + 2.0 * v[k.c];
    const double r = std::sqrt((static_cast<double>(C->mpData[k.c]) + 1.0) * v[k.c] * 1024.0 / (s + 1.0));
    // The negated test sends NaN, the root of a negative value, to 0; large roots saturate before
    // the cast.
    nOut->mpData[k.c] = !(r >= 0.0) ? 0 : (r >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(r));
  });
  return 0;
}

// n1 is scratch space: its contents are overwritten, and callers should read the result from n0
// alone.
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
  return bistochastasize_fix_it(n0, n1, C, p);
#endif
}

int bistochastasizeOptimize(const Array3D<float>* nEdge, Array3D<float>* nOutEdge, const Array3D<float>* C,
                            HFBSGridParams p) {
  Dims d;
  // Here the sizes come from p, and the edge grids need room for two extra z cells per line, while
  // C needs only the plain count.
  if (!DimsOf(p, &d) || !Holds(nEdge, d.edgeCells) || !Holds(nOutEdge, d.edgeCells) || !Holds(C, d.cells) ||
      nEdge->mpData == nOutEdge->mpData)
    return 1;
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

int bistochastasizeOptimizeExIt(Array3D<float>* n0Edge, Array3D<float>* n1Edge, const Array3D<float>* C,
                                HFBSGridParams p) {
  // Uses the raw estimates; the Ex2 form differs only in passing true, which costs two extra steps
  // per cell for a closer result.
  return BistEstimateIterate(n0Edge, n1Edge, C, p, false);
}

int bistochastasizeOptimizeExItEx2(Array3D<float>* n0Edge, Array3D<float>* n1Edge, const Array3D<float>* C,
                                   HFBSGridParams p) {
  return BistEstimateIterate(n0Edge, n1Edge, C, p, true);
}
