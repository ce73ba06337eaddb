/*
 * Carries the last solved depth over to a new guide image and cleans up the result.
 * DepthTrack_process runs the chain: the block function builds a grid of the guide, the tracking
 * function matches its keys to the published grid and slices the matched depths into the output,
 * and the filters then smooth that output in place. The tracking solver and its buffers are
 * created on first use, hang off the slot's owner and are reused by later calls. Nothing here
 * takes a lock, while the published solver's keys, solution and frame numbers are read directly.
 */
#include "ryx_depth_track.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "ryx_dt_filter.h"
#include "ryx_filter.h"
#include "ryx_guidedfilter.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_resize.h"
#include "ryx_status.h"

namespace {

// Row-by-row copy of the 8-bit plane of one image into another of its size.
void CopyRows(KImage& dst, const KImage& src) {
  // Only the visible width is copied, so the strides may differ and row padding stays untouched.
  for (int y = 0; y < src.height; ++y)
    std::memcpy(dst.data[0] + static_cast<ptrdiff_t>(y) * dst.stride[0],
                src.data[0] + static_cast<ptrdiff_t>(y) * src.stride[0], static_cast<size_t>(src.width));
}

bool SameSize(const KImage& a, const KImage& b) { return a.width == b.width && a.height == b.height; }

// Makes `buf` hold at least `need` bytes: `first` bytes when there is none
// yet, else `grown` bytes after `log` has reported the shortfall.
template <typename T, typename Log>
bool EnsureBuffer(StruMemPool* pool, T*& buf, int32_t& size, int64_t need, int64_t first, int64_t grown, Log log) {
  // The log callback must run before the growth: it captures size by reference and reports the old
  // value. The larger of the suggested size and the need is requested, so a suggestion that is too
  // small does no harm.
  if (buf && size >= need) return true;
  int64_t want = first;
  if (buf) {
    log();
    want = grown;
  }
  want = std::max(want, need);
  if (want < 1) want = 1;
  return ryxPoolBufferGrow(pool, buf, size, want);
}

// part / whole x 100 in single precision, truncated.
int PercentOf(int part, int whole) {
  // The callers make sure whole is not zero. Truncation turns 2 of 3 into 66.
  return static_cast<int>(static_cast<float>(part) / static_cast<float>(whole) * 100.0f);
}

}  // namespace

int BGrid_temporally_calulate_tracking(BilateralSolver* P, BilateralSolver* T, KImage& out, int& vertices,
                                       int& exact, int& good, int32_t* match, int /*unused*/) {
  if (!P || !T || out.height > 2048 || out.width > 2048 || !P->grid || !T->grid) return kRyxFailed;
  BilateralGrid& pg = *P->grid;
  BilateralGrid& tg = *T->grid;
  const int32_t pn = pg.nVertices, tn = tg.nVertices;
  if (pn < 2 || tn < 2) return kRyxFailed;
  if (out.width < 1 || out.height < 1 || tg.nPixels != out.width * out.height) return kRyxFailed;
  // The slice is laid out as the grid's guide was: the sizes must agree, not
  // only their product.
  if (tg.width != out.width || tg.height != out.height) return kRyxFailed;
  // Matches index the published solution, so it must hold a float for each of the pn vertices;
  // likewise both key arrays must cover their vertex counts.
  if (!out.data[0] || out.stride[0] < out.width || !match || !pg.keys || !tg.keys || !tg.vertexOf ||
      pg.keysCapacity < pn || tg.keysCapacity < tn || !P->solution || P->solutionBytes / 4 < pn)
    return kRyxFailed;
  const int32_t pixels = tg.nPixels;

  // Sized for the larger of the pixel and vertex counts, although only the first tn entries are
  // filled below.
  if (!EnsureBuffer(T->pool, T->m_pYtacking, T->m_iYtackingSize, 4 * static_cast<int64_t>(std::max(pixels, tn)),
                    4 * static_cast<int64_t>(pixels), 4 * static_cast<int64_t>(pixels), [&] {
                      ryxLogE("m_pYtacking ipixels_this:%d,m_iYtackingSize:%d.\n", pixels, T->m_iYtackingSize);
                    }))
    return kRyxNoMemory;

  exact = ryxMatchGridKeys(pg.keys, pn, tg.keys, tn, match);
  vertices = tn;
  float* values = T->m_pYtacking;
  // A negative match means no published vertex was found, and that vertex gets depth 0.
  for (int32_t j = 0; j < tn; ++j) values[j] = match[j] < 0 ? 0.0f : P->solution[match[j]];

  if (!EnsureBuffer(T->pool, T->m_pTackingSlice, T->m_iTackingSliceSize, 4 * static_cast<int64_t>(pixels),
                    4 * static_cast<int64_t>(pixels), 4 * static_cast<int64_t>(pixels), [&] {
                      ryxLogE("tacking 6666 ipixels_this:%d,size:%d.\n", pixels, T->m_iTackingSliceSize);
                    }))
    return kRyxNoMemory;
  // The two vectors wrap the tracking solver's own buffers, so slicing reads and writes those
  // directly without another allocation.
  VectorXf v;
  v.isView = 1;
  v.m_iSize = tn;
  v.m_pfdata = values;
  VectorXi s;
  s.isView = 1;
  s.m_iSize = pixels;
  s.m_pidata = T->m_pTackingSlice;
  tg.slice(v, s);
  for (int y = 0; y < out.height; ++y) {
    uint8_t* o = out.data[0] + static_cast<ptrdiff_t>(y) * out.stride[0];
    // The slice is packed at exactly out.width values per row, while the output advances by its
    // stride.
    const int32_t* src = T->m_pTackingSlice + static_cast<ptrdiff_t>(y) * out.width;
    for (int x = 0; x < out.width; ++x) o[x] = static_cast<uint8_t>(src[x] & 0xFF);
  }
  // Truncation comes first, so 29 of 40 (72.5 %) counts as 72 and is not good, while 3 of 4 (75 %)
  // is.
  good = PercentOf(exact, tn) > 72 ? 1 : 0;
  return kRyxOk;
}

int BGrid_DepthTrack_process_block(TemporalSolverSlot* slot, StruMemPool* pool, const KImage& guide, KImage& out,
                                   int& frame, int& frame2, int& score, int sigma_s, int sigma_l, int sigma_c) {
  if (!slot || !slot->pSolver || !slot->pOwner) return kRyxFailed;
  if (guide.width != out.width && guide.height != out.height) {
    ryxLogE("imgYUV.width:%d != xout.width:%d && imgYUV.height:%d != xout.height:%d.\n", guide.width, out.width,
            guide.height, out.height);
    return kRyxFailed;
  }
  score = 0;
  BilateralSolverTemporally* owner = slot->pOwner;
  if (!owner->pTrackSolver) {
    BilateralGrid* grid = ryxAllocThroughSeam([pool] { return new (std::nothrow) BilateralGrid(pool); });
    BilateralSolver* solver =
        grid ? ryxAllocThroughSeam([grid] { return new (std::nothrow) BilateralSolver(grid); }) : nullptr;
    // The solver owns its grid once built, so the grid is deleted here only when the solver could
    // not be allocated. pTrackSolver is set only after both exist, so a later call tries again.
    if (!solver) {
      delete grid;
      return kRyxBadArgument;
    }
    // The one-argument constructor is not given the pool, and the tracking step takes its value
    // and slice buffers from this field.
    solver->pool = pool;
    owner->pTrackSolver = solver;
  }
  BilateralSolver* T = owner->pTrackSolver;
  if (!T->grid) return kRyxBadArgument;
  T->grid->init_NoBlur_opt(guide, static_cast<unsigned>(sigma_s), static_cast<unsigned>(sigma_l),
                           static_cast<unsigned>(sigma_c));
  BilateralSolver* P = slot->pSolver;
  // These numbers come from the published solver, telling the caller which solve the tracked depth
  // stems from, not which frame the guide is.
  frame = P->iSolveFrame;
  frame2 = P->iSolveFrame2;

  const int64_t tn = T->grid->nVertices;
  // One 32-bit index per vertex. The first allocation goes by the pixel count; later growth leaves
  // a quarter of headroom, so 1000 vertices need 4000 bytes and ask for 5000.
  if (!EnsureBuffer(owner->pPool, owner->pTrackMatch, owner->iTrackMatchSize, 4 * tn,
                    4 * static_cast<int64_t>(T->grid->nPixels), 5 * tn, [&] {
                      ryxLogE("m_iShareMemSize 111 ipixels:%d,iShareMemSize:%d.\n", T->grid->nVertices,
                              owner->iTrackMatchSize);
                    }))
    return kRyxNoMemory;
  // If tracking refuses before matching, n stays 0 and the score becomes 0 instead of dividing by
  // zero.
  int n = 0, e = 0, good = 0;
  BGrid_temporally_calulate_tracking(P, T, out, n, e, good, owner->pTrackMatch, 0);
  score = n < 1 ? 0 : PercentOf(e, n);
  return kRyxOk;
}

int DepthTrack_BGrid_Init(BilateralSolver* solver, void* /*unused1*/, void* /*unused2*/, const KImage& guide,
                          int sigma_s, int sigma_l, int sigma_c) {
  if (!solver || !solver->grid) return kRyxFailed;
  return solver->grid->init_NoBlur_opt(guide, static_cast<unsigned>(sigma_s), static_cast<unsigned>(sigma_l),
                                       static_cast<unsigned>(sigma_c)) == kRyxOk
             ? kRyxOk
             : kRyxFailed;
}

int DepthTrack_process(StruMemPool* pool, TemporalSolverSlot* slot, const KImage& guide, KImage& out, KImage& halfA,
                       KImage& halfB, KImage& full, int& frame, int& frame2, int& score, int skipFilter,
                       int skipHist) {
  if (!guide.data[0] || !guide.data[1] || !out.data[0]) return kRyxBadArgument;
  BGrid_DepthTrack_process_block(slot, pool, guide, out, frame, frame2, score, 16, 16, 8);
  // Returning here skips the histogram clamp too, whatever skipHist says.
  if (skipFilter) return kRyxOk;
  StruDtData* share = BGrid_GetShareMem(slot, nullptr);
  if (!share) return kRyxNoMemory;
  if (guide.width == 420) {
    if (!full.data[0]) return kRyxOk;
    // The median writes into full, the domain-transform filter works on full in place, and the
    // result returns to out only if the sizes agree; otherwise out keeps the tracked depth.
    ryxMedianBlur3x3(&out, &full);
    filter_dt(nullptr, pool, full, 8.0f, 8.0f, 1, share, 1);
    if (SameSize(full, out) && full.stride[0] >= full.width) CopyRows(out, full);
  } else {
    // Without both half-size images the tracked depth is returned as it is, without the histogram
    // clamp, and still counts as success.
    if (!halfA.data[0] || !halfB.data[0]) return kRyxOk;
    ryxResize(&out, &halfA, 2);
    ryxMedianBlur3x3(&halfA, &halfB);
    filter_dt(nullptr, pool, halfB, 8.0f, 8.0f, 1, share, 0);
    ryxResize(&halfB, &out, 2);
  }
  if (!skipHist) removeSmallRegionsByHist(out);
  return kRyxOk;
}

int DepthFilter_process(StruMemPool* /*pool*/, StruDualcamDepth* /*depth*/, const KImage& /*guide*/, KImage& img,
                        KImage& work) {
  // The copy goes row by row, so a caller's depth with padded rows and a work
  // image without them still match.
  if (!img.data[0] || !work.data[0] || img.width != work.width || img.height != work.height ||
      img.format != work.format)
    return kRyxBadArgument;
  if (img.width > 0 && img.height > 0 && img.stride[0] >= img.width && work.stride[0] >= work.width)
    CopyRows(work, img);
  // img is both input and output, so the guide has to be the separate copy in work; otherwise the
  // filter would overwrite its own guide.
  ryxFastGuidedFilter(&work, &img, &img, 10, 4, 0, 0.001f);
  return kRyxOk;
}

void calcHist(const uint8_t* bytes, uint32_t* hist) {
  for (int i = 0; i < 8; ++i) ++hist[bytes[i]];
}

// Finds a low and a high cut by summing the histogram inwards from each end until more than 0.5 %
// of the sampled pixels are passed, then clamps every row to them. A 400 x 300 image samples 150
// rows, or 60000 pixels, so the limit is 300.
int removeSmallRegionsByHist(KImage& img) {
  if (!img.data[0]) return kRyxBadArgument;
  uint32_t hist[256] = {0};
  int lo = 255, hi = 0;
  int64_t t = 0;
  for (int y = 0; y < img.height; y += 2) {
    const uint8_t* r = img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0];
    for (int x = 0; x < img.width; ++x) {
      ++hist[r[x]];
      lo = std::min<int>(lo, r[x]);
      hi = std::max<int>(hi, r[x]);
    }
    t += std::max(img.width, 0);
  }
  // With nothing sampled, lo and hi still hold their crossed start values 255 and 0.
  if (t == 0) return kRyxOk;
  const int64_t limit = static_cast<int64_t>(static_cast<double>(t) * 0.005);
  int a = lo, b = hi;
  int64_t sum = 0;
  for (int v = lo; v <= hi; ++v) {
    // Bins below 10 neither add to the sum nor become a cut. With limit 300 and counts 200, 8 and
    // 150 at depths 5, 6 and 7, the sum goes 200, 200, 350, so a = 7 and depths 5 and 6 are raised
    // to 7.
    if (hist[v] < 10) continue;
    sum += hist[v];
    if (sum > limit) {
      a = v;
      break;
    }
  }
  sum = 0;
  // Stopping at a guarantees b >= a, which the clamp below relies on.
  for (int v = hi; v >= a; --v) {
    if (hist[v] < 10) continue;
    sum += hist[v];
    if (sum > limit) {
      b = v;
      break;
    }
  }
  // Neither cut moved, so no sampled pixel would change and the second pass is saved.
  if (a == lo && b == hi) return kRyxOk;
  for (int y = 0; y < img.height; ++y) {
    uint8_t* r = img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0];
    for (int x = 0; x < img.width; ++x) r[x] = static_cast<uint8_t>(std::min(b, std::max(a, static_cast<int>(r[x]))));
  }
  return kRyxOk;
}
