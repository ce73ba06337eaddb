// The inverse diagonal of the system, float and fixed-point forms.
#include "hfbs_internal.h"

using namespace ryxhfbs;

namespace {

// Turns the diagonal of the system into its inverse, cell by cell, as the reciprocal of lambda *
// (C - 2nn) + Cw with a lower bound on the divisor. Cw is both input and output: it enters as a
// term of the sum and leaves holding the inverse, so a second call on the same grid would invert
// the inverse. The fixed-point form scales the result by 2^27, and its vector form handles four
// cells at a time with a scalar tail.
constexpr int kMinDiag = 131;
constexpr int32_t kInvDiagScale = 1 << 27;

inline int32_t InvDiagCell(int32_t c, int16_t n, int32_t cw, float lambda) {
  const int64_t q = (2 * static_cast<int64_t>(n) * n) / 1024;
  const int64_t diff = static_cast<int64_t>(c) - q;
  // The floor keeps the divisor positive even when the sum is negative or NaN, and caps the result
  // at 2^27 / 131 = 1024562.
  const int32_t e = std::max(SatTrunc(std::fmaf(lambda, static_cast<float>(diff), static_cast<float>(cw))), kMinDiag);
  // With c = 3000, n = 1024, cw = 100 and lambda = 0.5, q is 2048, e is 576 and the result 233016.
  return kInvDiagScale / e;
}

#if defined(RYX_NEON)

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
    // The vector conversion truncates, saturates and maps NaN to 0 just as SatTrunc does, so both
    // forms agree.
    const int32x4_t ei = vmaxq_s32(vcvtq_s32_f32(e), vdupq_n_s32(kMinDiag));
    const float64x2_t rLo = vdivq_f64(scale, vcvtq_f64_s64(vmovl_s32(vget_low_s32(ei))));
    const float64x2_t rHi = vdivq_f64(scale, vcvtq_f64_s64(vmovl_high_s32(ei)));
    vst1q_s32(Cw + i, vcombine_s32(vmovn_s64(vcvtq_s64_f64(rLo)), vmovn_s64(vcvtq_s64_f64(rHi))));
  }
  for (; i < cells; ++i) Cw[i] = InvDiagCell(C[i], n[i], Cw[i], lambda);
}

#endif  // RYX_NEON

}  // namespace

int calcInvDiagA(const Array3D<float>* C, const Array3D<float>* n, Array3D<float>* Cw, HFBSGridParams p) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(C, d.cells) || !Holds(n, d.cells) || !Holds(Cw, d.cells)) return 1;
  for (int32_t i = 0; i < d.cells; ++i) {
    const float nn = 2.0f * n->mpData[i] * n->mpData[i];
    const float f = p.lambda * (C->mpData[i] - nn) + Cw->mpData[i];
    // A small or negative diagonal is treated as 0.001, which limits the inverse to about 1000.
    Cw->mpData[i] = f < 0.001f ? 1.0f / 0.001f : 1.0f / f;
  }
  return 0;
}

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
