/*
 * Turns 8-bit planes by quarter and half turns and runs a 3x3 median over gray, NV12, NV21 and
 * 16-bit images. The image-level entries check records, formats and overlap, then call plane
 * functions whose unsuffixed names choose an implementation through RYX_TWIN. The portable and
 * NEON forms share TurnPlane and MedianPlane for checks, row order and borders, and the vector
 * loops leave their remainders to the scalar helpers. Turns work on a band of destination rows, so
 * bands can be run separately; the median takes whole planes.
 */
#include "ryx_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ryx_image.h"
#include "ryx_image_check.h"
#include "ryx_simd.h"
#include "ryx_status.h"

namespace {

constexpr const char* kSrcPath = "src/imgproc/ryx_filter";
constexpr RyxLogLine kLineRotateSrc = 1265;
constexpr RyxLogLine kLineRotateDst = 1266;
constexpr RyxLogLine kLineMedianSrc = 2565;
constexpr RyxLogLine kLineMedianDst = 2566;

// Byte range [begin, end) that a plane of `rows` rows of `rowBytes` bytes covers.
struct Span {
  uintptr_t begin, end;
};

// The last row counts without its padding: 3 rows of 50 bytes at stride 64 cover 2 * 64 + 50 = 178
// bytes. Needs at least one row and a stride that is not negative.
Span PlaneSpan(const uint8_t* p, int stride, int rows, int rowBytes) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(p);
  const ptrdiff_t last = static_cast<ptrdiff_t>(rows - 1) * stride;
  return {b, b + static_cast<uintptr_t>(last + rowBytes)};
}

// Ends are exclusive, so planes that merely touch do not overlap. Row padding lies inside a span,
// so two images placed side by side in one buffer count as overlapping.
bool Overlaps(const Span& a, const Span& b) { return a.begin < b.end && b.begin < a.end; }

// Several of these formats have more than one plane, but the turns below read and write data[0]
// alone; chroma and further planes stay as they were.
bool IsRotateFormat(uint32_t f) {
  return f == RYX_I420 || f == RYX_GRAY || f == RYX_NV12 || f == RYX_NV21 || f == RYX_BGR_PLANAR;
}

// Row-range and record checks shared by the plane-turn entry points.
int CheckTurnRows(const KImage* dst, const KImage* src, int first, int end) {
  if (!dst || !src || !dst->data[0] || !src->data[0]) return kRyxBadArgument;
  // The band counts destination rows, hence the limit dst->height. An empty band (first == end)
  // passes and writes nothing.
  if (end < first || first < 0 || end < 0 || end > dst->height) return kRyxBadArgument;
  return kRyxOk;
}

bool IsClockwise(int angle) { return angle == 90 || angle == -270; }
bool IsQuarterTurn(int angle) { return angle == 90 || angle == -270 || angle == 270 || angle == -90; }

// Destination rows [y0, y1) and columns [x0, x1) of a quarter turn, a byte at a time.
void Turn90Rect(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int ws, int hs, bool cw, int y0, int y1,
                int x0, int x1) {
  // The destination row picks a source column and x walks along it. With a 4 x 3 source, dst(0, 0)
  // comes from src(0, 2), the bottom left, when clockwise, and from src(3, 0), the top right,
  // otherwise.
  for (int y = y0; y < y1; ++y) {
    uint8_t* o = d + y * ds;
    if (cw) {
      // dst(X, Y) = src(Y, Hs - 1 - X)
      const uint8_t* col = s + y;
      for (int x = x0; x < x1; ++x) o[x] = col[(hs - 1 - x) * ss];
    } else {
      // dst(X, Y) = src(Ws - 1 - Y, X)
      const uint8_t* col = s + (ws - 1 - y);
      for (int x = x0; x < x1; ++x) o[x] = col[x * ss];
    }
  }
}

// Quarter-turn checks; returns 0 when the turn may run.
int CheckTurn90(const KImage* dst, const KImage* src, int angle, int first, int end) {
  if (const int r = CheckTurnRows(dst, src, first, end)) return r;
  if (!IsQuarterTurn(angle)) return kRyxBadArgument;
  // A quarter turn swaps the sides. This also keeps the source column ws - 1 - y in range, because
  // y stays below dst->height, which equals ws.
  if (dst->width != src->height || dst->height != src->width) return kRyxBadArgument;
  return kRyxOk;
}

// Half-turn row reversal, eight bytes per 64-bit word.
void Turn180Row_C(uint8_t* d, const uint8_t* s, int w) {
  // Blocks are taken from the right end of the source and written from the left. For w = 11 the
  // word step puts s[3..10] reversed into d[0..7], and the tail puts s[2], s[1], s[0] into
  // d[8..10].
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    uint64_t v;
    std::memcpy(&v, s + w - x - 8, 8);
    // Load and store use the same byte order, so the swap reverses the bytes in memory on any
    // host. memcpy keeps unaligned addresses legal.
    v = __builtin_bswap64(v);
    std::memcpy(d + x, &v, 8);
  }
  for (; x < w; ++x) d[x] = s[w - 1 - x];
}

// Checks and dispatch common to both forms of the plane turn. RowFn reverses one row for half
// turns; turn90 does the whole band for quarter turns and makes its own size check, as the sides
// are swapped there.
template <void (*RowFn)(uint8_t*, const uint8_t*, int)>
int TurnPlane(KImage* dst, const KImage* src, int angle, int first, int end,
              int (*turn90)(KImage*, const KImage*, int, int, int)) {
  if (!dst || !src) return kRyxBadArgument;
  // Tested before the planes and the band, so a call that is wrong in both ways reports the format
  // mismatch.
  if (dst->format != src->format) return kRyxFormatMismatch;
  if (const int r = CheckTurnRows(dst, src, first, end)) return r;
  if (IsQuarterTurn(angle)) return turn90(dst, src, angle, first, end);
  if (angle != 180 && angle != -180) return kRyxBadArgument;
  const int w = src->width, h = src->height;
  if (dst->width != w || dst->height != h) return kRyxBadArgument;
  const ptrdiff_t ss = src->stride[0], ds = dst->stride[0];
  // A half turn is reversed row order plus reversed rows: with h = 10, destination rows 0 and 1
  // read source rows 9 and 8.
  for (int y = first; y < end; ++y) RowFn(dst->data[0] + y * ds, src->data[0] + (h - 1 - y) * ss, w);
  return kRyxOk;
}

// ---- 3x3 median -------------------------------------------------------------

// By value, so that loops of them become vector min/max.
template <typename T>
inline T Min(T a, T b) {
  return b < a ? b : a;
}
template <typename T>
inline T Max(T a, T b) {
  return a < b ? b : a;
}

template <typename T>
inline void Sort2(T& a, T& b) {
  // The smaller value must be saved before b is overwritten, as a is still needed for the maximum.
  const T lo = Min(a, b);
  b = Max(a, b);
  a = lo;
}

template <typename T>
inline T Med3(T a, T b, T c) {
  // For (5, 1, 3): the smaller of the first pair is 1, the larger 5; min(5, 3) = 3, and max(1, 3)
  // = 3 is the median.
  return Max(Min(a, b), Min(Max(a, b), c));
}

// Sorted column of three samples.
template <typename T>
struct Col3 {
  T lo, mid, hi;
};

template <typename T>
inline Col3<T> SortCol(T a, T b, T c) {
  // The first two exchanges bring the largest value to c, the third orders the other two: (9, 5,
  // 1) becomes (5, 9, 1), (5, 1, 9), then (1, 5, 9).
  Sort2(a, b);
  Sort2(b, c);
  Sort2(a, b);
  return {a, b, c};
}

// Median of the inner samples [x0, x1) of one row; neighbours are kStep
// samples apart. Each column is sorted once into a small stack chunk, then
// every output combines three sorted columns; both loops are branch-free.
template <int kStep, typename T>
void MedianRowScalar(const T* p, const T* c, const T* n, T* o, int x0, int x1) {
  constexpr int kChunk = 256;
  // A chunk of 256 outputs also needs the kStep columns on either side of it.
  T lo[kChunk + 2 * kStep], mid[kChunk + 2 * kStep], hi[kChunk + 2 * kStep];
  // When the inner range is empty, as after a vector pass that reached x1 or on a very narrow
  // plane, nothing runs.
  for (int xs = x0; xs < x1; xs += kChunk) {
    const int xe = std::min(xs + kChunk, x1);
    // Index k in the chunk is sample cs + k, so k = kStep is the first output. With kStep 1 and xs
    // = 1, samples 0..256 + 1 are sorted and 1..256 written; the next chunk sorts the two border
    // columns again.
    const int cs = xs - kStep, cols = xe - xs + 2 * kStep;
    for (int k = 0; k < cols; ++k) {
      const Col3<T> s = SortCol(p[cs + k], c[cs + k], n[cs + k]);
      lo[k] = s.lo;
      mid[k] = s.mid;
      hi[k] = s.hi;
    }
    for (int k = kStep; k < cols - kStep; ++k) {
      // The median of nine is the median of the largest low, the middle mid and the smallest high.
      // Columns (1, 4, 7), (2, 5, 8), (3, 6, 9) give 3, 5 and 7, hence 5.
      const T l = Max(Max(lo[k - kStep], lo[k]), lo[k + kStep]);
      const T h = Min(Min(hi[k - kStep], hi[k]), hi[k + kStep]);
      o[cs + k] = Med3(l, Med3(mid[k - kStep], mid[k], mid[k + kStep]), h);
    }
  }
}

// Generic plane pass with neighbours kStep samples apart: rows 0 and h - 1 and
// the first and last kStep samples of inner rows are copied. `vecRow` filters
// a row's inner samples from kStep on and returns where the scalar tail begins
// (it may do nothing).
template <int kStep, typename T, typename VecRow>
void MedianPlane(const T* s, T* d, int w, int h, ptrdiff_t ss, ptrdiff_t ds, VecRow vecRow) {
  // Strides here count samples of T, not bytes. Both copies need h >= 1; with h = 2 they are the
  // whole job and the loop below does not run.
  std::memcpy(d, s, sizeof(T) * w);
  std::memcpy(d + (h - 1) * ds, s + (h - 1) * ss, sizeof(T) * w);
  // Row y is written while row y + 1 still has to read the unfiltered row y, so s and d must not
  // share memory.
  for (int y = 1; y + 1 < h; ++y) {
    const T* p = s + (y - 1) * ss;
    const T* c = p + ss;
    const T* n = c + ss;
    T* o = d + y * ds;
    // With kStep 2 this copies the first and last chroma pair. The k < w test keeps the indices
    // inside a row narrower than kStep.
    for (int k = 0; k < kStep && k < w; ++k) {
      o[k] = c[k];
      o[w - 1 - k] = c[w - 1 - k];
    }
    // vecRow's result becomes the scalar start, so it must have written every sample from kStep up
    // to the index it returns.
    MedianRowScalar<kStep>(p, c, n, o, vecRow(p, c, n, o), w - kStep);
  }
}

// Returning kStep hands the complete inner row to the scalar code.
template <int kStep>
struct NoVector {
  template <typename T>
  int operator()(const T*, const T*, const T*, T*) const {
    return kStep;
  }
};

#if defined(RYX_NEON)

// ---- vector forms -------------------------------------------------------------

// 8 x 8 byte transpose by three interleaving stages (bytes, 16-bit pairs,
// 32-bit pairs): returns columns 0-3 of the rows r0..r7 and puts 4-7 in *hi.
inline uint8x8x4_t Transpose8x8(uint8x8_t r0, uint8x8_t r1, uint8x8_t r2, uint8x8_t r3, uint8x8_t r4,
                                uint8x8_t r5, uint8x8_t r6, uint8x8_t r7, uint8x8x4_t* hi) {
  // Digits in t and u name rows, digits in v name columns. Each vtrn separates even from odd
  // elements: t01.val[0] holds the even columns of rows 0 and 1, u02.val[0] columns 0 and 4 of
  // rows 0 to 3, and v04 joins rows 0 to 7 into the complete columns 0 and 4.
  const uint8x8x2_t t01 = vtrn_u8(r0, r1), t23 = vtrn_u8(r2, r3);
  const uint8x8x2_t t45 = vtrn_u8(r4, r5), t67 = vtrn_u8(r6, r7);
  const uint16x4x2_t u02 = vtrn_u16(vreinterpret_u16_u8(t01.val[0]), vreinterpret_u16_u8(t23.val[0]));
  const uint16x4x2_t u13 = vtrn_u16(vreinterpret_u16_u8(t01.val[1]), vreinterpret_u16_u8(t23.val[1]));
  const uint16x4x2_t u46 = vtrn_u16(vreinterpret_u16_u8(t45.val[0]), vreinterpret_u16_u8(t67.val[0]));
  const uint16x4x2_t u57 = vtrn_u16(vreinterpret_u16_u8(t45.val[1]), vreinterpret_u16_u8(t67.val[1]));
  const uint32x2x2_t v04 = vtrn_u32(vreinterpret_u32_u16(u02.val[0]), vreinterpret_u32_u16(u46.val[0]));
  const uint32x2x2_t v15 = vtrn_u32(vreinterpret_u32_u16(u13.val[0]), vreinterpret_u32_u16(u57.val[0]));
  const uint32x2x2_t v26 = vtrn_u32(vreinterpret_u32_u16(u02.val[1]), vreinterpret_u32_u16(u46.val[1]));
  const uint32x2x2_t v37 = vtrn_u32(vreinterpret_u32_u16(u13.val[1]), vreinterpret_u32_u16(u57.val[1]));
  uint8x8x4_t lo;
  lo.val[0] = vreinterpret_u8_u32(v04.val[0]);
  lo.val[1] = vreinterpret_u8_u32(v15.val[0]);
  lo.val[2] = vreinterpret_u8_u32(v26.val[0]);
  lo.val[3] = vreinterpret_u8_u32(v37.val[0]);
  hi->val[0] = vreinterpret_u8_u32(v04.val[1]);
  hi->val[1] = vreinterpret_u8_u32(v15.val[1]);
  hi->val[2] = vreinterpret_u8_u32(v26.val[1]);
  hi->val[3] = vreinterpret_u8_u32(v37.val[1]);
  return lo;
}

void Turn180Row_NEON(uint8_t* d, const uint8_t* s, int w) {
  static const uint8_t kRev[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  const uint8x16_t rev = vld1q_u8(kRev);
  int x = 0;
  // vqtbl1q_u8 exists only on AArch64, so RYX_NEON must not be set for 32-bit ARM builds.
  for (; x + 16 <= w; x += 16) vst1q_u8(d + x, vqtbl1q_u8(vld1q_u8(s + w - x - 16), rev));
  // The source bytes left over are the first w - x, so s itself is passed on. For w = 37 two
  // blocks use s[5..36], and the call reverses s[0..4] into d[32..36].
  Turn180Row_C(d + x, s, w - x);
}

// Maps a register type to its min and max intrinsics, so that VMedian9 is written once. The
// primary template has no definition: an unsupported register type fails to compile.
template <typename V>
struct Neon;

template <>
struct Neon<uint8x8_t> {
  static uint8x8_t Min(uint8x8_t a, uint8x8_t b) { return vmin_u8(a, b); }
  static uint8x8_t Max(uint8x8_t a, uint8x8_t b) { return vmax_u8(a, b); }
};
template <>
struct Neon<uint8x16_t> {
  static uint8x16_t Min(uint8x16_t a, uint8x16_t b) { return vminq_u8(a, b); }
  static uint8x16_t Max(uint8x16_t a, uint8x16_t b) { return vmaxq_u8(a, b); }
};
template <>
struct Neon<uint16x8_t> {
  static uint16x8_t Min(uint16x8_t a, uint16x8_t b) { return vminq_u16(a, b); }
  static uint16x8_t Max(uint16x8_t a, uint16x8_t b) { return vmaxq_u16(a, b); }
};

// The scalar rows' min/max network, lane-wise: sort the three columns, then
// the middle of the largest low, the middle middle and the smallest high.
template <typename V>
inline V VMedian9(V p0, V p1, V p2, V c0, V c1, V c2, V n0, V n1, V n2) {
  using N = Neon<V>;
  auto sort2 = [](V& a, V& b) {
    const V lo = N::Min(a, b);
    b = N::Max(a, b);
    a = lo;
  };
  auto sort3 = [&](V& a, V& b, V& c) {
    sort2(a, b);
    sort2(b, c);
    sort2(a, b);
  };
  auto med3 = [](V a, V b, V c) { return N::Max(N::Min(a, b), N::Min(N::Max(a, b), c)); };
  // Afterwards the p registers hold the lows, c the middles and n the highs of each column, in
  // every lane. The arguments are copies, so sorting in place is harmless to the caller.
  sort3(p0, c0, n0);
  sort3(p1, c1, n1);
  sort3(p2, c2, n2);
  const V lo = N::Max(N::Max(p0, p1), p2);
  const V hi = N::Min(N::Min(n0, n1), n2);
  return med3(lo, med3(c0, c1, c2), hi);
}

// Filters eight inner samples per step and returns the first index it has not written.
struct LumaVec_NEON {
  int w;
  int operator()(const uint8_t* p, const uint8_t* c, const uint8_t* n, uint8_t* o) const {
    int x = 1;
    // Widths up to 10 are left to the scalar loop entirely.
    if (w <= 10) return x;
    // The farthest load ends at x + 8, which the condition keeps within w - 1. For w = 20 the
    // steps start at 1 and 9, and the scalar tail does 17 and 18.
    for (; x + 8 <= w - 1; x += 8) {
      const uint8x8_t r = VMedian9(vld1_u8(p + x - 1), vld1_u8(p + x), vld1_u8(p + x + 1), vld1_u8(c + x - 1),
                                   vld1_u8(c + x), vld1_u8(c + x + 1), vld1_u8(n + x - 1), vld1_u8(n + x),
                                   vld1_u8(n + x + 1));
      vst1_u8(o + x, r);
    }
    return x;
  }
};

// Interleaved chroma pairs: 16 bytes (8 pairs) per step, neighbours two bytes away.
struct ChromaVec_NEON {
  int w;
  int operator()(const uint8_t* p, const uint8_t* c, const uint8_t* n, uint8_t* o) const {
    int x = 2;
    // w counts bytes and is even here. The load at x + 2 ends at x + 17, at most w - 1. For w = 40
    // the steps start at 2 and 18, and the tail begins at 34.
    for (; x + 16 <= w - 2; x += 16) {
      const uint8x16_t r =
          VMedian9(vld1q_u8(p + x - 2), vld1q_u8(p + x), vld1q_u8(p + x + 2), vld1q_u8(c + x - 2),
                   vld1q_u8(c + x), vld1q_u8(c + x + 2), vld1q_u8(n + x - 2), vld1q_u8(n + x), vld1q_u8(n + x + 2));
      vst1q_u8(o + x, r);
    }
    return x;
  }
};

// Here w and x count 16-bit samples, eight to a register. At w = 10 a single step covers samples 1
// to 8 and returns 9, leaving no tail.
struct U16Vec_NEON {
  int w;
  int operator()(const uint16_t* p, const uint16_t* c, const uint16_t* n, uint16_t* o) const {
    int x = 1;
    for (; x + 8 <= w - 1; x += 8) {
      const uint16x8_t r = VMedian9(vld1q_u16(p + x - 1), vld1q_u16(p + x), vld1q_u16(p + x + 1),
                                    vld1q_u16(c + x - 1), vld1q_u16(c + x), vld1q_u16(c + x + 1),
                                    vld1q_u16(n + x - 1), vld1q_u16(n + x), vld1q_u16(n + x + 1));
      vst1q_u16(o + x, r);
    }
    return x;
  }
};

#endif  // RYX_NEON

// Plane spans of the images a median call reads and writes, for the overlap test.
bool MedianPlanesOverlap(const KImage* src, const KImage* dst) {
  const int w = src->width, h = src->height;
  const int bytes = src->format == RYX_U16 ? 2 * w : w;
  Span s[2], d[2];
  int ns = 0, nd = 0;
  s[ns++] = PlaneSpan(src->data[0], src->stride[0], h, bytes);
  d[nd++] = PlaneSpan(dst->data[0], dst->stride[0], h, bytes);
  // With h below 2 there is no chroma row, and PlaneSpan needs at least one.
  if ((src->format == RYX_NV12 || src->format == RYX_NV21) && h >= 2) {
    const int cw = w & ~1;
    if (src->data[1]) s[ns++] = PlaneSpan(src->data[1], src->stride[1], h / 2, cw);
    if (dst->data[1]) d[nd++] = PlaneSpan(dst->data[1], dst->stride[1], h / 2, cw);
  }
  // Each source plane is tested against each destination plane, because filtered luma written over
  // source chroma would spoil the chroma pass just the same.
  for (int i = 0; i < ns; ++i)
    for (int j = 0; j < nd; ++j)
      if (Overlaps(s[i], d[j])) return true;
  return false;
}

}  // namespace

// ---- quarter and half turns ---------------------------------------------------

int ryxRotate(const KImage* src, KImage* dst, int angle) {
  // dst->height is read for the full band, so null has to be caught first.
  if (!src || !dst) return kRyxBadArgument;
  return ryxRotateRows(src, dst, angle, 0, dst->height);
}

int ryxRotateRows(const KImage* src, KImage* dst, int angle, int first, int end) {
  if (ryxCheckImagePair(src, dst, kSrcPath, kLineRotateSrc, kLineRotateDst)) return kRyxBadArgument;
  // The two formats may still differ here; TurnPlane then returns kRyxFormatMismatch.
  if (!IsRotateFormat(src->format) || !IsRotateFormat(dst->format)) return kRyxUnsupported;
  if (!src->data[0] || !dst->data[0]) return kRyxBadArgument;
  // A turned pixel must never be read back.
  if (Overlaps(PlaneSpan(src->data[0], src->stride[0], src->height, src->width),
               PlaneSpan(dst->data[0], dst->stride[0], dst->height, dst->width)))
    return kRyxBadArgument;
  // Equivalent angles fold into 90, 180 and -90. Anything else, 0 included, is refused rather than
  // copied.
  int mapped;
  switch (angle) {
    case 90: case -270: mapped = 90; break;
    case 180: case -180: mapped = 180; break;
    case 270: case -90: mapped = -90; break;
    default: return kRyxBadArgument;
  }
  // The plane functions take dst before src, the reverse of this function. Sizes are checked
  // there, against the mapped angle.
  return ryxRotatePlane_u8(dst, src, mapped, first, end);
}

int ryxRotatePlane90_u8_C(KImage* dst, const KImage* src, int angle, int first, int end) {
  if (const int r = CheckTurn90(dst, src, angle, first, end)) return r;
  const int ws = src->width, hs = src->height;
  const ptrdiff_t ss = src->stride[0], ds = dst->stride[0];
  const bool cw = IsClockwise(angle);
  // 8 x 8 tiles keep the column reads of the source within a few cache lines.
  for (int y0 = first; y0 < end; y0 += 8) {
    // Tiles start at the band's first row, which need not be a multiple of 8; the minimum cuts the
    // last tile at the band's end.
    const int y1 = std::min(y0 + 8, end);
    // hs is the destination width, as CheckTurn90 has made sure.
    for (int x0 = 0; x0 < hs; x0 += 8)
      Turn90Rect(dst->data[0], ds, src->data[0], ss, ws, hs, cw, y0, y1, x0, std::min(x0 + 8, hs));
  }
  return kRyxOk;
}

int ryxRotatePlane_u8_C(KImage* dst, const KImage* src, int angle, int first, int end) {
  return TurnPlane<Turn180Row_C>(dst, src, angle, first, end, ryxRotatePlane90_u8_C);
}

#if defined(RYX_NEON)
int ryxRotatePlane90_u8_NEON(KImage* dst, const KImage* src, int angle, int first, int end) {
  if (const int r = CheckTurn90(dst, src, angle, first, end)) return r;
  const int ws = src->width, hs = src->height;
  const ptrdiff_t ss = src->stride[0], ds = dst->stride[0];
  const bool cw = IsClockwise(angle);
  const uint8_t* s = src->data[0];
  uint8_t* d = dst->data[0];
  int y0 = first;
  // Full strips of eight rows only. Since end is at most ws, y0 + 8 <= end also keeps the eight
  // source columns loaded below inside the row.
  for (; y0 + 8 <= end; y0 += 8) {
    int x0 = 0;
    for (; x0 + 8 <= hs; x0 += 8) {
      uint8x8_t r[8];
      if (cw) {
        // Source rows Hs-1-X0-i, columns Y0..Y0+7: lane j is destination row Y0+j.
        for (int i = 0; i < 8; ++i) r[i] = vld1_u8(s + (hs - 1 - x0 - i) * ss + y0);
      } else {
        // Source rows X0+i, columns Ws-8-Y0..Ws-1-Y0: lane k is destination row Y0+7-k.
        for (int i = 0; i < 8; ++i) r[i] = vld1_u8(s + (x0 + i) * ss + (ws - 8 - y0));
      }
      uint8x8x4_t hi;
      const uint8x8x4_t lo = Transpose8x8(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], &hi);
      for (int k = 0; k < 8; ++k) {
        const uint8x8_t v = k < 4 ? lo.val[k] : hi.val[k - 4];
        // Counterclockwise, lane k is source column ws - 8 - y0 + k, so rows come out in reverse:
        // with ws = 16 and y0 = 0, lane 0 is column 8 and goes to row 7.
        const int y = cw ? y0 + k : y0 + 7 - k;
        vst1_u8(d + y * ds + x0, v);
      }
    }
    // Right-hand columns that fill no tile. With hs = 20 and the band [0, 10), tiles cover columns
    // 0 to 15, this call does 16 to 19 of rows 0 to 7, and the one after the loop does rows 8 and
    // 9 whole.
    if (x0 < hs) Turn90Rect(d, ds, s, ss, ws, hs, cw, y0, y0 + 8, x0, hs);
  }
  if (y0 < end) Turn90Rect(d, ds, s, ss, ws, hs, cw, y0, end, 0, hs);
  return kRyxOk;
}

int ryxRotatePlane_u8_NEON(KImage* dst, const KImage* src, int angle, int first, int end) {
  return TurnPlane<Turn180Row_NEON>(dst, src, angle, first, end, ryxRotatePlane90_u8_NEON);
}
#endif

int ryxRotatePlane_u8(KImage* dst, const KImage* src, int angle, int first, int end) {
  return RYX_TWIN(ryxRotatePlane_u8)(dst, src, angle, first, end);
}

int ryxRotatePlane90_u8(KImage* dst, const KImage* src, int angle, int first, int end) {
  return RYX_TWIN(ryxRotatePlane90_u8)(dst, src, angle, first, end);
}

// ---- 3x3 median ---------------------------------------------------------------

int ryxMedianBlur3x3_u8_C(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride) {
  // MedianPlane touches the first and last row without a test, so tiny sizes stop here. They share
  // the status used for a null plane.
  if (!src || !dst || width < 2 || height < 2) return kRyxMissingPlane;
  MedianPlane<1>(src, dst, width, height, srcStride, dstStride, NoVector<1>{});
  return kRyxOk;
}

void ryxMedianBlur3x3Chroma_u8_C(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                                 int dstStride) {
  // Takes the luma size: width & ~1 bytes are the whole pairs of a row, and there are height / 2
  // rows. Nothing is checked, so the caller must rule out null planes and too few rows.
  MedianPlane<2>(src, dst, width & ~1, height / 2, srcStride, dstStride, NoVector<2>{});
}

void ryxMedianBlur3x3_u16_C(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride,
                            int dstStride) {
  // The strides arrive in bytes and are halved into samples, so they must be even.
  MedianPlane<1>(src, dst, width, height, srcStride / 2, dstStride / 2, NoVector<1>{});
}

#if defined(RYX_NEON)
int ryxMedianBlur3x3_u8_NEON(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                             int dstStride) {
  if (!src || !dst || width < 2 || height < 2) return kRyxMissingPlane;
  MedianPlane<1>(src, dst, width, height, srcStride, dstStride, LumaVec_NEON{width});
  return kRyxOk;
}

void ryxMedianBlur3x3Chroma_u8_NEON(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                                    int dstStride) {
  const int w = width & ~1;
  MedianPlane<2>(src, dst, w, height / 2, srcStride, dstStride, ChromaVec_NEON{w});
}

void ryxMedianBlur3x3_u16_NEON(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride,
                               int dstStride) {
  MedianPlane<1>(src, dst, width, height, srcStride / 2, dstStride / 2, U16Vec_NEON{width});
}
#endif

int ryxMedianBlur3x3_u8(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride) {
  return RYX_TWIN(ryxMedianBlur3x3_u8)(src, dst, width, height, srcStride, dstStride);
}

void ryxMedianBlur3x3Chroma_u8(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride) {
  RYX_TWIN(ryxMedianBlur3x3Chroma_u8)(src, dst, width, height, srcStride, dstStride);
}

void ryxMedianBlur3x3_u16(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride, int dstStride) {
  RYX_TWIN(ryxMedianBlur3x3_u16)(src, dst, width, height, srcStride, dstStride);
}

int ryxMedianBlur3x3(const KImage* src, KImage* dst) {
  if (ryxCheckImagePair(src, dst, kSrcPath, kLineMedianSrc, kLineMedianDst)) return kRyxBadArgument;
  if (src->width != dst->width || src->height != dst->height || src->format < RYX_GRAY || src->format > RYX_U16)
    return kRyxBadArgument;
  const int w = src->width, h = src->height;
  switch (src->format) {
    case RYX_GRAY:
      if (dst->format != RYX_GRAY || MedianPlanesOverlap(src, dst)) return kRyxBadArgument;
      return ryxMedianBlur3x3_u8(src->data[0], dst->data[0], w, h, src->stride[0], dst->stride[0]);
    case RYX_NV12:
    case RYX_NV21: {
      if (dst->format != src->format || MedianPlanesOverlap(src, dst)) return kRyxBadArgument;
      // Luma is filtered before the chroma planes are looked at. A call that then returns
      // kRyxMissingPlane because of its chroma can therefore have written the luma plane already.
      const int luma = ryxMedianBlur3x3_u8(src->data[0], dst->data[0], w, h, src->stride[0], dst->stride[0]);
      // Below 4 x 4 the chroma would have fewer than two pairs or two rows.
      if (!src->data[1] || !dst->data[1] || w < 4 || h < 4) return kRyxMissingPlane;
      ryxMedianBlur3x3Chroma_u8(src->data[1], dst->data[1], w, h, src->stride[1], dst->stride[1]);
      return luma;
    }
    case RYX_U16: {
      if (dst->format != RYX_U16 || MedianPlanesOverlap(src, dst)) return kRyxBadArgument;
      // Tested here because the 16-bit plane function returns no status.
      if (!src->data[0] || !dst->data[0] || w < 2 || h < 2) return kRyxMissingPlane;
      const auto* s = reinterpret_cast<const uint16_t*>(src->data[0]);
      auto* d = reinterpret_cast<uint16_t*>(dst->data[0]);
      ryxMedianBlur3x3_u16(s, d, w, h, src->stride[0], dst->stride[0]);
      return kRyxOk;
    }
    default: return kRyxBadArgument;
  }
}
