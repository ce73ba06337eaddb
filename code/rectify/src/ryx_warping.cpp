#include "ryx_warping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ryx_jobpool.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_threadpool.h"

namespace {


bool SizesOk(int srcW, int srcH, int dstW, int dstH) { return srcW > 0 && srcH > 0 && dstW > 0 && dstH > 0; }

// Rows and columns of strip k (0 top, 1 right, 2 bottom, 3 left) and of band
// k of the rectangle; right and bottom excluded.
struct Span {
  int firstRow, endRow, firstCol, endCol;
};

Span Strip(const StruTiltRect& r, int W, int H, int k) {
  switch (k) {
    case 0:
      return {0, r.top, 0, W};
    case 1:
      return {r.top, r.bottom, r.right, W};
    case 2:
      return {r.bottom, H, 0, W};
    default:
      return {r.top, r.bottom, 0, r.left};
  }
}

Span Band(const StruTiltRect& r, int k) {
  const int f = ((r.bottom - r.top) / 4) & ~1;
  const int first = r.top + k * f;
  return {first, k < 3 ? first + f : r.bottom, r.left, r.right};
}

// The arguments of one pool warp, which its tasks read by reference.
struct TiltWarpArgs {
  const uint8_t* src;
  int srcW, srcH;
  const double* M;
  int dstW, dstH;
  uint8_t* dst;
  int borderMode, interp;
};

// Task k of the strip batch warps strip k; tasks 4 and above do nothing.
struct warpTiltBorderTask {
  const TiltWarpArgs& a;
  const StruTiltRect& rect;
  int operator()(int k) const {
    if (k >= 4) return 0;
    const Span s = Strip(rect, a.dstW, a.dstH, k);
    warping_process_border(a.dstW, s.firstRow, s.endRow, s.firstCol, s.endCol, a.borderMode, a.interp, a.srcW, a.srcH,
                           a.dstW, a.dstH, a.src, a.dst, a.M);
    return 0;
  }
};

// Task k of the band batch warps band k, reading no further than the smaller
// of the two sizes.
struct warpTiltBandTask {
  const TiltWarpArgs& a;
  const StruTiltRect& rect;
  int operator()(int k) const {
    if (k >= 4) return 0;
    const Span s = Band(rect, k);
    task_warpping_tilt(a.M, s.firstCol, s.firstRow, s.endCol, s.endRow, a.dstW, a.srcW, std::min(a.dstW, a.srcW),
                       std::min(a.dstH, a.srcH), a.interp, a.dst, a.src);
    return 0;
  }
};

// Runs task(0..3) as one batch on the pool; a worker takes more than one
// piece when the pool has fewer than four. Without a usable pool, or when the
// batch could not be run whole, the pieces run here (they only write what
// they would have written).
template <class Task>
void RunBatch(ryxCvVer_3_0_2301_KuzoThreadPool* pool, const Task& task) {
  if (pool != nullptr && pool->isValid() && pool->getThreadNum() > 0) {
    const int n = pool->getThreadNum();
    const int status = pool->runBatch([&task, n](int t) {
      for (int k = t; k < std::max(n, 4); k += n) task(k);
      return 0;
    });
    if (status == 0) return;
  }
  for (int k = 0; k < 4; ++k) task(k);
}

}  // namespace

StruTiltRect ryxTiltInnerRect(const double* M, int W, int H) {
  const int tries = std::max(W / 5, 0) + 1;
  auto inside = [&](int px, int py) {
    double sx, sy;
    inv_mul_in(M, px, py, &sx, &sy, W, H);
    return sx > 0.5 && sx < W && sy > 0.5 && sy < H;
  };
  auto walk = [&](int cx, int cy, int dx, int dy) {
    int k = 0;
    while (k < tries && !inside(cx + dx * k, cy + dy * k)) ++k;
    return k;
  };
  const int kTL = walk(0, 0, 1, 1), kTR = walk(W, 0, -1, 1), kBR = walk(W, H, -1, -1), kBL = walk(0, H, 1, -1);
  StruTiltRect r;
  r.top = std::clamp(std::max(kTL, kTR), 0, H);
  r.bottom = std::clamp(std::min(H - kBL, H - kBR), r.top, H);
  r.left = std::clamp(std::max(kTL, kBL), 0, W);
  r.right = std::clamp(std::min(W - kTR, W - kBR), r.left, W);
  return r;
}

int warping_process_tilt(const uint8_t* src, int srcW, int srcH, const double* M, int dstW, int dstH, uint8_t* dst,
                         int borderMode, int interp, ryxCvVer_3_0_2301_KuzoThreadPool* pool) {
  if (!SizesOk(srcW, srcH, dstW, dstH) || src == nullptr || M == nullptr || dst == nullptr) return 3;
  std::memset(dst, 0, static_cast<size_t>(dstW) * static_cast<size_t>(dstH));
  const StruTiltRect rect = ryxTiltInnerRect(M, dstW, dstH);
  const TiltWarpArgs args{src, srcW, srcH, M, dstW, dstH, dst, borderMode, interp};
  RunBatch(pool, warpTiltBorderTask{args, rect});
  RunBatch(pool, warpTiltBandTask{args, rect});
  return 0;
}

int warping_process(const uint8_t* src, int srcW, int srcH, const double* M, int dstW, int dstH, uint8_t* dst) {
  if (!SizesOk(srcW, srcH, dstW, dstH) || src == nullptr || M == nullptr || dst == nullptr) return 3;
  const size_t n = static_cast<size_t>(dstW) * static_cast<size_t>(dstH);
  uint8_t* scratch = n <= INT32_MAX ? static_cast<uint8_t*>(ryxMalloc(static_cast<int32_t>(n))) : nullptr;
  if (scratch == nullptr) return 5;
  std::memset(scratch, 0, n);
  const StruTiltRect rect = ryxTiltInnerRect(M, dstW, dstH);
  for (int k = 0; k < 4; ++k) {
    const Span s = Strip(rect, dstW, dstH, k);
    ryxWarpStripRows(StruWarpStripJob{src, scratch, M, dstW, s.firstRow, s.endRow, s.firstCol, s.endCol, RYX_FOLD_ALL,
                                      0, srcW, srcH, dstW, dstH});
  }
  StruWarpBand bands[4];
  for (int k = 0; k < 4; ++k) {
    const Span s = Band(rect, k);
    bands[k] =
        StruWarpBand{dstW, M,   s.firstCol, s.firstRow, s.endCol, s.endRow, std::min(dstW, srcW), std::min(dstH, srcH),
                     srcW, src, scratch};
  }
  StruJobPool* jobs = ryxJobPoolCreatePinned(nullptr, 4);
  int ids[4] = {-1, -1, -1, -1};
  for (int k = 0; k < 4; ++k) {
    if (jobs != nullptr) ids[k] = ryxJobPoolPush(jobs, task_warpping, &bands[k]);
    if (ids[k] < 0) task_warpping(&bands[k]);
  }
  if (jobs != nullptr) {
    for (int k = 0; k < 4; ++k)
      if (ids[k] >= 0) ryxJobPoolWait(jobs, ids[k]);
    ryxJobPoolDestroy(jobs);
  }
  std::memcpy(dst, scratch, n);
  ryxFree(scratch);
  return 0;
}

int ryxwarp_thread(void* arg) {
  const StruWarpThreadArg* a = static_cast<const StruWarpThreadArg*>(arg);
  if (a == nullptr) return 3;
  return ryxWarpPerspectivePart(a->pSrc, a->size, a->pMatrix, a->pDst, a->iParts, a->iIndex, 0);
}
