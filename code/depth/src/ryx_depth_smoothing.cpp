/*
 * Blends an 8-bit depth image in place with the previous one and reads a robust depth value at a
 * point. The two image functions check the planes, then ForCommonRows walks the shared area and
 * hands each row to a kernel picked by RYX_TWIN. The NEON kernels do whole groups of eight pixels
 * and leave the rest to the scalar ones, so both must round alike.
 */
#include "ryx_depth_smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

void smoothDenseDispRow_C(uint8_t* out, const uint8_t* last, int n) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<uint8_t>((out[x] + last[x]) >> 1);
}

void smoothDenseDispExRow_C(uint8_t* out, const uint8_t* last, int n, int k) {
  // The weights sum to 16, so the result stays within 8 bits. With k = 12, out 100 and last 60:
  // (1200 + 240) >> 4 = 90.
  for (int x = 0; x < n; ++x) out[x] = static_cast<uint8_t>((out[x] * k + last[x] * (16 - k)) >> 4);
}

#if defined(RYX_NEON)
void smoothDenseDispRow_NEON(uint8_t* out, const uint8_t* last, int n) {
  int x = 0;
  // The halving add keeps the ninth bit of the sum internally, so 255 + 255 does not wrap and the
  // result equals the scalar kernel's.
  for (; x + 8 <= n; x += 8) vst1_u8(out + x, vhadd_u8(vld1_u8(out + x), vld1_u8(last + x)));
  smoothDenseDispRow_C(out + x, last + x, n - x);
}

void smoothDenseDispExRow_NEON(uint8_t* out, const uint8_t* last, int n, int k) {
  // k must already lie in 0..16, or 16 - k would wrap in the cast to 8 bits.
  const uint8x8_t vk = vdup_n_u8(static_cast<uint8_t>(k));
  const uint8x8_t vl = vdup_n_u8(static_cast<uint8_t>(16 - k));
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    // Each 16-bit lane reaches at most 255 * 16 = 4080, so the accumulation cannot overflow.
    uint16x8_t acc = vmull_u8(vld1_u8(out + x), vk);
    acc = vmlal_u8(acc, vld1_u8(last + x), vl);
    vst1_u8(out + x, vshrn_n_u16(acc, 4));
  }
  smoothDenseDispExRow_C(out + x, last + x, n - x, k);
}
#endif

namespace {

// Runs `row(out row, last row, columns)` over the rows and columns both images have.
template <class RowFn>
void ForCommonRows(KImage& out, const KImage& last, RowFn row) {
  const int rows = std::min(out.height, last.height);
  const int cols = std::min(out.width, last.width);
  for (int y = 0; y < rows; ++y)
    row(out.data[0] + static_cast<ptrdiff_t>(y) * out.stride[0],
        last.data[0] + static_cast<ptrdiff_t>(y) * last.stride[0], cols);
}

}  // namespace

int smoothDenseDisp(KImage& out, KImage& last) {
  if (!out.data[0] || !last.data[0]) return 0;
  ForCommonRows(out, last, [](uint8_t* o, const uint8_t* l, int cols) { RYX_TWIN(smoothDenseDispRow)(o, l, cols); });
  return 0;
}

int smoothDenseDispEx(KImage& out, KImage& last, float w) {
  if (!out.data[0] || !last.data[0]) return 0;
  // Weights outside 0..1 would leave the 8-bit range; clamp them.
  double kd = std::floor(static_cast<double>(w) * 16.0 + 0.5);
  // NaN fails both range comparisons below and would reach the integer cast, which is undefined
  // for it.
  if (std::isnan(kd)) kd = 0.0;
  // The range is tested while still a double, so huge or infinite weights never reach the cast. w
  // = 0.7 gives floor(11.7) = 11; k = 0 yields the previous image, k = 16 keeps the current one.
  const int k = kd < 0.0 ? 0 : (kd > 16.0 ? 16 : static_cast<int>(kd));
  ForCommonRows(out, last,
                [k](uint8_t* o, const uint8_t* l, int cols) { RYX_TWIN(smoothDenseDispExRow)(o, l, cols, k); });
  return 0;
}

int medianDepthAt(const KImage& im, int x, int y) {
  if (!im.data[0] || im.width < 1 || im.height < 1) return 0;
  x = std::max(0, std::min(x, im.width - 1));
  y = std::max(0, std::min(y, im.height - 1));
  uint8_t v[25];
  int n = 0;
  // max(y, 2) - 2 is y - 2 held at 0. At corner (0, 0) of a large image the window shrinks to 3 x
  // 3, so n is 9.
  for (int r = std::max(y, 2) - 2; r <= std::min(y + 2, im.height - 1); ++r) {
    const uint8_t* row = im.data[0] + static_cast<ptrdiff_t>(r) * im.stride[0];
    for (int c = std::max(x, 2) - 2; c <= std::min(x + 2, im.width - 1); ++c) v[n++] = row[c];
  }
  // Partial selection sort up to the middle.
  const int mid = n / 2;
  // Sorting must include index mid, because an even count reads both v[mid - 1] and v[mid].
  for (int i = 0; i <= mid && i < n; ++i) {
    int m = i;
    for (int j = i + 1; j < n; ++j)
      if (v[j] < v[m]) m = j;
    std::swap(v[i], v[m]);
  }
  if (n & 1) return v[mid];
  return (v[mid - 1] + v[mid] + 1) >> 1;
}
