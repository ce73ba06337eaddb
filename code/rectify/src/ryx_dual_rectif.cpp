/*
 * Thins left-right matches, estimates a pair of rectifying homographies from them, and measures
 * what error and disparity range a pair leaves. GetRectifyInfo filters in stages, each working on
 * the survivors of the one before, and passes the rest to comp_rectif. It records those survivors
 * in test.vKept, which calculatedxdy pairs by index with its own matches, so that list must be
 * filled first and keep its order. The public functions catch allocation failures in their bodies
 * and turn them into a status, a log line or an early end.
 */
#include "ryx_dual_rectif.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>

#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_orsa.h"
#include "ryx_saturate.h"
#include "ryx_status.h"

using ryxRectifBase::AMatrix;
using ryxRectifBase::Homography;

namespace {

const char kPath[] = "code/rectify/src/ryx_dual_rectif";

// Log lines of GetRectifyInfo: the match filter, the two working homographies
// and the rectification estimate.
constexpr RyxLogLine kLineOrsa = 1481;
constexpr RyxLogLine kLineWorkingL = 1625;
constexpr RyxLogLine kLineWorkingR = 1626;
constexpr RyxLogLine kLineCompRectif = 1630;

// Ascending, with NaN after every number, so a NaN deviation is never picked
// as a threshold ahead of a real one.
bool NanLast(float a, float b) {
  // std::sort needs a consistent order, which a plain less-than does not give once NaN occurs. The
  // values 3, NaN, 1 sort to 1, 3, NaN.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

struct NeighbourRecord {
  float xL, xR, yL, yR, length, angle;
  float angDev, lenDev;  // against the neighbourhood's means
};

}  // namespace

namespace ryx_dual_rectif_detail {

// The index is used with a strict comparison, so at most that many matches pass each test: 74 of
// 100, and never more than 89 above 120. Up to 60 the largest deviation is the threshold, so a
// single match is always dropped. Needs n of at least 1.
int NeighbourCutIndex(int n) {
  if (n >= 61 && n <= 80) return 59;
  if (n >= 81 && n <= 100) return 74;
  if (n >= 101 && n <= 120) return 79;
  if (n > 120) return 89;
  return n - 1;
}

// Compares each match with the mean direction and length of its neighbours and cuts both
// deviations by rank. The status is 0 even when nothing passes, so callers must look at out.
int NeighbourFilter(int w, int h, const std::vector<Match>& in, std::vector<Match>& out) {
  const size_t n = in.size();
  if (n == 0) return kRyxNoSolution;
  std::vector<NeighbourRecord> rec(n);
  for (size_t i = 0; i < n; ++i) {
    const Match& m = in[i];
    const float dx = m.xL - m.xR, dy = m.yL - m.yR;
    rec[i] = {m.xL, m.xR, m.yL, m.yR, sqrtf(dx * dx + dy * dy), atan2f(dy, dx), 0, 0};
  }
  // Integer division comes first: 640 x 480 gives a radius of 80 pixels, a smaller side of 100
  // gives 16.
  const float r = static_cast<float>(std::min(w, h) / 6);
  for (size_t j = 0; j < n; ++j) {
    int c = 0;
    float sumA = 0, sumL = 0;
    for (size_t k = 0; k < n; ++k) {
      // The distance runs from the left point of j to the right point of k, so a match counts as
      // its own neighbour only when its displacement is below the radius.
      const float dy = rec[j].yL - rec[k].yR, dx = rec[j].xL - rec[k].xR;
      if (sqrtf(dy * dy + dx * dx) < r) {
        ++c;
        sumA += rec[k].angle;
        sumL += rec[k].length;
      }
    }
    // FLT_MIN is lost in rounding once a neighbour is counted. It only keeps an empty
    // neighbourhood from dividing 0 by 0; both means are then 0.
    const float denom = static_cast<float>(c) + FLT_MIN;
    const float meanL = sumL / denom;
    rec[j].angDev = std::fabs(rec[j].angle - sumA / denom);
    // A zero mean length gives infinity, or NaN if the match's own length is 0 too. Neither can
    // pass the strict test below.
    rec[j].lenDev = std::fabs(rec[j].length - meanL) / meanL;
  }
  // Both deviation lists sorted, one after the other in one array.
  std::vector<float> sorted(2 * n);
  for (size_t j = 0; j < n; ++j) {
    sorted[j] = rec[j].angDev;
    sorted[n + j] = rec[j].lenDev;
  }
  const auto sa = sorted.begin(), sl = sorted.begin() + static_cast<ptrdiff_t>(n);
  std::sort(sa, sl, NanLast);
  std::sort(sl, sorted.end(), NanLast);
  const ptrdiff_t cut = NeighbourCutIndex(static_cast<int>(n));
  const float angThr = sa[cut], lenThr = sl[cut];
  out.reserve(out.size() + n);
  for (size_t j = 0; j < n; ++j)
    if (rec[j].angDev < angThr && rec[j].lenDev < lenThr) out.push_back(in[j]);
  return kRyxOk;
}

bool InCentreSquare(int w, int h, const Match& m) {
  const float cx = w * 0.5f, cy = h * 0.5f;
  return cx - 1 < m.xL && m.xL < cx + 1 && cy - 1 < m.yL && m.yL < cy + 1 && cx - 1 < m.xR && m.xR < cx + 1 &&
         cy - 1 < m.yR && m.yR < cy + 1;
}

}  // namespace ryx_dual_rectif_detail

// HL and HR change only after comp_rectif succeeds, whereas H3 to H7 and test are handed to it
// directly and may differ after a failed call. Any exception in the body is reported as the memory
// status.
int GetRectifyInfo(int w, int h, int, std::vector<Match> matches, int verticalFlag, float, int clampFlag,
                   float angleLimitDeg, float fifthLimit, int maxShift, bool useOrsa, Homography& HL, Homography& HR,
                   Homography& H3, Homography& H4, Homography& H5, Homography& H6, Homography& H7,
                   RectifyOutputTestData_S& test, Ins_para_S ins, std::vector<Match>, std::vector<Match>,
                   const AntiShakeMode& mode) {
  try {
    std::vector<Match> gated;
    gated.reserve(matches.size());
    const float limit = static_cast<float>(maxShift);
    for (const Match& m : matches) {
      const float dx = m.xL - m.xR, dy = m.yL - m.yR;
      if (sqrtf(dx * dx + dy * dy) <= limit) gated.push_back(m);
    }

    std::vector<Match> filtered;
    if (useOrsa) {
      if (gated.size() < 31) return kRyxNoSolution;
      std::vector<Match> norm(gated);
      // The copy is centred and divided by the square root of the image area. At 640 x 480 the
      // divisor is about 554.3, so x = 0 becomes about -0.577.
      const float s = 1.0f / sqrtf(static_cast<float>(w * h));
      const float cx = w * 0.5f, cy = h * 0.5f;
      for (Match& m : norm) {
        m.xL = s * (m.xL - cx);
        m.yL = s * (m.yL - cy);
        m.xR = s * (m.xR - cx);
        m.yR = s * (m.yR - cy);
      }
      const float wf = static_cast<float>(w), hf = static_cast<float>(h);
      const float logAlpha0 = 0.5f * log10f((wf * wf + hf * hf) / (wf * hf)) + 0.30103f;
      std::vector<unsigned long> inliers;
      float precision = 0;
      AMatrix<float> F(3, 3);
      const int st = orsa(norm, 10, 2, false, logAlpha0, inliers, precision, F);
      if (st) return ryxLogRet(kPath, kLineOrsa, st);
      std::vector<Match> central;
      central.reserve(inliers.size());
      // norm has the order and length of gated, so the same index finds the match in pixels, the
      // unit in which the centre square and the neighbour radius are given.
      for (unsigned long idx : inliers) {
        if (idx >= gated.size()) continue;
        const Match& m = gated[idx];
        if (!ryx_dual_rectif_detail::InCentreSquare(w, h, m)) central.push_back(m);
      }
      if (ryx_dual_rectif_detail::NeighbourFilter(w, h, central, filtered) != 0) return kRyxNoSolution;
    }
    const std::vector<Match>& work = useOrsa ? filtered : gated;
    // Appended, not replaced. calculatedxdy reads this list from index 0, so a test object used
    // for a second pair must have it cleared first.
    test.vKept.insert(test.vKept.end(), work.begin(), work.end());
    if (work.empty()) return kRyxNoSolution;

    horizontalBaseline = verticalFlag == 0 ? 1 : 0;
    Homography hl, hr;
    if (hl.status != 0) return ryxLogVal(kPath, kLineWorkingL);
    if (hr.status != 0) return ryxLogVal(kPath, kLineWorkingR);
    std::pair<float, float> rms(0.f, 0.f);
    const int st = comp_rectif(w, h, work, 0.f, clampFlag, angleLimitDeg, fifthLimit, hl, hr, H3, H4, H5, H6, H7, test,
                               ins, rms, mode);
    if (st) return ryxLogRet(kPath, kLineCompRectif, st);
    HR = hr;
    HL = hl;
    return kRyxOk;
  } catch (...) {
    return kRyxNoMemory;
  }
}

// An empty input leaves out as it was, not emptied. Both lists may be the same one, because each
// match is copied to locals before its slot is written.
void RectifyPoints(int w, int h, std::vector<Match>& in, std::vector<Match>& out, Homography& HL, Homography& HR,
                   int) {
  if (in.empty()) return;
  try {
    const bool made = ryxAllocThroughSeam([&] {
      out.resize(in.size());
      return true;
    });
    if (!made) throw std::bad_alloc();
  } catch (...) {
    ryxLogEPuts("matchesRectified resize failed in RectifyPoints().\n");
    return;
  }
  for (size_t i = 0; i < in.size(); ++i) {
    double xl = in[i].xL, yl = in[i].yL, xr = in[i].xR, yr = in[i].yR;
    HL(xl, yl, w, h);
    HR(xr, yr, w, h);
    out[i] = {static_cast<float>(xl), static_cast<float>(yl), static_cast<float>(xr), static_cast<float>(yr)};
  }
}

// The limit scales with the image: at 640 x 480 a corner may move 0.8 * 480 = 384 pixels. A side
// of 0 refuses, as the ratio is then infinite or NaN.
bool RectifyFourCornerPoints(int w, int h, const Homography& H) {
  const double cx[4] = {0, 0, static_cast<double>(w - 1), static_cast<double>(w - 1)};
  const double cy[4] = {static_cast<double>(h - 1), 0, static_cast<double>(h - 1), 0};
  const float side = static_cast<float>(std::min(w, h));
  for (int i = 0; i < 4; ++i) {
    double x = cx[i], y = cy[i];
    H(x, y, w, h);
    const float dx = static_cast<float>(x - cx[i]), dy = static_cast<float>(y - cy[i]);
    const float ratio = sqrtf(dx * dx + dy * dy) / side;
    // A corner that does not map to a finite place fails as well.
    if (!(ratio <= 0.8f)) return false;
  }
  return true;
}

// The count comes from a, and further entries of b are ignored. An empty a returns 0 but makes all
// three results NaN through 0 / 0.
int CalcRectifyRawError(int useX, std::vector<Match>& a, std::vector<Match>& b, float& meanA, float& meanB,
                        float& twoStdB) {
  const size_t n = a.size();
  if (b.size() < n) return kRyxBadArgument;
  std::vector<float> ea, eb;
  try {
    const bool made = ryxAllocThroughSeam([&] {
      ea.resize(n);
      eb.resize(n);
      return true;
    });
    if (!made) throw std::bad_alloc();
  } catch (...) {
    ryxLogEPuts("pInitError resize failed in CalcRectifyRawError().\n");
    return kRyxNoMemory;
  }
  float sa = 0, sb = 0;
  for (size_t i = 0; i < n; ++i) {
    ea[i] = useX ? std::fabs(a[i].xR - a[i].xL) : std::fabs(a[i].yR - a[i].yL);
    eb[i] = useX ? std::fabs(b[i].xR - b[i].xL) : std::fabs(b[i].yR - b[i].yL);
    sa += ea[i];
    sb += eb[i];
  }
  const float nf = static_cast<float>(n);
  meanA = sa / nf;
  meanB = sb / nf;
  float q = 0;
  for (size_t i = 0; i < n; ++i) q += (eb[i] - meanB) * (eb[i] - meanB);
  twoStdB = 2.0f * sqrtf(q / nf);
  return kRyxOk;
}

// The first pass splits the matches, the second narrows the range to typical inliers. raw and rect
// must not double as output lists, which are cleared before the input is read. rawTight is not
// cleared, and it is left alone when useX is nonzero.
void CalcRectifyRealError(int useX, std::vector<Match>& raw, std::vector<Match>& rect, float threshold,
                          std::vector<Match>& rawInliers, std::vector<Match>& rectInliers,
                          std::vector<Match>& rectOutliers, std::vector<Match>& rawTight, float& otherMin,
                          float& otherMax, float& meanRaw, float& meanRect) {
  if (rect.size() < raw.size()) return;
  try {
    rawInliers.clear();
    rectInliers.clear();
    rectOutliers.clear();
    const size_t n = raw.size();
    // Every list is bounded by the input: each grows once.
    rawInliers.reserve(n);
    rectInliers.reserve(n);
    rectOutliers.reserve(n);
    if (!useX) rawTight.reserve(rawTight.size() + n);
    // The rectified error of a match; the inliers' errors are read back
    // from rectInliers.
    const auto errorOf = [useX](const Match& r) { return useX ? std::fabs(r.xR - r.xL) : std::fabs(r.yR - r.yL); };
    float sumRect = 0, sumRaw = 0;
    float gMin = FLT_MAX, gMax = -FLT_MAX;
    for (size_t i = 0; i < n; ++i) {
      const Match& r = rect[i];
      const Match& q = raw[i];
      const float e = errorOf(r);
      float g, eRaw;
      bool inlier;
      if (useX) {
        inlier = e < threshold;
        g = r.yR - r.yL;
        eRaw = std::fabs(q.xR - q.xL);
      } else {
        // The y case halves the limit: a threshold of 4 accepts errors below 2 here, but below 4
        // in the x case. A NaN error becomes an outlier in both.
        inlier = static_cast<double>(threshold) * 0.5 > static_cast<double>(e);
        g = r.xR - r.xL;
        eRaw = std::fabs(q.yR - q.yL);
      }
      if (inlier) {
        rawInliers.push_back(q);
        rectInliers.push_back(r);
        sumRect += e;
        sumRaw += eRaw;
        gMin = std::min(gMin, g);
        gMax = std::max(gMax, g);
      } else {
        rectOutliers.push_back(r);
      }
    }
    // These stand if the second pass finds nothing. Without inliers they are FLT_MAX and -FLT_MAX,
    // and meanRect becomes NaN.
    otherMin = gMin;
    otherMax = gMax;
    const size_t m = rectInliers.size();
    const float mean = sumRect / static_cast<float>(m);
    float q2 = 0;
    for (const Match& r : rectInliers) {
      const float e = errorOf(r);
      q2 += (e - mean) * (e - mean);
    }
    const float s = sqrtf(q2) / static_cast<float>(m);
    float bMin = FLT_MAX, bMax = -FLT_MAX;
    for (size_t i = 0; i < m; ++i) {
      const float e = errorOf(rectInliers[i]);
      // Both bounds are strict, so a single inlier, for which s is 0, does not pass and the first
      // range stays.
      if (e > mean - 2 * s && e < mean + 2 * s) {
        const Match& q = rawInliers[i];
        const float g = useX ? q.yR - q.yL : q.xR - q.xL;
        bMin = std::min(bMin, g);
        bMax = std::max(bMax, g);
      }
    }
    meanRaw = sumRaw / static_cast<float>(n);
    meanRect = mean;
    // Bounds that no match has touched are still FLT_MAX or -FLT_MAX and fail this test.
    if (bMin > -5120.0f && bMin < 5120.0f) otherMin = bMin;
    if (bMax > -5120.0f && bMax < 5120.0f) otherMax = bMax;
    if (!useX) {
      for (size_t i = 0; i < n; ++i)
        if (static_cast<double>(threshold) * 0.25 > static_cast<double>(std::fabs(rect[i].yR - rect[i].yL)))
          rawTight.push_back(raw[i]);
    }
  } catch (...) {
    // Out of memory: the lists hold what was appended so far.
  }
}

// Left points come from test.vKept and right points from matches, joined by index, so both need
// the same order. The output lists are appended to. A maxValue that starts at 0 stays 0 in mode 1
// when every dx is negative.
int calculatedxdy(int w, int h, int mode, std::vector<Match> matches, Homography HL, Homography HR,
                  RectifyOutputTestData_S& test, double& maxValue, double& mean, std::vector<double>& first,
                  std::vector<double>& second) {
  if (w == 0 || h == 0 || matches.empty() || test.vKept.size() < matches.size()) return kRyxBadArgument;
  try {
    const Homography Hc = HL.inverse() * HR;
    test.vMapped.reserve(test.vMapped.size() + matches.size());
    first.reserve(first.size() + matches.size());
    second.reserve(second.size() + matches.size());
    for (size_t i = 0; i < matches.size(); ++i) {
      double x = matches[i].xR, y = matches[i].yR;
      Hc(x, y, w, h);
      const Match& k = test.vKept[i];
      test.vMapped.push_back({k.xL, k.yL, static_cast<float>(x), static_cast<float>(y)});
      const double dx = static_cast<double>(static_cast<float>(x)) - k.xL;
      const double ady = std::fabs(static_cast<double>(static_cast<float>(y)) - k.yL);
      if (mode == 1) {
        maxValue = std::max(maxValue, dx);
        first.push_back(dx);
        second.push_back(ady);
        mean += dx;
      } else {
        maxValue = std::max(maxValue, ady);
        first.push_back(ady);
        second.push_back(dx);
        mean += ady;
      }
    }
    mean = mean / static_cast<double>(test.vKept.size());
    return kRyxOk;
  } catch (...) {
    return kRyxNoMemory;
  }
}

int find_minmaxdisparity(const std::vector<double>& d, const Ins_para_S& ins, double& dmin, double& dmax,
                         AntiShakeMode& mode) {
  if (d.empty()) return kRyxBadArgument;
  try {
    std::vector<double> S(d);
    std::sort(S.begin(), S.end());
    if (S.front() == S.back()) return kRyxBadArgument;  // one value, or all equal: no spread to cut by

    // One pass: keep the values above mean - 2.5 sigma, in order, moved to
    // the front of the list (the kept ones never overtake the reading).
    auto pass = [](std::vector<double>& v) {
      double sum = 0;
      for (double x : v) sum += x;
      const float nf = static_cast<float>(v.size());
      const float mean = static_cast<float>(sum) / nf;
      float q = 0;
      for (double x : v) q += (static_cast<float>(x) - mean) * (static_cast<float>(x) - mean);
      // The test below is strict, so equal values, with sigma 0, are all dropped. For one 0 and
      // twenty 10s the first pass cuts near 4.2 and removes the 0; the second cuts at 10, empties
      // the list and leads to status 3.
      const double t = static_cast<double>(mean) - 2.5 * static_cast<double>(sqrtf(q / nf));
      size_t kept = 0;
      for (double x : v)
        if (x > t) v[kept++] = x;
      v.resize(kept);
    };
    pass(S);
    if (S.empty()) return kRyxBadArgument;
    pass(S);
    if (S.empty()) return kRyxBadArgument;
    const std::vector<double>& U = S;

    double lo = U[0];
    // With 21 values or more, a lowest value more than 3 below the next counts as a stray: -9, -4,
    // -3 and so on starts at -4.
    if (U.size() >= 21 && U[1] - U[0] > 3) lo = U[1];
    double hi = U.back();
    if (mode == 0) {
      if (lo < -15) lo = -15;
      if (lo > 0) lo = 0;
      // Two 32-bit factors could overflow an int product, hence 64 bits. With f = 1000, b = 30 and
      // lo = -5 the limit is -5 + 200 - 2 = 193.
      const int64_t f = ryxSatFloorToI32((ins.fxL + ins.fyL) * 0.5);
      const int64_t b =
          ryxSatFloorToI32(std::sqrt(ins.baseline[0] * ins.baseline[0] + ins.baseline[1] * ins.baseline[1]));
      const double limit = lo + static_cast<double>((f * b) / 150) - 2;
      hi = std::min(hi, limit);
    }
    dmin = lo;
    dmax = hi;
    return kRyxOk;
  } catch (...) {
    return kRyxNoMemory;
  }
}

// Hc carries right points into the left frame, which is why HL can become the identity. It must be
// computed before setId overwrites HL.
int calculateHk(int w, int h, std::vector<Match> matches, Homography& HL, Homography& HR, Homography& Hk,
                double& shift, std::vector<double>& d) {
  if (w == 0 || h == 0 || matches.empty()) return kRyxBadArgument;
  try {
    const Homography Hc = HL.inverse() * HR;
    for (const Match& m : matches) {
      double x = m.xR, y = m.yR;
      Hc(x, y, w, h);
      // Only matches whose rows agree within one pixel take part. shift is lowered from the
      // caller's start value, so a start of 0 can never end positive.
      if (std::fabs(m.yL - y) < 1) {
        const double v = x - m.xL;
        d.push_back(v);
        if (v < shift) shift = v;
      }
    }
    if (Hk.setId() != 0) return kRyxNoMemory;
    // Entry 2 is the x translation: a shift of -7 moves the right points by +7, which turns a
    // disparity of -7 into 0.
    Hk.data[2] = -shift;
    HR = Hk * Hc;
    if (HL.setId() != 0) return kRyxNoMemory;
    return kRyxOk;
  } catch (...) {
    return kRyxNoMemory;
  }
}
