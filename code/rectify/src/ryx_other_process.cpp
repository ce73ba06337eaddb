/*
 * Mirrors and turns 8-bit image planes and shrinks gray images by bilinear sampling or by area
 * means. rotation_img composes the flips and the transpose in place on two planes through one
 * scratch buffer. The area shrinkers go through AreaShrinkRows, except for the fixed-point body in
 * resize_inner. The two threaded entries fill one job record, split it by destination rows and
 * pass both halves to RunTwoJobs, which waits for them. The halves write disjoint rows and only
 * read the shared source, so they need no lock.
 */
#include "ryx_other_process.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ryx_jobpool.h"
#include "ryx_status.h"

// Mirrors left to right: each row is reversed on its own and the row order stays. Rows are packed,
// with the width as their stride.
void flip_imp(void*, uint8_t* plane, int width, int height) {
  if (plane == nullptr || width < 1 || height < 1) return;
  for (int i = 0; i < height; ++i) {
    uint8_t* row = plane + static_cast<size_t>(i) * width;
    std::reverse(row, row + width);
  }
}

// Flips top to bottom by swapping rows from the outside in. With an odd height the middle row
// stays put: of 5 rows, 0 swaps with 4 and 1 with 3.
void flip_impx(void*, uint8_t* plane, int width, int height) {
  if (plane == nullptr || width < 1 || height < 1) return;
  const size_t w = static_cast<size_t>(width);
  for (int i = 0, j = height - 1; i < j; ++i, --j) std::swap_ranges(plane + i * w, plane + i * w + w, plane + j * w);
}

// The result is height wide and width tall. For a 3 x 2 source, src[2] (row 0, column 2) lands in
// dst[2 * 2 + 0] = dst[4]. The buffers must not overlap, or pixels would be overwritten before
// they are read.
void tranpos_img(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  for (size_t i = 0; i < h; ++i)
    for (size_t j = 0; j < w; ++j) dst[j * h + i] = src[i * w + j];
}

// Reports the output size without touching pixels; orientations 2 and 3 exchange the sides and any
// other value keeps them.
int rotation_img_msg(int width, int height, int& outWidth, int& outHeight, int orientation) {
  const bool swapped = orientation == 2 || orientation == 3;
  outWidth = swapped ? height : width;
  outHeight = swapped ? width : height;
  return kRyxOk;
}

// Orientation 0 leaves the pixels alone, 1 mirrors each row, 2 is a quarter turn counterclockwise
// and 3 a plain transpose. Only 2 and 3 need scratch, which must hold width * height bytes.
int rotation_img(uint8_t* planeA, uint8_t* planeB, uint8_t* scratch, int width, int height, int& outWidth,
                 int& outHeight, int orientation) {
  if (planeA == nullptr || planeB == nullptr || width < 1 || height < 1) return kRyxBadArgument;
  const bool turns = orientation == 2 || orientation == 3;
  if (turns && scratch == nullptr) return kRyxBadArgument;
  // Other orientations count as success, but the planes, outWidth and outHeight all keep their
  // previous contents.
  if (orientation < 0 || orientation > 3) return kRyxOk;
  const size_t n = static_cast<size_t>(width) * height;
  if (orientation == 1) {
    flip_imp(nullptr, planeA, width, height);
    flip_imp(nullptr, planeB, width, height);
  } else if (turns) {
    for (uint8_t* plane : {planeA, planeB}) {
      tranpos_img(plane, scratch, width, height);
      std::memcpy(plane, scratch, n);
      // The transposed plane is height wide and width tall, hence the exchanged arguments.
      // Flipping its rows brings the source's top right pixel to the top left.
      if (orientation == 2) flip_impx(nullptr, plane, height, width);
    }
  }
  return rotation_img_msg(width, height, outWidth, outHeight, orientation);
}

namespace {

// Enlarging is refused, so the factors computed later are at least 1 and their whole parts can
// serve as block sizes and divisors.
bool ShrinkArgsOk(const void* src, int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight,
                  const void* dst) {
  return src != nullptr && dst != nullptr && srcWidth >= 1 && srcHeight >= 1 && dstWidth >= 1 && dstHeight >= 1 &&
         srcStride >= srcWidth && dstWidth <= srcWidth && dstHeight <= srcHeight;
}

// Floats from 1 upwards are at least 2^-23 apart, so for the shrink factors this amounts to an
// exact test.
bool IsWhole(float f) { return std::fabs(f - std::floor(f)) <= 0x1p-52f; }

// Area means of destination rows [first, end), the shared body of
// resizeBilinearGray_OPTS, resizeBilinearGray_OPT and the row jobs.
template <class T>
void AreaShrinkRows(const T* src, int srcWidth, int srcHeight, int stride, int dstWidth, int dstHeight, T* dst,
                    int first, int end) {
  // The factors come from the full image sizes, not from the row range, so splitting the rows
  // between jobs does not change any pixel.
  const float fx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
  const float fy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
  const int wx = static_cast<int>(fx), wy = static_cast<int>(fy);
  const size_t s = static_cast<size_t>(stride);
  first = std::max(first, 0);
  end = std::min(end, dstHeight);
  // A float quotient can round to a whole number although the division leaves a remainder; the two
  // products make sure that the whole blocks still fit into the source.
  if (IsWhole(fx) && IsWhole(fy) && static_cast<long>(wx) * dstWidth <= srcWidth &&
      static_cast<long>(wy) * dstHeight <= srcHeight) {
    const uint64_t area = static_cast<uint64_t>(wx) * static_cast<uint64_t>(wy);
    for (int i = first; i < end; ++i)
      for (int j = 0; j < dstWidth; ++j) {
        uint64_t sum = 0;
        for (int r = i * wy; r < i * wy + wy; ++r)
          for (int c = j * wx; c < j * wx + wx; ++c) sum += src[r * s + c];
        dst[static_cast<size_t>(i) * dstWidth + j] = static_cast<T>(std::min<uint64_t>(sum / area, 255));
      }
    return;
  }
  const float rx = fx - static_cast<float>(wx), ry = fy - static_cast<float>(wy);
  // This is the divisor itself, not a reciprocal: the weights of a block add up to (wx + rx) * (wy
  // + ry). For factors of 2.5 that is 4 + 2 * 0.5 + 2 * 0.5 + 0.25 = 6.25.
  const float inv = fx * fy;
  // With fractional factors the last destination row and column are not written and keep what dst
  // held.
  end = std::min(end, dstHeight - 1);
  for (int i = first; i < end; ++i) {
    const int y0 = static_cast<int>(static_cast<float>(i) * fy);
    const int yn = std::min(y0 + wy, srcHeight - 1);
    for (int j = 0; j < dstWidth - 1; ++j) {
      // Blocks start on a whole pixel. Shrinking 10 columns to 4 gives fx = 2.5, so j = 1 starts
      // at column 2, takes columns 2 and 3 in full and column 4 at weight 0.5.
      const int x0 = static_cast<int>(static_cast<float>(j) * fx);
      const int xn = std::min(x0 + wx, srcWidth - 1);
      uint64_t whole = 0, col = 0, row = 0;
      for (int r = y0; r < y0 + wy; ++r) {
        for (int c = x0; c < x0 + wx; ++c) whole += src[r * s + c];
        col += src[r * s + xn];
      }
      for (int c = x0; c < x0 + wx; ++c) row += src[yn * s + c];
      const float corner = static_cast<float>(src[yn * s + xn]);
      const float v =
          (static_cast<float>(whole) + rx * static_cast<float>(col) + ry * static_cast<float>(row) + rx * ry * corner) /
          inv;
      dst[static_cast<size_t>(i) * dstWidth + j] = static_cast<T>(std::min(v, 255.0f));
    }
  }
}

// Two jobs on a two-thread job pool; without a pool (or when a push is
// refused) the jobs run here, with the same result.
int RunTwoJobs(void* (*fn)(void*), StruResizeGrayJob jobs[2]) {
  StruJobPool* pool = ryxJobPoolCreate(nullptr, 2, 0, nullptr, nullptr, 0);
  if (pool == nullptr) {
    fn(&jobs[0]);
    fn(&jobs[1]);
    return kRyxOk;
  }
  int ids[2];
  for (int k = 0; k < 2; ++k) {
    ids[k] = ryxJobPoolPush(pool, fn, &jobs[k]);
    if (ids[k] < 0) fn(&jobs[k]);
  }
  // The job records live in the caller's frame, so accepted jobs must finish before this function
  // returns.
  for (int k = 0; k < 2; ++k)
    if (ids[k] >= 0) ryxJobPoolWait(pool, ids[k]);
  return ryxJobPoolDestroy(pool);
}

// The sizes and the factors of a shrink job; the block weights are left to
// the caller.
void ShrinkJob(StruResizeGrayJob& job, const uint8_t* src, int srcWidth, int srcHeight, int srcStride, int dstWidth,
               int dstHeight, uint8_t* dst) {
  job.pSrc = src;
  job.iSrcWidth = srcWidth;
  job.iSrcHeight = srcHeight;
  job.iStride = srcStride;
  job.iDstWidth = dstWidth;
  job.iDstHeight = dstHeight;
  job.pDst = dst;
  job.fFactorX = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
  job.fFactorY = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
  job.iWholeX = static_cast<int32_t>(job.fFactorX);
  job.iWholeY = static_cast<int32_t>(job.fFactorY);
}

void SplitRows(StruResizeGrayJob jobs[2], int dstHeight) {
  jobs[1] = jobs[0];
  jobs[0].iFirstRow = 0;
  jobs[0].iEndRow = dstHeight / 2;
  jobs[1].iFirstRow = dstHeight / 2;
  jobs[1].iEndRow = dstHeight;
}

}  // namespace

int resizeBilinearGray(const uint32_t* src, int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight,
                       uint32_t* dst) {
  if (!ShrinkArgsOk(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dst)) return kRyxBadArgument;
  // Dividing the last index by the destination size keeps samples short of the far edge: 10
  // columns to 4 gives a step of 2.25 and positions 0, 2.25, 4.5 and 6.75.
  const float sy = static_cast<float>(srcHeight - 1) / static_cast<float>(dstHeight);
  const float sx = static_cast<float>(srcWidth - 1) / static_cast<float>(dstWidth);
  const size_t s = static_cast<size_t>(srcStride);
  for (int i = 0; i < dstHeight; ++i) {
    const float ry = sy * static_cast<float>(i);
    const int y0 = std::min(static_cast<int>(ry), srcHeight - 1), y1 = std::min(y0 + 1, srcHeight - 1);
    const float fy = ry - static_cast<float>(y0);
    for (int j = 0; j < dstWidth; ++j) {
      const float rx = sx * static_cast<float>(j);
      const int x0 = std::min(static_cast<int>(rx), srcWidth - 1), x1 = std::min(x0 + 1, srcWidth - 1);
      const float fx = rx - static_cast<float>(x0);
      // Only the low byte of each 32-bit source element counts as the gray value.
      const float a = static_cast<float>(src[y0 * s + x0] & 0xFFu), b = static_cast<float>(src[y0 * s + x1] & 0xFFu);
      const float c = static_cast<float>(src[y1 * s + x0] & 0xFFu), d = static_cast<float>(src[y1 * s + x1] & 0xFFu);
      const float v = (1.0f - fy) * ((1.0f - fx) * a + fx * b) + fy * ((1.0f - fx) * c + fx * d);
      dst[static_cast<size_t>(i) * dstWidth + j] = static_cast<uint32_t>(v);
    }
  }
  return kRyxOk;
}

int resizeBilinearGray_OPTS(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight,
                            uint8_t* dst) {
  if (!ShrinkArgsOk(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dst)) return kRyxBadArgument;
  AreaShrinkRows(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dst, 0, dstHeight);
  return kRyxOk;
}

int resizeBilinearGray_OPT(const uint32_t* src, int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight,
                           uint32_t* dst) {
  if (!ShrinkArgsOk(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dst)) return kRyxBadArgument;
  AreaShrinkRows(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dst, 0, dstHeight);
  return kRyxOk;
}

// A rejected record returns null just as a finished one does, so the caller cannot tell them
// apart. The negated comparisons also reject NaN.
void* resize_inner(void* arg) {
  const StruResizeGrayJob* job = static_cast<const StruResizeGrayJob*>(arg);
  // The record comes from outside: factors and weights must keep every
  // conversion below defined.
  if (job == nullptr || job->pSrc == nullptr || job->pDst == nullptr || job->iDstWidth < 1 || job->iDstHeight < 1 ||
      job->iSrcWidth < 1 || job->iSrcHeight < 1 || job->iStride < job->iSrcWidth || !(job->fArea >= 1.0f) ||
      !(job->fFrac >= 0.0f && job->fFrac < 1.0f) || !(job->fFactorX >= 1.0f && job->fFactorX <= job->iSrcWidth) ||
      !(job->fFactorY >= 1.0f && job->fFactorY <= job->iSrcHeight))
    return nullptr;
  const uint8_t* src = job->pSrc;
  const size_t s = static_cast<size_t>(job->iStride);
  const int sw = job->iSrcWidth, sh = job->iSrcHeight, dw = job->iDstWidth, dh = job->iDstHeight;
  const int wx = std::max(job->iWholeX, 1), wy = std::max(job->iWholeY, 1);
  // Weights in 1/4096: whole pixels 4096, next row and column q, corner q^2.
  const int64_t edge = static_cast<int64_t>(job->fFrac * 4096.0f);
  const int64_t corner = static_cast<int64_t>(job->fFrac * job->fFrac * 4096.0f);
  // The 24-bit shift below undoes two 12-bit scales, the weights and this reciprocal. For area
  // 10.0899 and fraction 0.1764, edge is 722, corner 127 and norm 405. A 3 x 3 block then weighs 9
  // * 4096 + 6 * 722 + 127 = 41323, and a flat 200 comes out as 199 because every step truncates.
  const int64_t norm = static_cast<int64_t>(4096.0f / job->fArea);
  const int first = std::max(job->iFirstRow, 0), end = std::min(job->iEndRow, dh);
  for (int i = first; i < end; ++i) {
    // Capping before the conversion holds the start within the source even if the record's factor
    // does not match its sizes.
    const int y0 = static_cast<int>(std::min(static_cast<float>(i) * job->fFactorY, static_cast<float>(sh - 1)));
    for (int j = 0; j < dw; ++j) {
      const int x0 = static_cast<int>(std::min(static_cast<float>(j) * job->fFactorX, static_cast<float>(sw - 1)));
      int v;
      if (i < dh - 1 && j < dw - 1) {
        const int xe = std::min(x0 + wx, sw - 1), ye = std::min(y0 + wy, sh - 1);
        int64_t whole = 0, sides = 0;
        for (int r = y0; r < std::min(y0 + wy, sh); ++r) {
          for (int c = x0; c < std::min(x0 + wx, sw); ++c) whole += src[r * s + c];
          sides += src[r * s + xe];
        }
        for (int c = x0; c < std::min(x0 + wx, sw); ++c) sides += src[ye * s + c];
        const int64_t sum12 = whole * 4096 + sides * edge + src[ye * s + xe] * corner;
        v = static_cast<int>(std::min<int64_t>((sum12 * norm) >> 24, 255));
      } else {
        // Last row or column: plain mean of what is left of the source.
        const int x1 = j == dw - 1 ? sw : std::min(x0 + wx, sw);
        const int y1 = i == dh - 1 ? sh : std::min(y0 + wy, sh);
        int64_t sum = 0;
        for (int r = y0; r < y1; ++r)
          for (int c = x0; c < x1; ++c) sum += src[r * s + c];
        // The divisor is at least 1, because starts are capped at the last pixel and blocks span
        // at least one. Shrinking 10 columns to 3 starts the last block at column 6, so it
        // averages columns 6..9.
        v = static_cast<int>(sum / (static_cast<int64_t>(y1 - y0) * (x1 - x0)));
      }
      job->pDst[static_cast<size_t>(i) * dw + j] = static_cast<uint8_t>(v);
    }
  }
  return nullptr;
}

// Reads only the buffers, sizes and row range; AreaShrinkRows derives the factors again, so both
// halves together equal one resizeBilinearGray_OPTS call.
void* resize_inner_thread(void* arg) {
  const StruResizeGrayJob* job = static_cast<const StruResizeGrayJob*>(arg);
  if (job == nullptr || !ShrinkArgsOk(job->pSrc, job->iSrcWidth, job->iSrcHeight, job->iStride, job->iDstWidth,
                                      job->iDstHeight, job->pDst))
    return nullptr;
  AreaShrinkRows(job->pSrc, job->iSrcWidth, job->iSrcHeight, job->iStride, job->iDstWidth, job->iDstHeight, job->pDst,
                 job->iFirstRow, job->iEndRow);
  return nullptr;
}

// Accepts only the two tabled source widths. The constants suit a destination of 816 x 612, where
// both axes shrink by the same factor: 4032 / 816 and 3024 / 612 are both about 4.9412.
int resizeBilinearGray_OPT_ARM(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                               int dstHeight, uint8_t* dst) {
  // Tabled for a reduction to 816 columns: rows of the source, block area
  // and fractional part of the factor.
  int rows;
  float area, frac;
  if (srcWidth == 4032) {
    rows = 3024, area = 24.4152f, frac = 0.9411f;
  } else if (srcWidth == 2592) {
    rows = 1944, area = 10.0899f, frac = 0.1764f;
  } else {
    return kRyxBadArgument;
  }
  // A taller source is accepted, but rows beyond the tabled count are ignored.
  if (srcHeight < rows || !ShrinkArgsOk(src, srcWidth, rows, srcStride, dstWidth, dstHeight, dst))
    return kRyxBadArgument;
  StruResizeGrayJob jobs[2];
  ShrinkJob(jobs[0], src, srcWidth, rows, srcStride, dstWidth, dstHeight, dst);
  jobs[0].fArea = area;
  jobs[0].fFrac = frac;
  SplitRows(jobs, dstHeight);
  return RunTwoJobs(resize_inner, jobs);
}

int resizeBilinearGray_OPTS_THREAD(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                                   int dstHeight, uint8_t* dst) {
  if (!ShrinkArgsOk(src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dst)) return kRyxBadArgument;
  StruResizeGrayJob jobs[2];
  ShrinkJob(jobs[0], src, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dst);
  jobs[0].fArea = jobs[0].fFactorX * jobs[0].fFactorY;
  jobs[0].fFrac = jobs[0].fFactorX - static_cast<float>(jobs[0].iWholeX);
  SplitRows(jobs, dstHeight);
  return RunTwoJobs(resize_inner_thread, jobs);
}
