/*
 * Pads, crops, measures, filters, converts and labels images held either in a KImage or in plain
 * byte buffers. KImage pixels are reached through Row, which honours the stride; the raw-buffer
 * routines take tightly packed rows, except the histogram, which is given a stride. filter2D runs
 * on a padded copy from ryxCopyMakeBorder, which asks BorderIndex where each outside position
 * takes its pixel from. Both labelling functions start with StartLabels, since they rely on 0
 * meaning "not labelled yet". No state is kept between calls.
 */
#include "ryx_imgutils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_saturate.h"
#include "ryx_status.h"

namespace {

// The row offset is computed in ptrdiff_t, because y times stride can exceed 32 bits on a large
// image.
uint8_t* Row(const KImage& im, int y) { return im.data[0] + static_cast<ptrdiff_t>(y) * im.stride[0]; }

// The stride counts bytes for label images too, so the cast to int32_t comes after the row offset
// is applied.
int32_t* LabelRow(const KImage& im, int y) { return reinterpret_cast<int32_t*>(Row(im, y)); }

// Index of the source row or column that position p (outside 0..n-1) copies.
// Reflections and wraps repeat with their period, so any border width stays
// inside the image.
int BorderIndex(int64_t p, int64_t n, int type) {
  if (p >= 0 && p < n) return static_cast<int>(p);
  // C++ % keeps the sign of the dividend, so the extra + m brings negative positions into 0..m-1:
  // with m = 8, -1 becomes 7.
  auto mod = [](int64_t a, int64_t m) { return ((a % m) + m) % m; };
  switch (type) {
    case 1:
      return p < 0 ? 0 : static_cast<int>(n - 1);
    // Mirror that repeats the edge pixel, with period 2n. For n = 4, p = -1 gives q = 7 and index
    // 0, and p = 4 gives index 3.
    case 2: {
      const int64_t q = mod(p, 2 * n);
      return static_cast<int>(q < n ? q : 2 * n - 1 - q);
    }
    case 3:
      return static_cast<int>(mod(p, n));
    case 4: {
      // A single pixel would make the period 2n - 2 zero and the modulo a division by zero.
      if (n == 1) return 0;
      // Mirror that does not repeat the edge pixel. For n = 4 the period is 6: p = -1 gives q = 5
      // and index 1, and p = 4 gives index 2.
      const int64_t q = mod(p, 2 * n - 2);
      return static_cast<int>(q < n ? q : 2 * n - 2 - q);
    }
    default:
      return 0;
  }
}

// Low byte of a border value converted to an integer; NaN and values beyond
// 64 bits count as 0.
uint8_t ValueByte(const double* value, int i) {
  if (!value) return 0;
  const double v = std::trunc(value[i]);
  // Written as a negated range test so that NaN, which fails every comparison, lands here too;
  // converting such values to int64_t would be undefined. Values that pass wrap to a byte: 300.7
  // gives 44 and -1.5 gives 255.
  if (!(v > -9.2e18 && v < 9.2e18)) return 0;
  return static_cast<uint8_t>(static_cast<int64_t>(v));
}

// Median of n bytes (n odd), sorted as unsigned.
uint8_t MedianOf(uint8_t* v, int n) {
  // Reorders v in place, so the caller has to refill it for each window.
  std::nth_element(v, v + n / 2, v + n);
  return v[n / 2];
}

bool SameSize(const KImage& a, const KImage& b) { return a.width == b.width && a.height == b.height; }

// Zero width or height is accepted; the row and column loops then simply do not run.
bool HasGrayPlane(const KImage* im) {
  return im && im->data[0] && im->width >= 0 && im->height >= 0 && im->stride[0] >= im->width;
}

// The stride must hold four bytes per label. The product is formed in 64 bits so that a huge width
// cannot overflow.
bool HasLabelPlane(const KImage* im) {
  return im && im->data[0] && im->width >= 0 && im->height >= 0 &&
         static_cast<int64_t>(im->stride[0]) >= 4 * static_cast<int64_t>(im->width);
}

// Checks the label image against the binary one and clears it; false when
// they do not fit.
bool StartLabels(const KImage* binary, KImage* labels) {
  if (!HasGrayPlane(binary) || !HasLabelPlane(labels) || !SameSize(*binary, *labels)) return false;
  for (int y = 0; y < binary->height; ++y)
    std::memset(LabelRow(*labels, y), 0, sizeof(int32_t) * static_cast<size_t>(binary->width));
  return true;
}

// Copies every plane of src into dst, an image of the same size and format
// from ryxImageCreate: its planes have no row padding, so each stride is the
// plane's row length. The chroma planes of the 4:2:0 codes have half the rows.
void CopyPlanes(KImage& dst, const KImage& src) {
  // Each row copy takes dst.stride bytes from src as well, so src rows must be at least that long.
  const uint32_t f = dst.format;
  const bool halfRows =
      f == RYX_I420 || f == RYX_P010 || f == RYX_P010_VU || f == RYX_NV12 || f == RYX_NV21 || f == RYX_YV12;
  for (int i = 0; i < 3; ++i) {
    if (!dst.data[i] || !src.data[i]) continue;
    const int rows = i > 0 && halfRows ? dst.height / 2 : dst.height;
    for (int y = 0; y < rows; ++y)
      std::memcpy(dst.data[i] + static_cast<ptrdiff_t>(y) * dst.stride[i],
                  src.data[i] + static_cast<ptrdiff_t>(y) * src.stride[i], static_cast<size_t>(dst.stride[i]));
  }
}

}  // namespace

// Builds dst as a new image that the caller must release. Its old contents are overwritten without
// being freed, and it must not be the same object as src, whose fields are read afterwards.
// Negative borders or a size beyond INT_MAX leave dst zeroed, with a null data[0] that callers can
// test.
void ryxCopyMakeBorder(const KImage& src, KImage& dst, int top, int bottom, int left, int right, int borderType,
                       const double* value) {
  std::memset(&dst, 0, sizeof dst);
  if (top < 0 || bottom < 0 || left < 0 || right < 0) return;
  const int64_t dw = static_cast<int64_t>(src.width) + left + right;
  const int64_t dh = static_cast<int64_t>(src.height) + top + bottom;
  if (dw > INT_MAX || dh > INT_MAX) return;
  dst = ryxImageCreate(static_cast<int>(dw), static_cast<int>(dh), src.format);
  if (!dst.data[0] || !src.data[0] || src.width < 1 || src.height < 1) return;
  if (top == 0 && bottom == 0 && left == 0 && right == 0) {
    CopyPlanes(dst, src);
    return;
  }
  // Beyond this point pixels are treated as one interleaved plane of 3 or 1 bytes; other formats
  // get only the borderless copy above.
  if (src.format != RYX_BGR && src.format != RYX_GRAY) return;
  const int bpp = src.format == RYX_BGR ? 3 : 1;
  const int w = src.width, h = src.height;
  const size_t rowBytes = static_cast<size_t>(w) * bpp;
  for (int y = 0; y < h; ++y)
    std::memcpy(Row(dst, top + y) + static_cast<size_t>(left) * bpp, Row(src, y), rowBytes);

  uint8_t fill[3] = {0, 0, 0};
  for (int i = 0; i < bpp; ++i) fill[i] = ValueByte(value, i);
  auto fillPixels = [&](uint8_t* p, int count) {
    for (int i = 0; i < count; ++i)
      for (int c = 0; c < bpp; ++c) p[i * bpp + c] = fill[c];
  };

  // Rows above and below, over the interior columns.
  for (int y = 0; y < static_cast<int>(dh); ++y) {
    if (y >= top && y < top + h) continue;
    uint8_t* d = Row(dst, y) + static_cast<size_t>(left) * bpp;
    if (borderType == 0) {
      fillPixels(d, w);
    } else if (borderType >= 1 && borderType <= 4) {
      std::memcpy(d, Row(src, BorderIndex(y - top, h, borderType)), rowBytes);
    }
  }
  // Columns left and right of every row, from the row's own interior.
  for (int y = 0; y < static_cast<int>(dh); ++y) {
    // This runs after the rows above and below are filled, so the corners come out right: they
    // copy from border rows whose interior is already complete. Sources stay within columns
    // 0..w-1, so no side pixel is built from another side pixel.
    uint8_t* inner = Row(dst, y) + static_cast<size_t>(left) * bpp;
    auto fillColumn = [&](int64_t x) {
      uint8_t* p = inner + x * bpp;
      if (borderType == 0) {
        fillPixels(p, 1);
      } else if (borderType >= 1 && borderType <= 4) {
        std::memcpy(p, inner + static_cast<ptrdiff_t>(BorderIndex(x, w, borderType)) * bpp, bpp);
      }
    };
    for (int j = 1; j <= left; ++j) fillColumn(-j);
    for (int j = 1; j <= right; ++j) fillColumn(static_cast<int64_t>(w) - 1 + j);
  }
}

// The size of dst, which the caller allocates, sets the size of the crop, and y comes before x in
// the arguments. A rectangle that does not fit inside src leaves dst untouched.
void ryxCropImage_Gray(const KImage& src, KImage& dst, int y, int x) {
  if (!src.data[0] || !dst.data[0] || y < 0 || x < 0 || dst.width < 0 || dst.height < 0) return;
  if (static_cast<int64_t>(y) + dst.height > src.height || static_cast<int64_t>(x) + dst.width > src.width) return;
  for (int i = 0; i < dst.height; ++i)
    std::memcpy(Row(dst, i), Row(src, y + i) + x, static_cast<size_t>(dst.width));
}

// Wide images are sampled on a grid with the same step in both directions: width 1920 gives step
// 3, so about one pixel in nine is counted. The bins therefore add up to the number of samples,
// not of pixels.
int calcHistogram(const uint8_t* src, int width, int height, int stride, int hist[256]) {
  if (!hist) return 0;
  std::fill(hist, hist + 256, 0);
  if (!src || height < 1 || width < 1) return 0;
  const int step = width <= 640 ? 1 : width / 640;
  int64_t sum = 0, samples = 0;
  for (int y = 0; y < height; y += step) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; x += step) {
      ++hist[row[x]];
      sum += row[x];
      ++samples;
    }
  }
  return static_cast<int>(sum / (samples + 1));
}

// Treats the image as one continuous run of bytes, so a window that starts near the end of a row
// continues into the next one. src and dst must not overlap, since later windows still read source
// bytes at positions already written.
int medianFilter(const uint8_t* src, uint8_t* dst, int width, int height, int winSize) {
  if (winSize != 3 && winSize != 5) {
    ryxLogEPuts("ERROR: winSize should be 3 or 5\n");
    return kRyxBadArgument;
  }
  if (!src || !dst) return kRyxBadArgument;
  if (width < 1 || height < 1) return kRyxOk;
  const int64_t n = static_cast<int64_t>(width) * height;
  const int r = (winSize - 1) / 2;
  // The leading bytes up to the first window centre and a tail of the run are
  // copied; in between every byte is its window's median.
  const int64_t begin = static_cast<int64_t>(r) * (width + 1);
  // Keeps the last window inside the buffer. For a 10x10 image and winSize 3, begin is 11 and end
  // is 86; the window centred on 85 ends at byte 96 of 100.
  const int64_t end = n - (winSize == 3 ? width + 4 : 2 * static_cast<int64_t>(width) + 6);
  if (height < winSize || end <= begin) {
    std::memcpy(dst, src, static_cast<size_t>(n));
    return kRyxOk;
  }
  std::memcpy(dst, src, static_cast<size_t>(begin));
  std::memcpy(dst + end, src + end, static_cast<size_t>(n - end));
  uint8_t v[25];
  for (int64_t i = begin; i < end; ++i) {
    // Top-left byte of the window: i - begin is r rows and r columns before the centre i.
    const uint8_t* k = src + (i - begin);
    int m = 0;
    for (int a = 0; a < winSize; ++a)
      for (int b = 0; b < winSize; ++b) v[m++] = k[static_cast<int64_t>(a) * width + b];
    dst[i] = MedianOf(v, m);
  }
  return kRyxOk;
}

// Writes a full-size Y plane, then interleaved V and U rows at half resolution. nv21 needs width *
// height bytes plus width * (height / 2).
void BGR2NV21(const uint8_t* bgr, uint8_t* nv21, int width, int height) {
  if (!bgr || !nv21 || width < 1 || height < 1) return;
  uint8_t* vu = nv21 + static_cast<size_t>(width) * height;
  // The weights add up to 16384, so white maps to exactly 255 and no clamp is needed; 8192 rounds
  // to nearest.
  auto luma = [](int b, int g, int r) { return (1868 * b + 9617 * g + 4899 * r + 8192) >> 14; };
  // (x * k + 128 * 16384 + 8192) >> 14, clamped to a byte.
  auto chroma = [](int diff, int k) { return ryxClampToU8((diff * k + 2105344) >> 14); };
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = bgr + static_cast<size_t>(y) * width * 3;
    uint8_t* yRow = nv21 + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) yRow[x] = static_cast<uint8_t>(luma(p[3 * x], p[3 * x + 1], p[3 * x + 2]));
  }
  for (int by = 0; by < height / 2; ++by) {
    const uint8_t* p = bgr + static_cast<size_t>(2 * by) * width * 3;
    uint8_t* out = vu + static_cast<size_t>(by) * width;
    for (int bx = 0; bx < width / 2; ++bx) {
      // Chroma comes from the top-left pixel of each 2x2 block, not from an average. Pure red
      // gives luma 76, V = 256 clamped to 255, and U = 85.
      const int b = p[6 * bx], g = p[6 * bx + 1], r = p[6 * bx + 2];
      const int yv = luma(b, g, r);
      out[2 * bx] = chroma(r - yv, 11682);
      out[2 * bx + 1] = chroma(b - yv, 9241);
    }
  }
}

// Type 0 gives the horizontal gradient, 1 the vertical, 2 their magnitude, and other types give 0.
// dst is cleared first, so the outermost pixels stay 0 and dst must not share pixels with src.
int getGradientImgBySobel(const KImage* src, KImage* dst, int type) {
  if (!HasGrayPlane(src) || !HasGrayPlane(dst) || !SameSize(*src, *dst)) return kRyxBadArgument;
  const int w = src->width, h = src->height;
  for (int y = 0; y < h; ++y) std::memset(Row(*dst, y), 0, static_cast<size_t>(w));
  if (h <= 2) return kRyxOk;
  for (int y = 1; y + 1 < h; ++y) {
    const uint8_t* p = Row(*src, y - 1);
    const uint8_t* c = Row(*src, y);
    const uint8_t* n = Row(*src, y + 1);
    uint8_t* o = Row(*dst, y);
    for (int x = 1; x + 1 < w; ++x) {
      const int gx = (p[x + 1] - p[x - 1]) + 2 * (c[x + 1] - c[x - 1]) + (n[x + 1] - n[x - 1]);
      const int gy = (n[x - 1] + 2 * n[x] + n[x + 1]) - (p[x - 1] + 2 * p[x] + p[x + 1]);
      int v = 0;
      if (type == 0) {
        v = std::min(std::abs(gx), 255);
      } else if (type == 1) {
        v = std::min(std::abs(gy), 255);
      } else if (type == 2) {
        // Each gradient is at most 1020 in size, so the sum of squares fits an int. Gradients 3
        // and 4 give 5; 200 and 200 give 282, stored as 255.
        const double mag = std::floor(std::sqrt(static_cast<double>(gx * gx + gy * gy)));
        v = mag >= 255.0 ? 255 : static_cast<int>(mag);
      }
      o[x] = static_cast<uint8_t>(v);
    }
  }
  return kRyxOk;
}

// Applies the kernel unflipped and without a divisor, so scaling is up to the caller's weights.
// Reading from the padded copy means that writing dst cannot disturb later windows.
int filter2D(const KImage& src, KImage& dst, const int* kernel, int ksize, int borderType) {
  if (ksize < 0 || (ksize > 0 && !kernel) || !HasGrayPlane(&src) || !HasGrayPlane(&dst) || !SameSize(src, dst))
    return kRyxBadArgument;
  const int b = ksize / 2;
  KImage padded;
  ryxCopyMakeBorder(src, padded, b, b, b, b, borderType, nullptr);
  if (!padded.data[0]) return kRyxNoMemory;
  const int taps = ksize * ksize;
  uint8_t* window = nullptr;
  if (taps > 0) {
    window = static_cast<uint8_t*>(ryxMalloc(taps));
    if (!window) {
      ryxImageFree(&padded);
      return kRyxNoMemory;
    }
  }
  for (int y = 0; y < src.height; ++y) {
    uint8_t* o = Row(dst, y);
    for (int x = 0; x < src.width; ++x) {
      // Padding by b shifts the image, so the window starting at (x, y) in padded is centred on
      // (x, y) in src. With ksize 4 it covers x - 2 to x + 1.
      for (int i = 0; i < ksize; ++i) std::memcpy(window + i * ksize, Row(padded, y + i) + x, ksize);
      // 32-bit sums, wrapping as the hardware does rather than overflowing.
      uint32_t sum = 0;
      for (int m = 0; m < taps; ++m) sum += static_cast<uint32_t>(kernel[m]) * window[m];
      const int32_t s = static_cast<int32_t>(sum);
      o[x] = ryxClampToU8(s);
    }
  }
  ryxFree(window);
  ryxImageFree(&padded);
  return kRyxOk;
}

// Flood fill over 8 neighbours, so pixels touching only at a corner share a label. Only the value
// 255 is foreground. Labels run from 1 in the order a row-by-row scan meets each component.
int findConnectedComponentByRG(const KImage* binary, KImage* labels, int& count) {
  count = 0;
  if (!StartLabels(binary, labels)) return kRyxBadArgument;
  const int w = binary->width, h = binary->height;
  static const int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  static const int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  try {
    std::vector<KPoint> stack;
    for (int y = 0; y < h; ++y) {
      const uint8_t* bin = Row(*binary, y);
      for (int x = 0; x < w; ++x) {
        if (bin[x] != 255 || LabelRow(*labels, y)[x] != 0) continue;
        const int32_t label = ++count;
        LabelRow(*labels, y)[x] = label;
        stack.push_back({x, y});
        while (!stack.empty()) {
          const KPoint p = stack.back();
          stack.pop_back();
          for (int k = 0; k < 8; ++k) {
            const int nx = p.x + kDx[k], ny = p.y + kDy[k];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            int32_t& l = LabelRow(*labels, ny)[nx];
            if (Row(*binary, ny)[nx] != 255 || l != 0) continue;
            // The label is set on pushing, not on popping, so no pixel enters the stack twice.
            l = label;
            stack.push_back({nx, ny});
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return kRyxNoMemory;
  }
  return kRyxOk;
}

// Two-pass labelling that joins only left and upper neighbours, so diagonal contact alone does not
// connect pixels. Scanning starts at row 1 and column 1, where both neighbours exist; row 0 and
// column 0 keep label 0.
int findConnectedComponentByTP(const KImage* binary, KImage* labels, int& count) {
  count = 0;
  if (!StartLabels(binary, labels)) return kRyxBadArgument;
  const int w = binary->width, h = binary->height;
  if (h <= 1) return kRyxOk;
  try {
    // Parent of each provisional label, 0 for a root; grows past its first
    // 1000 entries when an image has more labels.
    std::vector<int32_t> parent(1000, 0);
    auto root = [&](int32_t l) {
      while (parent[l] != 0) l = parent[l];
      return l;
    };
    for (int y = 1; y < h; ++y) {
      const uint8_t* bin = Row(*binary, y);
      const uint8_t* up = Row(*binary, y - 1);
      int32_t* lab = LabelRow(*labels, y);
      const int32_t* labUp = LabelRow(*labels, y - 1);
      for (int x = 1; x < w; ++x) {
        if (bin[x] != 255) continue;
        const uint8_t l = bin[x - 1], u = up[x];
        if (l == 255 && u == 255) {
          lab[x] = lab[x - 1];
          const int32_t a = root(lab[x - 1]), b = root(labUp[x]);
          // Records that two labels meet: with 2 on the left and 1 above, parent[2] becomes 1. The
          // a != b test matters, because a root that was its own parent would make root loop
          // forever.
          if (a != b) parent[a] = b;
        } else if (l == 255 && u == 0) {
          lab[x] = lab[x - 1];
        } else if (l == 0 && u == 255) {
          lab[x] = labUp[x];
        } else if (l == 0 && u == 0) {
          // Grows the table before the new label is used as an index: at count 999 it goes from
          // 1000 to 2000 entries.
          if (static_cast<size_t>(count) + 1 >= parent.size()) parent.resize(parent.size() * 2, 0);
          lab[x] = ++count;
        } else {
          // Reached when the left or upper neighbour is neither 0 nor 255; the pixel then stays
          // unlabelled.
          std::printf(" p_binary[x-1] = %c p_binary_up[x] = %c\n", l, u);
        }
      }
    }
    for (int y = 1; y < h; ++y) {
      // Resolving has to wait until the whole image is scanned, since a lower row can still join
      // two labels. Merged labels vanish and the others keep their numbers, so gaps can remain.
      int32_t* lab = LabelRow(*labels, y);
      for (int x = 1; x < w; ++x)
        if (lab[x] != 0) lab[x] = root(lab[x]);
    }
  } catch (const std::bad_alloc&) {
    return kRyxNoMemory;
  }
  return kRyxOk;
}
