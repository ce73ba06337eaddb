/*
 * Copies a band of rows between two images of equal size and format. The format descriptor gives
 * the plane count and the bytes per row that the copy loop runs on. NV21 is described as a single
 * one-byte plane, and its half-height chroma plane gets a loop of its own. All checks come before
 * the first byte moves, so a refused call leaves dst unchanged.
 */
#include "ryx_copy.h"

#include <cstddef>
#include <cstring>

#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_status.h"

namespace {

constexpr const char* kSrcPath = "src/imgproc/ryx_copy";
constexpr RyxLogLine kLineNoDescriptor = 128;

// Of these four only RYX_NV21 has a descriptor; the others end in kRyxUnsupported.
bool Is420(uint32_t f) { return f == RYX_I420 || f == RYX_NV12 || f == RYX_NV21 || f == RYX_YV12; }

// memmove, because the two rows may overlap.
void CopyRow(uint8_t* d, const uint8_t* s, size_t n) {
  if (d != s) std::memmove(d, s, n);
}

}  // namespace

int ryxImageGetFormatInfo(const KImage* image, int* planes, int* channels, int* bytesPerChannel) {
  int p = 1, c = 1, b = 1, ret = 0;
  if (!image) {
    ret = kRyxBadArgument;
  } else {
    // clang-format off
    switch (image->format) {
      case RYX_BGR: case RYX_RGB: case RYX_U8C3: c = 3; break;
      case RYX_GRAY: case RYX_NV21: break;
      case RYX_BGR_PLANAR: case RYX_U8P3_B: p = 3; break;
      case RYX_S32: case RYX_U32: case RYX_C1_4B: b = 4; break;
      case RYX_S16: case RYX_U16: b = 2; break;
      case RYX_C1_8B: b = 8; break;
      case RYX_UV: c = 2; break;
      case RYX_U16C4: case RYX_S16C4: c = 4; b = 2; break;
      default: ret = kRyxUnsupported; break;
    }
    // clang-format on
  }
  // A caller that ignores the status still gets defined values. Null output pointers are skipped.
  if (ret != 0) p = c = b = 1;
  if (planes) *planes = p;
  if (channels) *channels = c;
  if (bytesPerChannel) *bytesPerChannel = b;
  return ret;
}

int ryxImageCopyRows(KImage* dst, const KImage* src, int first, int end) {
  if (!dst || !src || !dst->data[0] || !src->data[0]) return kRyxBadArgument;
  if (first < 0 || end > src->height) return kRyxBadArgument;
  if (Is420(dst->format) || Is420(src->format)) {
    // Both ends round up, so neighbouring bands still meet: [0, 3) and [3, 8) become [0, 4) and
    // [4, 8), with no row lost or copied twice.
    first += first & 1;
    end += end & 1;
  }
  if (dst->width != src->width || dst->height != src->height || src->width <= 0 || src->height <= 0 ||
      dst->format != src->format)
    return kRyxBadArgument;
  int planes = 1, channels = 1, bpc = 1;
  const int ret = ryxImageGetFormatInfo(src, &planes, &channels, &bpc);
  if (ret != 0) return ryxLogRet(kSrcPath, kLineNoDescriptor, ret);
  // Every plane the format needs must be there before anything is copied.
  for (int i = 1; i < planes; ++i)
    if (!dst->data[i] || !src->data[i]) return kRyxBadArgument;
  const bool chroma = src->format == RYX_NV21;
  if (chroma && (!dst->data[1] || !src->data[1])) return kRyxBadArgument;

  // Rounding can pass an odd height: with 7 rows, end 7 became 8 and returns to 7 here.
  if (end > src->height) end = src->height;
  const size_t rowBytes = static_cast<size_t>(src->width) * channels * bpc;
  for (int i = 0; i < planes; ++i) {
    if (dst->data[i] == src->data[i] && dst->stride[i] == src->stride[i]) continue;  // onto itself
    for (int r = first; r < end; ++r)
      CopyRow(dst->data[i] + static_cast<ptrdiff_t>(r) * dst->stride[i],
              src->data[i] + static_cast<ptrdiff_t>(r) * src->stride[i], rowBytes);
  }
  if (chroma && !(dst->data[1] == src->data[1] && dst->stride[1] == src->stride[1])) {
    // One chroma row serves two luma rows: luma rows [4, 8) take chroma rows 2 and 3.
    for (int r = first / 2; r < end / 2; ++r)
      CopyRow(dst->data[1] + static_cast<ptrdiff_t>(r) * dst->stride[1],
              src->data[1] + static_cast<ptrdiff_t>(r) * src->stride[1], static_cast<size_t>(src->width));
  }
  return kRyxOk;
}

int ryxImageCopy(KImage* dst, const KImage* src) {
  // Needed here because dst->height is read below; src is checked by the callee.
  if (!dst) return kRyxBadArgument;
  return ryxImageCopyRows(dst, src, 0, dst->height);
}
