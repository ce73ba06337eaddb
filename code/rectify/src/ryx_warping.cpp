/*
 * Cuts each projective warp of an 8-bit plane into four strips around an inner rectangle and four
 * bands of that rectangle, and hands the pieces to the row kernels. The pair functions invert
 * their matrices first and the left-inverse ones use theirs as given. One path writes straight
 * into the zeroed destination in two consecutive pool batches; the other fills a zeroed scratch
 * plane, strips on the calling thread and bands as jobs, and copies it out last. The zero fill
 * must precede every piece, because the kernels skip pixels without a valid source position. No
 * two pieces share a destination pixel, so workers need no lock.
 */
#include "ryx_warping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ryx_jobpool.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_status.h"
#include "ryx_threadpool.h"

using ryxRectifBase::Homography;

namespace {

const char kSrcPath[] = "code/rectify/src/ryx_warping";

// Log lines of the working homographies that cannot be had.
constexpr RyxLogLine kLinePairL = 2175;
constexpr RyxLogLine kLinePairR = 2176;
constexpr RyxLogLine kLineTiltWarp = 1747;
constexpr RyxLogLine kLineLeftInv = 2240;
constexpr RyxLogLine kLineLeftInvTilt = 2278;

// The size test matters because IsIdentity and the copy in warping_process_tilt index nine
// elements without checking.
bool HasMatrix(const Homography& h) { return h.status == 0 && h.data != nullptr && h.size() == 9; }

bool IsIdentity(const Homography& h) {
  const double tol = 0x1p-52;
  // Elements 0, 4 and 8 are the diagonal, hence k % 4. The negated comparison makes a NaN element
  // count as "not identity", so such a matrix never takes the copy shortcut.
  for (int k = 0; k < 9; ++k)
    if (!(std::fabs(h.data[k] - (k % 4 == 0 ? 1.0 : 0.0)) < tol)) return false;
  return true;
}

bool PairArgsOk(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, int w, int h) {
  return a != nullptr && b != nullptr && c != nullptr && d != nullptr && w > 0 && h > 0;
}

// The destination-to-source maps of both planes; a working homography that
// cannot be had logs its line and gives 5 (when `checked`).
int PairInverses(const Homography& HL, const Homography& HR, Homography& IL, Homography& IR, bool checked) {
  // Both outputs are tested while freshly constructed, so one without storage is reported before
  // anything is inverted. The test after the inversion catches a matrix that yielded no usable
  // inverse.
  if (checked && !HasMatrix(IL)) return ryxLogVal(kSrcPath, kLinePairL);
  if (checked && !HasMatrix(IR)) return ryxLogVal(kSrcPath, kLinePairR);
  IL = HL.inverse();
  IR = HR.inverse();
  if (checked && (!HasMatrix(IL) || !HasMatrix(IR)))
    return ryxLogVal(kSrcPath, HasMatrix(IL) ? kLinePairR : kLinePairL);
  return kRyxOk;
}

bool SizesOk(int srcW, int srcH, int dstW, int dstH) { return srcW > 0 && srcH > 0 && dstW > 0 && dstH > 0; }

// Rows and columns of strip k (0 top, 1 right, 2 bottom, 3 left) and of band
// k of the rectangle; right and bottom excluded.
struct Span {
  int firstRow, endRow, firstCol, endCol;
};

// Top and bottom take the full width and the side strips only the rows between them, so a corner
// pixel belongs to exactly one strip. An empty side gives an empty span, over which the kernels
// loop zero times.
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
  // Band height is rounded down to an even number and the last band takes the remainder. Rows 10
  // to 473 give 463 / 4 = 115, so f = 114: the bands start at 10, 124, 238 and 352, and the last
  // has 121 rows. Below eight rows f is 0 and the last band does everything.
  const int f = ((r.bottom - r.top) / 4) & ~1;
  const int first = r.top + k * f;
  return {first, k < 3 ? first + f : r.bottom, r.left, r.right};
}

// The arguments of one pool warp, which its tasks read by reference.
struct TiltWarpArgs {
  // The pointers are borrowed and M points into the caller's working homography, so these must
  // outlive the batch.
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
    if (k >= 4) return kRyxOk;
    const Span s = Strip(rect, a.dstW, a.dstH, k);
    // The destination size serves as the bounds of the border test and reflection, while the
    // source size limits the reads.
    warping_process_border(a.dstW, s.firstRow, s.endRow, s.firstCol, s.endCol, a.borderMode, a.interp, a.srcW, a.srcH,
                           a.dstW, a.dstH, a.src, a.dst, a.M);
    return kRyxOk;
  }
};

// Task k of the band batch warps band k, reading no further than the smaller
// of the two sizes.
struct warpTiltBandTask {
  const TiltWarpArgs& a;
  const StruTiltRect& rect;
  int operator()(int k) const {
    if (k >= 4) return kRyxOk;
    const Span s = Band(rect, k);
    task_warpping_tilt(a.M, s.firstCol, s.firstRow, s.endCol, s.endRow, a.dstW, a.srcW, std::min(a.dstW, a.srcW),
                       std::min(a.dstH, a.srcH), a.interp, a.dst, a.src);
    return kRyxOk;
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
      // Worker t takes pieces t, t + n, t + 2n and so on. With three workers, worker 0 runs pieces
      // 0 and 3; with six, workers 4 and 5 call the task once and it does nothing.
      for (int k = t; k < std::max(n, 4); k += n) task(k);
      return kRyxOk;
    });
    if (status == 0) return;
  }
  for (int k = 0; k < 4; ++k) task(k);
}

}  // namespace

StruTiltRect ryxTiltInnerRect(const double* M, int W, int H) {
  // Each corner walk gives up after this many steps, 257 for a width of 1280. A corner that never
  // gets inside therefore yields an inset of W / 5 + 1, not an error.
  const int tries = std::max(W / 5, 0) + 1;
  auto inside = [&](int px, int py) {
    double sx, sy;
    inv_mul_in(M, px, py, &sx, &sy, W, H);
    // A NaN position fails these comparisons and counts as outside, so the walk goes on.
    return sx > 0.5 && sx < W && sy > 0.5 && sy < H;
  };
  auto walk = [&](int cx, int cy, int dx, int dy) {
    int k = 0;
    while (k < tries && !inside(cx + dx * k, cy + dy * k)) ++k;
    return k;
  };
  // Each walk goes diagonally inward from its corner, and its step count serves as both a row and
  // a column inset.
  const int kTL = walk(0, 0, 1, 1), kTR = walk(W, 0, -1, 1), kBR = walk(W, H, -1, -1), kBL = walk(0, H, 1, -1);
  StruTiltRect r;
  // Each side takes the deeper inset of its two corners. For 640 x 480 with kTL 10, kTR 14, kBR 9
  // and kBL 6, top is 14, bottom 471, left 10 and right 626. Top and left are clamped first
  // because they are the lower limits of the other two clamps.
  r.top = std::clamp(std::max(kTL, kTR), 0, H);
  r.bottom = std::clamp(std::min(H - kBL, H - kBR), r.top, H);
  r.left = std::clamp(std::max(kTL, kBL), 0, W);
  r.right = std::clamp(std::min(W - kTR, W - kBR), r.left, W);
  return r;
}

int warping_process_tilt(const uint8_t* src, int srcW, int srcH, const double* M, int dstW, int dstH, uint8_t* dst,
                         int borderMode, int interp, ryxCvVer_3_0_2301_KuzoThreadPool* pool) {
  if (!SizesOk(srcW, srcH, dstW, dstH) || src == nullptr || M == nullptr || dst == nullptr) return kRyxBadArgument;
  // The tasks read the matrix from a working homography.
  Homography work;
  if (!HasMatrix(work)) return ryxLogVal(kSrcPath, kLineTiltWarp);
  std::memcpy(work.data, M, 9 * sizeof(double));
  // Rows are taken as packed, with a stride equal to dstW.
  std::memset(dst, 0, static_cast<size_t>(dstW) * static_cast<size_t>(dstH));
  const StruTiltRect rect = ryxTiltInnerRect(work.data, dstW, dstH);
  const TiltWarpArgs args{src, srcW, srcH, work.data, dstW, dstH, dst, borderMode, interp};
  // The strips and bands are disjoint, so the order of the two batches does not affect the result.
  RunBatch(pool, warpTiltBorderTask{args, rect});
  RunBatch(pool, warpTiltBandTask{args, rect});
  return kRyxOk;
}

int warping_process(const uint8_t* src, int srcW, int srcH, const double* M, int dstW, int dstH, uint8_t* dst) {
  if (!SizesOk(srcW, srcH, dstW, dstH) || src == nullptr || M == nullptr || dst == nullptr) return kRyxBadArgument;
  const size_t n = static_cast<size_t>(dstW) * static_cast<size_t>(dstH);
  // The allocator takes a 32-bit size, so a larger plane is refused here before the cast could
  // change the value.
  uint8_t* scratch = n <= INT32_MAX ? static_cast<uint8_t*>(ryxMalloc(static_cast<int32_t>(n))) : nullptr;
  if (scratch == nullptr) return kRyxNoMemory;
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
  // A missing pool or a refused push leaves the id at -1, and that band runs at once on this
  // thread; every band is thus done exactly once.
  StruJobPool* jobs = ryxJobPoolCreatePinned(nullptr, 4);
  int ids[4] = {-1, -1, -1, -1};
  for (int k = 0; k < 4; ++k) {
    if (jobs != nullptr) ids[k] = ryxJobPoolPush(jobs, task_warpping, &bands[k]);
    if (ids[k] < 0) task_warpping(&bands[k]);
  }
  if (jobs != nullptr) {
    // The jobs point into the local bands array and write to scratch, so all accepted ones must
    // finish before the copy and the free.
    for (int k = 0; k < 4; ++k)
      if (ids[k] >= 0) ryxJobPoolWait(jobs, ids[k]);
    ryxJobPoolDestroy(jobs);
  }
  // The destination is written only here, so a failed call leaves it untouched.
  std::memcpy(dst, scratch, n);
  ryxFree(scratch);
  return kRyxOk;
}

int ryxwarp_thread(void* arg) {
  const StruWarpThreadArg* a = static_cast<const StruWarpThreadArg*>(arg);
  if (a == nullptr) return kRyxBadArgument;
  return ryxWarpPerspectivePart(a->pSrc, a->size, a->pMatrix, a->pDst, a->iParts, a->iIndex, 0);
}

int warping_dual_tilt(const uint8_t* srcL, uint8_t* dstL, const uint8_t* srcR, uint8_t* dstR, int w, int h,
                      Homography HL, Homography HR, ryxCvVer_3_0_2301_KuzoThreadPool* pool) {
  if (!PairArgsOk(srcL, dstL, srcR, dstR, w, h)) return kRyxBadArgument;
  Homography IL, IR;
  const int st = PairInverses(HL, HR, IL, IR, true);
  if (st != 0) return st;
  // The copy also keeps the outermost rows and columns: with borderMode 0, an identity warp would
  // leave positions such as 0 and w - 1 unwritten.
  if (IsIdentity(IL)) {
    std::memcpy(dstL, srcL, static_cast<size_t>(w) * static_cast<size_t>(h));
  } else {
    const int ret = warping_process_tilt(srcL, w, h, IL.data, w, h, dstL, 0, 0, pool);
    if (ret != 0) return ret;
  }
  return warping_process_tilt(srcR, w, h, IR.data, w, h, dstR, 0, 0, pool);
}

int warping_dual(const uint8_t* srcL, uint8_t* dstL, const uint8_t* srcR, uint8_t* dstR, int w, int h, Homography HL,
                 Homography HR) {
  if (!PairArgsOk(srcL, dstL, srcR, dstR, w, h)) return kRyxBadArgument;
  Homography IL, IR;
  PairInverses(HL, HR, IL, IR, false);
  // The inverses come unchecked here, so storage and size are tested before IsIdentity reads them.
  // A null matrix is turned away by warping_process with kRyxBadArgument.
  if (IL.data != nullptr && IL.size() == 9 && IsIdentity(IL)) {
    std::memcpy(dstL, srcL, static_cast<size_t>(w) * static_cast<size_t>(h));
  } else {
    const int ret = warping_process(srcL, w, h, IL.data, w, h, dstL);
    if (ret != 0) return ret;
  }
  return warping_process(srcR, w, h, IR.data, w, h, dstR);
}

int warping_left_inv_tilt(const uint8_t* src, uint8_t* dst, int w, int h, Homography Hm,
                          ryxCvVer_3_0_2301_KuzoThreadPool* pool) {
  if (!PairArgsOk(src, dst, src, dst, w, h)) return kRyxBadArgument;
  const Homography work(Hm);
  if (!HasMatrix(work)) return ryxLogVal(kSrcPath, kLineLeftInvTilt);
  // Nearest sampling copies source values as they are, so no blended depth appears between two
  // surfaces.
  return warping_process_tilt(src, w, h, work.data, w, h, dst, 0, 1, pool);
}

int warping_left_inv(const uint8_t* src, uint8_t* dst, int w, int h, Homography Hm) {
  if (!PairArgsOk(src, dst, src, dst, w, h)) return kRyxBadArgument;
  const Homography work(Hm);
  if (!HasMatrix(work)) return ryxLogVal(kSrcPath, kLineLeftInv);
  return warping_process(src, w, h, work.data, w, h, dst);
}
