// Argument checks shared by the image operations' entries: each failure logs
// "<path> <line> ret=3" so a caller can tell which check refused the call.
#pragma once

#include "ryx_image.h"
#include "ryx_kimage.h"
#include "ryx_log.h"
#include "ryx_status.h"

// 0 when both images pass the validity test; else 3, logged with srcLine
// (source) or dstLine (destination).
inline int ryxCheckImagePair(const KImage* src, const KImage* dst, const char* path, RyxLogLine srcLine,
                             RyxLogLine dstLine) {
  if (!ryxImageIsValid(src)) return ryxLogRet(path, srcLine, kRyxBadArgument);
  if (!ryxImageIsValid(dst)) return ryxLogRet(path, dstLine, kRyxBadArgument);
  return kRyxOk;
}

// 0 when [first, end) is a non-empty band of dst's rows below the largest
// image height; else 3, logged with `line`.
inline int ryxCheckRowBand(const KImage* dst, int first, int end, const char* path, RyxLogLine line) {
  if (first < 0 || end < 0 || end > dst->height || first >= end || end > 32760)
    return ryxLogRet(path, line, kRyxBadArgument);
  return kRyxOk;
}
