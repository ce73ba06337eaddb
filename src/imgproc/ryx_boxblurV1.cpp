/*
 * Checks a blur request on 16-bit images, then allocates the accumulator, runs the kernel for the
 * sample type and frees the accumulator again. Gray input leaves early through ryxBoxBlurRows and
 * needs no accumulator here. Every refusal comes before the kernel call, so a refused 16-bit
 * request leaves dst unwritten.
 */
#include "ryx_boxblurV1.h"

#include <cstdint>

#include "ryx_boxblur.h"
#include "ryx_image.h"
#include "ryx_image_check.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_status.h"

namespace {

constexpr const char* kSrcPath = "src/imgproc/ryx_boxblurV1";
constexpr RyxLogLine kLineCheckSrc = 96;
constexpr RyxLogLine kLineCheckDst = 97;
constexpr RyxLogLine kLineCheckRows = 101;
constexpr RyxLogLine kLineAccPtr = 131;
constexpr RyxLogLine kLineAccRet = 132;

bool SameSize(const KImage* a, const KImage* b) { return a->width == b->width && a->height == b->height; }

// The largest window sum, (2r+1)^2 * maxSample, must stay below 2^31.
bool WindowSumFits(int64_t side, int64_t maxSample) { return side * side * maxSample < (int64_t{1} << 31); }

}  // namespace

int ryxBoxBlurV1Rows(const KImage* src, KImage* dst, int r, int rowStart, int rowEnd) {
  if (!src || !dst || r < 1 || src->data[0] == dst->data[0]) return kRyxBadArgument;
  if (ryxCheckImagePair(src, dst, kSrcPath, kLineCheckSrc, kLineCheckDst) ||
      ryxCheckRowBand(dst, rowStart, rowEnd, kSrcPath, kLineCheckRows))
    return kRyxBadArgument;
  // Computed in 64 bits, since 2r + 1 would overflow an int for a huge r.
  const int64_t side = 2 * static_cast<int64_t>(r) + 1;
  // The band must hold more rows than the window is high: r = 5 gives side 11, so 11 rows are
  // refused and 12 pass. Gray images go through this test too.
  if (src->width < 32 || rowEnd - rowStart <= side || src->width < side || src->height < 24) return kRyxUnsupported;
  switch (src->format) {
    case RYX_U16:
      if (dst->format != RYX_U16 || !SameSize(src, dst)) return kRyxBadArgument;
      // 181 * 181 * 65535 = 2146992135 still fits, so r = 90 passes; r = 91 (side 183) is refused.
      if (!WindowSumFits(side, 65535)) return kRyxUnsupported;
      break;
    case RYX_S16:
      if (dst->format != RYX_S16 || !SameSize(src, dst)) return kRyxBadArgument;
      if (!WindowSumFits(side, 32767)) return kRyxUnsupported;
      break;
    case RYX_GRAY:
      if (dst->format != RYX_GRAY || !SameSize(src, dst)) return kRyxBadArgument;
      return ryxBoxBlurRows(src, dst, r, rowStart, rowEnd);
    default: return kRyxBadArgument;
  }
  const int32_t accBytes = static_cast<int32_t>(sizeof(uint32_t)) * ryxBoxBlurAccLen(src->width, r);
  auto* acc = static_cast<uint32_t*>(ryxMalloc(accBytes));
  if (!acc) {
    ryxLogPtr(kSrcPath, kLineAccPtr, acc);
    return ryxLogRet(kSrcPath, kLineAccRet, kRyxNoMemory);
  }
  // Gray has returned by now, so the else branch can only be RYX_S16.
  if (src->format == RYX_U16) {
    ryxBoxBlurKernel_u16(acc, reinterpret_cast<const uint16_t*>(src->data[0]), src->width, src->height,
                         src->stride[0], reinterpret_cast<uint16_t*>(dst->data[0]), dst->stride[0], rowStart, rowEnd,
                         r);
  } else {
    ryxBoxBlurKernel_s16(acc, reinterpret_cast<const int16_t*>(src->data[0]), src->width, src->height,
                         src->stride[0], reinterpret_cast<int16_t*>(dst->data[0]), dst->stride[0], rowStart, rowEnd,
                         r);
  }
  ryxFree(acc);
  return kRyxOk;
}
