/*
 * Resamples one destination row from a source buffer along a straight line: row pixel k of [xs,
 * xe) reads at its own position plus the offset (ox + k*dx, oy + k*dy). When the offsets drift
 * little, the row is cut first where the vertical base changes, then where the horizontal base
 * changes. Each resulting piece reads consecutive source pixels, so a span kernel can run along
 * it. Steeper rows go to a gather form that locates each pixel separately. The source pointer
 * stands for source column cx and row cy, so these are subtracted before each read. Scalar and
 * NEON kernels plug into the same row templates and therefore see identical cuts.
 */
#include "ryx_warp_rows.h"

#include <cmath>
#include <cstring>

#include "ryx_saturate.h"
#include "ryx_simd.h"

namespace {

// Float to int conversions pin NaN and huge values (ryxPinTrunc30), so that
// none is undefined. Positions reaching the pins never come from the warp
// driver; the pins only keep stray inputs defined.
inline int FloorI(float v) { return ryxPinTrunc30(std::floor(v)); }

// Offset of row pixel k. Every kernel, cut and reference uses this one form.
inline float Off(float o, int k, float s) { return o + static_cast<float>(k) * s; }

// Base of an offset: floor for a rising (or constant) offset, ceil - 1 for a
// falling one, so that the fraction lies in [0, 1) or (0, 1].
inline int BaseOf(float q, float s) { return s >= 0.0f ? FloorI(q) : FloorI(std::ceil(q)) - 1; }

// Integer part of the offset changes by more than 2 along n pixels.
inline bool NeedsGather(float o, float s, int n) {
  // Offsets are linear in k, so comparing the first and last pixel is enough. With o = 0 and n =
  // 64, a step of 0.03 ends at 1.89 (d = 1, pieces), while a step of 0.05 ends at 3.15 (d = 3,
  // gather).
  const int d = FloorI(o + static_cast<float>(n - 1) * s) - FloorI(o);
  return d > 2 || d < -2;
}

// End of the piece starting at row pixel pos: the first pixel whose base
// differs from the base at pos. The closed form finds the crossing; the two
// loops settle it against the per-pixel offsets so that every pixel of a piece
// really shares its base, whatever the rounding of the division.
int NextCut(float o, float s, int pos, int end) {
  // A constant offset never leaves its base, and the division below needs a nonzero step.
  if (s == 0.0f) return end;
  const float qp = Off(o, pos, s);
  const int b = BaseOf(qp, s);
  // A rising offset leaves its base on reaching b + 1; a falling one leaves on reaching b itself,
  // because its fractions lie in (0, 1].
  const float lim = static_cast<float>(s > 0.0f ? b + 1 : b);
  // With o = 0.3, s = 0.25, pos = 0 the limit is 1 and kf = ceil(2.8) = 3: pixel 2 at 0.8 still
  // has base 0, pixel 3 at 1.05 has base 1.
  const float kf = std::ceil((lim - qp) / s);
  int c;
  // Written as a negated test so that a NaN or a huge quotient takes the whole rest and is never
  // cast to int.
  if (!(kf < static_cast<float>(end - pos)))
    c = end;
  else
    c = kf < 1.0f ? pos + 1 : pos + static_cast<int>(kf);
  while (c > pos + 1 && BaseOf(Off(o, c - 1, s), s) != b) --c;
  while (c < end && BaseOf(Off(o, c, s), s) == b) ++c;
  // For pos < end the result lies in (pos, end], so the callers' loops advance by at least one
  // pixel each time.
  return c;
}

// --- 8-bit bilinear, Q14 ------------------------------------------------------
struct SpanStart {
  int bx, by;    // bases of the first pixel's offsets
  float fx, fy;  // its fractions
  int gx, gy;    // Q14 weights
  int sx, sy;    // Q14 steps per pixel
};

// Turns the offsets of a piece's first pixel into integer weights and steps. The caller has
// already placed the source pointer with BaseOf of the same offset and slope; both must keep using
// that rule, or the fractions would belong to another pixel than the one read.
SpanStart MakeSpanStart(float qx, float qy, float dx, float dy) {
  SpanStart w;
  w.bx = BaseOf(qx, dx);
  w.by = BaseOf(qy, dy);
  // A falling offset of exactly 2.0 has base 1 and fraction 1.0, hence weight 16384, which puts
  // the full weight on the right-hand pixel.
  w.fx = qx - static_cast<float>(w.bx);
  w.fy = qy - static_cast<float>(w.by);
  w.gx = FloorI(w.fx * 16384.0f + 0.5f);
  w.gy = FloorI(w.fy * 16384.0f + 0.5f);
  // Steps are cut toward zero (0.01 gives 163.84, kept as 163). Inside a piece the weights thus
  // lag slightly behind the true fractions rather than overshoot, which keeps them within about
  // 0..16384 and so within the NEON kernel's 16-bit lanes.
  w.sx = ryxPinTrunc30(dx * 16384.0f);
  w.sy = ryxPinTrunc30(dy * 16384.0f);
  return w;
}

// Blends vertically into 1/64 units, then horizontally into 1/32 units, and rounds with 16 before
// the last shift. For t = 100, b = 200, tr = br = 200 and both weights 8192: L = 6400 + 3200 =
// 9600, R = 12800, v = (4800 + 800 + 16) >> 5 = 175. The shifts are those of the NEON
// instructions, so changing one here breaks the match between the twins.
inline uint8_t Q14Pixel(const uint8_t* r0, const uint8_t* r1, int wx, int wy) {
  const int t = r0[0], tr = r0[1], b = r1[0], br = r1[1];
  const int L = 64 * t + ((wy * (b - t)) >> 8);
  const int R = 64 * tr + ((wy * (br - tr)) >> 8);
  const int v = ((L >> 1) + (((R - L) * wx) >> 15) + 16) >> 5;
  return ryxClampToU8(v);
}

// The last pixel of a piece with an eight-wide part, in single precision from
// its own offsets. Its fractions are taken against the piece's bases, the
// pixels it reads (the same as their floors, pieces being runs of one base).
inline uint8_t LastPixelFloat(const uint8_t* r0, const uint8_t* r1, const SpanStart& w, int j, float qx, float qy,
                              float dx, float dy) {
  // The fractions come from the pixel's own offset instead of the accumulated Q14 step, so the
  // truncated step adds no drift here.
  const float fx = Off(qx, j, dx) - static_cast<float>(w.bx);
  const float fy = Off(qy, j, dy) - static_cast<float>(w.by);
  const float t = r0[j], tr = r0[j + 1], b = r1[j], br = r1[j + 1];
  // Both vertical blends drop their fraction before the horizontal one, and this can change the
  // result: t = 10, b = 11, tr = br = 11, fy = 0.5, fx = 0.25 gives 10 + 0.25 + 0.5, stored as 10,
  // where Q14Pixel gives 11. Both twins therefore have to use this function for the same pixels.
  const float Lf = std::trunc(t + fy * (b - t));
  const float Rf = std::trunc(tr + fy * (br - tr));
  return ryxSatTruncToU8(Lf + fx * (Rf - Lf) + 0.5f);
}

// Position of one gather pixel: its floor (source coordinates) and fractions.
struct GatherPos {
  int ix, iy;  // floor of the position, in source coordinates
  // Measured from the floor whichever way the row runs, unlike the span fractions, which use
  // BaseOf.
  float fx, fy;
};

// x and y are destination coordinates and k is the pixel's index in the row. The offset is
// computed from k before x is added, so the rounding matches the vector lanes, which add in the
// same order.
inline GatherPos GatherAt(int x, int y, int k, float ox, float oy, float dx, float dy) {
  const float px = static_cast<float>(x) + Off(ox, k, dx);
  const float py = static_cast<float>(y) + Off(oy, k, dy);
  const float flx = std::floor(px), fly = std::floor(py);
  GatherPos g;
  g.ix = ryxPinTrunc30(flx);
  g.iy = ryxPinTrunc30(fly);
  g.fx = px - flx;
  g.fy = py - fly;
  return g;
}

inline uint8_t GatherPixelU8(const uint8_t* src, int32_t stride, const GatherPos& g, int cx, int cy) {
  // Converts source coordinates to buffer coordinates: iy = 1000 with cy = 960 is buffer row 40.
  // The row product is taken in 64 bits so that it cannot overflow int. The blend also reads the
  // next column and the next row, which the buffer must hold.
  const uint8_t* p = src + static_cast<int64_t>(g.iy - cy) * stride + (g.ix - cx);
  const float t = p[0], tr = p[1], b = p[stride], br = p[stride + 1];
  const float omx = 1.0f - g.fx, omy = 1.0f - g.fy;
  const float v0 = omy * t + g.fy * b;
  const float v1 = omy * tr + g.fy * br;
  return ryxSatTruncToU8(omx * v0 + g.fx * v1 + 0.5f);
}

// Rounds up to an even number, also below zero: 5 gives 6, 4 stays 4, -3 gives -2.
inline int EvenUp(int v) { return (v + 1) & ~1; }

// Copies the chroma pair for the even destination column x without blending. Two luma rows share a
// chroma row, and an odd source column moves on to the next pair: ix = 5 reads columns 6 and 7. cx
// has to be even, or the read would start on the second byte of a pair.
inline void GatherPair(const uint8_t* srcUV, int32_t strideUV, uint8_t* dstUV, int x, const GatherPos& g, int cx,
                       int cy) {
  const uint8_t* p = srcUV + static_cast<int64_t>((g.iy - cy) >> 1) * strideUV + (EvenUp(g.ix) - cx);
  dstUV[x] = p[0];
  dstUV[x + 1] = p[1];
}

// Pixels [x0, xe) of a gather row, one by one. Pixel x is pixel x - xs of the
// row, so a vector form that stops at x0 hands the rest over with the same
// offsets as the scalar twin computes them.
void GatherPixelsU8(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int x0, int xe, int cx,
                    float ox, float oy, float dx, float dy, int cy) {
  for (int x = x0; x < xe; ++x) dstRow[x] = GatherPixelU8(src, stride, GatherAt(x, y, x - xs, ox, oy, dx, dy), cx, cy);
}

// Luma is written for each pixel, chroma only at even x, where a pair starts. If xe is odd, the
// last pair still writes dstRowUV[xe], one byte past the luma range.
void GatherPixelsYuv420sp(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY, uint8_t* dstRowUV,
                          int32_t strideY, int32_t strideUV, int y, int xs, int x0, int xe, float ox, float oy,
                          float dx, float dy, int cx, int cy) {
  for (int x = x0; x < xe; ++x) {
    const GatherPos g = GatherAt(x, y, x - xs, ox, oy, dx, dy);
    dstRowY[x] = GatherPixelU8(srcY, strideY, g, cx, cy);
    // The row number is not tested for parity here, so each call fills dstRowUV; the caller
    // decides which chroma row that is.
    if (!(x & 1)) GatherPair(srcUV, strideUV, dstRowUV, x, g, cx, cy);
  }
}

// --- 16-bit, four channels ---------------------------------------------------------
inline int CubicIndex(float f) {
  const float v = f * 1024.0f;
  // Negative fractions and NaN take entry 0. A fraction of 1.0, which falling spans produce, takes
  // entry 1024, so the table needs 1025 rows. Between them the fraction is cut to steps of 1/1024,
  // for example 0.5 to entry 512.
  if (!(v > 0.0f)) return 0;
  if (v >= 1024.0f) return 1024;
  return static_cast<int>(v);
}

// stride counts uint16_t elements, not bytes, and the right-hand neighbour lies four elements on.
// Unlike LastPixelFloat, the vertical blends keep their fractions.
inline void BilinearPixelU16_C(const uint16_t* p, int32_t stride, uint16_t* out, float fx, float fy) {
  for (int c = 0; c < 4; ++c) {
    const float t = p[c], tr = p[4 + c], b = p[stride + c], br = p[stride + 4 + c];
    const float L = t + fy * (b - t);
    const float R = tr + fy * (br - tr);
    out[c] = ryxSatTruncToU16(L + fx * (R - L) + 0.5f);
  }
}

// p points at the base pixel (by, bx); taps at rows -1..2, columns -1..2.
inline void BicubicPixelU16_C(const uint16_t* p, int32_t stride, uint16_t* out, float fx, float fy) {
  // Each table row holds the four tap weights for one quantized fraction, in the order of the taps
  // -1, 0, 1, 2.
  const float* wx = ryxWarpCubicTable[CubicIndex(fx)];
  const float* wy = ryxWarpCubicTable[CubicIndex(fy)];
  for (int c = 0; c < 4; ++c) {
    float h[4];
    for (int i = 0; i < 4; ++i) {
      const uint16_t* r = p + static_cast<int64_t>(i - 1) * stride + c;
      // Filters each of the four rows horizontally first. The brackets fix the order of the
      // additions to that of the NEON twin; another grouping could change the last bits.
      h[i] = ((wx[0] * static_cast<float>(r[-4]) + wx[1] * static_cast<float>(r[0])) +
              wx[2] * static_cast<float>(r[4])) +
             wx[3] * static_cast<float>(r[8]);
    }
    float v = ((wy[0] * h[0] + wy[1] * h[1]) + wy[2] * h[2]) + wy[3] * h[3];
    const float a = p[c], b = p[4 + c], d = p[stride + c], e = p[stride + 4 + c];
    // The cubic result is held within the range of the four pixels around the position, so
    // overshoot at sharp edges cannot create values brighter or darker than these neighbours.
    const float lo = std::fmin(std::fmin(a, b), std::fmin(d, e));
    const float hi = std::fmax(std::fmax(a, b), std::fmax(d, e));
    v = v < lo ? lo : v > hi ? hi : v;
    // No 0.5 is added, so the value is truncated, not rounded: 1234.9 is stored as 1234. The clamp
    // has already put it in the 16-bit range, so the cast needs no saturation.
    out[c] = static_cast<uint16_t>(v);
  }
}

// One piece of 16-bit pixels, pixel by pixel: fractions from the piece's start
// offsets, stepped per pixel.
template <void (*Pixel)(const uint16_t*, int32_t, uint16_t*, float, float)>
void SpanU16_C(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1, float qx, float qy, float dx,
               float dy) {
  // src already points at the base pixel of the piece, so only the fractions of the start offset
  // are needed. They stay valid over the piece because it shares one base in both directions.
  const float fx0 = qx - static_cast<float>(BaseOf(qx, dx));
  const float fy0 = qy - static_cast<float>(BaseOf(qy, dy));
  for (int j = 0; j < x1 - x0; ++j) Pixel(src + 4 * j, stride, dstRow + 4 * (x0 + j), Off(fx0, j, dx), Off(fy0, j, dy));
}

// --- row logic shared by the scalar and NEON entries -------------------------------------
using SpanU8Fn = void (*)(const uint8_t*, int32_t, uint8_t*, int, int, float, float, float, float);
using SpanU16Fn = void (*)(const uint16_t*, int32_t, uint16_t*, int, int, float, float, float, float);
using GatherU8Fn = void (*)(const uint8_t*, uint8_t*, int32_t, int, int, int, int, float, float, float, float, int);
using GatherYuvFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t, int, int, float,
                             float, float, float, int, int, int);
using GatherU16Fn = void (*)(const uint16_t*, uint16_t*, int32_t, int, int, int, int, float, float, float, float,
                             int, int);

// One y segment [a, b) of row pixels, base row by, cut into x pieces.
template <SpanU8Fn Span>
void ryxWarpRowSegment_u8(const uint8_t* src, uint8_t* dstRow, int32_t stride, int xs, int cx, float ox, float oy,
                          float dx, float dy, int cy, int a, int b, int by) {
  // The whole segment shares the vertical base, so one row pointer serves all its pieces.
  const uint8_t* rowp = src + static_cast<int64_t>(by - cy) * stride;
  for (int p = a; p < b;) {
    const int e = NextCut(ox, dx, p, b);
    const float qx = Off(ox, p, dx);
    const int bq = BaseOf(qx, dx);
    // The piece starts at destination column xs + p and reads from there plus its base. With xs =
    // 32, p = 5, qx = 1.7 (rising) and cx = 30 this is buffer column 32 + 5 + 1 - 30 = 8.
    Span(rowp + (xs + p + bq - cx), stride, dstRow, xs + p, xs + e, qx, Off(oy, p, dy), dx, dy);
    p = e;
  }
}

// Luma goes through the same cuts and kernel as the plain 8-bit format; chroma is copied per
// piece, since a constant base means consecutive source pairs.
template <SpanU8Fn Span>
void ryxWarpRowSegment_yuv420sp(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY, uint8_t* dstRowUV,
                                int32_t strideY, int32_t strideUV, int xs, int cx, float ox, float oy, float dx,
                                float dy, int cy, int a, int b, int by) {
  const uint8_t* rowp = srcY + static_cast<int64_t>(by - cy) * strideY;
  // Luma buffer rows 6 and 7 both map to chroma row 3.
  const uint8_t* rowuv = srcUV + static_cast<int64_t>((by - cy) >> 1) * strideUV;
  for (int p = a; p < b;) {
    const int e = NextCut(ox, dx, p, b);
    const float qx = Off(ox, p, dx);
    const int bq = BaseOf(qx, dx);
    Span(rowp + (xs + p + bq - cx), strideY, dstRowY, xs + p, xs + e, qx, Off(oy, p, dy), dx, dy);
    // Chroma pairs whose left pixel lies in the piece: one block, no interpolation.
    const int x0 = xs + p, x1 = xs + e;
    // First even column of the piece. A pair belongs to the piece holding its left pixel, so an
    // odd start leaves that pair to the piece before.
    const int xe0 = x0 + (x0 & 1);
    if (xe0 < x1) {
      // Counts the even columns in [xe0, x1). A piece [3, 7) has pairs at 4 and 6; the second also
      // writes column 7, and the next piece, starting at 7, begins its chroma at 8, so no pair is
      // written twice.
      const int pairs = (x1 - xe0 + 1) / 2;
      // Uses the floor, not BaseOf, so the first pair is the one GatherPair would choose. At
      // column 6 with offset 1.3 the floor is 7 and the pair starts at source column 8.
      const int ec = EvenUp(FloorI(static_cast<float>(xe0) + Off(ox, xe0 - xs, dx)));
      std::memcpy(dstRowUV + xe0, rowuv + (ec - cx), static_cast<size_t>(2 * pairs));
    }
    p = e;
  }
}

// The same cutting for four-channel 16-bit pixels. Pixel columns are scaled by 4 to get elements,
// while the stride is already in elements.
template <SpanU16Fn Bilinear, SpanU16Fn Bicubic>
void ryxWarpRowSegment_u16c4(const uint16_t* src, uint16_t* dstRow, int32_t stride, int xs, int cx, float ox,
                             float oy, float dx, float dy, int cy, int a, int b, int by, int interp) {
  // Any nonzero interp selects the bicubic kernel, which also reads one pixel before and two after
  // the base in both directions; the buffer must have that margin.
  const SpanU16Fn span = interp ? Bicubic : Bilinear;
  const uint16_t* rowp = src + static_cast<int64_t>(by - cy) * stride;
  for (int p = a; p < b;) {
    const int e = NextCut(ox, dx, p, b);
    const float qx = Off(ox, p, dx);
    const int bq = BaseOf(qx, dx);
    span(rowp + 4 * static_cast<int64_t>(xs + p + bq - cx), stride, dstRow, xs + p, xs + e, qx, Off(oy, p, dy), dx,
         dy);
    p = e;
  }
}

// The kernels are template arguments, so the scalar and NEON rows share this logic and differ only
// in the pixel work. An empty or reversed range writes nothing.
template <SpanU8Fn Span, GatherU8Fn Gather>
void RowU8(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe, int cx, float ox, float oy,
           float dx, float dy, int cy) {
  const int n = xe - xs;
  if (n <= 0) return;
  // A large drift in either direction would cut the row into many short pieces, so the whole row
  // is gathered instead.
  if (NeedsGather(ox, dx, n) || NeedsGather(oy, dy, n)) {
    Gather(src, dstRow, stride, y, xs, xe, cx, ox, oy, dx, dy, cy);
    return;
  }
  // Outer cuts follow y and inner cuts follow x. With n = 8, oy = 0.75, dy = 0.125 the segments
  // are [0, 2) and [2, 8), the second one row lower. With ox = 0.5, dx = -0.25 the x pieces are
  // [0, 2), [2, 6) and [6, 8), so three spans run.
  for (int a = 0; a < n;) {
    const int b = NextCut(oy, dy, a, n);
    const int by = y + BaseOf(Off(oy, a, dy), dy);
    ryxWarpRowSegment_u8<Span>(src, dstRow, stride, xs, cx, ox, oy, dx, dy, cy, a, b, by);
    a = b;
  }
}

// In the 4:2:0 functions xe, cx and cy come after the floats, unlike in the other row functions.
// Several neighbouring arguments are plain ints, so a swapped pair would still compile.
template <SpanU8Fn Span, GatherYuvFn Gather>
void RowYuv(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY, uint8_t* dstRowUV, int32_t strideY,
            int32_t strideUV, int y, int xs, float ox, float oy, float dx, float dy, int xe, int cx, int cy) {
  const int n = xe - xs;
  if (n <= 0) return;
  if (NeedsGather(ox, dx, n) || NeedsGather(oy, dy, n)) {
    Gather(srcY, srcUV, dstRowY, dstRowUV, strideY, strideUV, y, xs, ox, oy, dx, dy, xe, cx, cy);
    return;
  }
  for (int a = 0; a < n;) {
    const int b = NextCut(oy, dy, a, n);
    const int by = y + BaseOf(Off(oy, a, dy), dy);
    ryxWarpRowSegment_yuv420sp<Span>(srcY, srcUV, dstRowY, dstRowUV, strideY, strideUV, xs, cx, ox, oy, dx, dy, cy,
                                     a, b, by);
    a = b;
  }
}

// Takes both span kernels but only the bilinear gather as parameters, because the bicubic gather
// is one scalar function used by both twins.
template <SpanU16Fn Bilinear, SpanU16Fn Bicubic, GatherU16Fn GatherBl>
void RowU16(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe, int cx, float ox,
            float oy, float dx, float dy, int cy, int interp) {
  const int n = xe - xs;
  if (n <= 0) return;
  if (NeedsGather(ox, dx, n) || NeedsGather(oy, dy, n)) {
    // The choice is made here, not left to the bicubic function's own fallback, so that each twin
    // keeps its own bilinear gather.
    if (interp)
      ryxWarpRowGatherBicubic_u16c4(src, dstRow, stride, y, xs, xe, cx, ox, oy, dx, dy, cy, interp);
    else
      GatherBl(src, dstRow, stride, y, xs, xe, cx, ox, oy, dx, dy, cy, interp);
    return;
  }
  for (int a = 0; a < n;) {
    const int b = NextCut(oy, dy, a, n);
    const int by = y + BaseOf(Off(oy, a, dy), dy);
    ryxWarpRowSegment_u16c4<Bilinear, Bicubic>(src, dstRow, stride, xs, cx, ox, oy, dx, dy, cy, a, b, by, interp);
    a = b;
  }
}

}  // namespace

// --- scalar kernels ------------------------------------------------------------------

void ryxWarpSpanBilinear_u8_C(const uint8_t* src, int32_t stride, uint8_t* dstRow, int x0, int x1, float qx,
                              float qy, float dx, float dy) {
  const int n = x1 - x0;
  if (n <= 0) return;
  // src points at the first pixel's base, and from there source and destination advance together,
  // one pixel per step.
  const SpanStart w = MakeSpanStart(qx, qy, dx, dy);
  const uint8_t* r1 = src + stride;
  uint8_t* d = dstRow + x0;
  // Weights are computed from j, not accumulated, so the vector twin gets the same values at any
  // starting j.
  for (int j = 0; j < n; ++j) d[j] = Q14Pixel(src + j, r1 + j, w.gx + j * w.sx, w.gy + j * w.sy);
  // Only pieces of eight or more pixels replace their last pixel, the same condition under which
  // the NEON twin runs its eight-wide part.
  if (n >= 8) d[n - 1] = LastPixelFloat(src, r1, w, n - 1, qx, qy, dx, dy);
}

// The one-by-one loop over the whole row: the start pixel x0 equals xs, so nothing is left to a
// vector part.
void ryxWarpRowGatherBilinear_u8_C(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe,
                                   int cx, float ox, float oy, float dx, float dy, int cy) {
  GatherPixelsU8(src, dstRow, stride, y, xs, xs, xe, cx, ox, oy, dx, dy, cy);
}

void ryxWarpRowGatherBilinear_yuv420sp_C(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY,
                                         uint8_t* dstRowUV, int32_t strideY, int32_t strideUV, int y, int xs,
                                         float ox, float oy, float dx, float dy, int xe, int cx, int cy) {
  GatherPixelsYuv420sp(srcY, srcUV, dstRowY, dstRowUV, strideY, strideUV, y, xs, xs, xe, ox, oy, dx, dy, cx, cy);
}

void ryxWarpSpanBilinear_u16c4_C(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1, float qx,
                                 float qy, float dx, float dy) {
  SpanU16_C<BilinearPixelU16_C>(src, stride, dstRow, x0, x1, qx, qy, dx, dy);
}

void ryxWarpSpanBicubic_u16c4_C(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1, float qx,
                                float qy, float dx, float dy) {
  SpanU16_C<BicubicPixelU16_C>(src, stride, dstRow, x0, x1, qx, qy, dx, dy);
}

// interp is accepted only so that the signature fits GatherU16Fn; the result is bilinear whatever
// its value.
void ryxWarpRowGatherBilinear_u16c4_C(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe,
                                      int cx, float ox, float oy, float dx, float dy, int cy, int /*interp*/) {
  for (int x = xs; x < xe; ++x) {
    const GatherPos g = GatherAt(x, y, x - xs, ox, oy, dx, dy);
    BilinearPixelU16_C(src + static_cast<int64_t>(g.iy - cy) * stride + 4 * static_cast<int64_t>(g.ix - cx), stride,
                       dstRow + 4 * x, g.fx, g.fy);
  }
}

// Shared by the scalar and NEON rows. It reads rows and columns -1 to 2 around each floor, so the
// buffer needs that margin around the gathered positions.
void ryxWarpRowGatherBicubic_u16c4(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe,
                                   int cx, float ox, float oy, float dx, float dy, int cy, int interp) {
  // Serves direct callers that pass interp 0; RowU16 calls this function only with a nonzero
  // value. The fallback goes to the twin chosen at build time.
  if (!interp) {
    ryxWarpRowGatherBilinear_u16c4(src, dstRow, stride, y, xs, xe, cx, ox, oy, dx, dy, cy, interp);
    return;
  }
  for (int x = xs; x < xe; ++x) {
    const GatherPos g = GatherAt(x, y, x - xs, ox, oy, dx, dy);
    BicubicPixelU16_C(src + static_cast<int64_t>(g.iy - cy) * stride + 4 * static_cast<int64_t>(g.ix - cx), stride,
                      dstRow + 4 * x, g.fx, g.fy);
  }
}

void ryxWarpRow_u8_C(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe, int cx, float ox,
                     float oy, float dx, float dy, int cy) {
  RowU8<ryxWarpSpanBilinear_u8_C, ryxWarpRowGatherBilinear_u8_C>(src, dstRow, stride, y, xs, xe, cx, ox, oy, dx, dy,
                                                                 cy);
}

void ryxWarpRow_yuv420sp_C(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY, uint8_t* dstRowUV,
                           int32_t strideY, int32_t strideUV, int y, int xs, float ox, float oy, float dx, float dy,
                           int xe, int cx, int cy) {
  RowYuv<ryxWarpSpanBilinear_u8_C, ryxWarpRowGatherBilinear_yuv420sp_C>(srcY, srcUV, dstRowY, dstRowUV, strideY,
                                                                        strideUV, y, xs, ox, oy, dx, dy, xe, cx, cy);
}

void ryxWarpRow_u16c4_C(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe, int cx,
                        float ox, float oy, float dx, float dy, int cy, int interp) {
  RowU16<ryxWarpSpanBilinear_u16c4_C, ryxWarpSpanBicubic_u16c4_C, ryxWarpRowGatherBilinear_u16c4_C>(
      src, dstRow, stride, y, xs, xe, cx, ox, oy, dx, dy, cy, interp);
}

// --- NEON kernels ------------------------------------------------------------------------
#if defined(RYX_NEON)

namespace {

// Reads the four channels of one pixel.
inline float32x4_t LoadU16x4(const uint16_t* p) { return vcvtq_f32_u32(vmovl_u16(vld1_u16(p))); }

// The conversion truncates toward zero and turns negative values into 0, and the narrowing caps at
// 65535. Rounding therefore depends on the 0.5 added by the caller.
inline uint16x4_t StoreSatU16(float32x4_t v) { return vqmovn_u32(vcvtq_u32_f32(v)); }

// Multiplies and adds are separate instructions in the scalar order. A fused multiply-add rounds
// only once and could give different last bits.
inline void BilinearPixelU16_NEON(const uint16_t* p, int32_t stride, uint16_t* out, float fx, float fy) {
  const float32x4_t t = LoadU16x4(p), tr = LoadU16x4(p + 4);
  const float32x4_t b = LoadU16x4(p + stride), br = LoadU16x4(p + stride + 4);
  const float32x4_t L = vaddq_f32(t, vmulq_n_f32(vsubq_f32(b, t), fy));
  const float32x4_t R = vaddq_f32(tr, vmulq_n_f32(vsubq_f32(br, tr), fy));
  const float32x4_t v = vaddq_f32(vaddq_f32(L, vmulq_n_f32(vsubq_f32(R, L), fx)), vdupq_n_f32(0.5f));
  vst1_u16(out, StoreSatU16(v));
}

// The four channels are filtered together, with the same table entries and the same order of
// additions as the scalar pixel.
inline void BicubicPixelU16_NEON(const uint16_t* p, int32_t stride, uint16_t* out, float fx, float fy) {
  const float* wx = ryxWarpCubicTable[CubicIndex(fx)];
  const float* wy = ryxWarpCubicTable[CubicIndex(fy)];
  float32x4_t h[4];
  for (int i = 0; i < 4; ++i) {
    const uint16_t* r = p + static_cast<int64_t>(i - 1) * stride;
    float32x4_t s = vaddq_f32(vmulq_n_f32(LoadU16x4(r - 4), wx[0]), vmulq_n_f32(LoadU16x4(r), wx[1]));
    s = vaddq_f32(s, vmulq_n_f32(LoadU16x4(r + 4), wx[2]));
    h[i] = vaddq_f32(s, vmulq_n_f32(LoadU16x4(r + 8), wx[3]));
  }
  float32x4_t v = vaddq_f32(vmulq_n_f32(h[0], wy[0]), vmulq_n_f32(h[1], wy[1]));
  v = vaddq_f32(v, vmulq_n_f32(h[2], wy[2]));
  v = vaddq_f32(v, vmulq_n_f32(h[3], wy[3]));
  const float32x4_t a = LoadU16x4(p), b = LoadU16x4(p + 4);
  const float32x4_t d = LoadU16x4(p + stride), e = LoadU16x4(p + stride + 4);
  const float32x4_t lo = vminq_f32(vminq_f32(a, b), vminq_f32(d, e));
  const float32x4_t hi = vmaxq_f32(vmaxq_f32(a, b), vmaxq_f32(d, e));
  v = vminq_f32(vmaxq_f32(v, lo), hi);
  // A plain narrowing is enough, since the clamp to four 16-bit neighbours already bounds the
  // value.
  vst1_u16(out, vmovn_u32(vcvtq_u32_f32(v)));
}

// Positions of eight gather lanes k0..k0+7, floors and fractions.
struct GatherLanes8 {
  int32_t ix[8], iy[8];
  float32x4_t fx[2], fy[2];
};

// x0 is the column of the first lane and k0 its index in the row, so x0 - k0 is the row start.
// Both are needed because the offset depends on k and the position on x.
inline void GatherLanes(int x0, int y, int k0, float ox, float oy, float dx, float dy, GatherLanes8* g) {
  static const int32_t kLane[4] = {0, 1, 2, 3};
  const int32x4_t lane = vld1q_s32(kLane);
  for (int h = 0; h < 2; ++h) {
    const int32x4_t kv = vaddq_s32(lane, vdupq_n_s32(k0 + 4 * h));
    const float32x4_t kf = vcvtq_f32_s32(kv);
    // With the row starting at 10 and k0 = 8, x0 is 18; lane 3 has k = 11 and column 21.
    const float32x4_t xf = vcvtq_f32_s32(vaddq_s32(kv, vdupq_n_s32(x0 - k0)));
    const float32x4_t px = vaddq_f32(xf, vaddq_f32(vdupq_n_f32(ox), vmulq_f32(kf, vdupq_n_f32(dx))));
    const float32x4_t py = vaddq_f32(vdupq_n_f32(static_cast<float>(y)),
                                     vaddq_f32(vdupq_n_f32(oy), vmulq_f32(kf, vdupq_n_f32(dy))));
    // Rounds toward minus infinity like std::floor, so negative positions also get the pixel to
    // their left and above.
    const float32x4_t flx = vrndmq_f32(px), fly = vrndmq_f32(py);
    vst1q_s32(g->ix + 4 * h, vcvtq_s32_f32(flx));
    vst1q_s32(g->iy + 4 * h, vcvtq_s32_f32(fly));
    g->fx[h] = vsubq_f32(px, flx);
    g->fy[h] = vsubq_f32(py, fly);
  }
}

// The pixels lie at unrelated addresses, so they are fetched one lane at a time; only the blend is
// vectorized, with the same weighting formula as GatherPixelU8.
inline uint8x8_t GatherBlendU8(const uint8_t* src, int32_t stride, const GatherLanes8& g, int cx, int cy) {
  float t[8], tr[8], b[8], br[8];
  for (int i = 0; i < 8; ++i) {
    const uint8_t* p = src + static_cast<int64_t>(g.iy[i] - cy) * stride + (g.ix[i] - cx);
    t[i] = p[0];
    tr[i] = p[1];
    b[i] = p[stride];
    br[i] = p[stride + 1];
  }
  uint16x4_t half[2];
  const float32x4_t one = vdupq_n_f32(1.0f);
  for (int h = 0; h < 2; ++h) {
    const float32x4_t fx = g.fx[h], fy = g.fy[h];
    const float32x4_t omx = vsubq_f32(one, fx), omy = vsubq_f32(one, fy);
    const float32x4_t v0 = vaddq_f32(vmulq_f32(omy, vld1q_f32(t + 4 * h)), vmulq_f32(fy, vld1q_f32(b + 4 * h)));
    const float32x4_t v1 = vaddq_f32(vmulq_f32(omy, vld1q_f32(tr + 4 * h)), vmulq_f32(fy, vld1q_f32(br + 4 * h)));
    const float32x4_t v = vaddq_f32(vaddq_f32(vmulq_f32(omx, v0), vmulq_f32(fx, v1)), vdupq_n_f32(0.5f));
    half[h] = vqmovn_u32(vcvtq_u32_f32(v));
  }
  return vqmovn_u16(vcombine_u16(half[0], half[1]));
}

}  // namespace

// Must give the same bytes as the scalar twin. The last eight-wide step loads up to src[n] in both
// rows, which is as far as the scalar kernel reads, so the vector loads need no extra margin.
void ryxWarpSpanBilinear_u8_NEON(const uint8_t* src, int32_t stride, uint8_t* dstRow, int x0, int x1, float qx,
                                 float qy, float dx, float dy) {
  const int n = x1 - x0;
  if (n <= 0) return;
  // The n % 8 pixels beyond the multiple of eight come first and go to the
  // scalar twin (fewer than eight, so it recomputes no last pixel); the
  // eight-wide steps then end on the piece's last pixel.
  const int head = n % 8;
  ryxWarpSpanBilinear_u8_C(src, stride, dstRow, x0, x0 + head, qx, qy, dx, dy);
  if (n < 8) return;
  const SpanStart w = MakeSpanStart(qx, qy, dx, dy);
  const uint8_t* r1 = src + stride;
  uint8_t* d = dstRow + x0;
  int16_t lx[8], ly[8];
  for (int i = 0; i < 8; ++i) {
    // The eight pixels share one base, so seven steps amount to at most about one whole pixel, or
    // 16384, and fit into 16 bits.
    lx[i] = static_cast<int16_t>(i * w.sx);
    ly[i] = static_cast<int16_t>(i * w.sy);
  }
  const int16x8_t lanex = vld1q_s16(lx), laney = vld1q_s16(ly);
  for (int j = head; j < n; j += 8) {
    // The start weight is computed in int and narrowed afterwards; it fits because each weight
    // inside a piece stays near 0..16384.
    const int16x8_t wx = vaddq_s16(vdupq_n_s16(static_cast<int16_t>(w.gx + j * w.sx)), lanex);
    const int16x8_t wy = vaddq_s16(vdupq_n_s16(static_cast<int16_t>(w.gy + j * w.sy)), laney);
    const int16x8_t t = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(src + j)));
    const int16x8_t tr = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(src + j + 1)));
    const int16x8_t b = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(r1 + j)));
    const int16x8_t br = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(r1 + j + 1)));
    // vqdmulhq_s16 doubles the product and keeps its upper half, a shift right by 15. With the
    // difference shifted left by 7 first, the net shift is the scalar's 8. The largest difference,
    // 255 * 128 = 32640, still fits into 16 bits.
    const int16x8_t L = vaddq_s16(vshlq_n_s16(t, 6), vqdmulhq_s16(vshlq_n_s16(vsubq_s16(b, t), 7), wy));
    const int16x8_t R = vaddq_s16(vshlq_n_s16(tr, 6), vqdmulhq_s16(vshlq_n_s16(vsubq_s16(br, tr), 7), wy));
    const int16x8_t v = vaddq_s16(vshrq_n_s16(L, 1), vqdmulhq_s16(vsubq_s16(R, L), wx));
    // The rounding shift adds 16 before shifting by 5 and saturates to 0..255, as the scalar code
    // does in two steps.
    vst1_u8(d + j, vqrshrun_n_s16(v, 5));
  }
  // Overwrites the last lane of the final vector, so this has to come after the loop.
  d[n - 1] = LastPixelFloat(src, r1, w, n - 1, qx, qy, dx, dy);
}

// Takes full groups of eight from the left and leaves the remainder at the right end, the reverse
// of the span kernel; here no pixel gets special treatment, so the split does not affect the
// result.
void ryxWarpRowGatherBilinear_u8_NEON(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe,
                                      int cx, float ox, float oy, float dx, float dy, int cy) {
  int x = xs;
  for (; x + 8 <= xe; x += 8) {
    GatherLanes8 g;
    GatherLanes(x, y, x - xs, ox, oy, dx, dy, &g);
    vst1_u8(dstRow + x, GatherBlendU8(src, stride, g, cx, cy));
  }
  // Passes xs as well as x, since the remaining pixels still count their offsets from the row
  // start.
  GatherPixelsU8(src, dstRow, stride, y, xs, x, xe, cx, ox, oy, dx, dy, cy);
}

// Works on sixteen luma pixels at a time and reuses their floors for the eight chroma pairs that
// start among them.
void ryxWarpRowGatherBilinear_yuv420sp_NEON(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY,
                                            uint8_t* dstRowUV, int32_t strideY, int32_t strideUV, int y, int xs,
                                            float ox, float oy, float dx, float dy, int xe, int cx, int cy) {
  int x = xs;
  for (; x + 16 <= xe; x += 16) {
    GatherLanes8 g[2];
    GatherLanes(x, y, x - xs, ox, oy, dx, dy, &g[0]);
    GatherLanes(x + 8, y, x + 8 - xs, ox, oy, dx, dy, &g[1]);
    vst1q_u8(dstRowY + x, vcombine_u8(GatherBlendU8(srcY, strideY, g[0], cx, cy),
                                      GatherBlendU8(srcY, strideY, g[1], cx, cy)));
    // Starts at the first even column, since x has the parity of xs throughout. i >> 3 picks the
    // lane group and i & 7 the lane in it: i = 10 is lane 2 of the second group.
    for (int i = (x & 1); i < 16; i += 2) {
      const GatherLanes8& h = g[i >> 3];
      // Only the floors are filled in, because GatherPair does not read the fractions.
      GatherPos p;
      p.ix = h.ix[i & 7];
      p.iy = h.iy[i & 7];
      GatherPair(srcUV, strideUV, dstRowUV, x + i, p, cx, cy);
    }
  }
  GatherPixelsYuv420sp(srcY, srcUV, dstRowY, dstRowUV, strideY, strideUV, y, xs, x, xe, ox, oy, dx, dy, cx, cy);
}

// The paired loop and the remainder call the same pixel function with offsets taken from j, so the
// unrolling does not change any value.
void ryxWarpSpanBilinear_u16c4_NEON(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1,
                                    float qx, float qy, float dx, float dy) {
  const float fx0 = qx - static_cast<float>(BaseOf(qx, dx));
  const float fy0 = qy - static_cast<float>(BaseOf(qy, dy));
  const int n = x1 - x0;
  int j = 0;
  for (; j + 2 <= n; j += 2) {
    BilinearPixelU16_NEON(src + 4 * j, stride, dstRow + 4 * (x0 + j), Off(fx0, j, dx), Off(fy0, j, dy));
    BilinearPixelU16_NEON(src + 4 * (j + 1), stride, dstRow + 4 * (x0 + j + 1), Off(fx0, j + 1, dx),
                          Off(fy0, j + 1, dy));
  }
  for (; j < n; ++j)
    BilinearPixelU16_NEON(src + 4 * j, stride, dstRow + 4 * (x0 + j), Off(fx0, j, dx), Off(fy0, j, dy));
}

// Grouped by four in the same way; the fractions come from j + i, not from a running sum. As in
// the scalar form, src points at the base pixel, and the taps reach one pixel before it and two
// after.
void ryxWarpSpanBicubic_u16c4_NEON(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1, float qx,
                                   float qy, float dx, float dy) {
  const float fx0 = qx - static_cast<float>(BaseOf(qx, dx));
  const float fy0 = qy - static_cast<float>(BaseOf(qy, dy));
  const int n = x1 - x0;
  int j = 0;
  for (; j + 4 <= n; j += 4)
    for (int i = 0; i < 4; ++i)
      BicubicPixelU16_NEON(src + 4 * (j + i), stride, dstRow + 4 * (x0 + j + i), Off(fx0, j + i, dx),
                           Off(fy0, j + i, dy));
  for (; j < n; ++j)
    BicubicPixelU16_NEON(src + 4 * j, stride, dstRow + 4 * (x0 + j), Off(fx0, j, dx), Off(fy0, j, dy));
}

// Vectorized across the four channels of a pixel, not across pixels, so it needs no remainder
// loop.
void ryxWarpRowGatherBilinear_u16c4_NEON(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs,
                                         int xe, int cx, float ox, float oy, float dx, float dy, int cy,
                                         int /*interp*/) {
  for (int x = xs; x < xe; ++x) {
    const GatherPos g = GatherAt(x, y, x - xs, ox, oy, dx, dy);
    BilinearPixelU16_NEON(src + static_cast<int64_t>(g.iy - cy) * stride + 4 * static_cast<int64_t>(g.ix - cx),
                          stride, dstRow + 4 * x, g.fx, g.fy);
  }
}

void ryxWarpRow_u8_NEON(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe, int cx,
                        float ox, float oy, float dx, float dy, int cy) {
  RowU8<ryxWarpSpanBilinear_u8_NEON, ryxWarpRowGatherBilinear_u8_NEON>(src, dstRow, stride, y, xs, xe, cx, ox, oy,
                                                                       dx, dy, cy);
}

void ryxWarpRow_yuv420sp_NEON(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY, uint8_t* dstRowUV,
                              int32_t strideY, int32_t strideUV, int y, int xs, float ox, float oy, float dx,
                              float dy, int xe, int cx, int cy) {
  RowYuv<ryxWarpSpanBilinear_u8_NEON, ryxWarpRowGatherBilinear_yuv420sp_NEON>(
      srcY, srcUV, dstRowY, dstRowUV, strideY, strideUV, y, xs, ox, oy, dx, dy, xe, cx, cy);
}

// The bilinear gather is the NEON one, while the bicubic gather inside RowU16 stays scalar.
void ryxWarpRow_u16c4_NEON(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe, int cx,
                           float ox, float oy, float dx, float dy, int cy, int interp) {
  RowU16<ryxWarpSpanBilinear_u16c4_NEON, ryxWarpSpanBicubic_u16c4_NEON, ryxWarpRowGatherBilinear_u16c4_NEON>(
      src, dstRow, stride, y, xs, xe, cx, ox, oy, dx, dy, cy, interp);
}

#endif  // RYX_NEON

// --- the twin chosen at build time (ryx_simd.h) -------------------------------------------------------

void ryxWarpRow_u8(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe, int cx, float ox,
                   float oy, float dx, float dy, int cy) {
  RYX_TWIN(ryxWarpRow_u8)(src, dstRow, stride, y, xs, xe, cx, ox, oy, dx, dy, cy);
}

void ryxWarpRow_yuv420sp(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY, uint8_t* dstRowUV,
                         int32_t strideY, int32_t strideUV, int y, int xs, float ox, float oy, float dx, float dy,
                         int xe, int cx, int cy) {
  RYX_TWIN(ryxWarpRow_yuv420sp)(srcY, srcUV, dstRowY, dstRowUV, strideY, strideUV, y, xs, ox, oy, dx, dy, xe,
                                     cx, cy);
}

void ryxWarpRow_u16c4(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe, int cx,
                      float ox, float oy, float dx, float dy, int cy, int interp) {
  RYX_TWIN(ryxWarpRow_u16c4)(src, dstRow, stride, y, xs, xe, cx, ox, oy, dx, dy, cy, interp);
}

// The row functions bind their span and gather kernels as template arguments and do not pass
// through these single-kernel entries, so an edit to this wrapper does not reach the rows.
void ryxWarpSpanBilinear_u8(const uint8_t* src, int32_t stride, uint8_t* dstRow, int x0, int x1, float qx, float qy,
                            float dx, float dy) {
  RYX_TWIN(ryxWarpSpanBilinear_u8)(src, stride, dstRow, x0, x1, qx, qy, dx, dy);
}

void ryxWarpSpanBilinear_u16c4(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1, float qx,
                               float qy, float dx, float dy) {
  RYX_TWIN(ryxWarpSpanBilinear_u16c4)(src, stride, dstRow, x0, x1, qx, qy, dx, dy);
}

void ryxWarpSpanBicubic_u16c4(const uint16_t* src, int32_t stride, uint16_t* dstRow, int x0, int x1, float qx,
                              float qy, float dx, float dy) {
  RYX_TWIN(ryxWarpSpanBicubic_u16c4)(src, stride, dstRow, x0, x1, qx, qy, dx, dy);
}

void ryxWarpRowGatherBilinear_u8(const uint8_t* src, uint8_t* dstRow, int32_t stride, int y, int xs, int xe, int cx,
                                 float ox, float oy, float dx, float dy, int cy) {
  RYX_TWIN(ryxWarpRowGatherBilinear_u8)(src, dstRow, stride, y, xs, xe, cx, ox, oy, dx, dy, cy);
}

void ryxWarpRowGatherBilinear_yuv420sp(const uint8_t* srcY, const uint8_t* srcUV, uint8_t* dstRowY,
                                       uint8_t* dstRowUV, int32_t strideY, int32_t strideUV, int y, int xs, float ox,
                                       float oy, float dx, float dy, int xe, int cx, int cy) {
  RYX_TWIN(ryxWarpRowGatherBilinear_yuv420sp)(srcY, srcUV, dstRowY, dstRowUV, strideY, strideUV, y, xs, ox, oy,
                                                   dx, dy, xe, cx, cy);
}

// Besides direct callers, the bicubic gather comes here when its interp is 0.
void ryxWarpRowGatherBilinear_u16c4(const uint16_t* src, uint16_t* dstRow, int32_t stride, int y, int xs, int xe,
                                    int cx, float ox, float oy, float dx, float dy, int cy, int interp) {
  RYX_TWIN(ryxWarpRowGatherBilinear_u16c4)(src, dstRow, stride, y, xs, xe, cx, ox, oy, dx, dy, cy, interp);
}

